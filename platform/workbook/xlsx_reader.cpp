// loadWorkbook: the format by content, xlsx through libzip and pugixml with entry limits, the
// old binary .xls through the reader of xls_reader.cpp.
#include "platform/workbook/workbook_io.h"
#include "platform/workbook/xls_reader.h"
#include "platform/workbook/xlsx_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <pugixml.hpp>
#include <string_view>
#include <zip.h>

namespace qz::workbook {

namespace detail {

void readFail(const QString& file, const QString& why) {
    throw EWorkbookError(QStringLiteral("Cannot read spreadsheet '%1': %2").arg(file, why));
}

QString builtinNumberFormat(int id) {
    static const QHash<int, QString> formats = {
        {1, QStringLiteral("0")},
        {2, QStringLiteral("0.00")},
        {3, QStringLiteral("#,##0")},
        {4, QStringLiteral("#,##0.00")},
        {9, QStringLiteral("0%")},
        {10, QStringLiteral("0.00%")},
        {11, QStringLiteral("0.00E+00")},
        {12, QStringLiteral("# ?/?")},
        {13, QStringLiteral("# ?\?/?\?")},
        {14, QStringLiteral("mm-dd-yy")},
        {15, QStringLiteral("d-mmm-yy")},
        {16, QStringLiteral("d-mmm")},
        {17, QStringLiteral("mmm-yy")},
        {18, QStringLiteral("h:mm AM/PM")},
        {19, QStringLiteral("h:mm:ss AM/PM")},
        {20, QStringLiteral("h:mm")},
        {21, QStringLiteral("h:mm:ss")},
        {22, QStringLiteral("m/d/yy h:mm")},
        {37, QStringLiteral("#,##0 ;(#,##0)")},
        {38, QStringLiteral("#,##0 ;[Red](#,##0)")},
        {39, QStringLiteral("#,##0.00;(#,##0.00)")},
        {40, QStringLiteral("#,##0.00;[Red](#,##0.00)")},
        {45, QStringLiteral("mm:ss")},
        {46, QStringLiteral("[h]:mm:ss")},
        {47, QStringLiteral("mmss.0")},
        {48, QStringLiteral("##0.0E+0")},
        {49, QStringLiteral("@")},
    };
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return QStringLiteral("dd.mm.yyyy"); // East Asian dates
    return formats.value(id);
}

} // namespace detail

namespace {

using detail::builtinNumberFormat;
using detail::readFail;

// The element's name without its namespace prefix.
const char* localName(const pugi::xml_node& n) {
    const char* name = n.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}
bool named(const pugi::xml_node& n, const char* name) {
    return std::strcmp(localName(n), name) == 0;
}
// The same for a one-letter name, the usual case without a prefix first (cells and their parts).
bool namedLetter(const char* name, char letter) {
    if (name[0] == letter && !name[1]) return true;
    const char* colon = std::strchr(name, ':');
    return colon && colon[1] == letter && !colon[2];
}
pugi::xml_node childNamed(const pugi::xml_node& parent, const char* name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (named(c, name)) return c;
    return {};
}
// An attribute by its name without prefix ("id" finds "r:id").
pugi::xml_attribute attrNamed(const pugi::xml_node& n, const char* name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* an = a.name();
        const char* colon = std::strchr(an, ':');
        if (std::strcmp(colon ? colon + 1 : an, name) == 0) return a;
    }
    return {};
}
bool attrTrue(const pugi::xml_attribute& a) {
    const char* v = a.value();
    return std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0;
}

QString utf8(const char* s) {
    return QString::fromUtf8(s);
}

QString unescapeText(const char* s) {
    return detail::unescapeXlsxText(QString::fromUtf8(s));
}

// The text of a string item: its <t>, or its runs' <t> one after another.
QString itemText(const pugi::xml_node& si) {
    QString text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (named(c, "t"))
            text += unescapeText(c.child_value());
        else if (named(c, "r"))
            text += unescapeText(childNamed(c, "t").child_value());
    }
    return text;
}

// Every <t> below the node (comments), phonetic runs left out. Walked without recursion: the
// nesting depth is the file's to choose.
QString allText(const pugi::xml_node& n) {
    QString text;
    pugi::xml_node c = n.first_child();
    while (c) {
        if (named(c, "t")) {
            text += unescapeText(c.child_value());
        } else if (!named(c, "rPh") && c.first_child()) {
            c = c.first_child();
            continue;
        }
        while (!c.next_sibling()) {
            c = c.parent();
            if (c == n) return text;
        }
        c = c.next_sibling();
    }
    return text;
}

