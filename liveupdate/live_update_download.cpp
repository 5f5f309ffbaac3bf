// The update list, the downloads and the end report of LiveUpdateWizard.
#include "liveupdate/live_update_wizard.h"

#include "foundation/vhttp_indy_connections.h"
#include "foundation/ztools_shellapi.h"
#include "liveupdate/rtf_text.h"
#include "liveupdate/update_download.h"
#include "liveupdate/update_files.h"
#include "liveupdate/update_list.h"
#include "platform/fs/file_ops.h"
#include "platform/inifile/ini_file.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <unistd.h>

namespace {

// An entry carrying this version is fetched whatever the local file says: downloadList treats
// equality with it as needed, before the version comparison counts.
const QString kDlNoVersion = QStringLiteral("000000000000");
// getfile makes up to this many transfers of one file before it gives up.
constexpr int kDlTries = 4;
constexpr int kDlCalls = 3;
constexpr int kDlFailedWaitMs = 500;
// A program unpacked from the server runs as the Windows installation's .exe did.
constexpr QFileDevice::Permissions kDlProgramMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Puts varg in place of the first "%s" only. A text without the placeholder comes back unchanged,
// so a translation that lacks it loses the argument but does no other harm.
QString dlFormat(const QString& vtext, const QString& varg) {
    QString out = vtext;
    const qsizetype at = out.indexOf(QLatin1String("%s"));
    if (at >= 0) out.replace(at, 2, varg);
    return out;
}

// Takes off one archive extension, in either case of letters: "vrax3.bin.gzip" becomes
// "vrax3.bin".
QString dlWithoutArchiveExtension(const QString& vname) {
    QString n = vname;
    for (const char* ext : {".gzip", ".zip"})
        if (n.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) {
            n.chop(qsizetype(qstrlen(ext)));
            // Stopping at the first match keeps an inner extension: "a.zip.gzip" gives "a.zip",
            // while a further round would cut it down to "a".
            break;
        }
    return n;
}

// Builds the key under which a version stands in the ini: the last extension is exchanged for
// ".update" and the whole put in lower case, so "VRAX3.bin.gzip" gives "vrax3.bin.update".
QString dlVersionKey(const QString& vname) {
    const qsizetype dot = vname.lastIndexOf(QLatin1Char('.'));
    // With dot > 0 a name without a dot, or with its only dot in front, is kept whole: "readme"
    // gives "readme.update".
    return ((dot > 0 ? vname.left(dot) : vname) + QStringLiteral(".update")).toLower();
}

} // namespace

using namespace qz::liveupdate;

namespace {

// Keeps a second name (a hard link, which takes no room) for the .update file that a download
// is about to replace, so that it can come back when erpupdates.ini cannot record the new one.
class UpdateFileKeeper {
public:
    explicit UpdateFileKeeper(const QString& vfile) : fFile(vfile), fKept(vfile + QStringLiteral(".qzkeep")) {
        // link() fails when the target name exists, so a second name left by an interrupted run
        // has to go first.
        QFile::remove(fKept);
        fHad = QFileInfo(fFile).isFile();
        // Both names share one content, so the old bytes survive only when the new file takes over
        // the name, not when it is written into the existing file. fLinked stays false when there
        // was no file or the file system refused the link.
        fLinked =
            fHad && ::link(QFile::encodeName(fFile).constData(), QFile::encodeName(fKept).constData()) == 0;
    }
    // Once putBack has renamed the second name away, this finds nothing to remove and does no
    // harm.
    ~UpdateFileKeeper() { QFile::remove(fKept); }
    // A copy would remove the shared second name when it is destroyed, while the other object
    // still counts on it.
    UpdateFileKeeper(const UpdateFileKeeper&) = delete;
    UpdateFileKeeper& operator=(const UpdateFileKeeper&) = delete;
    // The old file back, or none when there was none (or it could not be kept).
    void putBack() {
        // rename() replaces the new file in one step, so the name is at no moment without a file.
        if (fLinked &&
            ::rename(QFile::encodeName(fKept).constData(), QFile::encodeName(fFile).constData()) == 0)
            return;
        // With no .update file left, the next run finds nothing to compare with and downloads the
        // entry again.
        QFile::remove(fFile);
    }

private:
    QString fFile, fKept;
    bool fHad = false;
    bool fLinked = false;
};

} // namespace

