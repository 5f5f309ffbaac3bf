/*
 * Supplies the built-in wording of the backup tool as plain data: one function returns a sectioned
 * dictionary of captions and messages, the other builds the command line help as a list of rows.
 * Neither keeps state or depends on the other, so they can be called in either order and give the
 * same result for the same input. The dictionary holds its languages side by side under each id
 * and leaves the choice to its reader, while the help takes a language number and returns one
 * language's rows. Parameter names and most of their explanations are shared by all languages in
 * the help.
 */
#include "backup/backup_texts.h"

namespace qz::backup {

// Returns the whole dictionary as one string, converted from UTF-8 on each call; splitting it into
// ids and languages is left to the caller. Every section has a de= line, tr= and en= stand only in
// some. The literal is raw, so \r\n and \n in a text remain backslash and letter and each entry
// stays on one physical line; a real line break there would cut the entry. Only )DIC" ends the
// literal, so the brackets in restore_filter do no harm. Keep the number and order of %s when
// rewording: msg_restore_notrestored has two, first the reason, then the folder.
QString builtInDictionary() {
    return QString::fromUtf8(R"DIC(; Texts of qzdatabasebackup (de German, tr Turkish, en English).
[caption]
de=Norquell ERP - Database Backup Tool
[nav_group]
de=Funktionen
[bnav_backup]
de=Datensicherung
[bnav_restore]
de=Wiederherstellung
[bnav_help]
de=Hilfe / Info
[buttonSchliessen]
de=Beenden
[dirSelect]
de=Zielverzeichniss auswählen
[cReports]
de=Reports / Druckvorlagen sichern?
[cReports_hint]
de=Berichtsvorlagen sichern?
[cFRM]
de=FRM's / Tabellenansichten sichern?
[cFRM_hint]
de=Tabellenansicht-Formate sichern?
[cDeloldbackups]
de=Nur letzte 14 Backups erhalten?
[cDeloldbackups_hint]
de=Wenn akiviert, werden nur die letzten 14 Datensicherungsdateien\nim Backup-Verzeichniss erhalten. Alle älteren Datensicherungen\nwerden automatisch gelöscht !
[lCompression]
de=Compression:
[lEncryption]
de=Encryption:
[bStartBackup]
de=Datensicherung Starten
[bRestoreStart]
de=Restore starten
[lRestoreFile]
de=Datensicherung:
en=Backup file:
[lRestoreDB]
de=Datenbank:
en=Database:
[restore_filter]
de=ERP Datensicherungen (*.qzfxz);;Alle Dateien (*)
[dlg_warning]
de=Warnung
tr=Uyarı
en=Warning
[dlg_error]
de=Fehler
tr=Hata
en=Error
[dlg_information]
de=Informationen
tr=Bilgi
en=Information
[dlg_confirmation]
de=Bestätigen
tr=Onayla
en=Confirm
[dlg_yes]
de=&Ja
tr=&Evet
en=&Yes
[dlg_no]
de=&Nein
tr=&Hayır
en=&No
[dlg_ok]
de=OK
[dlg_cancel]
de=Abbrechen
tr=İptal
en=Cancel
[msg_dircreateerror]
de=Verzeichniss konnte nicht erstellt werden: %s
[msg_backup_dbnotselected]
de=Datenbank für Backup nicht definiert!
[msg_backup_connecting2db]
de=Verbinde zur Datenbank ...
[msg_backup_dbconnecterror]
de=Fehler beim Verbinden zur Datenbank: %s
[msg_backup_nosqlserver]
de=!!! Datenbank-Anbindung OHNE SQL Server vorgefunden !!!!\r\n\r\nEine Datensicherung kann nur durchgeführt werden, wenn auf allen Arbeitsplätzen das Speditionsprogramm beendet ist. \r\n\r\nBitte beenden Sie nun auf allen Arbeitsplätzen das Norquell ERP und versuchen Sie erneut eine Datensicherung zu starten
[msg_backup_cleanupdir]
de=Bereinige Backup-Verzeichniss ...
[msg_backup_startbackupto]
de=Starte Datenbank-Backup nach "%s"
[msg_backup_startbackup]
de=Starte Datenbank-Backup ...
[msg_backup_createfile]
de=Erzeuge Datei ...
[msg_backup_createfile_db]
de=Erzeuge Datei ... Datenbank ...
[msg_backup_createfile_rtm]
de=Erzeuge Datei ... Report's (NL: %s) ...
[msg_backup_createfile_frm]
de=Erzeuge Datei ... Frm's ...
[msg_backup_filecreatedto]
de=Datei "%s" erzeugt!
[msg_backup_cleanupoldbackups]
de=Lösche veraltete Backups ...
[msg_backup_successfull]
de=Backups wurden erfolgreich erzeugt!
[msg_backup_aborted]
de=Backups durch Benutzer abgebrochen!
[msg_backup_failed]
de=Datensicherung fehlgeschlagen!
[msg_backup_destinationbusy]
de=Das Backup-Verzeichniss "%s" wird gerade von einer anderen Datensicherung benutzt!
[msg_backup_destinationerror]
de=Backup-Verzeichniss "%s" kann nicht beschrieben werden: %s
[msg_backup_passnotstored]
de=Das Passwort wurde NICHT gespeichert: %s
[msg_backup_bkdaysinvalid]
de=bkdays=%s: es werden mindestens 1 Backup erhalten, es bleibt bei 14!
[msg_achtung_restore_overwrite]
de=Achtung! Beim Wiederherstellen werden alle Daten unwiederruflich überschrieben und können, wenn keine Sicherung davon existiert nicht mehr zurückgeholt werden!\r\n\r\nSoll die Wiederherstellung trotzdem durchgeführt werden?
[msg_restore_noqzrootdbfound]
de=Keine gültige Datenbank im eingestellten QZROOT gefunden! \r\nEs müssen mindestens die folgenen 3 Dateien vorhanden sein, um eine Datensicherung zurückzuspielen: zuvore3.add, zuvore3.ai und zuvore3.am !!\r\n\r\nWollen Sie eine vollständige Wiederherstellung versuchen?
[msg_restore_filereaderror]
de=Datensicherung konnte nicht gelesen werden!\r\n\r\nGgfs. ist diese Datensicherung mit einer älteren Version erzeugt worden und sollte mit Unterstützung vom Support manuell wiederhergestellt werden!
[msg_restore_nosqlserver]
de=!!! Datenbank-Anbindung OHNE SQL Server vorgefunden !!!!\r\n\r\nEine Daten-Wiederherstellung kann nur durchgeführt werden, wenn auf allen Arbeitsplätzen das Speditionsprogramm beendet ist. \r\n\r\nBitte beenden Sie nun auf allen Arbeitsplätzen das Norquell ERP und versuchen Sie erneut eine Datensicherung zu starten.
[msg_restore_sql2local]
de=Diese Datensicherung wurde mit einem SQL-Server erstellt und kann daher mit einer "lokalen" Anbindung ohne SQL-Server nicht zurückgespielt werden!
[msg_restore_local2sql]
de=Diese Datensicherung wurde OHNE einen SQL-Server erstellt und kann daher nur mit einer "lokalen" Anbindung zurückgespielt werden!
[msg_restore_temppathcreateerror]
de=Tempverzeichniss "%s" konnte nicht erzeugt werden!
[msg_restore_cleanupdir]
de=Bereinige Restore-Verzeichniss ...
[msg_restore_extractto]
de=Entpacke Datenbank-Sicherung nach "%s"
[msg_restore_notforthisdb]
de=Diese Sicherung scheint nicht für die selektierte Datenbank zu sein. Es wird trotzdem eine Rücksicherung probiert wenn Sie ein gültiges Passwort eingeben können. Wollen Sie ein Passwort zum entschlüsseln definieren?
[msg_restore_starting]
de=Wiederherstellung wird gestartet ...
[msg_restore_dbrestore_pleasewait]
de=Starte Datenbank-Restore, bitte warten ...
[msg_restore_successfull]
de=Sicherung der Datenbank wurde zurückgespielt !
[msg_restore_aborted]
de=Wiederherstellung der Datenbank wurde durch Benutzer abgebrochen !
[msg_restore_onlyextracted]
de=Sicherung der Datenbank wurde entpackt und NICHT zurückgespielt!\r\nDie Daten liegen in %s
[msg_restore_backupolddb]
de=Sichere aktuelle Datenbank ...
[msg_restore_restoring]
de=Übernehme Wiederherstellung ...
[msg_restore_successfull_local]
de=Sicherung der Datenbank wurde zurückgespielt und die aktuelle Datenbank umbenannt!
[msg_restore_notrestored]
de=Die Datenbank wurde NICHT zurückgespielt!\r\n\r\n%s\r\n\r\nDie bisherige Datenbank liegt unverändert in "%s".
[msg_restorertm_extractingto]
de=Entpacke Berichtsvorlagen-sicherung für NL %s nach "%s"
[msg_restorertm_success]
de=Berichtsvorlagen-sicherung wurde zurückgespielt !
[msg_restorertm_dirnotfound]
de=Verzeichniss für Berichtsvorlagen konnte nicht gefunden werden: "%s"
[msg_restorefrm_to]
de=Entpacke Tabellenformate-sicherung nach "%s"
[msg_restorefrm_success]
de=Tabellenformate-sicherung wurde zurückgespielt !
[msg_restore_isaborted]
de=Restore wurde abgebrochen!
[msg_restore_filenotfordb]
de=Das ausgewählte Backup ist nicht für diese Datenbank bestimmt!
[msg_restore_selectdb]
de=Datenbank auswählen!
[msg_restore_connecting]
de=Verbinde zur Datenbank ...
[msg_password]
de=Passwort
tr=Şifre
[msg_restore_enterpassword]
de=Passwort für die Entschlüsselung
tr=Yeni Şifre girin:
)DIC");
}

// Builds the help in three steps: an introduction in the chosen language, the common parameter
// rows, then a closing block. The language number is 2 for Turkish and 3 for English; any other
// value, 0 and negative ones included, gives German, so the list is never empty. An empty QString
// in the list is a blank row.
QStringList helpLines(int vlanguage) {
    QStringList lines;
    // Each branch appends exactly five entries, so the parameter rows start at index 5 in every
    // language. Turkish and English use one sentence, three blanks and a heading; German splits
    // its sentence over two entries and therefore has only two blanks. A branch that gets another
    // row shifts everything below it for that language alone.
    if (vlanguage == 2)
        lines << QString::fromUtf8("Başlatılmış bir Yedekleme veya Geri Alma ESC tuşu ile iptal edilebilir!")
              << QString() << QString() << QString()
              << QString::fromUtf8("Otomatik yedekleme için kullanabileceğiniz parametreler:");
    else if (vlanguage == 3)
        lines << QStringLiteral("You can abort a backup / restore operation by pressing the ESC key!")
              << QString() << QString() << QString()
              << QStringLiteral("Available parameters for automatic backup tasks:");
    else
        lines << QStringLiteral(
                     "Eine gestartete Datensicherung bzw. Wiederherstellung kann über die ESC Taste wieder "
                     "abgebrochen ")
              << QStringLiteral("werden!") << QString() << QString()
              << QStringLiteral("Parameter für die Kommandozeile bzw. zum automatisierten Sichern:");
    // Repeats the else case above as a flag, so an unknown number such as 7 gets the German
    // introduction and the German variants below as well. A new language needs its own branch
    // above and its number excluded here, otherwise its help would mix with German rows.
    const bool german = vlanguage != 2 && vlanguage != 3;
    // Appends 14 entries, indexes 5 to 18, whose order is the order of display. The brackets
    // around the conditional are required because ?: binds more weakly than <<; without them the
    // stream expression itself would become the condition. Both arms yield one entry, so the
    // choice changes the wording but not the row count. The 8 named in the German arm is the value
    // of kEncryptionNone in backup_run.h.
    lines << QString() << QStringLiteral("db=dbname (dbname = Database-Config-Name)") << QString()
          << QStringLiteral("backupoptions=xxx (; separated backup-options)")
          << QStringLiteral("restoreoptions=xxx (; separated restore-options)")
          << QStringLiteral("cmethod=(0|1) (Compression Method: 0=Best, 1=Not Compressed)")
          << (german ? QStringLiteral(
                           "encmethod=(0..7, 8=disable) (Encryption Method, 0=Default (Rijndael_128) , "
                           "2=DES_Single (fastest) )")
                     : QStringLiteral(
                           "encmethod=(0..7) (Encryption Method, 0=Default (Rijndael_128) , 2=DES_Single "
                           "(fastest) )"))
          << QString() << QStringLiteral("rtm=on|off (Backup reports)")
          << QStringLiteral("frm=on|off (Backup table formats)")
          << QStringLiteral("deleteoldbackups=on|off (Delete old backups)")
          << QStringLiteral("bkdays=1 to 30 (delete older backups than X days/backups)")
          << QStringLiteral("destination=dirname (dest. path; !in combination with DB=!)")
          << QStringLiteral("createdestination=dirname (same as dest.)");
    // The only row whose presence depends on the language: it takes index 19 in German and is left
    // out otherwise, so positions after it differ by one.
    if (german) lines << QStringLiteral("tempdir=dirname (used for backup operations)");
    // Kept apart from the chain above because the optional row has to come between them. The
    // leading blank separates this block from the path parameters whether or not that row was
    // added.
    lines << QString() << QStringLiteral("unattended=on|off (Unattended run)")
          << QStringLiteral("autoexit=on|off (Exit on successfull backup)")
          << QStringLiteral("storepass (Store encrypted ADSSYS passwort to ini)");
    // German returns 24 entries (5 + 14 + 1 + 4), Turkish and English 23, so a caller should go by
    // the size of the list and not by a fixed count.
    return lines;
}

} // namespace qz::backup
