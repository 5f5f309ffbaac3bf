// Path rules of the file layer: native "/" paths, names found without regard to case inside a
// known folder, Windows-style wildcard masks, and the checks that keep outside names from
// becoming path steps.
#pragma once

#include <QString>
#include <optional>

namespace qz::fs {

// An existing path is returned unchanged. Otherwise every missing step is looked up in its
// parent folder without regard to case ("VRAX3.BIN" finds "vrax3.bin"); when a step has no
// match the path is returned as given.
QString resolveNoCase(const QString& path);

// True for a single file name: not empty, not "." or "..", and free of "/", "\" and NUL.
// Names from files, databases and servers must pass this before they are joined to a folder.
bool isSafeName(const QString& name);

// folder + "/" + name, or nothing when the name is not a single safe step.
std::optional<QString> childPath(const QString& folder, const QString& name);

// Windows wildcard match without regard to case: "*" any run, "?" one character;
// a mask ending in ".*" also matches the name without extension, so "*.*" matches all.
// An empty mask matches every name.
bool matchesMask(const QString& name, const QString& mask);

QString withTrailingSlash(const QString& path);
// Removes one trailing "/" unless the path is the root "/".
QString withoutTrailingSlash(const QString& path);

// Folders that recursive removal must never touch: the root, every top-level folder
// (/usr, /home, ...), the user's home and every folder above it. Checked for the path as
// written (made absolute) and for its resolved form.
bool isProtectedFolder(const QString& path);

} // namespace qz::fs
