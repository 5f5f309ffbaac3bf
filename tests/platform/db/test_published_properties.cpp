// The settings of the connection, table and query components by their published names, as
// stored form data and script adapters set them.
#include "db_fixture.h"

#include "platform/rtl/component.h"

namespace qz::db::test {

using qz::rtl::Variant;

// Sets options of a connection, a table and a query through their published names and reads each
// one back. A table of object, name and value drives one loop, so a new option needs just another
// row. The components are never opened, so this covers storing the settings, not their effect on
// data.
TEST(PublishedProperties, ConnectionAndTableOptionsAreSettableByName) {
    Connection c;
    struct Setting {
        QObject* object;
        const char* name;
        Variant value;
    };
    Table t;
    Query q;
    const Setting settings[] = {
        {&c, "AliasName", Variant("ZUVORE3")},
        {&c, "ConnectPath", Variant("/data/QZROOT/db/zuvore3.add")},
        {&c, "AdsServerTypes", Variant(Connection::stLocal | Connection::stRemote)},
        {&c, "CommunicationType", Variant("TcpIp")},
        {&c, "Compression", Variant("Always")},
        {&c, "AdsCollation", Variant("ANSI:tr_TR")},
        {&c, "ApplicationID", Variant("qzkdi_from_ascii")},
        {&c, "Username", Variant("ADSSYS")},
        {&c, "LoginPrompt", Variant(false)},
        {&t, "AdsCharType", Variant("ANSI")},
        {&t, "AdsFilterOptions", Variant("RESPECT_WHEN_COUNTING")},
        {&t, "AdsFreshRecordCount", Variant(true)},
        {&t, "AdsOptimizedFilters", Variant(true)},
        {&t, "AdsRecordCache", Variant("rcStandard")},
        {&t, "AdsRightsCheck", Variant(false)},
        {&t, "AdsScopeOptions", Variant("IGNORE_SCOPES_WHEN_COUNTING")},
        {&t, "AdsIndexCollationMismatch", Variant("icmReindex")},
        {&t, "StoreFieldDefs", Variant(false)},
        {&t, "TableName", Variant("ADRESSEN")},
        {&t, "IndexName", Variant("K_NUMMER")},
        {&q, "RequestLive", Variant(true)},
        {&q, "AdsFilterResolution", Variant("Immediate")},
    };
    for (const Setting& s : settings) {
        EXPECT_TRUE(qz::rtl::setPublishedProperty(s.object, QString::fromLatin1(s.name), s.value)) << s.name;
        // Both sides are compared as text, which lets one check serve flags, numbers and
        // enumeration names; an enumeration set as "TcpIp" must read back as that name.
        EXPECT_EQ(qz::rtl::getPublishedProperty(s.object, QString::fromLatin1(s.name), true).toString(),
                  s.value.toString())
            << s.name;
    }
    // The typed getters confirm that the text or number reached the real member, which a matching
    // read-back by name alone would not show.
    EXPECT_EQ(c.communicationType(), Connection::CommunicationType::TcpIp);
    EXPECT_EQ(c.serverTypes(), Connection::stLocal | Connection::stRemote);
    EXPECT_EQ(t.indexCollationMismatch(), Table::IndexCollationMismatch::icmReindex);
    EXPECT_FALSE(qz::rtl::getPublishedProperty(&c, QStringLiteral("IsConnected")).toBool());
}

} // namespace qz::db::test
