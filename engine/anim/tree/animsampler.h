// Sampling clips for a skeleton: the AnimSampler through which a tree's clip nodes (and the
// animation type, through the shared instance) move a clip's time, run its signal keys, sample
// its root bone at once and hand whole poses to the pose job; and the PoseJobContext, the
// process-wide runtime block and scratch of the pose jobs, which fills and queues the sampling
// job (engine/anim/posejobs.h) for a skeleton. Main thread; the SharedAnimSampler serialises
// its users.
#pragma once

#include "engine/anim/compressed/animblend.h"
#include "engine/anim/signals.h"
#include "engine/base/math/matrix.h"
#include "keel/thread/criticalsection.h"

class ClipPlayState;
class SklModifier;
class SkeletonData;
struct JobDesc;
struct PoseSpillTable;
struct ResourceData;

// The runtime block every pose job receives (the spill table of two 0x20000-byte buffers, in
// the animation buffer 0) and a 0x18000-byte scratch aligned to 128 (in the animation buffer 1)
// in which a pose job that cannot be queued runs on the calling thread. Both live in the
// shared animation buffers: AnimationBuffers::Free, at shutdown, frees them, and the next use
// prepares them again. Main thread.
class PoseJobContext {
 public:
  static constexpr u32 kScratchSize = 0x18000;
  static constexpr u32 kScratchAlignment = 128;

  // The context, its buffers taken on first use; null when memory runs out.
  static PoseJobContext* Get();

  PoseSpillTable* GetRuntimeBlock() const { return m_RuntimeBlock; }
  void* GetScratch() const { return m_Scratch; }

  // The bone's local matrix of the clip at time: the runtime's rotation (normalised here),
  // translation and scale as a row-vector matrix. Identity without clip or runtime block, or
  // for a bone the block does not have.
  static void SampleBoneMatrix(const SkeletonData* skeleton, const anim::AnimClip* clip, u32 boneIndex, f32 time,
                               mth::Matrix44& out);
  // A pose job for one clip at time: a leaf the job owns (the skeleton frees it with the job).
  void SubmitClip(SklModifier* skeleton, const anim::AnimClip* clip, f32 time);
  // A pose job over a tree's branch and leaf lists, which must stay until the job is released.
  void SubmitTree(SklModifier* skeleton, const anim::BlendBranch* branches, u32 branchCount,
                  const anim::BlendLeaf* leaves, u32 leafCount);

  // What the pose jobs did, for the program's report. Main thread.
  struct Counters {
    u32 queued;  // handed to the job worker
    u32 ranHere;  // run on the calling thread (no descriptor, or no room in the list)
  };
  static const Counters& GetCounters();

 private:
  // Releases the skeleton's pending job, then queues a sampling job writing its local pose and
  // its current owner-space buffer, or runs it here when it cannot be queued; jobData goes to
  // the skeleton with a queued job and is freed here otherwise. Nothing for a skeleton without
  // bones or without a runtime block.
  void CreatePoseJob(SklModifier* skeleton, const anim::BlendBranch* branches, u32 branchCount,
                     const anim::BlendLeaf* leaves, u32 leafCount, void* jobData);

  PoseSpillTable* m_RuntimeBlock = nullptr;
  void* m_Scratch = nullptr;
};

// Samples one clip with its play state for a skeleton, under a signal context.
class AnimSampler {
 public:
  AnimSampler() = default;
  AnimSampler(const AnimSampler&) = delete;
  AnimSampler& operator=(const AnimSampler&) = delete;

  void Set(ResourceData* clip, ClipPlayState* state) {
    m_Clip = clip;
    m_State = state;
  }
  // Clip, play state and skeleton null.
  void Clear() {
    m_Clip = nullptr;
    m_State = nullptr;
    m_Skeleton = nullptr;
  }
  void SetSkeleton(SklModifier* skeleton) { m_Skeleton = skeleton; }
  SklModifier* GetSkeleton() const { return m_Skeleton; }
  ResourceData* GetClip() const { return m_Clip; }
  ClipPlayState* GetPlayState() const { return m_State; }
  // Weight, invoking action and animation handle handed to the signal tracker.
  void SetSignalContext(const SignalContext& context) { m_Context = context; }
  const SignalContext& GetSignalContext() const { return m_Context; }

  // Moves the play-state time by dt, clamped to the clip's duration: the time past the end, 0
  // while inside (and for dt 0), -1 without clip or play state. Unless flags bit 0 is set,
  // the signal keys run from the old time to the new one.
  f32 AdvanceTime(f32 dt, u32 flags);
  // The clip's signal blocks (not 60000 to 65535) through the play state's tracker.
  void RunEvents(f32 from, f32 to);
  // Flags bit 0: the root bone at the play-state time into bone 0 of the skeleton at once
  // (SklModifier::SetRootBoneMatrix); otherwise a pose job for the clip at that time.
  // Nothing without clip, clip data, play state, or a skeleton with a runtime block.
  void SamplePose(u32 flags);
  // The bone of that id at the play-state time; out unchanged for an unknown id.
  void SampleBone(u32 boneId, mth::Matrix44& out);

 private:
  // The skeleton's data when it can be sampled (bones and a runtime block), else null.
  const SkeletonData* SampledSkeleton() const;

  SklModifier* m_Skeleton = nullptr;
  ResourceData* m_Clip = nullptr;
  ClipPlayState* m_State = nullptr;
  SignalContext m_Context;
};

// The process's sampler for users without a tree (the animation type, action queries): each
// operation holds the lock throughout.
class SharedAnimSampler {
 public:
  static SharedAnimSampler& Get();

  // Set, the signal context (the default one for null), AdvanceTime.
  f32 Advance(ResourceData* clip, ClipPlayState* state, f32 dt, u32 flags, const SignalContext* context);
  // Set, the skeleton, SamplePose.
  void Sample(ResourceData* clip, ClipPlayState* state, SklModifier* skeleton, u32 flags);
  // Set, the skeleton, SampleBone.
  void SampleBone(ResourceData* clip, SklModifier* skeleton, ClipPlayState* state, u32 boneId, mth::Matrix44& out);

 private:
  AnimSampler m_Sampler;
  Keel::CriticalSection m_Lock;
};
