#pragma once

// What the tile products share: the tile configuration, its scope, and the tile-aligned scratch
// memory. Included only by files compiled for the tile instructions.

#include <immintrin.h>

#include <cstdint>
#include <vector>

namespace runtime::amx {

// The register file's shape as _tile_loadconfig reads it (palette 1).
struct alignas(64) TileConfig {
    std::uint8_t palette = 1;
    std::uint8_t startRow = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t bytesPerRow[16] = {};
    std::uint8_t rows[16] = {};
};

// Tile state is per thread, and the pool's workers come and go between runs of other levels:
// every task configures the tiles it uses and releases them when done, so a context switch of an
// idle worker saves no 8 KB of tile data.
class TileScope {
public:
    explicit TileScope(const TileConfig& config) { _tile_loadconfig(&config); }
    ~TileScope() { _tile_release(); }
    TileScope(const TileScope&) = delete;
    TileScope& operator=(const TileScope&) = delete;
};

// `count` values of `storage` starting at a 64-byte boundary (a tile row), the storage grown as
// needed and kept by the caller (per thread) between products.
template <class T>
T* aligned(std::vector<T>& storage, std::size_t count)
{
    const std::size_t slack = 64 / sizeof(T);
    if (storage.size() < count + slack)
        storage.resize(count + slack);
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    return storage.data() + ((64 - address % 64) % 64) / sizeof(T);
}

}  // namespace runtime::amx
