// Qt's own file and folder dialogs as the programs show them.
//
// The dialog's file list takes its sizes and dates from the machine's locale (QLocale::system(),
// "705 bytes" under C) and its file types from the process's default locale ("plain text
// document"); neither may follow the program's language by changing those locales, which also
// steer the scripts' comparisons and lower-casing. So each dialog's list gets a delegate that
// shows the size, the type and the date in the program's language (programLocale()): the types
// are the shared MIME database's comments in that language. Its columns are sized to what they
// show whenever a folder has been read, so no name, size, type or date is cut.
#pragma once

#include <QString>

class QFileDialog;

namespace qz::ui {

// Every QFileDialog the process shows from now on is prepared as prepareFileDialog does (an
// event filter on the application; needs the QApplication). Called by prepareProgramWindows.
void prepareFileDialogs();
// Prepares one dialog: the list's delegate and the column sizing. Doing it twice changes nothing.
void prepareFileDialog(QFileDialog* vdialog);

// The text the dialog's detail list shows for the file vname of its current folder in column
// vcolumn (0 name, 1 size, 2 type, 3 date); empty when the list has no such row (yet).
QString fileDialogText(const QFileDialog& vdialog, const QString& vname, int vcolumn);

// The comment of a MIME type (e.g. "text/plain") in the language of vlocale, from the shared
// MIME database's files; empty when the database has none in that language.
QString mimeComment(const QString& vmimeName, const QString& vlanguageCode);

} // namespace qz::ui
