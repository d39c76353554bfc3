// The actions type: the "ACI" loader by version and byte order, the action started at Reinit,
// root motion by flag, kit merges undone by Reinit, duplicates sharing the kit, the signals'
// payloads, the morph state, the marks of PostLoadResolve and the stored tree data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/control/actlibrary.h"
#include "engine/anim/control/actmodifier.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreenode.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/curve.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/world/enginetypetable.h"
#include "keel/memory/ref32.h"
#include "tools/pack/actionsource.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/animsource.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

constexpr u32 kActSkeletonKey = 0x00400091;
constexpr u32 kActWalkClip = 0x00700091;  // 2 s: the root moves 1.5 a second along y
constexpr u32 kActTurnClip = 0x00700092;  // 1 s: the root turns 90 degrees a second about z
constexpr u32 kActWalk = 0x00600091;      // one looping item over the walking clip
constexpr u32 kActTurn = 0x00600092;      // one item over the turning clip; flag 0x4
constexpr u32 kActWalkKit = 0x00500091;   // slot 0 the walk, slot 1 the turn
constexpr u32 kActTurnKit = 0x00500092;   // slot 0 the turn
constexpr u32 kActFile = 0x00300091;
constexpr u32 kActTreeData = 0x00800091;

std::vector<u8> ActCompiled(const std::string& text, u32 key) {
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_TRUE(pack::CompileAnimSource(text, "a.wtx", key, out, &error)) << error;
  return out.empty() ? std::vector<u8>() : out[0].data;
}

// Counts the calls of a signal's payload and keeps the last flags and owner.
class RecordingPayload : public EventActionBase {
 public:
  void Trigger(u32 flags, GameObject* owner) override {
    ++calls;
    lastFlags = flags;
    lastOwner = owner;
  }
  bool Load(StreamReader&, const EventLoadContext&) override { return true; }
  u32 calls = 0;
  u32 lastFlags = 0;
  GameObject* lastOwner = nullptr;
};

class ActModifierTest : public SkeletonWorldFixture {
 protected:
  void SetUp() override {
    SkeletonWorldFixture::SetUp();
    ASSERT_TRUE(loa::Init());
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(ActModifier::kType, &ActModifier::CreatePrototype);
    files.files[kActSkeletonKey] = ChainSkeletonFile(2);
    files.files[kActWalkClip] = ActCompiled("clip\nrate 30\nframes 61\nmove 0 0 1.5 0\n", kActWalkClip);
    files.files[kActTurnClip] = ActCompiled("clip\nrate 30\nframes 31\nturn 0 z 90\n", kActTurnClip);
    pack::ActionSource walk;
    walk.loopItem = 0;
    walk.items.push_back({kActWalkClip, {{1, 0xFFFF, 12, 0}}});
    walk.items[0].customBits = 0x14;
    walk.items.push_back({kActWalkClip, {}});  // never reached: item 0 loops
    walk.items[1].repeat = 2;
    walk.items[1].frequency = 0.5f;
    files.files[kActWalk] = pack::WriteActionFile(walk, false);
    pack::ActionSource turn;
    turn.flags = ActModifier::kSecondaryAction;
    turn.items.push_back({kActTurnClip, {}});
    files.files[kActTurn] = pack::WriteActionFile(turn, true);
    files.files[kActWalkKit] = pack::WriteActionKitFile({{0, kActWalk}, {1, kActTurn}}, 5, false);
    files.files[kActTurnKit] = pack::WriteActionKitFile({{0, kActTurn}}, 5, true);
    big::SetInterface(&files);
    loa::SetInterface(&service);
    FrameTimer::SetDeltaTime(0.1f);
  }
  void TearDown() override {
    for (Modifier* m : made) m->Destroy(1);
    made.clear();
    SkeletonWorldFixture::TearDown();
    AnimationBuffers::Free();
    EngineTypeTable::Destroy();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
  }
  // An object with a skeleton (withData: given its data).
  GameObject* MakeCharacter(bool withData = true) {
    GameObject* o = MakeObject();
    SklModifier* skeleton = AddSkeleton(o);
    if (withData) skeleton->SetSkeletonData(SkeletonData::Load(kActSkeletonKey));
    return o;
  }
  // The "ACI" file loaded for owner with everything it names; null when refused.
  ActModifier* Load(GameObject* owner, const std::vector<u8>& file) {
    files.files[kActFile] = file;
    loa::RequestSlot slot = {kActFile, Keel::ToRef32(owner), nullptr, &LoadActObject};
    auto* act = static_cast<ActModifier*>(LoadActObject(&slot));
    service.Flush();
    if (!act) return nullptr;
    made.push_back(act);
    act->PostLoadResolve();
    return act;
  }
  // An actions modifier of the kit on owner, inserted and reinitialised.
  ActModifier* Play(GameObject* owner, u32 flags, u32 kit = kActWalkKit, u32 rank = 0) {
    ActModifier* act = Load(owner, pack::WriteActFile(flags, 1, kit, 0, rank, 1, false));
    if (!act) return nullptr;
    EXPECT_TRUE(owner->InsertModifier(act));
    act->Reinit();
    return act;
  }
  void Forget(Modifier* m) { std::erase(made, m); }
  s32 Uses(void* object) { return service.UseCountOfObject(object); }

  FakeBigFiles files;
  loa::Implementation service;
  std::vector<Modifier*> made;
};

constexpr u32 kActive = 0x200F;

TEST_F(ActModifierTest, TheLoaderReadsBothByteOrdersAndRefusesOtherTypesAndNewerVersions) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    GameObject* o = MakeCharacter();
    ActModifier* act = Load(o, pack::WriteActFile(kActive | 0x20000, 3, kActWalkKit, 0, 4, 1, big));
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(act->skeletonIndex, 4u);
    EXPECT_EQ(act->id, 3);
    EXPECT_EQ(act->flags & 0x20000u, 0x20000u);
    ASSERT_NE(act->GetBaseKit(), nullptr);
    EXPECT_NE(act->GetBaseKit()->Get(0), nullptr);
    EXPECT_NE(act->GetBaseKit()->Get(1), nullptr);
    EXPECT_EQ(act->GetTreeData(), nullptr);
    // Version 0 has no tree-data key: the rank follows the kit key.
    act = Load(o, pack::WriteActFile(kActive, 0, kActWalkKit, 0x12345678, 2, 0, big));
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(act->skeletonIndex, 2u);
  }
  GameObject* o = MakeObject();
  std::vector<u8> newer = pack::WriteActFile(kActive, 0, kActWalkKit, 0, 0, 1, false);
  newer[24] = 2;  // the header's version word
  EXPECT_EQ(Load(o, newer), nullptr);
  std::vector<u8> other = pack::WriteActFile(kActive, 0, kActWalkKit, 0, 0, 1, false);
  other[20] = 'X';  // the header's type tag
  EXPECT_EQ(Load(o, other), nullptr);
  std::vector<u8> cut = pack::WriteActFile(kActive, 0, kActWalkKit, 0, 0, 1, false);
  cut.resize(cut.size() - 2);
  cut[4] = static_cast<u8>(cut[4] - 2);  // the header's payload size
  EXPECT_EQ(Load(o, cut), nullptr);
}

TEST_F(ActModifierTest, ReinitStartsActionZeroOnlyWithTheRootFlagASkeletonAndAKit) {
  struct Case {
    const char* what;
    u32 flags;
    bool skeletonData;
    u32 rank;
    u32 kit;
    bool root;
    s32 action;
  } cases[] = {
      {"flag 0x20000, active", kActive | 0x20000, true, 0, kActWalkKit, true, 0},
      {"no flag", kActive, true, 0, kActWalkKit, false, -1},
      {"not asked to apply", 0x20000, true, 0, kActWalkKit, true, -1},
      {"no skeleton of the rank", kActive | 0x20000, true, 1, kActWalkKit, true, -1},
      {"a skeleton without data", kActive | 0x20000, false, 0, kActWalkKit, true, -1},
      {"no kit", kActive | 0x20000, true, 0, 0, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameObject* o = MakeCharacter(c.skeletonData);
    ActModifier* act = Play(o, c.flags, c.kit, c.rank);
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(act->GetTree().GetRoot() != nullptr, c.root);
    EXPECT_EQ(act->GetCurrentActionNode(), act->GetTree().GetRoot());
    const ActionNode* node = act->GetCurrentActionNode();
    EXPECT_EQ(node ? node->GetActionNumber() : -1, c.action);
    if (!c.kit) {
      EXPECT_EQ(act->GetBaseKit(), nullptr);
      for (u32 i = 0; i < ActionKit::kSlots; ++i) ASSERT_EQ(act->GetWorkingKit()->Get(i), nullptr) << i;
    }
    if (!c.skeletonData || c.rank) {
      // Nothing to pose: Apply leaves the object where it is.
      const mth::Vector3 before = o->GetWorldTransform()->position;
      act->Apply();
      EXPECT_EQ(o->GetWorldTransform()->position.y, before.y);
      EXPECT_EQ(act->GetSkeleton(), nullptr);
    }
  }
}

// A world's load ends with PostLoadFinish: a modifier no re-initialisation started starts then,
// once.
TEST_F(ActModifierTest, PostLoadFinishStartsAModifierThatNoReinitStarted) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Load(o, pack::WriteActFile(kActive | 0x20000, 1, kActWalkKit, 0, 0, 1, false));
  ASSERT_NE(act, nullptr);
  ASSERT_TRUE(o->InsertModifier(act));
  EXPECT_EQ(act->GetTree().GetRoot(), nullptr);
  act->PostLoadFinish();
  const ActionNode* node = act->GetCurrentActionNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetActionNumber(), 0);
  act->PostLoadFinish();
  EXPECT_EQ(act->GetCurrentActionNode(), node);
}

