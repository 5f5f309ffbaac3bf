// vCard files: 10,000 contacts of version 3.0 with ten properties each, written and read back
// through TvCard, next to python3-vobject reading the same file in the same run (one run of
// /usr/bin/python3, timed by the benchmark as a manual time). Compare the items_per_second
// (contacts per second) of the read benchmarks.
#include "interfaces/vCard.h"

#include "platform/rtl/datetime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

using namespace qz::interfaces;

namespace {

constexpr int kVcardBenchContacts = 10000;

// All three benchmarks use this one path. Each read benchmark writes the file itself first, so it
// can also be run alone.
QString vcardBenchFile() {
    return QDir::tempPath() + QStringLiteral("/qz_bench_vcard.vcf");
}

// Fills the card with contacts that depend only on i, so every call produces the same content and
// the read benchmarks parse equal files.
void vcardBenchFill(TvCard& card) {
    card.ProdID = QStringLiteral("Norquell ERP");
    for (int i = 0; i < kVcardBenchContacts; ++i) {
        TvContact& c = card.vContacts.Add();
        c.ID = QStringLiteral("qzerp%1_main").arg(i);
        c.LastName = QStringLiteral("Nachname%1").arg(i);
        c.FirstName = QStringLiteral("Vorname");
        c.Company = QStringLiteral("Spedition %1 GmbH").arg(i % 700);
        c.JobTitle = QStringLiteral("Disposition");
        c.WebsiteURL = QStringLiteral("https://firma%1.example").arg(i);
        c.Updated = qz::rtl::EncodeDate(2024, 1, 31);
        // Adding i to 100000 keeps the last part at six digits for every contact, from 100000 to
        // 109999.
        c.PhoneNumbers.Add(
            {QStringLiteral("+49 40 %1").arg(100000 + i), phoneTypeBit(ptVoice), false, ftWork});
        c.Emails.Add({QStringLiteral("kontakt%1@firma.example").arg(i), ftWork, false});
        TvAddress& a = c.Addresses.Add();
        // The ß is not ASCII, so each contact carries a character that needs more than one byte in
        // UTF-8.
        a.Street = QStringLiteral("Hafenstraße %1").arg(i % 200);
        a.City = QStringLiteral("Hamburg");
        a.PostCode = QStringLiteral("20457");
        a.Country = QStringLiteral("DE");
        a.AddressType = ftWork;
    }
}

void BM_VcardWrite(benchmark::State& state) {
    TvCard card;
    // Filled before the loop, so only producing the text and writing the file are timed.
    vcardBenchFill(card);
    for (auto _ : state)
        card.SaveToFile(vcardBenchFile());
    state.SetItemsProcessed(state.iterations() * kVcardBenchContacts);
}

void BM_VcardRead(benchmark::State& state) {
    {
        // The inner block destroys the card that wrote the file before the timed loop begins.
        TvCard card;
        vcardBenchFill(card);
        card.SaveToFile(vcardBenchFile());
    }
    for (auto _ : state) {
        // A new card for every turn, so the count checked below comes from this load alone.
        TvCard card;
        card.LoadFromFile(vcardBenchFile());
        if (card.vContacts.Count() != kVcardBenchContacts) state.SkipWithError("wrong contact count");
    }
    state.SetItemsProcessed(state.iterations() * kVcardBenchContacts);
}

// Baseline: python3-vobject parsing the same file; the interpreter's start is timed apart and
// subtracted.
void BM_VobjectRead(benchmark::State& state) {
    {
        TvCard card;
        vcardBenchFill(card);
        card.SaveToFile(vcardBenchFile());
    }
    const QString python = QStringLiteral("/usr/bin/python3");
    // readComponents is a generator, so the sum is what makes it parse the whole file. A wrong
    // count fails the assertion, which ends Python with a non-zero exit code and is caught below.
    const QString script = QStringLiteral("import sys, vobject\n"
                                          "n = sum(1 for _ in vobject.readComponents(open(sys.argv[1], "
                                          "encoding='utf-8').read()))\n"
                                          "assert n == %1\n")
                               .arg(kVcardBenchContacts);
    for (auto _ : state) {
        QElapsedTimer start;
        start.start();
        // Measures starting Python and importing vobject without any parsing. With 0.2 s here and
        // 3.2 s for the full run, 3.0 s are reported.
        QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import vobject")});
        const qint64 startup = start.nsecsElapsed();
        QElapsedTimer run;
        run.start();
        // execute() returns the exit code, or a negative value if the process crashed or could not
        // be started, so this one test covers all three cases.
        if (QProcess::execute(python, {QStringLiteral("-c"), script, vcardBenchFile()}) != 0) {
            state.SkipWithError("python3-vobject failed");
            // Leaving the benchmark loop early is allowed only after SkipWithError.
            break;
        }
        state.SetIterationTime(double(run.nsecsElapsed() - startup) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kVcardBenchContacts);
}

} // namespace

BENCHMARK(BM_VcardWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VcardRead)->Unit(benchmark::kMillisecond);
// Each iteration starts Python twice, so the count is fixed at two and not left to the library to
// choose.
BENCHMARK(BM_VobjectRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
