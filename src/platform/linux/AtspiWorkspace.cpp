#include "platform/linux/AtspiWorkspace.h"

#include "platform/linux/AtspiAccessibility.h"

AtspiWorkspace::AtspiWorkspace(AtspiAccessibility& accessibility, Workspace& opener)
    : m_accessibility(accessibility), m_opener(opener)
{
}

std::optional<RunningApp> AtspiWorkspace::frontmostApplication() const
{
    if (!m_accessibility.isTrusted())
        return std::nullopt;
    const auto focused = m_accessibility.focusedApplication(queryTimeoutSeconds);
    if (!focused)
        return std::nullopt;
    return focused->app;
}

QList<RunningApp> AtspiWorkspace::runningApplications() const
{
    if (!m_accessibility.isTrusted())
        return {};
    return m_accessibility.applications(queryTimeoutSeconds);
}

bool AtspiWorkspace::openUrl(const QUrl& url)
{
    return m_opener.openUrl(url);
}
