/*
 * Moves values between a dataset's current record and the typed forms callers ask for. The values
 * live in the dataset and a field reaches them by slot number, so the typed readers start from
 * value(). The typed setters end in setValue(), which checks the dataset state, converts with
 * coerce(), stores the result, gives onValidate a chance to refuse it and then reports the change.
 * A writable blob stream takes the same path when it closes. The name splitting and column
 * definition helpers at the top need no open dataset.
 */
#include "platform/db/field.h"

#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/value_codec.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/formatting.h"

#include <QBuffer>
#include <cmath>

namespace qz::db {

using qz::rtl::Variant;
using Kind = Variant::Kind;

// Empty parts are dropped and the end of the text counts as a separator, so the last name is taken
// too. For "A; B,,C" the cuts fall at 1, 4, 5 and 7, and the result is A, B, C.
QStringList splitFieldNames(const QString& names) {
    QStringList out;
    if (names.isEmpty()) return out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= names.size(); ++i) {
        if (i == names.size() || names[i] == QLatin1Char(';') || names[i] == QLatin1Char(',')) {
            const QString t = names.mid(start, i - start).trimmed();
            if (!t.isEmpty()) out << t;
            start = i + 1;
        }
    }
    return out;
}

// Linear scan returning the first match. Comparing lengths first skips the slower case-folding
// comparison for most names.
int FieldDefs::indexOf(const QString& name) const {
    // Names equal without case have equal lengths (case folding maps one unit to one).
    for (size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].name.size() == name.size() && defs_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The pointer leads into the vector, so a later add() or clear() can leave it dangling.
const FieldDef* FieldDefs::find(const QString& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : &defs_[size_t(i)];
}

// The name is trimmed before the checks, so " ID " collides with an existing "id". The caller may
// fill in further members through the returned reference, but the next add() can move the vector's
// elements and invalidate it.
FieldDef& FieldDefs::add(const QString& name, FieldType type, int size, bool required) {
    const QString n = name.trimmed();
    if (n.isEmpty()) throw EDatabaseError(QStringLiteral("Field definition without a name"));
    if (indexOf(n) >= 0) throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(n));
    FieldDef d;
    d.name = n;
    d.dataType = type;
    d.size = size;
    d.required = required;
    defs_.push_back(d);
    return defs_.back();
}

namespace {

// Streams over a blob or memo field; a writable stream stores its content on close.
class BlobStream : public QBuffer {
public:
    BlobStream(Field* field, bool memo) : field_(field), memo_(memo) {}
    // Dropping an open stream still stores its content. Inside a destructor the call resolves to
    // this class's close().
    ~BlobStream() override {
        if (isOpen()) close();
    }
    void close() override {
        // A null field_ means the field was destroyed first; the stream then closes without
        // storing.
        if (isOpen() && (openMode() & QIODevice::WriteOnly) && field_) {
            const QByteArray bytes = buffer();
            // The buffer is closed before the field is set. If the setter throws, isOpen() is
            // already false and the destructor does not attempt the write again.
            QBuffer::close();
            if (memo_)
                field_->setAsString(QString::fromUtf8(bytes));
            else
                field_->setAsBytes(bytes);
            return;
        }
        QBuffer::close();
    }

private:
    // The caller owns the stream and may keep it longer than the field, so the pointer has to
    // notice the field's deletion.
    QPointer<Field> field_;
    bool memo_;
};

} // namespace

