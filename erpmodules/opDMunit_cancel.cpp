// TopDM: cancelling a booking, reversing its pallet bookings, and the dunning run.
//
// BUCHUNGSTORNIEREN checks everything (payments, SEPA mark, branch, the user's answer, the
// reason, that the booking exists) before it changes anything; the pallet reversal, the order
// line reset, the op update and the status row then run in one transaction of the module's
// connection. The log entry, the dialogs, the host's order updates, the "onbuchungstorno" events
// and the print of the cancellation follow the commit. The memory tables tOP/tOPU hold a copy of
// the stored rows with status 2 (what the print shows).
//
// MAHNUNGEN_CHECKUP runs its four updates in one transaction. The extra condition and the
// script's customer conditions are SQL text of trusted code; a fragment with ";" or unbalanced
// brackets outside literals is refused.
#include "erpmodules/opDMunit.h"
#include "platform/rtl/exceptions.h"

#include "foundation/ztools_strings.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/transaction_scope.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"
#include "trigger/std_adapters_ui.h"

#include <optional>

using qz::db::Dataset;
using qz::rtl::Variant;

namespace {

// Used in two roles: the module number of the cancellation's log entry and the module under which
// the "opexport" setting is stored.
constexpr int kopdmCancelModul = 205;
constexpr int kopdmCancelScriptModul = 2;
constexpr int kopdmSetupModul = 102;

// Copies the current row of vfrom into a new row of vto, field by field where the names match.
void opdmCancelCopyRow(Dataset* vfrom, Dataset* vto) {
    vto->append();
    for (qz::db::Field* f : vto->fields()) {
        // A counter field is left out so that the target table numbers its own rows instead of
        // being handed the source's number.
        if (f->dataType() == qz::db::FieldType::AutoInc) continue;
        // A target field without a namesake in the source keeps whatever append() gave it; source
        // fields unknown to the target are dropped silently.
        if (const qz::db::Field* src = vfrom->findField(f->fieldName())) f->setValue(src->value());
    }
    vto->post();
}

// Refuses a condition fragment with ";" or unbalanced brackets outside literals and comments.
void opdmCheckFragment(const QString& vfragment, const QString& vname) {
    using qz::db::sql::TokenKind;
    int depth = 0;
    for (const qz::db::sql::Token& t : qz::db::sql::tokenize(vfragment)) {
        // The large negative value ends the loop at once through the check below, and no later
        // bracket can bring the depth back to 0.
        if (t.kind == TokenKind::Semicolon) depth = -1000;
        if (t.kind == TokenKind::LParen) ++depth;
        if (t.kind == TokenKind::RParen) --depth;
        // Stopping at the first negative depth matters because the fragment is put inside brackets
        // of the statement. "a) or (b" has equal numbers of brackets, but its first ")" takes the
        // depth to -1 and would close the surrounding bracket, so it is refused.
        if (depth < 0) break;
    }
    if (depth != 0)
        throw EmopdmError(vname + QStringLiteral(": ungültige Bedingung \"") + vfragment + QLatin1Char('"'));
}

// Where a booking kind left its number: the order line table, the column in it that holds the
// number, whether its lines are the warehouse ones (status 10), and whether the table positionen
// carries the same column. Table and column names are pasted into SQL text, so they must stay
// fixed literals.
struct OpdmCancelSide {
    const char* table;
    const char* number;
    bool warehouse;
    bool positionen;
};

// The order lines a booking kind had booked; nullopt for kinds without order lines.
std::optional<OpdmCancelSide> opdmCancelSideOf(int vart) {
    switch (vart) {
    case 0:
    case 2:
    case 5:
    case 81:
    case 90:
        return OpdmCancelSide{"posfz", "reno", false, true};
    case 1:
    case 3:
    case 4:
    case 80:
    case 91:
        return OpdmCancelSide{"posff", "guno", false, true};
    // The warehouse kinds use the same tables and columns as the kinds above; they differ in the
    // status their lines must have and in leaving positionen alone.
    case 22:
    case 25:
        return OpdmCancelSide{"posfz", "reno", true, false};
    case 23:
    case 24:
        return OpdmCancelSide{"posff", "guno", true, false};
    default:
        return std::nullopt;
    }
}

} // namespace

// ---------------------------------------------------------------- cancelling