TEST_F(ActModifierTest, RootMotionMovesAndTurnsByFlagAndNotWithoutTime) {
  // The walking clip moves the root 1.5 a second along y; the turning kit turns it.
  struct Case {
    const char* what;
    u32 flags;
    u32 kit;
    f32 dt;
    f32 moved;
    f32 turnedDegrees;
  } cases[] = {
      {"translation asked", 0x40000, kActWalkKit, 0.1f, 1.5f * 0.1f, 0.0f},
      {"translation asked, the turning clip", 0x40000, kActTurnKit, 0.1f, 0.0f, 0.0f},
      {"rotation asked, the walking clip", 0x100000, kActWalkKit, 0.1f, 0.0f, 0.0f},
      {"rotation asked", 0x100000, kActTurnKit, 0.1f, 0.0f, 9.0f},
      {"no time", 0x40000 | 0x100000, kActWalkKit, 0.0f, 0.0f, 0.0f},
      {"nothing asked", 0, kActWalkKit, 0.1f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameObject* o = MakeCharacter();
    ActModifier* act = Play(o, kActive | 0x20000 | c.flags, c.kit);
    ASSERT_NE(act, nullptr);
    EXPECT_EQ((act->flags & ActModifier::kMoveByRoot) != 0, (c.flags & 0x40000) != 0);
    EXPECT_EQ((act->flags & ActModifier::kTurnByRoot) != 0, (c.flags & 0x100000) != 0);
    FrameTimer::SetDeltaTime(c.dt);
    const mth::Vector3 start = o->GetWorldTransform()->position;
    for (int frame = 0; frame < 3; ++frame) {
      act->Apply();
      JobScheduler::WaitThreadJobs();
      act->Update();
    }
    const mth::Vector3 at = o->GetWorldTransform()->position;
    EXPECT_NEAR(at.x - start.x, 0.0f, 1e-4f);
    EXPECT_NEAR(at.y - start.y, 3.0f * c.moved, 1e-3f);
    EXPECT_NEAR(at.z - start.z, 0.0f, 1e-4f);
    const mth::Matrix44& r = o->GetWorldTransform()->rotation;
    const f32 degrees = std::atan2(r.m[0][1], r.m[0][0]) * 180.0f / 3.14159265f;
    EXPECT_NEAR(degrees, 3.0f * c.turnedDegrees, 0.05f);
  }
}

TEST_F(ActModifierTest, ReinitUndoesMergesAndDuplicatesShareTheBaseKit) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Play(o, kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  ActionKit* base = act->GetBaseKit();
  ASSERT_NE(base, nullptr);
  // The working kit of another object's modifier merged into slots 0 and 1: the turn replaces
  // the walk in slot 0 and slot 1 is emptied.
  ActModifier* source = Play(MakeCharacter(), kActive, kActTurnKit);
  ASSERT_NE(source, nullptr);
  const ActionKit* other = source->GetWorkingKit();
  act->MergeKit(*source, 0, 0, 1);
  EXPECT_EQ(act->GetWorkingKit()->Get(0), other->Get(0));
  EXPECT_EQ(act->GetWorkingKit()->Get(1), nullptr);
  EXPECT_TRUE(act->IsSlotMerged(0));
  EXPECT_TRUE(act->IsSlotMerged(1));
  EXPECT_EQ(act->GetCurrentActionNode()->GetAction(), other->Get(0));  // restarted on the merged action
  const s32 walkUses = Uses(base->Get(0));
  act->Reinit();
  for (u32 i = 0; i < ActionKit::kSlots; ++i) ASSERT_EQ(act->GetWorkingKit()->Get(i), base->Get(i)) << i;
  EXPECT_FALSE(act->IsSlotMerged(0));
  EXPECT_EQ(act->GetMergedSlots().SizeInBytes(), 0u);
  EXPECT_EQ(Uses(base->Get(0)), walkUses + 1);  // the working kit's use again

  // The duplicate shares the kit; the source's release keeps it for the duplicate.
  GameObject* second = MakeCharacter();
  auto* copy = static_cast<ActModifier*>(act->Duplicate(second, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  EXPECT_EQ(copy->GetBaseKit(), base);
  EXPECT_EQ(copy->GetSkeleton(), nullptr);
  EXPECT_EQ(copy->skeletonIndex, act->skeletonIndex);
  const s32 kitUses = Uses(base);
  Forget(act);
  o->RemoveModifier(act);
  act->Destroy(1);
  EXPECT_EQ(Uses(base), kitUses - 1);
  ASSERT_TRUE(second->InsertModifier(copy));
  copy->Reinit();
  ASSERT_NE(copy->GetCurrentActionNode(), nullptr);
  EXPECT_EQ(copy->GetCurrentActionNode()->GetAction(), base->Get(0));
}

TEST_F(ActModifierTest, SignalPayloadsRunEveryFrameWithTheFlagAndEndedInstancesOnce) {
  for (const bool withFlag : {true, false}) {
    SCOPED_TRACE(withFlag ? "flag 0x10000" : "without the flag");
    GameObject* o = MakeCharacter();
    ActModifier* act = Play(o, kActive | 0x20000 | (withFlag ? ActModifier::kApplySignals : 0));
    ASSERT_NE(act, nullptr);
    auto payload = std::make_shared<RecordingPayload>();
    SignalKey key;
    key.action = payload;
    key.mask = signalstate::kEntered | signalstate::kStopped;
    SignalInstance* running = act->GetSignals().AddInstance(7, key, 0, o);
    SignalInstance* ending = act->GetSignals().AddInstance(7, key, 1, o);
    ASSERT_TRUE(running && ending);
    running->flags = signalstate::kEntered;
    ending->flags = signalstate::kEntered | signalstate::kEnded;
    EXPECT_EQ(act->CountSignalInstances(), 2u);
    act->Apply();
    JobScheduler::WaitThreadJobs();
    EXPECT_EQ(payload->calls, withFlag ? 2u : 0u);
    if (withFlag) {
      EXPECT_EQ(payload->lastFlags, signalstate::kEntered);  // state AND the key's flags
      EXPECT_EQ(payload->lastOwner, o);
    }
    act->Update();  // the ended instance goes
    EXPECT_EQ(act->CountSignalInstances(), 1u);
    act->Apply();
    JobScheduler::WaitThreadJobs();
    EXPECT_EQ(payload->calls, withFlag ? 3u : 0u);
  }
}

TEST_F(ActModifierTest, MorphExpressionsPublishUntilTheFirstFlashAndBlendsRescale) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Load(o, pack::WriteActFile(kActive | 0x20000, 1, kActWalkKit, 0, 0, 1, false));
  ASSERT_NE(act, nullptr);
  ASSERT_TRUE(o->InsertModifier(act));
  ActMorphExpressions& morph = act->GetMorphExpressions();
  EXPECT_EQ(morph.dirty, 1u);
  EXPECT_EQ(act->GetMorphFlags(), 0u);
  morph.accumulated.count = 2;
  morph.accumulated.ids[1] = 0x44;
  act->Update();  // never flashed: publishes
  EXPECT_EQ(morph.published.count, 2u);
  EXPECT_EQ(morph.published.ids[1], 0x44u);
  EXPECT_EQ(morph.accumulated.count, 0u);
  EXPECT_EQ(act->GetMorphFlags(), ActModifier::kMorphFlashed);
  morph.accumulated.count = 5;
  act->Update();  // flashed: it never publishes by itself again
  EXPECT_EQ(morph.published.count, 2u);

  // Reinit and Apply flash too; Apply stores exactly 0x2.
  act->Reinit();
  EXPECT_EQ(morph.accumulated.count, 0u);
  EXPECT_EQ(act->GetMorphFlags() & ActModifier::kMorphFlashed, ActModifier::kMorphFlashed);
  act->SetMorphFlags(0xF1);
  act->Apply();
  JobScheduler::WaitThreadJobs();
  EXPECT_EQ(act->GetMorphFlags(), 0x2u);

  // Blend frames: 30 frames, then 60 halve the blend time; 0 clears both.
  morph.SetBlendFrames(1, 30);
  EXPECT_FLOAT_EQ(morph.blocks[1].blendDuration, 0.5f);
  morph.blocks[1].blendTime = 0.25f;
  morph.SetBlendFrames(1, 60);
  EXPECT_FLOAT_EQ(morph.blocks[1].blendDuration, 1.0f);
  EXPECT_FLOAT_EQ(morph.blocks[1].blendTime, 0.125f);
  morph.SetBlendFrames(1, 0);
  EXPECT_EQ(morph.blocks[1].blendDuration, 0.0f);
  EXPECT_EQ(morph.blocks[1].blendTime, 0.0f);

  ActMorphState& state = act->GetMorphState();
  state.flags = 0;
  state.playSpeed = 3.0f;
  act->Reinit();
  EXPECT_EQ(state.flags, ActMorphState::kFinished);
  EXPECT_EQ(state.playSpeed, 1.0f);
  EXPECT_EQ(state.index, -1);
}

// The morph state plays its tracks on the shared event-track player: the morph time-ratio native
// restarts it and the morph state's reset (Reinit's and Destroy's) rewinds it, both to time 0 and
// the first key.
TEST_F(ActModifierTest, TheMorphStatePlaysOnTheSharedEventTrackPlayer) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Load(o, pack::WriteActFile(kActive, 1, kActWalkKit, 0, 0, 1, false));
  ASSERT_NE(act, nullptr);
  // The set is the test's own: without a loading service the player's release deletes it.
  loa::Interface* service = loa::GetInterface();
  loa::SetInterface(nullptr);
  auto* set = new EventTrackResource;
  set->tick = 1.0f / 60.0f;
  ASSERT_TRUE(set->AddTrack(eventtest::MakeRecordingTrack({0, 30, 60})));
  EventTrackPlayer& player = act->GetMorphState().player;
  ASSERT_TRUE(player.Bind(o, set, 1, nullptr));
  player.Advance(0.75f);
  EXPECT_EQ(player.State(0).keyIndex, 1u);
  EXPECT_EQ(eventtest::g_Triggers.size(), 2u);
  ACT_MorphTimeRatioSet(act, 0.5f, 1);
  EXPECT_EQ(player.State(0).keyIndex, 0u);
  EXPECT_EQ(player.KeyTime(0), 0.0f);
  EXPECT_TRUE(player.State(0).flags & TrackState::kRunning);
  player.Advance(0.6f);
  EXPECT_EQ(player.State(0).keyIndex, 1u);
  act->GetMorphState().Reset();
  EXPECT_EQ(player.State(0).keyIndex, 0u);
  EXPECT_EQ(player.KeyTime(0), 0.0f);
  EXPECT_EQ(player.resource, set) << "a rewind keeps the binding";
  player.Release();
  loa::SetInterface(service);
}

TEST_F(ActModifierTest, PostLoadResolveMarksClipsByActionKindAndResetsStoredTreeRanges) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Load(o, pack::WriteActFile(kActive, 1, kActWalkKit, 0, 0, 1, false));
  ASSERT_NE(act, nullptr);
  const ActionKit* kit = act->GetBaseKit();
  ASSERT_TRUE(kit && kit->Get(0) && kit->Get(1));
  const ResourceData* walk = kit->Get(0)->items[0].GetClip();
  const ResourceData* turn = kit->Get(1)->items[0].GetClip();
  ASSERT_TRUE(walk && turn);
  EXPECT_EQ(walk->flags & 0x18u, ActModifier::kClipOfAction);
  EXPECT_EQ(turn->flags & 0x18u, ActModifier::kClipOfSecondaryAction);

  // An item without a clip playing a stored tree: its clip nodes get the whole clip again.
  ActionItem* item = kit->Get(0)->AddItem();
  ASSERT_NE(item, nullptr);
  item->tree = new AnimTree;
  auto* clip = static_cast<ClipNode*>(item->tree->CreateNode(AnimTreeNode::kClip, nullptr));
  ASSERT_NE(clip, nullptr);
  clip->SetClip(const_cast<ResourceData*>(turn), 0.25f, 0.5f);
  act->PostLoadResolve();
  EXPECT_EQ(clip->GetRangeStart(), 0.0f);
  EXPECT_FLOAT_EQ(clip->GetRangeEnd(), turn->duration);
}

