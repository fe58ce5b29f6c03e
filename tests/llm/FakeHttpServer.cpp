#include "FakeHttpServer.h"

#include "base/Env.h"
#include "base/Scheduler.h"
#include "llm/LLMError.h"

#include <QElapsedTimer>

namespace {
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
}  // namespace

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeHttpServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

FakeHttpServer::FakeHttpServer()
{
    m_handler = [](const Request&) { return Reply{404, "{}"}; };
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeHttpServer::~FakeHttpServer()
{
    m_timers.clear();
    const auto sockets = m_buffers.keys();
    for (QTcpSocket* s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void FakeHttpServer::script(QList<Reply> replies)
{
    auto queue = std::make_shared<QList<Reply>>(std::move(replies));
    m_handler = [queue](const Request&) {
        if (queue->size() > 1)
            return queue->takeFirst();
        return queue->isEmpty() ? Reply{404, "{}"} : queue->first();
    };
}

QUrl FakeHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void FakeHttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++connections;
        m_buffers.insert(socket, {});
        m_answered.insert(socket, false);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!m_answered.value(socket) && m_buffers.contains(socket))
                ++closedByClient;
            m_buffers.remove(socket);
            m_answered.remove(socket);
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void FakeHttpServer::readFrom(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.clear();
    requests.append(request);

    const Reply reply = m_handler(request);
    if (reply.never)
        return;
    QPointer<QTcpSocket> guarded(socket);
    if (reply.delay <= 0) {
        answer(guarded, reply);
        return;
    }
    auto timer = std::make_shared<Timer>();
    *timer = Env::scheduler().after(reply.delay, [this, guarded, reply] { answer(guarded, reply); });
    m_timers.push_back(timer);
}

void FakeHttpServer::answer(QPointer<QTcpSocket> socket, const Reply& reply)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_answered[socket.data()] = true;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    socket->disconnectFromHost();
}

bool pumpUntil(const std::function<bool()>& condition, double guardSeconds)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    // The tick only re-checks the condition; every event of the exchange wakes the loop anyway.
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(2);
    while (!condition()) {
        if (clock.elapsed() > qint64(guardSeconds * 1000))
            return false;
        loop.exec();
    }
    return true;
}

QString describe(const std::exception_ptr& error)
{
    return errorDescription(error);
}
