// The State type and its state nodes: kit slots from the "STM" file by version, script kits
// dropped by Reinit, the state lookup over the kits, the frame's pass, and state nodes playing
// their playlists (repeats, the end, unknown names, animations still loading, clips of no
// length); the pack tool's State object, state kit and playlist files read back by the loaders
// and played on the owner's skeleton; the State_ script library through its stack adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/anim/clipresource.h"
#include "engine/anim/playlist.h"
#include "engine/anim/control/actlibrary.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/statekit.h"
#include "engine/anim/control/statelibrary.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/fieldreaders.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/animsource.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/skeletondatawriter.h"
#include "tools/pack/statesource.h"

namespace {

constexpr u32 kStmFileType = 144;  // "STM"
constexpr u32 kLongClip = 0x00700101;   // 1 s
constexpr u32 kShortClip = 0x00700102;  // 0.5 s
constexpr u32 kEmptyClip = 0x00700103;  // no length
constexpr u32 kWalkList = 0x00600101;   // the long clip once, the short one twice; no loop
constexpr u32 kIdleList = 0x00600102;   // the short clip, looping
constexpr u32 kEmptyList = 0x00600103;  // the clip of no length, looping
constexpr u32 kFirstKit = 0x00500101;   // "Walk", "Idle"
constexpr u32 kSecondKit = 0x00500102;  // "Walk", "walk", "Zero"
constexpr u32 kStateFile = 0x00300101;

std::vector<u8> StateClipFile(f32 duration) {
  pack::AnimClipWriter writer(30.0f, 2, 1);
  writer.AddChannel(anim::kKindTranslation, 0, {{0, 0, 0, 0}, {1, 0, 0, 0}});
  std::vector<u8> block = writer.Write();
  std::memcpy(block.data() + 4, &duration, 4);
  pack::OrderedBytes out;
  out.U32(0);
  out.F32(1.0f / 30.0f);
  out.U32(static_cast<u32>(block.size()));
  out.Raw(block.data(), block.size());
  out.U32(0);
  out.F32(1.0f);
  return pack::WithDataFileHeader(ResourceTag("TRL_"), 34, out.data);
}

std::vector<u8> StatePlaylistFile(const std::vector<std::pair<u32, u32>>& items, u32 loop) {
  pack::OrderedBytes out;
  out.U32(Playlist::kPlain);
  out.U32(static_cast<u32>(items.size()));
  for (const auto& [clip, repeats] : items) {
    out.U32(clip);
    out.U32(repeats);
  }
  out.U32(loop);
  return pack::WithDataFileHeader(ResourceTag("STB"), 0, out.data);
}

std::vector<u8> StateKitFileOf(const std::vector<std::pair<std::string, u32>>& states) {
  pack::OrderedBytes out;
  out.U32(0);
  out.U32(static_cast<u32>(states.size()));
  for (const auto& [name, list] : states) {
    out.U32(static_cast<u32>(name.size()));
    out.U32(static_cast<u32>(name.size() + 1));
    out.Raw(name.c_str(), name.size() + 1);
    out.U32(0);
    out.U32(list);
  }
  return pack::WithDataFileHeader(ResourceTag("STK"), 1, out.data);
}

// A State data file: the common modifier header, then for version 0 one kit key, else the
// count and the keys (the count may claim more than is stored).
std::vector<u8> StateFile(u32 version, const std::vector<u32>& kits, u32 claimed = 0xFFFFFFFF) {
  pack::OrderedBytes out;
  out.U32(worldfile::kModifierHeaderMagic);
  out.U16(4);
  out.U32(0x3);
  out.U16(StateModifier::kType);
  out.U16(1);
  out.U32(0);
  if (version != 0) out.U32(claimed != 0xFFFFFFFF ? claimed : static_cast<u32>(kits.size()));
  for (u32 kit : kits) out.U32(kit);
  return pack::WithDataFileHeader(ResourceTypeTable::Entries()[kStmFileType].tag, version, out.data);
}

class StateType : public SkeletonWorldFixture {
 protected:
  void SetUp() override {
    SkeletonWorldFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(StateModifier::kType, &StateModifier::CreatePrototype);
    ASSERT_TRUE(loa::Init());
    big::SetInterface(&files);
    loa::SetInterface(&service);
    SetStateTreeFactory(PlaylistFactory());
    files.files[kLongClip] = StateClipFile(1.0f);
    files.files[kShortClip] = StateClipFile(0.5f);
    files.files[kEmptyClip] = StateClipFile(0.0f);
    files.files[kWalkList] = StatePlaylistFile({{kLongClip, 1}, {kShortClip, 2}}, 0);
    files.files[kIdleList] = StatePlaylistFile({{kShortClip, 1}}, 1);
    files.files[kEmptyList] = StatePlaylistFile({{kEmptyClip, 1}}, 1);
    files.files[kFirstKit] = StateKitFileOf({{"Walk", kWalkList}, {"Idle", kIdleList}});
    files.files[kSecondKit] = StateKitFileOf({{"Walk", kIdleList}, {"walk", kWalkList}, {"Zero", kEmptyList}});
  }
  void TearDown() override {
    for (StateModifier* m : made) m->Destroy(1);
    SetStateTreeFactory({});
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
    EngineTypeTable::Destroy();
    SkeletonWorldFixture::TearDown();
    AnimationBuffers::Free();
  }
  StateModifier* Load(const std::vector<u8>& file, GameObject* owner = nullptr) {
    files.files[kStateFile] = file;
    StateModifier prototype;
    void* loaded = nullptr;
    prototype.RequestLoad(owner, kStateFile, &loaded, nullptr);
    service.Flush();
    auto* state = static_cast<StateModifier*>(loaded);
    if (state) {
      made.push_back(state);
      state->Reinit();
    }
    return state;
  }
  StateKit* LoadKit(u32 key) {
    u32 ref = 0;
    service.Request(key, &ref, &LoadStateKit, 0, 1);
    service.Flush();
    return static_cast<StateKit*>(Keel::FromRef32(ref));
  }
  static ClipNode* ClipOf(StateNode* node) { return static_cast<ClipNode*>(node->GetChild(0)); }
  ResourceData* Clip(u32 key) { return static_cast<ResourceData*>(service.ObjectOf(key)); }

