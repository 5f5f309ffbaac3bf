/*
 * Keeps an exception's UTF-8 bytes in step with its QString message, so that what() can hand out a
 * pointer without converting or allocating.
 */
#include "platform/rtl/exceptions.h"

namespace qz::rtl {

Exception::Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {}

void Exception::setMessage(const QString& message) {
    message_ = message;
    utf8_ = message.toUtf8();
}

QString messageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->message();
    return QString::fromUtf8(e.what());
}

void Abort() {
    throw EAbort();
}

} // namespace qz::rtl
