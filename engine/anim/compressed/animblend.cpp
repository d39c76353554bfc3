/*
 * Flattens a blend tree into a command list and runs it against a stack of poses held in a ring.
 * EvaluateBlendTree has BuildBlendCommands write the list into the first transfer buffer, adds the
 * end command and passes it to RunAnimCommands, which pushes sampled or stored poses and folds the
 * two top ones together. Sampling goes through BuildJointRemap, so a clip with other joint
 * numbering still lands on this skeleton's slots. Pose state lives in the PoseWorkspace, which
 * Init must fill before a pose is pushed or read.
 */
#include "engine/anim/compressed/animblend.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>

namespace anim {

namespace {

constexpr u32 RoundUp4(u32 n) { return (n + 3) & ~3u; }
constexpr u32 Align16(u32 n) { return (n + 15) & ~15u; }

void CopyPose(const PoseWorkspace* ws, u8* destination, const u8* source) {
  CopyBlocks16(destination, source, ws->poseSize / 16);
}

u8* RingSlot(const PoseWorkspace* ws, u32 slot) { return ws->ring + static_cast<size_t>(slot) * ws->poseSize; }

// Samples the leaf's clip into the top pose: weights, bind pose, then the decoded channels.
void SampleClip(PoseWorkspace* ws, const BlendLeaf* leaf, const AnimSkeleton* skeleton) {
  const auto* clip = reinterpret_cast<const AnimClip*>(leaf->address.Get());
  if (clip->tag != AnimClip::kTag) std::printf("edgeAnim: unexpected animation tag\n");
  const AnimClip::Instant sample = AnimClip::LocateInstant(clip, leaf->time);
  alignas(16) u16 remap[kRemapEntries];
  // A clip whose tables exceed the remap array leaves the pose at the defaults filled in below:
  // bind pose and zeroed channels.
  const bool remapped = BuildJointRemap(remap, clip, skeleton);
  PoseView pose;
  PoseWorkspace::GetPose(ws, 0, &pose);
  // The slot may still hold an earlier pose's flags, so both cases write the weight bits outright.
  if (clip->weightsCopyBytes) {
    *pose.flags |= kPoseJointWeights | kPoseChannelWeights;
    const u8* weights = clip->weightsAddress ? clip->weightsAddress.Get() : clip->Bytes() + clip->weightsOffset;
    // Joint and channel weights are adjacent, so one copy fills both, capped at the slot's weight
    // block: 30 joints and 5 channels give 32 + 8 = 40, rounded up to 48 bytes.
    const u32 room = Align16(ws->jointCount4 + ws->channelCount4);
    std::memcpy(pose.jointWeights, weights, clip->weightsCopyBytes < room ? clip->weightsCopyBytes : room);
  } else {
    *pose.flags &= ~(kPoseJointWeights | kPoseChannelWeights);
  }
  // The defaults must go in before decoding, which writes only the channels the clip names. Three
  // 16-byte blocks make one 48-byte joint.
  CopyBlocks16(pose.joints, skeleton->BindPose(), skeleton->jointCount * 3u);
  for (u32 i = 0; i < skeleton->userChannelCount; ++i) pose.channels[i] = 0.0f;
  if (remapped) {
    AnimClip::DecodeFrameSet(pose.joints, pose.channels, clip, sample.frameSet, sample.n, sample.a, sample.x, remap);
  }
}

struct CommandBuilder {
  AnimCommand* out;
  AnimCommand* end;
  const BlendBranch* branches;
  u32 branchCount;
  const BlendLeaf* leaves;
  u32 leafCount;
  bool malformed = false;
  bool full = false;

  void Emit(u16 kind, const void* argument) {
    if (out >= end) {
      full = true;
      return;
    }
    out->kind = kind;
    out->reserved = 0;
    out->argument = static_cast<const u8*>(argument);
    ++out;
  }

