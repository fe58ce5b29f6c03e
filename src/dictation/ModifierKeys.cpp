#include "dictation/ModifierKeys.h"

#include <QStringList>

#include <bit>

namespace {

struct Family {
    std::uint32_t left;
    std::uint32_t right;
    const char* label;
};

// Display order: Ctrl, Alt, Shift, Super (after Fn).
constexpr Family kFamilies[] = {
    {ModifierKeys::leftControl, ModifierKeys::rightControl, "Ctrl"},
    {ModifierKeys::leftOption, ModifierKeys::rightOption, "Alt"},
    {ModifierKeys::leftShift, ModifierKeys::rightShift, "Shift"},
    {ModifierKeys::leftCommand, ModifierKeys::rightCommand, "Super"},
};

}  // namespace

int ModifierKeys::bitCount() const
{
    return std::popcount(rawValue);
}

ModifierKeys ModifierKeys::familyForm() const
{
    std::uint32_t form = rawValue & function;
    for (const Family& family : kFamilies) {
        if (rawValue & (family.left | family.right))
            form |= family.left;
    }
    return ModifierKeys(form);
}

QString ModifierKeys::displayString(bool sideSpecific) const
{
    QStringList parts;
    if (rawValue & function)
        parts << QStringLiteral("Fn");
    for (const Family& family : kFamilies) {
        const bool left = rawValue & family.left;
        const bool right = rawValue & family.right;
        if (!left && !right)
            continue;
        const QString label = QString::fromLatin1(family.label);
        if (sideSpecific && left != right)
            parts << (left ? QStringLiteral("Left ") : QStringLiteral("Right ")) + label;
        else
            parts << label;
    }
    return parts.join(QLatin1Char(' '));
}
