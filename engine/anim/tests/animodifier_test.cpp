// The animation type: the chain of clips with its root motion, the chain of event tracks, the
// loader by file version and byte order, duplication and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/control/animodifier.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/math/transform.h"
#include "engine/base/timer/timer.h"
#include "engine/world/enginetypetable.h"
#include "keel/core/system.h"
#include "keel/memory/ref32.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/animsource.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

constexpr u32 kAniSkeletonKey = 0x00400081;
constexpr u32 kAniLongClipKey = 0x00700081;   // 2 s: the root moves 1 a second along y
constexpr u32 kAniShortClipKey = 0x00700082;  // 1 s: the root turns 90 degrees a second about z
constexpr u32 kAniFileKey = 0x00300081;
constexpr u32 kAniTrackKeyA = 0x00900081;
constexpr u32 kAniTrackKeyB = 0x00900082;

// One file of a pack-tool description.
std::vector<u8> AniPacked(const std::string& text, u32 key) {
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_TRUE(pack::CompileAnimSource(text, "a.wtx", key, out, &error)) << error;
  return out.empty() ? std::vector<u8>() : out[0].data;
}

// A loading service that records the keys asked for.
class AniService : public loa::Implementation {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 user, u32 flag) override {
    requested.push_back(key);
    return loa::Implementation::Request(key, output, loader, user, flag);
  }
  std::vector<u32> requested;
};

class AniModifierTest : public SkeletonWorldFixture {
 protected:
  void SetUp() override {
    SkeletonWorldFixture::SetUp();
    ASSERT_TRUE(loa::Init());
    EngineTypeTable::Build();
    files.files[kAniLongClipKey] = AniPacked("clip\nrate 30\nframes 61\nmove 0 0 1 0\nturn 1 z 45\n", kAniLongClipKey);
    files.files[kAniShortClipKey] = AniPacked("clip\nrate 30\nframes 31\nturn 0 z 90\n", kAniShortClipKey);
    files.files[kAniSkeletonKey] = ChainSkeletonFile(3);
    big::SetInterface(&files);
    loa::SetInterface(&service);
    FrameTimer::SetDeltaTime(0.5f);
  }
  void TearDown() override {
    for (Modifier* m : made) m->Destroy(1);
    for (EventTrackResource* r : resources) r->Release();
    SkeletonWorldFixture::TearDown();
    AnimationBuffers::Free();
    EngineTypeTable::Destroy();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
  }
  // An object with a posable skeleton (withData: given its data).
  GameObject* MakeAnimated(bool withData = true) {
    GameObject* o = MakeObject();
    SklModifier* skeleton = AddSkeleton(o);
    if (withData) skeleton->SetSkeletonData(SkeletonData::Load(kAniSkeletonKey));
    return o;
  }
  // The ANI file of the description loaded for owner, its clips landed; null when refused.
  AniModifier* Load(GameObject* owner, const std::string& text) {
    files.files[kAniFileKey] = AniPacked(text, kAniFileKey);
    loa::RequestSlot slot = {kAniFileKey, Keel::ToRef32(owner), nullptr, &LoadAniObject};
    auto* ani = static_cast<AniModifier*>(LoadAniObject(&slot));
    service.Flush();
    if (!ani) return nullptr;
    made.push_back(ani);
    ani->PostLoadResolve();
    return ani;
  }
  // An animation on owner with the clips by slot (0: none), inserted and reinitialised.
  AniModifier* Play(GameObject* owner, u32 flags, u32 clip0, u32 clip1, u32 clip2, u32 rank = 0) {
    char text[256];
    std::snprintf(text, sizeof(text), "animation\nflags 0x%X\nclip 0x%X 0x%X 0x%X\nrank %u\n", flags, clip0, clip1,
                  clip2, rank);
    AniModifier* ani = Load(owner, text);
    if (!ani) return nullptr;
    EXPECT_TRUE(owner->InsertModifier(ani));
    ani->Reinit();
    return ani;
  }
  // A track resource of 1/60-second frames, one keyed track ending at endFrame, registered
  // under key; the test holds one use until TearDown.
  EventTrackResource* MakeTrack(u32 key, u32 endFrame) {
    auto* resource = new EventTrackResource;
    EXPECT_TRUE(resource->AddTrack(eventtest::MakePlainTrack(static_cast<u16>(endFrame), 2)));
    service.Register(key, resource);
    resources.push_back(resource);
    return resource;
  }
  ResourceData* Clip(u32 key) { return static_cast<ResourceData*>(service.ObjectOf(key)); }

