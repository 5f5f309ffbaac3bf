/*
 * Checks typed reading and writing of registry values through the helper functions, with Registry
 * used beside them to look at the stored state. In the user hive a failed write returns false and
 * a failed read gives the caller's default. Reads in the machine hive are stricter: a missing
 * value gives the default, but a value of the wrong type throws. Creation differs as well, since a
 * user read leaves the key behind and a machine read does not.
 */
#include "foundation/ztools_registry.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <gtest/gtest.h>

using qz::registry::Registry;
using qz::rtl::Variant;

namespace {

const QString kKey = QStringLiteral("\\Software\\Norquell\\Test");

// The test framework builds a new fixture for each test, so values written under the shared key do
// not carry over to the next one.
class RegRoutinesTest : public ::testing::Test {
protected:
    qz::test::TempRegistry env;
};

TEST_F(RegRoutinesTest, TypedRoundTrips) {
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("s"), Variant(QStringLiteral("Text")), qzRegTypeString, false));
    // The type code decides what is stored: the text 42 is converted and comes back as an integer.
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("i"), Variant(QStringLiteral("42")), qzRegTypeInteger, false));
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("b"), Variant(true), qzRegTypeBoolean, false));
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("f"), Variant(2.5), qzRegTypeFloat, false));

    // Written as s and read as S, so value names are found without regard to case.
    const Variant s = qzRegReadValue(kKey, QStringLiteral("S"), Variant(), qzRegTypeString);
    EXPECT_EQ(s.kind(), Variant::Kind::String);
    EXPECT_EQ(s.toString(), QStringLiteral("Text"));
    const Variant i = qzRegReadValue(kKey, QStringLiteral("i"), Variant(), qzRegTypeInteger);
    EXPECT_EQ(i.kind(), Variant::Kind::Integer);
    EXPECT_EQ(i.toInt(), 42);
    // The default is false, so a true result must come from the stored value.
    const Variant b = qzRegReadValue(kKey, QStringLiteral("b"), Variant(false), qzRegTypeBoolean);
    EXPECT_EQ(b.kind(), Variant::Kind::Boolean);
    EXPECT_TRUE(b.toBool());
    EXPECT_DOUBLE_EQ(qzRegReadValue(kKey, QStringLiteral("f"), Variant(), qzRegTypeFloat).toDouble(), 2.5);

    // A value of another type, or an unknown type code, gives the default.
    EXPECT_EQ(qzRegReadValue(kKey, QStringLiteral("s"), Variant(7), qzRegTypeInteger).toInt(), 7);
    EXPECT_EQ(qzRegReadValue(kKey, QStringLiteral("s"), Variant(7), 2).toInt(), 7);
    // A value that cannot be converted is reported.
    EXPECT_FALSE(qzRegWriteValue(kKey, QStringLiteral("x"), Variant(QStringLiteral("abc")), qzRegTypeInteger, false));
}

TEST_F(RegRoutinesTest, EmptyTextDeletesUnlessForced) {
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("v"), Variant(QStringLiteral("x")), qzRegTypeString, false));
    // With the last argument false, writing empty text removes the value and still counts as
    // success.
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("v"), Variant(QString()), qzRegTypeString, false));
    Registry r;
    ASSERT_TRUE(r.openKeyReadOnly(kKey));
    EXPECT_FALSE(r.valueExists(QStringLiteral("v")));
    ASSERT_TRUE(qzRegWriteValue(kKey, QStringLiteral("v"), Variant(QString()), qzRegTypeString, true));
    // r was opened before this write and still sees it, so an open key does not work on an old
    // copy.
    EXPECT_TRUE(r.valueExists(QStringLiteral("v")));
    EXPECT_EQ(r.readString(QStringLiteral("v")), QString());
}

TEST_F(RegRoutinesTest, ReadingAMissingValueLeavesAnEmptyKey) {
    const QString key = QStringLiteral("\\Software\\Fresh");
    // The caller gets its default, yet the read has opened the key in a way that creates it.
    EXPECT_EQ(qzRegReadValue(key, QStringLiteral("nope"), Variant(QStringLiteral("dflt")), qzRegTypeString).toString(),
              QStringLiteral("dflt"));
    Registry r;
    EXPECT_TRUE(r.keyExists(key));
}

TEST_F(RegRoutinesTest, WriteFailureIsReported) {
    // A hive folder that cannot be created: a file stands where the folder should be.
    QFile blocker(env.registryDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The write reports the failure by its result, and the read below falls back to its default
    // without throwing.
    EXPECT_FALSE(qzRegWriteValue(kKey, QStringLiteral("v"), Variant(1), qzRegTypeInteger, false));
    EXPECT_EQ(qzRegReadValue(kKey, QStringLiteral("v"), Variant(5), qzRegTypeInteger).toInt(), 5);
}

TEST_F(RegRoutinesTest, MachineHive) {
    const QString key = QStringLiteral("\\Software\\Norquell\\Machine");
    // The key does not exist yet, so the default of 3 comes back.
    EXPECT_EQ(qzRegReadValueHKLM(key, QStringLiteral("v"), Variant(3), qzRegTypeInteger).toInt(), 3);
    EXPECT_FALSE(Registry(qz::registry::Hive::LocalMachine).keyExists(key)); // never created by a read
    ASSERT_TRUE(qzRegWriteValueHKLM(key, QStringLiteral("v"), Variant(9), qzRegTypeInteger));
    EXPECT_EQ(qzRegReadValueHKLM(key, QStringLiteral("v"), Variant(3), qzRegTypeInteger).toInt(), 9);
    ASSERT_TRUE(qzRegWriteValueHKLM(key, QStringLiteral("s"), Variant(QStringLiteral("x")), qzRegTypeString));
    // The same mismatch in the user hive gives the default; here the caller has to be ready for an
    // exception.
    EXPECT_THROW(qzRegReadValueHKLM(key, QStringLiteral("s"), Variant(3), qzRegTypeInteger), qz::registry::RegistryError);
}

} // namespace
