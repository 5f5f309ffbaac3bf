#include "trigger/ado_odbc.h"

#include "platform/db/db_error.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "trigger/ado_connection.h"

#include <QDate>
#include <QStringList>
#include <QTime>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");

using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace qz::trigger {

namespace {

// Characters bound for a text value (with its terminator) when the column is wider or of no
// given size; longer values are read in full with SQLGetData.
constexpr SQLULEN kAdoBoundTextChars = 256;
constexpr SQLULEN kAdoBoundBinaryBytes = 256;
// A decimal or floating-point number fetched as text.
constexpr SQLULEN kAdoNumberTextBytes = 64;
// Bytes of the bound arrays of one block, and the most rows of one.
constexpr size_t kAdoBlockBytes = 256 * 1024;
constexpr SQLULEN kAdoMaxBlockRows = 1024;
// A number fetched as text (SQLite's longest: "-1.23456789012345e+308").
constexpr SQLLEN kAdoDigitsBytes = 40;
// Piece size of SQLGetData reads of long values.
constexpr SQLLEN kAdoPieceBytes = 8192;

bool succeeded(SQLRETURN r) {
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
}

// A name or message the driver wrote into `buffer`, `length` characters long by its word, cut
// at the first NUL: through unixODBC the length an ANSI driver gives counts UTF-8 bytes.
QString odbcText(const std::vector<SQLWCHAR>& buffer, SQLSMALLINT length) {
    const auto* p = reinterpret_cast<const char16_t*>(buffer.data());
    qsizetype n = qBound(qsizetype(0), qsizetype(length), qsizetype(buffer.size()) - 1);
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] == 0) n = i;
    return QString::fromUtf16(p, n);
}

// The driver's messages for a handle, one after the other.
QString odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    QStringList texts;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLWCHAR state[6];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> text(512);
        SQLRETURN r = SQLGetDiagRecW(handleType, handle, rec, state, &native, text.data(),
                                     SQLSMALLINT(text.size()), &length);
        if (r == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size())) {
            text.resize(size_t(length) + 1);
            r = SQLGetDiagRecW(handleType, handle, rec, state, &native, text.data(), SQLSMALLINT(text.size()),
                               &length);
        }
        if (!succeeded(r)) break;
        texts << odbcText(text, length).trimmed();
    }
    texts.removeAll(QString());
    return texts.join(QLatin1Char(' '));
}

// How a column is fetched and turned into a value.
enum class AdoRead {
    Int32,
    UInt32,
    Int64,
    UInt64,
    Double,
    Date,
    Time,
    Timestamp,
    Text,
    Utf8Text,
    Binary,
    Number
};

struct AdoBinding {
    AdoRead read = AdoRead::Text;
    FieldType type = FieldType::WideString;
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLLEN width = 0;      // bytes of one row's buffer
    bool variable = false; // a value can be longer than the buffer
    // A number fetched as the driver's text and converted here; the driver's own conversion
    // (nativeType) reads what is not a plain number.
    bool digits = false;
    SQLSMALLINT nativeType = 0;
    std::unique_ptr<char[]> data;
    std::unique_ptr<SQLLEN[]> indicators;
};

// The texts of a column last seen, so that a value repeated down the column (a town, a state)
// shares one string instead of making a new one each row. Given up on a column that repeats
// too little.
class AdoRepeatedTexts {
public:
    // The value for the bytes of a text (UTF-8 or UTF-16 as the column binds).
    Variant take(const AdoBinding& b, const char* p, SQLLEN length);

private:
    static constexpr size_t kSlots = 256;
    static constexpr int kTrial = 512; // values before deciding
    struct Slot {
        std::string bytes;
        Variant value;
    };
    std::vector<Slot> slots_;
    int seen_ = 0, hits_ = 0;
    bool off_ = false;
};

