// The recycle bin: the freedesktop.org Trash of the user.
#pragma once

#include <QString>

namespace qz::fs {

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when XDG_DATA_HOME is unset or relative.
QString homeTrashFolder();

// Moves a file, link or folder into the trash: the entry goes to Trash/files and a
// Trash/info/<name>.trashinfo records where it came from and when. An entry on another
// file system goes to that file system's $topdir/.Trash-$uid, or is copied into the home
// trash when that trash cannot be made. A link is trashed itself, never its target.
bool moveToTrash(const QString& path, QString* error = nullptr);

} // namespace qz::fs
