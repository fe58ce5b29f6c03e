/*
 * Chooses key codes from a Table that snapshots the keyboard map. keyFor finds a key whose first
 * level types a symbol in the current group, using effectiveGroup to resolve which of the key's
 * groups applies. spareKey picks an unused key code to borrow, and usSymbol gives a virtual key's
 * US first-level symbol by way of X11KeyMap. All of this works on the tables passed in, with no
 * display.
 */
#include "platform/linux/X11KeyLayout.h"

#include "platform/linux/X11KeyMap.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>

namespace X11KeyLayout {
namespace {

// (X key code, the symbol of its first level on a US layout). The keys absent here are posted by
// position (see usSymbol).
constexpr std::pair<unsigned, Symbol> kUsSymbols[] = {
    {9, XK_Escape},
    {10, XK_1}, {11, XK_2}, {12, XK_3}, {13, XK_4}, {14, XK_5},
    {15, XK_6}, {16, XK_7}, {17, XK_8}, {18, XK_9}, {19, XK_0},
    {20, XK_minus}, {21, XK_equal}, {22, XK_BackSpace}, {23, XK_Tab},
    {24, XK_q}, {25, XK_w}, {26, XK_e}, {27, XK_r}, {28, XK_t},
    {29, XK_y}, {30, XK_u}, {31, XK_i}, {32, XK_o}, {33, XK_p},
    {34, XK_bracketleft}, {35, XK_bracketright}, {36, XK_Return},
    {38, XK_a}, {39, XK_s}, {40, XK_d}, {41, XK_f}, {42, XK_g},
    {43, XK_h}, {44, XK_j}, {45, XK_k}, {46, XK_l},
    {47, XK_semicolon}, {48, XK_apostrophe}, {49, XK_grave}, {51, XK_backslash},
    {52, XK_z}, {53, XK_x}, {54, XK_c}, {55, XK_v}, {56, XK_b}, {57, XK_n}, {58, XK_m},
    {59, XK_comma}, {60, XK_period}, {61, XK_slash}, {65, XK_space},
    {67, XK_F1}, {68, XK_F2}, {69, XK_F3}, {70, XK_F4}, {71, XK_F5},
    {72, XK_F6}, {73, XK_F7}, {74, XK_F8}, {75, XK_F9}, {76, XK_F10},
    {95, XK_F11}, {96, XK_F12},
    {110, XK_Home}, {111, XK_Up}, {112, XK_Prior}, {113, XK_Left}, {114, XK_Right},
    {115, XK_End}, {116, XK_Down}, {117, XK_Next}, {118, XK_Insert}, {119, XK_Delete},
    {135, XK_Menu},
    {191, XK_F13}, {192, XK_F14}, {193, XK_F15}, {194, XK_F16},
    {195, XK_F17}, {196, XK_F18}, {197, XK_F19}, {198, XK_F20},
};

// Linear search over unsorted keys; a key code absent from the table yields null.
const Key* findKey(const Table& table, unsigned keyCode)
{
    for (const Key& key : table.keys) {
        if (key.keyCode == keyCode)
            return &key;
    }
    return nullptr;
}

// Only the first level counts, so a symbol on a shifted level is not matched, and a key without
// groups never matches.
bool typesAtFirstLevel(const Key& key, unsigned group, Symbol symbol)
{
    const std::optional<unsigned> used = effectiveGroup(key, group);
    if (!used)
        return false;
    const std::vector<Symbol>& levels = key.groups[*used];
    return !levels.empty() && levels.front() == symbol;
}

// A key whose groups hold only NoSymbol counts as having no symbols.
bool hasSymbols(const Key& key)
{
    return std::any_of(key.groups.begin(), key.groups.end(), [](const std::vector<Symbol>& levels) {
        return std::any_of(levels.begin(), levels.end(), [](Symbol s) { return s != NoSymbol; });
    });
}

}  // namespace

std::optional<Symbol> usSymbol(int virtualKey)
{
    // The chain is virtual key, then X key code, then US symbol. For example, virtual key 9 gives
    // X key code 55, whose entry is XK_v; keys absent from kUsSymbols, such as modifiers, give
    // nothing.
    const std::optional<unsigned> keyCode = X11KeyMap::xKeyCode(virtualKey);
    if (!keyCode)
        return std::nullopt;
    for (const auto& [code, symbol] : kUsSymbols) {
        if (code == *keyCode)
            return symbol;
    }
    return std::nullopt;
}

std::optional<unsigned> effectiveGroup(const Key& key, unsigned group)
{
    // Example: a key with 3 groups while the current group is 4. Clamp gives 2, Wrap gives 4 % 3 =
    // 1, and Redirect gives its target, or 0 when the target is 3 or more.
    const auto count = unsigned(key.groups.size());
    if (count == 0)
        return std::nullopt;
    if (group < count)
        return group;
    switch (key.outOfRange) {
    case OutOfRange::Clamp: return count - 1;
    case OutOfRange::Redirect: return key.redirectGroup < count ? key.redirectGroup : 0;
    case OutOfRange::Wrap: break;
    }
    return group % count;
}

std::optional<unsigned> keyFor(const Table& table, unsigned group, Symbol symbol, std::optional<unsigned> preferred)
{
    if (symbol == NoSymbol)
        return std::nullopt;
    // The preferred key wins even when a lower key code also types the symbol. Otherwise the
    // lowest matching key code is returned, so table order does not matter.
    if (preferred) {
        if (const Key* key = findKey(table, *preferred); key && typesAtFirstLevel(*key, group, symbol))
            return preferred;
    }
    std::optional<unsigned> lowest;
    for (const Key& key : table.keys) {
        if (typesAtFirstLevel(key, group, symbol) && (!lowest || key.keyCode < *lowest))
            lowest = key.keyCode;
    }
    return lowest;
}

std::optional<unsigned> spareKey(const Table& table, const std::set<unsigned>& taken)
{
    // Scans downward from at most 255 to at least 8; since the lower bound is never below 8, the
    // unsigned counter cannot wrap. A key code missing from the table, or present with neither
    // symbols nor a modifier, is free.
    for (unsigned keyCode = std::min(table.maxKeyCode, 255u); keyCode >= std::max(table.minKeyCode, 8u); --keyCode) {
        if (taken.count(keyCode))
            continue;
        const Key* key = findKey(table, keyCode);
        if (!key || (!hasSymbols(*key) && !key->modifier))
            return keyCode;
    }
    return std::nullopt;
}

}  // namespace X11KeyLayout
