#include "dictation/Shortcut.h"

#include "base/Json.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

struct KeyName {
    std::uint16_t code;
    const char* label;
};

// Keys whose names do not depend on the keyboard layout.
constexpr KeyName kSpecialKeys[] = {
    {49, "Space"}, {36, "Return"}, {48, "Tab"}, {53, "Esc"}, {51, "Delete"}, {117, "⌦"},
    {123, "←"}, {124, "→"}, {126, "↑"}, {125, "↓"}, {115, "Home"}, {119, "End"},
    {116, "Page Up"}, {121, "Page Down"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"},
    {96, "F5"}, {97, "F6"}, {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"},
    {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"}, {106, "F16"},
    {64, "F17"}, {79, "F18"}, {80, "F19"}, {90, "F20"}, {57, "Caps Lock"}, {76, "Enter"},
};

constexpr std::uint16_t kFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                           103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

// What each key types on a US layout, used when the keyboard backend cannot tell us what the
// current layout puts there.
constexpr KeyName kUsLayout[] = {
    {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"},
    {9, "V"}, {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"},
    {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="}, {25, "9"},
    {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"}, {33, "["},
    {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"}, {42, "\\"},
    {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {50, "`"},
    {65, "."}, {67, "*"}, {69, "+"}, {75, "/"}, {78, "-"}, {81, "="}, {82, "0"}, {83, "1"},
    {84, "2"}, {85, "3"}, {86, "4"}, {87, "5"}, {88, "6"}, {89, "7"}, {91, "8"}, {92, "9"},
};

std::optional<QString> translate(std::uint16_t keyCode)
{
    if (KeyEvents* keys = Platform::current().keyEvents) {
        if (std::optional<QString> text = keys->keyLabel(keyCode); text && !text->isEmpty())
            return text->toUpper();
    }
    for (const KeyName& key : kUsLayout) {
        if (key.code == keyCode)
            return QString::fromUtf8(key.label);
    }
    return std::nullopt;
}

std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d < 0 || d > double(max) || std::floor(d) != d)
        return std::nullopt;
    return qint64(d);
}

}  // namespace

QString Shortcut::displayString() const
{
    if (isModifierOnly()) {
        const QString text = modifiers.displayString(modifiers.bitCount() == 1);
        return text.isEmpty() ? QStringLiteral("None") : text;
    }
    const QString key = keyLabel ? *keyLabel : label(*keyCode);
    const QString mods = modifiers.displayString(false);
    return mods.isEmpty() ? key : mods + QLatin1Char(' ') + key;
}

bool Shortcut::matchesModifiers(ModifierKeys pressed) const
{
    if (!isModifierOnly() || modifiers.isEmpty() || pressed.isEmpty())
        return false;
    if (modifiers.bitCount() == 1)
        return pressed == modifiers;
    return pressed.familyForm() == modifiers.familyForm();
}

QString Shortcut::label(std::uint16_t keyCode)
{
    for (const KeyName& key : kSpecialKeys) {
        if (key.code == keyCode)
            return QString::fromUtf8(key.label);
    }
    if (std::optional<QString> text = translate(keyCode))
        return *text;
    return QStringLiteral("Key %1").arg(keyCode);
}

ShortcutMap Shortcuts::defaults()
{
    return {
        {HotkeyAction::pushToTalk, Shortcut{ModifierKeys(ModifierKeys::rightControl), {}, {}}},
        {HotkeyAction::commandMode,
         Shortcut{ModifierKeys(ModifierKeys::rightControl | ModifierKeys::rightShift), {}, {}}},
        {HotkeyAction::pasteLast,
         Shortcut{ModifierKeys(ModifierKeys::leftCommand | ModifierKeys::leftControl), 9, QStringLiteral("V")}},
    };
}

QByteArray Shortcuts::encode(const ShortcutMap& shortcuts)
{
    QJsonObject root;
    for (const auto& [action, shortcut] : shortcuts) {
        QJsonObject object{{QStringLiteral("modifiers"), qint64(shortcut.modifiers.rawValue)}};
        if (shortcut.keyCode)
            object.insert(QStringLiteral("keyCode"), int(*shortcut.keyCode));
        if (shortcut.keyLabel)
            object.insert(QStringLiteral("keyLabel"), *shortcut.keyLabel);
        root.insert(HotkeyActions::rawValue(action), object);
    }
    return Json::compact(root);
}

std::optional<ShortcutMap> Shortcuts::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    ShortcutMap shortcuts;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::optional<HotkeyAction> action = HotkeyActions::fromRawValue(it.key());
        if (!action)
            continue;
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject object = it.value().toObject();
        Shortcut shortcut;
        const std::optional<qint64> modifiers = wholeNumber(object.value(QStringLiteral("modifiers")), 0xFFFFFFFF);
        if (!modifiers)
            return std::nullopt;
        shortcut.modifiers = ModifierKeys(std::uint32_t(*modifiers));
        const QJsonValue keyCode = object.value(QStringLiteral("keyCode"));
        if (!keyCode.isUndefined() && !keyCode.isNull()) {
            const std::optional<qint64> code = wholeNumber(keyCode, 0xFFFF);
            if (!code)
                return std::nullopt;
            shortcut.keyCode = std::uint16_t(*code);
        }
        const QJsonValue keyLabel = object.value(QStringLiteral("keyLabel"));
        if (!keyLabel.isUndefined() && !keyLabel.isNull()) {
            if (!keyLabel.isString())
                return std::nullopt;
            shortcut.keyLabel = keyLabel.toString();
        }
        shortcuts[*action] = shortcut;
    }
    return shortcuts;
}

bool Shortcuts::isFunctionKey(std::uint16_t keyCode)
{
    for (std::uint16_t code : kFunctionKeys) {
        if (code == keyCode)
            return true;
    }
    return false;
}
