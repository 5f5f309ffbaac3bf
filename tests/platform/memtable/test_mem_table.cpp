/*
 * Exercises the in-memory table directly: numbering, indexes, filters, bookmarks, exact value
 * storage, master-detail links, copying and saving to a file. Records enter either through the
 * cursor (append or edit, set fields, post) or in bulk through replaceRecords and appendRecord.
 * Two ways of reading are compared: storage order, which ignores index and filter, and the view,
 * which the cursor walks in index order with the filter and master link applied. Fields and
 * indexes are defined before a table is opened or loaded, except where the definitions come from a
 * file or another dataset.
 */
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/datetime.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::memtable::MemTable;
using qz::rtl::Variant;

namespace {

// A small address table: NR auto-increment, NAME string(20), ORT string(20).
void defineAddresses(MemTable& t) {
    t.fieldDefs().add(QStringLiteral("NR"), FieldType::AutoInc);
    t.fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 20);
    t.fieldDefs().add(QStringLiteral("ORT"), FieldType::String, 20);
}

// Goes through the cursor as an editing user would. NR is left unset so that post assigns it, and
// the cursor ends on the new record even if an index moves it elsewhere in the order.
void add(MemTable& t, const QString& name, const QString& ort) {
    t.append();
    t.fieldByName(QStringLiteral("NAME"))->setAsString(name);
    t.fieldByName(QStringLiteral("ORT"))->setAsString(ort);
    t.post();
}

// Reads the current view from first to eof, so index, filter and master link decide which values
// come back and in which order. It moves the cursor to the end; a test that needs a certain record
// must position again afterwards.
QStringList column(MemTable& t, const QString& field) {
    QStringList out;
    t.first();
    while (!t.eof()) {
        out << t.fieldByName(field)->asString();
        t.next();
    }
    return out;
}

} // namespace

TEST(MemTable, AutoIncrementNumbersRecordsAndKeepsGivenValues) {
    MemTable t;
    defineAddresses(t);
    t.open();
    add(t, QStringLiteral("Meier"), QStringLiteral("Bonn"));
    add(t, QStringLiteral("Huber"), QStringLiteral("Köln"));
    EXPECT_EQ(column(t, QStringLiteral("NR")), (QStringList{"1", "2"}));
    // Read-only applies to writing through the field; the bulk load below can still supply its own
    // numbers.
    EXPECT_TRUE(t.fieldByName(QStringLiteral("NR"))->readOnly());
    // Records loaded with their own numbers move the counter past them.
    std::vector<MemTable::Values> recs;
    // Record A brings number 10, so B, which has none, gets 11, and the later C gets 12.
    recs.push_back({Variant(10), Variant("A"), Variant::null()});
    recs.push_back({Variant::null(), Variant("B"), Variant::null()});
    // Replaces the content instead of appending: Meier and Huber are gone afterwards.
    t.replaceRecords(std::move(recs));
    EXPECT_EQ(column(t, QStringLiteral("NR")), (QStringList{"10", "11"}));
    add(t, QStringLiteral("C"), QString());
    t.last();
    EXPECT_EQ(t.fieldByName(QStringLiteral("NR"))->asInteger(), 12);
}

