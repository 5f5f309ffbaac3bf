// Scripts' view of the generic lookup box (unit "qzERP"): tqzLookupDbCombobox with its
// settings, the write entries "doFill" and "doFillEx" (assigning any value lists from the current
// text) and "qzCharCase" with numbers of its own (0 normal, 1 lower, 2 upper) that work on the
// edit's character case directly, not on the published qzCharCase.
#include "trigger/adapters/adapter.h"

#include "foundation/qzAPOSDbCombobox.h"
#include "foundation/qzAdressDbCombobox.h"
#include "platform/ui/editors.h"
#include "trigger/qzerp_adapter_support.h"

using qz::rtl::Component;
using qz::rtl::Variant;
using qz::ui::CharCase;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzERP");

Component* ownerArg(HostCall& c, int index) {
    const Variant& v = c.arg(index);
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject()) throwNotAnObject(index);
    QObject* o = v.toObject();
    if (!o) return nullptr;
    if (Component* k = qzComponentOf(o)) return k;
    if (Component* k = qz::ui::editorComponent(o)) return k;
    if (auto* b = qobject_cast<tqzAdressDbCombobox*>(o)) return b->component();
    if (auto* b = qobject_cast<tqzLookupDbCombobox*>(o)) return b->component();
    throwInvalidCast(o, "TComponent");
}

template <class T> T* valueAs(HostCall& c, const Variant& v) {
    HostCall value(c.interpreter(), nullptr, nullptr, c.name(), const_cast<Variant*>(&v), 1);
    return argAs<T>(value, 0);
}

tqzLookupDbCombobox& box(HostCall& c) {
    return requireTarget<tqzLookupDbCombobox>(c);
}

// The script's numbers of the character cases.
int scriptCharCase(CharCase vcase) {
    switch (vcase) {
    case CharCase::Normal:
        return 0;
    case CharCase::LowerCase:
        return 1;
    case CharCase::UpperCase:
        return 2;
    }
    return 0;
}

void registerBox(HostLibrary& lib) {
    HostClass& k =
        lib.addClass(kUnit, QStringLiteral("tqzLookupDbCombobox"), &tqzLookupDbCombobox::staticMetaObject);
    k.addConstructor([](HostCall& c) { return Variant(new tqzLookupDbCombobox(ownerArg(c, 0))); });
    k.addProperty(
        QStringLiteral("qzAbortButton"), [](HostCall& c) { return Variant(box(c).qzAbortButton()); },
        [](HostCall& c, const Variant& v) { box(c).setqzAbortButton(valueAs<QObject>(c, v)); });
    k.addProperty(
        QStringLiteral("ADSDataBase"), [](HostCall& c) { return Variant(box(c).ADSDataBase()); },
        [](HostCall& c, const Variant& v) { box(c).setADSDataBase(valueAs<tqzAdsConnection>(c, v)); });
    k.addProperty(
        QStringLiteral("qzMinChas"), [](HostCall& c) { return Variant(box(c).qzMinChas); },
        [](HostCall& c, const Variant& v) { box(c).qzMinChas = v.toInt(); });
    k.addProperty(
        QStringLiteral("qzLookupActivated"), [](HostCall& c) { return Variant(box(c).qzLookupActivated); },
        [](HostCall& c, const Variant& v) { box(c).qzLookupActivated = v.toBool(); });
    k.addProperty(
        QStringLiteral("qzAllowFalseEntry"), [](HostCall& c) { return Variant(box(c).qzAllowFalseEntry()); },
        [](HostCall& c, const Variant& v) { box(c).setqzAllowFalseEntry(v.toBool()); });
    k.addProperty(
        QStringLiteral("qzSQL_Feldname"), [](HostCall& c) { return Variant(box(c).qzSQL_feldname); },
        [](HostCall& c, const Variant& v) { box(c).qzSQL_feldname = v.toString(); });
    k.addProperty(
        QStringLiteral("qzEnterKeyDoExit"), [](HostCall& c) { return Variant(box(c).qzEnterKeyDoExit); },
        [](HostCall& c, const Variant& v) { box(c).qzEnterKeyDoExit = v.toBool(); });
    k.addProperty(
        QStringLiteral("qzSQL_Liste"), [](HostCall& c) { return Variant(box(c).qzSQL_Liste); },
        [](HostCall& c, const Variant& v) { box(c).qzSQL_Liste = v.toString(); });
    k.addProperty(QStringLiteral("doFill"), {}, [](HostCall& c, const Variant&) { box(c).doFill(false); });
    k.addProperty(
        QStringLiteral("doFillEx"), {}, [](HostCall& c, const Variant&) { box(c).doFill(false); }, 1);
    k.addProperty(
        QStringLiteral("qzCharCase"), [](HostCall& c) { return Variant(scriptCharCase(box(c).charCase())); },
        [](HostCall& c, const Variant& v) {
            tqzLookupDbCombobox& b = box(c);
            switch (v.toInt()) {
            case 0:
                b.setCharCase(CharCase::Normal);
                break;
            case 1:
                b.setCharCase(CharCase::LowerCase);
                break;
            case 2:
                b.setCharCase(CharCase::UpperCase);
                break;
            default:
                break; // other numbers change nothing
            }
        });
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzLookupDbCombobox) {
    registerBox(lib);
}
