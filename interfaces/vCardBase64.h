// Base64 of contact photos: the standard alphabet with "=" padding. Decoding stops at the first
// character outside the alphabet (so at the padding, or at a blank).
#pragma once

#include <QByteArray>
#include <QString>

namespace qz::interfaces {

QString vCardBase64Encode(const QByteArray& bytes);
QByteArray vCardBase64Decode(const QString& text);

} // namespace qz::interfaces
