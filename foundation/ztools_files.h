// Routines of unit zTools that only some programs carry: moving and recycling by mask,
// folder lists, the recursive clean-up and replace-if-newer. Folders may lack the trailing
// "/"; masks are Windows wildcards matched without regard to case.
#pragma once

#include <QString>
#include <QStringList>

// Moves every file of vsourcefolder matching vmask (hidden files included, folders not) to
// the same name in vtargetfolder, which is created with all levels. A file whose target
// exists, or that cannot be moved otherwise, stays; the others still go.
void qzMoveFiles(const QString& vsourcefolder, const QString& vmask, const QString& vtargetfolder);

// Every file of vfolder matching vmask goes to the Trash. An empty mask matches nothing.
void qzRecycleFiles(const QString& vfolder, const QString& vmask);

// Appends the names of vfolder's subfolders (no path; hidden folders not listed). Always true.
bool qzGetDirList(const QString& vfolder, QStringList& vlist);

// Recursive clean-up: the files of vfolder matching vmask go to the Trash, every subfolder
// is emptied completely (whatever the mask) and removed, and vfolder itself is removed when
// nothing is left in it. Refuses the root, top-level folders, the home folder and the
// folders above it, and a vfolder that is a symbolic link; links inside the tree are
// trashed themselves and never followed.
void qzDeleteDirTree(const QString& vfolder, const QString& vmask);

// Replaces vprogramfile by a copy of vnewfile when the new file's 12-digit version is
// greater; vnewfile stays. The old program is kept beside it as vprogramfile + "." + its
// 12-digit version (a file of that name from an earlier run goes to the Trash first). The
// copy is made beside the program first and put in place by rename, so the program name
// never goes missing. True when the program was replaced; false when either file or version
// is missing, the version is not newer, or any step failed (the program then stays as it was).
bool qzReplaceExeIfNewer(const QString& vprogramfile, const QString& vnewfile);
