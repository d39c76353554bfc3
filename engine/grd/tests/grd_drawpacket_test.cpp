/*
 * Tests a draw packet: one allocation whose regions are sized from a request, then filled,
 * finished and run. The first tests check sizes, offsets and capacity reuse without a device;
 * those that run records start one first, because records upload shader constants or bind state
 * through it. Most record tests set values in a pass context and a render element, run one record
 * through RunOne, and read the result back from VReg, PReg or the device. TakeCalls hands over the
 * logged device calls and empties the log, so a bare call to it just before a run drops the calls
 * made during setup.
 */
#include <cmath>
#include <cstring>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/tests/grd_recordfixture.h"

namespace pdata = GRD_PacketData;

namespace {

using GRDDrawPacket = GRDRecordTest;

TEST_F(GRDDrawPacket, SizeFollowsTheRequestAndReuseKeepsOnlyWhatFits) {
  const GRD_TextureSlotDesc slots[2] = {{2, 1}, {0, 0}};
  // The numbers are capacities in the order the size formula below uses them: 3 entries of 12
  // bytes, 4 and 5 float4s, 2 and 1 words of 4 bytes, 2 texture slots with their descriptions, and
  // 40 bytes of record data.
  const GRD_DrawPacket::Request request = {3, 4, 5, 2, 1, 2, slots, 40};
  // 16 bytes of block header, then 32 per slot, 32 per operation and 64 per matrix. Slot 0 has two
  // operations and a matrix (160), slot 1 has neither (32), which gives 208.
  const u32 slotSize = 16 + (32 + 64 + 64) + 32;
  EXPECT_EQ(GRD_TextureSlotBlock::Size(2, slots), slotSize);
  // 128 + 208 + 144 + 36 + 12 + 40 = 568 bytes. The data area comes last, so dataOffset must be
  // 528.
  const u32 expected = 128 + slotSize + 16 * (4 + 5) + 12 * 3 + 4 * (2 + 1) + 40;
  EXPECT_EQ(GRD_DrawPacket::SizeFor(request), expected);

  GRD_DrawPacket* packet = GRD_DrawPacket::Create(request);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(packet) % 16, 0u);
  EXPECT_EQ(packet->allocationSize, expected);
  EXPECT_EQ(packet->refCount, 1);
  EXPECT_EQ(packet->slotBlockOffset, 128);
  EXPECT_EQ(packet->vertexFloatOffset, 128 + slotSize);
  EXPECT_EQ(packet->dataOffset + 40u, expected);
  EXPECT_EQ(packet->technique.effect, GRD_kNoEffect);
  EXPECT_EQ(packet->technique.technique, GRD_kNoTechnique);

  // Equal to the capacities: kept and cleared, one reference again.
  packet->AddRef();
  // Dirty values, so that the checks after Reuse prove the packet was cleared and not merely
  // returned.
  packet->stamp = 7;
  packet->flags = 0x6;
  ASSERT_TRUE(packet->AddTexture(0, nullptr, nullptr));
  EXPECT_EQ(GRD_DrawPacket::Reuse(packet, request), packet);
  EXPECT_EQ(packet->refCount, 1);
  EXPECT_EQ(packet->stamp, 0u);
  EXPECT_EQ(packet->textureCount, 0);
  EXPECT_EQ(packet->flags, GRD_DrawPacket::kEnabled);
  EXPECT_EQ(packet->maskSlot, GRD_DrawPacket::kNoMaskSlot);
  EXPECT_EQ(packet->maskScale, 1.0f);
  EXPECT_EQ(packet->andWords[3], ~0u);

