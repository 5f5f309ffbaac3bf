/*
 * Adds data, calculated and lookup fields to a closed dataset at run time, and fills field
 * placeholders in a text from a dataset's fields. The functions that add a field share one path: a
 * field of the wanted name is returned if the dataset has it, otherwise newField checks the
 * request, records a definition where the kind needs one and builds the field. They then look the
 * name up again, so callers get what the dataset itself reports. qzAddCalculatedField_InitDataset
 * belongs before them when the source's own columns should have field objects too.
 */
#include "foundation/ztools_dataset_functions.h"

#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/memtable/mem_table.h"

using qz::db::Dataset;
using qz::db::EDatabaseError;
using qz::db::Field;
using qz::db::FieldKind;
using qz::db::FieldType;

namespace {

bool hasStringSize(FieldType t) {
    return t == FieldType::String || t == FieldType::WideString;
}

// Undoes a definition by rebuilding the list without it, comparing trimmed names without case.
// Assigning d to the result of add copies the whole definition, so settings that add does not
// take, such as internalCalc, survive.
void removeDef(qz::db::FieldDefs& defs, const QString& name) {
    qz::db::FieldDefs kept;
    for (int i = 0; i < defs.count(); ++i) {
        const qz::db::FieldDef& d = defs.at(i);
        if (d.name.compare(name.trimmed(), Qt::CaseInsensitive) != 0)
            kept.add(d.name, d.dataType, d.size, d.required) = d;
    }
    defs = kept;
}

// The checks run before the first change, so a rejected request leaves the dataset as it was. From
// the added definition onwards, the catch block rolls a failure back.
Field* newField(Dataset* ds, const QString& name, int size, FieldType type, FieldKind kind) {
    if (!ds) throw EDatabaseError(QStringLiteral("No dataset for the field '%1'").arg(name));
    if (qz::db::fieldTypeFromNumber(int(type)) == FieldType::Unknown)
        throw EDatabaseError(QStringLiteral("%1: field '%2' has the unknown type %3")
                                 .arg(ds->displayName(), name)
                                 .arg(int(type)));
    const int fieldSize = hasStringSize(type) ? size : 0;
    // Check the component name first, so that nothing is left behind when it is invalid.
    const QString componentName = ds->name() + name.trimmed();
    if (!qz::rtl::isValidIdent(componentName))
        throw qz::rtl::EComponentError(
            QStringLiteral("'%1' is not a valid component name").arg(componentName));
    if (ds->active())
        throw EDatabaseError(
            QStringLiteral("%1: Cannot add field '%2' to an open dataset").arg(ds->displayName(), name));
    // Data fields are defined among the stored columns, calculated ones among the calculated
    // definitions; lookup fields take their type from the field alone.
    const bool calculated = kind == FieldKind::Calculated || kind == FieldKind::InternalCalc;
    qz::db::FieldDefs* defs =
        kind == FieldKind::Data ? &ds->fieldDefs() : (calculated ? &ds->calculatedFieldDefs() : nullptr);
    // Remembers whether this call adds the definition: one that was there before must survive a
    // failed construction, so only an own addition is removed again.
    const bool addDef = defs && defs->indexOf(name) < 0;
    if (addDef) defs->add(name, type, fieldSize, false).internalCalc = kind == FieldKind::InternalCalc;
    Field* f = nullptr;
    try {
        f = new Field(ds, name, type, fieldSize, kind);
        f->setName(componentName);
    } catch (...) {
        // f is still null when the constructor threw, and deleting null does nothing; when setName
        // threw, the finished object is freed here.
        delete f;
        if (addDef) removeDef(*defs, name);
        throw;
    }
    f->setDisplayLabel(name.trimmed());
    return f;
}

} // namespace

void qzAddCalculatedField_InitDataset(Dataset* vDataset) {
    if (!vDataset) return;
    if (!qobject_cast<qz::memtable::MemTable*>(vDataset)) vDataset->updateFieldDefs();
    vDataset->createFieldsForDefs();
}

Field* qzAddDataField(Dataset* vDataset, const QString& vFieldName, int vSize, FieldType vDataType,
                      bool vReadOnly) {
    // The null test only guards the lookup; a null dataset goes on to newField, which raises
    // EDatabaseError.
    if (vDataset) {
        if (Field* existing = vDataset->findField(vFieldName)) return existing;
    }
    Field* f = newField(vDataset, vFieldName, vSize, vDataType, FieldKind::Data);
    f->setReadOnly(vReadOnly);
    return vDataset->findField(vFieldName);
}

Field* qzAddCalculatedField(Dataset* vDataset, const QString& vFieldName, int vSize, FieldType vDataType,
                            bool vInternal) {
    if (vDataset) {
        if (Field* existing = vDataset->findField(vFieldName)) return existing;
    }
    Field* f = newField(vDataset, vFieldName, vSize, vDataType,
                        vInternal ? FieldKind::InternalCalc : FieldKind::Calculated);
    f->setReadOnly(!vInternal);
    return vDataset->findField(vFieldName);
}

Field* qzAddLookupField(Dataset* vDataset, Dataset* vLookupDataset, const QString& vFieldName,
                        const QString& vKeyField, const QString& vLookupKeyFields,
                        const QString& vResultField, int vSize, bool vCache, FieldType vDataType) {
    if (!vDataset) return nullptr;
    if (vDataset->findField(vFieldName)) return vDataset->findField(vFieldName);
    // The key must be one field of exactly that name (a list "A;B" names none).
    if (vKeyField.contains(QLatin1Char(';')) || !vDataset->findField(vKeyField)) return nullptr;
    if (!vLookupDataset) return nullptr;
    const bool resultKnown = vLookupDataset->findField(vResultField) != nullptr ||
                             vLookupDataset->fieldDefs().indexOf(vResultField) >= 0;
    // A closed lookup dataset cannot prove that the result field is missing, so the lookup field
    // is still made; an open one must know it as a field or a definition.
    if (vLookupDataset->active() && !resultKnown) return nullptr;
    Field* f = newField(vDataset, vFieldName, vSize, vDataType, FieldKind::Lookup);
    f->setKeyFields(vKeyField);
    f->setLookupDataSet(vLookupDataset);
    f->setLookupKeyFields(vLookupKeyFields);
    f->setLookupResultField(vResultField);
    f->setLookupCache(vCache);
    return vDataset->findField(vFieldName);
}

QString qzReplaceFieldPlaceholders(const QString& vText, Dataset* vDataset, const QString& vMarker,
                                   bool vAsWide) {
    Q_UNUSED(vAsWide);
    static const QString notFound = QStringLiteral("**fieldnotfound**");
    if (vMarker.isEmpty()) return vText;
    QString text = vText;
    const qsizetype m = vMarker.size();
    qsizetype from = 0;
    for (;;) {
        const qsizetype p = text.indexOf(vMarker, from);
        if (p < 0) break;
        // The search starts behind the opening marker, so the two never overlap. In "$$Name$$" p
        // is 0 and close is 6, which gives the name "Name" and a span of 8.
        const qsizetype close = text.indexOf(vMarker, p + m);
        QString name;
        qsizetype span;
        if (close >= 0) {
            name = text.mid(p + m, close - p - m);
            span = close + m - p;
        } else {
            // A lone marker: an empty name; the marker and the (marker length - 1) characters after it go.
            span = std::min<qsizetype>(2 * m - 1, text.size() - p);
        }
        QString value = notFound;
        if (vDataset && !name.isEmpty()) {
            if (Field* f = vDataset->findField(name)) value = f->asString();
        }
        text.replace(p, span, value);
        from = p + value.size();
    }
    return text;
}
