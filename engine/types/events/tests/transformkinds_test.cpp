// The position track read from sets the pack tool's writer makes (both byte orders, legacy
// versions) and played by the event-track player on pool objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/events/transformkinds.h"
#include "engine/types/pathcurve.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "tools/pack/curvewriter.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kSetKey = 0x00900003;
constexpr f32 kTick = 0.1f;  // keys 10 ticks apart: one-second segments

struct Point {
  f32 x, y, z;
};

// A key: flags, delta, then whatever comes before the point, then the point.
pack::EventKeySource PositionKeySource(u16 delta, Point p, u16 flags = 0,
                                       std::function<void(pack::OrderedBytes&)> before = {}) {
  pack::EventKeySource key;
  key.flags = flags;
  key.delta = delta;
  key.payload = [p, before](pack::OrderedBytes& b) {
    if (before) before(b);
    b.F32(p.x);
    b.F32(p.y);
    b.F32(p.z);
  };
  return key;
}

// A control-point path body: count, points, no time keys (fewer than three points).
std::function<void(pack::OrderedBytes&)> PathBody(std::initializer_list<Point> points) {
  std::vector<Point> kept(points);
  return [kept](pack::OrderedBytes& b) {
    b.U32(static_cast<u32>(kept.size()));
    for (const Point& p : kept) {
      b.F32(p.x);
      b.F32(p.y);
      b.F32(p.z);
    }
  };
}

class PositionTrackTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    RegisterTransformEventKinds();
    big::SetInterface(&files);
  }
  void TearDown() override {
    player.Release();
    big::SetInterface(nullptr);
    EventTrackKinds::Register(PositionKey::kKind, nullptr);
    WorldObjectsFixture::TearDown();
  }
  // The set the writer makes, read by the set loader; null when the loader refuses it.
  EventTrackSet* Load(const pack::EventTrackSetWriter& writer) {
    files.files[kSetKey] = writer.Write();
    loa::RequestSlot slot = {kSetKey, 0, nullptr, &LoadEventTrackSet};
    return static_cast<EventTrackSet*>(LoadEventTrackSet(&slot));
  }
  static pack::EventTrackSetWriter Writer(std::vector<pack::EventKeySource> keys, u16 trackFlags = 0x0100,
                                          u32 targetIndex = 0xFFFF) {
    pack::EventTrackSetWriter writer;
    writer.tick = kTick;
    pack::EventTrackSource track;
    track.kind = PositionKey::kKind;
    track.flags = trackFlags;
    track.targetIndex = targetIndex;
    track.keys = std::move(keys);
    writer.tracks = {track};
    return writer;
  }
  // Binds the player to owner with the set and advances it by each step; the owner's position.
  mth::Vector3 Play(GameObject* owner, EventTrackSet* set, std::initializer_list<f32> steps) {
    EXPECT_TRUE(player.Bind(owner, set, 1, nullptr));
    for (f32 dt : steps) player.Advance(dt);
    return owner->GetWorldTransform()->position;
  }
  static const PositionKey& Key(const EventTrackSet& set, u32 i) {
    return static_cast<const PositionKey&>(*set.tracks[0]->GetKey(i));
  }
  FakeBigFiles files;
  EventTrackPlayer player;
};

#define EXPECT_POINT(v, X, Y, Z)          \
  do {                                    \
    const mth::Vector3 at = (v);          \
    EXPECT_NEAR(at.x, X, 1e-4f);          \
    EXPECT_NEAR(at.y, Y, 1e-4f);          \
    EXPECT_NEAR(at.z, Z, 1e-4f);          \
  } while (0)

// A position key whose point is not a finite number is damage: the set is refused by name; a
// large finite point still reads.
TEST_F(PositionTrackTest, AKeyWithANonFinitePointRefusesTheSet) {
  for (const f32 value : {-3.4e38f, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()}) {
    SCOPED_TRACE(value);
    const u32 refusedBefore = RefusedFileCount();
    EventTrackSet* set = Load(Writer({PositionKeySource(10, {0, 0, 0}), PositionKeySource(0, {1, value, 0})}));
    EXPECT_EQ(set != nullptr, std::isfinite(value));
    EXPECT_EQ(RefusedFileCount(), refusedBefore + (std::isfinite(value) ? 0 : 1));
    if (set) set->Release();
  }
}

