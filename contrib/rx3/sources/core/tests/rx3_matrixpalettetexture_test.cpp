/*
 * Tests a pair of float textures that hold skinning matrices, written by one frame while the other
 * texture waits for the next. Inside a lock, Allocate returns a pointer for a run of matrices and
 * fills a record with the texture, sampler and coordinates a shader needs to find them. A run
 * never spans two rows, so one that does not fit starts the next row. NextFrame switches textures
 * and starts again at row 0. Written data is read back only after the palette has been unlocked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "contrib/rx3/sources/core/rx3_matrixpalettetexture.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

class RX3MatrixPalette : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    palette.CreateDeviceObjects();
    ASSERT_NE(palette.GetTexture(0), nullptr);
    ASSERT_NE(palette.GetTexture(1), nullptr);
    ASSERT_NE(palette.GetSampler(), nullptr);
  }
  void TearDown() override {
    palette.ReleaseDeviceObjects();
    grdtest::EndDeviceTest();
  }
  // The current texture's bytes as the device holds them (a read lock).
  std::vector<f32> ReadRow(u32 index, u32 row) {
    GRD_TextureLock lock = {};
    GRD_Texture* texture = palette.GetTexture(index);
    // A row holds 128 matrices of 3 texels with 4 floats each, 1536 floats in all. The vector
    // starts zeroed, so a failed lock gives zeros.
    std::vector<f32> out(3 * RX3_MatrixPaletteTexture::kMatricesPerRow * 4);
    if (texture->Lock(&lock) && lock.data) {
      // Rows lie rowPitch bytes apart in locked memory, which may be more than the packed row
      // size.
      std::memcpy(out.data(), static_cast<u8*>(lock.data) + row * lock.rowPitch, out.size() * sizeof(f32));
      texture->Unlock(&lock);
    }
    return out;
  }
  RX3_MatrixPaletteTexture palette;
};

TEST_F(RX3MatrixPalette, TexturesAreFloatRowsAndAllocationsMoveToTheNextRow) {
  // 128 matrices x 3 texels.
  EXPECT_EQ(palette.GetTexture(0)->GetWidth(), 384u);
  EXPECT_EQ(palette.GetSampler()->desc.filter, 0u);
  EXPECT_EQ(palette.GetSampler()->desc.addressU, 0u);
  EXPECT_EQ(palette.GetSampler()->desc.addressV, 0u);
  palette.LockForFrame();
  ASSERT_TRUE(palette.IsLocked());
  RX3_PaletteRecord a, b;
  f32* first = palette.Allocate(a, 100);
  f32* second = palette.Allocate(b, 40);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Coordinates point at texel centres, hence the added half.
  EXPECT_EQ(a.u, 0.5f / 384.0f);
  EXPECT_EQ(a.v, 0.5f / 128.0f);
  EXPECT_EQ(b.u, 0.5f / 384.0f);
  // 100 + 40 exceeds 128, so the second run begins row 1 and its centre is 1.5 rows down.
  EXPECT_EQ(b.v, 1.5f / 128.0f);
  EXPECT_EQ(b.kind, 102u);
  EXPECT_EQ(b.tag, 0u);
  // A matrix takes 3 texels x 16 bytes = 48 bytes.
  EXPECT_EQ(b.byteSize, 40u * 48u);
  EXPECT_EQ(b.texelWidth, 1.0f / 384.0f);
  EXPECT_EQ(b.texture, palette.GetTexture(0));
  EXPECT_EQ(b.sampler, palette.GetSampler());
  // A third allocation follows the 40 in row 1.
  RX3_PaletteRecord c;
  f32* third = palette.Allocate(c, 2);
  ASSERT_NE(third, nullptr);
  // The 40 matrices before it take 120 texels, so the run starts at texel 120.
  EXPECT_EQ(c.u, (3.0f * 40.0f + 0.5f) / 384.0f);
  for (u32 k = 0; k < 24; ++k) third[k] = static_cast<f32>(k + 1);
  palette.UnlockForFrame();
  EXPECT_FALSE(palette.IsLocked());
  const std::vector<f32> row = ReadRow(0, 1);
  // Two matrices are 24 floats, and they begin at float 40 x 12 = 480 of the row.
  for (u32 k = 0; k < 24; ++k) EXPECT_EQ(row[40 * 12 + k], static_cast<f32>(k + 1)) << k;
  // The next frame writes the other texture from row 0.
  palette.NextFrame();
  EXPECT_EQ(palette.GetCurrentIndex(), 1u);
  EXPECT_EQ(palette.GetCurrentRow(), 0u);
  EXPECT_EQ(palette.GetFill(1), 0u);
  palette.LockForFrame();
  RX3_PaletteRecord d;
  ASSERT_NE(palette.Allocate(d, 1), nullptr);
  EXPECT_EQ(d.texture, palette.GetTexture(1));
  EXPECT_EQ(d.v, 0.5f / 128.0f);
  palette.UnlockForFrame();
}

TEST_F(RX3MatrixPalette, RowsRestartAtZeroAfterRow126) {
  palette.LockForFrame();
  RX3_PaletteRecord record;
  // 127 full runs fill rows 0 to 126.
  for (u32 r = 0; r < 127; ++r) ASSERT_NE(palette.Allocate(record, 128), nullptr) << r;
  EXPECT_EQ(palette.GetCurrentRow(), 126u);
  EXPECT_EQ(palette.GetFill(126), 128u);
  EXPECT_EQ(palette.GetFill(0), 128u);
  f32* again = palette.Allocate(record, 3);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(palette.GetCurrentRow(), 0u);
  // The wrap resets the fill of row 0 before counting the new run, so 128 becomes 3 and not 131.
  // The earlier contents of that row are up for overwriting.
  EXPECT_EQ(palette.GetFill(0), 3u);
  EXPECT_EQ(record.v, 0.5f / 128.0f);
  EXPECT_EQ(record.u, 0.5f / 384.0f);
  EXPECT_EQ(palette.GetFill(127), 0u) << "the last row is never used";
  palette.UnlockForFrame();
}

TEST_F(RX3MatrixPalette, UnlockReportsTheRowsWritten) {
  palette.LockForFrame();
  palette.UnlockForFrame();
  GRD_TextureLock lock = {};
  ASSERT_TRUE(palette.GetTexture(0)->Lock(&lock));
  palette.GetTexture(0)->Unlock(&lock);
  // Even a lock without allocations reports one row, because the current row counts.
  EXPECT_EQ(palette.GetLastWrittenBytes(), lock.rowPitch);
  palette.LockForFrame();
  RX3_PaletteRecord record;
  palette.Allocate(record, 100);
  palette.Allocate(record, 100);
  palette.UnlockForFrame();
  // Two runs of 100 cannot share a row, so rows 0 and 1 are reported.
  EXPECT_EQ(palette.GetLastWrittenBytes(), 2 * lock.rowPitch);
  // Unlocking twice does nothing more.
  palette.UnlockForFrame();
  EXPECT_FALSE(palette.IsLocked());
}

TEST_F(RX3MatrixPalette, OversizedAllocationsAreRefusedWithoutMovingTheRow) {
  palette.LockForFrame();
  RX3_PaletteRecord record;
  // A marker value, to show that a refused allocation leaves the record untouched.
  record.byteSize = 7;
  EXPECT_EQ(palette.Allocate(record, 129), nullptr);
  EXPECT_EQ(palette.Allocate(record, 0), nullptr);
  EXPECT_EQ(record.byteSize, 7u);
  // Only the request for 129 counts as rejected; a request for 0 also gets null but is not
  // counted.
  EXPECT_EQ(palette.GetRejectedCount(), 1u);
  EXPECT_EQ(palette.GetCurrentRow(), 0u);
  EXPECT_EQ(palette.GetFill(0), 0u);
  // A full row holds 128 and the count does not wrap.
  ASSERT_NE(palette.Allocate(record, 128), nullptr);
  EXPECT_EQ(palette.GetFill(0), 128u);
  palette.UnlockForFrame();
}

TEST_F(RX3MatrixPalette, LockAndAllocateWritesOutsideTheFrameLock) {
  RX3_PaletteRecord record;
  // Takes the lock by itself, so no LockForFrame comes first, but the caller still has to call
  // Unlock when done writing.
  f32* data = palette.LockAndAllocate(record, 1);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(palette.IsLocked());
  data[0] = 9.0f;
  palette.Unlock();
  EXPECT_FALSE(palette.IsLocked());
  EXPECT_EQ(ReadRow(0, 0)[0], 9.0f);
}

TEST_F(RX3MatrixPalette, SkinningVariantAndElementBinding) {
  EXPECT_EQ(RX3_MatrixPaletteTexture::GetSkinningVariant(0x40000000u), 6u);
  EXPECT_EQ(RX3_MatrixPaletteTexture::GetSkinningVariant(0), 2u);
  // All bits except 0x40000000 are set and the answer is still 2, so that single bit decides.
  EXPECT_EQ(RX3_MatrixPaletteTexture::GetSkinningVariant(0xBFFFFFFFu), 2u);

  GRD_RenderElement* element = GRD_RenderElement::Reuse(nullptr, {0, 0, 0, 1, 0, 0, false, false, false});
  ASSERT_NE(element, nullptr);
  RX3_PaletteRecord record;
  // Three different values, so that a swapped constant would show.
  record.texelWidth = 0.25f;
  record.u = 0.5f;
  record.v = 0.75f;
  record.texture = palette.GetTexture(1);
  record.sampler = palette.GetSampler();
  record.ApplyToElement(element);
  EXPECT_EQ(element->altMode, 1u);
  EXPECT_EQ(element->GetInputTexture(), record.texture);
  EXPECT_EQ(element->GetInputSampler(), palette.GetSampler());
  const f32* c = element->VertexConstants();
  EXPECT_EQ(c[0], 0.25f);
  // The constants are ordered texel width, v, u, 0, with v ahead of u.
  EXPECT_EQ(c[1], 0.75f);
  EXPECT_EQ(c[2], 0.5f);
  EXPECT_EQ(c[3], 0.0f);
  element->Delete();
}

}  // namespace
