#include "speech/recognizer/ModelDownloader.h"

#include "LocalModelHub.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "speech/parakeet/ModelWriter.h"
#include "speech/recognizer/WhisperSpeechRecognizer.h"

#include "../whisper/WhisperTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

using Result = ModelDownloader::Result;

const QString kModel = QStringLiteral("openai_whisper-base");
const QByteArray kPath = "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// How long a test waits for the hub and the network to answer (waitUntil): generous, for slow
// builds.
constexpr int kAnswerMs = 120000;

Task<> keep(Task<Result> task, std::optional<Result>* result)
{
    *result = co_await std::move(task);
}

class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
        model = readAll(QString::fromStdString(generatedModel(runtime::TensorType::Q8_0)));
        other = readAll(QString::fromStdString(generatedModel(runtime::TensorType::Q8_0, "test", 8)));
        hub.files[kPath] = model;
        env.settings.set(QStringLiteral("speech.hubBaseURL"), hub.baseURL());
        folder = base.path() + "/" + kModel;
        finalPath = folder + "/ggml-base.bin";
        partPath = finalPath + ".part";
    }

    // Starts a download; the result lands in the returned slot.
    std::shared_ptr<std::optional<Result>> start()
    {
        auto slot = std::make_shared<std::optional<Result>>();
        running.push_back(keep(downloader.download(kModel, base.path(), {}), slot.get()));
        return slot;
    }

    Result download()
    {
        auto slot = start();
        if (!waitUntil([&] { return slot->has_value(); }, kAnswerMs))
            qFatal("a download did not finish within two minutes");
        return **slot;
    }

    // The rule every outcome keeps: the final name holds the hub's file, checked, or nothing.
    void expectCompleteOrAbsent(const Result& result, const QByteArray& expected)
    {
        if (result.error.isEmpty()) {
            EXPECT_EQ(result.folder, folder);
            EXPECT_TRUE(readAll(finalPath) == expected) << "the final file is not the hub's file";
            EXPECT_FALSE(QFile::exists(partPath));
            EXPECT_FALSE(QFile::exists(partPath + ".json"));
        } else {
            EXPECT_EQ(result.folder, QString());
            EXPECT_FALSE(QFile::exists(finalPath));
        }
    }

    // Leaves a part of `bytes` bytes from a connection that closed early.
    void leavePart(qint64 bytes)
    {
        hub.breakAfter = bytes;
        const Result broken = download();
        ASSERT_TRUE(broken.error.startsWith("The model download failed: ")) << broken.error.toStdString();
        ASSERT_EQ(QFileInfo(partPath).size(), bytes);
        hub.reset();
    }

    ScopedTestEnv env;
    LocalModelHub hub;
    QNetworkAccessManager network;
    ModelDownloader downloader{&network};
    QTemporaryDir base;
    QByteArray model, other;
    QString folder, finalPath, partPath;
    std::vector<Task<>> running;
};

}  // namespace