TEST(MemTable, NamedIndexesOrderWithAndWithoutCaseAndDescending) {
    MemTable t;
    defineAddresses(t);
    t.addIndex(QStringLiteral("BYNAME"), QStringLiteral("NAME"));
    t.addIndex(QStringLiteral("BYNAME_CI"), QStringLiteral("NAME"), qz::memtable::ixCaseInsensitive);
    t.addIndex(QStringLiteral("BYORT_NAME_DESC"), QStringLiteral("ORT;NAME"), qz::memtable::ixDescending);
    t.open();
    add(t, QStringLiteral("beta"), QStringLiteral("X"));
    add(t, QStringLiteral("Alpha"), QStringLiteral("Y"));
    add(t, QStringLiteral("Beta"), QStringLiteral("X"));
    add(t, QStringLiteral("alpha"), QStringLiteral("Y"));

    // The index is found without regard to case, and indexName then reports the spelling it was
    // declared with.
    t.setIndexName(QStringLiteral("byname_ci"));
    EXPECT_EQ(t.indexName(), QStringLiteral("BYNAME_CI"));
    const QStringList ci = column(t, QStringLiteral("NAME"));
    // Lower-casing first checks the grouping alone; the exact comparison further down also fixes
    // the order within each group.
    EXPECT_EQ(ci.mid(0, 2).join(',').toLower(), QStringLiteral("alpha,alpha"));
    EXPECT_EQ(ci.mid(2, 2).join(',').toLower(), QStringLiteral("beta,beta"));
    EXPECT_EQ(ci, (QStringList{"Alpha", "alpha", "beta", "Beta"})); // ties keep insertion order

    t.setIndexName(QStringLiteral("BYORT_NAME_DESC"));
    // Descending puts ORT Y before X. Only the first of the two key fields is checked here.
    EXPECT_EQ(column(t, QStringLiteral("ORT")), (QStringList{"Y", "Y", "X", "X"}));

    // indexFieldNames wins over the named index.
    t.setIndexFieldNames(QStringLiteral("NR"));
    // Choosing fields directly clears the index name. Ordering by NR gives the order of insertion,
    // since the numbers were assigned in that order.
    EXPECT_EQ(t.indexName(), QString());
    EXPECT_EQ(column(t, QStringLiteral("NAME")), (QStringList{"beta", "Alpha", "Beta", "alpha"}));
    EXPECT_THROW(t.setIndexName(QStringLiteral("NOPE")), EDatabaseError);
    // A posted record takes its place in the order.
    t.setIndexName(QStringLiteral("BYNAME"));
    // Aaron is added last but sorts first by name. The cursor stays on the posted record, so its
    // position is 1.
    add(t, QStringLiteral("Aaron"), QStringLiteral("Z"));
    EXPECT_EQ(t.recNo(), 1);
}

TEST(MemTable, UniqueIndexRefusesDuplicatesAndKeepsTheTable) {
    MemTable t;
    defineAddresses(t);
    // With both flags combined, Meier and MEIER count as the same key.
    t.addIndex(QStringLiteral("PK"), QStringLiteral("NAME"),
               qz::memtable::ixUnique | qz::memtable::ixCaseInsensitive);
    t.open();
    add(t, QStringLiteral("Meier"), QStringLiteral("Bonn"));
    t.append();
    t.fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("MEIER"));
    EXPECT_THROW(t.post(), EDatabaseError);
    EXPECT_EQ(t.state(), MemTable::State::Insert); // values kept for correction
    // The failed post leaves the new record pending, so cancel is needed to drop it before the
    // stored one can be edited.
    t.cancel();
    EXPECT_EQ(t.recordCount(), 1);
    // Editing a record to its own key is no violation.
    t.edit();
    t.fieldByName(QStringLiteral("ORT"))->setAsString(QStringLiteral("Berlin"));
    EXPECT_NO_THROW(t.post());

    // These two records clash with each other, not with the stored Meier: x and X are equal
    // without case.
    std::vector<MemTable::Values> dup;
    dup.push_back({Variant::null(), Variant("x"), Variant::null()});
    dup.push_back({Variant::null(), Variant("X"), Variant::null()});
    EXPECT_THROW(t.replaceRecords(std::move(dup)), EDatabaseError);
    // Berlin is still there, so the refused load left the earlier content in place instead of
    // clearing it first.
    EXPECT_EQ(column(t, QStringLiteral("ORT")), QStringList{"Berlin"});
}

