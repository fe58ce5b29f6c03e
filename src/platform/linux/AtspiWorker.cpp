#include "platform/linux/AtspiWorker.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int kTraversalBudget = 4000;  // elements visited in one search, at most

int remainingMs(AtspiWorker::Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(left.count());
}

QList<AtspiWorker::Ref> refList(const QVariant& value)
{
    QList<AtspiWorker::Ref> refs;
    if (!value.canConvert<QDBusArgument>())
        return refs;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        AtspiWorker::Ref ref;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> ref.service >> path;
        argument.endStructure();
        ref.path = path.path();
        refs.append(ref);
    }
    argument.endArray();
    return refs;
}

}  // namespace

namespace Atspi {
qsizetype utf16Index(const QString& text, qint64 codePointOffset)
{
    qsizetype index = 0;
    for (qint64 n = 0; n < codePointOffset && index < text.size(); ++n)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) ? 2 : 1;
    return index;
}
}  // namespace Atspi

bool AtspiWorker::connectBus(Deadline deadline)
{
    if (m_bus && m_bus->isConnected())
        return true;
    const int ms = remainingMs(deadline);
    if (ms <= 0)
        return false;
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(request, QDBus::Block, ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QString address = reply.arguments().first().toString();
    if (m_bus) {
        QDBusConnection::disconnectFromBus(m_bus->name());
        m_bus.reset();
        m_listening = false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("tavlo-atspi"));
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(QStringLiteral("tavlo-atspi"));
        return false;
    }
    m_bus = bus;
    m_address = address;
    m_lastFocused = {};
    // Applications send focus events only while someone has asked for them.
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"), this,
                SLOT(onStateChanged(QDBusMessage)));
    QDBusMessage registration = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                                               QStringLiteral("/org/a11y/atspi/registry"), kRegistry,
                                                               QStringLiteral("RegisterEvent"));
    registration << QStringLiteral("object:state-changed:focused");
    bus.call(registration, QDBus::NoBlock);
    // Caret moves too, so that a field read while the user speaks is known to still stand.
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextCaretMoved"), this,
                SLOT(onCaretMoved()));
    QDBusMessage caretRegistration = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                                                    QStringLiteral("/org/a11y/atspi/registry"), kRegistry,
                                                                    QStringLiteral("RegisterEvent"));
    caretRegistration << QStringLiteral("object:text-caret-moved");
    bus.call(caretRegistration, QDBus::NoBlock);
    // Whatever happened while no bus was connected went unseen.
    ++m_focusChanges;
    m_listening = true;
    return true;
}

std::optional<std::uint64_t> AtspiWorker::focusChanges() const
{
    if (!m_listening)
        return std::nullopt;
    return m_focusChanges.load();
}

void AtspiWorker::onCaretMoved()
{
    ++m_focusChanges;
}

void AtspiWorker::onStateChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("focused"))
        return;
    ++m_focusChanges;
    if (arguments.at(1).toInt() == 1)
        m_lastFocused = {message.service(), message.path()};
    else if (m_lastFocused.service == message.service() && m_lastFocused.path == message.path())
        m_lastFocused = {};
}

std::optional<QDBusMessage> AtspiWorker::call(const Ref& ref, const QString& interface, const QString& method,
                                              const QVariantList& arguments, Deadline deadline)
{
    if (ref.isNull() || !connectBus(deadline))
        return std::nullopt;
    const int ms = remainingMs(deadline);
    if (ms <= 0)
        return std::nullopt;
    QDBusMessage request = QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
    request.setArguments(arguments);
    QDBusMessage reply = m_bus->call(request, QDBus::Block, ms);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

std::optional<QVariant> AtspiWorker::property(const Ref& ref, const QString& interface, const QString& name,
                                              Deadline deadline)
{
    const auto reply = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {interface, name}, deadline);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    return reply->arguments().first().value<QDBusVariant>().variant();
}

