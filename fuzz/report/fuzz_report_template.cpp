// The report template reader (fromBytes, as templates come from the database or an ".rtm"
// file). ETemplateError is the reader's answer to bytes that are no template; anything else is
// a finding. A template that reads is written again, and what is written must read again and
// then be written the same.
#include "platform/report/report_template.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString source = QStringLiteral("DB-MINDEX:1");
    QByteArray written;
    try {
        written = qz::report::ReportTemplate::fromBytes(bytes, source).toBytes();
    } catch (const qz::report::ETemplateError&) {
        return 0;
    }
    try {
        if (qz::report::ReportTemplate::fromBytes(written, source).toBytes() != written) {
            std::fprintf(stderr, "report template: written again differently\n");
            std::abort();
        }
    } catch (const qz::report::ETemplateError& e) {
        std::fprintf(stderr, "report template: what was written does not read: %s\n", e.what());
        std::abort();
    }
    return 0;
}
