// The order XML import: the bytes are an order document as a partner sends it (UTF-8 lines). It
// is read by TposDM::qzedi_Import_XML, whose import event is answered as a storing script does:
// each order's "Position" element becomes a new order row and every row element of its
// "DetailTabellen" groups a new row of the matching detail table (qzedi_write_xml2dataset, then
// post). The ERP database is SQLite in memory, made once per process; every run works inside a
// transaction that is rolled back, so each starts from the same empty database.
// qz::rtl::Exception (XmlError, EConvertError, EDatabaseError among them) is the import's answer
// to bad input; a crash, a sanitizer report or another exception is a finding.
#include "erpmodules/posDMunit.h"
#include "platform/ui/message_dialog.h"
#include "platform/xml/xml_document.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>

#include <cstdint>

namespace {

struct OrderXmlSetup {
    tqzAdsConnection conn;
    t_qz_togonuserdata user;
    TposDM* dm = nullptr;
    bool posted = false;

    OrderXmlSetup() {
        qz::ui::setMessageHandler([](const qz::ui::MessageRequest& r) { return r.defaultResult; });
        conn.setConnectPath(QStringLiteral(":memory:"));
        conn.setLoginPrompt(false);
        conn.open();
        qz::schema::createErpSchema(conn);
        user.vNL = 1;
        dm = new TposDM();
        open();
    }
    void open() { dm->Initialize(QString(), false, &conn, nullptr, &user, nullptr, runner()); }

    static void store(TposDM* dm, qz::db::Dataset* table, qz::xml::Node* row) {
        try {
            table->append();
            dm->qzedi_write_xml2dataset(row, table, QStringLiteral("++|MINDEX|"));
            table->post();
        } catch (...) {
            if (table->state() != qz::db::Dataset::State::Browse && table->active()) table->cancel();
            throw;
        }
    }

    f_event_Triggersystem_Run_OnFunction runner() {
        return [this](qz::rtl::Component*, int, const QString&, const QString&, const QString&,
                      const c__TriggerConstants&, const c__TriggerComponents& vcomponents) {
            qz::xml::Node* position = nullptr;
            qz::xml::Node* details = nullptr;
            for (const __TriggerComponents& c : vcomponents) {
                if (c.vname == QLatin1String("qzedi_import_xml_position"))
                    position = dynamic_cast<qz::xml::Node*>(c.vcomponent.data());
                if (c.vname == QLatin1String("qzedi_import_xml_detailtabellen"))
                    details = dynamic_cast<qz::xml::Node*>(c.vcomponent.data());
            }
            posted = true;
            if (position) store(dm, dm->tPOSITION, position);
            if (!details) return;
            const struct {
                const char* name;
                tqzAdsTAble* table;
            } groups[] = {{"Postruck", dm->tPOSTRUCK}, {"Posladestellen", dm->tPOSLADESTELLEN},
                          {"Possdgd", dm->tpossdgd},   {"Posadr", dm->tPOSADR},
                          {"Posinfo", dm->tPOSINFO},   {"Posbarcode", dm->tPOSBARCODE},
                          {"Posstati", dm->tPOSSTATI}};
            for (const auto& g : groups) {
                qz::xml::Node* group = details->nodeByName(QStringLiteral("Group") + QLatin1String(g.name));
                for (int i = 0; group && i < group->nodeCount() && i < 50; ++i) {
                    qz::xml::Node* row = group->node(i);
                    if (row && row->elementType() == qz::xml::ElementType::Element) store(dm, g.table, row);
                }
            }
        };
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OrderXmlSetup s;
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(QStringLiteral("\r\n"));
    s.posted = false;
    s.conn.beginTransaction();
    try {
        (void)s.dm->qzedi_Import_XML(lines);
    } catch (const qz::rtl::Exception&) {
    }
    if (!s.conn.transactionActive()) abort(); // the import must not end the caller's transaction
    s.conn.rollback();
    // Rows posted in this run are gone from the database: the datasets read it again.
    if (s.posted) s.open();
    return 0;
}
