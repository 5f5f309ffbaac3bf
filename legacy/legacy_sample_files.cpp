/*
 * Builds sample tables in two old file formats from contents fixed in the code. The two writers
 * differ in method: the Paradox one hands field descriptions and records to a pxlib document,
 * while the dBASE one assembles the whole file in a byte buffer and writes it in one go. Both
 * match values to columns by position alone, so a row must follow its column list. The two content
 * functions create the folder, fill columns and rows and call a writer once per table. Failures
 * detected by the writers leave as an exception whose text begins with the file's path.
 */
#include "legacy/legacy_sample_files.h"

#include "platform/legacy/pxlib.h"
#include "platform/rtl/datetime.h"
#include "platform/text/text_codec.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <stdexcept>

namespace qz::takeover::samples {

using qz::rtl::Variant;

namespace {

// Subtracting this turns a pxlib day number into a Paradox date, in which 1.1.0001 is day 1.
constexpr long kSdnOfParadoxDayZero = 1721425; // pxlib's day number of 1.1.0001, less one

// Does not return, so callers must free their pxlib document before calling it.
[[noreturn]] void sampleFail(const QString& path, const char* what) {
    throw std::runtime_error((path + QStringLiteral(": ") + QString::fromLatin1(what)).toStdString());
}

// The code page here has to agree with the mark that writeDbaseFile puts into header byte 29;
// change both together.
QByteArray dos(const QString& text) {
    return qz::text::encodeCodePage(text, "CP850");
}

// Stores the lowest byte first and overwrites in place: b must already reach to at + bytes. A
// header length of 641 (0x0281) in two bytes becomes 0x81, 0x02.
void putLe(QByteArray& b, int at, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

// Creates the table, then inserts the rows one at a time. The code page serves twice, as the
// table's own mark and as the encoding of the alpha values, so that a reader decodes what was
// really stored.
void writeParadoxTable(const QString& path, const std::vector<PxColumn>& columns,
                       const std::vector<std::vector<Variant>>& rows, int codePage) {
    // An earlier table of the same name is replaced, not extended.
    QFile::remove(path);
    pxdoc_t* doc = PX_new();
    if (!doc) sampleFail(path, "pxlib cannot start");
    // The document owns the field list and names it is created with.
    auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * columns.size(), "fields"));
    // Describes each column to pxlib. The memory comes from the document's own allocator because
    // the document keeps using the list after creation.
    for (size_t i = 0; i < columns.size(); ++i) {
        const QByteArray name = columns[i].name.toLatin1();
        fields[i].px_fname = static_cast<char*>(doc->malloc(doc, size_t(name.size()) + 1, "field name"));
        // The extra byte copies the terminating zero that QByteArray keeps behind its data; pxlib
        // reads the name as a C string.
        memcpy(fields[i].px_fname, name.constData(), size_t(name.size()) + 1);
        fields[i].px_ftype = char(columns[i].type);
        // The given length counts only for types without a fixed width. Paradox stores long
        // integers and dates in 4 bytes, numbers and currency in 8, logicals in 1 and short
        // integers in 2, so for these any length from the caller is replaced.
        int length = columns[i].length;
        switch (columns[i].type) {
        case pxfLong:
        case pxfNumber:
        case pxfDate:
        case pxfCurrency:
            length = columns[i].type == pxfDate || columns[i].type == pxfLong ? 4 : 8;
            break;
        case pxfLogical:
            length = 1;
            break;
        case pxfShort:
            length = 2;
            break;
        default:
            break;
        }
        fields[i].px_flen = length;
        fields[i].px_fdc = 0;
    }
    // On failure the document is freed first, since the exception leaves the function at once.
    if (PX_create_file(doc, fields, int(columns.size()), QFile::encodeName(path).constData(),
                       pxfFileTypNonIndexDB) < 0) {
        PX_delete(doc);
        sampleFail(path, "cannot be created");
    }
    // Set before the first record, so that the mark is in place when the encoded texts arrive.
    PX_set_value(doc, "codepage", float(codePage));
    // The encoder is named after the same number: 850 gives CP850.
    const QByteArray iconvName =
        codePage == 1252 ? QByteArray("CP1252") : QByteArray("CP") + QByteArray::number(codePage);
    for (const auto& row : rows) {
        // pxlib takes a record as an array of pointers to values. All three vectors get their full
        // size up front, so the addresses stored in ptrs and in the alpha values stay valid until
        // the record is inserted.
        std::vector<pxval_t> values(columns.size());
        std::vector<pxval_t*> ptrs(columns.size());
        std::vector<QByteArray> texts(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            pxval_t& v = values[i];
            // A row shorter than the column list is filled up with Null, and surplus values are
            // ignored.
            const Variant& value = i < row.size() ? row[i] : Variant::null();
            // The flag is what marks the field as Null. The zeros assigned below for Null only
            // give the value a defined content and spare the conversion of a Variant that holds
            // nothing.
            v.isnull = value.isEmptyOrNull() ? 1 : 0;
            v.type = char(columns[i].type);
            switch (columns[i].type) {
            case pxfAlpha:
                // The encoded bytes are kept in texts because the value holds only a pointer to
                // them. The length is counted in bytes after encoding.
                texts[i] = qz::text::encodeCodePage(value.toString(), iconvName.constData());
                v.value.str.val = texts[i].data();
                v.value.str.len = int(texts[i].size());
                break;
            case pxfNumber:
            case pxfCurrency:
                v.value.dval = v.isnull ? 0 : value.toDouble();
                break;
            case pxfDate:
                // A TDateTime counts days from 30.12.1899, a Paradox date from the year 1. The
                // difference is 2415019 - 1721425 = 693594 days, so the TDateTime 46357 is stored
                // as 739951. The cast to long drops the time of day.
                v.value.lval = v.isnull ? 0
                                        : long(PX_GregorianToSdn(1899, 12, 30) - kSdnOfParadoxDayZero +
                                               long(value.toDateTime()));
                break;
            case pxfLogical:
                v.value.lval = v.isnull ? 0 : (value.toBool() ? 1 : 0);
                break;
            // Long and short integers come here, and so does any type without a case of its own.
            default:
                v.value.lval = v.isnull ? 0 : long(value.toInt64());
                break;
            }
            ptrs[i] = &v;
        }
        // The first record that fails ends the whole table. The document is closed and freed
        // before the exception, but the file with the records written so far stays on disk.
        if (PX_insert_record(doc, ptrs.data()) < 0) {
            PX_close(doc);
            PX_delete(doc);
            sampleFail(path, "a record cannot be written");
        }
    }
    // The file is closed while the document still exists; only then is the document itself freed.
    PX_close(doc);
    PX_delete(doc);
}

// Lays out the file as a 32-byte header, one 32-byte descriptor per column, the end mark 0x0D, the
// records and the final 0x1A. Lengths and offsets are computed from the columns first because the
// header states them ahead of the data.
void writeDbaseFile(const QString& path, const std::vector<DbfColumn>& columns,
                    const std::vector<std::vector<QString>>& rows, const std::vector<bool>& deleted) {
    // Starts at 1 for the deletion flag that precedes the fields of each record. The columns of
    // KUND.DBF add up to 509, which gives records of 510 bytes.
    int recordLength = 1;
    for (const DbfColumn& c : columns)
        recordLength += c.length;
    // The last byte is the 0x0D behind the descriptors. With the 19 columns of KUND.DBF this is 32
    // + 608 + 1 = 641, the position where the first record starts.
    const int headerLength = 32 + 32 * int(columns.size()) + 1;
    QByteArray out(32, '\0');
    out[0] = 0x03;
    // This byte and the next two are the date of the last update, with the year counted from 1900.
    // Being fixed, they make equal input give equal bytes on every run.
    out[1] = char(126);
    out[2] = 12;
    out[3] = 16;
    putLe(out, 4, quint32(rows.size()), 4);
    putLe(out, 8, quint32(headerLength), 2);
    putLe(out, 10, quint32(recordLength), 2);
    out[29] = 0x02; // DOS 850
    // Field offsets count from the start of the record, where byte 0 is the deletion flag. In
    // KUND.DBF COD lies at 1, FI1 at 13 and FI2 at 53.
    int offset = 1;
    for (const DbfColumn& c : columns) {
        QByteArray d(32, '\0');
        // The name area has 11 bytes. Copying at most 10 leaves the terminating zero in place, and
        // a longer name is cut.
        memcpy(d.data(), c.name.constData(), size_t(qMin<qsizetype>(c.name.size(), 10)));
        d[11] = 'C';
        putLe(d, 12, quint32(offset), 4);
        // The format has a single byte for the width here, so a column can be at most 255 wide.
        d[16] = char(c.length);
        offset += c.length;
        out += d;
    }
    out += '\x0D';
    // The extra byte is for the end mark, so that the buffer does not grow while records are
    // added.
    out.reserve(out.size() + qsizetype(rows.size()) * recordLength + 1);
    for (size_t r = 0; r < rows.size(); ++r) {
        // Rows beyond the end of the flag list count as not deleted, which is why the list may be
        // left empty.
        out += (r < deleted.size() && deleted[r]) ? '*' : ' ';
        // Encoding comes before padding, so widths are counted in bytes of the code page. ÖLHAFEN
        // takes 7 bytes and gets 5 blanks in a column of 12. Longer texts are cut and missing
        // values become blanks, which keeps every record at recordLength.
        for (size_t i = 0; i < columns.size(); ++i)
            out +=
                dos(i < rows[r].size() ? rows[r][i] : QString()).leftJustified(columns[i].length, ' ', true);
    }
    out += '\x1A';
    QFile f(path);
    // A write that stores fewer bytes than asked for counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out) != out.size())
        sampleFail(path, "cannot be written");
}

// A count below 5 still gives the five fixed customers. The file holds one record more than there
// are customers, because the deleted one is not counted: the default of 5 writes six records.
void writeKundFile(const QString& folder, int count) {
    const std::vector<DbfColumn> columns{{"COD", 12}, {"FI1", 40},   {"FI2", 40},  {"FI3", 40}, {"STR", 40},
                                         {"LND", 3},  {"NAM", 30},   {"NAM1", 30}, {"PLZ", 8},  {"ORT", 30},
                                         {"TEM", 50}, {"USTID", 16}, {"TEV", 20},  {"TEL", 20}, {"TFX", 20},
                                         {"TMO", 20}, {"INF1", 40},  {"INF2", 40}, {"DKT", 10}};
    // The values follow the column order above. In these rows the street stands in FI3 while STR
    // is empty, and two of the five have no DKT. One INF1 has blanks around its text; the leading
    // ones survive in the file, the trailing ones merge with the padding.
    std::vector<std::vector<QString>> rows{
        {QStringLiteral("MÜLLER"), QStringLiteral("Müller Spedition GmbH"),
         QStringLiteral("Niederlassung Süd"), QStringLiteral("Hauptstraße 1"), QString(), QStringLiteral("D"),
         QStringLiteral("Herr Müller"), QString(), QStringLiteral("80331"), QStringLiteral("München"),
         QStringLiteral("Info@Mueller-Spedition.de"), QStringLiteral("DE123456789"),
         QStringLiteral("089 1234"), QStringLiteral("089 1235"), QStringLiteral("089 1236"), QString(),
         QStringLiteral("Stammkunde"), QString(), QStringLiteral("10001")},
        {QStringLiteral("BAECKER"), QStringLiteral("Bäcker & Söhne KG"), QString(),
         QStringLiteral("Gießener Weg 5"), QString(), QStringLiteral("D"), QString(), QString(),
         QStringLiteral("35390"), QStringLiteral("Gießen"), QString(), QString(), QString(),
         QStringLiteral("0641 999"), QString(), QStringLiteral("0171 555"), QString(), QString(),
         QStringLiteral("10002")},
        {QStringLiteral("CAFE"), QStringLiteral("Café Léon"), QString(), QStringLiteral("Rue de la Paix 3"),
         QString(), QStringLiteral("F"), QString(), QString(), QStringLiteral("75002"),
         QStringLiteral("Paris"), QStringLiteral("leon@cafe-leon.fr"), QString(), QString(),
         QStringLiteral("+33 1 234"), QString(), QString(), QStringLiteral("  Lieferung nur vormittags  "),
         QStringLiteral("Rampe 2"), QString()},
        {QStringLiteral("ÖLHAFEN"), QStringLiteral("Ölhafen Übersee AG"), QString(), QStringLiteral("Kai 7"),
         QString(), QStringLiteral("D"), QString(), QString(), QStringLiteral("20457"),
         QStringLiteral("Hamburg"), QString(), QString(), QString(), QString(), QString(), QString(),
         QString(), QString(), QStringLiteral("10004")},
        {QStringLiteral("ZOLL"), QStringLiteral("Zollagentur Nord"), QString(), QStringLiteral("Am Hafen 2"),
         QString(), QStringLiteral("D"), QString(), QString(), QStringLiteral("28195"),
         QStringLiteral("Bremen"), QString(), QString(), QString(), QStringLiteral("0421 77"),
         QStringLiteral("0421 78"), QString(), QString(), QString(), QString()},
    };
    // Runs parallel to rows, so each row added below needs its flag added as well.
    std::vector<bool> deleted(rows.size(), false);
    // A deleted record: the old program never saw it.
    rows.push_back({QStringLiteral("GELOESCHT"), QStringLiteral("Gelöschter Kunde")});
    deleted.push_back(true);
    // Starts at 5, behind the fixed customers, although the deleted record stands between them in
    // the file. The first one made here has n = 6, with the code KUNDE6 and the DKT 26.
    for (int i = 5; i < count; ++i) {
        const QString n = QString::number(i + 1);
        rows.push_back({QStringLiteral("KUNDE") + n, QStringLiteral("Kunde Nummer ") + n, QString(),
                        QStringLiteral("Weg ") + n, QString(), QStringLiteral("D"),
                        QStringLiteral("Ansprechpartner"), QString(), QStringLiteral("12345"),
                        QStringLiteral("Berlin"), QString(), QString(), QString(), QStringLiteral("030 ") + n,
                        QStringLiteral("030 9") + n, QString(), QStringLiteral("Bemerkung ") + n, QString(),
                        QStringLiteral("2") + n});
        deleted.push_back(false);
    }
    // QFile does not create folders. If this fails, the writer raises the error when it opens the
    // file.
    QDir().mkpath(folder);
    writeDbaseFile(QDir(folder).filePath(QStringLiteral("KUND.DBF")), columns, rows, deleted);
}

// Writes the small fixed tables first, then collects orders, costs and revenues in one loop and
// writes those three at the end. The tables refer to each other by plain values such as the
// customer numbers 1001 and 1002, so a changed key must be changed in each table that uses it.
void writeVrax2Tables(const QString& folder, int positions) {
    QDir().mkpath(folder);
    auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    // The literals contain umlauts in UTF-8; reading them as Latin-1 would split each into two
    // characters.
    auto s = [](const char* text) { return Variant(QString::fromUtf8(text)); };
    const Variant null = Variant::null();

    writeParadoxTable(
        path("adressen.db"),
        {{QStringLiteral("K_NUMMER"), pxfLong},
         {QStringLiteral("K_KURZ"), pxfAlpha, 36},
         {QStringLiteral("K_NAME"), pxfAlpha, 80},
         {QStringLiteral("K_ORT"), pxfAlpha, 60},
         {QStringLiteral("FREI1C"), pxfAlpha, 20},
         {QStringLiteral("FREI2N"), pxfAlpha, 40},
         {QStringLiteral("FREI1N"), pxfAlpha, 60}},
        {{Variant(100), s("INTERN"), s("Eigene Firma"), s("Köln"), null, null, null},
         {Variant(1001), s("MÜLLER"), s("Müller Spedition"), s("München"), s("T1"), s("30 Tage netto"),
          s("Stammkunde")},
         {Variant(1002), s("BÄCKER"), s("Bäcker KG"), s("Gießen"), null, s("14 Tage 2 %"), null}});
    // Customer 100 has no debtor. The numbers 10001 and 10002 are also the DKT of the first two
    // customers in KUND.DBF.
    writeParadoxTable(path("kd_deb.db"),
                      {{QStringLiteral("K_NUMMER"), pxfLong},
                       {QStringLiteral("K_KURZ"), pxfAlpha, 36},
                       {QStringLiteral("DEBITOR"), pxfAlpha, 30}},
                      {{Variant(1001), s("MÜLLER"), s("10001")}, {Variant(1002), s("BÄCKER"), s("10002")}});
    writeParadoxTable(path("kd02.db"),
                      {{QStringLiteral("KD_NUMMER"), pxfLong}, {QStringLiteral("TEXT"), pxfAlpha, 80}},
                      {{Variant(1001), s("Anlieferung über Tor 3")}});
    writeParadoxTable(path("kd03.db"),
                      {{QStringLiteral("K_NUMMER"), pxfLong},
                       {QStringLiteral("NAME"), pxfAlpha, 60},
                       {QStringLiteral("TELEFON"), pxfAlpha, 30}},
                      {{Variant(1001), s("Frau Schäfer"), s("089 1237")}});
    writeParadoxTable(path("laender.db"),
                      {{QStringLiteral("CODE"), pxfAlpha, 5}, {QStringLiteral("LAND"), pxfAlpha, 60}},
                      {{s("D"), s("Deutschland")}, {s("A"), s("Österreich")}, {s("F"), s("Frankreich")}});
    // The orders below use both codes, KT in A_VPCOL1 and EP in A_VPPAL1.
    writeParadoxTable(path("vp_arten.db"),
                      {{QStringLiteral("CODE"), pxfAlpha, 10}, {QStringLiteral("VERPACKUNG"), pxfAlpha, 60}},
                      {{s("EP"), s("Europalette")}, {s("KT"), s("Karton")}});
    writeParadoxTable(path("TARIF.DB"), {{QStringLiteral("TARIFNAME"), pxfAlpha, 40}}, {{s("STANDARD")}});
    writeParadoxTable(
        path("tarifformel.db"),
        {{QStringLiteral("TARIFNAME"), pxfAlpha, 40}, {QStringLiteral("FORMEL"), pxfAlpha, 120}},
        {{s("STANDARD"), s("KG * 0,12")}});
    writeParadoxTable(
        path("incoterms.db"),
        {{QStringLiteral("INCOTERM"), pxfAlpha, 10}, {QStringLiteral("INCOTEXT"), pxfAlpha, 120}},
        {{s("EXW"), s("Ab Werk")}, {s("DAP"), s("Geliefert benannter Ort")}});
    // The same text stands in FREI2 of each order.
    writeParadoxTable(path("zollamt.db"), {{QStringLiteral("ZOLLAMT"), pxfAlpha, 60}},
                      {{s("Hamburg-Waltershof")}});
    writeParadoxTable(path("waehrung.db"),
                      {{QStringLiteral("WAEHRUNG"), pxfAlpha, 4}, {QStringLiteral("LAND"), pxfAlpha, 60}},
                      {{s("EUR"), s("Europäische Union")}, {s("CHF"), s("Schweiz")}});
    // Both tables get the same two vehicles, and lkw003.db repeats the first of them with a name
    // added, so a reader of all three meets duplicates.
    for (const char* truck : {"lkw001.db", "lkw002.db"})
        writeParadoxTable(path(truck), {{QStringLiteral("KENNZEICHEN"), pxfAlpha, 20}},
                          {{s("K-NQ 100")}, {s("K-NQ 200")}});
    writeParadoxTable(path("lkw003.db"),
                      {{QStringLiteral("KENNZEICHEN"), pxfAlpha, 20}, {QStringLiteral("NAME"), pxfAlpha, 60}},
                      {{s("K-NQ 100"), s("Jürgen Groß")}});
    // The name is split into two fields here, while lkw003.db keeps it in one with the first name
    // in front.
    writeParadoxTable(path("lkwfahrer.db"),
                      {{QStringLiteral("NAME"), pxfAlpha, 60}, {QStringLiteral("VORNAME"), pxfAlpha, 60}},
                      {{s("Groß"), s("Jürgen")}});

    // The order rows are built by position: 15 values for these columns, 10 for each of the two
    // shipment lines and 6 for the dangerous goods, 41 in all. A column added here needs its value
    // at the same place in the row.
    std::vector<PxColumn> posColumns{{QStringLiteral("A_POS"), pxfAlpha, 20},
                                     {QStringLiteral("A_AG"), pxfLong},
                                     {QStringLiteral("A_AB_NAME1"), pxfAlpha, 40},
                                     {QStringLiteral("A_AB_ORT"), pxfAlpha, 40},
                                     {QStringLiteral("A_EM_NAME1"), pxfAlpha, 40},
                                     {QStringLiteral("A_EM_ORT"), pxfAlpha, 40},
                                     {QStringLiteral("A_EM_LAND"), pxfAlpha, 5},
                                     {QStringLiteral("A_FZ"), pxfLong},
                                     {QStringLiteral("A_FF"), pxfLong},
                                     {QStringLiteral("A_RENR"), pxfAlpha, 20},
                                     {QStringLiteral("A_LADEDATE"), pxfDate},
                                     {QStringLiteral("A_VKDM"), pxfNumber},
                                     {QStringLiteral("A_MWSTJN"), pxfLogical},
                                     {QStringLiteral("FREI2"), pxfAlpha, 40},
                                     {QStringLiteral("FREI8"), pxfAlpha, 20}};
    for (int n = 1; n <= 2; ++n) {
        const QString i = QString::number(n);
        posColumns.push_back({QStringLiteral("A_MARK") + i, pxfAlpha, 20});
        posColumns.push_back({QStringLiteral("A_ANCOL") + i, pxfLong});
        posColumns.push_back({QStringLiteral("A_VPCOL") + i, pxfAlpha, 10});
        posColumns.push_back({QStringLiteral("A_ANPAL") + i, pxfLong});
        posColumns.push_back({QStringLiteral("A_VPPAL") + i, pxfAlpha, 10});
        posColumns.push_back({QStringLiteral("A_INHALT") + i, pxfAlpha, 40});
        posColumns.push_back({QStringLiteral("A_KGB") + i, pxfNumber});
        posColumns.push_back({QStringLiteral("A_KGN") + i, pxfNumber});
        posColumns.push_back({QStringLiteral("A_LDM") + i, pxfNumber});
        posColumns.push_back({QStringLiteral("A_QBM") + i, pxfNumber});
    }
    // Only A_ADRKG1 is a number; its length of 40 has no effect, as writeParadoxTable sets 8 for
    // that type.
    for (const char* f : {"A_ADRAC1", "A_ADRVP1", "A_ADRKL1", "A_ADRUN1", "A_ADRBZ1", "A_ADRKG1"})
        posColumns.push_back(
            {QString::fromLatin1(f), std::strcmp(f, "A_ADRKG1") == 0 ? pxfNumber : pxfAlpha, 40});
    std::vector<std::vector<Variant>> posRows, costRows, revenueRows;
    const double loadDay = double(qz::rtl::EncodeDate(2026, 12, 1));
    for (int p = 0; p < positions; ++p) {
        // The running number is padded to five digits, so the first order is 2600001. The costs
        // and revenues repeat it as their key.
        const QString aPos = QStringLiteral("26%1").arg(p + 1, 5, 10, QLatin1Char('0'));
        const bool lines = p % 3 != 2; // every third order has no shipment lines
        std::vector<Variant> row{Variant(aPos),
                                 Variant(1001),
                                 s("Müller Spedition"),
                                 s("München"),
                                 s("Bäcker KG"),
                                 s("Gießen"),
                                 s("D"),
                                 Variant(1001),
                                 Variant(1002),
                                 Variant(QStringLiteral("R") + aPos),
                                 Variant::fromDate(qz::rtl::TDateTime(loadDay + p)),
                                 Variant(250.0 + p),
                                 Variant(p % 2 == 0),
                                 s("Hamburg-Waltershof"),
                                 Variant(QStringLiteral("RK") + aPos)};
        // Only the first line is ever filled. Both branches must append exactly ten values, or
        // everything behind them would slip into the wrong columns.
        for (int n = 1; n <= 2; ++n) {
            if (lines && n == 1)
                for (const Variant& v :
                     {s("A1"), Variant(4), s("KT"), Variant(2), s("EP"), s("Maschinenteile"), Variant(820.5),
                      Variant(800.0), Variant(1.2), Variant(0.0)})
                    row.push_back(v);
            else
                for (int k = 0; k < 10; ++k)
                    row.push_back(null);
        }
        // Six values in either case. An order without shipment lines has no dangerous goods
        // either; of three orders that is the last, with p = 2.
        for (const Variant& v : lines ? std::vector<Variant>{s("1"), s("KT"), s("3"), s("1202"),
                                                             s("Dieselkraftstoff"), Variant(20.0)}
                                      : std::vector<Variant>(6, null))
            row.push_back(v);
        posRows.push_back(row);
        // Two costs for each order: one complete, with an amount of three decimals that is stored
        // unrounded, and one with Null for FF and USTSATZ.
        costRows.push_back(
            {Variant(aPos), Variant(1002), s("G1"), s("Frachtkosten"), Variant(120.456 + p), Variant(19.0)});
        costRows.push_back({Variant(aPos), null, s("G2"), s("Maut"), Variant(10.0), null});
        // The entry with status 1 carries the same number as A_RENR of its order; the one with
        // status 0 has none.
        revenueRows.push_back({Variant(aPos), Variant(1), s("Zuschlag"), Variant(30.0), Variant(7.0),
                               Variant(QStringLiteral("R") + aPos)});
        revenueRows.push_back({Variant(aPos), Variant(0), s("Storno"), Variant(99.0), Variant(7.0), null});
    }
    // With positions = 0 these three tables are still created, with their columns and no records.
    // Three orders give three records here and six in each of the other two.
    writeParadoxTable(path("POSITIONEN.DB"), posColumns, posRows);
    writeParadoxTable(path("POSFF.DB"),
                      {{QStringLiteral("A_POS"), pxfAlpha, 20},
                       {QStringLiteral("FF"), pxfLong},
                       {QStringLiteral("GUNO"), pxfAlpha, 20},
                       {QStringLiteral("TEXT"), pxfAlpha, 60},
                       {QStringLiteral("BETRAG"), pxfNumber},
                       {QStringLiteral("USTSATZ"), pxfNumber}},
                      costRows);
    writeParadoxTable(path("UABRECHNUNG.DB"),
                      {{QStringLiteral("A_POS"), pxfAlpha, 20},
                       {QStringLiteral("STATUS"), pxfLong},
                       {QStringLiteral("TEXT"), pxfAlpha, 60},
                       {QStringLiteral("BETRAG"), pxfNumber},
                       {QStringLiteral("STSATZ"), pxfNumber},
                       {QStringLiteral("FREIC1"), pxfAlpha, 20}},
                      revenueRows);
}

} // namespace qz::takeover::samples
