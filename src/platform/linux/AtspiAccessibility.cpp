/*
 * Reads the focused element, windows and applications over AT-SPI by running D-Bus queries on a
 * worker object that lives on its own thread. Each public call hands the worker a lambda with a
 * time-out and gets back an optional answer, which is empty on a failure or an expired deadline.
 * Elements made by focusedElement() keep the worker pointer, their reference, role and pid, and
 * fetch text later through the same worker. Trust comes from the accessibility bus's IsEnabled
 * property, cached for two seconds under a mutex and narrowed further by an extra check when one
 * is set.
 */
#include "platform/linux/AtspiAccessibility.h"

#include "platform/linux/AtspiWorker.h"
#include "platform/linux/ProcessApplication.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include <algorithm>

namespace {

using Deadline = AtspiWorker::Deadline;
using Ref = AtspiWorker::Ref;

const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// An application's own root element; the top-level windows are its children.
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// An element reference, (bus name, object path), as AT-SPI passes it.
std::optional<Ref> refOf(const QVariant& value)
{
    // A value not marshalled as a D-Bus argument is not a reference.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    Ref ref;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> ref.service >> path;
    argument.endStructure();
    ref.path = path.path();
    // AT-SPI's null object path, like a reference isNull() rejects, stands for no element.
    if (ref.isNull() || ref.path == QLatin1String("/org/a11y/atspi/null"))
        return std::nullopt;
    return ref;
}

// The top-level window (frame, dialog …) that `element` sits in: its ancestor just below the
// application's root.
std::optional<Ref> topLevelOf(AtspiWorker& worker, Ref element, Deadline deadline)
{
    // Climbs at most 100 parents, so a cycle or a very deep tree ends with no answer instead of
    // looping.
    for (int depth = 0; depth < 100; ++depth) {
        if (element.path == kRootPath)
            return std::nullopt;  // the application itself has the focus
        const auto parentValue = worker.property(element, kAccessible, QStringLiteral("Parent"), deadline);
        // An unreadable Parent property gives no answer at all.
        if (!parentValue)
            return std::nullopt;
        const std::optional<Ref> parent = refOf(*parentValue);
        // A parent that cannot be read as a reference ends the climb just as the root does, taking
        // the current element as the top level.
        if (!parent || parent->path == kRootPath)
            return element;
        element = *parent;
    }
    return std::nullopt;
}

std::optional<QString> nameOf(AtspiWorker& worker, const Ref& ref, Deadline deadline)
{
    const auto name = worker.property(ref, kAccessible, QStringLiteral("Name"), deadline);
    if (!name)
        return std::nullopt;
    return name->toString();
}

// An application by its root element: the name it gives itself on the bus (for GTK its program
// name, which is also its X11 WM_CLASS instance), or what its process says of it when that name is
// missing or unreadable ("-" from a script).
std::optional<RunningApp> applicationOf(AtspiWorker& worker, const Ref& root, Deadline deadline)
{
    const qint64 pid = worker.processId(root.service, deadline);
    // The bus name is trimmed first, and a missing name becomes empty, which leads to the process
    // lookup unless isUsableName accepts it.
    const QString name = nameOf(worker, root, deadline).value_or(QString()).trimmed();
    if (ProcessApplication::isUsableName(name))
        return RunningApp{name, name, pid};
    return ProcessApplication::of(pid);
}

// The names callers compare roles with; other roles keep AT-SPI's own name.
QString roleName(uint role)
{
    // An empty result tells AtspiElement::role() to fetch AT-SPI's role name over the bus.
    switch (role) {
    case Atspi::roleDocumentWeb: return QStringLiteral("AXWebArea");
    case Atspi::rolePasswordText: return QStringLiteral("AXSecureTextField");
    case Atspi::roleEntry: return QStringLiteral("AXTextField");
    case Atspi::roleText: return QStringLiteral("AXTextArea");
    case Atspi::roleTerminal: return QStringLiteral("AXTerminal");
    default: return QString();
    }
}

struct Selection {
    qint64 start = 0;
    qint64 end = 0;
};

// The first selection, or the caret as an empty one.
std::optional<Selection> selectionOf(AtspiWorker& worker, const Ref& ref, Deadline deadline)
{
    const auto count = worker.call(ref, kText, QStringLiteral("GetNSelections"), {}, deadline);
    if (!count || count->arguments().isEmpty())
        return std::nullopt;
    // Only selection 0 is read, however many there are. With none, the caret offset stands in as
    // an empty range.
    if (count->arguments().first().toInt() > 0) {
        const auto range = worker.call(ref, kText, QStringLiteral("GetSelection"), {0}, deadline);
        if (!range || range->arguments().size() < 2)
            return std::nullopt;
        const qint64 a = range->arguments().at(0).toLongLong();
        const qint64 b = range->arguments().at(1).toLongLong();
        // Orders the ends, since a selection made backwards may report them reversed: (9, 4)
        // becomes 4 to 9.
        return Selection{std::min(a, b), std::max(a, b)};
    }
    const auto caret = worker.property(ref, kText, QStringLiteral("CaretOffset"), deadline);
    if (!caret)
        return std::nullopt;
    return Selection{caret->toLongLong(), caret->toLongLong()};
}

// An element reference whose role and pid are fixed at creation. Every text query is a fresh bus
// round trip on the worker, bounded by the time-out the element was given.
class AtspiElement final : public AccessibleElement {
public:
    AtspiElement(AtspiWorker* worker, Ref ref, uint role, qint64 pid, double timeoutSeconds)
        : m_worker(worker), m_ref(std::move(ref)), m_role(role), m_pid(pid), m_timeout(timeoutSeconds)
    {
    }