// erpupdates.ini [version] of one run; write errors are logged by the caller.
class LiveUpdateVersionIni {
public:
    explicit LiveUpdateVersionIni(const QString& vfile) : fIni(vfile) {}
    // Turns an exception from the ini file into text: an empty result means the version was
    // written, anything else is the message for recordVersion to show.
    QString write(const QString& vkey, const QString& vversion) {
        try {
            fIni.writeString(QStringLiteral("version"), vkey, vversion);
            return {};
        } catch (const std::exception& e) {
            return qz::rtl::messageOf(e);
        }
    }

private:
    qz::inifile::IniFile fIni;
};

// Asks the server what there is to download and fills the two lists that download_files works
// through. False leaves the lists empty and has already told the user why, so nextClicked just
// stays on its page.
bool LiveUpdateWizard::get_update_filelist() {
    LoadSettings();
    // Emptied before the request, so that a refused address or an error reply cannot leave the
    // list of an earlier request behind.
    fRoot.clear();
    fRootBin.clear();
    fRootAds.clear();
    fFilelistBin.clear();
    fFilelistAds.clear();
    fBytesBin = fBytesAds = 0;
    // fHTTP keeps its parameters between requests and send_update_finished uses the same object,
    // so each request starts by clearing them.
    fHTTP->vhttp_parameter_intern_clear();
    fHTTP->vhttp_parameter_intern_add(QStringLiteral("ef"), QStringLiteral("liveupdate"));
    fHTTP->vhttp_parameter_intern_add(QStringLiteral("lng"), QString::number(fTranslator.language()));

    const QString url = get_update_url();
    QString why;
    if (!isAcceptedUpdateUrl(url, &why)) {
        addlog(QStringLiteral("!! ") + why);
        showMessage(why, int(qz::ui::MsgDlgType::Error));
        return false;
    }
    fHTTP->setSecureOrLoopbackOnly(true); // redirects as well
    const QStringList lines = fHTTP->gethttpresult(url, {});
    const UpdateListReply reply(lines);

    const QString popup = reply.popupMessage();
    // Shown before the error check, so a message sent along with an error reply still reaches the
    // user.
    if (!popup.isEmpty()) showMessage(popup, int(qz::ui::MsgDlgType::Information));

    if (reply.isError()) {
        addlog(QStringLiteral("!! ") + lines.join(QStringLiteral(" | ")));
        showMessage(lines.join(QStringLiteral("\n")), int(qz::ui::MsgDlgType::Error));
        return false;
    }
    try {
        // Reads into a local list first; if that throws, the members have not been touched by half
        // a list.
        UpdateList list = readUpdateList(reply, url);
        fRoot = list.root;
        fRootBin = list.rootBin;
        fRootAds = list.rootAds;
        fFilelistBin = std::move(list.bin);
        fFilelistAds = std::move(list.ads);
        fBytesBin = list.bytesBin;
        fBytesAds = list.bytesAds;
    } catch (const std::exception& e) {
        fFilelistBin.clear();
        fFilelistAds.clear();
        fBytesBin = fBytesAds = 0;
        addlog(QStringLiteral("!! ") + qz::rtl::messageOf(e));
        showMessage(qz::rtl::messageOf(e), int(qz::ui::MsgDlgType::Error));
        return false;
    }
    // Writes the settings without the warning about a missing finish script, which would be out of
    // place here; LoadSettings then reads them back and sets up the proxy of both connections.
    SaveSettings(false);
    LoadSettings();
    return true;
}

// Runs both lists one after the other and keeps the buttons and the overall bar in step. It
// returns nothing: the callers learn from fAbort whether the run got through.
void LiveUpdateWizard::download_files() {
    LiveUpdateVersionIni ini(fQZROOT + QStringLiteral("erpupdates.ini"));
    fCurrBar = Bar{};
    // The flag may still be set from an earlier failure or click, and downloadList would then stop
    // before its first file.
    fAbort.store(false);
    fAllBar = Bar{};
    // The 100 on top are left for the final report: with 3000 and 1000 bytes the maximum is 4100,
    // and nextClicked fills the rest when the run was not aborted.
    fAllBar.max = 100 + fBytesBin + fBytesAds;
    fAllBase = 0;
    fFinishEnabled = false;
    // Events are processed during the downloads, so a click can arrive in the middle; Back is
    // locked and Abort opened for that time.
    fBackEnabled = false;
    fAbortEnabled = true;
    changed();
    qzCheckDirExists(UpdateDirectory(), true);

    downloadList(fFilelistBin, fRootBin, true, ini);
    if (!fAbort.load()) downloadList(fFilelistAds, fRootAds, false, ini);

    // Set after an aborted run too, which is why finishClicked checks fAbort as well.
    fDownloadsRan = true;
    fFinishEnabled = true;
    fBackEnabled = true;
    fAbortEnabled = false;
    changed();
}

