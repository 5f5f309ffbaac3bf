#include "trigger/zqzERPTrigger_global.h"

#include <QCollator>
#include <algorithm>

namespace {

// The locale-aware comparison without regard to case.
bool sameTriggerName(const QString& a, const QString& b) {
    if (a.compare(b, Qt::CaseInsensitive) == 0) return true;
    // Names of printable ASCII characters that differ without case differ for the collator too
    // (it would ignore control characters only): no need to ask it for each name of a list.
    const auto printable = [](const QString& s) {
        return std::all_of(s.begin(), s.end(),
                           [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    };
    if (printable(a) && printable(b)) return false;
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) == 0;
}

} // namespace

void qzSetTriggerConstant(c__TriggerConstants& vConstants, const QString& vname,
                          const qz::rtl::Variant& vwert) {
    for (__TriggerConstants& c : vConstants)
        if (sameTriggerName(c.vname, vname)) {
            c.vwert = vwert;
            return;
        }
    vConstants.append({vname, vwert});
}

void qzSetTriggerComponent(c__TriggerComponents& vComponents, const QString& vname, QObject* vcomponent) {
    for (__TriggerComponents& c : vComponents)
        if (sameTriggerName(c.vname, vname)) {
            c.vcomponent = vcomponent;
            return;
        }
    vComponents.append({vname, vcomponent});
}

c__TriggerConstants qzTriggerConstantsFromLines(const QStringList& vLines) {
    c__TriggerConstants constants;
    for (const QString& line : vLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? QString() : line.left(eq);
        if (name.trimmed().isEmpty()) continue;
        qzSetTriggerConstant(constants, name, qz::rtl::Variant(line.mid(eq + 1)));
    }
    return constants;
}