// ---- The script library's natives -----------------------------------------------------------

TEST_F(ActModifierTest, LibraryActionsAnswerForValidSlotsAndItemsOnly) {
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  struct Exists {
    s64 action;
    s64 answer;
  } exists[] = {{-1, 0}, {0, 1}, {1, 1}, {2, 0}, {999, 0}, {1000, 0}};
  for (const Exists& e : exists) EXPECT_EQ(ACT_ActionExists(act, e.action), e.answer) << e.action;
  EXPECT_EQ(ACT_ActionItemsNbGet(act, 0), 2);
  EXPECT_EQ(ACT_LoopItemGet(act, 0), 0);
  EXPECT_EQ(ACT_LoopItemGet(act, 1), -1);  // 255
  // Item 0: the 2 s walk; item 1: the walk twice at half speed.
  EXPECT_FLOAT_EQ(ACT_ActionDurationGet(act, 0, 0), 2.0f);
  EXPECT_FLOAT_EQ(ACT_ActionDurationGet(act, 0, 1), 8.0f);
  EXPECT_FLOAT_EQ(ACT_ActionDurationGet(act, 0, -1), ACT_ActionDurationGet(act, 0, 0) + ACT_ActionDurationGet(act, 0, 1));
  EXPECT_EQ(ACT_ActionFramesNbGet(act, 0, 0), 60);
  EXPECT_FLOAT_EQ(ACT_ActionFreqMultiplyGet(act, 0, 1), 0.5f);
  EXPECT_EQ(ACT_ActionCustomBitTest(act, 0, 0, 0x6), 0x4);
  EXPECT_EQ(ACT_ActionKeyGet(act, 0, 0), 0);
  // Out of range: an item past the count, a negative one, an empty slot.
  EXPECT_EQ(ACT_ActionCustomBitGet(act, 0, 2), 0);
  EXPECT_EQ(ACT_ActionFreqMultiplyGet(act, 0, -2), 0.0f);
  EXPECT_EQ(ACT_ActionDurationGet(act, 5, -1), 0.0f);
  EXPECT_EQ(ACT_ItemSpeedGet(act, 1000, 0), 0.0f);
  EXPECT_EQ(ACT_HasKit(act), 1);
}

TEST_F(ActModifierTest, LibraryCurrentActionAndItem) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Play(o, kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(ACT_CurGet(act), 0);
  EXPECT_EQ(ACT_ItemCurGet(act), 0);
  EXPECT_EQ(ACT_ItemCurCustomBitGet(act), 0x14);
  EXPECT_FLOAT_EQ(ACT_ItemCurDurationGet(act), 2.0f);
  ACT_CurSet(act, 7, 0);  // an empty slot: nothing changes
  EXPECT_EQ(ACT_CurGet(act), 0);
  ACT_CurPlaySpeedSet(act, 0.00005f);
  EXPECT_EQ(ACT_CurPlaySpeedGet(act), 0.0f);
  ACT_CurPlaySpeedSet(act, 1.0f);
  EXPECT_EQ(ACT_CurIsBlending(act), 0);
  ACT_CurSet(act, 1, 0);  // the walk's 12-frame transition into the turn
  EXPECT_EQ(ACT_CurGet(act), 1);
  EXPECT_EQ(ACT_CurIsBlending(act), 1);
  ACT_DefaultTransitionSet(act, 0x10C, 0x121);
  EXPECT_EQ(act->DefaultTransition().blendFrames, 0x0C);
  EXPECT_EQ(act->DefaultTransition().flags, 0x21);
  // Without a current node: answers for none, setters do nothing.
  ActModifier* bare = Play(MakeCharacter(), kActive);
  ASSERT_NE(bare, nullptr);
  ACT_CurSet(bare, 0, 0);
  ACT_CurPlaySpeedSet(bare, 2.0f);
  EXPECT_EQ(ACT_CurGet(bare), -1);
  EXPECT_EQ(ACT_ItemCurGet(bare), -1);
  EXPECT_EQ(ACT_ItemCurTimeGet(bare), 0.0f);
}

TEST_F(ActModifierTest, LibraryRunningSignals) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Play(o, kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  SignalKey idKey;
  auto id = std::make_shared<InertEventAction>();
  id->value = 0x12345;
  idKey.action = id;
  idKey.kind = EventAction::kKindInert;
  idKey.firstWord = 0x3F000000;   // 0.5 s
  idKey.secondWord = 0x3E800000;  // 0.25 s
  SignalKey soundKey;
  auto sound = std::make_shared<SoundEventAction>();
  sound->bankOccurrence = 2;
  sound->soundItem = 3;
  sound->subSound = 4;
  sound->attachment = 5;
  soundKey.action = sound;
  soundKey.kind = EventAction::kKindSound;
  soundKey.mask = signalstate::kEnded;
  SignalInstance* a = act->GetSignals().AddInstance(40, idKey, 0, o);
  SignalInstance* b = act->GetSignals().AddInstance(40, soundKey, 1, o);
  ASSERT_TRUE(a && b);
  a->flags = signalstate::kEntered;
  a->currentTime = 0.6f;
  a->spare[1] = 0x10007;
  b->spare[0] = 9;
  EXPECT_EQ(ACT_CurNumSignalsGet(act, 40), 2);
  EXPECT_EQ(ACT_CurNumSignalsGet(act, 41), 0);
  EXPECT_EQ(ACT_CurHasSignal(act, 40, 0x2345), 1);  // the id compared as 16 bits
  EXPECT_EQ(ACT_CurHasSignal(act, 40, 0x2346), 0);
  EXPECT_EQ(ACT_CurSignalTypeGet(act, 40, 1), EventAction::kKindSound);
  EXPECT_FLOAT_EQ(ACT_CurSignalTimeGet(act, 40, 0), 0.5f);
  EXPECT_FLOAT_EQ(ACT_CurSignalLengthGet(act, 40, 0), 0.25f);
  EXPECT_FLOAT_EQ(ACT_CurSignalCurTimeGet(act, 40, 0), 0.6f);
  EXPECT_FLOAT_EQ(ACT_CurSignalWeightGet(act, 40, 0), 1.0f);
  EXPECT_EQ(ACT_CurSignalFlagsGet(act, 40, 0), signalstate::kEntered);
  EXPECT_EQ(ACT_CurSignalInvokingActionGet(act, 40, 0), 7);
  EXPECT_EQ(ACT_CurSignalAnimHandleGet(act, 40, 1), 9);
  EXPECT_EQ(ACT_CurSignalIdIdGet(act, 40, 0), 0x12345);
  EXPECT_EQ(ACT_CurSignalIdIdGet(act, 40, 1), 2);
  EXPECT_EQ(ACT_CurSignalSoundBankGet(act, 40, 1), 3);
  EXPECT_EQ(ACT_CurSignalSoundIdGet(act, 40, 1), 4);
  EXPECT_EQ(ACT_CurSignalSoundChannelGet(act, 40, 1), 5);
  EXPECT_EQ(ACT_CurSignalSoundIsStopOnOut(act, 40, 1), 1);
  EXPECT_EQ(ACT_CurSignalSoundIsStopOnOut(act, 40, 0), 0);
  // An index past the entry or an id without one answers 0.
  EXPECT_EQ(ACT_CurSignalFlagsGet(act, 40, 2), 0);
  EXPECT_EQ(ACT_CurSignalAnimHandleGet(act, 41, 0), 0);
  EXPECT_EQ(ACT_CurSignalTimeGet(act, 40, -1), 0.0f);
  // Apply calls the payload as the modifier's Apply does.
  auto recorder = std::make_shared<RecordingPayload>();
  SignalKey recorded;
  recorded.action = recorder;
  recorded.mask = signalstate::kEntered;
  SignalInstance* c = act->GetSignals().AddInstance(42, recorded, 0, o);
  ASSERT_NE(c, nullptr);
  c->flags = signalstate::kEntered | signalstate::kEnded;
  ACT_CurSignalApply(act, 42, 0);
  ACT_CurSignalApply(act, 42, 1);
  EXPECT_EQ(recorder->calls, 1u);
  EXPECT_EQ(recorder->lastFlags, signalstate::kEntered);
  EXPECT_EQ(recorder->lastOwner, o);
}

