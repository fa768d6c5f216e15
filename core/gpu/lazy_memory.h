// Host memory for the host back end's device and page-locked buffers. Blocks of 64 MB and more
// are address space whose pages are committed as they are first touched (mapped without a swap
// reservation): a decoder laid out for a GPU holds buffers the fused host paths never use, and
// those then cost nothing, nor is a picture refused for memory its path never touches. Smaller
// blocks come from the heap, which reuses what is freed; those of 2 MB and more take huge pages
// where the kernel grants them.
#pragma once

#include <cstddef>

namespace vexa::gpu {

// Null when the memory could not be had; `alignment` at most a page.
void* allocateLazily(size_t bytes, size_t alignment);
// Takes back what allocateLazily gave (null is ignored).
void releaseLazily(void* pointer);
// Asks for huge pages for the whole pages of `bytes` at `pointer`, part of a block that is about
// to be touched throughout.
void askForHugePages(void* pointer, size_t bytes);

}  // namespace vexa::gpu
