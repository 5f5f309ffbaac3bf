// Conformance of tables and queries on every driver: navigation, editing, locate, filters,
// order, master/detail and bookmarks.
#include "db_fixture.h"

namespace qz::db::test {

using qz::rtl::Variant;

// The numbers go in unsorted, so a sorted result can only come from the index and not from the
// order of insertion.
TEST_P(DbTest, NavigatesInIndexOrderWithExactCountAndFlags) {
    for (int n : {30, 10, 50, 20, 40})
        addAddress(n, QStringLiteral("k%1").arg(n));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    EXPECT_EQ(t->recordCount(), 5);
    EXPECT_TRUE(t->bof());
    EXPECT_FALSE(t->eof());
    EXPECT_EQ(t->recNo(), 1);
    // Reading starts at the current record, here the first, and ends when next() finds nothing
    // further.
    EXPECT_EQ(column(*t, QStringLiteral("k_kurz")), QStringList({"k10", "k20", "k30", "k40", "k50"}));
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 50); // Eof stays on the last record

    // last() sets Eof at once, without a next() that fails.
    t->last();
    EXPECT_TRUE(t->eof());
    QStringList back;
    // Bof is not yet set on arriving at the first record, only when prior() can go no further.
    // Otherwise the loop would end before collecting k10.
    while (!t->bof()) {
        back << t->fieldByName(QStringLiteral("K_KURZ"))->asString();
        t->prior();
    }
    EXPECT_EQ(back, QStringList({"k50", "k40", "k30", "k20", "k10"}));

    t->setRecNo(3);
    EXPECT_EQ(t->fieldByName(QStringLiteral("k_nummer"))->asInteger(), 30);
    // moveBy() returns the distance really moved: from record 3 of 5 only 2 steps forward are
    // possible, and from record 5 only 4 back, hence -4 below.
    EXPECT_EQ(t->moveBy(10), 2);
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(t->moveBy(-10), -4);
    EXPECT_TRUE(t->bof());

    // The natural order and the order by field names.
    t->setIndexName(QStringLiteral("ADS_DEFAULT"));
    // Changing the order keeps the current record, so the test returns to the start before it
    // reads the whole list.
    t->first();
    // ADS_DEFAULT gives the records in the order they were inserted.
    EXPECT_EQ(column(*t, QStringLiteral("K_NUMMER")), QStringList({"30", "10", "50", "20", "40"}));
    t->setIndexFieldNames(QStringLiteral("K_KURZ"));
    t->first();
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_KURZ"))->asString(), QStringLiteral("k10"));

    // A query reads the same records.
    auto q = query(QStringLiteral("SELECT k_nummer, k_kurz FROM adressen ORDER BY k_nummer DESC"));
    // The columns are written in lower case in the statement and asked for in upper case below:
    // field names are found regardless of case.
    q->open();
    EXPECT_EQ(q->recordCount(), 5);
    EXPECT_EQ(column(*q, QStringLiteral("K_KURZ")), QStringList({"k50", "k40", "k30", "k20", "k10"}));
}

// NULL is the lowest value in a table's index order on every driver, and a record posted into
// the view lands where the database would order it.
TEST_P(DbTest, NullComesFirstInIndexOrder) {
    // Left to themselves the databases disagree: in ascending order SQLite puts NULL first and
    // PostgreSQL puts it last.
    for (int n : {10, 30, 20})
        addAddress(n, QStringLiteral("k%1").arg(n));
    conn_->execute(QStringLiteral("UPDATE adressen SET k_kurz = NULL WHERE k_nummer = 30"));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_KURZ"));
    t->open();
    // Record 30 has the highest number but no K_KURZ, so it leads; k10 and k20 follow.
    EXPECT_EQ(column(*t, QStringLiteral("K_NUMMER")), QStringList({"30", "10", "20"}));
    // k15 belongs between k10 and k20. The view must place the posted record there itself, as the
    // table is not reopened.
    t->append();
    t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(15);
    t->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("k15"));
    t->post();
    t->first();
    EXPECT_EQ(column(*t, QStringLiteral("K_NUMMER")), QStringList({"30", "10", "15", "20"}));
    // A NULL at the start of the index must not disturb the search for a later key.
    EXPECT_TRUE(t->locate(QStringLiteral("K_KURZ"), Variant(QStringLiteral("k20"))));
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 20);
}

TEST_P(DbTest, EmptyDatasetHasBothFlagsAndNoRecord) {
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    EXPECT_TRUE(t->isEmpty());
    EXPECT_TRUE(t->eof());
    EXPECT_TRUE(t->bof());
    // Record numbers start at 1, so -1 cannot be mistaken for a position.
    EXPECT_EQ(t->recNo(), -1);
    // Reading a field without a record gives NULL and does not throw.
    EXPECT_TRUE(t->fieldByName(QStringLiteral("K_KURZ"))->isNull());
    // Moving in an empty dataset does nothing, whereas deleting is an error.
    t->next();
    t->prior();
    EXPECT_THROW(t->deleteRecord(), EDatabaseError);
    // Edit on an empty dataset starts a new record.
    t->edit();
    EXPECT_EQ(t->state(), Dataset::State::Insert);
    // Drops the record that edit() started; nothing has been written.
    t->cancel();
}

