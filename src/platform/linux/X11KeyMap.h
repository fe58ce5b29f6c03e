#pragma once

#include <cstdint>
#include <optional>

// Translation between X key codes and the core's virtual key codes (the macOS numbering), and the
// modifier flag bits the keyboard backend reports.
//
// X key codes under the evdev keymap (every current X server and Xvfb) name physical key
// positions, as the virtual key codes do, so one fixed table serves every layout: the key right of
// Tab is 12 ("Q" on a US layout) wherever the layout puts another letter there.
namespace X11KeyMap {

// Flag bits, one per physical modifier key (the values of `ModifierKeys`).
constexpr std::uint64_t leftCommand = 0x001;
constexpr std::uint64_t rightCommand = 0x002;
constexpr std::uint64_t leftOption = 0x004;
constexpr std::uint64_t rightOption = 0x008;
constexpr std::uint64_t leftControl = 0x010;
constexpr std::uint64_t rightControl = 0x020;
constexpr std::uint64_t leftShift = 0x040;
constexpr std::uint64_t rightShift = 0x080;
constexpr std::uint64_t function = 0x100;

constexpr std::uint64_t commandFamily = leftCommand | rightCommand;
constexpr std::uint64_t optionFamily = leftOption | rightOption;
constexpr std::uint64_t controlFamily = leftControl | rightControl;
constexpr std::uint64_t shiftFamily = leftShift | rightShift;

// Family-wide flags a caller may give instead of side bits (the device-independent flags of the
// key-event vocabulary): each stands for the left key of its family.
constexpr std::uint64_t anyShift = 0x20000;
constexpr std::uint64_t anyControl = 0x40000;
constexpr std::uint64_t anyOption = 0x80000;
constexpr std::uint64_t anyCommand = 0x100000;
constexpr std::uint64_t anyFunction = 0x800000;

// The side bits of a flags word: its own, plus the left key of each family named only by its
// family-wide flag.
std::uint64_t sideBits(std::uint64_t flags);

// Virtual key codes of keys the backend itself needs.
constexpr int escapeKey = 53;
constexpr int leftControlKey = 59;
constexpr int rightControlKey = 62;
constexpr int leftShiftKey = 56;
constexpr int rightShiftKey = 60;
constexpr int leftOptionKey = 58;
constexpr int rightOptionKey = 61;
constexpr int leftCommandKey = 55;
constexpr int rightCommandKey = 54;
constexpr int capsLockKey = 57;
constexpr int functionKey = 63;

// The virtual key code of an X key code, or nothing for a key without one.
std::optional<int> virtualKey(unsigned xKeyCode);
// The X key code of a virtual key code, or nothing for a key a PC keyboard does not have.
std::optional<unsigned> xKeyCode(int virtualKey);

// The flag bit a modifier key sets while held (0 for every other key, Caps Lock included).
std::uint64_t modifierBit(int virtualKey);
// Whether the key is a modifier, reported as a flags change rather than a key press.
bool isModifierKey(int virtualKey);

// The virtual key code of the key that holds a modifier bit (the left one for a family).
int modifierKeyForBit(std::uint64_t bit);

}  // namespace X11KeyMap
