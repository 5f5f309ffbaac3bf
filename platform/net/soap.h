// SOAP 1.1 over HTTP: one POST of a request envelope to an endpoint.
#pragma once

#include "platform/net/http_request.h"

namespace qz::net {

struct SoapOptions {
    int connectTimeoutMs = 20000;
    int readTimeoutMs = 60000;
    // The largest reply body accepted (ErrorKind::TooLarge beyond it); 0: no limit.
    qint64 maxReplyBytes = 0;
    ProxySettings proxy;
    Handlers handlers;
};

// Why a web-service client must not post to endpoint (empty when it may): anything but https,
// except plain http to a loopback host (a local test or relay peer). Credentials and tickets
// travel in the envelopes, so they never cross a network in the clear.
QString insecureEndpointReason(const QUrl& endpoint);

// POSTs envelope (UTF-8 XML text) to endpoint with Content-Type "text/xml; charset=utf-8" and
// the header SOAPAction: "<soapAction>" (quoted, as SOAP 1.1 asks). The reply body comes back
// whatever the HTTP status: a SOAP fault arrives with status 500 and is data. Only transport
// failures (connection, time-out, TLS, redirect, size cap) set Reply::error.
Reply soapPost(const QUrl& endpoint, const QString& soapAction, const QByteArray& envelope,
               const SoapOptions& options = {});

} // namespace qz::net
