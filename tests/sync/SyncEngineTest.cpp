#include "SyncTestSupport.h"
#include "base/TimeText.h"
#include "sync/SyncedSettings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kHistory = QStringLiteral("sync.history");

class SyncEngineTest : public ::testing::Test {
protected:
    SyncEngineTest() : env(kStart) {}
    ~SyncEngineTest() override { SettingsStore::installShared(&env.settings); }

    QString root() const { return shared.path(); }
    void advance(double seconds) { env.scheduler.advance(seconds); }

    static Transcript transcript(const QString& text, double at)
    {
        Transcript t;
        t.id = Uuid::make();
        t.createdAt = at;
        t.rawText = t.text = text;
        t.appName = QStringLiteral("Editor");
        t.bundleID = QStringLiteral("editor");
        t.category = QStringLiteral("other");
        t.engine = QStringLiteral("Rules");
        t.wordCount = 1;
        return t;
    }
    static Note note(const QString& text) { return Note{Uuid::make(), text, 0, 0, false}; }

    ScopedTestEnv env;
    QTemporaryDir shared;
};

QStringList noteTexts(Store& store)
{
    QStringList texts;
    for (const Note& n : store.notes())
        texts << n.text;
    texts.sort();
    return texts;
}

TEST_F(SyncEngineTest, TwoComputersConverge)
{
    Computer a(root(), QStringLiteral("Desk")), b(root(), QStringLiteral("Laptop"));
    for (Computer* c : {&a, &b})
        c->use().settings.set(kHistory, true);

    a.use();
    ASSERT_TRUE(a.store->addTerm(QStringLiteral("Kubernetes"), QStringLiteral("cooper netties"), QStringLiteral("manual")));
    ASSERT_TRUE(a.store->save(Snippet{Uuid::make(), QStringLiteral("my address"), QStringLiteral("1 Main St"), 0, 0, false}));
    ASSERT_TRUE(a.store->save(note(QStringLiteral("from the desk"))));
    ASSERT_TRUE(a.store->add(transcript(QStringLiteral("dictated at the desk"), kStart)));
    a.settings.set(QStringLiteral("general.playSounds"), false);
    b.use();
    ASSERT_TRUE(b.store->save(note(QStringLiteral("from the laptop"))));
    advance(2);

    EXPECT_EQ(a.sync().state, SyncEngine::State::idle);
    EXPECT_EQ(b.sync().state, SyncEngine::State::idle);
    EXPECT_EQ(a.sync().state, SyncEngine::State::idle);

    for (Computer* c : {&a, &b}) {
        c->use();
        EXPECT_EQ(noteTexts(*c->store), (QStringList{"from the desk", "from the laptop"}));
        ASSERT_EQ(c->store->dictionary().size(), 1);
        EXPECT_EQ(c->store->dictionary()[0].heardAs, QStringLiteral("cooper netties"));
        ASSERT_EQ(c->store->snippets().size(), 1);
        ASSERT_EQ(c->store->recent().size(), 1);
        EXPECT_EQ(c->store->recent()[0].text, QStringLiteral("dictated at the desk"));
        EXPECT_FALSE(c->settings.boolean(QStringLiteral("general.playSounds"), true));
        ASSERT_EQ(c->engine->devices().size(), 2);
        EXPECT_EQ(c->engine->devices()[0].name, QStringLiteral("Desk"));  // sorted by name
        EXPECT_EQ(c->engine->devices()[1].name, QStringLiteral("Laptop"));
        EXPECT_EQ(c->engine->status().lastSync, kStart + 2);
    }
    EXPECT_EQ(b.settingsApplied, 1);
    EXPECT_EQ(a.settingsApplied, 0);
    EXPECT_EQ(QFileInfo(a.ownFile()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
}

TEST_F(SyncEngineTest, WithoutHistoryOnTheReceiverTranscriptsStayHome)
{
    Computer a(root(), QStringLiteral("A")), b(root(), QStringLiteral("B"));
    a.use().settings.set(kHistory, true);
    ASSERT_TRUE(a.store->add(transcript(QStringLiteral("private"), kStart)));
    ASSERT_TRUE(a.store->save(note(QStringLiteral("shared"))));
    a.sync();
    b.sync();
    EXPECT_TRUE(b.store->recent().isEmpty());
    EXPECT_EQ(noteTexts(*b.store), QStringList{"shared"});
}

// A deletion and an offline edit of the same note: the later of the two wins on both computers.
TEST_F(SyncEngineTest, DeletionsTravelAndTheLastChangeWins)
{
    for (bool editAfterDelete : {false, true}) {
        QTemporaryDir folder;
        Computer a(folder.path(), QStringLiteral("A")), b(folder.path(), QStringLiteral("B"));
        a.use();
        ASSERT_TRUE(a.store->save(note(QStringLiteral("draft"))));
        a.sync();
        b.sync();
        ASSERT_EQ(noteTexts(*b.store), QStringList{"draft"});

        const auto editOnB = [&] {
            b.use();
            Note edited = b.store->notes()[0];
            edited.text = QStringLiteral("edited offline");
            ASSERT_TRUE(b.store->save(edited));
        };
        advance(5);
        if (!editAfterDelete)
            editOnB();
        advance(5);
        a.use();
        ASSERT_TRUE(a.store->remove(a.store->notes()[0]));
        advance(5);
        if (editAfterDelete)
            editOnB();
        advance(5);

        b.sync();
        a.sync();
        b.sync();
        const QStringList expected = editAfterDelete ? QStringList{"edited offline"} : QStringList{};
        EXPECT_EQ(noteTexts(*a.use().store), expected) << editAfterDelete;
        EXPECT_EQ(noteTexts(*b.use().store), expected) << editAfterDelete;
    }
}

TEST_F(SyncEngineTest, DeletedTranscriptsStayDeletedEverywhere)
{
    Computer a(root(), QStringLiteral("A")), b(root(), QStringLiteral("B"));
    for (Computer* c : {&a, &b})
        c->use().settings.set(kHistory, true);
    a.use();
    const Transcript t = transcript(QStringLiteral("soon gone"), kStart);
    ASSERT_TRUE(a.store->add(t));
    a.sync();
    b.sync();
    ASSERT_EQ(b.store->recent().size(), 1);

    a.use();
    a.store->deleteTranscript(a.store->recent()[0]);
    EXPECT_EQ(a.store->tombstonesToPublish(), QStringList{t.id});
    b.sync();  // B has not seen the deletion yet and still lists the transcript
    a.sync();
    EXPECT_TRUE(a.store->recent().isEmpty());
    b.sync();
    EXPECT_TRUE(b.store->recent().isEmpty());
    EXPECT_EQ(b.store->tombstonesToPublish(), QStringList{t.id});
    a.sync();
    EXPECT_TRUE(a.store->recent().isEmpty());
}

// Earlier versions kept the tombstones in the settings file: they move to the store once.
TEST_F(SyncEngineTest, TombstonesLeaveTheSettingsFile)
{
    const QString deleted = Uuid::make();
    SettingsStore settings;
    settings.set(QStringLiteral("sync.deletedTranscripts"), QStringList{deleted, QStringLiteral("junk")});
    Store store(Store::Location::inMemory());
    FakeSyncFolder folder;
    SyncEngine engine(store, settings, folder, {});
    EXPECT_FALSE(settings.contains(QStringLiteral("sync.deletedTranscripts")));
    EXPECT_EQ(store.tombstonesToPublish(), QStringList{deleted});
}

QStringList publishedTombstones(const Computer& c)
{
    QStringList ids;
    for (const QJsonValue& id : QJsonDocument::fromJson(readFile(c.ownFile())).object().value(u"deletedTranscriptIDs").toArray())
        ids << id.toString();
    return ids;
}

// Another computer's tombstones are taken only as identifiers, at most 20,000 of them, and never
// push out this computer's own; none of them are kept in the settings file.
TEST_F(SyncEngineTest, PeersTombstonesAreCheckedAndCappedWithoutEvictingOurs)
{
    Computer a(root(), QStringLiteral("A")), peer(root(), QStringLiteral("Peer"));
    a.use().settings.set(kHistory, true);
    const Transcript ours = transcript(QStringLiteral("deleted here"), kStart);
    ASSERT_TRUE(a.store->add(ours));
    a.store->deleteTranscript(a.store->recent()[0]);
    peer.use().settings.set(kHistory, true);
    peer.sync();

    const Transcript kept = transcript(QStringLiteral("listed by a broken computer"), kStart);
    QJsonArray flood{QStringLiteral("not-an-id"), Uuid::make().toLower(), QString(3000, u'x') + Uuid::make(), kept.id.toLower()};
    QStringList canonical;
    for (int i = 0; i < 20005; ++i)
        canonical << Uuid::make();
    for (const QString& id : canonical)
        flood.append(id);
    QJsonObject file = QJsonDocument::fromJson(readFile(peer.ownFile())).object();
    file.insert(u"deletedTranscriptIDs", flood);
    ASSERT_TRUE(writeFile(peer.ownFile(), QJsonDocument(file).toJson(QJsonDocument::Compact)));

    a.use();
    ASSERT_TRUE(a.store->add(kept));
    EXPECT_EQ(a.sync().state, SyncEngine::State::idle);
    ASSERT_EQ(a.store->recent().size(), 1);  // a lower-case spelling of its id deletes nothing
    const QStringList published = publishedTombstones(a);
    EXPECT_LE(published.size(), 20000);
    EXPECT_TRUE(published.contains(ours.id)) << "our own tombstone was pushed out";
    EXPECT_TRUE(published.contains(canonical.last()));
    for (const QString& id : published)
        EXPECT_TRUE(Uuid::isValid(id) && id == id.toUpper()) << id.left(60).toStdString();
    EXPECT_FALSE(a.settings.contains(QStringLiteral("sync.deletedTranscripts")));
}

// Another computer whose clock runs an hour ahead: its settings are taken once, and a change the
// user makes here afterwards is neither overwritten by them nor lost on the other computer.
TEST_F(SyncEngineTest, SettingsFromAFastClockAreTakenOnceAndLaterChangesWin)
{
    Computer a(root(), QStringLiteral("A")), fast(root(), QStringLiteral("Fast"));
    const auto onFastClock = [&](const std::function<void()>& act) {
        ManualClock& clock = env.scheduler.manualClock();
        const double ours = clock.now();
        clock.setWall(ours + 3600);
        act();
        clock.setWall(ours);
    };
    fast.use().settings.set(QStringLiteral("styles.tone.work"), QStringLiteral("casual"));
    fast.settings.set(QStringLiteral("sync.settingsStamp"), kStart + 3600);  // as its own clock gave it
    onFastClock([&] { fast.sync(); });

    a.use();
    a.engine->start();
    waitUntil([&] { return !a.engine->isSyncing(); });
    EXPECT_EQ(a.settings.string(QStringLiteral("styles.tone.work")), QStringLiteral("casual"));
    EXPECT_EQ(a.settings.value(QStringLiteral("sync.settingsStamp")).toDouble(), kStart + 300);

    advance(10);
    a.settings.set(QStringLiteral("styles.tone.work"), QStringLiteral("formal"));  // the user's change
    for (int poll = 0; poll < 3; ++poll) {
        advance(SyncEngine::kPollSeconds);
        EXPECT_TRUE(awaitVoid(a.engine->syncNow()));
        EXPECT_EQ(a.settings.string(QStringLiteral("styles.tone.work")), QStringLiteral("formal")) << poll;
    }
    EXPECT_EQ(a.settingsApplied, 1);

    onFastClock([&] { fast.sync(); });
    EXPECT_EQ(fast.settings.string(QStringLiteral("styles.tone.work")), QStringLiteral("formal"));
}

TEST_F(SyncEngineTest, ASyncEndingAfterStopLeavesOff)
{
    SyncEngine::Files slowReads = SyncEngine::Files::real();
    slowReads.list = [](QString rootPath, QString ownID) -> Task<SyncDirectory::Listing> {
        co_await sleepFor(5);
        co_return SyncDirectory::list(rootPath, ownID);
    };
    Computer a(root(), QStringLiteral("A"), slowReads);
    a.engine->start();
    ASSERT_TRUE(a.engine->isSyncing());
    EXPECT_EQ(a.engine->status().state, SyncEngine::State::syncing);
    a.engine->stop();
    advance(5);
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));
    EXPECT_EQ(a.engine->status().state, SyncEngine::State::off);
    EXPECT_TRUE(QFile::exists(a.ownFile()));  // the sync itself completed
}

