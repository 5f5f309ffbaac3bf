// Unit opDMunit: the output of a booking (print or file) and its tax summary.
//
// A failed or refused file output still returns the output key (callers rely on it) and is
// reported through the message hook, so that an unattended run logs it. The tax summary takes the
// memory lines for a booking that is not stored yet (a preview) and op_u for a stored one; both
// give one row per tax code, with the currency "*" when the code's lines are in more than one,
// and round with the system rounding, so the printed taxes are the stored ones. A line whose tax
// code has no row stays in the summary at rate 0 and is reported.
#include "erpmodules/opDMunit.h"
#include "platform/rtl/exceptions.h"

#include "erpmodules/posDMunit.h"
#include "erpmodules/qzdateianlagen_tools.h"
#include "erpmodules/qzrbTemplates.h"
#include "foundation/ztools_shellapi.h"
#include "foundation/ztools_strings.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

using qz::db::Dataset;
using qz::db::Field;
using qz::memtable::MemTable;
using qz::rtl::Variant;

namespace {

// Module number under which ausgabeDatei files the finished document through FastAddFile.
constexpr int kopdmoAttachModul = 102;
// Module number handed to the script hooks returnDokumentName, acceptsavetofile and
// afterSavetoFile, so scripts for these three must be stored under it.
constexpr int kopdmoScriptModul = 50;

// The tax of a summary row: round2(round4(net) / 100 * round4(rate)), computed in extended
// precision as the booking's own taxes are, so that the print agrees with the stored booking.
double opdmoTax(double vnet, double vsatz) {
    // The cast makes the division and the product run in long double, and only the result is
    // rounded to cents. A net of 10.55 at rate 19 gives 2.0045 and so a tax of 2.00.
    return qztmcurr(static_cast<long double>(qztmcurr4(vnet)) / 100 * qztmcurr4(vsatz));
}

// The currency of lines taken together: blank codes count nowhere, the first code is taken, and
// another code (compared without case) makes it "*", lines in more than one currency.
void opdmoMergeCurrency(QString& vcode, const QString& vline) {
    // Called once per line with the same vcode, which must start empty: "EUR", "eur" and a blank
    // leave "EUR", and a following "USD" turns it into "*".
    const QString c = vline.trimmed();
    // The "*" is final; without this test a later line would be compared with it for nothing.
    if (c.isEmpty() || vcode == QLatin1String("*")) return;
    if (vcode.isEmpty())
        vcode = c;
    else if (c.compare(vcode, Qt::CaseInsensitive) != 0)
        vcode = QStringLiteral("*");
}

// While an output step unwinds, a row it left appended or in edit is cancelled: a later move on
// the table would post it and raise the failure a second time.
class OpdmoPendingGuard {
public:
    // Remembers how many exceptions are already in flight, so that a guard made while another
    // exception unwinds reacts only to a new one raised in its own scope.
    explicit OpdmoPendingGuard(std::initializer_list<Dataset*> vsets)
        : sets_(vsets), exceptions_(std::uncaught_exceptions()) {}
    // Acts only when the scope is left by an exception. One that is caught inside the scope does
    // not count, which is why BuchungSTEUERCODES calls opdmoCancelPending in its own handlers.
    ~OpdmoPendingGuard() {
        if (std::uncaught_exceptions() <= exceptions_) return;
        for (Dataset* d : sets_) {
            // A null entry is allowed, since fmem_op may not be set; a table that is merely
            // browsing has nothing to cancel.
            if (!d || (d->state() != Dataset::State::Insert && d->state() != Dataset::State::Edit)) continue;
            // An exception leaving a destructor during unwinding would end the program, so a
            // failing cancel is dropped and the next table still gets its turn.
            try {
                d->cancel();
            } catch (...) {
            }
        }
    }
    OpdmoPendingGuard(const OpdmoPendingGuard&) = delete;
    OpdmoPendingGuard& operator=(const OpdmoPendingGuard&) = delete;

private:
    // Plain pointers that are not owned: the tables must outlive the guard.
    QList<Dataset*> sets_;
    int exceptions_;
};

// The guard's test for use in a catch block, where the exception no longer leaves the scope and
// the guard therefore stays idle.
void opdmoCancelPending(Dataset* d) {
    if (d && (d->state() == Dataset::State::Insert || d->state() == Dataset::State::Edit)) d->cancel();
}

// A missing field and a null field both read as empty text, so callers can ask for a column that
// the dataset does not have; a misspelt name goes unnoticed in the same way.
QString opdmoStr(Dataset* d, const char* vfield) {
    if (Field* f = d->findField(QString::fromLatin1(vfield))) return f->isNull() ? QString() : f->asString();
    return QString();
}
// Gives 0 for a missing or null field. Callers that treat 0 as a real value, such as OPA, MODUL or
// STCODE, cannot tell the two apart.
int opdmoInt(Dataset* d, const char* vfield) {
    if (Field* f = d->findField(QString::fromLatin1(vfield))) return f->isNull() ? 0 : f->asInteger();
    return 0;
}
// Gives 0.0 for a missing or null field, so such an amount adds nothing to a sum.
double opdmoFloat(Dataset* d, const char* vfield) {
    if (Field* f = d->findField(QString::fromLatin1(vfield))) return f->isNull() ? 0.0 : f->asFloat();
    return 0.0;
}

// Every row of vfrom appended to vto, field by field where the names match.
void opdmoCopyRows(Dataset& vfrom, MemTable& vto) {
    // A closed source counts as empty. The target must already be open and keeps the rows it has,
    // so a caller that wants a fresh copy empties it first.
    if (!vfrom.active()) return;
    // The copy moves the source's own cursor and leaves it behind the last row.
    vfrom.first();
    while (!vfrom.eof()) {
        vto.append();
        for (Field* f : vto.fields()) {
            if (Field* s = vfrom.findField(f->fieldName())) {
                // A value the target field refuses is skipped for this field alone; the row is
                // still posted with the others.
                try {
                    f->setValue(s->value());
                } catch (const std::exception&) {
                }
            }
        }
        vto.post();
        vfrom.next();
    }
}

// Adds one line to the text of the master's current row, with a carriage return between lines: "A"
// followed by "B" is stored as "A\rB". A blank text adds no empty line, and a master without a row
// is left alone.
void opdmoAppendLine(MemTable* vmaster, const QString& vtext) {
    if (!vmaster || vmaster->isEmpty() || vtext.trimmed().isEmpty()) return;
    const QString old = opdmoStr(vmaster, "Steuercodetexte");
    vmaster->edit();
    vmaster->setFieldValue(QStringLiteral("Steuercodetexte"),
                           old.isEmpty() ? vtext : old + QLatin1Char('\r') + vtext);
    vmaster->post();
}

// Replaces character by character, so the length stays the same: "12/7*A" becomes "12_7_A". Used
// for document names, which end up as file names.
QString opdmoClean(QString v) {
    for (QChar c :
         {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char('$'), QLatin1Char('%'), QLatin1Char('*')})
        v.replace(c, QLatin1Char('_'));
    return v;
}

void opdmoFail(const QString& vtext) {
    qz::ui::messageDlg(vtext, qz::ui::MsgDlgType::Error, qz::ui::mbOK);
}

} // namespace

