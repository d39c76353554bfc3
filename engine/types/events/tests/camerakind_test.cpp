// The camera kind read from sets the pack tool's writer makes (both byte orders, every set
// version's layout) and played by the event-track player on a camera object.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <vector>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/events/camerakind.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kCameraSetKey = 0x00900031;
constexpr u32 kCameraReferenceKey = 0x00900032;
constexpr f32 kCameraTick = 0.1f;  // keys 10 ticks apart: one-second segments

// What a point key stores.
struct PointDesc {
  u16 flags = 0;
  u8 pointFlags = 0;
  f32 angles[3] = {0, 0, 0};
  f32 position[3] = {0, 0, 0};
  f32 focal = 1.0f;
  u32 reference = 0;  // key flag 0x8000 with this object key
  u32 recordVersion = 2;
  bool extended = false;  // 0xFFFF, key version 1, then the mode
  u32 legacyG = 1;        // set version 32, record 1: whether the bone word follows
};

// A point key in the set version's layout.
pack::EventKeySource PointKey(u16 delta, u32 version, PointDesc d) {
  pack::EventKeySource key;
  key.delta = delta;
  // The flag follows from the reference, so the key's flags and the reference words in the payload
  // cannot disagree.
  key.flags = static_cast<u16>(d.flags | (d.reference ? CameraKey::kReferenced : 0));
  const u16 flags = key.flags;
  // Captured by value, because the payload can run after this function has returned and its locals
  // are gone.
  key.payload = [version, d, flags](pack::OrderedBytes& p) {
    if (d.extended) {
      p.U16(0xFFFF);
      p.U32(1);
    }
    p.U16(CameraKey::kPoint);
    p.data.push_back(0xEE);  // skipped
    // Below set version 33 the point flags come before the zero word and the record version; from
    // 33 on they come after them.
    if (version < 33) p.data.push_back(d.pointFlags);
    p.U32(0);
    p.U32(d.recordVersion);
    if (version >= 33) p.data.push_back(d.pointFlags);
    // Below 34 the rotation is one quaternion of four floats. From 34 on each angle is a channel
    // of four words: 40 degrees is written as 1, 40, 0, 0.
    if (version < 34) {
      mth::Quaternion q;
      q.FromEulerDegrees(d.angles[0], d.angles[1], d.angles[2]);
      p.F32(q.x);
      p.F32(q.y);
      p.F32(q.z);
      p.F32(q.w);
    } else {
      for (f32 a : d.angles) {
        p.U32(1);
        p.F32(a);
        p.F32(0.0f);
        p.F32(0.0f);
      }
    }
    for (f32 v : d.position) p.F32(v);
    p.F32(d.focal);
    if (version >= 34) p.U32(1);
    if (version >= 33) {
      p.U32(0);
      p.U32(0);
      if (flags & CameraKey::kReferenced) {
        p.U32(d.reference);
        p.U32(0);
      }
      return;
    }
    // Below version 33 a point without a reference ends at its focal; the words after this belong
    // to referenced points.
    if (!(flags & CameraKey::kReferenced)) return;
    p.U32(0);  // legacy flags: no path
    if (d.recordVersion > 1) {
      p.U32(d.reference);
      p.U32(0);
      return;
    }
    // Record 0 has just the reference here. Record 1 puts a word before it, and a nonzero one
    // announces a bone word after it: legacyG 1 gives 1, reference, 0x80000007, and legacyG 0
    // gives 0, reference.
    const u32 g = d.recordVersion == 1 ? d.legacyG : 0;
    if (d.recordVersion == 1) p.U32(g);
    p.U32(d.reference);
    if (g) p.U32(0x80000007u);
  };
  return key;
}

// The fixture's factory makes an effect for kind 2 alone. Effect version 1 is the one that loads;
// the refusal test passes 2.
pack::EventKeySource EffectKey(u16 delta, u32 effectVersion, u32 kind) {
  pack::EventKeySource key;
  key.delta = delta;
  key.payload = [effectVersion, kind](pack::OrderedBytes& p) {
    p.U16(CameraKey::kEffect);
    p.data.push_back(0);
    p.U32(0);
    p.U32(effectVersion);
    p.U32(kind);
    p.U32(0x5EED);  // the recording effect's record
  };
  return key;
}

