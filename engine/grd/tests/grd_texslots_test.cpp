#include <cmath>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_texslots.h"
#include "engine/grd/tests/grd_recordfixture.h"

namespace {

// One packet with a slot block of three slots (8 operations each, own matrices) and an element.
class GRDTexSlots : public GRDRecordTest {
 protected:
  void SetUp() override {
    GRDRecordTest::SetUp();
    ASSERT_NE(StartDevice(), nullptr);
    const GRD_TextureSlotDesc slots[3] = {{8, 1}, {8, 1}, {8, 1}};
    GRD_DrawPacket::Request request = Plain();
    request.slotCount = 3;
    request.slots = slots;
    packet = GRD_DrawPacket::Create(request);
    ASSERT_NE(packet, nullptr);
    block = packet->SlotBlock();
    element = GRD_RenderElement::Create(Element());
    ASSERT_NE(element, nullptr);
    GRD_ResetUVTime();
  }
  void TearDown() override {
    if (element) element->Delete();
    if (packet) packet->Release();
    GRD_ResetUVTime();
    GRDRecordTest::TearDown();
  }
  // Appends an operation to slot s.
  void AddOp(u32 s, u8 kind, std::initializer_list<f32> values) {
    GRD_TextureSlot* slot = block->Slot(s);
    f32* op = slot->Operation(slot->operationCount);
    u32 i = 0;
    for (f32 v : values) op[i++] = v;
    slot->kinds[slot->operationCount++] = kind;
    if (block->GetUsedCount() <= s) block->SetUsedCount(s + 1);
  }
  void At(f32 time) {
    GRD_ResetUVTime();
    GRD_AdvanceUVTime(time);
  }
  // The slot's registers at the current time, with the identity pass matrix and scale 1.
  std::array<Reg, 2> Transform(u32 s, f32 scale = 1.0f) {
    f32 out[2][4];
    block->SlotTransform(s, *element, passA, scale, out);
    return {Reg{out[0][0], out[0][1], out[0][2], out[0][3]}, Reg{out[1][0], out[1][1], out[1][2], out[1][3]}};
  }
  static f32 Map(const Reg& r, f32 u, f32 v) { return r[0] * u + r[1] * v + r[3]; }
  static f32 Dot(const Reg& r, f32 x, f32 y, f32 z) { return r[0] * x + r[1] * y + r[2] * z + r[3]; }
  static void ExpectReg(const Reg& got, const Reg& want, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
  }

