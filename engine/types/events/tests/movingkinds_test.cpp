// The rotation, scale, three-angle, parameter and attach tracks: segments evaluated on pool
// objects and a recording modifier, the reference matrices (bones of the owner's skeleton),
// sets read in both byte orders, and a set of every moving kind advanced without allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/tblmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/types/events/attachkind.h"
#include "engine/types/events/parameterkinds.h"
#include "engine/types/events/transformkinds.h"
#include "engine/world/tests/worldreferencefixture.h"
#include "keel/memory/ref32.h"
#include "tools/pack/eventtrackwriter.h"

namespace moving {

// The one key the tests in this namespace file their sets under. A later write replaces the
// earlier bytes, so a test loads, checks and releases one set before it makes the next.
constexpr u32 kSetKey = 0x00900005;
// At 0.1 s a tick, keys 10 ticks apart are one second apart.
constexpr f32 kTick = 0.1f;

// Remembers the last parameter written and counts the writes; allocates nothing.
class RecordingModifier : public Modifier {
 public:
  // Each override passes its own letter to Note and then fills the matching field through the
  // returned reference, so a check of what tells which setter the track called, not just which
  // number arrived.
  void SetFloatProperty(u64 id, f32 v) override { Note(id, 'f').f = v; }
  void SetIntProperty(u64 id, s64 v, u32) override { Note(id, 'i').i = v; }
  void SetVectorProperty(u64 id, const mth::Vector3* v) override { Note(id, 'v').v = *v; }
  struct Write {
    u64 id = 0;
    char what = 0;
    f32 f = 0.0f;
    s64 i = 0;
    mth::Vector3 v = {0, 0, 0};
  };
  Write last;
  u32 writes = 0;

 private:
  Write& Note(u64 id, char what) {
    ++writes;
    // The whole record is cleared before the new write is noted, so a value left by an earlier
    // write of another type cannot satisfy a later check.
    last = {};
    last.id = id;
    last.what = what;
    return last;
  }
};

// Tracks end through their own Destroy() and not through delete. The tests that hand a track to a
// resource with AddTrack keep a raw pointer, so that this deleter does not end a track the set
// still uses.
struct TrackDeleter {
  void operator()(EventTrack* t) const { t->Destroy(); }
};
using TrackPtr = std::unique_ptr<EventTrack, TrackDeleter>;

// The cast is unchecked: Track has to be the class that belongs to the kind given to Make.
template <class Track>
Track* As(const TrackPtr& t) {
  return static_cast<Track*>(t.get());
}

// The argument is copied once, so an expression with side effects or a temporary is evaluated a
// single time. As a macro it reports the failing line of the test itself, which a helper function
// would not.
#define EXPECT_VECTOR(v, X, Y, Z)  \
  do {                            \
    const mth::Vector3 at = (v);  \
    EXPECT_NEAR(at.x, X, 1e-4f);  \
    EXPECT_NEAR(at.y, Y, 1e-4f);  \
    EXPECT_NEAR(at.z, Z, 1e-4f);  \
  } while (0)

// Just the upper 3 by 3 part is compared. The translation in row 3 is left out, so a placed matrix
// can be held against a pure rotation; tests that care about the position check it separately.
void ExpectMatrixNear(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-4f) << "row " << r << " column " << c;
}

// A quaternion holds half the angle, hence 360 and not 180 in the conversion to radians. For 90
// degrees half is 0.7854 and the result is (0, 0, 0.7071, 0.7071).
mth::Quaternion AboutZ(f32 degrees) {
  const f32 half = degrees * 3.14159265f / 360.0f;
  return {0.0f, 0.0f, std::sin(half), std::cos(half)};
}

mth::Matrix44 MatrixOf(const mth::Quaternion& q) {
  mth::Matrix44 m;
  q.ToMatrix(m);
  return m;
}

