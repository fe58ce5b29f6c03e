#include "../speech/recognizer/LocalModelHub.h"
#include "ReleaseKit.h"
#include "TestSupport.h"

#include "updates/ReleaseArchive.h"
#include "updates/UpdateChecker.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QCryptographicHash>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <sys/stat.h>
#include <functional>

#include <gtest/gtest.h>

namespace {

using Kind = UpdateChecker::Phase::Kind;

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// How long a test waits for the feed and the thread pool to answer (waitUntil): generous, for
// slow builds. The manual scheduler does not move meanwhile.
constexpr int kAnswerMs = 60000;

Task<> flagWhenDone(Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

class Updates : public ::testing::Test {
protected:
    void SetUp() override
    {
        installDir = root.filePath("opt/tavlo");
        QDir().mkpath(root.filePath("opt"));
        writeFile(root.filePath("old.tar.gz"), tarGz(appTree("1.0.0")));
        ASSERT_EQ(ReleaseArchive::extract(local(root.filePath("old.tar.gz")), local(root.filePath("opt"))).error, "");
        installed = snapshot();
        env.settings.set("updates.feedURL", hub.baseURL() + "/latest.json");
        env.settings.set("updates.trustedHosts", "127.0.0.1");
        makeChecker();
    }

    void makeChecker()
    {
        UpdateChecker::Environment e;
        e.runningVersion = "1.0.0";
        e.installDir = installDir;
        e.publicKey = key.publicKey();
        e.network = &network;
        e.downloadsDir = root.filePath("Downloads");
        e.cacheDir = root.filePath("cache");
        e.tempDir = root.filePath("tmp");
        QDir().mkpath(e.tempDir);
        e.syncFolder = [this]() -> std::optional<QString> {
            return syncRoot.isEmpty() ? std::nullopt : std::optional<QString>(syncRoot);
        };
        e.requestSyncDownload = [this](const QString& path) { syncRequests << path; };
        e.dictationBusy = [this] { return dictating.load(); };
        e.meetingBusy = [this] { return meeting; };
        e.idleSeconds = [this] { return idle; };
        e.flash = [this](const QString& text, double) { flashes << text; };
        e.relaunch = [this](const QString& executable) { relaunched << executable; };
        e.revealFolder = [this](const QString& folder) { revealed << folder; };
        e.swapCheckpoint = [this](const std::string& step) {
            if (checkpoint)
                checkpoint(step);
        };
        checker = std::make_unique<UpdateChecker>(e);
    }

    // Serves `tarball` as the release `release` announces, and the announcement as the feed.
    void publish(const Release& release, const QByteArray& tarball)
    {
        hub.files["/latest.json"] = QJsonDocument(release.toJson()).toJson();
        hub.files["/" + release.file.toUtf8()] = tarball;
    }
    Release publish(const QString& version, const QByteArray& tarball)
    {
        const Release release = announce(version, tarball, key, hub.baseURL() + "/Tavlo-" + version + ".tar.gz");
        publish(release, tarball);
        return release;
    }

    bool run(Task<> task)
    {
        auto done = std::make_shared<bool>(false);
        running.push_back(flagWhenDone(std::move(task), done));
        return waitUntil([&] { return *done; }, kAnswerMs);
    }
    void check() { ASSERT_TRUE(run(checker->check())); }
    void install() { ASSERT_TRUE(run(checker->installAndWait())); }

    ReleaseArchive::Manifest snapshot() const { return ReleaseArchive::describe(local(installDir)).first; }
    QStringList entries(const QString& folder) const
    {
        return QDir(root.filePath(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Nothing touched the install folder, nothing is left behind, nothing was offered.
    void expectUntouched()
    {
        EXPECT_EQ(snapshot(), installed) << "the install folder changed";
        EXPECT_EQ(entries("opt"), QStringList{"tavlo"});
        EXPECT_EQ(entries("tmp"), QStringList()) << "a work folder was left";
        EXPECT_EQ(entries("Downloads"), QStringList());
        EXPECT_EQ(relaunched, QStringList());
    }

    ScopedTestEnv env;
    LocalModelHub hub;
    QNetworkAccessManager network;
    TestKey key;
    QTemporaryDir root;
    QString installDir, syncRoot;
    ReleaseArchive::Manifest installed;
    std::atomic<bool> dictating{false};
    bool meeting = false;
    double idle = 0;
    QStringList flashes, relaunched, revealed, syncRequests;
    std::function<void(const std::string&)> checkpoint;
    std::unique_ptr<UpdateChecker> checker;
    std::vector<Task<>> running;
};

}  // namespace

TEST_F(Updates, AGoodReleaseIsSwappedInAndTheRelaunchedProgramIsTheNewVersion)
{
    const QByteArray tarball = tarGz(appTree("1.1.0"));
    publish("1.1.0", tarball);
    check();
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->version, "1.1.0");
    std::vector<Kind> phases;
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (phases.empty() || phases.back() != checker->phase().kind)
            phases.push_back(checker->phase().kind);
    });
    install();
    EXPECT_EQ(checker->phase().kind, Kind::idle) << checker->phase().message.toStdString();
    EXPECT_EQ(phases, (std::vector<Kind>{Kind::downloading, Kind::verifying, Kind::installing, Kind::idle}));
    ASSERT_EQ(relaunched, QStringList{installDir + "/bin/tavlo"});
    QProcess program;
    program.start(relaunched.first(), {"--version"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.readAllStandardOutput(), "Tavlo 1.1.0 (Build 1)\n");
    EXPECT_EQ(readAll(installDir + "/share/tavlo/version"), "1.1.0\n");
    EXPECT_EQ(entries("opt"), QStringList{"tavlo"});
    EXPECT_EQ(entries("tmp"), QStringList());
    EXPECT_EQ(entries("cache"), QStringList());
}

// Every release that is not exactly what the maker signed, or would reach outside its folder, is
// refused with its own message before the install folder is touched.
TEST_F(Updates, RefusedReleasesLeaveTheInstallFolderByteForByteUnchanged)
{
    const TestKey stranger;
    const QByteArray good = tarGz(appTree("1.1.0"));
    const auto with = [](const QList<TarEntry>& extra) { return tarGz(appTree("1.1.0") + extra); };
    TarEntry device{TarEntry::Type::characterDevice, "tavlo/share/null", {}, {}, 0666};
    TarEntry sparse{TarEntry::Type::sparse, "tavlo/share/tavlo/huge.bin", {}, {}, 0644, qint64(10) << 30};
    struct Case {
        const char* name;
        QByteArray tarball;
        std::function<void(Release&, QByteArray&)> tamper;
        QString message;
    };
    const QList<Case> cases = {
        {"tampered tarball", good,
         [](Release& r, QByteArray& served) {
             served[served.size() / 2] = char(served[served.size() / 2] ^ 1);
             r.sha256 = QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex());
         },
         UpdateChecker::signatureMessage()},
        {"wrong SHA-256", good, [](Release& r, QByteArray&) { r.sha256[5] = r.sha256[5] == u'0' ? u'1' : u'0'; },
         UpdateChecker::checksumMessage()},
        {"wrong signature", good,
         [&](Release& r, QByteArray& served) { r.signature = QString::fromLatin1(stranger.sign(served).toBase64()); },
         UpdateChecker::signatureMessage()},
        {"older version", tarGz(appTree("0.9.0")), {}, UpdateChecker::notNewerMessage("0.9.0")},
        {"same version", tarGz(appTree("1.0.0")), {}, UpdateChecker::notNewerMessage("1.0.0")},
        {"../x", with({TarEntry::file("tavlo/../x", "escaped")}), {},
         "The update contains a path that leads out of its folder (\u201Ctavlo/../x\u201D), so it wasn't installed."},
        {"absolute path", with({TarEntry::file("/tmp/tavlo-update-abs", "escaped")}), {},
         "The update contains a file with an absolute path (\u201C/tmp/tavlo-update-abs\u201D), so it wasn't installed."},
        {"symlink to /etc", with({TarEntry::link("tavlo/etc", "/etc")}), {},
         "The update contains a link that points out of its folder (\u201Ctavlo/etc\u201D \u2192 \u201C/etc\u201D), so it "
         "wasn't installed."},
        {"relative link out", with({TarEntry::link("tavlo/up", "../../..")}), {},
         "The update contains a link that points out of its folder (\u201Ctavlo/up\u201D \u2192 \u201C../../..\u201D), so it "
         "wasn't installed."},
        {"a link out through a link before it",
         with({TarEntry::dir("tavlo/d/"), TarEntry::link("tavlo/d/s", ".."), TarEntry::link("tavlo/d/t", "s/../..")}), {},
         "The update contains a link that points out of its folder (\u201Ctavlo/d/t\u201D \u2192 \u201Cs/../..\u201D), so it "
         "wasn't installed."},
        {"a link out through a link after it",
         with({TarEntry::dir("tavlo/d/"), TarEntry::link("tavlo/d/a", "b/../.."), TarEntry::link("tavlo/d/b", "..")}), {},
         "The update contains a link that points out of its folder (\u201Ctavlo/d/a\u201D \u2192 \u201Cb/../..\u201D), so it "
         "wasn't installed."},
        {"a link out of the release's folder", with({TarEntry::link("tavlo/up", "..")}), {},
         "The update contains a link that points out of its folder (\u201Cup\u201D \u2192 \u201C..\u201D), so it wasn't "
         "installed."},
        {"through a link", with({TarEntry::file("tavlo/share/tavlo/program/x", "x")}), {},
         "The update contains a path that passes through a link (\u201Ctavlo/share/tavlo/program/x\u201D), so it wasn't "
         "installed."},
        {"device node", with({device}), {},
         "The update contains a device or other special file (\u201Ctavlo/share/null\u201D), so it wasn't installed."},
        {"10 GB sparse entry", with({sparse}), {},
         "The update contains a file larger than Tavlo accepts (\u201Ctavlo/share/tavlo/huge.bin\u201D), so it wasn't "
         "installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray served = c.tarball;
        Release release = announce("1.1.0", c.tarball, key, hub.baseURL() + "/Tavlo-1.1.0.tar.gz");
        if (c.tamper)
            c.tamper(release, served);
        publish(release, served);
        makeChecker();
        check();
        ASSERT_TRUE(checker->available());
        install();
        EXPECT_EQ(checker->phase(), (UpdateChecker::Phase{Kind::failed, 0, c.message}));
        expectUntouched();
        EXPECT_FALSE(QFile::exists("/tmp/tavlo-update-abs"));
        EXPECT_FALSE(QFile::exists(root.filePath("opt/x")));
    }
    EXPECT_LT(cases.last().tarball.size(), 64 * 1024) << "the sparse entry should be a hole";
}

// The staged copy is proved identical to the signed tarball; when it is not, that is a signature
// failure: reported as such, and the tarball is deleted rather than offered for installing by hand.
TEST_F(Updates, AStagedCopyThatFailsItsCheckIsNeverOfferedInDownloads)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    check();
    checkpoint = [this](const std::string& step) {
        if (step == "flushed")
            writeFile(QString::fromStdString(InstallSwap::stagedPath(local(installDir), "1.1.0")) + "/bin/tavlo", "evil");
    };
    install();
    EXPECT_EQ(checker->phase().message, UpdateChecker::signatureMessage());
    expectUntouched();
    EXPECT_EQ(revealed, QStringList());
}

// A swap that fails for any other reason leaves the verified tarball in the download folder, under
// the first free name, and opens that folder.
TEST_F(Updates, AFailedSwapLeavesTheVerifiedTarballInDownloads)
{
    const QByteArray tarball = tarGz(appTree("1.1.0"));
    publish("1.1.0", tarball);
    writeFile(root.filePath("Downloads/Tavlo-1.1.0.tar.gz"), "an earlier one");
    check();
    checkpoint = [this](const std::string& step) {
        // The disk loses a file of the unpacked tree half-way through the copy.
        if (step == "copied bin/tavlo")
            for (const QString& work : QDir(root.filePath("tmp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QFile::remove(root.filePath("tmp/" + work + "/tree/tavlo/share/tavlo/version"));
    };
    install();
    EXPECT_EQ(checker->phase().message, UpdateChecker::replacementMessage());
    EXPECT_EQ(readAll(root.filePath("Downloads/Tavlo-1.1.0 2.tar.gz")), tarball);
    EXPECT_EQ(revealed, QStringList{root.filePath("Downloads")});
    EXPECT_EQ(snapshot(), installed);
    EXPECT_EQ(entries("opt"), QStringList{"tavlo"});
    EXPECT_EQ(entries("tmp"), QStringList());
}

// The unpacked tree is in use by the copy in the thread pool: a dictation that starts meanwhile
// makes the update wait, and nothing the copy reads is removed before the copy has ended.
TEST_F(Updates, TheWorkFolderIsRemovedOnlyAfterTheCopyFromItHasEnded)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    check();
    QSemaphore copying, resume;
    std::atomic<int> stepsWithoutTree{0};
    checkpoint = [&](const std::string& step) {
        if (entries("tmp").isEmpty())
            ++stepsWithoutTree;
        if (step == "copied bin") {
            copying.release();
            resume.acquire();
        }
    };
    auto done = std::make_shared<bool>(false);
    running.push_back(flagWhenDone(checker->installAndWait(), done));
    ASSERT_TRUE(waitUntil([&] { return copying.available() > 0; }, kAnswerMs));
    dictating = true;  // the swap is under way; it finishes, the relaunch waits
    waitUntil([] { return false; }, 100);  // time for a wrong turn to show
    EXPECT_EQ(checker->phase().kind, Kind::installing);
    EXPECT_EQ(entries("tmp").size(), 1);
    resume.release();
    ASSERT_TRUE(waitUntil([&] { return checker->waitingReason() == UpdateChecker::dictationMessage(); }, kAnswerMs));
    EXPECT_EQ(entries("tmp"), QStringList());
    EXPECT_EQ(stepsWithoutTree.load(), 0);
    EXPECT_EQ(relaunched, QStringList());
    dictating = false;
    env.scheduler.advance(UpdateChecker::kBlockedRetrySeconds);
    ASSERT_TRUE(waitUntil([&] { return *done; }, kAnswerMs));
    EXPECT_EQ(relaunched, QStringList{installDir + "/bin/tavlo"});
}

// Blocking is checked again after the download: a dictation or meeting that started meanwhile is
// not cut short; the verified download waits for it and is installed once it ends.
TEST_F(Updates, ADictationOrMeetingStartedDuringTheDownloadDelaysTheSwap)
{
    for (const bool byMeeting : {false, true}) {
        SCOPED_TRACE(byMeeting ? "meeting" : "dictation");
        publish("1.1.0", tarGz(appTree("1.1.0")));
        makeChecker();
        check();
        const auto connection = QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
            if (checker->phase().kind == Kind::downloading)
                byMeeting ? void(meeting = true) : void(dictating = true);
        });
        auto done = std::make_shared<bool>(false);
        running.push_back(flagWhenDone(checker->installAndWait(), done));
        const QString reason = byMeeting ? UpdateChecker::meetingMessage() : UpdateChecker::dictationMessage();
        ASSERT_TRUE(waitUntil([&] { return checker->waitingReason() == reason; }, kAnswerMs));
        QObject::disconnect(connection);
        EXPECT_EQ(checker->statusNote(), reason);
        env.scheduler.advance(60);
        waitUntil([] { return false; }, 100);  // time for a wrong turn to show
        EXPECT_EQ(snapshot(), installed);
        EXPECT_NE(checker->phase().kind, Kind::failed);
        // The verified download is kept for the moment the user is done.
        ASSERT_EQ(entries("tmp").size(), 1);
        EXPECT_TRUE(QFile::exists(root.filePath("tmp/" + entries("tmp").first() + "/update.tar.gz")));
        meeting = false;
        dictating = false;
        env.scheduler.advance(UpdateChecker::kBlockedRetrySeconds);
        ASSERT_TRUE(waitUntil([&] { return *done; }, kAnswerMs));
        EXPECT_EQ(relaunched, QStringList{installDir + "/bin/tavlo"});
        EXPECT_EQ(readAll(installDir + "/share/tavlo/version"), "1.1.0\n");
        // Back to the old version for the next round.
        relaunched.clear();
        QDir(installDir).removeRecursively();
        ASSERT_EQ(ReleaseArchive::extract(local(root.filePath("old.tar.gz")), local(root.filePath("opt"))).error, "");
    }
}

TEST_F(Updates, InstallingWhileDictatingFailsAtOnceAndDownloadsNothing)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    check();
    hub.paths.clear();
    dictating = true;
    install();
    EXPECT_EQ(checker->phase(), (UpdateChecker::Phase{Kind::failed, 0, UpdateChecker::dictationMessage()}));
    EXPECT_EQ(hub.paths, QList<QByteArray>());
    expectUntouched();
}

