/*
 * Unit tests for the shortcut value types: HotkeyAction raw names, ModifierKeys display and family
 * folding, Shortcut labels and matching, the default bindings, and the JSON form of a ShortcutMap.
 * ModifierKeys bits feed Shortcut, whose displayString shows sides only for a lone modifier.
 * Shortcuts::encode and decode turn the per-action map into compact JSON and back. A FakePlatform
 * is created in the tests whose key labels are looked up from a key code.
 */
#include "dictation/HotkeyAction.h"
#include "dictation/ModifierKeys.h"
#include "dictation/Shortcut.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

namespace {

using M = ModifierKeys;

// Builds a modifier-only shortcut that has neither a key code nor a label.
Shortcut modifierOnly(std::uint32_t bits)
{
    return Shortcut{ModifierKeys(bits), std::nullopt, std::nullopt};
}

TEST(HotkeyActionTest, RawValuesRoundTripAndUnknownIsNoAction)
{
    for (HotkeyAction action : HotkeyActions::all)
        EXPECT_EQ(HotkeyActions::fromRawValue(HotkeyActions::rawValue(action)), action);
    // The raw value is the exact enum spelling, and lookup is case-sensitive, so "PushToTalk"
    // finds nothing.
    EXPECT_EQ(HotkeyActions::rawValue(HotkeyAction::pushToTalk), "pushToTalk");
    EXPECT_FALSE(HotkeyActions::fromRawValue("foo").has_value());
    EXPECT_FALSE(HotkeyActions::fromRawValue("PushToTalk").has_value());
}

TEST(ModifierKeysTest, DisplayStrings)
{
    struct Case {
        std::uint32_t bits;
        bool sideSpecific;
        const char* expected;
    };
    // With sideSpecific set, a family shows its side only when exactly one side is held, and both
    // sides collapse to the plain name. Families always come out in the order Fn, Ctrl, Alt,
    // Shift, Super, whatever the bit order.
    const Case cases[] = {
        {M::rightControl, true, "Right Ctrl"},
        {M::rightControl, false, "Ctrl"},
        {M::leftOption | M::rightOption, true, "Alt"},
        {M::rightOption, true, "Right Alt"},
        {M::leftCommand | M::leftControl, false, "Ctrl Super"},
        {M::function | M::leftControl | M::leftOption | M::rightShift | M::rightCommand, true,
         "Fn Left Ctrl Left Alt Right Shift Right Super"},
        {M::function, true, "Fn"},
        {0, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModifierKeys(c.bits).displayString(c.sideSpecific), c.expected) << c.bits;
}

TEST(ModifierKeysTest, FamilyFormIsSideAgnostic)
{
    // familyForm maps each held family to its left-side bit, so both Alt keys fold into one bit,
    // and fn survives unchanged.
    EXPECT_EQ(ModifierKeys(M::rightControl | M::rightShift).familyForm(), ModifierKeys(M::leftControl | M::leftShift));
    EXPECT_EQ(ModifierKeys(M::leftOption | M::rightOption | M::function).familyForm(),
              ModifierKeys(M::leftOption | M::function));
    // fromFlags keeps only the recognised modifier bits and drops the high bits set here.
    EXPECT_EQ(ModifierKeys::fromFlags(0xFFFF0000ull | M::rightCommand), ModifierKeys(M::rightCommand));
}

TEST(ShortcutTest, DisplayStrings)
{
    FakePlatform platform;
    struct Case {
        Shortcut shortcut;
        const char* expected;
    };
    // A single modifier keeps its side, two or more lose it, and no modifiers reads "None". A
    // missing key label is rebuilt from the key code, so 9 still shows V.
    const Case cases[] = {
        {modifierOnly(M::rightControl), "Right Ctrl"},
        {modifierOnly(M::rightControl | M::rightShift), "Ctrl Shift"},
        {modifierOnly(M::leftControl | M::leftOption), "Ctrl Alt"},
        {modifierOnly(0), "None"},
        {Shortcut{ModifierKeys(M::leftCommand | M::leftControl), 9, QStringLiteral("V")}, "Ctrl Super V"},
        {Shortcut{ModifierKeys(M::leftCommand | M::leftControl), 9, std::nullopt}, "Ctrl Super V"},
        {Shortcut{ModifierKeys(), 96, QStringLiteral("F5")}, "F5"},
        {Shortcut{ModifierKeys(M::leftCommand), 53, std::nullopt}, "Super Esc"},
        {Shortcut{ModifierKeys(M::function | M::leftControl), 123, std::nullopt}, "Fn Ctrl ←"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shortcut.displayString(), c.expected);
}

TEST(ShortcutTest, LabelsPreferFixedNamesThenLayoutThenCode)
{
    FakePlatform platform;
    EXPECT_EQ(Shortcut::label(49), "Space");
    EXPECT_EQ(Shortcut::label(122), "F1");
    EXPECT_EQ(Shortcut::label(9), "V");
    // Key code 93 has no name from either source here, so it falls back to "Key" plus the number.
    EXPECT_EQ(Shortcut::label(93), "Key 93");
}

TEST(ShortcutTest, MatchesModifiersSingleKeyExactlyCombinationByFamily)
{
    struct Case {
        std::uint32_t binding;
        std::uint32_t pressed;
        bool matches;
    };
    // A lone-modifier binding matches only that exact set with nothing else held. A combination
    // compares by family, so the other side or an extra key of a held family still matches, but a
    // missing family does not. An empty binding or an empty press never matches.
    const Case cases[] = {
        {M::rightOption, M::rightOption, true},
        {M::rightOption, M::leftOption, false},
        // Both Alt keys held are not "Right Alt alone" (the live matching rule holds here too).
        {M::rightOption, M::leftOption | M::rightOption, false},
        {M::rightControl, M::rightControl | M::function, false},
        {M::function, M::function, true},
        {M::leftControl | M::leftOption, M::rightControl | M::rightOption, true},
        {M::leftControl | M::leftOption, M::leftControl | M::leftOption | M::rightOption, true},
        {M::rightControl | M::rightShift, M::leftControl | M::leftShift, true},
        {M::rightControl | M::rightShift, M::rightControl, false},
        {0, 0, false},
        {0, M::leftShift, false},
        {M::leftShift, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifierOnly(c.binding).matchesModifiers(ModifierKeys(c.pressed)), c.matches)
            << std::hex << c.binding << " vs " << c.pressed;
    const Shortcut keyShortcut{ModifierKeys(M::leftControl), 9, QStringLiteral("V")};
    // A shortcut with a key code never fires on its modifiers alone.
    EXPECT_FALSE(keyShortcut.matchesModifiers(ModifierKeys(M::leftControl)));
}

TEST(ShortcutTest, DefaultsUseRightCtrlAndSuperV)
{
    const ShortcutMap defaults = Shortcuts::defaults();
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_EQ(defaults.at(HotkeyAction::pushToTalk).displayString(), "Right Ctrl");
    EXPECT_EQ(defaults.at(HotkeyAction::commandMode).modifiers, ModifierKeys(M::rightControl | M::rightShift));
    EXPECT_EQ(defaults.at(HotkeyAction::pasteLast).displayString(), "Ctrl Super V");
    // handsFree has no default, which is why the map holds three entries.
    EXPECT_FALSE(defaults.count(HotkeyAction::handsFree));
}

TEST(ShortcutTest, JsonRoundTripAndStoredForm)
{
    const QByteArray json = Shortcuts::encode(Shortcuts::defaults());
    // Members come out in key order with no whitespace, the label is stored beside the key code,
    // and modifiers are written as raw bits: Right Ctrl is 32, and Right Ctrl plus Right Shift is
    // 160.
    EXPECT_EQ(json, R"({"commandMode":{"modifiers":160},"pasteLast":{"keyCode":9,"keyLabel":"V","modifiers":17},)"
                    R"("pushToTalk":{"modifiers":32}})");
    EXPECT_EQ(Shortcuts::decode(json), Shortcuts::defaults());

    ShortcutMap custom;
    custom[HotkeyAction::handsFree] = Shortcut{ModifierKeys(M::function), 96, QStringLiteral("F5")};
    custom[HotkeyAction::pushToTalk] = modifierOnly(M::rightOption);
    EXPECT_EQ(Shortcuts::decode(Shortcuts::encode(custom)), custom);
    // An empty object decodes to an empty map rather than failing.
    EXPECT_EQ(Shortcuts::decode("{}"), ShortcutMap{});
}

TEST(ShortcutTest, DecodingDropsUnknownMembersAndRefusesBadData)
{
    // Unknown members are skipped, even non-object ones such as "bar":7, and the known one still
    // decodes, with 256 read as the fn bit.
    const auto withFoo = Shortcuts::decode(R"({"foo":{"modifiers":1},"pushToTalk":{"modifiers":256},"bar":7})");
    ASSERT_TRUE(withFoo.has_value());
    EXPECT_EQ(withFoo->size(), 1u);
    EXPECT_EQ(withFoo->at(HotkeyAction::pushToTalk), modifierOnly(M::function));

    // A malformed known entry fails the whole decode: a non-object, missing, string or negative
    // modifiers, an out-of-range key code such as 70000, or a non-string label. So does input that
    // is not a JSON object.
    const char* refused[] = {
        "[1,2]",
        "\"pushToTalk\"",
        "not json",
        "",
        R"({"pushToTalk":{"keyCode":9}})",
        R"({"pushToTalk":{"modifiers":"32"}})",
        R"({"pushToTalk":{"modifiers":-1}})",
        R"({"pushToTalk":{"modifiers":32,"keyCode":70000}})",
        R"({"pushToTalk":{"modifiers":32,"keyLabel":5}})",
        R"({"pushToTalk":3})",
    };
    for (const char* json : refused)
        EXPECT_FALSE(Shortcuts::decode(json).has_value()) << json;
}

}  // namespace