  // One more in any count replaces it.
  const GRD_TextureSlotDesc moreOps[2] = {{3, 1}, {0, 0}};
  const GRD_TextureSlotDesc ownMatrix[2] = {{2, 1}, {0, 1}};
  const GRD_TextureSlotDesc threeSlots[3] = {{2, 1}, {0, 0}, {0, 0}};
  // Each entry raises exactly one capacity of the base request: the six plain counts in turn, then
  // one more operation in slot 0, a matrix for slot 1, and a third slot. A Fits that forgets one
  // of them fails on that entry alone.
  const GRD_DrawPacket::Request bigger[] = {
      {4, 4, 5, 2, 1, 2, slots, 40}, {3, 5, 5, 2, 1, 2, slots, 40},  {3, 4, 6, 2, 1, 2, slots, 40},
      {3, 4, 5, 3, 1, 2, slots, 40}, {3, 4, 5, 2, 2, 2, slots, 40},  {3, 4, 5, 2, 1, 2, slots, 41},
      {3, 4, 5, 2, 1, 2, moreOps, 40}, {3, 4, 5, 2, 1, 2, ownMatrix, 40}, {3, 4, 5, 2, 1, 3, threeSlots, 40},
  };
  for (const GRD_DrawPacket::Request& r : bigger) {
    EXPECT_FALSE(packet->Fits(r));
    // Reuse may return a different packet, so the old pointer must be replaced by the result
    // before anything else touches it.
    packet = GRD_DrawPacket::Reuse(packet, r);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->allocationSize, GRD_DrawPacket::SizeFor(r));
    EXPECT_TRUE(packet->Fits(r));
    packet = GRD_DrawPacket::Reuse(packet, request);  // fits the larger packet: kept
    // The size is still that of r: a smaller request keeps the larger allocation, so capacities do
    // not shrink through Reuse.
    EXPECT_EQ(packet->allocationSize, GRD_DrawPacket::SizeFor(r));
    packet->Release();
    // Back to a packet of exactly the base size. Without this the capacities gained from r would
    // let a later entry fit by accident.
    packet = GRD_DrawPacket::Create(request);
  }
  packet->Release();

  // Without a slot block only requests without slots fit.
  GRD_DrawPacket* plain = GRD_DrawPacket::Create(Plain());
  EXPECT_EQ(plain->slotBlockOffset, GRD_DrawPacket::kNoOffset);
  EXPECT_EQ(plain->SlotBlock(), nullptr);
  const GRD_TextureSlotDesc one = {0, 0};
  EXPECT_FALSE(plain->Fits({0, 0, 0, 0, 0, 1, &one, 0}));
  EXPECT_TRUE(plain->Fits({0, 0, 0, 0, 0, 0, nullptr, 0}));
  EXPECT_TRUE(plain->Fits(Plain()));
  plain->Release();

  // Requests whose offsets or sizes do not fit 16 bits are refused.
  EXPECT_EQ(GRD_DrawPacket::Create({256, 0, 0, 0, 0, 0, nullptr, 0}), nullptr);
  // Each count is acceptable alone, but 128 + 16 * 510 + 60000 = 68288 exceeds 65535.
  EXPECT_EQ(GRD_DrawPacket::Create({0, 255, 255, 0, 0, 0, nullptr, 60000}), nullptr);
  // Nine operations in one slot are too many although the block would be small: 16 + 32 + 9 * 32 =
  // 336 bytes.
  const GRD_TextureSlotDesc tooMany = {9, 0};
  EXPECT_EQ(GRD_DrawPacket::Create({0, 0, 0, 0, 0, 1, &tooMany, 0}), nullptr);
}

