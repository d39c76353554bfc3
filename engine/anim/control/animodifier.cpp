/*
 * Plays a row of clip slots one after another on a skeleton, and a separate row of event tracks,
 * each going round to its first filled slot again. Loaded resources first land in holding fields,
 * and TakeLanded moves them into the play states before they can be played. Apply hands the
 * frame's time to PlayClips and PlayTracks; time left over by one slot is passed on to the next
 * filled one. PlayClips also gathers the movement of bone 0 over the frame and gives it to
 * ApplyRootMotion, which the actions modifier uses too.
 */
#include "engine/anim/control/animodifier.h"

#include <cmath>

#include "engine/anim/clipresource.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Event-track keys from version 3 on; the skipped bytes in versions 2 and 3.
constexpr u32 kFirstAniVersionWithTracks = 3;
constexpr u32 kLastAniVersionWithSkip = 3;

}  // namespace

Modifier* AniModifier::CreatePrototype(u32) { return new AniModifier; }

AniModifier::~AniModifier() {
  for (u32 i = kSlots; i-- > 0;) tracks[i].Release();
  for (u32 i = kSlots; i-- > 0;) clips[i].Release();
  // Resources that landed but were never taken still hold the use of their request, so it is
  // dropped here.
  for (u32 i = 0; i < kSlots; ++i) {
    ResourceData::Release(static_cast<ResourceData*>(Keel::FromRef32(m_LandedClips[i])));
    if (auto* track = static_cast<EventTrackResource*>(Keel::FromRef32(m_LandedTracks[i]))) track->Release();
  }
}

void AniModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  for (u32 i = kSlots; i-- > 0;) clips[i].Release();
  for (u32 i = kSlots; i-- > 0;) tracks[i].Release();
  m_Skeleton = nullptr;
  if (flag) delete this;
}

void AniModifier::TakeLanded() {
  GameObject* object = OwnerObject();
  for (u32 i = 0; i < kSlots; ++i) {
    if (m_LandedClips[i]) {
      auto* clip = static_cast<ResourceData*>(Keel::FromRef32(m_LandedClips[i]));
      // Clearing the field makes a second call harmless: PostLoadResolve and Reinit both come
      // here, and whichever is later finds nothing left to take.
      m_LandedClips[i] = 0;
      clips[i].Release();
      // The play state takes its use before the request's use is dropped, so the clip cannot be
      // freed in between.
      clips[i].Bind(object, clip);
      ResourceData::Release(clip);  // the request's use: the play state holds its own
    }
    if (m_LandedTracks[i]) {
      auto* track = static_cast<EventTrackResource*>(Keel::FromRef32(m_LandedTracks[i]));
      m_LandedTracks[i] = 0;
      tracks[i].Bind(object, track, 1, nullptr);
      track->Release();  // the request's use: the player holds its own
    }
  }
}

void AniModifier::FindSkeleton() {
  GameObject* object = OwnerObject();
  auto* skeleton = object ? dynamic_cast<SklModifier*>(object->GetModifier(SklModifier::kType, skeletonIndex)) : nullptr;
  // At least one bone is required because PlayClips reads the matrix of bone 0 without a further
  // check.
  m_Skeleton = skeleton && skeleton->GetSkeletonData() && skeleton->GetBoneCount() ? skeleton : nullptr;
}

void AniModifier::Reinit() {
  Modifier::Reinit();
  // Landed resources are taken first so that the loop below binds them to the owner together with
  // the older ones.
  TakeLanded();
  FindSkeleton();
  m_PreviousRoot.SetIdentity();
  GameObject* object = OwnerObject();
  for (u32 i = 0; i < kSlots; ++i) {
    clips[i].Bind(object, clips[i].clip);
    if (clips[i].clip) clips[i].owner = object;
    tracks[i].Bind(object, tracks[i].resource, 1, nullptr);
  }
  currentClip = currentTrack = 0;
  m_RootMotion.SetIdentity();
}

void AniModifier::PostLoadResolve() { TakeLanded(); }

void AniModifier::PostLoadFinish() {
  // A skeleton already found by Reinit is kept; the lookup is repeated only for one that was not
  // ready then.
  if (!m_Skeleton) FindSkeleton();
}

void AniModifier::Apply() {
  const f32 dt = FrameTimer::GetDeltaTime();
  if (m_Skeleton) m_Skeleton->DropPoseJob();
  PlayClips(dt);
  PlayTracks(dt);
}

