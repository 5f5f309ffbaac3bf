// The grid's view model over small in-memory tables: two group levels with summaries, expand and
// collapse, the filter operators on a fixed clock, master/detail, and index errors.
#include "platform/ui/grid_view_model.h"

#include "platform/memtable/mem_table.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using qz::db::FieldType;
using qz::rtl::Variant;
using qz::test::q;
using namespace qz::ui;

namespace {

qz::rtl::TDateTime day(int y, int m, int d) {
    return qz::rtl::EncodeDate(y, m, d);
}

// Orders: branch, country, amount, quantity, date, name.
struct OrdersFixture : ::testing::Test {
    // The order matters at the end of a test: the view is destroyed first, then the source, then
    // the table, so neither pointer set in SetUp outlives its target.
    qz::memtable::MemTable table;
    qz::db::DataSource source;
    GridTableView view;

    void SetUp() override {
        table.fieldDefs().add(q("NL"), FieldType::Integer);
        table.fieldDefs().add(q("LAND"), FieldType::String, 3);
        table.fieldDefs().add(q("BETRAG"), FieldType::Float);
        table.fieldDefs().add(q("MENGE"), FieldType::Integer);
        table.fieldDefs().add(q("DATUM"), FieldType::Date);
        table.fieldDefs().add(q("NAME"), FieldType::String, 20);
        table.open();
        // The last row has a null amount and a null date, for the summaries and the filters that
        // must cope with nulls. "huber" is the one name in lower case, which shows whether sorting
        // minds the case. Record indexes follow this order: Meier is 0, Bäcker is 4.
        const QList<QList<Variant>> rows = {
            {Variant(1), Variant(q("DE")), Variant(10.0), Variant(1), Variant::fromDate(day(2024, 12, 30)),
             Variant(q("Meier"))},
            {Variant(1), Variant(q("AT")), Variant(5.5), Variant(2), Variant::fromDate(day(2025, 1, 1)),
             Variant(q("huber"))},
            {Variant(1), Variant(q("DE")), Variant(2.5), Variant(3), Variant::fromDate(day(2024, 12, 31)),
             Variant(q("Schulz"))},
            {Variant(2), Variant(q("DE")), Variant(100.0), Variant(4), Variant::fromDate(day(2024, 11, 30)),
             Variant(q("Müller"))},
            {Variant(2), Variant(q("CH")), Variant(), Variant(5), Variant(), Variant(q("Bäcker"))},
        };
        for (const auto& r : rows)
            table.appendRecord(r);
        // Puts the dataset on Meier. The sorting test relies on this position to show that reading
        // rows leaves the dataset where it was.
        table.first();
        source.setDataSet(&table);
        view.setDataSource(&source);
        // Makes a column for each of the six fields. The columns must exist before col() is used,
        // and the index test expects a count of 6.
        view.createAllItems();
    }

    // The tests use the result without a null check, so the name must be that of a field defined
    // in SetUp.
    GridViewColumn* col(const char* name) { return view.columnByFieldName(q(name)); }

