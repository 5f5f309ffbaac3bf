// The update server's list reply: "key=value" lines (decrypted by the HTTP helper) read into the
// two remote file lists of a live update run (see LiveUpdateWizard::get_update_filelist).
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One entry of a remote list.
struct _remotefilelist {
    QString filename;
    qint64 filebytes = 0;
    QString dtstamp;
    QString version = QStringLiteral("000000000000");
    qint32 overwrite = 0;
};

namespace qz::liveupdate {

// The lines of a reply, read once: keys without case, the first line of a key wins, values
// trimmed. Lines without "=" carry no value.
class UpdateListReply {
public:
    explicit UpdateListReply(const QStringList& vlines);
    qsizetype lineCount() const { return fLineCount; }
    bool has(const QString& vname) const { return fValues.contains(vname.toLower()); }
    QString value(const QString& vname) const { return fValues.value(vname.toLower()); }
    // The value as a decimal number; EConvertError naming the key otherwise.
    qint64 number(const QString& vname) const;
    // The same for a value the server sends as a 32-bit decimal (sizes, flags): a wider one is
    // refused as well.
    qint32 number32(const QString& vname) const;
    // An error reply: an "OK" value other than "OK", an "error" key, or no "bin_count" (a status
    // line, a page of the web server). A list that merely names a file such as errorlog.dll is a
    // list.
    bool isError() const;
    // epopupmsg trimmed, ".,." and "(13)" as carriage returns, trimmed again.
    QString popupMessage() const;

private:
    QHash<QString, QString> fValues;
    qsizetype fLineCount = 0;
};

// The base URLs and both lists of a reply that is no error reply.
struct UpdateList {
    QString root, rootBin, rootAds;
    QList<_remotefilelist> bin, ads;
    qint64 bytesBin = 0, bytesAds = 0;
};

// Reads bin_count entries and ads_count entries (an empty ads_count is 0); versions cut to 12
// characters, an empty one "000000000000"; sizes below 0 count 0 in the totals. A count that is
// no decimal number, or a size or overwrite value that is no 32-bit decimal, raises
// EConvertError; a count beyond the reply's lines raises qz::rtl::Exception naming vurl.
UpdateList readUpdateList(const UpdateListReply& vreply, const QString& vurl);

} // namespace qz::liveupdate