// Handles each entry in one of three ways: refused by name, passed over, or downloaded and
// unpacked. Its version is recorded unless it was refused or failed, and the overall bar moves on
// in every case.
void LiveUpdateWizard::downloadList(const QList<_remotefilelist>& vlist, const QString& vroot, bool vbin,
                                    LiveUpdateVersionIni& vini) {
    // File names are appended to this directly, so it has to end with a separator.
    const QString updates = UpdateDirectory();
    for (const _remotefilelist& e : vlist) {
        if (fAbort.load()) break;
        const QString name = e.filename;
        bool done = false;
        bool recorded = false;
        // The name becomes part of local paths and of the URL further down, so the check stands
        // before any use of it. A refused entry does not end the run.
        if (!isPlainFileName(name)) {
            addlog(QStringLiteral("!! refused: the file name \"%1\" is not a plain file name").arg(name));
        } else if (!vbin && name.contains(QLatin1String("icudt40l.dat"), Qt::CaseInsensitive)) {
            done = true; // the database server's ICU data is never replaced
        } else {
            // The name the unpacked file will have: "vrax3.bin.gzip" leads to "vrax3.bin.update".
            const QString testName =
                urlDecodedName(dlWithoutArchiveExtension(name) + QStringLiteral(".UPDATE")).toLower();
            const QString testFile = resolveInFolder(updates, testName);
            QZExeDescription have;
            // A file whose description cannot be read counts as missing, so it is downloaded
            // again.
            const bool exists = QFileInfo(testFile).isFile() && qzGetExeDescription(testFile, have);
            // Versions are compared as text, character by character, which gives the right order
            // only for equal lengths: "000000000012" is above "000000000009", but "12" would be
            // below "9".
            const bool needed = !exists || e.version == kDlNoVersion || e.version > have.vVersionDATA;
            if (!needed) {
                done = true;
            } else {
                // Must be created before getfile replaces the file and must live until the version
                // is recorded; the end of this block removes the second name.
                UpdateFileKeeper keeper(testFile);
                for (int call = 0; call < kDlCalls && !done && !fAbort.load(); ++call) {
                    // getfile sets this flag but does not clear it. Left over from an earlier
                    // file, it would keep a failed transfer from ending the run.
                    fUnpackFailed = false;
                    done =
                        getfile(vroot + name, updates + name, e.filebytes, QStringLiteral(".UPDATE"), true);
                    if (done) break;
                    processMessages();
                    waitMs(kDlFailedWaitMs);
                    if (fUnpackFailed) break; // the same bytes would come again
                }
                if (done) {
                    // Set before the attempt to record, so that the common call below the branches
                    // does not write the version a second time.
                    recorded = true;
                    if (!recordVersion(vini, name, e.version)) {
                        // The version record could not follow: the .update file goes back to
                        // what it was, so both tell of the old version.
                        keeper.putBack();
                        done = false;
                    } else if (vbin) {
                        // Comes after the version is recorded, so a file that was put back is not
                        // marked for the program's own update.
                        noteSelfAndReorg(name, updates + urlDecodedName(name));
                    }
                }
            }
        }
        // For entries passed over: nothing was downloaded, yet the ini still gets the version from
        // the list.
        if (done && !recorded) recordVersion(vini, name, e.version);
        // Refused and failed files count too, so the bar does not lag behind. A negative size
        // counts as 0 and the sum stops at the maximum: 4000 plus 300 with a maximum of 4100 gives
        // 4100.
        fAllBase = qMin(fAllBar.max, fAllBase + qMax<qint64>(0, e.filebytes));
        fAllBar.position = fAllBase;
        changed();
        processMessages();
    }
}

bool LiveUpdateWizard::recordVersion(LiveUpdateVersionIni& vini, const QString& vname,
                                     const QString& vversion) {
    const QString error = vini.write(dlVersionKey(vname), vversion);
    if (error.isEmpty()) return true;
    // Every further file would meet the same: the run ends here, and the user is told.
    const QString text = dlFormat(tr(QStringLiteral("versionnotrecorded")), urlDecodedName(vname)) +
                         QStringLiteral("\n") + error;
    addlog(QStringLiteral("!! ") + text);
    showMessage(text, int(qz::ui::MsgDlgType::Error));
    // Stops the loop in downloadList at the next entry, keeps download_files from starting the
    // second list and keeps finishClicked from starting the script.
    fAbort.store(true);
    return false;
}

