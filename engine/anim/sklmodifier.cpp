/*
 * Keeps a skeleton's pose as bone matrices relative to their fathers and turns them into
 * owner-space matrices for drawing and queries. Writers change the local pose; Update then starts
 * a job that chains it into the current one of two buffers, and a reader that comes first waits
 * for that job or computes the pose itself. SyncRender hands the finished buffer to the owner's
 * overlay and switches to the other. A pending job may come from outside through SetPoseJob or be
 * the skeleton's own, and the two are treated differently when a bone is written. The bone data is
 * shared and reference counted, while the pose arrays belong to each instance.
 */
#include "engine/anim/sklmodifier.h"

#include <emmintrin.h>

#include <cstring>
#include <new>

#include "engine/anim/posejobs.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/skllibrary.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kSklStackIds = 1024;  // bytes of bone ids bound from the stack
SklModifier::Counters g_SklCounters = {};

// A count of 0 gives null without being a failure, so callers test the count together with the
// pointer.
mth::Matrix44* SklMatrices(u32 count) {
  return count ? static_cast<mth::Matrix44*>(mem::AllocatorAlloc(count * 64u, 16)) : nullptr;
}

void SklFree(void* block) {
  if (block) mem::AllocatorFree(block);
}

// Resizes *target to count matrices (16-byte aligned) and copies source in.
bool SklCopyPose(mth::Matrix44*& target, const mth::Matrix44* source, u32 count) {
  // The old block goes first, so a failed allocation leaves target null and the former pose lost;
  // InitPose answers that by dropping all its arrays.
  SklFree(target);
  target = SklMatrices(count);
  if (count && !target) return false;
  if (count) std::memcpy(static_cast<void*>(target), source, count * 64u);
  return true;
}

// The owner's world matrix, brought up to date first.
void SklOwnerWorld(GameObject* owner, mth::Matrix44& out) {
  // Without an owner or its transforms the result stays the identity, which makes a bone's global
  // matrix equal to its owner-space one.
  out.SetIdentity();
  if (!owner || !owner->transforms) return;
  if (owner->statusFlags & GameObject::kStWorldDirty) owner->UpdateWorldMatrix(false, false);
  owner->WorldBlock()->ToMatrix(out);
}

}  // namespace

void SkeletonChannelState::Reset() {
  for (u32 i = 0; i < kSlots; ++i) {
    // A negative group marks a free slot, which ApplyChannels passes over.
    groups[i] = -1;
    weights[i] = 0.0f;
  }
  globalWeight = 0.0f;
}

const SklModifier::Counters& SklModifier::GetCounters() { return g_SklCounters; }

SklModifier::SklModifier() = default;

SklModifier::~SklModifier() {
  // The job may still be using the pose arrays, so it has to end before FreePose gives them back.
  if (m_PendingJob) JobScheduler::WaitJobDone(m_PendingJob);
  JobScheduler::ReleaseJobDesc(m_PendingJob);
  m_PendingJob = nullptr;
  SklFree(m_PendingJobData);
  FreePose();
  if (SkeletonData* data = const_cast<SkeletonData*>(GetSkeletonData())) data->Release();
  m_SkeletonRef = 0;
}

Modifier* SklModifier::CreatePrototype(u32) { return new SklModifier; }

void SklModifier::RegisterScriptLibrary() { RegisterSklLibrary(); }

const SkeletonData* SklModifier::GetSkeletonData() const {
  return static_cast<const SkeletonData*>(Keel::FromRef32(m_SkeletonRef));
}

// Takes over the caller's reference: no AddRef is made here, yet the reference is released when
// the data is replaced or the modifier ends.
void SklModifier::SetSkeletonData(SkeletonData* data) {
  if (SkeletonData* old = const_cast<SkeletonData*>(GetSkeletonData())) old->Release();
  m_SkeletonRef = Keel::ToRef32(data);
  if (data) InitPose();
}

void SklModifier::FreePose() {
  m_BoneObjects.Free();
  SklFree(m_LocalPose);
  SklFree(m_Buffers[0]);
  SklFree(m_Buffers[1]);
  m_LocalPose = m_Buffers[0] = m_Buffers[1] = nullptr;
  m_PoseCount = 0;
  m_RootAfterJob = false;
  SklFree(m_ChannelState);
  m_ChannelState = nullptr;
}