class MovingKindsTest : public SkeletonWorldFixture {
 protected:
  void SetUp() override {
    SkeletonWorldFixture::SetUp();
    mth::InitTables();
    RegisterTransformEventKinds();
    big::SetInterface(&files);
  }
  // The player lets go of its set first, while the kinds and the file interface the test ran with
  // are still in place. The kind table and the key replacers are static and outlive the fixture,
  // so they are emptied by hand; otherwise the next test would start with these registrations.
  void TearDown() override {
    player.Release();
    big::SetInterface(nullptr);
    for (u32 kind : {2u, 3u, 4u, 7u, 8u, 9u, 14u, 20u}) EventTrackKinds::Register(kind, nullptr);
    EventTrackPlayer::s_KeyReplacers[2] = nullptr;
    SkeletonWorldFixture::TearDown();
  }
  // A track of the kind with keys at the ticks.
  static TrackPtr Make(u32 kind, std::initializer_list<u16> times) {
    // The number of times fixes the number of keys, and the times are ticks. Everything else stays
    // as the track creates it, and several tests build on that: an untouched rotation or scale key
    // counts as identity, an untouched vector as zero.
    TrackPtr track(CreateEventKeyTrack(kind, static_cast<u32>(times.size())));
    EXPECT_NE(track, nullptr);
    u32 i = 0;
    for (u16 t : times) track->GetKey(i++)->time = t;
    return track;
  }
  // Triggers key i of the track at progress p through a one-second segment (end 0: no length).
  void Trigger(EventTrack& track, GameObject* target, Modifier* modifier, u16 i, f32 p, f32 end = 1.0f) {
    // A fresh state for each call, so nothing carries over from one trigger to the next and the
    // order of cases does not matter. The time is p * end: a p of 0.25 with an end of 1 gives 0.25
    // s, while an end of 0 gives time 0 whatever p is. A p outside 0 to 1 is passed on as it is,
    // which the clamping cases rely on.
    TrackState state;
    state.target = target;
    state.targetModifier = modifier;
    state.keyIndex = i;
    state.end = end;
    state.time = p * end;
    track.TriggerKey(&player, &state, 0.0f);
  }
  // The loader is called directly with a slot made here, so each call reads the bytes just
  // written. The caller gets the set and has to release it.
  EventTrackSet* Load(const pack::EventTrackSetWriter& writer) {
    files.files[kSetKey] = writer.Write();
    loa::RequestSlot slot = {kSetKey, 0, nullptr, &LoadEventTrackSet};
    return static_cast<EventTrackSet*>(LoadEventTrackSet(&slot));
  }
  // The payload writes its fields through OrderedBytes, so one lambda serves both byte orders. It
  // has to write exactly the fields the kind reads in the chosen version, because the following
  // key begins right after them.
  static pack::EventKeySource KeySource(u16 delta, u16 flags, std::function<void(pack::OrderedBytes&)> payload) {
    pack::EventKeySource key;
    key.flags = flags;
    key.delta = delta;
    key.payload = std::move(payload);
    return key;
  }
  static pack::EventTrackSetWriter OneTrack(u32 kind, std::vector<pack::EventKeySource> keys, u32 version, bool big) {
    pack::EventTrackSetWriter writer;
    writer.tick = kTick;
    writer.version = version;
    writer.bigEndian = big;
    pack::EventTrackSource track;
    track.kind = kind;
    track.keys = std::move(keys);
    writer.tracks = {track};
    return writer;
  }

  FakeBigFiles files;
  EventTrackPlayer player;
};

TEST_F(MovingKindsTest, RotationSnapsNearTheEndsAndTurnsBetween) {
  TrackPtr track = Make(RotationKey::kKind, {0, 10, 20});
  As<RotationTrack>(track)->keys[1].rotation = AboutZ(90.0f);
  GameObject* target = MakeObject();
  struct Case {
    f32 p, end;
    f32 degrees;
  } cases[] = {{0.00005f, 1.0f, 0.0f}, {0.99995f, 1.0f, 90.0f}, {0.5f, 1.0f, 45.0f}, {0.5f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    // The target is turned away to -30 degrees, a result no case expects, so a trigger that wrote
    // nothing would fail instead of passing on the previous case's rotation.
    target->SetGlobalRotation(MatrixOf(AboutZ(-30.0f)), true, true);
    Trigger(*track, target, nullptr, 0, c.p, c.end);
    ExpectMatrixNear(target->GetWorldTransform()->rotation, MatrixOf(AboutZ(c.degrees)));
  }
  // The last segment turns back towards key 0.
  Trigger(*track, target, nullptr, 1, 0.5f);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, MatrixOf(AboutZ(45.0f)));
}

TEST_F(MovingKindsTest, ScaleBlendsEveryElementAndKeepsTheReferenceScale) {
  TrackPtr track = Make(ScaleKey::kKind, {0, 10, 20});
  auto& to = As<ScaleTrack>(track)->keys[1].scale;
  const f32 shear[3][3] = {{3, 1, 0}, {0, 5, 0}, {0, 0, 7}};
  std::memcpy(to, shear, sizeof shear);
  track->flags |= EventTrack::kRelativeToTarget;
  GameObject* target = MakeObject();
  mth::Matrix44 twice;
  twice.SetScale({2, 2, 2});
  target->SetGlobalScale(twice, true, true);
  // The order matters: the initial placement is recorded while the scale is 2, and only then is
  // the current scale set back to 1. The factor 2 in the results can therefore come from nothing
  // but the recorded placement.
  target->SetKeepInitialTransform(true);
  target->SetGlobalScale(mth::Matrix44::Identity(), true, true);
  Trigger(*track, target, nullptr, 0, 0.5f);
  mth::Matrix44 s;
  target->GetWorldTransform()->GetScaleMatrix(s);
  // Halfway between identity and the key's matrix, then doubled: the first element is (1 + 3) / 2
  // * 2 = 4, the shear (0 + 1) / 2 * 2 = 1, and the other two diagonal elements 6 and 8.
  const f32 expected[3][3] = {{4, 1, 0}, {0, 6, 0}, {0, 0, 8}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.m[r][c], expected[r][c], 1e-4f) << r << c;
  // Beyond 0.9999 the next key's matrix, doubled.
  Trigger(*track, target, nullptr, 0, 0.99995f);
  target->GetWorldTransform()->GetScaleMatrix(s);
  EXPECT_NEAR(s.m[0][1], 2.0f, 1e-4f);
  EXPECT_NEAR(s.m[2][2], 14.0f, 1e-4f);
}