void AniModifier::PlayClips(f32 dt) {
  if (!m_Skeleton || !clips[currentClip].clip) return;
  SharedAnimSampler& sampler = SharedAnimSampler::Get();
  // The motion is gathered afresh for each call, over all the slots the frame passes through.
  m_RootMotion.SetIdentity();
  u32 filled = 0;
  for (const ClipPlayState& state : clips)
    if (state.clip) ++filled;
  // Slots entered in a row (from time 0) whose clip gave back all of the time: once every
  // filled slot has been so, no clip of the chain can use time (all of duration 0) and the
  // leftover is dropped, where the chain would go round for ever.
  u32 idle = 0;
  bool entered = false;
  f32 c = dt;
  for (;;) {
    ClipPlayState& state = clips[currentClip];
    // The result is the time the clip could not use. A clip of 1.0 s standing at 0.95 and given
    // 0.1 returns about 0.05, and the next filled slot then starts from 0 with that 0.05.
    const f32 r = sampler.Advance(state.clip, &state, c, 1, nullptr);
    sampler.Sample(state.clip, &state, m_Skeleton, r > 0.0f ? 1 : 0);
    m_Skeleton->ReleasePoseJob();
    const mth::Matrix44 root = m_Skeleton->GetBoneLocalMatrix(0);
    mth::Matrix44 inverse, delta;
    inverse.InvertAffine(m_PreviousRoot);
    // The step from the root's previous place to its present one. Without rotation, a root that
    // went from x = 2 to x = 2.5 gives a step of 0.5.
    delta.Mul4x4(root, inverse);
    m_PreviousRoot = root;
    m_RootMotion.Mul4x4(m_RootMotion, delta);
    // Translation lives in row 3, so the last column must stay 0, 0, 0, 1; setting it again keeps
    // rounding errors from building up through the products.
    m_RootMotion.m[0][3] = m_RootMotion.m[1][3] = m_RootMotion.m[2][3] = 0.0f;
    m_RootMotion.m[3][3] = 1.0f;
    if (r <= kLeftoverEpsilon) break;
    // The first slot is not counted, since a clip already at its end gives back everything
    // although it has a length. With two filled slots of duration 0 the count goes 0, 1, 2 and the
    // loop ends on the third pass.
    idle = entered && r >= c ? idle + 1 : 0;
    if (idle >= filled) break;
    entered = true;
    // The next clip's first step is measured from identity, so its whole root at the leftover time
    // counts as movement. This also holds when a single clip starts again.
    m_PreviousRoot.SetIdentity();
    // The slot being left has a clip itself, so the search ends there at the latest and a lone
    // clip repeats.
    do {
      currentClip = (currentClip + 1) % kSlots;
    } while (!clips[currentClip].clip);
    clips[currentClip].time = 0.0f;
    c = r;
  }
  if ((flags & (kApplyTranslation | kApplyRotation)) && dt != 0.0f)
    ApplyRootMotion(OwnerObject(), m_RootMotion, (flags & kApplyTranslation) != 0, (flags & kApplyRotation) != 0);
}

bool AniModifier::HasAnimations() const {
  for (const ClipPlayState& state : clips)
    if (state.clip) return true;
  return false;
}

void AniModifier::Play(u32 index, u32) {
  if (index >= kSlots || !clips[index].clip) return;
  currentClip = index;
  clips[index].time = 0.0f;
  TakeRootAtClipTime();
}

f32 AniModifier::Duration() const {
  const ResourceData* clip = clips[currentClip].clip;
  // A negative duration tells the caller that the current slot is empty, which 0 could not, as a
  // clip may have that length.
  return clip ? clip->duration : -1.0f;
}

void AniModifier::SetNormalizedPosition(f32 position) {
  const ResourceData* clip = clips[currentClip].clip;
  if (!clip || !std::isfinite(position)) return;
  // A position of 0.5 in a 4 s clip gives 2 s. Values that are not finite were turned away above,
  // as they would spoil the clip's time for later frames.
  clips[currentClip].time = position * clip->duration;
  TakeRootAtClipTime();
}

void AniModifier::TakeRootAtClipTime() {
  // The next frame's root motion is measured from where the clip now stands: a switch moves
  // the object by nothing.
  const ClipPlayState& state = clips[currentClip];
  const SkeletonData* data = m_Skeleton ? m_Skeleton->GetSkeletonData() : nullptr;
  // Bone 0 is sampled straight from the clip into the stored root, so the skeleton's current pose
  // is not changed.
  if (data && state.clip) PoseJobContext::SampleBoneMatrix(data, state.clip->GetClip(), 0, state.time, m_PreviousRoot);
  else m_PreviousRoot.SetIdentity();
}

