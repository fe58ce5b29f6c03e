#pragma once

// A model hub on the loopback address that serves one file for every path asked (a second one, if
// given, for the GGUF paths of the Parakeet models), and sends its bytes only as far as the test
// allows, so that a download can be watched while it runs.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class AppUnderTest;

class TestModelHub : public QObject {
    Q_OBJECT
public:
    explicit TestModelHub(QByteArray file, QByteArray gguf = {});
    // Generates a random-weight model of each family in `app`'s home and serves them (whichever
    // the default-model choice picks for this computer), naming the hub in the
    // environment `app` is started with, so that the catalogue's download comes from here. Nothing
    // lets through until allow(). Null when the model could not be made or the hub cannot listen.
    static std::unique_ptr<TestModelHub> serveGeneratedModel(AppUnderTest& app, unsigned seed);
    bool isListening() const { return m_server.isListening(); }
    QString baseURL() const;
    int requests() const { return m_requests; }
    // The paths asked for, in order ("/owner/name/resolve/main/file").
    const QStringList& paths() const { return m_paths; }
    // Lets every download go on up to `fraction` of the file (0…1); never takes back.
    void allow(double fraction);

private:
    void accept();
    void answer(QTcpSocket* socket);
    void send(QTcpSocket* socket);

    const QByteArray& fileFor(const QTcpSocket* socket) const;

    QByteArray m_file;
    QByteArray m_gguf;
    double m_fraction = 0;
    static constexpr qsizetype kPiece = 64 * 1024;  // sent every 10 ms while allowed
    QTcpServer m_server;
    QTimer m_drip;
    int m_requests = 0;
    QStringList m_paths;
    QList<QPointer<QTcpSocket>> m_downloads;
};