  FakeBigFiles files;
  AniService service;
  std::vector<Modifier*> made;
  std::vector<EventTrackResource*> resources;
};

void ExpectAniNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

mth::Matrix44 AniTurnZ(f32 degrees) {
  mth::Matrix44 m;
  m.FromAxisAngle({0, 0, 1}, degrees * 3.14159265f / 180.0f);
  return m;
}

TEST_F(AniModifierTest, ASingleClipLoopsAndItsRootMotionMovesTheObject) {
  GameObject* o = MakeAnimated();
  AniModifier* ani = Play(o, AniModifier::kApplyTranslation, kAniLongClipKey, 0, 0);
  ASSERT_NE(ani, nullptr);
  ASSERT_NE(ani->GetSkeleton(), nullptr);
  const f32 times[] = {0.5f, 1.0f, 1.5f, 2.0f, 0.5f};
  for (u32 frame = 0; frame < 5; ++frame) {
    const u32 jobsBefore = PoseJobContext::GetCounters().queued + PoseJobContext::GetCounters().ranHere;
    ani->Apply();
    EXPECT_NEAR(ani->clips[0].time, times[frame], 1e-5f) << "frame " << frame + 1;
    // Every frame moves the root by half a unit along y, the fifth one across the loop too.
    mth::Matrix44 expected;
    expected.SetIdentity();
    expected.m[3][1] = 0.5f;
    ExpectAniNear(ani->GetRootMotion(), expected);
    EXPECT_NEAR(o->GetWorldTransform()->position.y, 0.5f * static_cast<f32>(frame + 1), 1e-4f);
    // The step that ends the clip samples only the root; the restart submits the whole pose.
    const u32 jobs = PoseJobContext::GetCounters().queued + PoseJobContext::GetCounters().ranHere;
    EXPECT_EQ(jobs - jobsBefore, 1u) << "frame " << frame + 1;
  }
  // The arm's pose follows the clip time: 45 degrees a second.
  ExpectAniNear(ani->GetSkeleton()->GetBoneLocalMatrix(1), [] {
    mth::Matrix44 m = AniTurnZ(22.5f);
    m.m[3][2] = 1.0f;
    return m;
  }());
}

std::atomic<int> g_AniJobRuns{0};
// A pose job that takes its time and records that it ran.
void AniRecordingJob(JobFrame* frame) {
  Keel::Sleep(20);
  g_AniJobRuns.fetch_add(1);
  frame->result = 1;
}

TEST_F(AniModifierTest, ApplyFirstDropsTheSkeletonsPreviousPoseJobAfterItRan) {
  GameObject* o = MakeAnimated();
  AniModifier* ani = Play(o, 0, 0, 0, 0);  // no clip: Apply submits no job of its own
  ASSERT_NE(ani, nullptr);
  SklModifier* skeleton = ani->GetSkeleton();
  ASSERT_NE(skeleton, nullptr);
  JobList* list = JobScheduler::GetMainList();
  ASSERT_NE(list, nullptr);
  JobDesc* job = JobScheduler::AllocJobDesc();
  ASSERT_NE(job, nullptr);
  std::memset(static_cast<void*>(job), 0, sizeof(JobDesc));
  job->Init(&AniRecordingJob, 0, 0, 0, 0, 0, 0);
  g_AniJobRuns = 0;
  EXPECT_TRUE(list->PushJob(job));
  list->Kick();
  skeleton->SetPoseJob(job, mem::AllocatorAlloc(64, 16));  // freed with the job
  ani->Apply();
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  EXPECT_EQ(g_AniJobRuns.load(), 1) << "waited for, not abandoned";
}