TEST_F(Updates, ABrokenDownloadFailsAndTheNextAttemptResumesIt)
{
    QList<TarEntry> tree = appTree("1.1.0");
    QByteArray noise(300000, '\0');
    for (char& c : noise)
        c = char(QRandomGenerator::global()->generate());
    tree << TarEntry::file("tavlo/share/tavlo/noise", noise);
    const QByteArray tarball = tarGz(tree);
    publish("1.1.0", tarball);
    check();
    hub.breakAfter = 100000;
    install();
    EXPECT_EQ(checker->phase().message, UpdateChecker::downloadMessage());
    expectUntouched();
    EXPECT_EQ(QFileInfo(root.filePath("cache/Tavlo-1.1.0.tar.gz.part")).size(), 100000);
    hub.reset();
    install();
    EXPECT_EQ(hub.ranges.last(), "bytes=100000-");
    EXPECT_EQ(relaunched.size(), 1);
}

TEST_F(Updates, ANotFoundDownloadFails)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    check();
    hub.files.remove("/Tavlo-1.1.0.tar.gz");
    install();
    EXPECT_EQ(checker->phase().message, UpdateChecker::downloadMessage());
    expectUntouched();
}

// A copy the package manager installed, or one running from its build folder, checks and shows
// what is available, but never installs.
TEST_F(Updates, CopiesThatCannotReplaceThemselvesOnlyReportNewReleases)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    for (const auto& [folder, message] : {std::pair{QString("/usr/lib/tavlo"), UpdateChecker::packageManagerMessage()},
                                          std::pair{QString(), UpdateChecker::notInstalledMessage()}}) {
        SCOPED_TRACE(folder.toStdString());
        installDir = folder;
        makeChecker();
        check();
        ASSERT_TRUE(checker->available());
        EXPECT_FALSE(checker->canInstall());
        EXPECT_EQ(checker->statusNote(), message);
        EXPECT_FALSE(checker->isAutoInstallTimerActive());
        const UpdateChecker::Alert alert = checker->interactiveAlert();
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
        EXPECT_TRUE(alert.text.endsWith(message));
        hub.paths.clear();
        install();
        EXPECT_EQ(checker->phase().message, message);
        EXPECT_EQ(hub.paths, QList<QByteArray>());
    }
}