// A change made while a sync is writing its file (its snapshot already taken) is in the file
// without waiting for another trigger.
TEST_F(SyncEngineTest, AChangeDuringASyncGetsASyncOfItsOwn)
{
    int writes = 0;
    SyncEngine::Files slowWrites = SyncEngine::Files::real();
    slowWrites.write = [&writes](QString rootPath, QString ownID, QByteArray bytes) -> Task<QString> {
        ++writes;
        co_await sleepFor(10);
        co_return SyncDirectory::writeOwn(rootPath, ownID, bytes);
    };
    Computer a(root(), QStringLiteral("A"), slowWrites);
    a.engine->start();
    ASSERT_TRUE(waitUntil([&] { return writes == 1; }));

    ASSERT_TRUE(a.store->save(note(QStringLiteral("written while syncing"))));
    advance(SyncEngine::kLocalChangeDelaySeconds);
    advance(10);  // the first write ends
    ASSERT_TRUE(waitUntil([&] { return writes == 2; }));
    advance(10);
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));
    EXPECT_TRUE(readFile(a.ownFile()).contains("written while syncing"));
    EXPECT_EQ(writes, 2);
}

TEST_F(SyncEngineTest, ABurstOfEditsMakesOneSyncThreeSecondsAfterTheLast)
{
    int writes = 0;
    SyncEngine::Files counted = SyncEngine::Files::real();
    counted.write = [&writes](QString rootPath, QString ownID, QByteArray bytes) -> Task<QString> {
        ++writes;
        co_return SyncDirectory::writeOwn(rootPath, ownID, bytes);
    };
    Computer a(root(), QStringLiteral("A"), counted);
    a.engine->start();
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));
    ASSERT_EQ(writes, 1);

    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.store->addTerm(QStringLiteral("term %1").arg(i), std::nullopt, QStringLiteral("manual")));
        advance(1);
    }
    advance(1.9);
    waitUntil([&] { return writes > 1; }, 200);
    EXPECT_EQ(writes, 1);
    advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return writes == 2 && !a.engine->isSyncing(); }));
    EXPECT_TRUE(readFile(a.ownFile()).contains("term 4"));

    // The poll syncs only when another computer's file changed.
    advance(SyncEngine::kPollSeconds);
    waitUntil([&] { return a.engine->isSyncing(); }, 200);
    EXPECT_FALSE(a.engine->isSyncing());
    Computer b(root(), QStringLiteral("B"));
    b.sync();
    a.use();
    advance(SyncEngine::kPollSeconds);
    ASSERT_TRUE(waitUntil([&] { return writes == 3 && !a.engine->isSyncing(); }));
}

