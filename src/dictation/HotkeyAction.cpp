#include "dictation/HotkeyAction.h"

QString HotkeyActions::rawValue(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::pushToTalk:
        return QStringLiteral("pushToTalk");
    case HotkeyAction::handsFree:
        return QStringLiteral("handsFree");
    case HotkeyAction::commandMode:
        return QStringLiteral("commandMode");
    case HotkeyAction::pasteLast:
        return QStringLiteral("pasteLast");
    }
    return {};
}

std::optional<HotkeyAction> HotkeyActions::fromRawValue(const QString& raw)
{
    for (HotkeyAction action : all) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}
