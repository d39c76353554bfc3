/*
 * Checks the headless device from blob to dispatch: the blob format and its refusals, buffer
 * ranges with copied against shared storage, and a registered kernel run over a bound buffer. The
 * tests delete the buffers and shaders they create and use the live counts to confirm it.
 */
#include "platform/d3d11/clothgpudevice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A kernel that writes each group's id and thread count at word group of u0.
void CountingKernel(const pd3d11::KernelGroup& group) {
  // Offsets are in bytes and each group owns 8 of them: group 2 stores 3 at byte 16 and the thread
  // count at byte 20.
  group.unordered[0].Store(8 * group.group, group.group + 1);
  group.unordered[0].Store(8 * group.group + 4, group.threads);
  group.unordered[0].Store(1u << 30, 7);  // outside the buffer: dropped
}

TEST(D3d11StandIn, ComputeBlobsAreDeterministicAndChecked) {
  const auto blob = pd3d11::WriteComputeBlob("Kernel", 128);
  EXPECT_EQ(blob, pd3d11::WriteComputeBlob("Kernel", 128));
  // 16 header bytes plus the 6-letter name padded to 8.
  EXPECT_EQ(24u, blob.size());
  std::string name;
  std::uint32_t threads = 0;
  ASSERT_TRUE(pd3d11::ReadComputeBlob(blob.data(), blob.size(), &name, &threads));
  EXPECT_EQ("Kernel", name);
  EXPECT_EQ(128u, threads);
  // At 20 bytes the blob no longer matches the 24 its stored name length calls for.
  EXPECT_FALSE(pd3d11::ReadComputeBlob(blob.data(), blob.size() - 4, &name, &threads));
  auto bad = blob;
  bad[0] ^= 1;
  EXPECT_FALSE(pd3d11::ReadComputeBlob(bad.data(), bad.size(), &name, &threads));
  EXPECT_TRUE(pd3d11::WriteComputeBlob("", 64).empty());
}

TEST(D3d11StandIn, BuffersLiveInMemoryAndRefuseRangesOutsideThem) {
  pd3d11::StandInDevice device;
  pd3d11::ClothGpuBuffer* buffer = device.CreateBuffer();
  ASSERT_TRUE(buffer->Create(16, 2, pd3d11::kBufferByteAddress));
  const char text[] = "0123456789abcdef";
  EXPECT_TRUE(device.UpdateBuffer(buffer, 8, text, 16));
  // The buffer has 32 bytes, and 24 + 16 = 40 runs past the end.
  EXPECT_FALSE(device.UpdateBuffer(buffer, 24, text, 16));
  // In 32 bits this offset plus 16 would wrap to 0 and seem to fit.
  EXPECT_FALSE(device.UpdateBuffer(buffer, 0xFFFFFFF0u, text, 16));
  char back[16] = {};
  EXPECT_TRUE(device.ReadBuffer(buffer, 8, back, 16));
  EXPECT_EQ(0, std::memcmp(text, back, 16));
  // A copy takes the contents, a shared buffer the storage itself.
  pd3d11::ClothGpuBuffer* copy = device.CreateBuffer();
  pd3d11::ClothGpuBuffer* shared = device.CreateBuffer();
  ASSERT_TRUE(copy->CreateFrom(buffer->Description(), 0));
  ASSERT_TRUE(shared->CreateShared(buffer->SharedHandle()));
  // Written after both were made, so only the sharing buffer can see it.
  EXPECT_TRUE(device.UpdateBuffer(buffer, 0, "zz", 2));
  EXPECT_EQ('z', device.Contents(shared)[0]);
  // Still zero, because the earlier update started at byte 8.
  EXPECT_EQ(0, device.Contents(copy)[0]);
  EXPECT_FALSE(buffer->Create(0, 4, 2));
  // The count is of buffer objects, so the refused Create does not change it.
  EXPECT_EQ(3u, device.LiveBuffers());
  delete buffer;
  delete copy;
  delete shared;
  EXPECT_EQ(0u, device.LiveBuffers());
  device.FailNextCreateBuffer();
  EXPECT_EQ(nullptr, device.CreateBuffer());
}

TEST(D3d11StandIn, ShadersRunTheirKernelOncePerGroupAndTheCallsAreRecorded) {
  // Has to come before CreateComputeShader, which looks the kernel up at once.
  pd3d11::RegisterKernel("Counting", &CountingKernel);
  pd3d11::StandInDevice device;
  const auto blob = pd3d11::WriteComputeBlob("Counting", 256);
  EXPECT_EQ(nullptr, device.CreateComputeShader(nullptr, blob.data(), blob.size() - 1, "Counting256"));
  const auto unknown = pd3d11::WriteComputeBlob("Nobody", 64);
  // The blob is well formed, but no kernel has this name.
  EXPECT_EQ(nullptr, device.CreateComputeShader(nullptr, unknown.data(), unknown.size(), "Nobody64"));
  pd3d11::ClothGpuShader* shader = device.CreateComputeShader(nullptr, blob.data(), blob.size(), "Counting256");
  ASSERT_NE(nullptr, shader);
  pd3d11::ClothGpuBuffer* out = device.CreateBuffer();
  ASSERT_TRUE(out->Create(16, 2, pd3d11::kBufferByteAddress));
  pd3d11::DispatchBindings bindings;
  bindings.unordered[0] = out;
  // Drops the creation entries so the log below holds just the two dispatches.
  device.ClearLog();
  ASSERT_TRUE(device.Dispatch(shader, bindings, 3));
  EXPECT_FALSE(device.Dispatch(nullptr, bindings, 1));
  std::uint32_t words[8];
  std::memcpy(words, device.Contents(out).data(), 32);
  EXPECT_EQ(1u, words[0]);
  EXPECT_EQ(256u, words[1]);
  // Word 4 is byte 16, where group 2 stored its id plus 1.
  EXPECT_EQ(3u, words[4]);
  // The refused dispatch is logged too, with a placeholder for the null shader.
  const std::vector<std::string> expected = {"Dispatch Counting 256 x3", "Dispatch (null) x1"};
  EXPECT_EQ(expected, device.Log());
  delete shader;
  delete out;
  EXPECT_EQ(0u, device.LiveShaders());
}

}  // namespace
