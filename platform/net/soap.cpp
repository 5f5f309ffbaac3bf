#include "platform/net/soap.h"

#include <QHostAddress>

namespace qz::net {

Reply soapPost(const QUrl& endpoint, const QString& soapAction, const QByteArray& envelope,
               const SoapOptions& options) {
    Request rq;
    rq.method = "POST";
    rq.url = endpoint;
    rq.body = envelope;
    rq.contentType = "text/xml; charset=utf-8";
    rq.headers.append({QByteArray("SOAPAction"), '"' + soapAction.toUtf8() + '"'});
    rq.connectTimeoutMs = options.connectTimeoutMs;
    rq.readTimeoutMs = options.readTimeoutMs;
    rq.proxy = options.proxy;
    rq.maxBodyBytes = options.maxReplyBytes;
    return perform(rq, options.handlers);
}

QString insecureEndpointReason(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return QStringLiteral("'%1' is not a valid endpoint URL").arg(endpoint.toDisplayString());
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == QLatin1String("https")) return {};
    if (scheme == QLatin1String("http")) {
        const QString host = endpoint.host().toLower();
        if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) return {};
        return QStringLiteral("Plain HTTP to '%1' is refused: the endpoint must use https")
            .arg(endpoint.toDisplayString());
    }
    return QStringLiteral("'%1' is not an http(s) endpoint").arg(endpoint.toDisplayString());
}

} // namespace qz::net
