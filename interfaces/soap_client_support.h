// What the two web-service clients (parcel carrier, order exchange) share: the post with its
// limits, the reply text, the declaration rule and the settings rows they read; for their script
// adapters the naming of new clients and bridges and the trigger run of an XML event.
#pragma once

#include "foundation/ztools_strings.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>

class tqzERPTriggerSystem;

namespace qz::interfaces {

// The SOAP 1.1 envelope namespace.
inline constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// The single declaration every reply is given before it is parsed.
inline constexpr const char* kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The limits of one post. The defaults fit a label PDF of many parcels (Base64 in the reply).
struct SoapLimits {
    static constexpr qint64 kDefaultMaxReplyBytes = 64LL * 1024 * 1024;
    static constexpr int kDefaultTimeoutMs = 60000;
    qint64 maxReplyBytes = kDefaultMaxReplyBytes;
    int timeoutMs = kDefaultTimeoutMs;
};

// A settings row of the trigger system's settings table (module -1, user -1), read or created
// with its default; the default itself without a trigger system or settings table. Used for the
// limits ("maxreplybytes", "timeoutms") and the order exchange's endpoint.
qz::rtl::Variant soapSetting(tqzERPTriggerSystem* vtrigger, const QString& vfolder, const QString& vname,
                             const QString& vinfo, const qz::rtl::Variant& vdefault);
SoapLimits soapLimits(tqzERPTriggerSystem* vtrigger, const QString& vfolder);

// Posts the request (UTF-8) with the SOAP action and returns the reply text: by byte-order
// mark, else UTF-8; lines joined with CRLF. Every HTTP status gives its body. Throws
// qz::rtl::Exception for an endpoint that is not https (plain http only to a loopback host) and
// for transport errors: no answer, TLS or certificate, time-out, the size cap.
QString soapCall(const QString& vurl, const QString& vaction, const QString& vrequest,
                 const SoapLimits& vlimits);
// The same text as UTF-8 bytes: a reply that carries a label PDF of megabytes is not taken
// through QString on its way to the XML reader.
QByteArray soapCallUtf8(const QString& vurl, const QString& vaction, const QString& vrequest,
                        const SoapLimits& vlimits);
// The reply body as it came, for a reader that takes it through soapReplyUtf8 itself (or the
// parts of it that it needs); the same errors.
QByteArray soapCallBody(const QString& vurl, const QString& vaction, const QString& vrequest,
                        const SoapLimits& vlimits);

// Reply bytes as text lines joined with CRLF (byte-order mark, else UTF-8), as UTF-8 bytes.
QByteArray soapReplyUtf8(const QByteArray& vbody);
// The text without the XML declaration at its start (any spelling or case; leading white space
// and byte-order mark go with it); other text unchanged.
QString withoutXmlDeclaration(const QString& vtext);
QByteArray withoutXmlDeclaration(const QByteArray& vutf8);
// The text with the content of every element of that exact name replaced by "********".
QString maskedElement(const QString& vxml, const QString& velementName);

// A new component of class T under vowner, named vname made unique among vowner's components;
// deleted again when the name is refused.
template <class T> T* newUniquelyNamed(qz::rtl::Component* vowner, const QString& vname) {
    auto* component = new T(vowner);
    try {
        component->setName(qzUniqueComponentName(vowner, vname));
    } catch (...) {
        delete component;
        throw;
    }
    return component;
}

// Runs the script trigger of a client's XML event: "<client name>_<vshortName>" in module vmodul
// for the client's owner, with the constants vOnFunction (vshortName) and vXML. Without a trigger
// system the error box vnoTrigger is shown instead.
void runSoapXmlEvent(qz::rtl::Component* vclient, tqzERPTriggerSystem* vtrigger, int vmodul,
                     const QString& vshortName, const QString& vxml, const QString& vnoTrigger);

} // namespace qz::interfaces