// The web feed and the releases folder in the sync folder: the newer wins, the web on a tie.
TEST_F(Updates, TheNewerOfTheWebAndTheReleasesFolderIsOffered)
{
    syncRoot = root.filePath("Sync");
    const QString folder = syncRoot + "/Corvane/Releases";
    struct Case { const char* web; const char* cloud; const char* offered; bool fromCloud; };
    for (const Case& c : {Case{"1.5.0", "1.5.0", "1.5.0", false}, Case{"1.5.0", "1.4.0", "1.5.0", false},
                          Case{"0.9", "0.8", nullptr, false}, Case{"1.4.0", "1.5.0", "1.5.0", true}}) {
        SCOPED_TRACE(std::string(c.web) + " / " + c.cloud);
        const QByteArray webTar = tarGz(appTree(c.web)), cloudTar = tarGz(appTree(c.cloud)) + "x";
        publish(c.web, webTar);
        Release cloud = announce(c.cloud, cloudTar, key, {});
        cloud.url.clear();
        writeFile(folder + "/latest.json", QJsonDocument(cloud.toJson()).toJson());
        writeFile(folder + "/" + cloud.file, cloudTar);
        check();
        if (!c.offered) {
            EXPECT_FALSE(checker->available());
            continue;
        }
        ASSERT_TRUE(checker->available());
        EXPECT_EQ(checker->available()->version, c.offered);
        EXPECT_EQ(checker->available()->url.startsWith("file:"), c.fromCloud);
    }
    // A release from the folder installs from there.
    hub.paths.clear();
    install();
    EXPECT_EQ(relaunched.size(), 1) << checker->phase().message.toStdString();
    EXPECT_EQ(hub.paths, QList<QByteArray>());
}