void SklModifier::CreateChannelState() {
  if (!m_ChannelState)
    m_ChannelState = static_cast<SkeletonChannelState*>(mem::AllocatorAlloc(sizeof(SkeletonChannelState), 16));
  if (m_ChannelState) m_ChannelState->Reset();
}

void SklModifier::InitPose() {
  const SkeletonData* data = GetSkeletonData();
  if (!data) return;
  // A job still running could touch the arrays that are about to be freed and replaced.
  ReleasePoseJob();
  const u32 n = data->GetBoneCount();
  // Both buffers get the owner bind pose, so the pose counts as current at once, whichever buffer
  // m_CurrentBuffer selects.
  const bool ok = SklCopyPose(m_LocalPose, data->GetLocalBindPose(), n) &&
                  SklCopyPose(m_Buffers[0], data->GetOwnerBindPose(), n) &&
                  SklCopyPose(m_Buffers[1], data->GetOwnerBindPose(), n);
  if (!ok) {
    // Without its arrays the skeleton has no bones rather than a pose out of its bounds.
    FreePose();
    return;
  }
  m_PoseCount = n;
  m_PoseCurrent = 1;
  // The table of bone objects starts over with a null for each bone. If it stays empty, the range
  // checks in GetBoneObject and SetBoneObject turn down every bone.
  if (OwnerObject()) {
    m_BoneObjects.Free();
    if (m_BoneObjects.SetCapacity(n))
      for (u32 i = 0; i < n; ++i) m_BoneObjects.Append(nullptr);
  }
  if (data->GetChannelTable()) CreateChannelState();
}

Modifier* SklModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SklModifier*>(existing);
  if (!instance) instance = new SklModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

// The copy shares the skeleton data but not the pose: InitPose starts it in the bind pose,
// whatever pose the source is in. The AddRef pays for the Release the copy makes when it ends.
Modifier* SklModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<SklModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  SkeletonData* data = const_cast<SkeletonData*>(GetSkeletonData());
  if (data)
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(data);
  copy->m_SkeletonRef = m_SkeletonRef;
  CopyBaseTo(copy, newOwner);
  if (data) copy->InitPose();
  return copy;
}

void SklModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // From here on the teardown leaves its pointers null, because with a flag the destructor runs
  // afterwards and goes through the same members again.
  Modifier::Destroy(flag);
  if (m_PendingJob) JobScheduler::WaitJobDone(m_PendingJob);
  JobScheduler::ReleaseJobDesc(m_PendingJob);
  m_PendingJob = nullptr;
  SklFree(m_PendingJobData);
  m_PendingJobData = nullptr;
  if (SkeletonData* data = const_cast<SkeletonData*>(GetSkeletonData())) data->Release();
  m_SkeletonRef = 0;
  FreePose();
  if (flag) delete this;
}

void SklModifier::Reinit() {
  Modifier::Reinit();
  if (!GetSkeletonData()) return;
  InitPose();
  if (m_ChannelState) m_ChannelState->Reset();
  // InitPose has replaced the buffers, so the owner must be given the new pointers.
  BindToOwner(OwnerObject());
}

// Has to run before PostLoadFinish, which binds the arrays and the bone count that are set up
// here.
void SklModifier::PostLoadResolve() {
  if (!GetSkeletonData()) return;
  InitPose();
  WorldManager::Get().ReinitPendingObjects();
}

void SklModifier::PostLoadFinish() {
  if (GetSkeletonData()) BindToOwner(OwnerObject());
}

s32 SklModifier::FindBoneIndex(u32 boneId) const { return SkeletonData::FindBoneIndex(GetSkeletonData(), boneId); }

// Takes the -1 of a failed FindBoneIndex and answers null. The pointer leads into the current
// buffer, whose contents change with later poses and which InitPose frees.
const mth::Matrix44* SklModifier::GetBoneMatrix(s32 boneIndex) {
  if (boneIndex < 0 || static_cast<u32>(boneIndex) >= m_PoseCount) return nullptr;
  mth::Matrix44* pose = GetOwnerPose();
  return pose ? &pose[boneIndex] : nullptr;
}

s32 SklModifier::GetBoneFather(s32 boneIndex) const {
  const SkeletonData* data = GetSkeletonData();
  if (!data || boneIndex < 0 || static_cast<u32>(boneIndex) >= data->GetBoneCount()) return -1;
  return data->GetFather(static_cast<u32>(boneIndex));
}

