#pragma once

#include "base/Task.h"
#include "llm/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <exception>

class QNetworkAccessManager;

// One HTTP exchange to send.
struct HttpRequest {
    QUrl url;                                        // http or https only
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;    // sent in this order
    QByteArray body;
    double timeout = 60;                             // seconds for the whole exchange
    qint64 maxBytes = 16 * 1024 * 1024;              // a longer answer is abandoned
    // Off: a redirect is returned as the answer (API calls carry keys that must not travel on).
    // On: redirects are followed within http and https, never from https down to http.
    bool followRedirects = false;
};

// The server's answer, whatever its status.
struct HttpResponse {
    int status = 0;  // the HTTP status code; 0 when the answer was not HTTP
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const;  // case-insensitive, empty when absent
};

// A transport failure: no answer from the server at all.
class HttpError : public std::exception {
public:
    enum class Kind {
        unsupportedUrl,  // not an http or https address
        timedOut,        // the request's own time-out passed
        cancelled,       // the caller cancelled
        tooLarge,        // the answer passed maxBytes
        connection,      // refused, unreachable, reset, TLS failure …
    };
    HttpError(Kind kind, const QString& description);
    Kind kind() const { return m_kind; }
    QString errorDescription() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};

// The process's HTTP client over Qt Network.
//
// send() resolves with the server's answer for any status (a 404 or 500 is an answer, not an
// error) and throws HttpError when there is no answer. The time-out runs on the injected
// scheduler (Env::scheduler()), so tests control it; when it passes, or the token is cancelled,
// the exchange is aborted at once and its connection closed. Only http and https addresses are
// accepted, also for redirects. Header values (API keys) are never logged.
//
// Main thread only: the exchange itself runs in Qt's network thread and resumes the caller on the
// main thread.
class HttpClient {
public:
    static HttpClient& shared();

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Task<HttpResponse> send(HttpRequest request, CancelToken cancel = {});

    // Whether `url` may be sent to: http or https with a host.
    static bool isSupported(const QUrl& url);
    // `base` with `component` appended as path component(s), with exactly one slash between.
    static QUrl appendingPath(const QUrl& base, const QString& component);

private:
    QNetworkAccessManager* manager();
    QNetworkAccessManager* m_manager = nullptr;
};
