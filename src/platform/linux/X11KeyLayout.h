#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

// Which X key code types a given key symbol in the keyboard layout active now.
//
// Synthetic keys mean what the key types on a US layout ("V" of Ctrl+V is the symbol v), not a
// key position: under Dvorak the key at the US "V" position types k, and under a Russian layout
// no key types a Latin v at all. A key symbol is found among the keys of the current group; when
// none has it, a spare key code (one without any symbol) is borrowed for it for the moment of the
// press. A key that types the symbol only in another group is never used: the target would
// receive that key's symbol in the current group.
//
// Pure functions over a snapshot of the server's keyboard map (read by X11KeyEvents), so that the
// choice can be tested over tables of any layout without a display.
namespace X11KeyLayout {

using Symbol = std::uint32_t;  // an X key symbol (the KeySym numbering)

// What a key does when the current group is beyond its own groups (the XKB per-key setting).
enum class OutOfRange { Wrap, Clamp, Redirect };

struct Key {
    unsigned keyCode = 0;
    std::vector<std::vector<Symbol>> groups;  // per group, its symbols per shift level
    OutOfRange outOfRange = OutOfRange::Wrap;
    unsigned redirectGroup = 0;
    bool modifier = false;  // bound to a real or virtual modifier
};

struct Table {
    unsigned minKeyCode = 8;
    unsigned maxKeyCode = 255;
    std::vector<Key> keys;  // keys without symbols may be left out
};

// The symbol a virtual key types on a US layout without modifiers (9 → v, 36 → Return), or
// nothing for keys that sit at the same place and type the same in every layout (modifiers and
// the keypad, whose level follows Num Lock): those are posted by position.
std::optional<Symbol> usSymbol(int virtualKey);

// The group a key uses while `group` is the keyboard's current group, or nothing for a key
// without symbols.
std::optional<unsigned> effectiveGroup(const Key& key, unsigned group);

// The key code whose first level types `symbol` in `group`: `preferred` (the US position) when it
// does, else the lowest such key code; nothing when no key does.
std::optional<unsigned> keyFor(const Table& table, unsigned group, Symbol symbol,
                               std::optional<unsigned> preferred = std::nullopt);

// A key code without any symbol and without a modifier, free to carry a borrowed symbol for a
// moment; the highest such code outside `taken`, or nothing when every key code is in use.
std::optional<unsigned> spareKey(const Table& table, const std::set<unsigned>& taken = {});

}  // namespace X11KeyLayout