// Looks for two special programs among the downloaded files and notes them for FormClose, which
// does the replacing and starting once the wizard closes.
void LiveUpdateWizard::noteSelfAndReorg(const QString& vname, const QString& vlocal) {
    const QString decoded = urlDecodedName(vname);
    const QString self = QFileInfo(fProgramFile).fileName();
    if (decoded == self.toLower() + QStringLiteral(".gzip")) {
        addlog(tr(QStringLiteral("infonewupdateprog")));
        fSelfUpdatePending = true;
        fSelfUpdateFile = resolveInFolder(UpdateDirectory(), self + QStringLiteral(".UPDATE"));
    }
    if (decoded.toLower() == QLatin1String("qzsreorg3.exe.gzip")) {
        // The unpacked file lies beside the archive, so the folder is taken from the archive's
        // path.
        const QString folder = QFileInfo(vlocal).absolutePath() + QLatin1Char('/');
        fReorgPending = true;
        fReorgFile = folder + QStringLiteral("qzsreorg3.exe.update");
        try {
            // A failure is reported but leaves fReorgPending set, so FormClose still tries its own
            // copy from the .update file.
            qzCopyFile(fReorgFile, folder + QStringLiteral("qzsreorg3.exe"), true, false, true);
            QFile::setPermissions(folder + QStringLiteral("qzsreorg3.exe"), kDlProgramMode);
        } catch (const std::exception& ex) {
            addlog(QStringLiteral("Exception: ") + qz::rtl::messageOf(ex));
            showMessage(QStringLiteral("Exception: ") + qz::rtl::messageOf(ex),
                        int(qz::ui::MsgDlgType::Error));
        }
    }
}

// Fetches one file to vlocalFileName and, with vdounzip, unpacks it beside itself and drops the
// archive. False means the file is not usable; except for a failed unpacking it also sets fAbort,
// so callers outside the update run must clear that.
bool LiveUpdateWizard::getfile(const QString& vURL, const QString& vlocalFileName, qint64 vRemoteFileSize,
                               const QString& vsuffix, bool vdounzip) {
    if (fAbort.load()) return false;
    const QString local = urlDecodedName(vlocalFileName);
    fCurrBar.text = QFileInfo(local).fileName();
    changed();
    // The downloads use a connection of their own. Its proxy data is copied anew for every file,
    // so it follows what fHTTP has at this moment.
    tqzhttp_ProxyParams* from = fHTTP->qzProxyParams();
    tqzhttp_ProxyParams* to = fDownload->qzProxyParams();
    to->BasicAuthentication = from->BasicAuthentication;
    to->ProxyServer = from->ProxyServer;
    to->ProxyPort = from->ProxyPort;
    to->ProxyUsername = from->ProxyUsername;
    to->ProxyPassword = from->ProxyPassword;

    bool success = false;
    QString why;
    if (!isAcceptedUpdateUrl(vURL, &why)) {
        addlog(QStringLiteral("!! ") + why);
    } else {
        fDownload->setSecureOrLoopbackOnly(true); // redirects as well
        for (int attempt = 0; attempt < kDlTries && !success && !fAbort.load(); ++attempt) {
            // Streamed into a file beside the name: a large update never sits in memory.
            const DownloadResult got = downloadFile(*fDownload, vURL, local, vRemoteFileSize);
            if (got.outcome == DownloadOutcome::WriteFailed) {
                addlog(QStringLiteral("!! ") +
                       dlFormat(tr(QStringLiteral("writeerror")), QFileInfo(local).fileName()) +
                       QStringLiteral(": ") + got.error);
                // Fetching again would not cure a local write error, so the remaining tries are
                // skipped.
                break;
            } else if (got.outcome == DownloadOutcome::RequestFailed ||
                       UpdateListReply(got.reply).value(QStringLiteral("OK")) != QLatin1String("OK")) {
                addlog(QStringLiteral("!! ") + tr(QStringLiteral("undeferror")) + QLatin1Char(' ') + vURL +
                       QLatin1Char('|') + got.reply.join(QStringLiteral(" ")));
            } else if (got.outcome == DownloadOutcome::WrongSize) {
                addlog(QStringLiteral("!! ") +
                       dlFormat(tr(QStringLiteral("downloaderror")), QFileInfo(local).fileName()) +
                       QStringLiteral(" (%1 of %2 bytes)").arg(got.size).arg(vRemoteFileSize));
                // The incomplete file is removed before the next try, and none is left behind
                // after the last one.
                QFile::remove(local);
            } else {
                if (vdounzip) {
                    const int size =
                        UNZIP(local, QFileInfo(local).absolutePath() + QLatin1Char('/'), vsuffix);
                    // The archive goes whether unpacking worked or not; only the unpacked file is
                    // wanted.
                    QFile::remove(local);
                    // Only a negative result is a failure. Size 0 is a valid result, so an empty
                    // file passes.
                    if (size < 0) {
                        fUnpackFailed = true;
                        break;
                    }
                }
                addlog(dlFormat(tr(QStringLiteral("downloadsuccess")), QFileInfo(local).fileName()));
                success = true;
            }
            if (!success && !fAbort.load()) {
                addlog(QStringLiteral("Connection error: reset connection (2000ms)..."));
                processMessages();
            }
        }
    }
    // A transfer that failed for good ends the whole run, while a damaged archive costs only its
    // own file and the list goes on.
    if (!success && !fUnpackFailed) fAbort.store(true);
    fCurrBar.text.clear();
    changed();
    return success;
}

