/*
 * Samples blend trees into joint matrices and packs that work into job descriptors. The Init
 * functions write pointers as 32-bit references into grouped slots, and the job bodies read them
 * back by the same group starts, so both sides must agree on the slot order. Sampling claims a
 * spill slot, evaluates the tree, converts each joint to a local matrix, frees the slot and then
 * chains the matrices to their parents. The arrays named by a descriptor must stay alive until its
 * job has finished.
 */
#include "engine/anim/posejobs.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/anim/skeletondata.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/thread/thread.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kPoseSpillSlots = 2;
constexpr u32 kPoseSpillBytes = 0x20000;
constexpr u32 kPoseTransferBytes = 0x4000;
void* g_PoseSpillBlock = nullptr;  // the shared buffer the table was prepared in
u32 g_PoseSpillGeneration = 0;     // and the buffers' generation then
std::atomic<bool> g_PoseScratchMissing{false};  // said once

// Slot k of each group: the first groups' start is 0, the others' come from the layout.
u32 PoseJobWord(const JobDesc* desc, u32 slot) { return slot < 10 ? static_cast<u32>(desc->params[slot]) : 0; }
// The reference takes the low 32 bits and the byte size the high 32. PoseJobWord keeps only the
// low half, so the bodies never see the sizes.
void PoseJobSet(JobDesc* desc, u32 slot, const void* pointer, u32 bytes) {
  desc->params[slot] = u64(Keel::ToRef32(pointer)) | (u64(bytes) << 32);
}
void PoseJobSetValue(JobDesc* desc, u32 slot, u32 value) { desc->params[slot] = value; }
u32 PoseSecondGroup(const JobDesc* desc) { return desc->layout[1]; }
u32 PoseThirdGroup(const JobDesc* desc) { return desc->layout[3]; }
u32 PoseFourthGroup(const JobDesc* desc) { return desc->layout[5]; }
template <class T>
T* PoseJobPointer(const JobDesc* desc, u32 slot) {
  return static_cast<T*>(Keel::FromRef32(PoseJobWord(desc, slot)));
}

inline __m128 PoseRow(const mth::Matrix44& m, int r) { return _mm_loadu_ps(m.m[r]); }

// Row r of local times the parent's rows (rows 0-2 without, row 3 with the parent's translation).
inline void PoseChainRows(mth::Matrix44& out, const mth::Matrix44& local, const __m128 p[4]) {
  // Vectors are rows: row r is l.x * p0 + l.y * p1 + l.z * p2, and the translation row adds p3 as
  // if its fourth component were 1. Column 3 of the local matrix is not used. Because p holds
  // copies and a local row is loaded before its output row is stored, out may be the local matrix
  // itself.
  for (int r = 0; r < 4; ++r) {
    const __m128 l = PoseRow(local, r);
    __m128 v = _mm_mul_ps(_mm_shuffle_ps(l, l, _MM_SHUFFLE(0, 0, 0, 0)), p[0]);
    v = _mm_add_ps(v, _mm_mul_ps(_mm_shuffle_ps(l, l, _MM_SHUFFLE(1, 1, 1, 1)), p[1]));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_shuffle_ps(l, l, _MM_SHUFFLE(2, 2, 2, 2)), p[2]));
    if (r == 3) v = _mm_add_ps(v, p[3]);
    _mm_storeu_ps(out.m[r], v);
  }
}

}  // namespace

u32 PoseSpillTable::Claim() {
  for (u32 k = 0; k < anim::SpillTable::kSlotCount; ++k) {
    // A slot of size 0 was never prepared and has no memory behind it.
    if (!table.slots[k].size) continue;
    const u32 bit = 1u << k;
    // fetch_or returns the old bits, so of several jobs trying the same slot only the one that saw
    // the bit clear gets it. With claimed at 1, slot 0 is refused and slot 1 is taken, leaving 3.
    // Acquire pairs with the release in Free, so the new holder sees the last one's writes as
    // finished.
    if (!(claimed.fetch_or(bit, std::memory_order_acquire) & bit)) return k;
  }
  return anim::SpillTable::kSlotCount;
}

void PoseSpillTable::Free(u32 slot) {
  // The slot count, which Claim returns when nothing is free, is accepted and ignored, so callers
  // can pass back whatever they got.
  if (slot < anim::SpillTable::kSlotCount) claimed.fetch_and(~(1u << slot), std::memory_order_release);
}

