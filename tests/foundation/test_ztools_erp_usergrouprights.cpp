/*
 * Checks how a rights text is split into lines and searched: [name] grants a right, {*name*}
 * denies it, and isRightSet folds both into enabled, disabled or notset. Each setData call
 * replaces the lines that later lookups read. The last test pins the state of a new user record,
 * whose rights objects can be queried at once.
 */
#include "foundation/ztools_erp_usergrouprights.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

namespace {

using S = t_qz_sec_settypes;

using qz::test::q;

TEST(t_qz_Security_Rights, MarkersCaseBlanksAndLines) {
    t_qz_Security_Rights r;
    r.setData(q("  [Buchen Erlaubt]  \r\nfoo {*Storno*} bar\n[nur]\n[ÄNDERN]\r\n"));
    // Both \r\n and \n end a line. The final \r\n goes with the outer trim, so no empty fifth line
    // appears.
    EXPECT_EQ(r.Data().size(), 4);
    // The text as a whole is trimmed, its lines are not.
    EXPECT_EQ(r.Data().first(), q("[buchen erlaubt]  "));
    // Names are searched without regard to case or outer blanks, but must fill the whole space
    // between the markers.
    const struct {
        const char* name;
        S expected;
    } cases[] = {
        {"BUCHEN ERLAUBT", S::enabled},
        {"  storno ", S::disabled},
        {"Ändern", S::enabled}, // lower case beyond ASCII
        {"buchen", S::notset},  // a part of a granted name
        {"r", S::notset},       // "[nur]" ends with "r]" but holds no "[r]"
        {"erlaubt", S::notset},
        {"drucken", S::notset},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.isRightSet(q(c.name)), c.expected) << c.name;
    EXPECT_FALSE(r.Check4Right(q("storno")));
    EXPECT_TRUE(r.Check4RightDisabled(q("STORNO")));
}

TEST(t_qz_Security_Rights, GrantedAndDeniedBothPresentAnswersEnabled) {
    t_qz_Security_Rights r;
    r.setData(q("{*export*}\n[Export]"));
    // Each check looks for its own marker, so both can be true at once; isRightSet lets the grant
    // win.
    EXPECT_TRUE(r.Check4Right(q("export")));
    EXPECT_TRUE(r.Check4RightDisabled(q("export")));
    EXPECT_EQ(r.isRightSet(q("export")), S::enabled);
    // setData replaces the previous text.
    r.setData(QString());
    EXPECT_TRUE(r.Data().isEmpty());
    EXPECT_EQ(r.isRightSet(q("export")), S::notset);
    EXPECT_EQ(r.isRightSet(QString()), S::notset);
}

TEST(t_qz_togonuserdata, CreatedEmpty) {
    t_qz_togonuserdata u;
    EXPECT_EQ(u.vNL, 0);
    EXPECT_EQ(u.vUSERID, 0);
    EXPECT_EQ(u.vGROUPID, 0);
    EXPECT_TRUE(u.UserDisplayName.isEmpty());
    EXPECT_TRUE(u.WorkDir_Server.isEmpty());
    EXPECT_EQ(u.vSecurityID.sMOD_BIT[kqzSecFlagEnabledTemplatesOnly], 0);
    EXPECT_FALSE(u.DBCONFIG.adslocal);
    // A new record answers notset for any of these, including an empty name and one that holds
    // brackets itself.
    for (const char* name : {"buchen", "", "[x]"}) {
        EXPECT_EQ(u.vUserRights->isRightSet(q(name)), S::notset);
        EXPECT_EQ(u.vGroupRights->isRightSet(q(name)), S::notset);
    }
}

} // namespace