// Covers what a posted record looks like afterwards: its place in the index order, column
// defaults, and the number the database assigned. The values are read from the dataset and again
// by SQL, so that the view and the stored row are both checked.
TEST_P(DbTest, AppendPostsInOrderAndReadsBackWhatTheDatabaseStored) {
    for (int n : {10, 30})
        addAddress(n, QStringLiteral("k%1").arg(n));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    std::vector<QString> events;
    // The handlers write into a list, which shows their order as well as that each ran once.
    t->beforePost = [&](Dataset&) { events.push_back(QStringLiteral("beforePost")); };
    t->afterPost = [&](Dataset&) { events.push_back(QStringLiteral("afterPost")); };
    t->open();
    t->append();
    EXPECT_EQ(t->state(), Dataset::State::Insert);
    t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(20);
    t->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("neu"));
    t->post();
    EXPECT_EQ(t->state(), Dataset::State::Browse);
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("beforePost"), QStringLiteral("afterPost")}));
    EXPECT_EQ(t->recordCount(), 3);
    // 20 lands between 10 and 30 although it was appended, and it remains the current record.
    EXPECT_EQ(t->recNo(), 2); // placed by the index
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_KURZ"))->asString(), QStringLiteral("neu"));
    // Column defaults of the database arrive in the record.
    EXPECT_EQ(t->fieldByName(QStringLiteral("MWST"))->asBoolean(), true);
    // Neither MWST nor NL was set above, so their values can only have come from the database
    // after the post.
    EXPECT_EQ(t->fieldByName(QStringLiteral("NL"))->asInteger(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = 20")).toString(),
              QStringLiteral("neu"));

    // Records appended one after another that set other columns each: a column a record leaves
    // out gets its default (or stays empty), never what the record before it set.
    struct Appended {
        int number;
        const char* kurz; // null: not set
        int nl;           // -1: not set
    };
    // The order of the rows matters: 41 sets neither column right after 40 set both, and 43 leaves
    // out NL right after 42 set it to 7. A value carried over would show as "a" or 7.
    for (const Appended& a :
         {Appended{40, "a", 7}, Appended{41, nullptr, -1}, Appended{42, "c", 7}, Appended{43, "d", -1}}) {
        t->append();
        t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(a.number);
        if (a.kurz) t->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QString::fromLatin1(a.kurz));
        if (a.nl >= 0) t->fieldByName(QStringLiteral("NL"))->setAsInteger(a.nl);
        t->post();
        // 0 is the column's default, expected where the record leaves NL out.
        const int nl = a.nl >= 0 ? a.nl : 0;
        EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), a.number);
        EXPECT_EQ(t->fieldByName(QStringLiteral("NL"))->asInteger(), nl) << a.number;
        EXPECT_EQ(t->fieldByName(QStringLiteral("K_KURZ"))->isNull(), a.kurz == nullptr) << a.number;
        EXPECT_EQ(t->fieldByName(QStringLiteral("MWST"))->asBoolean(), true) << a.number;
        // The dataset could show the right value while the row holds another, so the stored row is
        // read too.
        EXPECT_EQ(scalar(QStringLiteral("SELECT nl FROM adressen WHERE k_nummer = ?"), {a.number}).toInt(),
                  nl);
        EXPECT_EQ(
            scalar(QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = ?"), {a.number}).isNull(),
            a.kurz == nullptr);
    }
    // The 3 records from before and the 4 appended here.
    EXPECT_EQ(t->recordCount(), 7);

    // Auto-increment fields are filled by the database and cannot be written.
    auto k = table(QStringLiteral("KD03"));
    k->open();
    k->append();
    // The refusal comes from the kind of field and not from the state, since the dataset is in
    // Insert here.
    EXPECT_THROW(k->fieldByName(QStringLiteral("MINDEX"))->setAsInteger(5), EDatabaseError);
    k->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("Frau Meier"));
    k->post();
    // The number is known only after the post, when the record has been read back. The connection
    // reports the same value as its last one.
    const int id = k->fieldByName(QStringLiteral("MINDEX"))->asInteger();
    EXPECT_GT(id, 0);
    EXPECT_EQ(conn_->lastAutoIncValue(), id);
}

