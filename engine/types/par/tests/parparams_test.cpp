/*
 * Exercises numbered parameters on a particle modifier, on its sub-effects and through the script
 * functions. Many writes only queue a record for the sub-effect's system and change nothing until
 * RunCommands executes the lists. The tests therefore inspect the queue first, or run it and read
 * the model, system or visual back. Looking at the queue leaves the records there, so a test that
 * counts records more than once must run or purge them in between. States and live counts are set
 * directly on the systems, because no simulation step runs here.
 */
#include <cstring>

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/par/parlibrary.h"
#include "engine/types/par/tests/parfixture.h"

namespace {

// Packs a parameter code with the id in the low 16 bits and the index above them: id 51 with index
// 2 gives 0x00020033.
u64 ParCode(u32 id, u32 index = 0) { return id | (static_cast<u64>(index) << 16); }

// The integer getters answer a sub-effect as a sign-extended 32-bit reference. Going through s32
// makes the expected value negative too when the reference has its top bit set.
s64 ParAddress(const ParSubEffect* sub) { return static_cast<s32>(Keel::ToRef32(sub)); }

// ---- the modifier's generic parameters ------------------------------------------------------------

TEST_F(ParFixture, ModifierSelectsASubEffectOrAddressesThemAll) {
  // Slots count from 0 and ids from 1, so slot 2 holds id 3. Id 51 looks up by slot and id 52 by
  // sub-effect id, which is why index 2 and index 3 below give the same address.
  ParModifier* par = WithSubEffects(3);
  EXPECT_EQ(par->GetIntProperty(ParCode(50)), 3);
  EXPECT_EQ(par->GetIntProperty(ParCode(54)), -1) << "no current sub-effect";
  EXPECT_EQ(par->GetIntProperty(ParCode(51, 2)), ParAddress(par->GetSubEffect(2)));
  EXPECT_EQ(par->GetIntProperty(ParCode(52, 3)), ParAddress(par->GetSubEffect(2)));
  EXPECT_EQ(par->GetIntProperty(ParCode(52, 9)), 0);

  // Sub-effect 1 selected: a rate write reaches its model only.
  par->SetIntProperty(ParCode(55), 1, 0);
  EXPECT_EQ(par->GetIntProperty(ParCode(53)), ParAddress(par->GetSubEffect(1)));
  EXPECT_EQ(par->GetIntProperty(ParCode(54)), 2);
  EXPECT_EQ(par->GetIntProperty(ParCode(55)), 1);
  par->SetFloatProperty(ParCode(1), 9.0f);
  RunCommands();
  // Each sub-effect has its own model, loaded with a rate of 30, so an untouched neighbour still
  // reads 30 after the write of 9.
  EXPECT_EQ(par->GetSubEffect(0)->GetModel()->nbPerSec, 30.0f);
  EXPECT_EQ(par->GetSubEffect(1)->GetModel()->nbPerSec, 9.0f);
  EXPECT_EQ(par->GetFloatProperty(ParCode(1)), 9.0f) << "reads come from the current one";
  // Id 53 with 0: writes reach every sub-effect again; reads come from sub-effect 0.
  par->SetIntProperty(ParCode(53), 0, 0);
  EXPECT_EQ(par->GetCurrentSubEffect(), nullptr);
  par->SetFloatProperty(ParCode(1), 4.0f);
  RunCommands();
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(par->GetSubEffect(i)->GetModel()->nbPerSec, 4.0f) << i;
  // An address that is not one of the modifier's sub-effects selects none.
  par->SetIntProperty(ParCode(53), ParAddress(par->GetSubEffect(2)), 0);
  EXPECT_EQ(par->GetCurrentSubEffect(), par->GetSubEffect(2));
  par->SetIntProperty(ParCode(53), 0x12345678, 0);
  EXPECT_EQ(par->GetCurrentSubEffect(), nullptr);
  // 0x103 & 0xFF is 3, the id of the sub-effect in slot 2.
  par->SetIntProperty(ParCode(54), 0x103, 0);
  EXPECT_EQ(par->GetCurrentSubEffect(), par->GetSubEffect(2)) << "ids compare their low byte";
  // An index at or above the count answers 0 and selects none.
  par->SetIntProperty(ParCode(55), 3, 0);
  EXPECT_EQ(par->GetCurrentSubEffect(), nullptr);
  EXPECT_EQ(par->GetIntProperty(ParCode(51, 3)), 0);

  // Id 59 without a current one: 1 when every present sub-effect is dead.
  EXPECT_EQ(par->GetIntProperty(ParCode(59)), 0);
  // Slot 1 gets state 4 and the others state 5. State 4 counts as dead only while its live count
  // is 0, so one living particle below turns the answer back to 0.
  for (u32 i = 0; i < 3; ++i) par->GetSubEffect(i)->System().state = i == 1 ? 4 : 5;
  EXPECT_EQ(par->GetIntProperty(ParCode(59)), 1) << "state 4 without living particles is dead too";
  par->GetSubEffect(1)->System().liveCount = 1;
  EXPECT_EQ(par->GetIntProperty(ParCode(59)), 0);

  // The float rate multiplier with index 2 and no current reaches sub-effect 2 only.
  par->SetFloatProperty(ParCode(30, 2), 0.5f);
  RunCommands();
  EXPECT_EQ(par->GetSubEffect(0)->System().rateScale, 1.0f);
  EXPECT_EQ(par->GetSubEffect(2)->System().rateScale, 0.5f);

  // The material goes to every present sub-effect, or the current one.
  auto* multi = new RX3_MultiMaterial;
  // The material travels through the matrix setter as a bare pointer. It is not a matrix, and the
  // cast only satisfies the parameter type.
  par->SetMatrixProperty(0, reinterpret_cast<const mth::Matrix44*>(multi));
  for (u32 i = 0; i < 3; ++i) {
    std::vector<ParQueued> q = Queued(&par->GetSubEffect(i)->System());
    ASSERT_EQ(q.size(), 1u) << i;
    EXPECT_EQ(q[0].id, static_cast<u32>(RX3_ParticleSystem::kCmdMultiMaterial));
    // A length of 16 is a header without data, so the copied words stay zero and say nothing about
    // the material.
    EXPECT_EQ(q[0].length, 16u);
  }
  // The count is set to 1 after queuing and before the records run. It must be back at 1 once all
  // three systems have let the material go, which shows that the uses they took were given back.
  loader.uses[multi] = 1;
  RunCommands();
  EXPECT_EQ(par->GetSubEffect(1)->System().multiMaterial, multi);
  for (u32 i = 0; i < 3; ++i) par->GetSubEffect(i)->System().SetMultiMaterial(nullptr);
  EXPECT_EQ(loader.uses[multi], 1);
  RX3_MultiMaterial::Release(multi);
}

// Only slot 1 is filled, so slot 0 is empty. Plain reads fall back to slot 0 and give 0 or null
// even though slot 1 has a model, while id 59 passes over the empty slot and judges slot 1 alone.
TEST_F(ParFixture, ReadsWithoutACurrentOneComeFromSlotZero) {
  ParModifier* par = NewPar(MakeObject());
  EXPECT_EQ(par->GetIntProperty(ParCode(50)), 0) << "no sub-effect array";
  par->SetSubEffectCount(2);
  par->CreateSubEffect(1, 2)->SetModel(Model(kParModelKey), false);
  EXPECT_EQ(par->GetIntProperty(ParCode(2)), 0);
  EXPECT_EQ(par->GetFloatProperty(ParCode(1)), 0.0f);
  EXPECT_EQ(par->GetVectorProperty(ParCode(1)), nullptr);
  EXPECT_EQ(par->GetIntProperty(ParCode(59)), 0) << "sub-effect 2 is not dead";
  par->GetSubEffect(1)->System().state = 5;
  EXPECT_EQ(par->GetIntProperty(ParCode(59)), 1);
}

// ---- sub-effect parameters -------------------------------------------------------------------

TEST_F(ParFixture, SubEffectWritesActAtOnceOrQueueOneRecord) {
  ParModifier* par = WithSubEffects(1);
  ParSubEffect* sub = par->GetSubEffect(0);
  RX3_ParticleSystem& system = sub->System();
  ParticleAnimationModel& model = *sub->GetModel();
  // The two burst values differ so that the test can tell which one id 9 reads and which one it
  // writes.
  model.SetBurstLimit(6);
  model.SetBurstSize(2);

  // Integer id 9 reads the burst count and writes the particles per burst.
  EXPECT_EQ(sub->GetIntParam(9, 0), 6);
  sub->SetIntParam(9, 0, 11);
  sub->SetIntParam(10, 0, 4);  // ignored
  sub->SetIntParam(11, 0, 100000);
  sub->SetIntParam(202, 0, 0x11223344);
  sub->SetFloatParam(82, 0, 0.25f);
  sub->SetVectorParam(2, 0, {1, 2, 3});
  std::vector<ParQueued> q = Queued(&system);
  // All six calls queue a record, the one for id 10 included. That value is dropped only when its
  // record runs, so the float record sits at position 4 and the vector record at position 5.
  ASSERT_EQ(q.size(), 6u);
  for (const ParQueued& r : q) EXPECT_EQ(r.length, 32u) << r.id;
  EXPECT_EQ(q[0].id, static_cast<u32>(RX3_ParticleSystem::kCmdIntParam));
  EXPECT_EQ(q[0].words[0], 9u);
  EXPECT_EQ(q[4].id, static_cast<u32>(RX3_ParticleSystem::kCmdFloatParam));
  EXPECT_EQ(q[5].id, static_cast<u32>(RX3_ParticleSystem::kCmdVectorParam));
  RunCommands();
  EXPECT_EQ(sub->GetIntParam(9, 0), 6) << "the count is unchanged";
  EXPECT_EQ(model.burstSize, 11u);
  EXPECT_EQ(sub->GetIntParam(10, 0), 0) << "render family 4 is not taken";
  // Compares with the system's own capacity instead of the 100000 requested, so the check holds
  // whatever capacity the system ends up with.
  EXPECT_EQ(sub->GetIntParam(11, 0), static_cast<s64>(system.capacity));
  EXPECT_EQ(system.instanceColour, 0x11223344u);
  EXPECT_EQ(model.burstPeriod, 0.25f);
  EXPECT_EQ(*sub->GetVectorParam(2, 0), (mth::Vector3{1, 2, 3}));

  // Block kind 2 of block 3 sets flag bit 26; 0 clears it.
  sub->SetIntParam(201, 3, 2);
  RunCommands();
  EXPECT_EQ(sub->GetIntParam(201, 3), 2);
  EXPECT_EQ(model.parFlags & (1u << 26), 1u << 26);
  sub->SetIntParam(201, 3, 0);
  RunCommands();
  EXPECT_EQ(model.parFlags & (1u << 26), 0u);

  // Reset and material queue 16-byte records; id 3 changes the draw order through the
  // scene object's own record.
  sub->SetIntParam(60, 0, 1);
  // The record for id 60 is only inspected here. It stays queued and runs together with the draw
  // order change below.
  q = Queued(&system);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].id, static_cast<u32>(RX3_ParticleSystem::kCmdRestart));
  EXPECT_EQ(q[0].length, 16u);
  sub->SetIntParam(3, 0, 0x107);
  RunCommands();
  // 0x107 arrives as 7: bit 8 of the value does not reach the draw order.
  EXPECT_EQ(par->SceneObject().GetDrawOrder(), 7u);
  EXPECT_EQ(sub->GetIntParam(3, 0), 7);
  EXPECT_EQ(sub->GetIntParam(63, 0), 1);

  // Id 58: a non-zero value on a system that does not emit refreshes its draw parts and
  // sets the flag; 0 only clears it; id 61 stops emission and queues flag 0x8; id 62 with 2
  // clears 0x400.
  system.flags &= ~0x4u;
  sub->SetIntParam(58, 0, 7);
  q = Queued(&system);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].id, static_cast<u32>(RX3_ParticleSystem::kCmdRebuildMeshSlots));
  // In a flag record the first word holds the bits to set and the second the bits to clear.
  // Starting has 0x4 in the first word; stopping through id 61 has 0x4 in the second, followed by
  // a record that sets 0x8.
  EXPECT_EQ(q[1].words[0], 0x4u);
  RunCommands();
  EXPECT_EQ(sub->GetIntParam(58, 0), 1);
  sub->SetIntParam(58, 0, 1);
  EXPECT_TRUE(Queued(&system).empty()) << "already emitting";
  sub->SetIntParam(61, 0, 0);
  q = Queued(&system);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].words[1], 0x4u);
  EXPECT_EQ(q[1].words[0], 0x8u);
  RunCommands();
  // Sets 0x400 directly so that id 62 has a bit to clear; otherwise the 0 read afterwards would
  // prove nothing.
  system.flags |= 0x400;
  sub->SetIntParam(62, 0, 2);
  RunCommands();
  EXPECT_EQ(sub->GetIntParam(62, 0), 0);
  sub->SetIntParam(56, 0, 0);
  EXPECT_EQ(system.flags & 0x1u, 0u) << "id 56 acts at once";
}

