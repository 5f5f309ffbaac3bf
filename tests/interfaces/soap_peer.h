// Test helper for the web-service clients: a loopback SOAP peer that answers by SOAP action with
// replies written by hand, over a fresh ERP database with a trigger system and a form.
#pragma once

#include "foundation/zvrax3ini.h"
#include "platform/net/test_server.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QHash>
#include <QMutex>
#include <gtest/gtest.h>
#include <memory>

namespace qz::test {

// The envelope of a reply: SOAP 1.1 namespace, body content as given.
inline QByteArray soapEnvelope(const QByteArray& body, const QByteArray& header = {}) {
    QByteArray out = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";
    if (!header.isEmpty()) out += "<soap:Header>" + header + "</soap:Header>";
    return out + "<soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

inline qz::net::CannedReply soapReply(const QByteArray& envelope, int status = 200) {
    qz::net::CannedReply r;
    r.status = status;
    r.reason = status == 200 ? QByteArray("OK") : QByteArray("Internal Server Error");
    r.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    r.body = envelope;
    return r;
}

// The peer: one reply per SOAP action (the action's last path part, "getAuth" or "Login").
class SoapPeer {
public:
    SoapPeer() {
        server.setHandler([this](const qz::net::ReceivedRequest& rq) {
            QByteArray action = rq.header("SOAPAction");
            if (action.startsWith('"') && action.endsWith('"')) action = action.mid(1, action.size() - 2);
            action = action.mid(action.lastIndexOf('/') + 1);
            QMutexLocker lock(&mutex);
            return replies.value(QString::fromUtf8(action), soapReply("no reply for this action", 404));
        });
    }
    void answer(const QString& action, const qz::net::CannedReply& reply) {
        QMutexLocker lock(&mutex);
        replies.insert(action, reply);
    }
    // The body of the last request, as text.
    QString lastBody() const {
        const auto all = server.received();
        return all.isEmpty() ? QString() : QString::fromUtf8(all.last().body);
    }
    qz::net::TestServer server;

private:
    QMutex mutex;
    QHash<QString, qz::net::CannedReply> replies;
};

// An ERP database with a trigger system (its settings table on the same connection), a form
// and unattended dialogs that are collected.
struct SoapClientFixture : ::testing::Test {
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    tZVrax3Ini ini;
    qz::rtl::Component form;
    SoapPeer peer;
    QStringList dialogs;

    void SetUp() override {
        db.connect(conn);
        ts.setADSConnection(&conn);
        ini.Initialize(&conn);
        ts.setQzINI(&ini);
        form.setName(QStringLiteral("frmVersand"));
        ASSERT_TRUE(peer.server.listen());
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    void addTrigger(int modul, const QString& name, const QString& script) {
        std::unique_ptr<tqzAdsQuery> ins(ts.qzSQL()->ads_create_adsquery());
        ins->setSqlText(QStringLiteral("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) "
                                       "VALUES (:m, :n, 1, 1, :t)"));
        ins->setParamValue(QStringLiteral("m"), modul);
        ins->setParamValue(QStringLiteral("n"), name.toLower());
        ins->setParamValue(QStringLiteral("t"), script);
        ins->execSQL();
    }
    // The trigger names of the template rows written so far.
    QStringList triggerNames(int modul) {
        std::unique_ptr<tqzAdsQuery> r(ts.qzSQL()->ads_query_result(
            QStringLiteral("SELECT vonfuncname FROM triggersystem WHERE vmodul = %1 ORDER BY id").arg(modul)));
        QStringList out;
        for (r->first(); !r->eof(); r->next())
            out << r->field(0)->asString();
        return out;
    }
    // Runs a script function Go of the form's scripts; its result, or "E:" + the message.
    QString script(const QString& vars, const QString& body) {
        const QString text = QStringLiteral("function Go: Variant;\r") + vars +
                             QStringLiteral("\rbegin\r try\r") + body +
                             QStringLiteral("\r except\r  on E: Exception do Result := 'E:' + E.Message;\r end;\r"
                                            "end;\rbegin end.");
        return ts.onlyscript_ReturnValue(&form, text, QStringLiteral("none"), QStringLiteral("Go")).toString();
    }
};

} // namespace qz::test