// Mode 0 carries neither point nor effect, so its record is just the mode and one byte. With the
// end marker cleared it also serves as an idle key.
pack::EventKeySource CameraEndKey() {
  pack::EventKeySource key;
  key.flags = EventKey::kEndMarker;
  key.payload = [](pack::OrderedBytes& p) {
    p.U16(0);
    p.data.push_back(0);
  };
  return key;
}

// An effect that notes its calls.
struct Calls {
  std::vector<std::pair<u32, u32>> resets;
  std::vector<std::pair<f32, f32>> applied;
  u32 record = 0;
  int deleted = 0;
  f32 turn = 0.0f;  // radians the effect turns its camera about Z, from where it stands
};
// Shared because the loader creates the effects and the tests hold no pointer to them. SetUp
// clears it, which also drops the deletions counted while the test before was torn down.
Calls g_Calls;

class RecordingEffect final : public CameraOrientEffect {
 public:
  RecordingEffect() : CameraOrientEffect(kRumble) {}
  ~RecordingEffect() override { ++g_Calls.deleted; }
  void Reset(u32 params, u32 runtime) override { g_Calls.resets.emplace_back(params, runtime); }
  void Evaluate(EventTrack*, EventTrackPlayer*, TrackState* state, f32 elapsed, f32 duration) override {
    g_Calls.applied.emplace_back(elapsed, duration);
    GameObject* camera = state ? state->target.Get() : nullptr;
    if (!camera || g_Calls.turn == 0.0f) return;
    mth::Matrix44 m = camera->GetWorldTransform()->rotation;
    m.RotatePreZ(g_Calls.turn);
    camera->SetGlobalRotation(m, true, true);
  }
  // Succeeds only when all four bytes of the word were read, so a cut effect record fails here.
  bool Load(StreamReader& reader, void*) override { return reader.ReadU32(&g_Calls.record) == 4; }
  void ResolveReferences() override {}
  CameraOrientEffect* Clone() const override { return nullptr; }
  void InitParams() override {}
  void InitRuntime() override {}
};

class CameraKindTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    RegisterCameraEventKind();
    big::SetInterface(&files);
    world::GetSeams().createCameraOrientEffect = [](u32 kind) -> CameraOrientEffect* {
      return kind == 2 ? new RecordingEffect : nullptr;
    };
    g_Calls = {};
  }
  // The player goes first and takes its own set with it. The loop then releases the sets that were
  // loaded but never played; Play has removed the others from the list, so none is released twice.
  void TearDown() override {
    player.Release();
    for (EventTrackSet* s : sets) s->Release();
    big::SetInterface(nullptr);
    EventTrackKinds::Register(CameraKey::kKind, nullptr);
    WorldObjectsFixture::TearDown();
  }
  // Calls the loader directly with a hand-made slot instead of going through the loading service.
  // Gives null when the loader refuses the set; a loaded set is kept in the list for TearDown.
  EventTrackSet* Load(const pack::EventTrackSetWriter& writer) {
    files.files[kCameraSetKey] = writer.Write();
    loa::RequestSlot slot = {kCameraSetKey, 0, nullptr, &LoadEventTrackSet};
    auto* set = static_cast<EventTrackSet*>(LoadEventTrackSet(&slot));
    if (set) sets.push_back(set);
    return set;
  }
  static pack::EventTrackSetWriter Writer(std::vector<pack::EventKeySource> keys, u32 version = 36,
                                          bool big = false) {
    pack::EventTrackSetWriter writer;
    writer.tick = kCameraTick;
    writer.version = version;
    writer.bigEndian = big;
    pack::EventTrackSource track;
    track.kind = CameraKey::kKind;
    track.keys = std::move(keys);
    writer.tracks = {track};
    return writer;
  }
  // A camera at the position with a camera modifier of focal 1.
  GameObject* Camera(const mth::Vector3& at = {0, 0, 0}) {
    // The cam member follows the camera made last, so a test that makes several reads the focal of
    // the newest one.
    GameObject* o = MakeObject(at);
    cam = Attach(o, new CamModifier);
    cam->SetFocal(1.0f);
    return o;
  }
  // The player takes the set over: releasing the player deletes it (no loading service knows it).
  void Play(GameObject* camera, EventTrackSet* set, std::initializer_list<f32> steps) {
    std::erase(sets, set);
    // References are resolved before the player is bound, so the first step already finds them. A
    // failed assertion below leaves only this function, not the calling test.
    set->ResolveOnce();
    ASSERT_TRUE(player.Bind(camera, set, 1, nullptr));
    for (f32 dt : steps) player.Advance(dt);
  }
  // Euler angles come in radians; 57.295776 is 180 / pi, so the tests can compare in degrees.
  static mth::Vector3 Angles(GameObject* o) {
    mth::Vector3 a;
    o->GetWorldTransform()->rotation.GetEulerAngles(a);
    return {a.x * 57.295776f, a.y * 57.295776f, a.z * 57.295776f};
  }
  // The cast is unchecked: track 0 must be a camera track and the index must be within it.
  static const CameraKey& Key(const EventTrackSet& set, u32 i) {
    return static_cast<const CameraKey&>(*set.tracks[0]->GetKey(i));
  }

  FakeBigFiles files;
  EventTrackPlayer player;
  std::vector<EventTrackSet*> sets;
  CamModifier* cam = nullptr;
};

