#pragma once

#include <QString>
#include <QStringList>

// What the store tells sync about local changes. The sync engine implements this and installs
// itself with Store::setSyncHooks(); until then the store tells no one. All calls come on the
// main thread, some from inside a store transaction, so an implementation must not call back into
// the store.
class SyncHooks {
public:
    SyncHooks() = default;
    SyncHooks(const SyncHooks&) = delete;
    SyncHooks& operator=(const SyncHooks&) = delete;
    virtual ~SyncHooks() = default;

    // Something other computers should see changed; sync soon.
    virtual void localChange() = 0;
    // These transcripts were deleted here (retention, "Delete all history"): remember them so
    // other computers delete them too. Called only when history takes part in sync.
    virtual void addTombstones(const QStringList& transcriptIDs) = 0;
    // One transcript was deleted by the user; the engine decides whether history is synced.
    virtual void recordDeletedTranscript(const QString& transcriptID) = 0;
};