int LiveUpdateWizard::UNZIP(const QString& vsource, const QString& vDestPath, const QString& vsuffix) {
    fCurrBar.text = dlFormat(tr(QStringLiteral("extractfile")), QFileInfo(vsource).fileName());
    changed();
    // Handing over fAbort lets a click on Abort reach the unpacking, too.
    return unzipResult(gunzipFile(vsource, vDestPath, vsuffix, &fAbort), vsource);
}

int LiveUpdateWizard::unzipResult(const GunzipResult& r, const QString& vsource) {
    // Cut to the largest int, because a plain cast could turn negative and read as failure:
    // 3221225472 bytes would become -1073741824, but give 2147483647 here.
    if (r.ok()) return int(qMin<qint64>(r.lastSize, std::numeric_limits<int>::max()));
    const QString item = r.errorItem.isEmpty() ? QFileInfo(vsource).fileName() : r.errorItem;
    const QString text = dlFormat(tr(QStringLiteral("errorinfile")), item);
    addlog(QStringLiteral("!! ") + text + QStringLiteral(" - ") + r.error);
    showMessage(text, int(qz::ui::MsgDlgType::Error));
    return -1;
}

// Tells the server which version now lies in the updates folder. nextClicked calls it after an
// aborted run as well and does not look at the result.
bool LiveUpdateWizard::send_update_finished() {
    try {
        QZExeDescription erp;
        qzGetExeDescription(resolveInFolder(UpdateDirectory(), QStringLiteral("vrax3.bin.UPDATE")), erp);
        fHTTP->vhttp_parameter_intern_clear();
        fHTTP->vhttp_parameter_intern_add(QStringLiteral("ef"), QStringLiteral("liveupdate_finish"));
        fHTTP->vhttp_parameter_intern_add(QStringLiteral("version"), erp.vVersionDATA);
        const QString url = get_update_url();
        QString why;
        // Thrown only to reach the handler below, so a refused address is shown and logged like a
        // failed request.
        if (!isAcceptedUpdateUrl(url, &why)) throw qz::rtl::Exception(why);
        fHTTP->setSecureOrLoopbackOnly(true);
        // The reply is not looked at: true means that the request raised no exception.
        fHTTP->gethttpresult(url, {});
        return true;
    } catch (const std::exception& e) {
        const QString text =
            QStringLiteral("Exception on finish:") + QLatin1Char(' ') + qz::rtl::messageOf(e);
        showMessage(text, int(qz::ui::MsgDlgType::Error));
        addlog(text);
        return false;
    }
}

// Downloads the agreement into QZROOT and turns it into plain text for the page. The text is
// cleared first, so after a failure an old one is not shown.
bool LiveUpdateWizard::fetchAgreement() {
    fAgreementText.clear();
    if (fQZROOT.isEmpty()) return false;
    const QString url = serverSetting(kServerUrlValue, QString::fromLatin1(kDefaultServer)) +
                        QStringLiteral("/ERP/QZL3_LICENSE.RTF");
    const QString local = fQZROOT + QStringLiteral("QZL3_LICENSE.RTF");
    // No size is known beforehand, hence 0, and the file is not an archive.
    const bool ok = getfile(url, local, 0, QString(), false);
    fAbort.store(false); // the agreement is not the update run
    if (!ok) return false;
    QFile f(local);
    if (!f.open(QIODevice::ReadOnly)) return false;
    fAgreementText = qz::liveupdate::rtfToText(f.readAll());
    changed();
    return true;
}
