// Writes compressed animation clips (engine/anim/compressed/animclip.h) from keys given per frame:
// channels whose keys are all equal become constant channels, the others are cut into frame sets
// with their first and last keys and the interior keys a key mask keeps. Each kind is stored
// plain (48-bit rotation keys, f32 vectors and floats) or bit-packed with the given format words,
// every value rounded to the nearest one its encoding represents. The block ends with at least 32
// zero bytes, so the decoders' reads past a value stay inside it. Skeleton blocks come from
// AnimSkeletonWriter.
#pragma once

#include <array>
#include <vector>

#include "engine/anim/compressed/animclip.h"

namespace pack {

// One channel: a key per frame (rotation x, y, z, w; vector x, y, z; user value in [0]).
struct AnimClipChannel {
  u16 id = 0;
  std::vector<std::array<f32, 4>> keys;
  // Per frame, 0 drops the frame's key where it would be an interior key of a frame set (first and
  // last keys of a set are always kept); empty keeps every key.
  std::vector<u8> keyMask;
  // PackedFormat word of the channel when it is animated and its kind is bit-packed.
  u32 format = 0;
};

class AnimClipWriter {
 public:
  // span: the frame sets' n (1 … 128), a set covering n + 2 frames, the last one shared with the next set.
  AnimClipWriter(f32 sampleRate, u32 frameCount, u32 span);

  // Adds a channel of kind (anim::AnimKind) with one key per frame.
  AnimClipChannel& AddChannel(u32 kind, u16 id, std::vector<std::array<f32, 4>> keys);
  // Stores kind bit-packed: constants with constantFormat, animated channels with their own format.
  void SetPacked(u32 kind, u32 constantFormat);
  // Joint-name hashes by channel id (the evaluator's remap); empty writes none.
  void SetJointNameHashes(std::vector<u32> hashes) { m_JointNameHashes = std::move(hashes); }
  void SetWeights(std::vector<u8> weights) { m_Weights = std::move(weights); }

  // The clip block; its alignments hold when it is loaded at a 16-byte aligned address.
  std::vector<u8> Write() const;

 private:
  f32 m_SampleRate;
  u32 m_FrameCount;
  u32 m_Span;
  std::vector<AnimClipChannel> m_Channels[anim::kKindCount];
  bool m_Packed[anim::kKindCount] = {};
  u32 m_ConstantFormat[anim::kKindCount] = {};
  std::vector<u32> m_JointNameHashes;
  std::vector<u8> m_Weights;
};

// Writes skeleton blocks (anim::AnimSkeleton) that clips are sampled against: the bind pose, the
// joint-name hashes and the user channels' flag bytes.
class AnimSkeletonWriter {
 public:
  // Adds a joint with its bind pose and name hash.
  void AddJoint(const anim::AnimJoint& bindPose, u32 nameHash) {
    m_BindPose.push_back(bindPose);
    m_Hashes.push_back(nameHash);
  }
  // User channels; flags (one byte a channel) may be empty for none.
  void SetUserChannels(u32 count, std::vector<u8> flags) {
    m_UserChannels = count;
    m_UserFlags = std::move(flags);
  }
  void SetWithoutHashes() { m_WithHashes = false; }
  // The block; its alignments hold when it is loaded at a 16-byte aligned address.
  std::vector<u8> Write() const;

 private:
  std::vector<anim::AnimJoint> m_BindPose;
  std::vector<u32> m_Hashes;
  u32 m_UserChannels = 0;
  std::vector<u8> m_UserFlags;
  bool m_WithHashes = true;
};


}  // namespace pack