TEST_F(MovingKindsTest, AngleChannelsByInterpolation) {
  struct Case {
    u32 interpolation;
    f32 expected;
  } cases[] = {{1, 45.0f}, {2, 0.0f}, {3, 45.0f}, {9, 0.0f}};
  TrackPtr track = Make(ChannelKey::kKind, {0, 10, 20});
  auto& keys = As<ChannelTrack>(track)->keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpolation);
    // The numbers are chosen so that modes 1 and 3 agree: taken as the four values of a cubic
    // Bezier curve, 0, 30, 60 and 90 are evenly spaced, and at one half they give (0 + 3 * 30 + 3
    // * 60 + 90) / 8 = 45, the same as the straight line. Mode 2 and the unknown mode 9 give 0,
    // the value of key 0.
    keys[0].channels[0] = {0.0f, 30.0f, 60.0f, c.interpolation};
    keys[1].channels[0] = {90.0f, 0.0f, 0.0f, 1};
    TrackState state;
    state.end = 1.0f;
    state.time = 0.5f;
    mth::Vector3 angles;
    ASSERT_TRUE(As<ChannelTrack>(track)->SegmentAngles(state, &angles));
    EXPECT_NEAR(angles.x, c.expected, 1e-4f);
  }
  // The trigger turns the target by the three angles; the last segment holds key 1's.
  keys[0].channels[0] = {0.0f, 0.0f, 0.0f, 1};
  // Channel 0 of key 1 still holds the 90 written by the loop above, so halfway both the first and
  // the third angle are 45 and the second stays 0.
  keys[1].channels[2] = {90.0f, 0.0f, 0.0f, 1};
  GameObject* target = MakeObject();
  Trigger(*track, target, nullptr, 0, 0.5f);
  mth::Quaternion q;
  q.FromEulerDegrees(45.0f, 0.0f, 45.0f);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, MatrixOf(q));
  // Unlike a rotation track, which heads back to key 0 here and would be halfway at 45, the angles
  // stay at key 1's 90 for the whole segment.
  Trigger(*track, target, nullptr, 1, 0.5f);
  q.FromEulerDegrees(90.0f, 0.0f, 90.0f);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, MatrixOf(q));
}

TEST_F(MovingKindsTest, ReferenceMatricesFollowTheOwnersBonesOrTheFather) {
  GameObject* owner = MakeObject({10, 0, 0});
  SklModifier* skeleton = AddSkeleton(owner);
  const u32 ids[2] = {0x100, 0x200};
  const s32 fathers[2] = {-1, 0};
  mth::Matrix44 local[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  auto* data = new SkeletonData;
  ASSERT_TRUE(data->Build(2, ids, fathers, local));
  skeleton->SetSkeletonData(data);
  skeleton->flags |= Modifier::kActiveApply;
  GameObject* boneObject = MakeObject({0, 0, 5});
  // Bone 0x100 gets an object and bone 0x200 deliberately none, which separates the first case
  // below from the third.
  ASSERT_TRUE(skeleton->SetBoneObject(0x100, boneObject));
  GameObject* father = MakeObject({0, 50, 0});
  GameObject* target = MakeObject();
  // The father stands at y = 50, away from the owner and the bone's object, so the transformed
  // point tells which of the three the matrix was taken from.
  ASSERT_TRUE(target->CreateLink(father, father));

  TrackPtr track = Make(PositionKey::kKind, {0, 10});
  PositionKey& key = As<PositionTrack>(track)->keys[0];
  key.flags = InterpolatedKey::kBoneRelative;
  TrackState state;
  state.target = target;
  struct Case {
    const char* name;
    GameObject* owner;
    u32 bone;
    mth::Vector3 expected;
  } cases[] = {
      {"the bone's object", owner, 0x100, {1, 0, 5}},
      {"the owner itself", owner, InterpolatedKey::kNoBone, {11, 0, 0}},
      {"a bone without object: the father", owner, 0x200, {1, 50, 0}},
      {"no owner skeleton: the father", father, 0x100, {1, 50, 0}},
  };
  mth::Matrix44 m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key.boneId = c.bone;
    track->GetReferenceMatrix(c.owner, &state, 0, &m);
    EXPECT_VECTOR(mth::TransformPoint({1, 0, 0}, m), c.expected.x, c.expected.y, c.expected.z);
  }
  // With the link gone there is no father to fall back on. The object passed as owner still stands
  // at y = 50 but has no skeleton, and the point comes back unchanged: the result is identity and
  // not that owner's placement.
  target->DestroyLink(false, false);
  track->GetReferenceMatrix(father, &state, 0, &m);
  EXPECT_VECTOR(mth::TransformPoint({1, 0, 0}, m), 1, 0, 0);
  // Without the key flag, track flag 0x8000 places relative to the owner's initial placement.
  key.flags = 0;
  track->flags |= EventTrack::kRelativeToOwner;
  // Records the placement the owner has at this moment, (10, 0, 0), which is why the point (1, 0,
  // 0) lands at 11.
  owner->SetKeepInitialTransform(true);
  track->GetReferenceMatrix(owner, &state, 0, &m);
  EXPECT_VECTOR(mth::TransformPoint({1, 0, 0}, m), 11, 0, 0);
}

