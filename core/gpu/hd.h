// Marks functions that run on both back ends: host and device under nvcc, plain C++ otherwise.
#pragma once

#if defined(__CUDACC__)
#define VEXA_HD __host__ __device__
#else
#define VEXA_HD
#endif
