#include "TestModelHub.h"

#include "AppUnderTest.h"

#include <QFile>
#include <QHostAddress>

#include <algorithm>

TestModelHub::TestModelHub(QByteArray file, QByteArray gguf) : m_file(std::move(file)), m_gguf(std::move(gguf))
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
    const QString ggufPath = app.home() + QStringLiteral("/generated-model.gguf");
    QFile file(path), gguf(ggufPath);
    if (!AppUnderTest::generateModel(path, seed) || !file.open(QIODevice::ReadOnly)
        || !AppUnderTest::generateParakeetModel(ggufPath, seed) || !gguf.open(QIODevice::ReadOnly))
        return nullptr;
    auto hub = std::make_unique<TestModelHub>(file.readAll(), gguf.readAll());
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
    m_fraction = std::max(m_fraction, std::clamp(fraction, 0.0, 1.0));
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
    const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
    m_paths.append(QString::fromUtf8(target));
    socket->setProperty("gguf", !m_gguf.isEmpty() && target.endsWith(".gguf"));
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
                  + QByteArray::number(fileFor(socket).size()) + "\r\n\r\n");
    socket->setProperty("sent", qsizetype(0));
    m_downloads.append(socket);
    send(socket);
}

void TestModelHub::send(QTcpSocket* socket)
{
    const QByteArray& file = fileFor(socket);
    const qsizetype allowed = qsizetype(double(file.size()) * m_fraction);
    const qsizetype sent = socket->property("sent").toLongLong();
    if (sent < 0 || sent >= allowed)
        return;
    // A little at a time, as from a real network: a client reports progress as bytes arrive (and
    // no more often than every so often), so one burst would show as one step.
    const qsizetype piece = std::min(allowed - sent, kPiece);
    socket->write(file.constData() + sent, piece);
    socket->setProperty("sent", sent + piece);
    if (sent + piece == file.size())
        socket->disconnectFromHost();  // after the bytes are written
    else
        m_drip.start();
}

const QByteArray& TestModelHub::fileFor(const QTcpSocket* socket) const
{
    return socket->property("gguf").toBool() ? m_gguf : m_file;
}