// Offsets stored in a slot count from that slot, not from the block. With a 16-byte header and
// 32-byte slots, the slots start at 16, 48 and 80, which is what each expectation subtracts.
TEST_F(GRDDrawPacket, SlotBlockLayoutResetAndFinish) {
  const GRD_TextureSlotDesc slots[3] = {{2, 0}, {0, 1}, {1, 1}};
  GRD_DrawPacket* packet = GRD_DrawPacket::Create({0, 0, 0, 0, 0, 3, slots, 0});
  GRD_TextureSlotBlock* block = packet->SlotBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetCapacity(), 3u);
  EXPECT_EQ(block->GetUsedCount(), 0u);
  EXPECT_EQ(block->slotsOffset, 16);
  // Data after the slot array, in slot order: ops of slot 0, matrix of slot 1, matrix and op of slot 2.
  EXPECT_EQ(block->Slot(0)->operationsOffset, 16 + 96 - 16);
  EXPECT_EQ(block->Slot(0)->matrixOffset, GRD_TextureSlot::kNone);
  EXPECT_EQ(block->Slot(1)->operationsOffset, GRD_TextureSlot::kNone);
  // Slot 0's two operations fill 112 to 175, so this matrix sits at 176, which is 128 from slot 1.
  EXPECT_EQ(block->Slot(1)->matrixOffset, 16 + 96 + 64 - 48);
  EXPECT_EQ(block->Slot(2)->matrixOffset, 16 + 96 + 64 + 64 - 80);
  EXPECT_EQ(block->Slot(2)->operationsOffset, 16 + 96 + 64 + 64 + 64 - 80);
  const f32* matrix = block->Slot(2)->Matrix();
  EXPECT_EQ(matrix[0], 1.0f);
  EXPECT_EQ(matrix[5], 1.0f);
  EXPECT_EQ(matrix[1], 0.0f);
  // Slot 2 has one operation, so Operation(1) is the address just past the end and is compared,
  // not read. It lies at 80 + 224 + 32 = 336 in the block, so at 464 in the packet.
  EXPECT_EQ(reinterpret_cast<const u8*>(block->Slot(2)->Operation(1)),
            reinterpret_cast<const u8*>(packet) + packet->vertexFloatOffset)
      << "the block ends where the float4 region starts";

  // Finish: projection and active bits from the used slots only.
  block->SetUsedCount(2);
  block->Slot(1)->mode = 0x21;  // own-matrix projection
  block->Slot(2)->operationCount = 1;  // not used
  block->Slot(1)->Matrix()[0] = 3.0f;
  packet->Finish();
  // The mask 0x70000 picks out the three derived flags and leaves the other contents of the word
  // out of the comparison.
  EXPECT_EQ(block->word & 0x70000u, GRD_TextureSlotBlock::kHasOwnProjection | GRD_TextureSlotBlock::kFinished |
                                         GRD_TextureSlotBlock::kActive);
  block->Slot(1)->mode = 0;
  // The active bit is stored, so a changed mode shows only after a recompute. It clears although
  // slot 2 still has an operation, which proves that unused slots are ignored.
  block->UpdateActive();
  EXPECT_EQ(block->word & GRD_TextureSlotBlock::kActive, 0u);

  // Reset (from Clear): no used slot, identity matrices, capacities and offsets kept.
  packet->Clear();
  EXPECT_EQ(block->GetUsedCount(), 0u);
  EXPECT_EQ(block->word & (GRD_TextureSlotBlock::kHasOwnProjection | GRD_TextureSlotBlock::kFinished), 0u);
  // The 3 written above is gone: Reset rewrites the matrix contents, not just the used count.
  EXPECT_EQ(block->Slot(1)->Matrix()[0], 1.0f);
  EXPECT_EQ(block->Slot(2)->operationCount, 0);
  EXPECT_EQ(block->Slot(0)->operationCapacity, 2);

  // Two of the three descriptions also fit, since Fits asks for enough capacity, not for an equal
  // slot count.
  EXPECT_TRUE(block->Fits(2, slots));
  const GRD_TextureSlotDesc needsMatrix[1] = {{0, 1}};
  // Capacity is compared slot by slot. The matrices of slots 1 and 2 cannot serve a request that
  // wants one in slot 0.
  EXPECT_FALSE(block->Fits(1, needsMatrix)) << "slot 0 has no matrix";
  packet->Release();
}

TEST_F(GRDDrawPacket, FinishChecksTheMaskSlotAndStampsTheFrame) {
  // The counter is a global shared with other tests, so it is put back at the end.
  const u32 savedCounter = RX3_FrameCounter;
  // One more would wrap to 0, which is also the stamp of a cleared packet. Skipping it keeps a
  // finished packet distinguishable from a cleared one.
  RX3_FrameCounter = 0xFFFFFFFFu;
  EXPECT_EQ(RX3_AdvanceFrameCounter(), 1u) << "the counter skips 0";
  RX3_FrameCounter = 41;

  GRD_DrawPacket* plain = GRD_DrawPacket::Create(Plain());
  // There is no slot block here, so even index 0 names no slot and Finish must drop it.
  plain->maskSlot = 0;
  EXPECT_EQ(plain->Finish(), 41u);
  EXPECT_EQ(plain->stamp, 41u);
  EXPECT_EQ(plain->maskSlot, GRD_DrawPacket::kNoMaskSlot);
  plain->Release();

  const GRD_TextureSlotDesc slots[3] = {{0, 0}, {0, 0}, {0, 0}};
  GRD_DrawPacket* packet = GRD_DrawPacket::Create({0, 0, 0, 0, 0, 3, slots, 0});
  // Capacity 3, used 2: index 2 exists but is unused and index 3 is past the array. Both must be
  // reset, so the limit is the used count, not the capacity.
  packet->SlotBlock()->SetUsedCount(2);
  for (const u8 slot : {u8(0), u8(1), u8(2), u8(3)}) {
    // Set again on every round, because Finish overwrites an index it rejects.
    packet->maskSlot = slot;
    packet->Finish();
    EXPECT_EQ(packet->maskSlot, slot < 2 ? slot : GRD_DrawPacket::kNoMaskSlot) << int(slot);
  }
  packet->Release();
  RX3_FrameCounter = savedCounter;
}

