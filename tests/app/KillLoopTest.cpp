// A hundred SIGKILLs at unforeseen moments while settings change, dictations with recordings are
// saved and the data is exported: whatever moment the process dies at, the next start finds
// settings that parse, a sound database, no recording without its dictation (once the start-up
// pruning ran), and an export that is either the previous one or complete.
#include "TestSupport.h"

#include "base/SettingsStore.h"
#include "storage/Store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <random>

namespace {

QString integrityCheck(const QString& databasePath)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    QString answer;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            answer += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return answer;
}

TEST(KillLoop, EveryInterruptedRunLeavesConsistentData)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath("data"), config = home.filePath("config");
    const QString exportPath = home.filePath("export.json");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("HOME", home.path());
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());

    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> steps(1, 24);  // lines to wait for: up to six rounds
    int exportsSeen = 0;
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        QProcess worker;
        worker.setProcessEnvironment(environment);
        worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker.start(QStringLiteral(KILL_LOOP_WORKER), {exportPath});
        ASSERT_TRUE(worker.waitForStarted(30000));
        const int wanted = steps(random);
        int lines = 0;
        while (lines < wanted) {
            if (!worker.canReadLine() && !worker.waitForReadyRead(30000))
                break;
            while (lines < wanted && worker.canReadLine()) {
                if (worker.readLine().startsWith("export"))
                    ++exportsSeen;
                ++lines;
            }
        }
        ASSERT_EQ(lines, wanted) << "the worker stopped on its own: " << worker.exitCode();
        // The worker is in the middle of its next step.
        ::kill(pid_t(worker.processId()), SIGKILL);
        ASSERT_TRUE(worker.waitForFinished(30000));

        // Settings parse: a store that could not read the file would have moved it aside.
        {
            SettingsStore settings(config + "/Corvane/settings.json");
            EXPECT_TRUE(settings.isBool(QStringLiteral("general.playSounds")));
            EXPECT_TRUE(QDir(config + "/Corvane").entryList({"settings.json.corrupt-*"}).isEmpty());
        }
        const QString database = data + "/Corvane/corvane.sqlite";
        EXPECT_EQ(integrityCheck(database), QStringLiteral("ok"));
        // The start-up pruning leaves no recording without its dictation.
        {
            Store store(Store::Location::user());
            store.prune();
            QSet<QString> referenced;
            for (const Transcript& t : store.recent())
                if (t.audioFile)
                    referenced.insert(*t.audioFile);
            const QStringList files = QDir(store.audioDirectory()).entryList({"*.wav"}, QDir::Files);
            for (const QString& file : files)
                EXPECT_TRUE(referenced.contains(file)) << qPrintable(file) << " has no dictation";
            for (const QString& name : referenced)
                EXPECT_TRUE(files.contains(name)) << qPrintable(name) << " was lost";
        }
        // The export is the previous one or the new one, never a part.
        if (QFile::exists(exportPath)) {
            QFile file(exportPath);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QJsonParseError error;
            QJsonDocument::fromJson(file.readAll(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString());
        }
        const QStringList leftovers = QDir(home.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : leftovers)
            EXPECT_TRUE(name == "export.json" || name.startsWith(".export.json")) << qPrintable(name);
    }
    EXPECT_GT(exportsSeen, 0) << "some runs got as far as an export";
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