    std::optional<QString> role() const override
    {
        // Mapped roles need no bus call, while any other role asks GetRoleName on every call.
        const QString known = roleName(m_role);
        if (!known.isEmpty())
            return known;
        return m_worker->run<QString>(m_timeout, [ref = m_ref](AtspiWorker& worker, Deadline deadline) -> std::optional<QString> {
            const auto reply = worker.call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"), {}, deadline);
            if (!reply || reply->arguments().isEmpty())
                return std::nullopt;
            return reply->arguments().first().toString();
        });
    }

    std::optional<QString> value() const override
    {
        // Password fields answer nothing for their text, selection or range.
        if (isPassword())
            return std::nullopt;
        return m_worker->run<QString>(m_timeout, [ref = m_ref](AtspiWorker& worker, Deadline deadline) {
            return worker.text(ref, deadline);
        });
    }

    std::optional<QString> selectedText() const override
    {
        if (isPassword())
            return std::nullopt;
        return m_worker->run<QString>(m_timeout, [ref = m_ref](AtspiWorker& worker, Deadline deadline) -> std::optional<QString> {
            const auto selection = selectionOf(worker, ref, deadline);
            if (!selection)
                return std::nullopt;
            // An empty selection or a bare caret answers an empty string without fetching any
            // text.
            if (selection->start == selection->end)
                return QString();
            const auto reply = worker.call(ref, kText, QStringLiteral("GetText"),
                                           {int(selection->start), int(selection->end)}, deadline);
            if (!reply || reply->arguments().isEmpty())
                return std::nullopt;
            return reply->arguments().first().toString();
        });
    }

    std::optional<TextRange> selectedRange() const override
    {
        if (isPassword())
            return std::nullopt;
        return m_worker->run<TextRange>(m_timeout, [ref = m_ref](AtspiWorker& worker, Deadline deadline) -> std::optional<TextRange> {
            const auto selection = selectionOf(worker, ref, deadline);
            if (!selection)
                return std::nullopt;
            const auto all = worker.text(ref, deadline);
            if (!all)
                return std::nullopt;
            // AT-SPI counts code points, but some toolkits (Qt's bridge) pass on their UTF-16
            // indices. The element's own character count tells which it uses: it equals the
            // UTF-16 length only for a counter of UTF-16 units (or text where both agree).
            const auto count = worker.property(ref, kText, QStringLiteral("CharacterCount"), deadline);
            // UTF-16 offsets are clamped into the text, and the end is kept at or after the start:
            // a selection from 3 to 50 in a 10-unit text becomes location 3, length 7.
            if (count && count->toLongLong() == all->size()) {
                const qsizetype start = std::clamp<qsizetype>(selection->start, 0, all->size());
                const qsizetype end = std::clamp<qsizetype>(selection->end, start, all->size());
                return TextRange{start, end - start};
            }
            // Otherwise the offsets are taken as code points and converted to UTF-16. This path is
            // also taken when CharacterCount could not be read.
            const qsizetype start = Atspi::utf16Index(*all, selection->start);
            const qsizetype end = Atspi::utf16Index(*all, selection->end);
            return TextRange{start, end - start};
        });
    }

