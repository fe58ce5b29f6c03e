#pragma once

#include "platform/Pasteboard.h"

#include <functional>

// An in-memory clipboard and PRIMARY selection with change counts, like the real ones. By default
// every text offered for a paste is asked for at once, as a target that pastes would; a test that
// plays a target which never pastes turns `targetsPaste` off, and one that plays a late target
// calls targetRequests() when it likes.
class FakePasteboard final : public Pasteboard {
public:
    Task<PasteboardSnapshot> takeSnapshot(Selection selection) override;
    void writeText(const QString& text, bool transient) override;
    void offerForPaste(const QString& text) override;
    void restore(const PasteboardSnapshot& snapshot, Selection selection) override;
    qint64 changeCount(Selection selection) const override { return slot(selection).changeCount; }
    qint64 requestCount() const override { return m_requests; }

    // What the selection holds now, for inspection.
    const PasteboardSnapshot& snapshot(Selection selection = Selection::clipboard) const { return slot(selection).content; }
    QString text(Selection selection = Selection::clipboard) const { return snapshot(selection).text(); }
    bool isMarkedSecret() const { return snapshot().isMarkedSecret(); }

    // Another application writing the clipboard.
    void userCopies(const QString& text);
    // The user selecting text somewhere, which sets PRIMARY.
    void userSelects(const QString& text);
    // A password manager copying a password: the text with the secret hint.
    void passwordManagerCopies(const QString& password);
    // A target asking for the offered text.
    void targetRequests() { ++m_requests; }
    bool lastWriteTransient() const { return m_lastTransient; }

    bool targetsPaste = true;
    // When set, snapshots come back incomplete, as from an owner that does not answer.
    bool ownerUnreadable = false;
    int writes = 0;
    // Snapshots taken of each selection.
    int clipboardSnapshots = 0;
    int primarySnapshots = 0;

private:
    struct Slot {
        PasteboardSnapshot content;
        qint64 changeCount = 0;
    };
    const Slot& slot(Selection selection) const { return selection == Selection::primary ? m_primary : m_clipboard; }
    Slot& slot(Selection selection) { return selection == Selection::primary ? m_primary : m_clipboard; }
    void put(Selection selection, const QString& text, bool transient);

    Slot m_clipboard;
    Slot m_primary;
    qint64 m_requests = 0;
    bool m_lastTransient = false;
};