TEST_F(ActModifierTest, LibraryMorphState) {
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  for (u32 i = 0; i < 129; ++i) ACT_MorphExpressionAdd(act, 100 + i, static_cast<f32>(i));
  EXPECT_EQ(act->GetMorphExpressions().blocks[1].list.count, 128u);
  EXPECT_EQ(ACT_MorphAIExprFactorGet(act, 127), 127.0f);
  EXPECT_EQ(ACT_MorphAIExprFactorGet(act, 128), 0.0f);
  EXPECT_EQ(ACT_MorphAnimExprFactorGet(act, -1), 0.0f);
  ACT_MorphExpressionBlendSet(act, 30);
  EXPECT_FLOAT_EQ(act->GetMorphExpressions().blocks[1].blendDuration, 0.5f);
  ACT_MorphReset(act);
  EXPECT_EQ(act->GetMorphExpressions().blocks[1].list.count, 0u);
  EXPECT_EQ(act->GetMorphExpressions().blocks[1].blendDuration, 0.0f);
  ActMorphState& state = act->GetMorphState();
  state.blend[0] = 0.7f;
  state.blend[1] = 0.3f;
  ACT_MorphForceBlend(act, 0x102);
  EXPECT_EQ(state.forceBlend, 0x02);
  EXPECT_EQ(state.blend[1], 0.0f);
  EXPECT_EQ(state.blend[0], 0.0f);
  state.blend[0] = -0.5f;
  ACT_MorphForceBlend(act, 1);
  EXPECT_EQ(state.blend[0], -0.5f);  // not above: kept
  EXPECT_EQ(ACT_MorphFinished(act), 1);
  ACT_MorphPlaySpeedSet(act, 1.5f);
  EXPECT_EQ(ACT_MorphPlaySpeedGet(act), 1.5f);
  EXPECT_EQ(ACT_MorphDurationGet(act, 1), 0.0f);  // no morph action
  ACT_MorphTimeRatioSet(act, 0.5f, 0);
  EXPECT_EQ(state.flags & ActMorphState::kRatioWithoutTime, ActMorphState::kRatioWithoutTime);
  EXPECT_FLOAT_EQ(state.frameTime, 0.1f);
  act->SetMorphFlags(0);
  EXPECT_EQ(ACT_CurMorphIsFlashed(act), 0);
  ACT_FlashMorph(act);
  EXPECT_EQ(ACT_CurMorphIsFlashed(act), 0x2);
}

// ---- Stored tree data ----------------------------------------------------------------------

TEST_F(ActModifierTest, StoredTreeDataIsReadByVersionAndKept) {
  // The service shares what it loaded by key: each case has its own.
  u32 key = kActTreeData;
  for (const bool big : {false, true}) {
    for (const u32 version : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big" : " little"));
      files.files[++key] = pack::WriteActionTreeDataFile(version, big);
      GameObject* o = MakeCharacter();
      ActModifier* act = Load(o, pack::WriteActFile(kActive, 1, kActWalkKit, key, 0, 1, big));
      ASSERT_NE(act, nullptr);
      const ActionTreeData* data = act->GetTreeData();
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->version, version);
      ASSERT_EQ(data->lists[3].values.Count(), 2u);
      EXPECT_EQ(data->lists[3].values[1], 31u);
      // Slot 70's list was dropped: only slot 3 holds values.
      for (u32 s = 0; s < ActionTreeData::kSlots; ++s)
        EXPECT_EQ(data->lists[s].values.Count(), s == 3 ? 2u : 0u) << s;
      ASSERT_EQ(data->pairs.Count(), 1u);
      EXPECT_EQ(data->pairs[0].first, 0x11u);
      EXPECT_EQ(data->pairs[0].second, 0x22u);
      ASSERT_EQ(data->records.Count(), 1u);
      EXPECT_EQ(data->records[0]->id, version > 2 ? 0x70000u : 0x7000u);
      ASSERT_EQ(data->records[0]->values.Count(), 2u);
      EXPECT_EQ(data->records[0]->values[1], 6u);
      ASSERT_EQ(data->triples.Count(), 1u);
      EXPECT_EQ(data->triples[0].values[2], 3u);
      ASSERT_NE(data->graph, nullptr);
      ASSERT_EQ(data->graph->Count(), 3u);
      EXPECT_EQ(data->graph->TableEntry(9), data->graph->Object(0));
      auto* leaf = static_cast<ActionKitLeaf*>(data->graph->Object(2));
      EXPECT_EQ(leaf->parameters[1], 0xBu);
      // Old data's own curve went to the pair of the group that names the leaf.
      auto* group = static_cast<ActionKitGroup*>(data->graph->Object(0));
      ASSERT_EQ(group->children.Count(), 2u);
      EXPECT_EQ(group->children[1].curve != nullptr, version < 2);
      EXPECT_EQ(leaf->ownCurve, nullptr);
    }
  }
  // Another node kind ends the reading where it stands: the nodes before it stay, unread.
  files.files[++key] = pack::WriteActionTreeDataFile(3, false, 7);
  ActModifier* act = Load(MakeCharacter(), pack::WriteActFile(kActive, 1, kActWalkKit, key, 0, 1, false));
  ASSERT_NE(act, nullptr);
  ASSERT_NE(act->GetTreeData(), nullptr);
  EXPECT_EQ(act->GetTreeData()->graph->Count(), 3u);
  EXPECT_EQ(act->GetTreeData()->graph->TableEntry(9), nullptr);
  // A count beyond the bytes left refuses the data; the modifier is kept without it.
  files.files[++key] = pack::WriteActionTreeDataFile(3, false, 0xFFFFFFFF, 0x10000000);
  act = Load(MakeCharacter(), pack::WriteActFile(kActive, 1, kActWalkKit, key, 0, 1, false));
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(act->GetTreeData(), nullptr);
}

// The pack tool's tree-data description loads as written, in both byte orders and with 16-bit
// record ids before version 3; its errors name the line.
TEST_F(ActModifierTest, TreeDataDescriptionsLoadAsWritten) {
  u32 key = kActTreeData + 100;
  for (const bool big : {false, true}) {
    for (const u32 version : {2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big" : " little"));
      const std::string source = "actiontreedata\nversion " + std::to_string(version) + (big ? "\nbigendian" : "") +
                                 "\nlist 5 10 11 12\nlist 63\npair 0x11 0x22\nrecord 0x7000 4 0xFFFF\n"
                                 "triple 1 2 3\ntriple 4 5 6\n";
      std::vector<pack::PackFile> out;
      std::string error;
      ASSERT_TRUE(pack::CompileActionSource(source, "0x00000046_tree.wtx", 0x46, out, &error)) << error;
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].name, "0x00000046_tree.dat");
      files.files[++key] = out[0].data;
      ActModifier* act = Load(MakeCharacter(), pack::WriteActFile(kActive, 1, kActWalkKit, key, 0, 1, big));
      ASSERT_NE(act, nullptr);
      const ActionTreeData* data = act->GetTreeData();
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->version, version);
      ASSERT_EQ(data->lists[5].values.Count(), 3u);
      EXPECT_EQ(data->lists[5].values[2], 12u);
      EXPECT_EQ(data->lists[63].values.Count(), 0u);
      ASSERT_EQ(data->pairs.Count(), 1u);
      EXPECT_EQ(data->pairs[0].first, 0x11u);
      EXPECT_EQ(data->pairs[0].second, 0x22u);
      ASSERT_EQ(data->records.Count(), 1u);
      EXPECT_EQ(data->records[0]->id, 0x7000u);
      ASSERT_EQ(data->records[0]->values.Count(), 2u);
      EXPECT_EQ(data->records[0]->values[1], 0xFFFFu);
      ASSERT_EQ(data->triples.Count(), 2u);
      EXPECT_EQ(data->triples[1].values[2], 6u);
      ASSERT_NE(data->graph, nullptr);
      EXPECT_EQ(data->graph->Count(), 0u);
    }
  }
  const struct {
    const char* source;
    const char* message;
  } errors[] = {
      {"actiontreedata\nlist 64 1\n", "a.wtx:2: a list's slot is below 64: 64"},
      {"actiontreedata\nrecord 1 0x10000\n", "a.wtx:2: a record's indices are 16-bit: 65536"},
      {"actiontreedata\nversion 4\n", "a.wtx:2: unknown or malformed statement for action tree data: version"},
      {"actiontreedata\npair 1\n", "a.wtx:2: unknown or malformed statement for action tree data: pair"},
      {"actiontreedata\ntriple 1 2 x\n", "a.wtx:2: unknown or malformed statement for action tree data: triple"},
  };
  for (const auto& c : errors) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileActionSource(c.source, "a.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(error, c.message);
  }
}

// The pack tool's descriptions compile to the files the loaders read.
TEST(ActionSource, DescriptionsCompileToActionKitAndActionsFiles) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileActionSource("action\nloop 0\nitem 0x42 repeat 2 frequency 0.5\ntransition 1 12\n",
                                        "0x00000043_walk.wtx", 0x43, out, &error))
      << error;
  ASSERT_TRUE(pack::CompileActionSource("actionkit\nslot 0 0x43\n", "0x00000044_kit.wtx", 0x44, out, &error)) << error;
  ASSERT_TRUE(pack::CompileActionSource("actions\nflags 0x7200F\nkit 0x44\nrank 1\n", "0x00000045_acts.wtx", 0x45,
                                        out, &error))
      << error;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, "0x00000043_walk.act");
  EXPECT_EQ(out[1].name, "0x00000044_kit.ack");
  EXPECT_EQ(out[2].name, "0x00000045_acts.aci");
  pack::ActionSource same;
  same.loopItem = 0;
  same.items.push_back({0x42, {{1, 0xFFFF, 12, 0}}});
  same.items[0].repeat = 2;
  same.items[0].frequency = 0.5f;
  EXPECT_EQ(out[0].data, pack::WriteActionFile(same, false));
  EXPECT_EQ(out[1].data, pack::WriteActionKitFile({{0, 0x43}}, 5, false));
  EXPECT_EQ(out[2].data, pack::WriteActFile(0x7200F, 0, 0x44, 0, 1, 1, false));
  for (const char* bad : {"action\ntransition 1 12\n", "action\nitem 1 repeat 300\n", "actionkit\nslot 1000 5\n",
                          "actions\nversion 2\n", "actions\nversion 0\ntreedata 5\n", "action\nversion 57\n"})
    EXPECT_FALSE(pack::CompileActionSource(bad, "a.wtx", 1, out, &error)) << bad;
}

