#pragma once

// TAVLO_FMA_CLONES before a portable kernel builds it twice, with and without the FMA instruction,
// and lets the program's loader pick the one this processor runs: the portable level computes its
// fused multiply-adds correctly rounded either way, the FMA clone only faster.
//
// The loader picks through a resolver it calls while relocating the program, before any sanitizer
// runtime is up. The thread sanitizer instruments that resolver too and crashes there, so its
// builds take the portable clone alone (the C library's fmaf, correctly rounded as well).
#if defined(__SANITIZE_THREAD__)
#define TAVLO_FMA_CLONES
#else
#define TAVLO_FMA_CLONES [[gnu::target_clones("fma", "default")]]
#endif