// ---------------------------------------------------------------- output key

QString TopDM::BuchungAusgabeKey(int vmodul, int vart) {
    // The key has four characters: one for the module, two for the kind of booking and a closing
    // "0". Module 1 with kind 2 gives "1BS0". ausgabeVorlage uses it to find the template last
    // used, so a changed key loses the stored choice.
    QString key;
    // Modules 0 to 9 give their digit; the higher ones run on through the character table, so 17
    // gives "A" and 33, the last one, gives "Q".
    if (vmodul >= 0 && vmodul < 34)
        key = QChar(48 + vmodul);
    else if (vmodul == 265)
        key = QStringLiteral("S");
    else
        key = QStringLiteral("Z");
    switch (vart) {
    case 0:
    case 1:
    case 90:
    case 91:
        key += QStringLiteral("BU");
        break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 22:
    case 23:
    case 24:
    case 25:
        key += QStringLiteral("BS");
        break;
    case 80:
    case 81:
        key += QStringLiteral("EB");
        break;
    // An unlisted kind still gives a key of full length, for example "1__0", and all such kinds of
    // a module share one template.
    default:
        key += QStringLiteral("__");
    }
    return (key + QLatin1Char('0')).toUpper();
}

// ---------------------------------------------------------------- memory tables and events

void TopDM::BUCHUNGVORSCHAU_DATEN(MemTable* vop, MemTable* vopu) {
    // Both tables are emptied before anything is copied, so an argument left null gives an empty
    // table instead of old rows. The sources must not be tOP or tOPU themselves, as their rows
    // would be gone before the copy.
    for (MemTable* t : {tOP, tOPU}) {
        if (!t->active()) t->open();
        t->emptyTable();
    }
    if (vop) opdmoCopyRows(*vop, *tOP);
    if (vopu) opdmoCopyRows(*vopu, *tOPU);
}

void TopDM::setup_Pipelines(bool vState) {
    // Three pipelines read the same tOPU and therefore share one cursor. Only the address pipeline
    // is limited to the current record.
    const struct {
        qz::report::Pipeline* pipe;
        const char* name;
        Dataset* data;
        bool current;
    } pipes[] = {{&OP, "OP", tOP, false},
                 {&OPU, "OPU", tOPU, false},
                 {&SAMMEL_OPU, "OPU1", tOPU, false},
                 {&OPADRESSE, "OPADRESSE", tOPAdresse, true},
                 {&OPS, "OPSTEUERDATEN", tOPSteuerdaten, false},
                 {&APOSLISTE, "APOSLISTE", tOP_APOSLISTE, false},
                 {&APOSLISTE_OPU, "APOSLISTE_OPU", tOPU, false}};
    // Without a report container the pipelines are still set up; ausgabeVorlage adds them to the
    // report it creates.
    qz::report::Report* report = fRBFC ? fRBFC->Report() : nullptr;
    for (const auto& p : pipes) {
        p.pipe->name = QString::fromLatin1(p.name);
        p.pipe->dataset = p.data;
        p.pipe->currentRecordOnly = p.current;
        p.pipe->visible = vState;
        // The test for presence lets the setup run twice without listing a pipeline twice.
        if (report && vState && !report->pipelines.contains(p.pipe)) report->pipelines << p.pipe;
        if (report && !vState) report->pipelines.removeAll(p.pipe);
    }
    // From here on a move in tOPU makes tOPUAfterScroll load the line's order position. It must be
    // switched off again after the output, or each later move in the lines would start that
    // lookup.
    fopu_position_locate = vState;
    if (vState) {
        // The hook receives the position module as it is now, which is null while no position has
        // been needed yet.
        if (fsetpositionbde) fsetpositionbde(fposdm.data());
    } else if (fresetpositionbde) {
        fresetpositionbde();
    }
}

// Keeps the address in step with the booking: after a post in tOP the customer's address is read
// again for the report.
void TopDM::tOPAfterPost(Dataset&) {
    if (fClosing) return;
    // Closed before the number is checked, so that a booking without a customer does not print the
    // address of the one before.
    tOPAdresse->close();
    const int knummer = tOP->active() && !tOP->isEmpty() ? opdmoInt(tOP, "KNUMMER") : 0;
    if (knummer <= 0) return;
    // The outer join keeps the address when the customer has no KDINFO row.
    tOPAdresse->setSqlText(
        QStringLiteral("SELECT ADRESSEN.*, KDINFO.* FROM adressen LEFT OUTER JOIN KDINFO ON "
                       "ADRESSEN.K_NUMMER=KDINFO.K_NUMMER WHERE ADRESSEN.K_NUMMER = :knummer"));
    tOPAdresse->setParamValue(QStringLiteral("knummer"), knummer);
    ptOpen(tOPAdresse);
    dopAdresse->setEnabled(true);
}

