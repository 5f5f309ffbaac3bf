// The logon user record from scripts: created empty, read entries, the branch written back.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/ztools_erp_usergrouprights.h"
#include "platform/script/script_error.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

using qz::test::q;

// Compiles the statements as the body of Main, after the optional var section, and returns its
// Result. Errors from compiling and from running both reach the caller, which the EXPECT_THROW
// checks rely on.
QString run(TqzInterpreter& in, const char* body, const char* vars = "") {
    in.engine().compile(q("function Main: String;\n") + q(vars) + q("\nbegin\n") + q(body) +
                        q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

// The three numbers print as 000, and the fourteen texts between the bars are all empty. Assigning
// the string '7' to vNL converts it to a number, so adding 1 gives 8. Reading it back as vnl shows
// that case does not matter in member names.
TEST(AdapterUserGroupRights, ScriptCreatesAnEmptyRecord) {
    TqzInterpreter in;
    EXPECT_EQ(
        run(in,
            "u := t_qz_togonuserdata.Create;\n"
            "Result := IntToStr(u.vNL) + IntToStr(u.vUSERID) + IntToStr(u.vgroupid) + '|' + "
            "u.UserDisplayName +\n"
            "  u.UserNamePrefix + u.vANMELDERNAME + u.vEMAILDATA + u.vTELEFON + u.vTELEFAX + u.vMOBILETEL +\n"
            "  u.vABTEILUNG + u.vSKYPE + u.vMSN + u.vICQ + u.vGROUPNAME + u.WorkDir_Local + u.WorkDir_Server "
            "+ '|';\n"
            "u.vNL := '7'; Result := Result + IntToStr(u.vnl + 1);\n"
            "u.Free;",
            "var u: t_qz_togonuserdata;"),
        q("000||8"));
}

TEST(AdapterUserGroupRights, HostRecordReadAndBranchWritten) {
    t_qz_togonuserdata user;
    // The scripts below reach the record as UserData, the object name set here.
    user.setObjectName(q("UserData"));
    const char* const strings[][2] = {
        {"UserDisplayName", "Anna Beispiel"},
        {"UserNamePrefix", "Fr."},
        {"vANMELDERNAME", "anna"},
        {"vEMAILDATA", "anna@example.org"},
        {"vTELEFON", "0201 1"},
        {"vTELEFAX", "0201 2"},
        {"vMOBILETEL", "0170 3"},
        {"vABTEILUNG", "Dispo"},
        {"vSKYPE", "sk"},
        {"vMSN", "ms"},
        {"vICQ", "ic"},
        {"vGROUPNAME", "Disponenten"},
        {"WorkDir_Local", "/tmp/local/"},
        {"WorkDir_Server", "/srv/work/"},
    };
    // The pointers stand in the same order as the names in strings, because the loop pairs them by
    // index. A new entry has to go into both lists at the same position.
    QString* const fields[] = {
        &user.UserDisplayName, &user.UserNamePrefix, &user.vANMELDERNAME, &user.vEMAILDATA,
        &user.vTELEFON,        &user.vTELEFAX,       &user.vMOBILETEL,    &user.vABTEILUNG,
        &user.vSKYPE,          &user.vMSN,           &user.vICQ,          &user.vGROUPNAME,
        &user.WorkDir_Local,   &user.WorkDir_Server};
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = q(strings[i][1]);
    user.vUSERID = 12;
    user.vGROUPID = 3;
    user.vNL = 1;

    TqzInterpreter in;
    // The list gets a pointer to the local record. The record is declared before the interpreter
    // and so outlives it.
    in.c__TriggerComponents << __TriggerComponents(&user);
    // Each name is compiled in a script of its own, so a failure names the member concerned.
    for (const auto& s : strings) {
        in.engine().compile(q("function Main: Variant; begin Result := UserData.") + q(s[0]) +
                            q("; end;\nbegin end."));
        EXPECT_EQ(in.engine().call(q("Main")).toString(), q(s[1])) << s[0];
    }
    // The ids combine to 12 * 10 + 3 = 123, which would show if the two were swapped.
    EXPECT_EQ(run(in, "Result := IntToStr(UserData.vUSERID * 10 + UserData.vGROUPID); UserData.vNL := 4;"),
              q("123"));
    // The script's assignment changed the host's own record, not a copy.
    EXPECT_EQ(user.vNL, 4);
    // Rights and configuration stay hidden; the other entries are read-only.
    EXPECT_THROW(run(in, "Result := UserData.vUserRights;"), qz::script::ScriptError);
    EXPECT_THROW(run(in, "UserData.vUSERID := 1;"), qz::script::ScriptError);
    // The refused assignment must leave the old value in place.
    EXPECT_EQ(user.vUSERID, 12);
}

} // namespace
