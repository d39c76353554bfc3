/*
 * Exercises per-frame vertex and index suballocation on a test device. Each frame step switches to
 * the other buffer pair and restarts its write offset, and an allocation returns a write pointer
 * while filling a chunk with buffer, offset and stamp. The stamp combines a kind in its top bits,
 * a 6-bit format from bit 24 and the frame counter in the low bits. Tests unlock after a
 * successful allocation before asking for the next one. Refused requests are watched through a
 * debug sink that fills a shared log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// The sink is a plain function with no context argument, so its lines are gathered in a global
// that SetUp empties for each test.
std::vector<std::string> g_DynamicLog;
void CollectDynamicLine(u32, const char* text) { g_DynamicLog.emplace_back(text); }

class RX3DynamicBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    m_Buffer.Init();
    m_Buffer.CreateBuffers();
    // Added after the buffers exist, so the log holds only what the test itself causes.
    Keel::AddDebugSinkFunction(&CollectDynamicLine);
    g_DynamicLog.clear();
  }
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&CollectDynamicLine);
    // The member outlives the test device, so its buffers are released by hand before the device
    // goes.
    m_Buffer.ReleaseBuffers();
    grdtest::EndDeviceTest();
  }
  RX3_DynamicBuffer m_Buffer;
};

TEST_F(RX3DynamicBuffer, VertexSlicesFollowEachOtherAndRestartInTheOtherBufferNextFrame) {
  RX3_GeometryChunk* a = RX3_GeometryChunk::Create();
  RX3_GeometryChunk* b = RX3_GeometryChunk::Create();
  EXPECT_EQ(a->stamp, 0x80ffffffu);
  m_Buffer.NextFrame();  // counter 0 -> 1: pair 1
  GRD_VertexBuffer* first = m_Buffer.GetCurrentVertexBuffer();
  EXPECT_EQ(first, m_Buffer.GetVertexBuffer(1));
  ASSERT_NE(m_Buffer.AllocateVertices(96, 5, a), nullptr);
  m_Buffer.UnlockVertexBuffer();
  ASSERT_NE(m_Buffer.AllocateVertices(64, 0x47, b), nullptr);
  m_Buffer.UnlockVertexBuffer();
  EXPECT_EQ(a->offset, 0u);
  EXPECT_EQ(b->offset, 96u);
  EXPECT_EQ(a->buffer, first);
  EXPECT_EQ(a->stamp, 0x80000000u | (5u << 24) | 1u);
  // 0x47 & 0x3f is 7, so the extra bit cannot spill into the kind bits above the format.
  EXPECT_EQ(b->stamp, 0x80000000u | (7u << 24) | 1u);  // the format keeps 6 bits
  m_Buffer.NextFrame();  // counter 1 (odd) -> pair 0
  EXPECT_EQ(m_Buffer.GetCurrentVertexBuffer(), m_Buffer.GetVertexBuffer(0));
  ASSERT_NE(m_Buffer.AllocateVertices(16, 0, a), nullptr);
  m_Buffer.UnlockVertexBuffer();
  EXPECT_EQ(a->offset, 0u);
  EXPECT_EQ(a->buffer, m_Buffer.GetVertexBuffer(0));
  // A dynamic chunk is freed alone; its buffer stays with the dynamic buffer.
  RX3_GeometryChunk::Release(a);
  RX3_GeometryChunk::Release(b);
}

TEST_F(RX3DynamicBuffer, ReservedVerticesAreAlignedAndIndicesCountFromTheWriteOffset) {
  RX3_GeometryChunk chunk;
  ASSERT_NE(m_Buffer.AllocateVertices(20, 0, &chunk), nullptr);
  m_Buffer.UnlockVertexBuffer();
  GRD_VertexBuffer* buffer = nullptr;
  // The write offset is 20, which rounds up to 32 for an alignment of 16. The 8 reserved bytes
  // then move it to 40.
  EXPECT_EQ(m_Buffer.ReserveVertices(8, &buffer, 16), 32u);
  EXPECT_EQ(buffer, m_Buffer.GetCurrentVertexBuffer());
  EXPECT_EQ(m_Buffer.GetVertexOffset(), 40u);

  RX3_IndexChunk indices;
  void* data = nullptr;
  EXPECT_EQ(m_Buffer.AllocateIndices(6, 2, &indices, &data), 0u);
  ASSERT_NE(data, nullptr);
  m_Buffer.UnlockIndexBuffer();
  // The result counts indices, not bytes: the first six 2-byte indices take 12 bytes, yet the
  // second slice starts at 6.
  EXPECT_EQ(m_Buffer.AllocateIndices(6, 2, &indices, &data), 6u);
  m_Buffer.UnlockIndexBuffer();
  EXPECT_EQ(indices.buffer, m_Buffer.GetCurrentIndexBuffer());
  EXPECT_EQ(indices.borrowed, 1u);
}

TEST_F(RX3DynamicBuffer, StaticChunksKeepTheirKindWhenRestamped) {
  RX3_GeometryChunk* chunk = RX3_DynamicBuffer::CreateStaticChunk(256, "test", false);
  ASSERT_NE(chunk->buffer, nullptr);
  EXPECT_EQ(chunk->stamp, 0x40000000u);
  m_Buffer.NextFrame();
  m_Buffer.NextFrame();
  m_Buffer.NextFrame();
  ASSERT_NE(m_Buffer.LockChunk(chunk, true), nullptr);
  RX3_DynamicBuffer::UnlockChunk(chunk);
  // Three frame steps bring the counter to 3. The lock replaces only that part of the stamp, so
  // the static kind 0x40000000 stays.
  EXPECT_EQ(chunk->stamp, 0x40000003u);
  ASSERT_NE(m_Buffer.LockChunkRange(chunk, 64, 32, false), nullptr);
  RX3_DynamicBuffer::UnlockChunk(chunk);
  RX3_DynamicBuffer::UnlockChunk(chunk);  // not locked: nothing
  EXPECT_EQ(chunk->stamp, 0x40000003u);
  RX3_GeometryChunk::Release(chunk);  // freed with its buffer (the leak check would see either)

  RX3_IndexChunk* indices = RX3_IndexChunk::Create(12, 4, 9, true);
  void* data = nullptr;
  ASSERT_TRUE(RX3_IndexChunk::Lock(indices, &data));
  RX3_IndexChunk::Unlock(indices);
  EXPECT_EQ(indices->indexSize, 4u);
  RX3_IndexChunk::Free(indices);
}

TEST_F(RX3DynamicBuffer, AllocationsPastTheBufferAnswerNoSliceAndAreReportedOncePerFrame) {
  RX3_GeometryChunk chunk;
  ASSERT_NE(m_Buffer.AllocateVertices(RX3_DynamicBuffer::kVertexBytes - 16, 1, &chunk), nullptr);
  m_Buffer.UnlockVertexBuffer();
  const RX3_GeometryChunk before = chunk;
  // Only 16 bytes are left. The refusal must leave the chunk as it was, so that it still describes
  // its earlier slice.
  EXPECT_EQ(m_Buffer.AllocateVertices(32, 2, &chunk), nullptr);
  EXPECT_EQ(chunk.offset, before.offset);
  EXPECT_EQ(chunk.stamp, before.stamp);
  GRD_VertexBuffer* buffer = nullptr;
  EXPECT_EQ(m_Buffer.ReserveVertices(32, &buffer, 16), ~0u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(m_Buffer.GetVertexOffset(), RX3_DynamicBuffer::kVertexBytes - 16);

  RX3_IndexChunk indices;
  // A non-null start value shows that a refused request clears the pointer.
  void* data = reinterpret_cast<void*>(1);
  EXPECT_EQ(m_Buffer.AllocateIndices(RX3_DynamicBuffer::kIndexCount + 1, 2, &indices, &data), ~0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(indices.buffer, nullptr);
  // 0x80000000 x 4 is 2^33, which would be 0 in 32 bits and look as if it fitted.
  EXPECT_EQ(m_Buffer.AllocateIndices(0x80000000u, 4, &indices, &data), ~0u);  // no wrap of count x size
  // Two vertex and two index requests were refused, but the log gets one line for the whole frame.
  EXPECT_EQ(m_Buffer.GetRefusedCount(), 4u);
  EXPECT_EQ(g_DynamicLog.size(), 1u);
  // A new frame clears the count and allows one more report, hence the second log line below.
  m_Buffer.NextFrame();
  EXPECT_EQ(m_Buffer.GetRefusedCount(), 0u);
  // A request of exactly the buffer size still fits; after it even one byte is refused.
  ASSERT_NE(m_Buffer.AllocateVertices(RX3_DynamicBuffer::kVertexBytes, 0, &chunk), nullptr);
  m_Buffer.UnlockVertexBuffer();
  EXPECT_EQ(m_Buffer.AllocateVertices(1, 0, &chunk), nullptr);
  EXPECT_EQ(g_DynamicLog.size(), 2u);
}

}  // namespace
