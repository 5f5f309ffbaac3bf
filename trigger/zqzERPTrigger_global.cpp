#include "trigger/zqzERPTrigger_global.h"

#include <QCollator>
#include <algorithm>
#include <utility>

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

// The index of the entry of a list whose name is the same as vname (-1: none). The same text is
// looked for first, as a name set again is mostly written as it was the first time (no two
// entries of a list are the same). The list is only read, so a copy that shares it stays shared.
template <typename List> qsizetype sameNamedEntry(const List& list, const QString& vname) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].vname == vname) return i;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (sameTriggerName(list[i].vname, vname)) return i;
    return -1;
}

} // namespace

void qzSetTriggerConstant(c__TriggerConstants& vConstants, const QString& vname,
                          const qz::rtl::Variant& vwert) {
    if (const qsizetype i = sameNamedEntry(std::as_const(vConstants), vname); i >= 0) {
        if (!vConstants.at(i).vwert.identical(vwert)) vConstants[i].vwert = vwert;
        return;
    }
    vConstants.append({vname, vwert});
}

void qzSetTriggerComponent(c__TriggerComponents& vComponents, const QString& vname, QObject* vcomponent) {
    if (const qsizetype i = sameNamedEntry(std::as_const(vComponents), vname); i >= 0) {
        vComponents[i].vcomponent = vcomponent;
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