// The steps build on each other: the records start as 1, 2, 3, become 2, 3, 9 when a key is
// changed, and end as 3, 9 after the delete.
TEST_P(DbTest, EditCancelDeleteAndOldValue) {
    for (int n : {1, 2, 3})
        addAddress(n, QStringLiteral("k%1").arg(n));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    t->setRecNo(2);
    t->edit();
    // The Field object belongs to the column and not to one record, so the pointer is fetched once
    // and used to the end of the test.
    Field* kurz = t->fieldByName(QStringLiteral("K_KURZ"));
    kurz->setAsString(QStringLiteral("geaendert"));
    // oldValue() keeps the value from before the edit while the field already shows the new one.
    EXPECT_EQ(kurz->oldValue().toString(), QStringLiteral("k2"));
    EXPECT_TRUE(t->modified());
    // Puts the stored value back into the field; no statement has changed the row.
    t->cancel();
    EXPECT_EQ(kurz->asString(), QStringLiteral("k2"));

    t->edit();
    kurz->setAsString(QStringLiteral("geaendert"));
    t->next(); // moving posts the change
    EXPECT_EQ(t->state(), Dataset::State::Browse);
    EXPECT_EQ(scalar(QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = 2")).toString(),
              QStringLiteral("geaendert"));

    // Changing the key moves the record to its new place.
    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(9);
    t->post();
    // With 1 changed to 9 the order is 2, 3, 9. The changed record stays current and is now the
    // third.
    EXPECT_EQ(t->recNo(), 3);
    t->first();
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 2);

    // Deletes record 2 at the first place. The one after it, 3, moves up and becomes current.
    t->deleteRecord();
    EXPECT_EQ(t->recordCount(), 2);
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen")).toInt(), 2);

    // Writing outside edit state is refused.
    EXPECT_THROW(kurz->setAsString(QStringLiteral("x")), EDatabaseError);
}

// A refused post must lose nothing: the dataset stays in Insert with the typed values, so the user
// can correct the key and post again.
TEST_P(DbTest, FailingPostKeepsTheRecordAndWritesNothing) {
    addAddress(1, QStringLiteral("eins"));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    t->append();
    t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(1); // the unique index refuses it
    t->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("zwei"));
    try {
        t->post();
        // Reached only if post() did not throw; without it the test would pass silently.
        FAIL() << "post must fail";
    } catch (const EDatabaseError& e) {
        // The message must name the table, in whatever case the database reports it.
        EXPECT_TRUE(e.message().contains(QStringLiteral("ADRESSEN"), Qt::CaseInsensitive))
            << e.message().toStdString();
    }
    EXPECT_EQ(t->state(), Dataset::State::Insert);
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_KURZ"))->asString(), QStringLiteral("zwei"));
    // Still the one record from the start, so the refused one left nothing behind.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen")).toInt(), 1);
    // Corrects only the key; the text typed before the failure is posted along with it.
    t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(2);
    t->post();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen")).toInt(), 2);

    // A required column without default must have a value.
    auto k = table(QStringLiteral("NLDATEN00"));
    k->open();
    k->append();
    k->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("Zentrale"));
    k->post(); // NL has a default
    // NL was not set, so the 0 was filled in by the database.
    EXPECT_EQ(k->fieldByName(QStringLiteral("NL"))->asInteger(), 0);

    // A field the caller makes required is checked before anything is written; made optional
    // again, it is not.
    const int rows = scalar(QStringLiteral("SELECT count(*) FROM nldaten00")).toInt();
    Field* name = k->fieldByName(QStringLiteral("NAME"));
    // Required comes first, so the second round also shows that the rule can be lifted again on an
    // open dataset.
    for (const bool required : {true, false}) {
        k->append();
        k->fieldByName(QStringLiteral("NL"))->setAsInteger(1);
        name->setRequired(required);
        if (required) {
            EXPECT_THROW(k->post(), EDatabaseError);
            // As with a refusal by the database, the record stays open for correction.
            EXPECT_EQ(k->state(), Dataset::State::Insert);
            // Gives up the refused record, so that the second round starts a new one.
            k->cancel();
        } else {
            k->post();
        }
    }
    // Only the round with the optional field stored a row.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM nldaten00")).toInt(), rows + 1);
}

