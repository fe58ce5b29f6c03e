#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Other applications' user interface as the accessibility service shows it: the focused text
// element, its text, selection and caret, window titles and web-page addresses. Nothing is ever
// written through it.
//
// Every query blocks its caller for at most the time-out given (or the backend's default) and
// answers an absent value on any failure; callers never retry. Because queries wait on another
// application, call them off the main thread (see inPool) or accept the short wait. An element may
// be queried from any thread. Offsets and lengths are UTF-16 code units. Password fields answer
// nothing.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const TextRange&) const = default;
};

class AccessibleElement {
public:
    AccessibleElement() = default;
    AccessibleElement(const AccessibleElement&) = delete;
    AccessibleElement& operator=(const AccessibleElement&) = delete;
    virtual ~AccessibleElement() = default;

    virtual std::optional<QString> role() const = 0;
    virtual std::optional<QString> value() const = 0;
    virtual std::optional<QString> selectedText() const = 0;
    virtual std::optional<TextRange> selectedRange() const = 0;
    virtual std::optional<QString> stringForRange(TextRange range) const = 0;
    // The process that owns the element, 0 when unknown.
    virtual qint64 processId() const = 0;

    // Walking a window's tree (the page-address search). A backend that offers no tree keeps
    // these defaults and answers Accessibility::pageAddress instead.
    // The element's first `limit` children, in order; empty when none or on failure.
    virtual QList<std::shared_ptr<AccessibleElement>> children(int limit) const
    {
        (void)limit;
        return {};
    }
    // The address of the page a web area (role "AXWebArea") shows.
    virtual std::optional<QString> url() const { return std::nullopt; }
};

using ElementPtr = std::shared_ptr<AccessibleElement>;

class Accessibility {
public:
    Accessibility() = default;
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;
    virtual ~Accessibility() = default;

    // Whether this process may use the service now. Checked before every use.
    virtual bool isTrusted() const = 0;
    // Asks the system to make the service available (on Linux: turns the accessibility bus on).
    virtual void requestAccess() = 0;

    // The element with the keyboard focus, or null.
    virtual ElementPtr focusedElement(double timeoutSeconds) = 0;
    // How many times the keyboard focus or the focused field's caret has moved that the backend
    // was told of, counted from any start: equal counts mean a field read in between still stands.
    // Nothing where the backend cannot tell (then read again). Answers at once, from any thread.
    virtual std::optional<std::uint64_t> focusChanges() const { return std::nullopt; }
    // The title of the focused window of the application with process id `pid`.
    virtual std::optional<QString> focusedWindowTitle(qint64 pid, double timeoutSeconds) = 0;
    // The address of the web page shown in the focused window of `pid` (its web document).
    virtual std::optional<QString> pageAddress(qint64 pid, double timeoutSeconds) = 0;
    // The focused window of the application `pid`, for walking its tree; later queries on it and
    // its descendants give up after `timeoutSeconds` each. Null when absent, or when the backend
    // offers no tree (callers then ask pageAddress).
    virtual ElementPtr focusedWindow(qint64 pid, double timeoutSeconds)
    {
        (void)pid;
        (void)timeoutSeconds;
        return nullptr;
    }
};