  FakeBigFiles files;
  loa::Implementation service;
  std::vector<StateModifier*> made;
};

TEST_F(StateType, KitSlotsComeFromTheFileInOrder) {
  StateModifier* none = Load(StateFile(0, {0}));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->KitCount(), 0u) << "version 0 with the null key: no kit";
  EXPECT_EQ(none->FindState("Walk"), nullptr);

  StateModifier* one = Load(StateFile(0, {kFirstKit}));
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->KitCount(), 1u);
  EXPECT_NE(one->Kit(0), nullptr);

  StateModifier* state = Load(StateFile(1, {kSecondKit, 0, kFirstKit}));
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->KitCount(), 3u);
  StateKit* second = state->Kit(0);
  StateKit* first = state->Kit(2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(state->Kit(1), nullptr) << "the null key leaves its slot empty";
  EXPECT_EQ(state->FindKit(first), 2u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(state->RunTimeFlag(i), 0) << i;

  // The earlier kit answers; names compare byte for byte; empty slots are skipped.
  ASSERT_NE(state->FindState("Walk"), nullptr);
  EXPECT_EQ(state->FindState("Walk")->kit, second);
  EXPECT_STREQ(state->FindState("walk")->name, "walk");
  EXPECT_NE(state->FindState("walk"), state->FindState("Walk"));
  EXPECT_EQ(state->FindState("WALK"), nullptr);
  ASSERT_NE(state->FindState("Idle"), nullptr);
  EXPECT_EQ(state->FindState("Idle")->kit, first);

  // A kit a script adds goes at the next Reinit; the file's kits keep their order.
  StateKit* added = LoadKit(kFirstKit);
  ASSERT_EQ(added, first);
  ASSERT_TRUE(state->AddKit(added, 1));
  EXPECT_EQ(state->KitCount(), 4u);
  EXPECT_EQ(state->RunTimeFlag(3), 1);
  const s32 uses = service.UseCountOfKey(kFirstKit);
  state->Reinit();
  ASSERT_EQ(state->KitCount(), 3u);
  EXPECT_EQ(state->Kit(0), second);
  EXPECT_EQ(state->Kit(2), first);
  EXPECT_EQ(service.UseCountOfKey(kFirstKit), uses - 1);

  // Update cleans the signal set: ended instances go with their emptied entries.
  SignalKey key;
  SignalInstance* signal = state->GetSignals().AddInstance(7, key, 0, nullptr);
  ASSERT_NE(signal, nullptr);
  signal->flags = signalstate::kEnded;
  state->Update();
  EXPECT_EQ(state->GetSignals().EntryCount(), 0u);

  // A duplicate has the base fields only.
  auto* copy = static_cast<StateModifier*>(state->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  EXPECT_EQ(copy->KitCount(), 0u);

  // A file that ends inside its kit list is refused.
  const u32 refused = worldfile::RefusedCount();
  EXPECT_EQ(Load(StateFile(1, {kFirstKit}, 2)), nullptr);
  EXPECT_EQ(worldfile::RefusedCount(), refused + 1);
}

TEST_F(StateType, StateNodesPlayTheirPlaylists) {
  StateModifier* state = Load(StateFile(1, {kFirstKit, kSecondKit}));
  ASSERT_NE(state, nullptr);
  AnimTree& tree = state->GetTree();
  FrameTimer::SetDeltaTime(0.25f);
  state->Apply();  // no root: nothing
  EXPECT_EQ(tree.GetRoot(), nullptr);

  auto* node = static_cast<StateNode*>(tree.CreateNode(AnimTreeNode::kState, nullptr));
  node->SetStateModifier(state);
  node->SetState("Walk");
  EXPECT_STREQ(node->GetStateName(), "Walk");
  ASSERT_EQ(node->ChildCount(), 1u);
  EXPECT_EQ(ClipOf(node)->GetClip(), Clip(kLongClip));
  state->Apply();
  EXPECT_NEAR(ClipOf(node)->GetElapsed(), 0.25f, 1e-5f) << "Apply runs the tree pass";
  EXPECT_EQ(node->Advance(0.95f, 1), 0.0f);
  EXPECT_EQ(ClipOf(node)->GetClip(), Clip(kShortClip));
  EXPECT_NEAR(ClipOf(node)->GetElapsed(), 0.2f, 1e-5f);
  EXPECT_EQ(node->Advance(0.5f, 1), 0.0f);
  EXPECT_NEAR(ClipOf(node)->GetElapsed(), 0.2f, 1e-5f) << "the second play of the short clip";
  EXPECT_FALSE(node->IsFinished());
  EXPECT_NEAR(node->Advance(0.5f, 1), 0.2f, 1e-5f);
  EXPECT_TRUE(node->IsFinished()) << "the playlist does not loop";

  // An unknown name leaves the node without state, playing out its clip.
  node->SetState("Idle");
  EXPECT_FALSE(node->IsFinished());
  node->SetState("Nowhere");
  EXPECT_STREQ(node->GetStateName(), "");
  ASSERT_EQ(node->ChildCount(), 1u);
  EXPECT_NEAR(node->Advance(0.75f, 1), 0.25f, 1e-5f);
  EXPECT_FALSE(node->IsFinished());

  // An item whose animation has not arrived is waited on, then taken up.
  node->SetState("walk");
  EXPECT_EQ(node->GetStateEntry()->kit, state->Kit(1));
  PlaylistItem* item = node->GetStateEntry()->GetPlaylist()->Item(1);
  const u32 landed = std::exchange(item->animation, 0u);
  node->Advance(1.1f, 1);
  EXPECT_TRUE(node->IsWaiting());
  EXPECT_EQ(ClipOf(node)->GetClip(), Clip(kLongClip));
  item->animation = landed;
  tree.Update();
  EXPECT_FALSE(node->IsWaiting());
  EXPECT_EQ(ClipOf(node)->GetClip(), Clip(kShortClip));
  EXPECT_EQ(ClipOf(node)->GetElapsed(), 0.0f);

  // Clips of no length in a looping playlist end the advance.
  node->SetState("Zero");
  EXPECT_GE(node->Advance(0.1f, 1), 0.0f);
  EXPECT_FALSE(node->IsFinished());

  // A clone starts the same state anew.
  AnimTree other;
  auto* copy = static_cast<StateNode*>(node->Clone(&other));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(other.SetRoot(copy) == nullptr);
  other.Update();
  EXPECT_STREQ(copy->GetStateName(), "Zero");
  EXPECT_EQ(copy->ChildCount(), 1u);
}

// One file of a pack-tool description (State, animation or skeleton-data kinds).
std::vector<u8> StatePacked(const std::string& text, u32 key) {
  std::vector<pack::PackFile> out;
  std::string error;
  const bool compiled = pack::IsStateSource(text) ? pack::CompileStateSource(text, "a.wtx", key, out, &error)
                        : pack::IsSkeletonDataSource(text)
                            ? pack::CompileSkeletonDataSource(text, "a.wtx", key, out, &error)
                            : pack::CompileAnimSource(text, "a.wtx", key, out, &error);
  EXPECT_TRUE(compiled) << error;
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? std::vector<u8>() : out[0].data;
}

// The pack tool's files in both byte orders and at each version read back by the State
// type's loader, its kits' loader and the playlist factory, down to the clips.
TEST_F(StateType, PackedFilesReadBackInBothByteOrders) {
  constexpr u32 kPackedClip = 0x00700201, kOnceList = 0x00600201, kShuffledList = 0x00600202;
  constexpr u32 kOldKit = 0x00500201, kNewKit = 0x00500202;
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string order = big ? "bigendian\n" : "";
    files.files[kPackedClip] = StatePacked("clip\n" + order + "frames 31\nmove 0 0 1 0\n", kPackedClip);
    files.files[kOnceList] = StatePacked("playlist\n" + order + "item 0x00700201 3\nitem 0\nonce\n", kOnceList);
    files.files[kShuffledList] =
        StatePacked("playlist\n" + order + "shuffled 1\nitem 0x00700201\nitem 0x00700201 2\n", kShuffledList);
    files.files[kOldKit] = StatePacked("statekit\n" + order + "version 0\nstate Walk 0x00600201 7\n", kOldKit);
    files.files[kNewKit] =
        StatePacked("statekit\n" + order + "state Idle 0x00600202 7\nstate Walk 0x00600201\n", kNewKit);

    StateModifier* old = Load(StatePacked("state\n" + order + "version 0\nkit 0x00500201\n", kStateFile));
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(old->KitCount(), 1u);
    StateModifier* none = Load(StatePacked("state\n" + order + "version 0\n", kStateFile));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->KitCount(), 0u) << "version 0 without a kit stores the null key";
    StateModifier* state =
        Load(StatePacked("state\n" + order + "id 5\nkit 0x00500202\nkit 0\nkit 0x00500201\n", kStateFile));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->id, 5);
    ASSERT_EQ(state->KitCount(), 3u);
    EXPECT_EQ(state->Kit(1), nullptr);
    ASSERT_TRUE(state->Kit(0) && state->Kit(2));
    EXPECT_EQ(state->Kit(2), old->Kit(0)) << "one kit shared by key";

    // Version 0 stores no values; the newest keeps them. The earlier kit answers for Walk.
    const StateKitEntry* walk = state->FindState("Walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->kit, state->Kit(0));
    EXPECT_EQ(walk->value, 0u);
    EXPECT_EQ(state->Kit(2)->Entry(0)->value, 0u) << "a version-0 kit has no values";
    const StateKitEntry* idle = state->FindState("Idle");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->value, 7u);

    const Playlist* once = walk->GetPlaylist();
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->Kind(), Playlist::kPlain);
    EXPECT_EQ(once->loop, 0u);
    ASSERT_EQ(once->ItemCount(), 2u);
    EXPECT_EQ(once->Item(0)->repeatCount, 3u);
    EXPECT_EQ(once->Item(1)->repeatCount, 1u) << "one play by default";
    EXPECT_EQ(once->Item(1)->GetAnimation(), nullptr);
    const ResourceData* clip = once->Item(0)->GetAnimation();
    ASSERT_NE(clip, nullptr);
    EXPECT_NEAR(clip->duration, 1.0f, 1e-6f);
    const auto* shuffled = static_cast<const ShuffledPlaylist*>(idle->GetPlaylist());
    ASSERT_NE(shuffled, nullptr);
    EXPECT_EQ(shuffled->Kind(), Playlist::kShuffled);
    EXPECT_EQ(shuffled->loop, 1u);
    EXPECT_EQ(shuffled->firstItem, 1u);
    ASSERT_EQ(shuffled->ItemCount(), 2u);
    EXPECT_EQ(shuffled->Item(1)->repeatCount, 2u);
    EXPECT_EQ(shuffled->Item(1)->GetAnimation(), clip);
    for (StateModifier* m : made) m->Destroy(1);
    made.clear();
    EXPECT_EQ(service.UseCountOfKey(kPackedClip), 0) << "the last State object released its kits down to the clips";
  }
}