TEST_F(AniModifierTest, TheChainSkipsEmptySlotsAndWrapsToSlotZero) {
  GameObject* o = MakeAnimated();
  AniModifier* ani = Play(o, 0, kAniLongClipKey, 0, kAniShortClipKey);
  ASSERT_NE(ani, nullptr);
  FrameTimer::SetDeltaTime(1.5f);
  ani->Apply();
  EXPECT_EQ(ani->currentClip, 0u);
  EXPECT_NEAR(ani->clips[0].time, 1.5f, 1e-5f);
  ani->Apply();  // slot 0 ends with 1 s left: slot 2 plays it to its end
  EXPECT_EQ(ani->currentClip, 2u);
  EXPECT_NEAR(ani->clips[2].time, 1.0f, 1e-5f);
  ani->Apply();  // slot 2 ends at once: slot 0 again from 0
  EXPECT_EQ(ani->currentClip, 0u);
  EXPECT_NEAR(ani->clips[0].time, 1.5f, 1e-5f);
  EXPECT_EQ(o->GetWorldTransform()->position.y, 0.0f) << "no root-motion flag: the object stays";

  // Clips that take no time: each filled slot is entered once, then the frame stops.
  Clip(kAniLongClipKey)->duration = 0.0f;
  Clip(kAniShortClipKey)->duration = 0.0f;
  ani->Apply();
  EXPECT_EQ(ani->clips[0].time, 0.0f);
  EXPECT_EQ(ani->clips[2].time, 0.0f);
}

// As a player of numbered animations, its slots: a switch and a new position move the object
// by nothing; the next frame walks on from there.
TEST_F(AniModifierTest, SwitchingSlotsAsAnAnimationPlayerKeepsTheRootMotionContinuous) {
  GameObject* o = MakeAnimated();
  AniModifier* ani = Play(o, AniModifier::kApplyTranslation, kAniLongClipKey, kAniLongClipKey, 0);
  ASSERT_NE(ani, nullptr);
  AnimationPlayer& player = *ani;
  EXPECT_TRUE(player.HasAnimations());
  ani->Apply();  // 0.5 s of slot 0
  EXPECT_EQ(player.CurrentAnimation(), 0);
  EXPECT_NEAR(o->GetWorldTransform()->position.y, 0.5f, 1e-4f);
  player.Play(1, 0);
  EXPECT_EQ(player.CurrentAnimation(), 1);
  EXPECT_EQ(player.Duration(), 2.0f);
  player.SetNormalizedPosition(0.75f);  // 1.5 s into slot 1
  EXPECT_NEAR(ani->clips[1].time, 1.5f, 1e-6f);
  EXPECT_NEAR(o->GetWorldTransform()->position.y, 0.5f, 1e-4f);
  ani->Apply();
  EXPECT_NEAR(ani->clips[1].time, 2.0f, 1e-5f);
  EXPECT_NEAR(o->GetWorldTransform()->position.y, 1.0f, 1e-4f);
  // A slot without clip is not played.
  player.Play(2, 0);
  EXPECT_EQ(player.CurrentAnimation(), 1);
}

