// The animation type (engine type 14, "ANI"): plays clips on one of its object's skeletons
// without an animation tree. Up to three clips play as a looping chain (when one ends, the
// next filled slot continues with the time left over; after slot 2 comes slot 0 again), up to
// three event-track players are chained the same way, and the root bone's motion of each
// frame can move (flag 0x10000) and turn (flag 0x20000) the object. Main thread, in the apply
// pass; the whole pose goes to a pose job on the job worker.
#pragma once

#include "engine/anim/animationplayer.h"
#include "engine/anim/clipplaystate.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/base/math/matrix.h"
#include "engine/world/enginetypes.h"

class SklModifier;
namespace loa {
struct RequestSlot;
}

class alignas(16) AniModifier : public SkeletonUserModifier, public AnimationPlayer {
 public:
  static constexpr u32 kType = 14;
  static constexpr u32 kTypeFlags = 1;
  static constexpr u32 kSlots = 3;
  static constexpr u32 kFileVersion = 4;
  // Flags word bits: the root motion moves the object, turns it.
  static constexpr u32 kApplyTranslation = 0x10000;
  static constexpr u32 kApplyRotation = 0x20000;
  // Files of versions 2 and 3 carry this many bytes after the skeleton rank that nothing reads.
  static constexpr u32 kSkippedBytes = 36;
  // Time past a clip's or track's end below which it is taken as not ended.
  static constexpr f32 kLeftoverEpsilon = 0.0000001f;

  AniModifier() { typeIndex = kType; }
  ~AniModifier() override;

  // The engine-type table's factory for type 14.
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  // Finds the skeleton of the rank, binds the play states and players, both chains from slot 0.
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // Drops the skeleton's pending pose job, then plays the clips and the tracks by the frame step.
  void Apply() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  // One more use of each clip and track resource; skeleton, rank and current slots copied.
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  // The loaded clips and tracks go to their play states and players.
  void PostLoadResolve() override;
  // Every modifier of the owner is loaded: the skeleton of the rank now has its data.
  void PostLoadFinish() override;

  // Plays the chain of clips by dt (the skeleton's pending job already dropped).
  void PlayClips(f32 dt);
  // Plays the chain of tracks by dt.
  void PlayTracks(f32 dt);

  // The clip slots as numbered animations: an index names a slot with a clip.
  bool HasAnimations() const override;
  s32 CurrentAnimation() const override { return static_cast<s32>(currentClip); }
  void Play(u32 index, u32 flags) override;
  f32 Duration() const override;
  void SetNormalizedPosition(f32 position) override;

  SklModifier* GetSkeleton() const { return m_Skeleton; }
  const mth::Matrix44& GetRootMotion() const { return m_RootMotion; }

  ClipPlayState clips[kSlots];
  EventTrackPlayer tracks[kSlots];
  u32 currentClip = 0;
  u32 currentTrack = 0;

 private:
  friend void* LoadAniObject(loa::RequestSlot* slot);
  // Resources the loader requested, each holding the request's use until taken.
  void TakeLanded();
  // The root bone of the current clip at its time becomes the one the next root motion starts
  // from (identity without skeleton data or clip).
  void TakeRootAtClipTime();
  void FindSkeleton();

  SklModifier* m_Skeleton = nullptr;
  mth::Matrix44 m_RootMotion = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  mth::Matrix44 m_PreviousRoot = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  u32 m_LandedClips[kSlots] = {};
  u32 m_LandedTracks[kSlots] = {};
};

// Moves and turns the object by a root-motion matrix: with translate, its position moves by
// the delta's translation taken along the object's own (scaled) axes; with rotate, its rotation
// becomes the delta's 3x3 part times its own, a scale kept. The father is updated first and
// the move notified. The animation and actions types call it.
void ApplyRootMotion(GameObject* object, const mth::Matrix44& delta, bool translate, bool rotate);

// The type's data loader: the "ANI" file of the slot's key for the owner in the slot's user
// value; null when the file cannot be opened, its headers are refused or it ends early.
void* LoadAniObject(loa::RequestSlot* slot);