TEST_F(GRDDrawPacket, AddDataPutsHeadRecordsBeforeTheTail) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(Plain(64));

  pdata::PassMatrix3 tail;
  tail.reg = 20;
  pdata::AsTail(tail);
  pdata::ElementColors head;
  head.start = 30;
  head.count = 1;
  // The tail record goes in first on purpose: the head record added after it must still land at
  // the start of the data area.
  ASSERT_TRUE(packet->AddData(tail));
  ASSERT_TRUE(packet->AddData(head));
  EXPECT_EQ(packet->headBytes, sizeof(head));
  EXPECT_EQ(packet->tailBytes, sizeof(tail));
  u32 first;
  std::memcpy(&first, packet->Data(), 4);
  EXPECT_EQ(pdata::KindOf(first), u32(GRD_DataElementColors));

  // Each register receives one matrix column, so m[0][1] becomes x of the second register, 20 + 1
  // = 21. The 1 in y is the diagonal of the untouched matrix.
  pass.matrixA.m[0][1] = 5.0f;  // column 1 gets it as x
  TakeCalls();
  EXPECT_TRUE(packet->RunHeadRecords(pass, *element));
  // Only the head record's upload appears, so the head run leaves the tail records alone.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"SetPixelShaderConstantF(30, 1)"});
  EXPECT_TRUE(packet->RunTailRecords(pass, *element));
  EXPECT_EQ(VReg(21), (Reg{5, 1, 0, 0}));

  // SetData on a record of the same kind overwrites it in place; another size is refused.
  head.start = 31;
  ASSERT_TRUE(packet->SetData(head));
  EXPECT_EQ(packet->headBytes, sizeof(head));
  pdata::ElementColors stored;
  std::memcpy(&stored, packet->Data(), sizeof(stored));
  EXPECT_EQ(stored.start, 31);
  pdata::ElementColors longer;
  // Same kind but a length of 12, unlike the stored record. Overwriting in place would run into
  // the record that follows, so it must fail.
  longer.header = pdata::Header(GRD_DataElementColors, 12, false);
  EXPECT_FALSE(packet->SetData(longer));
  // A record that does not fit the data area is refused.
  pdata::UVTransforms big;
  EXPECT_FALSE(packet->AddData(big));
  // A refused record must leave both byte counts as they were.
  EXPECT_EQ(packet->headBytes + packet->tailBytes, sizeof(head) + sizeof(tail));

  // SetData on an empty area adds.
  packet->Clear();
  ASSERT_TRUE(packet->SetData(head));
  EXPECT_EQ(packet->headBytes, sizeof(head));
  packet->Release();
  element->Delete();
}

TEST_F(GRDDrawPacket, PassMaskTestStopsTheHeadRunOrTheRestOfTheTail) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  // A mask passes when it holds both required bits (1 and 4) and not the rejected bit 8. So 0x7
  // passes with an extra bit, 0x4 lacks bit 1, and 0xD has both required bits but also 8.
  pass.requireMask = 0x5;
  pass.rejectMask = 0x8;
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(Plain(64));

  struct Case {
    u32 mask;
    bool passes;
  };
  f32 value = 2.0f;
  for (const Case& c : {Case{0x5, true}, Case{0x7, true}, Case{0x4, false}, Case{0xD, false}}) {
    pass.matrixA.m[0][0] = value++;  // a new value each time, so an upload shows in the log
    packet->Clear();
    pdata::PassMaskTest test;
    test.mask = c.mask;
    pdata::PassMatrix3 after;
    after.reg = 10;
    packet->AddData(test);
    packet->AddData(after);
    TakeCalls();
    EXPECT_EQ(packet->RunHeadRecords(pass, *element), c.passes) << c.mask;
    // A failed test ends the run before the matrix record behind it, so nothing is uploaded.
    EXPECT_EQ(TakeCalls().size(), c.passes ? 1u : 0u) << c.mask;
  }

  // As a tail record it skips only the tail records after it.
  packet->Clear();
  pdata::PassMatrix3 before;
  before.reg = 10;
  pdata::PassMaskTest test;
  // 0x1 lacks the required bit 4, so this test fails.
  test.mask = 0x1;
  pdata::PassMatrix3 after;
  after.reg = 20;
  packet->AddData(pdata::AsTail(before));
  packet->AddData(pdata::AsTail(test));
  packet->AddData(pdata::AsTail(after));
  TakeCalls();
  EXPECT_FALSE(packet->RunTailRecords(pass, *element));
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"SetVertexShaderConstantF(10, 3)"}) << "registers 10-12 only";
  packet->Release();
  element->Delete();
}