  // Emits children before their parent, so the blend finds the left result at depth 1 and the
  // right at depth 0. A branch over two clip leaves gives kinds 2, 2, 3: push and sample, push and
  // sample, blend and pop.
  void Child(u16 reference, u32 depth) {
    if (full) return;  // records shared between branches may multiply the list: stop where it ends
    if (reference & kChildBranch) {
      const u32 index = reference & 0x3FFF;
      // A path without a cycle passes each branch at most once, so its depth stays below
      // branchCount; reaching that count means a loop and ends the recursion.
      if (index >= branchCount || depth >= branchCount) {
        malformed = true;
        return;
      }
      const BlendBranch* branch = &branches[index];
      Child(branch->left, depth + 1);
      Child(branch->right, depth + 1);
      Emit(3, branch);
      if (branch->flags & 1) Emit(4, branch);
    } else if (reference & kChildLeaf) {
      const u32 index = reference & 0x7FFF;
      if (index >= leafCount) {
        malformed = true;
        return;
      }
      const BlendLeaf* leaf = &leaves[index];
      Emit(leaf->flags & 6 ? 5 : 2, leaf);
      if (leaf->flags & 1) Emit(4, leaf);
    }
  }
};

}  // namespace

// The extra joint and channel are the spare slots that unmatched ids decode into; weights have
// none. For 30 joints and 5 channels: 32 x 48 = 1536 for joints, 32 for channels, 16 for the
// header and 48 for weights, 1632 bytes. Each part is a multiple of 16, so whole-block copies drop
// no tail.
u32 PoseWorkspace::PoseSize(u32 jointCount, u32 userChannelCount) {
  return RoundUp4(jointCount + 1) * static_cast<u32>(sizeof(AnimJoint)) + Align16(RoundUp4(userChannelCount + 1) * 4) +
         16 + Align16(RoundUp4(jointCount) + RoundUp4(userChannelCount));
}

void PoseWorkspace::Init(PoseWorkspace* ws, const SpillTable* spill, u32 spillIndex, void* memory, u32 memorySize,
                         u32 jointCount, u32 userChannelCount, u32 transferBytes, u32 extraBytes) {
  ws->spillIndex = spillIndex;
  ws->base = static_cast<u8*>(memory);
  ws->transferSize = Align16(transferBytes) + 256;
  ws->extraSize = Align16(extraBytes);
  const u32 h = ws->transferSize + ws->extraSize;
  ws->transfer[0] = ws->base;
  ws->transfer[1] = ws->base + h;
  ws->transfer[2] = ws->base + 2 * static_cast<size_t>(h);
  ws->jointBlockSize = RoundUp4(jointCount + 1) * static_cast<u32>(sizeof(AnimJoint));
  ws->channelBlockSize = Align16(RoundUp4(userChannelCount + 1) * 4);
  ws->jointCount4 = RoundUp4(jointCount);
  ws->channelCount4 = RoundUp4(userChannelCount);
  ws->headerSize = 16;
  ws->poseSize = PoseSize(jointCount, userChannelCount);
  ws->ring = ws->base + 3 * static_cast<size_t>(h);
  // The comparison comes first because the unsigned subtraction would wrap to a huge capacity for
  // a block smaller than the transfer buffers.
  ws->ringCapacity = memorySize > 3 * h ? (memorySize - 3 * h) / ws->poseSize : 0;
  ws->spill = nullptr;
  ws->spillCapacity = 0;
  if (spill && spillIndex < SpillTable::kSlotCount) {
    ws->spill = spill->slots[spillIndex].buffer.Get();
    ws->spillCapacity = ws->spill ? spill->slots[spillIndex].size / ws->poseSize : 0;
  }
  ws->depth = 0;
  // Starting on the last slot makes the first Push wrap to slot 0.
  ws->top = ws->ringCapacity ? ws->ringCapacity - 1 : 0;
}

void PoseWorkspace::Push(PoseWorkspace* ws) {
  const u32 capacity = ws->ringCapacity;
  ws->top = ws->top + 1 >= capacity ? 0 : ws->top + 1;
  ++ws->depth;
  // Once the ring is full, the slot after top holds the oldest pose and the next Push will
  // overwrite it, so it is saved one step ahead. With capacity 4, the fourth Push has top 3 and
  // copies slot 0 to spill 0; the fifth copies slot 1 to spill 1.
  if (ws->depth >= capacity) {
    const u32 k = ws->depth - capacity;
    if (ws->spill && k < ws->spillCapacity) {
      const u32 oldest = ws->top + 1 >= capacity ? 0 : ws->top + 1;
      CopyPose(ws, ws->spill + static_cast<size_t>(k) * ws->poseSize, RingSlot(ws, oldest));
    }
  }
}

void PoseWorkspace::Pop(PoseWorkspace* ws) {
  const u32 capacity = ws->ringCapacity;
  const u32 oldTop = ws->top;
  ws->top = ws->top == 0 ? capacity - 1 : ws->top - 1;
  // The popped slot is the one the spilled pose came from. With capacity 4 and depth 5, k is 0 and
  // spill 0 returns to the slot the fifth pose held. At depth 4 or less the live poses are all
  // still in the ring.
  if (ws->depth > capacity) {
    const u32 k = ws->depth - capacity - 1;
    if (ws->spill && k < ws->spillCapacity) {
      CopyPose(ws, RingSlot(ws, oldTop), ws->spill + static_cast<size_t>(k) * ws->poseSize);
    }
  }
  --ws->depth;
}

void PoseWorkspace::GetPose(const PoseWorkspace* ws, u32 depth, PoseView* out) {
  // Wraps below slot 0: with 4 slots and top 1, depth 3 gives 1 + 4 - 3 = slot 2. The depth must
  // be below the ring capacity.
  const u32 slot = ws->top >= depth ? ws->top - depth : ws->top + ws->ringCapacity - depth;
  u8* pose = RingSlot(ws, slot);
  out->joints = reinterpret_cast<AnimJoint*>(pose);
  out->channels = reinterpret_cast<f32*>(pose + ws->jointBlockSize);
  out->flags = reinterpret_cast<u32*>(pose + ws->jointBlockSize + ws->channelBlockSize);
  out->jointWeights = pose + ws->jointBlockSize + ws->channelBlockSize + ws->headerSize;
  out->channelWeights = out->jointWeights + ws->jointCount4;
}

AnimCommand* BuildBlendCommands(AnimCommand* out, AnimCommand* end, u16 child, const BlendBranch* branches,
                                u32 branchCount, const BlendLeaf* leaves, u32 leafCount) {
  CommandBuilder b{out, end, branches, branchCount, leaves, leafCount};
  b.Child(child, 0);
  return b.malformed ? nullptr : b.out;
}

bool EvaluateBlendTree(PoseWorkspace* ws, u16 root, const BlendBranch* branches, u32 branchCount,
                       const BlendLeaf* leaves, u32 leafCount, const AnimSkeleton* skeleton, const MirrorPair* mirror,
                       u32 mirrorCount) {
  // Summed in 64 bits so large counts cannot wrap. The buffer has at least 256 bytes, 32 commands,
  // which is enough for 15 records: 2 x 15 + 2 = 32.
  const u64 needed = 2 * (u64{branchCount} + leafCount) + 2;
  if (ws->ringCapacity == 0 || needed > ws->transferSize / sizeof(AnimCommand)) return false;
  auto* commands = reinterpret_cast<AnimCommand*>(ws->transfer[0]);
  // A tree lists each record once: 2 commands a record at most, the end command and one spare. A list
  // that fills the buffer shares records between branches and is refused.
  AnimCommand* end = BuildBlendCommands(commands, commands + needed, root, branches, branchCount, leaves, leafCount);
  // The builder stops at its limit without an error and returns it, so an end equal to the limit
  // is the only sign of an overfull list.
  if (!end || end == commands + needed) return false;
  end->kind = 0;
  end->reserved = 0;
  end->argument = nullptr;
  RunAnimCommands(ws, commands, skeleton, mirror, mirrorCount);
  return true;
}

const AnimCommand* RunAnimCommands(PoseWorkspace* ws, const AnimCommand* commands, const AnimSkeleton* skeleton,
                                   const MirrorPair* mirror, u32 mirrorCount) {
  const AnimCommand* c = commands;
  for (; c->kind != 0; ++c) {
    switch (c->kind) {
      case 1:
      case 2: {
        const auto* leaf = reinterpret_cast<const BlendLeaf*>(c->argument.Get());
        if (c->kind == 2) PoseWorkspace::Push(ws);
        SampleClip(ws, leaf, skeleton);
        break;
      }
      case 3: {
        const auto* branch = reinterpret_cast<const BlendBranch*>(c->argument.Get());
        const u32 kind = branch->blendKind;
        // Kinds 2, 4 and 6 swap the inputs, making the right child the base and the left one the
        // additive input. The output is depth 1 either way, so the pop leaves it on top. From 7 up
        // nothing is blended and the pop just drops the right child.
        if (kind == 2 || kind == 4 || kind == 6) {
          BlendPoses(ws, 1, 0, 1, kind, branch->factor, skeleton);
        } else if (kind < 7) {
          BlendPoses(ws, 1, 1, 0, kind, branch->factor, skeleton);
        }
        PoseWorkspace::Pop(ws);
        break;
      }
      case 4: {
        PoseView top;
        PoseWorkspace::GetPose(ws, 0, &top);
        MirrorPose(top.joints, top.jointWeights, mirror, mirrorCount);
        break;
      }
      case 5: {
        // The stored pose must have this workspace's slot layout, since all poseSize bytes are
        // taken over, weights and flags included.
        const auto* leaf = reinterpret_cast<const BlendLeaf*>(c->argument.Get());
        PoseWorkspace::Push(ws);
        PoseView top;
        PoseWorkspace::GetPose(ws, 0, &top);
        if (leaf->flags & 2) {
          std::memcpy(top.joints, leaf->address.Get(), ws->poseSize);
        } else {
          CopyBlocks16(top.joints, leaf->address.Get(), ws->poseSize / 16);
        }
        break;
      }
      default:
        break;
    }
  }
  return c;
}

void BlendPoses(PoseWorkspace* ws, u32 outputDepth, u32 firstDepth, u32 secondDepth, u32 blendKind, f32 factor,
                const AnimSkeleton* skeleton) {
  PoseView out;
  PoseView a;
  PoseView b;
  PoseWorkspace::GetPose(ws, outputDepth, &out);
  PoseWorkspace::GetPose(ws, firstDepth, &a);
  PoseWorkspace::GetPose(ws, secondDepth, &b);
  const u32 aFlags = *a.flags;
  const u32 bFlags = *b.flags;
  const u32 outFlags = *out.flags;
  // A pose without valid weights passes null, so stale bytes in its slot are not used.
  const u8* aJoint = aFlags & kPoseJointWeights ? a.jointWeights : nullptr;
  const u8* bJoint = bFlags & kPoseJointWeights ? b.jointWeights : nullptr;
  const u8* aChannel = aFlags & kPoseChannelWeights ? a.channelWeights : nullptr;
  const u8* bChannel = bFlags & kPoseChannelWeights ? b.channelWeights : nullptr;
  const u32 joints = skeleton->jointCount;
  const u32 channels = skeleton->userChannelCount;
  const u8* channelFlags = skeleton->UserChannelFlags();
  if (blendKind == 0) {
    InterpolateJoints(out.joints, out.jointWeights, a.joints, aJoint, b.joints, bJoint, factor, joints);
    if (channels) {
      InterpolateChannels(out.channels, out.channelWeights, a.channels, aChannel, b.channels, bChannel, factor,
                          channels, channelFlags);
    }
  } else {
    const u32 mode = blendKind <= 2 ? 0 : blendKind <= 4 ? 16 : 17;
    CombineJoints(out.joints, out.jointWeights, a.joints, aJoint, b.joints, bJoint, factor, joints, mode);
    CombineChannels(out.channels, out.channelWeights, a.channels, aChannel, b.channels, bChannel, factor, channels,
                    mode, channelFlags);
  }
  *out.flags = outFlags | kPoseJointWeights | kPoseChannelWeights | ((aFlags | bFlags) & kPoseCarried);
}

bool BuildJointRemap(u16* out, const AnimClip* clip, const AnimSkeleton* skeleton) {
  u32 total = 0;
  for (u32 g = 0; g < kGroupCount; ++g) total += ChannelIdTableEntries(g, clip->channelCount[g]);
  if (total > kRemapEntries) return false;
  const u32* clipHashes = clip->JointNameHashes();
  const u32* skeletonHashes = skeleton->JointNameHashes();
  const u32 joints = skeleton->jointCount;
  const u16* in = clip->ChannelIdTables();
  for (u32 g = 0; g < kGroupCount; ++g) {
    const u32 count = clip->channelCount[g];
    const u32 entries = ChannelIdTableEntries(g, count);
    const bool user = g == kGroupConstantUser || g == kGroupAnimatedUser;
    const u32 spare = user ? skeleton->userChannelCount : joints;
    u32 from = 0;
    for (u32 i = 0; i < entries; ++i) {
      u32 id = i < count ? in[i] : spare;
      if (i < count && !user && clipHashes && skeletonHashes) {
        // Forward from where the last search of this table stopped, then round to it.
        const u32 hash = clipHashes[id];
        id = joints;
        for (u32 k = 0; k < joints; ++k) {
          // Goes once round the skeleton: with 5 joints and from at 3 the order is 3, 4, 0, 1, 2.
          // Clips that list joints in skeleton order match within a few steps.
          const u32 j = from + k < joints ? from + k : from + k - joints;
          if (skeletonHashes[j] == hash) {
            id = j;
            break;
          }
        }
        from = id < joints ? id : 0;
      }
      // Ids used as they stand may exceed the skeleton: with 6 joints, id 9 becomes 6, the spare
      // joint.
      out[i] = static_cast<u16>(id < spare ? id : spare);
    }
    in += entries;
    // Input and output both advance by the padded size, keeping the layout the decoder expects: 9
    // constant rotations take 16 entries, 9 channels of another group 12.
    out += entries;
  }
  return true;
}

void CopyBlocks16(void* destination, const void* source, u32 blockCount) {
  auto* d = static_cast<__m128i*>(destination);
  const auto* s = static_cast<const __m128i*>(source);
  u32 i = 0;
  // Batches of eight, then singles: 102 blocks are 12 batches and 6 single copies. Loads and
  // stores are unaligned, so neither address needs 16-byte alignment.
  for (; i + 8 <= blockCount; i += 8) {
    const __m128i b0 = _mm_loadu_si128(s + i);
    const __m128i b1 = _mm_loadu_si128(s + i + 1);
    const __m128i b2 = _mm_loadu_si128(s + i + 2);
    const __m128i b3 = _mm_loadu_si128(s + i + 3);
    const __m128i b4 = _mm_loadu_si128(s + i + 4);
    const __m128i b5 = _mm_loadu_si128(s + i + 5);
    const __m128i b6 = _mm_loadu_si128(s + i + 6);
    const __m128i b7 = _mm_loadu_si128(s + i + 7);
    _mm_storeu_si128(d + i, b0);
    _mm_storeu_si128(d + i + 1, b1);
    _mm_storeu_si128(d + i + 2, b2);
    _mm_storeu_si128(d + i + 3, b3);
    _mm_storeu_si128(d + i + 4, b4);
    _mm_storeu_si128(d + i + 5, b5);
    _mm_storeu_si128(d + i + 6, b6);
    _mm_storeu_si128(d + i + 7, b7);
  }
  for (; i < blockCount; ++i) _mm_storeu_si128(d + i, _mm_loadu_si128(s + i));
}

}  // namespace anim