// An action described with a stored tree: the tree loads with the action (nodes, key, variable),
// the item without a clip plays a copy of it, and the item before it fades into it over its blend
// frames, the ended item held at its last frame. Malformed trees name their line.
TEST_F(ActModifierTest, ADescribedStoredTreePlaysInItsItemAfterTheItemFade) {
  constexpr u32 kStepClip = 0x00700093;  // 0.1 s, no motion
  constexpr u32 kStoredAction = 0x00600093;
  constexpr u32 kStoredKit = 0x00500093;
  files.files[kStepClip] = ActCompiled("clip\nrate 10\nframes 2\n", kStepClip);
  const std::string source = "action\nloop 1\nitem " + std::to_string(kStepClip) +
                             " blend 12\nitem 0\ntree\nnode mix 1 2 0 -1 1 3\nnode clip 2 0 clip " +
                             std::to_string(kActWalkClip) + "\nnode clip 3 0 clip " + std::to_string(kActTurnClip) +
                             "\ntreekey 0x77 3\nvariable 5 float 0.5\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileActionSource(source, "0x00600093_stored.wtx", kStoredAction, out, &error)) << error;
  files.files[kStoredAction] = out[0].data;
  files.files[kStoredKit] = pack::WriteActionKitFile({{0, kStoredAction}}, 5, false);
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000, kStoredKit);
  ASSERT_NE(act, nullptr);
  const Action* action = act->GetBaseKit()->Get(0);
  ASSERT_NE(action, nullptr);
  ASSERT_EQ(action->itemCount, 2u);
  const ActionItem& stored = action->items[1];
  EXPECT_EQ(stored.GetClip(), nullptr);
  ASSERT_NE(stored.tree, nullptr);
  const AnimTreeNode* root = stored.tree->GetRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetKind(), AnimTreeNode::kMix);
  ASSERT_EQ(root->ChildCount(), 2u);
  EXPECT_EQ(static_cast<const MixNode*>(root)->GetWeights()[1], 3.0f);

  // The step (0.1 s) ends inside the first frame of 0.15 s: item 1 fades in over 12 frames
  // (0.2 s), already three quarters in by that frame's time.
  FrameTimer::SetDeltaTime(0.15f);
  act->Apply();
  ActionNode* node = act->GetCurrentActionNode();
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->GetCurrentItemIndex(), 1u);
  AnimTreeNode* current = node->GetCurrentItemNode();
  ASSERT_EQ(current->GetKind(), AnimTreeNode::kTransition);
  auto* fade = static_cast<TransitionNode*>(current);
  EXPECT_FLOAT_EQ(fade->GetFadeDuration(), 0.2f);
  EXPECT_FLOAT_EQ(fade->GetProgress(), 0.75f);
  EXPECT_FLOAT_EQ(fade->GetDestination()->GetWeight(), 0.75f);
  EXPECT_FLOAT_EQ(fade->GetSource()->GetWeight(), 0.25f);
  EXPECT_FLOAT_EQ(fade->GetSource()->GetPhase(), 1.0f);
  // The next frame completes it: the item with the tree's copy takes its place.
  act->Apply();
  current = node->GetCurrentItemNode();
  ASSERT_EQ(current->GetKind(), AnimTreeNode::kActionItem);
  AnimTree* nested = static_cast<ActionItemNode*>(current)->GetNestedTree();
  ASSERT_NE(nested, nullptr);
  ASSERT_NE(nested->GetRoot(), nullptr);
  ASSERT_EQ(nested->GetRoot()->ChildCount(), 2u);
  auto* walk = static_cast<ClipNode*>(nested->GetRoot()->GetChild(0));
  auto* turn = static_cast<ClipNode*>(nested->GetRoot()->GetChild(1));
  EXPECT_EQ(walk->GetClipKey(), kActWalkClip);
  EXPECT_EQ(turn->GetClipKey(), kActTurnClip);
  EXPECT_GT(turn->GetElapsed(), 0.0f);
  EXPECT_NEAR(walk->GetPhase(), turn->GetPhase(), 1e-5f);  // the synchronised mix keeps them in step
  EXPECT_EQ(nested->FindNodeIdByKey(0x77), 3);
  const AnimTreeValue* variable = nested->FindVariable(5);
  ASSERT_NE(variable, nullptr);
  f32 value = 0.0f;
  std::memcpy(&value, variable->m_val, 4);
  EXPECT_EQ(value, 0.5f);

  const struct {
    const char* source;
    const char* message;
  } errors[] = {
      {"action\ntree\n", "a.wtx:2: a stored tree belongs to an item above it"},
      {"action\nitem 0\ntree\nnode mix 1 2 0 -1\nnode clip 2 0 clip 5\nitem 0\n",
       "a.wtx:6: the stored tree above is owed children"},
      {"action\nitem 0\ntree\nnode empty 1 1\n", "a.wtx:4: the stored tree above is owed children"},
      {"action\nitem 0\ntree\nnode clip 1 0\n",
       "a.wtx:4: malformed node: node KIND ID CHILDREN [clip KEY | MODE LEAD WEIGHT... | PARAMETER [VARIABLE]]"},
      {"action\nitem 0\ntree\nnode knot 1 0\n",
       "a.wtx:4: malformed node: node KIND ID CHILDREN [clip KEY | MODE LEAD WEIGHT... | PARAMETER [VARIABLE]]"},
      {"action\nitem 0\ntree\nnode empty 1 0\nvariable 1 vector 0\n",
       "a.wtx:5: malformed variable: variable ID int|float VALUE"},
      {"action\nitem 0\ntree\ntree\n", "a.wtx:4: an item holds one stored tree"},
      {"action\nitem 0\ntree\n", "a.wtx:3: a stored tree needs a node"},
  };
  for (const auto& c : errors) {
    std::vector<pack::PackFile> none;
    EXPECT_FALSE(pack::CompileActionSource(c.source, "a.wtx", 1, none, &error)) << c.source;
    EXPECT_EQ(error, c.message) << c.source;
  }
}

// A described weighting graph loads as written: the objects by kind, a weighted group in its table
// slot over its children, its first child weighted by the linear curve of its keys, a leaf's
// parameters. Graphs need the child curves of version 2 on; a child names an object.
TEST_F(ActModifierTest, ADescribedWeightingGraphLoadsWithItsChildCurves) {
  u32 key = kActTreeData + 200;
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "little");
    const std::string source = std::string("actiontreedata\n") + (big ? "bigendian\n" : "") +
                               "group weighted 1\nchild 1 0 0.2 1 1\nchild 2\ngroup plain\nleaf 7 8\n";
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileActionSource(source, "a.wtx", 0x46, out, &error)) << error;
    files.files[++key] = out[0].data;
    ActModifier* act = Load(MakeCharacter(), pack::WriteActFile(kActive, 1, kActWalkKit, key, 0, 1, big));
    ASSERT_NE(act, nullptr);
    const ActionTreeData* data = act->GetTreeData();
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->graph, nullptr);
    ASSERT_EQ(data->graph->Count(), 3u);
    const ActionKitGraphObject* group = data->graph->Object(0);
    EXPECT_EQ(group->Kind(), ActionKitGraphObject::kWeightedGroup);
    EXPECT_EQ(data->graph->TableEntry(1), group);
    EXPECT_EQ(data->graph->Object(1)->Kind(), ActionKitGraphObject::kPlainGroup);
    EXPECT_EQ(data->graph->Object(1)->parent, group);
    const auto* leaf = static_cast<const ActionKitLeaf*>(data->graph->Object(2));
    ASSERT_EQ(leaf->Kind(), ActionKitGraphObject::kLeaf);
    EXPECT_EQ(leaf->parameters[0], 7u);
    EXPECT_EQ(leaf->parameters[1], 8u);
    const mth::Curve* curve = group->GetChildCurve(0);
    ASSERT_NE(curve, nullptr);
    EXPECT_NEAR(curve->Evaluate(0.5f), 0.6f, 1e-5f);
    EXPECT_EQ(group->GetChildCurve(1), nullptr);
  }
  const struct {
    const char* source;
    const char* message;
  } errors[] = {
      {"actiontreedata\nversion 1\ngroup plain\n", "a.wtx:3: a weighting graph needs version 2 or above"},
      {"actiontreedata\ngroup plain\nchild 3\n", "a.wtx:3: a child's index names no object: 3"},
      {"actiontreedata\nchild 0\n", "a.wtx:2: a child belongs to a group above it"},
      {"actiontreedata\ngroup weighted\n", "a.wtx:2: malformed group: group weighted TABLE, or group plain"},
      {"actiontreedata\ngroup plain\nchild 0 0.5 1 0.2 0\n",
       "a.wtx:3: malformed child: child INDEX [X Y...], X rising from 0 to 1"},
  };
  for (const auto& c : errors) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileActionSource(c.source, "a.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(error, c.message) << c.source;
  }
}

// ---- Registration and stack adapters ----------------------------------------------------------

class ActLibraryScriptTest : public scripttest::ScriptAdapterTest<ActModifierTest> {
 protected:
  // Runs function entry through its stack adapter with me as the addressed instance.
  Keel::uptr Call(u32 entry, Modifier* me) { return CallAdapter(entry, ActModifier::kType, me); }
  template <class T>
  static void Push(T value) {
    ScriptStack::Push(&value, sizeof(T));
  }
  template <class T>
  static T Pop() {
    return ScriptStack::Read<T>(ScriptStack::Pop(sizeof(T)));
  }
};

