// Test helper: an image encoded in a file format (PNG, JPEG, ...), as blob fields and picture
// files hold it.
#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace qz::test {

inline QByteArray imageBytes(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace qz::test