// Loads the order position belonging to the line the report has just reached. Works only between
// setup_Pipelines(true) and setup_Pipelines(false).
void TopDM::tOPUAfterScroll(Dataset&) {
    if (!fopu_position_locate || !tOP->active() || fClosing) return;
    // Runs inside a cursor move of the report, so an error here is dropped and the print goes on
    // with the next line.
    try {
        const QString apos = opdmoStr(tOPU, "A_POS").trimmed();
        const int modul = opdmoInt(tOPU, "MODUL");
        // Only lines of modules 0 to 4 and 9 are looked up; BUCHUNG_AUSGEBEN uses the same range
        // for the master's position, and both must be changed together.
        if (apos.isEmpty() || !((modul >= 0 && modul <= 4) || modul == 9) || !fADSConnection) return;
        if (!fposdm) fposdm = new TposDM(this);
        fposdm->Initialize(apos, true, fADSConnection.data(), fdmlink.data(), flogonuserdata.data(),
                           fzini.data(), ftriggerrun);
        // Success is judged by the position actually loaded: its number must be the one asked for.
        if (opdmoStr(fposdm->tPOSITION, "a_pos").trimmed() == apos) {
            fopu_position_lastfound = true;
            return;
        }
        // The script hook runs for each missing position, while the message below is held back for
        // repeated misses.
        if (ftriggerrun) {
            c__TriggerConstants c;
            qzSetTriggerConstant(c, QStringLiteral("vapos"), apos);
            ftriggerrun(this, 8000, QStringLiteral("opuafterscrollaposnotfound"),
                        QStringLiteral("vapos not found in tposition !!"), QString(), c, {});
        }
        // A message appears only for the first miss after a hit. The sequence found, missing,
        // missing, found, missing shows two messages, not three.
        if (fopu_position_lastfound)
            opdmoFail(QStringLiteral("Position ") + apos +
                      QStringLiteral(" konnte für den Druck nicht gefunden werden!"));
        fopu_position_lastfound = false;
    } catch (...) {
    }
}

// ---------------------------------------------------------------- tax summary