TEST_F(Updates, AReleaseStillOnItsWayToTheSyncFolderIsAskedFor)
{
    syncRoot = root.filePath("Sync");
    const QString folder = syncRoot + "/Corvane/Releases";
    hub.status = 404;
    Release cloud = announce("1.5.0", "bytes", key, {});
    cloud.url.clear();
    writeFile(folder + "/latest.json", QJsonDocument(cloud.toJson()).toJson());
    check();
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(syncRequests, QStringList{folder + "/Tavlo-1.5.0.tar.gz"});
    install();
    EXPECT_EQ(checker->phase().message, UpdateChecker::syncFolderMessage("1.5.0"));
    EXPECT_EQ(syncRequests, QStringList(2, folder + "/Tavlo-1.5.0.tar.gz")) << "asked for at the check and the install";
    expectUntouched();
}

// Anyone who shares the sync folder can write its announcement, which nobody signs: it is weighed
// against the web's only once its tarball proved to be the maker's, and only when the folder and
// its files are the user's alone, plain files and no links (a pipe there never blocks the check).
TEST_F(Updates, AnUnprovedReleasesFolderNeverHidesTheWebRelease)
{
    syncRoot = root.filePath("Sync");
    const QString folder = syncRoot + "/Corvane/Releases";
    publish("1.1.0", tarGz(appTree("1.1.0")));
    const TestKey stranger;
    const QByteArray tarball = tarGz(appTree("1.2.0"));
    const auto announcement = [&](const TestKey& signer, const QByteArray& signedBytes) {
        Release release = announce("1.2.0", signedBytes, signer, {});
        return QJsonDocument(release.toJson()).toJson();
    };
    // Plants a release of 1.2.0 in the folder, which `spoil` then spoils.
    const auto plant = [&](const QByteArray& json, const QByteArray& bytes) {
        writeFile(folder + "/latest.json", json);
        writeFile(folder + "/Tavlo-1.2.0.tar.gz", bytes);
    };
    const auto moveAside = [&](const QString& name) {
        QFile::rename(folder + "/" + name, syncRoot + "/" + name);
        QFile::link(syncRoot + "/" + name, folder + "/" + name);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const QList<Case> cases = {
        {"signed by a stranger", [&] { plant(announcement(stranger, tarball), tarball); }},
        {"a checksum of other bytes", [&] { plant(announcement(key, tarball), tarball + "x"); }},
        {"the announcement is a link",
         [&] {
             plant(announcement(key, tarball), tarball);
             moveAside("latest.json");
         }},
        {"the tarball is a link",
         [&] {
             plant(announcement(key, tarball), tarball);
             moveAside("Tavlo-1.2.0.tar.gz");
         }},
        {"every user can change the folder",
         [&] {
             plant(announcement(key, tarball), tarball);
             QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
         }},
        {"the announcement is a pipe",
         [&] {
             plant(announcement(key, tarball), tarball);
             QFile::remove(folder + "/latest.json");
             ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/latest.json").constData(), 0600), 0);
         }},
    };
    // The same release, proved, is offered: the cases above fail for their fault alone.
    plant(announcement(key, tarball), tarball);
    check();
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->version, "1.2.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(syncRoot).removeRecursively();
        QDir().mkpath(folder);
        c.spoil();
        check();
        ASSERT_TRUE(checker->available());
        EXPECT_EQ(checker->available()->version, "1.1.0");
        EXPECT_TRUE(checker->available()->url.startsWith("http:"));
    }
}