bool TopDM::BUCHUNGSTORNIEREN(tqzBUM* vMA, const QString& vBUNO) {
    const QString buno = vBUNO.trimmed();
    if (!fADSConnection || buno.isEmpty()) return false;
    // Both tables are emptied before the search, so a booking that is not found cannot leave the
    // rows of an earlier one behind for the checks and the print.
    for (qz::memtable::MemTable* t : {tOP, tOPU}) {
        if (!t->active()) t->open();
        t->emptyTable();
    }
    LocateBuno(buno);
    // A booking that is not found does not stop here: the values below fall back to neutral ones,
    // the checks pass, and the COUNT query further down reports it.
    const bool found = tdataOP->active() && !tdataOP->isEmpty();
    if (found) {
        if (vMA) {
            // The caller's object is loaded from the stored rows first and then given the
            // cancelled state. Loading after the assignments would overwrite them.
            vMA->LoadfromDataset(tdataOP, tdataOPU, false);
            vMA->status = 2;
            if (vMA->sepa_status == -1) vMA->sepa_status = 0;
        }
        opdmCancelCopyRow(tdataOP, tOP);
        for (tdataOPU->first(); !tdataOPU->eof(); tdataOPU->next())
            opdmCancelCopyRow(tdataOPU, tOPU);
        tOP->first();
        tOP->edit();
        tOP->fieldByName(QStringLiteral("STATUS"))->setAsInteger(2);
        // Only -1 is turned into 0, and the SEPA check below reads this changed copy. A stored -1
        // therefore passes, while -2 stays negative and stops the cancellation.
        if (tOP->fieldByName(QStringLiteral("SEPA_STATUS"))->asInteger() == -1)
            tOP->fieldByName(QStringLiteral("SEPA_STATUS"))->setAsInteger(0);
        tOP->post();
    }
    const int sepa = found ? tOP->fieldByName(QStringLiteral("SEPA_STATUS"))->asInteger() : 0;
    const int modul = found ? tOP->fieldByName(QStringLiteral("MODUL"))->asInteger() : 0;
    const int art = found ? tOP->fieldByName(QStringLiteral("ART"))->asInteger() : 0;
    const int userNl = flogonuserdata ? flogonuserdata->vNL : 0;
    // Without a found booking the user's own branch is taken, so the branch check cannot stop with
    // a misleading message.
    const int nl = found ? tOP->fieldByName(QStringLiteral("NL"))->asInteger() : userNl;

    // Checks: nothing is changed when one of them stops.
    bool checkError = false;
    if (found) {
        // Four decimals (the system rounding), so that a payment of 0.0011 stops and 0.001 does not.
        const double gross = qztmcurr4(tOP->fieldByName(QStringLiteral("BBRUTTO"))->asFloat());
        const double paid = qztmcurr4(tOP->fieldByName(QStringLiteral("BBEZAHLT"))->asFloat());
        // The sign of the payment is compared with the sign of the booking. With a gross of 100 a
        // payment of 20 stops; with a credit of -100 a payment of -20 stops, but +20 does not.
        if (gross < 0 ? paid < -0.001 : paid > 0.001) {
            qz::ui::messageDlg(text("stornoabortzahlungen"), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
            checkError = true;
        } else if (sepa < 0) {
            qz::ui::messageDlg(text("stornoabortsepamark"), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
            checkError = true;
        }
    }
    // Runs before checkError is evaluated, so a foreign booking that also has payments shows both
    // messages before the method returns.
    if (nl != userNl) {
        qz::ui::messageDlg(QStringLiteral("Buchungen fremder Mandanten können nicht storniert werden!"),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
    if (checkError) return false;
    if (qz::ui::messageDlg(qzbumTextWith("strt_op_stornoconfirm", buno), qz::ui::MsgDlgType::Confirmation,
                           qz::ui::mbYes | qz::ui::mbNo, qz::ui::mrNo) != qz::ui::mrYes)
        return false;
    QString reason;
    if (!qzScriptInputQuery(text("storno_inputbox_caption"), text("storno_inputbox_question"), reason))
        return false;
    // The text without apostrophes is what the op row, the status row and the log entry all
    // receive.
    reason.remove(QLatin1Char('\''));

    QStringList orders;
    int rows = 0;
    // Both reads come before the transaction, so an error here ends the method with no row
    // written. The order numbers are kept for the host calls and events after the commit; DISTINCT
    // gives each order one call, however many lines it has.
    try {
        tqzAdsQuery q;
        q.setConnection(fADSConnection.data());
        q.setSqlText(QStringLiteral("SELECT COUNT(buno) FROM op WHERE buno = :buno"));
        q.setParamValue(QStringLiteral("buno"), buno);
        q.open();
        rows = q.field(0)->asInteger();
        q.close();
        q.setSqlText(QStringLiteral("SELECT DISTINCT a_pos FROM op_u WHERE buno = :buno ORDER BY a_pos"));
        q.setParamValue(QStringLiteral("buno"), buno);
        q.open();
        for (q.first(); !q.eof(); q.next())
            if (!q.field(0)->isNull()) orders << q.field(0)->asString();
    } catch (const std::exception& e) {
        qz::ui::messageDlg(qz::rtl::messageOf(e), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
    if (rows <= 0) {
        qz::ui::messageDlg(QStringLiteral("Error on Cancel from / Fehler beim Stornieren von \"") + buno +
                               QStringLiteral("\"\r\rEntry is not found ! / Buchung wurde im System nicht "
                                              "gefunden!"),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }

    try {
        // The scope must be left through commit() to keep the changes. An exception from any step
        // skips it, the scope undoes the steps already done, and the handler below shows the
        // message.
        qz::db::TransactionScope transaction(*fADSConnection, QStringLiteral("qz_opdm_storno"));
        stornoInTransaction(buno, reason, modul, art);
        transaction.commit();
    } catch (const std::exception& e) {
        qz::ui::messageDlg(QStringLiteral("Error on Cancel from / Fehler beim Stornieren von \"") + buno +
                               QStringLiteral("\"\r\r") + qz::rtl::messageOf(e),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }

    if (modul == 6)
        qz::ui::messageDlg(text("storno_verkn_leergut"), qz::ui::MsgDlgType::Information, qz::ui::mbOK);
    // The cancellation is already committed here, so a failure while collecting the workstation
    // data or writing the log is swallowed and must not turn the result into false.
    try {
        // Stands in for the host's computer information when Initialize was given none.
        TJvComputerInfoEx info;
        const QString log = QStringLiteral("STORNO: ") + buno + QStringLiteral(" == ") + reason +
                            QLatin1Char('\r') + QStringLiteral("DATE / TIME: ") +
                            qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), qz::rtl::Now()) +
                            QLatin1Char('\r') + QStringLiteral("PC-USERNAME: ") +
                            (fSYSTEMINFO ? fSYSTEMINFO->LoggedOnUser() : info.LoggedOnUser()) +
                            QLatin1Char('\r') + QStringLiteral("PC-IP: ") +
                            (fSYSTEMINFO ? fSYSTEMINFO->IPAddress() : info.IPAddress()) + QLatin1Char('\r') +
                            QStringLiteral("VRAX-USER: ") +
                            (flogonuserdata ? flogonuserdata->vANMELDERNAME : QString());
        if (ffuncERPLOG) ffuncERPLOG(kopdmCancelModul, QStringLiteral("Storno: ") + buno, log, 0);
    } catch (...) {
    }
    // Bookings of these two modules get neither the host's order update nor the script event, even
    // when their lines name orders.
    if (modul != 7 && modul != 265) {
        for (const QString& order : orders) {
            if (fPosthread_CREATE) fPosthread_CREATE(order, 0, true, false, QString(), 1);
            // The two callbacks are tested separately: a host may supply only one, and the script
            // event fires even without a background update.
            if (ftriggerrun) {
                c__TriggerConstants c;
                qzSetTriggerConstant(c, QStringLiteral("vbuno"), buno);
                qzSetTriggerConstant(c, QStringLiteral("vapos"), order);
                ftriggerrun(
                    this, kopdmCancelScriptModul, QStringLiteral("onbuchungstorno"),
                    QStringLiteral("Wird nach dem stornieren einer positionsbezogenen Buchung für jede "
                                   "Position einmal aufgerufen. (vbuno = Buchung, vapos = "
                                   "Positionsnummer)"),
                    QString(), c, {});
            }
        }
    }
    BUCHUNG_AUSGEBEN(buno, tqzopdm_ausgabeart::qzopdm_print, false, true);
    return true;
}

// Needs a set connection and an open transaction of the caller. It catches nothing, so that any
// failing step reaches BUCHUNGSTORNIEREN and undoes the earlier ones.
void TopDM::stornoInTransaction(const QString& vbuno, const QString& vreason, int vmodul, int vart) {
    tqzAdsConnection& c = *fADSConnection;
    if (vmodul == 6) Buchung_Paletten_Stornieren(vbuno);
    // Kind 90 normally resets posfz lines, but under module 5 its order lines are left untouched.
    // Kinds for which opdmCancelSideOf gives nullopt skip the reset too.
    if (!(vmodul == 5 && vart == 90)) {
        if (const auto side = opdmCancelSideOf(vart)) {
            const QString table = QString::fromLatin1(side->table);
            const QString number = QString::fromLatin1(side->number);
            // A line with a NULL status counts as 0 and so belongs to the non-warehouse side.
            const QString status = side->warehouse ? QStringLiteral("COALESCE(status, 0) = 10")
                                                   : QStringLiteral("COALESCE(status, 0) <> 10");
            // Lines are found in two ways: through the ids in the booking's op_u rows of status 1,
            // limited by the warehouse condition, or through the booking number on the line
            // itself, whatever its status. For kind 22 and booking R100 this clears reno in posfz
            // for status 10 lines listed in op_u, and for every line whose reno is R100. The
            // number is bound twice, once per placeholder.
            c.execute(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET bkok = 0, ") + number +
                          QStringLiteral(" = NULL WHERE (") + status +
                          QStringLiteral(" AND mindex IN (SELECT omindex FROM op_u WHERE buno = ? AND "
                                         "status = 1)) OR ") +
                          number + QStringLiteral(" = ?"),
                      {vbuno, vbuno});
            if (side->positionen)
                c.execute(QStringLiteral("UPDATE positionen SET ") + number +
                              QStringLiteral(" = NULL WHERE ") + number + QStringLiteral(" = ?"),
                          {vbuno});
        }
    }
    // Without settings the export mark is reset, as with the default of 1. Any stored value other
    // than "1" leaves ope as it is.
    const bool resetExport =
        !fzini ||
        fzini->checkcreatevalue(
                 kopdmCancelModul, -1, QStringLiteral("opexport"), QStringLiteral("storno_zurücksetzen"),
                 QStringLiteral("Wenn 1, werden stornierte Buchungsdaten entsprechend markiert "
                                "und beim nächsten OP Exportlauf nochmals mit exportiert"),
                 Variant(1))
                .toString()
                .trimmed() == QLatin1String("1");
    // The values are bound by position: date, reason, user id, booking number. The optional "ope =
    // 0" is a literal, so it does not shift them; a new placeholder must be added to the list at
    // the same place.
    c.execute(
        QStringLiteral("UPDATE op SET status = 2, storno_datum = ?, storno_text = ?, storno_userid = ?, "
                       "sepa_betrag = 0, sepa_status = 0") +
            (resetExport ? QStringLiteral(", ope = 0") : QString()) + QStringLiteral(" WHERE buno = ?"),
        {Variant::fromDate(qz::rtl::Now()), vreason, flogonuserdata ? flogonuserdata->vUSERID : 0, vbuno});
    // Written inside the transaction, so the history never shows a cancellation that was rolled
    // back.
    BuStatus(vbuno, qz::rtl::Date(), qz::rtl::Now(), QStringLiteral("Buchung Storniert"), vreason, 0);
}

void TopDM::Buchung_Paletten_Stornieren(const QString& vRENO) {
    if (!fADSConnection) return;
    // The counter entries must go first: the update below sets reno to '0', after which they could
    // no longer be found by the invoice number. The remaining rows are released from the invoice.
    // The method opens no transaction itself; in a cancellation the caller's covers both
    // statements.
    fADSConnection->execute(QStringLiteral("DELETE FROM upal WHERE apos = 'GEGENBUCHUNG' AND reno = ?"),
                            {vRENO});
    fADSConnection->execute(
        QStringLiteral("UPDATE upal SET typ = 0, redatum = NULL, reno = '0' WHERE reno = ?"), {vRENO});
}

// ---------------------------------------------------------------- dunning

bool TopDM::MAHNUNGEN_CHECKUP(const QString& vXtrafilter) {
    try {
        // Thrown inside the try so that a missing connection is shown by the same handler as a
        // database error.
        if (!fADSConnection) throw EmopdmError(QStringLiteral("Keine Datenbankverbindung"));
        QString extra;
        if (!vXtrafilter.trimmed().isEmpty()) {
            opdmCheckFragment(vXtrafilter, QStringLiteral("vXtrafilter"));
            // The brackets keep an "or" in the extra condition from bypassing the customer and
            // status conditions it is joined to.
            extra = QStringLiteral(" and (") + vXtrafilter + QLatin1Char(')');
        }
        // Leaves the subselect open on purpose. The script's text is appended inside it, so it
        // must begin with " and" and may use the fields of adressen; the bracket is closed after
        // it. A customer with a NULL flag counts as one who may be dunned.
        QString customers = QStringLiteral(
            "knummer in (select k_nummer from adressen where ifnull(vkeinemahnung,false)=false ");
        if (ftriggerrunreturnvalue) {
            const QString more = ftriggerrunreturnvalue(
                                     this, kopdmCancelScriptModul, QStringLiteral("onmahnungprüfen"),
                                     QStringLiteral("KDFilter für Mahnungprüfen. (Felder aus adressen) z.B. "
                                                    "\" and sgesperrt=false\""),
                                     Variant(QString()), {}, {})
                                     .toString();
            if (!more.trimmed().isEmpty()) {
                opdmCheckFragment(more, QStringLiteral("onmahnungprüfen"));
                customers += more;
            }
        }
        customers += QStringLiteral(") and ");
        // Seven days apply both without settings and as the value a missing setting is created
        // with.
        auto days = [this](const char* vname, const char* vdescription) {
            if (!fzini) return 7;
            return fzini
                ->checkcreatevalue(kopdmSetupModul, -1, QStringLiteral("SETUP"), QString::fromLatin1(vname),
                                   QString::fromUtf8(vdescription), Variant(7))
                .toInt();
        };
        const int m2 = days("m2tage", "Tage nach Fälligkeit bis 2. Mahnung");
        const int m3 = days("m3tage", "Tage nach 2. Mahnung bis 3. Mahnung");
        const int m4 = days("m4tage", "Tage nach 3. Mahnung bis 4. Mahnstufe");
        const QString where = customers + QStringLiteral("status <> 2 and status <> 256") + extra;
        const qz::rtl::TDateTime today = qz::rtl::Date();
        const Variant todayV = Variant::fromDate(today);
        tqzAdsConnection& c = *fADSConnection;
        // Opened only after the script and the settings have been read, so neither runs inside the
        // transaction.
        qz::db::TransactionScope transaction(c, QStringLiteral("qz_opdm_mahnung"));
        // The updates run from the highest level down, so that no item climbs twice in one run. An
        // item at level 2 whose m3datum is 30 days old rises to 3 below; were this statement to
        // run after that one, with m4 = 7 it would go straight on to 4.
        c.execute(QStringLiteral("UPDATE op SET mstufe = 4 WHERE mstufe = 3 AND m3datum IS NOT NULL AND "
                                 "TIMESTAMPADD(SQL_TSI_DAY, ?, m3datum) < ? AND ") +
                      where,
                  {m4, Variant::fromDate(qz::rtl::Now())});
        // Sets no new date: m3datum stays the base for level 4. With m3datum on 1 March and m4 =
        // 7, level 4 needs 8 March to have passed.
        c.execute(QStringLiteral("UPDATE op SET mstufe = 3 WHERE mstufe = 2 AND m3datum < ? AND ") + where,
                  {todayV});
        // The new m3datum is the deadline for the next level. Raised on 1 March with m3 = 7 it
        // becomes 8 March, and as the comparison is strict, level 3 follows from 9 March.
        c.execute(
            QStringLiteral("UPDATE op SET mstufe = 2, m3datum = ? WHERE mstufe = 1 AND m2datum < ? AND ") +
                where,
            {Variant::fromDate(today + m3), todayV});
        // An item whose m1datum or mstufe is NULL matches no comparison here and so never enters
        // dunning.
        c.execute(
            QStringLiteral("UPDATE op SET mstufe = 1, m2datum = ? WHERE mstufe = 0 AND m1datum < ? AND ") +
                where,
            {Variant::fromDate(today + m2), todayV});
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        qz::ui::messageDlg(QStringLiteral("Error on Mahnungen_Checkup:\r\r") + qz::rtl::messageOf(e),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
}