// Reinit binds the tree to the owner's first skeleton when it has data, and so does the end of
// the load for a State object that found none; a state node then plays the packed clip into
// that skeleton's pose.
TEST_F(StateType, ReinitAndTheLoadsEndFindTheOwnersSkeletonAndApplyPosesIt) {
  constexpr u32 kPoseBones = 0x00300201, kPoseClip = 0x00700202, kPoseList = 0x00600203, kPoseKit = 0x00500203;
  files.files[kPoseBones] = StatePacked(
      "skeletondata\nbone 0x100 -1 0 0 0\nbone 0x200 0 0 0 1\nbone 0x300 1 1 0 0\nruntime\n", kPoseBones);
  files.files[kPoseClip] = StatePacked("clip\nrate 30\nframes 61\nmove 0 0 1 0\nturn 1 z 45\n", kPoseClip);
  files.files[kPoseList] = StatePacked("playlist\nitem 0x00700202\n", kPoseList);
  files.files[kPoseKit] = StatePacked("statekit\nstate Walk 0x00600203\n", kPoseKit);
  const std::vector<u8> stateFile = StatePacked("state\nkit 0x00500203\n", kStateFile);

  GameObject* owner = MakeObject();
  SklModifier* skeleton = AddSkeleton(owner);  // its data not there yet
  StateModifier* early = Load(stateFile, owner);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->GetSkeleton(), nullptr);
  early->PostLoadFinish();
  EXPECT_EQ(early->GetTree().GetSkeleton(), nullptr) << "a skeleton without data is none";

  skeleton->SetSkeletonData(SkeletonData::Load(kPoseBones));
  ASSERT_NE(skeleton->GetSkeletonData(), nullptr);
  early->PostLoadFinish();
  EXPECT_EQ(early->GetSkeleton(), skeleton);
  EXPECT_EQ(early->GetTree().GetSkeleton(), skeleton);
  StateModifier* state = Load(stateFile, owner);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetSkeleton(), skeleton);
  EXPECT_EQ(state->GetTree().GetSkeleton(), skeleton);

  auto* node = static_cast<StateNode*>(state->GetTree().CreateNode(AnimTreeNode::kState, nullptr));
  ASSERT_NE(node, nullptr);
  node->SetStateModifier(state);
  node->SetState("Walk");
  FrameTimer::SetDeltaTime(0.5f);
  state->Apply();
  JobScheduler::WaitThreadJobs();
  // Half a second in: the arm turned 22.5 degrees about Z. A state node passes on no root
  // motion, so the root bone stays where it was, not moved along Y as the clip's root is.
  const mth::Matrix44& arm = skeleton->GetBoneLocalMatrix(1);
  EXPECT_NEAR(std::atan2(arm.m[0][1], arm.m[0][0]) * 180.0f / 3.14159265f, 22.5f, 0.05f);
  EXPECT_EQ(skeleton->GetBoneLocalMatrix(0).m[3][1], 0.0f);
  // A new Reinit empties the tree for the scripts to build again.
  state->Reinit();
  EXPECT_EQ(state->GetTree().NodeCount(), 0u);
  EXPECT_EQ(state->GetSkeleton(), skeleton);
}