AdoBinding adoBinding(const AdoOdbcColumn& c, FieldType type, bool numbersAsText, bool narrowUtf8) {
    AdoBinding b;
    b.type = type;
    const bool floating = c.metaTypeId == QMetaType::Double;
    auto fixed = [&](AdoRead read, SQLSMALLINT cType, SQLLEN width) {
        b.read = read;
        b.cType = cType;
        b.width = width;
    };
    auto variable = [&](AdoRead read, SQLSMALLINT cType, SQLLEN width) {
        fixed(read, cType, width);
        b.variable = true;
    };
    const SQLULEN size = c.length > 0 ? SQLULEN(c.length) : 0;
    switch (type) {
    case FieldType::Currency:
        variable(AdoRead::Number, SQL_C_CHAR, kAdoNumberTextBytes);
        break;
    case FieldType::Float:
        if (numbersAsText && floating)
            variable(AdoRead::Number, SQL_C_CHAR, kAdoNumberTextBytes);
        else
            fixed(AdoRead::Double, SQL_C_DOUBLE, sizeof(double));
        break;
    case FieldType::Boolean:
    case FieldType::Integer:
        if (c.metaTypeId == QMetaType::UInt)
            fixed(AdoRead::UInt32, SQL_C_ULONG, sizeof(SQLUINTEGER));
        else
            fixed(AdoRead::Int32, SQL_C_SLONG, sizeof(SQLINTEGER));
        break;
    case FieldType::LargeInt:
        if (c.metaTypeId == QMetaType::ULongLong)
            fixed(AdoRead::UInt64, SQL_C_UBIGINT, sizeof(SQLUBIGINT));
        else
            fixed(AdoRead::Int64, SQL_C_SBIGINT, sizeof(SQLBIGINT));
        break;
    case FieldType::Date:
        fixed(AdoRead::Date, SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT));
        break;
    case FieldType::Time:
        fixed(AdoRead::Time, SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT));
        break;
    case FieldType::DateTime:
        fixed(AdoRead::Timestamp, SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT));
        break;
    case FieldType::Blob:
        variable(AdoRead::Binary, SQL_C_BINARY,
                 SQLLEN(size > 0 && size < kAdoBoundBinaryBytes ? size : kAdoBoundBinaryBytes));
        break;
    default: {
        if (narrowUtf8) {
            // Up to four bytes a character.
            const SQLULEN bytes =
                size > 0 && size < kAdoBoundTextChars / 4 ? size * 4 + 1 : kAdoBoundTextChars;
            variable(AdoRead::Utf8Text, SQL_C_CHAR, SQLLEN(bytes));
            break;
        }
        const SQLULEN chars = size > 0 && size < kAdoBoundTextChars ? size + 1 : kAdoBoundTextChars;
        variable(AdoRead::Text, SQL_C_WCHAR, SQLLEN(chars * sizeof(SQLWCHAR)));
        break;
    }
    }
    return b;
}

// Bytes of a terminator the driver writes after a value of the C type.
SQLLEN terminatorBytes(SQLSMALLINT cType) {
    switch (cType) {
    case SQL_C_WCHAR:
        return sizeof(SQLWCHAR);
    case SQL_C_CHAR:
        return 1;
    default:
        return 0;
    }
}

// Whether the value in a bound buffer of `width` bytes is cut short.
bool truncated(const AdoBinding& b, SQLLEN indicator) {
    return b.variable && (indicator == SQL_NO_TOTAL || indicator > b.width - terminatorBytes(b.cType));
}

// The number in a driver's text when it is a plain one (as the C library reads it).
bool plainNumber(const AdoBinding& b, const char* p, SQLLEN length, Variant& out) {
    const char* end = p + length;
    if (length <= 0) return false;
    switch (b.read) {
    case AdoRead::Int32: {
        qint32 v = 0;
        const auto [last, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || last != end) return false;
        out = Variant(int(v));
        return true;
    }
    case AdoRead::Int64: {
        long long v = 0;
        const auto [last, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || last != end) return false;
        out = Variant(v);
        return true;
    }
    case AdoRead::Double: {
        double v = 0;
        const auto [last, ec] = std::from_chars(p, end, v, std::chars_format::general);
        if (ec != std::errc() || last != end) return false;
        out = Variant(v);
        return true;
    }
    default:
        return false;
    }
}