TEST(MemTable, FilterLocateBookmarksAndEmptyTable) {
    MemTable t;
    defineAddresses(t);
    t.open();
    add(t, QStringLiteral("Meier"), QStringLiteral("Bonn"));
    add(t, QStringLiteral("Huber"), QStringLiteral("Köln"));
    add(t, QStringLiteral("Müller"), QStringLiteral("Bonn"));

    // The caseless comparison has to cover the umlaut too: müller finds Müller.
    ASSERT_TRUE(t.locate(QStringLiteral("NAME"), Variant("müller"), qz::db::loCaseInsensitive));
    const qz::db::Bookmark bm = t.bookmark();
    // Both values must match in the same record. Huber exists and Bonn exists, but Huber is in
    // Köln.
    EXPECT_FALSE(t.locate(QStringLiteral("NAME;ORT"), QList<Variant>{Variant("Huber"), Variant("Bonn")}));
    // A partial key matches the start of the value, so Hu finds Huber. This also moves the cursor
    // away from the bookmarked Müller.
    ASSERT_TRUE(t.locate(QStringLiteral("NAME"), Variant("Hu"), qz::db::loPartialKey));

    t.setFilter(QStringLiteral("ORT = 'Bonn'"));
    t.setFiltered(true);
    EXPECT_EQ(column(t, QStringLiteral("NAME")), (QStringList{"Meier", "Müller"}));
    // The bookmark was taken before the filter was switched on and still leads to the same record
    // in the smaller view.
    t.setBookmark(bm);
    EXPECT_EQ(t.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("Müller"));
    // A record that leaves the filter leaves the view, not the table.
    t.edit();
    t.fieldByName(QStringLiteral("ORT"))->setAsString(QStringLiteral("Ulm"));
    t.post();
    // Müller moved to Ulm, which leaves only Meier in the view, while storageCount still counts
    // all three records.
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.storageCount(), 3);
    t.setFiltered(false);
    EXPECT_EQ(t.recordCount(), 3);

    t.emptyTable();
    // Emptying keeps the table open, and eof is true at once, so a loop like the one in column
    // ends without reading a record.
    EXPECT_TRUE(t.active());
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_TRUE(t.eof());
}