// ---- The State_ library -----------------------------------------------------------------------

class StateLibraryScriptTest : public scripttest::ScriptAdapterTest<StateType> {
 protected:
  // Runs function number through its stack adapter with me as the addressed instance.
  Keel::uptr Call(u32 number, Modifier* me) { return CallAdapter(number, StateModifier::kType, me); }
  template <class T>
  static void Push(T value) {
    ScriptStack::Push(&value, sizeof(T));
  }
  template <class T>
  static T Pop() {
    return ScriptStack::Read<T>(ScriptStack::Pop(sizeof(T)));
  }
  // A State object with both kits, its library registered.
  StateModifier* Ready() {
    StateModifier* state = Load(StateFile(1, {kFirstKit, kSecondKit}));
    if (state) state->RegisterScriptLibrary();
    return state;
  }
  static AnimTreeNode* NodeOf(s64 word) { return static_cast<AnimTreeNode*>(Keel::FromRef32(static_cast<u32>(word))); }
  // A text in the arena, as a script's string value is.
  const char* Text(const char* text) {
    texts.emplace_back(new char[std::strlen(text) + 1]);
    std::strcpy(texts.back().get(), text);
    return texts.back().get();
  }
  std::vector<std::unique_ptr<char[]>> texts;
};

// Each function's number, name, the bytes its adapter pops and pushes, and the function whose
// routine it registers (null: its own).
struct StateCallCase {
  u32 number;
  const char* name;
  u32 popped;
  u32 pushed;
  const char* routine;
};