// Runs one head record on a fresh packet.
void RunOne(const void* record, GRD_PassContext& pass, const GRD_RenderElement& element) {
  // 400 bytes hold even a UVTransforms record, the one the 64-byte packet refuses. The packet is
  // new each time, so anything remembered between two calls lives in the pass, the element or the
  // device.
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(GRDRecordTest::Plain(400));
  ASSERT_TRUE(packet->AddData(record));
  // Expects the run to go to its end, so a record that stops the run cannot be tested through this
  // helper.
  EXPECT_TRUE(packet->RunHeadRecords(pass, element));
  packet->Release();
}

TEST_F(GRDDrawPacket, ViewParamsByTheFirstModeBit) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  pass.cameraMatrix.SetRow(2, {0, 1, 0}, 0);
  pass.cameraMatrix.SetRow(3, {10, 20, 30}, 1);
  pass.time = 2.0f;
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  mth::Matrix44 world;
  world.SetIdentity();
  world.SetRow(3, {100, 0, 0}, 1);
  const f32 params[3] = {};
  element->SetTransform(world, 0, params);
  const f32 sphere[4] = {1, 2, 3, 10};
  std::memcpy(element->sphere, sphere, sizeof(sphere));

  // The lowest set bit of mode decides and higher bits are ignored, so 1 | 2 acts as 1 and 2 | 4
  // as 2. Registers 43 to 45 are written together, with the camera position in xyz of 43 in all
  // three modes.
  pdata::ViewParams r;
  r.a = 4.0f;
  r.b = 5.0f;
  r.c = 6.0f;
  r.mode = 1 | 2;
  RunOne(&r, pass, *element);
  EXPECT_EQ(VReg(43), (Reg{10, 20, 30, 4}));
  // w is 1 / a = 1 / 4.
  EXPECT_EQ(VReg(44), (Reg{0, 0, 0, 0.25f}));
  EXPECT_EQ(VReg(45), (Reg{0, 0, 0, 2}));

  r.mode = 2 | 4;
  RunOne(&r, pass, *element);
  // w comes from the sphere radius: 10 * 0.34641 = 3.4641, in place of a.
  EXPECT_EQ(VReg(43), (Reg{10, 20, 30, 10 * 0.34641f}));
  EXPECT_EQ(VReg(44), (Reg{0, 1, 0, 5}));
  // The sphere centre (1, 2, 3) is moved by the world translation of 100 in x.
  EXPECT_EQ(VReg(45), (Reg{101, 2, 3, 2.001f}));

  r.mode = 4;
  RunOne(&r, pass, *element);
  EXPECT_EQ(VReg(43), (Reg{10, 20, 30, 0}));
  // In this mode w is c, where the first mode puts the pass time.
  EXPECT_EQ(VReg(45)[3], 6.0f);

  r.mode = 0;
  TakeCalls();
  RunOne(&r, pass, *element);
  EXPECT_TRUE(TakeCalls().empty());
  element->Delete();
}

TEST_F(GRDDrawPacket, LocalEyeGoesThroughTheGeneralInverse) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  pass.cameraMatrix.SetRow(3, {5, 6, 7}, 1);
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  mth::Matrix44 world;
  world.SetIdentity();
  // The scale differs per axis, so transposing the rotation part would not invert this matrix. The
  // eye becomes ((5-1)/2, (6-2)/2, (7-3)/4) = (2, 2, 1).
  world.m[0][0] = 2.0f;
  world.m[1][1] = 2.0f;
  world.m[2][2] = 4.0f;
  world.SetRow(3, {1, 2, 3}, 1);
  const f32 params[3] = {};
  element->SetTransform(world, 0, params);

  pdata::LocalEye r;
  r.reg = 12;
  RunOne(&r, pass, *element);
  EXPECT_EQ(VReg(12), (Reg{2, 2, 1, 1}));
  r.reg = 3;
  // The same value goes to a pixel shader register instead of a vertex one.
  r.toPixel = 1;
  RunOne(&r, pass, *element);
  EXPECT_EQ(PReg(3), (Reg{2, 2, 1, 1}));
  element->Delete();
}

TEST_F(GRDDrawPacket, PassTextureSetsItsSamplerOnlyWhenItDiffers) {
  GRD_Device* device = StartDevice();
  ASSERT_NE(device, nullptr);
  GRD_PassContext pass;
  pass.textures[1] = device->GetNotReadyTexture();
  GRD_SamplerDesc desc;
  desc.Init();
  desc.filter = 4;
  desc.addressU = 3;
  GRD_SamplerState* sampler = device->GetStateCache().GetSamplerState(desc);
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());

  pdata::PassTexture r;
  r.stage = 5;
  r.index = 1;
  r.sampler = sampler;
  TakeCalls();
  RunOne(&r, pass, *element);
  EXPECT_EQ(device->GetStageTexture(5), device->GetNotReadyTexture());
  EXPECT_EQ(device->GetStageSampler(5), sampler);
  EXPECT_FALSE(TakeCalls().empty());
  RunOne(&r, pass, *element);
  EXPECT_TRUE(TakeCalls().empty()) << "same texture and sampler: nothing";
  // Valid indices are 0 to 2; a larger one is skipped and leaves the stage as it is.
  r.index = 3;  // the pass holds three textures
  RunOne(&r, pass, *element);
  EXPECT_TRUE(TakeCalls().empty());
  sampler->Release();
  element->Delete();
}

