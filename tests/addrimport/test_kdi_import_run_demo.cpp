// The demo sample of scripts/run (scripts/demo/adressen_demo.txt, Windows-1252) through the
// wizard's loading and the import run: what the README says appears in ADRESSEN.
#include "addrimport/kdi_import_run.h"
#include "addrimport/kdi_wizard.h"

#include "foundation/qzAdsTable.h"
#include "platform/db/query.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/component.h"
#include "tests/addrimport/kdi_test_env.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Literals here hold umlauts as UTF-8, so they are decoded explicitly and compare equal to the
// imported text.
QString demoText(const char* s) {
    return QString::fromUtf8(s);
}

// Located from this source file's own path, so the test needs the source tree at run time.
QString demoSample() {
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() +
           demoText("/../../scripts/demo/adressen_demo.txt");
}

TEST(KdiImportRunDemo, TheSampleFileImportsAsDescribed) {
    if (qz::test::erpOnPostgres()) GTEST_SKIP() << qz::test::kConfigurationNeedsSqlite;
    qz::test::KdiEnvironment env;
    env.makeDatabase();
    const QString file = env.file(demoText("adressen_demo.txt"));
    // The wizard loads a copy inside the test environment; the sample in the source tree is only
    // read.
    env.write(file, env.read(demoSample()));

    qz::rtl::Component form;
    form.setName(demoText("Form1"));
    qz::addrimport::KdiWizard wizard(&form);
    ASSERT_TRUE(wizard.start());
    // Has to be set before loadFile, since the sample's umlauts are single Windows-1252 bytes.
    wizard.options().fAsANSI = true;
    wizard.loadFile(file);
    ASSERT_EQ(wizard.sourceOf(demoText("K_KURZ")), demoText("K_KURZ"));

    // The run works on the wizard's own connection and tables, so the file must be loaded first
    // and the wizard must outlive the run.
    qz::addrimport::KdiImportRun run(
        wizard.QZKDIADSDB(), wizard.qzTrigger(), &form,
        {wizard.timport(), wizard.tfelder(), wizard.tMEMDATA(), wizard.tadressen()});
    QStringList lines;
    run.onLog = [&](const QString& l) { lines << l; };
    // A copy: switching on the first category leaves the wizard's options as they were.
    qz::addrimport::KdiImportOptions o = wizard.options().run;
    o.kdkat[0] = true;
    EXPECT_EQ(run.run(o), 5) << lines.join(demoText("\n")).toStdString();
    // The log shows the short name in capitals, while the table below holds it as "müller".
    EXPECT_EQ(lines.first(), demoText("Kunde wird angelegt: 1001 | MÜLLER"));

    qz::db::Query qr;
    qr.setConnection(wizard.QZKDIADSDB());
    qr.setSqlText(
        demoText("SELECT k_nummer, k_kurz, k_name, k_ort, nl, sgesperrt FROM adressen ORDER BY k_nummer"));
    qr.open();
    QStringList rows;
    for (; !qr.eof(); qr.next()) {
        QStringList cols;
        for (auto* f : qr.fields())
            cols << f->asString();
        rows << cols.join(demoText("|"));
    }
    // The semicolon in 1002 and the inner quotes in 1004 must arrive as part of the name.
    EXPECT_EQ(rows, (QStringList{demoText("1001|müller|Müller & Söhne Spedition GmbH|München|1|False"),
                                 demoText("1002|bäcker|Bäcker Logistik; Lager Nord|Hamburg|1|False"),
                                 demoText("1003|öztürk|Öztürk Transporte e.K.|Köln|1|False"),
                                 demoText("1004|lagerhaus|Lagerhaus \"Zur Mühle\" AG|Salzburg|1|False"),
                                 demoText("1005|grünwald|Grünwald Frachtkontor|Zürich|1|False")}));

    // A second run skips them.
    lines.clear();
    // Skipped addresses don't count in the result, hence 0 after 5 with the same tables and
    // options.
    EXPECT_EQ(run.run(o), 0);
    EXPECT_EQ(lines.first(), demoText("Kunde übersprungen: MÜLLER"));
}

} // namespace