// Ids 101 and 104 take a record number, counted from 1, in the index bits from 8 up. With one
// phase, 1 << 8 reaches phases[0], while 0 and 2 << 8 fall outside. Block numbers are the plain
// index, 1 to 8.
TEST_F(ParFixture, RecordAndBlockNumbersOutsideTheModelReadDefaultsAndQueueNothing) {
  ParModifier* par = WithSubEffects(1);
  ParSubEffect* sub = par->GetSubEffect(0);
  ParticleAnimationModel& model = *sub->GetModel();
  ASSERT_EQ(model.phaseCount, 1u);
  // A non-zero value keeps a real read apart from the default of 0.
  model.phases[0].lifeMax = 2.0f;
  struct Case {
    u32 index;
    bool inside;
  } records[] = {{0 << 8, false}, {1 << 8, true}, {2 << 8, false}};
  for (const Case& c : records) {
    EXPECT_EQ(sub->GetFloatParam(101, c.index), c.inside ? 2.0f : 0.0f) << c.index;
    sub->SetFloatParam(101, c.index, 3.0f);
    sub->SetIntParam(104, c.index, 0x80FFFFFF);
    EXPECT_EQ(Queued(&sub->System()).size(), c.inside ? 2u : 0u) << c.index;
    // Dropping the records lets the next case count from an empty queue and keeps the written 3.0
    // out of the model.
    renderer->PurgeObjectCommands(&sub->System());
  }
  Case blocks[] = {{0, false}, {1, true}, {8, true}, {9, false}};
  for (const Case& c : blocks) {
    EXPECT_EQ(sub->GetVectorParam(300, c.index) != nullptr, c.inside) << c.index;
    sub->SetFloatParam(200, c.index, 1.0f);
    sub->SetIntParam(201, c.index, 1);
    sub->SetVectorParam(313, c.index, {1, 1, 1});
    EXPECT_EQ(Queued(&sub->System()).size(), c.inside ? 3u : 0u) << c.index;
    renderer->PurgeObjectCommands(&sub->System());
  }
}

