#include "ReleaseKit.h"

#include "updates/InstallSwap.h"
#include "updates/ReleaseArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using ReleaseArchive::Manifest;

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Unpacks `entries` into `folder`, and returns the manifest of the "tavlo" tree inside.
Manifest unpack(const QList<TarEntry>& entries, const QString& folder)
{
    QDir().mkpath(folder);
    QTemporaryDir scratch;
    const QString tarball = scratch.filePath("t.tar.gz");
    QFile file(tarball);
    file.open(QIODevice::WriteOnly);
    file.write(tarGz(entries));
    file.close();
    const ReleaseArchive::Result result = ReleaseArchive::extract(local(tarball), local(folder));
    EXPECT_EQ(result.error, "");
    return ReleaseArchive::describe(local(folder + "/tavlo")).first;
}

// A bigger tree than the one the checker tests use, so that a kill lands inside the copy often.
QList<TarEntry> treeOf(const QString& version)
{
    QList<TarEntry> entries = appTree(version);
    entries << TarEntry::dir("tavlo/share/sounds/");
    for (int i = 0; i < 6; ++i)
        entries << TarEntry::file("tavlo/share/sounds/s" + QByteArray::number(i) + ".wav",
                                  version.toUtf8() + QByteArray(20000 + i, char('a' + i)));
    return entries;
}

}  // namespace

// Kills a process that swaps an installed tree after each of its steps in turn, and after the
// last step lets it finish: the install folder always holds one of the two trees, whole.
TEST(InstallSwap, AKillAtAnyStepLeavesTheOldOrTheNewTreeWhole)
{
    for (const bool viaLink : {false, true}) {
        SCOPED_TRACE(viaLink ? "install folder is a link" : "install folder is a folder");
        QTemporaryDir root;
        const Manifest newTree = unpack(treeOf("2.0.0"), root.filePath("new"));
        const QString source = root.filePath("new/tavlo");
        const QString installDir = root.filePath("opt/tavlo");
        Manifest oldTree;
        bool finished = false;
        int kills = 0;
        for (int killAt = 1; !finished && killAt < 200; ++killAt) {
            QDir(root.filePath("opt")).removeRecursively();
            if (viaLink) {
                oldTree = unpack(treeOf("1.0.0"), root.filePath("opt/tmp"));
                QDir().rename(root.filePath("opt/tmp/tavlo"), root.filePath("opt/tavlo-1.0.0"));
                QFile::link("tavlo-1.0.0", installDir);
            } else {
                oldTree = unpack(treeOf("1.0.0"), root.filePath("opt"));
            }
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int steps = 0;
                InstallSwap::replace(local(source), newTree, local(installDir), "2.0.0", [&](const std::string&) {
                    if (++steps == killAt)
                        ::kill(::getpid(), SIGKILL);
                });
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const auto [found, readable] = ReleaseArchive::describe(local(installDir));
            ASSERT_TRUE(readable) << "step " << killAt;
            if (WIFSIGNALED(status)) {
                ++kills;
                EXPECT_TRUE(found == oldTree || found == newTree) << "a mixed tree after a kill at step " << killAt;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_EQ(found, newTree);
                finished = true;
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_GT(kills, 10);
        // Once it ran to the end, only the install folder (and its target) remains.
        QStringList left = QDir(root.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll("tmp");
        EXPECT_EQ(left, viaLink ? QStringList({"tavlo", "tavlo-2.0.0"}) : QStringList({"tavlo"}));
    }
}

TEST(InstallSwap, ACopyThatDiffersFromTheManifestIsNotSwappedIn)
{
    QTemporaryDir root;
    const Manifest newTree = unpack(treeOf("2.0.0"), root.filePath("new"));
    const Manifest oldTree = unpack(treeOf("1.0.0"), root.filePath("opt"));
    const std::string installDir = local(root.filePath("opt/tavlo"));
    const InstallSwap::Outcome outcome = InstallSwap::replace(
        local(root.filePath("new/tavlo")), newTree, installDir, "2.0.0", [&](const std::string& step) {
            if (step == "flushed") {
                QFile file(QString::fromStdString(InstallSwap::stagedPath(installDir, "2.0.0")) + "/bin/tavlo");
                file.open(QIODevice::Append);
                file.write("rm -rf ~\n");
            }
        });
    EXPECT_EQ(outcome.kind, InstallSwap::Outcome::Kind::notIdentical);
    EXPECT_EQ(ReleaseArchive::describe(installDir).first, oldTree);
    EXPECT_EQ(QDir(root.filePath("opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"tavlo"});
}

TEST(InstallSwap, PackageManagerFoldersAreNotReplaced)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("opt/tavlo"));
    EXPECT_TRUE(InstallSwap::canReplace(local(root.filePath("opt/tavlo"))));
    EXPECT_FALSE(InstallSwap::canReplace("/usr"));
    EXPECT_FALSE(InstallSwap::canReplace("/usr/lib/tavlo"));
    EXPECT_FALSE(InstallSwap::canReplace(local(root.filePath("missing/tavlo"))));
}
