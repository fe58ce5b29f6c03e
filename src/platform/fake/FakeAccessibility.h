#pragma once

#include "platform/Accessibility.h"

#include <QHash>

// A focused element whose answers the test sets directly. Unset answers are absent.
class FakeElement final : public AccessibleElement {
public:
    std::optional<QString> role() const override { return roleValue; }
    std::optional<QString> value() const override { return text; }
    std::optional<QString> selectedText() const override;
    std::optional<TextRange> selectedRange() const override { return selection; }
    std::optional<QString> stringForRange(TextRange range) const override;
    qint64 processId() const override { return pid; }

    std::optional<QString> roleValue;
    std::optional<QString> text;
    std::optional<TextRange> selection;
    // When set, selectedText() answers this instead of deriving it from text and selection.
    std::optional<QString> selectedTextOverride;
    bool rangeQueriesFail = false;
    qint64 pid = 0;
};

class FakeAccessibility final : public Accessibility {
public:
    bool isTrusted() const override { return trusted; }
    void requestAccess() override { ++accessRequests; }
    ElementPtr focusedElement(double timeoutSeconds) override;
    std::optional<std::uint64_t> focusChanges() const override { return focusCount; }
    std::optional<QString> focusedWindowTitle(qint64 pid, double timeoutSeconds) override;
    std::optional<QString> pageAddress(qint64 pid, double timeoutSeconds) override;

    bool trusted = true;
    int accessRequests = 0;
    std::shared_ptr<FakeElement> focused = std::make_shared<FakeElement>();
    // What focusChanges() answers: nothing (the backend cannot tell) unless a test counts.
    std::optional<std::uint64_t> focusCount;
    QHash<qint64, QString> windowTitles;
    QHash<qint64, QString> pageAddresses;
    QList<double> timeoutsSeen;  // every time-out passed, in order
};
