// The update server's list reply: the bytes are the decrypted reply, read as the HTTP helper
// hands it over (UTF-8 text lines). An error reply is recognised; any other reply is read into
// the two file lists. qz::rtl::Exception (EConvertError for a count or size that is no 32-bit
// decimal) is the reader's answer to a bad list; anything else is a finding.
#include "liveupdate/update_list.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/line_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz::liveupdate;
    const QStringList lines =
        qz::text::splitLines(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    const UpdateListReply reply(lines);
    (void)reply.popupMessage();
    if (reply.isError()) return 0;
    try {
        const UpdateList list = readUpdateList(reply, QStringLiteral("https://updates.example/list"));
        if (list.bytesBin < 0 || list.bytesAds < 0) abort();
        if (list.bin.size() + list.ads.size() > lines.size()) abort();
        for (const QList<_remotefilelist>* l : {&list.bin, &list.ads})
            for (const _remotefilelist& e : *l)
                if (e.version.size() > 12 || e.version.isEmpty()) abort();
    } catch (const qz::rtl::Exception&) {
    }
    return 0;
}
