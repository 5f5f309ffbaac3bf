// The booking module for scripts (unit qzERP): the output kind constants and class topdm. A
// script creates the module itself (no host callbacks, no trigger runners), sets its connection
// and output properties, and hands it booking records and memory tables.
//
// The operations share one handler, the property reads one and the property writes one; each
// finds its entry by comparing the called name with the entry names, ignoring case, in the
// order of the tables below. Any entry called on a nil module raises "OPDM ist nil!".
#include "trigger/adapters/adapter.h"

#include "erpmodules/opDMunit.h"
#include "foundation/ztools_strings.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/exceptions.h"

#include <iterator>

using qz::memtable::MemTable;
using qz::rtl::Variant;
using namespace qz::script;

namespace {

const QString kOpdmUnit = QStringLiteral("qzERP");

TopDM& opdmOf(HostCall& c) {
    TopDM* dm = targetAs<TopDM>(c);
    if (!dm) throw qz::rtl::Exception(QStringLiteral("OPDM ist nil!"));
    return *dm;
}

// The position of vname in vnames (ignoring case, first match); -1 when absent.
template <std::size_t N>
int opdmEntry(const char* const (&vnames)[N], const QString& vname) {
    for (std::size_t i = 0; i < N; ++i)
        if (vname.compare(QLatin1String(vnames[i]), Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

[[noreturn]] void opdmUnknown(const QString& vname) {
    throw qz::rtl::EPropertyError(QStringLiteral("topdm: unknown entry %1").arg(vname));
}

// Operations, in registration order; paramCount and the var parameters of each.
enum OpdmOp {
    opCloseAndFreeAll,
    opBUCHUNGERSTELLEN,
    opBUCHUNGVORSCHAU_DATEN,
    opBUCHUNG_AUSGEBEN,
    opBUCHUNGSTORNIEREN,
    opLocateBuno,
    opBU_STEUERN,
    opBuchungErstellen_Checkup,
    opBuchungSTEUERCODES,
    opBuchungskockpit_AlleBuchungen_Erzeugen,
};
const char* const kOpdmOps[] = {
    "CloseAndFreeAll",      "BUCHUNGERSTELLEN", "BUCHUNGVORSCHAU_DATEN",    "BUCHUNG_AUSGEBEN",
    "BUCHUNGSTORNIEREN",    "LocateBuno",       "BU_STEUERN",               "BuchungErstellen_Checkup",
    "BuchungSTEUERCODES",   "Buchungskockpit_AlleBuchungen_Erzeugen",
};
const int kOpdmOpParams[] = {0, 3, 2, 4, 2, 1, 5, 1, 3, 0};
// BU_STEUERN writes tax, tax-free part and gross back into its third to fifth argument.
const quint32 kOpdmOpVars[] = {0, 0, 0, 0, 0, 0, (1u << 2) | (1u << 3) | (1u << 4), 0, 0, 0};

Variant opdmCall(HostCall& c) {
    TopDM& dm = opdmOf(c);
    switch (opdmEntry(kOpdmOps, c.name())) {
    case opCloseAndFreeAll:
        dm.CloseAndFreeAll(true);
        return Variant();
    case opBUCHUNGERSTELLEN:
        return Variant(dm.BUCHUNGERSTELLEN(c.argBool(0), c.argBool(1), argAs<tqzBUM>(c, 2)));
    case opBUCHUNGVORSCHAU_DATEN:
        dm.BUCHUNGVORSCHAU_DATEN(argAs<MemTable>(c, 0), argAs<MemTable>(c, 1));
        return Variant();
    case opBUCHUNG_AUSGEBEN:
        return Variant(dm.BUCHUNG_AUSGEBEN(c.argString(0), tqzopdm_ausgabeart(c.argInt(1)), c.argBool(2),
                                           c.argBool(3)));
    case opBUCHUNGSTORNIEREN:
        return Variant(dm.BUCHUNGSTORNIEREN(argAs<tqzBUM>(c, 0), c.argString(1)));
    case opLocateBuno:
        dm.LocateBuno(c.argString(0));
        return Variant();
    case opBU_STEUERN: {
        double steuer = c.arg(2).toDouble();
        double steuerfrei = c.arg(3).toDouble();
        double brutto = c.arg(4).toDouble();
        const bool found = dm.BU_STEUERN(c.argInt(0), c.argDouble(1), steuer, steuerfrei, brutto);
        c.ref(2) = Variant(steuer);
        c.ref(3) = Variant(steuerfrei);
        c.ref(4) = Variant(brutto);
        return Variant(found);
    }
    case opBuchungErstellen_Checkup:
        return Variant(dm.BuchungErstellen_Checkup(argAs<tqzBUM>(c, 0)));
    case opBuchungSTEUERCODES:
        dm.BuchungSTEUERCODES(argAs<MemTable>(c, 0), argAs<MemTable>(c, 1), argAs<MemTable>(c, 2));
        return Variant();
    case opBuchungskockpit_AlleBuchungen_Erzeugen:
        dm.Buchungskockpit_AlleBuchungen_Erzeugen();
        return Variant(dm.qzopdm_Buchungskockpit_Fehler());
    default:
        opdmUnknown(c.name());
    }
}

// Properties, in registration order.
enum OpdmProp {
    prDateiname,
    prDatei2Dateianlagen,
    prDateiformatIdent,
    prDruckername,
    prDruckerSchacht,
    prAnzahl,
    prADSDataBase,
};
const char* const kOpdmProps[] = {
    "BUCHUNG_AUSGEBEN_Dateiname",  "BUCHUNG_AUSGEBEN_Datei2Dateianlagen", "BUCHUNG_AUSGEBEN_DateiformatIdent",
    "BUCHUNG_DRUCKEN_Druckername", "BUCHUNG_DRUCKEN_DruckerSchacht",      "BUCHUNG_DRUCKEN_Anzahl",
    "ADSDataBase",
};

Variant opdmRead(HostCall& c) {
    TopDM& dm = opdmOf(c);
    switch (opdmEntry(kOpdmProps, c.name())) {
    case prDateiname:
        return Variant(dm.BUCHUNG_AUSGEBEN_Dateiname());
    case prDatei2Dateianlagen:
        return Variant(dm.BUCHUNG_AUSGEBEN_Datei2Dateianlagen());
    case prDateiformatIdent:
        return Variant(dm.BUCHUNG_AUSGEBEN_DateiformatIdent());
    case prDruckername:
        return Variant(dm.BUCHUNG_DRUCKEN_Druckername());
    case prDruckerSchacht:
        return Variant(dm.BUCHUNG_DRUCKEN_DruckerSchacht());
    case prAnzahl:
        return Variant(dm.BUCHUNG_DRUCKEN_Anzahl());
    case prADSDataBase:
        return Variant(static_cast<QObject*>(dm.ADSDataBase()));
    default:
        opdmUnknown(c.name());
    }
}

void opdmWrite(HostCall& c, const Variant& v) {
    TopDM& dm = opdmOf(c);
    switch (opdmEntry(kOpdmProps, c.name())) {
    case prDateiname:
        dm.setBUCHUNG_AUSGEBEN_Dateiname(v.toString());
        return;
    case prDatei2Dateianlagen:
        dm.setBUCHUNG_AUSGEBEN_Datei2Dateianlagen(v.toBool());
        return;
    case prDateiformatIdent:
        dm.setBUCHUNG_AUSGEBEN_DateiformatIdent(v.toInt());
        return;
    case prDruckername:
        dm.setBUCHUNG_DRUCKEN_Druckername(v.toString());
        return;
    case prDruckerSchacht:
        dm.setBUCHUNG_DRUCKEN_DruckerSchacht(v.toString());
        return;
    case prAnzahl:
        dm.setBUCHUNG_DRUCKEN_Anzahl(v.toInt());
        return;
    case prADSDataBase: {
        // A connection of another class raises the invalid-cast error before anything changes.
        QObject* o = v.isEmptyOrNull() ? nullptr : v.toObject();
        tqzAdsConnection* conn = nullptr;
        if (o) {
            conn = qobject_cast<tqzAdsConnection*>(o);
            if (!conn) throwInvalidCast(o, "tqzAdsConnection");
        }
        dm.setADSDataBase(conn);
        return;
    }
    default:
        opdmUnknown(c.name());
    }
}

// Create (owner, name): a new module owned by the owner, named the name made valid and unique
// among the owner's components.
Variant opdmCreate(HostCall& c) {
    auto* owner = argAs<qz::rtl::Component>(c, 0);
    auto* dm = new TopDM(owner);
    try {
        dm->setName(qzUniqueComponentName(owner, c.argString(1)));
    } catch (...) {
        delete dm;
        throw;
    }
    return Variant(static_cast<QObject*>(dm));
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzopdm) {
    lib.addConstant(kOpdmUnit, QStringLiteral("qzopdm_print"), Variant(int(tqzopdm_ausgabeart::qzopdm_print)));
    lib.addConstant(kOpdmUnit, QStringLiteral("qzopdm_hiddenprint"),
                    Variant(int(tqzopdm_ausgabeart::qzopdm_hiddenprint)));
    lib.addConstant(kOpdmUnit, QStringLiteral("qzopdm_createfile"),
                    Variant(int(tqzopdm_ausgabeart::qzopdm_createfile)));

    HostClass& k =
        lib.addClass(kOpdmUnit, QStringLiteral("topdm"), &TopDM::staticMetaObject, QStringLiteral("TComponent"));
    k.addConstructor(opdmCreate, 2);
    for (std::size_t i = 0; i < std::size(kOpdmOps); ++i)
        k.addMethod(QLatin1String(kOpdmOps[i]), opdmCall, kOpdmOpParams[i], kOpdmOpVars[i]);
    for (const char* name : kOpdmProps)
        k.addProperty(QLatin1String(name), opdmRead, opdmWrite);
}
