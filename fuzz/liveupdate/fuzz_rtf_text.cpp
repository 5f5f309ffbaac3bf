// The live update's RTF-to-text converter (the update agreement): any bytes as an RTF document.
// The converter raises nothing; any exception, crash or sanitizer report is a finding.
#include "liveupdate/rtf_text.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        qz::liveupdate::rtfToText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Every character comes from the input (bytes, \'hh, \uN or a word): never more than it has.
    if (text.size() > qsizetype(size) + 1) abort();
    return 0;
}