TEST_F(SyncEngineTest, AFileAnotherComputerWroteIsMergedWithinSeconds)
{
    Computer a(root(), QStringLiteral("A"), SyncEngine::Files::real(), /*watch=*/true);
    a.engine->start();
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));
    // Let the events of its own write pass.
    waitUntil([] { return false; }, 200);
    advance(SyncEngine::kFolderEventDelaySeconds);
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));
    ASSERT_GT(env.scheduler.nextDue(), 1);

    Computer b(root(), QStringLiteral("B"));
    ASSERT_TRUE(b.store->save(note(QStringLiteral("arrived"))));
    b.sync();
    a.use();
    // The folder's change reaches the engine through the event loop; then a second later it looks.
    ASSERT_TRUE(waitUntil([&] { return env.scheduler.nextDue() > 0 && env.scheduler.nextDue() <= 1; }));
    advance(SyncEngine::kFolderEventDelaySeconds);
    ASSERT_TRUE(waitUntil([&] { return noteTexts(*a.store) == QStringList{"arrived"}; }));
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));
    waitUntil([] { return false; }, 200);
    advance(SyncEngine::kFolderEventDelaySeconds);
    ASSERT_TRUE(waitUntil([&] { return !a.engine->isSyncing(); }));

    // Some sync programs rewrite a file in place, which only the file's own watch reports.
    QTemporaryDir elsewhere;
    b.folder.folder = elsewhere.path();
    ASSERT_TRUE(b.use().store->save(note(QStringLiteral("rewritten in place"))));
    b.sync();
    const QByteArray rewritten = readFile(b.ownFile());
    b.folder.folder = root();
    a.use();
    ASSERT_TRUE(writeFile(b.ownFile(), rewritten));
    ASSERT_TRUE(waitUntil([&] { return env.scheduler.nextDue() > 0 && env.scheduler.nextDue() <= 1; }));
    advance(SyncEngine::kFolderEventDelaySeconds);
    ASSERT_TRUE(waitUntil([&] { return noteTexts(*a.store).contains(QStringLiteral("rewritten in place")); }));
}