TEST_F(MovingKindsTest, ABoneCarryingTheTargetFollowsItsMovesAndTurns) {
  // A carrier turned about Z with a root bone and a bone under it, which carries the target.
  GameObject* carrier = MakeObject({5, 0, 0});
  carrier->SetGlobalRotation(MatrixOf(AboutZ(40.0f)), true, true);
  SklModifier* skeleton = AddSkeleton(carrier);
  const u32 ids[2] = {0x100, 0x200};
  const s32 fathers[2] = {-1, 0};
  mth::Matrix44 local[2] = {MatrixOf(AboutZ(20.0f)), mth::Matrix44::Identity()};
  local[0].SetRow(3, {1, 0, 0}, 1.0f);
  local[1].SetRow(3, {0, 2, 0}, 1.0f);
  auto* data = new SkeletonData;
  ASSERT_TRUE(data->Build(2, ids, fathers, local));
  skeleton->SetSkeletonData(data);
  skeleton->flags |= Modifier::kActiveApply;
  auto* table = new TblObjectTable;
  table->owner = carrier;
  ASSERT_TRUE(carrier->InsertModifier(table));
  table->SetSkeleton(skeleton);
  table->flags |= Modifier::kActiveApply;
  GameObject* target = MakeObject();
  table->CreateLink(0x200, target);
  ASSERT_NE(target->attachment, nullptr);

  TrackPtr moves = Make(PositionKey::kKind, {0, 10});
  As<PositionTrack>(moves)->keys[0].point = {7, 8, 9};
  // A copy, taken before the trigger, so that the comparison below is against the old local
  // matrix. The bone's translation does change; ExpectMatrixNear leaves that row out.
  const mth::Matrix44 before = skeleton->GetBoneLocalMatrix(1);
  Trigger(*moves, target, nullptr, 0, 0.0f);
  mth::Matrix44 global;
  skeleton->GetBoneGlobalMatrix(1, global);
  EXPECT_VECTOR(global.GetRow(3), 7, 8, 9);
  ExpectMatrixNear(skeleton->GetBoneLocalMatrix(1), before);  // the rotation rows are kept

  TrackPtr turns = Make(RotationKey::kKind, {0, 10});
  // The key gives a world rotation, while the bone sits under a root turned by 20 degrees on a
  // carrier turned by 40. To end at -75 in the world the bone's local turn has to become -75 - 60
  // = -135 degrees, so writing the key's value straight into the local matrix would not pass.
  As<RotationTrack>(turns)->keys[0].rotation = AboutZ(-75.0f);
  Trigger(*turns, target, nullptr, 0, 0.0f);
  skeleton->GetBoneGlobalMatrix(1, global);
  ExpectMatrixNear(global, MatrixOf(AboutZ(-75.0f)));
  EXPECT_VECTOR(global.GetRow(3), 7, 8, 9);

  // The target hangs on the bone through this table, so the link is cleared while the table still
  // exists. The table is then taken out of the carrier before it is destroyed, so the carrier is
  // not left with a pointer to it.
  table->ClearLinks();
  carrier->RemoveModifier(table);
  table->Destroy(1);
}

