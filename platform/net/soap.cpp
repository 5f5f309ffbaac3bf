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
    return perform(rq, options.handlers);
}

} // namespace qz::net
