#include "TestModelHub.h"

#include "AppUnderTest.h"

#include <QFile>
#include <QHostAddress>

#include <algorithm>

TestModelHub::TestModelHub(QByteArray file) : m_file(std::move(file))
{
    m_drip.setInterval(10);
    m_drip.setSingleShot(true);
    connect(&m_drip, &QTimer::timeout, this, [this] {
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_downloads))
            if (socket)
                send(socket);
    });
    connect(&m_server, &QTcpServer::newConnection, this, &TestModelHub::accept);
    m_server.listen(QHostAddress::LocalHost, 0);
}

std::unique_ptr<TestModelHub> TestModelHub::serveGeneratedModel(AppUnderTest& app, unsigned seed)
{
    const QString path = app.home() + QStringLiteral("/generated-model.bin");
    QFile file(path);
    if (!AppUnderTest::generateModel(path, seed) || !file.open(QIODevice::ReadOnly))
        return nullptr;
    auto hub = std::make_unique<TestModelHub>(file.readAll());
    if (!hub->isListening())
        return nullptr;
    app.environment().insert(QStringLiteral("TAVLO_MODEL_HUB"), hub->baseURL());
    return hub;
}

QString TestModelHub::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void TestModelHub::allow(double fraction)
{
    m_allowed = std::max(m_allowed, qsizetype(double(m_file.size()) * std::clamp(fraction, 0.0, 1.0)));
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_downloads))
        if (socket)
            send(socket);
}

void TestModelHub::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        socket->setProperty("sent", qsizetype(-1));  // -1: the request is still being read
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TestModelHub::answer(QTcpSocket* socket)
{
    if (socket->property("sent").toLongLong() >= 0)
        return;
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    ++m_requests;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
                  + QByteArray::number(m_file.size()) + "\r\n\r\n");
    socket->setProperty("sent", qsizetype(0));
    m_downloads.append(socket);
    send(socket);
}

void TestModelHub::send(QTcpSocket* socket)
{
    const qsizetype sent = socket->property("sent").toLongLong();
    if (sent < 0 || sent >= m_allowed)
        return;
    // A little at a time, as from a real network: a client reports progress as bytes arrive (and
    // no more often than every so often), so one burst would show as one step.
    const qsizetype piece = std::min(m_allowed - sent, kPiece);
    socket->write(m_file.constData() + sent, piece);
    socket->setProperty("sent", sent + piece);
    if (sent + piece == m_file.size())
        socket->disconnectFromHost();  // after the bytes are written
    else
        m_drip.start();
}
