// Environment values used as paths, and temporary files that no other user can foresee or
// take over.
#pragma once

#include <QString>

namespace qz::fs {

// The variable's value as set, trimmed, never case-changed; empty when unset.
QString environmentValue(const QString& name);

// The user's own temporary folder: TEMP, else TMPDIR, when it names an existing folder;
// otherwise the folder /tmp/norquell-<uid>, created with mode
// 0700 and accepted only when it is a real folder owned by this user and closed to others.
// Empty when none can be had.
QString userTempFolder();

// Creates folder/stem+suffix exclusively (O_EXCL, mode 0600); when that name is taken,
// stem + "-1" + suffix, "-2", and so on. "/" and "\" in stem and suffix become "_".
// Returns the path created, or empty with the reason in *error.
QString createExclusiveFile(const QString& folder, const QString& stem, const QString& suffix,
                            QString* error = nullptr);

// The same for a folder (mode 0700).
QString createExclusiveFolder(const QString& folder, const QString& stem, const QString& suffix,
                              QString* error = nullptr);

} // namespace qz::fs
