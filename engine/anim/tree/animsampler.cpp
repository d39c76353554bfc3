/*
 * Moves a clip's play time and turns the clip into matrices, either for one bone at once or for a
 * whole skeleton through a pose job. AnimSampler checks its clip, play state and skeleton and then
 * calls PoseJobContext, where CreatePoseJob queues the work or does it on the calling thread,
 * writing the same two matrix buffers either way. The context and its counters are process-wide
 * and take no lock, so they belong to one thread. SharedAnimSampler holds its lock from setting
 * the inputs to using them, because all its callers share one sampler.
 */
#include "engine/anim/tree/animsampler.h"

#include <cstring>

#include "engine/anim/clipplaystate.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/posejobs.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"
#include "keel/thread/spinlock.h"

namespace {

// The animation buffer that holds the pose jobs' scratch (buffer 0 holds the spill table).
constexpr u32 kPoseScratchBuffer = 1;

PoseJobContext g_PoseJobContext;
PoseJobContext::Counters g_PoseJobCounters = {};

}  // namespace

// --- PoseJobContext ------------------------------------------------------------------------------

PoseJobContext* PoseJobContext::Get() {
  // Both buffers answer at once once they are big enough; after AnimationBuffers::Free they
  // are taken (and the spill table prepared) again.
  PoseSpillTable* table = GetPoseSpillTable();
  // The 112 extra bytes are the most that rounding up to 128 can skip when the block is already
  // aligned to 16.
  void* block = AnimationBuffers::Get(kPoseScratchBuffer, kScratchSize + kScratchAlignment - 16);
  if (!table || !block) return nullptr;
  const auto address = reinterpret_cast<Keel::uptr>(block);
  // Written on each call, so the context follows the buffers when they have been freed and taken
  // again.
  g_PoseJobContext.m_RuntimeBlock = table;
  // Rounds up to the next multiple of 128: 0x1010 + 0x7F = 0x108F, and clearing the low seven bits
  // gives 0x1080.
  g_PoseJobContext.m_Scratch =
      reinterpret_cast<void*>((address + kScratchAlignment - 1) & ~Keel::uptr(kScratchAlignment - 1));
  return &g_PoseJobContext;
}

const PoseJobContext::Counters& PoseJobContext::GetCounters() { return g_PoseJobCounters; }

void PoseJobContext::SampleBoneMatrix(const SkeletonData* skeleton, const anim::AnimClip* clip, u32 boneIndex,
                                      f32 time, mth::Matrix44& out) {
  const anim::AnimSkeleton* runtime = skeleton ? skeleton->GetRuntimeSkeleton() : nullptr;
  // The index is checked against the runtime block's joint count, and out is written on this path
  // too, so a caller gets a usable matrix whatever it passed.
  if (!clip || !runtime || boneIndex >= runtime->jointCount) {
    out.SetIdentity();
    return;
  }
  // Starts as the neutral joint: unit quaternion, no translation, scale 1.
  anim::AnimJoint joint = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
  anim::AnimClip::EvaluateJoint(&joint, clip, runtime, boneIndex, time);
  JointToMatrix(out, joint);
}

void PoseJobContext::SubmitClip(SklModifier* skeleton, const anim::AnimClip* clip, f32 time) {
  if (!skeleton || !clip) return;
  // On the heap, because a queued job reads the leaf after this function has returned.
  // CreatePoseJob takes it over and either hands it to the skeleton or frees it.
  auto* leaf = static_cast<anim::BlendLeaf*>(mem::AllocatorAlloc(sizeof(anim::BlendLeaf), 16));
  if (!leaf) return;
  std::memset(static_cast<void*>(leaf), 0, sizeof(*leaf));
  leaf->address = Keel::Ref32<const u8>(clip->Bytes());
  leaf->reserved4 = clip->playerWord;
  leaf->time = time;
  // One clip is a tree without branches. The leaf is passed twice, as the list of one record and
  // as the data to free with the job.
  CreatePoseJob(skeleton, nullptr, 0, leaf, 1, leaf);
}

void PoseJobContext::SubmitTree(SklModifier* skeleton, const anim::BlendBranch* branches, u32 branchCount,
                                const anim::BlendLeaf* leaves, u32 leafCount) {
  // The null job data leaves both lists with the caller, so nothing here frees them.
  if (skeleton) CreatePoseJob(skeleton, branches, branchCount, leaves, leafCount, nullptr);
}

