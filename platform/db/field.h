// Fields of a dataset: the typed view on one column of the current record.
//
// A field reads and writes the dataset's current record. Writing needs the dataset in edit or
// insert state (calculated fields: while the dataset calculates), and converts the value to the
// field's type: text longer than a string field's size is cut to the size, as the Windows system
// does; an empty text makes a number or date field null; a text that is no number or date raises
// EConvertError naming the text and the field.
//
// Reading: a null field reads as "", 0, false or date 0 through the As... accessors and as Null
// through value(). oldValue() is the value when editing began (Null for a new record).
#pragma once

#include "platform/db/field_type.h"
#include "platform/rtl/component.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

#include <QIODevice>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace qz::db {

class Dataset;
class Field;

enum class FieldKind { Data = 0, Calculated = 1, Lookup = 2, InternalCalc = 3, Aggregate = 4 };

using FieldNotifyEvent = std::function<void(Field&)>;
using FieldGetTextEvent = std::function<void(Field& field, QString& text, bool displayText)>;
using FieldSetTextEvent = std::function<void(Field& field, const QString& text)>;

// The definition of a column: what the source offers before field objects exist.
struct FieldDef {
    QString name;
    FieldType dataType = FieldType::Unknown;
    int size = 0;
    int precision = 0;
    bool required = false;
    bool readOnly = false; // filled by the engine (auto-increment)
    bool internalCalc = false;
    bool noCase = false; // the column compares without case by default
};

class FieldDefs {
public:
    int count() const { return int(defs_.size()); }
    const FieldDef& at(int i) const { return defs_.at(size_t(i)); }
    FieldDef& at(int i) { return defs_.at(size_t(i)); }
    // Index by name without regard to case, -1 when absent.
    int indexOf(const QString& name) const;
    const FieldDef* find(const QString& name) const;
    // Raises EDatabaseError for an empty or duplicate name.
    FieldDef& add(const QString& name, FieldType type, int size = 0, bool required = false);
    void clear() { defs_.clear(); }
    bool isEmpty() const { return defs_.empty(); }

private:
    std::vector<FieldDef> defs_;
};

class Field : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ fieldName WRITE setFieldName)
    Q_PROPERTY(QString DisplayLabel READ displayLabel WRITE setDisplayLabel)
    Q_PROPERTY(QString DisplayFormat READ displayFormat WRITE setDisplayFormat)
    Q_PROPERTY(QString EditFormat READ editFormat WRITE setEditFormat)
    Q_PROPERTY(int Size READ size WRITE setSize)
    Q_PROPERTY(int DisplayWidth READ displayWidth WRITE setDisplayWidth)
    Q_PROPERTY(bool ReadOnly READ readOnly WRITE setReadOnly)
    Q_PROPERTY(bool Required READ required WRITE setRequired)
    Q_PROPERTY(bool Visible READ visible WRITE setVisible)
    Q_PROPERTY(int DataType READ dataTypeNumber)
    Q_PROPERTY(int FieldKind READ fieldKindNumber)
    Q_PROPERTY(QString KeyFields READ keyFields WRITE setKeyFields)
    Q_PROPERTY(QString LookupKeyFields READ lookupKeyFields WRITE setLookupKeyFields)
    Q_PROPERTY(QString LookupResultField READ lookupResultField WRITE setLookupResultField)
    Q_PROPERTY(bool LookupCache READ lookupCache WRITE setLookupCache)

