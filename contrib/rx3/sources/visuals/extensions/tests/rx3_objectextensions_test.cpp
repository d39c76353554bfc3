/*
 * Checks the object extensions by setting a phase and a frame delta by hand, calling Prepare and
 * reading the object's extra vector back. Further tests cover property records, loading in both
 * byte orders, the layer clamp and the skinning instance's bone remap and matrices. The frame
 * delta, the random table's cursor and the renderer are global state: the fixture resets the delta
 * around each of its tests, and the one test that needs a renderer creates and destroys it itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_renderelement.h"

using namespace rx3geomtest;

namespace {

// The value follows the header directly, so a data offset of sizeof(CommandHeader) points at it.
struct ObjExtTestRecord {
  RX3_Renderer::CommandHeader header;
  u32 value;
};

ObjExtTestRecord ObjExtTestSet(u32 id, u32 value) {
  ObjExtTestRecord r{};
  r.header.id = id;
  r.header.kind = RX3_Renderer::kRecordSet;
  r.header.dataOffset = sizeof(RX3_Renderer::CommandHeader);
  // The length ends exactly after the four value bytes, the shortest record the extensions accept
  // at this offset.
  r.header.length = sizeof(ObjExtTestRecord);
  r.value = value;
  return r;
}

// Properties travel as a plain word, so a float is passed by its bits; a numeric cast would turn
// 0.5 into 0.
u32 ObjExtTestBits(f32 f) {
  u32 v;
  std::memcpy(&v, &f, 4);
  return v;
}

f32 ObjExtTestFloat(u32 v) {
  f32 f;
  std::memcpy(&f, &v, 4);
  return f;
}

class ObjExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables come first, because creating an oscillator and refreshing a blinker both draw
    // from the random table.
    mth::InitTables();
    // With a delta of 0 Prepare leaves the phase alone, so a test sees the value for exactly the
    // phase it set.
    FrameTimer::SetDeltaTime(0.0f);
    object.reset(new RX3_SceneObject());
    element = GRD_RenderElement::Reuse(nullptr, {0, 0, 0, 0, 0, 0, false, false, false});
    ASSERT_NE(element, nullptr);
    // The element is attached so that InvalidateRenderElements has something to act on, which the
    // stamp then shows.
    object->SetRenderElement(element, 0);
  }
  // The delta outlives the fixture, so it is put back to 0 for whatever test runs next.
  void TearDown() override { FrameTimer::SetDeltaTime(0.0f); }
  // Stamps the element so that an invalidation shows as stamp 0.
  void Stamp() { element->stamp = 41; }

  std::unique_ptr<RX3_SceneObject> object;
  GRD_RenderElement* element = nullptr;
};

TEST_F(ObjExtTest, OscillatorValuesAndComponents) {
  std::unique_ptr<RX3_ObjectExtension> made(RX3_CreateObjectExtension(0));
  auto* osc = static_cast<RX3_ExtraOscillator*>(made.get());
  ASSERT_NE(osc, nullptr);
  EXPECT_EQ(osc->GetKind(), 0u);
  EXPECT_EQ(osc->flag, 1);
  struct Case {
    f32 phase;
    f32 value;
  };
  // With the default range of 0 to 1 the value is (1 - sin(2 pi phase)) / 2, hence the low point
  // at 0.25 and the high point at 0.75. The default component 0 sends it to x.
  for (const Case& c : {Case{0.0f, 0.5f}, Case{0.25f, 0.0f}, Case{0.5f, 0.5f}, Case{0.75f, 1.0f}}) {
    osc->phase = c.phase;
    osc->Prepare(object.get());
    EXPECT_NEAR(object->GetInstanceExtra().x, c.value, 1e-5f) << c.phase;
  }
  // The phase steps by speed x delta and wraps.
  FrameTimer::SetDeltaTime(0.5f);
  // 0.5 + 1.5 x 0.5 is 1.25, which wraps to 0.25. The sine is 1 there, so z gets the minimum, 0.
  osc->speed = 1.5f;
  osc->phase = 0.5f;
  osc->component = 2;
  osc->Prepare(object.get());
  EXPECT_NEAR(osc->phase, 0.25f, 1e-6f);
  EXPECT_NEAR(object->GetInstanceExtra().z, 0.0f, 1e-5f);

  // Component 3 changes nothing but still invalidates every frame.
  const mth::Vector3 before = object->GetInstanceExtra();
  osc->component = 3;
  for (int frame = 0; frame < 2; ++frame) {
    // Stamped anew in each round, so the second round proves a second invalidation and not a
    // leftover of the first.
    Stamp();
    osc->Prepare(object.get());
    EXPECT_EQ(element->stamp, 0u);
  }
  EXPECT_EQ(object->GetInstanceExtra().x, before.x);
  EXPECT_EQ(object->GetInstanceExtra().y, before.y);
  EXPECT_EQ(object->GetInstanceExtra().z, before.z);
}

// The oscillator and the blinker move with every frame, so the object carrying either is
// prepared every frame; the layer pair changes nothing by itself.
TEST(ObjExtPerFrame, OscillatorsAndBlinkersPrepareTheirObjectEveryFrame) {
  // This test runs without the fixture, so it has to fill the tables itself before kind 0 draws
  // its initial phase.
  mth::InitTables();
  for (u32 kind : {0u, 1u, 2u}) {
    RX3_SceneObject object;
    object.UpdatePerFrameFlag();
    // The flag is clear on a bare object, so a set flag further down can only come from the
    // extension.
    ASSERT_EQ(object.GetFlags() & RX3_Object::kFlagPerFrame, 0u) << kind;
    object.AddExtension(RX3_CreateObjectExtension(kind));
    object.UpdatePerFrameFlag();
    EXPECT_EQ((object.GetFlags() & RX3_Object::kFlagPerFrame) != 0, kind != 2) << kind;
  }
}

TEST_F(ObjExtTest, BlinkerMovesItsHalfSineWhenThePhaseWraps) {
  RX3_ExtraBlinker blinker;
  blinker.speed = 1.0f;
  blinker.phase = 0.9f;
  blinker.state = 1;
  FrameTimer::SetDeltaTime(0.05f);
  // 0.9 + 0.05 stays below 1, so state 1 holds and y gets sin(0.95 pi), about 0.156.
  blinker.Prepare(object.get());
  EXPECT_NEAR(object->GetInstanceExtra().y, std::sin(3.14159265f * 0.95f), 1e-5f);
  EXPECT_EQ(object->GetInstanceExtra().z, 0.0f);
  FrameTimer::SetDeltaTime(0.2f);
  Stamp();
  // 0.95 + 0.2 is 1.15: the phase wraps to 0.15, the state flips to 0 and the value, about 0.454,
  // moves to z.
  blinker.Prepare(object.get());
  EXPECT_EQ(blinker.state, 0u);
  EXPECT_EQ(object->GetInstanceExtra().y, 0.0f);
  EXPECT_NEAR(object->GetInstanceExtra().z, std::sin(3.14159265f * 0.15f), 1e-5f);
  EXPECT_EQ(element->stamp, 0u);
  blinker.phase = 0.95f;
  // Wraps a second time, from 0.95 to 0.15, which must bring the state back to 1.
  blinker.Prepare(object.get());
  EXPECT_EQ(blinker.state, 1u);
  EXPECT_EQ(object->GetInstanceExtra().z, 0.0f);
}

TEST_F(ObjExtTest, PropertiesAndRefresh) {
  // Blinker 95: stored, then the refresh draws a new initial phase and a speed in range.
  RX3_ExtraBlinker blinker;
  // The expected values are read before the property is set, since the refresh moves the cursor
  // on. The phase takes the entry at the cursor and the speed the next one; the mask keeps the
  // index inside the table.
  const f32 drawnPhase = mth::RandomTable[mth::QuickRandom::cursor & (mth::kRandomTableSize - 1)];
  const f32 drawnSpeed = mth::RandomTable[(mth::QuickRandom::cursor + 1) & (mth::kRandomTableSize - 1)];
  ObjExtTestRecord set = ObjExtTestSet(95, ObjExtTestBits(0.123f));
  blinker.SetProperty(reinterpret_cast<CommandRecord*>(&set));
  EXPECT_EQ(blinker.initialPhase, drawnPhase);
  EXPECT_EQ(blinker.speed, drawnSpeed * 0.5f + 0.75f);
  EXPECT_GE(blinker.speed, 0.75f);
  EXPECT_LE(blinker.speed, 1.25f);
  // The value starts as 0, which the speed cannot be here, so a match shows that GetProperty wrote
  // it.
  ObjExtTestRecord get = ObjExtTestSet(92, 0);
  get.header.kind = RX3_Renderer::kRecordGet;
  blinker.GetProperty(reinterpret_cast<CommandRecord*>(&get));
  EXPECT_EQ(ObjExtTestFloat(get.value), blinker.speed);

  // Oscillator: 91 to 94 set fields; 95 restarts the phase from the renderer's clock.
  ASSERT_NE(RX3_CreateRenderer(), nullptr);
  // The fraction 0.25 plus the initial phase 0.5 gives the 0.75 expected below. Without a renderer
  // the clock would count as 0 and the phase would be 0.5.
  RX3_Renderer::Get()->SetClock(12.25);
  RX3_ExtraOscillator osc;
  // Id 91 carries a plain integer, the other ids the bits of a float.
  for (auto [id, value] : {std::pair<u32, u32>{91, 2}, {92, ObjExtTestBits(2.0f)}, {93, ObjExtTestBits(-1.0f)},
                           {94, ObjExtTestBits(3.0f)}, {95, ObjExtTestBits(0.5f)}}) {
    ObjExtTestRecord r = ObjExtTestSet(id, value);
    osc.SetProperty(reinterpret_cast<CommandRecord*>(&r));
  }
  EXPECT_EQ(osc.component, 2u);
  EXPECT_EQ(osc.speed, 2.0f);
  EXPECT_EQ(osc.minimum, -1.0f);
  EXPECT_EQ(osc.maximum, 3.0f);
  EXPECT_EQ(osc.initialPhase, 0.5f);
  EXPECT_NEAR(osc.phase, 0.75f, 1e-6f);
  RX3_Renderer::Get()->SetClock(0.75);
  // 0.75 + 0.5 is 1.25, so the phase becomes 0.25.
  osc.Refresh();
  EXPECT_NEAR(osc.phase, 0.25f, 1e-6f) << "above 1 wraps";
  RX3_DestroyRenderer();

  // Clones copy the settings and restart the phase.
  std::unique_ptr<RX3_ObjectExtension> copy(osc.Clone());
  auto* oscCopy = static_cast<RX3_ExtraOscillator*>(copy.get());
  EXPECT_EQ(oscCopy->maximum, 3.0f);
  EXPECT_EQ(oscCopy->phase, 0.0f);

  // Kind 2: ids 96 and 97 and the pass-mask bits.
  RX3_VertexColorLayerPair pair;
  ObjExtTestRecord first = ObjExtTestSet(96, 5);
  pair.SetProperty(reinterpret_cast<CommandRecord*>(&first));
  EXPECT_EQ(pair.firstLayer, 5);
  EXPECT_EQ(pair.secondLayer, -1);
  EXPECT_EQ(pair.GetPassMaskBits(), 0x80u);
  EXPECT_EQ(RX3_CreateObjectExtension(3), nullptr);
  EXPECT_EQ(RX3_CreateObjectExtension(5), nullptr);
}

TEST_F(ObjExtTest, LoadedBodiesAndLayerClamp) {
  for (bool big : {false, true}) {
    GeomWriter w;
    w.big = big;
    // The first three words are skipped by Load; the rest are component, speed, minimum, maximum
    // and initial phase, in that order.
    w.U32(1).U32(2).U32(3).U32(1).F32(2.0f).F32(-0.5f).F32(0.5f).F32(0.25f);
    MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
    StreamReader reader(&stream, big);
    DataFileHeader header;
    RX3_ExtraOscillator osc;
    ASSERT_TRUE(osc.Load(reader, header));
    EXPECT_EQ(osc.component, 1u);
    EXPECT_EQ(osc.speed, 2.0f);
    EXPECT_EQ(osc.minimum, -0.5f);
    EXPECT_EQ(osc.initialPhase, 0.25f);
    RX3_ExtraOscillator shortOne;
    // Twenty bytes hold five of the eight words, so the sixth read comes up short and Load must
    // return false.
    MemoryStream cut(w.data.data(), 20);
    StreamReader cutReader(&cut, big);
    EXPECT_FALSE(shortOne.Load(cutReader, header));
  }

  GeomWriter w;
  // The two ids sit behind three skipped words, and 0xFFFFFFFF must come back as -1.
  w.U32(0).U32(0).U32(0).U32(7).U32(0xFFFFFFFFu);
  MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  RX3_VertexColorLayerPair pair;
  ASSERT_TRUE(pair.Load(reader, header));
  EXPECT_EQ(pair.firstLayer, 7);
  EXPECT_EQ(pair.secondLayer, -1);
  // Without a visual the ids stay; with two layers 7 becomes 2 and -1 stays.
  pair.PostLoad(object.get());
  EXPECT_EQ(pair.firstLayer, 7);
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  auto* visual = new (block) RX3_geometric();
  ASSERT_NE(visual->GetVertexColorLayers()->AddLayer(1, 0, 0), nullptr);
  ASSERT_NE(visual->GetVertexColorLayers()->AddLayer(1, 1, 0), nullptr);
  object->SetVisual(visual);
  pair.PostLoad(object.get());
  EXPECT_EQ(pair.firstLayer, 2);
  EXPECT_EQ(pair.secondLayer, -1);
  // The object lets go of the visual before the test releases it, so no pointer to it stays behind
  // in the object.
  object->SetVisual(nullptr);
  visual->Release();
}

TEST(ObjExtSkinning, BoneRemapAndMatrices) {
  RX3_SkinModifier skin;
  const u32 ids[5] = {20, 21, 22, 23, 24};
  ASSERT_TRUE(skin.SetBones(ids, 5));
  RX3_SkinningInstance* instance = RX3_CreateSkinningInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(instance) % 16, 0u);
  EXPECT_EQ(instance->active, 1u);
  EXPECT_EQ(instance->matrix.m[0][0], 1.0f);
  // 20, 21, 22 at positions 1, 2, 3; 23 only at position 0; 24 missing.
  const u32 table[4] = {23, 20, 21, 22};
  ASSERT_TRUE(instance->BuildBoneRemap(&skin, table, 4));
  ASSERT_NE(instance->boneRemap, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(instance->boneRemap) % 16, 0u);
  // Each entry is the bone's table position minus 1, in the order of the skin's bones: 20 at
  // position 1 gives 0 and 22 at position 3 gives 2. 255 stands for a bone without a usable
  // position.
  const u8 expected[5] = {0, 1, 2, 255, 255};
  EXPECT_EQ(std::memcmp(instance->boneRemap, expected, 5), 0);
  // The block is 16 bytes: its padding is 255 too.
  EXPECT_EQ(instance->boneRemap[15], 255);

  auto* matrices = static_cast<mth::Matrix44*>(mem::AllocatorAlloc(2 * sizeof(mth::Matrix44), 16));
  matrices[0].SetIdentity();
  matrices[1].SetIdentity();
  // Sets matrix 1 apart from the identity in out, so the check can tell that it was really copied.
  matrices[1].m[3][0] = 4.0f;
  instance->firstMatrices = matrices;
  // With two bones, index 2 is the first one out of range.
  instance->boneCount = 2;
  mth::Matrix44 out;
  out.SetIdentity();
  EXPECT_TRUE(instance->GetBoneMatrix(1, out));
  EXPECT_EQ(out.m[3][0], 4.0f);
  EXPECT_FALSE(instance->GetBoneMatrix(2, out));
  EXPECT_EQ(out.m[3][0], 4.0f) << "the caller keeps its matrix";

  // A scene object owns its instance and frees it with the remap.
  std::unique_ptr<RX3_SceneObject> object(new RX3_SceneObject());
  RX3_SkinningInstance* owned = object->CreateSkinningInstance();
  ASSERT_NE(owned, nullptr);
  // A second call must return the existing instance, not replace it.
  EXPECT_EQ(object->CreateSkinningInstance(), owned);
  EXPECT_TRUE(owned->BuildBoneRemap(&skin, table, 4));
  object.reset();

  // This instance was made without an object, so the test destroys it. The matrices are the test's
  // own block and are freed after the instance that points at them.
  RX3_DestroySkinningInstance(instance);
  mem::AllocatorFree(matrices);
}

}  // namespace