void TopDM::BuchungSTEUERCODES(MemTable* vtempOP, MemTable* vtempOPU, MemTable* myopsteuerdaten) {
    // Fills the target in two ways that share addToCode and finishRows: from the memory lines when
    // op has no row with this number, otherwise from op_u. Only the first way writes the totals
    // back to the master.
    MemTable* target = myopsteuerdaten ? myopsteuerdaten : tOPSteuerdaten;
    // The guard takes every table that this method edits; fmem_op is among them because it
    // receives the totals too.
    OpdmoPendingGuard pending{target, vtempOP, fmem_op.data()};
    if (!target->active()) target->open();
    // Emptied before the inputs are checked, so that an early return leaves no tax rows of the
    // previous booking.
    target->emptyTable();
    target->first();
    if (!vtempOP || !vtempOPU || !fADSConnection) return;
    if (!vtempOP->active()) vtempOP->open();
    if (!vtempOPU->active()) vtempOPU->open();
    const QString buno = opdmoStr(vtempOP, "BUNO").trimmed().toUpper();
    // OPA 0 selects optext0 and any other value optext1, for the texts of the tax codes and of the
    // accounts alike.
    const bool receivable = opdmoInt(vtempOP, "OPA") == 0;
    const QString optextField = receivable ? QStringLiteral("optext0") : QStringLiteral("optext1");
    auto fieldText = [](tqzAdsQuery& vq, const QString& vname) {
        Field* f = vq.findField(vname);
        return f && !f->isNull() ? f->asString() : QString();
    };
    bool stored = false;
    {
        // The query lives in its own block and is gone before the next ones open. A count gives
        // one row even when nothing matches, so its first field can be read without a test.
        tqzAdsQuery probe(nullptr);
        probe.setConnection(fADSConnection.data());
        probe.setSqlText(QStringLiteral("select count(*) as anzahl from op where buno = :buno"));
        probe.setParamValue(QStringLiteral("buno"), buno);
        probe.open();
        stored = probe.fields().first()->asInteger() > 0;
    }
    if (!vtempOP->isEmpty()) {
        // The texts are only ever appended further down, so without this reset a second call for
        // the same master would print each line twice.
        vtempOP->edit();
        vtempOP->setFieldValue(QStringLiteral("Steuercodetexte"), QString());
        vtempOP->post();
    }

    // One row per tax code: the net amounts of its lines added, the currency of its lines ("*"
    // for more than one). True for a code's first row, which is left appended for the caller to
    // fill and post.
    auto addToCode = [&](int vstcode, double vnetto, double vfwnetto, const QString& vfwcode) {
        // The search also moves the target to the row found, and the update below relies on that
        // position. The caller must post after true and must not after false, where the row is
        // already posted.
        if (!target->locate(QStringLiteral("STCODE"), Variant(vstcode))) {
            QString code;
            opdmoMergeCurrency(code, vfwcode);
            target->append();
            target->setFieldValue(QStringLiteral("STCODE"), vstcode);
            target->setFieldValue(QStringLiteral("VONBETRAG"), vnetto);
            target->setFieldValue(QStringLiteral("FWVONBETRAG"), vfwnetto);
            target->setFieldValue(QStringLiteral("FWCODE"), code);
            return true;
        }
        // Lines of 100 in EUR and 50 in USD under one code end as VONBETRAG 150 with the currency
        // "*".
        QString code = opdmoStr(target, "FWCODE");
        opdmoMergeCurrency(code, vfwcode);
        target->edit();
        target->setFieldValue(QStringLiteral("VONBETRAG"), opdmoFloat(target, "VONBETRAG") + vnetto);
        target->setFieldValue(QStringLiteral("FWVONBETRAG"), opdmoFloat(target, "FWVONBETRAG") + vfwnetto);
        target->setFieldValue(QStringLiteral("FWCODE"), code);
        target->post();
        return false;
    };
    // Rate and tax of every row (the system rounding); the sums of net and of net + tax.
    double netto = 0, brutto = 0;
    // Must run once, after all lines are added: it replaces the raw sums by rounded ones. The tax
    // is taken from the sum of a code and not line by line, so 10.10 and 20.45 at rate 19 give
    // 30.55 net and 5.80 tax.
    auto finishRows = [&] {
        for (target->first(); !target->eof(); target->next()) {
            const double satz = qztmcurr(opdmoFloat(target, "SATZ"));
            // The unrounded sums are read before the fields are overwritten, because the tax is
            // computed from them.
            const double von = opdmoFloat(target, "VONBETRAG"), fwvon = opdmoFloat(target, "FWVONBETRAG");
            target->edit();
            target->setFieldValue(QStringLiteral("SATZ"), satz);
            target->setFieldValue(QStringLiteral("STBETRAG"), opdmoTax(von, satz));
            target->setFieldValue(QStringLiteral("FWSTBETRAG"), opdmoTax(fwvon, satz));
            target->setFieldValue(QStringLiteral("VONBETRAG"), qztmcurr(von));
            target->setFieldValue(QStringLiteral("FWVONBETRAG"), qztmcurr(fwvon));
            target->post();
            // Read back from the posted row, so the totals are the sum of the figures that are
            // printed and not of the raw ones.
            netto += opdmoFloat(target, "VONBETRAG");
            brutto += opdmoFloat(target, "VONBETRAG") + opdmoFloat(target, "STBETRAG");
        }
    };
    // Accounts of the memory lines, in the order of their first appearance; their texts follow
    // those of the tax codes.
    QStringList accounts;

    if (!stored) {
        // A booking not stored yet: its memory lines.
        tqzAdsQuery code(nullptr);
        // One query serves all codes and is closed and reopened with a new parameter each time.
        code.setConnection(fADSConnection.data());
        code.setSqlText(QStringLiteral("select * from steuercodes where stcode = :stcode"));
        vtempOPU->first();
        while (!vtempOPU->eof()) {
            // A line without a tax code reads as 0 and is summed under code 0.
            const int stcode = opdmoInt(vtempOPU, "STCODE");
            const QString kst = opdmoStr(vtempOPU, "KST").trimmed();
            if (!kst.isEmpty() && !accounts.contains(kst, Qt::CaseInsensitive)) accounts << kst;
            // Only the first line of a code gets in here, so the code's text is added once, and an
            // unknown code is reported once, however many lines use it.
            if (addToCode(stcode, opdmoFloat(vtempOPU, "BNETTO"), opdmoFloat(vtempOPU, "FWBNETTO"),
                          opdmoStr(vtempOPU, "FWCODE"))) {
                code.close();
                code.setParamValue(QStringLiteral("stcode"), stcode);
                code.open();
                // Decided by the row itself and not by its rate, because a rate of 0 can be a
                // valid one.
                const bool found = !code.isEmpty();
                // A code without a row stays in the totals at rate 0 and is reported.
                target->setFieldValue(QStringLiteral("TEXT"),
                                      found ? fieldText(code, QStringLiteral("text")) : QString());
                target->setFieldValue(QStringLiteral("OPTEXT"),
                                      found ? fieldText(code, QStringLiteral("optext")) : QString());
                target->setFieldValue(QStringLiteral("SATZ"),
                                      found ? code.fieldByName(QStringLiteral("steuer"))->asFloat() : 0.0);
                target->post();
                if (found)
                    opdmoAppendLine(vtempOP, fieldText(code, optextField));
                else
                    report(qzbumTextWith(kqzbumStcodeNotFound, QString::number(stcode)), true);
            }
            vtempOPU->next();
        }
        finishRows();
        // Writes the same totals to each master that has a row; a missing or empty one is passed
        // over.
        auto setTotals = [&](MemTable* vmaster) {
            if (!vmaster) return;
            if (!vmaster->active()) vmaster->open();
            if (vmaster->isEmpty()) return;
            vmaster->edit();
            vmaster->setFieldValue(QStringLiteral("BNETTO"), qztmcurr(netto));
            vmaster->setFieldValue(QStringLiteral("BBRUTTO"), qztmcurr(brutto));
            vmaster->post();
        };
        setTotals(vtempOP);
        // When both are the same table, the totals are already in it.
        if (fmem_op && fmem_op.data() != vtempOP) {
            if (fmem_opu && !fmem_opu->active()) fmem_opu->open();
            setTotals(fmem_op.data());
        }
        tqzAdsQuery acc(nullptr);
        acc.setConnection(fADSConnection.data());
        acc.setSqlText(QStringLiteral("select optext0, optext1 from kostenstellen where kst = :kst"));
        for (const QString& kst : accounts) {
            acc.close();
            acc.setParamValue(QStringLiteral("kst"), kst);
            acc.open();
            if (acc.isEmpty()) continue;
            const QString t = fieldText(acc, optextField);
            // A text the master already contains is not repeated, compared without case. This also
            // holds for a part of a longer line: "Tax free" is skipped when "tax free delivery" is
            // there.
            if (!t.trimmed().isEmpty() &&
                !opdmoStr(vtempOP, "Steuercodetexte").toUpper().contains(t.toUpper()))
                opdmoAppendLine(vtempOP, t);
        }
        // The report starts at the current row, so the cursor goes back to the top.
        target->first();
        return;
    }

    // A stored booking: its op_u rows, a group per tax code and currency, merged into the code's
    // row (the target has one row per code).
    try {
        tqzAdsQuery rows(nullptr);
        rows.setConnection(fADSConnection.data());
        // The left join keeps lines whose tax code has no row. count(s.stcode) ignores nulls, so
        // it is 0 for exactly those and serves as the sign for a missing code.
        rows.setSqlText(QStringLiteral(
            "select u.stcode as stcode, u.fwcode as fwcode, s.text as text, s.steuer as satz, "
            "s.optext0 as optext0, s.optext1 as optext1, sum(u.bnetto) as vonbetrag, "
            "sum(u.fwbnetto) as fwvonbetrag, count(s.stcode) as found from op_u u left join steuercodes s "
            "on s.stcode = u.stcode where u.buno = :buno "
            "group by s.text, s.steuer, u.stcode, u.fwcode, s.optext0, s.optext1 order by u.stcode"));
        rows.setParamValue(QStringLiteral("buno"), buno);
        rows.open();
        while (!rows.eof()) {
            const int stcode = rows.fieldByName(QStringLiteral("stcode"))->asInteger();
            const bool found = rows.fieldByName(QStringLiteral("found"))->asInteger() > 0;
            // A code with lines in EUR and USD arrives as two groups: the first creates the row
            // and adds the text, the second only adds its amounts and makes the currency "*".
            if (addToCode(stcode, opdmoFloat(&rows, "vonbetrag"), opdmoFloat(&rows, "fwvonbetrag"),
                          fieldText(rows, QStringLiteral("fwcode")))) {
                target->setFieldValue(QStringLiteral("TEXT"), fieldText(rows, QStringLiteral("text")));
                // Left empty here; only the way through the memory lines fills OPTEXT.
                target->setFieldValue(QStringLiteral("OPTEXT"), QString());
                target->setFieldValue(QStringLiteral("SATZ"), opdmoFloat(&rows, "satz"));
                target->post();
                if (found)
                    opdmoAppendLine(vtempOP, fieldText(rows, optextField));
                else
                    report(qzbumTextWith(kqzbumStcodeNotFound, QString::number(stcode)), true);
            }
            rows.next();
        }
        // The net and gross sums gathered on the way are not used for a stored booking, whose
        // master keeps its own totals.
        finishRows();
    } catch (const std::exception&) {
        // The exception ends here and the output goes on, so an open row must be cancelled now;
        // otherwise the next move would post it.
        opdmoCancelPending(target);
        opdmoCancelPending(vtempOP);
        opdmoFail(QStringLiteral("Fehler beim Erzeugen der OP-Steuercode-Texte Tabelle"));
    }
    // A block of its own, so that the account texts are still tried when the tax rows failed.
    try {
        tqzAdsQuery acc(nullptr);
        acc.setConnection(fADSConnection.data());
        // Grouped by account alone, so each account gives one row; max() is there because the
        // texts are not part of the grouping. Lines without an account are left out.
        acc.setSqlText(QStringLiteral(
            "select k.kst as kst, max(k.optext0) as optext0, max(k.optext1) as optext1 from op_u u join "
            "kostenstellen k on k.kst = u.kst where u.buno = :buno and u.kst is not null and u.kst <> '' "
            "group by k.kst order by k.kst"));
        acc.setParamValue(QStringLiteral("buno"), buno);
        acc.open();
        while (!acc.eof()) {
            const QString t = fieldText(acc, optextField);
            if (!t.trimmed().isEmpty() &&
                !opdmoStr(vtempOP, "Steuercodetexte").toUpper().contains(t.toUpper()))
                opdmoAppendLine(vtempOP, t);
            acc.next();
        }
    } catch (const std::exception&) {
        opdmoCancelPending(vtempOP);
        opdmoFail(QStringLiteral("Fehler beim Erzeugen der OP-Konten-Texte Tabelle"));
    }
    target->first();
}