std::optional<quint64> AtspiWorker::states(const Ref& ref, Deadline deadline)
{
    const auto reply = call(ref, kAccessible, QStringLiteral("GetState"), {}, deadline);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const QList<uint> words = qdbus_cast<QList<uint>>(reply->arguments().first());
    if (words.size() < 2)
        return std::nullopt;
    return quint64(words.at(0)) | (quint64(words.at(1)) << 32);
}

std::optional<uint> AtspiWorker::role(const Ref& ref, Deadline deadline)
{
    const auto reply = call(ref, kAccessible, QStringLiteral("GetRole"), {}, deadline);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    return reply->arguments().first().toUInt();
}

QList<AtspiWorker::Ref> AtspiWorker::children(const Ref& ref, Deadline deadline)
{
    const auto reply = call(ref, kAccessible, QStringLiteral("GetChildren"), {}, deadline);
    if (!reply || reply->arguments().isEmpty())
        return {};
    return refList(reply->arguments().first());
}

qint64 AtspiWorker::processId(const QString& service, Deadline deadline)
{
    const auto reply = call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                            {service}, deadline);
    if (!reply || reply->arguments().isEmpty())
        return 0;
    return reply->arguments().first().toLongLong();
}

std::optional<AtspiWorker::Ref> AtspiWorker::findFocused(const Ref& top, Deadline deadline, int* budget)
{
    if (--*budget < 0 || remainingMs(deadline) <= 0)
        return std::nullopt;
    const auto bits = states(top, deadline);
    if (bits && (*bits >> Atspi::stateFocused) & 1)
        return top;
    for (const Ref& child : children(top, deadline)) {
        if (auto found = findFocused(child, deadline, budget))
            return found;
    }
    return std::nullopt;
}

std::optional<AtspiWorker::Ref> AtspiWorker::focused(Deadline deadline)
{
    if (!connectBus(deadline))
        return std::nullopt;
    if (!m_lastFocused.isNull()) {
        const auto bits = states(m_lastFocused, deadline);
        if (bits && ((*bits >> Atspi::stateFocused) & 1) && !((*bits >> Atspi::stateDefunct) & 1))
            return m_lastFocused;
        m_lastFocused = {};
    }
    const Ref root{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
    int budget = kTraversalBudget;
    for (const Ref& application : children(root, deadline)) {
        for (const Ref& window : children(application, deadline)) {
            const auto bits = states(window, deadline);
            if (!bits || !((*bits >> Atspi::stateActive) & 1))
                continue;
            if (auto found = findFocused(window, deadline, &budget))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<AtspiWorker::Ref> AtspiWorker::activeWindow(qint64 pid, Deadline deadline)
{
    if (!connectBus(deadline))
        return std::nullopt;
    const Ref root{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
    for (const Ref& application : children(root, deadline)) {
        if (processId(application.service, deadline) != pid)
            continue;
        const QList<Ref> windows = children(application, deadline);
        for (const Ref& window : windows) {
            const auto bits = states(window, deadline);
            if (bits && ((*bits >> Atspi::stateActive) & 1))
                return window;
        }
        if (windows.size() == 1)
            return windows.first();
    }
    return std::nullopt;
}

std::optional<AtspiWorker::Ref> AtspiWorker::findRole(const Ref& top, uint wantedRole, Deadline deadline)
{
    // Breadth first: the document of a browser window sits a few levels down, below the toolbars.
    QList<Ref> queue{top};
    int budget = kTraversalBudget;
    while (!queue.isEmpty() && --budget >= 0 && remainingMs(deadline) > 0) {
        const Ref current = queue.takeFirst();
        if (role(current, deadline) == wantedRole)
            return current;
        queue.append(children(current, deadline));
    }
    return std::nullopt;
}

std::optional<QString> AtspiWorker::text(const Ref& ref, Deadline deadline)
{
    const auto reply = call(ref, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}, deadline);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    return reply->arguments().first().toString();
}