// When installing the offered release fails before the swap, the other source's proved release
// is installed instead: a web tarball that is gone, or a folder tarball changed since the check.
TEST_F(Updates, WhenOneSourceFailsTheOtherSourcesReleaseIsInstalled)
{
    syncRoot = root.filePath("Sync");
    const QString folder = syncRoot + "/Corvane/Releases";
    struct Case {
        const char* name;
        const char* web;
        const char* cloud;
        const char* installed;
    };
    for (const Case c : {Case{"the web's tarball is gone", "1.1.0", "1.1.0", "1.1.0"},
                         Case{"the folder's tarball changed", "1.1.0", "1.2.0", "1.1.0"}}) {
        SCOPED_TRACE(c.name);
        QDir(syncRoot).removeRecursively();
        relaunched.clear();
        QDir(installDir).removeRecursively();
        ASSERT_EQ(ReleaseArchive::extract(local(root.filePath("old.tar.gz")), local(root.filePath("opt"))).error, "");
        publish(c.web, tarGz(appTree(c.web)));
        const QByteArray cloudTar = tarGz(appTree(c.cloud)) + "x";
        Release cloud = announce(c.cloud, cloudTar, key, {});
        writeFile(folder + "/latest.json", QJsonDocument(cloud.toJson()).toJson());
        writeFile(folder + "/" + cloud.file, cloudTar);
        makeChecker();
        check();
        ASSERT_TRUE(checker->available());
        if (QString(c.web) == c.cloud)
            hub.files.remove("/Tavlo-" + QByteArray(c.web) + ".tar.gz");
        else
            writeFile(folder + "/" + cloud.file, "changed since the check");
        install();
        EXPECT_EQ(checker->phase().kind, Kind::idle) << checker->phase().message.toStdString();
        ASSERT_EQ(relaunched, QStringList{installDir + "/bin/tavlo"});
        EXPECT_EQ(readAll(installDir + "/share/tavlo/version"), QByteArray(c.installed) + "\n");
    }
}