const mth::Matrix44* SklModifier::GetBoneReferenceMatrix(s32 boneIndex) const {
  const SkeletonData* data = GetSkeletonData();
  if (!data || boneIndex < 0 || static_cast<u32>(boneIndex) >= data->GetBoneCount()) return nullptr;
  return &data->GetLocalBindPose()[boneIndex];
}

GameObject* SklModifier::GetBoneObject(u32 boneId) const {
  const s32 index = FindBoneIndex(boneId);
  if (index < 0 || static_cast<u32>(index) >= m_BoneObjects.Count()) return nullptr;
  return static_cast<GameObject*>(m_BoneObjects.Data()[index]);
}

// Stores the bare pointer and takes no reference; InitPose and FreePose forget it.
bool SklModifier::SetBoneObject(u32 boneId, GameObject* object) {
  const s32 index = FindBoneIndex(boneId);
  if (index < 0 || static_cast<u32>(index) >= m_BoneObjects.Count()) return false;
  m_BoneObjects.Data()[index] = object;
  return true;
}

void SklModifier::SetViewportVisibility(u32 a, u32 b) {
  for (u32 i = 0; i < m_BoneObjects.Count(); ++i)
    if (auto* object = static_cast<GameObject*>(m_BoneObjects.Data()[i])) object->SetViewportVisibility(a, b);
}

// --- Pose jobs -------------------------------------------------------------------------------

void SklModifier::ReleasePoseJob() {
  if (!m_PendingJob) return;
  // The job's data block is not freed here; it stays until DropPoseJob, a SetPoseJob with another
  // block, or the end of the modifier.
  JobScheduler::WaitJobDone(m_PendingJob);
  JobScheduler::ReleaseJobDesc(m_PendingJob);
  m_PendingJob = nullptr;
  m_OwnJob = false;
  // Comes before the test below because storing a held-back root sets m_WrittenAfterJob, which
  // keeps the job's result from being taken as current.
  StoreRootAfterJob();
  // A local write after the job was handed over is not in the job's pose.
  if (!m_WrittenAfterJob) m_PoseCurrent = 1;
  m_WrittenAfterJob = false;
}

void SklModifier::StoreRootAfterJob() {
  if (!m_RootAfterJob) return;
  m_RootAfterJob = false;
  if (!m_LocalPose || !m_PoseCount) return;
  m_LocalPose[0] = m_RootAfterJobMatrix;
  m_WrittenAfterJob = true;
}

// The skeleton's own job is waited for and the root written directly. With a job from SetPoseJob
// there is no wait: the matrix is held back, and StoreRootAfterJob puts it into bone 0 once that
// job has ended. A second call before then replaces the held matrix.
void SklModifier::SetRootBoneMatrix(const mth::Matrix44& matrix) {
  if (!m_LocalPose || !m_PoseCount) return;
  if (m_OwnJob) ReleasePoseJob();
  if (m_PendingJob) {
    m_RootAfterJobMatrix = matrix;
    m_RootAfterJob = true;
  } else {
    m_LocalPose[0] = matrix;
  }
  MarkLocalWrite();
}

// Called before a bone is written. The skeleton's own job reads the local pose and is waited for;
// a job from SetPoseJob goes on, and the flag records that its result will lack this write.
void SklModifier::PrepareLocalWrite() {
  if (m_OwnJob) ReleasePoseJob();
  if (m_PendingJob) m_WrittenAfterJob = true;
}

void SklModifier::DropPoseJob() {
  // Unlike ReleasePoseJob this does not mark the pose current, and it also frees the job's data.
  if (m_PendingJob) {
    JobScheduler::WaitJobDone(m_PendingJob);
    JobScheduler::ReleaseJobDesc(m_PendingJob);
    StoreRootAfterJob();
  }
  m_PendingJob = nullptr;
  m_OwnJob = m_WrittenAfterJob = false;
  SklFree(m_PendingJobData);
  m_PendingJobData = nullptr;
}

// Takes ownership of the job and of jobData, which is freed later through the allocator. Passing
// the block already held keeps it. An earlier job must have been released or dropped before, since
// its pointer is simply replaced.
void SklModifier::SetPoseJob(JobDesc* job, void* jobData) {
  m_PendingJob = job;
  m_OwnJob = m_WrittenAfterJob = false;
  if (m_PendingJobData != jobData) SklFree(m_PendingJobData);
  m_PendingJobData = jobData;
}