// Evaluates the vector expression once, then compares each axis within 0.001. The do-while makes
// it one statement, usable where a single statement is expected.
#define EXPECT_VEC(v, X, Y, Z)   \
  do {                           \
    const mth::Vector3 at = (v); \
    EXPECT_NEAR(at.x, X, 1e-3f); \
    EXPECT_NEAR(at.y, Y, 1e-3f); \
    EXPECT_NEAR(at.z, Z, 1e-3f); \
  } while (0)

// Each case plays 0.5 s into a one-second segment, so a linear blend shows the middle: x from 0 to
// 10 gives 5, the angle from 0 to 40 gives 20, the focal from 0.5 to 1.5 gives 1.
TEST_F(CameraKindTest, CameraPoints) {
  PointDesc a;
  a.position[0] = 0;
  a.angles[1] = 0;
  a.focal = 0.5f;
  PointDesc b;
  b.position[0] = 10;
  b.angles[1] = 40;
  b.focal = 1.5f;
  struct Case {
    const char* name;
    u32 version;
    PointDesc first, second;
    bool effectNext;
    mth::Vector3 position, angles;
    f32 focal;
  };
  PointDesc still = a;
  still.pointFlags = 0x0E;
  PointDesc wide = a;
  // Both ends get the same focal, so the blend itself stays at 3 and the expected 2.8 can come
  // only from the limit. The narrow pair does the same at the lower end, from 0.01 to 0.05.
  wide.focal = 3.0f;
  PointDesc wideNext = b;
  wideNext.focal = 3.0f;
  PointDesc narrow = a;
  narrow.focal = 0.01f;
  PointDesc narrowNext = b;
  narrowNext.focal = 0.01f;
  PointDesc held = a;
  // A held key keeps its own values through the segment: the result is the first point's position
  // and focal 0.5, not the middle.
  held.flags = CameraKey::kHold;
  const Case cases[] = {
      {"linear", 36, a, b, false, {5, 0, 0}, {0, 20, 0}, 1.0f},
      {"flags 0x0E move nothing", 36, still, b, false, {7, 7, 7}, {0, 0, 0}, 1.0f},
      {"focal above the range", 36, wide, wideNext, false, {5, 0, 0}, {0, 20, 0}, 2.8f},
      {"focal below the range", 36, narrow, narrowNext, false, {5, 0, 0}, {0, 20, 0}, 0.05f},
      {"version 33 quaternion", 33, a, b, false, {5, 0, 0}, {0, 20, 0}, 1.0f},
      {"held", 36, held, b, false, {0, 0, 0}, {0, 0, 0}, 0.5f},
      {"effect next", 36, a, b, true, {0, 0, 0}, {0, 0, 0}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pack::EventKeySource> keys = {PointKey(10, c.version, c.first)};
    // With an effect key next there is no point to blend towards, so the first point's values
    // stay, as in the held case.
    if (c.effectNext) keys.push_back(EffectKey(10, 1, 2));
    keys.push_back(PointKey(10, c.version, c.second));
    keys.push_back(PointKey(0, c.version, c.first));
    EventTrackSet* set = Load(Writer(keys, c.version));
    ASSERT_NE(set, nullptr);
    // The loader turns the stored quaternion back into angle channels, so the 40 degrees written
    // must come out again as a linear channel.
    if (c.version == 33) {
      const CameraPoint* p = Key(*set, 1).point;
      ASSERT_NE(p, nullptr);
      EXPECT_NEAR(p->angles[1].value, 40.0f, 1e-3f);
      EXPECT_EQ(p->angles[1].interpolation, CameraChannel::kLinear);
      EXPECT_EQ(p->angles[1].tangentA, 1.0f);
    }
    // Starts away from both points, so a camera that was left alone at (7, 7, 7) differs from one
    // placed at the first point's origin.
    GameObject* camera = Camera({7, 7, 7});
    Play(camera, set, {0.5f});
    EXPECT_VEC(camera->GetWorldTransform()->position, c.position.x, c.position.y, c.position.z);
    EXPECT_VEC(Angles(camera), c.angles.x, c.angles.y, c.angles.z);
    EXPECT_NEAR(cam->GetFocal(), c.focal, 1e-5f);
    player.Release();
  }
}

TEST_F(CameraKindTest, ANextKeyWithAnotherReferenceIsBroughtIntoThisKeysSpace) {
  ASSERT_TRUE(loa::Init());
  loa::Implementation service;
  loa::SetInterface(&service);
  GameObject* reference = MakeObject({100, 0, 0});
  // The object is registered under the key before the set is loaded and resolved, so the point's
  // reference can be found.
  service.Register(kCameraReferenceKey, reference);
  PointDesc a;  // world space
  PointDesc b;
  b.reference = kCameraReferenceKey;
  b.position[0] = -80;  // (20, 0, 0) in the world
  EventTrackSet* set = Load(Writer({PointKey(10, 36, a), PointKey(10, 36, b), PointKey(0, 36, a)}));
  ASSERT_NE(set, nullptr);
  GameObject* camera = Camera();
  Play(camera, set, {0.5f});
  // Halfway from 0 to the second point's world x of 20. Blending with its stored -80 unconverted
  // would give -40.
  EXPECT_VEC(camera->GetWorldTransform()->position, 10, 0, 0);
  // In the second segment the reference places the point.
  player.Advance(0.5f);
  EXPECT_VEC(camera->GetWorldTransform()->position, 20, 0, 0);
  player.Release();
  // The service is a local object, so the interface lets go of it before it leaves scope, and
  // after the player that used the reference is released.
  loa::SetInterface(nullptr);
  loa::Shutdown();
}

// The start is the camera's own (2, 4, 0) and focal 1, the end (10, 0, 0) and focal 2. Halfway
// that gives (6, 2, 0), 15 degrees and focal 1.5.
TEST_F(CameraKindTest, StartingFromTheCameraCapturesItsPlacementAndFocalAtSegmentEntry) {
  PointDesc a;
  a.pointFlags = CameraPoint::kFromCamera;
  a.position[0] = 1000;  // not used
  a.focal = 0.2f;        // not used
  PointDesc b;
  b.position[0] = 10;
  b.angles[2] = 30;
  b.focal = 2.0f;
  const pack::EventTrackSetWriter writer = Writer({PointKey(10, 36, a), PointKey(10, 36, b), PointKey(0, 36, a)});
  EventTrackSet* set = Load(writer);
  ASSERT_NE(set, nullptr);
  GameObject* camera = Camera({2, 4, 0});
  Play(camera, set, {0.5f});
  EXPECT_VEC(camera->GetWorldTransform()->position, 6, 2, 0);
  EXPECT_VEC(Angles(camera), 0, 0, 15);
  EXPECT_NEAR(cam->GetFocal(), 1.5f, 1e-5f);
  // Later steps keep the start captured at entry, not the camera's new placement.
  player.Advance(0.25f);
  // Three quarters from the captured start: 2 + 0.75 * 8 = 8 and 4 - 0.75 * 4 = 1. A start taken
  // anew from (6, 2, 0) would give x 9.
  EXPECT_VEC(camera->GetWorldTransform()->position, 8, 1, 0);
  player.Release();

  // A camera with a father: local placements.
  GameObject* father = MakeObject({0, 50, 0});
  // In the father's space the child stands at (2, 4, 0), so the local middle is again (6, 2, 0),
  // which is y 52 in the world.
  GameObject* child = Camera({2, 54, 0});
  ASSERT_TRUE(child->CreateLink(father, father));
  // Loaded a second time because the player took over the first set and deleted it on release.
  set = Load(writer);
  ASSERT_NE(set, nullptr);
  Play(child, set, {0.5f});
  EXPECT_VEC(child->GetWorldTransform()->position, 6, 52, 0);
  player.Release();
  child->DestroyLink(false, false);
}

TEST_F(CameraKindTest, RecordsInBothByteOrdersAndEveryLayout) {
  PointDesc ext;
  ext.extended = true;
  // The nonzero y shows that the fields after the longer key header are read from the right place.
  ext.position[1] = 3;
  PointDesc legacy0;
  legacy0.recordVersion = 0;
  legacy0.reference = kCameraReferenceKey;
  legacy0.pointFlags = 0x10;
  PointDesc legacy1 = legacy0;
  legacy1.recordVersion = 1;
  PointDesc legacy1NoBone = legacy1;
  legacy1NoBone.legacyG = 0;
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    EventTrackSet* set = Load(Writer({PointKey(10, 36, ext), EffectKey(10, 1, 2), CameraEndKey()}, 36, big));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(Key(*set, 0).mode, CameraKey::kPoint);
    ASSERT_NE(Key(*set, 0).point, nullptr);
    EXPECT_EQ(Key(*set, 0).point->translation.y, 3.0f);
    EXPECT_NE(Key(*set, 1).effect, nullptr);
    EXPECT_EQ(g_Calls.record, 0x5EEDu);
    EXPECT_EQ(Key(*set, 2).point, nullptr);

    // The three legacy records differ in length, so each must be read to its exact end for the
    // next one to come out right.
    set = Load(Writer({PointKey(10, 32, legacy0), PointKey(10, 32, legacy1), PointKey(10, 32, legacy1NoBone),
                       PointKey(0, 32, ext)},
                      32, big));
    ASSERT_NE(set, nullptr);
    const u32 bones[] = {0, 0x80000007u, 0};
    for (u32 i = 0; i < 3; ++i) {
      const CameraPoint* p = Key(*set, i).point;
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->pointFlags, 0x10);
      // No word in these records holds a 3; the loader supplies this interpolation for the old
      // layout.
      EXPECT_EQ(p->translationInterpolation, 3u);
      EXPECT_EQ(p->reference, kCameraReferenceKey);
      EXPECT_EQ(p->boneWord, bones[i]);
    }
  }
}