Variant numberValue(const QString& text, FieldType type) {
    if (type == FieldType::Currency) {
        qz::rtl::Currency c;
        if (adoDecimalToCurrency(text, c)) return Variant(c);
    }
    return Variant(text.toDouble());
}

// The value of a fetched buffer that holds the whole value (`length` bytes of data).
Variant adoValueOf(const AdoBinding& b, const char* p, SQLLEN length) {
    switch (b.read) {
    case AdoRead::Int32:
    case AdoRead::UInt32: {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        if (b.type == FieldType::Boolean) return Variant(v != 0);
        return Variant(int(v));
    }
    case AdoRead::Int64:
    case AdoRead::UInt64: {
        qint64 v;
        std::memcpy(&v, p, sizeof v);
        return Variant(static_cast<long long>(v));
    }
    case AdoRead::Double: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return Variant(v);
    }
    case AdoRead::Date: {
        SQL_DATE_STRUCT s;
        std::memcpy(&s, p, sizeof s);
        const QDate d(s.year, s.month, s.day);
        return Variant::fromDate(qz::rtl::EncodeDate(d.year(), d.month(), d.day()));
    }
    case AdoRead::Time: {
        SQL_TIME_STRUCT s;
        std::memcpy(&s, p, sizeof s);
        const QTime t(s.hour, s.minute, s.second);
        return Variant::fromDate(qz::rtl::EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
    }
    case AdoRead::Timestamp: {
        SQL_TIMESTAMP_STRUCT s;
        std::memcpy(&s, p, sizeof s);
        // The fraction is in nanoseconds.
        const QDate d(s.year, s.month, s.day);
        const QTime t(s.hour, s.minute, s.second, int(s.fraction / 1000000));
        return Variant::fromDate(qz::rtl::EncodeDate(d.year(), d.month(), d.day()) +
                                 qz::rtl::EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
    }
    case AdoRead::Binary:
        return Variant(QByteArray(p, qsizetype(length)));
    case AdoRead::Number:
        return numberValue(QString::fromLatin1(p, qsizetype(length)), b.type);
    case AdoRead::Utf8Text:
        return Variant(QString::fromUtf8(p, qsizetype(length)));
    case AdoRead::Text:
        break;
    }
    return Variant(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(p), qsizetype(length / sizeof(SQLWCHAR))));
}

Variant AdoRepeatedTexts::take(const AdoBinding& b, const char* p, SQLLEN length) {
    if (off_ || length > 64) return adoValueOf(b, p, length);
    if (slots_.empty()) slots_.resize(kSlots);
    size_t h = 14695981039346656037ULL;
    for (SQLLEN i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
    Slot& slot = slots_[(h ^ (h >> 29)) % kSlots];
    ++seen_;
    if (!slot.value.isEmpty() && slot.bytes.size() == size_t(length) &&
        std::memcmp(slot.bytes.data(), p, size_t(length)) == 0) {
        ++hits_;
        return slot.value;
    }
    if (seen_ == kTrial && hits_ < kTrial / 8) {
        off_ = true;
        slots_ = {};
    }
    Variant v = adoValueOf(b, p, length);
    if (!off_) {
        slot.bytes.assign(p, size_t(length));
        slot.value = v;
    }
    return v;
}

struct AdoStatementInfo {
    bool bindColumns = false; // bound buffers can be read past with SQLGetData
    bool readBlocks = false;  // ... also for a row of a block, after SQLSetPos
    bool narrowUtf8 = false;  // narrow texts (SQL_C_CHAR) are UTF-8
};

// Drivers whose narrow texts are UTF-8 whatever the locale: the SQLite driver hands over
// SQLite's own UTF-8 and makes UTF-16 of it only on request, at a cost.
bool narrowTextsAreUtf8(SQLHDBC dbc) {
    char name[128] = {};
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length))) return false;
    return QByteArray(name).toLower().startsWith("sqlite3odbc");
}