// Each function's entry, name and the bytes its adapter pops and pushes.
struct ActCallCase {
  u32 entry;
  const char* name;
  u32 popped;
  u32 pushed;
};

constexpr ActCallCase kActCalls[] = {
    {0x46, "ACT_KitMergeAll", 8, 0},
    {0x47, "ACT_KitMergeAllByRank", 12, 0},
    {0x48, "ACT_KitMerge", 16, 0},
    {0x4B, "ACT_FlashMorph", 0, 0},
    {0x68, "ACT_HasKit", 0, 4},
    {0x69, "ACT_ActionCustomBitGet", 8, 4},
    {0x6A, "ACT_ActionCustomBitTest", 12, 4},
    {0x6D, "ACT_ActionKeyGet", 8, 4},
    {0x6E, "ACT_DefaultTransitionSet", 8, 0},
    {0x72, "ACT_ActionFreqMultiplyGet", 8, 4},
    {0x78, "ACT_ActionFramesNbGet", 8, 4},
    {0x79, "ACT_ActionItemsNbGet", 4, 4},
    {0x7A, "ACT_ActionDurationGet", 8, 4},
    {0x7B, "ACT_LoopItemGet", 4, 4},
    {0x80, "ACT_ActionExists", 4, 4},
    {0x81, "ACT_ItemSpeedGet", 8, 4},
    {0x82, "ACT_ActionItemBonePosGet", 80, 4},
    {0xC8, "ACT_CurSet", 8, 0},
    {0xC9, "ACT_CurGet", 0, 4},
    {0xCA, "ACT_ItemCurGet", 0, 4},
    {0xCB, "ACT_CurDurationGet", 0, 4},
    {0xD9, "ACT_CurPlaySpeedSet", 4, 0},
    {0xDA, "ACT_CurPlaySpeedGet", 0, 4},
    {0xDB, "ACT_CurFinished", 0, 4},
    {0xDE, "ACT_CurHasSignal", 8, 4},
    {0xDF, "ACT_ItemCurDurationGet", 0, 4},
    {0xE1, "ACT_ItemCurTimeGet", 0, 4},
    {0xE2, "ACT_ItemCurTimeRatioSet", 8, 0},
    {0xE3, "ACT_ItemCurTimeRatioGet", 0, 4},
    {0xE6, "ACT_ItemCurCustomBitGet", 0, 4},
    {0xE7, "ACT_ItemCurFramesNbGet", 0, 4},
    {0xEA, "ACT_CurMorphIsFlashed", 0, 4},
    {0xEB, "ACT_CurMBMoveGet", 0, 12},
    {0xEC, "ACT_CurMBRotGet", 0, 12},
    {0xF4, "ACT_CurNumSignalsGet", 4, 4},
    {0xF5, "ACT_CurSignalIdIdGet", 8, 4},
    {0xF6, "ACT_CurSignalTypeGet", 8, 4},
    {0xF7, "ACT_CurSignalWeightGet", 8, 4},
    {0xF8, "ACT_CurSignalTimeGet", 8, 4},
    {0xF9, "ACT_CurSignalLengthGet", 8, 4},
    {0xFA, "ACT_CurSignalFlagsGet", 8, 4},
    {0xFB, "ACT_CurSignalApply", 8, 0},
    {0xFC, "ACT_CurSignalInvokingActionGet", 8, 4},
    {0xFD, "ACT_CurSignalAnimHandleGet", 8, 4},
    {0xFE, "ACT_CurSignalCurTimeGet", 8, 4},
    {0xFF, "ACT_CurSignalSoundIdGet", 8, 4},
    {0x100, "ACT_CurIsBlending", 0, 4},
    {0x101, "ACT_CurSignalSoundIsStopOnOut", 8, 4},
    {0x102, "ACT_CurSignalSoundModifierRankGet", 8, 4},
    {0x103, "ACT_CurSignalSoundChannelGet", 8, 4},
    {0x104, "ACT_CurSignalSoundBankGet", 8, 4},
    {0x1F6, "ACT_MBFinalPosGet", 8, 12},
    {0x1F7, "ACT_MBSpeedGet", 8, 4},
    {0x258, "ACT_MorphReset", 0, 0},
    {0x259, "ACT_MorphExpressionAdd", 8, 0},
    {0x25A, "ACT_MorphExpressionBlendSet", 4, 0},
    {0x25B, "ACT_MorphFinished", 0, 4},
    {0x25C, "ACT_MorphDurationGet", 4, 4},
    {0x25D, "ACT_MorphPlaySpeedSet", 4, 0},
    {0x25E, "ACT_MorphPlaySpeedGet", 0, 4},
    {0x25F, "ACT_MorphTimeRatioSet", 8, 0},
    {0x260, "ACT_MorphForceBlend", 4, 0},
    {0x261, "ACT_MorphAIExprFactorGet", 4, 4},
    {0x262, "ACT_MorphAnimExprFactorGet", 4, 4},
    {0x2BC, "ACT_TreeClear", 0, 0},
    {0x2BE, "ACT_TreeGet", 8, 4},
    {0x2BF, "ACT_CurActionNodeSet", 4, 0},
    {0x2C6, "ACT_NodeAdd", 12, 4},
    {0x2C7, "ACT_NodeDelete", 8, 0},
    {0x2C8, "ACT_NodeIdSet", 12, 0},
    {0x2C9, "ACT_NodeByIdGet", 8, 4},
    {0x2CA, "ACT_NodeFlagsSet", 16, 0},
    {0x2CB, "ACT_NodeFlagsGet", 8, 4},
    {0x2CC, "ACT_NodeRatioSet", 12, 0},
    {0x2CD, "ACT_NodeRatioGet", 8, 4},
    {0x2CE, "ACT_NodeRatioAdd", 12, 0},
    {0x2D0, "ACT_NodeChildrenGet", 20, 4},
    {0x2D1, "ACT_NodeVarBind", 16, 0},
    {0x2D2, "ACT_NodeVarUnbind", 12, 0},
    {0x2D3, "ACT_NodeMBMoveGet", 8, 12},
    {0x2D4, "ACT_NodeMBRotGet", 8, 12},
    {0x2E4, "ACT_NodeActionSet", 16, 0},
    {0x2E5, "ACT_NodeActionGet", 8, 4},
    {0x2E6, "ACT_NodeActionNextSet", 12, 0},
    {0x2E7, "ACT_NodeActionMBMoveGet", 8, 12},
    {0x2E8, "ACT_NodeActionSpeedSet", 12, 0},
    {0x2E9, "ACT_NodeActionIsFinished", 8, 4},
    {0x2EA, "ACT_NodeActionIsTransition", 8, 4},
    {0x2EB, "ACT_NodeActionNextGet", 8, 4},
    {0x2ED, "ACT_NodeActionBlendTotalTimeGet", 8, 4},
    {0x2F8, "ACT_NodeMixWeightSet", 16, 0},
    {0x2F9, "ACT_NodeMixWeightGet", 12, 4},
    {0x2FA, "ACT_NodeMixLeadSet", 12, 0},
    {0x2FB, "ACT_NodeMixModeSet", 12, 0},
    {0x2FC, "ACT_NodeMixAllWeightsClear", 8, 0},
    {0x2FD, "ACT_NodeMixNbChildrenGet", 8, 4},
    {0x302, "ACT_NodeAnimSet", 12, 0},
    {0x303, "ACT_NodeAnimPlaySpeedSet", 12, 0},
    {0x304, "ACT_NodeIsAnim", 8, 4},
    {0x30C, "ACT_NodeSpeedMixSpeedSet", 12, 0},
    {0x311, "ACT_NodeLayerWeightSet", 16, 0},
    {0x312, "ACT_NodeLayerModeSet", 16, 0},
    {0x316, "ACT_TreeVarAdd", 12, 0},
    {0x317, "ACT_TreeVarTypeGet", 8, 4},
    {0x318, "ACT_TreeVarIntGet", 8, 4},
    {0x319, "ACT_TreeVarFloatGet", 8, 4},
    {0x31A, "ACT_TreeVarVectorGet", 8, 12},
    {0x31B, "ACT_TreeVarIntSet", 12, 0},
    {0x31C, "ACT_TreeVarFloatSet", 12, 0},
    {0x31D, "ACT_TreeVarVectorSet", 20, 0},
    {0x31E, "ACT_TreeVarExists", 8, 4},
    {0x320, "ACT_DataCreate", 8, 0},
    {0x321, "ACT_DataTreeGet", 8, 4},
    {0x3E8, "ACT_TreeInterfaceGet", 0, 4},
    {0x3E9, "ACT_NodeInterfaceGet", 4, 4},
};

TEST_F(ActLibraryScriptTest, EveryFunctionIsRegisteredInOrderAndItsAdapterPopsAndPushesItsBytes) {
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  act->RegisterScriptLibrary();
  u32 count = 0;
  const ScriptFunctionRecord* functions = ActLibraryFunctions(&count);
  ASSERT_EQ(count, std::size(kActCalls));
  for (u32 k = 0; k < count; ++k) {
    const ActCallCase& c = kActCalls[k];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(functions[k].id, (c.entry << 16) | 15u);
    const ScriptFunctionRecord* record = ScriptRegistry::Find((c.entry << 16) | 15u);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, c.name);
    EXPECT_EQ(record->kind, kScriptKindFunction);
    EXPECT_NE(record->native, nullptr);
    // Zero words: null modifiers, objects and nodes, the own tree, action 0, item 0, id 0,
    // speed 0.
    ScriptStack::Reset();
    // Words, but for a vector last (ACT_TreeVarVectorSet), a 64-bit array element before the
    // count (ACT_NodeChildrenGet) and a matrix last (ACT_ActionItemBonePosGet).
    if (c.entry == 0x31D) {
      Push<u32>(0);
      Push<u32>(0);
      Push(mth::Vector3{0.0f, 0.0f, 0.0f});
    } else if (c.entry == 0x2D0) {
      Push<u32>(0);
      Push<u32>(0);
      Push<u64>(0);
      Push<u32>(1);
    } else if (c.entry == 0x82) {
      for (u32 w = 0; w < 4; ++w) Push<u32>(0);
      mth::Matrix44 m;
      m.SetIdentity();
      Push(m);
    } else {
      for (u32 w = 0; w < c.popped / 4; ++w) Push<u32>(0);
    }
    EXPECT_EQ(Call(c.entry, act), 8u);
    EXPECT_EQ(ScriptStack::ByteTop(), c.pushed);
    EXPECT_EQ(ScriptStack::Count(), c.pushed ? 1u : 0u);
  }
  // The sound-modifier rank is the id getter under a second name.
  const ScriptFunctionRecord* id = ScriptRegistry::Find((0xF5u << 16) | 15u);
  const ScriptFunctionRecord* rank = ScriptRegistry::Find((0x102u << 16) | 15u);
  EXPECT_EQ(id->evaluate, rank->evaluate);
  EXPECT_EQ(id->native, rank->native);
  EXPECT_EQ(ScriptRegistry::Find((0x2D3u << 16) | 15u)->evaluate, ScriptRegistry::Find((0x2E7u << 16) | 15u)->evaluate);
  EXPECT_EQ(ScriptRegistry::Find((0x318u << 16) | 15u)->evaluate, ScriptRegistry::Find((0x319u << 16) | 15u)->evaluate);
}