    // The rows as text: "G<level>:<value>" for groups, the record's NAME for data rows.
    QString rowsText() {
        QStringList out;
        const int name = view.fieldIndex(q("NAME"));
        // What r.index means depends on r.group: for a group row it is a position in
        // view.groups(), for a data row the index of the record in the table, not its place among
        // the visible rows.
        for (const auto& r : view.rows()) {
            if (r.group)
                out << q("G%1:%2").arg(r.level).arg(view.groups()[size_t(r.index)].value.toString());
            else
                out << view.displayText(r.index, name);
        }
        return out.join(QLatin1Char('|'));
    }
};

TEST_F(OrdersFixture, TwoGroupLevelsWithSummariesAndFooter) {
    // Group index 0 is the outer level and 1 the inner one, so the rows are grouped by NL first
    // and by LAND within each NL.
    col("NL")->setGroupIndex(0);
    col("LAND")->setGroupIndex(1);
    // The last value of an item is the level it applies to: 0 or 1 for that level alone, -1 for
    // both. The sum therefore appears in every group, the count in the outer groups, and the
    // maximum and the average in the inner ones.
    view.groupSummaries = {{q("BETRAG"), SummaryKind::Sum, q("0.00"), -1},
                           {q("MENGE"), SummaryKind::Count, QString(), 0},
                           {q("MENGE"), SummaryKind::Max, QString(), 1},
                           {q("BETRAG"), SummaryKind::Average, QString(), 1}};
    // Groups start collapsed.
    EXPECT_EQ(rowsText(), q("G0:1|G0:2"));
    view.expandAll();
    // Groups are ordered by their value, so AT comes before DE although the table starts with a DE
    // record. Inside a group the records keep the table's order, Meier before Schulz.
    EXPECT_EQ(rowsText(), q("G0:1|G1:AT|huber|G1:DE|Meier|Schulz|G0:2|G1:CH|Bäcker|G1:DE|Müller"));

    const auto summaryOf = [&](int group) {
        QStringList out;
        for (const auto& [item, value] : view.groupSummaryValues(group))
            out << item->fieldName + q("=") + formatSummary(value, item->format);
        return out.join(QLatin1Char(','));
    };
    // The groups are stored parent first, followed by its sub-groups, whether open or closed: 0 is
    // NL 1, 1 its AT, 2 its DE, 3 is NL 2, 4 its CH and 5 its DE. The indexes passed to summaryOf
    // and setExpanded count in this order.
    const auto& groups = view.groups();
    ASSERT_EQ(groups.size(), 6u);
    // Level 0: sum and count; level 1: sum, max and average. Null amounts are skipped.
    EXPECT_EQ(summaryOf(0), q("BETRAG=18,00,MENGE=3"));
    // The same 5.5 appears twice: the format "0.00" makes the sum 5,50, while the average has no
    // format and shows 5,5.
    EXPECT_EQ(summaryOf(1), q("BETRAG=5,50,MENGE=2,BETRAG=5,5"));
    // DE in NL 1 holds Meier and Schulz: 10 + 2.5 = 12.5, the larger of the quantities 1 and 3,
    // and 12.5 / 2 = 6.25.
    EXPECT_EQ(summaryOf(2), q("BETRAG=12,50,MENGE=3,BETRAG=6,25"));
    EXPECT_EQ(summaryOf(3), q("BETRAG=100,00,MENGE=2"));
    // The one CH record has no amount. With nothing to add up, sum and average are empty texts and
    // not 0,00, while the quantity 5 is still evaluated.
    EXPECT_EQ(summaryOf(4), q("BETRAG=,MENGE=5,BETRAG="));

    col("BETRAG")->footerKind = SummaryKind::Sum;
    col("BETRAG")->footerFormat = q("0.0");
    col("MENGE")->footerKind = SummaryKind::Min;
    // The footer covers the records of both branches: 10 + 5.5 + 2.5 + 100 = 118, with the null
    // amount left out. It uses the column's own kind and format, independent of groupSummaries.
    EXPECT_EQ(view.footerText(col("BETRAG")), q("118,0"));
    EXPECT_EQ(view.footerText(col("MENGE")), q("1"));

    // Collapsing one group hides its rows only; collapse all closes everything.
    view.setExpanded(0, false);
    // Group 0 is NL 1. Its sub-groups disappear with it, while NL 2 and the groups below it stay
    // open.
    EXPECT_EQ(rowsText(), q("G0:1|G0:2|G1:CH|Bäcker|G1:DE|Müller"));
    view.collapseAll();
    EXPECT_EQ(rowsText(), q("G0:1|G0:2"));
    // Expanding only the top level shows the sub-groups closed.
    view.expandAll(false);
    EXPECT_EQ(rowsText(), q("G0:1|G1:AT|G1:DE|G0:2|G1:CH|G1:DE"));
}

TEST_F(OrdersFixture, SortingFocusAndTheDatasetPosition) {
    col("NAME")->setSortOrder(GridSortOrder::Descending);
    // huber stands between Meier and Bäcker, so case does not count. Ordered by character code,
    // the lower-case h would come first in a descending list.
    EXPECT_EQ(rowsText(), q("Schulz|Müller|Meier|huber|Bäcker"));
    // Reading the rows never moved the dataset; focusing a row does (sync mode).
    EXPECT_EQ(table.fieldByName(q("NAME"))->asString(), q("Meier"));
    // Row indexes count the rows as shown, record indexes the table's records. Row 1 of the sorted
    // list is Müller, who is record 3 in the table.
    view.setFocusedRowIndex(1);
    EXPECT_EQ(table.fieldByName(q("NAME"))->asString(), q("Müller"));
    EXPECT_EQ(view.focusedRecordIndex(), 3);
    // A record inside a collapsed group opens its group.
    col("NL")->setGroupIndex(0);
    // Record 4 is Bäcker in NL 2. Opening that group gives the rows G0:1, G0:2, Müller, Bäcker,
    // hence row index 3; NL 1 stays closed, and the descending sort still holds inside the group.
    view.setFocusedRecordIndex(4);
    EXPECT_EQ(rowsText(), q("G0:1|G0:2|Müller|Bäcker"));
    EXPECT_EQ(view.focusedRowIndex(), 3);
    // The field was defined as "NAME" and is found as "name", so the lookup does not depend on
    // case.
    EXPECT_EQ(view.focusedRecord()->value(q("name")).toString(), q("Bäcker"));
}

TEST_F(OrdersFixture, IndexesOutOfRangeNameIndexAndCount) {
    // Catches EListError alone. An exception of another type escapes and fails the test, and a
    // call that does not throw yields "no error", which matches none of the expected messages.
    const auto messageOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const qz::rtl::EListError& e) {
            return e.message();
        }
        return q("no error");
    };
    // With six columns the valid indexes are 0 to 5, so 6 is the first one out of range. The row
    // index 5 below is the same edge for five rows.
    EXPECT_EQ(messageOf([&] { view.column(6); }), q("Column index out of bounds (6, count 6)"));
    EXPECT_EQ(messageOf([&] { view.setFocusedRowIndex(5); }), q("Row index out of bounds (5, count 5)"));
    EXPECT_EQ(messageOf([&] { view.setFocusedRecordIndex(-2); }),
              q("Record index out of bounds (-2, count 5)"));
    GridControl grid;
    EXPECT_EQ(messageOf([&] { grid.view(0); }), q("View index out of bounds (0, count 0)"));
}