AdoStatementInfo adoDriverInfo(SQLHDBC dbc) {
    AdoStatementInfo info;
    SQLUINTEGER getData = 0;
    if (!succeeded(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr))) getData = 0;
    SQLUINTEGER forwardOnly = 0;
    if (!succeeded(
            SQLGetInfo(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &forwardOnly, sizeof forwardOnly, nullptr)))
        forwardOnly = 0;
    SQLUSMALLINT setPos = SQL_FALSE;
    if (!succeeded(SQLGetFunctions(dbc, SQL_API_SQLSETPOS, &setPos))) setPos = SQL_FALSE;
    info.bindColumns = (getData & SQL_GD_BOUND) != 0;
    info.readBlocks = info.bindColumns && (getData & SQL_GD_BLOCK) != 0 && setPos == SQL_TRUE &&
                      (forwardOnly & SQL_CA1_POS_POSITION) != 0;
    info.narrowUtf8 = narrowTextsAreUtf8(dbc);
    return info;
}

} // namespace

int adoOdbcMetaType(int sqlType, bool isUnsigned) {
    switch (sqlType) {
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return QMetaType::Double;
    case SQL_SMALLINT:
        return isUnsigned ? QMetaType::UShort : QMetaType::Short;
    case SQL_INTEGER:
    case SQL_BIT:
        return isUnsigned ? QMetaType::UInt : QMetaType::Int;
    case SQL_TINYINT:
        return QMetaType::UInt;
    case SQL_BIGINT:
        return isUnsigned ? QMetaType::ULongLong : QMetaType::LongLong;
    case SQL_DATE:
    case SQL_TYPE_DATE:
        return QMetaType::QDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        return QMetaType::QTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return QMetaType::QDateTime;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID:
        return QMetaType::QString;
    default:
        return QMetaType::QByteArray;
    }
}

AdoOdbcStatement::AdoOdbcStatement(void* connectionHandle, const QString& sql)
    : dbc_(connectionHandle), sql_(sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc_), &stmt)))
        throw EDatabaseError(QStringLiteral("%1\n%2").arg(
            maskConnectionSecrets(odbcDiagnostics(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_))), sql_));
    stmt_ = stmt;
    // Read-only, forward only: the whole result is read once.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY),
                   SQL_IS_UINTEGER);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY),
                   SQL_IS_UINTEGER);
    const SQLRETURN r = SQLExecDirectW(
        stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16())), SQLINTEGER(sql.size()));
    if (!succeeded(r) && r != SQL_NO_DATA) fail();
    SQLSMALLINT count = 0;
    if (!succeeded(SQLNumResultCols(stmt, &count))) fail();
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(qMax<SQLSMALLINT>(0, count)); ++i) {
        std::vector<SQLWCHAR> name(256);
        SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        SQLRETURN d = SQLDescribeColW(stmt, i, name.data(), SQLSMALLINT(name.size()), &nameLength, &type,
                                      &size, &scale, &nullable);
        if (succeeded(d) && nameLength >= SQLSMALLINT(name.size())) {
            name.resize(size_t(nameLength) + 1);
            d = SQLDescribeColW(stmt, i, name.data(), SQLSMALLINT(name.size()), &nameLength, &type, &size,
                                &scale, &nullable);
        }
        if (!succeeded(d)) fail();
        SQLLEN isUnsigned = SQL_FALSE;
        if (!succeeded(SQLColAttributeW(stmt, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned)))
            isUnsigned = SQL_FALSE;
        AdoOdbcColumn c;
        c.name = odbcText(name, nameLength);
        c.sqlType = type;
        c.length = size > 0 && size <= SQLULEN(INT_MAX) ? int(size) : -1;
        // No decimal places count as unknown, as QODBC has them.
        c.scale = scale == 0 ? -1 : scale;
        c.metaTypeId = adoOdbcMetaType(type, isUnsigned != SQL_FALSE);
        columns_.push_back(std::move(c));
    }
}