// ---------------------------------------------------------------- output

QString TopDM::BUCHUNG_AUSGEBEN(const QString& vBUNO, tqzopdm_ausgabeart vAusgabeArt, bool vdoLoad_OP_Table,
                                bool vdoEmptyMemTables) {
    // Checked before any table is touched, so a refused kind of output leaves the prepared booking
    // as it was.
    if (vAusgabeArt != tqzopdm_ausgabeart::qzopdm_print &&
        vAusgabeArt != tqzopdm_ausgabeart::qzopdm_hiddenprint &&
        vAusgabeArt != tqzopdm_ausgabeart::qzopdm_createfile)
        throw EmopdmError(
            QStringLiteral("Norquell ERP: Ausgabeart %1 hat kein Ausgabegerät").arg(int(vAusgabeArt)));
    if (fzini &&
        fzini->readini(105, flogonuserdata ? flogonuserdata->vUSERID : 0, QStringLiteral("SAMMELBUCHUNG"),
                       QStringLiteral("TOURSORT"), Variant(QStringLiteral("0")))
                .toString()
                .trimmed() == QLatin1String("1")) {
        // Re-ordered in place: closing a memory table drops a booking the caller prepared.
        tOPU->setIndexName(QStringLiteral("IDXTOUR"));
    }
    // Covers the whole output including the scripts: if one of the steps throws, no half-edited
    // row stays behind in these four tables.
    OpdmoPendingGuard pending{tOP, tOPU, tOPSteuerdaten, tOP_APOSLISTE};
    for (MemTable* t : {tOP, tOPU, tOPSteuerdaten})
        if (!t->active()) t->open();
    if (vdoLoad_OP_Table) {
        // For the preview mark nothing is located, and the rows that tdataOP and tdataOPU hold at
        // the moment are taken.
        if (vBUNO.trimmed().toUpper() != QLatin1String("$$PREVIEW$$")) LocateBuno(vBUNO);
        // Without this flag the loaded rows are added to those already in the tables.
        if (vdoEmptyMemTables) {
            tOP->emptyTable();
            tOPU->emptyTable();
        }
        opdmoCopyRows(*tdataOP, *tOP);
        opdmoCopyRows(*tdataOPU, *tOPU);
    } else if (ffuncCreateBriefAdresse && !tOP->isEmpty()) {
        // Here the caller has filled the tables itself, so only the letter address is prepared,
        // from the customer and contact numbers in the master.
        ffuncCreateBriefAdresse(QStringLiteral("OP"), opdmoInt(tOP, "KNUMMER"), opdmoInt(tOP, "APID"), true);
    }
    tOP->first();
    // The currency of the print: the lines' one, "*" when they differ.
    if (!tOP->isEmpty() && opdmoStr(tOP, "FWCODE").trimmed().isEmpty()) {
        QString code;
        // Only lines with status 1 decide the currency. If all of them are blank, the master's
        // field stays blank as well.
        for (tOPU->first(); !tOPU->eof(); tOPU->next())
            if (opdmoInt(tOPU, "STATUS") == 1) opdmoMergeCurrency(code, opdmoStr(tOPU, "FWCODE"));
        if (!code.isEmpty()) {
            tOP->edit();
            tOP->setFieldValue(QStringLiteral("FWCODE"), code);
            tOP->post();
        }
    }
    // The script runs before the tax summary and before the master's fields are read, so whatever
    // it changes in the tables reaches both the taxes and the print.
    if (ftriggerrun)
        ftriggerrun(
            this, 2, QStringLiteral("onbudrucken"),
            QStringLiteral("Verfügbare Tabellen: top und topu in opDM. TOPU.IndexName = [IDX, IDXTOUR, "
                           "IDXSORT, IDXTEXTPOS, IDXPOSTEXT, IDXPOSBNETTO, IDXNETTOPOS]"),
            QString(), {}, {});
    // The script may have moved the cursor, and the summary reads the master's current row.
    tOP->first();
    BuchungSTEUERCODES(tOP, tOPU, tOPSteuerdaten);
    tOP->first();
    // Read only now, because the script may have changed these fields; the key and the texts below
    // depend on them.
    const int modul = opdmoInt(tOP, "MODUL"), art = opdmoInt(tOP, "ART"), status = opdmoInt(tOP, "STATUS");
    const QString key = BuchungAusgabeKey(modul, art);
    if (!tOP->isEmpty()) {
        // The default is a visible placeholder: kind 2 without a setting prints "[EINSTELLEN][2]",
        // which tells the user what to set up.
        QString buchTyp = fzini ? fzini
                                      ->readini(102, -1, QStringLiteral("opbuchtyp"), QString::number(art),
                                                Variant(QStringLiteral("[EINSTELLEN][%1]").arg(art)))
                                      .toString()
                                : QString();
        if (status == 2) buchTyp = QStringLiteral("STORNO ") + buchTyp;
        // "0" remains when the customer has no kd_deb row or the account there is blank.
        QString konto = QStringLiteral("0");
        if (fADSConnection) {
            tqzAdsQuery deb(nullptr);
            deb.setConnection(fADSConnection.data());
            deb.setSqlText(QStringLiteral("select debitor, kreditor from kd_deb where k_nummer = :k"));
            deb.setParamValue(QStringLiteral("k"), opdmoInt(tOP, "KNUMMER"));
            deb.open();
            if (!deb.isEmpty()) {
                // OPA 1 takes the creditor account, every other value the debtor account.
                const QString v = opdmoStr(&deb, opdmoInt(tOP, "OPA") == 1 ? "kreditor" : "debitor");
                if (!v.trimmed().isEmpty()) konto = v;
            }
        }
        tOP->edit();
        tOP->setFieldValue(QStringLiteral("BUCH_TYP"), buchTyp);
        tOP->setFieldValue(QStringLiteral("KONTO"), konto);
        tOP->post();
    }
    const QString apos = opdmoStr(tOP, "A_POS").trimmed();
    // Loads the position named by the master before the report starts. A position that is not
    // found is reported, but the output continues.
    if (!apos.isEmpty() && fADSConnection && ((modul >= 0 && modul <= 4) || modul == 9)) {
        if (!fposdm) fposdm = new TposDM(this);
        fposdm->Initialize(apos, true, fADSConnection.data(), fdmlink.data(), flogonuserdata.data(),
                           fzini.data(), ftriggerrun);
        if (opdmoStr(fposdm->tPOSITION, "a_pos").trimmed() != apos)
            report(QStringLiteral("Auftrag \"%1\" konnte für Ausdruck nicht gefunden werden.").arg(apos),
                   true);
    }
    // Bookings of module 6 also print their upal rows, in date order.
    if (modul == 6 && fADSConnection) {
        tpalbuchen->close();
        tpalbuchen->setSqlText(QStringLiteral("select * from upal where reno = :buno order by datum"));
        tpalbuchen->setParamValue(QStringLiteral("buno"), opdmoStr(tOP, "BUNO"));
        ptOpen(tpalbuchen);
        sqlpalbuchen->setEnabled(true);
    }
    if (fzini && fzini->checkcreatevalue(-1, -1, QStringLiteral("BU"), QStringLiteral("create_aposlist"),
                                         QStringLiteral("Erstelle OP_APOSLISTE* für spezielle Druckvorlagen "
                                                        "(Rechnungen, Sammelrechnungen), 0=Nein, 1=Ja"),
                                         Variant(QStringLiteral("0")))
                         .toString()
                         .trimmed() == QLatin1String("1")) {
        if (!tOP_APOSLISTE->active()) tOP_APOSLISTE->open();
        tOP_APOSLISTE->emptyTable();
        // Each order number is listed once, in the order of its first line: lines with A1, A2, A1
        // and a blank give the two rows A1 and A2.
        QStringList seen;
        tOPU->first();
        while (!tOPU->eof()) {
            const QString a = opdmoStr(tOPU, "A_POS").trimmed();
            if (!a.isEmpty() && !seen.contains(a)) {
                seen << a;
                tOP_APOSLISTE->appendRecord({Variant(opdmoStr(tOP, "BUNO")), Variant(a)});
            }
            tOPU->next();
        }
        tOP_APOSLISTE->setFiltered(false);
    }
    // Rewound before setup_Pipelines switches the position lookup for the lines on.
    tOPU->first();
    setup_Pipelines(true);
    // Both ways out must switch the pipelines off, or the lookup in tOPUAfterScroll would stay
    // active after a failed output.
    try {
        if (vAusgabeArt == tqzopdm_ausgabeart::qzopdm_createfile)
            ausgabeDatei(key);
        else
            ausgabeDrucken(key);
    } catch (...) {
        setup_Pipelines(false);
        throw;
    }
    setup_Pipelines(false);
    // Also reached when ausgabeDatei has refused or failed with a message, since it returns
    // normally in those cases.
    return key;
}