TEST_F(MovingKindsTest, ParameterKindsWriteTheTargetModifier) {
  GameObject* owner = MakeObject();
  auto* recorder = Attach(owner, new RecordingModifier);
  // Key values are raw 32-bit words shared by the float, colour and vector kinds, so the bits of
  // the float are copied in; a plain assignment would convert 1.0f to the integer 1.
  auto floats = [](ParameterTrack& t, std::initializer_list<f32> values) {
    u32 i = 0;
    for (f32 v : values) std::memcpy(&t.keys[i++].words[0], &v, 4);
  };
  TrackPtr f = Make(ParameterKey::kFloatKind, {0, 10, 20, 30});
  f->paramId = 0x1234;
  // The 100 in key 3 is there for the last case: from key 2 halfway to key 0 is (5 + 1) / 2 = 3,
  // while heading for key 3 would give 52.5.
  floats(*As<ParameterTrack>(f), {1.0f, 3.0f, 5.0f, 100.0f});
  auto& k0 = As<ParameterTrack>(f)->keys[0];
  struct Case {
    const char* name;
    u16 flags;
    u16 key;
    f32 p;
    f32 expected;
  } cases[] = {
      {"linear", 0, 0, 0.25f, 1.5f},
      {"step inside the segment", ParameterKey::kStep, 0, 0.9999f, 1.0f},
      {"step at the next boundary", ParameterKey::kStep, 1, 0.0f, 3.0f},
      {"cubic at 0", ParameterKey::kBezier, 0, 0.0f, 1.0f},
      {"cubic at 1", ParameterKey::kBezier, 0, 1.0f, 3.0f},
      {"last segment towards key 0", 0, 2, 0.5f, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < 3; ++i) As<ParameterTrack>(f)->keys[i].flags = c.flags;
    // A float uses just the first component of each control point. The 9s in the others would show
    // if the wrong component were read.
    k0.controlPoints[0] = {1.0f, 9, 9};
    k0.controlPoints[1] = {3.0f, 9, 9};
    Trigger(*f, nullptr, recorder, c.key, c.p);
    EXPECT_EQ(recorder->last.what, 'f');
    EXPECT_EQ(recorder->last.id, 0x1234u);
    EXPECT_NEAR(recorder->last.f, c.expected, 1e-5f);
  }
  // A segment of no length writes the current value.
  As<ParameterTrack>(f)->keys[0].flags = 0;
  Trigger(*f, nullptr, recorder, 0, 0.5f, 0.0f);
  EXPECT_EQ(recorder->last.f, 1.0f);

  TrackPtr colour = Make(ParameterKey::kColourKind, {0, 10, 20});
  As<ParameterTrack>(colour)->keys[0].words[0] = 0x10203040;
  As<ParameterTrack>(colour)->keys[1].words[0] = 0xF0E0D0C0;
  // At 0.01 the packed colour of key 0 has to arrive unchanged. A plain blend would already show
  // here: the top byte goes from 0x10 to 0xF0, and one hundredth of those 224 steps is about 2.
  Trigger(*colour, nullptr, recorder, 0, 0.01f);
  EXPECT_EQ(recorder->last.what, 'i');
  EXPECT_EQ(recorder->last.i, 0x10203040);
  Trigger(*colour, nullptr, recorder, 0, 0.99f);
  // The literal is unsigned, so it widens to a positive 64-bit number. A colour passed on through
  // a signed 32-bit value would arrive negative and fail.
  EXPECT_EQ(recorder->last.i, s64(0xF0E0D0C0));

  TrackPtr vector = Make(ParameterKey::kVectorKind, {0, 10, 20});
  for (u32 c = 0; c < 3; ++c) {
    const f32 v = 2.0f * static_cast<f32>(c + 1);
    std::memcpy(&As<ParameterTrack>(vector)->keys[1].words[c], &v, 4);
  }
  // Key 0 is zero and key 1 is (2, 4, 6). Progress 2 and -1 lie outside the segment and have to be
  // clamped to its ends, giving scales of 1 and 0 rather than an extrapolated vector.
  for (const auto& [p, scale] : {std::pair{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}}) {
    SCOPED_TRACE(p);
    Trigger(*vector, nullptr, recorder, 0, p);
    EXPECT_EQ(recorder->last.what, 'v');
    EXPECT_VECTOR(recorder->last.v, 2 * scale, 4 * scale, 6 * scale);
  }
  // The count is compared because last would still hold the values of the previous write. The
  // target passed here is the object carrying the recorder, so the test also shows that the track
  // does not look the modifier up on the target.
  const u32 writes = recorder->writes;
  Trigger(*vector, owner, nullptr, 0, 0.5f);
  EXPECT_EQ(recorder->writes, writes) << "no target modifier, no write";
}

TEST_F(MovingKindsTest, AttachCopiesTheChannelsOfItsModeAndResets) {
  GameObject* source = MakeObject({5, 6, 7});
  source->SetGlobalRotation(MatrixOf(AboutZ(90.0f)), true, true);
  GameObject* target = MakeObject({1, 1, 1});
  target->SetKeepInitialTransform(true);
  TrackPtr track = Make(AttachKey::kKind, {0, 10});
  AttachTrack& attach = *As<AttachTrack>(track);
  AttachKey& key = attach.keys[0];
  key.object = Keel::ToRef32(source);
  // The key's object is set by hand above, so the track is marked as resolved and uses that
  // reference as it stands.
  attach.resolved = true;

  key.mode = AttachKey::kPosition;
  Trigger(*track, target, nullptr, 0, 0.5f);
  EXPECT_VECTOR(target->GetWorldTransform()->position, 5, 6, 7);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, mth::Matrix44::Identity());
  // The offset first: one unit along the source's turned X axis.
  key.mode = AttachKey::kPosition | AttachKey::kOffset;
  // The offset is applied in the source's space before the source's placement. It therefore moves
  // the target along the source's turned X axis by turnedX, and not by one unit along the world's
  // X.
  key.offset.position = {1, 0, 0};
  Trigger(*track, target, nullptr, 0, 0.5f);
  const mth::Vector3 turnedX = mth::TransformVector({1, 0, 0}, MatrixOf(AboutZ(90.0f)));
  EXPECT_VECTOR(target->GetWorldTransform()->position, 5 + turnedX.x, 6 + turnedX.y, 7);
  key.mode = AttachKey::kRotation;
  Trigger(*track, target, nullptr, 0, 0.5f);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, MatrixOf(AboutZ(90.0f)));

  // With a bone id the source is that bone of the object's active skeleton; a bone the skeleton
  // lacks, or an object without skeleton, does nothing.
  key.mode = AttachKey::kPosition;
  key.boneId = 0x200;
  // The target is put somewhere no source would place it. If it still stands at (2, 2, 2) after
  // the trigger, the track left it alone; the source has no skeleton yet at this point.
  target->SetGlobalPosition({2, 2, 2}, true, true);
  Trigger(*track, target, nullptr, 0, 0.5f);
  EXPECT_VECTOR(target->GetWorldTransform()->position, 2, 2, 2);
  SklModifier* skeleton = AddSkeleton(source);
  const u32 ids[2] = {0x100, 0x200};
  const s32 fathers[2] = {-1, 0};
  mth::Matrix44 local[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  local[1].SetRow(3, {0, 3, 0}, 1.0f);
  auto* data = new SkeletonData;
  ASSERT_TRUE(data->Build(2, ids, fathers, local));
  skeleton->SetSkeletonData(data);
  skeleton->flags |= Modifier::kActiveApply;
  // Bone 0x200 stands 3 up the source's turned Y axis.
  const mth::Vector3 up = mth::TransformVector({0, 3, 0}, MatrixOf(AboutZ(90.0f)));
  Trigger(*track, target, nullptr, 0, 0.5f);
  EXPECT_VECTOR(target->GetWorldTransform()->position, 5 + up.x, 6 + up.y, 7);
  key.boneId = 0x300;
  target->SetGlobalPosition({2, 2, 2}, true, true);
  Trigger(*track, target, nullptr, 0, 0.5f);
  EXPECT_VECTOR(target->GetWorldTransform()->position, 2, 2, 2);

  // A reset without a state has to be accepted as well. The second call, with the target in its
  // state, brings back the placement recorded at the top of the test: position (1, 1, 1) without
  // rotation.
  attach.ResetTarget(&player, nullptr);
  TrackState state;
  state.target = target;
  attach.ResetTarget(&player, &state);
  EXPECT_VECTOR(target->GetWorldTransform()->position, 1, 1, 1);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, mth::Matrix44::Identity());
}

