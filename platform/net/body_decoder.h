// Undoes the Content-Encoding of a reply body as it arrives: gzip (also "x-gzip") or "deflate",
// which servers send as zlib data or as raw deflate data (told apart by the zlib header of the
// first two bytes). A body that is damaged, fails its checksum or ends before the packed data
// does is an error, never a shorter body: finish() says whether the data ended where it must.
// Bytes after the end of the packed data are ignored, as browsers do.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace qz::net {

class BodyDecoder {
public:
    // The decoder for a Content-Encoding value; nullptr when the coding is none we undo
    // (identity, or an unknown one: the body then stays as sent).
    static std::unique_ptr<BodyDecoder> forCoding(const QByteArray& contentEncoding);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Appends what the packed bytes unpack to; false (with error()) when they are damaged.
    bool feed(const char* data, qsizetype size, QByteArray& out);
    // The packed body is over: false (with error()) when its data did not end.
    bool finish();
    const QString& error() const { return error_; }

private:
    explicit BodyDecoder(bool gzip);
    bool start(int windowBits);
    bool inflateInto(const char* data, qsizetype size, QByteArray& out);
    bool fail(const QString& why);

    struct Stream;
    std::unique_ptr<Stream> z_;
    bool gzip_;
    bool started_ = false;
    bool ended_ = false;
    qint64 packedBytes_ = 0;
    QByteArray held_; // the first byte of "deflate" data, until the second shows its kind
    QString error_;
};

} // namespace qz::net
