#include "platform/linux/NoSystemLanguageModel.h"

namespace {
QString reasonText()
{
    return QStringLiteral("This computer has no on-device language model.");
}
}  // namespace

bool NoSystemLanguageModel::isAvailable(QString* reason) const
{
    if (reason)
        *reason = reasonText();
    return false;
}

Task<SystemLanguageModel::Reply> NoSystemLanguageModel::respond(QString, QString, double, int)
{
    co_return Reply{false, QString(), reasonText()};
}
