// Where the block loops run in vector lanes: the functions marked
// DCTIMAGE_CLONES are compiled for AVX-512 (with its byte and word
// instructions: x86-64-v4, so that 16-bit loops take 32 lanes), AVX2 and
// the baseline, and the loader picks the one the processor runs. The baseline (SSE2) has no
// 32-bit minimum, maximum or absolute value, so its clamps and errors stay
// scalar; the others take eight or sixteen at a time. The same values
// either way: these loops are integer arithmetic, and a vector multiply or
// add of doubles rounds each lane as the scalar instruction does.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DCTIMAGE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define DCTIMAGE_CLONES
#endif