// The chosen root is never created: an unmounted share must not fill the local disk.
TEST_F(SyncEngineTest, AMissingFolderIsUnavailableAndNeverCreated)
{
    const QString unmounted = root() + QStringLiteral("/mnt/share");
    const struct {
        std::optional<QString> folder;
        const char* says;
    } cases[] = {
        {std::nullopt, "No sync folder is chosen"},
        {unmounted, "is missing"},
    };
    for (const auto& c : cases) {
        Computer a(root(), QStringLiteral("A"));
        a.folder.folder = c.folder;
        a.engine->start();
        EXPECT_EQ(a.engine->status().state, SyncEngine::State::unavailable);
        EXPECT_TRUE(a.engine->status().message.contains(QLatin1String(c.says))) << a.engine->status().message.toStdString();
        EXPECT_TRUE(a.sync().message.contains(QLatin1String(c.says)));
        EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/mnt")));

        // The share is mounted later: the poll notices and syncs.
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(unmounted));
            QFile::setPermissions(unmounted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            advance(SyncEngine::kPollSeconds);
            ASSERT_TRUE(waitUntil([&] { return a.engine->status().state == SyncEngine::State::idle; }));
        }
    }
}

TEST_F(SyncEngineTest, FoldersAndFilesOthersCanChangeAreRefused)
{
    Computer other(root(), QStringLiteral("Other"));
    ASSERT_TRUE(other.store->save(note(QStringLiteral("planted?"))));
    other.sync();
    const QString folder = SyncDirectory::folderIn(root());
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const struct {
        const char* name;
        QString path;
        QFile::Permissions unsafe, safe;
    } cases[] = {
        {"root", root(), owner | QFile::WriteOther | QFile::ExeOther, owner},
        {"sync folder", folder, owner | QFile::WriteOther | QFile::ExeOther, owner},
    };
    for (const auto& c : cases) {
        Computer a(root(), QStringLiteral("A"));
        ASSERT_TRUE(QFile::setPermissions(c.path, c.unsafe));
        const SyncEngine::Status refused = a.sync();
        EXPECT_NE(refused.state, SyncEngine::State::idle) << c.name;
        EXPECT_TRUE(refused.message.contains(QLatin1String("can change"))) << c.name << refused.message.toStdString();
        EXPECT_TRUE(noteTexts(*a.store).isEmpty()) << c.name;
        ASSERT_TRUE(QFile::setPermissions(c.path, c.safe));
        EXPECT_EQ(a.sync().state, SyncEngine::State::idle) << c.name;
        EXPECT_EQ(noteTexts(*a.store), QStringList{"planted?"}) << c.name;
    }
}

