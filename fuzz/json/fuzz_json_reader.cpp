// The JSON reader of the script adapter: text that parses is printed, and the print must
// parse again and print the same.
#include "trigger/json_values.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qz::json::ValuePtr v = qz::json::parse(text);
    if (!v) return 0;
    const QString printed = qz::json::toJson(*v);
    const qz::json::ValuePtr again = qz::json::parse(printed);
    if (!again || qz::json::toJson(*again) != printed) abort();
    (void)qz::json::valueText(*v);
    return 0;
}