TEST_F(MovingKindsTest, ThePlayerReplacesTheObjectsOfAttachKeys) {
  GameObject* owner = MakeObject();
  GameObject* old = MakeObject();
  GameObject* renewed = MakeObject();
  auto* attach = static_cast<AttachTrack*>(CreateEventKeyTrack(AttachKey::kKind, 3));
  ASSERT_NE(attach, nullptr);
  for (u32 k = 0; k < 3; ++k) attach->keys[k].object = Keel::ToRef32(old);
  attach->keys[2].flags = EventKey::kEndMarker;  // end markers are left alone
  attach->resolved = true;
  auto* set = new EventTrackResource;
  ASSERT_TRUE(set->AddTrack(attach));
  ASSERT_TRUE(player.Bind(owner, set, 1, nullptr));
  // The player reaches the track through the bound set, so Bind has to come first. The replacement
  // goes by the object a key holds, and key 2 keeps the old one just because it is an end marker.
  player.ReplaceObject(old, renewed);
  EXPECT_EQ(attach->keys[0].object, Keel::ToRef32(renewed));
  EXPECT_EQ(attach->keys[1].object, Keel::ToRef32(renewed));
  EXPECT_EQ(attach->keys[2].object, Keel::ToRef32(old));
}

TEST_F(MovingKindsTest, AttachInterpolatesEachChannelBetweenTheKeysCarryingIt) {
  GameObject* a = MakeObject({0, 0, 0});
  GameObject* b = MakeObject({100, 0, 0});
  b->SetGlobalRotation(MatrixOf(AboutZ(90.0f)), true, true);
  GameObject* c = MakeObject({20, 0, 0});
  GameObject* target = MakeObject({3, 3, 3});
  TrackPtr track = Make(AttachKey::kKind, {0, 10, 20, 30});
  AttachTrack& attach = *As<AttachTrack>(track);
  attach.resolved = true;
  const struct {
    GameObject* object;
    u32 mode;
  } keys[] = {{a, 0x24}, {b, 0x28}, {c, 0x24}, {a, 0x24}};
  for (u32 i = 0; i < 4; ++i) {
    attach.keys[i].object = Keel::ToRef32(keys[i].object);
    attach.keys[i].mode = keys[i].mode;
  }
  // The track is not part of this set; the set is bound for its tick. With 0.1 s a tick, key 0 at
  // tick 0 and key 2 at tick 20 lie 2 s apart, a length that cannot come from the 1 s end in
  // Trigger's state.
  EventTrackResource* set = new EventTrackResource;
  set->tick = kTick;
  player.Bind(target, set, 1, nullptr);
  // At 0.5 s of the 2 s from key 0 to key 2: a quarter of the way from A to C; the rotation from
  // key 1 (the first carrying it) without an end; the scale nobody carries is kept.
  Trigger(*track, target, nullptr, 0, 0.5f);
  // Key 1 carries no position, so the segment runs from A at x = 0 to C at x = 20 and gives 20 *
  // 0.5 / 2 = 5. Had B at x = 100 been taken as its end, x would be far larger.
  EXPECT_VECTOR(target->GetWorldTransform()->position, 5, 0, 0);
  ExpectMatrixNear(target->GetWorldTransform()->rotation, MatrixOf(AboutZ(90.0f)));
  EXPECT_FALSE(target->GetWorldTransform()->IsScaled());
}