constexpr StateCallCase kStateCalls[] = {
    {1, "State_AddStateKit", 4, 0, nullptr},
    {700, "State_TreeClear", 0, 0, nullptr},
    {702, "State_TreeGet", 8, 4, "ACT_TreeGet"},
    {710, "State_NodeAdd", 12, 4, nullptr},
    {711, "State_NodeDelete", 8, 0, nullptr},
    {712, "State_NodeIdSet", 12, 0, nullptr},
    {713, "State_NodeByIdGet", 8, 4, nullptr},
    {714, "State_NodeFlagsSet", 16, 0, nullptr},
    {715, "State_NodeFlagsGet", 8, 4, nullptr},
    {716, "State_NodeRatioSet", 12, 0, nullptr},
    {717, "State_NodeRatioGet", 8, 4, nullptr},
    {718, "State_NodeRatioAdd", 12, 0, "ACT_NodeRatioAdd"},
    {720, "State_NodeChildrenGet", 20, 4, nullptr},
    {721, "State_NodeVarBind", 16, 0, nullptr},
    {722, "State_NodeVarUnbind", 12, 0, nullptr},
    {723, "State_NodeMBMoveGet", 8, 12, nullptr},
    {724, "State_NodeMBRotGet", 8, 12, "ACT_NodeMBRotGet"},
    {740, "State_NodeActionSet", 12, 0, nullptr},
    {741, "State_NodeActionGet", 8, 4, nullptr},
    {742, "State_NodeActionNextSet", 12, 0, "ACT_NodeActionNextSet"},
    {743, "State_NodeActionMBMoveGet", 8, 12, "State_NodeMBMoveGet"},
    {744, "State_NodeActionSpeedSet", 12, 0, nullptr},
    {760, "State_NodeMixWeightSet", 16, 0, nullptr},
    {761, "State_NodeMixWeightGet", 12, 4, nullptr},
    {762, "State_NodeMixLeadSet", 12, 0, nullptr},
    {763, "State_NodeMixModeSet", 12, 0, nullptr},
    {764, "State_NodeMixAllWeightsClear", 8, 0, nullptr},
    {770, "State_NodeAnimSet", 12, 0, "ACT_NodeAnimSet"},
    {771, "State_NodeAnimPlaySpeedSet", 12, 0, nullptr},
    {780, "State_NodeSpeedMixSpeedSet", 12, 0, "ACT_NodeSpeedMixSpeedSet"},
    {790, "State_TreeVarAdd", 12, 0, nullptr},
    {791, "State_TreeVarTypeGet", 8, 4, nullptr},
    {792, "State_TreeVarIntGet", 8, 4, nullptr},
    {793, "State_TreeVarFloatGet", 8, 4, "State_TreeVarIntGet"},
    {794, "State_TreeVarVectorGet", 8, 12, nullptr},
    {795, "State_TreeVarIntSet", 12, 0, nullptr},
    {796, "State_TreeVarFloatSet", 12, 0, nullptr},
    {797, "State_TreeVarVectorSet", 20, 0, nullptr},
    {800, "State_DataCreate", 8, 0, nullptr},
    {801, "State_DataTreeGet", 8, 4, nullptr},
    {810, "State_NodeStateSet", 12, 0, nullptr},
    {811, "State_NodeStateGet", 8, 4, nullptr},
};