TEST_F(OrdersFixture, EditsInProgressKeepTheSnapshotAndAreNotPosted) {
    // Reads the rows once before the edit begins, so that there is an unedited state for the view
    // to hold on to.
    ASSERT_EQ(view.rowCount(), 5);
    table.edit();
    table.fieldByName(q("NAME"))->setAsString(q("Neu"));
    // A reload in the middle of an edit must neither post the record nor show the half-finished
    // "Neu". After table.post() the view picks up the new name without another reload.
    view.reload();
    EXPECT_EQ(table.state(), qz::db::Dataset::State::Edit);
    EXPECT_EQ(rowsText(), q("Meier|huber|Schulz|Müller|Bäcker"));
    table.post();
    EXPECT_EQ(rowsText(), q("Neu|huber|Schulz|Müller|Bäcker"));
}

// Each operator on a fixed Wednesday, 2025-01-01 (a week across New Year: Monday 2024-12-30).
TEST(GridFilter, OperatorsOnAFixedClock) {
    // 0.75 of a day is 18:00, while the sample for this day carries noon. Today has to match it
    // all the same, so the operators must compare whole days.
    setGridClock([] { return day(2025, 1, 1) + 0.75; });
    struct Case {
        FilterOperator op;
        const char* value;
        const char* passes; // days (yyyymmdd) or texts that pass, comma-separated
    };
    // Kept in ascending order, because the passing days are joined in this order and compared as
    // one text. Many entries sit in pairs on either side of a limit, such as 2024-12-01 and
    // 2024-12-02 for Last30Days.
    const std::vector<qz::rtl::TDateTime> days = {
        day(2024, 11, 30), day(2024, 12, 1),  day(2024, 12, 2),  day(2024, 12, 22), day(2024, 12, 23),
        day(2024, 12, 25), day(2024, 12, 29), day(2024, 12, 30), day(2024, 12, 31), day(2025, 1, 1) + 0.5,
        day(2025, 1, 2),   day(2025, 1, 5),   day(2025, 1, 6),   day(2025, 1, 19),  day(2025, 1, 20),
        day(2025, 1, 31),  day(2025, 2, 1),   day(2025, 2, 28),  day(2025, 12, 31), day(2026, 1, 1)};
    // The "days" operators count from today and leave today out: Last7Days is 12-25 to 12-31,
    // Next14Days 01-02 to 01-15. The "week" operators take whole weeks from Monday to Sunday
    // outside the current one: LastWeek is 12-23 to 12-29, LastTwoWeeks 12-16 to 12-29,
    // NextTwoWeeks 01-06 to 01-19. That is why 12-30 passes Last7Days but not LastWeek, and 01-20
    // fails NextTwoWeeks.
    const Case cases[] = {
        {FilterOperator::Yesterday, "", "20241231"},
        {FilterOperator::Today, "", "20250101"},
        {FilterOperator::Tomorrow, "", "20250102"},
        {FilterOperator::Last7Days, "", "20241225,20241229,20241230,20241231"},
        {FilterOperator::LastWeek, "", "20241223,20241225,20241229"},
        {FilterOperator::Last14Days, "", "20241222,20241223,20241225,20241229,20241230,20241231"},
        {FilterOperator::LastTwoWeeks, "", "20241222,20241223,20241225,20241229"},
        {FilterOperator::Last30Days, "", "20241202,20241222,20241223,20241225,20241229,20241230,20241231"},
        {FilterOperator::LastMonth, "",
         "20241201,20241202,20241222,20241223,20241225,20241229,20241230,20241231"},
        {FilterOperator::LastYear, "",
         "20241130,20241201,20241202,20241222,20241223,20241225,20241229,20241230,20241231"},
        {FilterOperator::InPast, "",
         "20241130,20241201,20241202,20241222,20241223,20241225,20241229,20241230,20241231"},
        {FilterOperator::ThisWeek, "", "20241230,20241231,20250101,20250102,20250105"},
        {FilterOperator::ThisMonth, "", "20250101,20250102,20250105,20250106,20250119,20250120,20250131"},
        {FilterOperator::ThisYear, "",
         "20250101,20250102,20250105,20250106,20250119,20250120,20250131,20250201,20250228,20251231"},
        {FilterOperator::Next7Days, "", "20250102,20250105,20250106"},
        {FilterOperator::NextWeek, "", "20250106"},
        {FilterOperator::Next14Days, "", "20250102,20250105,20250106"},
        {FilterOperator::NextTwoWeeks, "", "20250106,20250119"},
        {FilterOperator::Next30Days, "", "20250102,20250105,20250106,20250119,20250120,20250131"},
        {FilterOperator::NextMonth, "", "20250201,20250228"},
        {FilterOperator::NextYear, "", "20260101"},
        {FilterOperator::InFuture, "",
         "20250102,20250105,20250106,20250119,20250120,20250131,20250201,20250228,20251231,20260101"},
    };
    for (const Case& c : cases) {
        GridFilterItem item{q("D"), c.op, {}, {}};
        QStringList passed;
        for (qz::rtl::TDateTime d : days)
            if (filterItemPasses(item, Variant::fromDate(d), gridToday())) {
                int y, m, dd;
                qz::rtl::DecodeDate(d, y, m, dd);
                // Month and day are padded to two digits, so that 2025-01-02 becomes 20250102 as
                // in the table above.
                passed << q("%1%2%3").arg(y).arg(m, 2, 10, QLatin1Char('0')).arg(dd, 2, 10, QLatin1Char('0'));
            }
        const QString expected = q(c.passes);
        EXPECT_EQ(passed.join(QLatin1Char(',')), expected) << "operator " << int(c.op);
        // A record without a date passes none of these operators, not even the wide ones such as
        // InPast and InFuture.
        EXPECT_FALSE(filterItemPasses(item, Variant::null(), gridToday())) << "operator " << int(c.op);
    }
    // Takes the fixed clock out again. It is state shared by the whole test program, and later
    // tests would otherwise still read 2025-01-01.
    setGridClock({});
}

