// The State type and its state nodes: kit slots from the "STM" file by version, script kits
// dropped by Reinit, the state lookup over the kits, the frame's pass, and state nodes playing
// their playlists (repeats, the end, unknown names, animations still loading, clips of no
// length).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/anim/playlist.h"
#include "engine/anim/statekit.h"
#include "engine/anim/statemodifier.h"
#include "engine/app/services/loa/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/timer/timer.h"
#include "engine/types/fieldreaders.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/packwriter.h"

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

class StateType : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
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
    WorldObjectsFixture::TearDown();
  }
  StateModifier* Load(const std::vector<u8>& file) {
    files.files[kStateFile] = file;
    StateModifier prototype;
    void* loaded = nullptr;
    prototype.RequestLoad(nullptr, kStateFile, &loaded, nullptr);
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

}  // namespace
