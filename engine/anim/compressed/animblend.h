// The blend-tree evaluator: a stack machine that keeps poses in a ring of pose slots inside a
// caller's workspace (spilling the oldest into a SpillTable slot when the ring is full), runs a
// command list built from the tree depth-first (sample a clip, load a stored pose, blend the two top
// poses, mirror the top pose) and blends joints and user channels with per-joint weights, four at a
// time in SSE2. No allocation, locks or global state: several threads evaluate at once, each with
// its own workspace and spill area; the tree, clips and skeleton are only read.
#pragma once

#include "engine/anim/compressed/animclip.h"
#include "keel/memory/ref32.h"

namespace anim {

// The addresses of one pose of the ring.
struct PoseView {
  AnimJoint* joints;      // roundUp4(joint count + 1) joints: the last ones are spare slots
  u8* jointWeights;       // roundUp4(joint count) bytes, 0 … 255 (0 = absent)
  f32* channels;          // roundUp4(user-channel count + 1) floats
  u8* channelWeights;     // roundUp4(user-channel count) bytes
  u32* flags;             // bit 0 joint weights valid, bit 1 channel weights valid, bit 2 carried through blends
};

enum PoseFlags : u32 { kPoseJointWeights = 1, kPoseChannelWeights = 2, kPoseCarried = 4 };

// The evaluator's descriptor over a caller's memory block (16-byte aligned).
struct PoseWorkspace {
  u32 spillIndex;     // SpillTable slot, above 5: no spill area
  u8* base;
  u8* transfer[3];    // base, base + H, base + 2H; H = transferSize + extraSize. Buffer 0 holds the command list.
  u32 transferSize;   // align16(transfer bytes) + 256
  u32 extraSize;      // align16(extra bytes)
  u8* ring;           // base + 3H
  u32 ringCapacity;   // poses the ring holds
  u8* spill;
  u32 spillCapacity;  // poses the spill area holds
  u32 poseSize;
  u32 jointBlockSize;    // roundUp4(joint count + 1) x 48
  u32 channelBlockSize;  // roundUp4(user-channel count + 1) x 4, rounded up to 16
  u32 jointCount4;       // roundUp4(joint count)
  u32 channelCount4;     // roundUp4(user-channel count)
  u32 headerSize;        // 16
  u32 depth;             // poses pushed and not popped
  u32 top;               // ring slot of the top pose