// An ISO 8601 date, time or date-time (the forms a "d" cell holds): "2024-01-31",
// "10:10:10", "2024-01-31T10:10:10.5". A time alone is the time of day 0.
bool isoDateTime(const QString& s, qz::rtl::TDateTime& out) {
    const bool withDate = s.contains(u'T') || s.contains(u' ') || !s.contains(u':');
    if (!withDate) {
        const QTime t = QTime::fromString(s, Qt::ISODateWithMs);
        if (!t.isValid()) return false;
        out = qz::rtl::fromQTime(t);
        return true;
    }
    if (!s.contains(u':')) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (!d.isValid()) return false;
        out = qz::rtl::fromQDate(d);
        return true;
    }
    const QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid()) return false;
    out = qz::rtl::fromQDateTime(dt);
    return true;
}

// "B12" -> row 12, column 2; false for anything else.
bool parseRef(const char* s, int& row, int& col) {
    int c = 0, r = 0;
    const char* p = s;
    // Beyond the sheet's bounds as soon as the letters or digits say so, before they overflow.
    // Column letters in either case: some writers put "a1".
    for (;; ++p) {
        const char letter = *p >= 'a' && *p <= 'z' ? char(*p - 'a' + 'A') : *p;
        if (letter < 'A' || letter > 'Z') break;
        c = c * 26 + (letter - 'A' + 1);
        if (c > kMaxColumns) return false;
    }
    while (*p == '$')
        ++p;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p++ - '0');
        if (r > kMaxRows) return false;
    }
    if (*p || c < 1 || r < 1) return false;
    row = r;
    col = c;
    return true;
}
bool parseRange(const char* s, Range& range) {
    std::string text(s);
    for (char& ch : text)
        if (ch == '$') ch = ' ';
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (!parseRef(text.c_str(), range.firstRow, range.firstCol)) return false;
        range.lastRow = range.firstRow;
        range.lastCol = range.firstCol;
        return true;
    }
    return parseRef(text.substr(0, colon).c_str(), range.firstRow, range.firstCol) &&
           parseRef(text.substr(colon + 1).c_str(), range.lastRow, range.lastCol);
}

bool parseDouble(const char* s, double& d) {
    // Most cell values are short decimals ("-12.5"): with at most 15 digits both the digits and
    // the power of ten are exact doubles, so one division rounds as from_chars does.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = s + (*s == '-');
    quint64 digits = 0;
    int count = 0, decimals = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++count)
        digits = digits * 10 + quint64(*p - '0');
    if (count > 0 && *p == '.' && p[1] >= '0' && p[1] <= '9')
        for (++p; *p >= '0' && *p <= '9'; ++p, ++count, ++decimals)
            digits = digits * 10 + quint64(*p - '0');
    if (count > 0 && count <= 15 && !*p) {
        d = double(digits) / kPowers[decimals];
        if (*s == '-') d = -d;
        return true;
    }
    const char* end = p + std::strlen(p);
    const auto [stop, ec] = std::from_chars(s, end, d);
    return ec == std::errc() && stop == end;
}

// "FFRRGGBB" (or "RRGGBB") -> RGB; theme and indexed colours stay automatic.
quint32 parseColor(const pugi::xml_node& color) {
    const char* rgb = color.attribute("rgb").value();
    const size_t n = std::strlen(rgb);
    if (n != 8 && n != 6) return kAutomaticColor;
    const unsigned long v = std::strtoul(rgb, nullptr, 16);
    return quint32(v & 0xFFFFFF);
}

// A worksheet's rows are parsed and read piece by piece, each piece while it is still in the
// cache: a large sheet as one document is a tree of several hundred MB, written once and read
// back from memory. The pieces end after a row's end tag found as text; a cut in the wrong place
// (inside a comment, CDATA or a value) leaves a piece that does not parse, and the sheet is then
// parsed whole. dataBegin is just after <sheetData>, dataEnd at the last </sheetData>.
struct SheetRows {
    size_t dataBegin = 0;
    size_t dataEnd = 0;
    std::string rowEnd; // "</row>", with the prefix the first row has
};

bool localNameIs(std::string_view qname, std::string_view name) {
    const size_t colon = qname.find(':');
    return (colon == std::string_view::npos ? qname : qname.substr(colon + 1)) == name;
}

