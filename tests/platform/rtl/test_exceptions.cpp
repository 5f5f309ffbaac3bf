/*
 * Checks that the exception types report their class name and text, can be caught through their
 * base classes, and keep what() in step with the message.
 */
#include "rtl_test_util.h"

using namespace qz::rtl;

TEST(Exceptions, ClassNamesMessagesAndHierarchy) {
    try {
        // Thrown as the derived type and caught as its base: className must still name the derived
        // one. The umlaut shows that what() delivers UTF-8.
        throw EVariantTypeCastError(QStringLiteral("Ungültig"));
    } catch (const EVariantError& e) {
        EXPECT_EQ(e.className(), QStringLiteral("EVariantTypeCastError"));
        EXPECT_EQ(e.message(), QStringLiteral("Ungültig"));
        EXPECT_STREQ(e.what(), "Ungültig");
    }
    const EDivByZero div(msg::divByZero());
    EXPECT_EQ(div.className(), QStringLiteral("EDivByZero"));
    EXPECT_NE(dynamic_cast<const EIntError*>(&div), nullptr);
    const EInOutError io(QStringLiteral("Datei fehlt"), 2);
    EXPECT_EQ(io.errorCode(), 2);
    EXPECT_EQ(io.className(), QStringLiteral("EInOutError"));
    EXPECT_FALSE(io.isSilent());
}

TEST(Exceptions, AbortIsSilent) {
    try {
        // Raises EAbort, whose silent flag lets a handler tell a cancelled operation from an
        // error.
        Abort();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.isSilent());
        EXPECT_EQ(e.className(), QStringLiteral("EAbort"));
        EXPECT_EQ(e.message(), QStringLiteral("Operation aborted"));
    }
}

TEST(Exceptions, SetMessageUpdatesWhat) {
    EConvertError e(QStringLiteral("a"));
    // what() returns a char pointer, so the text behind it must follow the new message.
    e.setMessage(QStringLiteral("b"));
    EXPECT_STREQ(e.what(), "b");
}
