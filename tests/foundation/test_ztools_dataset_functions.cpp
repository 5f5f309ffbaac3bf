/*
 * Tests adding data, calculated and lookup fields to an in-memory table at run time, and filling
 * placeholders in a text from the current record. Fields are added while the table is closed; the
 * tests then check the field objects and their definitions, open the table and append records to
 * see the values arrive. A refused field shows as an exception or as a null result, depending on
 * the cause. Stored columns and calculated fields have separate definition lists, so the counts of
 * both matter.
 */
#include "foundation/ztools_dataset_functions.h"

#include "platform/db/db_error.h"
#include "platform/memtable/mem_table.h"

#include <gtest/gtest.h>

using qz::db::FieldKind;
using qz::db::FieldType;
using qz::memtable::MemTable;
using qz::rtl::Variant;

TEST(ztools_dataset_functions, DataFieldsGetDefinitionLabelNameAndSize) {
    MemTable t;
    t.setName(QStringLiteral("tMEMDATA"));
    qz::db::Field* s = qzAddDataField(&t, QStringLiteral("k_kurz"), 32, FieldType::String, false);
    qz::db::Field* i = qzAddDataField(&t, QStringLiteral("NR"), 32, FieldType::Integer, true);
    ASSERT_TRUE(s && i);
    // Both calls asked for size 32. The string keeps it, while the integer drops it to 0 in the
    // definition as well as in the field.
    EXPECT_EQ(t.fieldDefs().find(QStringLiteral("k_kurz"))->size, 32);
    EXPECT_EQ(s->size(), 32);
    EXPECT_EQ(t.fieldDefs().find(QStringLiteral("NR"))->size, 0);
    EXPECT_EQ(i->size(), 0);
    EXPECT_TRUE(i->readOnly());
    // The component name is the table name followed directly by the field name, while the label is
    // the field name alone.
    EXPECT_EQ(s->name(), QStringLiteral("tMEMDATAk_kurz"));
    EXPECT_EQ(s->displayLabel(), QStringLiteral("k_kurz"));
    EXPECT_EQ(s->fieldKind(), FieldKind::Data);
    // An existing name gives the existing field, whatever else is asked.
    EXPECT_EQ(qzAddDataField(&t, QStringLiteral("K_KURZ"), 5, FieldType::Float, true), s);
    // The repeated call asked for size 5, Float and read-only, and none of that reached the
    // existing field. The name was matched without regard to case.
    EXPECT_EQ(s->size(), 32);
    EXPECT_FALSE(s->readOnly());
    EXPECT_EQ(t.fieldDefs().count(), 2);
    // A name that is no component name raises and leaves nothing behind.
    EXPECT_THROW(qzAddDataField(&t, QStringLiteral("K-ORT"), 10, FieldType::String, false),
                 qz::rtl::EComponentError);
    // The definition count matters as much as the field count: a leftover definition would become
    // a column without a field.
    EXPECT_EQ(t.fieldDefs().count(), 2);
    EXPECT_EQ(t.fieldCount(), 2);
    t.open();
    // One value for two columns is enough; it goes to the first, k_kurz.
    t.appendRecord({Variant("abc")});
    EXPECT_EQ(t.fieldByName(QStringLiteral("k_kurz"))->asString(), QStringLiteral("abc"));
    // The table is open now, and its columns can no longer be extended.
    EXPECT_THROW(qzAddDataField(&t, QStringLiteral("LATE"), 0, FieldType::Integer, false),
                 qz::db::EDatabaseError);
}