public:
    // A field of the dataset (owned by it). Fields created before the dataset opens are its
    // persistent fields: the dataset then uses only them (data fields need a column of their
    // name). Raises EDatabaseError for an empty or duplicate name or an open dataset.
    Field(Dataset* dataset, const QString& name, FieldType type, int size = 0,
          FieldKind kind = FieldKind::Data);
    ~Field() override;

    Dataset* dataset() const { return dataset_; }
    const QString& fieldName() const { return name_; }
    void setFieldName(const QString& name);
    FieldType dataType() const { return type_; }
    int dataTypeNumber() const { return int(type_); }
    FieldKind fieldKind() const { return kind_; }
    int fieldKindNumber() const { return int(kind_); }
    bool isCalculated() const {
        return kind_ == FieldKind::Calculated || kind_ == FieldKind::InternalCalc ||
               kind_ == FieldKind::Lookup;
    }
    // Position in the dataset's field list (0-based).
    int index() const;
    // 1-based column number of a data field, 0 for calculated fields.
    int fieldNo() const;
    int size() const { return size_; }
    void setSize(int size);
    bool isBlob() const { return isBlobType(type_); }

    bool isNull() const;
    qz::rtl::Variant value() const;
    void setValue(const qz::rtl::Variant& value);
    void clear() { setValue(qz::rtl::Variant::null()); }

    QString asString() const;
    void setAsString(const QString& value);
    int asInteger() const;
    void setAsInteger(int value);
    qint64 asLargeInt() const;
    void setAsLargeInt(qint64 value);
    double asFloat() const;
    void setAsFloat(double value);
    qz::rtl::Currency asCurrency() const;
    void setAsCurrency(qz::rtl::Currency value);
    qz::rtl::TDateTime asDateTime() const;
    void setAsDateTime(qz::rtl::TDateTime value);
    bool asBoolean() const;
    void setAsBoolean(bool value);
    QByteArray asBytes() const;
    void setAsBytes(const QByteArray& value);
    qz::rtl::Variant asVariant() const { return value(); }
    void setAsVariant(const qz::rtl::Variant& v) { setValue(v); }

    qz::rtl::Variant oldValue() const;
    qz::rtl::Variant newValue() const { return value(); }

    // The text for display (display format, then onGetText) and for editing (edit format).
    QString displayText() const;
    QString text() const;
    void setText(const QString& text);

    const QString& displayLabel() const { return displayLabel_.isEmpty() ? name_ : displayLabel_; }
    void setDisplayLabel(const QString& s) { displayLabel_ = s; }
    const QString& displayFormat() const { return displayFormat_; }
    void setDisplayFormat(const QString& s) { displayFormat_ = s; }
    const QString& editFormat() const { return editFormat_; }
    void setEditFormat(const QString& s) { editFormat_ = s; }
    int displayWidth() const;
    void setDisplayWidth(int w) { displayWidth_ = w; }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool b) { readOnly_ = b; }
    bool required() const { return required_; }
    void setRequired(bool b);
    bool visible() const { return visible_; }
    void setVisible(bool b) { visible_ = b; }
    bool canModify() const;

    // Lookup fields: the value of lookupResultField in lookupDataSet at the record whose
    // lookupKeyFields equal this dataset's keyFields.
    Dataset* lookupDataSet() const { return lookupDataSet_; }
    void setLookupDataSet(Dataset* ds) { lookupDataSet_ = ds; }
    const QString& keyFields() const { return keyFields_; }
    void setKeyFields(const QString& s) { keyFields_ = s; }
    const QString& lookupKeyFields() const { return lookupKeyFields_; }
    void setLookupKeyFields(const QString& s) { lookupKeyFields_ = s; }
    const QString& lookupResultField() const { return lookupResultField_; }
    void setLookupResultField(const QString& s) { lookupResultField_ = s; }
    bool lookupCache() const { return lookupCache_; }
    void setLookupCache(bool b) { lookupCache_ = b; }

    // A stream over a blob or memo field (memo text as UTF-8). Writing replaces the field's
    // value when the stream is closed (the dataset must be in edit or insert state).
    std::unique_ptr<QIODevice> createBlobStream(QIODevice::OpenMode mode);

    FieldNotifyEvent onChange;
    FieldNotifyEvent onValidate;
    FieldGetTextEvent onGetText;
    FieldSetTextEvent onSetText;

    // The value converted to this field's type (for writes and comparisons). Raises
    // EConvertError naming the value and the field.
    qz::rtl::Variant coerce(const qz::rtl::Variant& value) const;

private:
    friend class Dataset;
    QString formatValue(const QString& format) const;
    [[noreturn]] void conversionError(const qz::rtl::Exception& e) const;

    Dataset* dataset_;
    QString name_;
    FieldType type_;
    int size_;
    FieldKind kind_;
    int slot_ = -1;        // position of the value in the dataset's record
    bool default_ = false; // made by the dataset when it opened (dropped when it closes)
    QString displayLabel_, displayFormat_, editFormat_;
    int displayWidth_ = 0;
    bool readOnly_ = false;
    bool required_ = false;
    bool visible_ = true;
    QPointer<Dataset> lookupDataSet_;
    QString keyFields_, lookupKeyFields_, lookupResultField_;
    bool lookupCache_ = false;
};

// Splits "A;B;C" (also with "," and blanks) into names.
QStringList splitFieldNames(const QString& names);

} // namespace qz::db
