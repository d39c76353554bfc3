// The blend-tree evaluator over four 64-joint, 8-user-channel clip leaves under three interpolate
// branches, beside a scalar reference of the same evaluation: the reference decoders on each leaf
// and joint blends with the C library's acosf and sinf.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/anim/compressed/animblend.h"
#include "engine/anim/compressed/tests/animblend_reference.h"
#include "engine/anim/compressed/tests/animdecode_testsupport.h"
#include "keel/memory/arena.h"
#include "tools/pack/animclipwriter.h"

namespace {

// Both benchmarks build the same TreeSetup: a skeleton, three branch records, four leaf records,
// four generated clips and a workspace, placed in one arena. Each step gives the four leaves new
// times by the same formula and evaluates the whole tree, which counts as one item. The vector
// side hands the records to EvaluateBlendTree. The reference side samples each leaf into its own
// arrays and then folds them in pairs, children before the root, taking the factors from the same
// branch records.
constexpr u32 kTreeJoints = 64;
constexpr u32 kTreeUsers = 8;
constexpr u32 kTreeFrames = 40;

// The generator is seeded and every draw comes from it in a fixed order, so a seed gives both
// benchmarks the same clip. Adding or moving a draw changes all the keys after it.
std::vector<u8> TreeClip(u32 seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  pack::AnimClipWriter writer(30.0f, kTreeFrames, 12);
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    const u32 count = kind == anim::kKindUser ? kTreeUsers : kTreeJoints;
    for (u32 c = 0; c < count; ++c) {
      std::vector<std::array<f32, 4>> keys;
      const f32 phase = unit(rng);
      for (u32 f = 0; f < kTreeFrames; ++f) {
        const f32 angle = 0.2f * static_cast<f32>(f) + phase;
        if (kind == anim::kKindRotation) {
          // The keys are unit quaternions, since 0.36 + 0.64 = 1 leaves sin² + cos² = 1.
          keys.push_back({0.6f * std::sin(angle), 0.0f, 0.8f * std::sin(angle), std::cos(angle)});
        } else {
          keys.push_back({std::sin(angle), 0.5f * unit(rng), 1.0f + 0.1f * unit(rng), 0.0f});
        }
      }
      pack::AnimClipChannel& channel = writer.AddChannel(kind, static_cast<u16>(c), keys);
      // One mask entry per frame, 0 or 1 with about equal odds.
      for (u32 f = 0; f < kTreeFrames; ++f) channel.keyMask.push_back(rng() % 2);
    }
  }
  return writer.Write();
}

std::vector<u8> TreeSkeleton() {
  pack::AnimSkeletonWriter writer;
  for (u32 j = 0; j < kTreeJoints; ++j) writer.AddJoint(anim::AnimJoint{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}, j);
  writer.SetUserChannels(kTreeUsers, {});
  return writer.Write();
}

// Arena memory for the records, clips and workspace: commands name them by 32-bit references.
struct TreeSetup {
  u8* arena = nullptr;
  // Offset of the next free byte; Take keeps it a multiple of 16.
  size_t used = 0;
  // 2 MiB must hold everything Take hands out; the workspace alone needs 192 KiB of it.
  static constexpr size_t kArenaBytes = 0x200000;
  anim::BlendBranch* branches = nullptr;
  anim::BlendLeaf* leaves = nullptr;
  const anim::AnimSkeleton* skeleton = nullptr;
  u8* workspaceMemory = nullptr;
  static constexpr u32 kWorkspaceBytes = 0x30000;

  // Bumps the offset by the size rounded up to 16, so 100 bytes advance it by 112 and the next
  // block keeps 16-byte alignment.
  u8* Take(size_t bytes) {
    u8* p = arena + used;
    used += (bytes + 15) & ~size_t{15};
    return p;
  }
  u8* Copy(const std::vector<u8>& bytes) {
    // Leaves at least 32 bytes of arena after the data that Copy does not write.
    u8* p = Take(bytes.size() + 32);
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }
  TreeSetup() {
    arena = static_cast<u8*>(Keel::Arena::Reserve(nullptr, kArenaBytes, false));
    // The range must be committed before the first Copy writes into it.
    Keel::Arena::Commit(arena, kArenaBytes);
    skeleton = reinterpret_cast<const anim::AnimSkeleton*>(Copy(TreeSkeleton()));
    branches = reinterpret_cast<anim::BlendBranch*>(Take(3 * sizeof(anim::BlendBranch)));
    leaves = reinterpret_cast<anim::BlendLeaf*>(Take(4 * sizeof(anim::BlendLeaf)));
    // Branch 0 is the root over branches 1 and 2; branch 1 joins leaves 0 and 1, branch 2 leaves 2
    // and 3.
    const u16 children[3][2] = {{anim::kChildBranch | 1, anim::kChildBranch | 2},
                                {anim::kChildLeaf | 0, anim::kChildLeaf | 1},
                                {anim::kChildLeaf | 2, anim::kChildLeaf | 3}};
    for (u32 b = 0; b < 3; ++b) {
      // The factors come out as 0.3, 0.5 and 0.7 for branches 0, 1 and 2.
      branches[b] = anim::BlendBranch{0, children[b][0], children[b][1], 0, 0, 0.3f + 0.2f * static_cast<f32>(b), 0};
    }
    for (u32 l = 0; l < 4; ++l) {
      leaves[l] = anim::BlendLeaf{};
      leaves[l].address = Copy(TreeClip(205 + l));
    }
    workspaceMemory = Take(kWorkspaceBytes);
  }
  // One release frees the records, clips and workspace together, so no pointer taken from the
  // setup may outlive it.
  ~TreeSetup() { Keel::Arena::Release(arena); }
};

