// Scripts' view of the generic lookup box (unit "qzERP"): tqzLookupDbCombobox with its
// settings, the write entries "doFill" and "doFillEx" (assigning any value lists from the current
// text) and "qzCharCase" with numbers of its own (0 normal, 1 lower, 2 upper) that work on the
// edit's character case directly, not on the published qzCharCase.
#include "trigger/adapters/adapter.h"

#include "foundation/qzAPOSDbCombobox.h"
#include "platform/ui/editors.h"
#include "trigger/lookup_adapter_support.h"

using qz::rtl::Variant;
using qz::ui::CharCase;
using namespace qz::script;
using qz::trigger::addLookupBoxSettings;
using qz::trigger::lookupOwnerArg;

namespace {

const QString kUnit = QStringLiteral("qzERP");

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
    k.addConstructor([](HostCall& c) { return Variant(new tqzLookupDbCombobox(lookupOwnerArg(c, 0))); });
    addLookupBoxSettings<tqzLookupDbCombobox>(k);
    k.addProperty(
        QStringLiteral("qzSQL_Feldname"), [](HostCall& c) { return Variant(box(c).qzSQL_feldname); },
        [](HostCall& c, const Variant& v) { box(c).qzSQL_feldname = v.toString(); });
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
