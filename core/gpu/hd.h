// Marks functions that run on both back ends: host and device under nvcc, plain C++ otherwise.
#pragma once

#if defined(__CUDACC__)
#define VEXA_HD __host__ __device__
#else
#define VEXA_HD
#endif

// For the small accessors of arithmetic kernels, which must vanish into their loops even in
// instrumented builds.
#if defined(__CUDA_ARCH__)
#define VEXA_ALWAYS_INLINE __forceinline__
#else
#define VEXA_ALWAYS_INLINE inline __attribute__((always_inline))
#endif
