// Action kits and actions: the kit and action file readers by version, item timing, the
// transition lookup and the kit merge.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/anim/control/actions.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/signals.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/containers/bitarray.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/streamreader.h"
#include "tools/pack/packwriter.h"

namespace {

// Records the requests and counts the uses of the objects registered with it.
class ActionService : public UseCountingPreloader<> {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    requests.push_back({key, output, loader});
    return 0;
  }
  struct Requested {
    u32 key;
    u32* output;
    loa::Loader loader;
  };
  std::vector<Requested> requests;
};

// A data file read the way the loaders read theirs (reference table included).
struct ActionDataFile {
  ActionDataFile(const char* tag, u32 version, const std::vector<u8>& payload, bool big,
                 const std::vector<std::array<u32, 3>>& refs = {})
      : header(false) {
    std::vector<u8> file = pack::WithDataFileHeader(ResourceTag(tag), version, payload, big);
    if (!refs.empty()) pack::AppendReferenceTable(file, refs);
    stream.Write(file.data(), static_cast<u32>(file.size()));
    stream.Seek(0);
    reader.Init(&stream, false);
    header.Read(reader);
    reader.Init(&stream, header.Short0() == 1);
  }
  GrowableMemoryStream stream;
  StreamReader reader;
  DataFileHeader header;
};

class Actions : public ::testing::Test {
 protected:
  void SetUp() override { loa::SetInterface(&service); }
  void TearDown() override { loa::SetInterface(nullptr); }
  // The slot a kit request writes into, or -1.
  s32 SlotOf(const ActionKit& kit, const ActionService::Requested& r) {
    const auto* base = reinterpret_cast<const u32*>(&kit.actions[0]);
    return r.output >= base && r.output < base + ActionKit::kSlots ? static_cast<s32>(r.output - base) : -1;
  }
  // An action counted by the service (one use: the test's).
  Action* Counted(u8 items = 1) {
    auto* action = new Action;
    for (u8 i = 0; i < items; ++i) action->AddItem();
    service.uses[action] = 1;
    return action;
  }
  ActionService service;
};

TEST_F(Actions, KitsPlaceTheirActionsByVersion) {
  // Version 0: the first 512 of 600 entries, in order.
  std::vector<std::array<u32, 3>> refs;
  for (u32 i = 0; i < 600; ++i) refs.push_back({0x100 + i, 0, 999});
  refs[3][0] = 0;  // the null key is skipped
  ActionDataFile v0("ACK", 0, {}, false, refs);
  auto kit = std::make_unique<ActionKit>();
  ASSERT_TRUE(ReadActionKit(*kit, v0.reader, v0.header));
  ASSERT_EQ(service.requests.size(), 511u);
  EXPECT_EQ(SlotOf(*kit, service.requests[0]), 0);
  EXPECT_EQ(SlotOf(*kit, service.requests[3]), 4);
  EXPECT_EQ(SlotOf(*kit, service.requests.back()), 511);
  EXPECT_EQ(service.requests[0].loader, &LoadAction);

  // Versions 1 to 3 place by slot index; 1000 and above are skipped. Version 4 reads its
  // count, cut to the reference entries.
  for (const bool big : {false, true}) {
    for (const u32 version : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big" : " little"));
      service.requests.clear();
      pack::OrderedBytes payload;
      payload.big = big;
      if (version >= 4) payload.U32(50);
      if (version >= 2) payload.U32(0);
      if (version >= 3) payload.U32(0);
      ActionDataFile file("ACK", version, payload.data, big, {{0x201, 0, 7}, {0x202, 0, 3}, {0x203, 0, 1000}});
      kit = std::make_unique<ActionKit>();
      ASSERT_TRUE(ReadActionKit(*kit, file.reader, file.header));
      ASSERT_EQ(service.requests.size(), 2u);
      EXPECT_EQ(service.requests[0].key, 0x201u);
      EXPECT_EQ(SlotOf(*kit, service.requests[0]), 7);
      EXPECT_EQ(SlotOf(*kit, service.requests[1]), 3);
    }
  }
}

// One item record of an action file of version v.
void PutItem(pack::OrderedBytes& out, u32 v, u8 transitionFlags, u8 percentOrSpare, f32 frequency) {
  out.U32(0);  // no clip
  out.U16(1);
  out.U16(9);     // target
  out.U16(0xFFFF);
  out.data.push_back(4);
  out.data.push_back(transitionFlags);
  if (v == 0) out.Zeros(2);
  out.U16(0x55);  // custom bits
  if (v >= 4) out.data.push_back(2);
  out.data.push_back(3);  // repeat
  out.data.push_back(6);  // blend frames
  if (v == 0) {
    out.data.push_back(percentOrSpare);
    out.data.push_back(0);
  } else {
    out.data.push_back(percentOrSpare);
    out.F32(frequency);
  }
  if (v >= 55) out.data.push_back(0);  // no stored tree
}

