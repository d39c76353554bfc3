// The skeleton type (engine type 6, "SKL"): a posable bone hierarchy for a game object. The
// modifier shares one loaded SkeletonData and keeps the object's own pose: a local matrix per
// bone (written by scripts and animation) and two owner-space buffers computed from it, one
// handed to the renderer by the render sync while the next pose goes into the other. Skinned
// visuals of the same object receive the pose through Modifier::BindSkeleton and
// Modifier::SetSkeletonPose. Main thread; pose jobs read the local pose and write one buffer
// on the job worker, and every reader waits for a pending one first (ReleasePoseJob).
#pragma once

#include "engine/base/containers/pointerarray.h"
#include "engine/world/enginetypes.h"

class SkeletonData;
struct JobDesc;
struct SkeletonChannelState;

class SklModifier : public SklModifierBase {
 public:
  static constexpr u32 kTypeFlags = 0x400002;
  // The bone whose global translation is the pose's reference point.
  static constexpr u32 kReferenceBone = 0xDED10611u;
  static constexpr u32 kFileVersion = 5;

  // What the skeletons of the process did, for the program's report. Main thread.
  struct Counters {
    u32 poseJobs;     // owner-pose jobs queued
    u32 handOvers;    // poses handed to the owner's modifiers by the render sync
    u32 bindings;     // modifiers the skeletons were bound to
    u32 onDemand;     // owner-space poses computed on the calling thread
  };
  static const Counters& GetCounters();

  SklModifier();
  ~SklModifier() override;

  // The engine-type table's factory for type 6.
  static Modifier* CreatePrototype(u32 index);
  // The type's data loader: the SKL file of the slot's key, for the owner in the slot's
  // user value; null when the file cannot be opened or its headers fail.
  static void* Load(loa::RequestSlot* slot);

  // --- Modifier operations -----------------------------------------------------------
  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The SKL_ library (RegisterSklLibrary).
  void RegisterScriptLibrary() override;
  void Update() override;
  void SyncRender(u32 mask) override;
  void SetViewportVisibility(u32 a, u32 b) override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;
  // The owner's modifiers are all loaded and resolved: they are bound to the skeleton (a
  // world's load reinitialises only some of its objects).
  void PostLoadFinish() override;
  bool HoldsSkeletonData() const override { return GetSkeletonData() != nullptr; }
  s32 FindBoneIndex(u32 boneId) const override;
  const mth::Matrix44* GetBoneMatrix(s32 boneIndex) override;
  s32 GetBoneFather(s32 boneIndex) const override;
  const mth::Matrix44* GetBoneReferenceMatrix(s32 boneIndex) const override;