PoseSpillTable* GetPoseSpillTable() {
  // The size is rounded up to a multiple of 16, so the spill area after the table keeps the
  // block's 16-byte alignment.
  const u32 header = (sizeof(PoseSpillTable) + 15u) & ~15u;
  const u32 spill = anim::SpillTable::Size(kPoseSpillSlots, 0xFFFFFFFFu, kPoseSpillBytes);
  void* block = AnimationBuffers::Get(0, header + spill);
  if (!block) return nullptr;
  auto* table = static_cast<PoseSpillTable*>(block);
  // The address alone is not enough: a freed buffer may come back at the same place with its
  // contents lost, and the generation tells the two apart. Preparing anew also clears the claim
  // bits, so no job may hold a slot at that time.
  if (block != g_PoseSpillBlock || AnimationBuffers::Generation() != g_PoseSpillGeneration) {
    new (table) PoseSpillTable();
    anim::SpillTable::Setup(&table->table, kPoseSpillSlots, 0xFFFFFFFFu, kPoseSpillBytes,
                            static_cast<u8*>(block) + header);
    g_PoseSpillBlock = block;
    g_PoseSpillGeneration = AnimationBuffers::Generation();
  }
  return table;
}

void MulAffine4(mth::Matrix44& out, const mth::Matrix44& a, const mth::Matrix44& b) {
  const __m128 p[4] = {PoseRow(b, 0), PoseRow(b, 1), PoseRow(b, 2), PoseRow(b, 3)};
  mth::Matrix44 r;
  PoseChainRows(r, a, p);
  // The chained rows carry whatever column 3 of b gives, so the affine column is written
  // explicitly. Working in r lets out be the same matrix as a or b.
  for (int i = 0; i < 3; ++i) r.m[i][3] = 0.0f;
  r.m[3][3] = 1.0f;
  out = r;
}

void ChainJointMatrices(mth::Matrix44* model, const mth::Matrix44* local, const s32* parents, u32 count) {
  for (u32 j = 0; j < count; ++j) {
    // model[p] must already be final, hence parents before children. With parents -1, 0, 1, joint
    // 2 becomes local[2] x local[1] x local[0].
    const s32 p = parents[j];
    if (p < 0) {
      model[j] = local[j];
      continue;
    }
    const mth::Matrix44& parent = model[p];
    const __m128 rows[4] = {PoseRow(parent, 0), PoseRow(parent, 1), PoseRow(parent, 2), PoseRow(parent, 3)};
    PoseChainRows(model[j], local[j], rows);
  }
}

void JointToMatrix(mth::Matrix44& out, const anim::AnimJoint& joint) {
  // The aligned load needs the rotation on a 16-byte boundary. The two shuffled additions then put
  // the sum of the four squares into every lane: (0, 0, 0, 2) gives 4, a factor of 0.5 and the
  // unit rotation (0, 0, 0, 1). A rotation of all zeros has no length to divide by and must not be
  // passed in.
  __m128 q = _mm_load_ps(joint.rotation);
  __m128 n = _mm_mul_ps(q, q);
  n = _mm_add_ps(n, _mm_shuffle_ps(n, n, _MM_SHUFFLE(2, 3, 0, 1)));
  n = _mm_add_ps(n, _mm_shuffle_ps(n, n, _MM_SHUFFLE(1, 0, 3, 2)));
  // Reciprocal square root refined by one Newton step.
  __m128 r = _mm_rsqrt_ps(n);
  r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), n), _mm_mul_ps(r, r))));
  q = _mm_mul_ps(q, r);
  alignas(16) f32 c[4];
  _mm_store_ps(c, q);
  const f32 x = c[0], y = c[1], z = c[2], w = c[3];
  const f32 s0 = joint.scale[0], s1 = joint.scale[1], s2 = joint.scale[2];
  // Each scale factor multiplies a whole row, so scaling acts along the joint's own axes before
  // the rotation. For 90 degrees about Z, z and w are both about 0.7071, and row 0 becomes (0, s0,
  // 0).
  out.m[0][0] = s0 * (1.0f - 2.0f * (y * y + z * z));
  out.m[0][1] = s0 * (2.0f * (x * y + w * z));
  out.m[0][2] = s0 * (2.0f * (x * z - w * y));
  out.m[1][0] = s1 * (2.0f * (x * y - w * z));
  out.m[1][1] = s1 * (1.0f - 2.0f * (x * x + z * z));
  out.m[1][2] = s1 * (2.0f * (y * z + w * x));
  out.m[2][0] = s2 * (2.0f * (x * z + w * y));
  out.m[2][1] = s2 * (2.0f * (y * z - w * x));
  out.m[2][2] = s2 * (1.0f - 2.0f * (x * x + y * y));
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.SetRow(3, {joint.translation[0], joint.translation[1], joint.translation[2]}, 1.0f);
}