TEST_F(GRDDrawPacket, MatrixAndColourRecords) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Every element encodes its row and column, so a transposed upload cannot pass for a
      // straight one.
      pass.matrixA.m[i][j] = f32(10 * i + j);
      pass.matrixB.m[i][j] = f32(100 + 10 * i + j);
    }
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  mth::Matrix44 world;
  world.SetIdentity();
  world.m[0][1] = 0.5f;
  world.SetRow(3, {7, 8, 9}, 1);
  const f32 params[3] = {};
  element->SetTransform(world, 0, params);
  element->colours[0] = 0xFF0080FFu;
  element->colours[1] = 0x00FF0000u;

  pdata::PassMatrix3 columns;
  columns.reg = 60;
  RunOne(&columns, pass, *element);
  EXPECT_EQ(VReg(60), (Reg{0, 10, 20, 30}));
  EXPECT_EQ(VReg(61), (Reg{1, 11, 21, 31}));
  EXPECT_EQ(VReg(62), (Reg{2, 12, 22, 32}));

  pdata::ElementColors colours;
  colours.start = 40;
  colours.count = 9;  // the element has three
  TakeCalls();
  RunOne(&colours, pass, *element);
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"SetPixelShaderConstantF(40, 3)"});
  // The lowest byte goes to x: 0xFF0080FF gives FF, 80, 00, FF from low to high, so (1, 128/255,
  // 0, 1).
  EXPECT_EQ(PReg(40), (Reg{1, 128 / 255.0f, 0, 1}));
  EXPECT_EQ(PReg(41), (Reg{0, 0, 1, 0}));
  // The third colour was not set, so this is the element's initial value, black with alpha 1.
  EXPECT_EQ(PReg(42), (Reg{0, 0, 0, 1}));

  pdata::WorldAndPassMatrix both;
  both.reg = 70;
  RunOne(&both, pass, *element);
  EXPECT_EQ(VReg(70), (Reg{1, 0, 0, 7}));
  // The world matrix goes up by columns, so m[0][1] = 0.5 lands in x of the second register. The
  // pass matrix after it, at 74 to 77, goes up by rows.
  EXPECT_EQ(VReg(71), (Reg{0.5f, 1, 0, 8}));
  EXPECT_EQ(VReg(72), (Reg{0, 0, 1, 9}));
  EXPECT_EQ(VReg(73), (Reg{0, 0, 0, 1}));
  EXPECT_EQ(VReg(74), (Reg{100, 101, 102, 103}));
  EXPECT_EQ(VReg(77), (Reg{130, 131, 132, 133}));
  element->Delete();
}

TEST_F(GRDDrawPacket, UVTransformsUseTheAffineProductWithTheWorld) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  mth::Matrix44 world;
  world.SetIdentity();
  world.m[0][0] = 2.0f;  // x doubled
  world.SetRow(3, {1, 0, 0}, 1);
  const f32 params[3] = {};
  element->SetTransform(world, 0, params);

  // u = 3x + 0.25, v = y + z + 0.5 (rows in the transposed layout).
  pdata::UVTransforms r;
  const f32 u[4] = {3, 0, 0, 0.25f};
  const f32 v[4] = {0, 1, 1, 0.5f};
  const f32 identityU[4] = {1, 0, 0, 0};
  const f32 identityV[4] = {0, 1, 0, 0};
  ASSERT_TRUE(r.AddEntry(u, v, 80));
  ASSERT_TRUE(r.AddEntry(identityU, identityV, 90));
  // Fills the remaining six places. They share register 100 because only the count matters, not
  // their output.
  for (u8 i = 2; i < 8; ++i) ASSERT_TRUE(r.AddEntry(u, v, 100));
  EXPECT_FALSE(r.AddEntry(u, v, 100)) << "eight entries at most";
  EXPECT_EQ(r.count, 8);
  RunOne(&r, pass, *element);
  // World then transform: u = 3 (2x + 1) + 0.25.
  EXPECT_EQ(VReg(80), (Reg{6, 0, 0, 3.25f}));
  EXPECT_EQ(VReg(81), (Reg{0, 1, 1, 0.5f}));
  EXPECT_EQ(VReg(90), (Reg{2, 0, 0, 1}));
  EXPECT_EQ(VReg(91), (Reg{0, 1, 0, 0}));
  element->Delete();
}

