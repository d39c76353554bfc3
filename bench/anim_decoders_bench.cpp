// The compressed-clip channel decoders over one frame set of a 64-joint, 8-user-channel clip with
// every kind animated (argument 0 plain, 1 bit-packed), beside the scalar reference decoders on
// the same clip. Each step decodes the set at one instant; the instants walk the set's frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "engine/anim/compressed/tests/animdecode_testsupport.h"
#include "tools/pack/animclipwriter.h"

namespace {

// BenchClip generates one clip with the seeded generator, either plain or packed, and
// DecodeFrameSetSteps decodes its set 0 over and over into the same joint and user arrays. The
// template argument alone chooses between the vector and the reference decoders, so both run the
// same loop on identical data. The clip is built before the timed loop, and one item is one decode
// of the whole set.
constexpr u32 kBenchJoints = 64;
constexpr u32 kBenchUsers = 8;
constexpr u32 kBenchSpan = 16;

// Gives components 0, 1 and 2 the same layout and merges their fields into one format word.
u32 BenchFormat(u32 sign, u32 e, u32 m) {
  return anim::PackedFormat::Component(0, sign, e, m) | anim::PackedFormat::Component(1, sign, e, m) |
         anim::PackedFormat::Component(2, sign, e, m);
}

animtest::AlignedBlock BenchClip(bool packed) {
  std::mt19937 rng(204);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  // Two frames more than the span: the start frame runs up to 16 inclusive, and frame 17 is then
  // still there to interpolate towards.
  const u32 frames = kBenchSpan + 2;
  pack::AnimClipWriter writer(30.0f, frames, kBenchSpan);
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    const u32 count = kind == anim::kKindUser ? kBenchUsers : kBenchJoints;
    for (u32 c = 0; c < count; ++c) {
      std::vector<std::array<f32, 4>> keys;
      std::vector<u8> mask;
      for (u32 f = 0; f < frames; ++f) {
        const f32 angle = 0.3f * static_cast<f32>(f) + static_cast<f32>(c);
        if (kind == anim::kKindRotation) {
          // With 0.36 + 0.64 = 1 the keys have unit length.
          keys.push_back({0.6f * std::sin(angle / 2), 0.0f, 0.8f * std::sin(angle / 2), std::cos(angle / 2)});
        } else {
          keys.push_back({std::sin(angle), unit(rng), 0.5f + 0.4f * unit(rng), 0.0f});
        }
        mask.push_back(rng() % 2);
      }
      pack::AnimClipChannel& channel = writer.AddChannel(kind, static_cast<u16>(c), keys);
      channel.keyMask = mask;
      // Indexed by kind, so the entries must stay in the order of the kind constants.
      const u32 formats[anim::kKindCount] = {BenchFormat(1, 0, 15), BenchFormat(1, 5, 12), BenchFormat(1, 3, 10),
                                             BenchFormat(1, 0, 12)};
      channel.format = formats[kind];
    }
  }
  if (packed) {
    // Packing is set per kind, with one format for all four kinds in place of the differing
    // channel formats above.
    for (u32 kind = 0; kind < anim::kKindCount; ++kind) writer.SetPacked(kind, BenchFormat(1, 0, 12));
  }
  return animtest::AlignedBlock(writer.Write());
}

template <bool kReference>
void DecodeFrameSetSteps(benchmark::State& state) {
  const animtest::AlignedBlock clip = BenchClip(state.range(0) != 0);
  alignas(16) anim::AnimJoint joints[kBenchJoints + 1] = {};
  f32 user[kBenchUsers + 4] = {};
  u32 step = 0;
  for (auto _ : state) {
    // Cycles through start frames 0 to 16, so step 17 is back at 0; the fraction stays at 0.37.
    const u32 a = step % (kBenchSpan + 1);
    animtest::DecodeClipSet<kReference>(clip.Clip(), 0, a, 0.37f, joints, user);
    benchmark::DoNotOptimize(joints);
    benchmark::DoNotOptimize(user);
    ++step;
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()));
}

void BM_AnimDecodeFrameSet_Vector(benchmark::State& state) { DecodeFrameSetSteps<false>(state); }
void BM_AnimDecodeFrameSet_Reference(benchmark::State& state) { DecodeFrameSetSteps<true>(state); }

BENCHMARK(BM_AnimDecodeFrameSet_Vector)->Arg(0)->Arg(1);
BENCHMARK(BM_AnimDecodeFrameSet_Reference)->Arg(0)->Arg(1);

}  // namespace