TEST_F(AniModifierTest, RootMotionMovesAlongTheObjectsAxesOrTurnsIt) {
  GameObject* o = MakeAnimated();
  ObjectTransform placed = *o->GetWorldTransform();
  placed.SetRotation(AniTurnZ(90.0f));
  placed.SetScale({2.0f, 2.0f, 2.0f});
  placed.position = {1.0f, 2.0f, 3.0f};
  o->SetGlobalMatrix(placed, true, true);
  mth::Matrix44 delta = AniTurnZ(30.0f);
  delta.m[3][0] = 0.5f;
  delta.m[3][1] = 0.25f;

  ApplyRootMotion(o, delta, true, false);
  const ObjectTransform* t = o->GetWorldTransform();
  // Own x is world y and own y world -x, both scaled by 2.
  EXPECT_NEAR(t->position.x, 1.0f - 0.5f, 1e-5f);
  EXPECT_NEAR(t->position.y, 2.0f + 1.0f, 1e-5f);
  EXPECT_NEAR(t->position.z, 3.0f, 1e-5f);
  ExpectAniNear(t->rotation, AniTurnZ(90.0f));

  ApplyRootMotion(o, delta, false, true);
  t = o->GetWorldTransform();
  EXPECT_NEAR(t->position.x, 0.5f, 1e-5f);
  EXPECT_NEAR(t->position.y, 3.0f, 1e-5f);
  ExpectAniNear(t->rotation, AniTurnZ(120.0f));
  mth::Matrix44 scale;
  t->GetScaleMatrix(scale);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(scale.m[i][i], 2.0f, 1e-4f) << "the scale stays";

  // Through Apply: a frame of dt 0 applies nothing; a turning clip with 0x20000 turns only.
  AniModifier* ani = Play(o, AniModifier::kApplyRotation, kAniShortClipKey, 0, 0);
  ASSERT_NE(ani, nullptr);
  FrameTimer::SetDeltaTime(0.0f);
  ani->Apply();
  ExpectAniNear(o->GetWorldTransform()->rotation, AniTurnZ(120.0f));
  FrameTimer::SetDeltaTime(0.5f);
  ani->Apply();
  ExpectAniNear(o->GetWorldTransform()->rotation, AniTurnZ(165.0f), 1e-3f);
  EXPECT_NEAR(o->GetWorldTransform()->position.x, 0.5f, 1e-5f);
}

TEST_F(AniModifierTest, WithoutAPosableSkeletonNoClipPlaysButTheTracksDo) {
  MakeTrack(kAniTrackKeyA, 30);  // 0.5 s
  struct Case {
    bool withData;
    u32 rank;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    GameObject* o = MakeAnimated(c.withData);
    AniModifier* ani = Play(o, AniModifier::kApplyTranslation, kAniLongClipKey, 0, 0, c.rank);
    ASSERT_NE(ani, nullptr);
    EXPECT_EQ(ani->GetSkeleton(), nullptr);
    ani->tracks[0].Bind(o, resources[0], 1, nullptr);
    ani->Apply();
    EXPECT_EQ(ani->clips[0].time, 0.0f);
    EXPECT_EQ(o->GetWorldTransform()->position.y, 0.0f);
    EXPECT_NEAR(ani->tracks[0].currentTime, 0.5f, 1e-5f);
  }
  // An empty current slot plays nothing.
  GameObject* o = MakeAnimated();
  AniModifier* ani = Play(o, AniModifier::kApplyTranslation, 0, kAniLongClipKey, 0);
  ASSERT_NE(ani, nullptr);
  ani->Apply();
  EXPECT_EQ(ani->clips[1].time, 0.0f);
}

TEST_F(AniModifierTest, TracksChainWithinThreeSlotPositionsAFrame) {
  EventTrackResource* a = MakeTrack(kAniTrackKeyA, 18);  // 0.3 s
  EventTrackResource* b = MakeTrack(kAniTrackKeyB, 60);  // 1 s
  FrameTimer::SetDeltaTime(0.25f);
  // A single track in slot 0 ends with 0.2 s left: rewound, it waits for the next frame.
  GameObject* o = MakeAnimated();
  AniModifier* single = Play(o, 0, 0, 0, 0);
  ASSERT_NE(single, nullptr);
  single->tracks[0].Bind(o, a, 1, nullptr);
  single->Apply();
  EXPECT_NEAR(single->tracks[0].currentTime, 0.25f, 1e-5f);
  single->Apply();
  EXPECT_EQ(single->tracks[0].currentTime, 0.0f);
  EXPECT_EQ(single->currentTrack, 0u);
  single->Apply();
  EXPECT_NEAR(single->tracks[0].currentTime, 0.25f, 1e-5f);

  // Slots 0 and 1 with slot 2 empty: the leftover goes on in slot 1 in the same frame; when
  // slot 1 ends, slot 0 takes over after stepping over slot 2.
  GameObject* p = MakeAnimated();
  AniModifier* pair = Play(p, 0, 0, 0, 0);
  ASSERT_NE(pair, nullptr);
  pair->tracks[0].Bind(p, a, 1, nullptr);
  pair->tracks[1].Bind(p, b, 1, nullptr);
  pair->Apply();
  pair->Apply();
  EXPECT_EQ(pair->currentTrack, 1u);
  EXPECT_NEAR(pair->tracks[1].currentTime, 0.2f, 1e-5f);
  FrameTimer::SetDeltaTime(0.9f);
  pair->Apply();
  EXPECT_EQ(pair->currentTrack, 0u);
  EXPECT_NEAR(pair->tracks[0].currentTime, 0.1f, 1e-5f);
}

