/*
 * Pins the tilde and character-code text forms, the two-key scrambler, the storage of its keys and
 * the MD5 text form, partly against fixed results and partly by round trips. Scrambling can yield
 * NUL or any other code, so its output is also sent through the tilde form, which writes codes as
 * digits. The key test is the one that sets up a registry, and a temporary one; the others work on
 * plain values.
 */
#include "foundation/qzmd5.h"
#include "foundation/ztools_encryption.h"
#include "platform/registry/registry.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

namespace {

TEST(TildeText, KnownFormsAndEdges) {
    // Three digits are a minimum width: 7 is padded to 007, while 1234 keeps all four.
    EXPECT_EQ(qzIntToStr3(7), QStringLiteral("007"));
    EXPECT_EQ(qzIntToStr3(1234), QStringLiteral("1234"));
    EXPECT_EQ(qzEncodeTilde(QStringLiteral("AB")), QStringLiteral("~065066"));
    EXPECT_EQ(qzEncodeTilde(QString()), QStringLiteral("~"));
    EXPECT_EQ(qzDecodeTilde(QStringLiteral("~")), QString());
    // Text without the leading tilde counts as not encoded and comes back unchanged.
    EXPECT_EQ(qzDecodeTilde(QStringLiteral("plain")), QStringLiteral("plain"));
    // Five digits split into 065 and 06. The short last group is still read as a number, giving A
    // and the character with code 6.
    EXPECT_EQ(qzDecodeTilde(QStringLiteral("~06506")), QStringLiteral("A") + QChar(6));
    EXPECT_EQ(qzDecodeTilde(QStringLiteral("~0650661")), QStringLiteral("AB") + QChar(1)); // four left: 3 + 1
    EXPECT_THROW(qzDecodeTilde(QStringLiteral("~06x")), qz::rtl::EConvertError);
}

TEST(TildeText, CodesAboveNineHundredNinetyNineRoundTrip) {
    // Euro sign, Cyrillic, a surrogate pair and NUL next to codes that keep the three-digit form.
    const QString text = QStringLiteral("€ Жж 😀") + QChar(0) + QStringLiteral("ü") + QChar(999) + QChar(0xFFFF);
    // 999 is the last code that fits three digits, and 0xFFFF is 65535, the largest a QChar holds.
    const QString encoded = qzEncodeTilde(text);
    // The Euro sign is 8364, so it takes # and five digits. The blank after it is 32 and keeps the
    // short form 032, so both widths mix in one text.
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("~#08364032")));
    EXPECT_EQ(qzDecodeTilde(encoded), text);
    EXPECT_EQ(qzEncodeTilde(QStringLiteral("ü")), QStringLiteral("~252")); // unchanged below 1000
}

TEST(CharCodeText, EncodeDecode) {
    EXPECT_EQ(qzEncodeCharCodes(QStringLiteral("AB")), QStringLiteral("65_66"));
    EXPECT_EQ(qzEncodeCharCodes(QString()), QString());
    // The empty part between two separators is skipped, not read as code 0.
    EXPECT_EQ(qzDecodeCharCodes(QStringLiteral("65__66")), QStringLiteral("AB"));
    EXPECT_EQ(qzDecodeCharCodes(qzEncodeCharCodes(QStringLiteral("€x"))), QStringLiteral("€x"));
    EXPECT_THROW(qzDecodeCharCodes(QStringLiteral("65_a")), qz::rtl::EConvertError);
}

TEST(Scrambler, RoundTripsLongTextsAndDoesNotLeakPlainText) {
    // The keys have two and seven characters, so the round trip also covers positions past the end
    // of either key.
    const QString keyA = QStringLiteral("k1"), keyB = QStringLiteral("another");
    const QString text = QStringLiteral("a password longer than both keys, with € and ü");
    const QString scrambled = qzEncryptString(keyA, keyB, text);
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_NE(scrambled, text);
    EXPECT_EQ(qzDecryptString(keyA, keyB, scrambled), text);
    // The keys may be swapped as long as both directions use the same order.
    EXPECT_EQ(qzDecryptString(keyB, keyA, qzEncryptString(keyB, keyA, text)), text);
    EXPECT_EQ(qzDecodeTilde(qzEncodeTilde(scrambled)), scrambled); // NUL and any code survive storage
    EXPECT_EQ(qzXorString(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
}

TEST(Scrambler, KeysAreMadeOnceAndKeptInTheRegistry) {
    qz::test::TempRegistry env;
    const qzScramblerKeys first = qzGetScramblerKeys(QStringLiteral("login"));
    EXPECT_GE(first.keyA.size(), 16);
    EXPECT_NE(first.keyA, first.keyB);
    // The second call must return the stored pair; new keys would make text scrambled with the
    // first pair unreadable.
    const qzScramblerKeys again = qzGetScramblerKeys(QStringLiteral("login"));
    EXPECT_EQ(again.keyA, first.keyA);
    EXPECT_EQ(again.keyB, first.keyB);
    EXPECT_NE(qzGetScramblerKeys(QStringLiteral("backup")).keyA, first.keyA);
}

TEST(Md5Text, SevenBitTextsKeepTheirDigestOthersHashUtf8) {
    EXPECT_EQ(qz_getmd5(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(qz_getmd5(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Paths that differ only in non-7-bit letters must not share a digest (and so a stored login).
    EXPECT_NE(qz_getmd5(QStringLiteral("//srv/müller/")), qz_getmd5(QStringLiteral("//srv/m?ller/")));
    // Replacing both letters by one placeholder would make these two paths equal before hashing.
    EXPECT_NE(qz_getmd5(QStringLiteral("//srv/müller/")), qz_getmd5(QStringLiteral("//srv/möller/")));
    EXPECT_EQ(qz_getmd5(QStringLiteral("ü")), QStringLiteral("c03410a5204b21cd8229ff754688d743"));
}

} // namespace