// Reads the tags up to the first row. False for what is parsed whole: anything but UTF-8, a
// document type, NUL bytes before the rows, no sheetData (or an empty one) below the root.
bool findRows(const char* s, size_t n, SheetRows& out) {
    const std::string_view text(s, n);
    size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    if (i >= n || s[i] != '<') return false;
    if (text.substr(i, 5) == "<?xml") {
        // Only UTF-8: the parser converts other encodings, and pieces are parsed as UTF-8.
        const size_t close = text.find("?>", i);
        if (close == std::string_view::npos) return false;
        const std::string_view decl = text.substr(i, close - i);
        const size_t enc = decl.find("encoding");
        if (enc != std::string_view::npos) {
            const size_t q = decl.find_first_of("\"'", enc);
            const size_t qe = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
            if (qe == std::string_view::npos) return false;
            const std::string_view value = decl.substr(q + 1, qe - q - 1);
            if (QByteArrayView(value.data(), qsizetype(value.size())).compare("utf-8", Qt::CaseInsensitive) !=
                0)
                return false;
        }
    }
    int depth = 0;
    bool inData = false;
    std::string dataEndTag;
    for (;;) {
        i = text.find('<', i);
        if (i == std::string_view::npos) return false;
        // Declarations, comments and CDATA sections are passed over whole.
        std::string_view close;
        size_t open = 0;
        if (text.substr(i, 2) == "<?")
            open = 2, close = "?>";
        else if (text.substr(i, 4) == "<!--")
            open = 4, close = "-->";
        else if (text.substr(i, 9) == "<![CDATA[")
            open = 9, close = "]]>";
        else if (text.substr(i, 2) == "<!")
            return false;
        if (open) {
            const size_t at = text.find(close, i + open);
            if (at == std::string_view::npos) return false;
            i = at + close.size();
            continue;
        }
        const bool endTag = text.substr(i, 2) == "</";
        const size_t nameBegin = i + (endTag ? 2 : 1);
        const size_t nameEnd = text.find_first_of(" \t\r\n/>", nameBegin);
        if (nameEnd == std::string_view::npos || nameEnd == nameBegin) return false;
        const std::string_view name = text.substr(nameBegin, nameEnd - nameBegin);
        size_t k = nameEnd;
        for (char quote = 0; k < n; ++k) {
            const char ch = s[k];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '>') {
                break;
            }
        }
        if (k >= n) return false;
        const bool selfClosing = !endTag && s[k - 1] == '/';
        if (inData) {
            // The first row: its name gives the end tag to cut after.
            if (endTag || std::memchr(s, 0, i)) return false;
            out.rowEnd = "</" + std::string(name) + ">";
            out.dataEnd = text.rfind(dataEndTag);
            return out.dataEnd != std::string_view::npos && out.dataEnd > i &&
                   !std::memchr(s + out.dataEnd, 0, n - out.dataEnd);
        }
        if (endTag) {
            if (--depth < 0) return false;
        } else {
            if (depth == 1 && localNameIs(name, "sheetData")) {
                if (selfClosing) return false;
                out.dataBegin = k + 1;
                dataEndTag = "</" + std::string(name) + ">";
                inData = true;
            }
            if (!selfClosing) ++depth;
        }
        i = k + 1;
    }
}