void BM_AnimBlendTree_Vector(benchmark::State& state) {
  TreeSetup setup;
  anim::PoseWorkspace ws;
  u32 step = 0;
  for (auto _ : state) {
    // The workspace is set up afresh for every evaluation, and that cost is part of the measured
    // step.
    anim::PoseWorkspace::Init(&ws, nullptr, 6, setup.workspaceMemory, TreeSetup::kWorkspaceBytes, kTreeJoints,
                              kTreeUsers, 0x4000, 0);
    // At 30 frames per second the 0.013 s offset is 0.39 of a frame, so samples fall between keys.
    // The latest time, 36 / 30 + 0.013 = 1.213 s, is frame 36.39, inside the 40-frame clip.
    for (u32 l = 0; l < 4; ++l) setup.leaves[l].time = static_cast<f32>((step + 3 * l) % 37) / 30.0f + 0.013f;
    anim::EvaluateBlendTree(&ws, anim::kChildBranch | 0, setup.branches, 3, setup.leaves, 4, setup.skeleton, nullptr,
                            0);
    benchmark::DoNotOptimize(ws.top);
    ++step;
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}

// One leaf sampled the scalar way: bind pose, then every group decoded with the reference decoders.
void ReferenceSample(const anim::AnimClip* clip, const anim::AnimSkeleton* skeleton, f32 time, anim::AnimJoint* joints,
                     f32* user) {
  std::memcpy(joints, skeleton->BindPose(), kTreeJoints * sizeof(anim::AnimJoint));
  std::memset(user, 0, kTreeUsers * sizeof(f32));
  // Negative times are held at frame 0.
  const f32 frame = std::fmax(time * clip->sampleRate, 0.0f);
  const anim::FrameSetFrames* frames = clip->FrameTable();
  // The search stops at the second-to-last table entry at the latest: with 4 entries, set is at
  // most 2.
  u32 set = 0;
  while (set + 2 < clip->frameSetEntryCount && frames[set + 1].startFrame <= static_cast<u32>(frame)) ++set;
  // Splits the position within the set into a whole frame and a fraction: frame 17.39 in a set
  // starting at 12 gives a = 5 and x = 0.39.
  const f32 local = frame - static_cast<f32>(frames[set].startFrame);
  u32 a = static_cast<u32>(local);
  f32 x = local - static_cast<f32>(a);
  // A position beyond the span is held at the end of the last interval instead of reading on.
  if (a > frames[set].span) {
    a = frames[set].span;
    x = 1.0f;
  }
  animtest::DecodeClipSet<true>(clip, set, a, x, joints, user);
}

void BM_AnimBlendTree_Reference(benchmark::State& state) {
  TreeSetup setup;
  std::vector<anim::AnimJoint> poses[4];
  std::vector<f32> users[4];
  std::vector<u8> weights(kTreeJoints + 4);
  for (u32 i = 0; i < 4; ++i) {
    poses[i].resize(kTreeJoints + 4);
    users[i].resize(kTreeUsers + 4);
  }
  u32 step = 0;
  for (auto _ : state) {
    for (u32 l = 0; l < 4; ++l) {
      const f32 time = static_cast<f32>((step + 3 * l) % 37) / 30.0f + 0.013f;
      ReferenceSample(reinterpret_cast<const anim::AnimClip*>(setup.leaves[l].address.Get()), setup.skeleton, time,
                      poses[l].data(), users[l].data());
    }
    // The output may be the first input as well; all three calls below blend in place.
    const auto blend = [&](u32 out, u32 a, u32 b, f32 factor) {
      animref::InterpolateJoints<animref::Trig::kLibrary>(poses[out].data(), weights.data(), poses[a].data(), nullptr,
                                                          poses[b].data(), nullptr, factor, kTreeJoints);
      animref::InterpolateChannels(users[out].data(), weights.data(), users[a].data(), nullptr, users[b].data(),
                                   nullptr, factor, kTreeUsers, nullptr);
    };
    // Branches 1 and 2 must run before the root, which reads their results from slots 0 and 2. The
    // overwritten slots are sampled again in the next step.
    blend(0, 0, 1, setup.branches[1].factor);
    blend(2, 2, 3, setup.branches[2].factor);
    blend(0, 0, 2, setup.branches[0].factor);
    benchmark::DoNotOptimize(poses[0].data());
    ++step;
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}

BENCHMARK(BM_AnimBlendTree_Vector);
BENCHMARK(BM_AnimBlendTree_Reference);

}  // namespace
