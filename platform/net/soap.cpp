/*
 * Fills a Request for one SOAP call and hands it to perform(), and separately judges whether an
 * endpoint may be used at all. soapPost() does not call insecureEndpointReason(); a client that
 * wants a readable refusal asks for it first.
 */
#include "platform/net/soap.h"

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
    rq.secureOrLoopbackOnly = true; // envelopes carry credentials and tickets, also after a redirect
    return perform(rq, options.handlers);
}

QString insecureEndpointReason(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return QStringLiteral("'%1' is not a valid endpoint URL").arg(endpoint.toDisplayString());
    // Tested before the scheme, so the http branch below is reached only by URLs that
    // secureOrLoopback() turned down.
    if (secureOrLoopback(endpoint)) return {};
    if (endpoint.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Plain HTTP to '%1' is refused: the endpoint must use https")
            .arg(endpoint.toDisplayString());
    return QStringLiteral("'%1' is not an http(s) endpoint").arg(endpoint.toDisplayString());
}

} // namespace qz::net
