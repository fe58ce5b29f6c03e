/*
 * Translates between X key codes and virtual key codes through one fixed pair table, from which
 * two lookup arrays are built at compile time. It also maps modifier virtual keys to and from
 * their flag bits. virtualKey and xKeyCode index the arrays and return nothing for unlisted codes.
 * sideBits turns family-wide flags into the left key's side bit, and modifierKeyForBit returns the
 * key that holds a side bit.
 */
#include "platform/linux/X11KeyMap.h"

#include <array>
#include <utility>

namespace X11KeyMap {
namespace {

// (X key code, virtual key code). X key codes are evdev codes plus 8.
constexpr std::pair<unsigned, int> kTable[] = {
    {9, 53},    // Escape
    {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 23}, {15, 22}, {16, 26}, {17, 28}, {18, 25}, {19, 29},  // 1…0
    {20, 27},   // minus
    {21, 24},   // equal
    {22, 51},   // BackSpace (Delete)
    {23, 48},   // Tab
    {24, 12}, {25, 13}, {26, 14}, {27, 15}, {28, 17}, {29, 16}, {30, 32}, {31, 34}, {32, 31}, {33, 35},  // q…p
    {34, 33},   // bracketleft
    {35, 30},   // bracketright
    {36, 36},   // Return
    {37, 59},   // Control_L
    {38, 0}, {39, 1}, {40, 2}, {41, 3}, {42, 5}, {43, 4}, {44, 38}, {45, 40}, {46, 37},  // a…l
    {47, 41},   // semicolon
    {48, 39},   // apostrophe
    {49, 50},   // grave
    {50, 56},   // Shift_L
    {51, 42},   // backslash
    {52, 6}, {53, 7}, {54, 8}, {55, 9}, {56, 11}, {57, 45}, {58, 46},  // z…m
    {59, 43},   // comma
    {60, 47},   // period
    {61, 44},   // slash
    {62, 60},   // Shift_R
    {63, 67},   // KP_Multiply
    {64, 58},   // Alt_L
    {65, 49},   // space
    {66, 57},   // Caps_Lock
    {67, 122}, {68, 120}, {69, 99}, {70, 118}, {71, 96}, {72, 97}, {73, 98}, {74, 100}, {75, 101}, {76, 109},  // F1…F10
    {77, 71},   // Num_Lock (keypad Clear)
    {79, 89}, {80, 91}, {81, 92},  // KP 7 8 9
    {82, 78},   // KP_Subtract
    {83, 86}, {84, 87}, {85, 88},  // KP 4 5 6
    {86, 69},   // KP_Add
    {87, 83}, {88, 84}, {89, 85},  // KP 1 2 3
    {90, 82},   // KP 0
    {91, 65},   // KP_Decimal
    {94, 10},   // the ISO key left of Z
    {95, 103},  // F11
    {96, 111},  // F12
    {104, 76},  // KP_Enter
    {105, 62},  // Control_R
    {106, 75},  // KP_Divide
    {108, 61},  // Alt_R (AltGr)
    {110, 115}, // Home
    {111, 126}, // Up
    {112, 116}, // Prior
    {113, 123}, // Left
    {114, 124}, // Right
    {115, 119}, // End
    {116, 125}, // Down
    {117, 121}, // Next
    {118, 114}, // Insert (Help)
    {119, 117}, // Delete (forward delete)
    {121, 74},  // AudioMute
    {122, 73},  // AudioLowerVolume
    {123, 72},  // AudioRaiseVolume
    {125, 81},  // KP_Equal
    {133, 55},  // Super_L
    {134, 54},  // Super_R
    {135, 110}, // Menu
    {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90},  // F13…F20
};

// Indexed by X key code 0..255; codes not in kTable hold -1.
constexpr std::array<int, 256> buildForward()
{
    std::array<int, 256> forward{};
    for (int& v : forward)
        v = -1;
    for (const auto& [x, vk] : kTable)
        forward[x] = vk;
    return forward;
}

// Indexed by virtual key 0..127; if two X key codes share a virtual key, the first one listed
// wins.
constexpr std::array<int, 128> buildBackward()
{
    std::array<int, 128> backward{};
    for (int& v : backward)
        v = -1;
    for (const auto& [x, vk] : kTable) {
        if (backward[vk] < 0)
            backward[vk] = int(x);
    }
    return backward;
}

constexpr auto kForward = buildForward();
constexpr auto kBackward = buildBackward();

}  // namespace

std::optional<int> virtualKey(unsigned xKeyCode)
{
    // Any unsigned input is bounds-checked. For example, 55 gives 9, while 78, which is not
    // listed, gives nothing.
    if (xKeyCode >= kForward.size() || kForward[xKeyCode] < 0)
        return std::nullopt;
    return kForward[xKeyCode];
}

std::optional<unsigned> xKeyCode(int virtualKey)
{
    // For example, 9 gives 55. Negative values, values of 128 and above, and unlisted virtual keys
    // give nothing.
    if (virtualKey < 0 || virtualKey >= int(kBackward.size()) || kBackward[virtualKey] < 0)
        return std::nullopt;
    return unsigned(kBackward[virtualKey]);
}

// Only the eight side keys and the function key have a bit; Caps Lock gives 0, which isModifierKey
// adds back.
std::uint64_t modifierBit(int virtualKey)
{
    switch (virtualKey) {
    case leftCommandKey: return leftCommand;
    case rightCommandKey: return rightCommand;
    case leftOptionKey: return leftOption;
    case rightOptionKey: return rightOption;
    case leftControlKey: return leftControl;
    case rightControlKey: return rightControl;
    case leftShiftKey: return leftShift;
    case rightShiftKey: return rightShift;
    case functionKey: return function;
    default: return 0;
    }
}

bool isModifierKey(int virtualKey)
{
    return modifierBit(virtualKey) != 0 || virtualKey == capsLockKey;
}

std::uint64_t sideBits(std::uint64_t flags)
{
    // Keeps the nine side bits, 0x001 through 0x100. Then, for each family whose family-wide flag
    // is set while neither of its side bits is, it adds the left key's bit. For example, anyShift
    // | rightControl (0x20020) gives 0x060, while anyControl | rightControl gives only 0x020.
    std::uint64_t sides = flags & 0x1FF;
    const struct {
        std::uint64_t any;
        std::uint64_t family;
        std::uint64_t left;
    } families[] = {
        {anyShift, shiftFamily, leftShift},
        {anyControl, controlFamily, leftControl},
        {anyOption, optionFamily, leftOption},
        {anyCommand, commandFamily, leftCommand},
        {anyFunction, function, function},
    };
    for (const auto& f : families) {
        if ((flags & f.any) && !(sides & f.family))
            sides |= f.left;
    }
    return sides;
}

// Reverses modifierBit for single side bits; any other value, combined bits included, gives
// functionKey.
int modifierKeyForBit(std::uint64_t bit)
{
    switch (bit) {
    case leftCommand: return leftCommandKey;
    case rightCommand: return rightCommandKey;
    case leftOption: return leftOptionKey;
    case rightOption: return rightOptionKey;
    case leftControl: return leftControlKey;
    case rightControl: return rightControlKey;
    case leftShift: return leftShiftKey;
    case rightShift: return rightShiftKey;
    default: return functionKey;
    }
}

}  // namespace X11KeyMap