TEST_F(ActLibraryScriptTest, ScriptArgumentsAndResultsGoThroughTheStackAndOtherModifierTypesReadAsMissing) {
  GameObject* o = MakeCharacter();
  ActModifier* act = Play(o, kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  act->RegisterScriptLibrary();
  ScriptStack::Reset();
  // Integers sign-extended, floats unchanged, results where the arguments began.
  Push<s32>(0);
  Push<s32>(-1);
  Call(0x7A, act);  // ACT_ActionDurationGet (0, -1)
  EXPECT_FLOAT_EQ(Pop<f32>(), 10.0f);
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);
  Push<s32>(-1);
  Call(0x80, act);  // ACT_ActionExists (-1)
  EXPECT_EQ(Pop<s32>(), 0);
  Push<f32>(0.25f);
  Call(0xD9, act);  // ACT_CurPlaySpeedSet (0.25)
  EXPECT_EQ(ACT_CurPlaySpeedGet(act), 0.25f);
  Push<s32>(0x1234);
  Push<f32>(0.5f);
  Call(0x259, act);  // ACT_MorphExpressionAdd
  EXPECT_EQ(act->GetMorphExpressions().blocks[1].list.ids[0], 0x1234u);
  EXPECT_EQ(act->GetMorphExpressions().blocks[1].list.weights[0], 0.5f);

  // Addressed at the skeleton, the functions see no actions modifier: getters answer their
  // missing value, setters change nothing.
  Modifier* skeleton = o->GetModifier(SklModifier::kType, 0);
  ASSERT_NE(skeleton, nullptr);
  ScriptStack::Reset();
  Call(0x68, skeleton);  // ACT_HasKit
  EXPECT_EQ(Pop<s32>(), 0);
  Call(0xC9, skeleton);  // ACT_CurGet
  EXPECT_EQ(Pop<s32>(), -1);
  Push<f32>(2.0f);
  Call(0xD9, skeleton);
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);
  EXPECT_EQ(ACT_CurPlaySpeedGet(act), 0.25f);
  // A source modifier argument of another type merges nothing: the turn kit's slot 0 stays
  // the walk.
  ActModifier* turner = Play(MakeCharacter(), kActive, kActTurnKit);
  ASSERT_NE(turner, nullptr);
  Push<u32>(Keel::ToRef32(skeleton));
  Push<s32>(0);
  Call(0x46, act);  // ACT_KitMergeAll (skeleton, 0)
  EXPECT_EQ(ACT_ActionItemsNbGet(act, 0), 2);
  Push<u32>(Keel::ToRef32(turner));
  Push<s32>(0);
  Call(0x46, act);  // ACT_KitMergeAll (turner, 0)
  EXPECT_EQ(ACT_ActionItemsNbGet(act, 0), 1);
}

// Nodes built from a script on the modifier's own tree (tree word 0): a mix node over two clip
// nodes. Words that name no live node, and nodes of other trees, are treated as missing.
TEST_F(ActLibraryScriptTest, ScriptsBuildAndEditTheTreeThroughLiveNodesOnly) {
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  act->RegisterScriptLibrary();
  ActModifier* otherAct = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(otherAct, nullptr);
  AnimTree& other = otherAct->GetTree();
  AnimTreeNode* foreign = other.GetRoot();
  ASSERT_NE(foreign, nullptr);
  const u32 otherNodes = other.NodeCount();
  const s64 foreignWord = Keel::ToRef32(foreign);
  const s64 otherWord = Keel::ToRef32(&other);
  EXPECT_EQ(ACT_NodeAdd(act, 0, AnimTreeNode::kClip, foreignWord), 0);  // a parent of another tree
  EXPECT_EQ(ACT_NodeAdd(act, 0, AnimTreeNode::kClip, 0x12345), 0);      // no node at all
  const u32 before = act->GetTree().NodeCount();
  ACT_TreeClear(act);
  EXPECT_EQ(act->GetTree().NodeCount(), 0u);
  EXPECT_GT(before, 0u);
  EXPECT_EQ(ACT_CurGet(act), -1);  // the current node went with the tree

  const s64 mix = ACT_NodeAdd(act, 0, AnimTreeNode::kMix, 0);
  ASSERT_NE(mix, 0);
  EXPECT_EQ(act->GetTree().GetRoot(), Keel::FromRef32(static_cast<u32>(mix)));
  const s64 a = ACT_NodeAdd(act, 0, AnimTreeNode::kClip, mix);
  const s64 b = ACT_NodeAdd(act, 0, AnimTreeNode::kClip, mix);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(ACT_NodeIsAnim(act, 0, a), 1);
  EXPECT_EQ(ACT_NodeIsAnim(act, 0, mix), 0);
  ACT_NodeIdSet(act, 0, mix, 0x77);
  EXPECT_EQ(ACT_NodeByIdGet(act, 0, 0x77), static_cast<const AnimTreeNode*>(Keel::FromRef32(static_cast<u32>(mix)))->GetId());
  EXPECT_EQ(ACT_NodeByIdGet(act, 0, 0x78), -1);
  EXPECT_EQ(ACT_NodeMixNbChildrenGet(act, 0, 0x77), 2);
  ACT_NodeFlagsSet(act, 0, a, 0x0, 0xFFFFFFFF);  // a new node's flags are its dirty bits
  ACT_NodeFlagsSet(act, 0, a, 0x5, 0x0);
  ACT_NodeFlagsSet(act, 0, a, 0x2, 0x1);
  EXPECT_EQ(ACT_NodeFlagsGet(act, 0, a), 0x6);

  // The mix weight from an interpreted script as from a native call.
  ACT_NodeMixWeightSet(act, 0, mix, a, 0.5f);
  ScriptStack::Reset();
  Push<u32>(0);
  Push<u32>(static_cast<u32>(mix));
  Push<u32>(static_cast<u32>(b));
  Push<f32>(0.5f);
  Call(0x2F8, act);
  EXPECT_EQ(ACT_NodeMixWeightGet(act, 0, mix, a), 0.5f);
  EXPECT_EQ(ACT_NodeMixWeightGet(act, 0, mix, b), 0.5f);
  ACT_NodeMixAllWeightsClear(act, 0, mix);
  EXPECT_EQ(ACT_NodeMixWeightGet(act, 0, mix, a), 0.0f);

  // Tree variables, the FLOAT stored unchanged and read back raw.
  ACT_TreeVarAdd(act, 0, 9, AnimTreeValue::kFloat);
  EXPECT_EQ(ACT_TreeVarExists(act, 0, 9), 1);
  EXPECT_EQ(ACT_TreeVarTypeGet(act, 0, 9), AnimTreeValue::kFloat);
  Push<u32>(0);
  Push<u32>(9);
  Push<f32>(0.25f);
  Call(0x31C, act);
  Push<u32>(0);
  Push<u32>(9);
  Call(0x319, act);  // ACT_TreeVarFloatGet
  EXPECT_EQ(Pop<f32>(), 0.25f);
  EXPECT_EQ(ACT_TreeVarExists(act, 0, 10), 0);
  ACT_TreeVarAdd(act, 0, 0x9D9EEAFF, AnimTreeValue::kInt);  // an id above 2^31, sign-extended from a script
  Push<u32>(0);
  Push<u32>(0x9D9EEAFF);
  Call(0x31E, act);  // ACT_TreeVarExists
  EXPECT_EQ(Pop<s32>(), 1);
  EXPECT_EQ(ACT_TreeVarExists(act, otherWord, 9), 0);  // another live tree

  // A deleted node's word is dead: nothing reads or writes through it.
  ACT_NodeDelete(act, 0, b);
  EXPECT_EQ(ACT_NodeFlagsGet(act, 0, b), 0);
  ACT_NodeFlagsSet(act, 0, b, 0xFF, 0);
  ACT_NodeRatioSet(act, 0, b, 0.5f);
  EXPECT_EQ(ACT_NodeMixNbChildrenGet(act, 0, 0x77), 1);
  // A node of another tree is not deleted through this one.
  ACT_NodeDelete(act, 0, foreignWord);
  EXPECT_EQ(other.NodeCount(), otherNodes);

  // Action nodes: a non-zero speed only; the current node only an action node.
  const s64 action = ACT_NodeAdd(act, 0, AnimTreeNode::kAction, mix);
  ASSERT_NE(action, 0);
  ACT_CurActionNodeSet(act, a);
  ACT_CurActionNodeSet(act, foreignWord);  // the other tree's root action node
  EXPECT_EQ(act->GetCurrentActionNode(), nullptr);
  ACT_CurActionNodeSet(act, action);
  EXPECT_EQ(act->GetCurrentActionNode(), Keel::FromRef32(static_cast<u32>(action)));
  ACT_NodeActionSet(act, 0, action, 1, 0x4);
  EXPECT_EQ(ACT_NodeActionGet(act, 0, action), 1);
  ACT_NodeActionSpeedSet(act, 0, action, 2.0f);
  ACT_NodeActionSpeedSet(act, 0, action, 0.0f);
  EXPECT_EQ(ACT_CurPlaySpeedGet(act), 2.0f);
  ACT_NodeActionNextSet(act, 0, action, 0x10005);
  EXPECT_EQ(ACT_NodeActionNextGet(act, 0, action), 5);

  // Addressed at no actions modifier: the missing values.
  EXPECT_EQ(ACT_NodeFlagsGet(nullptr, 0, a), -1);
  EXPECT_EQ(ACT_NodeRatioGet(nullptr, 0, a), -1.0f);
  EXPECT_EQ(ACT_NodeByIdGet(nullptr, 0, 0x77), -1);
  EXPECT_EQ(ACT_TreeGet(nullptr, mix, 0), -1);
}

