/*
 * Checks the conversion between QString and bytes for the fixed encodings, for code pages given by
 * name and for the process-wide ANSI page. A parameterised table covers exact bytes in both
 * directions; the tests after it cover what cannot be converted, byte order marks and the choice
 * of an encoding from content. Bytes are mostly written as hex strings, which keeps the expected
 * values independent of the source file's encoding. The ANSI page is shared by the whole process,
 * so the test that changes it must put it back for those that follow.
 */
#include "platform/text/text_codec.h"

#include <gtest/gtest.h>

using qz::text::Encoding;

namespace {

QByteArray hex(const char* h) {
    return QByteArray::fromHex(h);
}

// Restores the process's ANSI code page after a test changed it.
class AnsiCodePageGuard {
public:
    AnsiCodePageGuard() : saved_(qz::text::ansiCodePage()) {}
    // Runs also when an exception or a failed ASSERT leaves the test early, so a changed page does
    // not reach later tests.
    ~AnsiCodePageGuard() { qz::text::setAnsiCodePage(saved_); }

private:
    QString saved_;
};

// One row of the table. The text ends at its first zero unit, so it can't contain U+0000. The name
// becomes part of the test's name and may hold only letters and digits.
struct RoundTrip {
    const char* name;
    Encoding encoding;
    const char16_t* text;
    const char* bytesHex;
};

class EncodingRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncodingRoundTrip, EncodesToKnownBytesAndBack) {
    const RoundTrip& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    // Both sides are turned into hex so that a failure prints readable digits instead of raw
    // bytes.
    EXPECT_EQ(qz::text::encode(text, c.encoding).toHex(), hex(c.bytesHex).toHex());
    EXPECT_EQ(qz::text::decode(hex(c.bytesHex), c.encoding), text);
}

// Two rows worked out: 😀 is U+1F600, in UTF-16 the pair D83D DE00, so little endian gives 3d d8 00
// de. UTF-7 packs the same 32 bits into base64 as "+2D3eAA-". The closing "-" stands at the end of
// the text, but not in "A+ImIDkQ.", where the "." already ends the base64 run because it is no
// base64 character.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodingRoundTrip,
    ::testing::Values(RoundTrip{"AnsiUmlautsAndEuro", Encoding::Ansi, u"Äöüß€", "c4f6fcdf80"},
                      RoundTrip{"AnsiControlsAndAscii", Encoding::Ansi, u"a\t\r\n~", "61090d0a7e"},
                      RoundTrip{"OemUmlauts", Encoding::Oem, u"ÄäÖöÜüß", "8e8499949a81e1"},
                      RoundTrip{"OemBoxDrawing", Encoding::Oem, u"─│", "c4b3"},
                      RoundTrip{"Ascii", Encoding::Ascii, u"Hi ~!", "4869207e21"},
                      RoundTrip{"Utf8", Encoding::Utf8, u"ä€😀", "c3a4e282acf09f9880"},
                      RoundTrip{"Utf16LE", Encoding::Utf16LE, u"ä€😀", "e400ac203dd800de"},
                      RoundTrip{"Utf16BE", Encoding::Utf16BE, u"ä€😀", "00e420acd83dde00"},
                      // RFC 2152 samples; "+" itself is written "+-".
                      RoundTrip{"Utf7Rfc", Encoding::Utf7, u"A≢Α.", "412b496d49446b512e"},
                      RoundTrip{"Utf7Japanese", Encoding::Utf7, u"日本語", "2b5a65566e4c4971652d"},
                      RoundTrip{"Utf7Plus", Encoding::Utf7, u"1+1", "312b2d31"},
                      RoundTrip{"Utf7Astral", Encoding::Utf7, u"😀", "2b3244336541412d"},
                      RoundTrip{"Empty", Encoding::Ansi, u"", ""}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(TextCodec, NamedCodePageTurkish) {
    const QString turkish = QStringLiteral(u"ĞğİıŞş");
    // These six letters sit exactly where Windows-1254 and Windows-1252 hold different letters, so
    // a mix-up of the two pages can't go unnoticed.
    EXPECT_EQ(qz::text::encodeCodePage(turkish, "WINDOWS-1254"), hex("d0f0ddfddefe"));
    EXPECT_EQ(qz::text::decodeCodePage(hex("d0f0ddfddefe"), "WINDOWS-1254"), turkish);
    // The same bytes in Windows-1252 are other letters.
    EXPECT_EQ(qz::text::decodeCodePage(hex("d0f0ddfddefe"), "WINDOWS-1252"), QStringLiteral(u"ÐðÝýÞþ"));
}

TEST(TextCodec, UnrepresentableCharactersBecomeOneQuestionMarkEach) {
    // A surrogate pair is one character; an unpaired surrogate is one too.
    const QString text = QStringLiteral(u"aäğ😀€") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00);
    // Of the eight characters ASCII has only a and b. The five marks between them stand for ä, ğ,
    // the emoji, € and the lone D800; the last one stands for DC00.
    EXPECT_EQ(qz::text::encode(text, Encoding::Ascii), QByteArray("a?????b?"));
    // Windows-1252 has ä as E4 and € as 80, which leaves ğ, the emoji and the two lone surrogates
    // as marks.
    EXPECT_EQ(qz::text::encode(text, Encoding::Ansi), QByteArray("a\xE4??\x80?b?"));
    // The OEM page has ä as 84 but no €, so four marks follow in a row.
    EXPECT_EQ(qz::text::encode(text, Encoding::Oem), QByteArray("a\x84????b?"));
    // A high surrogate at the very end.
    EXPECT_EQ(qz::text::encode(QStringLiteral("x") + QChar(0xD83D), Encoding::Ansi), QByteArray("x?"));
    // In UTF-7 the "?" is written inside the stream correctly, the rest stays decodable.
    const QString utf7Text = QStringLiteral(u"ä") + QChar(0xDC00) + QStringLiteral(u"ö");
    // Compared after decoding, not byte by byte, because UTF-7 allows more than one spelling of
    // the same text.
    EXPECT_EQ(qz::text::decode(qz::text::encode(utf7Text, Encoding::Utf7), Encoding::Utf7),
              QStringLiteral(u"ä?ö"));
}

