/*
 * Posts SOAP requests under a reply-size cap and a time-out, and reads those limits from the
 * trigger system's settings. soapCall goes through soapCallUtf8, which normalises what
 * soapCallBody returns, so the endpoint check and the transport error handling sit in
 * soapCallBody. A post does not look up the limits itself: the caller gets them from soapLimits
 * and hands them in. The XML event runner stands apart and starts a script trigger.
 */
#include "interfaces/soap_client_support.h"

#include "foundation/zvrax3ini.h"
#include "platform/net/soap.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QUrl>
#include <memory>

namespace qz::interfaces {

qz::rtl::Variant soapSetting(tqzERPTriggerSystem* vtrigger, const QString& vfolder, const QString& vname,
                             const QString& vinfo, const qz::rtl::Variant& vdefault) {
    if (!vtrigger) return vdefault;
    tZVrax3Ini* ini = vtrigger->QzINI();
    std::unique_ptr<tZVrax3Ini> own;
    if (!ini) {
        if (!vtrigger->ADSConnection()) return vdefault;
        // own keeps the temporary settings object alive until the function returns; ini stays a
        // plain pointer so that both cases share the call below.
        own = std::make_unique<tZVrax3Ini>();
        own->Initialize(vtrigger->ADSConnection());
        ini = own.get();
    }
    return ini->checkcreatevalue(-1, -1, vfolder, vname, vinfo, vdefault);
}

SoapLimits soapLimits(tqzERPTriggerSystem* vtrigger, const QString& vfolder) {
    SoapLimits l;
    const qint64 cap = soapSetting(vtrigger, vfolder, QStringLiteral("maxreplybytes"),
                                   QStringLiteral("Largest web-service reply accepted (bytes)"),
                                   qz::rtl::Variant(SoapLimits::kDefaultMaxReplyBytes))
                           .toInt64();
    const int timeout = soapSetting(vtrigger, vfolder, QStringLiteral("timeoutms"),
                                    QStringLiteral("Web-service time-out without data (milliseconds)"),
                                    qz::rtl::Variant(SoapLimits::kDefaultTimeoutMs))
                            .toInt();
    // Zero or less would mean no limit: the defaults hold instead.
    if (cap > 0) l.maxReplyBytes = cap;
    // A row holding -5 leaves timeoutMs at 60000, while 1500 is taken as it is; there is no upper
    // bound.
    if (timeout > 0) l.timeoutMs = timeout;
    return l;
}

QByteArray soapCallUtf8(const QString& vurl, const QString& vaction, const QString& vrequest,
                        const SoapLimits& vlimits) {
    return soapReplyUtf8(soapCallBody(vurl, vaction, vrequest, vlimits));
}

QByteArray soapCallBody(const QString& vurl, const QString& vaction, const QString& vrequest,
                        const SoapLimits& vlimits) {
    const QUrl url(vurl.trimmed());
    // A non-empty reason refuses the endpoint before the request is encoded, so nothing is sent to
    // it.
    const QString refused = qz::net::insecureEndpointReason(url);
    if (!refused.isEmpty()) throw qz::rtl::Exception(refused);
    qz::net::SoapOptions o;
    o.maxReplyBytes = vlimits.maxReplyBytes;
    o.connectTimeoutMs = vlimits.timeoutMs;
    o.readTimeoutMs = vlimits.timeoutMs;
    const qz::net::Reply r = qz::net::soapPost(url, vaction, vrequest.toUtf8(), o);
    // toDisplayString leaves a password in the URL out of the message.
    if (r.failed())
        throw qz::rtl::Exception(
            QStringLiteral("SOAP %1 to %2 failed: %3").arg(vaction, url.toDisplayString(), r.errorMessage));
    return r.body;
}

QString soapCall(const QString& vurl, const QString& vaction, const QString& vrequest,
                 const SoapLimits& vlimits) {
    return QString::fromUtf8(soapCallUtf8(vurl, vaction, vrequest, vlimits));
}

// For a client named "shop1" and the event "BeforeLogin" the trigger is "shop1_BeforeLogin".
// vclient must not be null once there is a trigger system, since its owner and name are read.
void runSoapXmlEvent(qz::rtl::Component* vclient, tqzERPTriggerSystem* vtrigger, int vmodul,
                     const QString& vshortName, const QString& vxml, const QString& vnoTrigger) {
    if (!vtrigger) {
        qz::ui::messageDlg(vnoTrigger, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
        return;
    }
    const c__TriggerConstants constants = {{QStringLiteral("vOnFunction"), qz::rtl::Variant(vshortName)},
                                           {QStringLiteral("vXML"), qz::rtl::Variant(vxml)}};
    vtrigger->Run_OnFunction(
        vclient->owner(), vmodul, vclient->name().trimmed() + u'_' + vshortName,
        QStringLiteral(
            "vOnFunction:[AfterLogin,BeforeLogin,AfterStoreOrders,BeforeStoreOrders], vXML=XMLData"),
        QString(), constants);
}

} // namespace qz::interfaces