TEST_F(Updates, AFeedWithoutAnAddressGetsTheFeedsFolderAndAnUnreachableOneSaysSo)
{
    Release release = publish("1.1.0", tarGz(appTree("1.1.0")));
    release.url.clear();
    publish(release, hub.files["/Tavlo-1.1.0.tar.gz"]);
    check();
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->url, hub.baseURL() + "/Tavlo-1.1.0.tar.gz");
    EXPECT_EQ(checker->interactiveAlert().title, "Tavlo 1.1.0 is available");
    EXPECT_EQ(checker->interactiveAlert().text, "Faster start-up.\n\nYou have 1.0.0.");
    EXPECT_EQ(checker->interactiveAlert().buttons, (QStringList{"Install & Relaunch", "Later"}));
    meeting = true;
    EXPECT_TRUE(checker->interactiveAlert().text.endsWith(
        "\n\nIt will install automatically a couple of minutes after your meeting recording finishes."));
    meeting = false;

    hub.status = 500;
    check();
    EXPECT_FALSE(checker->available());
    EXPECT_FALSE(checker->serverReachable());
    const UpdateChecker::Alert unreachable = checker->interactiveAlert();
    EXPECT_EQ(unreachable.title, "Couldn't check for updates");
    EXPECT_EQ(unreachable.text, "127.0.0.1 couldn't be reached. Check your internet connection and try again.");
    EXPECT_TRUE(unreachable.warning);
    EXPECT_EQ(checker->statusNote(), "127.0.0.1 couldn't be reached, so Tavlo couldn't check for updates.");

    hub.reset();
    publish("1.0.0", tarGz(appTree("1.0.0")));
    check();
    EXPECT_EQ(checker->interactiveAlert().title, "You're up to date");
    EXPECT_EQ(checker->interactiveAlert().text, "Tavlo 1.0.0 is the latest version.");
}