bool TopDM::ausgabeVorlage(const QString& vkey, QString& vrtmfile, int& vdbmindex) {
    // Two settings name the template, a file and a database index. For the key "1BS0" they are
    // "rtm_1BS0" and "rtmdbi_1BS0"; an index above 0 takes precedence over the file.
    vrtmfile = fzini ? fzini
                           ->readini(100, 0, QStringLiteral("lastused"), QStringLiteral("rtm_") + vkey,
                                     Variant(QString()))
                           .toString()
                     : QString();
    vdbmindex =
        fzini
            ? fzini->readini(100, 0, QStringLiteral("lastused"), QStringLiteral("rtmdbi_") + vkey, Variant(0))
                  .toInt()
            : 0;
    // Without either setting there is nothing to load, and no dialog is opened to choose one.
    if (vrtmfile.trimmed().isEmpty() && vdbmindex <= 0)
        throw EmopdmError(
            QStringLiteral("Norquell ERP: Ausgabe von \"%1\" in Datei nicht möglich; keine Druckvorlage "
                           "als \"letzte verwendete Druckvorlage\" markiert!")
                .arg(vkey));
    // Cleared first, so that a template which cannot be found does not keep the name of the
    // previous one.
    frtmname.clear();
    if (vdbmindex > 0 && fADSConnection) {
        tqzAdsQuery r(nullptr);
        r.setConnection(fADSConnection.data());
        r.setSqlText(QStringLiteral("select vname from reportsdata where mindex = :m"));
        r.setParamValue(QStringLiteral("m"), vdbmindex);
        r.open();
        if (!r.isEmpty()) frtmname = opdmoStr(&r, "vname");
    } else if (QFileInfo::exists(vrtmfile)) {
        // The display name drops a leading "[...]", or else the first four characters, and then
        // the last suffix: "[X]Liste.rtm" and "abcdListe.rtm" both give "Liste".
        QString n = QFileInfo(vrtmfile).fileName();
        if (n.startsWith(QLatin1Char('[')) && n.contains(QLatin1Char(']')))
            n = n.mid(n.indexOf(QLatin1Char(']')) + 1);
        else
            n = n.mid(4);
        frtmname = QFileInfo(n).completeBaseName();
    }
    if (!fRBFC)
        throw EmopdmError(
            QStringLiteral("Norquell ERP: Ausgabe von \"%1\": kein Berichtscontainer").arg(vkey));
    // Has to come before the template is loaded, and callers must fetch Report() only after this
    // method, because the report is set up anew here.
    fRBFC->InitReport(fActiveLanguage);
    // The new report gets the module's pipelines (visible since setup_Pipelines).
    if (qz::report::Report* r = fRBFC->Report())
        for (qz::report::Pipeline* p : {&OP, &OPU, &SAMMEL_OPU, &OPADRESSE, &OPS, &APOSLISTE, &APOSLISTE_OPU})
            if (!r->pipelines.contains(p)) r->pipelines << p;
    // The result says whether the template was loaded; the caller decides what a failure means.
    if (vdbmindex > 0) return fRBFC->LoadTemplate(vdbmindex);
    return !vrtmfile.trimmed().isEmpty() && fRBFC->LoadTemplate(vrtmfile);
}

