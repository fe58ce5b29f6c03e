#include "platform/linux/X11KeyLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// After GoogleTest: X's macros (None, Bool …) would break its headers.
#include <X11/X.h>
#include <X11/keysym.h>

using X11KeyLayout::Key;
using X11KeyLayout::Symbol;
using X11KeyLayout::Table;

namespace {

// Excerpts of the server's map under each layout (xkeyboard-config's evdev key codes): the keys
// that type the symbols a paste, a copy and Return need, and what sits at their US positions.
// Keys with one group serve every group (the server's default wraps the group).
Key key(unsigned code, std::vector<std::vector<Symbol>> groups, bool modifier = false)
{
    Key k;
    k.keyCode = code;
    k.groups = std::move(groups);
    k.modifier = modifier;
    return k;
}

const std::vector<Key> kCommonKeys = {
    key(36, {{XK_Return}}),
    key(37, {{XK_Control_L}}, true),
    key(50, {{XK_Shift_L}}, true),
    key(118, {{XK_Insert}}),
    key(204, {{NoSymbol, XK_Alt_L}}, true),  // a modifier key no keyboard has: not spare
};

Table layout(std::vector<Key> keys)
{
    Table table;
    table.keys = kCommonKeys;
    table.keys.insert(table.keys.end(), keys.begin(), keys.end());
    return table;
}

const std::map<std::string, Table>& layouts()
{
    static const std::map<std::string, Table> all = {
        {"us", layout({key(38, {{XK_a, XK_A}}), key(54, {{XK_c, XK_C}}), key(55, {{XK_v, XK_V}}),
                       key(60, {{XK_period, XK_greater}})})},
        {"dvorak", layout({key(31, {{XK_c, XK_C}}), key(38, {{XK_a, XK_A}}), key(54, {{XK_j, XK_J}}),
                           key(55, {{XK_k, XK_K}}), key(60, {{XK_v, XK_V}})})},
        {"de", layout({key(29, {{XK_z, XK_Z}}), key(38, {{XK_a, XK_A}}), key(52, {{XK_y, XK_Y}}),
                       key(54, {{XK_c, XK_C}}), key(55, {{XK_v, XK_V}})})},
        {"fr", layout({key(24, {{XK_a, XK_A}}), key(38, {{XK_q, XK_Q}}), key(54, {{XK_c, XK_C}}),
                       key(55, {{XK_v, XK_V}})})},
        {"ru", layout({key(38, {{XK_Cyrillic_ef, XK_Cyrillic_EF}}), key(54, {{XK_Cyrillic_es, XK_Cyrillic_ES}}),
                       key(55, {{XK_Cyrillic_em, XK_Cyrillic_EM}})})},
        {"ru,us", layout({key(38, {{XK_Cyrillic_ef, XK_Cyrillic_EF}, {XK_a, XK_A}}),
                          key(54, {{XK_Cyrillic_es, XK_Cyrillic_ES}, {XK_c, XK_C}}),
                          key(55, {{XK_Cyrillic_em, XK_Cyrillic_EM}, {XK_v, XK_V}})})},
    };
    return all;
}

constexpr int kV = 9, kC = 8, kA = 0, kQ = 12, kReturn = 36, kInsert = 114;

std::optional<unsigned> keyForVirtualKey(const Table& table, unsigned group, int virtualKey)
{
    const auto symbol = X11KeyLayout::usSymbol(virtualKey);
    if (!symbol)
        return std::nullopt;
    // The US position is preferred, as X11KeyEvents asks.
    const std::map<int, unsigned> usPosition = {{kV, 55}, {kC, 54}, {kA, 38}, {kQ, 24}, {kReturn, 36}, {kInsert, 118}};
    return X11KeyLayout::keyFor(table, group, *symbol, usPosition.at(virtualKey));
}

TEST(X11KeyLayout, VirtualKeysMeanTheirUsSymbols)
{
    EXPECT_EQ(X11KeyLayout::usSymbol(kV), Symbol(XK_v));
    EXPECT_EQ(X11KeyLayout::usSymbol(kC), Symbol(XK_c));
    EXPECT_EQ(X11KeyLayout::usSymbol(kReturn), Symbol(XK_Return));
    EXPECT_EQ(X11KeyLayout::usSymbol(kInsert), Symbol(XK_Insert));  // the Help key's place
    EXPECT_EQ(X11KeyLayout::usSymbol(49), Symbol(XK_space));
    // Modifiers and the keypad go by position.
    EXPECT_EQ(X11KeyLayout::usSymbol(59), std::nullopt);
    EXPECT_EQ(X11KeyLayout::usSymbol(89), std::nullopt);
    EXPECT_EQ(X11KeyLayout::usSymbol(63), std::nullopt);  // fn: no key on a PC keyboard
}

TEST(X11KeyLayout, TheKeyTypingTheSymbolInTheCurrentGroupIsChosen)
{
    struct Case {
        const char* layout;
        unsigned group;
        int virtualKey;
        std::optional<unsigned> keyCode;  // nothing: no key of the group types it
    };
    const Case cases[] = {
        {"us", 0, kV, 55},       {"us", 0, kC, 54},      {"us", 0, kA, 38},
        {"us", 0, kReturn, 36},  {"us", 0, kInsert, 118},
        {"dvorak", 0, kV, 60},   {"dvorak", 0, kC, 31},  {"dvorak", 0, kA, 38},  {"dvorak", 0, kReturn, 36},
        {"de", 0, kV, 55},       {"de", 0, kC, 54},
        {"fr", 0, kA, 24},       {"fr", 0, kQ, 38},      {"fr", 0, kV, 55},
        {"ru", 0, kV, {}},       {"ru", 0, kC, {}},      {"ru", 0, kReturn, 36},  {"ru", 0, kInsert, 118},
        // The v key types a Cyrillic letter while the Russian group is active: not used.
        {"ru,us", 0, kV, {}},    {"ru,us", 0, kA, {}},   {"ru,us", 0, kReturn, 36},
        {"ru,us", 1, kV, 55},    {"ru,us", 1, kC, 54},   {"ru,us", 1, kReturn, 36}, {"ru,us", 1, kInsert, 118},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyForVirtualKey(layouts().at(c.layout), c.group, c.virtualKey), c.keyCode)
            << c.layout << " group " << c.group << ", virtual key " << c.virtualKey;
    }
}