// Chains the local pose into the current buffer on the calling thread. The wait comes first
// because a pending job may still be using the same arrays.
void SklModifier::ComputeOwnerPose() {
  ReleasePoseJob();
  const SkeletonData* data = GetSkeletonData();
  mth::Matrix44* out = m_Buffers[m_CurrentBuffer];
  if (data && out && m_PoseCount) {
    ChainJointMatrices(out, m_LocalPose, data->GetFathers(), m_PoseCount);
    ++g_SklCounters.onDemand;
  }
  m_PoseCurrent = 1;
}

mth::Matrix44* SklModifier::GetOwnerPose() {
  // Waiting first matters: a job that ends without later writes sets m_PoseCurrent, which spares
  // the computation below. The result is null when the skeleton has no arrays.
  ReleasePoseJob();
  if (!m_PoseCurrent) ComputeOwnerPose();
  return m_Buffers[m_CurrentBuffer];
}

void SklModifier::StartPoseJob() {
  ReleasePoseJob();
  if (m_PoseCurrent) return;
  // No job is pending any more at this point; the call is for the data block that the finished job
  // left behind.
  DropPoseJob();
  const SkeletonData* data = GetSkeletonData();
  JobList* list = JobScheduler::GetMainList();
  if (!data || !m_PoseCount || !list) return;
  // A full list or pool leaves the pose to be computed on demand.
  if (!list->HasRoomForJob()) return;
  JobDesc* desc = JobScheduler::AllocJobDesc();
  if (!desc) return;
  InitChainJointMatricesJob(desc, m_LocalPose, data->GetFathers(), m_PoseCount, m_Buffers[m_CurrentBuffer]);
  // A job that was not accepted goes back to the pool, and m_PoseCurrent stays 0, so the next
  // reader computes the pose.
  if (!list->PushJob(desc)) {
    JobScheduler::ReleaseJobDesc(desc);
    return;
  }
  list->Kick();
  ++g_SklCounters.poseJobs;
  // The skeleton's own job is its pending job: a local write or a reader before the end of
  // the pass waits for it rather than racing with it.
  m_PendingJob = desc;
  m_OwnJob = true;
  m_WrittenAfterJob = false;
}

// --- Bones -------------------------------------------------------------------------------------

void SklModifier::GetBoneGlobalMatrix(s32 index, mth::Matrix44& out) {
  const mth::Matrix44* pose = GetOwnerPose();
  mth::Matrix44 world;
  SklOwnerWorld(OwnerObject(), world);
  // Row-vector order: the bone's owner matrix first, then the world. The index is not checked
  // here, so callers must pass one inside the pose.
  out.Compose(pose[index], world);
}

void SklModifier::GetBoneGlobalMatrixSimd(s32 index, mth::Matrix44& out) {
  const mth::Matrix44* pose = GetOwnerPose();
  mth::Matrix44 world;
  SklOwnerWorld(OwnerObject(), world);
  MulAffine4(out, pose[index], world);
}

const mth::Matrix44& SklModifier::GetBoneLocalMatrix(s32 index) {
  // A job may still hold back a root matrix, so the wait precedes the read. The index must be in
  // range, and the reference lasts only until the pose arrays are replaced.
  ReleasePoseJob();
  return m_LocalPose[index];
}

void SklModifier::SetBoneMatrix(s32 index, const mth::Matrix44& matrix) {
  if (index < 0 || static_cast<u32>(index) >= m_PoseCount) return;
  PrepareLocalWrite();
  m_LocalPose[index] = matrix;
  MarkLocalWrite();
}

// Replaces the bone's scale instead of multiplying it: a bone stretched by 3 and given a scale of
// 2 ends at 2, not 6. Rotation and translation stay as they were.
void SklModifier::SetBoneLocalScale(s32 index, const mth::Matrix44& scale) {
  if (index < 0 || static_cast<u32>(index) >= m_PoseCount) return;
  PrepareLocalWrite();
  mth::Matrix44& local = m_LocalPose[index];
  mth::Matrix44 stretch, rotation;
  mth::Vector3 axes;
  mth::Matrix44::ExtractRotationAndStretch(stretch, rotation, axes, local);
  mth::Matrix44 scaled;
  scaled.Compose(scale, rotation);  // translations are zero: the 3x3 product S x R
  // Copies the 3 x 3 part only, so row 3 keeps the bone's translation.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) local.m[i][j] = scaled.m[i][j];
  MarkLocalWrite();
}