void PoseJobContext::CreatePoseJob(SklModifier* skeleton, const anim::BlendBranch* branches, u32 branchCount,
                                   const anim::BlendLeaf* leaves, u32 leafCount, void* jobData) {
  // Comes before everything else, because the earlier job may still be using the pose buffers and
  // its own leaf. It also happens when the checks below then make no new pose.
  skeleton->ReleasePoseJob();
  const SkeletonData* data = skeleton->GetSkeletonData();
  const anim::AnimSkeleton* runtime = data ? data->GetRuntimeSkeleton() : nullptr;
  mth::Matrix44* local = skeleton->GetLocalPose();
  mth::Matrix44* model = skeleton->GetPoseBuffer(skeleton->GetCurrentBuffer());
  // Data before version 8 has no runtime block: there is nothing to sample against.
  if (!runtime || !skeleton->GetBoneCount() || !local || !model) {
    if (jobData) mem::AllocatorFree(jobData);
    return;
  }
  JobList* list = JobScheduler::GetMainList();
  JobDesc* desc = list && list->HasRoomForJob() ? JobScheduler::AllocJobDesc() : nullptr;
  if (desc) {
    InitSampleAnimationJob(desc, runtime, m_RuntimeBlock, branches, branchCount, leaves, leafCount, local, model,
                           data->GetFathers());
  }
  // The push can fail even after the room check; the descriptor then goes back, and the null desc
  // selects the calling-thread path below.
  if (desc && !list->PushJob(desc)) {
    JobScheduler::ReleaseJobDesc(desc);
    desc = nullptr;
  }
  if (desc) {
    list->Kick();
    // From here jobData belongs to the skeleton, so this branch must not free it.
    skeleton->SetPoseJob(desc, jobData);
    ++g_PoseJobCounters.queued;
  } else {
    // No descriptor or no room: the pose is made here, so that no skeleton waits for a job
    // nobody runs.
    SamplePose(runtime, m_RuntimeBlock, branches, branchCount, leaves, leafCount, local, model, data->GetFathers(),
               m_Scratch, kScratchSize);
    // The sampling above has already finished, so nothing reads the leaf any more.
    if (jobData) mem::AllocatorFree(jobData);
    ++g_PoseJobCounters.ranHere;
  }
  // Reached by both paths, so for a queued job the pose is marked before its matrices are
  // necessarily filled.
  skeleton->MarkPoseWritten();
}

// --- AnimSampler ---------------------------------------------------------------------------------

const SkeletonData* AnimSampler::SampledSkeleton() const {
  const SkeletonData* data = m_Skeleton ? m_Skeleton->GetSkeletonData() : nullptr;
  return data && data->GetRuntimeSkeleton() && m_Skeleton->GetBoneCount() ? data : nullptr;
}

// With duration 2.0, time 1.9 and dt 0.3, the time becomes 2.0 and about 0.3 - 0.1 = 0.2 is
// returned. A clip already at its end returns the whole dt.
f32 AnimSampler::AdvanceTime(f32 dt, u32 flags) {
  if (!m_Clip || !m_State) return -1.0f;
  if (dt == 0.0f) return 0.0f;
  const f32 from = m_State->time;
  f32 to = from + dt;
  f32 excess = 0.0f;
  if (to > m_Clip->duration) {
    excess = to - m_Clip->duration;
    to = m_Clip->duration;
  }
  m_State->time = to;
  if (!(flags & 1)) RunEvents(from, to);
  return excess;
}

// A missing tracker, cue flag or cue list simply means no signals; the time has been moved
// already.
void AnimSampler::RunEvents(f32 from, f32 to) {
  if (!m_Clip || !m_State || !m_State->tracker) return;
  if (!(m_Clip->flags & ResourceData::kHasCues) || !m_Clip->cues) return;
  const Array<EventKeyBlock>& blocks = m_Clip->cues->blocks;
  for (u32 i = 0; i < blocks.Count(); ++i)
    if (EventKeyList::IsSignalBlock(blocks[i].id)) m_State->tracker->Advance(blocks[i].id, blocks[i], m_Context, from, to);
}

void AnimSampler::SamplePose(u32 flags) {
  const SkeletonData* data = SampledSkeleton();
  const anim::AnimClip* clip = m_Clip ? m_Clip->GetClip() : nullptr;
  if (!clip || !m_State || !data) return;
  if (flags & 1) {
    mth::Matrix44 root;
    // Index 0 is the root bone. This path needs neither the job list nor the shared buffers.
    PoseJobContext::SampleBoneMatrix(data, clip, 0, m_State->time, root);
    m_Skeleton->SetRootBoneMatrix(root);
    return;
  }
  // Without memory for the context no job is made and the skeleton keeps the pose it had.
  if (PoseJobContext* context = PoseJobContext::Get()) context->SubmitClip(m_Skeleton, clip, m_State->time);
}

void AnimSampler::SampleBone(u32 boneId, mth::Matrix44& out) {
  const SkeletonData* data = SampledSkeleton();
  const anim::AnimClip* clip = m_Clip ? m_Clip->GetClip() : nullptr;
  if (!clip || !m_State || !data) return;
  const s32 index = data->FindBoneIndex(boneId);
  if (index < 0) return;
  PoseJobContext::SampleBoneMatrix(data, clip, static_cast<u32>(index), m_State->time, out);
}

// --- SharedAnimSampler ---------------------------------------------------------------------------

SharedAnimSampler& SharedAnimSampler::Get() {
  static SharedAnimSampler shared;
  return shared;
}

f32 SharedAnimSampler::Advance(ResourceData* clip, ClipPlayState* state, f32 dt, u32 flags,
                               const SignalContext* context) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_Lock);
  m_Sampler.Set(clip, state);
  // Set on each call, so that the context of the previous user never reaches this one's signals.
  m_Sampler.SetSignalContext(context ? *context : SignalContext{});
  return m_Sampler.AdvanceTime(dt, flags);
}

void SharedAnimSampler::Sample(ResourceData* clip, ClipPlayState* state, SklModifier* skeleton, u32 flags) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_Lock);
  m_Sampler.Set(clip, state);
  m_Sampler.SetSkeleton(skeleton);
  m_Sampler.SamplePose(flags);
}

// Takes the skeleton before the play state, the reverse of Sample.
void SharedAnimSampler::SampleBone(ResourceData* clip, SklModifier* skeleton, ClipPlayState* state, u32 boneId,
                                   mth::Matrix44& out) {
  Keel::ScopedLock<Keel::CriticalSection> lock(m_Lock);
  m_Sampler.Set(clip, state);
  m_Sampler.SetSkeleton(skeleton);
  m_Sampler.SampleBone(boneId, out);
}
