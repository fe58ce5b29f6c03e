#include "platform/fake/FakeAccessibility.h"

std::optional<QString> FakeElement::selectedText() const
{
    if (selectedTextOverride)
        return selectedTextOverride;
    if (!text || !selection)
        return std::nullopt;
    return text->mid(selection->location, selection->length);
}

std::optional<QString> FakeElement::stringForRange(TextRange range) const
{
    if (rangeQueriesFail || !text || range.location < 0 || range.length < 0
        || range.location + range.length > text->size())
        return std::nullopt;
    return text->mid(range.location, range.length);
}

ElementPtr FakeAccessibility::focusedElement(double timeoutSeconds)
{
    timeoutsSeen.append(timeoutSeconds);
    return trusted ? focused : nullptr;
}

std::optional<QString> FakeAccessibility::focusedWindowTitle(qint64 pid, double timeoutSeconds)
{
    timeoutsSeen.append(timeoutSeconds);
    if (!trusted || !windowTitles.contains(pid))
        return std::nullopt;
    return windowTitles.value(pid);
}

std::optional<QString> FakeAccessibility::pageAddress(qint64 pid, double timeoutSeconds)
{
    timeoutsSeen.append(timeoutSeconds);
    if (!trusted || !pageAddresses.contains(pid))
        return std::nullopt;
    return pageAddresses.value(pid);
}