// One version too high at any of the three levels (key 2, point 3, effect 2) makes the loader give
// null for the whole set, not just skip the key.
TEST_F(CameraKindTest, NewerKeyPointOrEffectVersionsRefuseTheSet) {
  pack::EventKeySource newKey;
  newKey.payload = [](pack::OrderedBytes& p) {
    p.U16(0xFFFF);
    p.U32(2);
    p.U16(1);
    p.data.push_back(0);
  };
  PointDesc newPoint;
  newPoint.recordVersion = 3;
  EXPECT_EQ(Load(Writer({newKey, CameraEndKey()})), nullptr);
  EXPECT_EQ(Load(Writer({PointKey(10, 36, newPoint), CameraEndKey()})), nullptr);
  EXPECT_EQ(Load(Writer({EffectKey(10, 2, 2), CameraEndKey()})), nullptr);
  // A short record.
  pack::EventKeySource cut;
  // The record stops right after a valid point version, so the rotation and all that follows are
  // missing.
  cut.payload = [](pack::OrderedBytes& p) {
    p.U16(1);
    p.data.push_back(0);
    p.U32(0);
    p.U32(2);
  };
  EXPECT_EQ(Load(Writer({cut})), nullptr);
}

TEST_F(CameraKindTest, EffectsResetOncePerSegmentEntryAndApplyAtEveryTrigger) {
  EventTrackSet* set = Load(Writer({EffectKey(10, 1, 2), EffectKey(10, 1, 2), CameraEndKey()}));
  ASSERT_NE(set, nullptr);
  // The steps reach 0.25 s and 0.5 s in the first key, then 1.25 s, which is 0.25 s into the
  // second: two entries, so two resets.
  Play(Camera(), set, {0.25f, 0.25f, 0.75f});
  ASSERT_EQ(g_Calls.resets.size(), 2u);
  EXPECT_EQ(g_Calls.resets[0], std::make_pair(0u, 1u));
  // A lower bound, with the last call read through back(), so an extra call while the third step
  // crosses the key boundary would not matter.
  ASSERT_GE(g_Calls.applied.size(), 3u);
  EXPECT_NEAR(g_Calls.applied[0].first, 0.25f, 1e-5f);
  EXPECT_NEAR(g_Calls.applied[1].first, 0.5f, 1e-5f);
  EXPECT_NEAR(g_Calls.applied[0].second, 1.0f, 1e-5f);
  EXPECT_NEAR(g_Calls.applied.back().first, 0.25f, 1e-5f);
  player.Release();
  for (EventTrackSet* s : sets) s->Release();
  sets.clear();
  // Each of the two effect keys owns its effect, which is deleted once, along with the set.
  EXPECT_EQ(g_Calls.deleted, 2);
}