    std::optional<QString> stringForRange(TextRange range) const override
    {
        // Negative ranges are refused before any fetch.
        if (isPassword() || range.location < 0 || range.length < 0)
            return std::nullopt;
        // Goes through value(), which fetches the whole text on the worker and makes its own
        // password check.
        const auto all = value();
        // A range ending past the text answers nothing rather than a shortened string: location 5
        // and length 10 on an 8-unit text give no answer.
        if (!all || range.location + range.length > all->size())
            return std::nullopt;
        return all->mid(range.location, range.length);
    }

    qint64 processId() const override { return m_pid; }

private:
    bool isPassword() const { return m_role == Atspi::rolePasswordText; }

    AtspiWorker* m_worker;
    Ref m_ref;
    uint m_role;
    qint64 m_pid;
    double m_timeout;
};

QDBusMessage statusCall(const QString& method, const QVariantList& arguments)
{
    // A Properties call on the accessibility bus's own object, used both to read and to set
    // org.a11y.Status.
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), method);
    message.setArguments(arguments);
    return message;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("Tavlo accessibility"));
    m_worker = new AtspiWorker;
    m_worker->moveToThread(m_thread);
    // The worker is deleted through the thread's finished signal, so its deletion follows the
    // thread's end.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

AtspiAccessibility::~AtspiAccessibility()
{
    // Quitting first lets the thread finish, which fires the connection that schedules the
    // worker's deletion.
    m_thread->quit();
    // The worker's calls are bounded by their time-outs, so this wait is too.
    m_thread->wait();
    delete m_thread;
}

bool AtspiAccessibility::isTrusted() const
{
    // Asked before every use, from the main thread and the pool: the answer is kept for a moment
    // rather than asked of the bus each time. The bus is asked outside the lock, so that one slow
    // answer does not hold up the other thread; two askers at once just both ask.
    const auto now = std::chrono::steady_clock::now();
    bool trusted = false;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> guard(m_trustMutex);
        // A default time point means never checked, or cleared by requestAccess(). Otherwise an
        // answer up to two seconds old is reused.
        fresh = m_trustedCheckedAt != std::chrono::steady_clock::time_point{}
            && now - m_trustedCheckedAt <= std::chrono::seconds(2);
        trusted = m_trusted;
    }
    if (!fresh) {
        // Blocks for at most 300 ms. No reply, an error reply or a missing argument all read as
        // not trusted.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            statusCall(QStringLiteral("Get"), {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")}), QDBus::Block, 300);
        trusted = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().value<QDBusVariant>().variant().toBool();
        // A negative answer is cached too, so a failing bus is asked at most about once every two
        // seconds.
        std::lock_guard<std::mutex> guard(m_trustMutex);
        m_trusted = trusted;
        m_trustedCheckedAt = now;
    }
    // The extra check sits outside the cache and runs on every call that finds the bus trusted.
    return trusted && (!m_extraCheck || m_extraCheck());
}

void AtspiAccessibility::requestAccess()
{
    // The reply is ignored, and the outcome shows only in a later isTrusted().
    QDBusConnection::sessionBus().call(statusCall(QStringLiteral("Set"), {QStringLiteral("org.a11y.Status"),
                                                                          QStringLiteral("IsEnabled"),
                                                                          QVariant::fromValue(QDBusVariant(true))}),
                                       QDBus::Block, 1000);
    std::lock_guard<std::mutex> guard(m_trustMutex);
    // Clearing the timestamp makes the next isTrusted() ask the bus again rather than reuse an
    // answer from before the request.
    m_trustedCheckedAt = {};
}

ElementPtr AtspiAccessibility::focusedElement(double timeoutSeconds)
{
    struct Found {
        Ref ref;
        uint role;
        qint64 pid;
    };
    // Focus, role and pid are read in one worker run, so they share one deadline. A focused
    // element whose role cannot be read gives no element.
    const auto found = m_worker->run<Found>(timeoutSeconds, [](AtspiWorker& worker, Deadline deadline) -> std::optional<Found> {
        const auto ref = worker.focused(deadline);
        if (!ref)
            return std::nullopt;
        const auto role = worker.role(*ref, deadline);
        if (!role)
            return std::nullopt;
        return Found{*ref, *role, worker.processId(ref->service, deadline)};
    });
    if (!found)
        return nullptr;
    // The element's later queries use defaultTimeoutSeconds when the time-out given here is zero
    // or negative.
    return std::make_shared<AtspiElement>(m_worker, found->ref, found->role, found->pid,
                                          timeoutSeconds > 0 ? timeoutSeconds : defaultTimeoutSeconds);
}

