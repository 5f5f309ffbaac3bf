// The vCard reader: the bytes as a vCard file (UTF-8 or the ANSI code page, folded lines,
// quoted-printable, photos). Bad dates and positions raise EConvertError, the reader's answer;
// anything else is a finding. What is read is written again: the text must read again without
// an error to as many contacts, and each contact's e-mails, telephones and addresses must read
// from their XML form to the same XML form (where their texts hold nothing XML cannot carry).
#include "interfaces/vCard.h"
#include "platform/rtl/exceptions.h"
#include "platform/xml/xml_document.h"

#include <QBuffer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void vcardFinding(const char* what) {
    std::fprintf(stderr, "vCard: %s\n", what);
    std::abort();
}

template <typename C> void checkXml(const C& items) {
    const QString xml = items.ToXml();
    C again;
    try {
        again.LoadFromXml(xml);
    } catch (const qz::xml::XmlError&) {
        vcardFinding("the XML form does not read");
    } catch (const qz::rtl::EConvertError&) {
        vcardFinding("the XML form does not convert");
    }
    if (again.ToXml() != xml) vcardFinding("the XML form reads to other items");
}

// XML text carries no control characters (and reads a carriage return as a line break).
bool xmlCanCarry(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t') return false;
    return true;
}

bool xmlCanCarry(const qz::interfaces::TvContact& c) {
    for (const auto& e : c.Emails)
        if (!xmlCanCarry(e.EmailAddress)) return false;
    for (const auto& p : c.PhoneNumbers)
        if (!xmlCanCarry(p.PhoneNumber)) return false;
    for (const auto& a : c.Addresses)
        for (const QString& s : {a.POBox, a.Number, a.Street, a.City, a.Region, a.PostCode, a.Country,
                                 a.MailingLabel.join(u'\n')})
            if (!xmlCanCarry(s)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    qz::interfaces::TvCard card;
    try {
        card.LoadFromStream(buffer);
    } catch (const qz::rtl::EConvertError&) {
    }
    for (const auto& c : card.vContacts) {
        if (!xmlCanCarry(c)) continue;
        checkXml(c.Emails);
        checkXml(c.PhoneNumbers);
        checkXml(c.Addresses);
    }
    const QString text = card.SaveToString();
    qz::interfaces::TvCard again;
    try {
        again.InsertFromText(text);
    } catch (const qz::rtl::EConvertError&) {
        vcardFinding("what was written does not read");
    }
    if (again.vContacts.Count() != card.vContacts.Count()) vcardFinding("another number of contacts");
    return 0;
}