TEST(ztools_dataset_functions, CalculatedAndLookupFields) {
    MemTable orte;
    orte.fieldDefs().add(QStringLiteral("PLZ"), FieldType::String, 5);
    orte.fieldDefs().add(QStringLiteral("ORT"), FieldType::String, 20);
    MemTable t;
    qzAddDataField(&t, QStringLiteral("K_PLZ"), 5, FieldType::String, false);
    // The last argument chooses the kind: false gives a read-only calculated field, true an
    // internal one that code may write to.
    qz::db::Field* calc = qzAddCalculatedField(&t, QStringLiteral("C"), 0, FieldType::Integer, false);
    qz::db::Field* internal = qzAddCalculatedField(&t, QStringLiteral("IC"), 0, FieldType::Integer, true);
    EXPECT_TRUE(calc->readOnly());
    EXPECT_EQ(calc->fieldKind(), FieldKind::Calculated);
    EXPECT_FALSE(internal->readOnly());
    EXPECT_EQ(internal->fieldKind(), FieldKind::InternalCalc);
    // An existing name wins here too, although size, type and kind all differ from the first call.
    EXPECT_EQ(qzAddCalculatedField(&t, QStringLiteral("c"), 9, FieldType::String, true), calc);

    // A closed lookup dataset is accepted without checking the result field.
    qz::db::Field* look =
        qzAddLookupField(&t, &orte, QStringLiteral("K_ORT"), QStringLiteral("K_PLZ"), QStringLiteral("PLZ"),
                         QStringLiteral("ORT"), 20, true, FieldType::String);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->fieldKind(), FieldKind::Lookup);
    EXPECT_TRUE(look->lookupCache());
    // Two key fields stand against a single lookup key field, and the request is answered with
    // null.
    EXPECT_EQ(qzAddLookupField(&t, &orte, QStringLiteral("X"), QStringLiteral("K_PLZ;C"),
                               QStringLiteral("PLZ"), QStringLiteral("ORT"), 20, false, FieldType::String),
              nullptr);
    // With the lookup dataset open its fields are known, so the unknown result field NOPE is now
    // refused.
    orte.open();
    EXPECT_EQ(qzAddLookupField(&t, &orte, QStringLiteral("Y"), QStringLiteral("K_PLZ"), QStringLiteral("PLZ"),
                               QStringLiteral("NOPE"), 20, false, FieldType::String),
              nullptr);
    EXPECT_EQ(t.findField(QStringLiteral("Y")), nullptr);
    orte.appendRecord({Variant("53111"), Variant("Bonn")});
    t.open();
    t.appendRecord({Variant("53111")});
    // The value travels from K_PLZ to the row of orte whose PLZ is 53111 and comes back as that
    // row's ORT.
    EXPECT_EQ(t.fieldByName(QStringLiteral("K_ORT"))->asString(), QStringLiteral("Bonn"));
}

TEST(ztools_dataset_functions, CalculatedFieldsAreDefinedAndInternalValuesStayWithTheirRecord) {
    MemTable t;
    t.setName(QStringLiteral("tPOS"));
    qzAddDataField(&t, QStringLiteral("NR"), 0, FieldType::Integer, false);
    qzAddCalculatedField(&t, QStringLiteral("C"), 12, FieldType::String, false);
    qz::db::Field* ic = qzAddCalculatedField(&t, QStringLiteral("IC"), 20, FieldType::WideString, true);
    qzAddCalculatedField(&t, QStringLiteral("IF"), 20, FieldType::Float, true);
    // A reference to the table's own list, so the count after the delete further down is the live
    // one.
    const qz::db::FieldDefs& defs = t.calculatedFieldDefs();
    ASSERT_EQ(defs.count(), 3);
    struct Expected {
        const char* name;
        FieldType type;
        int size;
        bool internal;
    };
    // The float was added with size 20 but is defined with 0, as a size means nothing for that
    // type. The two strings keep theirs.
    for (const Expected& e :
         {Expected{"C", FieldType::String, 12, false}, Expected{"IC", FieldType::WideString, 20, true},
          Expected{"IF", FieldType::Float, 0, true}}) {
        const qz::db::FieldDef* d = defs.find(QString::fromLatin1(e.name));
        ASSERT_TRUE(d) << e.name;
        EXPECT_EQ(d->dataType, e.type) << e.name;
        EXPECT_EQ(d->size, e.size) << e.name;
        EXPECT_EQ(d->internalCalc, e.internal) << e.name;
        EXPECT_FALSE(d->required) << e.name;
    }
    EXPECT_EQ(t.fieldDefs().count(), 1); // the stored columns
    EXPECT_EQ(ic->size(), 20);
    // A field that is refused leaves no definition behind; a destroyed field takes its own along.
    EXPECT_THROW(qzAddCalculatedField(&t, QStringLiteral("X-Y"), 0, FieldType::Integer, true),
                 qz::rtl::EComponentError);
    // The count falls from three to two, which also shows that the refused X-Y added nothing.
    delete t.findField(QStringLiteral("IF"));
    EXPECT_EQ(defs.count(), 2);

    // Only C is computed here. IC is left alone, so whatever it holds was written by the test
    // itself.
    t.onCalcFields = [](qz::db::Dataset& ds) {
        ds.fieldByName(QStringLiteral("C"))
            ->setAsString(QStringLiteral("#") + ds.fieldByName(QStringLiteral("NR"))->asString());
    };
    t.open();
    for (int i = 1; i <= 3; ++i)
        t.appendRecord({Variant(i)});
    t.first();
    t.edit();
    // IC is written in an existing record here and in a freshly appended one below, since both
    // ways have to store the value.
    ic->setAsString(QStringLiteral("eins"));
    EXPECT_EQ(ic->asString(), QStringLiteral("eins")); // kept while the record is recalculated
    t.post();
    t.last();
    t.append();
    t.fieldByName(QStringLiteral("NR"))->setAsInteger(4);
    ic->setAsString(QStringLiteral("vier"));
    t.post();
    t.first();
    t.edit();
    ic->setAsString(QStringLiteral("verworfen"));
    // Cancelling has to bring back "eins", neither keeping the new text nor clearing the value.
    t.cancel();
    QStringList seen;
    for (t.first(); !t.eof(); t.next())
        seen << t.fieldByName(QStringLiteral("C"))->asString() + QLatin1Char('=') + ic->asString();
    // The empty values in records 2 and 3 show that nothing leaks over from the record visited
    // before.
    EXPECT_EQ(seen, (QStringList{"#1=eins", "#2=", "#3=", "#4=vier"}));
    // Not written while browsing.
    EXPECT_THROW(ic->setAsString(QStringLiteral("x")), qz::db::EDatabaseError);
    t.close();
    t.open();
    // The first record held "eins" before closing; internal values do not outlive the open table.
    EXPECT_EQ(ic->asString(), QString());
}