TEST_F(MovingKindsTest, KeysReadInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Rotation and scale values after their (absent) path and curve.
    EventTrackSet* set = Load(OneTrack(RotationKey::kKind,
                                       {KeySource(10, 0, [](pack::OrderedBytes& b) {
                                          for (f32 v : {0.1f, 0.2f, 0.3f, 0.9f}) b.F32(v);
                                        }),
                                        KeySource(0, 0, [](pack::OrderedBytes& b) {
                                          for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f}) b.F32(v);
                                        })},
                                       36, big));
    ASSERT_NE(set, nullptr);
    const RotationKey& r = static_cast<const RotationKey&>(*set->tracks[0]->GetKey(0));
    EXPECT_EQ(r.rotation.y, 0.2f);
    EXPECT_EQ(r.rotation.w, 0.9f);
    set->Release();

    set = Load(OneTrack(ScaleKey::kKind,
                        {KeySource(10, 0,
                                   [](pack::OrderedBytes& b) {
                                     // The elements are numbered in file order, so the checks
                                     // prove the layout row by row: [1][2] is element 1 * 3 + 2 =
                                     // 5 and [2][0] is element 6.
                                     for (int i = 0; i < 9; ++i) b.F32(static_cast<f32>(i));
                                   }),
                         KeySource(0, 0, [](pack::OrderedBytes& b) {
                           for (int i = 0; i < 9; ++i) b.F32(1.0f);
                         })},
                        36, big));
    ASSERT_NE(set, nullptr);
    const ScaleKey& s = static_cast<const ScaleKey&>(*set->tracks[0]->GetKey(0));
    EXPECT_EQ(s.scale[1][2], 5.0f);
    EXPECT_EQ(s.scale[2][0], 6.0f);
    set->Release();

    // Channels: interpolation, value and tangents each; a holding key reads constant channels.
    auto channels = [](pack::OrderedBytes& b) {
      for (u32 c = 0; c < 3; ++c) {
        b.U32(3);
        for (f32 v : {10.0f * c, 1.0f, 2.0f}) b.F32(v);
      }
    };
    set = Load(OneTrack(ChannelKey::kKind, {KeySource(10, 0, channels), KeySource(0, ChannelKey::kHold, channels)}, 36,
                        big));
    ASSERT_NE(set, nullptr);
    const auto& c0 = static_cast<const ChannelKey&>(*set->tracks[0]->GetKey(0));
    const auto& c1 = static_cast<const ChannelKey&>(*set->tracks[0]->GetKey(1));
    EXPECT_EQ(c0.channels[2].value, 20.0f);
    EXPECT_EQ(c0.channels[2].tangentB, 2.0f);
    EXPECT_EQ(c0.channels[1].interpolation, ChannelKey::kCubic);
    // The file holds 3, the cubic mode, for this channel too; the hold flag of the key overrides
    // it when the key is read.
    EXPECT_EQ(c1.channels[1].interpolation, ChannelKey::kConstant);
    set->Release();

    // Parameters: the control points only from version 33.
    for (const u32 version : {32u, 33u}) {
      auto parameter = [version](pack::OrderedBytes& b) {
        b.U32(0xAABBCCDD);
        b.F32(2.0f);
        b.F32(3.0f);
        // The payload is 12 bytes in version 32 and 36 in version 33. The checks below look at the
        // second key, which is read correctly only if the reader took exactly that many bytes for
        // the first.
        if (version > 32)
          for (f32 v : {4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f}) b.F32(v);
      };
      set = Load(OneTrack(ParameterKey::kColourKind, {KeySource(10, 0, parameter), KeySource(0, 0, parameter)}, version,
                          big));
      ASSERT_NE(set, nullptr) << version;
      const auto& p = static_cast<const ParameterKey&>(*set->tracks[0]->GetKey(1));
      EXPECT_EQ(p.Colour(), 0xAABBCCDDu);
      EXPECT_EQ(p.Float(2), 3.0f);
      EXPECT_EQ(p.controlPoints[1].z, version > 32 ? 9.0f : 0.0f);
      set->Release();
    }

    // Attach keys: the bone id in 16 bits and 2 skipped bytes in version 30, a word in 31; the
    // offset with mode 0x01.
    for (const u32 version : {30u, 31u}) {
      auto attach = [version](u32 mode) {
        return [version, mode](pack::OrderedBytes& b) {
          b.U32(0x00200077);
          if (version == 30) {
            // The two bytes after the id are filled with ones, so a reader that took them as part
            // of the id would not get 0x1234. The version 31 id needs more than 16 bits for the
            // opposite reason: a short read would lose its upper part.
            b.U16(0x1234);
            b.U16(0xFFFF);
          } else {
            b.U32(0x00011234);
          }
          b.U32(mode);
          if (!(mode & 1)) return;
          // Two identity matrices, as i % 5 is 0 at elements 0, 5, 10 and 15, then the position
          // and one more word: 144 bytes that are present just with mode bit 0x01. The first key
          // has them and the second does not, so the second key's mode comes out right only if all
          // of them were consumed.
          for (int m = 0; m < 2; ++m)
            for (int i = 0; i < 16; ++i) b.F32(i % 5 == 0 ? 1.0f : 0.0f);
          for (f32 v : {7.0f, 8.0f, 9.0f}) b.F32(v);
          b.U32(0);
        };
      };
      set = Load(OneTrack(AttachKey::kKind, {KeySource(10, 0, attach(0x05)), KeySource(0, 0, attach(0x0C))}, version,
                          big));
      ASSERT_NE(set, nullptr) << version;
      const auto& k0 = static_cast<const AttachKey&>(*set->tracks[0]->GetKey(0));
      const auto& k1 = static_cast<const AttachKey&>(*set->tracks[0]->GetKey(1));
      EXPECT_EQ(k0.object, 0x00200077u);
      EXPECT_EQ(k0.boneId, version == 30 ? 0x1234u : 0x00011234u);
      EXPECT_EQ(k0.offset.position.z, 9.0f);
      EXPECT_EQ(k1.mode, 0x0Cu);
      set->Release();
    }
  }
}

