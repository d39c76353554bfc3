// The pose jobs: job bodies that turn a skeleton's pose into matrices on the job scheduler's
// worker (or on a thread that waits for them). The sampling job evaluates a blend tree with
// the compressed-animation runtime and converts the pose into one local and one owner-space
// matrix per joint, blending partly weighted joints with the bind pose; the hierarchy job only
// chains local matrices into owner space; the signal job sets an event.
// Descriptor slots hold 32-bit arena references ({reference, byte size}); a body reads only
// what its slots name, and marking the job done is its last act.
#pragma once

#include <atomic>

#include "engine/anim/compressed/animblend.h"
#include "engine/base/math/matrix.h"

struct JobDesc;
struct JobFrame;

// The spill table the sampling jobs share, with a claim flag per slot: a job claims a free
// prepared slot for the time of its evaluation (none free: it evaluates without a spill area).
struct PoseSpillTable {
  anim::SpillTable table;
  std::atomic<u32> claimed{0};  // bit k: slot k is in use

  // A free prepared slot, now claimed, or anim::SpillTable::kSlotCount when none is free.
  u32 Claim();
  void Free(u32 slot);
};
// The process-wide table: two 0x20000-byte spill buffers in slots 0 and 1, kept in the
// animation runtime's shared buffer 0 (prepared again when that buffer was freed). Main thread.
PoseSpillTable* GetPoseSpillTable();

// Scratch the sampling job asks of the scheduler.
constexpr u32 kSampleJobScratch = 0x18000;

// Groups of the sampling job (JobDesc::Init(f, 2, 2, 2, 3)): inputs the branch and leaf
// arrays; then the runtime skeleton block, the PoseSpillTable and the parent indices; then
// the branch and leaf counts as values; outputs the local and owner-space matrix arrays.
// A job the scheduler gave no scratch leaves both arrays as they were (said once).
void SampleAnimationJob(JobFrame* frame);
// Groups of the hierarchy job (JobDesc::Init(f, 1, 2, 1, 0)): inputs the local matrices and
// the parent indices; the joint count as value; output the owner-space matrices.
void ChainJointMatricesJob(JobFrame* frame);
// One value entry: the thr::Event to set.
void SignalEventJob(JobFrame* frame);
// The skeleton's own pose job is the hierarchy job; an animation tree's pose job is the
// sampling job.
inline constexpr void (*OwnerPoseJobEntry)(JobFrame* frame) = &ChainJointMatricesJob;
inline constexpr void (*PoseJobEntry)(JobFrame* frame) = &SampleAnimationJob;

// Fills a descriptor for the sampling job (descriptor from the shared pool, zeroed here).
void InitSampleAnimationJob(JobDesc* desc, const anim::AnimSkeleton* skeleton, PoseSpillTable* spill,
                            const anim::BlendBranch* branches, u32 branchCount, const anim::BlendLeaf* leaves,
                            u32 leafCount, mth::Matrix44* local, mth::Matrix44* model, const s32* parents);
void InitChainJointMatricesJob(JobDesc* desc, const mth::Matrix44* local, const s32* parents, u32 count,
                               mth::Matrix44* model);

// The work of the sampling job. A tree the evaluator refuses leaves every joint at its bind
// pose.
void SamplePose(const anim::AnimSkeleton* skeleton, PoseSpillTable* spill, const anim::BlendBranch* branches,
                u32 branchCount, const anim::BlendLeaf* leaves, u32 leafCount, mth::Matrix44* local,
                mth::Matrix44* model, const s32* parents, void* scratch, u32 scratchSize);
// One joint's local matrix from rotation (normalised here), translation and scale.
void JointToMatrix(mth::Matrix44& out, const anim::AnimJoint& joint);
// Owner space from local space, 4-wide: a joint whose parent is -1 copies its local matrix,
// any other is local x model[parent] (parents come before their children).
void ChainJointMatrices(mth::Matrix44* model, const mth::Matrix44* local, const s32* parents, u32 count);
// out = a x b for affine a and b, 4-wide; column 3 of out is (0, 0, 0, 1).
void MulAffine4(mth::Matrix44& out, const mth::Matrix44& a, const mth::Matrix44& b);
