/*
 * Checks how snf files of different versions become SnfModifier objects. Most tests start from a
 * complete file description, change the fields in question, pack it to bytes and load it through
 * LoadSnfObject, with a fake file source and a loading service that records requests. Loading and
 * PostLoadResolve are separate stages: binds shared between the two channels are looked at only
 * after the second. The fixture keeps every loaded modifier and destroys it at the end of the
 * test. The last test works on SnfData alone, without a file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/world/enginetypetable.h"
#include "keel/memory/ref32.h"
#include "slib/services/soundbank.h"
#include "tools/pack/snfwriter.h"

namespace {

constexpr u32 kSnfFileKey = 0x00520101;

// A loading service that records the requests and answers the keys it was given objects for,
// each delivered object carrying one counted use.
class SnfLoader : public UseCountingPreloader<> {
 public:
  struct Made {
    u32 key;
    loa::Loader loader;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    // Recorded before the lookup, so requests for keys without an answer are counted too.
    made.push_back({key, loader});
    auto it = answers.find(key);
    // An unknown key writes a null reference instead of leaving the output as it was.
    if (output) *output = it == answers.end() ? 0 : Keel::ToRef32(it->second);
    if (it != answers.end()) AddRef(it->second);
    return 0;
  }
  // Counts by loader function and not by key, which is how the tests tell bank, visual and curve
  // requests apart.
  u32 CountOf(loa::Loader loader) const {
    u32 n = 0;
    for (const Made& m : made) n += m.loader == loader;
    return n;
  }
  std::vector<Made> made;
  std::map<u32, void*> answers;
};

pack::SnfPoint SnfP(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z}; }

// A doorway description (kind 2) with its bounds' top and bottom.
pack::SnfBindDesc DoorwayDesc(f32 bottom = -10.0f, f32 top = 10.0f) {
  pack::SnfBindDesc b;
  b.kind = 2;
  // Points are stored two to a pair, so these four make two pairs.
  b.points = {SnfP(0, 0), SnfP(4, 0), SnfP(0, 2), SnfP(4, 2)};
  // One radius for each point, so a load of this description does not fall back on default radii.
  b.radii = {1, 1, 1, 1};
  b.sides = {-1.5707964f, -1.5707964f, -1.5707964f, -1.5707964f};
  // Bottom and top go into the z of the bounds, the values the version 2 ordering test sorts by.
  b.min = {-5, -5, bottom};
  b.max = {5, 5, top};
  return b;
}

pack::SnfBindEntryDesc EntryDesc(u32 id, const pack::SnfBindDesc& bind, u32 link = 0) {
  pack::SnfBindEntryDesc e;
  e.id = id;
  e.link = link;
  e.bind = bind;
  return e;
}

// A current file: two doorway binds and two areas on channel 0, one of each on channel 1.
pack::SnfFileDesc CurrentSnfFile() {
  pack::SnfFileDesc f;
  // The second doorway reaches from 0 to 3 instead of -10 to 10, so the tests can tell the two
  // binds apart by their top.
  f.data.binds[0] = {EntryDesc(1, DoorwayDesc()), EntryDesc(2, DoorwayDesc(0, 3))};
  f.data.binds[1] = {EntryDesc(3, DoorwayDesc())};
  f.data.areas[0] = {{5}, {6}};
  f.data.areas[1] = {{7}};
  // Deliberately not ascending: a loader that ignored the stored order and counted up would be
  // noticed.
  f.order[0] = {1, 0};
  f.order[1] = {0};
  f.bankKeys[0] = 0x00510009;
  f.bankKeys[1] = 0x0051000B;
  f.heightOffset = 1.5f;
  f.flags = 0x6;
  f.rayLength = 80.0f;
  return f;
}

class SnfLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
  }
  void TearDown() override {
    // Destroy runs while the loading service is still installed; taking the service away first
    // would leave the teardown without it.
    for (SnfModifier* m : modifiers) m->Destroy(1);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  SnfModifier* Load(const pack::SnfFileDesc& file) { return LoadBytes(pack::WriteSnfFile(file)); }
  SnfModifier* LoadBytes(const std::vector<u8>& bytes) {
    // Every load reuses one key and replaces the file's bytes, so a modifier loaded earlier must
    // not depend on them any more. The byte order test holds two such modifiers side by side.
    files.files[kSnfFileKey] = bytes;
    loa::RequestSlot slot = {kSnfFileKey, 0, nullptr, &LoadSnfObject};
    auto* snf = static_cast<SnfModifier*>(LoadSnfObject(&slot));
    // A refused file gives null, which is not kept, so TearDown has only real objects to destroy.
    if (snf) modifiers.push_back(snf);
    return snf;
  }
  // A file whose channel 0 holds one entry with that bind description.
  SnfModifier* LoadBind(const pack::SnfBindDesc& bind) {
    // Only channel 0 gets a bind, and everything else keeps the description's defaults, so
    // differences between cases come from the bind alone.
    pack::SnfFileDesc f;
    f.data.binds[0] = {EntryDesc(1, bind)};
    return Load(f);
  }
  // Built from radiusCount, so comparing two results checks the number of radii as well as their
  // values.
  static std::vector<f32> Radii(const SnfBind* b) { return std::vector<f32>(b->radii, b->radii + b->radiusCount); }

  FakeBigFiles files;
  SnfLoader loader;
  std::vector<SnfModifier*> modifiers;
};

TEST_F(SnfLoadTest, CurrentFileGivesItsFieldsAndRequests) {
  pack::SnfFileDesc f = CurrentSnfFile();
  f.data.areaMapKey = 0x00300070;
  // The null key in the middle leaves two curves to ask for, and the expected count below is 2 and
  // not 3.
  f.data.binds[0][0].bind.curveKeys = {0x00700001, 0, 0x00700002};
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  const SnfData& d = *snf->data;
  ASSERT_EQ(d.channels[0].bindCount, 2u);
  EXPECT_EQ(d.channels[0].binds[1].id, 2u);
  ASSERT_NE(d.channels[0].binds[0].bind, nullptr);
  EXPECT_EQ(d.channels[0].binds[0].bind->kind, SnfBind::kDoorway);
  // The top of 3 belongs to the second doorway, which shows that the entries kept their file
  // order.
  EXPECT_EQ(d.channels[0].binds[1].bind->bounds.max.z, 3.0f);
  ASSERT_EQ(d.channels[1].bindCount, 1u);
  ASSERT_EQ(d.channels[0].areaCount, 2u);
  EXPECT_EQ(d.channels[0].areas[1], 6u);
  EXPECT_EQ(d.channels[1].areas[0], 7u);
  EXPECT_EQ(snf->anchor.mode, SoundAnchor::kModeListener);
  EXPECT_EQ(snf->anchor.listenerId, 100);
  EXPECT_EQ(snf->bankKeys[1], 0x0051000Bu);
  EXPECT_EQ(snf->heightOffset, 1.5f);
  ASSERT_EQ(snf->channels[0].orderCount, 2u);
  EXPECT_EQ(snf->channels[0].order[0], 1u);
  EXPECT_EQ(snf->areaFlags, 0x6u);
  EXPECT_EQ(snf->rayLength, 80.0f);
  // The ray points down the z axis: a length of 80 gives a z of -80.
  EXPECT_EQ(snf->rayVector.z, -80.0f);
  EXPECT_EQ(loader.CountOf(&SLib::LoadSoundBankResource), 2u);
  EXPECT_EQ(loader.CountOf(&RX3_LoadVisualSlot), 1u);
  // The curves are asked for into the built bind, the null key not at all.
  EXPECT_EQ(loader.CountOf(&LoadCurveReference), 2u);
}

TEST_F(SnfLoadTest, DataVersionZeroHasOnlyChannelZero) {
  pack::SnfFileDesc f = CurrentSnfFile();
  // The description still fills channel 1, yet its binds, areas and order must all come out empty.
  f.data.version = 0;
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  EXPECT_EQ(snf->data->channels[0].bindCount, 2u);
  EXPECT_EQ(snf->data->channels[1].bindCount, 0u);
  EXPECT_EQ(snf->data->channels[1].areaCount, 0u);
  EXPECT_EQ(snf->channels[1].orderCount, 0u);
}

TEST_F(SnfLoadTest, SharedSecondChannelTakesTheFirstChannelsBindsAtResolve) {
  pack::SnfFileDesc f = CurrentSnfFile();
  // The shared flag is tested with data version 2.
  f.data.version = 2;
  f.data.shared = 1;
  f.order[1] = {1, 0};  // a shared channel's order counts the first channel's binds
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  SnfData& d = *snf->data;
  // Before the resolve step the channel has no binds of its own, although its order already holds
  // two indices. Code that uses the order must therefore wait for PostLoadResolve.
  EXPECT_EQ(d.channels[1].bindCount, 0u);
  ASSERT_EQ(d.channels[1].areaCount, 1u);  // its areas are its own
  EXPECT_EQ(snf->channels[1].orderCount, 2u);
  snf->PostLoadResolve();
  ASSERT_EQ(d.channels[1].bindCount, 2u);
  for (u32 i = 0; i < 2; ++i) {
    const SnfBindEntry& shared = d.channels[1].binds[i];
    EXPECT_EQ(shared.bind, d.channels[0].binds[i].bind);
    // One use for each channel's entry, since both point to the same bind.
    EXPECT_EQ(shared.bind->uses, 2u);
    EXPECT_TRUE(shared.bind->flags & SnfBind::kFlagShared);
    EXPECT_TRUE(shared.id & SnfData::kRunTimeId);
    // Channel 0 stores the ids 1 and 2, so the new entries get 3 and 4, each with the kRunTimeId
    // bit, which is masked off here.
    EXPECT_EQ(shared.id & ~SnfData::kRunTimeId, 3u + i);  // above the largest stored id
  }
}

TEST_F(SnfLoadTest, TransitionBindsOfChannelOneGoToTheirLinkOnChannelZero) {
  pack::SnfFileDesc f = CurrentSnfFile();
  // The same link value on both channels is what pairs the entries; channel 0's second entry keeps
  // link 0 and must stay out of it.
  f.data.binds[0][0].link = 7;
  f.data.binds[1][0].link = 7;
  f.data.binds[1][0].bind.flags = SnfBind::kFlagShared;
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  snf->PostLoadResolve();
  SnfData& d = *snf->data;
  // Channel 0's entry now points to the bind of channel 1, and the use count of 2 covers both
  // entries.
  EXPECT_EQ(d.channels[0].binds[0].bind, d.channels[1].binds[0].bind);
  EXPECT_EQ(d.channels[1].binds[0].bind->uses, 2u);
  EXPECT_NE(d.channels[0].binds[1].bind, d.channels[1].binds[0].bind);
}

TEST_F(SnfLoadTest, AnchorForms) {
  struct Case {
    u32 version;
    u8 kind;
    u32 value;
    s32 mode;
  } cases[] = {
      {5, 0, 150, SoundAnchor::kModeListener},  // old form: 100 to 200 is a listener
      {5, 0, 0x00200013, SoundAnchor::kModeKey},
      {5, 0, 201, SoundAnchor::kModeKey},
      {10, 1, 101, SoundAnchor::kModeListener},
      {10, 0, 0x00200013, SoundAnchor::kModeKey},
  };
  for (const Case& c : cases) {
    pack::SnfFileDesc f = CurrentSnfFile();
    f.version = c.version;
    f.anchorKind = c.kind;
    f.anchorValue = c.value;
    SnfModifier* snf = Load(f);
    ASSERT_NE(snf, nullptr) << c.version << " " << c.value;
    EXPECT_EQ(snf->anchor.mode, c.mode) << c.version << " " << c.value;
    // The value lands in the key or in the listener id depending on the mode, so only the field
    // that belongs to the mode is compared.
    EXPECT_EQ(c.mode == SoundAnchor::kModeKey ? snf->anchor.key : static_cast<u32>(snf->anchor.listenerId), c.value);
  }
}

TEST_F(SnfLoadTest, VersionTwoSortsItsBindOrderAndKeepsDefaults) {
  pack::SnfFileDesc f = CurrentSnfFile();
  f.version = 2;
  // The tops are 1, 5, 5 and 5.00000001, and the last one rounds to 5 in single precision. Entries
  // 2 and 3 thus tie on top 5 and bottom 2, entry 1 follows with bottom -1, and entry 0 comes last
  // with top 1.
  f.data.binds[0] = {EntryDesc(1, DoorwayDesc(0, 1)), EntryDesc(2, DoorwayDesc(-1, 5)), EntryDesc(3, DoorwayDesc(2, 5)),
                     EntryDesc(4, DoorwayDesc(2, 5.00000001f))};
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  // Highest top first; equal tops by the higher bottom; equal both keep their order.
  ASSERT_EQ(snf->channels[0].orderCount, 4u);
  const std::vector<u32> order(snf->channels[0].order, snf->channels[0].order + 4);
  EXPECT_EQ(order, (std::vector<u32>{2, 3, 1, 0}));
  EXPECT_EQ(snf->channels[1].orderCount, 1u);
  // The description sets flags 0x6 and length 80, but a version 2 load keeps the defaults 0 and
  // 500. The second bank key and the height offset are still taken from the file.
  EXPECT_EQ(snf->areaFlags, 0u);
  EXPECT_EQ(snf->rayLength, 500.0f);
  EXPECT_EQ(snf->rayVector.z, -500.0f);
  EXPECT_EQ(snf->bankKeys[1], 0x0051000Bu);
  EXPECT_EQ(snf->heightOffset, 1.5f);
}

TEST_F(SnfLoadTest, EntryFormsOfEveryMajorVersion) {
  // The same file is loaded once for each entry version from 0 to 5, with that version set on
  // every bind entry and area.
  for (u16 major = 0; major <= 5; ++major) {
    pack::SnfFileDesc f = CurrentSnfFile();
    for (auto& list : f.data.binds)
      for (auto& e : list) {
        e.major = major;
        e.link = 9;
      }
    for (auto& list : f.data.areas)
      for (auto& a : list) a.major = major;
    f.data.binds[1].push_back(EntryDesc(8, DoorwayDesc()));
    f.data.binds[1].back().major = major;
    // An entry without a bind still takes up its place: the channel counts two entries, the second
    // with a null bind.
    f.data.binds[1].back().hasBind = false;
    // Both indices are valid because entries are counted, whether they have a bind or not.
    f.order[1] = {0, 1};
    SnfModifier* snf = Load(f);
    ASSERT_NE(snf, nullptr) << major;
    const SnfData& d = *snf->data;
    ASSERT_EQ(d.channels[1].bindCount, 2u) << major;
    EXPECT_NE(d.channels[0].binds[0].bind, nullptr) << major;
    EXPECT_EQ(d.channels[1].binds[1].bind, nullptr) << major;
    // Version 0 entries give link 0 although the description says 9; from version 1 on the link
    // comes through.
    EXPECT_EQ(d.channels[0].binds[0].link, major >= 1 ? 9u : 0u) << major;
    EXPECT_EQ(d.channels[0].areas[1], 6u) << major;
  }
}

TEST_F(SnfLoadTest, DescriptionRadiiAreConvertedAndDefaulted) {
  // Each row gives a description version, a kind, the stored radii and the radii expected after
  // loading. An empty list asks for the kind's defaults. The rows for versions 6 and 7 differ only
  // in the version: 1, 2 is repeated to four values in the first and kept as two in the second.
  struct Case {
    u32 version;
    s32 kind;
    std::vector<f32> radii;
    std::vector<f32> expected;
  } cases[] = {
      {6, 4, {1, 2}, {1, 2, 1, 2}},
      {7, 4, {1, 2}, {1, 2}},
      {9, 2, {}, {2, 2, 2, 2}},
      {9, 6, {}, {2, 2, 2, 2}},
      {9, 3, {}, {2, 4, 2, 4}},
      {9, 4, {}, {0.25f, 0.5f, 0.25f, 0.5f}},
      {9, 5, {}, {1, 0}},
      {7, 5, {3}, {3, 3}},  // one radius: {r, 0}, then doubled before version 8
      {8, 5, {3}, {3, 0}},
      {3, 5, {1.5f}, {1.5f, 1.5f}},  // the old form's single radius
      {4, 4, {1, 2}, {1, 2, 1, 2}},
      {5, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    pack::SnfBindDesc b = DoorwayDesc();
    b.version = c.version;
    b.kind = c.kind;
    b.radii = c.radii;
    // Every row uses the same four points, so a different result can come only from version, kind
    // or stored radii.
    b.points = {SnfP(0, 0), SnfP(4, 0), SnfP(4, 4), SnfP(0, 4)};
    SnfModifier* snf = LoadBind(b);
    ASSERT_NE(snf, nullptr) << c.version << " " << c.kind;
    const SnfBind* bind = snf->data->channels[0].binds[0].bind;
    ASSERT_NE(bind, nullptr) << c.version << " " << c.kind;
    EXPECT_EQ(bind->kind, c.kind);
    // Compares the whole list, so a right value with a wrong count fails as well.
    EXPECT_EQ(Radii(bind), c.expected) << c.version << " " << c.kind;
  }
}

TEST_F(SnfLoadTest, OldFormsReadTheirKindsFields) {
  // Version 1: pairs only, a segment list; an old kind 1 is a segment list of two pairs.
  pack::SnfBindDesc v1 = DoorwayDesc();
  // The description still says kind 2, but a version 1 load gives a segment list whatever kind was
  // set.
  v1.version = 1;
  SnfModifier* snf = LoadBind(v1);
  ASSERT_NE(snf, nullptr);
  EXPECT_EQ(snf->data->channels[0].binds[0].bind->kind, SnfBind::kSegments);
  pack::SnfBindDesc k1 = DoorwayDesc();
  k1.version = 5;
  k1.kind = 1;
  // The two added points make three pairs, and the load must keep only the first two, as pairCount
  // shows.
  k1.points.push_back(SnfP(9, 9));
  k1.points.push_back(SnfP(9, 8));
  snf = LoadBind(k1);
  ASSERT_NE(snf, nullptr);
  const SnfBind* bind = snf->data->channels[0].binds[0].bind;
  EXPECT_EQ(bind->kind, SnfBind::kSegments);
  EXPECT_EQ(bind->pairCount, 2u);
  // A portal's curves are 0 and 2, a polygon's come as references; bounds and tree follow.
  pack::SnfBindDesc portal = DoorwayDesc();
  portal.version = 4;
  portal.kind = 3;
  // Two keys are stored, and the second must arrive in slot 2, not in slot 1.
  portal.curveKeys = {0x00700001, 0x00700002};
  portal.hasTree = true;
  // Two edges become two leaves of the bounds tree, read from behind the bounds.
  portal.tree.edges = {0, 1};
  snf = LoadBind(portal);
  ASSERT_NE(snf, nullptr);
  bind = snf->data->channels[0].binds[0].bind;
  EXPECT_EQ(bind->curveKeys[2], 0x00700002u);
  EXPECT_EQ(bind->bounds.max.z, 10.0f);
  ASSERT_NE(bind->tree, nullptr);
  EXPECT_EQ(bind->tree->leafCount, 2u);
}

TEST_F(SnfLoadTest, UnknownKindBuildsNoBind) {
  pack::SnfBindDesc b = DoorwayDesc();
  // An unknown kind does not refuse the file: the entry is counted and its bind stays null. A
  // description version of 10 refuses the whole file, as the next test shows.
  b.kind = 8;
  SnfModifier* snf = LoadBind(b);
  ASSERT_NE(snf, nullptr);
  EXPECT_EQ(snf->data->channels[0].bindCount, 1u);
  EXPECT_EQ(snf->data->channels[0].binds[0].bind, nullptr);
}

// Each case must give no modifier at all, in contrast to the test after it, where just one bind is
// dropped.
TEST_F(SnfLoadTest, DamagedFilesAreRefused) {
  std::vector<std::pair<const char*, pack::SnfFileDesc>> cases;
  auto add = [&](const char* what, auto change) {
    pack::SnfFileDesc f = CurrentSnfFile();
    change(f);
    cases.push_back({what, f});
  };
  // Channel 0 has two binds, so 1 is the last valid index and 2 is the first one past the end.
  add("order index past the binds", [](pack::SnfFileDesc& f) { f.order[0] = {0, 2}; });
  // A shared channel has no binds of its own at load time, so its indices are checked against
  // channel 0's count of two.
  add("shared order index past the first channel's binds", [](pack::SnfFileDesc& f) {
    f.data.version = 2;
    f.data.shared = 1;
    f.order[1] = {0, 2};
  });
  add("description version 10", [](pack::SnfFileDesc& f) { f.data.binds[1][0].bind.version = 10; });
  for (const auto& [what, f] : cases) EXPECT_EQ(Load(f), nullptr) << what;
  std::vector<u8> bytes = pack::WriteSnfFile(CurrentSnfFile());
  // The cuts take away the last byte, the last 200 bytes and everything after the first 60, so the
  // end falls at quite different places in the file.
  for (size_t cut : {bytes.size() - 1, bytes.size() - 200, size_t{60}}) {
    std::vector<u8> shortFile(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    EXPECT_EQ(LoadBytes(shortFile), nullptr) << cut;
  }
}

TEST_F(SnfLoadTest, BindsThatCannotBeHeldAreRefusedAndTheFileReadOn) {
  std::vector<std::pair<const char*, pack::SnfFileDesc>> cases;
  auto add = [&](const char* what, auto change) {
    pack::SnfFileDesc f = CurrentSnfFile();
    // Only the first bind of channel 0 is changed, so whatever lies behind it shows whether
    // reading went on at the right place.
    change(f.data.binds[0][0].bind);
    cases.push_back({what, f});
  };
  add("nine curve keys", [](pack::SnfBindDesc& b) { b.curveKeys.assign(9, 0x00700001); });
  add("three children", [](pack::SnfBindDesc& b) {
    b.hasTree = true;
    // The third child has a child of its own, so the reader has to get past nested nodes that it
    // cannot keep.
    b.tree.children.resize(3);
    b.tree.children[2].children.resize(1);
  });
  add("old segment list of one pair", [](pack::SnfBindDesc& b) {
    b.version = 3;
    b.kind = 1;
    // Two points leave a single pair, fewer than the two that the old form of this kind needs.
    b.points.resize(2);
  });
  add("old doorway of one pair", [](pack::SnfBindDesc& b) {
    b.version = 5;
    // One pair again, this time for a doorway.
    b.points.resize(2);
  });
  add("polygon edge past the polygon", [](pack::SnfBindDesc& b) {
    b.kind = 4;
    b.hasTree = true;
    b.tree.children.resize(1);
    b.tree.children[0].edges = {0, 2};  // two pairs: two vertices, edges 0 and 1
  });
  for (const auto& [what, f] : cases) {
    SnfModifier* snf = Load(f);
    ASSERT_NE(snf, nullptr) << what;
    const SnfData& d = *snf->data;
    ASSERT_EQ(d.channels[0].bindCount, 2u) << what;
    EXPECT_EQ(d.channels[0].binds[0].bind, nullptr) << what;
    // The next entry, channel 1's area and the ray length all lie behind the refused bind. They
    // come out right only if its description was read to its exact end.
    EXPECT_NE(d.channels[0].binds[1].bind, nullptr) << what;
    EXPECT_EQ(d.channels[0].binds[1].id, 2u) << what;
    ASSERT_EQ(d.channels[1].areaCount, 1u) << what;
    EXPECT_EQ(d.channels[1].areas[0], 7u) << what;
    EXPECT_EQ(snf->rayLength, 80.0f) << what;
  }
  // The loader records across all cases of the loop, so this covers the bind with nine curve keys
  // too.
  EXPECT_EQ(loader.CountOf(&LoadCurveReference), 0u);  // a refused bind asks for no curves
}

TEST_F(SnfLoadTest, BothByteOrdersReadAlike) {
  pack::SnfFileDesc f = CurrentSnfFile();
  f.data.binds[0][0].bind.hasTree = true;
  f.data.binds[0][0].bind.tree.children.resize(2);
  // Edges in descending order: the first leaf must be 1 after loading in either byte order.
  f.data.binds[0][0].bind.tree.children[1].edges = {1, 0};
  f.data.translation = {1, 2, 3};
  SnfModifier* little = Load(f);
  f.bigEndian = true;
  SnfModifier* big = Load(f);
  ASSERT_NE(little, nullptr);
  ASSERT_NE(big, nullptr);
  const SnfBind* a = little->data->channels[0].binds[0].bind;
  const SnfBind* b = big->data->channels[0].binds[0].bind;
  ASSERT_EQ(a->pairCount, b->pairCount);
  // Exact comparison is right here, as both files carry the same values and differ only in how
  // their bytes are ordered.
  for (u32 i = 0; i < a->pairCount * 2; ++i) EXPECT_EQ(a->Points()[i], b->Points()[i]);
  EXPECT_EQ(Radii(a), Radii(b));
  EXPECT_EQ(a->Side(2), b->Side(2));
  EXPECT_EQ(b->tree->children[1]->leaves[0], 1u);
  EXPECT_EQ(big->data->placement.position, (mth::Vector3{1, 2, 3}));
  EXPECT_EQ(big->bankKeys[1], little->bankKeys[1]);
  EXPECT_EQ(big->rayLength, little->rayLength);
  EXPECT_EQ(big->channels[0].order[0], 1u);
  EXPECT_EQ(big->data->channels[1].areas[0], 7u);
}

TEST_F(SnfLoadTest, PlacementIsMadeOrthonormal) {
  pack::SnfFileDesc f = CurrentSnfFile();
  // Row 0 scaled, row 1 skewed, row 2 not unit: the rows become an orthonormal frame that
  // keeps row 0's direction and row 2's side.
  const f32 m[16] = {2, 0, 0, 9, 1, 3, 0, 9, 0, 0.5f, 4, 9, 7, 7, 7, 7};
  std::copy(m, m + 16, f.data.matrix);
  f.data.translation = {10, 20, 30};
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  const mth::Matrix44& r = snf->data->placement.world;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(mth::Length(r.GetRow(i)), 1.0f, 1e-6f);
    // Row i against the next one, wrapping from 2 to 0, covers all three pairs of rows.
    EXPECT_NEAR(mth::Dot(r.GetRow(i), r.GetRow((i + 1) % 3)), 0.0f, 1e-6f);
  }
  EXPECT_EQ(r.GetRow(0), (mth::Vector3{1, 0, 0}));
  EXPECT_GT(r.GetRow(2).z, 0.9f);
  mth::Vector3 world;
  snf->data->placement.TransformPoint(world, {1, 0, 0});
  // The unit row 0 plus the translation gives 10 + 1 = 11. Had row 0 kept its length of 2, x would
  // be 12.
  EXPECT_EQ(world, (mth::Vector3{11, 20, 30}));
}

TEST_F(SnfLoadTest, DuplicateCopiesTheDataAndItsBinds) {
  pack::SnfFileDesc f = CurrentSnfFile();
  f.data.binds[0][0].bind.hasTree = true;
  f.data.binds[0][0].bind.tree.children.resize(2);
  f.data.binds[0][0].bind.tree.children[0].edges = {1};
  f.data.translation = {5, 0, 0};
  SnfModifier* snf = Load(f);
  ASSERT_NE(snf, nullptr);
  // The source is resolved before it is copied, while the copy is examined as Duplicate leaves it,
  // with no resolve call of its own.
  snf->PostLoadResolve();
  auto* copy = static_cast<SnfModifier*>(snf->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  modifiers.push_back(copy);
  const SnfData &a = *snf->data, &b = *copy->data;
  ASSERT_EQ(b.channels[0].bindCount, a.channels[0].bindCount);
  for (u32 i = 0; i < a.channels[0].bindCount; ++i) {
    const SnfBind *x = a.channels[0].binds[i].bind, *y = b.channels[0].binds[i].bind;
    EXPECT_EQ(b.channels[0].binds[i].id, a.channels[0].binds[i].id);
    ASSERT_NE(y, nullptr);
    // Different addresses with equal contents: the copy has binds of its own, so changing one
    // modifier's shape does not reach the other.
    EXPECT_NE(x, y);
    EXPECT_EQ(y->kind, x->kind);
    for (u32 k = 0; k < x->pairCount * 2; ++k) EXPECT_EQ(y->Points()[k], x->Points()[k]);
    EXPECT_EQ(Radii(y), Radii(x));
    EXPECT_EQ(y->bounds.max, x->bounds.max);
  }
  const SnfBoundsNode *t = a.channels[0].binds[0].bind->tree, *u = b.channels[0].binds[0].bind->tree;
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u, t);
  ASSERT_NE(u->children[0], nullptr);
  // The tree is copied down to its children, not just at the root.
  EXPECT_NE(u->children[0], t->children[0]);
  EXPECT_EQ(u->children[0]->leaves[0], 1u);
  // Mirrored: channel 1 shares the copied channel-0 binds instead of its own.
  ASSERT_EQ(b.channels[1].bindCount, 2u);
  EXPECT_EQ(b.channels[1].binds[0].bind, b.channels[0].binds[0].bind);
  EXPECT_EQ(b.channels[1].areaCount, 1u);
  EXPECT_EQ(b.placement.position, a.placement.position);
  EXPECT_EQ(copy->channels[0].order[0], 1u);
  EXPECT_EQ(copy->rayLength, 80.0f);
  EXPECT_EQ(copy->areaFlags, 0x6u);
  EXPECT_EQ(copy->bankKeys[0], 0x00510009u);
}

TEST(SnfDataTest, IdsAreasAndBinds) {
  SnfData d;
  SnfBindEntry* first = d.AppendBind(0);
  ASSERT_NE(first, nullptr);
  // In empty data the first id is 1, marked with the kRunTimeId bit as one that did not come from
  // a file.
  EXPECT_EQ(first->id, 1u | SnfData::kRunTimeId);
  first->id = 41;
  // One above the largest id in use, 41, and not one above the number of entries, which would give
  // 2.
  EXPECT_EQ(d.NewBindId(), 42u | SnfData::kRunTimeId);
  first->bind = CreateSoundAreaShape(SnfBind::kTube);
  // Sharing from channel 0 adds an entry to channel 1 under the new id 42, pointing to the same
  // bind.
  ASSERT_TRUE(d.ShareBind(d.channels[0].binds[0], 0));
  EXPECT_TRUE(d.ShareBind(d.channels[0].binds[0], SnfData::kBothChannels));  // shares nothing
  ASSERT_EQ(d.channels[1].bindCount, 1u);
  EXPECT_EQ(d.channels[1].binds[0].id, 42u | SnfData::kRunTimeId);
  EXPECT_EQ(d.FindBind(42u | SnfData::kRunTimeId, 1), &d.channels[1].binds[0]);
  // The search stays within the given channel: id 41 exists, but only on channel 0.
  EXPECT_EQ(d.FindBind(41, 1), nullptr);
  EXPECT_EQ(d.channels[0].binds[0].bind->uses, 2u);
  d.channels[1].areas = new u32[2]{3, 8};
  d.channels[1].areaCount = 2;
  u32 index = 0;
  EXPECT_EQ(d.FindArea(8, 1, &index), &d.channels[1].areas[1]);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(d.FindArea(9, 1, &index), nullptr);
  // A failed search leaves the index at the area count, here 2, so it must not be used without
  // checking the returned pointer.
  EXPECT_EQ(index, 2u);
}

}  // namespace