namespace {

// The bind joint blended toward the evaluated one by f (0 < f < 1).
void PoseBlendWithBind(anim::AnimJoint& out, const anim::AnimJoint& bind, const anim::AnimJoint& evaluated, f32 f) {
  f32 b[4];
  std::memcpy(b, bind.rotation, sizeof(b));
  f32 d = b[0] * evaluated.rotation[0] + b[1] * evaluated.rotation[1] + b[2] * evaluated.rotation[2] +
          b[3] * evaluated.rotation[3];
  // A quaternion and its negative are the same rotation. Flipping the bind one when the dot
  // product is negative makes the blend take the shorter way round.
  if (d < 0.0f) {
    for (f32& v : b) v = -v;
    d = -d;
  }
  f32 wb = 1.0f - f, we = f;
  // Close to parallel, the sine nears 0 and rounding can push the dot product above 1, where acos
  // has no value, so the plain linear weights are kept. Otherwise, for a dot product of 0 and f =
  // 0.5, both weights are about 0.7071. Any small error in length is removed when JointToMatrix
  // normalises.
  if (d < 0.999f) {
    const f32 theta = std::acos(d);
    const f32 s = std::sin(theta);
    wb = std::sin((1.0f - f) * theta) / s;
    we = std::sin(f * theta) / s;
  }
  for (int i = 0; i < 4; ++i) out.rotation[i] = b[i] * wb + evaluated.rotation[i] * we;
  for (int i = 0; i < 4; ++i) {
    out.translation[i] = bind.translation[i] + (evaluated.translation[i] - bind.translation[i]) * f;
    out.scale[i] = bind.scale[i] + (evaluated.scale[i] - bind.scale[i]) * f;
  }
}

}  // namespace

void SamplePose(const anim::AnimSkeleton* skeleton, PoseSpillTable* spill, const anim::BlendBranch* branches,
                u32 branchCount, const anim::BlendLeaf* leaves, u32 leafCount, mth::Matrix44* local,
                mth::Matrix44* model, const s32* parents, void* scratch, u32 scratchSize) {
  if (!skeleton || !local || !model || !parents) return;
  const u32 count = skeleton->jointCount;
  const anim::AnimJoint* bind = skeleton->BindPose();
  // Without a table, or with both slots taken, the slot number is the slot count, which stands for
  // no spill area.
  const u32 slot = spill ? spill->Claim() : anim::SpillTable::kSlotCount;
  anim::PoseWorkspace ws;
  anim::PoseWorkspace::Init(&ws, spill ? &spill->table : nullptr, slot, scratch, scratchSize, count,
                            skeleton->userChannelCount, kPoseTransferBytes, 0);
  // A tree with no branches is a single leaf, so the root is then looked up among the leaves.
  const u16 root = branchCount ? anim::kChildBranch : anim::kChildLeaf;
  const bool evaluated = scratch && (branchCount || leafCount) &&
                         anim::EvaluateBlendTree(&ws, root, branches, branchCount, leaves, leafCount, skeleton, nullptr, 0);
  anim::PoseView pose = {};
  if (evaluated) anim::PoseWorkspace::GetPose(&ws, 0, &pose);
  // The joint weights are read only when the pose flags say that weights are present; otherwise
  // all joints count as fully evaluated.
  const bool weighted = evaluated && (*pose.flags & (anim::kPoseJointWeights | anim::kPoseChannelWeights));
  for (u32 j = 0; j < count; ++j) {
    // 255 takes the evaluated joint, 0 the bind joint, and anything between blends: 51 gives 0.2,
    // a fifth of the way from bind to evaluated. A tree that was not evaluated gives 0 throughout,
    // so pose.joints is never touched then.
    const u32 w = !evaluated ? 0 : weighted ? pose.jointWeights[j] : 255;
    anim::AnimJoint joint;
    if (w == 255) {
      joint = pose.joints[j];
    } else if (w == 0) {
      joint = bind[j];
    } else {
      PoseBlendWithBind(joint, bind[j], pose.joints[j], static_cast<f32>(w) / 255.0f);
    }
    JointToMatrix(local[j], joint);
  }
  // The slot goes back only after the loop has read the pose for the last time, since another job
  // may overwrite the spill memory at once.
  if (spill) spill->Free(slot);
  ChainJointMatrices(model, local, parents, count);
}