TEST_F(Actions, ActionFilesByVersion) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 57 without the tag: an old action of version 0.
    pack::OrderedBytes old;
    old.big = big;
    old.data = {1, 2, 0, 0};  // loop item 1, two items, two skipped bytes
    PutItem(old, 0, 0x27, 50, 0.0f);
    PutItem(old, 0, 0x01, 100, 0.0f);
    ActionDataFile oldFile("ACT", 57, old.data, big);
    Action a;
    ASSERT_TRUE(a.Read(oldFile.reader, oldFile.header));
    EXPECT_EQ(a.version, 0u);
    EXPECT_EQ(a.loopItem, 1u);
    ASSERT_EQ(a.itemCount, 2u);
    EXPECT_EQ(a.items[0].frequency, 0.5f);
    EXPECT_EQ(a.items[0].segmentIndex, 0u);
    EXPECT_EQ(a.items[0].customBits, 0x55u);
    ASSERT_EQ(a.items[0].transitionCount, 1u);
    EXPECT_EQ(a.items[0].transitions[0].flags, 0x21u);

    // Version 58: the header's version, no tag; flags 0x27 keep 0x21. 59 keeps them all.
    for (const u32 version : {58u, 59u}) {
      pack::OrderedBytes now;
      now.big = big;
      now.data = {7, 1};  // a loop item beyond the items is taken as none
      now.data.push_back(0x4);  // flags
      now.Zeros(4);
      PutItem(now, version, 0x27, 0, 2.0f);
      ActionDataFile file("ACT", version, now.data, big);
      Action b;
      ASSERT_TRUE(b.Read(file.reader, file.header));
      EXPECT_EQ(b.version, version);
      EXPECT_EQ(b.loopItem, Action::kNoLoop);
      EXPECT_EQ(b.flags, 0x4u);
      EXPECT_EQ(b.items[0].segmentIndex, 2u);
      EXPECT_EQ(b.items[0].frequency, 2.0f);
      EXPECT_EQ(b.items[0].transitions[0].flags, version == 58 ? 0x21u : 0x27u);
    }

    // The tagged form: the low half of the word is the version.
    pack::OrderedBytes tagged;
    tagged.big = big;
    tagged.data = {0xC0, 0xDE};
    tagged.U32(0xAAAA0004);
    tagged.data.insert(tagged.data.end(), {255, 1, 0});
    tagged.Zeros(4);
    PutItem(tagged, 4, 0, 0, 1.0f);
    ActionDataFile taggedFile("ACT", 50, tagged.data, big);
    Action c;
    ASSERT_TRUE(c.Read(taggedFile.reader, taggedFile.header));
    EXPECT_EQ(c.version, 4u);
    EXPECT_EQ(c.itemCount, 1u);
  }

  // More than six items are refused.
  ActionDataFile seven("ACT", 60, {0, 7, 0, 0, 0, 0, 0}, false);
  Action d;
  EXPECT_FALSE(d.Read(seven.reader, seven.header));
}

TEST_F(Actions, ItemTiming) {
  auto* clip = new ResourceData();
  clip->duration = 4.0f;
  clip->frameTime = 0.1f;
  clip->speed = 3.0f;
  clip->cues = new EventKeyList;
  ASSERT_TRUE(clip->cues->blocks.Resize(1));
  SignalKey* keys = new SignalKey[2];
  const f32 spans[4] = {0.0f, 1.0f, 1.0f, 2.0f};  // entry 1: from 1 s for 2 s
  std::memcpy(&keys[1].firstWord, &spans[2], 4);
  std::memcpy(&keys[1].secondWord, &spans[3], 4);
  clip->cues->blocks[0] = {EventKeyList::kSegmentBlock, 2, keys};

  Action action;
  ActionItem* item = action.AddItem();
  ASSERT_NE(item, nullptr);
  item->clip = Keel::ToRef32(clip);
  item->segmentIndex = 1;
  f32 start, end;
  item->GetSegment(&start, &end);
  EXPECT_EQ(start, 1.0f);
  EXPECT_EQ(end, 3.0f);
  item->repeatCount = 3;
  item->frequency = 2.0f;
  EXPECT_EQ(item->GetDuration(), 3.0f) << "three 2-second segments at twice the rate";
  EXPECT_EQ(item->GetSpeed(), 6.0f);
  item->frequency = 0.0f;
  EXPECT_EQ(item->GetDuration(), 0.0f);
  item->segmentIndex = 5;  // no such entry: the whole clip
  item->GetSegment(&start, &end);
  EXPECT_EQ(start, 0.0f);
  EXPECT_EQ(end, 4.0f);

  // Frame counts round half up: 0.25 s of 0.1 s frames is 2.5 frames, 3.
  clip->duration = 0.25f;
  EXPECT_EQ(item->GetFrameCount(), 3u);
  clip->duration = 0.24f;
  EXPECT_EQ(item->GetFrameCount(), 2u);
  item->frequency = 1.0f;
  item->repeatCount = 1;
  EXPECT_FLOAT_EQ(action.GetDuration(), 0.24f);
  // The action's destruction releases the clip (unknown to the service: freed).
}

