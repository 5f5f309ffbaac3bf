// Debian's nginx serving a folder on loopback, for the benchmarks that compare our HTTP
// streams with curl.
#pragma once

#include "tests/support/nginx_server.h"

#include <QString>

namespace qz::bench {

// nginx serving a folder over plain http on 127.0.0.1: one worker, connections kept for any
// number of requests, no log, files sent as they are.
class Nginx {
public:
    // False when nginx is missing or does not answer.
    bool start(const QString& root) {
        return process_.start({&port_}, " keepalive_requests 1000000; keepalive_timeout 300s; sendfile on;\n"
                                        " default_type application/octet-stream;\n"
                                        " server { listen 127.0.0.1:" +
                                            QByteArray::number(port_.port) + "; root " + root.toUtf8() +
                                            "; }\n");
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_.port).arg(path);
    }

private:
    qz::test::HeldPort port_;
    qz::test::NginxProcess process_;
};

} // namespace qz::bench
