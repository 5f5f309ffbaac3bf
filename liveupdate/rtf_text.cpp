/*
 * Turns RTF bytes into text in one forward pass. The reader takes the input byte by byte and hands
 * each backslash to controlWord, which passes letters on to applyWord and other characters to
 * controlSymbol. A stack with one state per open brace decides whether output is dropped. Plain
 * bytes gather in a buffer that is decoded before other text is appended, so the text keeps the
 * order of the input.
 */
#include "liveupdate/rtf_text.h"

#include "platform/text/text_codec.h"

#include <QSet>
#include <QVector>
#include <cctype>

namespace qz::liveupdate {

namespace {

// Settings that end with their group: '{' pushes a copy and '}' drops it, which gives the outer
// group its own values back.
struct RtfGroupState {
    bool skip = false;
    int unicodeSkip = 1; // \ucN: fallback characters after \uN
};

// Whole words, matched by case and in full, which is why "header" and "headerl" both stand here.
// The text of a destination that is not listed comes out as running text unless "\*" marks its
// group.
const QSet<QByteArray>& skippedDestinations() {
    static const QSet<QByteArray> words = {"fonttbl",    "colortbl",
                                           "stylesheet", "info",
                                           "pict",       "object",
                                           "header",     "headerl",
                                           "headerr",    "headerf",
                                           "footer",     "footerl",
                                           "footerr",    "footerf",
                                           "listtable",  "listoverridetable",
                                           "revtbl",     "rsidtbl",
                                           "generator",  "xmlnstbl",
                                           "themedata",  "colorschememapping",
                                           "datastore",  "latentstyles",
                                           "filetbl",    "fldinst",
                                           "bkmkstart",  "bkmkend",
                                           "nonshppict", "shpinst",
                                           "comment",    "template"};
    return words;
}

class RtfReader {
public:
    explicit RtfReader(const QByteArray& vrtf) : fIn(vrtf) { fStack.append(RtfGroupState{}); }

    QString run() {
        while (fPos < fIn.size()) {
            const char c = fIn.at(fPos++);
            if (c == '{') {
                flushBytes();
                // The copy hands skip down, so in "{\fonttbl{\f0 Arial;}}" the inner group is
                // dropped along with the outer one.
                fStack.append(fStack.last());
            } else if (c == '}') {
                flushBytes();
                // The bottom entry stays even when there are too many '}', because state() reads
                // the last entry and needs one to exist.
                if (fStack.size() > 1) fStack.removeLast();
            } else if (c == '\\') {
                controlWord();
            } else if (c == '\r' || c == '\n') {
                // line breaks of the file are not text
            } else {
                emitByte(c);
            }
        }
        flushBytes();
        return fOut;
    }

private:
    RtfGroupState& state() { return fStack.last(); }

    // A fallback character after \uN is skipped instead of emitted.
    bool consumeFallback() {
        if (fFallback <= 0) return false;
        --fFallback;
        return true;
    }

    void emitByte(char c) {
        if (state().skip || consumeFallback()) return;
        fBytes.append(c);
    }
    void emitText(const QString& s) {
        if (state().skip) return;
        // Bytes still waiting come before s in the document, so they must reach fOut first.
        flushBytes();
        fOut += s;
    }
    void flushBytes() {
        if (fBytes.isEmpty()) return;
        // Decoding the bytes together keeps a character whole when the code page spreads it over
        // two "\'hh".
        fOut += qz::text::decode(fBytes, qz::text::Encoding::Ansi);
        fBytes.clear();
    }

