// The order-position data module for scripts: class tposdm (unit qzERP). Scripts receive a
// module the host made (a trigger run's object) and cannot create one.
#include "trigger/adapters/adapter.h"

#include "erpmodules/posDMunit.h"
#include "platform/db/dataset.h"
#include "platform/xml/xml_document.h"

using qz::rtl::Variant;
using namespace qz::script;

namespace {

TposDM& posdmOf(HostCall& c) {
    return requireTarget<TposDM>(c);
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_qzposdmunit) {
    HostClass& k = lib.addClass(QStringLiteral("qzERP"), QStringLiteral("tposdm"), &TposDM::staticMetaObject,
                                QStringLiteral("TComponent"));
    k.addMethod(
        QStringLiteral("Initialize"),
        [](HostCall& c) {
            posdmOf(c).Initialize(c.argString(0));
            return Variant();
        },
        1);
    k.addMethod(QStringLiteral("CloseAndFreeAll"), [](HostCall& c) {
        posdmOf(c).CloseAndFreeAll(true);
        return Variant();
    });
    k.addMethod(
        QStringLiteral("qzedi_Export_XML"),
        [](HostCall& c) { return Variant(posdmOf(c).qzedi_Export_XML(c.argString(0))); }, 1);
    k.addMethod(
        QStringLiteral("qzedi_Import_XML"),
        [](HostCall& c) {
            // A null list is passed on as an empty one, so the import is still called and its
            // result returned.
            auto* list = argAs<ScriptStringList>(c, 0);
            return Variant(posdmOf(c).qzedi_Import_XML(list ? list->items : QStringList()));
        },
        1);
    k.addMethod(
        QStringLiteral("qzedi_Write_XML2Dataset"),
        [](HostCall& c) {
            posdmOf(c).qzedi_write_xml2dataset(argAs<qz::xml::Node>(c, 0), argAs<qz::db::Dataset>(c, 1),
                                               c.argString(2));
            return Variant();
        },
        3);

    // Pairs each name a script uses with the member that holds the table, so one loop can register
    // them all and a new table needs only a line here. The names are the script's interface and
    // need not match the member's spelling: tposfz leads to tPOSFZ.
    static const struct {
        const char* name;
        tqzAdsTAble* TposDM::*member;
    } tables[] = {
        {"tposition", &TposDM::tPOSITION},
        {"tpossdgd", &TposDM::tpossdgd},
        {"tposfz", &TposDM::tPOSFZ},
        {"tposff", &TposDM::tPOSFF},
        {"tPOSBARCODE", &TposDM::tPOSBARCODE},
        {"tPOSDOKUMENTE", &TposDM::tPOSDOKUMENTE},
        {"tPOSLADESTELLEN", &TposDM::tPOSLADESTELLEN},
        {"tPOSADR", &TposDM::tPOSADR},
        {"tPOSSTATI", &TposDM::tPOSSTATI},
        {"tPOSINFO", &TposDM::tPOSINFO},
        {"tPOSTRUCK", &TposDM::tPOSTRUCK},
        {"tPOSFAHRZEUGE", &TposDM::tPOSFAHRZEUGE},
    };
    for (const auto& t : tables) {
        // Copied into a local so that the lambda captures the member pointer by value; the handler
        // runs long after the loop variable is gone.
        const auto member = t.member;
        // Reads the member when the script asks, so the script gets the table the module holds at
        // that moment. No setter is registered, so a script cannot exchange the table object
        // itself.
        k.addProperty(QLatin1String(t.name),
                      [member](HostCall& c) { return Variant(static_cast<QObject*>(posdmOf(c).*member)); });
    }
}