TEST_F(ModelDownload, ResumesWithIfRangeOnlyWhereThePartEnds)
{
    leavePart(300'000);
    const Result resumed = download();
    EXPECT_EQ(resumed.error, QString());
    EXPECT_EQ(hub.ranges, QList<QByteArray>{"bytes=300000-"});
    EXPECT_EQ(hub.ifRanges, QList<QByteArray>{'"' + LocalModelHub::sha256(model) + '"'});
    expectCompleteOrAbsent(resumed, model);
}

TEST_F(ModelDownload, HubFaults)
{
    struct Case {
        const char* name;
        qint64 part;                             // a part left by an earlier attempt, or 0
        std::function<void(LocalModelHub&)> fault;
        const char* error;                       // how the message starts; empty: success
        int requests;
    };
    const QByteArray otherModel = other;
    const Case cases[] = {
        {"a wrong Content-Range starts over", 300'000, [](LocalModelHub& h) { h.contentRangeShift = 10; }, "", 2},
        {"a changed file is sent whole", 300'000, [otherModel](LocalModelHub& h) { h.files[kPath] = otherModel; }, "", 1},
        {"a changed file sent as a range anyway starts over", 300'000,
         [otherModel](LocalModelHub& h) {
             h.files[kPath] = otherModel;
             h.ignoreIfRange = true;
         },
         "", 2},
        {"an endless body is cut at one and a half times the size", 0, [](LocalModelHub& h) { h.endless = true; },
         "The model hub sent more than the announced", 1},
        {"a checksum that does not match", 0, [](LocalModelHub& h) { h.announcedSha256 = QByteArray(64, 'a'); },
         "The downloaded model's checksum does not match", 1},
        {"a redirect announces the checksum of the file it leads to", 0, [](LocalModelHub& h) { h.redirect = true; }, "", 2},
        {"a redirect whose target serves other bytes", 0,
         [](LocalModelHub& h) {
             h.redirect = true;
             h.announcedSha256 = LocalModelHub::sha256("something else");
         },
         "The downloaded model's checksum does not match", 2},
        {"an error status", 0, [](LocalModelHub& h) { h.status = 503; }, "The model hub answered 503 Error", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        hub.reset();
        hub.files[kPath] = model;
        if (c.part)
            leavePart(c.part);
        c.fault(hub);
        const Result result = download();
        if (*c.error)
            EXPECT_TRUE(result.error.startsWith(QString::fromUtf8(c.error))) << result.error.toStdString();
        else
            EXPECT_EQ(result.error, QString());
        EXPECT_EQ(hub.paths.size(), c.requests);
        expectCompleteOrAbsent(result, hub.files[kPath]);
        if (!result.error.isEmpty()) {
            EXPECT_FALSE(QFile::exists(partPath));  // none of these leaves bytes worth resuming
        }
    }
}

TEST_F(ModelDownload, AFullDiskLeavesNothing)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        GTEST_SKIP() << "/dev/full is not available";
    // Every write to the part fails as on a full file system.
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), partPath));
    QFile info(partPath + ".json");  // and looks resumable
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"etag":"x","sha256":"","size":-1})");
    info.close();
    const Result result = download();
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("Could not save the model: "))) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo(partPath).exists() || QFileInfo(partPath).isSymLink());
    expectCompleteOrAbsent(result, model);

    const Result again = download();  // the next attempt, with room, completes
    expectCompleteOrAbsent(again, model);
    EXPECT_EQ(again.error, QString());
}

TEST_F(ModelDownload, SilenceAfterTheHeadersTimesOutAndTheNextAttemptResumes)
{
    hub.stallAfter = 200'000;
    auto slot = start();
    ASSERT_TRUE(waitUntil([&] { return hub.stalled() == 1 && QFileInfo(partPath).size() == 200'000; }, kAnswerMs));
    env.scheduler.advance(ModelDownloader::kInactivitySeconds - 1);
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(slot->has_value());  // still waiting: not yet 30 silent seconds
    env.scheduler.advance(2);
    ASSERT_TRUE(waitUntil([&] { return slot->has_value(); }, kAnswerMs));
    EXPECT_TRUE((*slot)->error.startsWith(QStringLiteral("The model hub sent nothing for 30 seconds"))) << (*slot)->error.toStdString();
    expectCompleteOrAbsent(**slot, model);
    EXPECT_EQ(QFileInfo(partPath).size(), 200'000);

    hub.stallAfter = -1;
    const Result resumed = download();
    EXPECT_EQ(resumed.error, QString());
    EXPECT_EQ(hub.ranges.last(), "bytes=200000-");
    expectCompleteOrAbsent(resumed, model);
}

TEST_F(ModelDownload, CancelStopsAStalledDownloadAndKeepsItsPart)
{
    hub.stallAfter = 100'000;
    auto slot = start();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(partPath).size() == 100'000; }, kAnswerMs));
    ModelDownloader::cancel(kModel, base.path());
    ASSERT_TRUE(waitUntil([&] { return slot->has_value(); }, kAnswerMs));
    EXPECT_EQ((*slot)->error, QStringLiteral("The model download was cancelled."));
    EXPECT_EQ(QFileInfo(partPath).size(), 100'000);
    expectCompleteOrAbsent(**slot, model);
}

TEST_F(ModelDownload, TwoDownloadsOfOneModelShareOneTransfer)
{
    hub.stallAfter = 100'000;
    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return hub.stalled() == 1; }, kAnswerMs));
    QList<double> progress;
    auto second = std::make_shared<std::optional<Result>>();
    running.push_back(keep(downloader.download(kModel, base.path(), [&](double f) { progress.append(f); }), second.get()));
    ModelDownloader::cancel(kModel, base.path());  // both callers get the one outcome
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }, kAnswerMs));
    EXPECT_EQ((*second)->error, (*first)->error);
    EXPECT_EQ(hub.paths.size(), 1);

    hub.stallAfter = -1;
    first = start();
    second = start();
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }, kAnswerMs));
    EXPECT_EQ(hub.paths.size(), 2);  // one more request, for both
    EXPECT_EQ((*first)->error, QString());
    EXPECT_EQ((*second)->error, QString());
    expectCompleteOrAbsent(**second, model);
}