    void controlWord() {
        if (fPos >= fIn.size()) return;
        const char c = fIn.at(fPos);
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++fPos;
            controlSymbol(c);
            return;
        }
        QByteArray word;
        while (fPos < fIn.size() && std::isalpha(static_cast<unsigned char>(fIn.at(fPos))))
            word += fIn.at(fPos++);
        bool hasParam = false;
        bool negative = false;
        qint64 param = 0;
        if (fPos < fIn.size() && fIn.at(fPos) == '-') {
            negative = true;
            ++fPos;
        }
        while (fPos < fIn.size() && std::isdigit(static_cast<unsigned char>(fIn.at(fPos)))) {
            hasParam = true;
            param = param * 10 + (fIn.at(fPos++) - '0');
            // The clamp in each round keeps a long run of digits from overflowing the 64-bit
            // value.
            if (param > 0x7fffffff) param = 0x7fffffff;
        }
        if (negative) param = -param;
        // Just one space is taken: a second one after the word is text and is emitted.
        if (fPos < fIn.size() && fIn.at(fPos) == ' ') ++fPos; // the delimiter belongs to the word
        applyWord(word, hasParam, param);
    }

    void controlSymbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            emitByte(c);
            break;
        case '\'': {
            // "\'e4" gives the byte 0xE4. If the two characters do not convert, they are passed
            // over without output.
            if (fPos + 2 > fIn.size()) return;
            bool ok = false;
            const int value = fIn.mid(fPos, 2).toInt(&ok, 16);
            fPos += 2;
            if (ok) emitByte(char(value));
            break;
        }
        case '~':
            if (!consumeFallback()) emitText(QString(QChar(0x00A0)));
            break;
        case '_':
            if (!consumeFallback()) emitText(QStringLiteral("-"));
            break;
        case '*':
            state().skip = true;
            break;
        case '\r':
        case '\n':
            emitText(QStringLiteral("\n"));
            break;
        default:
            break; // \- optional hyphen, \: index entries and the rest carry no text
        }
    }

    void applyWord(const QByteArray& w, bool hasParam, qint64 param) {
        // Comes before the other words; the skip lasts until the '}' of the group that holds the
        // word.
        if (skippedDestinations().contains(w)) {
            state().skip = true;
            return;
        }
        if (w == "par" || w == "line" || w == "sect" || w == "page") {
            fFallback = 0;
            emitText(QStringLiteral("\n"));
        } else if (w == "tab") {
            emitText(QStringLiteral("\t"));
        } else if (w == "cell") {
            emitText(QStringLiteral("\t"));
        } else if (w == "row") {
            emitText(QStringLiteral("\n"));
        } else if (w == "uc") {
            state().unicodeSkip = hasParam ? int(qMax<qint64>(0, param)) : 1;
        } else if (w == "u" && hasParam) {
            const qint64 code = param < 0 ? param + 65536 : param;
            emitText(QString(QChar(char16_t(code & 0xFFFF))));
            fFallback = state().unicodeSkip;
        } else if (w == "bin" && hasParam) {
            // Braces and backslashes in the raw bytes would otherwise be read as markup. A length
            // beyond the input just ends the loop in run().
            fPos += qsizetype(qMax<qint64>(0, param)); // binary data is never text
        } else if (w == "emdash") {
            emitText(QString(QChar(0x2014)));
        } else if (w == "endash") {
            emitText(QString(QChar(0x2013)));
        } else if (w == "bullet") {
            emitText(QString(QChar(0x2022)));
        } else if (w == "lquote") {
            emitText(QString(QChar(0x2018)));
        } else if (w == "rquote") {
            emitText(QString(QChar(0x2019)));
        } else if (w == "ldblquote") {
            emitText(QString(QChar(0x201C)));
        } else if (w == "rdblquote") {
            emitText(QString(QChar(0x201D)));
        }
    }

    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray& fIn;
    qsizetype fPos = 0;
    QVector<RtfGroupState> fStack;
    QByteArray fBytes; // \'hh and plain bytes waiting for one decode
    QString fOut;
    int fFallback = 0;
};

} // namespace

QString rtfToText(const QByteArray& vrtf) {
    return RtfReader(vrtf).run();
}

} // namespace qz::liveupdate