// meier and MEIER differ in case only and stand at 7 and 9, so the number found tells which rule
// was applied.
TEST_P(DbTest, LocateFindsByKeyWithCaseAndPartialOptions) {
    addAddress(5, QStringLiteral("Mueller"), QStringLiteral("Müller GmbH"), QStringLiteral("München"));
    addAddress(7, QStringLiteral("meier"), QStringLiteral("Meier"), QStringLiteral("Berlin"));
    addAddress(9, QStringLiteral("MEIER"), QStringLiteral("Meier AG"), QStringLiteral("Bonn"));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();

    struct Case {
        const char* fields;
        QList<Variant> values;
        LocateOptions options;
        int expected; // K_NUMMER, 0 = not found
    };
    // "Meier" matches no K_KURZ exactly, as the stored texts are meier and MEIER. Without regard
    // to case both match, and 7 wins because it comes first in the index order. With several
    // fields, all values must match the same record: Meier AG is in Bonn, so the pair with Berlin
    // fails. A null value looks for an empty field; no record has a K_ORTSTEIL, so the first one,
    // 5, is found.
    const Case cases[] = {
        {"K_NUMMER", {Variant(9)}, 0, 9},
        {"K_NUMMER", {Variant("7")}, 0, 7}, // text converted to the field's type
        {"K_NUMMER", {Variant(8)}, 0, 0},
        {"K_KURZ", {Variant("MEIER")}, 0, 9},
        {"K_KURZ", {Variant("Meier")}, 0, 0},
        {"K_KURZ", {Variant("Meier")}, loCaseInsensitive, 7},
        {"K_KURZ", {Variant("Mue")}, loPartialKey, 5},
        {"K_KURZ", {Variant("mue")}, loPartialKey, 0},
        {"K_KURZ", {Variant("mue")}, loPartialKey | loCaseInsensitive, 5},
        {"K_NAME;K_ORT", {Variant("Meier AG"), Variant("Bonn")}, 0, 9},
        {"K_NAME;K_ORT", {Variant("Meier AG"), Variant("Berlin")}, 0, 0},
        {"K_ORT", {Variant("MÜNCHEN")}, loCaseInsensitive, 5},
        {"K_ORTSTEIL", {Variant::null()}, 0, 5},
    };
    for (const Case& c : cases) {
        // Starts each case from record 1, so that a failed search can be checked for leaving the
        // position alone.
        t->first();
        const bool found = t->locate(QString::fromLatin1(c.fields), c.values, c.options);
        // The expected number 0 stands for "not found", which works because no record has that
        // number.
        EXPECT_EQ(found, c.expected != 0) << c.fields << " " << c.values.first().toString().toStdString();
        if (found) {
            EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), c.expected) << c.fields;
        } else {
            EXPECT_EQ(t->recNo(), 1); // not found: the position stays
        }
    }
    EXPECT_EQ(t->lookup(QStringLiteral("K_NUMMER"), {Variant(7)}, QStringLiteral("K_ORT")).toString(),
              QStringLiteral("Berlin"));
    // A lookup without a hit gives null and does not throw.
    EXPECT_TRUE(t->lookup(QStringLiteral("K_NUMMER"), {Variant(8)}, QStringLiteral("K_ORT")).isNull());
    EXPECT_EQ(t->recNo(), 1); // lookup does not move

    // The same on a query held in memory.
    auto q = query(QStringLiteral("SELECT * FROM adressen"));
    q->open();
    for (const Case& c : cases) {
        // There is no first() in this loop: the search has to cover the whole dataset wherever it
        // stands. After the first case the query is on 9, and the second must still find 7 before
        // it.
        const bool found = q->locate(QString::fromLatin1(c.fields), c.values, c.options);
        EXPECT_EQ(found, c.expected != 0) << "query " << c.fields;
        if (found) {
            EXPECT_EQ(q->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), c.expected);
        }
    }
    // An unknown field and a value that cannot be converted are errors of different types. The
    // text "7" was accepted for the same field above because it is a number.
    EXPECT_THROW(t->locate(QStringLiteral("NOSUCH"), Variant(1)), EDatabaseError);
    EXPECT_THROW(t->locate(QStringLiteral("K_NUMMER"), Variant("abc")), qz::rtl::EConvertError);
}