void SklModifier::BindToOwner(GameObject* object) {
  const SkeletonData* data = GetSkeletonData();
  if (!object || !data) return;
  const u32 n = m_PoseCount;
  // Room for the count, n ids and a closing 0. With 254 bones that is 4 * 254 + 8 = 1024 bytes and
  // still fits the stack; 255 bones go to the allocator.
  const u32 bytes = 4 * n + 8;
  u32 stackIds[kSklStackIds / 4];
  u32* ids = bytes <= kSklStackIds ? stackIds : static_cast<u32*>(mem::AllocatorAlloc(bytes, 16));
  if (!ids) return;
  ids[0] = n;
  for (u32 i = 0; i < n; ++i) ids[1 + i] = data->GetBone(i).id;
  ids[1 + n] = 0;
  object->ForwardOverlay(n, GetOwnerPose(), data->GetInverseOwnerBindPose(), ids);
  g_SklCounters.bindings += object->ModifierCount();
  if (ids != stackIds) mem::AllocatorFree(ids);
}

// --- Frame ---------------------------------------------------------------------------------------

void SklModifier::Update() {
  if (!GetSkeletonData()) return;
  // Channels write the local pose, so they run before the job that chains it.
  if (m_ChannelState) ApplyChannels();
  if (!m_PoseChanged) return;
  if (GameObject* object = OwnerObject(); object && !(object->dirtyMask & kSyncTransform)) {
    // An object whose mask already holds some bit is not pushed a second time.
    if (object->dirtyMask == 0) WorldManager::Get().PushDeferred(object);
    object->dirtyMask |= kSyncTransform;
  }
  StartPoseJob();
  m_PoseChanged = 0;
  // Asks SyncRender for one buffer switch per changed pose. If SyncRender returns early, the
  // request stays until a later call gets through.
  m_SwapPending = 1;
}

void SklModifier::SyncRender(u32 mask) {
  if (!(mask & kSyncTransform) || !GetSkeletonData()) return;
  GameObject* object = OwnerObject();
  if (!object || !object->transforms) return;
  if (object->statusFlags & GameObject::kStWorldDirty) object->UpdateWorldMatrix(false, false);
  mth::Matrix44 placement;
  object->WorldBlock()->ToUnscaledMatrix(placement);
  // The reference point is the reference bone's global translation if the skeleton has that bone,
  // otherwise the centre of the culling volume, otherwise the owner's position.
  mth::Vector3 reference = object->WorldBlock()->position;
  const s32 bone = FindBoneIndex(kReferenceBone);
  if (bone >= 0) {
    mth::Matrix44 global;
    GetBoneGlobalMatrix(bone, global);
    reference = global.GetRow(3);
  } else if (object->cullingVolume) {
    object->cullingVolume->GetWorldCenter(reference, placement);
  }
  object->ForwardOverlayTransform(&placement, &reference, GetOwnerPose());
  ++g_SklCounters.handOvers;
  if (m_SwapPending) {
    m_SwapPending = 0;
    // The next pose is then written to the other buffer and not over the one just handed out.
    m_CurrentBuffer = 1 - m_CurrentBuffer;
    // The buffer that becomes current holds an older pose: the next reader recomputes it.
    m_PoseCurrent = 0;
  }
}

