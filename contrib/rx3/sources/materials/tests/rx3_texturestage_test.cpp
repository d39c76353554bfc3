/*
 * Checks that a texture stage turns its stack of UV modifiers, or a projection source, into a 2x4
 * matrix, and that loading, copying, exporting and uploading keep that result. Most tests add
 * modifiers by class name, write their parameters, call Refresh to bring derived values up to date
 * and then evaluate with an explicit time step and frame number. Time moves on when the frame
 * number changes, so each simulated step needs a new number. Export tests write the same stack
 * into a draw packet slot and compare its records, or the device layer's matrix, with the CPU
 * side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/materials/tests/rx3_stagebytes.h"
#include "engine/base/math/matrix.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_texslots.h"
#include "engine/grd/tests/grd_recordfixture.h"
#include "keel/core/debugoutput.h"

namespace {

constexpr f32 kTexStagePi = 3.14159265358979f;

using rx3stage::StageBytes;

// Reads a stage from the bytes; the stream position after it goes to `position`.
bool LoadStageBytes(RX3_TextureStage& stage, const StageBytes& bytes, u32* position = nullptr) {
  // The cast is there because the stream takes a mutable pointer. The stream works on the caller's
  // bytes, which must stay alive until Load returns.
  MemoryStream stream(const_cast<u8*>(bytes.data.data()), static_cast<u32>(bytes.data.size()));
  StreamReader reader(&stream, bytes.swap);
  const bool ok = stage.Load(reader);
  // The position is written whether or not the load succeeded.
  if (position) *position = stream.Tell();
  return ok;
}

// Elements run row by row: 0 to 3 are the u row and 4 to 7 the v row, so 3 and 7 are the offsets.
void ExpectStageRows(const f32 m[2][4], const std::vector<f32>& expected, const char* what) {
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(m[k / 4][k % 4], expected[k], 1e-5f) << what << " element " << k;
}

// Global because the debug sink is a plain function pointer and cannot carry a test's state; a
// test clears it before installing the sink.
std::vector<std::string> g_TexStageReports;
void TexStageSink(u32, const char* text) { g_TexStageReports.push_back(text); }

// A graphics device, the renderer (frame time, view matrices) and a packet with three slots.
class RX3TextureStage : public GRDRecordTest {
 protected:
  void SetUp() override {
    GRDRecordTest::SetUp();
    ASSERT_NE(StartDevice(), nullptr);
    renderer = RX3_Renderer::CreateSharedData();
    ASSERT_NE(renderer, nullptr);
    // The first number is how many modifier records a slot can hold. Slot 0 takes a full stack of
    // seven, while slot 2 has room for two and serves the truncation check.
    const GRD_TextureSlotDesc slots[3] = {{8, 0}, {4, 0}, {2, 0}};
    GRD_DrawPacket::Request request = Plain();
    request.slotCount = 3;
    request.slots = slots;
    packet = GRD_DrawPacket::Create(request);
    ASSERT_NE(packet, nullptr);
    element = GRD_RenderElement::Create(Element());
    ASSERT_NE(element, nullptr);
    // With an identity pass matrix, SlotTransform returns what the slot's own records produce.
    passA.SetIdentity();
  }
  void TearDown() override {
    // A failed ASSERT in SetUp still leads here, so either pointer may be null. The UV time is
    // global and is reset so that the next test does not inherit it.
    if (element) element->Delete();
    if (packet) packet->Release();
    GRD_ResetUVTime();
    RX3_Renderer::Shutdown();
    GRDRecordTest::TearDown();
  }
  // The device layer's transform of packet slot s at animation time x.
  void SlotAt(u32 s, f32 x, f32 out[2][4]) {
    // Resetting first makes x an absolute time; without it each call would add to the time left by
    // the previous one.
    GRD_ResetUVTime();
    GRD_AdvanceUVTime(x);
    packet->SlotBlock()->SlotTransform(s, *element, passA, 1.0f, out);
  }

  // The packet and element belong to the fixture and are released one by one in TearDown, while
  // the renderer's shared data goes away through Shutdown.
  RX3_Renderer* renderer = nullptr;
  GRD_DrawPacket* packet = nullptr;
  GRD_RenderElement* element = nullptr;
  mth::Matrix44 passA;
};

TEST_F(RX3TextureStage, TranslationScrollsOncePerFrameNumberAndStaticOffsetsStay) {
  RX3_TextureStage stage;
  auto* scroll = static_cast<RX3_UVModifier_Translation*>(stage.AddModifier("RX3_UVModifier_Translation"));
  ASSERT_NE(scroll, nullptr);
  scroll->p.uValue = 0.5f;
  scroll->p.animation = 1;
  scroll->Refresh();
  renderer->SetFrameTime(0.1f);
  for (u32 frame = 0x40000000; frame < 0x40000004; ++frame) {
    stage.EvaluateAt(0.1f, frame, nullptr, 0);
    stage.EvaluateAt(0.1f, frame, nullptr, 0);  // the same frame again: no advance
  }
  // Each new frame adds 0.5 x 0.1 = 0.05, so four frame numbers give 0.2 although there were eight
  // calls.
  EXPECT_NEAR(stage.m_Matrix[0][3], 0.2f, 1e-6f);
  // Through the renderer's frame time and frame number (a scene begun); the draw-packet
  // generation advancing is no new frame.
  renderer->BeginScene();
  renderer->EndScene();
  stage.Evaluate();
  stage.Evaluate();
  RX3_AdvanceFrameCounter();
  stage.Evaluate();
  stage.Evaluate();
  // The four Evaluate calls above add a single step of 0.05 to the earlier 0.2.
  EXPECT_NEAR(stage.m_Matrix[0][3], 0.25f, 1e-6f);

  // With animation off, Refresh makes the value itself the offset, so 0.25 must come out unchanged
  // however many frames pass.
  scroll->p.animation = 0;
  scroll->p.uValue = 0.25f;
  scroll->Refresh();
  for (u32 frame = 20; frame < 23; ++frame) {
    stage.EvaluateAt(0.1f, frame, nullptr, 0);
    EXPECT_FLOAT_EQ(stage.m_Matrix[0][3], 0.25f);
  }
}

TEST_F(RX3TextureStage, EachKindAppliesItsTransform) {
  struct Case {
    const char* name;
    void (*setup)(RX3_UVModifier*);
    std::vector<f32> rows;  // after one frame of 0.5 s
  } cases[] = {
      {"RX3_UVModifier_Translation",
       [](RX3_UVModifier* m) {
         auto* t = static_cast<RX3_UVModifier_Translation*>(m);
         t->p.uValue = 0.25f;
         t->p.vValue = 0.5f;
       },
       {1, 0, 0, 0.25f, 0, 1, 0, 0.5f}},
      {"RX3_UVModifier_Scale",
       [](RX3_UVModifier* m) {
         // Scaling about a centre gives the offset centre - scale x centre: 0.5 - 2 x 0.5 = -0.5
         // for u and 0.5 - 4 x 0.5 = -1.5 for v.
         static_cast<RX3_UVModifier_Scale*>(m)->p = {2.0f, 4.0f, 0.5f, 0.5f, 0};
       },
       {2, 0, 0, -0.5f, 0, 4, 0, -1.5f}},
      // 90 degrees about (0.5, 0.5): the centre stays where it is.
      {"RX3_UVModifier_Rotation",
       [](RX3_UVModifier* m) {
         // Here u becomes 1 - v and v becomes u, which maps (0.5, 0.5) to itself.
         auto* r = static_cast<RX3_UVModifier_Rotation*>(m);
         r->p.angle = 90.0f;
         r->p.centreU = r->p.centreV = 0.5f;
       },
       {0, -1, 0, 1, 1, 0, 0, 0}},
      {"RX3_UVModifier_TileAnimation",
       [](RX3_UVModifier* m) {
         // One tile covers 1/4 by 1/2 of the texture. At the default rate of two tiles a second,
         // 0.5 s moves one tile right, so u is 0.25 while v keeps its starting offset of 1.
         auto* t = static_cast<RX3_UVModifier_TileAnimation*>(m);
         t->p.across = 4;
         t->p.down = 2;
       },
       {0.25f, 0, 0, 0.25f, 0, 0.5f, 0, 1}},
      {"RX3_UVModifier_Sinus",
       [](RX3_UVModifier* m) {
         // The parameters are amplitude and angular speed for u, then the same for v. After 0.5 s,
         // u is 0.5 x sin(pi / 2) = 0.5.
         static_cast<RX3_UVModifier_Sinus*>(m)->p = {0.5f, kTexStagePi, 0.25f, kTexStagePi / 2};
       },
       {1, 0, 0, 0.5f, 0, 1, 0, 0.25f * std::sin(kTexStagePi / 4)}},
      // sin(pi x 0.5) x 90 = 90 degrees about (0.5, 0.5), the centre not added back.
      {"RX3_UVModifier_SinusRotation",
       [](RX3_UVModifier* m) {
         // Without the centre added back, u becomes -(v - 0.5) and v becomes u - 0.5, hence the
         // offsets 0.5 and -0.5.
         static_cast<RX3_UVModifier_SinusRotation*>(m)->p = {90.0f, kTexStagePi, 0.5f, 0.5f};
       },
       {0, -1, 0, 0.5f, 1, 0, 0, -0.5f}},
      {"RX3_UVModifier_SinusScale",
       [](RX3_UVModifier* m) {
         // Each scale is 1 + amplitude x sin(speed x time), here 1 + 1 = 2 and 1 + 0.5 = 1.5. The
         // centre is subtracted but not added back: -0.5 x 2 = -1 and -0.25 x 1.5 = -0.375.
         static_cast<RX3_UVModifier_SinusScale*>(m)->p = {1.0f, 0.5f, kTexStagePi, kTexStagePi, 0.5f, 0.25f};
       },
       {2, 0, 0, -1, 0, 1.5f, 0, -0.375f}},
  };
  for (const Case& c : cases) {
    // A new stage per case means that one modifier acts on the identity, and that frame 1 counts
    // as new.
    RX3_TextureStage stage;
    RX3_UVModifier* modifier = stage.AddModifier(c.name);
    ASSERT_NE(modifier, nullptr) << c.name;
    EXPECT_STREQ(modifier->GetClassName(), c.name);
    c.setup(modifier);
    // The setup functions write parameters directly, so derived values such as a rotation's sine
    // are stale until this call.
    modifier->Refresh();
    stage.EvaluateAt(0.5f, 1, nullptr, 0);
    ExpectStageRows(stage.m_Matrix, c.rows, c.name);
  }
}

TEST_F(RX3TextureStage, TileAnimationSteppingWrapsAndZeroGuards) {
  RX3_UVModifier_TileAnimation tiles;
  f32 m[2][4];
  u32 frame = 0;
  auto run = [&](RX3_UVModifier_TileAnimation& t, f32 seconds, f32 step) {
    // Every Apply gets a new frame number, otherwise the animation would stand still. The small
    // tolerance prevents an extra step when the summed time falls just short of the target.
    for (f32 done = 0; done < seconds - 1e-6f; done += step) t.Apply(step, ++frame, m);
  };
  EXPECT_EQ(tiles.GetUOffset(), 0.0f);
  EXPECT_EQ(tiles.GetVOffset(), 1.0f);
  run(tiles, 0.5f, 0.25f);
  EXPECT_FLOAT_EQ(tiles.GetUOffset(), 0.25f);
  EXPECT_FLOAT_EQ(tiles.GetVOffset(), 1.0f);
  // Four tiles fill a row of the default 4 x 4 grid, so u wraps to 0 and v drops by 1/4 from 1 to
  // 0.75.
  run(tiles, 1.5f, 0.25f);  // 2 s in all: four tiles
  EXPECT_FLOAT_EQ(tiles.GetUOffset(), 0.0f);
  EXPECT_FLOAT_EQ(tiles.GetVOffset(), 0.75f);

  // Backwards from the first tile: the last tile, then the forward order in reverse, and back
  // to the start after all sixteen.
  RX3_UVModifier_TileAnimation back;
  back.p.rate = -2.0f;
  back.Refresh();
  // Rows run from v = 1 down to 0.25, so the last tile is (0.75, 0.25). After four steps back
  // through that row, the fifth lands at the end of the row above, at v = 0.5.
  const f32 expected[][2] = {{0.75f, 0.25f}, {0.5f, 0.25f}, {0.25f, 0.25f}, {0.0f, 0.25f}, {0.75f, 0.5f}};
  for (const auto& e : expected) {
    run(back, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(back.GetUOffset(), e[0]);
    EXPECT_FLOAT_EQ(back.GetVOffset(), e[1]);
  }
  // Eleven more steps after the five above make sixteen, one full round of the default grid.
  run(back, 5.5f, 0.5f);
  EXPECT_NEAR(back.GetUOffset(), 0.0f, 1e-6f);
  EXPECT_NEAR(back.GetVOffset(), 1.0f, 1e-6f);

  // Three across: steps of a third still wrap after three.
  RX3_UVModifier_TileAnimation thirds;
  // A third has no exact float value, so three added steps may miss 1 by a little; the wrap has to
  // tolerate that.
  thirds.p.across = 3;
  thirds.Refresh();
  run(thirds, 1.5f, 0.5f);
  EXPECT_NEAR(thirds.GetUOffset(), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(thirds.GetVOffset(), 0.75f);

  // No tiles and no rate: one tile, never advancing, finite numbers.
  RX3_UVModifier_TileAnimation zero;
  zero.p.across = 0;
  zero.p.down = 0;
  zero.p.rate = 0.0f;
  zero.Refresh();
  const f32 identity[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
  // Starting from identity, a value that is not finite can only come from this modifier and not
  // from the earlier runs that used the same array.
  std::memcpy(m, identity, sizeof(m));
  run(zero, 3.0f, 0.5f);
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(m[k / 4][k % 4])) << k;
  EXPECT_EQ(zero.GetUOffset(), 0.0f);
  EXPECT_EQ(zero.GetVOffset(), 1.0f);
  f32 record[8] = {};
  // The exported record holds reciprocals of the tile counts, so the zero guard matters here as
  // well as in Apply.
  zero.Export(record);
  for (f32 f : record) EXPECT_TRUE(std::isfinite(f));
}

TEST_F(RX3TextureStage, EvaluateResetsSkipsDisabledAndProjectsFromItsSource) {
  RX3_TextureStage stage;
  auto* scroll = static_cast<RX3_UVModifier_Translation*>(stage.AddModifier("RX3_UVModifier_Translation"));
  auto* scale = static_cast<RX3_UVModifier_Scale*>(stage.AddModifier("RX3_UVModifier_Scale"));
  scroll->p.uValue = 0.25f;
  scroll->Refresh();
  scale->p.uScale = 3.0f;
  scale->m_Enabled = 0;
  // A stage starts dirty. Evaluating clears the flag, and without an animated modifier nothing
  // asks for another evaluation.
  EXPECT_TRUE(stage.m_State & RX3_TextureStage::kDirty);
  stage.EvaluateAt(0.1f, 1, nullptr, 0);
  stage.EvaluateAt(0.1f, 2, nullptr, 0);  // from identity again, not on top of the last result
  ExpectStageRows(stage.m_Matrix, {1, 0, 0, 0.25f, 0, 1, 0, 0}, "disabled scale skipped");
  EXPECT_FALSE(stage.m_State & RX3_TextureStage::kDirty);
  EXPECT_FALSE(stage.NeedsEvaluate());
  stage.FreeModifiers();

  mth::Matrix44 view;
  // The entries count from 1 to 16, so every number expected below identifies its cell. Column 0
  // is 1, 5, 9, 13 and column 1 is 2, 6, 10, 14.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) view.m[r][c] = static_cast<f32>(1 + 4 * r + c);
  mth::Matrix44 projection;
  projection.SetIdentity();
  renderer->UpdateViewMatrices(view, projection);
  stage.m_MappingMode = RX3_TextureStage::kProjectedMapping;
  // The low digit of the code selects the source matrix and the high digit the pair of axes, whose
  // columns become the two rows of the result.
  stage.m_ProjectionCode = 0x01;  // the view matrix, y and z axes
  stage.EvaluateAt(0.1f, 3, nullptr, 0);
  // These are the first three entries of view column 0, with 1 in fourth place instead of the
  // column's 13.
  EXPECT_EQ(std::vector<f32>(stage.m_Projection, stage.m_Projection + 4), (std::vector<f32>{1, 5, 9, 1}));
  ExpectStageRows(stage.m_Matrix, {2, 6, 10, 14, 3, 7, 11, 15}, "view columns 1 and 2");

  // The view matrix times the second matrix, scaled by projection value / camera value.
  mth::Matrix44 second;
  second.SetIdentity();
  // The 2 doubles view column 1 to 4, 12, 20, 28, and the factor 2 / 4 then halves both columns.
  // Column 0 ends as 0.5, 2.5, 4.5, 6.5 and column 1 is back at 2, 6, 10, 14.
  second.m[1][1] = 2.0f;
  renderer->SetSecondMatrix(second);
  renderer->SetProjectionValues(2.0f, 4.0f);
  stage.m_ProjectionCode = 0x22;  // x and y axes
  stage.EvaluateAt(0.1f, 4, nullptr, 0);
  ExpectStageRows(stage.m_Matrix, {0.5f, 2.5f, 4.5f, 6.5f, 2, 6, 10, 14}, "scaled view x second");

  // A bone source without the object's bone: identity; with it, that bone.
  stage.m_ProjectionCode = 0x13;  // x and z axes
  stage.m_BoneIndex = 1;
  stage.EvaluateAt(0.1f, 5, nullptr, 0);
  ExpectStageRows(stage.m_Matrix, {1, 0, 0, 0, 0, 0, 1, 0}, "no bone");
  mth::Matrix44 bones[2];
  bones[0].SetIdentity();
  bones[1] = view;
  // The array really holds two matrices, so this shows that the count passed in decides, not the
  // memory behind the pointer.
  stage.EvaluateAt(0.1f, 6, bones, 1);  // index 1 is past the object's bones
  ExpectStageRows(stage.m_Matrix, {1, 0, 0, 0, 0, 0, 1, 0}, "bone past the count");
  stage.EvaluateAt(0.1f, 7, bones, 2);
  ExpectStageRows(stage.m_Matrix, {1, 5, 9, 13, 3, 7, 11, 15}, "bone 1");
}

TEST_F(RX3TextureStage, ExportWritesTheSlotLayoutTheDeviceLayerEvaluates) {
  struct Case {
    u8 mapping, code, bone;
    u8 mode, slotBone;
  } cases[] = {
      {1, 0x00, 5, 0x04, 5}, {1, 0x11, 5, 0x13, 5}, {1, 0x22, 5, 0x22, 5},
      {1, 0x33, 5, 0x31, 5}, {0, 0x33, 5, 0x00, 0}, {2, 0x21, 5, 0x00, 0},
  };
  // In projected cases the slot mode keeps the code's high digit and stores 4 minus its low digit,
  // so 0x11 becomes 0x13 and 0x33 becomes 0x31. Slot 0 is reused throughout, so the last two cases
  // also show that mode and bone are written back to 0.
  for (const Case& c : cases) {
    RX3_TextureStage stage;
    stage.m_MappingMode = c.mapping;
    stage.m_ProjectionCode = c.code;
    stage.m_BoneIndex = c.bone;
    GRD_TextureSlot& slot = *packet->SlotBlock()->Slot(0);
    stage.ExportTransform(slot);
    EXPECT_EQ(slot.mode, c.mode) << int(c.code);
    EXPECT_EQ(slot.bone, c.slotBone) << int(c.code);
  }

  // Per kind: its code and eight floats (rotations in the device's radians and sense).
  RX3_TextureStage stage;
  auto* t = static_cast<RX3_UVModifier_Translation*>(stage.AddModifier("RX3_UVModifier_Translation"));
  // Animation bit 2 scrolls v alone, which the record shows as 0 for u and 1 for v in its third
  // and fourth floats.
  t->p = {0.5f, 0.25f, 2};
  auto* s = static_cast<RX3_UVModifier_Scale*>(stage.AddModifier("RX3_UVModifier_Scale"));
  s->p = {2, 3, 0.5f, 0.75f, 3};
  auto* r = static_cast<RX3_UVModifier_Rotation*>(stage.AddModifier("RX3_UVModifier_Rotation"));
  r->p.angle = 180.0f;
  r->p.centreU = 0.25f;
  r->p.centreV = 0.5f;
  r->p.flags = 1;
  auto* a = static_cast<RX3_UVModifier_TileAnimation*>(stage.AddModifier("RX3_UVModifier_TileAnimation"));
  a->p.across = 4;
  a->p.down = 2;
  a->p.rate = -3.0f;
  static_cast<RX3_UVModifier_Sinus*>(stage.AddModifier("RX3_UVModifier_Sinus"))->p = {1, 2, 3, 4};
  static_cast<RX3_UVModifier_SinusRotation*>(stage.AddModifier("RX3_UVModifier_SinusRotation"))->p = {90, 2, 3, 4};
  static_cast<RX3_UVModifier_SinusScale*>(stage.AddModifier("RX3_UVModifier_SinusScale"))->p = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(RX3_WritePacketUVTransform(packet, stage, 0));
  const GRD_TextureSlot& slot = *packet->SlotBlock()->Slot(0);
  ASSERT_EQ(slot.operationCount, 7u);
  // The order differs from the parameter structs. The tile record is rate, tile count 4 x 2 = 8,
  // then 1/8, 1/4 and 1/2. The sinus record puts both amplitudes before both speeds, and the last
  // two kinds put the centre first. Angles change from degrees to radians with the sign reversed,
  // so 180 becomes -pi.
  const std::vector<f32> records[7] = {
      {0.5f, 0.25f, 0, 1, 0, 0, 0, 0},     {2, 3, 0, 0, 0.5f, 0.75f, 1, 0},
      {-kTexStagePi, 0, 0.25f, 0.5f, 1, 0, 0, 0},  {-3, 8, 0.125f, 0.25f, 0.5f, 0, 0, 0},
      {1, 3, 2, 4, 0, 0, 0, 0},            {3, 4, 0, -kTexStagePi / 2, 2, 0, 0, 0},
      {5, 6, 0, 0, 1, 2, 3, 4},
  };
  for (u32 k = 0; k < 7; ++k) {
    // The kind codes run from 1 to 7 in the order the modifiers were added above.
    EXPECT_EQ(slot.kinds[k], k + 1);
    const f32* record = const_cast<GRD_TextureSlot&>(slot).Operation(k);
    for (u32 j = 0; j < 8; ++j) EXPECT_NEAR(record[j], records[k][j], 1e-6f) << "kind " << k + 1 << " float " << j;
  }
  EXPECT_EQ(packet->SlotBlock()->GetUsedCount(), 1u);

  // A slot with room for two records keeps the first two; a missing slot is refused.
  ASSERT_TRUE(RX3_WritePacketUVTransform(packet, stage, 2));
  EXPECT_EQ(packet->SlotBlock()->Slot(2)->operationCount, 2u);
  // The used count is the highest written slot plus one, so writing slot 2 gives 3 even though
  // slot 1 was skipped.
  EXPECT_EQ(packet->SlotBlock()->GetUsedCount(), 3u);
  EXPECT_FALSE(RX3_WritePacketUVTransform(packet, stage, 3));
  EXPECT_FALSE(RX3_WritePacketUVTransform(nullptr, stage, 0));
}

// The stacks whose device evaluation has the CPU's formulas give the same matrix on both paths.
TEST_F(RX3TextureStage, ExportedStackEvaluatesOnTheDeviceAsOnTheCpu) {
  // Over 0.5 s the two rates move one tile forward and one tile back, so the backward pass also
  // compares how both sides wrap to the last of eight tiles.
  for (f32 rate : {2.0f, -2.0f}) {
    RX3_TextureStage stage;
    auto* t = static_cast<RX3_UVModifier_Translation*>(stage.AddModifier("RX3_UVModifier_Translation"));
    t->p = {0.5f, 0.25f, 1};
    t->Refresh();
    static_cast<RX3_UVModifier_Scale*>(stage.AddModifier("RX3_UVModifier_Scale"))->p = {2, 3, 0.5f, 0.5f, 0};
    auto* r = static_cast<RX3_UVModifier_Rotation*>(stage.AddModifier("RX3_UVModifier_Rotation"));
    r->p.angle = 30.0f;
    r->p.centreU = 0.25f;
    r->p.centreV = 0.75f;
    r->Refresh();
    auto* s = static_cast<RX3_UVModifier_Sinus*>(stage.AddModifier("RX3_UVModifier_Sinus"));
    s->p = {0.125f, 1.5f, 0.25f, 2.0f};
    s->Refresh();
    auto* a = static_cast<RX3_UVModifier_TileAnimation*>(stage.AddModifier("RX3_UVModifier_TileAnimation"));
    a->p.across = 4;
    a->p.down = 2;
    a->p.rate = rate;
    a->Refresh();
    // The CPU reaches 0.5 s in a single step from its start, while the device layer works from the
    // absolute time; both must describe the same moment.
    stage.EvaluateAt(0.5f, 1, nullptr, 0);
    ASSERT_TRUE(RX3_WritePacketUVTransform(packet, stage, 0));
    f32 device[2][4];
    SlotAt(0, 0.5f, device);
    for (int k = 0; k < 8; ++k)
      EXPECT_NEAR(device[k / 4][k % 4], stage.m_Matrix[k / 4][k % 4], 1e-5f) << "rate " << rate << " element " << k;
  }
}

TEST_F(RX3TextureStage, ProjectionFlag) {
  struct Case {
    u8 mapping, code;
    u32 flag;
  } cases[] = {{1, 0x00, 0x80}, {1, 0x01, 0}, {1, 0x12, 0x80}, {1, 0x23, 0x80},
               {1, 0x31, 0x80}, {0, 0x31, 0x80}, {0, 0x02, 0}, {0, 0x30, 0}};
  // The whole code counts, not just its source digit: 0x01 and 0x31 name the same source, yet with
  // mapping 1 they give different flags.
  for (const Case& c : cases) {
    RX3_TextureStage stage;
    stage.m_MappingMode = c.mapping;
    stage.m_ProjectionCode = c.code;
    EXPECT_EQ(stage.GetProjectionFlag(), c.flag) << int(c.mapping) << " " << int(c.code);
  }
}

TEST_F(RX3TextureStage, LoadsRecordsOfEveryVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    for (u32 version : {6u, 7u}) {
      StageBytes b(big);
      b.Head(version, 0, 0x21, 3, 4);
      b.Translation(version, 0.5f, 0.25f, 1);
      // This class is read past without creating a modifier. Its five words are the 20 skipped
      // bytes, which is why the header announces four records and three modifiers result.
      b.Name(version, "RX3_UVModifier_TileAnimationFixedDT").U32(1).U32(2).U32(3).U32(4).U32(5);
      b.Name(version, "RX3_UVModifier_TileAnimation").Base(1).U16(8).U16(2).F32(0.5f);
      b.Name(version, "RX3_UVModifier_Scale").Base(3, 0).F32(2).F32(3).F32(0.5f).F32(0.25f).U32(4);
      // A marker after the record: the stream has to stop right before it, so reading too much or
      // too little shows up in the end position.
      b.U32(0xFEEDFACE);
      RX3_TextureStage stage;
      u32 end = 0;
      ASSERT_TRUE(LoadStageBytes(stage, b, &end)) << big << version;
      EXPECT_EQ(end, b.data.size() - 4);  // every record consumed, the 20 skipped bytes included
      ASSERT_EQ(stage.GetModifierCount(), 3u);
      EXPECT_EQ(stage.m_ProjectionCode, 0x21);
      EXPECT_EQ(stage.m_BoneIndex, 3);
      auto* t = static_cast<RX3_UVModifier_Translation*>(stage.FindModifier(RX3_UVModifier::kTranslation));
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->p.uValue, 0.5f);
      EXPECT_EQ(t->p.vValue, 0.25f);
      EXPECT_EQ(t->p.animation, 1u);
      // The animation value 1 scrolls u alone, so refreshing copies the static v value into its
      // offset.
      EXPECT_EQ(t->p.vOffset, 0.25f);  // refreshed after loading
      auto* a = static_cast<RX3_UVModifier_TileAnimation*>(stage.GetModifier(1));
      EXPECT_EQ(a->p.across, 8);
      EXPECT_EQ(a->p.down, 2);
      // The stored 0.5 seconds per frame is inverted on load: 1 / 0.5 = 2 frames a second.
      EXPECT_EQ(a->p.rate, 2.0f);  // the first version's seconds per frame
      auto* s = static_cast<RX3_UVModifier_Scale*>(stage.GetModifier(2));
      EXPECT_EQ(s->m_Enabled, 0u);
      EXPECT_EQ(s->p.centreV, 0.25f);
      EXPECT_EQ(s->p.options, 4u);
      // Not projected: the modifiers' flags (2 from the scroll, the scale's option word 4).
      EXPECT_EQ(stage.m_State, RX3_TextureStage::kDirty | 2u | 4u);
    }
  }

  // Up to version 5 the record is the version word alone.
  StageBytes old;
  // Loading succeeds after four bytes and leaves the marker unread.
  old.U32(5).U32(0xFEEDFACE);
  RX3_TextureStage stage;
  u32 end = 0;
  EXPECT_TRUE(LoadStageBytes(stage, old, &end));
  EXPECT_EQ(end, 4u);
  EXPECT_EQ(stage.GetModifierCount(), 0u);

  // A projected stage is recomputed every frame whatever its modifiers; older kind versions
  // leave the centres and option word at their defaults.
  StageBytes projected;
  projected.Head(7, 1, 0x03, 0, 2);
  // A version 1 scale ends after its two factors, so the loader must not look for a centre or
  // options here.
  projected.Name(7, "RX3_UVModifier_Scale").Base(1).F32(2).F32(3);
  projected.Name(7, "RX3_UVModifier_Rotation").Base(1).F32(45).U32(0);
  ASSERT_TRUE(LoadStageBytes(stage, projected));
  EXPECT_EQ(stage.m_State, RX3_TextureStage::kDirty | RX3_TextureStage::kAnimated);
  auto* s = static_cast<RX3_UVModifier_Scale*>(stage.GetModifier(0));
  EXPECT_EQ(s->p.centreU, 0.0f);
  EXPECT_EQ(s->p.options, 0u);
  auto* r = static_cast<RX3_UVModifier_Rotation*>(stage.GetModifier(1));
  EXPECT_EQ(r->p.angle, 45.0f);
  EXPECT_EQ(r->p.centreU, 0.0f);
}

TEST_F(RX3TextureStage, LoadKeepsSevenAndStopsAtAnUnknownClass) {
  // Nine modifiers: seven kept, the data of the rest read so the stream stays in step.
  StageBytes nine;
  nine.Head(7, 0, 0, 0, 9);
  // Each modifier carries its index as u value, so finding 6 in the last place shows that the
  // first seven were kept in order.
  for (int i = 0; i < 9; ++i) nine.Translation(7, static_cast<f32>(i), 0, 0);
  nine.U32(0xFEEDFACE);
  RX3_TextureStage stage;
  u32 end = 0;
  ASSERT_TRUE(LoadStageBytes(stage, nine, &end));
  EXPECT_EQ(stage.GetModifierCount(), 7u);
  EXPECT_EQ(static_cast<RX3_UVModifier_Translation*>(stage.GetModifier(6))->p.uValue, 6.0f);
  EXPECT_EQ(end, nine.data.size() - 4);

  // An unknown class: reported by name, the load fails, what came before stays.
  g_TexStageReports.clear();
  ASSERT_TRUE(Keel::AddDebugSinkFunction(&TexStageSink));
  StageBytes unknown;
  unknown.Head(7, 0, 0, 0, 3);
  unknown.Translation(7, 0.5f, 0, 0);
  // The length of an unknown class's data cannot be known, so the loader has no way to find the
  // next record and must stop. The valid translation behind it is therefore not loaded.
  unknown.Name(7, "RX3_UVModifier_Wobble").U32(1).U32(1).U32(1);
  unknown.Translation(7, 0.75f, 0, 0);
  RX3_TextureStage cut;
  EXPECT_FALSE(LoadStageBytes(cut, unknown));
  // Removed before the ASSERT below, which could otherwise leave the test with the sink still
  // installed.
  Keel::RemoveDebugSinkFunction(&TexStageSink);
  EXPECT_EQ(cut.GetModifierCount(), 1u);
  ASSERT_EQ(g_TexStageReports.size(), 1u);
  EXPECT_NE(g_TexStageReports[0].find("\"RX3_UVModifier_Wobble\""), std::string::npos) << g_TexStageReports[0];

  // A record cut short fails too.
  StageBytes shortRecord;
  // The translation data ends after its first float, so the read runs out of bytes.
  shortRecord.Head(7, 0, 0, 0, 1).Name(7, "RX3_UVModifier_Translation").Base(1).F32(1);
  EXPECT_FALSE(LoadStageBytes(cut, shortRecord));
}

TEST_F(RX3TextureStage, ParameterValues) {
  RX3_TextureStage stage;
  // An unlikely start value, so that a getter which finds no modifier can be seen to leave it
  // alone.
  f32 value = -7.0f;
  // Known values answer 1 without a modifier of their kind, and change nothing.
  EXPECT_EQ(stage.SetFloat2(21, 0.5f, 0.25f), 1u);
  EXPECT_EQ(stage.SetFloat(24, 1.0f), 1u);
  EXPECT_EQ(stage.GetFloat(9, &value), 1u);
  EXPECT_EQ(value, -7.0f);
  EXPECT_EQ(stage.SetInt(16, 1), 1u);
  EXPECT_EQ(stage.GetModifierCount(), 0u);
  // Unlisted values, and values of another operation, are not handled.
  EXPECT_EQ(stage.SetInt(28, 1), 0u);
  EXPECT_EQ(stage.SetFloat(6, 1.0f), 0u);
  EXPECT_EQ(stage.SetInt(9, 1), 0u);
  EXPECT_EQ(stage.SetFloat2(19, 1, 2), 0u);
  EXPECT_EQ(stage.GetFloat(21, &value), 0u);

  EXPECT_EQ(stage.SetInt(15, 1), 1u);
  EXPECT_EQ(stage.SetInt(15, 1), 1u);  // only when there is none
  ASSERT_EQ(stage.GetModifierCount(), 1u);
  EXPECT_EQ(stage.SetFloat2(21, 0.5f, 0.25f), 1u);
  auto* t = static_cast<RX3_UVModifier_Translation*>(stage.FindModifier(RX3_UVModifier::kTranslation));
  EXPECT_EQ(t->p.uValue, 0.5f);
  EXPECT_EQ(t->p.vValue, 0.25f);
  EXPECT_EQ(t->p.uOffset, 0.5f);  // refreshed
  // Value 18 switches both animation bits on together; value 16 with 0 then clears bit 1 and
  // leaves 2.
  stage.SetInt(18, 1);
  EXPECT_EQ(t->p.animation, 3u);
  EXPECT_EQ(t->p.uOffset, 0.5f);  // switches do not refresh
  stage.SetInt(16, 0);
  EXPECT_EQ(t->p.animation, 2u);
  stage.SetFloat(20, 2.0f);
  EXPECT_EQ(stage.GetFloat(20, &value), 1u);
  EXPECT_EQ(value, 2.0f);

  stage.SetInt(7, 1);
  stage.SetFloat2(14, 0.25f, 0.75f);
  stage.SetFloat(10, 4.0f);
  stage.SetInt(8, 1);
  auto* s = static_cast<RX3_UVModifier_Scale*>(stage.FindModifier(RX3_UVModifier::kScale));
  EXPECT_EQ(s->p.centreU, 0.25f);
  EXPECT_EQ(s->p.centreV, 0.75f);
  EXPECT_EQ(s->p.vScale, 4.0f);
  EXPECT_EQ(s->p.options, 1u);

  stage.SetInt(22, 1);
  auto* r = static_cast<RX3_UVModifier_Rotation*>(stage.FindModifier(RX3_UVModifier::kRotation));
  // Value 23 works in reverse: 0 leaves the flag set, and a nonzero number, here 5, clears it.
  r->p.flags = 1;
  stage.SetInt(23, 0);
  EXPECT_EQ(r->p.flags, 1u);
  stage.SetInt(23, 5);
  EXPECT_EQ(r->p.flags, 0u);
  stage.SetFloat(24, 90.0f);
  // Setting the angle refreshes at once, so the sine of 90 degrees is already there without an
  // evaluation.
  EXPECT_NEAR(r->p.sine, 1.0f, 1e-6f);
  EXPECT_EQ(stage.SetFloat2(27, 0.5f, 0.5f), 1u);
  EXPECT_EQ(stage.GetFloat(26, &value), 1u);
  EXPECT_EQ(value, 0.5f);

  // Seven at most; an eighth is ignored.
  for (int i = 0; i < 4; ++i) EXPECT_NE(stage.AddModifier("RX3_UVModifier_Sinus"), nullptr);
  // Translation, scale and rotation from above plus four sinus modifiers fill the stage.
  EXPECT_EQ(stage.GetModifierCount(), 7u);
  EXPECT_EQ(stage.AddModifier("RX3_UVModifier_Sinus"), nullptr);
  EXPECT_EQ(stage.GetModifierCount(), 7u);
  EXPECT_EQ(stage.AddModifier("RX3_UVModifier_Nothing"), nullptr);
}

TEST_F(RX3TextureStage, CopyClonesEveryModifier) {
  RX3_TextureStage original;
  auto* t = static_cast<RX3_UVModifier_Translation*>(original.AddModifier("RX3_UVModifier_Translation"));
  t->p.uValue = 1.0f;
  t->p.animation = 1;
  t->Refresh();
  original.AddModifier("RX3_UVModifier_TileAnimation");
  original.m_MappingMode = 1;
  original.m_ProjectionCode = 0x12;
  original.m_BoneIndex = 4;
  RX3_TextureStage copy;
  copy.AddModifier("RX3_UVModifier_Scale");  // replaced
  copy.CopyFrom(original);
  ASSERT_EQ(copy.GetModifierCount(), 2u);
  // The copy must own separate modifier objects; sharing them would let one stage's animation move
  // the other's.
  EXPECT_NE(copy.GetModifier(0), original.GetModifier(0));
  EXPECT_EQ(copy.GetModifier(1)->m_Kind, RX3_UVModifier::kTileAnimation);
  EXPECT_EQ(copy.m_ProjectionCode, 0x12);
  EXPECT_EQ(copy.m_BoneIndex, 4);
  copy.m_MappingMode = 0;
  for (u32 frame = 1; frame <= 4; ++frame) copy.EvaluateAt(0.5f, frame, nullptr, 0);
  EXPECT_EQ(t->p.uOffset, 0.0f);
  // Four frames of 0.5 s at speed 1 give 2, not wrapped into 0 to 1, while the original's offset
  // stays at 0.
  EXPECT_EQ(static_cast<RX3_UVModifier_Translation*>(copy.GetModifier(0))->p.uOffset, 2.0f);
}

TEST_F(RX3TextureStage, ImmediateUploadEvaluatesAndFillsTheSlotRegisters) {
  GRD_InitPlanarDefines();
  RX3_TextureStage plain, projected, spare;
  auto* t = static_cast<RX3_UVModifier_Translation*>(plain.AddModifier("RX3_UVModifier_Translation"));
  t->p.uValue = 0.25f;
  t->Refresh();
  projected.m_MappingMode = 1;
  projected.m_ProjectionCode = 0x20;  // identity, x and y
  // Mirrors the state that loading gives a projected stage.
  projected.m_State |= RX3_TextureStage::kAnimated;
  // Five entries cover an empty place in the middle and one stage more than gets uploaded.
  RX3_TextureStage* stages[5] = {&plain, &projected, nullptr, &spare, &spare};
  // Device calls made before the upload must not enter the count checked at the end.
  TakeCalls();
  const GRD_DefineMask defines = renderer->UploadImmediateUVTransforms(stages, 5);
  // The mask holds the define for index 1, the one projected stage in the list.
  EXPECT_EQ(defines, GRD_GetPlanarDefine(1));
  EXPECT_EQ(VReg(46), (Reg{1, 0, 0, 1}));
  // Stage n uses registers 47 + 2n and 48 + 2n, one per matrix row, so the fourth stage starts at
  // 53 even though the third is null. Register 46 holds the projection plane.
  EXPECT_EQ(VReg(47), (Reg{1, 0, 0, 0.25f}));
  EXPECT_EQ(VReg(48), (Reg{0, 1, 0, 0}));
  EXPECT_EQ(VReg(49), (Reg{1, 0, 0, 0}));
  EXPECT_EQ(VReg(50), (Reg{0, 1, 0, 0}));
  EXPECT_EQ(VReg(53), (Reg{1, 0, 0, 0}));  // the fourth stage
  // The pairs belong to stages 0, 1 and 3. The null stage and the fifth stage cause no call.
  EXPECT_EQ(pd3d9::control::CallCount("SetVertexShaderConstantF"), 4u);  // three pairs and the plane
  EXPECT_FALSE(plain.NeedsEvaluate());
}

}  // namespace