  GRD_DrawPacket* packet = nullptr;
  GRD_TextureSlotBlock* block = nullptr;
  GRD_RenderElement* element = nullptr;
  mth::Matrix44 passA = []() {
    mth::Matrix44 m;
    m.SetIdentity();
    return m;
  }();
};

TEST_F(GRDTexSlots, OffsetFollowsItsRateAndStaysWithoutOne) {
  AddOp(0, GRD_TextureSlotBlock::kOffset, {0.5f, 0.25f, 1.0f, 0.0f});
  At(2.0f);
  auto r = Transform(0);
  EXPECT_FLOAT_EQ(r[0][3], 1.0f) << "u offset 0.5 x (1 + 1 x (2 - 1))";
  EXPECT_FLOAT_EQ(r[1][3], 0.25f);
  ExpectReg(r[0], {1, 0, 0, 1.0f}, "u row");
  // Without a rate the offset is the same at any time.
  block->Slot(0)->Operation(0)[2] = 0.0f;
  for (f32 t : {0.0f, 2.0f, 17.5f}) {
    At(t);
    EXPECT_FLOAT_EQ(Transform(0)[0][3], 0.5f) << t;
  }
}

TEST_F(GRDTexSlots, RotationKeepsItsCentreAndLaterOperationsActOnEarlierOnes) {
  AddOp(0, GRD_TextureSlotBlock::kRotate, {0.7f, 0.3f, 0.25f, 0.75f, 1.0f});
  for (f32 t : {0.0f, 1.5f, 4.0f}) {
    At(t);
    auto r = Transform(0);
    EXPECT_NEAR(Map(r[0], 0.25f, 0.75f), 0.25f, 1e-5f) << t;
    EXPECT_NEAR(Map(r[1], 0.25f, 0.75f), 0.75f, 1e-5f) << t;
    EXPECT_GT(std::fabs(Map(r[0], 1.0f, 0.0f) - 1.0f), 0.01f) << "other points move";
  }
  // Slot 1: offset u by 0.2, then scale by 2 about the origin: the offset is scaled too.
  AddOp(1, GRD_TextureSlotBlock::kOffset, {0.2f, 0.0f, 0.0f, 0.0f});
  AddOp(1, GRD_TextureSlotBlock::kScale, {2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
  auto r = Transform(1);
  ExpectReg(r[0], {2, 0, 0, 0.4f}, "u = 2 (u + 0.2)");
  ExpectReg(r[1], {0, 3, 0, 0}, "v = 3 v");
  // Explicit matrix: (a, d, -, c), (b, e, -, f).
  AddOp(2, GRD_TextureSlotBlock::kMatrix, {1.0f, 4.0f, 99.0f, 3.0f, 2.0f, 5.0f, 99.0f, 6.0f});
  r = Transform(2);
  ExpectReg(r[0], {1, 2, 0, 3}, "matrix u row");
  ExpectReg(r[1], {4, 5, 0, 6}, "matrix v row");
}

TEST_F(GRDTexSlots, SpriteSheetWithNegativeRateCountsBackwardsInsideTheSheet) {
  // 4 frames in a 2 x 2 sheet, one frame per second, backwards.
  AddOp(0, GRD_TextureSlotBlock::kSpriteFrame, {-1.0f, 4.0f, 0.25f, 0.5f, 0.5f});
  s32 previous = 4;
  for (f32 t : {1.0f, 2.0f, 3.0f}) {
    At(t);
    auto r = Transform(0);
    const f32 column = r[0][3] / 0.5f;
    const f32 row = (1.0f - r[1][3]) / 0.5f;
    EXPECT_GE(r[0][3], 0.0f);
    EXPECT_LT(r[0][3], 1.0f);
    EXPECT_GE(row, 0.0f);
    EXPECT_LT(row, 2.0f);
    const s32 frame = s32(std::lround(row * 2 + column));
    EXPECT_EQ(frame, previous - 1) << "time " << t;
    previous = frame;
    EXPECT_FLOAT_EQ(r[0][0], 0.5f);
    EXPECT_FLOAT_EQ(r[1][1], 0.5f);
  }
}

TEST_F(GRDTexSlots, InactiveBlockUploadsThePlaneAndThreeIdentityPairsInOneCall) {
  block->SetUsedCount(2);
  block->Finish();
  ASSERT_FALSE(block->IsActive());
  TakeCalls();
  EXPECT_TRUE(block->Apply(*element, passA, 1.0f).IsEmpty());
  const auto calls = pd3d9::control::CallLog();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "SetVertexShaderConstantF");
  EXPECT_EQ(calls[0].args, (std::vector<std::int64_t>{46, 7}));
  ExpectReg(VReg(46), {1, 0, 0, 0}, "plane");
  for (u32 p = 0; p < 3; ++p) {
    ExpectReg(VReg(47 + 2 * p), {1, 0, 0, 0}, "identity u");
    ExpectReg(VReg(48 + 2 * p), {0, 1, 0, 0}, "identity v");
  }
}

TEST_F(GRDTexSlots, ActiveBlockAppliesAtMostThreeSlots) {
  const GRD_TextureSlotDesc slots[4] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
  GRD_DrawPacket::Request request = Plain();
  request.slotCount = 4;
  request.slots = slots;
  GRD_DrawPacket* four = GRD_DrawPacket::Create(request);
  ASSERT_NE(four, nullptr);
  GRD_TextureSlotBlock* b = four->SlotBlock();
  for (u32 s = 0; s < 4; ++s) {
    b->Slot(s)->kinds[0] = GRD_TextureSlotBlock::kOffset;
    b->Slot(s)->Operation(0)[0] = 0.1f * f32(s + 1);
    b->Slot(s)->operationCount = 1;
  }
  b->SetUsedCount(4);
  b->Finish();
  TakeCalls();
  b->Apply(*element, passA, 1.0f);
  EXPECT_EQ(pd3d9::control::CallCount("SetVertexShaderConstantF"), 1u);
  for (u32 s = 0; s < 3; ++s) EXPECT_FLOAT_EQ(VReg(47 + 2 * s)[3], 0.1f * f32(s + 1)) << s;
  EXPECT_EQ(VReg(53), (Reg{0, 0, 0, 0})) << "a fourth slot is not written";
  four->Release();
}

TEST_F(GRDTexSlots, ProjectionModesAndAxesGiveTheirRegisters) {
  // Element world: scale 2, translation (5, 6, 7).
  mth::Matrix44 world;
  world.SetIdentity();
  world.m[0][0] = world.m[1][1] = world.m[2][2] = 2.0f;
  world.m[3][0] = 5, world.m[3][1] = 6, world.m[3][2] = 7;
  element->SetMatrix3x4(world);
  // Pass matrix A: scale 3, translation (1, 0, 0).
  passA.m[0][0] = passA.m[1][1] = passA.m[2][2] = 3.0f;
  passA.m[3][0] = 1.0f;
  GRD_TextureSlot* slot = block->Slot(0);
  block->SetUsedCount(1);
  // Own matrix: rows (1 2 3 0), (4 5 6 0), (7 8 9 0), (10 11 12 1).
  f32* own = slot->Matrix();
  for (int i = 0; i < 16; ++i) own[i] = (i % 4 == 3) ? (i == 15 ? 1.0f : 0.0f) : f32(i / 4 * 3 + i % 4 + 1);
  constexpr f32 kE = 0.70710677f, kD = 0.57735026f;
  struct Case {
    u8 mode;
    f32 scale;
    Reg u, v, plane;
  } cases[] = {
      {0x04, 1.0f, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}},        // identity, y and z
      {0x14, 1.0f, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}},        // identity, x and z
      {0x24, 1.0f, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 1}},        // identity, x and y
      {0x34, 1.0f, {kE, -kE, 0, 0}, {kD, -kD, kD, 0}, {1, 0, 0, 1}},  // identity, oblique
      {0x23, 9.0f, {2, 0, 0, 5}, {0, 2, 0, 6}, {2, 0, 0, 1}},        // world (scale not used)
      {0x22, 0.5f, {3, 0, 0, 8}, {0, 3, 0, 9}, {6, 0, 0, 1}},        // world x A, scaled by 0.5
      {0x11, 1.0f, {1, 4, 7, 10}, {3, 6, 9, 12}, {1, 4, 7, 1}},      // own matrix, x and z
      // Own matrix, oblique: rows 0-2 take the matrix's columns, row 3 its translation row.
      {0x31, 1.0f, {kE * (1 - 4), kE * (2 - 5), kE * (3 - 6), kE * (10 - 11)},
       {kD * (1 - 4 + 7), kD * (2 - 5 + 8), kD * (3 - 6 + 9), kD * (10 - 11 + 12)}, {1, 4, 7, 1}},
  };
  for (const Case& c : cases) {
    slot->mode = c.mode;
    auto r = Transform(0, c.scale);
    const std::string what = "mode " + std::to_string(c.mode);
    ExpectReg(r[0], c.u, what.c_str());
    ExpectReg(r[1], c.v, what.c_str());
    ExpectReg(Reg{slot->plane[0], slot->plane[1], slot->plane[2], slot->plane[3]}, c.plane, what.c_str());
  }
  // The coordinate map acts after the projection: u = x + 0.5 for identity, x and y.
  slot->mode = 0x24;
  AddOp(0, GRD_TextureSlotBlock::kOffset, {0.5f, 0.0f, 0.0f, 0.0f});
  auto r = Transform(0);
  EXPECT_FLOAT_EQ(Dot(r[0], 3, 4, 5), 3.5f);
  EXPECT_FLOAT_EQ(Dot(r[1], 3, 4, 5), 4.0f);
  // Applied, the plane of the first projected slot goes to register 46.
  block->Finish();
  block->Apply(*element, passA, 1.0f);
  ExpectReg(VReg(46), {1, 0, 0, 1}, "plane register");
  ExpectReg(VReg(47), r[0], "slot 0 u");
}

}  // namespace