// Records are held packed; every value must come back as it went in: its kind, its number, its
// text code unit by code unit, wherever it is read (storage, the view, the cursor, an index).
TEST(MemTable, EveryValueComesBackExactlyAsStored) {
    // The table holds a bare pointer to this object. Being declared before the table, it is
    // destroyed after it.
    QObject owner;
    QString lone = QStringLiteral("a");
    lone += QChar(char16_t(0xD800)); // a lone surrogate stays as it is
    // The distinct ending reveals a text that was cut off or whose length was stored wrongly.
    const QString longText = QString(200, QLatin1Char('x')) + QStringLiteral("ende");
    const QString veryLong = QString(20000, QChar(char16_t(0x015F))); // ş: two bytes per character
    // Integers sit on both sides of the 8-bit and 16-bit limits (127 and 128, -128 and -129, 32767
    // and 32768), where a packed width could change. Variant() and Variant::null() are separate
    // cases and must not be merged. The byte array is given its length of 3 explicitly because it
    // starts with a zero byte, which would otherwise end it at once.
    const std::vector<Variant> cases{
        Variant(),
        Variant::null(),
        Variant(true),
        Variant(false),
        Variant(short(-32768)),
        Variant(0),
        Variant(127),
        Variant(-128),
        Variant(128),
        Variant(-129),
        Variant(32767),
        Variant(32768),
        Variant(-2147483647 - 1),
        Variant(static_cast<long long>(-9000000000000000000LL)),
        Variant(1.5f),
        Variant(-0.0),
        Variant(0.1),
        Variant(qz::rtl::Currency::fromRaw(-123456789012345LL)),
        Variant::fromDate(45000.75),
        Variant(QString()),
        Variant(QStringLiteral("Straße ÄÖÜ")),
        Variant(QStringLiteral("İstanbul Şişli €")),
        Variant(lone),
        Variant(longText),
        Variant(veryLong),
        Variant(QByteArray("\x00\x01\xff", 3)),
        Variant(&owner), // not packable: kept as it is
    };
    MemTable t;
    t.fieldDefs().add(QStringLiteral("NR"), FieldType::Integer);
    t.fieldDefs().add(QStringLiteral("V"), FieldType::Variant);
    // Stands behind the value under test, so a wrong length read for V would show up as a damaged
    // text here.
    t.fieldDefs().add(QStringLiteral("AFTER"), FieldType::String, 10);
    t.addIndex(QStringLiteral("byNrDown"), QStringLiteral("NR"), qz::memtable::ixDescending);
    t.open();
    std::vector<MemTable::Values> records;
    // NR equals the index in cases, which lets the view checks below compute the expected case
    // from a position.
    for (size_t i = 0; i < cases.size(); ++i)
        records.push_back({Variant(int(i)), cases[i], Variant(QStringLiteral("nach %1").arg(i))});
    t.replaceRecords(std::move(records));
    ASSERT_EQ(t.storageCount(), int(cases.size()));
    // A failed ASSERT inside this lambda ends only that call, and the loops go on with the next
    // record. The streamed i names the failing case.
    const auto expectRecord = [&](const MemTable::Values& got, size_t i) {
        ASSERT_EQ(got.size(), 3u) << i;
        EXPECT_TRUE(got[1].identical(cases[i])) << i << ": " << got[1].typeName().toStdString();
        // The kind is compared on its own as well, so a value that returns as another type of
        // number is reported as such.
        EXPECT_EQ(got[1].kind(), cases[i].kind()) << i;
        EXPECT_TRUE(got[2].identical(Variant(QStringLiteral("nach %1").arg(i)))) << i;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Storage order is the order of loading, so position i holds case i. Whole records and
        // single values are read by separate calls and both are checked.
        expectRecord(t.storageRecord(int(i)), i);
        EXPECT_TRUE(t.storageValue(int(i), 1).identical(cases[i])) << i;
    }
    // The view in the index's order, and the cursor.
    t.setIndexName(QStringLiteral("byNrDown"));
    for (int pos = 0; pos < t.storedRecordCount(); ++pos) {
        // The index runs downwards: with 27 cases, position 0 shows case 26 and position 26 shows
        // case 0.
        const size_t i = cases.size() - 1 - size_t(pos);
        expectRecord(t.storedRecord(pos), i);
        EXPECT_TRUE(t.valueAt(pos, 1).identical(cases[i])) << i;
    }
    t.first();
    // The object pointer is the last case and therefore first in descending order. The very same
    // pointer must come back.
    EXPECT_EQ(t.fieldByName(QStringLiteral("V"))->value().toObject(), &owner);
    // A record changed through the cursor keeps its other values.
    t.last();
    t.edit();
    t.fieldByName(QStringLiteral("AFTER"))->setAsString(QStringLiteral("neu"));
    t.post();
    // Last in the descending view is NR 0, which is still record 0 in storage: an index reorders
    // the view, not the storage.
    EXPECT_EQ(t.fieldByName(QStringLiteral("NR"))->asInteger(), 0);
    // Posting rewrites the record, yet the empty V in it must remain empty rather than turn into
    // null or text.
    EXPECT_TRUE(t.storageValue(0, 1).isEmpty());
    EXPECT_EQ(t.storageValue(0, 2).toString(), QStringLiteral("neu"));
}

TEST(MemTable, MasterDetailThroughADataSource) {
    MemTable master, detail;
    master.fieldDefs().add(QStringLiteral("K"), FieldType::Integer);
    detail.fieldDefs().add(QStringLiteral("K"), FieldType::Integer);
    detail.fieldDefs().add(QStringLiteral("TXT"), FieldType::String, 10);
    master.open();
    detail.open();
    master.appendRecord({Variant(1)});
    master.appendRecord({Variant(2)});
    detail.appendRecord({Variant(1), Variant("a")});
    detail.appendRecord({Variant(2), Variant("b")});
    detail.appendRecord({Variant(2), Variant("c")});
    qz::db::DataSource src;
    src.setDataSet(&master);
    detail.setMasterFields(QStringLiteral("K"));
    detail.setDetailFields(QStringLiteral("K"));
    // From here on the data source passes the master's cursor moves to the detail table, whose
    // view holds only records with the master's current K.
    detail.setMasterSource(&src);
    master.first();
    // K is 1 on the first master record, which matches only detail a; moving on to K = 2 brings b
    // and c without any call on the detail table.
    EXPECT_EQ(detail.recordCount(), 1);
    master.next();
    EXPECT_EQ(column(detail, QStringLiteral("TXT")), (QStringList{"b", "c"}));
}