// An open table must also find records that were stored after it was opened. A hit by locate() or
// a lookup takes the record into the view at its place in the index.
TEST_P(DbTest, LookUpsSeeRecordsStoredByAnotherConnectionAfterOpen) {
    // The second connection has the collation of the first but its own session, so the fixture's
    // table learns nothing of its inserts.
    auto other = newConnection();
    other->open();
    auto store = [&](int number, const char* kurz, const char* ort) {
        other->execute(QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz, k_ort) VALUES (?, ?, ?)"),
                       {Variant(number), Variant(QString::fromUtf8(kurz)), Variant(QString::fromUtf8(ort))});
    };
    // Empty when opened.
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    // The rest depends on a view that was empty when opened, hence an ASSERT that ends the test.
    ASSERT_EQ(t->recordCount(), 0);
    store(20, "zwanzig", "Bonn");
    EXPECT_EQ(t->lookup(QStringLiteral("K_NUMMER"), {Variant(20)}, QStringLiteral("K_ORT")).toString(),
              QStringLiteral("Bonn"));
    ASSERT_TRUE(t->locate(QStringLiteral("K_NUMMER"), Variant(20)));
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_KURZ"))->asString(), QStringLiteral("zwanzig"));
    // Lookup and locate both met record 20, yet it counts once.
    EXPECT_EQ(t->recordCount(), 1);

    // Records before and after the current one in the index order; the current record stays
    // current while a lookup takes another one in before it.
    store(10, "zehn", "Köln");
    store(30, "dreißig", "Kiel");
    // The values come in the order in which the result fields are named: number first, then town.
    const QList<Variant> ten =
        t->lookupValues(QStringLiteral("K_KURZ"), {Variant("zehn")}, QStringLiteral("K_NUMMER;K_ORT"));
    ASSERT_EQ(ten.size(), 2);
    EXPECT_EQ(ten[0].toString() + ten[1].toString(), QStringLiteral("10Köln"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 20);
    // Record 10 now stands before it, so the number of the current record rises from 1 to 2
    // although the record is the same.
    EXPECT_EQ(t->recNo(), 2);
    ASSERT_TRUE(
        t->locate(QStringLiteral("K_KURZ"), Variant(QString::fromUtf8("DREIßIG")), loCaseInsensitive));
    EXPECT_EQ(t->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 30);
    // The order is now 10, 20, 30, so 30 is the third.
    EXPECT_EQ(t->recNo(), 3);
    // Taken in once, in the index order, and edited like any other record.
    ASSERT_TRUE(t->locate(QStringLiteral("K_NUMMER"), Variant(10)));
    // Record 10 was already taken in by the lookup; a second copy would make this 4.
    EXPECT_EQ(t->recordCount(), 3);
    // Starts at 10 because locate() has just moved there.
    EXPECT_EQ(column(*t, QStringLiteral("K_NUMMER")), (QStringList{"10", "20", "30"}));
    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("K_ORT"))->setAsString(QStringLiteral("Aachen"));
    t->post();
    // Shows that the edit reached the row the other connection had inserted.
    EXPECT_EQ(scalar(QStringLiteral("SELECT k_ort FROM adressen WHERE k_nummer = 10")).toString(),
              QStringLiteral("Aachen"));

    // A record deleted by the other connection is no longer found.
    other->execute(QStringLiteral("DELETE FROM adressen WHERE k_nummer = 30"));
    // The view took in record 30 earlier, so a search among the records it holds would still find
    // it. The result has to follow the database.
    EXPECT_FALSE(t->locate(QStringLiteral("K_NUMMER"), Variant(30)));
    EXPECT_TRUE(t->lookup(QStringLiteral("K_NUMMER"), {Variant(30)}, QStringLiteral("K_ORT")).isNull());

    // A filtered view takes in only records of its filter.
    auto f = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    // Set before opening, so the view starts with record 20 alone: 10 has moved to Aachen.
    f->setFilter(QStringLiteral("K_ORT = 'Bonn'"));
    f->setFiltered(true);
    f->open();
    store(40, "vierzig", "Bonn");
    store(50, "fünfzig", "Jena");
    EXPECT_TRUE(f->locate(QStringLiteral("K_NUMMER"), Variant(40)));
    // Record 50 exists in the table, but Jena does not pass the filter. The position stays on 40.
    EXPECT_FALSE(f->locate(QStringLiteral("K_NUMMER"), Variant(50)));
    // Reads from the current record 40 to the end; only after first() does the list begin with 20.
    EXPECT_EQ(column(*f, QStringLiteral("K_NUMMER")), QStringList{"40"});
    f->first();
    EXPECT_EQ(column(*f, QStringLiteral("K_NUMMER")), (QStringList{"20", "40"}));
}

