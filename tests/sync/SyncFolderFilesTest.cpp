#include "SyncTestSupport.h"
#include "sync/SyncDirectory.h"

#include <QFileInfo>

namespace {

TEST(SyncFolderFiles, OnlyDeviceFilesAreRead)
{
    const struct {
        const char* name;
        bool read;
    } cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f.json", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F.sync-conflict-20250309-140507-ABCDEFG.json", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F (conflicted copy 2025-03-09).json", false},
        {".E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json.1a2b3c4d.tmp", false},
        {"../E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json.part", false},
        {"notes.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncDirectory::isDeviceFileName(QString::fromLatin1(c.name)), c.read) << c.name;
}

TEST(SyncFolderFiles, TheOwnFileIsReplacedWholeAndLeavesNoTemporaryFile)
{
    QTemporaryDir root;
    const QString id = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_EQ(SyncDirectory::writeOwn(root.path(), id, "first"), QString());
    ASSERT_EQ(SyncDirectory::writeOwn(root.path(), id, "second"), QString());
    const QString folder = SyncDirectory::folderIn(root.path());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{id + ".json"});
    EXPECT_EQ(readFile(folder + "/" + id + ".json"), QByteArray("second"));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);

    // A target it cannot replace (a folder took its name): an error in words, nothing left over.
    const QString other = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    ASSERT_TRUE(QDir(folder).mkdir(other + ".json"));
    const QString error = SyncDirectory::writeOwn(root.path(), other, "third");
    EXPECT_TRUE(error.contains(QLatin1String("Could not write"))) << error.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{id + ".json"});
}

}  // namespace
