/*
 * Answers whether a right is granted, denied or unmentioned by searching a lower-cased text for
 * its marked name, and builds the logon record with one such object for the user and one for the
 * group. Until setData has filled an object, isRightSet gives notset for every name.
 */
#include "foundation/ztools_erp_usergrouprights.h"

#include "foundation/ztools_strings.h"
#include "platform/text/line_file.h"

t_qz_Security_Rights::t_qz_Security_Rights()
    : fEnabled_Prefix(QStringLiteral("[")), fEnabled_Suffix(QStringLiteral("]")),
      fDisabled_Prefix(QStringLiteral("{*")), fDisabled_Suffix(QStringLiteral("*}")) {}

void t_qz_Security_Rights::setData(const QString& vSetData) {
    fData.clear();
    // Lower-casing here pairs with the lower-casing of the name in hasMarker; the search itself is
    // case-sensitive.
    fData = qz::text::splitLines(qzLowerCase(vSetData).trimmed());
}

bool t_qz_Security_Rights::hasMarker(const QString& prefix, const QString& vname,
                                     const QString& suffix) const {
    // The whole text with its line ends, so a marker is only found within one line.
    const QString text = fData.join(QStringLiteral("\r\n"));
    // The brackets are part of the search, so "print" finds "[print]" but not "[printall]".
    return text.contains(prefix + qzLowerCase(vname).trimmed() + suffix);
}

bool t_qz_Security_Rights::Check4Right(const QString& vname) const {
    return hasMarker(fEnabled_Prefix, vname, fEnabled_Suffix);
}

bool t_qz_Security_Rights::Check4RightDisabled(const QString& vname) const {
    return hasMarker(fDisabled_Prefix, vname, fDisabled_Suffix);
}

t_qz_sec_settypes t_qz_Security_Rights::isRightSet(const QString& vname) const {
    if (Check4Right(vname)) return t_qz_sec_settypes::enabled;
    if (Check4RightDisabled(vname)) return t_qz_sec_settypes::disabled;
    return t_qz_sec_settypes::notset;
}

t_qz_togonuserdata::t_qz_togonuserdata(QObject* parent)
    : QObject(parent), vUserRights(std::make_unique<t_qz_Security_Rights>()),
      vGroupRights(std::make_unique<t_qz_Security_Rights>()) {}

t_qz_togonuserdata::~t_qz_togonuserdata() = default;
