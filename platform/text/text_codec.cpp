/*
 * Converts between QString's UTF-16 and bytes in a chosen encoding, and finds out which encoding
 * some bytes are in. encode and decode branch on the encoding: code pages and UTF-7 go through
 * iconv, the other encodings through Qt or the loops here. What cannot be converted does not stop
 * a conversion: it becomes "?" in bytes and U+FFFD in text, while a code page iconv does not know
 * throws CodePageError. The iconv descriptors belong to one thread each; the name of the ANSI code
 * page is shared by all threads behind a mutex.
 */
#include "platform/text/text_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <mutex>
#include <vector>

namespace qz::text {

namespace {

constexpr char kDefaultAnsiCodePage[] = "WINDOWS-1252";
constexpr char kOemCodePage[] = "CP850";
constexpr char kAnsiEnvironmentVariable[] = "QZ_ANSI_CODEPAGE";

// QString holds UTF-16 in host byte order; iconv is told so.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr char kHostUtf16[] = "UTF-16LE";
#else
constexpr char kHostUtf16[] = "UTF-16BE";
#endif

constexpr char16_t kReplacementChar = u'\uFFFD';
constexpr size_t kUnitBytes = sizeof(char16_t);

const QByteArray kBomUtf8("\xEF\xBB\xBF", 3);
const QByteArray kBomUtf16LE("\xFF\xFE", 2);
const QByteArray kBomUtf16BE("\xFE\xFF", 2);

// iconv_open reports failure with this value, not with null.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Opening an iconv descriptor looks its conversion modules up, which costs more than converting a
// short text: each thread keeps the descriptors it opened (a few pairs in practice) until it ends.
class IconvCache {
public:
    // Runs when the thread ends, as the cache is a thread_local of the Iconv constructor.
    ~IconvCache() {
        for (const Entry& e : entries_)
            iconv_close(e.cd);
    }
    // kNoIconv when iconv knows no such conversion.
    iconv_t get(const char* to, const char* from) {
        // Names are compared as text, case included, so two spellings of one code page take two
        // entries.
        for (const Entry& e : entries_)
            if (e.to == to && e.from == from) return e.cd;
        const iconv_t cd = iconv_open(to, from);
        // A failure is not stored: an unknown name is looked up again at each request.
        if (cd == kNoIconv) return cd;
        // When full, the descriptor opened first is closed, however recently it was used. A get
        // may therefore end a descriptor handed out earlier, so a thread must not hold one Iconv
        // while it constructs another; the conversions below use one at a time.
        if (entries_.size() >= kMaxEntries) {
            iconv_close(entries_.front().cd);
            entries_.erase(entries_.begin());
        }
        entries_.push_back({QByteArray(to), QByteArray(from), cd});
        return cd;
    }

private:
    static constexpr size_t kMaxEntries = 16;
    struct Entry {
        // Copies of the names, since a caller's pointer may belong to a temporary, as with the
        // ANSI code page.
        QByteArray to, from;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

// The thread's descriptor for one conversion, from its initial state.
class Iconv {
public:
    // A descriptor carries conversion state, so each thread has its own cache, which also needs no
    // lock. The reset matters because the previous user may have stopped in the middle of its
    // input and left a shift state behind.
    Iconv(const char* to, const char* from, const char* codePageForError) {
        thread_local IconvCache cache;
        cd_ = cache.get(to, from);
        if (cd_ == kNoIconv) throw CodePageError(QString::fromLatin1(codePageForError));
        resetState();
    }
    // A copy would share the descriptor, and with it the conversion state.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts *in (or flushes the shift state when in is null) into out from outPos on,
    // growing out as needed. Returns 0 or the errno of the first input iconv could not take.
    template <typename Buffer> int convert(char** in, size_t* inLeft, Buffer& out, qsizetype& outPos) {
        constexpr qsizetype kUnit = sizeof(typename Buffer::value_type);
        for (;;) {
            // Computed anew on each pass, as the resize below can move the buffer. Positions count
            // buffer elements (one byte in a QByteArray, two in a QString) while iconv counts
            // bytes, hence the factor kUnit.
            char* outPtr = reinterpret_cast<char*>(out.data()) + outPos * kUnit;
            size_t outLeft = size_t(out.size() - outPos) * kUnit;
            const size_t result = iconv(cd_, in, inLeft, &outPtr, &outLeft);
            // Saved at once, before another call can change errno.
            const int error = errno;
            outPos = (outPtr - reinterpret_cast<char*>(out.data())) / kUnit;
            if (result != size_t(-1)) return 0;
            if (error != E2BIG) return error;
            // iconv has already advanced the input past what it converted, so the next pass goes
            // on from there. The added 16 lets even an empty buffer grow: 0 becomes 16, then 48.
            out.resize(out.size() * 2 + 16);
        }
    }
    // With all pointers null, iconv returns to its initial state and writes nothing.
    void resetState() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Number of UTF-16 units of the character at text[i]: 2 for a surrogate pair, else 1.
qsizetype characterUnits(const char16_t* text, qsizetype i, qsizetype size) {
    return (isHighSurrogate(text[i]) && i + 1 < size && isLowSurrogate(text[i + 1])) ? 2 : 1;
}

QByteArray encodeWithIconv(const QString& text, const char* codePage) {
    Iconv cd(codePage, kHostUtf16, codePage);
    QByteArray out;
    // A first guess that convert enlarges when needed: 100 units start with 166 bytes.
    out.resize(text.size() + text.size() / 2 + 16);
    qsizetype outPos = 0;
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
    size_t inLeft = size_t(text.size()) * kUnitBytes;
    while (inLeft > 0) {
        if (cd.convert(&in, &inLeft, out, outPos) == 0) break;
        // EILSEQ: a character the code page cannot hold (or an unpaired surrogate);
        // EINVAL: a high surrogate at the very end. Either way one character becomes "?",
        // fed through iconv so that stateful targets (UTF-7) stay well-formed.
        const qsizetype index = (reinterpret_cast<const char16_t*>(in) - units);
        // iconv leaves the input pointer at the character it refused. Skipping both halves of a
        // surrogate pair gives one "?" for the character, not two.
        const size_t skip = size_t(characterUnits(units, index, text.size())) * kUnitBytes;
        in += skip;
        inLeft -= skip;
        char16_t question = u'?';
        char* q = reinterpret_cast<char*>(&question);
        size_t qLeft = kUnitBytes;
        // Should the target refuse even the question mark, a plain "?" byte is stored directly, so
        // the loop still moves on.
        if (cd.convert(&q, &qLeft, out, outPos) != 0) {
            if (outPos >= out.size()) out.resize(out.size() + 16);
            out[outPos++] = '?';
        }
    }
    // Writes what a stateful target needs to return to its initial state. It must follow the last
    // input and precede the cut to the length really written.
    cd.convert(nullptr, nullptr, out, outPos);
    out.resize(outPos);
    return out;
}

QString decodeWithIconv(const QByteArray& bytes, const char* codePage) {
    Iconv cd(kHostUtf16, codePage, codePage);
    QString out;
    out.resize(bytes.size() + 16);
    qsizetype outPos = 0;
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    while (inLeft > 0) {
        const int error = cd.convert(&in, &inLeft, out, outPos);
        if (error == 0) break;
        // convert may have filled the buffer exactly, so room for the replacement is made here.
        if (outPos >= out.size()) out.resize(out.size() + 16);
        out[outPos++] = QChar(kReplacementChar);
        if (error != EILSEQ) break; // EINVAL: an incomplete sequence at the end
        // Only one byte is given up, and decoding restarts at the next one from the initial state.
        // Each byte refused this way yields its own U+FFFD, while an incomplete end yields a
        // single one for all its bytes.
        ++in;
        --inLeft;
        cd.resetState();
    }
    cd.convert(nullptr, nullptr, out, outPos);
    out.resize(outPos);
    return out;
}

// Characters from 0x80 up become "?", one for a whole surrogate pair: "a" and an emoji give "a?".
QByteArray encodeAscii(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = units[i];
        if (c < 0x80) {
            out.append(char(c));
            ++i;
        } else {
            out.append('?');
            i += characterUnits(units, i, text.size());
        }
    }
    return out;
}

QString decodeAscii(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        out[i] = b < 0x80 ? QChar(b) : QChar(kReplacementChar);
    }
    return out;
}

// Units are copied one by one without looking at surrogates, so an unpaired one is kept and the
// result has exactly two bytes a unit.
QByteArray encodeUtf16(const QString& text, bool bigEndian) {
    QByteArray out(text.size() * qsizetype(kUnitBytes), Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i, p += kUnitBytes) {
        const quint16 unit = text[i].unicode();
        if (bigEndian) {
            qToBigEndian(unit, p);
        } else {
            qToLittleEndian(unit, p);
        }
    }
    return out;
}

// Drops a leading mark only if it is in the byte order asked for. An odd last byte becomes U+FFFD:
// FF FE 41 00 42, read as little endian, has start 2 and one whole unit, giving "A" and U+FFFD.
QString decodeUtf16(const QByteArray& bytes, bool bigEndian) {
    const QByteArray& bom = bigEndian ? kBomUtf16BE : kBomUtf16LE;
    const qsizetype start = bytes.startsWith(bom) ? bom.size() : 0;
    const qsizetype units = (bytes.size() - start) / qsizetype(kUnitBytes);
    QString out(units, Qt::Uninitialized);
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData()) + start;
    for (qsizetype i = 0; i < units; ++i, p += kUnitBytes) {
        out[i] = QChar(bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p));
    }
    if ((bytes.size() - start) % qsizetype(kUnitBytes) != 0) out.append(QChar(kReplacementChar));
    return out;
}

// Opens a trial descriptor and closes it again, outside the thread's cache; only the direction
// from the code page to UTF-16 is tried.
bool isKnownCodePage(const QByteArray& name) {
    const iconv_t cd = iconv_open(kHostUtf16, name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

struct AnsiSetting {
    // Guards name, which any thread may read or replace.
    std::mutex mutex;
    QByteArray name; // empty until first use
};

AnsiSetting& ansiSetting() {
    static AnsiSetting setting;
    return setting;
}

// The ANSI code page as an iconv name, read from the environment at first use.
QByteArray currentAnsiCodePage() {
    AnsiSetting& setting = ansiSetting();
    // Held through the whole first use, so one thread settles the name and a warning appears once.
    // The name is returned as a copy, which a later setAnsiCodePage does not change. If that
    // function ran first, the environment is not consulted.
    std::lock_guard lock(setting.mutex);
    if (setting.name.isEmpty()) {
        const QByteArray fromEnvironment = qgetenv(kAnsiEnvironmentVariable).trimmed();
        if (!fromEnvironment.isEmpty() && isKnownCodePage(fromEnvironment)) {
            setting.name = fromEnvironment;
        } else {
            if (!fromEnvironment.isEmpty()) {
                qWarning("%s: unknown code page \"%s\", using %s", kAnsiEnvironmentVariable,
                         fromEnvironment.constData(), kDefaultAnsiCodePage);
            }
            setting.name = kDefaultAnsiCodePage;
        }
    }
    return setting.name;
}

} // namespace

CodePageError::CodePageError(const QString& codePage)
    : EConvertError(QStringLiteral("unknown code page: ") + codePage), codePage_(codePage) {}

// withBom counts only for UTF-8 and UTF-16; the other encodings ignore it.
QByteArray encode(const QString& text, Encoding encoding, bool withBom) {
    switch (encoding) {
    case Encoding::Ansi:
        // The temporary name lives until the end of this statement, so its pointer holds for the
        // whole conversion.
        return encodeWithIconv(text, currentAnsiCodePage().constData());
    case Encoding::Oem:
        return encodeWithIconv(text, kOemCodePage);
    case Encoding::Ascii:
        return encodeAscii(text);
    case Encoding::Utf7:
        return encodeWithIconv(text, "UTF-7");
    case Encoding::Utf8:
        return withBom ? kBomUtf8 + text.toUtf8() : text.toUtf8();
    case Encoding::Utf16LE:
        return withBom ? kBomUtf16LE + encodeUtf16(text, false) : encodeUtf16(text, false);
    case Encoding::Utf16BE:
        return withBom ? kBomUtf16BE + encodeUtf16(text, true) : encodeUtf16(text, true);
    }
    return {};
}

// The UTF-8 and UTF-16 branches drop their own leading mark, so callers pass the bytes whole, mark
// included.
QString decode(const QByteArray& bytes, Encoding encoding) {
    switch (encoding) {
    case Encoding::Ansi:
        return decodeWithIconv(bytes, currentAnsiCodePage().constData());
    case Encoding::Oem:
        return decodeWithIconv(bytes, kOemCodePage);
    case Encoding::Ascii:
        return decodeAscii(bytes);
    case Encoding::Utf7:
        return decodeWithIconv(bytes, "UTF-7");
    case Encoding::Utf8:
        return QString::fromUtf8(bytes.startsWith(kBomUtf8) ? bytes.mid(kBomUtf8.size()) : bytes);
    case Encoding::Utf16LE:
        return decodeUtf16(bytes, false);
    case Encoding::Utf16BE:
        return decodeUtf16(bytes, true);
    }
    return {};
}

// The name goes to iconv as given; the Iconv constructor throws CodePageError if iconv does not
// know it.
QByteArray encodeCodePage(const QString& text, const char* iconvName) {
    return encodeWithIconv(text, iconvName);
}

QString decodeCodePage(const QByteArray& bytes, const char* iconvName) {
    return decodeWithIconv(bytes, iconvName);
}

// The name is checked before the lock is taken, so a rejected one leaves the setting as it was.
// Cached descriptors need no clearing, as they are found by name.
void setAnsiCodePage(const QString& iconvName) {
    const QByteArray name = iconvName.trimmed().toLatin1();
    if (name.isEmpty() || !isKnownCodePage(name)) throw CodePageError(iconvName);
    AnsiSetting& setting = ansiSetting();
    std::lock_guard lock(setting.mutex);
    setting.name = name;
}

QString ansiCodePage() {
    return QString::fromLatin1(currentAnsiCodePage());
}

QString oemCodePage() {
    return QString::fromLatin1(kOemCodePage);
}

QByteArray byteOrderMark(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8:
        return kBomUtf8;
    case Encoding::Utf16LE:
        return kBomUtf16LE;
    case Encoding::Utf16BE:
        return kBomUtf16BE;
    default:
        return {};
    }
}

// The three marks start with different bytes, so the order of the tests does not matter. A length
// of 0 means no mark, and that is what the callers here test.
Encoding detectBom(const QByteArray& bytes, int* bomLength) {
    Encoding found = Encoding::Default;
    int length = 0;
    if (bytes.startsWith(kBomUtf8)) {
        found = Encoding::Utf8;
        length = int(kBomUtf8.size());
    } else if (bytes.startsWith(kBomUtf16LE)) {
        found = Encoding::Utf16LE;
        length = int(kBomUtf16LE.size());
    } else if (bytes.startsWith(kBomUtf16BE)) {
        found = Encoding::Utf16BE;
        length = int(kBomUtf16BE.size());
    }
    if (bomLength) *bomLength = length;
    return found;
}

QString decodeAuto(const QByteArray& bytes, Encoding fallback) {
    int bomLength = 0;
    const Encoding byBom = detectBom(bytes, &bomLength);
    return bomLength > 0 ? decode(bytes, byBom) : decode(bytes, fallback);
}

bool isValidUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // keep it and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder works only when its result is turned into a QString, so this unused text is what
    // makes hasError meaningful.
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

Encoding detectTextEncoding(const QByteArray& bytes, Encoding fallback, int* bomLength) {
    int length = 0;
    const Encoding byBom = detectBom(bytes, &length);
    if (bomLength) *bomLength = length;
    if (length > 0) return byBom;
    // Pure 7-bit bytes, and empty input too, prove nothing and get the fallback. Without a mark,
    // C3 A4 is valid and gives UTF-8, while a lone E4 is not and gives the fallback.
    const bool sevenBit = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
    return !sevenBit && isValidUtf8(bytes) ? Encoding::Utf8 : fallback;
}

QString decodeText(const QByteArray& bytes, Encoding fallback) {
    return decode(bytes, detectTextEncoding(bytes, fallback));
}

// Tests by a round trip: a character the encoding cannot hold comes back as "?" and makes the
// texts differ, while a real "?" comes back unchanged. The cost is two full conversions.
bool canEncode(const QString& text, Encoding encoding) {
    return decode(encode(text, encoding), encoding) == text;
}

} // namespace qz::text