void SampleAnimationJob(JobFrame* frame) {
  const JobDesc* desc = frame->desc;
  if (!frame->scratch) {
    // The scheduler could not give the job its scratch: the pose stays as it was.
    if (!g_PoseScratchMissing.exchange(true, std::memory_order_relaxed))
      Keel::DebugPrintDefault("[Animation] a pose job got no scratch memory: the skeleton keeps its pose\n");
    // The job is marked done on this path too, so whoever waits for it is not held up by the
    // missing scratch.
    frame->result = 1;
    return;
  }
  const u32 second = PoseSecondGroup(desc), third = PoseThirdGroup(desc), fourth = PoseFourthGroup(desc);
  SamplePose(PoseJobPointer<const anim::AnimSkeleton>(desc, second), PoseJobPointer<PoseSpillTable>(desc, second + 1),
             PoseJobPointer<const anim::BlendBranch>(desc, 0), PoseJobWord(desc, third),
             PoseJobPointer<const anim::BlendLeaf>(desc, 1), PoseJobWord(desc, third + 1),
             PoseJobPointer<mth::Matrix44>(desc, fourth), PoseJobPointer<mth::Matrix44>(desc, fourth + 1),
             PoseJobPointer<const s32>(desc, second + 2), frame->scratch, frame->scratch ? desc->scratchSize : 0);
  frame->result = 1;
}

void ChainJointMatricesJob(JobFrame* frame) {
  const JobDesc* desc = frame->desc;
  auto* model = PoseJobPointer<mth::Matrix44>(desc, PoseFourthGroup(desc));
  const auto* local = PoseJobPointer<const mth::Matrix44>(desc, 0);
  const auto* parents = PoseJobPointer<const s32>(desc, 1);
  // A missing array skips the chaining, but the job still counts as done.
  if (model && local && parents) ChainJointMatrices(model, local, parents, PoseJobWord(desc, PoseThirdGroup(desc)));
  frame->result = 1;
}

void SignalEventJob(JobFrame* frame) {
  if (auto* event = PoseJobPointer<thr::Event>(frame->desc, PoseThirdGroup(frame->desc))) event->Set();
  frame->result = 1;
}

void InitSampleAnimationJob(JobDesc* desc, const anim::AnimSkeleton* skeleton, PoseSpillTable* spill,
                            const anim::BlendBranch* branches, u32 branchCount, const anim::BlendLeaf* leaves,
                            u32 leafCount, mth::Matrix44* local, mth::Matrix44* model, const s32* parents) {
  std::memset(static_cast<void*>(desc), 0, sizeof(JobDesc));
  // Init must come before the group starts are read, because they are taken from the layout it
  // fills in.
  desc->Init(&SampleAnimationJob, 2, 2, 2, 3, kSampleJobScratch, 0);
  const u32 count = skeleton ? skeleton->jointCount : 0;
  const u32 second = PoseSecondGroup(desc), third = PoseThirdGroup(desc), fourth = PoseFourthGroup(desc);
  PoseJobSet(desc, 0, branches, branchCount * 16);
  PoseJobSet(desc, 1, leaves, leafCount * 16);
  PoseJobSet(desc, second, skeleton, sizeof(anim::AnimSkeleton));
  PoseJobSet(desc, second + 1, spill, sizeof(PoseSpillTable));
  // The size is rounded up to whole groups of four indices: 5 joints are declared as 8 indices, 32
  // bytes.
  PoseJobSet(desc, second + 2, parents, ((count + 3) & ~3u) * 4);
  PoseJobSetValue(desc, third, branchCount);
  PoseJobSetValue(desc, third + 1, leafCount);
  PoseJobSet(desc, fourth, local, count * 64);
  PoseJobSet(desc, fourth + 1, model, count * 64);
}

void InitChainJointMatricesJob(JobDesc* desc, const mth::Matrix44* local, const s32* parents, u32 count,
                               mth::Matrix44* model) {
  std::memset(static_cast<void*>(desc), 0, sizeof(JobDesc));
  desc->Init(&ChainJointMatricesJob, 1, 2, 1, 0, 0, 0);
  PoseJobSet(desc, 0, local, count * 64);
  PoseJobSet(desc, 1, parents, ((count * 4) + 15) & ~15u);
  // The second group is empty for this job, so the count and the output are still found through
  // the third and fourth group starts.
  PoseJobSetValue(desc, PoseThirdGroup(desc), count);
  PoseJobSet(desc, PoseFourthGroup(desc), model, count * 64);
}
