#include "llm/ProviderSupport.h"

#include "llm/LLMError.h"
#include "llm/WithTimeout.h"

#include <QJsonParseError>
#include <QStringDecoder>

#include <functional>

namespace ProviderSupport {

Task<HttpResponse> sendRacing(HttpRequest request)
{
    // Tasks are made in statements of their own and then awaited: g++ 12 destroys some temporaries
    // of a co_await expression twice (function objects passed by value among them).
    const double limit = request.timeout;
    std::function<Task<HttpResponse>(CancelToken)> exchange = [request](CancelToken cancel) {
        return HttpClient::shared().send(request, cancel);
    };
    Task<HttpResponse> pending = withTimeout<HttpResponse>(limit, std::move(exchange));
    co_return co_await std::move(pending);
}

QString bodyText(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
    return text;
}

QJsonDocument parseJson(const QByteArray& body)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonParseError(error.errorString());
    return document;
}

}  // namespace ProviderSupport
