#pragma once

// A small scripted HTTP/1.1 server on 127.0.0.1 for the provider tests, and helpers that drive
// real network exchanges without ever advancing the test's ManualScheduler by themselves.

#include "base/Task.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class FakeHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
        bool hasHeader(const QByteArray& name) const;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        double delay = 0;      // seconds on the installed scheduler before answering
        bool never = false;    // keep the connection open and never answer
    };
    using Handler = std::function<Reply(const Request&)>;

    FakeHttpServer();
    ~FakeHttpServer() override;

    // Answers every request with `handler`; by default every request gets 404.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers the requests in turn with these replies (the last one repeats).
    void script(QList<Reply> replies);

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path = QStringLiteral("/v1")) const;

    QList<Request> requests;
    int connections = 0;
    int closedByClient = 0;  // connections the client closed before an answer was sent

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QPointer<QTcpSocket> socket, const Reply& reply);

    QTcpServer m_server;
    Handler m_handler;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QTcpSocket*, bool> m_answered;
    std::vector<std::shared_ptr<void>> m_timers;
};

// Runs the event loop until `condition` holds or `guardSeconds` of wall time pass (the guard only
// stops a broken test from hanging; nothing waits for it in a passing run).
bool pumpUntil(const std::function<bool()>& condition, double guardSeconds = 20);

template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};

// Drives `task` through real I/O to its end. Unlike await(), never advances a ManualScheduler:
// time-outs fire only when the test advances the scheduler itself.
template<typename T>
Outcome<T> awaitIo(Task<T>&& task, double guardSeconds = 20)
{
    auto outcome = std::make_shared<Outcome<T>>();
    auto runner = [](Task<T> t, std::shared_ptr<Outcome<T>> out) -> Task<> {
        try {
            out->value = co_await std::move(t);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->finished = true;
    }(std::move(task), outcome);
    pumpUntil([&] { return outcome->finished; }, guardSeconds);
    return *outcome;
}

inline bool awaitIoVoid(Task<>&& task, double guardSeconds = 20)
{
    auto wrapped = [](Task<> t) -> Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task));
    return awaitIo(std::move(wrapped), guardSeconds).finished;
}

// The user-facing description of an outcome's error (empty when there is none).
QString describe(const std::exception_ptr& error);