QString TopDM::ausgabeDokumentName(const QString& vrtmname) {
    // Number "R 12/7" with short name "Muster" and status 2 gives "R_12_7_(STORNO)-Muster". This
    // is the proposal the script receives and may replace.
    QString name = opdmoStr(tOP, "BUNO").trimmed();
    if (opdmoInt(tOP, "STATUS") == 2) name += QStringLiteral(" (STORNO)");
    name = opdmoClean(name + QLatin1Char('-') + opdmoStr(tOP, "KKURZ").trimmed());
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    if (ftriggerrunreturnvalue) {
        c__TriggerConstants c;
        qzSetTriggerConstant(c, QStringLiteral("vbuno"), opdmoStr(tOP, "BUNO"));
        qzSetTriggerConstant(c, QStringLiteral("vbukkurz"), opdmoStr(tOP, "KKURZ"));
        qzSetTriggerConstant(c, QStringLiteral("vapos"), opdmoStr(tOP, "A_POS"));
        qzSetTriggerConstant(c, QStringLiteral("vrtmname"), vrtmname);
        qzSetTriggerConstant(c, QStringLiteral("vDokumentName"), name);
        qzSetTriggerConstant(c, QStringLiteral("vPrinterName"), QString());
        qzSetTriggerConstant(c, QStringLiteral("vArt"), QStringLiteral("file"));
        qzSetTriggerConstant(c, QStringLiteral("vOpDruckart"), QString());
        const QString r =
            ftriggerrunreturnvalue(this, kopdmoScriptModul, QStringLiteral("returnDokumentName"), QString(),
                                   Variant(QString()), c, {})
                .toString();
        // A blank answer from the script keeps the proposal.
        if (!r.trimmed().isEmpty()) name = r;
    }
    // Cleaned a second time because the script's answer may hold any characters. Spaces are
    // removed here instead of replaced, so "Liste 12/7" becomes "Liste12_7".
    name = opdmoClean(name);
    name.remove(QLatin1Char(' '));
    return name;
}

void TopDM::ausgabeDrucken(const QString& vkey) {
    QString rtmfile;
    int dbmindex = 0;
    // Also creates the report, so it has to precede the use of fRBFC below, which is not tested
    // again.
    if (!ausgabeVorlage(vkey, rtmfile, dbmindex)) return;
    const QString doc = ausgabeDokumentName(QString());
    qz::report::Report* r = fRBFC->Report();
    fRBFC->SetOutputDescription(doc, doc);
    r->printer.documentName = doc;
    // With printing to file and the dialogs off, the run goes through without waiting for a user.
    r->AllowPrintToFile = false;
    r->ShowPrintDialog = false;
    r->ShowCancelDialog = false;
    r->ShowAutoSearchDialog = false;
    fRBFC->SetPrinter(fprintit_printername, fprintit_printerbin, fprintit_copies, false, 0, 0);
    r->Print();
}

