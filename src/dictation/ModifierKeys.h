#pragma once

#include <QString>

#include <cstdint>

// The modifier keys held for a shortcut, one bit per physical key so that a shortcut can insist on
// the right-hand Ctrl. The bit values are stored in the settings and must not change.
//
// Command is the Super key on Linux and Option is Alt; the names stay those of the stored format.
// Four families pair the two keys of one kind: Command, Option, Control and Shift. fn is one bit
// on its own (most PC keyboards never report it).
struct ModifierKeys {
    std::uint32_t rawValue = 0;

    static constexpr std::uint32_t leftCommand = 0x001;
    static constexpr std::uint32_t rightCommand = 0x002;
    static constexpr std::uint32_t leftOption = 0x004;
    static constexpr std::uint32_t rightOption = 0x008;
    static constexpr std::uint32_t leftControl = 0x010;
    static constexpr std::uint32_t rightControl = 0x020;
    static constexpr std::uint32_t leftShift = 0x040;
    static constexpr std::uint32_t rightShift = 0x080;
    static constexpr std::uint32_t function = 0x100;

    static constexpr std::uint32_t commandFamily = leftCommand | rightCommand;
    static constexpr std::uint32_t optionFamily = leftOption | rightOption;
    static constexpr std::uint32_t controlFamily = leftControl | rightControl;
    static constexpr std::uint32_t shiftFamily = leftShift | rightShift;
    static constexpr std::uint32_t allBits = 0x1FF;

    constexpr ModifierKeys() = default;
    constexpr explicit ModifierKeys(std::uint32_t raw) : rawValue(raw) {}

    // The modifiers of a keyboard event's flags word (KeyEvent::flags, or the keyboard's current
    // state). The keyboard backend already reports one bit per physical key, fn included; bits
    // outside the modifier set are ignored.
    static constexpr ModifierKeys fromFlags(std::uint64_t flags) { return ModifierKeys(std::uint32_t(flags & allBits)); }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(std::uint32_t bits) const { return (rawValue & bits) == bits; }
    constexpr bool intersects(std::uint32_t bits) const { return (rawValue & bits) != 0; }
    int bitCount() const;

    // The side-agnostic form: each family present becomes its left bit; fn is kept. Two sets stand
    // for the same combination when their family forms are equal.
    ModifierKeys familyForm() const;
    constexpr ModifierKeys without(std::uint32_t bits) const { return ModifierKeys(rawValue & ~bits); }
    constexpr ModifierKeys with(std::uint32_t bits) const { return ModifierKeys(rawValue | bits); }

    // The keys as shown to the user, in the order Fn, Ctrl, Alt, Shift, Super, joined by spaces.
    // With `sideSpecific`, a family held on one side only is named with its side ("Right Ctrl").
    QString displayString(bool sideSpecific) const;

    constexpr bool operator==(const ModifierKeys&) const = default;
};
