#include "platform/linux/AtspiWorkspace.h"

#include "platform/linux/AtspiAccessibility.h"

#include <QtConcurrent/QtConcurrentRun>

AtspiWorkspace::AtspiWorkspace(AtspiAccessibility& accessibility, Workspace& opener)
    : m_accessibility(accessibility), m_opener(opener)
{
    m_reader.setMaxThreadCount(1);
}

AtspiWorkspace::~AtspiWorkspace()
{
    // A read under way uses the accessibility service, which may go right after this object.
    m_reader.waitForDone();
    m_reading.reset();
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
    AtspiAccessibility* accessibility = &m_accessibility;
    auto read = [accessibility] { return accessibility->applications(listTimeoutSeconds); };
    if (!m_reading) {
        m_reading = std::make_unique<QFutureWatcher<QList<RunningApp>>>();
        QObject::connect(m_reading.get(), &QFutureWatcher<QList<RunningApp>>::finished, [this] {
            m_running = m_reading->result();
            m_reading.release()->deleteLater();
        });
        m_reading->setFuture(QtConcurrent::run(&m_reader, std::move(read)));
    }
    return m_running.value_or(QList<RunningApp>());
}

bool AtspiWorkspace::openUrl(const QUrl& url)
{
    return m_opener.openUrl(url);
}