// Id 1 is the counter-example in the loop: its vector runs like the others but leaves the bounds
// flag at 0. The flag is reset on each pass so that one id cannot pass on another's mark.
TEST_F(ParFixture, BoundsVectorsMarkTheVisualAndModelLessSubEffectsAnswerNothing) {
  ParModifier* par = WithSubEffects(1);
  ParSubEffect* sub = par->GetSubEffect(0);
  for (u32 id : {30u, 31u, 50u, 51u, 52u, 1u}) {
    par->Visual().SetBoundsUpdateFlag(0);
    sub->SetVectorParam(id, 0, {1, 2, 3});
    RunCommands();
    EXPECT_EQ(par->Visual().GetBoundsUpdateFlag(), id == 1 ? 0u : 1u) << id;
  }

  par->SetSubEffectCount(2);
  ParSubEffect* bare = par->CreateSubEffect(1, 9);
  EXPECT_EQ(bare->GetIntParam(2, 0), 0);
  // A sub-effect without a model answers -1 for this float, unlike an empty slot or a null
  // reference, which answer 0.
  EXPECT_EQ(bare->GetFloatParam(2, 0), -1.0f);
  EXPECT_EQ(bare->GetVectorParam(1, 0), nullptr);
  bare->SetIntParam(2, 0, 1);
  bare->SetIntParam(60, 0, 1);
  bare->SetFloatParam(1, 0, 1.0f);
  bare->SetVectorParam(1, 0, {1, 1, 1});
  EXPECT_TRUE(Queued(&bare->System()).empty());
}