TEST_F(PositionTrackTest, TheLastSegmentClosesOnTheFirstKeyWithAndWithoutLoop) {
  for (const u16 trackFlags : {u16(0x0100), u16(0x0300)}) {
    SCOPED_TRACE(trackFlags);
    EventTrackSet* set = Load(Writer({PositionKeySource(10, {0, 0, 0}), PositionKeySource(10, {10, 0, 0}),
                                      PositionKeySource(0, {100, 0, 0})},
                                     trackFlags));
    ASSERT_NE(set, nullptr);
    GameObject* owner = MakeObject();
    EXPECT_POINT(Play(owner, set, {0.25f}), 2.5f, 0, 0);
    player.Advance(1.0f);
    // From B back towards A, never towards C.
    EXPECT_POINT(owner->GetWorldTransform()->position, 7.5f, 0, 0);
    player.Release();
  }
}

TEST_F(PositionTrackTest, ControlPointsEasingAndTooShortPaths) {
  // A cubic path (0,0,0) -> (10,0,0) through (0,10,0) and (10,10,0) at 0.5; a path of one point
  // for a cubic moves in a straight line; a key eased by a curve that holds 0 until the end.
  pack::CurveDesc hold;
  hold.keys = {{0.0f, 0.0f, 0, 0, 0}, {1.0f, 1.0f, 0, 0, 0}};
  std::vector<u8> curveFile = pack::WriteCurveFile(hold);
  const std::vector<u8> curveBody(curveFile.begin() + 32, curveFile.end());
  struct Case {
    const char* name;
    u16 flags;
    std::function<void(pack::OrderedBytes&)> before;
    Point expected;
  } cases[] = {
      {"cubic", 0x0020,
       [](pack::OrderedBytes& b) {
         b.U32(2);
         PathBody({{0, 10, 0}, {10, 10, 0}})(b);
       },
       {5.0f, 7.5f, 0}},
      {"quadratic", 0x0020,
       [](pack::OrderedBytes& b) {
         b.U32(1);
         PathBody({{0, 10, 0}})(b);
       },
       {2.5f, 5.0f, 0}},
      {"cubic short of points", 0x0020,
       [](pack::OrderedBytes& b) {
         b.U32(2);
         PathBody({{0, 10, 0}})(b);
       },
       {5.0f, 0, 0}},
      {"eased", 0x0100, [curveBody](pack::OrderedBytes& b) { b.Raw(curveBody.data(), curveBody.size()); }, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventTrackSet* set = Load(Writer({PositionKeySource(10, {0, 0, 0}, c.flags, c.before),
                                      PositionKeySource(10, {10, 0, 0}), PositionKeySource(0, {0, 0, 0})}));
    ASSERT_NE(set, nullptr);
    EXPECT_POINT(Play(MakeObject(), set, {0.5f}), c.expected.x, c.expected.y, c.expected.z);
    player.Release();
  }
}

TEST_F(PositionTrackTest, FatheredTargetsMoveLocallyOthersByTheWorldsOffset) {
  const pack::EventTrackSetWriter writer =
      Writer({PositionKeySource(10, {2, 0, 0}), PositionKeySource(10, {2, 0, 0}), PositionKeySource(0, {2, 0, 0})});
  EventTrackSet* set = Load(writer);
  ASSERT_NE(set, nullptr);
  World world;
  world.loadingOffset = {0, 0, 100};
  GameObject* alone = MakeObject();
  alone->world = &world;
  EXPECT_POINT(Play(alone, set, {0.5f}), 2, 0, 100);
  alone->world = nullptr;
  player.Release();

  GameObject* father = MakeObject({0, 50, 0});
  GameObject* child = MakeObject();
  ASSERT_TRUE(child->CreateLink(father, father));
  child->world = &world;
  set = Load(writer);
  ASSERT_NE(set, nullptr);
  // A local position, without the world's offset.
  EXPECT_POINT(Play(child, set, {0.5f}), 2, 50, 0);
  child->world = nullptr;
  child->DestroyLink(false, false);
}

TEST_F(PositionTrackTest, ReferenceMatrices) {
  // Key flag 0x8000 places the point relative to the target's father (identity without one);
  // track flag 0x0400 relative to the target's initial placement.
  GameObject* father = MakeObject({0, 50, 0});
  GameObject* child = MakeObject();
  ASSERT_TRUE(child->CreateLink(father, father));
  EventTrackSet* bone = Load(Writer({PositionKeySource(10, {1, 0, 0}, 0x8000, [](pack::OrderedBytes& b) { b.U32(0); }),
                                     PositionKeySource(0, {1, 0, 0})}));
  ASSERT_NE(bone, nullptr);
  mth::Matrix44 m;
  TrackState state;
  state.target = child;
  bone->tracks[0]->GetReferenceMatrix(nullptr, &state, 0, &m);
  EXPECT_POINT(mth::TransformPoint({1, 0, 0}, m), 1, 50, 0);
  state.target = MakeObject();
  bone->tracks[0]->GetReferenceMatrix(nullptr, &state, 0, &m);
  EXPECT_POINT(mth::TransformPoint({1, 0, 0}, m), 1, 0, 0);
  bone->Release();
  child->DestroyLink(false, false);

  EventTrackSet* placed = Load(Writer({PositionKeySource(10, {1, 0, 0}), PositionKeySource(0, {1, 0, 0})}, 0x0500));
  ASSERT_NE(placed, nullptr);
  GameObject* target = MakeObject({0, 0, 7});
  target->SetKeepInitialTransform(true);
  ASSERT_NE(target->GetInitMatrix(), nullptr);
  EXPECT_POINT(Play(target, placed, {0.5f}), 1, 0, 7);
}

TEST_F(PositionTrackTest, AZeroLengthSegmentWritesTheCurrentPoint) {
  EventTrackSet* set = Load(Writer({PositionKeySource(0, {3, 0, 0}), PositionKeySource(10, {9, 0, 0}),
                                    PositionKeySource(0, {0, 0, 0})}));
  ASSERT_NE(set, nullptr);
  GameObject* owner = MakeObject({-1, -1, -1});
  ASSERT_TRUE(player.Bind(owner, set, 1, nullptr));
  TrackState& state = const_cast<TrackState&>(player.State(0));
  state.target = owner;
  set->tracks[0]->TriggerKey(&player, &state, 0.0f);
  EXPECT_POINT(owner->GetWorldTransform()->position, 3, 0, 0);
}

TEST_F(PositionTrackTest, LegacyVersionsInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 32: legacy flags 1, 2 and 4 give path types 1, 2 and 3; 3 gives none and the body
    // is skipped; the set's flag 0x8 makes the last key a header-only end marker.
    auto legacy = [](u32 l) {
      return [l](pack::OrderedBytes& b) {
        b.U32(l);
        PathBody({{0, 10, 0}, {10, 10, 0}})(b);
      };
    };
    pack::EventTrackSetWriter v32 =
        Writer({PositionKeySource(10, {0, 0, 0}, 0x0020, legacy(1)), PositionKeySource(10, {1, 0, 0}, 0x0020, legacy(2)),
                PositionKeySource(10, {2, 0, 0}, 0x0020, legacy(4)), PositionKeySource(10, {3, 0, 0}, 0x0020, legacy(3))});
    pack::EventKeySource last;
    v32.tracks[0].keys.push_back(last);
    v32.version = 32;
    v32.bigEndian = big;
    v32.flags = 0x8;
    EventTrackSet* set = Load(v32);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->tracks[0]->GetKeyCount(), 5u);
    for (u32 i = 0; i < 3; ++i) {
      ASSERT_NE(Key(*set, i).path, nullptr) << i;
      EXPECT_EQ(Key(*set, i).path->kind, i + 1);
      EXPECT_EQ(Key(*set, i).path->count, 2u);
      EXPECT_EQ(Key(*set, i).point.x, static_cast<f32>(i));
    }
    EXPECT_EQ(Key(*set, 3).path, nullptr) << "legacy flags naming no type keep no path";
    EXPECT_EQ(Key(*set, 3).point.x, 3.0f);
    EXPECT_EQ(Key(*set, 4).flags, EventKey::kEndMarker);
    set->Release();

    // Version 30: a bone-relative key skips 4 bytes after its legacy flags; version 31 does not.
    for (const u32 version : {30u, 31u}) {
      pack::EventTrackSetWriter old = Writer({PositionKeySource(10, {4, 5, 6}, 0x8000,
                                                                [version](pack::OrderedBytes& b) {
                                                                  b.U32(0);
                                                                  if (version == 30) b.U32(0xDEADBEEF);
                                                                }),
                                              PositionKeySource(0, {7, 8, 9})});
      old.version = version;
      old.bigEndian = big;
      set = Load(old);
      ASSERT_NE(set, nullptr) << version;
      EXPECT_EQ(Key(*set, 0).point.z, 6.0f) << version;
      EXPECT_EQ(Key(*set, 1).point.x, 7.0f) << version;
      set->Release();
    }
  }
}

TEST_F(PositionTrackTest, PathCountsPastTheDataAreRefused) {
  EXPECT_EQ(Load(Writer({PositionKeySource(10, {0, 0, 0}, 0x0020,
                                           [](pack::OrderedBytes& b) {
                                             b.U32(2);
                                             b.U32(0x10000000);
                                           }),
                         PositionKeySource(0, {0, 0, 0})})),
            nullptr);
}

}  // namespace
