// The State type and its state nodes: kit slots from the "STM" file by version, script kits
// dropped by Reinit, the state lookup over the kits, the frame's pass, and state nodes playing
// their playlists (repeats, the end, unknown names, animations still loading, clips of no
// length); the pack tool's State object, state kit and playlist files read back by the loaders
// and played on the owner's skeleton.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/anim/clipresource.h"
#include "engine/anim/playlist.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/statekit.h"
#include "engine/anim/statemodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/app/services/loa/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/timer/timer.h"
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

}  // namespace