// ---- the script library -----------------------------------------------------------------------

TEST_F(ParFixture, LibraryTableAndAnswers) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = ParLibraryFunctions(&count);
  const struct {
    u32 entry;
    const char* name;
  } expected[] = {{0x0D, "PAR_MaterialGet"},        {0x0E, "PAR_NumActiveGet"},
                  {0x0F, "PAR_RayCastObjSet"},      {0x10, "PAR_ResetOldMatrix"},
                  {0x11, "PAR_IsAnySubSystemStarted"}, {0x12, "PAR_IsSubFXDead"},
                  {0x13, "PAR_AreAllSubFXDead"},    {0x64, "PAR_SubFX_Seti"},
                  {0x65, "PAR_SubFX_Geti"},         {0x66, "PAR_SubFX_Setf"},
                  {0x67, "PAR_SubFX_Getf"},         {0x68, "PAR_SubFX_Setv"},
                  {0x69, "PAR_SubFX_Getv"},         {0x6A, "PAR_SubFX_Setmat"},
                  {0x6E, "PAR_SubFX_CreateInstanceAnim"}, {0x6B, "PAR_SetViewportVisibility"}};
  // The table order is part of the check and does not follow the entry numbers: 0x6E stands before
  // 0x6B. Each id has the entry in the high half and 10 in the low half, so 0x0D becomes
  // 0x000D000A.
  ASSERT_EQ(count, 16u);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_EQ(functions[i].id, (expected[i].entry << 16) | 10u) << i;
    EXPECT_STREQ(functions[i].name, expected[i].name);
  }

  ParModifier* par = WithSubEffects(3);
  ParModifier* none = NewPar(MakeObject());
  // A modifier without sub-effects counts as dead, but an index past the end of a filled one (5 of
  // 3) answers 0.
  EXPECT_EQ(PAR_IsSubFXDead(none, 0), 1);
  EXPECT_EQ(PAR_AreAllSubFXDead(none), 1);
  EXPECT_EQ(PAR_NumActiveGet(none), 0);
  EXPECT_EQ(PAR_IsSubFXDead(par, 5), 0);
  par->GetSubEffect(1)->System().state = 5;
  EXPECT_EQ(PAR_IsSubFXDead(par, 1), 1);
  par->GetSubEffect(0)->System().state = 5;
  // The states are now 5, 5 and 4. Unlike integer id 59, the script function does not count state
  // 4 as dead, even with no living particles.
  par->GetSubEffect(2)->System().state = 4;
  EXPECT_EQ(PAR_AreAllSubFXDead(par), 0) << "state 5 only";
  EXPECT_EQ(PAR_IsAnySubSystemStarted(par), 1);
  par->GetSubEffect(0)->System().liveCount = 4;
  par->GetSubEffect(2)->System().liveCount = 3;
  EXPECT_EQ(PAR_NumActiveGet(par), 7);

  const u32 sub0 = Keel::ToRef32(par->GetSubEffect(0));
  EXPECT_EQ(PAR_SubFX_Geti(0, 2, 0), 0);
  EXPECT_EQ(PAR_SubFX_Getf(0, 2, 0), 0.0f);
  EXPECT_EQ(PAR_SubFX_Geti(sub0, 63, 0), 1);
  // Starts non-zero so that the zeros written for a null reference can be seen.
  mth::Vector3 v = {9, 9, 9};
  PAR_SubFX_Getv(0, 1, 0, &v);
  EXPECT_EQ(v, (mth::Vector3{0, 0, 0}));
  PAR_SubFX_Setv(sub0, 1, 0, &v);
  PAR_SubFX_Seti(sub0, 2, 0, 5);
  PAR_SubFX_Setf(sub0, 2, 0, 0.5f);
  RunCommands();
  EXPECT_EQ(PAR_SubFX_Geti(sub0, 2, 0), 5);
  EXPECT_EQ(PAR_SubFX_Getf(sub0, 2, 0), 0.5f);
  // Growing the array keeps the existing sub-effects where they are: sub0, taken before this call,
  // is used again below.
  par->SetSubEffectCount(4);
  ParSubEffect* bare = par->CreateSubEffect(3, 255);
  EXPECT_EQ(PAR_SubFX_Getf(Keel::ToRef32(bare), 2, 0), -1.0f);
  EXPECT_EQ(PAR_SubFX_Geti(Keel::ToRef32(bare), 2, 0), 0);

  // The visual's previous position goes to the owner's current one through a set record.
  PAR_ResetOldMatrix(par);
  std::vector<ParQueued> q = Queued(&par->Visual());
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].id, RX3_PARticule::kSetPreviousPosition);
  renderer->PurgeObjectCommands(&par->Visual());

  // Instance material sets: the system's own copy, or none for a mesh model without parts.
  auto* multi = new RX3_MultiMaterial;
  ASSERT_TRUE(multi->SetCount(2, true));
  // Assigned directly, without taking a use. It is therefore cleared by hand before the release,
  // or the system would keep pointing at a material it holds no use of.
  par->GetSubEffect(0)->System().multiMaterial = multi;
  EXPECT_EQ(PAR_SubFX_CreateInstanceAnim(sub0, 1), multi->GetSet(1));
  EXPECT_EQ(PAR_SubFX_CreateInstanceAnim(0, 1), nullptr);
  par->GetSubEffect(0)->System().multiMaterial = nullptr;
  par->GetSubEffect(0)->GetModel()->renderFamily = 2;
  EXPECT_EQ(PAR_SubFX_CreateInstanceAnim(sub0, 1), nullptr);
  RX3_MultiMaterial::Release(multi);
  EXPECT_EQ(PAR_MaterialGet(par), nullptr);
}

}  // namespace
