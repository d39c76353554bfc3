/*
 * Checks how an effect turns its type and count into vertex, index and triangle numbers and static
 * index patterns, and how it handles commands, simulation and copying. The tests set a type first,
 * since that creates the block holding the count, then set the count, then call ComputeCounts or
 * SetDirty and read the result back. Tests that count references install their own loader and
 * clear the effects before they put the saved one back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

// Counts the references the effect takes and keeps every object alive.
class EffectTestLoader final : public NullPreloader {
 public:
  // The multi-materials handed to the effects live on the stack, so they must not be destroyed
  // through the loader.
  bool Release(void*) override {
    ++releases;
    return false;
  }
  void AddRef(void*) override { ++addRefs; }
  u32 addRefs = 0;
  u32 releases = 0;
};

// Sets the count the geometry of each type follows: lightning and lasso points, the flares'
// fan; the lasso draws two strips in mode 1.
void EffectTestSetCount(RX3_EFFects& effect, u32 n, u32 stripSwitch = 0) {
  // The null tests skip the blocks of other types, so the type must be set before this call. Only
  // the live count is written; no points array is allocated to go with it.
  if (RX3_LightningBlock* lightning = effect.GetLightning()) lightning->count = n;
  if (RX3_FlareBlock* flare = effect.GetFlare()) flare->fanCount = static_cast<u8>(n);
  if (RX3_LassoBlock* lasso = effect.GetLasso()) {
    lasso->count = n;
    lasso->mode = stripSwitch == 1 ? 1 : 2;
  }
}

class RX3EffectVisual : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    // A failed assertion here skips the test body, but gtest still runs TearDown, so EndDeviceTest
    // also follows a device that did not start.
    ASSERT_NE(grdtest::StartPlainDevice(), nullptr);
  }
  void TearDown() override { grdtest::EndDeviceTest(); }

  // The indices of the effect's static chunk, read back from its index buffer.
  static std::vector<u32> Indices(const RX3_EFFects& effect) {
    RX3_IndexChunk* chunk = effect.GetIndexSet() ? effect.GetIndexSet()->GetChunk(0) : nullptr;
    void* data = nullptr;
    std::vector<u32> out;
    // A failed lock gives an empty vector, which the comparisons with the expected indices report
    // as a mismatch.
    if (!RX3_IndexChunk::Lock(chunk, &data)) return out;
    for (u32 i = 0; i < chunk->count; ++i) out.push_back(static_cast<const u16*>(data)[i]);
    RX3_IndexChunk::Unlock(chunk);
    return out;
  }
};

// A command record {id, kind 0, data at 12} with the parameter id and a value.
template <class Value>
struct EffectTestRecord {
  RX3_Renderer::CommandHeader header;
  u32 id;
  Value value;
};
template <class Value>
EffectTestRecord<Value> EffectRecord(u32 command, u32 id, Value value, u8 kind = RX3_Renderer::kRecordCommand) {
  EffectTestRecord<Value> record = {};
  record.header = {nullptr, command, kind, 12, static_cast<u16>(sizeof(record))};
  record.id = id;
  record.value = value;
  return record;
}

TEST_F(RX3EffectVisual, CountsOfEachGeometryType) {
  struct Case {
    u16 type;
    u32 n;
    u32 stripSwitch;
    u32 vertices, indices, triangles;
  };
  // For n lightning or lasso points there are n + 2 nodes of two vertices and n + 1 quads of six
  // indices: 3 points give 10 vertices, 24 indices and 8 triangles. A two-strip lasso doubles
  // that, 2 * 8 and 2 * 18 for 2 points. A flare fan of 10 reserves 10 + 4 vertices and 9 * 10
  // indices, while 0 and 1 both reserve 6 and 12.
  const Case cases[] = {
      {RX3_EFFects::kTypeLines, 0, 0, 4, 6, 2},       {RX3_EFFects::kTypeLightning, 3, 0, 10, 24, 8},
      {RX3_EFFects::kTypeFlares, 0, 0, 6, 12, 4},     {RX3_EFFects::kTypeFlares, 1, 0, 6, 12, 4},
      {RX3_EFFects::kTypeFlares, 10, 0, 14, 90, 30},  {RX3_EFFects::kTypeLasso, 2, 1, 16, 36, 12},
      {RX3_EFFects::kTypeLasso, 2, 0, 8, 18, 6},      {RX3_EFFects::kTypeNone, 5, 0, 0, 0, 0},
      {5, 5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RX3_EFFects effect;
    effect.SetIntParam(RX3_EFFects::kParamEffectType, c.type);
    EffectTestSetCount(effect, c.n, c.stripSwitch);
    effect.ComputeCounts();
    EXPECT_EQ(effect.GetElementCount(), 1u) << c.type << "/" << c.n;
    EXPECT_EQ(effect.GetVertexCount(), c.vertices) << c.type << "/" << c.n;
    EXPECT_EQ(effect.GetIndexCount(), c.indices) << c.type << "/" << c.n;
    EXPECT_EQ(effect.GetTriangleCount(), c.triangles) << c.type << "/" << c.n;
    EXPECT_EQ(effect.HasDynamicIndices(), c.type == RX3_EFFects::kTypeFlares ? 1u : 0u);
  }
}

TEST_F(RX3EffectVisual, IndexPatternsOfLinesLightningAndLasso) {
  RX3_EFFects lightning;
  lightning.SetEffectType(RX3_EFFects::kTypeLightning);
  EffectTestSetCount(lightning, 3);
  lightning.ComputeCounts();
  EXPECT_EQ(lightning.GetVertexCount(), 10u);
  EXPECT_EQ(lightning.GetIndexCount(), 24u);
  // Quad k joins nodes k and k + 1 as 2k, 2k + 1, 2k + 3 and 2k + 3, 2k + 2, 2k; for k = 1 that is
  // 2, 3, 5, 5, 4, 2.
  EXPECT_EQ(Indices(lightning), (std::vector<u32>{0, 1, 3, 3, 2, 0, 2, 3, 5, 5, 4, 2, 4, 5, 7, 7, 6, 4,
                                                  6, 7, 9, 9, 8, 6}));

  RX3_EFFects lasso;
  lasso.SetEffectType(RX3_EFFects::kTypeLasso);
  // One point in mode 1 makes three nodes per strip, so the second strip starts at vertex 6 and no
  // quad joins vertices 4 and 5 to 6 and 7. The quads start 2k, 2k + 2, 2k + 3, the opposite way
  // round to the lightning's.
  EffectTestSetCount(lasso, 1, 1);
  lasso.ComputeCounts();
  EXPECT_EQ(Indices(lasso), (std::vector<u32>{0, 2, 3, 3, 1, 0, 2, 4, 5, 5, 3, 2, 6, 8, 9, 9, 7, 6,
                                              8, 10, 11, 11, 9, 8}));

  // Lines have no count to follow: the counts alone build nothing; SetDirty does.
  RX3_EFFects lines;
  lines.SetEffectType(RX3_EFFects::kTypeLines);
  lines.ComputeCounts();
  EXPECT_FALSE(lines.HasGeometry());
  lines.SetMaterialIndex(3);
  lines.SetDirty(&lines.GetDrawObject());
  EXPECT_EQ(Indices(lines), (std::vector<u32>{0, 1, 2, 2, 3, 0}));
  ASSERT_NE(lines.GetElementTable(), nullptr);
  EXPECT_EQ(lines.GetElementTable()[0].material, 3u);
  EXPECT_NE(lines.GetVertexChunk(), nullptr);
  EXPECT_EQ(lines.BuildGeometry(), 0u) << "built already";

  // Invalidating releases the index chunks and marks the vertex chunk stale.
  lines.InvalidateGeometry();
  EXPECT_EQ(lines.GetIndexSet()->GetChunkCount(), 0u);
  // The masked comparison needs all bits of kStaleStamp to be set; the other stamp bits may hold
  // anything.
  EXPECT_EQ(lines.GetVertexChunk()->stamp & RX3_EFFects::kStaleStamp, RX3_EFFects::kStaleStamp);
}

TEST_F(RX3EffectVisual, FlaresKeepARecordWithoutStorageAndUnknownTypesBuildNothing) {
  RX3_EFFects flares;
  flares.SetEffectType(RX3_EFFects::kTypeFlares);
  EffectTestSetCount(flares, 4);
  flares.ComputeCounts();
  ASSERT_TRUE(flares.HasGeometry());
  const RX3_IndexChunk* record = flares.GetIndexSet()->GetChunk(0);
  ASSERT_NE(record, nullptr);
  // The record carries the reserved count, 9 * 4 = 36, but no buffer: flare indices go into the
  // dynamic buffer when the effect is drawn.
  EXPECT_EQ(record->buffer, nullptr);
  EXPECT_EQ(record->count, 36u);
  flares.ComputeCounts();
  EXPECT_EQ(flares.GetBuildCount(), 1u) << "the same count builds once";
  EffectTestSetCount(flares, 7);
  flares.ComputeCounts();
  EXPECT_EQ(flares.GetBuildCount(), 2u);

  RX3_EFFects unknown;
  unknown.SetEffectType(RX3_EFFects::kTypeLightning);
  ASSERT_NE(unknown.GetTypeData(), nullptr);
  // Changing to a type without a block must leave no lightning block behind, so that ComputeCounts
  // finds no count to follow.
  unknown.SetEffectType(5);
  EXPECT_EQ(unknown.GetTypeData(), nullptr);
  unknown.ComputeCounts();
  EXPECT_EQ(unknown.BuildGeometry(), 0u);
  EXPECT_FALSE(unknown.HasGeometry());
}

TEST_F(RX3EffectVisual, CommandsRouteToTheSettersAndOtherRecordsAreNotHandled) {
  RX3_EFFects effect;
  auto vector = EffectRecord<mth::Vector3>(RX3_EFFects::kCommandVector, RX3_EFFects::kParamAxis, {2, 3, 4});
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&vector)), 1u);
  EXPECT_EQ(effect.GetAxis().z, 4.0f);
  auto floating = EffectRecord<f32>(RX3_EFFects::kCommandFloat, 77, 1.5f);
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&floating)), 1u);
  auto integer = EffectRecord<s32>(RX3_EFFects::kCommandInt, RX3_EFFects::kParamEffectType, 3);
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&integer)), 1u);
  EXPECT_EQ(effect.GetEffectType(), RX3_EFFects::kTypeLightning);
  auto word = EffectRecord<s32>(RX3_EFFects::kCommandInt, RX3_EFFects::kParamMaterialWord, 9);
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&word)), 1u);
  EXPECT_EQ(effect.GetMaterialWord(), 9u);

  EffectTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  // Installed before the multi-material is attached, so that the reference Execute takes is
  // counted.
  loa::SetInterface(&loader);
  RX3_MultiMaterial multiMaterial;
  auto material = EffectRecord<RX3_MultiMaterial*>(RX3_EFFects::kCommandMultiMaterial, 0, &multiMaterial);
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&material)), 1u);
  EXPECT_EQ(effect.GetDrawObject().GetOverride(), &multiMaterial);
  EXPECT_EQ(loader.addRefs, 1u);

  auto other = EffectRecord<s32>(5, 1, 0);
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&other)), 0u);
  // The command id alone does not decide: kCommandInt under the kRecordSet kind is refused.
  auto set = EffectRecord<s32>(RX3_EFFects::kCommandInt, 1, 0, RX3_Renderer::kRecordSet);
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&set)), 0u);
  auto shortRecord = EffectRecord<s32>(RX3_EFFects::kCommandInt, RX3_EFFects::kParamEffectType, 6);
  // The id fills bytes 12 to 15, so a length of 16 ends the record where its value starts. Execute
  // must refuse it before writing: the type stays lightning below instead of becoming 6.
  shortRecord.header.length = 16;  // the value is missing
  EXPECT_EQ(effect.Execute(reinterpret_cast<CommandRecord*>(&shortRecord)), 0u);
  EXPECT_EQ(effect.GetEffectType(), RX3_EFFects::kTypeLightning);
  // The effect is declared before multiMaterial and so is destroyed after it. Clear drops the
  // override while both the material and the counting loader still exist.
  effect.Clear();
  EXPECT_EQ(effect.GetDrawObject().GetOverride(), nullptr);
  EXPECT_EQ(loader.releases, 1u);
  loa::SetInterface(saved);
}

TEST_F(RX3EffectVisual, SimulateAdvancesLightningOnlyWithATimeStepAndFitsTheVolume) {
  RX3_EFFects effect;
  effect.SetEffectType(RX3_EFFects::kTypeLightning);
  effect.SetBounds({-2.0f, -3.0f, -4.0f}, {2.0f, 3.0f, 4.0f});
  // A zero step still allocates the points, 15 from the default request, but leaves the time
  // alone.
  effect.Simulate(&effect.GetDrawObject(), 0.0f);
  RX3_LightningBlock* lightning = effect.GetLightning();
  EXPECT_EQ(lightning->time, 0.0f);
  EXPECT_EQ(lightning->count, 15u) << "the per-frame update applies the requested count";
  effect.Simulate(&effect.GetDrawObject(), 0.25f);
  EXPECT_EQ(lightning->time, 0.25f);
  mth::Bounds local;
  effect.GetDrawObject().GetBoundingVolume()->GetLocalBounds(local);
  EXPECT_FLOAT_EQ(local.max.y, 3.0f);
  EXPECT_FLOAT_EQ(local.min.z, -4.0f);
}

TEST_F(RX3EffectVisual, ConstructionMaterialFlagsAndCopies) {
  RX3_EFFects effect;
  EXPECT_EQ(effect.GetDrawObject().GetRenderMask(), 0x014E4231u);
  ASSERT_NE(effect.GetBoundingVolume(), nullptr);
  EXPECT_EQ(effect.GetBoundingVolume()->GetKind(), BoundingVolume::kOOBox);
  EXPECT_EQ(effect.GetDrawObject().GetBoundingVolume(), effect.GetBoundingVolume());
  EXPECT_EQ(effect.GetDrawObject().GetVisual(), &effect);
  EXPECT_TRUE(effect.NeedsUpdate());

  // No multi-material, no sets or no element table: the plain flags.
  RX3_MultiMaterial empty;
  EXPECT_EQ(effect.GetMaterialFlags(nullptr, nullptr), 0x60u);
  EXPECT_EQ(effect.GetMaterialFlags(&empty, nullptr), 0x60u);

  EffectTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  RX3_MultiMaterial shared;
  ASSERT_TRUE(shared.SetCount(2, true));
  effect.SetEffectType(RX3_EFFects::kTypeLines);
  effect.SetMaterialIndex(1);
  // The flags are found through the element table, which names the material, so the table must be
  // built before GetMaterialFlags can pick set 1.
  effect.SetDirty(&effect.GetDrawObject());
  effect.SetObjectMultiMaterial(&shared);
  const u32 flags = effect.GetMaterialFlags(&shared, nullptr);
  EXPECT_EQ(flags, shared.GetSet(1)->UpdateFlags());
  EXPECT_NE(flags, 0u);

  RX3_EFFects copy;
  copy.SetEffectType(RX3_EFFects::kTypeLines);
  copy.ComputeCounts();
  // Read after the first effect got its material, so that only the reference CopyTo takes is
  // counted.
  const u32 before = loader.addRefs;
  effect.CopyTo(copy);
  EXPECT_EQ(loader.addRefs, before + 1);
  EXPECT_EQ(copy.GetDrawObject().GetOverride(), &shared);
  ASSERT_NE(copy.GetBoundingVolume(), nullptr);
  // The volume is cloned, not shared, and the copy's draw object must point at the copy's own one.
  EXPECT_NE(copy.GetBoundingVolume(), effect.GetBoundingVolume());
  EXPECT_EQ(copy.GetDrawObject().GetBoundingVolume(), copy.GetBoundingVolume());
  EXPECT_TRUE(copy.HasGeometry());
  effect.Clear();
  copy.Clear();
  EXPECT_EQ(copy.GetBoundingVolume(), nullptr);
  EXPECT_EQ(copy.GetDrawObject().GetBoundingVolume(), nullptr);
  loa::SetInterface(saved);
}

}  // namespace