TEST_F(Updates, ACheckDuringAnInstallationDoesNothing)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    check();
    dictating = false;
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (checker->phase().kind == Kind::downloading && checker->phase().fraction == 0) {
            const auto before = checker->lastChecked();
            env.scheduler.manualClock().advance(1);
            checker->check();
            EXPECT_EQ(checker->lastChecked(), before);
            EXPECT_EQ(checker->phase().kind, Kind::downloading);
        }
    });
    install();
    EXPECT_EQ(relaunched.size(), 1);
}

// Six-hourly checks while automatic checking is on; automatic installation once the user has been
// away for two minutes, once per version.
TEST_F(Updates, AutomaticChecksAndInstallation)
{
    publish("1.1.0", tarGz(appTree("1.1.0")));
    checker->startAutoChecking();
    ASSERT_TRUE(waitUntil([&] { return checker->available().has_value(); }, kAnswerMs));
    EXPECT_TRUE(checker->isCheckTimerActive());
    EXPECT_TRUE(checker->isAutoInstallTimerActive());

    // Typing all along: nothing installs.
    idle = 10;
    env.scheduler.advance(UpdateChecker::kAutoInstallInterval * 4);
    EXPECT_EQ(checker->phase().kind, Kind::idle);
    // Dictating while away: still waiting.
    idle = 600;
    dictating = true;
    env.scheduler.advance(UpdateChecker::kAutoInstallInterval);
    EXPECT_EQ(checker->phase().kind, Kind::idle);
    dictating = false;
    // The tarball is broken: the automatic attempt fails once and is not repeated.
    hub.files["/Tavlo-1.1.0.tar.gz"] = "broken";
    env.scheduler.advance(UpdateChecker::kAutoInstallInterval);
    ASSERT_TRUE(waitUntil([&] { return checker->phase().kind == Kind::failed; }, kAnswerMs));
    EXPECT_EQ(checker->autoInstallAttempted(), "1.1.0");
    EXPECT_FALSE(checker->isAutoInstallTimerActive());
    hub.paths.clear();
    // To the six-hourly check exactly: a longer step would also fire the feed's time-out.
    EXPECT_NEAR(env.scheduler.nextDue(), UpdateChecker::kCheckInterval - 6 * UpdateChecker::kAutoInstallInterval, 1);
    env.scheduler.advance(env.scheduler.nextDue());
    ASSERT_TRUE(waitUntil([&] { return hub.paths.size() == 1 && checker->phase().kind != Kind::checking; }, kAnswerMs))
        << hub.paths.size() << " " << int(checker->phase().kind) << checker->phase().message.toStdString();
    EXPECT_EQ(hub.paths, QList<QByteArray>{"/latest.json"});

    // Turning checks off stops both timers; on again checks at once.
    env.settings.set("updates.autoCheck", false);
    EXPECT_FALSE(checker->isCheckTimerActive());
    EXPECT_FALSE(checker->isAutoInstallTimerActive());
    hub.paths.clear();
    env.settings.set("updates.autoCheck", true);
    EXPECT_TRUE(checker->isCheckTimerActive());
    ASSERT_TRUE(waitUntil([&] { return hub.paths.size() == 1; }, kAnswerMs));
}

TEST_F(Updates, TheFirstStartAfterAnUpdateSaysSoOnce)
{
    env.settings.set("updates.lastRunVersion", "0.9.9");
    checker->announceIfJustUpdated();
    checker->announceIfJustUpdated();
    EXPECT_EQ(flashes, QStringList{"Tavlo updated to 1.0.0"});
    EXPECT_EQ(env.settings.string("updates.lastRunVersion"), "1.0.0");
}