// The same filter texts run against a table and a query, and the results must agree down to NULLs,
// wildcards and conversions.
TEST_P(DbTest, FiltersGiveTheSameRecordsInTheDatabaseAndInMemory) {
    addAddress(1, QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("Berlin"));
    addAddress(2, QStringLiteral("beta"), QStringLiteral("Beta"), QStringLiteral("Bonn"));
    // The null town becomes SQL NULL, which several cases below depend on.
    addAddress(3, QStringLiteral("gamma"), QStringLiteral("Gamma"), QString());
    addAddress(4, QStringLiteral("Delta"), QStringLiteral("Delta"), QStringLiteral("München"));
    // Only record 2 gets a date, so it is the only one that a condition on IODATUM can match.
    conn_->execute(QStringLiteral("UPDATE adressen SET iodatum = '2024-03-05 10:00:00' WHERE k_nummer = 2"));
    struct Case {
        const char* filter;
        bool caseInsensitive;
        const char* expected;
    };
    // A comparison with NULL is neither true nor false, so NOT (K_ORT = 'Bonn') leaves out record
    // 3, which has no town. With = and <> a trailing * compares only the beginning. LIKE ignores
    // case without the option, so 'b%' finds Berlin and Bonn, while = 'delta' needs the option to
    // find Delta. Text is converted for number fields, and dates may be written in the German or
    // the ISO form.
    const Case cases[] = {
        {"K_NUMMER = 2", false, "2"},
        {"K_NUMMER > 1 AND K_NUMMER < 4", false, "2,3"},
        {"K_NUMMER = '3'", false, "3"},
        {"K_KURZ = 'delta'", false, ""},
        {"K_KURZ = 'delta'", true, "4"},
        {"K_KURZ = 'b*'", false, "2"},
        {"K_KURZ <> 'b*'", false, "1,3,4"},
        {"K_ORT IS NULL", false, "3"},
        {"NOT (K_ORT = 'Bonn')", false, "1,4"},
        {"K_ORT = 'Bonn' OR K_NUMMER IN (1, 3)", false, "1,2,3"},
        {"UPPER(K_ORT) = 'MÜNCHEN'", false, "4"},
        {"K_ORT LIKE 'b%'", false, "1,2"},
        {"K_NUMMER LIKE '3%'", false, "3"},
        {"K_NUMMER BETWEEN 2 AND 3", false, "2,3"},
        {"IODATUM >= '01.03.2024'", false, "2"},
        {"IODATUM < '2024-03-01'", false, ""},
        {"SGESPERRT = FALSE", false, "1,2,3,4"},
        {"K_NUMMER * 2 = 6", false, "3"},
    };
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    auto q = query(QStringLiteral("SELECT * FROM adressen ORDER BY k_nummer"));
    t->open();
    q->open();
    // Both are handled through the base class, so the loop can use nothing that only one of them
    // offers.
    for (Dataset* ds : {static_cast<Dataset*>(t.get()), static_cast<Dataset*>(q.get())}) {
        for (const Case& c : cases) {
            FilterOptions o;
            o.caseInsensitive = c.caseInsensitive;
            ds->setFilterOptions(o);
            ds->setFilter(QString::fromUtf8(c.filter));
            ds->setFiltered(true);
            // There is no first() before this. The previous case left the dataset at its end, so
            // applying a filter has to go to the first matching record: after "2" the next case
            // expects "2,3".
            EXPECT_EQ(column(*ds, QStringLiteral("K_NUMMER")).join(QLatin1Char(',')),
                      QString::fromLatin1(c.expected))
                << ds->metaObject()->className() << ": " << c.filter;
            // Skipping empty parts makes the expected text "" count as 0 records; a plain split
            // would give 1.
            EXPECT_EQ(ds->recordCount(),
                      int(QString::fromLatin1(c.expected).split(QLatin1Char(','), Qt::SkipEmptyParts).size()))
                << c.filter;
        }
        ds->setFiltered(false);
        // Switching the filter off brings all four records back, although the filter text is still
        // set.
        EXPECT_EQ(ds->recordCount(), 4);
    }

    // A filter written in code.
    t->onFilterRecord = [](Dataset& ds, bool& accept) {
        accept = ds.fieldByName(QStringLiteral("K_NUMMER"))->asInteger() % 2 == 0;
    };
    // The text is cleared so that the handler alone decides; it accepts the even numbers.
    t->setFilter(QString());
    t->setFiltered(true);
    EXPECT_EQ(column(*t, QStringLiteral("K_NUMMER")).join(QLatin1Char(',')), QStringLiteral("2,4"));
    EXPECT_TRUE(t->locate(QStringLiteral("K_NUMMER"), Variant(4)));
    // Record 3 exists but is hidden by the handler, so locate() must not find it.
    EXPECT_FALSE(t->locate(QStringLiteral("K_NUMMER"), Variant(3)));

    // A record posted outside the filter leaves the view.
    t->onFilterRecord = nullptr;
    t->setFilter(QStringLiteral("K_ORT = 'Bonn'"));
    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("K_ORT"))->setAsString(QStringLiteral("Köln"));
    t->post();
    // Record 2 was the only one in Bonn. Once it is moved to Köln, nothing is left in the view.
    EXPECT_EQ(t->recordCount(), 0);

    // Bad filters name the problem.
    EXPECT_THROW(t->setFilter(QStringLiteral("K_NUMMER = ")), EDatabaseError);
    try {
        t->setFilter(QStringLiteral("NOSUCH = 1"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("NOSUCH"))) << e.message().toStdString();
    }
}

// The master keys cover several, none and one detail record: 1 has two debtors, 2 has none and 3
// has one.
TEST_P(DbTest, DetailFollowsTheMaster) {
    for (int n : {1, 2, 3})
        addAddress(n, QStringLiteral("k%1").arg(n));
    addDebtor(1, QStringLiteral("D-1a"));
    addDebtor(1, QStringLiteral("D-1b"));
    addDebtor(3, QStringLiteral("D-3"));
    auto master = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    // Declared before the details that keep its address, so it is destroyed after them.
    DataSource source;
    source.setDataSet(master.get());
    auto detail = table(QStringLiteral("KD_DEB"), QStringLiteral("K_NUMMER"));
    detail->setMasterSource(&source);
    detail->setMasterFields(QStringLiteral("K_NUMMER"));
    master->open();
    detail->open();
    // The master opened on record 1, so the detail starts with that record's two debtors.
    EXPECT_EQ(detail->recordCount(), 2);
    master->next();
    // Master record 2 has no debtors. The detail has to become empty and not keep the previous
    // records.
    EXPECT_EQ(detail->recordCount(), 0);
    EXPECT_TRUE(detail->eof());
    master->next();
    EXPECT_EQ(column(*detail, QStringLiteral("DEBITOR")), QStringList({"D-3"}));

    // A new detail record takes the master's key.
    detail->append();
    // The key is there right after append(), before the post, without being set by the caller.
    EXPECT_EQ(detail->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 3);
    detail->fieldByName(QStringLiteral("DEBITOR"))->setAsString(QStringLiteral("D-3b"));
    detail->post();
    EXPECT_EQ(detail->recordCount(), 2);

    // With the master's controls disabled the detail waits.
    master->disableControls();
    master->first();
    // Still the two records of master 3, D-3 and D-3b, although the master is already on record 1.
    EXPECT_EQ(detail->recordCount(), 2);
    master->enableControls();
    EXPECT_EQ(detail->recordCount(), 2);
    // Masters 1 and 3 both have two debtors now, so the count does not tell them apart; the prefix
    // does. Only three characters are compared because either D-1a or D-1b may come first.
    EXPECT_EQ(detail->fieldByName(QStringLiteral("DEBITOR"))->asString().left(3), QStringLiteral("D-1"));

    // A query in memory can be a detail as well; an inactive master shows nothing.
    auto q = query(QStringLiteral("SELECT * FROM kd_deb"));
    q->setMasterSource(&source);
    q->setMasterFields(QStringLiteral("K_NUMMER"));
    q->open();
    // The statement selects four rows, and the master link reduces them to the two of master 1.
    EXPECT_EQ(q->recordCount(), 2);
    source.setEnabled(false);
    // A disabled source counts as having no master record, so the detail shows nothing, not all
    // rows.
    EXPECT_EQ(q->recordCount(), 0);
    source.setEnabled(true);
    EXPECT_EQ(q->recordCount(), 2);
    // Destroys the master while the source and two details still refer to it. The source must let
    // go of the pointer and the details must empty themselves.
    master.reset(); // the data source forgets the destroyed dataset
    EXPECT_EQ(source.dataSet(), nullptr);
    EXPECT_EQ(q->recordCount(), 0);
}

