// Unit ztools_dataset_functions: fields added to datasets at run time, and field placeholders
// ("$$" + field name + "$$") in texts filled with the current record's values.
//
// Data types are the field-type numbers scripts see (qz::db::FieldType: 1 string, 3 integer,
// 6 float, 24 wide string, 25 large integer ...). A field made here is owned by the dataset,
// has its name as display label, the size only for the string and wide-string types, and the
// component name dataset name + field name (an invalid component name raises EComponentError).
// The dataset must be closed (an open one raises EDatabaseError). A data field is defined among
// the dataset's stored columns (fieldDefs), a calculated one among its calculated definitions
// (calculatedFieldDefs, internalCalc set for the internal kind); lookup fields have no
// definition of their own.
#pragma once

#include "platform/db/dataset.h"

#include <QString>

// Refreshes the field definitions from the dataset's source and gives every definition without
// a field object one, so that fields added afterwards do not hide the source's own. For an
// in-memory table the definitions are its own source and stay as they are.
void qzAddCalculatedField_InitDataset(qz::db::Dataset* vDataset);

// The dataset's field of that name; a new read-only-as-given data field (with its definition)
// unless one exists already, which is returned unchanged.
qz::db::Field* qzAddDataField(qz::db::Dataset* vDataset, const QString& vFieldName, int vSize,
                              qz::db::FieldType vDataType, bool vReadOnly);

// A calculated field unless one of that name exists: read-only unless vInternal, and of the
// internal calculated kind when vInternal.
qz::db::Field* qzAddCalculatedField(qz::db::Dataset* vDataset, const QString& vFieldName, int vSize,
                                    qz::db::FieldType vDataType, bool vInternal);

// A lookup field when the dataset has no field of that name, has the key field (one field of
// exactly that name, so "A;B" adds nothing), and the lookup dataset has the result field or is
// closed. Returns the dataset's field of that name, nullptr when there is none.
qz::db::Field* qzAddLookupField(qz::db::Dataset* vDataset, qz::db::Dataset* vLookupDataset,
                                const QString& vFieldName, const QString& vKeyField,
                                const QString& vLookupKeyFields, const QString& vResultField, int vSize,
                                bool vCache, qz::db::FieldType vDataType);

// Every marker-enclosed field name replaced by the field's current value as text, or by
// "**fieldnotfound**" when the dataset has no such field (names without case). A lone marker
// counts as an empty name: it and the character after it are replaced. The scan goes on after
// each inserted value, so values that hold markers are never read as placeholders (and a value
// naming its own field cannot loop). vAsWide is kept for the callers; text is always Unicode.
QString qzReplaceFieldPlaceholders(const QString& vText, qz::db::Dataset* vDataset,
                                   const QString& vMarker = QStringLiteral("$$"), bool vAsWide = true);
