/*
 * Turns clip keys into a skeleton pose on the state's target. Loading a key requests its clip, and
 * each trigger maps the segment time to a clip time, advances a play state kept in the state's
 * extra block, samples the pose, blends it with the previous key's clip and may move the target by
 * the root bone's motion. That play state outlives single triggers, so each step is measured from
 * where the last one stopped. The event-track player frees and resets it through two function
 * pointers, which registration has to install.
 */
#include "engine/types/events/clipkinds.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/anim/actionkitinstance.h"
#include "engine/anim/control/animodifier.h"
#include "engine/anim/clipplaystate.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tblmodifier.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/matrix.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Slack for rounding at the clip's end: with length 1, a time of 1.00005 is held at 1 instead of
// wrapping to the start.
constexpr f32 kClipEpsilon = 1e-4f;
// SharedAnimSampler::Advance flag: the clip's cues do not run.
constexpr u32 kNoCues = 1;

// What a kind-17 state keeps: the clip player, its action-kit instance (made on first reset) and
// the root bone's matrix the last move was measured from. Deleting it releases the play state,
// then stops and deletes the instance.
struct ClipPlayer {
  ClipPlayer() = default;
  ~ClipPlayer() {
    play.Release();
    actionkit::DeleteInstance(kitInstance);
  }
  // The destructor deletes kitInstance, so a copy would delete the same instance twice.
  ClipPlayer(const ClipPlayer&) = delete;
  ClipPlayer& operator=(const ClipPlayer&) = delete;

  // The instance's running actions stopped, or one made for the event-track player's kit and
  // the clip's owner on first use.
  void ResetKitInstance(const EventTrackPlayer* player) {
    actionkit::ResetInstance(kitInstance, player ? player->actionKit : nullptr, play.owner);
  }

  ClipPlayState play;
  ActionKitInstance* kitInstance = nullptr;
  mth::Matrix44 root = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};

// Null until a trigger has allocated the extra block and stored a player in word 0; callers have
// to handle both cases.
ClipPlayer* PlayerOf(const TrackState& state) {
  const u32* extra = state.Extra();
  return extra ? static_cast<ClipPlayer*>(Keel::FromRef32(extra[0])) : nullptr;
}

// The target's first skeleton with a pose, kept in the state's target modifier.
SklModifier* SkeletonOf(TrackState& state, GameObject* target) {
  // The lookup on the target runs only while the cached modifier is missing or of another type. A
  // skeleton without a pose or bones stays cached but yields null, so a later trigger can still
  // pick it up once it has both.
  auto* skeleton = dynamic_cast<SklModifier*>(state.targetModifier.Get());
  if (!skeleton) {
    skeleton = dynamic_cast<SklModifier*>(target->GetModifier(SklModifier::kType, 0));
    if (skeleton) state.targetModifier = skeleton;
  }
  return skeleton && skeleton->GetLocalPose() && skeleton->GetBoneCount() ? skeleton : nullptr;
}

// The clip sampled at the play state's time, written into the skeleton's local pose.
void SamplePose(ResourceData* clip, ClipPlayState* play, SklModifier* skeleton) {
  SharedAnimSampler::Get().Sample(clip, play, skeleton, 0);
  skeleton->ReleasePoseJob();
}

// The root bone's motion from `from` to `to`, its translation in the bone's frame.
mth::Matrix44 Motion(const mth::Matrix44& from, const mth::Matrix44& to) {
  mth::Matrix44 inverse, delta;
  inverse.InvertAffine(from);
  delta.Mul4x4(to, inverse);
  // Resets the fourth column to 0, 0, 0, 1 so rounding in the inverse and product can't leave a
  // projective part; the translation sits in row 3.
  delta.m[0][3] = delta.m[1][3] = delta.m[2][3] = 0.0f;
  delta.m[3][3] = 1.0f;
  return delta;
}

}  // namespace

bool ClipKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  clipFlags = stream.U16();
  stream.Skip(1);
  // Sets up to version 31 have no blend field, and reading one there would shift every field after
  // it.
  blend = setVersion > kBlendVersion ? stream.U16() : 0;
  clipKey = stream.U32();
  startOffset = stream.U16();
  startFrame = stream.U16();
  speed = stream.F32();
  if (!stream.Ok()) return false;
  // Loading succeeds even if no clip arrives, because TriggerKey skips a key whose clip is null.
  if (loa::Interface* loading = loa::GetInterface()) loading->Request(clipKey, &clip, &LoadTrlResource, 0, 1);
  return true;
}