// A zip archive read with limits.
class Archive {
public:
    Archive(const QString& file, const ReadLimits& limits) : file_(file), limits_(limits) {
        int error = 0;
        zip_ = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error);
        if (!zip_) {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            const QString why = QString::fromUtf8(zip_error_strerror(&e));
            zip_error_fini(&e);
            readFail(file, QStringLiteral("not a readable xlsx archive (%1)").arg(why));
        }
        const zip_int64_t count = zip_get_num_entries(zip_, 0);
        if (count > limits.maxEntries) {
            // The destructor does not run for a constructor that throws.
            zip_discard(zip_);
            zip_ = nullptr;
            readFail(file, QStringLiteral("the archive has %1 entries, more than the limit of %2")
                               .arg(count)
                               .arg(limits.maxEntries));
        }
    }
    ~Archive() {
        if (zip_) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Part names are compared without case, as the packaging standard says ("xl/WorkBook.xml" is
    // the part a relationship calls "xl/workbook.xml").
    bool has(const QString& entry) const {
        return zip_name_locate(zip_, entry.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
    }
    // The entry's bytes (null-terminated); std::nullopt when it is not in the archive.
    std::optional<std::vector<char>> read(const QString& entry, bool counted = true) {
        const QByteArray name = entry.toUtf8();
        const zip_int64_t index = zip_name_locate(zip_, name.constData(), ZIP_FL_NOCASE);
        if (index < 0) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0) fail(entry, zip_strerror(zip_));
        if ((st.valid & ZIP_STAT_SIZE) && qint64(st.size) > limits_.maxEntrySize) tooLarge(entry);
        zip_file_t* f = zip_fopen_index(zip_, zip_uint64_t(index), 0);
        if (!f) fail(entry, zip_strerror(zip_));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
        // Read up to the stated size and the limit, then make sure nothing follows: the sizes an
        // archive states may lie.
        const qint64 expected = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
        constexpr qint64 kChunk = 1 << 16;
        std::vector<char> data;
        // Room for the check below and the terminating null: a large entry is never copied.
        data.reserve(size_t(expected + kChunk + 1));
        data.resize(size_t(expected));
        qint64 total = 0;
        while (total < expected) {
            const zip_int64_t n = zip_fread(f, data.data() + total, zip_uint64_t(expected - total));
            if (n < 0) fail(entry, zip_file_strerror(f));
            if (n == 0) break;
            total += n;
        }
        data.resize(size_t(total));
        for (;;) {
            const size_t at = data.size();
            data.resize(at + size_t(kChunk));
            const zip_int64_t n = zip_fread(f, data.data() + at, zip_uint64_t(kChunk));
            if (n < 0) fail(entry, zip_file_strerror(f));
            data.resize(at + size_t(n));
            total += n;
            if (total > limits_.maxEntrySize) tooLarge(entry);
            if (n == 0) break;
        }
        if (counted) totalRead_ += total;
        if (totalRead_ > limits_.maxTotalSize)
            readFail(file_, QStringLiteral("the entries hold more than the limit of %1 bytes (at entry '%2')")
                                .arg(limits_.maxTotalSize)
                                .arg(entry));
        data.push_back('\0');
        return data;
    }
    // The entry once more, its bytes not counted again.
    std::optional<std::vector<char>> reread(const QString& entry) { return read(entry, false); }
    [[noreturn]] void fail(const QString& entry, const char* why) const {
        readFail(file_, QStringLiteral("entry '%1' is damaged (%2)").arg(entry, QString::fromUtf8(why)));
    }

private:
    [[noreturn]] void tooLarge(const QString& entry) const {
        readFail(file_, QStringLiteral("entry '%1' is larger than the limit of %2 bytes")
                            .arg(entry)
                            .arg(limits_.maxEntrySize));
    }

    QString file_;
    ReadLimits limits_;
    zip_t* zip_ = nullptr;
    qint64 totalRead_ = 0;
};

// "xl/worksheets/../x.xml" and "/xl/x.xml" as archive entry names.
QString resolvePart(const QString& baseFolder, const QString& target) {
    QString path = target.startsWith(u'/') ? target.mid(1) : baseFolder + target;
    QStringList out;
    for (const QString& step : path.split(u'/', Qt::SkipEmptyParts)) {
        if (step == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
        } else if (step != QLatin1String(".")) {
            out << step;
        }
    }
    return out.join(u'/');
}
QString folderOf(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}
QString relsOf(const QString& part) {
    return folderOf(part) + QStringLiteral("_rels/") + part.mid(part.lastIndexOf(u'/') + 1) +
           QStringLiteral(".rels");
}

class XlsxReader {
public:
    XlsxReader(const QString& file, const ReadLimits& limits)
        : file_(file), limits_(limits), zip_(file, limits) {}

    Workbook read() {
        Workbook wb;
        wb.sheets.clear();
        QString workbookPart = QStringLiteral("xl/workbook.xml");
        for (const auto& [type, target] : relationships(QString(), QStringLiteral("_rels/.rels")))
            if (type.endsWith(QLatin1String("/officeDocument"))) workbookPart = target;
        pugi::xml_document book;
        if (!parse(workbookPart, book))
            readFail(file_, QStringLiteral("entry '%1' is missing").arg(workbookPart));
        const pugi::xml_node root = book.document_element();
        if (attrTrue(childNamed(root, "workbookPr").attribute("date1904")))
            wb.dateSystem = DateSystem::Date1904;
        const auto rels = relationshipsById(workbookPart);
        for (const auto& [type, target] : relationships(workbookPart, relsOf(workbookPart))) {
            if (type.endsWith(QLatin1String("/sharedStrings"))) readSharedStrings(target);
            if (type.endsWith(QLatin1String("/styles"))) readStyles(target, wb);
        }
        for (pugi::xml_node s = childNamed(childNamed(root, "sheets"), "sheet"); s; s = s.next_sibling()) {
            if (!named(s, "sheet")) continue;
            if (wb.sheets.size() >= limits_.maxSheets)
                readFail(file_, QStringLiteral("more than %1 sheets").arg(limits_.maxSheets));
            const QString id = utf8(attrNamed(s, "id").value());
            const QString part = rels.value(id);
            if (part.isEmpty()) continue; // a chart sheet or a broken link: no cells to read
            wb.sheets.append(Sheet(utf8(s.attribute("name").value())));
            readSheet(part, wb.sheets.last(), wb);
        }
        if (wb.sheets.isEmpty()) readFail(file_, QStringLiteral("the workbook has no sheets"));
        return wb;
    }

private:
    // False when the entry is not in the archive.
    bool parse(const QString& entry, pugi::xml_document& doc, unsigned options = pugi::parse_default) {
        auto data = zip_.read(entry);
        if (!data) return false;
        buffers_.push_back(std::move(*data));
        parseBuffer(entry, doc, buffers_.back(), options);
        return true;
    }
    void parseBuffer(const QString& entry, pugi::xml_document& doc, std::vector<char>& buf,
                     unsigned options) {
        const pugi::xml_parse_result r = doc.load_buffer_inplace(buf.data(), buf.size() - 1, options);
        if (!r)
            readFail(file_, QStringLiteral("entry '%1' is not well-formed XML (%2 at offset %3)")
                                .arg(entry, utf8(r.description()))
                                .arg(r.offset));
    }
    // (type, resolved target) of the part's relationships.
    QList<std::pair<QString, QString>> relationships(const QString& part, const QString& relsPart) {
        QList<std::pair<QString, QString>> out;
        pugi::xml_document doc;
        if (!parse(relsPart, doc)) return out;
        for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
            if (!named(r, "Relationship") || std::strcmp(r.attribute("TargetMode").value(), "External") == 0)
                continue;
            out.append({utf8(r.attribute("Type").value()),
                        resolvePart(folderOf(part), utf8(r.attribute("Target").value()))});
        }
        buffers_.pop_back();
        return out;
    }
    QHash<QString, QString> relationshipsById(const QString& part) {
        QHash<QString, QString> out;
        pugi::xml_document doc;
        if (!parse(relsOf(part), doc)) return out;
        for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling())
            if (named(r, "Relationship"))
                out.insert(utf8(r.attribute("Id").value()),
                           resolvePart(folderOf(part), utf8(r.attribute("Target").value())));
        buffers_.pop_back();
        return out;
    }

    void readSharedStrings(const QString& part) {
        pugi::xml_document doc;
        if (!parse(part, doc, pugi::parse_default | pugi::parse_ws_pcdata_single)) return;
        for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling())
            if (named(si, "si")) strings_.append(itemText(si));
        buffers_.pop_back();
    }

    void readStyles(const QString& part, Workbook& wb) {
        pugi::xml_document doc;
        if (!parse(part, doc)) return;
        const pugi::xml_node root = doc.document_element();
        QHash<int, QString> numberFormats;
        for (pugi::xml_node n = childNamed(childNamed(root, "numFmts"), "numFmt"); n; n = n.next_sibling())
            numberFormats.insert(n.attribute("numFmtId").as_int(), utf8(n.attribute("formatCode").value()));
        std::vector<CellFormat> fonts;
        for (pugi::xml_node f = childNamed(childNamed(root, "fonts"), "font"); f; f = f.next_sibling()) {
            CellFormat c;
            for (pugi::xml_node p = f.first_child(); p; p = p.next_sibling()) {
                const char* n = localName(p);
                const pugi::xml_attribute val = p.attribute("val");
                const bool on = !val || attrTrue(val);
                if (!std::strcmp(n, "b"))
                    c.bold = on;
                else if (!std::strcmp(n, "i"))
                    c.italic = on;
                else if (!std::strcmp(n, "strike"))
                    c.strikeOut = on;
                else if (!std::strcmp(n, "u"))
                    c.underline = !val ? Underline::Single
                                       : (!std::strncmp(val.value(), "double", 6) ? Underline::Double
                                          : !std::strcmp(val.value(), "none")     ? Underline::None
                                                                                  : Underline::Single);
                else if (!std::strcmp(n, "vertAlign"))
                    c.superscript = !std::strcmp(val.value(), "superscript");
                else if (!std::strcmp(n, "sz"))
                    c.fontSize = int(std::lround(val.as_double() * 20));
                else if (!std::strcmp(n, "color"))
                    c.fontColor = parseColor(p);
                else if (!std::strcmp(n, "name"))
                    c.fontName = utf8(val.value());
            }
            fonts.push_back(c);
        }
        struct Fill {
            bool solid = false;
            quint32 fg = kAutomaticColor, bg = kAutomaticColor;
        };
        std::vector<Fill> fills;
        for (pugi::xml_node f = childNamed(childNamed(root, "fills"), "fill"); f; f = f.next_sibling()) {
            const pugi::xml_node p = childNamed(f, "patternFill");
            fills.push_back({!std::strcmp(p.attribute("patternType").value(), "solid"),
                             parseColor(childNamed(p, "fgColor")), parseColor(childNamed(p, "bgColor"))});
        }
        for (pugi::xml_node x = childNamed(childNamed(root, "cellXfs"), "xf"); x; x = x.next_sibling()) {
            if (!named(x, "xf")) continue;
            const size_t font = x.attribute("fontId").as_uint();
            CellFormat c = font < fonts.size() ? fonts[font] : CellFormat();
            const size_t fill = x.attribute("fillId").as_uint();
            if (fill < fills.size()) {
                c.solidFill = fills[fill].solid;
                if (c.solidFill) {
                    c.fillForeground = fills[fill].fg;
                    c.fillBackground = fills[fill].bg;
                }
            }
            const int numFmt = x.attribute("numFmtId").as_int();
            c.numberFormat =
                numberFormats.contains(numFmt) ? numberFormats.value(numFmt) : builtinNumberFormat(numFmt);
            if (c.numberFormat == QLatin1String("General")) c.numberFormat.clear();
            const pugi::xml_node a = childNamed(x, "alignment");
            const char* h = a.attribute("horizontal").value();
            c.hAlign = !std::strcmp(h, "left")     ? HAlign::Left
                       : !std::strcmp(h, "center") ? HAlign::Center
                       : !std::strcmp(h, "right")  ? HAlign::Right
                                                   : HAlign::General;
            const char* v = a.attribute("vertical").value();
            c.vAlign = !std::strcmp(v, "top")      ? VAlign::Top
                       : !std::strcmp(v, "center") ? VAlign::Center
                                                   : VAlign::Bottom;
            c.wrapText = attrTrue(a.attribute("wrapText"));
            xfs_.push_back(wb.addFormat(c));
            xfShown_.push_back(serialShownBy(c.numberFormat));
        }
        buffers_.pop_back();
    }

    int formatOf(unsigned xf) const { return xf < xfs_.size() ? xfs_[xf] : 0; }
    SerialShown shownBy(unsigned xf) const {
        return xf < xfShown_.size() ? xfShown_[xf] : SerialShown::Number;
    }

    void readCell(const pugi::xml_node& c, Sheet& sheet, int row, int& col, const Workbook& wb) {
        // One pass over the attributes; the first of a name counts, as with attribute().
        const char* ref = nullptr;
        const char* t = "";
        bool hasStyle = false, hasType = false;
        unsigned xf = 0;
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
            const char* n = a.name();
            if (!n[0] || n[1]) continue;
            if (n[0] == 'r') {
                if (!ref) ref = a.value();
            } else if (n[0] == 's') {
                if (!hasStyle) xf = a.as_uint();
                hasStyle = true;
            } else if (n[0] == 't') {
                if (!hasType) t = a.value();
                hasType = true;
            }
        }
        int r = row, k = col + 1;
        if (ref && !parseRef(ref, r, k)) return;
        col = k;
        // The last <v>, <f> and <is> count.
        bool v = false;
        const char* text = "";
        const char* formula = nullptr;
        std::optional<pugi::xml_node> is;
        for (pugi::xml_node p = c.first_child(); p; p = p.next_sibling()) {
            const char* n = p.name();
            if (namedLetter(n, 'v')) {
                v = true;
                text = p.child_value();
            } else if (namedLetter(n, 'f')) {
                formula = p.child_value();
            } else if (named(p, "is")) {
                is = p;
            }
        }
        Cell& cell = sheet.cellRef(r, k);
        cell.format = formatOf(xf);
        if (formula) cell.formula = utf8(formula);
        switch (t[0]) {
        case 's':
            if (t[1] == 0) { // shared string
                // An empty <v/> names no string: the cell has no value.
                if (!v || !text[0]) return;
                unsigned long i = 0;
                const char* p = text;
                for (; *p >= '0' && *p <= '9' && p - text < 9; ++p)
                    i = i * 10 + unsigned(*p - '0');
                if (*p || p == text) i = std::strtoul(text, nullptr, 10); // all else as strtoul reads it
                if (i < size_t(strings_.size())) cell.value = CellValue::ofText(strings_.at(qsizetype(i)));
            } else if (v) { // "str": a formula's text result
                cell.value = CellValue::ofText(unescapeText(text));
            }
            return;
        case 'i':
            cell.value = CellValue::ofText(itemText(is ? *is : pugi::xml_node()));
            return;
        case 'b':
            if (v) cell.value = CellValue::ofBoolean(std::strcmp(text, "0") != 0);
            return;
        case 'e':
            if (v) cell.value = CellValue::ofError(utf8(text));
            return;
        case 'd': {
            qz::rtl::TDateTime d = 0;
            if (v && isoDateTime(utf8(text), d)) cell.value = CellValue::ofDate(d);
            return;
        }
        default: {
            double d = 0;
            if (!v || !parseDouble(text, d)) return;
            cell.value = cellOfSerial(d, shownBy(xf), wb.dateSystem);
        }
        }
    }

    // The children of sheetData from first on, each a row; false when a row lies outside a sheet
    // (row then holds it).
    bool readRows(pugi::xml_node first, Sheet& sheet, int& row, const Workbook& wb) {
        for (pugi::xml_node r = first; r; r = r.next_sibling()) {
            const pugi::xml_attribute ra = r.attribute("r");
            row = ra ? ra.as_int() : row + 1;
            if (row < 1 || row > kMaxRows) return false;
            if (attrTrue(r.attribute("customHeight")))
                sheet.rowInfo[row] = {int(std::lround(r.attribute("ht").as_double() * 20)), false};
            int col = 0;
            for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
                if (namedLetter(c.name(), 'c')) readCell(c, sheet, row, col, wb);
        }
        return true;
    }

    // The worksheet's elements besides sheetData's rows; sheetData calls back with its node.
    template <class Rows> void readSheetElements(const pugi::xml_node& root, Sheet& sheet, Rows&& rows) {
        for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
            const char* name = localName(n);
            if (!std::strcmp(name, "sheetPr")) {
                sheet.codeName = utf8(n.attribute("codeName").value());
            } else if (!std::strcmp(name, "sheetViews")) {
                const pugi::xml_attribute z = childNamed(n, "sheetView").attribute("zoomScale");
                if (z) sheet.zoom = std::clamp(z.as_int(), 10, 400);
            } else if (!std::strcmp(name, "cols")) {
                for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                    if (!c.attribute("width")) continue;
                    const int first = std::max(1, c.attribute("min").as_int());
                    const int last = std::min(kMaxColumns, c.attribute("max").as_int());
                    const int width = int(std::lround(c.attribute("width").as_double() * 256));
                    for (int k = first; k <= last; ++k)
                        sheet.columnWidths[k] = width;
                }
            } else if (!std::strcmp(name, "sheetData")) {
                rows(n);
            } else if (!std::strcmp(name, "mergeCells")) {
                for (pugi::xml_node m = n.first_child(); m; m = m.next_sibling()) {
                    Range range;
                    if (parseRange(m.attribute("ref").value(), range)) sheet.merged.append(range);
                }
            } else if (!std::strcmp(name, "autoFilter")) {
                Range range;
                if (parseRange(n.attribute("ref").value(), range)) sheet.autoFilter = range;
            }
        }
    }

    enum class PieceResult { Done, NotSplit, Failed };

    // The sheet read piece by piece (see SheetRows). Failed: a piece or the rest is not
    // well-formed or a row lies outside a sheet; the bytes are then parsed in place already and
    // the sheet is partly filled, and the whole document has to be read again for the error.
    PieceResult readSheetInPieces(std::vector<char>& buf, Sheet& sheet, const Workbook& wb) {
        constexpr size_t kPieceBytes = 32 * 1024; // with its tree within a core's cache
        SheetRows rows;
        const size_t size = buf.size() - 1;
        if (!findRows(buf.data(), size, rows)) return PieceResult::NotSplit;
        // The worksheet without its rows: "<sheetData>" and "</sheetData>" meet.
        std::vector<char> rest;
        rest.reserve(rows.dataBegin + (size - rows.dataEnd) + 1);
        rest.insert(rest.end(), buf.begin(), buf.begin() + qsizetype(rows.dataBegin));
        rest.insert(rest.end(), buf.begin() + qsizetype(rows.dataEnd), buf.begin() + qsizetype(size));
        rest.push_back('\0');
        pugi::xml_document doc;
        if (!doc.load_buffer_inplace(rest.data(), rest.size() - 1)) return PieceResult::NotSplit;
        bool ok = true, called = false;
        readSheetElements(doc.document_element(), sheet, [&](const pugi::xml_node&) {
            // The rest holds one sheetData (the rows lie between its first start and last end
            // tag); a second is read whole.
            ok = ok && !called;
            if (called) return;
            called = true;
            const std::string_view text(buf.data(), rows.dataEnd);
            pugi::xml_document piece;
            int row = 0;
            for (size_t from = rows.dataBegin; ok && from < rows.dataEnd;) {
                size_t to = rows.dataEnd;
                if (rows.dataEnd - from > kPieceBytes) {
                    const size_t at = text.find(rows.rowEnd, from + kPieceBytes);
                    if (at != std::string_view::npos) to = at + rows.rowEnd.size();
                }
                // A cell's text stays in its element (<v>, <f>, <t>) instead of a node of its
                // own: fewer nodes to build and walk; child_value() reads either form.
                ok = !std::memchr(buf.data() + from, 0, to - from) &&
                     piece.load_buffer_inplace(buf.data() + from, to - from,
                                               pugi::parse_default | pugi::parse_embed_pcdata |
                                                   pugi::parse_ws_pcdata_single | pugi::parse_fragment,
                                               pugi::encoding_utf8) &&
                     readRows(piece.first_child(), sheet, row, wb);
                from = to;
            }
        });
        if (!called) return PieceResult::NotSplit; // the rows' bytes are untouched
        return ok ? PieceResult::Done : PieceResult::Failed;
    }

    void readSheet(const QString& part, Sheet& sheet, const Workbook& wb) {
        std::optional<std::vector<char>> data = zip_.read(part);
        if (!data) readFail(file_, QStringLiteral("entry '%1' is missing").arg(part));
        const PieceResult pieces = readSheetInPieces(*data, sheet, wb);
        if (pieces != PieceResult::Done) sheet = Sheet(sheet.name); // what the pieces set
        if (pieces == PieceResult::Failed) data = zip_.reread(part);
        if (pieces != PieceResult::Done) {
            // The whole document at once, for its error or for what cannot be cut into pieces.
            buffers_.push_back(std::move(*data));
            pugi::xml_document doc;
            parseBuffer(part, doc, buffers_.back(), pugi::parse_default | pugi::parse_ws_pcdata_single);
            readSheetElements(doc.document_element(), sheet, [&](const pugi::xml_node& n) {
                int row = 0;
                if (!readRows(n.first_child(), sheet, row, wb))
                    readFail(file_,
                             QStringLiteral("entry '%1': row %2 is outside a sheet").arg(part).arg(row));
            });
            buffers_.pop_back();
        }
        for (const auto& [type, target] : relationships(part, relsOf(part)))
            if (type.endsWith(QLatin1String("/comments"))) readComments(target, sheet);
    }

    void readComments(const QString& part, Sheet& sheet) {
        pugi::xml_document doc;
        if (!parse(part, doc, pugi::parse_default | pugi::parse_ws_pcdata_single)) return;
        for (pugi::xml_node c = childNamed(childNamed(doc.document_element(), "commentList"), "comment"); c;
             c = c.next_sibling()) {
            int row = 0, col = 0;
            if (parseRef(c.attribute("ref").value(), row, col))
                sheet.comments[{row, col}] = allText(childNamed(c, "text"));
        }
        buffers_.pop_back();
    }

    QString file_;
    ReadLimits limits_;
    Archive zip_;
    std::deque<std::vector<char>> buffers_; // the bytes the open documents were parsed in place from
    QStringList strings_;
    std::vector<int> xfs_;
    std::vector<SerialShown> xfShown_;
};

} // namespace

Workbook loadWorkbook(const QString& fileName, const ReadLimits& limits) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) readFail(fileName, f.errorString());
    const QByteArray head = f.read(8);
    f.close();
    static const QByteArray zipMagic("PK\x03\x04", 4);
    static const QByteArray oleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (head.startsWith(zipMagic)) return XlsxReader(fileName, limits).read();
    if (head == oleMagic) return detail::readXls(fileName, limits);
    readFail(fileName, QStringLiteral("neither an xlsx nor an .xls file"));
}

} // namespace qz::workbook