// An effect turns the camera from where it stands, so on its own it adds up frame after frame;
// a track before it that holds the camera's placement puts it back at the start of every frame
// (a set's tracks advance in their order), so each frame's effect starts from that rest, and
// once the effect's key is over the camera stays at rest.
TEST_F(CameraKindTest, EffectsOnAPlacementHeldByAnEarlierTrackStartFromItEveryFrame) {
  PointDesc rest;
  rest.pointFlags = CameraPoint::kNoFocal;
  rest.position[0] = 1;
  rest.position[1] = 2;
  rest.position[2] = 3;
  // Two equal points, so the blend between them stays at (1, 2, 3) for the whole segment.
  pack::EventTrackSetWriter writer = Writer({PointKey(10, 36, rest), PointKey(10, 36, rest), CameraEndKey()});
  pack::EventTrackSource effects;
  effects.kind = CameraKey::kKind;
  pack::EventKeySource wait = CameraEndKey();  // a key that neither places nor runs an effect
  // Without the end marker this is an ordinary key, which fills the time from 0.5 s to 1 s after
  // the effect.
  wait.flags = 0;
  wait.delta = 5;
  effects.keys = {EffectKey(5, 1, 2), wait, CameraEndKey()};
  // Appended after the placement track, because the effect must turn the camera after it was put
  // back, not before.
  writer.tracks.push_back(effects);
  EventTrackSet* set = Load(writer);
  ASSERT_NE(set, nullptr);
  g_Calls.turn = 0.1f;
  GameObject* camera = Camera({5, 5, 5});
  Play(camera, set, {0.1f, 0.1f, 0.1f});
  // Three frames into the turning key: one turn off the rest, not three, and at the rest's position.
  EXPECT_NEAR(Angles(camera).z, 0.1f * 57.295776f, 1e-3f);
  EXPECT_VEC(camera->GetWorldTransform()->position, 1, 2, 3);
  // Five more frames reach 0.8 s, past the effect key's end at 0.5 s, so only the placement track
  // still acts.
  for (int frame = 0; frame < 5; ++frame) player.Advance(0.1f);
  EXPECT_VEC(Angles(camera), 0, 0, 0);
  EXPECT_VEC(camera->GetWorldTransform()->position, 1, 2, 3);
}

}  // namespace
