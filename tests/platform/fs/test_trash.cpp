/*
 * Moves files, folders and links to a trash folder in a temporary data folder and looks at what
 * arrives there. The trash has two halves that must stay in step: the entry itself under files,
 * and a text under info with the same name plus .trashinfo. The fixture points XDG_DATA_HOME at
 * the data folder, so the user's real trash is not the one tested.
 */
#include "platform/fs/trash.h"

#include "tests/platform/fs/fs_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace qz::fs;
using qz::fs::test::EnvGuard;
using qz::fs::test::readFile;
using qz::fs::test::writeFile;

namespace {

class FsTrash : public ::testing::Test {
protected:
    QTemporaryDir data;
    QTemporaryDir work;
    // Must stay below data: members are built in the order they are declared, and this one uses
    // data.path(). On the way out the guard goes first, before the folder it names is removed.
    EnvGuard dataHome{"XDG_DATA_HOME", data.path()};
    QString trash() const { return data.path() + QStringLiteral("/Trash"); }
};

} // namespace

TEST_F(FsTrash, PutsTheFileAndItsInfoInPlace) {
    // The blank and the percent sign are there to be encoded: "Angebot 1%.pdf" becomes
    // Angebot%201%25.pdf in the info text, while slashes stay.
    const QString file = work.path() + QStringLiteral("/Angebot 1%.pdf");
    ASSERT_TRUE(writeFile(file, "pdf"));
    QString error;
    ASSERT_TRUE(moveToTrash(file, &error)) << error.toStdString();

    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(readFile(trash() + QStringLiteral("/files/Angebot 1%.pdf")), QByteArray("pdf"));
    const QString info =
        QString::fromUtf8(readFile(trash() + QStringLiteral("/info/Angebot 1%.pdf.trashinfo")));
    const QStringList lines = info.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << info.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("[Trash Info]"));
    EXPECT_EQ(lines[1], QStringLiteral("Path=") + QString::fromLatin1(QUrl::toPercentEncoding(file, "/")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Angebot%201%25.pdf")));
    ASSERT_TRUE(lines[2].startsWith(QStringLiteral("DeletionDate=")));
    // "DeletionDate=" is 13 characters long. The time carries no zone and is read as local time,
    // so a time written in UTC would miss the limit of 60 seconds in most zones.
    const QDateTime when = QDateTime::fromString(lines[2].mid(13), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    ASSERT_TRUE(when.isValid());
    EXPECT_LT(qAbs(when.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(FsTrash, SameNameTwiceGetsASecondName) {
    const QString file = work.path() + QStringLiteral("/de.lng");
    ASSERT_TRUE(writeFile(file, "one"));
    ASSERT_TRUE(moveToTrash(file));
    ASSERT_TRUE(writeFile(file, "two"));
    ASSERT_TRUE(moveToTrash(file));
    EXPECT_EQ(readFile(trash() + QStringLiteral("/files/de.lng")), QByteArray("one"));
    // The number goes before the extension and starts at 2, and the info file must take the same
    // new name.
    EXPECT_EQ(readFile(trash() + QStringLiteral("/files/de.2.lng")), QByteArray("two"));
    EXPECT_TRUE(QFileInfo::exists(trash() + QStringLiteral("/info/de.2.lng.trashinfo")));
}

TEST_F(FsTrash, FoldersAndLinksGoWholeButLinkTargetsStay) {
    const QString folder = work.path() + QStringLiteral("/old");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    ASSERT_TRUE(moveToTrash(folder + QStringLiteral("/"))); // a trailing slash names the folder
    EXPECT_TRUE(QFileInfo(trash() + QStringLiteral("/files/old/inner")).isDir());

    const QString target = work.path() + QStringLiteral("/target");
    ASSERT_TRUE(writeFile(target, "t"));
    ASSERT_TRUE(QFile::link(target, work.path() + QStringLiteral("/link")));
    ASSERT_TRUE(moveToTrash(work.path() + QStringLiteral("/link")));
    // The link itself is moved. Had it been followed, a plain file would lie here and target would
    // be gone.
    EXPECT_TRUE(QFileInfo(trash() + QStringLiteral("/files/link")).isSymLink());
    EXPECT_EQ(readFile(target), QByteArray("t"));
}

TEST_F(FsTrash, MissingFileAndTheTrashItselfAreRefused) {
    QString error;
    EXPECT_FALSE(moveToTrash(work.path() + QStringLiteral("/missing"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing")));
    EXPECT_FALSE(moveToTrash(QString()));
    // One file is moved first so that the trash exists. Otherwise its refusal below could just
    // mean a missing path.
    ASSERT_TRUE(writeFile(work.path() + QStringLiteral("/x"), "x"));
    ASSERT_TRUE(moveToTrash(work.path() + QStringLiteral("/x")));
    EXPECT_FALSE(moveToTrash(trash()));
    // The folder that holds the trash is refused as well, since it would have to move into itself.
    EXPECT_FALSE(moveToTrash(data.path()));
    EXPECT_TRUE(QFileInfo(trash() + QStringLiteral("/files/x")).isFile());
}