  // --- Bones -----------------------------------------------------------------------------
  const SkeletonData* GetSkeletonData() const;
  // Gives the modifier its skeleton data (one use taken by the caller) and sets the bind pose.
  void SetSkeletonData(SkeletonData* data);
  u32 GetBoneCount() const { return m_PoseCount; }
  // The object attached to the bone of that id, or null.
  GameObject* GetBoneObject(u32 boneId) const;
  // Attaches the object to the bone of that id (null empties the slot); false when no bone
  // has the id.
  bool SetBoneObject(u32 boneId, GameObject* object);
  // Waits for a pending pose job (helping to run jobs meanwhile), then forgets it with the
  // pose current; its data block stays. A root matrix kept for after the job is stored then,
  // and the pose is not current.
  void ReleasePoseJob();
  // Waits for a pending pose job, then forgets it without touching the pose flags and frees
  // its data block.
  void DropPoseJob();
  // Hands over an animation pose job (a descriptor of the shared pool, which the skeleton
  // gives back once the job is done) and its data block (engine allocator); the previous
  // block is freed.
  void SetPoseJob(JobDesc* job, void* jobData);
  JobDesc* GetPendingPoseJob() const { return m_PendingJob; }
  // Owner space from the local pose into the current buffer.
  void ComputeOwnerPose();
  // out = owner[index] x the owner's world matrix; index within the bone count.
  void GetBoneGlobalMatrix(s32 index, mth::Matrix44& out);
  // The same product with 4-wide arithmetic.
  void GetBoneGlobalMatrixSimd(s32 index, mth::Matrix44& out);
  // The bone's local matrix (waits for a pending job).
  const mth::Matrix44& GetBoneLocalMatrix(s32 index);
  // Indices outside the pose are ignored.
  void SetBoneMatrix(s32 index, const mth::Matrix44& matrix) override;
  // Bone 0's local matrix without waiting for a pending animation job: written at once when
  // none is pending (the skeleton's own job, which reads the local pose, is waited for
  // first), else kept and written when the job is released, after the job's own writes.
  // Marks the pose changed. Nothing without bones.
  void SetRootBoneMatrix(const mth::Matrix44& matrix);
  // The local pose was (or is being, by the pending job) written: not current, changed.
  void MarkPoseWritten() { MarkLocalWrite(); }
  // The bone's 3x3 part becomes scale x its rotation (its stretch removed); translation kept.
  // Indices outside the pose are ignored.
  void SetBoneLocalScale(s32 index, const mth::Matrix44& scale);
  // The owner-space buffer at the current index (waits for a pending job, computes on demand).
  mth::Matrix44* GetOwnerPose();
  u32 GetCurrentBuffer() const { return m_CurrentBuffer; }
  mth::Matrix44* GetPoseBuffer(u32 index) const { return m_Buffers[index & 1]; }
  mth::Matrix44* GetLocalPose() const { return m_LocalPose; }
  bool IsPoseCurrent() const { return m_PoseCurrent != 0; }
  bool IsSwapPending() const { return m_SwapPending != 0; }
  // Local writes since the last Update.
  bool IsPoseChanged() const { return m_PoseChanged != 0; }
  // Calls BindSkeleton (bone count, current buffer, inverse owner bind pose, bone ids) on every
  // modifier of object; the id array is the count, the ids in bone order and a closing 0.
  void BindToOwner(GameObject* object);
  // The channel state, or null when the skeleton data has no channel table.
  SkeletonChannelState* GetChannelState() const { return m_ChannelState; }
  // Channel offsets from the active slots onto the flagged bones (Update's first step).
  void ApplyChannels();
  // Queues the owner-space pose job (Update).
  void StartPoseJob();

 private:
  void InitPose();
  void CreateChannelState();
  void FreePose();
  // Before a local write: the skeleton's own job still reads the local pose, so it is waited
  // for; a write while an animation job is pending makes that job's pose stale.
  void PrepareLocalWrite();
  // Writes the root matrix kept for after the pending job (the job is done).
  void StoreRootAfterJob();
  void MarkLocalWrite() {
    m_PoseCurrent = 0;
    m_PoseChanged = 1;
  }

  u32 m_SkeletonRef = 0;  // SkeletonData, the loading service's output word
  PointerArray m_BoneObjects;
  mth::Matrix44* m_LocalPose = nullptr;
  u32 m_PoseCount = 0;
  u32 m_CurrentBuffer = 0;
  mth::Matrix44* m_Buffers[2] = {nullptr, nullptr};
  u8 m_PoseCurrent = 0;
  u8 m_PoseChanged = 1;
  u8 m_SwapPending = 0;
  SkeletonChannelState* m_ChannelState = nullptr;
  JobDesc* m_PendingJob = nullptr;
  void* m_PendingJobData = nullptr;
  bool m_OwnJob = false;          // the pending job is the skeleton's own owner-pose job
  bool m_WrittenAfterJob = false;  // a local write came after the pending job was handed over
  bool m_RootAfterJob = false;     // m_RootAfterJobMatrix goes into bone 0 once the job is done
  mth::Matrix44 m_RootAfterJobMatrix;
};

// Active channel groups: 128 slots (group index or -1) with their weights, and a global weight.
struct SkeletonChannelState {
  static constexpr u32 kSlots = 128;
  s32 groups[kSlots];
  f32 weights[kSlots];
  f32 globalWeight;
  void Reset();
};