TEST_F(GRDDrawPacket, LightBlockForTheLargeAndTheSmallBlock) {
  ASSERT_NE(StartDevice(), nullptr);
  GRD_PassContext pass;
  pdata::LightBlock r;
  r.reg = 20;

  GRD_RenderElement* large = GRD_RenderElement::Create(Element(false, true));
  for (u32 i = 0; i < 16; ++i) large->LargeLight()[i] = f32(i);
  large->lightScale = 2.0f;
  RunOne(&r, pass, *large);
  EXPECT_EQ(PReg(20), (Reg{0, 2, 4, 6}));
  // Sixteen floats fill registers 20 to 23. The last four, 12 to 15, are doubled by lightScale.
  EXPECT_EQ(PReg(23), (Reg{24, 26, 28, 30}));
  large->Delete();

  GRD_RenderElement* small = GRD_RenderElement::Create(Element(true, false));
  EXPECT_EQ(small->SmallLight()[4], 1.0f);
  small->lightScale = 3.0f;
  RunOne(&r, pass, *small);
  EXPECT_EQ(PReg(20), (Reg{0, 0, 0, 0}));
  // The initial small block has ones in the first three floats of its second register, here scaled
  // by 3; w stays 0.
  EXPECT_EQ(PReg(21), (Reg{3, 3, 3, 0}));
  small->Delete();

  GRD_RenderElement* none = GRD_RenderElement::Create(Element());
  TakeCalls();
  RunOne(&r, pass, *none);
  // An element without a light block uploads nothing, so the registers keep their earlier values.
  EXPECT_TRUE(TakeCalls().empty());
  none->Delete();
}

TEST_F(GRDDrawPacket, StateBlockBindsOnlyANewIndex) {
  GRD_Device* device = StartDevice();
  ASSERT_NE(device, nullptr);
  GRD_PassContext pass;
  GRD_TargetSet* sets = pass.AllocStateBlocks(2);
  ASSERT_NE(sets, nullptr);
  sets[0].SetViewport({0, 0, 32, 16, 0.0f, 1.0f});
  sets[1].SetViewport({0, 0, 64, 48, 0.0f, 1.0f});
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());

  pdata::StateBlock r;
  r.index = 1;
  RunOne(&r, pass, *element);
  EXPECT_EQ(pass.stateBlockIndex, 1);
  EXPECT_EQ(device->GetViewport().width, 64);
  // Changes the viewport directly on the device, so that a repeated bind would show. The record
  // compares its index with the one stored in the pass, not with the device state.
  device->SetViewport({0, 0, 8, 8, 0.0f, 1.0f});
  RunOne(&r, pass, *element);
  EXPECT_EQ(device->GetViewport().width, 8) << "the same index binds nothing";
  r.index = 0;
  RunOne(&r, pass, *element);
  EXPECT_EQ(device->GetViewport().width, 32);
  r.index = 2;  // beyond the table
  RunOne(&r, pass, *element);
  // An index past the two allocated blocks is ignored and the remembered index stays at 0.
  EXPECT_EQ(pass.stateBlockIndex, 0);
  pass.FreeStateBlocks();
  // A second call must be harmless.
  pass.FreeStateBlocks();
  EXPECT_EQ(pass.stateBlocks, nullptr);
  element->Delete();
}

