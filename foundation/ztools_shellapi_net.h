// Network form of paths and the system folder (part of unit ztools_shellapi).
//
// Linux has no drive letters: a "network drive" is a mounted network file system (cifs, smb3,
// nfs). Its network form is "//server/share", taken from the mount table.
#pragma once

#include <QString>

// The product's configuration folder with a trailing "/": $XDG_CONFIG_HOME/norquell/ (by default
// ~/.config/norquell/). The database client's ADS.INI and adslocal.cfg live here.
QString qzGetSystemDir();

// Replaces a path inside a network mount by its network form ("//server/share/rest/") and
// answers 0 when the folder exists, 2 when a network path does not exist, 1 when a local path
// does not exist or is empty. The path is changed only in the first case.
int qzGetUNCPath(QString& vpath);

// The network form of the mount that holds vdrive (a mount point or any path in it); vresult is
// left unchanged when it is not on a network file system.
void qzGetNetworkConnection(const QString& vdrive, QString& vresult);

// The local folder of a network form ("//server/share/x" -> "/mnt/share/x"), or an empty text
// when no mount serves it. Other paths are returned unchanged.
QString qzLocalPathOfUNC(const QString& vpath);

// The mount table to read (tests point it at a file of their own); empty restores
// /proc/self/mountinfo.
void qzSetMountInfoFile(const QString& vfile);