ResourceData* ClipKey::Clip() const { return static_cast<ResourceData*>(Keel::FromRef32(clip)); }

void ClipKey::Release() {
  ResourceData::Release(Clip());
  clip = 0;
}

f32 ClipTrack::ClipTime(f32 start, f32 time, f32 speed, f32 length) {
  f32 c = start + time * speed;
  if (!std::isfinite(c)) return 0.0f;
  // Subtracts whole lengths in one step: start 0.2, time 3, speed 1 and length 1 give 3.2, the
  // ceiling of 2.1999 is 3, and 0.2 remains. An exact multiple such as 2.0 lands on 1.0, the
  // clip's end, not on 0. The length test avoids dividing by almost zero. Negative times don't
  // wrap; they clamp to 0 below.
  if (length > 1e-7f && c > length + kClipEpsilon) c -= std::ceil((c - length - kClipEpsilon) / length) * length;
  if (c > length) return length;
  return c > 0.0f ? c : 0.0f;
}

void ClipTrack::FreeClipPlayer(TrackState* state) {
  if (!state) return;
  delete PlayerOf(*state);
  // Clearing the words makes a second call harmless and lets the next trigger create a new player.
  if (u32* extra = state->Extra()) extra[0] = extra[1] = 0;
}

const ResourceData* ClipTrack::PlayingClip(const TrackState& state, f32* time) {
  const ClipPlayer* clips = PlayerOf(state);
  if (time) *time = clips ? clips->play.time : 0.0f;
  return clips ? clips->play.clip : nullptr;
}

void ClipTrack::ResetClipPlayer(EventTrackPlayer* player, TrackState* state) {
  if (ClipPlayer* clips = state ? PlayerOf(*state) : nullptr) clips->ResetKitInstance(player);
}

void ClipTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  GameObject* target = state->target.Get();
  const ClipKey& key = keys[state->keyIndex];
  ResourceData* clip = key.Clip();
  if (!target || (key.flags & EventKey::kEndMarker) || !clip) return;
  SklModifier* skeleton = SkeletonOf(*state, target);
  if (!skeleton) return;
  // Allocated only once target, clip and skeleton are known, so a state that never poses anything
  // gets no player.
  u32* extra = state->AllocExtra();
  if (!extra) return;
  ClipPlayer* clips = PlayerOf(*state);
  if (!clips) {
    clips = new (std::nothrow) ClipPlayer;
    if (!clips) return;
    extra[0] = Keel::ToRef32(clips);
  }
  ClipPlayState& play = clips->play;
  // Consecutive keys with the same clip keep the play state and its cue tracker. On a change the
  // old clip is released before the new one is bound, and the kit instance is reset last because
  // it reads play.owner.
  if (play.clip != clip) {
    play.Release();
    play.Bind(target, clip);
    // The clip's cues go to the player's signal set, through a tracker of this playback.
    play.signals = player ? player->signals : nullptr;
    play.Restart();
    clips->ResetKitInstance(player);
  }
  const f32 tick = player && player->resource ? player->resource->tick : 0.0f;
  const f32 length = clip->duration;
  const f32 start = static_cast<f32>(key.startFrame) * clip->frameTime;
  const f32 c = ClipTime(start, state->time, key.speed, length);
  const bool rootMotion = (key.clipFlags & ClipKey::kRootMotion) != 0;
  SharedAnimSampler& sampler = SharedAnimSampler::Get();
  mth::Matrix44 motion = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  if (rootMotion) {
    const bool seeking = player && (player->stateFlags & EventTrackPlayer::kSettingTime);
    // On the segment's first trigger, or while the player is setting its time, there is no valid
    // last root. Sampling at the start frame gives one, so the move covers only start to c.
    if (!(state->flags & TrackState::kTriggered) || seeking) {
      play.time = start;
      SamplePose(clip, &play, skeleton);
      clips->root = skeleton->GetBoneLocalMatrix(0);
    }
    // With length 1, last time 0.9 and c 0.1, this stores the motion from 0.9 to 1.0 and rebases
    // the root at 0; the code below then adds 0 to 0.1. Comparing the two poses directly would
    // pull the target back by almost a whole cycle.
    if (c < play.time) {
      // The clip looped: the motion to its end first, then on from its start.
      play.time = length;
      SamplePose(clip, &play, skeleton);
      motion = Motion(clips->root, skeleton->GetBoneLocalMatrix(0));
      play.time = 0.0f;
      SamplePose(clip, &play, skeleton);
      clips->root = skeleton->GetBoneLocalMatrix(0);
    }
  }
  if (c >= play.time) {
    const f32 step = c - play.time;
    // A zero step, as when time stands still, runs no cues.
    const bool cues = (key.clipFlags & ClipKey::kCues) && step > 0.0f;
    sampler.Advance(clip, &play, step, cues ? 0 : kNoCues, nullptr);
  } else {
    // Reached without root motion when the clip wrapped or time went back: playback restarts at 0
    // and goes to c with cues off.
    play.time = 0.0f;
    sampler.Advance(clip, &play, c, kNoCues, nullptr);
  }
  SamplePose(clip, &play, skeleton);

  // The first blend ticks of the segment go from the previous key's clip to this one.
  const f32 span = static_cast<f32>(key.blend) * tick;
  const ClipKey* previous = state->keyIndex > 0 ? &keys[state->keyIndex - 1] : nullptr;
  ResourceData* before = previous && !(previous->flags & EventKey::kEndMarker) ? previous->Clip() : nullptr;
  const u32 bones = skeleton->GetBoneCount();
  if (span > state->time && before && bones) {
    // The skeleton has one local pose, so the current clip's pose is saved before the previous
    // clip is sampled over it. If the allocation fails, the current pose stays unblended.
    auto* current = new (std::nothrow) mth::Matrix44[bones];
    if (current) {
      std::memcpy(static_cast<void*>(current), skeleton->GetLocalPose(), sizeof(mth::Matrix44) * bones);
      ClipPlayState earlier;
      earlier.Bind(target, before);
      const f32 from = static_cast<f32>(previous->startOffset) * tick +
                       static_cast<f32>(previous->startFrame) * before->frameTime;
      earlier.time = ClipTime(from, state->time, previous->speed, before->duration);
      SamplePose(before, &earlier, skeleton);
      earlier.Release();
      // Weight of the current clip: a span of 0.4 at time 0.1 gives 0.25, so three quarters still
      // come from the previous clip.
      f32 w = span > 0.0f ? state->time / span : 1.0f;
      w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
      const mth::Matrix44* pose = skeleton->GetLocalPose();
      for (u32 i = 0; i < bones; ++i) {
        mth::Matrix44 blended;
        blended.Blend(pose[i], current[i], w);
        // Translations are interpolated linearly here, replacing whatever Blend put in row 3.
        for (int j = 0; j < 3; ++j) blended.m[3][j] = pose[i].m[3][j] + (current[i].m[3][j] - pose[i].m[3][j]) * w;
        blended.m[3][3] = 1.0f;
        skeleton->SetBoneMatrix(static_cast<s32>(i), blended);
      }
      delete[] current;
    }
  }

  if (rootMotion) {
    // Read after blending, so the target follows the root actually shown; storing it makes the
    // next trigger measure from this pose.
    const mth::Matrix44 root = skeleton->GetBoneLocalMatrix(0);
    mth::Matrix44 step = Motion(clips->root, root);
    motion.Mul4x4(motion, step);
    clips->root = root;
    ApplyRootMotion(target, motion, true, true);
  }
  // Comes last, once both the pose and the target's placement are final for this trigger.
  if (auto* table = dynamic_cast<TblObjectTable*>(target->GetModifier(TblModifier::kType, 0))) table->UpdateLinksPosition();
}

void RegisterClipEventKinds() {
  EventTrackKinds::Register(ClipTrack::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) ClipTrack); });
  EventTrackKinds::Register(NestedKitTrack::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) NestedKitTrack); });
  // Without these two hooks the player could not free or reset the ClipPlayer that a state holds
  // only as a raw reference.
  EventTrackPlayer::s_ReleaseClipPlayer = &ClipTrack::FreeClipPlayer;
  EventTrackPlayer::s_ResetClipPlayer = &ClipTrack::ResetClipPlayer;
}
