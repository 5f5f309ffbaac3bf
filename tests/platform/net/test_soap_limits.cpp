// The reply size cap of a request and the endpoint rule of the web-service clients.
#include "platform/net/soap.h"
#include "platform/net/test_server.h"
#include "tests/support/qt_application_env.h"

#include <gtest/gtest.h>

namespace {

// The cap is inclusive: 1000 bytes pass with a cap of 1000 and fail with 999, where the body comes
// back empty and not cut short. Status 500 by itself is no transport error, so failed() stays
// false for the first reply.
TEST(SoapLimits, AReplyOverTheCapIsATransportErrorAndOneAtTheCapIsNot) {
    qz::net::TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({500, "Internal Server Error", {}, QByteArray(1000, 'x')});
    qz::net::SoapOptions o;
    o.maxReplyBytes = 1000;
    qz::net::Reply r = qz::net::soapPost(QUrl(server.baseUrl()), QStringLiteral("a"), "<e/>", o);
    EXPECT_FALSE(r.failed()) << r.errorMessage.toStdString();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.size(), 1000);
    o.maxReplyBytes = 999;
    r = qz::net::soapPost(QUrl(server.baseUrl()), QStringLiteral("a"), "<e/>", o);
    EXPECT_EQ(r.error, qz::net::ErrorKind::TooLarge);
    EXPECT_TRUE(r.errorMessage.contains(QStringLiteral("larger than 999 bytes"))) << r.errorMessage.toStdString();
    EXPECT_TRUE(r.body.isEmpty());
}

TEST(SoapLimits, EndpointsAreHttpsOrPlainHttpToLoopbackOnly) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {{"https://ws.example.com/services/", true},  {"http://127.0.0.1:8080/x", true},
                 {"http://localhost/x", true},                {"http://[::1]:81/x", true},
                 {"http://ws.example.com/services/", false},  {"http://10.0.0.1/x", false},
                 {"ftp://127.0.0.1/x", false},                {"no url", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(qz::net::insecureEndpointReason(QUrl(QString::fromLatin1(c.url))).isEmpty(), c.allowed) << c.url;
}

} // namespace
