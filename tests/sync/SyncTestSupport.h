#pragma once

// Computers that sync through one temporary folder: each has its own settings, its own database
// and its own engine, all on one manual clock. Only one computer is "at the keyboard" at a time:
// the store reads the process-wide settings, so `use` installs that computer's.

#include "TestSupport.h"
#include "base/Uuid.h"
#include "platform/fake/FakeServices.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// 2025-03-09 14:05:07 UTC
inline constexpr double kStart = 1741529107.0;

struct Computer {
    Computer(const QString& root, const QString& name, SyncEngine::Files files = SyncEngine::Files::real(),
             bool watch = false, qint64 readLimit = SyncEngine::kReadLimit)
    {
        SettingsStore::installShared(&settings);
        folder.folder = root;
        folder.name = name;
        store = std::make_unique<Store>(Store::Location::inMemory());
        SyncEngine::Config config;
        config.appVersion = QStringLiteral("1.2.3");
        config.settingsApplied = [this] { ++settingsApplied; };
        config.files = std::move(files);
        config.watchFolder = watch;
        config.readLimit = readLimit;
        engine = std::make_unique<SyncEngine>(*store, settings, folder, std::move(config));
    }
    ~Computer()
    {
        engine.reset();
        if (&SettingsStore::shared() == &settings)
            SettingsStore::installShared(nullptr);
    }

    // This computer's turn: its settings become the process-wide ones.
    Computer& use()
    {
        SettingsStore::installShared(&settings);
        return *this;
    }
    // One sync to its end, with the thread pool's results delivered; timers are not advanced.
    SyncEngine::Status sync()
    {
        use();
        EXPECT_TRUE(awaitVoid(engine->syncNow()));
        return engine->status();
    }
    QString ownFile() const
    {
        return SyncDirectory::folderIn(*folder.folder) + QStringLiteral("/%1.json").arg(settings.string("sync.deviceID"));
    }

    SettingsStore settings;
    FakeSyncFolder folder;
    std::unique_ptr<Store> store;
    std::unique_ptr<SyncEngine> engine;
    int settingsApplied = 0;
};

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
