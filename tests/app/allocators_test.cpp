#include "app/memory/allocators.h"

#include <gtest/gtest.h>

#include <new>

#include "app/memory/image.h"
#include "app/memory/jpeg_file_buffer.h"

namespace vexa::app {
namespace {

TEST(FixedPool, HandsOutItsBuffersFirstInFirstOut) {
  FixedPool& pool = FixedPool::instance(1);
  pool.create(4, 1000);
  ManagedConstVexaAllocator<1> allocator;
  EXPECT_THROW(allocator.allocate(1001), std::bad_alloc);
  uint8_t* buffers[4];
  for (uint8_t*& buffer : buffers) buffer = allocator.allocate(1000);
  EXPECT_THROW(allocator.allocate(1), std::bad_alloc);
  allocator.deallocate(buffers[2]);
  allocator.deallocate(buffers[0]);
  EXPECT_EQ(allocator.allocate(10), buffers[2]);
  EXPECT_EQ(allocator.allocate(10), buffers[0]);
  for (uint8_t* buffer : {buffers[0], buffers[1], buffers[2]}) allocator.deallocate(buffer);
  EXPECT_THROW(pool.destroy(), std::bad_alloc);  // buffers[3] is still out
  allocator.deallocate(buffers[3]);
  pool.destroy();
  EXPECT_THROW(allocator.allocate(1), std::bad_alloc);
}

TEST(BestFitPool, GrowsEveryNewBufferToTheLargestRequest) {
  BestFitPool& pool = BestFitPool::instance();
  ManagedVexaAllocator<0> allocator;
  uint8_t* small = allocator.allocate(100);
  uint8_t* large = allocator.allocate(300);
  allocator.deallocate(small);
  allocator.deallocate(large);
  EXPECT_EQ(allocator.allocate(200), large);
  // Only the 100-byte buffer is free: it is replaced by a 400-byte one.
  uint8_t* grown = allocator.allocate(400);
  grown[399] = 1;
  allocator.deallocate(large);
  allocator.deallocate(grown);
  pool.destroy();
}

TEST(ImageContainer, CopyHasPixelsOfItsOwn) {
  Image<VexaAllocator> source;
  source.Width = 3;
  source.Height = 2;
  source.Pitch = 4;
  source.SurfaceFmt = VEXA_I8;
  uint8_t* pixels = source.Buffer.allocate(8);
  for (int i = 0; i < 8; ++i) pixels[i] = static_cast<uint8_t>(i);
  Image<VexaAllocator> copy(source);
  ASSERT_NE(copy.data(), nullptr);
  EXPECT_NE(copy.data(), source.data());
  copy.data()[0] = 99;
  EXPECT_EQ(source.data()[0], 0);
  EXPECT_EQ(copy.data()[7], 7);
  EXPECT_EQ(copy.Pitch, 4u);
}

TEST(ImageContainer, CollectionBuffersLiveUntilFreeAll) {
  {
    Image<CollectionVexaAllocator<0>> image;
    image.Buffer.allocate(64)[63] = 1;
  }
  Collection::instance().freeAll();
}

TEST(JpegFileBuffer, CopyDuplicatesTheBytes) {
  JpegFileBuffer file;
  file.Size = 3;
  std::memcpy(file.Data.allocate(3), "\xFF\xD8\xFF", 3);
  JpegFileBuffer copy(file);
  ASSERT_EQ(copy.Size, 3u);
  EXPECT_NE(copy.Data.get(), file.Data.get());
  EXPECT_EQ(std::memcmp(copy.Data.get(), "\xFF\xD8\xFF", 3), 0);
}

}  // namespace
}  // namespace vexa::app
