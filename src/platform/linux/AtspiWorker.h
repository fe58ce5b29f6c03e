#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

// The thread-bound half of AtspiAccessibility: owns the connection to the accessibility bus,
// tracks the focus from events and answers queries. Lives on its own thread; every method except
// `run` is called there.
class AtspiWorker final : public QObject {
    Q_OBJECT
public:
    using Deadline = std::chrono::steady_clock::time_point;

    struct Ref {
        QString service;
        QString path;
        bool isNull() const { return service.isEmpty() || path.isEmpty(); }
    };

    AtspiWorker() = default;

    // Runs `job` on the worker thread and waits at most `timeoutSeconds` for its answer; nothing
    // on time-out. Called from any thread other than the worker's.
    template<typename R>
    std::optional<R> run(double timeoutSeconds, std::function<std::optional<R>(AtspiWorker&, Deadline)> job)
    {
        const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.001, timeoutSeconds)));
        const Deadline deadline = std::chrono::steady_clock::now() + timeout;
        auto promise = std::make_shared<std::promise<std::optional<R>>>();
        std::future<std::optional<R>> answer = promise->get_future();
        QMetaObject::invokeMethod(
            this,
            [this, job = std::move(job), promise, deadline] {
                if (std::chrono::steady_clock::now() >= deadline)
                    promise->set_value(std::nullopt);
                else
                    promise->set_value(job(*this, deadline));
            },
            Qt::QueuedConnection);
        if (answer.wait_until(deadline) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }

    // --- worker thread only ---

    bool connectBus(Deadline deadline);
    std::optional<QDBusMessage> call(const Ref& ref, const QString& interface, const QString& method,
                                     const QVariantList& arguments, Deadline deadline);
    std::optional<QVariant> property(const Ref& ref, const QString& interface, const QString& name, Deadline deadline);

    std::optional<quint64> states(const Ref& ref, Deadline deadline);
    std::optional<uint> role(const Ref& ref, Deadline deadline);
    QList<Ref> children(const Ref& ref, Deadline deadline);
    qint64 processId(const QString& service, Deadline deadline);

    // The element with the keyboard focus.
    std::optional<Ref> focused(Deadline deadline);
    // The active top-level window of the application with process `pid`.
    std::optional<Ref> activeWindow(qint64 pid, Deadline deadline);
    // The first element below `top` (depth first) whose role is `wantedRole`.
    std::optional<Ref> findRole(const Ref& top, uint wantedRole, Deadline deadline);

    // Whole text of a text element, when it has the text interface.
    std::optional<QString> text(const Ref& ref, Deadline deadline);

    // --- any thread ---

    // Focus and caret events seen (and bus connections made) so far; nothing before the bus was
    // first connected, since events only arrive once it is.
    std::optional<std::uint64_t> focusChanges() const;

private slots:
    void onStateChanged(const QDBusMessage& message);
    void onCaretMoved();

private:
    std::optional<Ref> findFocused(const Ref& top, Deadline deadline, int* budget);

    std::optional<QDBusConnection> m_bus;
    QString m_address;
    Ref m_lastFocused;
    std::atomic<std::uint64_t> m_focusChanges{0};
    std::atomic<bool> m_listening{false};
};

// Bits of an AT-SPI state set and role numbers used here.
namespace Atspi {
constexpr int stateActive = 1;
constexpr int stateDefunct = 5;
constexpr int stateFocused = 12;
constexpr uint rolePasswordText = 40;
constexpr uint roleDocumentWeb = 95;
constexpr uint roleEntry = 79;
constexpr uint roleText = 61;
constexpr uint roleTerminal = 60;

// The UTF-16 index of code point `offset` in `text` (clamped to the text).
qsizetype utf16Index(const QString& text, qint64 codePointOffset);
}  // namespace Atspi