// Registration with the dataset comes last, once name, type and size have their final values. When
// a check throws, the destructor does not run, so removeField() is not called for a field that was
// never added.
Field::Field(Dataset* dataset, const QString& name, FieldType type, int size, FieldKind kind)
    : Component(dataset), dataset_(dataset), name_(name.trimmed()), type_(type), size_(size), kind_(kind) {
    if (!dataset_) throw EDatabaseError(QStringLiteral("A field needs a dataset"));
    if (name_.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: a field needs a name").arg(dataset_->displayName()));
    // Sized text needs a positive size because coerce() cuts to it and displayWidth() returns it.
    // For the other types a negative size becomes 0, except that Bytes and VarBytes keep what was
    // passed.
    if (isSizedTextType(type_) && size_ <= 0) size_ = 20;
    if (!isSizedTextType(type_) && type_ != FieldType::Bytes && type_ != FieldType::VarBytes)
        size_ = std::max(0, size_);
    dataset_->addField(this);
}

Field::~Field() {
    if (dataset_) dataset_->removeField(this);
}

void Field::setRequired(bool b) {
    // The dataset keeps a running count of required fields, so setting the same value twice must
    // not count twice.
    if (b == required_) return;
    required_ = b;
    if (dataset_) dataset_->requiredFields_ += b ? 1 : -1;
}

void Field::setFieldName(const QString& name) {
    if (dataset_->active())
        throw EDatabaseError(QStringLiteral("%1: cannot rename field '%2' of an open dataset")
                                 .arg(dataset_->displayName(), name_));
    const QString n = name.trimmed();
    // A change of case alone skips the duplicate check, since a lookup without case would find
    // this very field.
    if (n.compare(name_, Qt::CaseInsensitive) != 0 && dataset_->findField(n))
        throw EDatabaseError(QStringLiteral("%1: duplicate field name '%2'").arg(dataset_->displayName(), n));
    name_ = n;
    // Must follow the assignment, because the index is built from the current names.
    dataset_->rebuildNameIndex();
}

void Field::setSize(int size) {
    if (dataset_->active())
        throw EDatabaseError(QStringLiteral("%1: cannot change field '%2' of an open dataset")
                                 .arg(dataset_->displayName(), name_));
    size_ = size;
}

int Field::index() const {
    return int(dataset_->fields().indexOf(const_cast<Field*>(this)));
}

// Slot 0 gives column 1. A data field without a slot also gives 0.
int Field::fieldNo() const {
    return (kind_ == FieldKind::Data && slot_ >= 0) ? slot_ + 1 : 0;
}

bool Field::isNull() const {
    return value().isEmptyOrNull();
}

// Common entry for isNull() and the typed readers. A field without a slot reads as Null instead of
// indexing the record with -1.
Variant Field::value() const {
    dataset_->checkActive();
    if (slot_ < 0) return Variant::null();
    return dataset_->slotValue(slot_);
}

void Field::conversionError(const qz::rtl::Exception& e) const {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the message stays
    // plain text.
    throw qz::rtl::EConvertError(QStringLiteral("%1 for field '%2'").arg(e.message(), name_));
}

// Null stays Null for every type. The text branch must come before the blob branch: memo types
// belong to both groups and have to be stored as text, not as bytes.
Variant Field::coerce(const Variant& v) const {
    if (v.isEmptyOrNull()) return Variant::null();
    try {
        if (isTextType(type_)) {
            QString s = v.kind() == Kind::Bytes ? QString::fromUtf8(v.toBytes()) : v.toString();
            // The size counts UTF-16 units: with size 3, "abcdef" becomes "abc". Memo types skip
            // this cut.
            if (isSizedTextType(type_) && size_ > 0 && s.size() > size_) s.truncate(size_);
            return Variant(std::move(s));
        }
        if (isIntegerType(type_)) {
            qint64 n;
            if (v.isString()) {
                const QString s = v.stringRef().trimmed();
                // Blank text means no value, so "  " gives Null, while " 42 " is parsed as 42.
                if (s.isEmpty()) return Variant::null();
                n = qz::rtl::StrToInt64(s);
            } else {
                n = v.toInt64();
            }
            // The int limits serve Integer and AutoInc. Storing 70000 in a Word field raises
            // EDatabaseError, because 70000 is above 65535.
            qint64 lo = INT_MIN, hi = INT_MAX;
            if (type_ == FieldType::SmallInt)
                lo = -32768, hi = 32767;
            else if (type_ == FieldType::Word)
                lo = 0, hi = 65535;
            else if (type_ == FieldType::LargeInt)
                lo = LLONG_MIN, hi = LLONG_MAX;
            if (n < lo || n > hi)
                throw EDatabaseError(
                    QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                        .arg(n)
                        .arg(name_)
                        .arg(lo)
                        .arg(hi));
            if (type_ == FieldType::LargeInt) return Variant(static_cast<long long>(n));
            // Narrowing is harmless after the range check. Word goes into an int because 65535
            // does not fit a short.
            if (type_ == FieldType::SmallInt) return Variant(short(n));
            return Variant(int(n));
        }
        if (type_ == FieldType::Boolean) {
            if (v.isString()) {
                const QString s = v.stringRef().trimmed();
                if (s.isEmpty()) return Variant::null();
                const QString u = s.toUpper();
                // These single letters are decided here in either case; other text goes to
                // StrToBool.
                if (u == QLatin1String("T") || u == QLatin1String("Y") || u == QLatin1String("J"))
                    return Variant(true);
                if (u == QLatin1String("F") || u == QLatin1String("N")) return Variant(false);
                return Variant(qz::rtl::StrToBool(s));
            }
            return Variant(v.toBool());
        }
        if (isFloatType(type_)) {
            if (v.isString()) {
                const QString s = v.stringRef().trimmed();
                if (s.isEmpty()) return Variant::null();
                if (type_ == FieldType::Currency) return Variant(qz::rtl::StrToCurr(s));
                return Variant(qz::rtl::StrToFloat(s));
            }
            if (type_ == FieldType::Currency) return Variant(v.toCurrency());
            return Variant(v.toDouble());
        }
        if (isDateTimeType(type_)) {
            qz::rtl::TDateTime t;
            if (v.isString()) {
                const QString s = v.stringRef().trimmed();
                if (s.isEmpty()) return Variant::null();
                // The ISO form is tried first, and StrToDateTime sees the text only when that
                // fails.
                if (!isoToDateTime(s, t)) t = qz::rtl::StrToDateTime(s);
            } else {
                t = v.toDateTime();
            }
            // Date and Time fields keep only their half of the value: 45000.75 is stored as 45000
            // in a Date field and as 0.75 in a Time field.
            if (type_ == FieldType::Date)
                t = qz::rtl::datePart(t);
            else if (type_ == FieldType::Time)
                t = qz::rtl::timePart(t);
            return Variant::fromDate(t);
        }
        if (isBlobType(type_)) {
            // Bytes are kept as they are; any other value is stored as the UTF-8 bytes of its
            // text.
            if (v.kind() == Kind::Bytes) return v;
            return Variant(v.toString().toUtf8());
        }
    } catch (const EDatabaseError&) {
        // The range error already names the field, so it passes on without going through
        // conversionError().
        throw;
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
    // Reached by Variant and Unknown fields, which store the value unconverted.
    return v;
}

void Field::setValue(const Variant& v) {
    dataset_->checkActive();
    const Dataset::State st = dataset_->state();
    // While the dataset calculates, calculated, internally calculated and lookup fields may be
    // written without edit or insert state, and even when read-only.
    const bool calcState = st == Dataset::State::CalcFields && isCalculated();
    if (!calcState && st != Dataset::State::Edit && st != Dataset::State::Insert)
        throw EDatabaseError(
            QStringLiteral("%1: Dataset not in edit or insert mode").arg(dataset_->displayName()));
    // InternalCalc is not refused here, so such a field can also be written during an edit.
    if (!calcState && (readOnly_ || kind_ == FieldKind::Lookup || kind_ == FieldKind::Calculated))
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(name_));
    // Conversion runs before the record is touched, so a bad value leaves the old one in place. It
    // also runs for a field without a slot, which can raise the error although nothing would be
    // stored.
    Variant c = coerce(v);
    if (slot_ < 0) return;
    if (calcState) {
        // Calculated results skip onValidate and fieldChanged().
        dataset_->slotValue(slot_) = std::move(c);
        return;
    }
    if (onValidate) {
        // The handler reads the new value through the field, so it has to be in the record before
        // the call. An exception from the handler puts the previous value back, and fieldChanged()
        // is not reached.
        Variant previous = dataset_->slotValue(slot_);
        dataset_->slotValue(slot_) = std::move(c);
        try {
            onValidate(*this);
        } catch (...) {
            dataset_->slotValue(slot_) = std::move(previous);
            throw;
        }
    } else {
        dataset_->slotValue(slot_) = std::move(c);
    }
    dataset_->fieldChanged(this);
}

QString Field::asString() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return QString();
    try {
        if (v.kind() == Kind::Bytes) return QString::fromUtf8(v.toBytes());
        // The field type picks the format, since date, time and combined values share one variant
        // kind.
        if (v.kind() == Kind::Date) {
            if (type_ == FieldType::Date) return qz::rtl::DateToStr(v.toDateTime());
            if (type_ == FieldType::Time) return qz::rtl::TimeToStr(v.toDateTime());
            return qz::rtl::DateTimeToStr(v.toDateTime());
        }
        if (v.kind() == Kind::Currency) return qz::rtl::CurrToStr(v.toCurrency());
        return v.toString();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsString(const QString& s) {
    setValue(Variant(s));
}

int Field::asInteger() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return 0;
    try {
        // Text values, for instance in a string field, are parsed on reading; text that is no
        // number raises an error naming the field.
        if (v.isString()) return qz::rtl::StrToInt(v.stringRef().trimmed());
        return v.toInt();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsInteger(int v) {
    setValue(Variant(v));
}

qint64 Field::asLargeInt() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return 0;
    try {
        if (v.isString()) return qz::rtl::StrToInt64(v.stringRef().trimmed());
        return v.toInt64();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsLargeInt(qint64 v) {
    setValue(Variant(static_cast<long long>(v)));
}

double Field::asFloat() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return 0;
    try {
        return v.toDouble();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsFloat(double v) {
    setValue(Variant(v));
}

qz::rtl::Currency Field::asCurrency() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return qz::rtl::Currency();
    try {
        return v.toCurrency();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsCurrency(qz::rtl::Currency v) {
    setValue(Variant(v));
}

qz::rtl::TDateTime Field::asDateTime() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return 0;
    try {
        if (v.isString()) {
            qz::rtl::TDateTime t;
            // Same order as in coerce(), so text reads as the date it would be stored as.
            if (isoToDateTime(v.stringRef(), t)) return t;
            return qz::rtl::StrToDateTime(v.stringRef().trimmed());
        }
        return v.toDateTime();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsDateTime(qz::rtl::TDateTime v) {
    setValue(Variant::fromDate(v));
}

bool Field::asBoolean() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return false;
    try {
        return v.toBool();
    } catch (const qz::rtl::Exception& e) {
        conversionError(e);
    }
}

void Field::setAsBoolean(bool v) {
    setValue(Variant(v));
}

QByteArray Field::asBytes() const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return QByteArray();
    if (v.kind() == Kind::Bytes) return v.toBytes();
    // Values of other kinds give the UTF-8 bytes of their asString() text, which is how a memo
    // fills its stream.
    return asString().toUtf8();
}

void Field::setAsBytes(const QByteArray& v) {
    setValue(Variant(v));
}

Variant Field::oldValue() const {
    dataset_->checkActive();
    if (slot_ < 0) return Variant::null();
    switch (dataset_->state()) {
    case Dataset::State::Edit:
        // During an edit the answer comes from the dataset's saved copy of the record; a slot
        // beyond that copy reads as Null.
        return slot_ < int(dataset_->old_.size()) ? dataset_->old_[size_t(slot_)] : Variant::null();
    case Dataset::State::Insert:
        return Variant::null();
    default:
        // Outside edit and insert the current value is also the old one.
        return dataset_->slotValue(slot_);
    }
}

QString Field::formatValue(const QString& format) const {
    const Variant v = value();
    if (v.isEmptyOrNull()) return QString();
    if (format.isEmpty()) {
        // Without a format, currency gets the regional currency layout instead of the plain number
        // asString() gives.
        if (type_ == FieldType::Currency && v.kind() == Kind::Currency)
            return qz::rtl::CurrToStrF(v.toCurrency(), qz::rtl::ffCurrency,
                                       qz::rtl::formatSettings().currencyDecimals);
        return asString();
    }
    try {
        if (type_ == FieldType::Boolean && format.contains(QLatin1Char(';'))) {
            // The part before the first semicolon stands for true and the rest for false: "Yes;No"
            // shows false as "No".
            const qsizetype p = format.indexOf(QLatin1Char(';'));
            return v.toBool() ? format.left(p) : format.mid(p + 1);
        }
        if (v.kind() == Kind::Date || isDateTimeType(type_))
            return qz::rtl::FormatDateTime(format, asDateTime());
        if (v.kind() == Kind::Currency) return qz::rtl::FormatCurr(format, v.toCurrency());
        if (v.isNumeric()) return qz::rtl::FormatFloat(format, v.toDouble());
    } catch (const qz::rtl::Exception&) {
        // A format that cannot be applied falls back to plain text, so a display does not fail
        // because of it.
        return asString();
    }
    return asString();
}

QString Field::displayText() const {
    if (onGetText) {
        // The handler receives the formatted text and may replace it; true tells it the text is
        // for display, whereas text() passes false.
        QString t = formatValue(displayFormat_);
        onGetText(const_cast<Field&>(*this), t, true);
        return t;
    }
    return formatValue(displayFormat_);
}

QString Field::text() const {
    if (onGetText) {
        QString t = editFormat_.isEmpty() ? asString() : formatValue(editFormat_);
        onGetText(const_cast<Field&>(*this), t, false);
        return t;
    }
    return editFormat_.isEmpty() ? asString() : formatValue(editFormat_);
}

void Field::setText(const QString& text) {
    if (onSetText)
        onSetText(*this, text);
    else
        setAsString(text);
}

int Field::displayWidth() const {
    // A width of 0 or less selects the default for the type.
    if (displayWidth_ > 0) return displayWidth_;
    if (isSizedTextType(type_)) return size_;
    switch (type_) {
    case FieldType::Boolean:
        return 5;
    case FieldType::Date:
        return 10;
    case FieldType::Time:
        return 8;
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return 18;
    case FieldType::Memo:
    case FieldType::WideMemo:
    case FieldType::FmtMemo:
        return 10;
    default:
        return 10;
    }
}

bool Field::canModify() const {
    // Stricter than setValue(): calculated kinds report false even while the dataset calculates.
    if (readOnly_ || kind_ != FieldKind::Data) return false;
    const Dataset::State st = dataset_->state();
    return st == Dataset::State::Edit || st == Dataset::State::Insert;
}

std::unique_ptr<QIODevice> Field::createBlobStream(QIODevice::OpenMode mode) {
    auto s = std::make_unique<BlobStream>(this, isTextType(type_));
    // Content must be loaded before open(), because QBuffer ignores setData() on an open buffer.
    if (mode & QIODevice::ReadOnly) s->setData(asBytes());
    // Plain write mode starts empty. Read-write and append modes keep the loaded content, so
    // closing the stream stores the old bytes together with the changes.
    if ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ReadOnly) && !(mode & QIODevice::Append))
        mode |= QIODevice::Truncate;
    if (mode & QIODevice::Append) s->setData(asBytes());
    s->open(mode);
    return s;
}

} // namespace qz::db