TEST_F(GRDDrawPacket, DepthStateChoosesByTheRenderFlags) {
  GRD_Device* device = StartDevice();
  ASSERT_NE(device, nullptr);
  GRD_PassContext pass;
  GRD_DepthStencilState* states[5];
  for (u32 i = 0; i < 5; ++i) {
    GRD_DepthStencilDesc desc;
    desc.Init(true, i % 2 == 0);
    // Compare values 1 to 5 are all different, so reading back ZFUNC tells which state was bound.
    desc.SetDepthCompare(1 + i);
    states[i] = device->GetStateCache().GetDepthStencilState(desc);
  }
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  pdata::DepthState r;

  struct Case {
    u32 flags;
    bool withOptional;
    u32 expected;
  };
  // Flag 0x4000 adds 1 to the index and 0x1000000 adds 2. When entries 2 and 3 are null the 2 is
  // dropped: 0x1004000 chooses 3, or 1 without them.
  const Case cases[] = {
      {0, true, 0},       {0x1000000, true, 2},  {0x1000000, false, 0}, {0x4000, true, 1},
      {0x1004000, true, 3}, {0x1004000, false, 1},
  };
  for (const Case& c : cases) {
    for (u32 i = 0; i < 4; ++i) pass.depthStates[i] = states[i];
    if (!c.withOptional) pass.depthStates[2] = pass.depthStates[3] = nullptr;
    element->renderFlags = c.flags;
    // The fifth state is not among the pass's four, so the expected one can appear only if the
    // record binds it.
    device->SetDepthStencilState(states[4]);
    RunOne(&r, pass, *element);
    EXPECT_EQ(pd3d9::control::RenderStateOf(GRD_GetD3DDevice(), pd3d9::D3DRS_ZFUNC),
              states[c.expected]->depthCompare)
        << std::hex << c.flags << " " << c.withOptional;
  }
  // A given state wins.
  r.state = states[4];
  element->renderFlags = 0;
  device->SetDepthStencilState(states[0]);
  RunOne(&r, pass, *element);
  EXPECT_EQ(pd3d9::control::RenderStateOf(GRD_GetD3DDevice(), pd3d9::D3DRS_ZFUNC), states[4]->depthCompare);
  for (GRD_DepthStencilState* state : states) state->Release();
  element->Delete();
}

TEST_F(GRDDrawPacket, BlendConstantBySelector) {
  GRD_Device* device = StartDevice();
  ASSERT_NE(device, nullptr);
  GRD_PassContext pass;
  const f32 colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::memcpy(pass.blendColour, colour, sizeof(colour));
  // Selector 0 takes the pass's blend colour; 1, 2 and 3 give constant 0, 1 and 0.5 in all four
  // components.
  const Reg expected[4] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}};
  for (u32 selector = 0; selector < 4; ++selector) {
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetColorBlend(0, 1, 2, selector);
    GRD_BlendState* state = device->GetStateCache().GetBlendState(desc);
    const f32 nine[4] = {9, 9, 9, 9};
    // Preloads a value that none of the selectors produce, so a missing upload shows.
    device->SetPixelShaderConstants(211, nine, 1);
    GRD_DrawPacket::SetBlendConstant(state, pass);
    EXPECT_EQ(PReg(211), expected[selector]) << selector;
    state->Release();
  }
}

TEST_F(GRDDrawPacket, AppendsStopAtTheCapacities) {
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(Plain(16));
  EXPECT_TRUE(packet->AddTexture(0, nullptr, nullptr));
  EXPECT_TRUE(packet->AddTexture(1, nullptr, nullptr));
  EXPECT_FALSE(packet->AddTexture(2, nullptr, nullptr));
  EXPECT_EQ(packet->textureCount, 2);

  const f32 values[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
  // Guard word: the pixel floats follow the vertex floats, so writing past the vertex capacity
  // would change it.
  const u32 before = *reinterpret_cast<u32*>(packet->PixelFloats());
  // Four are offered but there is room for two; the count is cut, not refused.
  packet->SetVertexConstants(5, values, 4);
  EXPECT_EQ(packet->vertexFloatCount, 2);
  EXPECT_EQ(packet->vertexFloatStart, 5);
  EXPECT_EQ(*reinterpret_cast<u32*>(packet->PixelFloats()), before) << "the next region is untouched";
  // Starts at the second float4, so only one of the three fits. It comes from values + 8, hence
  // the 3.
  packet->UpdateVertexConstants(1, values + 8, 3);
  EXPECT_EQ(packet->VertexFloats()[4], 3.0f);
  EXPECT_EQ(*reinterpret_cast<u32*>(packet->PixelFloats()), before);
  packet->SetPixelConstants(7, values, 2);
  EXPECT_EQ(packet->PixelFloats()[4], 2.0f);
  packet->UpdatePixelConstants(2, values, 1);  // beyond: nothing
  // A null source stores zeros, and five are cut to the one that fits.
  packet->SetPixelBoolConstants(3, nullptr, 5);
  EXPECT_EQ(packet->pixelBoolCount, 1);
  EXPECT_EQ(packet->PixelBools()[0], 0u);

  pdata::PassMaskTest test;
  EXPECT_TRUE(packet->AddData(test));
  EXPECT_TRUE(packet->AddData(test));
  // Each test record takes 8 bytes, so two fill the 16-byte area exactly and the third finds no
  // room.
  EXPECT_FALSE(packet->AddData(test));
  EXPECT_EQ(packet->headBytes, 16);
  packet->Release();
}

}  // namespace