// Each file is read, merged and let go before the next is read; files past the read limit of
// one sync are read first by the next.
TEST_F(SyncEngineTest, PeerFilesAreMergedOneAtATimeWithinAReadLimit)
{
    // Two files that know nothing of each other: C syncs through a folder of its own first.
    QTemporaryDir elsewhere;
    Computer b(root(), QStringLiteral("B")), c(elsewhere.path(), QStringLiteral("C"));
    ASSERT_TRUE(b.use().store->save(note(QStringLiteral("from B"))));
    b.sync();
    ASSERT_TRUE(c.use().store->save(note(QStringLiteral("from C"))));
    c.sync();
    ASSERT_TRUE(QFile::copy(c.ownFile(), SyncDirectory::folderIn(root()) + u'/' + QFileInfo(c.ownFile()).fileName()));
    const qint64 larger = std::max(QFileInfo(b.ownFile()).size(), QFileInfo(c.ownFile()).size());
    ASSERT_LT(larger + 100, QFileInfo(b.ownFile()).size() + QFileInfo(c.ownFile()).size());

    QStringList notesAtEachRead;
    Store* store = nullptr;
    SyncEngine::Files files = SyncEngine::Files::real();
    files.read = [&notesAtEachRead, &store](SyncDirectory::RemoteFile file, qint64 maxBytes) -> Task<SyncDirectory::FileRead> {
        notesAtEachRead << noteTexts(*store).join(u'+');
        co_return SyncDirectory::readFile(file, maxBytes);
    };
    {
        Computer a(root(), QStringLiteral("A"), files);
        store = a.store.get();
        EXPECT_TRUE(a.sync().message.isEmpty());
        ASSERT_EQ(notesAtEachRead.size(), 2);
        EXPECT_EQ(notesAtEachRead[0], QString());
        EXPECT_EQ(notesAtEachRead[1].size(), 6);  // the first file's note is in before the second is read
        EXPECT_EQ(noteTexts(*a.store), (QStringList{"from B", "from C"}));
        ASSERT_TRUE(QFile::remove(a.ownFile()));
    }

    notesAtEachRead.clear();
    Computer a(root(), QStringLiteral("A2"), files, false, larger + 100);  // room for one of the two
    store = a.store.get();
    const SyncEngine::Status first = a.sync();
    EXPECT_EQ(first.state, SyncEngine::State::idle);
    EXPECT_TRUE(first.message.contains(QLatin1String("next sync"))) << first.message.toStdString();
    ASSERT_EQ(noteTexts(*a.store).size(), 1);
    a.sync();
    EXPECT_EQ(noteTexts(*a.store), (QStringList{"from B", "from C"}));
    EXPECT_EQ(notesAtEachRead.size(), 2);  // the file left out came first
}

