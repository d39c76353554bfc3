/*
 * Checks the flexible-object modifier from its file record to the update pass. Records are built
 * byte by byte with FlexiFile or compiled from text by the pack tool, loaded, and read back
 * through the accessor of their kind. Further tests change live modifiers through parameter codes,
 * node counts, duplication and substitution. Motion is checked only briefly: a frame time under
 * the threshold must move nothing, and a longer one must let a rope fall. Modifiers loaded or
 * duplicated directly in a test are handed to m_Modifiers, while the fixture's files count
 * openings and releases, which have to match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/types/flexi/tests/flexitestsupport.h"
#include "tools/pack/worldsource.h"

using mth::Vector3;

namespace {

// Exact comparison without tolerance: the vectors checked here are copied or left untouched, not
// computed.
bool SameVector(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The record grows with the version: 3 adds the axis rate and its step, 4 the three bend values, 8
// the free axis. The cases stand on both sides of each change.
TEST_F(FlexiFixture, SnakeRecordsByVersion) {
  struct Case {
    u32 version;
    bool big;
  };
  // Version 8 runs twice, with the last FlexiFile argument off and on, and both files must load to
  // the same values.
  for (const Case c : {Case{8, false}, Case{8, true}, Case{4, false}, Case{3, false}, Case{2, false}}) {
    SCOPED_TRACE(c.version);
    FlexiFile file(c.version, 0x3, c.big);
    // The floats differ from one another, so a field read from the wrong place shows up as a wrong
    // value. The order of writing is the order of the record.
    file.U32(FlexiModifier::kSnake).F32(1.5f);
    if (c.version >= 3) file.F32(2.5f);
    file.F32(3.5f).F32(4.5f);
    if (c.version >= 3) file.F32(5.5f);
    file.F32(6.5f).U8(3);
    if (c.version >= 4) file.F32(7.5f).F32(8.5f).F32(9.5f);
    if (c.version >= 8) file.Vec({1, 0, 0});
    file.Nodes({0x00200001, 0x00200002});
    FlexiModifier* flexi = Load(file);
    ASSERT_NE(flexi, nullptr);
    const FlexiSnakeData& s = *flexi->Snake();
    EXPECT_EQ(s.posRate, 1.5f);
    EXPECT_EQ(s.axisRate, c.version >= 3 ? 2.5f : 1.5f);  // older files copy the position rates
    EXPECT_EQ(s.lengthRate, 3.5f);
    EXPECT_EQ(s.posRateStep, 4.5f);
    // Without a step of its own, the axis step takes the position step, 4.5, just as the rate
    // takes 1.5.
    EXPECT_EQ(s.axisRateStep, c.version >= 3 ? 5.5f : 4.5f);
    EXPECT_EQ(s.lengthScale, 6.5f);
    EXPECT_EQ(s.axis, 3);
    // Zero bends are the neutral default: StepSnake multiplies them by the growing weight, so
    // older snakes follow straight on from the segment before.
    EXPECT_EQ(s.bendFirst, c.version >= 4 ? 7.5f : 0.0f);
    EXPECT_EQ(s.bendSecond, c.version >= 4 ? 8.5f : 0.0f);
    EXPECT_EQ(s.bendGrowth, c.version >= 4 ? 9.5f : 0.0f);
    // Records without a free axis get world Z.
    EXPECT_TRUE(SameVector(s.freeOrient, c.version >= 8 ? Vector3{1, 0, 0} : Vector3{0, 0, 1}));
    ASSERT_EQ(flexi->NodeCount(), 2u);
    EXPECT_EQ(flexi->Nodes()[1].object, 0x00200002u);  // the key until resolved
    EXPECT_EQ(flexi->TypeFlags(), 0x400000u);
  }
  // Compared after the loop, so a file left open by any of the cases is noticed.
  EXPECT_EQ(files.opened, files.released);
}

// The rope record gains the iteration count in version 2, the damping in 5 and the free axis in 6.
// Version 5 has damping without a free axis, 4 has iterations without damping, and 1 has none of
// the three.
TEST_F(FlexiFixture, RopeSnapAimRecordsByVersion) {
  for (u32 version : {8u, 5u, 4u, 1u}) {
    SCOPED_TRACE(version);
    FlexiFile file(version);
    file.U32(FlexiModifier::kRope).Vec({0, 0, -9.8f}).F32(1.0f).F32(0.5f).F32(2.0f);
    if (version >= 5) file.F32(0.9f);
    // Limits and frictions are written as two triples with distinct values, so swapped axes or a
    // swapped pair would be seen.
    file.F32(-1).F32(-2).F32(-3).F32(0.1f).F32(0.2f).F32(0.3f).U8(2);
    if (version >= 2) file.U8(4);
    if (version >= 6) file.Vec({0, 1, 0});
    file.Nodes({0x00200001});
    FlexiModifier* flexi = Load(file);
    ASSERT_NE(flexi, nullptr);
    const FlexiRopeData& r = *flexi->Rope();
    EXPECT_TRUE(SameVector(r.gravity, {0, 0, -9.8f}));
    EXPECT_EQ(r.segmentLength, 1.0f);
    EXPECT_EQ(r.stiffnessFalloff, 0.5f);
    EXPECT_EQ(r.stiffness, 2.0f);
    // The default of 0 means that StepRope carries no velocity over from one step to the next.
    EXPECT_EQ(r.damping, version >= 5 ? 0.9f : 0.0f);
    EXPECT_EQ(r.limitZ, -3.0f);
    EXPECT_EQ(r.frictionX, 0.1f);
    EXPECT_EQ(r.frictionZ, 0.3f);
    EXPECT_EQ(r.axis, 2);
    // Records without a count get 10 constraint passes.
    EXPECT_EQ(r.iterations, version >= 2 ? 4 : 10);
    EXPECT_TRUE(SameVector(r.freeOrient, version >= 6 ? Vector3{0, 1, 0} : Vector3{0, 0, 1}));
  }
  // The snap's offset is there only with flag 0x80000.
  FlexiModifier* plain = Load(FlexiFile(8).U32(FlexiModifier::kSnap).Nodes({0x00200001}));
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(SameVector(plain->Snap()->offset, {0, 0, 0}));
  // The flag also decides the layout: with it three floats stand before the nodes, and without it
  // the node count follows the kind directly.
  FlexiModifier* offset = Load(FlexiFile(8, 0x80003).U32(FlexiModifier::kSnap).Vec({1, 2, 3}).Nodes({0x00200001}));
  ASSERT_NE(offset, nullptr);
  EXPECT_TRUE(SameVector(offset->Snap()->offset, {1, 2, 3}));
  // Mode and axis are followed by two more bytes before the node count. They are set to 9 so that
  // a loader taking the wrong byte would give a wrong mode or axis.
  FlexiModifier* aim = Load(FlexiFile(8).U32(FlexiModifier::kAim).U8(1).U8(5).U8(9).U8(9).Nodes({0x00200001}));
  ASSERT_NE(aim, nullptr);
  EXPECT_EQ(aim->Aim()->aimMode, 1);
  EXPECT_EQ(aim->Aim()->aimAxis, 5);
}

TEST_F(FlexiFixture, BlendAndLagEntriesFromTheFile) {
  FlexiFile blend(8);
  // An entry is a mask byte and three weights, 13 bytes without padding. The look-at node and its
  // axis byte follow the last entry, so a wrong entry size would spoil them too.
  blend.U32(FlexiModifier::kBlend).U32(2).U8(1).F32(1).F32(2).F32(3).U8(6).F32(4).F32(5).F32(6).U32(1).U8(2);
  FlexiModifier* b = Load(blend.Nodes({0x00200001, 0x00200002}));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Blend()->entryCount, 2u);
  // Mask 6 opens rotation and scale but not position.
  EXPECT_EQ(b->Blend()->entries[1].mask, 6);
  EXPECT_EQ(b->Blend()->entries[1].scaleWeight, 6.0f);
  EXPECT_EQ(b->Blend()->lookAtNode, 1u);
  EXPECT_EQ(b->Blend()->lookAtAxis, 2);

  for (u32 version : {8u, 6u}) {
    SCOPED_TRACE(version);
    FlexiFile lag(version);
    lag.U32(FlexiModifier::kLag).U32(1);
    // From version 7 an entry starts with its flags, a reference and six limits; older ones hold
    // only the four rates. 0xFFFFFFFF has to be read as the signed index -1, the owner.
    if (version >= 7) lag.U32(0x30).U32(0xFFFFFFFF).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6);
    // The length rate comes first, then the rates for X, Y and Z.
    lag.F32(0.5f).F32(0.25f).F32(0.75f).F32(1.25f);
    FlexiModifier* l = Load(lag.Nodes({0x00200001}));
    ASSERT_NE(l, nullptr);
    const FlexiLagEntry& e = l->Lag()->entries[0];
    EXPECT_EQ(e.lagFlags, version >= 7 ? 0x30u : 0u);
    // Both versions expect -1, once read from the file and once as the default.
    EXPECT_EQ(e.referenceNode, -1);
    EXPECT_EQ(e.upperZ, version >= 7 ? 6.0f : 0.0f);
    EXPECT_EQ(e.lagLengthRate, 0.5f);
    EXPECT_EQ(e.rateZ, 1.25f);
  }
}

// Counts are checked against the bytes left before anything is allocated; every refusal
// leaves no file open.
TEST_F(FlexiFixture, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    FlexiFile file;
  };
  // Each record has one fault. 0x40000000 keys of four bytes come to 2^32, which a 32-bit product
  // would turn into 0, so the count must be checked without overflow. The version 9 record is
  // otherwise a valid aim with no nodes, so only its version can be the reason for the refusal.
  const Case cases[] = {
      {"node count past the data", FlexiFile(8).U32(FlexiModifier::kAim).U32(0).U32(0x40000000).U32(1)},
      {"blend entries past the data", FlexiFile(8).U32(FlexiModifier::kBlend).U32(0x20000000).U8(1).F32(1)},
      {"lag entries past the data", FlexiFile(8).U32(FlexiModifier::kLag).U32(2).U32(0).U32(0).F32(0).F32(0)},
      {"old lag entries past the data", FlexiFile(6).U32(FlexiModifier::kLag).U32(0xFFFFFFFF).F32(0)},
      {"record cut short", FlexiFile(8).U32(FlexiModifier::kRope).Vec({0, 0, -1}).F32(1)},
      {"node keys cut short", FlexiFile(8).U32(FlexiModifier::kAim).U32(0).U32(3).U32(1).U32(2)},
      {"unknown kind", FlexiFile(8).U32(6).U32(0)},
      {"newer version", FlexiFile(9).U32(FlexiModifier::kAim).U32(0).U32(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.file), nullptr);
  }
  // No file is registered under this key, so the loader has to return null without a record to
  // read.
  loa::RequestSlot missing = {0x00300099, 0, nullptr, &LoadFlexiObject};
  EXPECT_EQ(LoadFlexiObject(&missing), nullptr);
  EXPECT_EQ(files.opened, files.released);
}

// Follows a rope through its life: load by request, node keys turned into objects by
// PostLoadResolve, then anchoring by Reinit. The three keys cover an empty one, a known one and
// one without an object.
TEST_F(FlexiFixture, RequestLoadAndResolveGiveTheNodeObjects) {
  GameObject* owner = MakeObject();
  GameObject* node = MakeObject({0, 0, -1});
  preloader.objects[0x00200002] = node;
  files.files[0x00300011] = FlexiFile(8).U32(FlexiModifier::kRope).Vec({0, 0, -9.8f}).F32(1).F32(0).F32(0).F32(0)
                                .F32(-100).F32(-100).F32(-100).F32(1).F32(1).F32(1).U8(2).U8(10).Vec({0, 0, 1})
                                .Nodes({0, 0x00200002, 0x00400003})
                                .Bytes();
  // Engine creation installs the type's factory in place of the object model's plain one.
  EngineTypeTable::SetPrototypeFactory(FlexiModifier::kType, &FlexiModifier::CreatePrototype);
  Modifier* prototype = EngineTypeTable::GetPrototype(FlexiModifier::kType);
  ASSERT_EQ(prototype->TypeFlags(), FlexiModifier::kTypeFlags);
  EXPECT_STREQ(EngineTypeTable::Find(FlexiModifier::kType)->category, "Physic");
  // Starts with a value that is not null, so the check below proves that a failed request clears
  // the slot.
  void* slot = reinterpret_cast<void*>(1);
  EXPECT_FALSE(prototype->RequestLoad(owner, 0x00300012, &slot, nullptr));
  EXPECT_EQ(slot, nullptr);
  // The request goes through the prototype, but what lands in the slot is a modifier that belongs
  // to the given owner.
  ASSERT_TRUE(prototype->RequestLoad(owner, 0x00300011, &slot, nullptr));
  auto* flexi = static_cast<FlexiModifier*>(slot);
  m_Modifiers.emplace_back(flexi);
  EXPECT_EQ(flexi->OwnerObject(), owner);
  flexi->PostLoadResolve();
  EXPECT_EQ(flexi->Nodes()[0].Object(), nullptr);
  EXPECT_EQ(flexi->Nodes()[1].Object(), node);
  EXPECT_EQ(flexi->Nodes()[2].Object(), nullptr);  // a key without an object
  // Reinit anchors the rope on the owner and makes the modifier an updated one.
  flexi->Reinit();
  EXPECT_EQ(flexi->Nodes()[0].Object(), owner);
  EXPECT_TRUE(flexi->flags & Modifier::kHasUpdate);
}

// --- Parameters, node counts, duplicates and substitutions -----------------------------------

TEST_F(FlexiFixture, ParametersAnswerWholeCodesOfTheirKind) {
  GameObject* owner = MakeObject();
  FlexiModifier* snake = MakeFlexi(owner, FlexiModifier::kSnake, {owner});
  FlexiModifier* rope = MakeFlexi(owner, FlexiModifier::kRope, {owner});
  FlexiModifier* lag = MakeFlexi(owner, FlexiModifier::kLag, {owner});
  // The axis is stored as a byte, so 0x102 keeps only its low part, 2.
  snake->SetIntProperty(10, 0x102, 0);
  EXPECT_EQ(snake->Snake()->axis, 2);
  EXPECT_EQ(snake->GetIntProperty(10), 2);
  // The rope has an axis too but does not answer this code, so it stays at 0.
  rope->SetIntProperty(10, 2, 0);
  EXPECT_EQ(rope->Rope()->axis, 0);
  EXPECT_EQ(rope->GetIntProperty(10), 0);
  // Each code gets ten times its number, which lets the checks tell which field a code reached: 1
  // is posRate, 6 lengthScale and 9 bendGrowth.
  for (u64 code = 1; code <= 9; ++code) snake->SetFloatProperty(code, static_cast<f32>(code) * 10.0f);
  EXPECT_EQ(snake->Snake()->posRate, 10.0f);
  EXPECT_EQ(snake->Snake()->lengthScale, 60.0f);
  EXPECT_EQ(snake->Snake()->bendGrowth, 90.0f);
  EXPECT_EQ(snake->GetFloatProperty(7), 70.0f);
  // High bits make another code; codes outside 1 to 10 and other kinds answer nothing.
  const u64 high = (1ull << 32) | 10;
  snake->SetIntProperty(high, 1, 0);
  snake->SetFloatProperty((1ull << 32) | 1, -1.0f);
  EXPECT_EQ(snake->Snake()->axis, 2);
  EXPECT_EQ(snake->Snake()->posRate, 10.0f);
  EXPECT_EQ(snake->GetIntProperty(high), 0);
  EXPECT_EQ(snake->GetFloatProperty(0), 0.0f);
  // Code 10 exists only as an integer, so reading it as a float gives 0.
  EXPECT_EQ(snake->GetFloatProperty(10), 0.0f);
  EXPECT_EQ(rope->GetFloatProperty(1), 0.0f);
  const Vector3 drift = {1, 2, 3};
  lag->SetVectorProperty(100, &drift);
  // A write with a high bit set must not reach the drift; the comparison below would fail if it
  // did.
  lag->SetVectorProperty((1ull << 40) | 100, &mth::IdentityTransform.position);
  ASSERT_NE(lag->GetVectorProperty(100), nullptr);
  EXPECT_TRUE(SameVector(*lag->GetVectorProperty(100), drift));
  EXPECT_EQ(lag->GetVectorProperty(101), nullptr);
  EXPECT_EQ(snake->GetVectorProperty(100), nullptr);
}

TEST_F(FlexiFixture, NodeCountsKeepEntriesAndDefaultNewOnes) {
  GameObject* owner = MakeObject();
  FlexiModifier* blend = MakeFlexi(owner, FlexiModifier::kBlend, {owner, owner});
  FlexiModifier* lag = MakeFlexi(owner, FlexiModifier::kLag, {owner});
  // These two values differ from the defaults, so they show whether old entries survive the
  // growth.
  blend->Blend()->entries[1].positionWeight = 5.0f;
  lag->Lag()->entries[0].rateX = 0.5f;
  // Changing the node count resizes the entry list with it, so that node i and entry i stay
  // together.
  ASSERT_TRUE(blend->SetNodeCount(4));
  ASSERT_TRUE(lag->SetNodeCount(3));
  ASSERT_EQ(blend->Blend()->entryCount, 4u);
  EXPECT_EQ(blend->Blend()->entries[1].positionWeight, 5.0f);
  for (u32 i : {2u, 3u}) {
    const FlexiBlendEntry& e = blend->Blend()->entries[i];
    EXPECT_EQ(e.mask, 7);
    // Three default weights of 1. Together with mask 7, a new entry takes part in each channel
    // equally.
    EXPECT_EQ(e.positionWeight + e.rotationWeight + e.scaleWeight, 3.0f);
  }
  ASSERT_EQ(lag->Lag()->entryCount, 3u);
  EXPECT_EQ(lag->Lag()->entries[0].rateX, 0.5f);
  const FlexiLagEntry& fresh = lag->Lag()->entries[2];
  // With no flags, a new lag entry is neither limited nor following.
  EXPECT_EQ(fresh.lagFlags, 0u);
  EXPECT_EQ(fresh.referenceNode, -1);
  EXPECT_EQ(fresh.upperY, 0.0f);
  // Four rates of 1 each, so at 60 frames a second a new entry reaches its rest position in one
  // step.
  EXPECT_EQ(fresh.lagLengthRate + fresh.rateX + fresh.rateY + fresh.rateZ, 4.0f);
  EXPECT_EQ(blend->Nodes()[1].Object(), owner);
  EXPECT_EQ(blend->Nodes()[3].Object(), nullptr);
  // Going down to zero must also release the list and leave a null pointer, not an empty block.
  ASSERT_TRUE(blend->SetNodeCount(0));
  EXPECT_EQ(blend->Blend()->entryCount, 0u);
  EXPECT_EQ(blend->Blend()->entries, nullptr);
}

// A copy takes the settings and the nodes but starts without running state, which its own reset
// has to build. It must also own its arrays.
TEST_F(FlexiFixture, DuplicatesCopyNodesAndDataButNotTheState) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject({0, 0, -1});
  GameObject* b = MakeObject({0, 0, -2});
  FlexiModifier* snake = MakeFlexi(owner, FlexiModifier::kSnake, {owner, a, b});
  snake->SetFloatProperty(1, 3.0f);
  // Records the rest lengths; the nodes at z = -1 and z = -2 lie 1 apart. Without this the zero
  // expected in the copy would prove nothing.
  snake->Reinit();
  ASSERT_EQ(snake->Snake()->restLengths[2], 1.0f);
  FlexiModifier* rope = MakeFlexi(owner, FlexiModifier::kRope, {owner, a});
  rope->Rope()->segmentLength = 2.0f;
  // Set by hand so that a copy that wrongly took the velocities along would show it.
  rope->Rope()->velocities[1] = {1, 1, 1};
  FlexiModifier* lag = MakeFlexi(owner, FlexiModifier::kLag, {a, b});
  lag->Lag()->entries[1].rateY = 0.25f;

  GameObject* other = MakeObject();
  // Duplicates onto another owner and checks what the kinds have in common. Node references are
  // compared as stored, so the copy still names the source's objects until it is reset.
  auto duplicate = [&](FlexiModifier* source) {
    auto* copy = static_cast<FlexiModifier*>(source->Duplicate(other, 0, nullptr));
    m_Modifiers.emplace_back(copy);
    EXPECT_EQ(copy->OwnerObject(), other);
    EXPECT_EQ(copy->Kind(), source->Kind());
    EXPECT_EQ(copy->NodeCount(), source->NodeCount());
    for (u32 i = 0; i < copy->NodeCount(); ++i) EXPECT_EQ(copy->Nodes()[i].object, source->Nodes()[i].object);
    return copy;
  };
  FlexiModifier* snakeCopy = duplicate(snake);
  EXPECT_EQ(snakeCopy->Snake()->posRate, 3.0f);
  EXPECT_EQ(snakeCopy->Snake()->restLengths[2], 0.0f);  // until its own reset
  // Separate arrays: with a shared one, a reset of the copy would overwrite the source's rest
  // lengths.
  EXPECT_NE(snakeCopy->Snake()->restLengths, snake->Snake()->restLengths);
  FlexiModifier* ropeCopy = duplicate(rope);
  EXPECT_EQ(ropeCopy->Rope()->segmentLength, 2.0f);
  EXPECT_TRUE(SameVector(ropeCopy->Rope()->velocities[1], {0, 0, 0}));
  FlexiModifier* lagCopy = duplicate(lag);
  ASSERT_EQ(lagCopy->Lag()->entryCount, 2u);
  EXPECT_EQ(lagCopy->Lag()->entries[1].rateY, 0.25f);
  EXPECT_NE(lagCopy->Lag()->entries, lag->Lag()->entries);

  // A substitution replaces the object in every node that names it.
  GameObject* replacement = MakeObject({5, 5, 5});
  // The same object stands at both ends, so a replacement that stopped at the first match would
  // fail.
  FlexiModifier* twice = MakeFlexi(owner, FlexiModifier::kBlend, {a, b, a});
  twice->OnHierarchyChanged(a, replacement);
  EXPECT_EQ(twice->Nodes()[0].Object(), replacement);
  EXPECT_EQ(twice->Nodes()[1].Object(), b);
  EXPECT_EQ(twice->Nodes()[2].Object(), replacement);
}

// The update pass runs the step with the frame time; a frame time below 1e-7 moves nothing.
TEST_F(FlexiFixture, TheUpdatePassStepsWithTheFrameTime) {
  GameObject* owner = MakeObject({0, 0, 10});
  GameObject* node = MakeObject({1, 0, 10});
  // Node 0 is left empty on purpose; Reinit has to fill it with the owner.
  FlexiModifier* rope = MakeFlexi(owner, FlexiModifier::kRope, {nullptr, node});
  FlexiRopeData& r = *rope->Rope();
  r.gravity = {0, 0, -9.8f};
  // Equal to the starting distance, so the constraint has nothing to correct at first and gravity
  // alone sets the rope moving. The limits lie far below and stay out of play.
  r.segmentLength = 1.0f;
  r.limitX = r.limitY = r.limitZ = -1000.0f;
  rope->Reinit();
  ASSERT_EQ(rope->Nodes()[0].Object(), owner);
  // Half the threshold. The position has to remain exactly the same, not merely close.
  FrameTimer::SetDeltaTime(5e-8f);
  owner->UpdateModifiers(false);
  EXPECT_TRUE(SameVector(Position(node), {1, 0, 10}));
  FrameTimer::SetDeltaTime(kStep);
  owner->UpdateModifiers(false);
  // Only the direction is checked: the node starts level with its anchor and gravity must take it
  // lower.
  EXPECT_LT(Position(node).z, 10.0f);
  // The other kinds stand still below the threshold too.
  GameObject* target = MakeObject({3, 4, 5});
  for (u32 kind : {FlexiModifier::kSnake, FlexiModifier::kBlend, FlexiModifier::kSnap, FlexiModifier::kAim,
                   FlexiModifier::kLag}) {
    SCOPED_TRACE(kind);
    GameObject* self = MakeObject({-1, -1, -1});
    FlexiModifier* flexi = MakeFlexi(self, kind, {target, target});
    // Calls the step directly, just under the threshold, so the refusal is shown to lie in Step
    // itself and not in the update pass.
    flexi->Step(9e-8f);
    EXPECT_TRUE(SameVector(Position(self), {-1, -1, -1}));
  }
}

}  // namespace

namespace {

// The pack tool's descriptions give the files the loader reads.
TEST_F(FlexiFixture, ThePackToolWritesWhatTheLoaderReads) {
  // Iterations and the free axis are left out of the text, and the expected 10 and (0, 0, 1) below
  // are the tool's defaults. The segment, limits and frictions are given in the order of the
  // binary record.
  const char* rope =
      "flexi\nkind rope\nflags 3\ngravity 0 0 -9.8\nsegment 1\nstiffness 0.5 0\ndamping 0.5\n"
      "limits -100 -200 -300\nfriction 1 0.5 0.25\naxis 2\nnode 0x00200001\nnode 0x0020000E\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileWorldSource(rope, "0x00300077_rope.wtx", 0x00300077, out, &error)) << error;
  files.files[0x00300077] = out[0].data;
  loa::RequestSlot slot = {0x00300077, 0, nullptr, &LoadFlexiObject};
  auto* flexi = static_cast<FlexiModifier*>(LoadFlexiObject(&slot));
  ASSERT_NE(flexi, nullptr);
  m_Modifiers.emplace_back(flexi);
  const FlexiRopeData& r = *flexi->Rope();
  // A source that names no version is written as version 8.
  EXPECT_EQ(flexi->dataVersion, 8);
  EXPECT_TRUE(SameVector(r.gravity, {0, 0, -9.8f}));
  EXPECT_EQ(r.segmentLength, 1.0f);
  // The first number after stiffness is the falloff and the second the stiffness itself, as in the
  // record.
  EXPECT_EQ(r.stiffnessFalloff, 0.5f);
  EXPECT_EQ(r.damping, 0.5f);
  EXPECT_EQ(r.limitY, -200.0f);
  EXPECT_EQ(r.frictionZ, 0.25f);
  EXPECT_EQ(r.axis, 2);
  EXPECT_EQ(r.iterations, 10);
  EXPECT_TRUE(SameVector(r.freeOrient, {0, 0, 1}));
  ASSERT_EQ(flexi->NodeCount(), 2u);
  EXPECT_EQ(flexi->Nodes()[1].object, 0x0020000Eu);

  // Names version 7, the first one with limits in its entries. An entry line lists flags,
  // reference, six limits, the length rate and three axis rates; 48 is 0x30, both limit bits of X.
  const char* lag = "flexi\nkind lag\nversion 7\nentry 48 -1 1 2 3 4 5 6 0.5 0.25 0.75 1\nnode 0x00200001\n";
  // Emptied first, because the new file is taken from out[0].
  out.clear();
  ASSERT_TRUE(pack::CompileWorldSource(lag, "0x00300077_lag.wtx", 0x00300077, out, &error)) << error;
  files.files[0x00300077] = out[0].data;
  flexi = static_cast<FlexiModifier*>(LoadFlexiObject(&slot));
  ASSERT_NE(flexi, nullptr);
  m_Modifiers.emplace_back(flexi);
  ASSERT_EQ(flexi->Lag()->entryCount, 1u);
  const FlexiLagEntry& e = flexi->Lag()->entries[0];
  EXPECT_EQ(e.lagFlags, 48u);
  EXPECT_EQ(e.referenceNode, -1);
  EXPECT_EQ(e.upperZ, 6.0f);
  EXPECT_EQ(e.rateZ, 1.0f);

  // A snake and a snap as the sample describes them.
  auto compile = [&](const char* source) -> FlexiModifier* {
    out.clear();
    if (!pack::CompileWorldSource(source, "0x00300077_f.wtx", 0x00300077, out, &error)) return nullptr;
    files.files[0x00300077] = out[0].data;
    auto* loaded = static_cast<FlexiModifier*>(LoadFlexiObject(&slot));
    if (loaded) m_Modifiers.emplace_back(loaded);
    return loaded;
  };
  // The rates are position, axis and length, the steps position and axis. The different numbers
  // show that the tool keeps that order.
  flexi = compile(
      "flexi\nkind snake\nflags 0x2003\nrates 6 5 10\nratesteps 0.5 0.25\nlengthscale 2\naxis 3\nbend 1 2 3\n"
      "freeorient 1 0 0\nnode 0x00200003\nnode 0x002000C1\n");
  ASSERT_NE(flexi, nullptr) << error;
  const FlexiSnakeData& snake = *flexi->Snake();
  EXPECT_EQ(snake.posRate, 6.0f);
  EXPECT_EQ(snake.axisRate, 5.0f);
  EXPECT_EQ(snake.lengthRate, 10.0f);
  EXPECT_EQ(snake.axisRateStep, 0.25f);
  EXPECT_EQ(snake.lengthScale, 2.0f);
  EXPECT_EQ(snake.axis, 3);
  EXPECT_EQ(snake.bendGrowth, 3.0f);
  EXPECT_TRUE(SameVector(snake.freeOrient, {1, 0, 0}));
  EXPECT_EQ(flexi->Nodes()[1].object, 0x002000C1u);
  // 0xB0000 contains 0x80000, the bit that makes the record carry an offset; the tool has to write
  // the three floats only because of it.
  flexi = compile("flexi\nkind snap\nflags 0xB2003\noffset 0 0 1.5\nnode 0x00200003\n");
  ASSERT_NE(flexi, nullptr) << error;
  EXPECT_EQ(flexi->flags & 0xF0000u, 0xB0000u);
  EXPECT_TRUE(SameVector(flexi->Snap()->offset, {0, 0, 1.5f}));
  // A blend, an aim and a lag as the sample describes them.
  flexi = compile(
      "flexi\nkind blend\nflags 0x12003\nentry 3 1 1 1\nentry 1 3 0.5 0.25\nlookat 1 2\nnode 0x00200003\n"
      "node 0x002000C5\n");
  ASSERT_NE(flexi, nullptr) << error;
  const FlexiBlendData& blend = *flexi->Blend();
  ASSERT_EQ(blend.entryCount, 2u);
  EXPECT_EQ(blend.entries[0].mask, 3);
  EXPECT_EQ(blend.entries[1].mask, 1);
  EXPECT_EQ(blend.entries[1].positionWeight, 3.0f);
  EXPECT_EQ(blend.entries[1].rotationWeight, 0.5f);
  EXPECT_EQ(blend.entries[1].scaleWeight, 0.25f);
  EXPECT_EQ(blend.lookAtNode, 1u);
  EXPECT_EQ(blend.lookAtAxis, 2);
  // Mode 1 with axis 4, which StepAim takes as the negative Y axis.
  flexi = compile("flexi\nkind aim\nflags 0x2003\naim 1 4\nnode 0x002000C5\n");
  ASSERT_NE(flexi, nullptr) << error;
  EXPECT_EQ(flexi->Aim()->aimMode, 1);
  EXPECT_EQ(flexi->Aim()->aimAxis, 4);
  // An entry without limits: it keeps its full length at 60 frames a second while its direction
  // closes a fifth of the gap per frame.
  flexi = compile("flexi\nkind lag\nversion 8\nentry 0 -1 0 0 0 0 0 0 1 0.2 0.2 0.2\nnode 0x002000C5\n");
  ASSERT_NE(flexi, nullptr) << error;
  ASSERT_EQ(flexi->Lag()->entryCount, 1u);
  EXPECT_EQ(flexi->Lag()->entries[0].lagLengthRate, 1.0f);
  EXPECT_EQ(flexi->Lag()->entries[0].rateY, 0.2f);
}

}  // namespace