TEST(X11KeyLayout, ThePreferredKeyWinsOverALowerOneAndOnlyTheFirstLevelCounts)
{
    Table table;
    table.keys = {key(20, {{XK_V, XK_v}}), key(30, {{XK_v, XK_V}}), key(55, {{XK_v, XK_V}})};
    EXPECT_EQ(X11KeyLayout::keyFor(table, 0, XK_v, 55u), 55u);
    EXPECT_EQ(X11KeyLayout::keyFor(table, 0, XK_v, 60u), 30u) << "key 20 types v only with Shift";
    EXPECT_EQ(X11KeyLayout::keyFor(table, 0, XK_v), 30u);
}

TEST(X11KeyLayout, AGroupBeyondAKeysOwnWrapsClampsOrRedirects)
{
    Key k = key(55, {{XK_a}, {XK_b}, {XK_c}});
    EXPECT_EQ(X11KeyLayout::effectiveGroup(k, 1), 1u);
    EXPECT_EQ(X11KeyLayout::effectiveGroup(k, 3), 0u);
    EXPECT_EQ(X11KeyLayout::effectiveGroup(k, 4), 1u);
    k.outOfRange = X11KeyLayout::OutOfRange::Clamp;
    EXPECT_EQ(X11KeyLayout::effectiveGroup(k, 3), 2u);
    k.outOfRange = X11KeyLayout::OutOfRange::Redirect;
    k.redirectGroup = 1;
    EXPECT_EQ(X11KeyLayout::effectiveGroup(k, 3), 1u);
    k.redirectGroup = 7;  // out of range itself: the first group
    EXPECT_EQ(X11KeyLayout::effectiveGroup(k, 3), 0u);
    EXPECT_EQ(X11KeyLayout::effectiveGroup(key(9, {}), 0), std::nullopt);
}

TEST(X11KeyLayout, ASpareKeyHasNoSymbolAndNoModifierAndIsNotTaken)
{
    Table table = layouts().at("ru");
    table.minKeyCode = 8;
    table.maxKeyCode = 255;
    table.keys.push_back(key(255, {{XK_F24}}));
    table.keys.push_back(key(254, {}, true));       // a modifier without symbols
    table.keys.push_back(key(253, {{NoSymbol}}));   // a key whose only level is empty: free
    EXPECT_EQ(X11KeyLayout::spareKey(table), 253u);
    EXPECT_EQ(X11KeyLayout::spareKey(table, {253}), 252u);

    Table full;
    full.minKeyCode = 250;
    full.maxKeyCode = 252;
    full.keys = {key(250, {{XK_a}}), key(251, {{XK_b}})};
    EXPECT_EQ(X11KeyLayout::spareKey(full), 252u);
    EXPECT_EQ(X11KeyLayout::spareKey(full, {252}), std::nullopt);
}

}  // namespace
