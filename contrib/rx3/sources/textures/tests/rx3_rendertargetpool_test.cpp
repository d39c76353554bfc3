/*
 * Drives the render target pool through acquiring, releasing, flushing and growing, and checks how
 * texture flags turn into device descriptor bits. A request takes a free entry that matches it, or
 * else makes a new one; releasing frees the entry but leaves it in the pool for later requests.
 * Most pool tests need a started device before Init, since Init asks it which formats it supports.
 * Flushing also touches state outside the pool: the owners' slots, the resource stamp and the
 * frame counter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/tests/rx3_texturefixture.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_textures.h"

namespace {

using rx3textest::DeviceTest;

class RX3RenderTargetPool : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The device has to run before Init, which otherwise finds no format supported.
    ASSERT_NE(StartDevice(), nullptr);
    pool.Init();
  }
  // Name, height and kind are fixed here, so width, flags and format alone decide whether two
  // requests match.
  RX3_Texture* Get(u32 width, u32 flags = 0, RX3_Texture** slot = nullptr, u32 format = 0) {
    return pool.Acquire("RenderTargetID_Test", 0, width, 64, format, flags, slot, RX3_kDimPlain, 1, 1, 0);
  }
  RX3_RenderTargetPool pool;
};

TEST_F(RX3RenderTargetPool, EqualRequestsGetTwoTexturesAndAReleasedOneComesBack) {
  RX3_Texture* first = Get(64);
  RX3_Texture* second = Get(64);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first->GetDeviceTexture(), nullptr);
  EXPECT_EQ(first->GetFlags() & RX3_RenderTargetPool::kPoolFlags, RX3_RenderTargetPool::kPoolFlags);
  EXPECT_STREQ(pool.GetLabel(first), "RenderTargetID_Test");
  // Release clears the slot it is given, so a copy is passed and first still names the texture for
  // the comparisons below.
  RX3_Texture* slot = first;
  pool.Release(&slot);
  EXPECT_EQ(slot, nullptr);
  // The label lasts only while the texture is handed out.
  EXPECT_EQ(pool.GetLabel(first), nullptr);
  EXPECT_EQ(Get(64), first);
  // The third request reused an entry, so the count stays at 2.
  EXPECT_EQ(pool.GetEntryCount(), 2u);
  // A slot whose texture is not the pool's is only cleared.
  RX3_Texture stranger;
  RX3_Texture* other = &stranger;
  pool.Release(&other);
  EXPECT_EQ(other, nullptr);
}

TEST_F(RX3RenderTargetPool, FlagTwoMustMatchFlagFourNeedNot) {
  RX3_Texture* plain = Get(32);
  RX3_Texture* slot = plain;
  pool.Release(&slot);
  // The free entry lacks 0x2, so this request gets another texture and leaves the plain one free
  // for the next line.
  EXPECT_NE(Get(32, 0x2), plain);
  EXPECT_EQ(Get(32, 0x4), plain);
}

TEST_F(RX3RenderTargetPool, ACubeIsServedWithSixFaces) {
  RX3_Texture* cube = pool.Acquire("RenderTargetID_Cube", 0, 16, 16, 0, 0, nullptr, RX3_kDimCube, 1, 1, 0);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetFaceCount(), 6u);
  ASSERT_NE(cube->GetDeviceTexture(), nullptr);
  EXPECT_EQ(GRD_TexFaces(cube->GetDeviceTexture()->m_Desc.format), 6u);
  RX3_Texture* slot = cube;
  pool.Release(&slot);
  // The face count is settled before the search: asking with 6 finds the cube that was made when
  // asking with 1.
  EXPECT_EQ(pool.Acquire("RenderTargetID_Cube", 0, 16, 16, 0, 0, nullptr, RX3_kDimCube, 6, 1, 0), cube);
}

TEST_F(RX3RenderTargetPool, FlushClearsOwnerSlotsAndChangesTheStamp) {
  RX3_Texture* a = nullptr;
  RX3_Texture* b = nullptr;
  // The pool keeps the address of the owner's pointer, so that variable must outlive the entry or
  // the flush; Flush writes null through it.
  a = Get(8, 0, &a);
  b = Get(8, 0, &b, 3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // One step from the highest value would give 0, so the stamp has to move on to 1.
  RX3_ResourceStamp = 0xFFFFFFFFu;
  pool.Flush();
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(RX3_ResourceStamp, 1u) << "the stamp skips 0";
  EXPECT_EQ(pool.GetEntryCount(), 0u);
  const u32 before = RX3_ResourceStamp;
  // Even an empty pool changes the stamp.
  pool.Flush();
  EXPECT_NE(RX3_ResourceStamp, before);
}

// Packets may hold pool textures: a flush or the pool's end makes every packet stale by
// advancing the renderer's frame counter, which skips 0 as well.
TEST_F(RX3RenderTargetPool, FlushAndDestructionAdvanceTheFrameCounter) {
  // The counter is global, so its value is put back at the end.
  const u32 saved = RX3_FrameCounter;
  RX3_FrameCounter = 0xFFFFFFFFu;
  pool.Flush();
  EXPECT_EQ(RX3_FrameCounter, 1u);
  {
    // This pool was never initialised and holds nothing, yet its destruction still advances the
    // counter from 1 to 2.
    RX3_RenderTargetPool other;
  }
  EXPECT_EQ(RX3_FrameCounter, 2u);
  RX3_FrameCounter = saved;
}

TEST_F(RX3RenderTargetPool, AtTwoHundredEntriesAFreeEntryIsRecycledElseThePoolGrows) {
  pd3d9::control::SetCallLogEnabled(false);
  std::vector<RX3_Texture*> held;
  // The widths run from 4 to 203, all different, so no request can reuse another's entry.
  for (u32 i = 0; i < RX3_RenderTargetPool::kMaxEntries; ++i) held.push_back(Get(4 + i));
  ASSERT_EQ(pool.GetEntryCount(), 200u);
  RX3_Texture* slot = held[5];
  pool.Release(&slot);
  // No free entry has width 1000, so the released one, of width 9, gives up its place and the
  // count stays at 200.
  RX3_Texture* recycled = Get(1000);
  ASSERT_NE(recycled, nullptr);
  EXPECT_EQ(recycled->GetWidth(), 1000u);
  EXPECT_EQ(pool.GetEntryCount(), 200u);
  // Nothing free of this format: a pass still gets a target.
  RX3_Texture* extra = Get(1001);
  ASSERT_NE(extra, nullptr);
  EXPECT_NE(extra->GetDeviceTexture(), nullptr);
  // The limit gives way when every entry is in use: the pool grows to 201 instead of returning
  // null.
  EXPECT_EQ(pool.GetEntryCount(), 201u);
  pd3d9::control::SetCallLogEnabled(true);
}

TEST_F(RX3RenderTargetPool, InitAsksTheDeviceForEachFormatAndUsage) {
  EXPECT_TRUE(pool.IsSupported(0, 0));
  EXPECT_TRUE(pool.IsSupported(0, 1));
  EXPECT_FALSE(pool.IsSupported(37, 0));
  RX3_RenderTargetPool without;
  // The device must be gone before Init runs, since the answers are gathered there.
  GRD_Shutdown();
  without.Init();
  EXPECT_FALSE(without.IsSupported(0, 0));
}

TEST(RX3RenderTargetPoolDescriptor, TextureFlagsBecomeDescriptorBits) {
  struct Case {
    u32 format;
    u32 flags;
    u32 rendererFlags;
    u32 want;
  };
  // 0x3 is present in every row. Flag 0x10000 adds 0x20, giving 0x23, but not when the renderer
  // flags hold 0x08; format 12 keeps it even then and gives 0x63. With 0x100 and 0x200 both set,
  // 0x100 decides: 0x40000000 instead of 0x80000000.
  const Case cases[] = {
      {0, 0, 0, 0x3},
      {7, 0, 0, 0x43},
      {23, 0x10000 | 0x2000, 0, 0xC3 | 0x20},
      {8, 0x2000, 0, 0x43},
      {0, 0x100000, 0, 0x20000003},
      {0, 0x100000 | 0x2, 0, 0x30000003},
      {0, 0x10000, 0, 0x23},
      {0, 0x10000, 0x48, 0x3},
      {0, 0x10000, 0x08, 0x3},
      {12, 0x10000, 0x48, 0x63},
      {0, 0x1000 | 0x8000, 0, 0xC03},
      {0, 0x10000000, 0, 0x103},
      {0, 0x80000000u, 0, 0xB},
      {0, 0x100 | 0x200, 0, 0x40000003},
      {0, 0x200, 0, 0x80000003},
      {0, 0x20000000, 0, 0x4003},
  };
  for (const Case& c : cases) {
    RX3_Texture texture;
    texture.SetFormat(static_cast<u8>(c.format));
    texture.SetFlags(c.flags);
    texture.SetSize(32, 16);
    const GRD_TextureDesc d = RX3_RenderTargetPool::MakeDescriptor(texture, 1, 1, c.rendererFlags);
    EXPECT_EQ(d.flags, c.want) << std::hex << c.format << " " << c.flags << " " << c.rendererFlags;
    EXPECT_EQ(GRD_TexCode(d.format), c.format);
    EXPECT_EQ(d.width, 32u);
  }
  RX3_Texture volume;
  volume.SetDimensionKind(RX3_kDimVolume);
  // The third argument means depth for a volume, so 4 gives depth 4 and one face; for the
  // face-locked kind below, 3 gives three faces and depth 1.
  GRD_TextureDesc d = RX3_RenderTargetPool::MakeDescriptor(volume, 2, 4, 0);
  EXPECT_EQ(GRD_TexDepth(d.format), 4u);
  EXPECT_EQ(GRD_TexFaces(d.format), 1u);
  EXPECT_EQ(GRD_TexMips(d.format), 2u);
  RX3_Texture locked;
  locked.SetDimensionKind(RX3_kDimFaceLocked);
  d = RX3_RenderTargetPool::MakeDescriptor(locked, 1, 3, 0);
  EXPECT_EQ(GRD_TexFaces(d.format), 3u);
  EXPECT_EQ(GRD_TexDepth(d.format), 1u);
}

}  // namespace