// The record of that name among the records given.
const ScriptFunctionRecord* StateLibRecordNamed(const ScriptFunctionRecord* records, u32 count, const char* name) {
  for (u32 i = 0; i < count; ++i)
    if (std::strcmp(records[i].name, name) == 0) return &records[i];
  return nullptr;
}

TEST_F(StateLibraryScriptTest, EveryFunctionIsRegisteredInOrderOverItsRoutine) {
  StateModifier* state = Ready();
  ASSERT_NE(state, nullptr);
  u32 count = 0, actCount = 0;
  const ScriptFunctionRecord* functions = StateLibraryFunctions(&count);
  const ScriptFunctionRecord* act = ActLibraryFunctions(&actCount);
  ASSERT_EQ(count, std::size(kStateCalls));
  for (u32 k = 0; k < count; ++k) {
    const StateCallCase& c = kStateCalls[k];
    SCOPED_TRACE(c.name);
    const u32 id = (c.number << 16) | 79u;
    EXPECT_EQ(functions[k].id, id);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(id);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, c.name);
    EXPECT_EQ(record->kind, kScriptKindFunction);
    EXPECT_EQ(record->flags, 0u);
    if (c.routine) {
      const bool ownLibrary = std::strncmp(c.routine, "State_", 6) == 0;
      const ScriptFunctionRecord* shared =
          ownLibrary ? StateLibRecordNamed(functions, count, c.routine) : StateLibRecordNamed(act, actCount, c.routine);
      ASSERT_NE(shared, nullptr);
      EXPECT_EQ(record->evaluate, shared->evaluate);
      EXPECT_EQ(record->native, shared->native);
    }
    // Zero words (no node, the own tree, id 0), but for the 8-byte array element before the
    // capacity and the vector last.
    ScriptStack::Reset();
    if (c.number == 720) {
      Push<u32>(0);
      Push<u32>(0);
      Push<u64>(0);
      Push<u32>(1);
    } else if (c.number == 797) {
      Push<u32>(0);
      Push<u32>(0);
      Push(mth::Vector3{0.0f, 0.0f, 0.0f});
    } else {
      for (u32 w = 0; w < c.popped / 4; ++w) Push<u32>(0);
    }
    EXPECT_EQ(Call(c.number, state), 8u);
    EXPECT_EQ(ScriptStack::ByteTop(), c.pushed);
    EXPECT_EQ(ScriptStack::Count(), c.pushed ? 1u : 0u);
  }
  EXPECT_EQ(state->GetTree().NodeCount(), 0u);
}