TEST_F(ModelDownload, PreparingAThenBThenAAgainWritesThePartOnce)
{
    const QByteArray pathB = "/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin";
    hub.files[pathB] = other;
    QTemporaryDir dataHome;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    {
        FakePlatform fake;
        WhisperSpeechRecognizer recognizer(1);
        Platform platform = fake.platform();
        platform.speech = &recognizer;
        Platform::install(platform);
        SpeechEngine engine;
        hub.stallAfter = 100'000;  // A's transfer is still running when A is chosen again
        engine.prepare(kModel);
        const QString partA = SpeechEngine::modelsFolder() + "/" + kModel + "/ggml-base.bin.part";
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(partA).size() == 100'000; }, kAnswerMs));
        hub.stallAfter = -1;
        engine.prepare(QStringLiteral("openai_whisper-small"));
        engine.prepare(kModel);
        ASSERT_TRUE(waitUntil([&] { return engine.status().kind() == SpeechEngine::Status::Kind::Downloading; }, kAnswerMs));
        engine.cancelDownload();  // the stalled transfer of A, which the second prepare joined
        ASSERT_TRUE(waitUntil([&] { return engine.status().kind() == SpeechEngine::Status::Kind::Failed; }, kAnswerMs));
        EXPECT_EQ(engine.status().message(), QStringLiteral("The model download was cancelled."));
        EXPECT_EQ(hub.paths.count(kPath), 1);

        engine.prepare(kModel);  // goes on from the part
        ASSERT_TRUE(waitUntil([&] { return engine.status().isReady() || engine.status().kind() == SpeechEngine::Status::Kind::Failed; }, kAnswerMs));
        EXPECT_TRUE(engine.status().isReady()) << engine.status().label().toStdString();
        EXPECT_EQ(hub.paths.count(kPath), 2);
        EXPECT_EQ(hub.ranges.value(int(hub.paths.lastIndexOf(kPath))), "bytes=100000-");
        EXPECT_EQ(readAll(SpeechEngine::modelsFolder() + "/" + kModel + "/ggml-base.bin"), model);
    }
    qputenv("XDG_DATA_HOME", oldDataHome);
}

TEST_F(ModelDownload, AParakeetModelIsTheTranscribeFileCheckedAsAParakeetModel)
{
    const QString id = QStringLiteral("nvidia_parakeet-tdt-0.6b-v3");
    const QByteArray path = "/handy-computer/parakeet-tdt-0.6b-v3-gguf/resolve/main/parakeet-tdt-0.6b-v3-Q8_0.gguf";
    QTemporaryDir made;
    const QString generated = made.filePath(QStringLiteral("tiny.gguf"));
    parakeet::writeRandomModel({"parakeet-tiny", parakeet::WeightMix::Q8_0, 3}, QFile::encodeName(generated).toStdString());
    const QByteArray gguf = readAll(generated);
    const QString target = base.path() + "/" + id + "/parakeet-tdt-0.6b-v3-Q8_0.gguf";

    // A Whisper file where the Parakeet file belongs is refused and nothing stays.
    hub.files[path] = model;
    auto refused = std::make_shared<std::optional<Result>>();
    running.push_back(keep(downloader.download(id, base.path(), {}), refused.get()));
    ASSERT_TRUE(waitUntil([&] { return refused->has_value(); }, kAnswerMs));
    EXPECT_TRUE((*refused)->error.startsWith("The downloaded model is not usable: ")) << (*refused)->error.toStdString();
    EXPECT_FALSE(QFile::exists(target));

    hub.files[path] = gguf;
    auto fetched = std::make_shared<std::optional<Result>>();
    running.push_back(keep(downloader.download(id, base.path(), {}), fetched.get()));
    ASSERT_TRUE(waitUntil([&] { return fetched->has_value(); }, kAnswerMs));
    EXPECT_EQ((*fetched)->error, QString());
    EXPECT_EQ((*fetched)->folder, base.path() + "/" + id);
    EXPECT_TRUE(readAll(target) == gguf);
}