// The motion bone (the skeleton's second bone here) moves 2 units a second along y through the
// walk clip's 2 seconds: its final position is where the clip's end leaves it.
TEST_F(ActLibraryScriptTest, TheMotionBonesFinalPositionIsWhereTheClipsEndLeavesIt) {
  files.files[kActSkeletonKey] = ChainSkeletonFile(2, 0x9D9EEAFF);
  files.files[kActWalkClip] = ActCompiled("clip\nrate 30\nframes 61\nmove 1 0 2 0\n", kActWalkClip);
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  mth::Vector3 v = {9.0f, 9.0f, 9.0f};
  ACT_MBFinalPosGet(act, 0, 0, &v);
  EXPECT_NEAR(v.x, 0.0f, 1e-4f);
  EXPECT_NEAR(v.y, 4.0f, 1e-3f);
  mth::Matrix44 halfway;
  ASSERT_EQ(ACT_ActionItemBonePosGet(act, 0, 0, 1.0f, 0x9D9EEAFF, &halfway), 1);
  EXPECT_NEAR(halfway.m[3][1], 2.0f, 1e-3f) << "the same bone sampled halfway";
  EXPECT_NEAR(v.z, halfway.m[3][2], 1e-4f);
}

// Action queries sample an item's clip on the modifier's skeleton without playing it.
TEST_F(ActLibraryScriptTest, ItemBonesAreSampledWithoutAnOwnerAndStoredTreesAreEncoded) {
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  mth::Matrix44 m;
  m.SetIdentity();
  m.m[3][0] = 7.0f;
  EXPECT_EQ(ACT_ActionItemBonePosGet(act, 0, 5, 0.5f, 0x200, &m), 0);  // no such item
  EXPECT_EQ(m.m[3][0], 7.0f);
  EXPECT_EQ(ACT_ActionItemBonePosGet(act, 0, 0, 0.5f, 0x200, &m), 1);
  EXPECT_FLOAT_EQ(m.m[3][2], 1.0f);  // the child bone stays one unit above its father
  EXPECT_FLOAT_EQ(m.m[3][0], 0.0f);
  mth::Vector3 v = {1.0f, 1.0f, 1.0f};
  ACT_MBFinalPosGet(act, 7, 0, &v);  // an empty slot: the vector is left
  EXPECT_EQ(v.x, 1.0f);
  // Stored-tree data: ((item | 0x8000) << 16) | action, -1 without a modifier.
  EXPECT_EQ(static_cast<u32>(ACT_DataTreeGet(act, 5, 1)), ((1u | 0x8000u) << 16) | 5u);
  EXPECT_EQ(ACT_DataTreeGet(nullptr, 5, 1), -1);
  // The root's children through 64-bit elements, and their interfaces.
  AnimTree& tree = act->GetTree();
  const s64 root = Keel::ToRef32(tree.GetRoot());
  u64 children[4] = {};
  const s64 n = ACT_NodeChildrenGet(act, 0, root, children, 4);
  EXPECT_EQ(n, static_cast<s64>(tree.GetRoot()->ChildCount()));
  for (s64 k = 0; k < n; ++k)
    EXPECT_EQ(Keel::FromRef32(static_cast<u32>(children[k])), tree.GetRoot()->GetChild(static_cast<u32>(k)));
  // For a script, its array bounds the count: 8 bytes hold one child, whatever the count it passes.
  {
    ASSERT_GE(tree.GetRoot()->ChildCount(), 2u);
    u64 one[2] = {~0ull, ~0ull};
    void* addresses[1] = {one};
    const u32 extents[1] = {8};
    const ScriptArgumentExtents::Scope scope(addresses, extents, 1);
    EXPECT_EQ(ACT_NodeChildrenGet(act, 0, root, one, 4), 1);
    EXPECT_EQ(one[1], ~0ull) << "nothing past the script's array";
  }
  EXPECT_EQ(ACT_NodeInterfaceGet(act, root), static_cast<s64>(Keel::ToRef32(tree.GetRoot()->GetInterface())));
  EXPECT_EQ(ACT_NodeInterfaceGet(act, 0x12345), 0);
  EXPECT_EQ(ACT_TreeInterfaceGet(act), static_cast<s64>(Keel::ToRef32(tree.GetInterface())));
}

// A run-time action goes into the base kit block, which every sharer sees at once and working
// kits at their next Reinit. It has no key: its uses (the base slot, each working kit, each
// merge) are counted on the action, and the last release deletes it (the sanitizer build
// reports a leak or a second delete).
TEST_F(ActLibraryScriptTest, RunTimeActionsGoIntoTheBaseKitAndLiveWhileAnyKitHoldsThem) {
  ActModifier* act = Play(MakeCharacter(), kActive | 0x20000);
  ASSERT_NE(act, nullptr);
  act->RegisterScriptLibrary();
  ActionKit* base = act->GetBaseKit();
  ASSERT_NE(base, nullptr);
  auto* copy = static_cast<ActModifier*>(act->Duplicate(MakeCharacter(), 0, nullptr));
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  ASSERT_EQ(copy->GetBaseKit(), base);

  ScriptStack::Reset();
  Push<s32>(5);
  Push<s32>(2);
  Call(0x320, act);  // ACT_DataCreate (5, 2)
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);
  Action* built = base->Get(5);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->flags, Action::kBuiltAtRunTime);
  ASSERT_EQ(built->itemCount, 2u);
  for (u32 i = 0; i < 2; ++i) {
    ASSERT_NE(built->items[i].tree, nullptr);
    EXPECT_EQ(built->items[i].tree->GetRoot(), nullptr);
    EXPECT_EQ(built->items[i].tree->GetSkeleton(), act->GetSkeleton());
  }
  EXPECT_NE(act->GetSkeleton(), nullptr);
  EXPECT_EQ(built->ownUses, 1u);
  EXPECT_EQ(act->GetWorkingKit()->Get(5), nullptr);  // not before the next Reinit
  EXPECT_EQ(static_cast<u32>(ACT_DataTreeGet(act, 5, 1)), ((1u | 0x8000u) << 16) | 5u);
  act->Reinit();
  EXPECT_EQ(act->GetWorkingKit()->Get(5), built);
  EXPECT_EQ(built->ownUses, 2u);
  ACT_CurSet(act, 5, 0x4);
  act->Apply();
  EXPECT_EQ(ACT_CurGet(act), 5);

  // Merged into the working kit of a modifier of another kit and undone by its Reinit.
  ActModifier* other = Play(MakeCharacter(), kActive | 0x20000, kActTurnKit);
  ASSERT_NE(other, nullptr);
  other->MergeKit(*act, 0, 5, 5);
  EXPECT_EQ(other->GetWorkingKit()->Get(5), built);
  EXPECT_EQ(built->ownUses, 3u);
  other->Reinit();
  EXPECT_EQ(built->ownUses, 2u);
  other->MergeKit(*act, 0, 5, 5);  // held again, released by its Destroy at the end

  // Out of range, too many items or no modifier: nothing.
  ACT_DataCreate(act, 5, 7);
  ACT_DataCreate(act, 1000, 1);
  ACT_DataCreate(act, -1, 1);
  ACT_DataCreate(nullptr, 5, 1);
  EXPECT_EQ(base->Get(5), built);
  EXPECT_EQ(base->Get(0)->ownUses, 0u);

  // Replacing a loaded action drops the base slot's use through the service; replacing the
  // run-time one leaves it to the working kits that still hold it.
  Action* turn = base->Get(1);
  ASSERT_NE(turn, nullptr);
  const s32 turnUses = Uses(turn);
  ACT_DataCreate(act, 1, 0);
  EXPECT_EQ(Uses(turn), turnUses - 1);
  EXPECT_EQ(base->Get(1)->itemCount, 0u);
  ACT_DataCreate(act, 5, 1);
  EXPECT_EQ(built->ownUses, 2u);  // the working kits of act and other
  EXPECT_EQ(act->GetWorkingKit()->Get(5), built);

  // The creator goes; the duplicate still sees the kit block's actions. The replaced action
  // lives (its stored trees with it) until the last working kit lets it go.
  const AnimTree* builtTree = built->items[1].tree;
  Forget(act);
  act->OwnerObject()->RemoveModifier(act);
  act->Destroy(1);
  EXPECT_EQ(built->ownUses, 1u);
  EXPECT_TRUE(IsLiveAnimTree(builtTree));
  other->Reinit();
  EXPECT_FALSE(IsLiveAnimTree(builtTree));
  ASSERT_TRUE(copy->OwnerObject()->InsertModifier(copy));
  copy->Reinit();
  Action* latest = base->Get(5);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(copy->GetWorkingKit()->Get(5), latest);
  EXPECT_EQ(latest->itemCount, 1u);
  EXPECT_EQ(latest->ownUses, 2u);
  EXPECT_EQ(copy->GetWorkingKit()->Get(1)->flags, Action::kBuiltAtRunTime);
  // The kit's last user goes: the kit releases its run-time actions with its loaded ones.
  const AnimTree* latestTree = latest->items[0].tree;
  Forget(copy);
  copy->OwnerObject()->RemoveModifier(copy);
  copy->Destroy(1);
  EXPECT_FALSE(IsLiveAnimTree(latestTree));
}

}  // namespace