// Blends the channel groups in the slots into one offset per bone and sets the local matrix to
// offset x bind. Starting from the bind pose each time keeps offsets from piling up over frames.
// The first pass counts the channels per bone, the second adds each with its share of the weight.
void SklModifier::ApplyChannels() {
  const SkeletonData* data = GetSkeletonData();
  const SkeletonChannelTable* table = data ? data->GetChannelTable() : nullptr;
  if (!table || !m_ChannelState || !m_PoseCount) return;
  bool active = false;
  for (u32 s = 0; s < SkeletonChannelState::kSlots && !active; ++s) active = m_ChannelState->groups[s] >= 0;
  if (!active) return;
  const u32 n = m_PoseCount;
  struct Touch {
    u32 translations;
    u32 rotations;
    u8 touched;
  };
  auto* touch = static_cast<Touch*>(mem::AllocatorAlloc(n * sizeof(Touch), 16));
  mth::Matrix44* offsets = SklMatrices(n);
  if (!touch || !offsets) {
    SklFree(touch);
    SklFree(offsets);
    return;
  }
  std::memset(static_cast<void*>(touch), 0, n * sizeof(Touch));
  bool seen = false;
  const SkeletonChannelState& state = *m_ChannelState;
  auto forEachChannel = [&](auto&& visit) {
    for (u32 s = 0; s < SkeletonChannelState::kSlots; ++s) {
      const s32 g = state.groups[s];
      // Slots naming a group outside the table are skipped, as are channels whose bone this
      // skeleton lacks.
      if (g < 0 || static_cast<u32>(g) >= table->groupCount) continue;
      const SkeletonChannelGroup& group = table->groups[g];
      for (u32 c = 0; c < group.channelCount; ++c) {
        const s32 d = data->FindBoneIndex(group.channels[c].boneId);
        if (d >= 0) visit(s, group.channels[c], static_cast<u32>(d));
      }
    }
  };
  forEachChannel([&](u32, const SkeletonChannel& channel, u32 d) {
    // An offset is set up on the first visit to its bone; the others stay uninitialised, and the
    // last loop reads only touched ones.
    if (!touch[d].touched) {
      touch[d] = {0, 0, 1};
      offsets[d].SetIdentity();
    }
    if (channel.flags & SkeletonChannel::kTranslation) ++touch[d].translations;
    if (channel.flags & SkeletonChannel::kRotation) ++touch[d].rotations;
    seen = true;
  });
  if (seen) {
    mth::Matrix44 identity;
    identity.SetIdentity();
    forEachChannel([&](u32 s, const SkeletonChannel& channel, u32 d) {
      const f32 w = state.weights[s] * state.globalWeight;
      mth::Matrix44& offset = offsets[d];
      if (channel.flags & SkeletonChannel::kTranslation) {
        // Dividing by the count makes an average. Two channels moving x by 2 and 4 with weights
        // 0.5 and 1 and a global weight of 1 give 0.25 * 2 + 0.5 * 4 = 2.5.
        const f32 k = w / static_cast<f32>(touch[d].translations);
        offset.SetRow(3, offset.GetRow(3) + channel.translation * k, 1.0f);
      }
      if (channel.flags & SkeletonChannel::kRotation) {
        mth::Matrix44 r;
        r.Blend(identity, channel.rotation, w / static_cast<f32>(touch[d].rotations));
        // Composing with r would also turn the translation gathered so far, so it is saved and put
        // back.
        const mth::Vector3 t = offset.GetRow(3);
        offset.Compose(offset, r);
        offset.SetRow(3, t, 1.0f);
      }
    });
    const mth::Matrix44* bind = data->GetLocalBindPose();
    for (u32 i = 0; i < n; ++i) {
      if (!touch[i].touched || !(data->GetBone(i).flags & SkeletonBone::kTakesChannels)) continue;
      // Ends a pending job before the pose is written; a root held back for it is stored first, so
      // the channel result for bone 0 wins.
      ReleasePoseJob();
      m_LocalPose[i].Compose(offsets[i], bind[i]);
      MarkLocalWrite();
    }
  }
  SklFree(touch);
  SklFree(offsets);
}

// --- Loading -------------------------------------------------------------------------------------

bool SklModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &SklModifier::Load) != nullptr;
}

void* SklModifier::Load(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* skl = new SklModifier;
  if (!skl) return nullptr;
  skl->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!skl->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete skl;
    return nullptr;
  }
  if (skl->version < 2) skl->flags |= kRequestApply | kActiveApply;
  skl->flags &= 0xFFFFu;
  // The cursor's limit is the end of the payload given by the header.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 dataKey = in.U32();
  const u32 v = header.Version();
  if (in.Ok() && v >= 2 && v <= 4) {
    mth::Bounds bounds;
    // The bounds are read only to move past them. ReadBounds works on the reader and not the
    // cursor, hence the Check afterwards.
    ReadBounds(reader, bounds);
    in.Check();
  }
  if (in.Ok() && v == 3) {
    in.Skip(4);
    const u32 count = in.U32();
    // Tests the count before it is multiplied: 4 * count wraps in 32 bits, so 0x40000001 would
    // skip just 4 bytes.
    if (in.Ok() && !in.Fits(count, 4)) in.Fail();
    in.Skip(4 * count);
  }
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Skeleton file", slot->key, "the file ends inside its fields");
    delete skl;
    return nullptr;
  }
  // Only the reference is requested here; the pose is built in PostLoadResolve. A null key leaves
  // the modifier without skeleton data.
  if (dataKey != GameObject::kNullKey)
    if (loa::Interface* service = loa::GetInterface())
      service->Request(dataKey, &skl->m_SkeletonRef, &SkeletonData::Loader, 0, 1);
  return skl;
}