TEST_P(DbTest, BookmarksSurviveOrderAndFilterChanges) {
    for (int n : {5, 3, 8, 1})
        addAddress(n, QStringLiteral("k%1").arg(n));
    // The query comes first and changes nothing in the database; only the table's round deletes
    // record 5. In the opposite order the query would no longer find it.
    for (bool inMemory : {true, false}) {
        std::unique_ptr<Dataset> ds;
        if (inMemory)
            ds = query(QStringLiteral("SELECT * FROM adressen"));
        else
            ds = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
        ds->open();
        ASSERT_TRUE(ds->locate(QStringLiteral("K_NUMMER"), Variant(5)));
        // Taken on record 5 and used through all the changes below.
        const Bookmark bm = ds->bookmark();
        ASSERT_TRUE(bm.valid);
        // In the new order k1, k3, k5, k8 record 5 is the third, so the bookmark cannot rest on a
        // mere position.
        ds->setIndexFieldNames(QStringLiteral("K_KURZ"));
        EXPECT_EQ(ds->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(),
                  5); // the order change keeps the record
        ds->first();
        ds->setBookmark(bm);
        EXPECT_EQ(ds->fieldByName(QStringLiteral("K_NUMMER"))->asInteger(), 5);
        ds->first();
        const Bookmark firstBm = ds->bookmark();
        // -1 means that the first bookmark stands before the second: k1 before k5.
        EXPECT_EQ(ds->compareBookmarks(firstBm, bm), -1);
        // A bookmark can be kept as text and turned back without losing anything.
        EXPECT_EQ(Bookmark::fromString(bm.toString()), bm);
        ds->setFilter(QStringLiteral("K_NUMMER > 4"));
        ds->setFiltered(true);
        // Record 5 passes the filter K_NUMMER > 4, so its bookmark stays usable while filtered.
        EXPECT_TRUE(ds->bookmarkValid(bm));
        ds->setFiltered(false);
        ds->setBookmark(bm);
        if (!inMemory) {
            ds->deleteRecord();
            // Once its record is gone a bookmark reports itself invalid, and going to it throws
            // instead of landing on some other record.
            EXPECT_FALSE(ds->bookmarkValid(bm));
            EXPECT_THROW(ds->setBookmark(bm), EDatabaseError);
        }
    }
}

