#include "platform/rtl/exceptions.h"

namespace qz::rtl {

Exception::Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {}

void Exception::setMessage(const QString& message) {
    message_ = message;
    utf8_ = message.toUtf8();
}

void Abort() {
    throw EAbort();
}

} // namespace qz::rtl