// Another computer's file that other users could have changed is skipped and named in the status;
// the rest of the folder still syncs.
TEST_F(SyncEngineTest, APeerFileOthersCanChangeIsSkippedAndTheOthersStillSync)
{
    Computer good(root(), QStringLiteral("Good")), planted(root(), QStringLiteral("Planted"));
    ASSERT_TRUE(good.use().store->save(note(QStringLiteral("good note"))));
    good.sync();
    ASSERT_TRUE(planted.use().store->save(note(QStringLiteral("planted?"))));
    planted.sync();
    const QFile::Permissions safe = QFile::ReadOwner | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(planted.ownFile(), safe | QFile::WriteOther));
    Computer a(root(), QStringLiteral("A"));
    const SyncEngine::Status status = a.sync();
    EXPECT_EQ(status.state, SyncEngine::State::idle) << status.message.toStdString();
    EXPECT_TRUE(status.message.contains(planted.ownFile())) << status.message.toStdString();
    EXPECT_TRUE(status.message.contains(QLatin1String("can change"))) << status.message.toStdString();
    EXPECT_EQ(noteTexts(*a.store), QStringList{"good note"});
    EXPECT_TRUE(QFile::exists(a.ownFile()));
    QStringList names;
    for (const SyncDeviceInfo& d : a.engine->devices())
        names << d.name;
    EXPECT_EQ(names, (QStringList{"A", "Good"}));

    ASSERT_TRUE(QFile::setPermissions(planted.ownFile(), safe));
    const SyncEngine::Status later = a.sync();
    EXPECT_EQ(later.state, SyncEngine::State::idle);
    EXPECT_TRUE(later.message.isEmpty()) << later.message.toStdString();
    EXPECT_EQ(noteTexts(*a.store), (QStringList{"good note", "planted?"}));
}

