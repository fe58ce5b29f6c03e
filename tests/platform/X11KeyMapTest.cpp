#include "platform/linux/X11KeyMap.h"

#include <gtest/gtest.h>

namespace {

TEST(X11KeyMap, EveryMappedKeyTranslatesBack)
{
    int mapped = 0;
    for (unsigned x = 8; x < 256; ++x) {
        const auto virtualKey = X11KeyMap::virtualKey(x);
        if (!virtualKey)
            continue;
        ++mapped;
        const auto back = X11KeyMap::xKeyCode(*virtualKey);
        ASSERT_TRUE(back) << "X key " << x;
        EXPECT_EQ(X11KeyMap::virtualKey(*back), virtualKey) << "X key " << x;
    }
    EXPECT_GT(mapped, 100);
}

TEST(X11KeyMap, KeysTheShortcutsUse)
{
    struct Case {
        unsigned x;
        int virtualKey;
    };
    const Case cases[] = {
        {9, 53},    // Esc
        {55, 9},    // V
        {38, 0},    // A
        {36, 36},   // Return
        {65, 49},   // Space
        {37, 59},   // left Ctrl
        {105, 62},  // right Ctrl
        {50, 56},   // left Shift
        {62, 60},   // right Shift
        {64, 58},   // left Alt
        {108, 61},  // right Alt
        {133, 55},  // left Super
        {134, 54},  // right Super
        {67, 122},  // F1
        {96, 111},  // F12
        {191, 105}, // F13
        {198, 90},  // F20
        {113, 123}, // Left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11KeyMap::virtualKey(c.x), c.virtualKey) << "X key " << c.x;
        EXPECT_EQ(X11KeyMap::xKeyCode(c.virtualKey), c.x) << "virtual key " << c.virtualKey;
    }
    EXPECT_FALSE(X11KeyMap::virtualKey(0));
    EXPECT_FALSE(X11KeyMap::virtualKey(300));
    EXPECT_FALSE(X11KeyMap::xKeyCode(63)) << "a PC keyboard has no fn key";
    EXPECT_FALSE(X11KeyMap::xKeyCode(-1));
}

TEST(X11KeyMap, ModifierBitsAreOnePerPhysicalKey)
{
    struct Case {
        int virtualKey;
        std::uint64_t bit;
    };
    // The values of the stored shortcut format: left/right Command, Option, Control, Shift, fn.
    const Case cases[] = {
        {55, 0x001}, {54, 0x002}, {58, 0x004}, {61, 0x008}, {59, 0x010},
        {62, 0x020}, {56, 0x040}, {60, 0x080}, {63, 0x100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11KeyMap::modifierBit(c.virtualKey), c.bit) << c.virtualKey;
        EXPECT_TRUE(X11KeyMap::isModifierKey(c.virtualKey));
        EXPECT_EQ(X11KeyMap::modifierKeyForBit(c.bit), c.virtualKey);
    }
    EXPECT_EQ(X11KeyMap::modifierBit(9), 0u);
    EXPECT_FALSE(X11KeyMap::isModifierKey(9));
    EXPECT_TRUE(X11KeyMap::isModifierKey(57)) << "Caps Lock changes flags, it is not a key press";
    EXPECT_EQ(X11KeyMap::modifierBit(57), 0u);
}

TEST(X11KeyMap, FamilyFlagsStandForTheLeftKeyUnlessASideIsGiven)
{
    struct Case {
        std::uint64_t flags;
        std::uint64_t sides;
    };
    const Case cases[] = {
        {0x40000, 0x010},            // Control → left Ctrl
        {0x40000 | 0x20000, 0x050},  // Control + Shift → left Ctrl + left Shift
        {0x40000 | 0x020, 0x020},    // Control with right Ctrl named → right Ctrl only
        {0x100000, 0x001},           // Command → left Super
        {0x80000, 0x004},            // Option → left Alt
        {0x011, 0x011},              // side bits pass as they are
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11KeyMap::sideBits(c.flags), c.sides) << std::hex << c.flags;
}

}  // namespace