TEST_F(MovingKindsTest, AThousandAdvancesOfEveryKindAllocateNothing) {
  GameObject* owner = MakeObject();
  GameObject* source = MakeObject({4, 0, 0});
  auto* recorder = Attach(owner, new RecordingModifier);
  auto* set = new EventTrackResource;
  // The keys lie at ticks 0, 7 and 14, so a loop lasts 14 / 60 = 0.233 s. A thousand steps of
  // 0.013 s make 13 s, which takes each track through its wrap more than fifty times.
  set->tick = 1.0f / 60.0f;
  for (u32 kind : {2u, 3u, 4u, 14u, 7u, 8u, 9u, 20u}) {
    EventTrack* track = CreateEventKeyTrack(kind, 3);
    ASSERT_NE(track, nullptr);
    track->flags |= EventTrack::kLoops;
    for (u16 k = 0; k < 3; ++k) track->GetKey(k)->time = static_cast<u16>(k * 7);
    if (kind == AttachKey::kKind) {
      auto* attach = static_cast<AttachTrack*>(track);
      for (u32 k = 0; k < 3; ++k) attach->keys[k].object = Keel::ToRef32(source);
      attach->resolved = true;
    }
    ASSERT_TRUE(set->AddTrack(track));
  }
  ASSERT_TRUE(player.Bind(owner, set, 1, nullptr));
  // The states exist only once the set is bound, so the recorder can be put in just here, before
  // the first advance.
  for (u32 i = 0; i < player.StateCount(); ++i) player.State(i).targetModifier = recorder;
  // This step comes before the allocator starts to refuse, so that storage grown once on the first
  // move is not counted against the steady state.
  player.Advance(0.01f);  // first moves (the world's dirty lists)
  memtest::RefusingAllocator refusing;
  refusing.RefuseAfter(0);
  for (int i = 0; i < 1000; ++i) player.Advance(0.013f);
  refusing.Stop();
  EXPECT_EQ(refusing.Refused(), 0u);
  // The float, colour and vector tracks write to the recorder. One write each per advance, the
  // first one included, makes 3 * 1001 = 3003, so the limit also shows that the tracks kept
  // running rather than staying quiet and allocating nothing for that reason.
  EXPECT_GT(recorder->writes, 3000u);
}

}  // namespace moving

// --- Attach keys' objects through the world load -----------------------------------------------

namespace attachreferences {

using worldreferencetest::kReferenceCases;

class AttachReferences : public worldreferencetest::WorldReferenceTest {
 protected:
  void SetUp() override {
    WorldReferenceTest::SetUp();
    RegisterTransformEventKinds();
    // The object below carries an event modifier, so the type table has to know how to create one
    // before the world is loaded.
    EngineTypeTable::SetPrototypeFactory(EveModifier::kType, &EveModifier::CreatePrototype);
  }
  void TearDown() override {
    WorldReferenceTest::TearDown();
    for (u32 kind : {2u, 3u, 4u, 7u, 8u, 9u, 14u, 20u}) EventTrackKinds::Register(kind, nullptr);
    EventTrackPlayer::s_KeyReplacers[2] = nullptr;
  }
};

// An attach key naming a key no file provides keeps a stand-in with that key through the object
// sweep (its placement is read, not freed memory); the world's key and a sound bank's are refused
// by name and leave the key without an object.
TEST_P(AttachReferences, AKeyNamingAMissingKeyKeepsAStandInAndOtherKindsAreRefused) {
  const auto& c = GetParam();
  // Two files form the chain: the object's modifier names set 0x00900005, and the only key of that
  // set's attach track names the key of the case. The last word, 12, is mode 0x0C, which has no
  // offset bit, so no offset follows.
  GameObject* o = LoadWithModifier(
      EveModifier::kType,
      {{"0x00300180_e.wtx", "events\nset 0x00900005\n"},
       {"0x00900005_t.wtx", "trackset\ntrack 20\nkey 0\nword " + std::to_string(c.key) + " 255 12\n"}});
  ASSERT_NE(o, nullptr);
  auto* eve = static_cast<EveModifier*>(o->GetFirstActiveModifier(EveModifier::kType));
  ASSERT_NE(eve, nullptr);
  ASSERT_NE(eve->player.resource, nullptr);
  ASSERT_EQ(eve->player.resource->tracks.Count(), 1u);
  auto* attach = static_cast<AttachTrack*>(eve->player.resource->tracks[0]);
  ASSERT_EQ(attach->keys.Count(), 1u);
  GameObject* object = attach->KeyObject(attach->keys[0]);
  ObjectTransform source;
  if (c.standIn) {
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->key, c.key);
    EXPECT_FALSE(attach->Source(attach->keys[0], &source)) << "a stand-in has no placement";
  } else {
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(Refused(c.key));
  }
}
// The test runs once for each reference case, and the case's standIn decides which of the two
// outcomes is checked.
INSTANTIATE_TEST_SUITE_P(Keys, AttachReferences, ::testing::ValuesIn(kReferenceCases), worldreferencetest::CaseName);

}  // namespace attachreferences