AdoOdbcStatement::~AdoOdbcStatement() {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
}

void AdoOdbcStatement::fail() const {
    QString text = odbcDiagnostics(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
    if (text.isEmpty()) text = QStringLiteral("ODBC-Fehler ohne Meldung des Treibers");
    throw EDatabaseError(QStringLiteral("%1\n%2").arg(maskConnectionSecrets(text), sql_));
}

std::vector<qz::db::Dataset::Values> AdoOdbcStatement::readAll(const std::vector<FieldType>& types,
                                                               bool numbersAsText, AdoOdbcFetch fetch) {
    std::vector<qz::db::Dataset::Values> rows;
    if (columns_.empty()) return rows;
    const auto stmt = static_cast<SQLHSTMT>(stmt_);
    const AdoStatementInfo info = adoDriverInfo(static_cast<SQLHDBC>(dbc_));
    std::vector<AdoBinding> cols;
    bool anyVariable = false;
    size_t rowBytes = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        cols.push_back(adoBinding(columns_[i], types[i], numbersAsText, info.narrowUtf8));
        anyVariable |= cols.back().variable;
        rowBytes += size_t(cols.back().width) + sizeof(SQLLEN);
    }
    // Blocks where no value can be cut short or the driver reads the rest of one in a block;
    // single rows where it reads the rest of a bound column; else value by value.
    const bool bind = fetch != AdoOdbcFetch::ValueByValue && (!anyVariable || info.bindColumns);
    SQLULEN blockRows = 1;
    if (bind && fetch == AdoOdbcFetch::Best && (!anyVariable || info.readBlocks))
        blockRows = qBound<SQLULEN>(1, SQLULEN(kAdoBlockBytes / rowBytes), kAdoMaxBlockRows);
    // The SQLite driver keeps every value as text and converts numbers with strtod and strtol
    // on each fetch; a row at a time, its text is taken and converted here instead.
    if (bind && blockRows == 1 && info.narrowUtf8 && info.bindColumns) {
        for (AdoBinding& b : cols) {
            const bool number =
                b.read == AdoRead::Int32 || b.read == AdoRead::Int64 || b.read == AdoRead::Double;
            if (!number || b.type == FieldType::Boolean) continue;
            b.digits = true;
            b.nativeType = b.cType;
            b.cType = SQL_C_CHAR;
            b.width = kAdoDigitsBytes;
        }
    }
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status;
    if (blockRows > 1) {
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN),
                       SQL_IS_UINTEGER);
        if (succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows),
                                     SQL_IS_UINTEGER))) {
            SQLULEN actual = 1;
            if (!succeeded(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &actual, SQL_IS_UINTEGER, nullptr)))
                actual = 1;
            blockRows = qBound<SQLULEN>(1, actual, blockRows);
        } else {
            blockRows = 1;
        }
    }
    status.assign(blockRows, SQL_ROW_SUCCESS);
    if (blockRows > 1) {
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
    }
    std::unique_ptr<char[]> piece;
    if (bind) {
        for (size_t i = 0; i < cols.size(); ++i) {
            AdoBinding& b = cols[i];
            b.data.reset(new char[size_t(b.width) * blockRows]);
            b.indicators.reset(new SQLLEN[blockRows]);
            if (!succeeded(SQLBindCol(stmt, SQLUSMALLINT(i + 1), b.cType, b.data.get(), b.width,
                                      b.indicators.get())))
                fail();
        }
    } else {
        for (AdoBinding& b : cols) {
            b.data.reset(new char[size_t(b.width)]);
            b.indicators.reset(new SQLLEN[1]);
        }
    }

    // The whole value of column `col` of the current row, piece by piece.
    auto readWhole = [&](SQLUSMALLINT col, const AdoBinding& b) -> Variant {
        if (!piece) piece.reset(new char[kAdoPieceBytes]);
        const SQLLEN term = terminatorBytes(b.cType);
        QByteArray bytes;
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN r = SQLGetData(stmt, col, b.cType, piece.get(), kAdoPieceBytes, &indicator);
            if (r == SQL_NO_DATA) break;
            if (!succeeded(r)) fail();
            if (indicator == SQL_NULL_DATA) return Variant::null();
            const bool more = indicator == SQL_NO_TOTAL || indicator > kAdoPieceBytes - term;
            bytes.append(piece.get(), more ? kAdoPieceBytes - term : indicator);
            if (!more) break;
        }
        return adoValueOf(b, bytes.constData(), bytes.size());
    };

    std::vector<AdoRepeatedTexts> repeated(cols.size());
    // A value of column `col` of the current row through the driver's own conversion.
    auto readNative = [&](SQLUSMALLINT col, const AdoBinding& b) -> Variant {
        alignas(8) char value[16];
        SQLLEN indicator = 0;
        if (!succeeded(SQLGetData(stmt, col, b.nativeType, value, sizeof value, &indicator))) fail();
        return indicator == SQL_NULL_DATA ? Variant::null() : adoValueOf(b, value, indicator);
    };

    for (;;) {
        fetched = 0;
        const SQLRETURN r = SQLFetch(stmt);
        if (r == SQL_NO_DATA) break;
        if (!succeeded(r)) fail();
        const SQLULEN n = blockRows > 1 ? fetched : 1;
        for (SQLULEN row = 0; row < n; ++row) {
            if (blockRows > 1) {
                if (status[row] == SQL_ROW_NOROW) continue;
                if (status[row] == SQL_ROW_ERROR) fail();
            }
            qz::db::Dataset::Values& values = rows.emplace_back();
            values.reserve(cols.size());
            bool positioned = blockRows == 1;
            for (size_t i = 0; i < cols.size(); ++i) {
                const AdoBinding& b = cols[i];
                const auto col = SQLUSMALLINT(i + 1);
                if (!bind) {
                    if (b.variable) {
                        values.push_back(readWhole(col, b));
                        continue;
                    }
                    SQLLEN indicator = 0;
                    if (!succeeded(SQLGetData(stmt, col, b.cType, b.data.get(), b.width, &indicator))) fail();
                    values.push_back(indicator == SQL_NULL_DATA ? Variant::null()
                                                                : adoValueOf(b, b.data.get(), indicator));
                    continue;
                }
                const SQLLEN indicator = b.indicators[row];
                if (indicator == SQL_NULL_DATA) {
                    values.push_back(Variant::null());
                } else if (b.digits) {
                    Variant v;
                    if (indicator == SQL_NO_TOTAL || indicator >= b.width ||
                        !plainNumber(b, b.data.get(), indicator, v))
                        v = readNative(col, b);
                    values.push_back(std::move(v));
                } else if (truncated(b, indicator)) {
                    if (!positioned) {
                        if (!succeeded(
                                SQLSetPos(stmt, SQLSETPOSIROW(row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
                            fail();
                        positioned = true;
                    }
                    values.push_back(readWhole(col, b));
                } else {
                    const char* p = b.data.get() + size_t(b.width) * row;
                    values.push_back(b.read == AdoRead::Utf8Text || b.read == AdoRead::Text
                                         ? repeated[i].take(b, p, indicator)
                                         : adoValueOf(b, p, indicator));
                }
            }
        }
    }
    SQLCloseCursor(stmt);
    return rows;
}

} // namespace qz::trigger