TEST(TextCodec, InvalidBytesDecodeToReplacementCharacter) {
    const QString fffd(QChar(0xFFFD));
    // 0x81 is undefined in Windows-1252.
    EXPECT_EQ(qz::text::decode(hex("418142"), Encoding::Ansi), "A" + fffd + "B");
    // C4 lies above 7F, the end of ASCII.
    EXPECT_EQ(qz::text::decode(hex("41c442"), Encoding::Ascii), "A" + fffd + "B");
    // C3 announces a two-byte sequence, but 28 can't continue one. Only C3 is replaced, and the
    // "(" must survive.
    EXPECT_EQ(qz::text::decode(hex("41c328"), Encoding::Utf8), "A" + fffd + "(");
    // 41 00 is "A"; the single byte 42 is half a unit and becomes one replacement character
    // instead of being dropped.
    EXPECT_EQ(qz::text::decode(hex("410042"), Encoding::Utf16LE), "A" + fffd);
    // Truncated multi-byte sequence in a named code page.
    EXPECT_EQ(qz::text::decodeCodePage(hex("41e3"), "UTF-8"), "A" + fffd);
    // Broken UTF-7 still yields text.
    EXPECT_FALSE(qz::text::decode(QByteArray("a+\x80\xff-b"), Encoding::Utf7).isEmpty());
}

TEST(TextCodec, AnsiCodePageIsAProcessSetting) {
    AnsiCodePageGuard guard;
    // The built-in page is checked only when the variable is empty or not set, so a run that sets
    // it does not fail here.
    if (qEnvironmentVariableIsEmpty("QZ_ANSI_CODEPAGE")) {
        EXPECT_EQ(qz::text::ansiCodePage(), QStringLiteral("WINDOWS-1252"));
    }
    qz::text::setAnsiCodePage(QStringLiteral("WINDOWS-1254"));
    EXPECT_EQ(qz::text::ansiCodePage(), QStringLiteral("WINDOWS-1254"));
    EXPECT_EQ(qz::text::encode(QStringLiteral(u"ş"), Encoding::Ansi), hex("fe"));
    // Default follows the same setting as Ansi: ş exists in Windows-1254 but not in Windows-1252,
    // where it would become "?".
    EXPECT_EQ(qz::text::encode(QStringLiteral(u"ş"), Encoding::Default), hex("fe"));

    // A refused name must leave the earlier page in force, which the next line checks.
    EXPECT_THROW(qz::text::setAnsiCodePage(QStringLiteral("NO-SUCH-CODEPAGE")), qz::text::CodePageError);
    EXPECT_EQ(qz::text::ansiCodePage(), QStringLiteral("WINDOWS-1254"));
    EXPECT_THROW(qz::text::encodeCodePage(QStringLiteral("x"), "NO-SUCH-CODEPAGE"), qz::text::CodePageError);
}