TEST(MemTable, CopiesDefinitionsAndRecordsFromAnotherDataset) {
    MemTable src;
    src.setName(QStringLiteral("src"));
    defineAddresses(src);
    src.fieldDefs().add(QStringLiteral("BETRAG"), FieldType::Currency);
    src.open();
    add(src, QStringLiteral("Meier"), QStringLiteral("Bonn"));
    add(src, QStringLiteral("Huber"), QStringLiteral("Köln"));
    // Puts the source on its second record, so that the check after the copy can tell a restored
    // position from a plain first or last one only together with the walk it needed.
    src.first();
    src.next();

    MemTable copy;
    // True takes over the field definitions as well. The target was neither defined nor opened
    // before and can be read right away.
    copy.loadFromDataset(src, true);
    // The three address fields plus BETRAG.
    EXPECT_EQ(copy.fieldDefs().count(), 4);
    EXPECT_EQ(copy.fieldDefs().at(1).size, 20);
    EXPECT_EQ(copy.fieldDefs().at(3).dataType, FieldType::Currency);
    EXPECT_EQ(column(copy, QStringLiteral("NAME")), (QStringList{"Meier", "Huber"}));
    EXPECT_EQ(src.recNo(), 2); // the source keeps its position

    // Without structure: fields matched by name, the rest stays empty.
    MemTable other;
    // The lower-case name still matches ORT, and the size of 3 belongs to the target, so Bonn
    // arrives as Bon and Köln as Köl.
    other.fieldDefs().add(QStringLiteral("ort"), FieldType::String, 3);
    other.fieldDefs().add(QStringLiteral("EXTRA"), FieldType::Integer);
    other.loadFromDataset(src);
    EXPECT_EQ(column(other, QStringLiteral("ORT")), (QStringList{"Bon", "Köl"}));
    EXPECT_TRUE(other.fieldByName(QStringLiteral("EXTRA"))->isNull());
}

TEST(MemTable, PersistentTableLoadsOnOpenAndSavesOnClose) {
    // Declared first, so the directory outlives the tables that write into it.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.qzm"));
    {
        // The inner scope matters: the destructor of t has to write the file before u opens it.
        MemTable t;
        defineAddresses(t);
        t.setPersistent(true);
        t.setPersistentFile(file);
        // The file does not exist yet at this point; opening still succeeds and starts with an
        // empty table.
        t.open();
        add(t, QStringLiteral("Meier"), QStringLiteral("Bonn"));
        t.close();
        EXPECT_TRUE(t.persistentSaved());
        // Closing releases the records in memory, so the Meier found after reopening must come
        // from the file.
        EXPECT_EQ(t.recordCount(), 0);
        t.open();
        EXPECT_EQ(column(t, QStringLiteral("NAME")), QStringList{"Meier"});
        add(t, QStringLiteral("Huber"), QStringLiteral("Köln"));
    } // destroyed while open: saved as well
    // No fields are defined here: the names and types, including the AutoInc of NR, come from the
    // file.
    MemTable u;
    u.setPersistent(true);
    u.setPersistentFile(file);
    u.open();
    EXPECT_EQ(column(u, QStringLiteral("NAME")), (QStringList{"Meier", "Huber"}));
    EXPECT_EQ(u.fieldByName(QStringLiteral("NR"))->dataType(), FieldType::AutoInc);
}
