/*
 * Holds the clipboard and PRIMARY as two slots, each a snapshot plus a change count. Every write
 * goes through put() or restore(), which bump that slot's count. Only clipboard writes add to
 * writes and set the transient marker. The user and password-manager helpers are writes with a
 * fixed transient choice.
 */
#include "platform/fake/FakePasteboard.h"

Task<PasteboardSnapshot> FakePasteboard::takeSnapshot(Selection selection)
{
    // The snapshot is counted even when the owner is unreadable.
    ++(selection == Selection::primary ? primarySnapshots : clipboardSnapshots);
    // An unreadable owner gives an empty, incomplete snapshot, which restore() then ignores.
    if (ownerUnreadable)
        co_return PasteboardSnapshot{{}, false};
    co_return slot(selection).content;
}

void FakePasteboard::put(Selection selection, const QString& text, bool transient)
{
    PasteboardItem item;
    item.types.append({QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()});
    // Transient text carries an extra type holding the secret hint.
    if (transient)
        item.types.append({QString::fromLatin1(secretHintType), QByteArrayLiteral("secret")});
    Slot& s = slot(selection);
    s.content = PasteboardSnapshot{{item}, true};
    ++s.changeCount;
    if (selection == Selection::clipboard) {
        m_lastTransient = transient;
        ++writes;
    }
}

void FakePasteboard::writeText(const QString& text, bool transient)
{
    put(Selection::clipboard, text, transient);
}

void FakePasteboard::offerForPaste(const QString& text)
{
    // Both selections receive the text, each marked transient, and one request is counted at once
    // while targetsPaste is on.
    put(Selection::clipboard, text, true);
    put(Selection::primary, text, true);
    if (targetsPaste)
        ++m_requests;
}

void FakePasteboard::restore(const PasteboardSnapshot& snapshot, Selection selection)
{
    // An incomplete snapshot changes nothing, not even the change count.
    if (!snapshot.complete)
        return;
    Slot& s = slot(selection);
    s.content = snapshot;
    ++s.changeCount;
    if (selection == Selection::clipboard) {
        // A restored clipboard counts as a write that is not transient.
        m_lastTransient = false;
        ++writes;
    }
}

void FakePasteboard::userCopies(const QString& text)
{
    writeText(text, false);
}

void FakePasteboard::userSelects(const QString& text)
{
    put(Selection::primary, text, false);
}

void FakePasteboard::passwordManagerCopies(const QString& password)
{
    writeText(password, true);
}