TEST(ztools_dataset_functions, InitDatasetKeepsTheDefinitionsOfAnInMemoryTable) {
    MemTable t;
    t.fieldDefs().add(QStringLiteral("A"), FieldType::String, 10);
    t.fieldDefs().add(QStringLiteral("B"), FieldType::Integer);
    // Turns the existing definitions into fields before the calculated one is added.
    qzAddCalculatedField_InitDataset(&t);
    qzAddCalculatedField(&t, QStringLiteral("C"), 0, FieldType::Integer, false);
    EXPECT_EQ(t.fieldDefs().count(), 2);
    // A and B are present as fields before the table is opened, in definition order, with C behind
    // them.
    EXPECT_EQ(t.fieldNames(), (QStringList{"A", "B", "C"}));
    t.open();
    t.appendRecord({Variant("x"), Variant(5)});
    EXPECT_EQ(t.fieldByName(QStringLiteral("B"))->asInteger(), 5);
}

TEST(ztools_dataset_functions, PlaceholderReplacement) {
    MemTable t;
    t.fieldDefs().add(QStringLiteral("K_NAME"), FieldType::String, 40);
    t.fieldDefs().add(QStringLiteral("K_ORT"), FieldType::String, 40);
    t.open();
    t.appendRecord({Variant("Meier GmbH"), Variant("Bonn")});
    MemTable noOrt;
    noOrt.fieldDefs().add(QStringLiteral("K_NAME"), FieldType::String, 40);
    noOrt.open();
    noOrt.appendRecord({Variant("Meier GmbH")});
    MemTable self;
    self.fieldDefs().add(QStringLiteral("K_NAME"), FieldType::String, 40);
    self.open();
    // The value itself contains markers, to show that inserted text is not scanned again.
    self.appendRecord({Variant("x $$K_NAME$$ y $$")});

    struct Case {
        const char* text;
        MemTable* ds;
        const char* expected;
    };
    // Names are matched without regard to case, and an unknown one becomes a fixed marker text. In
    // the row with two adjacent placeholders, each is replaced once by the full value, and the
    // markers inside that value stay as they are. "$$$$" encloses an empty name, so it yields one
    // marker text and not two.
    const Case cases[] = {
        {"$$K_NAME$$, $$K_ORT$$", &t, "Meier GmbH, Bonn"},
        {"$$k_name$$, $$K_ORT$$", &noOrt, "Meier GmbH, **fieldnotfound**"},
        {"Preis 5$$ netto", &t, "Preis 5**fieldnotfound**netto"}, // a lone marker takes one character along
        {"$$K_NAME$$$$K_NAME$$", &self, "x $$K_NAME$$ y $$x $$K_NAME$$ y $$"},
        {"ohne", &t, "ohne"},
        {"$$$$", &t, "**fieldnotfound**"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzReplaceFieldPlaceholders(QString::fromUtf8(c.text), c.ds), QString::fromUtf8(c.expected))
            << c.text;
}