// The tree built from scripts: live nodes of the addressed tree only, bindings kept, flags,
// action speeds, children and the encoded data value; the shared routines on a State tree.
TEST_F(StateLibraryScriptTest, ScriptsBuildTheTreeThroughLiveNodesOnly) {
  StateModifier* state = Ready();
  StateModifier* other = Ready();
  ASSERT_TRUE(state && other);
  AnimTreeNode* foreign = other->GetTree().CreateNode(AnimTreeNode::kMix, nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(State_NodeAdd(state, 0, AnimTreeNode::kMix, Keel::ToRef32(foreign)), 0);
  EXPECT_EQ(state->GetTree().NodeCount(), 0u);
  EXPECT_EQ(other->GetTree().NodeCount(), 1u);
  EXPECT_EQ(State_NodeAdd(nullptr, 0, AnimTreeNode::kMix, 0), -1);
  EXPECT_EQ(State_NodeAdd(state, 0, 11, 0), 0);

  ScriptStack::Reset();
  Push<s32>(0);
  Push<s32>(AnimTreeNode::kMix);
  Push<s32>(0);
  Call(710, state);  // State_NodeAdd (0, 5, 0)
  const s64 mix = Pop<s32>();
  ASSERT_NE(mix, 0);
  EXPECT_EQ(state->GetTree().GetRoot(), NodeOf(mix));
  const s64 a = State_NodeAdd(state, 0, AnimTreeNode::kClip, mix);
  const s64 b = State_NodeAdd(state, 0, AnimTreeNode::kAction, mix);
  ASSERT_TRUE(a && b);

  // An id bound to one node stays bound to it; an unbound id is -1.
  State_NodeIdSet(state, 0, a, 0x77);
  State_NodeIdSet(state, 0, b, 0x77);
  EXPECT_EQ(State_NodeByIdGet(state, 0, 0x77), NodeOf(a)->GetId());
  EXPECT_EQ(State_NodeByIdGet(state, 0, 0x78), -1);

  // A bit in both masks is cleared; a missing node answers -1.
  State_NodeFlagsSet(state, 0, a, 0x0, 0xFFFFFFFF);
  State_NodeFlagsSet(state, 0, a, 0x9, 0x1);
  EXPECT_EQ(State_NodeFlagsGet(state, 0, a), 0x8);
  EXPECT_EQ(State_NodeFlagsGet(state, 0, 0x12345), -1);
  EXPECT_EQ(State_NodeFlagsGet(nullptr, 0, a), -1);
  EXPECT_EQ(State_NodeRatioGet(state, 0, 0x12345), -1.0f);

  // Action speeds: 0 is ignored, below 0.0001 stores 0; no actions owner, no action.
  auto* action = static_cast<ActionNode*>(NodeOf(b));
  State_NodeActionSpeedSet(state, 0, b, 2.0f);
  State_NodeActionSpeedSet(state, 0, b, 0.0f);
  EXPECT_EQ(action->GetSpeed(), 2.0f);
  Push<u32>(0);
  Push<u32>(static_cast<u32>(b));
  Push<f32>(0.00005f);
  Call(744, state);
  EXPECT_EQ(action->GetSpeed(), 0.0f);
  State_NodeActionSet(state, 0, b, 1);
  EXPECT_EQ(State_NodeActionGet(state, 0, b), 0xFFFF);
  EXPECT_EQ(State_NodeActionGet(state, 0, a), -1);

  // Children as 8-byte elements widened with their sign.
  u64 children[3] = {~0ull, ~0ull, ~0ull};
  ASSERT_EQ(State_NodeChildrenGet(state, 0, mix, children, 3), 2);
  for (u32 k = 0; k < 2; ++k) {
    const u32 ref = Keel::ToRef32(NodeOf(mix)->GetChild(k));
    EXPECT_EQ(children[k], static_cast<u64>(static_cast<s64>(static_cast<s32>(ref))));
  }
  EXPECT_EQ(children[2], ~0ull);
  EXPECT_EQ(State_NodeChildrenGet(nullptr, 0, mix, children, 3), 0);
  // For a script, its array bounds the count: 8 bytes hold one child, whatever the count it
  // passes.
  {
    std::fill(children, children + 3, ~0ull);
    void* addresses[1] = {children};
    const u32 extents[1] = {8};
    const ScriptArgumentExtents::Scope scope(addresses, extents, 1);
    EXPECT_EQ(State_NodeChildrenGet(state, 0, mix, children, 4), 1);
    EXPECT_EQ(children[1], ~0ull) << "nothing past the script's array";
  }

  // The shared routines work on the State tree: the stored tree of a child index (-1 outside
  // the node's children, 0 for a child that holds none) and the ratio added.
  EXPECT_EQ(ACT_TreeGet(state, mix, 0), 0);
  EXPECT_EQ(ACT_TreeGet(state, mix, 2), -1);
  EXPECT_EQ(ACT_TreeGet(state, mix, -1), -1);
  EXPECT_EQ(ACT_TreeGet(AddSkeleton(MakeObject()), mix, 0), -1) << "a modifier of another type";
  Push<s32>(static_cast<s32>(mix));
  Push<s32>(5);
  Call(702, state);  // State_TreeGet (mix, 5)
  EXPECT_EQ(Pop<s32>(), -1);
  auto* mixNode = static_cast<MixNode*>(NodeOf(mix));
  mixNode->SetFlags(0);
  Push<u32>(0);
  Push<u32>(static_cast<u32>(mix));
  Push<u32>(static_cast<u32>(a));
  Push<f32>(0.5f);
  Call(760, state);  // State_NodeMixWeightSet
  EXPECT_EQ(State_NodeMixWeightGet(state, 0, mix, a), 0.5f);
  EXPECT_EQ(mixNode->GetFlags(), AnimTreeNode::kWeightsChanged);

  // Stored-tree data: creating pops its two words and does nothing; the encoded value.
  Push<s32>(3);
  Push<s32>(2);
  Call(800, state);
  EXPECT_EQ(ScriptStack::ByteTop(), 0u);
  Push<s32>(3);
  Push<s32>(2);
  Call(801, state);  // State_DataTreeGet (3, 2)
  const u32 data = Pop<u32>();
  EXPECT_EQ(data >> 31, 1u);
  EXPECT_EQ((data >> 16) & 0x7FFF, 2u);
  EXPECT_EQ(data & 0xFFFF, 3u);
  EXPECT_EQ(State_DataTreeGet(nullptr, 3, 2), -1);

  // Clearing empties the own tree only.
  State_TreeClear(state);
  EXPECT_EQ(state->GetTree().NodeCount(), 0u);
  EXPECT_EQ(other->GetTree().NodeCount(), 1u);
}

// Kits added by scripts stay until the next Reinit, once each; state nodes play the named
// states of the modifier's kits and answer their names as script strings.
TEST_F(StateLibraryScriptTest, KitsAndStatesFromScripts) {
  constexpr u32 kNamelessKit = 0x00500103;  // one state without a name
  files.files[kNamelessKit] = StateKitFileOf({{"", kIdleList}});
  StateModifier* state = Load(StateFile(1, {kFirstKit}));
  ASSERT_NE(state, nullptr);
  state->RegisterScriptLibrary();

  ScriptStack::Reset();
  Push<u32>(kSecondKit);
  Call(1, state);  // State_AddStateKit
  State_AddStateKit(state, kSecondKit);
  ASSERT_EQ(state->KitCount(), 2u);
  EXPECT_EQ(state->RunTimeFlag(1), 1);
  EXPECT_EQ(service.UseCountOfKey(kSecondKit), 1);
  State_AddStateKit(state, kFirstKit);  // held from the file
  EXPECT_EQ(state->KitCount(), 2u);
  EXPECT_EQ(service.UseCountOfKey(kFirstKit), 1);
  State_AddStateKit(state, 0);
  State_AddStateKit(state, 0x00500199);  // no such file
  EXPECT_EQ(state->KitCount(), 2u);

  const s64 node = State_NodeAdd(state, 0, AnimTreeNode::kState, 0);
  const s64 clip = State_NodeAdd(state, 0, AnimTreeNode::kClip, 0);
  ASSERT_NE(node, 0);
  EXPECT_EQ(State_NodeStateGet(state, 0, node), nullptr) << "no state yet";
  EXPECT_EQ(State_NodeStateGet(state, 0, clip), nullptr) << "another kind";

  Push<u32>(0);
  Push<u32>(static_cast<u32>(node));
  Push<u32>(Keel::ToRef32(Text("walk")));
  Call(810, state);  // State_NodeStateSet, a state of the script's kit
  Push<u32>(0);
  Push<u32>(static_cast<u32>(node));
  Call(811, state);  // State_NodeStateGet
  EXPECT_STREQ(static_cast<const char*>(Keel::FromRef32(Pop<u32>())), "walk");
  auto* stateNode = static_cast<StateNode*>(NodeOf(node));
  EXPECT_EQ(stateNode->GetStateModifier(), state);
  EXPECT_EQ(stateNode->GetStateEntry()->kit, state->Kit(1));
  AnimTreeNode* playing = stateNode->GetChild(0);
  State_NodeStateSet(state, 0, node, "Nowhere");
  EXPECT_STREQ(State_NodeStateGet(state, 0, node), "walk") << "an unknown name changes nothing";
  EXPECT_EQ(stateNode->GetChild(0), playing);

  // A state without a name answers the empty text, a string value in the arena.
  State_AddStateKit(state, kNamelessKit);
  State_NodeStateSet(state, 0, node, "");
  Push<u32>(0);
  Push<u32>(static_cast<u32>(node));
  Call(811, state);
  const u32 empty = Pop<u32>();
  ASSERT_NE(empty, 0u);
  EXPECT_STREQ(static_cast<const char*>(Keel::FromRef32(empty)), "");
  EXPECT_EQ(stateNode->GetStateEntry()->kit, state->Kit(2));

  // A state node of another tree without a State modifier stays without one.
  StateModifier* other = Load(StateFile(1, {kFirstKit}));
  ASSERT_NE(other, nullptr);
  auto* foreign = static_cast<StateNode*>(other->GetTree().CreateNode(AnimTreeNode::kState, nullptr));
  State_NodeStateSet(state, 0, Keel::ToRef32(foreign), "Walk");
  EXPECT_EQ(foreign->GetStateModifier(), nullptr);
  EXPECT_EQ(foreign->GetStateEntry(), nullptr);

  // The next Reinit drops the kits scripts added, and the tree.
  state->Reinit();
  EXPECT_EQ(state->KitCount(), 1u);
  EXPECT_EQ(service.UseCountOfKey(kSecondKit), 0);
  EXPECT_EQ(state->GetTree().NodeCount(), 0u);
}

}  // namespace