void AniModifier::PlayTracks(f32 dt) {
  if (!tracks[currentTrack].resource) return;
  f32 left = tracks[currentTrack].Advance(dt);
  u32 stepped = 0;
  while (left > kLeftoverEpsilon) {
    // The current slot has a track, so the walk ends within three positions.
    do {
      currentTrack = (currentTrack + 1) % kSlots;
      ++stepped;
    } while (!tracks[currentTrack].resource);
    tracks[currentTrack].Rewind();
    // Steps are counted over the whole call, which bounds the work even when tracks have no
    // length. A lone track takes kSlots steps to reach itself, so it is rewound and the rest of
    // the time is dropped.
    if (stepped >= kSlots) break;  // the rewound player waits for the next frame
    left = tracks[currentTrack].Advance(left);
  }
}

Modifier* AniModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<AniModifier*>(existing);
  if (!instance) instance = new AniModifier;
  instance->owner = newOwner;
  return instance;
}

Modifier* AniModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<AniModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  auto* object = static_cast<GameObject*>(newOwner);
  for (u32 i = 0; i < kSlots; ++i) {
    copy->clips[i].Release();
    // The copy binds the same clips and tracks for its new owner and holds its own uses of them,
    // so either modifier can be destroyed first.
    copy->clips[i].Bind(object, clips[i].clip);
    copy->tracks[i].Bind(object, tracks[i].resource, 1, nullptr);
  }
  copy->m_Skeleton = m_Skeleton;
  copy->skeletonIndex = skeletonIndex;
  copy->currentClip = currentClip;
  copy->currentTrack = currentTrack;
  return copy;
}

bool AniModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadAniObject) != nullptr;
}

void ApplyRootMotion(GameObject* object, const mth::Matrix44& delta, bool translate, bool rotate) {
  if (!object) return;
  ObjectTransform t = *object->GetWorldTransform();  // brought up to date when dirty
  if (translate) {
    const mth::Vector3 d = delta.GetRow(3);
    // The movement is in the object's own space, so each component goes along a row of the world
    // matrix. With row 0 at (0, 0, 1), a movement of (2, 0, 0) adds (0, 0, 2) to the position.
    // This comes before the turn, so the axes used are those from before it.
    t.position = t.position + t.world.GetRow(0) * d.x + t.world.GetRow(1) * d.y + t.world.GetRow(2) * d.z;
  }
  if (rotate) {
    mth::Matrix44 turn, turned;
    turn.FromRotationPart(delta);
    turned.Mul4x4(turn, t.rotation);
    t.SetRotation(turned);  // a scaled transform keeps its scale
  }
  object->SetGlobalMatrix(t, true, true);
}

void* LoadAniObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  AniModifier prototype;
  auto* ani = static_cast<AniModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  StreamReader reader;
  DataFileHeader header(true);
  if (!ani->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete ani;
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 version = header.Version();
  loa::Interface* service = loa::GetInterface();
  u32 clipKeys[AniModifier::kSlots] = {}, trackKeys[AniModifier::kSlots] = {};
  // The keys are kept in local arrays until the whole file is known to be good. A request started
  // earlier could write into a modifier that a refusal had deleted.
  for (u32& key : clipKeys) key = in.U32();
  if (version >= kFirstAniVersionWithTracks)
    for (u32& key : trackKeys) key = in.U32();
  ani->skeletonIndex = in.U32();
  // Versions up to 2 have the skipped bytes and no track keys, version 3 has both, and later ones
  // have only the track keys.
  if (version <= kLastAniVersionWithSkip) in.Skip(AniModifier::kSkippedBytes);
  Modifier::CloseDataFile(reader);
  if (!in.Ok()) {
    worldfile::Refuse("Animation file", slot->key, "the file ends inside its fields");
    delete ani;
    return nullptr;
  }
  for (u32 i = 0; service && i < AniModifier::kSlots; ++i) {
    if (clipKeys[i]) service->Request(clipKeys[i], &ani->m_LandedClips[i], &LoadTrlResource, 0, 1);
    if (trackKeys[i]) service->Request(trackKeys[i], &ani->m_LandedTracks[i], &LoadEventTrackSet, 0, 1);
  }
  return ani;
}