TEST_P(DbTest, CalculatedAndLookupFieldsAndEvents) {
    addAddress(1, QStringLiteral("eins"), QStringLiteral("Eins"));
    addAddress(2, QStringLiteral("zwei"), QStringLiteral("Zwei"));
    addDebtor(2, QStringLiteral("D-2"));
    // Source of the lookup field below, opened first so that it can be searched as soon as the
    // debtors are read.
    auto names = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    names->open();
    auto t = table(QStringLiteral("KD_DEB"));
    // Fields created by hand replace the automatic ones, so the columns of the table need fields
    // too. Without this call DEBITOR and K_NUMMER would be missing.
    t->createFieldsForDefs();
    Field* calc = new Field(t.get(), QStringLiteral("LABEL"), FieldType::String, 40, FieldKind::Calculated);
    Field* look = new Field(t.get(), QStringLiteral("NAME"), FieldType::String, 80, FieldKind::Lookup);
    // The K_NUMMER of the current debtor is searched in the K_NUMMER of the address table, and the
    // K_NAME found there is the value: debtor 2 gives "Zwei".
    look->setKeyFields(QStringLiteral("K_NUMMER"));
    look->setLookupDataSet(names.get());
    look->setLookupKeyFields(QStringLiteral("K_NUMMER"));
    look->setLookupResultField(QStringLiteral("K_NAME"));
    int scrolls = 0;
    t->afterScroll = [&](Dataset&) { ++scrolls; };
    // Derives LABEL from DEBITOR, so D-2 becomes #D-2. A calculated field can be written in here
    // but not outside, as the check further down shows.
    t->onCalcFields = [](Dataset& ds) {
        ds.fieldByName(QStringLiteral("LABEL"))
            ->setAsString(QStringLiteral("#") + ds.fieldByName(QStringLiteral("DEBITOR"))->asString());
    };
    t->open();
    EXPECT_EQ(calc->asString(), QStringLiteral("#D-2"));
    EXPECT_EQ(look->asString(), QStringLiteral("Zwei"));
    // A calculated field has no column in the table and therefore the number 0.
    EXPECT_EQ(calc->fieldNo(), 0);
    t->edit();
    t->fieldByName(QStringLiteral("DEBITOR"))->setAsString(QStringLiteral("D-9"));
    EXPECT_EQ(calc->asString(), QStringLiteral("#D-9")); // recalculated on change
    t->post();
    t->first();
    // Only a minimum is asked for, since opening and moving may each raise the event.
    EXPECT_GE(scrolls, 1);
    EXPECT_THROW(calc->setAsString(QStringLiteral("x")), EDatabaseError); // only while calculating

    // Persistent fields are the only fields of the dataset.
    auto p = table(QStringLiteral("ADRESSEN"));
    // One field by hand and no createFieldsForDefs(), so the dataset has this field and no other.
    new Field(p.get(), QStringLiteral("K_KURZ"), FieldType::String, 36);
    p->open();
    EXPECT_EQ(p->fieldCount(), 1);
    // findField() answers with a null pointer when there is no such field and does not throw.
    EXPECT_EQ(p->findField(QStringLiteral("K_NAME")), nullptr);
    p->close();
    // A field without a matching column is noticed on opening; the failed open must leave the
    // dataset closed.
    new Field(p.get(), QStringLiteral("NOSUCH"), FieldType::String, 10);
    EXPECT_THROW(p->open(), EDatabaseError);
    EXPECT_FALSE(p->active());
}

// Values of an internally calculated field are not in the database, so the dataset must keep them
// with the right record through posts, moves and deletes.
TEST_P(DbTest, InternallyCalculatedValuesStayWithTheirRecord) {
    for (int i = 1; i <= 3; ++i)
        addAddress(i, QStringLiteral("k%1").arg(i));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->createFieldsForDefs();
    Field* memo = new Field(t.get(), QStringLiteral("MEMO"), FieldType::String, 20, FieldKind::InternalCalc);
    t->open();
    ASSERT_TRUE(t->locate(QStringLiteral("K_NUMMER"), Variant(2)));
    t->edit();
    memo->setAsString(QStringLiteral("zwei"));
    // Changes a real column as well, so this post writes the row, and the memo must survive that.
    t->fieldByName(QStringLiteral("K_NAME"))->setAsString(QStringLiteral("Zwei"));
    t->post();
    t->first();
    t->edit();
    memo->setAsString(QStringLiteral("eins")); // the only change: nothing to write, kept all the same
    t->post();
    QStringList seen;
    for (t->first(); !t->eof(); t->next())
        seen << memo->asString();
    // Record 3 was never given a value, so its memo is empty and not a copy of its neighbour's.
    EXPECT_EQ(seen, (QStringList{"eins", "zwei", ""}));
    // Deletes record 3 and appends 4 at the same place, the end of the order, where a leftover
    // value would be most likely to show.
    t->last();
    t->deleteRecord();
    t->append();
    t->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(4);
    t->post();
    EXPECT_EQ(memo->asString(), QString()); // a deleted record's value is not inherited
}

TEST_P(DbTest, DataSourceNotifiesChangesAndStates) {
    addAddress(1, QStringLiteral("eins"));
    auto t = table(QStringLiteral("ADRESSEN"));
    DataSource s;
    int records = 0, fieldChanges = 0, states = 0;
    // A null field means that the record as a whole changed; otherwise the signal names the one
    // field that did.
    QObject::connect(&s, &DataSource::dataChanged, [&](Field* f) { f ? ++fieldChanges : ++records; });
    QObject::connect(&s, &DataSource::stateChanged, [&] { ++states; });
    s.setDataSet(t.get());
    // Connecting the dataset may already have sent signals. Resetting makes the counts below stem
    // from open() alone.
    records = states = 0;
    t->open();
    EXPECT_EQ(s.state(), int(Dataset::State::Browse));
    EXPECT_GE(records, 1);
    EXPECT_GE(states, 1);
    // The source passes the request on, and the dataset itself changes to Edit.
    s.edit();
    EXPECT_EQ(t->state(), Dataset::State::Edit);
    t->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("x"));
    // One assignment gives exactly one signal with a field.
    EXPECT_EQ(fieldChanges, 1);
    t->disableControls();
    t->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("y"));
    // The second assignment took effect but was not reported, because the controls are disabled.
    EXPECT_EQ(fieldChanges, 1);
    t->enableControls();
    t->post();
    s.setEnabled(false);
    // The dataset is still open; a disabled source reports 0 regardless.
    EXPECT_EQ(s.state(), 0);
}

} // namespace qz::db::test