TEST_F(Actions, FindTransitionOrder) {
  auto kit = std::make_unique<ActionKit>();
  Action* current = Counted(2);
  Action* target = Counted(1);
  kit->actions[1] = current;
  kit->actions[9] = target;
  ActionItem& item = current->items[1];
  item.transitions = new ActionTransition[3];
  item.transitionCount = 3;
  item.transitions[0] = {ActionTransition::kAnyTarget, 0xFFFF, 1, 0};
  item.transitions[1] = {9, 0xFFFF, 2, 0};
  item.transitions[2] = {ActionTransition::kAnyTarget, 0xFFFF, 3, 0};
  target->items[0].transitions = new ActionTransition[2];
  target->items[0].transitionCount = 2;
  target->items[0].transitions[0] = {5, 0xFFFF, 4, 0};
  target->items[0].transitions[1] = {ActionTransition::kEntry, 0xFFFF, 5, 0};
  ActionTransition fallback;

  EXPECT_EQ(FindTransition(*kit, fallback, 1, 1, 9), &item.transitions[1]);
  EXPECT_EQ(FindTransition(*kit, fallback, 1, 1, 8), &item.transitions[0]) << "the first any-target record";
  item.transitionCount = 0;
  EXPECT_EQ(FindTransition(*kit, fallback, 1, 1, 9), &target->items[0].transitions[1]);
  EXPECT_EQ(FindTransition(*kit, fallback, 1, 1, 8), nullptr) << "a default without blend frames";
  fallback.blendFrames = 10;
  EXPECT_EQ(FindTransition(*kit, fallback, 1, 1, 8), &fallback);
  EXPECT_EQ(FindTransition(*kit, fallback, 0xFFFF, 0, 9), nullptr);
  EXPECT_EQ(FindTransition(*kit, fallback, 2, 0, 9), nullptr) << "an empty slot has no items";
  item.transitionCount = 3;
  kit->actions[1] = Keel::Ref32<Action>();
  kit->actions[9] = Keel::Ref32<Action>();
  ReleaseAction(current);
  ReleaseAction(target);
}

// Records the action nodes the merge's restarter meets, with the changed slots it carries.
class RecordingRestarter : public MergedActionRestarter {
 public:
  void VisitAction(ActionNode* node) override {
    seen.push_back(node);
    sawSlot7 = WasChanged(7);
    MergedActionRestarter::VisitAction(node);
  }
  std::vector<ActionNode*> seen;
  bool sawSlot7 = false;
};

TEST_F(Actions, MergeKitBySlotRules) {
  auto working = std::make_unique<ActionKit>();
  auto source = std::make_unique<ActionKit>();
  Action* mine = Counted();
  Action* theirs = Counted();
  working->actions[5] = mine;
  working->actions[7] = mine;
  service.uses[mine] = 2;
  source->actions[5] = theirs;
  BitArray merged;

  MergeActionKit(*working, merged, *source, actionmerge::kKeepOccupied, 5, 5, nullptr);
  EXPECT_EQ(working->Get(5), mine);
  MergeActionKit(*working, merged, *source, actionmerge::kSkipEmptySource, 7, 7, nullptr);
  EXPECT_EQ(working->Get(7), mine);
  EXPECT_FALSE(merged.TestBit(5));
  EXPECT_FALSE(merged.TestBit(7));

  AnimTree tree;
  AnimTreeNode* root = tree.CreateNode(AnimTreeNode::kMix, nullptr);
  AnimTreeNode* a = tree.CreateNode(AnimTreeNode::kAction, root);
  AnimTreeNode* b = tree.CreateNode(AnimTreeNode::kAction, root);
  tree.CreateNode(AnimTreeNode::kClip, root);
  ASSERT_TRUE(root && a && b);
  RecordingRestarter restarter;
  MergeActionKit(*working, merged, *source, 0, -3, 7, &tree, &restarter);
  EXPECT_EQ(working->Get(5), theirs);
  EXPECT_EQ(working->Get(7), nullptr) << "flags 0 copy empty slots too";
  EXPECT_EQ(service.uses[mine], 0);
  EXPECT_EQ(service.uses[theirs], 2);
  for (u32 i : {0u, 5u, 7u}) EXPECT_TRUE(merged.TestBit(i)) << i;
  EXPECT_FALSE(merged.TestBit(8));
  EXPECT_EQ(restarter.seen, (std::vector<ActionNode*>{static_cast<ActionNode*>(a), static_cast<ActionNode*>(b)}));
  EXPECT_TRUE(restarter.sawSlot7);

  source->actions[999] = theirs;
  MergeActionKit(*working, merged, *source, 0, 990, 1500, nullptr);
  EXPECT_EQ(working->Get(999), theirs);
  EXPECT_EQ(service.uses[theirs], 3);
  MergeActionKit(*working, merged, *source, 0, 10, 9, nullptr);  // nothing below first

  for (u32 slot : {5u, 999u}) {
    working->actions[slot] = Keel::Ref32<Action>();
    ReleaseAction(theirs);
  }
  source->actions[5] = source->actions[999] = Keel::Ref32<Action>();
  ReleaseAction(theirs);
  EXPECT_EQ(service.uses[theirs], 0) << "the last release deleted it";
}

}  // namespace