TEST(TextCodec, ByteOrderMarks) {
    const QString text = QStringLiteral(u"ä");
    EXPECT_EQ(qz::text::encode(text, Encoding::Utf8, true), hex("efbbbfc3a4"));
    EXPECT_EQ(qz::text::encode(text, Encoding::Utf16LE, true), hex("fffee400"));
    EXPECT_EQ(qz::text::encode(text, Encoding::Utf16BE, true), hex("feff00e4"));
    EXPECT_EQ(qz::text::encode(text, Encoding::Ansi, true), hex("e4")); // no mark in a code page

    struct Case {
        const char* bytesHex;
        Encoding encoding;
        int length;
    };
    // A mark counts only when it is complete and at the very start. "efbb" lacks its third byte,
    // and in "41fffe" the two bytes come after a letter, so both give Default and length 0.
    const Case cases[] = {
        {"efbbbf41", Encoding::Utf8, 3},    {"fffe4100", Encoding::Utf16LE, 2},
        {"feff0041", Encoding::Utf16BE, 2}, {"efbb", Encoding::Default, 0},
        {"", Encoding::Default, 0},         {"41fffe", Encoding::Default, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a call that never sets the length fails, even where 0 is expected.
        int length = -1;
        EXPECT_EQ(qz::text::detectBom(hex(c.bytesHex), &length), c.encoding) << c.bytesHex;
        EXPECT_EQ(length, c.length) << c.bytesHex;
    }
}

TEST(TextCodec, DecodeAutoHonoursMarkElseFallback) {
    // The fallback is Ansi in these three calls, so ä can only come out if the mark was followed;
    // the exact match also shows that the mark itself is removed.
    EXPECT_EQ(qz::text::decodeAuto(hex("efbbbfc3a4"), Encoding::Ansi), QStringLiteral(u"ä"));
    EXPECT_EQ(qz::text::decodeAuto(hex("fffee400"), Encoding::Ansi), QStringLiteral(u"ä"));
    EXPECT_EQ(qz::text::decodeAuto(hex("feff00e4"), Encoding::Ansi), QStringLiteral(u"ä"));
    EXPECT_EQ(qz::text::decodeAuto(hex("c4"), Encoding::Ansi), QStringLiteral(u"Ä"));
    EXPECT_EQ(qz::text::decodeAuto(hex("c4"), Encoding::Oem), QStringLiteral(u"─"));
    // UTF-8 without a mark is not guessed: the fallback decides.
    EXPECT_EQ(qz::text::decodeAuto(hex("c3a4"), Encoding::Ansi), QStringLiteral(u"Ã¤"));
}

TEST(TextCodec, Utf8Validity) {
    EXPECT_TRUE(qz::text::isValidUtf8(QByteArray()));
    EXPECT_TRUE(qz::text::isValidUtf8("plain ascii"));
    EXPECT_TRUE(qz::text::isValidUtf8(hex("efbbbfc3a4")));
    // C4 is the lead byte of a two-byte sequence with nothing after it, so a lone ANSI letter is
    // told from UTF-8.
    EXPECT_FALSE(qz::text::isValidUtf8(hex("c4")));     // ANSI Ä
    EXPECT_FALSE(qz::text::isValidUtf8(hex("41c3")));   // truncated
    // ED A0 80 has the right bit pattern but would decode to D800, which UTF-8 forbids. In the
    // next line C0 80 spells U+0000 in two bytes where one is enough.
    EXPECT_FALSE(qz::text::isValidUtf8(hex("eda080"))); // encoded surrogate
    EXPECT_FALSE(qz::text::isValidUtf8(hex("c080")));   // overlong
}

// By content: a mark decides, then UTF-8 that is not plain 7-bit, then the caller's fallback.
TEST(TextCodec, DetectTextEncodingByMarkThenUtf8ThenFallback) {
    struct Case {
        const char* name;
        const char* bytesHex;
        Encoding fallback;
        Encoding expected;
        int bomLength;
        const char16_t* text;
    };
    // Unlike decodeAuto, this detection recognises UTF-8 without a mark: 4d c3 bc is "Mü" even
    // with an ANSI fallback. Bytes that are all 7-bit report the fallback, although they are valid
    // UTF-8 too. 4d fc is no UTF-8, so the fallback decides: ü in ANSI, a replacement character in
    // ASCII.
    const Case cases[] = {
        {"UTF-8 with mark", "efbbbf4dc3bc", Encoding::Ascii, Encoding::Utf8, 3, u"Mü"},
        {"UTF-8 without mark", "4dc3bc", Encoding::Ascii, Encoding::Utf8, 0, u"Mü"},
        {"UTF-8 without mark, ANSI fallback", "4dc3bc", Encoding::Ansi, Encoding::Utf8, 0, u"Mü"},
        {"UTF-16LE mark", "fffe4d00fc00", Encoding::Ansi, Encoding::Utf16LE, 2, u"Mü"},
        {"Windows-1252", "4dfc", Encoding::Ansi, Encoding::Ansi, 0, u"Mü"},
        {"Windows-1252, ASCII fallback", "4dfc", Encoding::Ascii, Encoding::Ascii, 0, u"M\uFFFD"},
        {"7-bit", "4d75", Encoding::Ascii, Encoding::Ascii, 0, u"Mu"},
        {"7-bit, ANSI fallback", "4d75", Encoding::Ansi, Encoding::Ansi, 0, u"Mu"},
        {"empty", "", Encoding::Oem, Encoding::Oem, 0, u""},
        // A mark decides even when the bytes behind it are no UTF-8.
        {"UTF-8 mark before ANSI bytes", "efbbbf4dfc", Encoding::Ansi, Encoding::Utf8, 3, u"M\uFFFD"},
    };
    for (const Case& c : cases) {
        int bom = -1;
        EXPECT_EQ(qz::text::detectTextEncoding(hex(c.bytesHex), c.fallback, &bom), c.expected) << c.name;
        EXPECT_EQ(bom, c.bomLength) << c.name;
        // decodeText gets the same bytes and fallback, so it must agree with the encoding detected
        // above and leave the mark out of the text.
        EXPECT_EQ(qz::text::decodeText(hex(c.bytesHex), c.fallback), QString::fromUtf16(c.text)) << c.name;
    }
}

} // namespace