TEST_F(AniModifierTest, TheLoaderReadsEachVersionInBothByteOrders) {
  GameObject* o = MakeAnimated();
  for (u32 version : {2u, 3u, 4u}) {
    for (bool big : {false, true}) {
      service.requested.clear();
      char text[256];
      std::snprintf(text, sizeof(text),
                    "animation\nversion %u\n%sflags 0x10003\nclip 0x%X 0 0x%X\ntrack 0 0x%X 0\nrank 2\n", version,
                    big ? "bigendian\n" : "", kAniLongClipKey, kAniShortClipKey, kAniTrackKeyA);
      AniModifier* ani = Load(o, text);
      ASSERT_NE(ani, nullptr) << "version " << version << (big ? " big" : "");
      EXPECT_EQ(ani->skeletonIndex, 2u);
      EXPECT_EQ(ani->flags & 0x10000u, 0x10000u);
      EXPECT_EQ(ani->clips[0].clip, Clip(kAniLongClipKey));
      EXPECT_EQ(ani->clips[1].clip, nullptr);
      EXPECT_EQ(ani->clips[2].clip, Clip(kAniShortClipKey));
      std::vector<u32> expected = {kAniLongClipKey, kAniShortClipKey};
      if (version >= 3) expected.insert(expected.begin() + 1, kAniTrackKeyA);
      EXPECT_EQ(service.requested, expected) << "version " << version;
    }
  }
  // A header of another type, and a file that ends inside its fields.
  files.files[kAniFileKey] = AniPacked("clip\nframes 2\n", kAniFileKey);
  loa::RequestSlot slot = {kAniFileKey, Keel::ToRef32(o), nullptr, &LoadAniObject};
  EXPECT_EQ(LoadAniObject(&slot), nullptr);
  std::vector<u8> cut = AniPacked("animation\nversion 3\n", kAniFileKey);
  cut.resize(cut.size() - 4);
  files.files[kAniFileKey] = cut;
  EXPECT_EQ(LoadAniObject(&slot), nullptr);
}

TEST_F(AniModifierTest, DuplicateTakesAUseOfEachResourceAndDestroyReleasesThem) {
  EventTrackResource* track = MakeTrack(kAniTrackKeyA, 30);
  GameObject* o = MakeAnimated();
  AniModifier* ani = Play(o, 0, kAniLongClipKey, 0, kAniShortClipKey, 0);
  ASSERT_NE(ani, nullptr);
  ani->tracks[1].Bind(o, track, 1, nullptr);
  ani->currentClip = 2;
  ani->currentTrack = 1;
  const s32 clipUses = service.UseCountOfObject(Clip(kAniLongClipKey));
  const s32 trackUses = service.UseCountOfObject(track);

  GameObject* other = MakeObject();
  auto* copy = static_cast<AniModifier*>(ani->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(service.UseCountOfObject(Clip(kAniLongClipKey)), clipUses + 1);
  EXPECT_EQ(service.UseCountOfObject(track), trackUses + 1);
  EXPECT_EQ(copy->clips[2].clip, Clip(kAniShortClipKey));
  EXPECT_EQ(copy->GetSkeleton(), ani->GetSkeleton());
  EXPECT_EQ(copy->skeletonIndex, ani->skeletonIndex);
  EXPECT_EQ(copy->currentClip, 2u);
  EXPECT_EQ(copy->currentTrack, 1u);
  EXPECT_EQ(copy->owner, other);

  copy->Destroy(1);
  EXPECT_EQ(service.UseCountOfObject(Clip(kAniLongClipKey)), clipUses);
  EXPECT_EQ(service.UseCountOfObject(track), trackUses);
}

}  // namespace