TEST_F(OrdersFixture, ValueOperatorsConvertToTheColumnsType) {
    struct Case {
        FilterOperator op;
        const char* field;
        const char* value;
        const char* rows;
    };
    // Values arrive as text and are converted to the column's type: "5,5" and "5.5" both mean 5.5,
    // so Less keeps 2.5 alone and LessEqual adds huber's 5.5. Texts compare without regard to
    // case, and both ends of a range belong to it. Bäcker's null amount fails Less and LessEqual
    // but passes NotBetween.
    const Case cases[] = {
        {FilterOperator::Equal, "LAND", "de", "Meier|Schulz|Müller"},
        {FilterOperator::NotEqual, "LAND", "DE", "huber|Bäcker"},
        // Numbers compare as numbers, not as texts ("9" > "10" would keep 10 and 100 out).
        {FilterOperator::Greater, "BETRAG", "9", "Meier|Müller"},
        {FilterOperator::Less, "BETRAG", "5,5", "Schulz"},
        {FilterOperator::LessEqual, "BETRAG", "5.5", "huber|Schulz"},
        {FilterOperator::GreaterEqual, "MENGE", "4", "Müller|Bäcker"},
        {FilterOperator::Like, "NAME", "m%", "Meier|Müller"},
        {FilterOperator::NotLike, "NAME", "%er", "Schulz"},
        {FilterOperator::Between, "MENGE", "2;4", "huber|Schulz|Müller"},
        {FilterOperator::NotBetween, "BETRAG", "3;20", "Schulz|Müller|Bäcker"},
        {FilterOperator::InList, "LAND", "at;ch", "huber|Bäcker"},
        {FilterOperator::NotInList, "MENGE", "1;5", "huber|Schulz|Müller"},
        {FilterOperator::Equal, "DATUM", "31.12.2024", "Schulz"},
    };
    for (const Case& c : cases) {
        // Without the clear, each case would be combined with the conditions of the cases before
        // it.
        view.filterRoot()->clear();
        view.filterRoot()->addItem(c.op, q(c.field), Variant(q(c.value)), q(c.value));
        EXPECT_EQ(rowsText(), q(c.rows)) << int(c.op) << " " << c.field << " " << c.value;
    }
    // Sub-lists with the group operators.
    view.filterRoot()->clear();
    // AT lets huber through, NL 2 lets Müller and Bäcker through; one match is enough in an Or
    // list.
    GridFilterList* any = view.filterRoot()->addList(FilterBoolOperator::Or);
    any->addItem(FilterOperator::Equal, q("LAND"), Variant(q("AT")), QString());
    any->addItem(FilterOperator::Equal, q("NL"), Variant(q("2")), QString());
    EXPECT_EQ(rowsText(), q("huber|Müller|Bäcker"));
    // NotAnd drops a record when both conditions hold, which is true of Bäcker alone (NL 2 and
    // CH). The root joins its two lists with And, so huber and Müller remain from the three above.
    GridFilterList* notBoth = view.filterRoot()->addList(FilterBoolOperator::NotAnd);
    notBoth->addItem(FilterOperator::Equal, q("NL"), Variant(q("2")), QString());
    notBoth->addItem(FilterOperator::Equal, q("LAND"), Variant(q("CH")), QString());
    EXPECT_EQ(rowsText(), q("huber|Müller"));
    // Switching the filter off keeps its conditions: five rows without it, and the same two again
    // once it is back on.
    view.setFilterActive(false);
    EXPECT_EQ(view.rowCount(), 5);
    view.setFilterActive(true);
    EXPECT_EQ(view.rowCount(), 2);

    // Values that do not convert name the column and the value.
    const auto errorOf = [&](const char* field, const char* value,
                             FilterOperator op = FilterOperator::Equal) {
        // The value is checked while the item is being added, so the error comes out of addItem
        // and not later, when the rows are read.
        try {
            view.filterRoot()->addItem(op, q(field), Variant(q(value)), QString());
        } catch (const qz::rtl::Exception& e) {
            return e.message();
        }
        return q("no error");
    };
    EXPECT_EQ(errorOf("MENGE", "zwei"),
              q("Filter on column MENGE: 'zwei' is not a valid value of the column's type"));
    EXPECT_EQ(errorOf("DATUM", "32.13.2024"),
              q("Filter on column DATUM: '32.13.2024' is not a valid value of the column's type"));
    // A range needs two values with a semicolon between them. "1" would convert to the column's
    // type, so the message speaks of the range instead.
    EXPECT_EQ(errorOf("MENGE", "1", FilterOperator::Between),
              q("Filter on column MENGE: '1' is not a range 'low;high'"));
    EXPECT_EQ(errorOf("NOPE", "1"), q("Filter: field 'NOPE' not found"));
}