  // Fills the descriptor; spill may be null. A memory block below the three transfer buffers and one
  // pose gives a ring of capacity 0, which the evaluator refuses.
  static void Init(PoseWorkspace* ws, const SpillTable* spill, u32 spillIndex, void* memory, u32 memorySize,
                   u32 jointCount, u32 userChannelCount, u32 transferBytes, u32 extraBytes);
  // Bytes of one pose slot for the counts.
  static u32 PoseSize(u32 jointCount, u32 userChannelCount);
  // Moves the top up one slot; the pose about to be overwritten goes to the spill area while it has room.
  static void Push(PoseWorkspace* ws);
  // Moves the top down one slot, bringing back a spilled pose into the bottom slot.
  static void Pop(PoseWorkspace* ws);
  // The pose depth poses below the top (0 = top).
  static void GetPose(const PoseWorkspace* ws, u32 depth, PoseView* out);
};

// One command of the list: kind 0 end, 1 sample a clip into the top pose, 2 push then sample,
// 3 blend the two top poses and pop, 4 mirror the top pose, 5 push then copy a stored pose; others ignored.
struct AnimCommand {
  u16 kind;
  u16 reserved;
  Keel::Ref32<const u8> argument;  // the leaf or branch record
};
static_assert(sizeof(AnimCommand) == 8);

// Blend kinds of a branch: 0 interpolate, 1/2 scaled add on the left/right child, 3/4 add, 5/6
// subtract, 7 and above keep the left child.
struct BlendBranch {
  u16 blendKind;
  u16 left;       // child reference: 0x4000 | branch index, 0x8000 | leaf index, else none
  u16 right;
  u8 flags;       // bit 0: mirror the result
  u8 reserved7;
  f32 factor;
  u32 reserved12;
};
static_assert(sizeof(BlendBranch) == 16);

struct BlendLeaf {
  Keel::Ref32<const u8> address;  // a compressed clip, or a stored pose
  u16 reserved4;
  u8 flags;  // bit 0 mirror; bit 1 stored pose copied byte-wise; bit 2 stored pose copied in 16-byte blocks
  u8 reserved7;
  f32 time;  // seconds (clips)
  u32 reserved12;
};
static_assert(sizeof(BlendLeaf) == 16);

// A mirrored joint pair; the control word has a byte per output component (byte 3 x … byte 0 w):
// bits 0-1 the translation's source component and bit 3 its negation, bits 4-5 and bit 7 the rotation's.
struct MirrorPair {
  u16 first;
  u16 second;
  u32 control;
};
static_assert(sizeof(MirrorPair) == 8);

constexpr u16 kChildBranch = 0x4000;
constexpr u16 kChildLeaf = 0x8000;
// Entries of the channel id tables the evaluator remaps a clip into; a clip needing more is not sampled.
constexpr u32 kRemapEntries = 288;

// Appends the commands of the subtree `child` (a child reference) to out, stopping at end; returns the
// new end of the written commands, or null when the tree names a record outside the arrays or nests
// deeper than it has branches (a cycle).
AnimCommand* BuildBlendCommands(AnimCommand* out, AnimCommand* end, u16 child, const BlendBranch* branches,
                                u32 branchCount, const BlendLeaf* leaves, u32 leafCount);
// Evaluates the tree from root (a child reference) into a new top pose (depth + 1). The command list
// goes into the workspace's first transfer buffer. False, with nothing evaluated, when the ring holds
// no pose, the list does not fit the buffer or the tree is malformed.
bool EvaluateBlendTree(PoseWorkspace* ws, u16 root, const BlendBranch* branches, u32 branchCount,
                       const BlendLeaf* leaves, u32 leafCount, const AnimSkeleton* skeleton, const MirrorPair* mirror,
                       u32 mirrorCount);
// Runs a command list up to its end command, whose address it returns.
const AnimCommand* RunAnimCommands(PoseWorkspace* ws, const AnimCommand* commands, const AnimSkeleton* skeleton,
                                   const MirrorPair* mirror, u32 mirrorCount);
// Blends the poses at depths first and second into the pose at depth output (kinds as BlendBranch).
void BlendPoses(PoseWorkspace* ws, u32 outputDepth, u32 firstDepth, u32 secondDepth, u32 blendKind, f32 factor,
                const AnimSkeleton* skeleton);

// Kernels over four joints or channels a step: arrays hold roundUp4(count) entries; a null weight
// array counts every weight as 255. Outputs may be the inputs.
void InterpolateJoints(AnimJoint* out, u8* outWeights, const AnimJoint* a, const u8* aWeights, const AnimJoint* b,
                       const u8* bWeights, f32 factor, u32 count);
// channelFlags (or null): bit 0 clamps a channel to [0, 1].
void InterpolateChannels(f32* out, u8* outWeights, const f32* a, const u8* aWeights, const f32* b,
                         const u8* bWeights, f32 factor, u32 count, const u8* channelFlags);
// base and additive input; mode 0 scaled add, 16 add, 17 subtract.
void CombineJoints(AnimJoint* out, u8* outWeights, const AnimJoint* base, const u8* baseWeights,
                   const AnimJoint* add, const u8* addWeights, f32 factor, u32 count, u32 mode);
// channelFlags bit 1: min (subtract) or max (add) instead of adding.
void CombineChannels(f32* out, u8* outWeights, const f32* base, const u8* baseWeights, const f32* add,
                     const u8* addWeights, f32 factor, u32 count, u32 mode, const u8* channelFlags);
void MirrorPose(AnimJoint* joints, u8* jointWeights, const MirrorPair* table, u32 count);
// The clip's channel id tables as output indices for skeleton: joint ids through the joint-name hashes
// when both have them, else as they are; ids the skeleton lacks and padding entries name the spare
// slot (the joint or user-channel count). False when the tables exceed kRemapEntries.
bool BuildJointRemap(u16* out, const AnimClip* clip, const AnimSkeleton* skeleton);
void CopyBlocks16(void* destination, const void* source, u32 blockCount);

}  // namespace anim