std::optional<std::uint64_t> AtspiAccessibility::focusChanges() const
{
    // Without a worker the number of focus changes is unknown.
    return m_worker ? m_worker->focusChanges() : std::nullopt;
}

std::optional<QString> AtspiAccessibility::focusedWindowTitle(qint64 pid, double timeoutSeconds)
{
    return m_worker->run<QString>(timeoutSeconds, [pid](AtspiWorker& worker, Deadline deadline) -> std::optional<QString> {
        // The window the toolkit marks as active for pid is tried first.
        std::optional<Ref> window = worker.activeWindow(pid, deadline);
        // A toolkit that marks no window active: the window around the focused element, when it
        // belongs to `pid`.
        if (!window) {
            const auto element = worker.focused(deadline);
            if (element && worker.processId(element->service, deadline) == pid)
                window = topLevelOf(worker, *element, deadline);
        }
        if (!window)
            return std::nullopt;
        return nameOf(worker, *window, deadline);
    });
}

std::optional<AtspiAccessibility::FocusedApplication> AtspiAccessibility::focusedApplication(double timeoutSeconds)
{
    return m_worker->run<FocusedApplication>(
        timeoutSeconds, [](AtspiWorker& worker, Deadline deadline) -> std::optional<FocusedApplication> {
            const auto element = worker.focused(deadline);
            if (!element)
                return std::nullopt;
            // The application is found through the root object of the focused element's bus
            // connection.
            const auto app = applicationOf(worker, {element->service, kRootPath}, deadline);
            if (!app)
                return std::nullopt;
            FocusedApplication focused{*app, std::nullopt};
            // When no top-level window is found the title stays empty, but the application is
            // still answered.
            if (const auto window = topLevelOf(worker, *element, deadline))
                focused.windowTitle = nameOf(worker, *window, deadline);
            return focused;
        });
}

QList<RunningApp> AtspiAccessibility::applications(double timeoutSeconds)
{
    const auto found = m_worker->run<QList<RunningApp>>(
        timeoutSeconds, [](AtspiWorker& worker, Deadline deadline) -> std::optional<QList<RunningApp>> {
            QList<RunningApp> apps;
            const Ref registry{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
            // Walks the registry's children, one root per application connection.
            for (const Ref& root : worker.children(registry, deadline)) {
                const auto app = applicationOf(worker, root, deadline);
                // Entries with the same pid and bundle id are kept only once, so a program that
                // shows several roots is listed once.
                const bool known = app && std::any_of(apps.begin(), apps.end(), [&app](const RunningApp& other) {
                    return other.pid == app->pid && other.bundleID == app->bundleID;
                });
                if (app && !known)
                    apps.append(*app);
            }
            return apps;
        });
    // A failure or an expired deadline answers an empty list, the same as no applications.
    return found.value_or(QList<RunningApp>());
}

std::optional<QString> AtspiAccessibility::pageAddress(qint64 pid, double timeoutSeconds)
{
    return m_worker->run<QString>(timeoutSeconds, [pid](AtspiWorker& worker, Deadline deadline) -> std::optional<QString> {
        const auto window = worker.activeWindow(pid, deadline);
        if (!window)
            return std::nullopt;
        // The address comes only from a web document inside the window marked active for pid, so
        // no active window means no address.
        const auto document = worker.findRole(*window, Atspi::roleDocumentWeb, deadline);
        if (!document)
            return std::nullopt;
        const auto reply = worker.call(*document, QStringLiteral("org.a11y.atspi.Document"), QStringLiteral("GetAttributeValue"),
                                       {QStringLiteral("DocURL")}, deadline);
        // An empty DocURL counts as no address.
        if (!reply || reply->arguments().isEmpty() || reply->arguments().first().toString().isEmpty())
            return std::nullopt;
        return reply->arguments().first().toString();
    });
}
