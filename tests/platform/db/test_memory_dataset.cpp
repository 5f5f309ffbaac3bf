// The in-memory storage of the dataset base, as an in-memory table builds on it.
#include "db_fixture.h"

namespace qz::db::test {

using qz::rtl::Variant;

namespace {

// Exercises an in-memory table built on the dataset base and checks where records land and when
// fields change. The subclass defines ID and NAME in its constructor and passes rows to the base's
// memAppend, so the tests load rows before opening. One test walks a single dataset through
// insert, append, sort, edit, filter, locate, delete and reopen, each step relying on the records
// left by the one before. The other compares the fieldsStamp values of two datasets across open
// and close.
class MemoryDataset : public Dataset {
public:
    MemoryDataset() {
        fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
        fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 8);
    }
    void load(const std::vector<std::pair<int, QString>>& rows) {
        for (const auto& [id, name] : rows)
            memAppend({Variant(id), Variant(name)});
    }
};

QStringList names(Dataset& ds) {
    ds.first();
    return column(ds, QStringLiteral("NAME"));
}

} // namespace

class MemoryDatasetTest : public ::testing::Test {};

TEST_F(MemoryDatasetTest, InsertsBeforeTheCurrentRecordAppendsAtTheEndAndSorts) {
    MemoryDataset ds;
    ds.load({{3, QStringLiteral("c")}, {1, QStringLiteral("a")}});
    ds.open();
    EXPECT_EQ(names(ds), QStringList({"c", "a"}));
    ds.last();
    ds.insert();
    ds.fieldByName(QStringLiteral("ID"))->setAsInteger(2);
    // NAME is defined with size 8, so these fifteen characters are expected back as "b-too-lo".
    ds.fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("b-too-long-name"));
    ds.post();
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_EQ(names(ds), QStringList({"c", "b-too-lo", "a"}));
    ds.append();
    ds.fieldByName(QStringLiteral("ID"))->setAsInteger(0);
    ds.post();
    EXPECT_EQ(ds.recNo(), 4);

    ds.setIndexFieldNames(QStringLiteral("ID"));
    EXPECT_EQ(ds.fieldByName(QStringLiteral("ID"))->asInteger(), 0); // same record, new place
    EXPECT_EQ(ds.recNo(), 1);
    EXPECT_EQ(names(ds), QStringList({"", "a", "b-too-lo", "c"}));
    ds.first();
    ds.edit();
    ds.fieldByName(QStringLiteral("ID"))->setAsInteger(9);
    ds.post();
    EXPECT_EQ(ds.recNo(), 4); // moved by its key
    ds.setFilter(QStringLiteral("ID < 3"));
    ds.setFiltered(true);
    EXPECT_EQ(names(ds), QStringList({"a", "b-too-lo"}));
    EXPECT_TRUE(ds.locate(QStringLiteral("NAME"), Variant("B"), loCaseInsensitive | loPartialKey));
    // Deletes the located "b-too-lo" (ID 2). Under ID < 3 just "a" remains; without the filter the
    // records with ID 3 and 9 count too, giving 3.
    ds.deleteRecord();
    EXPECT_EQ(ds.recordCount(), 1);
    ds.setFiltered(false);
    EXPECT_EQ(ds.recordCount(), 3);
    ds.close();
    EXPECT_EQ(ds.fieldCount(), 0); // default fields go with the close
    ds.open();
    EXPECT_EQ(ds.recordCount(), 3); // records stay in memory
}

TEST_F(MemoryDatasetTest, FieldsStampChangesWithTheFieldsAndDiffersBetweenDatasets) {
    MemoryDataset a, b;
    EXPECT_NE(a.fieldsStamp(), b.fieldsStamp());
    const quint64 closed = a.fieldsStamp();
    a.open();
    const quint64 open = a.fieldsStamp();
    EXPECT_NE(open, closed);
    Field* id = a.fieldByName(QStringLiteral("ID"));
    a.first();
    EXPECT_EQ(a.fieldsStamp(), open); // reading and moving keep the fields
    EXPECT_EQ(a.fieldByName(QStringLiteral("ID")), id);
    a.close();
    EXPECT_NE(a.fieldsStamp(), open); // the default fields go with the close
    a.open();
    // Reopening the same definitions still gives a new stamp, so a Field pointer kept from the
    // first open cannot pass as current.
    EXPECT_NE(a.fieldsStamp(), open);
    b.open();
    EXPECT_NE(a.fieldsStamp(), b.fieldsStamp());
}

} // namespace qz::db::test
