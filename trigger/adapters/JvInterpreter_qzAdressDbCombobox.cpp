// Scripts' view of the address lookup box (unit "qzERP"): the address-category constants (the
// category ids of table kdkat, as qzKategorie takes them), the address-role constants, and the
// class tqzAdressDbCombobox with its published settings.
//
// The five SQL templates read as the box's own string list objects: a script that changes the
// returned list changes the box's template.
#include "trigger/adapters/adapter.h"

#include "foundation/qzAdressDbCombobox.h"
#include "trigger/lookup_adapter_support.h"

using qz::rtl::Variant;
using namespace qz::script;
using qz::trigger::addLookupBoxSettings;
using qz::trigger::lookupOwnerArg;
using qz::trigger::setterValueAs;
using Sql = tqzAdressDbComboboxLogic::tqzAdressSql;

namespace {

const QString kUnit = QStringLiteral("qzERP");

// Resolves the box that a script call is aimed at. The callbacks below go through it each time and
// keep no pointer to a box.
tqzAdressDbCombobox& box(HostCall& c) {
    return requireTarget<tqzAdressDbCombobox>(c);
}

// The two groups get their numbers differently. The category ids are written out and must agree
// with the rows of the table; they have gaps, and the order of the lines means nothing (11 stands
// after 20). The role constants take the values of the C++ enumeration, so they follow any change
// made there.
void registerConstants(HostLibrary& lib) {
    static const struct {
        const char* name;
        int value;
    } constants[] = {{"qzkdkat_Alle", 0},
                     {"qzkdkat_Auftraggeber", 1},
                     {"qzkdkat_Frachtzahler", 2},
                     {"qzkdkat_Frachtfuehrer", 3},
                     {"qzkdkat_Agent", 4},
                     {"qzkdkat_Absender", 5},
                     {"qzkdkat_Empfaenger", 6},
                     {"qzkdkat_Besteller", 7},
                     {"qzkdkat_Lieferant", 8},
                     {"qzkdkat_Zolladresse", 10},
                     {"qzkdkat_Zwischenlager", 15},
                     {"qzkdkat_SGutTerminal", 16},
                     {"qzkdkat_Airline", 20},
                     {"qzkdkat_Speditionslagerkunde", 11},
                     {"qzposadr_none", qzposadr_none},
                     {"qzposadr_Absender", qzposadr_Absender},
                     {"qzposadr_Empfanger", qzposadr_Empfanger},
                     {"qzposadr_Zwischenlager", qzposadr_Zwischenlager},
                     {"qzposadr_WeitereLadestellenAbsender", qzposadr_WeitereLadestellenAbsender},
                     {"qzposadr_WeitereLadestellenEmpfanger", qzposadr_WeitereLadestellenEmpfanger},
                     {"qzposadr_WeitereLadestellenZwischenlager", qzposadr_WeitereLadestellenZwischenlager},
                     {"qzposadr_AbwAbsender", qzposadr_AbwAbsender},
                     {"qzposadr_AbwEmpfanger", qzposadr_AbwEmpfanger},
                     {"qzposadr_Notify", qzposadr_Notify},
                     {"qzposadr_trigger0", qzposadr_trigger0},
                     {"qzposadr_trigger1", qzposadr_trigger1},
                     {"qzposadr_trigger2", qzposadr_trigger2},
                     {"qzposadr_trigger3", qzposadr_trigger3},
                     {"qzposadr_trigger4", qzposadr_trigger4},
                     {"qzposadr_trigger5", qzposadr_trigger5}};
    for (const auto& k : constants)
        lib.addConstant(kUnit, QString::fromLatin1(k.name), Variant(k.value));
}

// The box's list object for a template (made on first read, a child of the box).
ScriptStringList* templateList(tqzAdressDbCombobox& b, Sql which, const QString& name) {
    // The object name is the key: each template entry has its own name, so a second read finds the
    // list made by the first and the script gets the same object again. Only direct children
    // count, so a list of that name deeper in the box isn't taken by mistake.
    auto* list = b.findChild<ScriptStringList*>(name, Qt::FindDirectChildrenOnly);
    if (list) return list;
    // As a child of the box the list is deleted with it; a script doesn't free it.
    list = new ScriptStringList(&b);
    // Without this name the next read wouldn't find the list and would attach a second one to the
    // same template.
    list->setObjectName(name);
    // From here on the box works with the items of this list, which is what lets a script's edits
    // reach the template. The list object is handed over along with the address of its items, as
    // that address is valid only while the object lives.
    b.attachSqlTemplate(which, &list->items, list);
    return list;
}

// Most entries come from small tables of name and target, so a further text field or template is
// one more line in its table. Entries that need a setter of the box or have no setter at all are
// written out.
void registerBox(HostLibrary& lib) {
    HostClass& k =
        lib.addClass(kUnit, QStringLiteral("tqzAdressDbCombobox"), &tqzAdressDbCombobox::staticMetaObject);
    k.addConstructor([](HostCall& c) { return Variant(new tqzAdressDbCombobox(lookupOwnerArg(c, 0))); });
    addLookupBoxSettings<tqzAdressDbCombobox>(k);
    k.addProperty(
        QStringLiteral("qzKategorie"), [](HostCall& c) { return Variant(box(c).qzKategorie()); },
        [](HostCall& c, const Variant& v) { box(c).setqzKategorie(v.toInt()); });
    using Text = QString tqzAdressDbComboboxLogic::*;
    static const struct {
        const char* name;
        Text text;
    } texts[] = {{"qzNRField", &tqzAdressDbComboboxLogic::qzNRField},
                 {"qzKURZField", &tqzAdressDbComboboxLogic::qzKURZField},
                 {"qzAdresseMemoField", &tqzAdressDbComboboxLogic::qzAdresseMemoField}};
    for (const auto& t : texts) {
        // The callbacks outlive this loop, so they capture the member pointer itself and not a
        // reference to the loop variable.
        const Text text = t.text;
        k.addProperty(
            QString::fromLatin1(t.name), [text](HostCall& c) { return Variant(box(c).*text); },
            [text](HostCall& c, const Variant& v) { box(c).*text = v.toString(); });
    }
    // The name in this table is used twice: as the script's property name and as the object name
    // under which templateList looks up the list.
    static const struct {
        const char* name;
        Sql which;
    } templates[] = {{"qzsqlkurznametest_0_kat", Sql::KurzTest0},
                     {"qzsqlkurznametest_1_kat", Sql::KurzTest1},
                     {"qzsqlgetkurznamefromnr", Sql::KurzFromNr},
                     {"qzsqlselect2array_0_kat", Sql::List0},
                     {"qzsqlselect2array_1_kat", Sql::List1}};
    for (const auto& t : templates) {
        const Sql which = t.which;
        const QString name = QString::fromLatin1(t.name);
        k.addProperty(
            name, [which, name](HostCall& c) { return Variant(templateList(box(c), which, name)); },
            [which](HostCall& c, const Variant& v) {
                tqzAdressDbCombobox& b = box(c);
                // Nil is refused before anything is written, so the template keeps its text.
                // Otherwise only the lines are taken over: the box doesn't adopt the assigned
                // object, and later changes to a separate list don't reach the template.
                ScriptStringList* from = setterValueAs<ScriptStringList>(c, v);
                if (!from) throwNilObject(c.name());
                b.sqlTemplate(which) = QStringList(from->items); // a copy: the source may be the box's own
            });
    }
    // A single string and no list, so reading it gives a copy; a script has to assign the changed
    // text back.
    k.addProperty(
        QStringLiteral("qzsqlselect2array_kurzname"),
        [](HostCall& c) { return Variant(box(c).qzsqlselect2array_kurzname); },
        [](HostCall& c, const Variant& v) { box(c).qzsqlselect2array_kurzname = v.toString(); });
    // The three "mycurrent" entries have no setter: scripts read the current address here but
    // can't choose one through them.
    k.addProperty(QStringLiteral("mycurrentnr"), [](HostCall& c) { return Variant(box(c).mycurrentnr()); });
    k.addProperty(QStringLiteral("mycurrentkurz"),
                  [](HostCall& c) { return Variant(box(c).mycurrentkurz()); });
    k.addProperty(QStringLiteral("mycurrentapid"),
                  [](HostCall& c) { return Variant(box(c).mycurrentapid()); });
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzAdressDbCombobox) {
    registerConstants(lib);
    registerBox(lib);
}
