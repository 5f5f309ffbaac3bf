// The XML reader: bytes are decoded and parsed; a document that reads is written in all three
// formats, walked in document order, and its compact form must read again to the same text.
#include "platform/xml/xml_document.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qz::xml::Document d;
    try {
        d.readFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const qz::xml::XmlError&) {
        return 0;
    }
    int visited = 0;
    for (qz::xml::Node* n = d.findFirst(); n && visited < 10000; n = d.findNext(n), ++visited) {
        for (int i = 0; i < n->nodeCount(); ++i)
            (void)n->node(i)->elementType();
        (void)n->fullPath();
        (void)n->value();
    }
    d.setFormat(qz::xml::OutputFormat::Readable);
    (void)d.writeToString();
    d.setFormat(qz::xml::OutputFormat::Preserve);
    (void)d.writeToString();
    d.setFormat(qz::xml::OutputFormat::Compact);
    const QString compact = d.writeToString();
    qz::xml::Document again;
    try {
        again.readFromString(compact);
    } catch (const qz::xml::XmlError&) {
        abort(); // what we write must read
    }
    if (again.writeToString() != compact) abort();
    return 0;
}