void TopDM::ausgabeDatei(const QString& vkey) {
    const int type = fsavetofile_outputfiletype;
    // The type is checked before a template is looked up. Without a container the suffix stands in
    // for the device, so that this test passes and ausgabeVorlage can report the missing
    // container.
    const QString suffix = tqzrb_function_container::get_report_output_filesuffixfromid(type);
    const QString device = fRBFC ? fRBFC->get_report_output_devicefromid(type) : suffix;
    if (suffix.isEmpty() || device.isEmpty())
        throw EmopdmError(QStringLiteral("Norquell ERP: Dateityp %1 hat kein Ausgabegerät").arg(type));
    QString rtmfile;
    int dbmindex = 0;
    // A failed load is only noted here and reported after the script has been asked, so a refusal
    // by the script comes first.
    const bool loaded = ausgabeVorlage(vkey, rtmfile, dbmindex);
    const QString doc = ausgabeDokumentName(rtmfile.toLower().trimmed());
    // Three cases: a full file name, a folder recognised by its closing slash or backslash, and
    // blank for a new temporary folder. The last two use the document name.
    QString target = fsavetofile_filename;
    if (!target.trimmed().isEmpty() && !target.endsWith(QLatin1Char('\\')) &&
        !target.endsWith(QLatin1Char('/'))) {
        // A full name: written with the type's suffix in place of its own.
    } else if (!target.trimmed().isEmpty()) {
        // The closing separator is exchanged for "/": "C:\out\" with the document "R1-A" and the
        // suffix ".pdf" gives "C:\out/R1-A.pdf".
        target = target.left(target.size() - 1) + QLatin1Char('/') + doc + suffix;
    } else {
        const QString folder = qzMakeTempDirname(QStringLiteral("qzopdm"), QString());
        if (folder.isEmpty()) {
            opdmoFail(QStringLiteral("Norquell ERP: Kein temporärer Ordner für \"%1\"").arg(doc));
            return;
        }
        target = folder + QLatin1Char('/') + doc + suffix;
    }
    const QFileInfo ti(target);
    // Only the last suffix is exchanged: "out/a.b.txt" with the suffix ".PDF" is written as
    // "out/a.b.pdf".
    const QString written = ti.path() + QLatin1Char('/') + ti.completeBaseName() + suffix.toLower();
    c__TriggerConstants c;
    qzSetTriggerConstant(c, QStringLiteral("vDateityp"), QString::number(type));
    qzSetTriggerConstant(c, QStringLiteral("vrtmdatei"), QFileInfo(rtmfile).fileName().toLower().trimmed());
    // During acceptsavetofile the script sees the wanted name; the constant is set again once the
    // file exists.
    qzSetTriggerConstant(c, QStringLiteral("vzieldatei"), target);
    qzSetTriggerConstant(c, QStringLiteral("vdbmindex"), QString::number(dbmindex));
    // Without a hook the output is allowed. With one, anything other than "1" refuses it, and at
    // this point no file or target folder has been touched.
    if (ftriggerrunreturnvalue &&
        ftriggerrunreturnvalue(this, kopdmoScriptModul, QStringLiteral("acceptsavetofile"), QString(),
                               Variant(QStringLiteral("1")), c, {})
                .toString()
                .trimmed() != QLatin1String("1")) {
        opdmoFail(QStringLiteral("Funktion nicht genehmigt!"));
        return;
    }
    if (!loaded) {
        opdmoFail(
            QStringLiteral("Norquell ERP: Druckvorlage für \"%1\" konnte nicht geladen werden").arg(vkey));
        return;
    }
    qz::report::Report* r = fRBFC->Report();
    fRBFC->SetPreview(QString(), 1, false, 0, 0);
    r->DeviceType = device;
    r->TextFileName = written;
    // An older file of the same name goes to the recycle bin first, so its content is not simply
    // overwritten.
    if (QFileInfo::exists(written)) qzRecycleFile(written);
    fRBFC->SetOutputDescription(doc, doc);
    r->printer.documentName = doc;
    r->AllowPrintToFile = true;
    r->ShowPrintDialog = false;
    r->ShowCancelDialog = false;
    r->ShowAutoSearchDialog = false;
    // Creates missing folders of the target path; it does nothing when they are there.
    QDir().mkpath(QFileInfo(written).path());
    // A write error becomes a message and ends the method here, so neither the script nor the
    // attachment runs for a file that was not finished.
    try {
        r->Print();
    } catch (const std::exception& e) {
        opdmoFail(QStringLiteral("Norquell ERP: Datei \"%1\" konnte nicht geschrieben werden: %2")
                      .arg(written, qz::rtl::messageOf(e)));
        return;
    }
    // The scripts and the attachment get the file actually written (its suffix is the type's).
    qzSetTriggerConstant(c, QStringLiteral("vzieldatei"), written);
    if (ftriggerrun)
        ftriggerrun(
            this, kopdmoScriptModul, QStringLiteral("afterSavetoFile"),
            QStringLiteral("Nach dem Erstellen einer Datei mit gleichen Parametern wie \"acceptsavetofile\""),
            QString(), c, {});
    // The attachment follows the script, so the file is added after any work the script has done
    // on it. It is filed under the booking number, with 0 for branch and user when there is no
    // logon data.
    if (fsavetofile_filetodateianlagen && fADSConnection) {
        tqzDateianlagen_tools tools(nullptr);
        tools.setADSDataBase(fADSConnection.data());
        tools.FastAddFile(kopdmoAttachModul, opdmoStr(tOP, "BUNO"), written,
                          flogonuserdata ? flogonuserdata->vNL : 0,
                          flogonuserdata ? flogonuserdata->vUSERID : 0, -1,
                          QStringLiteral("Automatisch über opDM gespeichert (") +
                              qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), qz::rtl::Now()) +
                              QLatin1Char(')'),
                          QString());
    }
}
