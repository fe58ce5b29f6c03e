#pragma once

// Pieces the HTTP-based providers share. Internal to the providers.

#include "llm/HttpClient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace ProviderSupport {

// Sends `request` through the shared HTTP client inside withTimeout(request.timeout).
Task<HttpResponse> sendRacing(HttpRequest request);

// The body as UTF-8 text, or the empty text when it is not valid UTF-8.
QString bodyText(const QByteArray& body);

// The body parsed as JSON; throws JsonParseError with the parser's explanation.
QJsonDocument parseJson(const QByteArray& body);

}  // namespace ProviderSupport
