#pragma once

// What the tile products share: the tile configuration, its scope, the tile-aligned scratch
// memory and a 16 × 16 transposition in registers. Included only by files compiled for the tile instructions.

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

// The 16 × 16 floats of `rows` transposed in place: rows[i] lane r becomes rows[r] lane i.
[[gnu::always_inline]] inline void transpose16(__m512* rows)
{
    __m512 t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(rows[i], rows[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(rows[i], rows[i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        // Pairs of rows i and i + 2 within each four (i = 0, 1, 4, 5, …).
        const int first = (i / 4) * 4 + (i / 2) % 2;
        const __m512d a = _mm512_castps_pd(t[first]), b = _mm512_castps_pd(t[first + 2]);
        rows[(i / 4) * 4 + 2 * ((i / 2) % 2)] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, b));
        rows[(i / 4) * 4 + 2 * ((i / 2) % 2) + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, b));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int first = (i / 4) * 8 + i % 4;
        t[first] = _mm512_shuffle_f32x4(rows[first], rows[first + 4], 0x88);
        t[first + 4] = _mm512_shuffle_f32x4(rows[first], rows[first + 4], 0xdd);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        rows[j] = _mm512_shuffle_f32x4(t[j], t[j + 8], 0x88);
        rows[j + 8] = _mm512_shuffle_f32x4(t[j], t[j + 8], 0xdd);
    }
}

}  // namespace runtime::amx