TEST_F(SyncEngineTest, HostileAndDamagedFilesChangeNothingAndTheSyncCompletes)
{
    Computer good(root(), QStringLiteral("Good"));
    ASSERT_TRUE(good.store->save(note(QStringLiteral("good note"))));
    good.sync();
    const QString folder = SyncDirectory::folderIn(root());
    const QByteArray goodBytes = readFile(good.ownFile());

    const auto planted = [&](const QString& id, const QByteArray& bytes) {
        EXPECT_TRUE(writeFile(folder + "/" + id + ".json", bytes));
    };
    const auto fileFor = [&](std::function<void(QJsonObject&)> change) {
        QJsonObject o = QJsonDocument::fromJson(goodBytes).object();
        const QString id = Uuid::make().toUpper();
        QJsonObject device = o.value(u"device").toObject();
        device.insert(u"id", id);
        device.insert(u"name", QStringLiteral("Hostile"));
        o.insert(u"device", device);
        o.insert(u"notes", QJsonArray());
        change(o);
        planted(id, QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    const QString ahead = QStringLiteral("9999-12-31T23:59:59Z");
    planted(Uuid::make(), goodBytes.left(goodBytes.size() / 2));  // truncated
    {
        QFile huge(folder + "/" + Uuid::make() + ".json");  // 100 MB, sparse
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(100 << 20));
    }
    fileFor([](QJsonObject& o) { o.insert(u"dictionary", QStringLiteral("not an array")); });
    fileFor([](QJsonObject& o) { o.insert(u"notes", QJsonArray{QJsonObject{{"id", 7}, {"text", true}}}); });
    fileFor([&](QJsonObject& o) {
        o.insert(u"notes", QJsonArray{QJsonObject{{"id", "../../../etc/passwd"}, {"text", "path"}, {"createdAt", ahead},
                                                  {"updatedAt", ahead}, {"deleted", false}}});
        o.insert(u"settings", QJsonObject{{"updatedAt", ahead},
                                         {"values", QJsonObject{{"styles.tone.work", "from the year 9999"}}}});
    });
    fileFor([](QJsonObject& o) {
        o.insert(u"settings", QJsonObject{{"updatedAt", "2025-03-09T15:00:00Z"},
                                         {"values", QJsonObject{{"sync.enabled", "0"},
                                                                {"sync.folder", "/tmp/elsewhere"},
                                                                {"cleanup.mode", QString(5000, u'x')},
                                                                {"general.playSounds", "0"}}}});
    });
    // Names a sync program gives to conflict copies, and a device whose id is not its name.
    writeFile(folder + "/" + good.settings.string("sync.deviceID") + ".sync-conflict-20250309-140507-ABCDEFG.json",
              QByteArray(goodBytes).replace("good note", "conflict copy"));
    writeFile(folder + "/" + good.settings.string("sync.deviceID") + " (conflicted copy).json",
              QByteArray(goodBytes).replace("good note", "conflicted copy"));
    planted(Uuid::make(), QByteArray(goodBytes).replace("good note", "wrong name"));
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    Computer a(root(), QStringLiteral("A"));
    a.use().settings.set(QStringLiteral("cleanup.mode"), QStringLiteral("local"));
    const SyncEngine::Status status = a.sync();
    EXPECT_EQ(status.state, SyncEngine::State::idle) << status.message.toStdString();
    EXPECT_EQ(noteTexts(*a.store), QStringList{"good note"});
    EXPECT_TRUE(a.settings.boolean(QStringLiteral("sync.enabled"), true));
    EXPECT_FALSE(a.settings.contains(QStringLiteral("sync.folder")));
    EXPECT_EQ(a.settings.string(QStringLiteral("cleanup.mode")), QStringLiteral("local"));
    EXPECT_FALSE(a.settings.contains(QStringLiteral("styles.tone.work")));
    EXPECT_FALSE(a.settings.boolean(QStringLiteral("general.playSounds"), true));  // the sane part is taken
    QStringList names;
    for (const SyncDeviceInfo& d : a.engine->devices())
        names << d.name;
    EXPECT_EQ(names, (QStringList{"A", "Good", "Hostile", "Hostile", "Hostile"}));
    // Nothing in the folder was deleted; only this computer's own file was added.
    QStringList after = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    after.removeOne(QFileInfo(a.ownFile()).fileName());
    EXPECT_EQ(after, before);
}

}  // namespace