TEST(GridMasterDetail, DetailRowsFollowTheMastersFocusedRecord) {
    qz::memtable::MemTable master, detail;
    master.fieldDefs().add(q("ID"), FieldType::Integer);
    master.fieldDefs().add(q("NAME"), FieldType::String, 10);
    master.open();
    master.appendRecord({Variant(1), Variant(q("eins"))});
    master.appendRecord({Variant(2), Variant(q("zwei"))});
    detail.fieldDefs().add(q("MASTER"), FieldType::Integer);
    detail.fieldDefs().add(q("POS"), FieldType::String, 10);
    detail.open();
    // Master 1 has the rows a and c, which are not adjacent, and master 2 has b. Row d belongs to
    // a master 3 that does not exist and must never show.
    for (const auto& [m, p] :
         std::vector<std::pair<int, const char*>>{{1, "a"}, {2, "b"}, {1, "c"}, {3, "d"}})
        detail.appendRecord({Variant(m), Variant(q(p))});
    // Declared before the grid, so that the data sources outlive the views that use them.
    qz::db::DataSource ms, ds;
    ms.setDataSet(&master);
    ds.setDataSet(&detail);

    GridControl grid;
    GridLevel* top = grid.addLevel(nullptr, q("top"));
    GridLevel* child = grid.addLevel(top, q("child"));
    // Creating a view with the grid as argument is enough to add it to the grid's list, in order
    // of creation: dv becomes view 1. The levels assigned below decide which view is the master.
    auto* mv = new GridTableView(&grid);
    auto* dv = new GridTableView(&grid);
    mv->setDataSource(&ms);
    dv->setDataSource(&ds);
    top->setView(mv);
    child->setView(dv);
    mv->createAllItems();
    dv->createAllItems();
    // The two names form a pair: a detail row shows when its MASTER equals the ID of the focused
    // master record.
    dv->masterKeyFieldNames = q("ID");
    dv->detailKeyFieldNames = q("MASTER");
    ASSERT_EQ(grid.viewCount(), 2);
    EXPECT_EQ(grid.view(1), dv);

    const auto detailText = [&] {
        QStringList out;
        for (const auto& r : dv->rows())
            out << dv->displayText(r.index, 1);
        return out.join(QLatin1Char(','));
    };
    EXPECT_EQ(detailText(), QString()); // no master record focused yet
    mv->setFocusedRowIndex(0);
    EXPECT_EQ(detailText(), q("a,c"));
    // Moving the master's focus is all it takes. The detail rows change from a,c to b without a
    // reload or any call on dv.
    mv->setFocusedRowIndex(1);
    EXPECT_EQ(detailText(), q("b"));
}

} // namespace
