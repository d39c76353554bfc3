/*
 * Tests compressed animation clips from single samples up to blended poses. Helpers write
 * skeletons and clips through the pack writers, with key values simple enough that an expected
 * result is plain arithmetic, and the sampling tests validate, decode and evaluate those bytes.
 * The tree tests put clips, branches and leaves into arena memory, turn a tree into commands and
 * read the result from the top of a pose workspace, which must be initialised first and holds one
 * more pose after a successful evaluation. The kernel tests compare the joint and channel blends
 * with a scalar reference on random input, then pin the weight rules lane by lane.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/anim/compressed/animblend.h"
#include "engine/anim/compressed/tests/animblend_reference.h"
#include "engine/anim/compressed/tests/animdecode_testsupport.h"
#include "keel/memory/arena.h"
#include "tools/pack/animclipwriter.h"

namespace {

using anim::AnimClip;
using anim::AnimJoint;
using anim::AnimSkeleton;
using anim::BlendBranch;
using anim::BlendLeaf;
using anim::PoseView;
using anim::PoseWorkspace;
using Key = std::array<f32, 4>;

// Engine-arena memory (32-bit references name only the arena), carved in 16-byte aligned pieces.
class ArenaMemory {
 public:
  // The size is rounded up to a multiple of 64 KiB, so 0x18000 becomes 0x20000. Tests check Ok()
  // because a failed reservation or commit leaves the base null.
  explicit ArenaMemory(size_t size) : m_Size((size + 0xFFFF) & ~size_t{0xFFFF}) {
    m_Base = static_cast<u8*>(Keel::Arena::Reserve(nullptr, m_Size, false));
    if (m_Base && !Keel::Arena::Commit(m_Base, m_Size)) m_Base = nullptr;
  }
  ~ArenaMemory() {
    if (m_Base) Keel::Arena::Release(m_Base);
  }
  // The destructor releases the block, so a copy would release the same memory twice.
  ArenaMemory(const ArenaMemory&) = delete;
  ArenaMemory& operator=(const ArenaMemory&) = delete;

  // Bump allocation: pieces are never given back singly, they go with the whole block. Rounding
  // the advance up to 16 keeps the next piece aligned, so Take(20) moves the mark by 32.
  u8* Take(size_t bytes) {
    u8* p = m_Base + m_Used;
    m_Used += (bytes + 15) & ~size_t{15};
    EXPECT_LE(m_Used, m_Size);
    return p;
  }
  // Takes 32 bytes more than it copies, which leaves room behind the data; those extra bytes are
  // not written here.
  u8* Copy(const std::vector<u8>& bytes) {
    u8* p = Take(bytes.size() + 32);
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }
  bool Ok() const { return m_Base != nullptr; }

 private:
  size_t m_Size;
  size_t m_Used = 0;
  u8* m_Base = nullptr;
};

// Neither six joints nor five channels is a multiple of four, so the rounding of tables and poses
// to groups of four shows up in the tests.
constexpr u32 kEvalJoints = 6;
constexpr u32 kEvalUsers = 5;

// A skeleton of six joints (bind translation x = 100 + j, name hash 0x5000 + j) and five user channels.
std::vector<u8> EvalSkeleton(std::vector<u8> userFlags = {}, bool hashes = true) {
  pack::AnimSkeletonWriter writer;
  // The bind x differs from joint to joint, so a test that reads 104 knows it got the bind pose of
  // joint 4 and not that of a neighbour.
  for (u32 j = 0; j < kEvalJoints; ++j) {
    writer.AddJoint(AnimJoint{{0, 0, 0, 1}, {100.0f + j, 0, 0, 1}, {1, 1, 1, 1}}, 0x5000 + j);
  }
  writer.SetUserChannels(kEvalUsers, std::move(userFlags));
  if (!hashes) writer.SetWithoutHashes();
  return writer.Write();
}

// Keys on a straight line, so a sample between two frames has an exact expected value: slope 1 and
// offset 2 give 14.5 at frame 12.5. The constant y and z differ from x, which exposes mixed-up
// components.
std::vector<Key> Ramp(u32 frames, f32 slope, f32 offset) {
  std::vector<Key> keys;
  for (u32 f = 0; f < frames; ++f) keys.push_back({offset + slope * static_cast<f32>(f), 2.0f, 0.5f, 0.0f});
  return keys;
}

// Rotations about z as x, y, z, w quaternions, which hold the sine and cosine of half the angle.
// With 0.05 per frame, frame 10 is a turn of 0.5, so z is sin(0.25).
std::vector<Key> Turn(u32 frames, f32 perFrame) {
  std::vector<Key> keys;
  for (u32 f = 0; f < frames; ++f) {
    const f32 half = 0.5f * perFrame * static_cast<f32>(f);
    keys.push_back({0.0f, 0.0f, std::sin(half), std::cos(half)});
  }
  return keys;
}

// The same component format for x, y and z with an exponent width of zero; Float3 below differs
// just in passing an exponent width.
u32 Fixed3(u32 m) {
  return anim::PackedFormat::Component(0, 1, 0, m) | anim::PackedFormat::Component(1, 1, 0, m) |
         anim::PackedFormat::Component(2, 1, 0, m);
}
u32 Float3(u32 e, u32 m) {
  return anim::PackedFormat::Component(0, 1, e, m) | anim::PackedFormat::Component(1, 1, e, m) |
         anim::PackedFormat::Component(2, 1, e, m);
}

// 20 frames at 30 per second: user channels 0 … 2 ramp (value = frame x (c + 1)), user 3 is
// constant 0.25; joints 0 … 2 translate along x (x = frame + j), joint 1 turns about z, joint 2 has a
// constant scale 1.5. Joints 3 … 5 and user channel 4 are named by no group.
pack::AnimClipWriter EvalClipWriter(u32 frames, u32 span, bool packed) {
  pack::AnimClipWriter writer(30.0f, frames, span);
  // Slopes 1, 2 and 3 keep the channels apart: a sample taken from the wrong channel gives a
  // different value at any frame but 0. The format is set through the reference that AddChannel
  // returns.
  for (u16 c = 0; c < 3; ++c) {
    writer.AddChannel(anim::kKindUser, c, Ramp(frames, static_cast<f32>(c + 1), 0.0f)).format =
        anim::PackedFormat::Component(0, 1, 6, 16);
  }
  writer.AddChannel(anim::kKindUser, 3, std::vector<Key>(frames, Key{0.25f, 0, 0, 0}));
  for (u16 j = 0; j < 3; ++j) {
    writer.AddChannel(anim::kKindTranslation, j, Ramp(frames, 1.0f, static_cast<f32>(j))).format = Float3(6, 16);
  }
  writer.AddChannel(anim::kKindRotation, 1, Turn(frames, 0.05f)).format = Fixed3(15) | 3;
  writer.AddChannel(anim::kKindScale, 2, std::vector<Key>(frames, Key{1.5f, 1.5f, 1.5f, 0}));
  // Packed clips get one more format per kind of channel. The tests run both variants against the
  // same expected values, with a wider tolerance for the packed one.
  if (packed) {
    writer.SetPacked(anim::kKindRotation, Fixed3(12) | 3);
    writer.SetPacked(anim::kKindTranslation, Float3(6, 16));
    writer.SetPacked(anim::kKindScale, Float3(4, 12));
    writer.SetPacked(anim::kKindUser, anim::PackedFormat::Component(0, 1, 6, 16));
  }
  return writer;
}

// Time is in seconds and is multiplied by the clip's 30 frames per second. Times before the start
// or past the end are held at the first or last frame, and whatever the clip does not name falls
// back to zero for user channels and to the skeleton's bind pose for joints.
TEST(AnimClipEvaluate, TimesAndUnnamedChannels) {
  const std::vector<u8> skeletonBytes = EvalSkeleton();
  const animtest::AlignedBlock skeletonBlock(skeletonBytes);
  const auto* skeleton = reinterpret_cast<const AnimSkeleton*>(skeletonBlock.Data());
  for (bool packed : {false, true}) {
    const animtest::AlignedBlock block(EvalClipWriter(20, 5, packed).Write());
    const AnimClip* clip = block.Clip();
    // Validate is given the block size without its last 32 bytes; the other calls on intact clips
    // do the same.
    ASSERT_TRUE(AnimClip::Validate(clip, block.Size() - 32));
    const f32 tolerance = packed ? 2e-3f : 1e-5f;
    EXPECT_NEAR(AnimClip::EvaluateUserChannel(clip, skeleton, 0, -1.0f), 0.0f, 1e-6);  // before 0: frame 0
    EXPECT_NEAR(AnimClip::EvaluateUserChannel(clip, skeleton, 1, 0.25f), 15.0f, tolerance);  // frame 7.5
    // 100 seconds lies far past the end, so the last frame, 19, counts: 19 x 3 = 57. The tolerance
    // grows with the slope of 3.
    EXPECT_NEAR(AnimClip::EvaluateUserChannel(clip, skeleton, 2, 100.0f), 57.0f, tolerance * 3);  // last keys
    EXPECT_NEAR(AnimClip::EvaluateUserChannel(clip, skeleton, 3, 0.3f), 0.25f, 1e-3);
    EXPECT_EQ(AnimClip::EvaluateUserChannel(clip, skeleton, 4, 0.3f), 0.0f);

    AnimJoint joint;
    // A marker in the fourth word, which shows that writing a sampled translation touches just x,
    // y and z.
    joint.translation[3] = 42.0f;
    // Frame 12.5 of a ramp that starts at 2 for joint 2 gives 14.5.
    AnimClip::EvaluateJoint(&joint, clip, skeleton, 2, 12.5f / 30.0f);
    EXPECT_NEAR(joint.translation[0], 14.5f, tolerance * 8);
    EXPECT_EQ(joint.translation[3], 42.0f);  // the caller's fourth word
    EXPECT_NEAR(joint.scale[0], 1.5f, 1e-3);
    EXPECT_EQ(joint.rotation[3], 1.0f);  // bind pose: no rotation channel
    AnimClip::EvaluateJoint(&joint, clip, skeleton, 1, 10.0f / 30.0f);
    EXPECT_NEAR(joint.rotation[2], std::sin(0.25f), 2e-3);
    EXPECT_NEAR(joint.rotation[3], std::cos(0.25f), 2e-3);
    AnimClip::EvaluateJoint(&joint, clip, skeleton, 4, 0.2f);
    EXPECT_EQ(joint.translation[0], 104.0f);  // named by no group: the bind pose
  }
  // Entry count 2: one set, used for every time.
  const animtest::AlignedBlock one(EvalClipWriter(10, 8, false).Write());
  // The entry count is one more than the number of frame sets, so 2 means a single set and no
  // search by time.
  ASSERT_EQ(one.Clip()->frameSetEntryCount, 2);
  EXPECT_NEAR(AnimClip::EvaluateUserChannel(one.Clip(), skeleton, 0, 4.5f / 30.0f), 4.5f, 1e-5);
  EXPECT_EQ(AnimClip::EvaluateUserChannel(one.Clip(), skeleton, 0, 5.0f), 9.0f);
}

// Calls the decoder directly, without the time lookup, to pin which outputs it writes and which it
// leaves as the caller had them.
TEST(AnimClipEvaluate, DecodeFrameSetOutputs) {
  // No channels at all: nothing written.
  const animtest::AlignedBlock empty(pack::AnimClipWriter(30.0f, 10, 4).Write());
  ASSERT_EQ(empty.Clip()->frameSetEntryCount, 0);
  alignas(16) AnimJoint joints[8];
  f32 user[8];
  // Four bytes of 0x7F form a large finite float. It compares equal to itself, which a NaN pattern
  // would not, so the checks below can use EXPECT_EQ to find untouched values.
  std::memset(joints, 0x7F, sizeof(joints));
  std::memset(user, 0x7F, sizeof(user));
  const u16 noIds[1] = {0};
  AnimClip::DecodeFrameSet(joints, user, empty.Clip(), nullptr, 0, 0, 0.0f, noIds);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(user[i], user[0]);
  EXPECT_EQ(joints[0].rotation[0], user[0]);

  // A bit-packed clip: with joints null the user channels still find their formats; joints that no
  // table names keep what the caller put there.
  const animtest::AlignedBlock block(EvalClipWriter(20, 5, true).Write());
  // Frame set 1 is decoded by hand: its offset comes from one table and its span from the other,
  // under the same index. The arguments 2 and 0.5 select the point 2.5 frames into the set.
  const AnimClip* clip = block.Clip();
  const u8* set = clip->Bytes() + clip->OffsetTable()[1].offset;
  const u32 n = clip->FrameTable()[1].span;
  f32 withJoints[8] = {};
  f32 withoutJoints[8] = {};
  AnimClip::DecodeFrameSet(joints, withJoints, clip, set, n, 2, 0.5f, clip->ChannelIdTables());
  // Leaving out the joints must not shift where the user channels are read, so both calls have to
  // agree bit for bit on the four channels the clip names.
  AnimClip::DecodeFrameSet(nullptr, withoutJoints, clip, set, n, 2, 0.5f, clip->ChannelIdTables());
  for (u32 c = 0; c < 4; ++c) EXPECT_EQ(withJoints[c], withoutJoints[c]) << c;
  EXPECT_NEAR(withoutJoints[0], 8.5f, 2e-3);  // frame 6 + 2.5
  // The first decode wrote nothing, so user[0] still holds the fill pattern and serves as the mark
  // of an untouched float.
  EXPECT_EQ(joints[4].translation[0], user[0]);
  EXPECT_EQ(joints[0].rotation[0], user[0]);  // no rotation channel names joint 0
}

// With one frame the channels are constants and the clip has no frame sets. It must still
// validate, and the time of 3 seconds, far past its single frame, makes no difference.
TEST(AnimClipEvaluate, ConstantOnlyClip) {
  pack::AnimClipWriter writer(30.0f, 1, 4);
  writer.AddChannel(anim::kKindUser, 1, {{0.75f, 0, 0, 0}});
  writer.AddChannel(anim::kKindTranslation, 0, {{1, 2, 3, 0}});
  const animtest::AlignedBlock block(writer.Write());
  const animtest::AlignedBlock skeletonBlock(EvalSkeleton());
  const auto* skeleton = reinterpret_cast<const AnimSkeleton*>(skeletonBlock.Data());
  ASSERT_EQ(block.Clip()->frameSetEntryCount, 0);
  ASSERT_TRUE(AnimClip::Validate(block.Clip(), block.Size() - 32));
  EXPECT_EQ(AnimClip::EvaluateUserChannel(block.Clip(), skeleton, 1, 3.0f), 0.75f);
  AnimJoint joint{};
  AnimClip::EvaluateJoint(&joint, block.Clip(), skeleton, 0, 3.0f);
  EXPECT_EQ(joint.translation[1], 2.0f);
}

TEST(AnimClipEvaluate, HelpersSpillTableAndWeights) {
  u32 group = 0;
  u32 position = 0;
  const u16 table[6] = {7, 3, 9, 12, 4, 8};
  // The result names the first index of a group of four and the place inside that group: value 4
  // sits at index 4, hence group 4 and position 0, while value 12 at index 3 has position 3.
  EXPECT_TRUE(AnimClip::FindChannel(4, table, 4, 6, &group, &position));
  EXPECT_EQ(group, 4u);
  EXPECT_EQ(position, 0u);
  EXPECT_TRUE(AnimClip::FindChannel(12, table, 4, 6, &group, &position));
  EXPECT_EQ(position, 3u);
  EXPECT_FALSE(AnimClip::FindChannel(8, table, 4, 5, &group, &position));  // beyond the count

  // Slot sizes are rounded up to 16 bytes before they are multiplied by the number of slots: three
  // slots of 1 byte need 48.
  EXPECT_EQ(anim::SpillTable::Size(2, 0xFFFFFFFFu, 0x20000), 0x40000u);
  EXPECT_EQ(anim::SpillTable::Size(3, 0xFFFFFFFFu, 1), 48u);
  EXPECT_EQ(anim::SpillTable::Size(9, 0xFFFFFFFFu, 16), 96u);  // at most six slots
  ArenaMemory arena(0x10000);
  ASSERT_TRUE(arena.Ok());
  u8* spill = arena.Take(1024);
  anim::SpillTable t;
  // The mask 0x2D is binary 101101, which selects slots 0, 2, 3 and 5. A size of 20 becomes 32,
  // and skipped slots take no room: slot 3 starts at byte 64, right behind slots 0 and 2. Nine
  // requested slots are cut to six.
  EXPECT_EQ(anim::SpillTable::Setup(&t, 9, 0x2D, 20, spill), 6u);  // slots 0, 2, 3, 5
  const u32 sizes[6] = {32, 0, 32, 32, 0, 32};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(t.slots[i].size, sizes[i]) << i;
  EXPECT_EQ(t.slots[0].buffer.Get(), spill);
  EXPECT_EQ(t.slots[3].buffer.Get(), spill + 64);
  EXPECT_EQ(t.slots[1].buffer.Get(), nullptr);

  pack::AnimClipWriter writer(30.0f, 2, 1);
  writer.AddChannel(anim::kKindUser, 0, {{0, 0, 0, 0}});
  writer.SetWeights(std::vector<u8>(7, 200));
  // The clip and its weights must both lie in the arena, because the clip stores the weights'
  // address as a 32-bit reference.
  AnimClip* clip = reinterpret_cast<AnimClip*>(arena.Copy(writer.Write()));
  EXPECT_EQ(clip->weightsBytes, 7);
  u8* weights = arena.Take(16);
  // Attaching sets the address, clears the offset to the clip's own block and rounds the 7 bytes
  // up to a copy size of 16.
  AnimClip::AttachWeights(clip, weights);
  EXPECT_EQ(clip->weightsCopyBytes, 16u);
  EXPECT_EQ(clip->weightsAddress.Get(), weights);
  EXPECT_EQ(clip->weightsOffset, 0);
}

// Starts from one valid clip and breaks a single property per case, so a refusal can be traced to
// that property. Hashes and weights are added so that the clip has those parts as well.
TEST(AnimClipEvaluate, ValidateRejectsDamagedClips) {
  pack::AnimClipWriter writer = EvalClipWriter(20, 5, true);
  writer.SetJointNameHashes({0x5000, 0x5001, 0x5002});
  writer.SetWeights(std::vector<u8>(12, 255));
  const std::vector<u8> good = writer.Write();
  const size_t size = good.size() - 32;
  {
    const animtest::AlignedBlock block(good);
    EXPECT_TRUE(AnimClip::Validate(block.Data(), size));
    EXPECT_FALSE(AnimClip::Validate(block.Data() + 8, size - 8));  // not 16-byte aligned
  }
  const AnimClip* original = reinterpret_cast<const AnimClip*>(good.data());
  // Table offsets are relative to the field that stores them, so a table's place in the file is
  // the offset of the field plus its value.
  const u32 frameTable = static_cast<u32>(offsetof(AnimClip, frameSetFrameTable) + original->frameSetFrameTable);
  const u32 set0 = reinterpret_cast<const anim::FrameSetOffset*>(good.data() + offsetof(AnimClip, frameSetOffsetTable) +
                                                                 original->frameSetOffsetTable)[0].offset;
  // Each case gets its own copy of the good bytes, so changes do not add up from one case to the
  // next.
  const auto damaged = [&](const char* what, auto change, size_t damagedSize) {
    std::vector<u8> bytes = good;
    change(bytes);
    const animtest::AlignedBlock block(bytes);
    EXPECT_FALSE(AnimClip::Validate(block.Data(), damagedSize)) << what;
  };
  // The last set has the index count - 2, because the table has one entry more than there are
  // sets.
  const u32 lastSet = reinterpret_cast<const anim::FrameSetOffset*>(
      good.data() + offsetof(AnimClip, frameSetOffsetTable) + original->frameSetOffsetTable)[original->frameSetEntryCount - 2]
                          .offset;
  // The bytes stay intact here; just the size handed to Validate ends 20 bytes into the last set.
  damaged("cut in the last frame set", [](std::vector<u8>&) {}, lastSet + 20);
  damaged("span above 128", [&](std::vector<u8>& b) { b[frameTable + 2] = 129; }, size);
  // Frame table entries are four bytes apart, so this byte belongs to the start frame of the
  // second set. Zero puts it back at the start of the first set, and the starts no longer ascend.
  damaged("start frames out of order", [&](std::vector<u8>& b) { b[frameTable + 4] = 0; }, size);
  damaged("first-key section too short", [&](std::vector<u8>& b) { b[set0 + 2] = 1; b[set0 + 3] = 0; }, size);
  damaged("constant data outside", [](std::vector<u8>& b) { b[0x4E] = 0x7F; }, size);
  damaged("exponent width 9", [](std::vector<u8>& b) {
    auto* clip = reinterpret_cast<AnimClip*>(b.data());
    auto* formats = reinterpret_cast<u32*>(b.data() + offsetof(AnimClip, packedFormatTable) + clip->packedFormatTable);
    formats[0] |= 9u << 27;
  }, size);
  damaged("weights outside", [](std::vector<u8>& b) { reinterpret_cast<AnimClip*>(b.data())->weightsOffset = 0x7FFFFF; },
          size);
  // A clip passes only while its weights address is still unset, so validation has to come before
  // AttachWeights.
  damaged("weights address set", [](std::vector<u8>& b) { b[0x2C] = 1; }, size);
  // Tables and frame sets the runtime would read at misaligned addresses.
  damaged("frame set at an odd offset", [&](std::vector<u8>& b) {
    auto* clip = reinterpret_cast<AnimClip*>(b.data());
    reinterpret_cast<anim::FrameSetOffset*>(b.data() + offsetof(AnimClip, frameSetOffsetTable) +
                                            clip->frameSetOffsetTable)[0].offset += 1;
  }, size);
  // The tables themselves stay where they are; moving the stored offset by 2 is enough to make the
  // reader start at a misaligned address.
  damaged("offset table at an odd offset", [](std::vector<u8>& b) { reinterpret_cast<AnimClip*>(b.data())->frameSetOffsetTable += 2; }, size);
  damaged("packed formats off their 4 bytes", [](std::vector<u8>& b) { reinterpret_cast<AnimClip*>(b.data())->packedFormatTable += 2; }, size);
  // Plain constant values are read typed: the user area must hold 4-byte alignment.
  std::vector<u8> plain = EvalClipWriter(20, 5, false).Write();
  reinterpret_cast<AnimClip*>(plain.data())->constantData[anim::kKindUser] += 2;
  const animtest::AlignedBlock shifted(plain);
  EXPECT_FALSE(AnimClip::Validate(shifted.Data(), plain.size() - 32));
}

// A workspace over arena memory with a skeleton of kEvalJoints joints and kEvalUsers channels.
struct EvalFixture {
  // The order of these members matters: the skeleton's initialiser copies skeletonBytes into the
  // arena, so both must be constructed before it.
  ArenaMemory arena{0x80000};
  std::vector<u8> skeletonBytes = EvalSkeleton();
  const AnimSkeleton* skeleton = reinterpret_cast<const AnimSkeleton*>(arena.Copy(skeletonBytes));
  PoseWorkspace ws{};
  anim::SpillTable spill{};

  // Must run before Top or Evaluate. A non-zero spillSlotSize creates one spill slot of that size;
  // with zero the spill table stays empty and poses live in the ring alone.
  void Init(u32 memorySize, u32 spillSlotSize = 0, u32 transferBytes = 0x4000) {
    u8* memory = arena.Take(memorySize);
    if (spillSlotSize) anim::SpillTable::Setup(&spill, 1, 1, spillSlotSize, arena.Take(spillSlotSize));
    PoseWorkspace::Init(&ws, &spill, 0, memory, memorySize, kEvalJoints, kEvalUsers, transferBytes, 0);
  }
  // Depth 0 is the newest pose. The view points into the workspace memory itself, so it keeps
  // showing the same slot after a push; fetch a new one after an evaluation.
  PoseView Top(u32 depth = 0) const {
    PoseView v;
    PoseWorkspace::GetPose(&ws, depth, &v);
    return v;
  }
  // Each call copies the clip into the arena, and the copy stays there until the fixture ends.
  // Flags of 0 sample the clip, 1 samples and mirrors it, 2 and 4 read the address as a stored
  // pose.
  BlendLeaf ClipLeaf(const std::vector<u8>& clip, f32 time, u8 flags = 0) {
    BlendLeaf leaf{};
    leaf.address = arena.Copy(clip);
    leaf.time = time;
    leaf.flags = flags;
    return leaf;
  }
  // Copies the records into the arena (commands name them by 32-bit references) and evaluates.
  bool Evaluate(u16 root, const std::vector<BlendBranch>& branches, const std::vector<BlendLeaf>& leaves,
                const anim::MirrorPair* mirror = nullptr, u32 mirrorCount = 0) {
    // One record more than needed, so that an empty list still gets a piece of its own.
    auto* b = reinterpret_cast<BlendBranch*>(arena.Take(sizeof(BlendBranch) * (branches.size() + 1)));
    auto* l = reinterpret_cast<BlendLeaf*>(arena.Take(sizeof(BlendLeaf) * (leaves.size() + 1)));
    std::copy(branches.begin(), branches.end(), b);
    std::copy(leaves.begin(), leaves.end(), l);
    // On success the result is one new pose on top of the workspace; a refused tree returns false
    // and leaves the depth as it was.
    return anim::EvaluateBlendTree(&ws, root, b, static_cast<u32>(branches.size()), l,
                                   static_cast<u32>(leaves.size()), skeleton, mirror, mirrorCount);
  }
};

// The children are coded references made by Leaf() or Node(), not plain indices. Kind 0
// interpolates from left to right; kind 1 adds the right pose, scaled by the factor, to the left
// one.
BlendBranch Branch(u16 kind, u16 left, u16 right, f32 factor, u8 flags = 0) {
  BlendBranch b{};
  b.blendKind = kind;
  b.left = left;
  b.right = right;
  b.factor = factor;
  b.flags = flags;
  return b;
}

// A child reference holds its type in the tag bits and the record's index in the others, which
// lets one 16-bit field name either a leaf or a branch.
constexpr u16 Leaf(u16 i) { return anim::kChildLeaf | i; }
constexpr u16 Node(u16 i) { return anim::kChildBranch | i; }

TEST(PoseWorkspace, LayoutRingAndSpill) {
  struct SizeCase {
    u32 joints, channels, size;
  };
  // joints: roundUp4(J + 1) x 48; channels roundUp4(U + 1) x 4 to 16; header 16; weights align16(roundUp4(J) + roundUp4(U)).
  const SizeCase sizes[] = {{0, 0, 192 + 16 + 16 + 0}, {3, 0, 192 + 16 + 16 + 16}, {4, 1, 384 + 16 + 16 + 16},
                            {64, 8, 68 * 48 + 48 + 16 + 80}, {6, 5, 384 + 32 + 16 + 16}};
  // For six joints and five channels: 8 x 48 = 384, 8 x 4 = 32, a header of 16 and 16 for the
  // weights, 448 bytes in all. The joint and channel parts count one entry more than the skeleton
  // has.
  for (const SizeCase& c : sizes) EXPECT_EQ(PoseWorkspace::PoseSize(c.joints, c.channels), c.size) << c.joints;

  EvalFixture f;
  ASSERT_TRUE(f.arena.Ok());
  f.Init(0x18000);
  // Three transfer buffers come first, each 0x100 larger than the requested 0x4000. The ring
  // starts behind them at 3 x 0x4100 = 0xC300, and the remaining 48384 bytes hold 108 poses of
  // 448.
  EXPECT_EQ(f.ws.transfer[1] - f.ws.transfer[0], 0x4100);
  EXPECT_EQ(f.ws.transfer[2] - f.ws.transfer[1], 0x4100);
  EXPECT_EQ(f.ws.ring - f.ws.base, 0xC300);
  EXPECT_EQ(f.ws.ringCapacity, (0x18000u - 0xC300u) / PoseWorkspace::PoseSize(kEvalJoints, kEvalUsers));
  EXPECT_EQ(f.ws.depth, 0u);

  // A ring of two poses and a spill slot of one pose: the third push spills the first, the fourth loses the second.
  const u32 poseSize = PoseWorkspace::PoseSize(kEvalJoints, kEvalUsers);
  EvalFixture g;
  // The memory is sized to the byte for three transfer buffers and two poses, so the third push
  // already has to reuse a slot.
  g.Init(3 * 0x4100 + 2 * poseSize, poseSize);
  ASSERT_EQ(g.ws.ringCapacity, 2u);
  ASSERT_EQ(g.ws.spillCapacity, 1u);
  // A pose is one contiguous block that begins with its joints, so filling poseSize bytes from
  // there marks the channels, flags and weights too.
  const auto push = [&](u8 fill) {
    PoseWorkspace::Push(&g.ws);
    std::memset(g.Top().joints, fill, poseSize);
  };
  const auto topIs = [&](u8 fill) {
    const u8* p = reinterpret_cast<const u8*>(g.Top().joints);
    for (u32 i = 0; i < poseSize; ++i) {
      if (p[i] != fill) return false;
    }
    return true;
  };
  push(1);
  push(2);
  push(3);
  // Pose 2 is still in the ring after this pop. The next pop reaches pose 1, whose ring slot was
  // taken by pose 3, so its bytes must come from the spill slot.
  PoseWorkspace::Pop(&g.ws);
  EXPECT_TRUE(topIs(2));
  PoseWorkspace::Pop(&g.ws);
  EXPECT_TRUE(topIs(1));  // brought back from the spill area byte for byte
  push(2);
  push(3);
  push(4);  // spill slot 1 does not exist: pose 2 is lost when its slot is reused
  PoseWorkspace::Pop(&g.ws);
  PoseWorkspace::Pop(&g.ws);
  EXPECT_FALSE(topIs(2));
  // Losing the contents does not disturb the count: the depth went from 1 to 4 and came back to 2.
  EXPECT_EQ(g.ws.depth, 2u);
}

// Commands come out in post-order: both children leave a pose before the branch that blends them
// runs. Kind 2 samples a clip, 5 loads a stored pose, 3 blends and 4 mirrors what the command
// before it produced.
TEST(BlendTree, CommandsDepthFirst) {
  EvalFixture f;
  ASSERT_TRUE(f.arena.Ok());
  auto* branches = reinterpret_cast<BlendBranch*>(f.arena.Take(2 * sizeof(BlendBranch)));
  auto* leaves = reinterpret_cast<BlendLeaf*>(f.arena.Take(3 * sizeof(BlendLeaf)));
  // Flag 1 on a branch mirrors its blended result, which puts the extra command for branch 0 at
  // the very end of the list.
  branches[0] = Branch(0, Node(1), Leaf(2), 0.5f, 1);
  branches[1] = Branch(0, Leaf(0), Leaf(1), 0.5f);
  for (u32 i = 0; i < 3; ++i) leaves[i] = BlendLeaf{};
  leaves[1].flags = 1;  // mirrored clip
  leaves[2].flags = 2;  // stored pose
  anim::AnimCommand commands[16] = {};
  // Returns the end of the written commands, or null when the tree is refused.
  const anim::AnimCommand* end = anim::BuildBlendCommands(commands, commands + 16, Node(0), branches, 2, leaves, 3);
  ASSERT_NE(end, nullptr);
  const std::vector<std::pair<u16, const void*>> expected = {
      {2, &leaves[0]}, {2, &leaves[1]}, {4, &leaves[1]},   {3, &branches[1]},
      {5, &leaves[2]}, {3, &branches[0]}, {4, &branches[0]}};
  ASSERT_EQ(end - commands, static_cast<long>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(commands[i].kind, expected[i].first) << i;
    EXPECT_EQ(commands[i].argument.Get(), expected[i].second) << i;
  }
  // Flag 4 is a stored pose as well and gives the same command kind as flag 2.
  leaves[0].flags = 4;
  anim::BuildBlendCommands(commands, commands + 16, Leaf(0), branches, 2, leaves, 3);
  EXPECT_EQ(commands[0].kind, 5);

  // A branch that names itself, or a record outside the arrays, is refused.
  branches[1] = Branch(0, Node(1), Leaf(0), 0.5f);
  EXPECT_EQ(anim::BuildBlendCommands(commands, commands + 16, Node(1), branches, 2, leaves, 3), nullptr);
  EXPECT_EQ(anim::BuildBlendCommands(commands, commands + 16, Leaf(3), branches, 2, leaves, 3), nullptr);
}


// A clip of constant channels: translation x of joints 0 … jointCount - 1 (x + j), rotation about z by
// angle on joint 1, user channel 0 = user, user channel 1 = 2 x user.
std::vector<u8> PoseClip(f32 x, f32 user, f32 angle, std::vector<u8> weights = {}, std::vector<u32> hashes = {},
                         u16 firstId = 0) {
  // Both frames hold equal keys, so the sampled pose is the same at any time. firstId shifts the
  // ids of the translation and rotation channels together; the user channels keep ids 0 and 1.
  pack::AnimClipWriter writer(30.0f, 2, 1);
  for (u16 j = 0; j < 3; ++j) {
    writer.AddChannel(anim::kKindTranslation, firstId + j, std::vector<Key>(2, Key{x + j, 0.5f, 0.25f, 0}));
  }
  const Key turn{0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)};
  writer.AddChannel(anim::kKindRotation, firstId + 1, std::vector<Key>(2, turn));
  writer.AddChannel(anim::kKindUser, 0, std::vector<Key>(2, Key{user, 0, 0, 0}));
  writer.AddChannel(anim::kKindUser, 1, std::vector<Key>(2, Key{2 * user, 0, 0, 0}));
  if (!weights.empty()) writer.SetWeights(std::move(weights));
  if (!hashes.empty()) writer.SetJointNameHashes(std::move(hashes));
  return writer.Write();
}

TEST(BlendTree, LeavesAndInterpolation) {
  EvalFixture f;
  ASSERT_TRUE(f.arena.Ok());
  f.Init(0x18000);
  const std::vector<u8> a = PoseClip(1.0f, 0.2f, 0.2f);
  const std::vector<u8> b = PoseClip(3.0f, 0.6f, 1.0f);
  // Clip a puts x = 1, 2 and 3 on joints 0 to 2 and leaves the other joints in the bind pose.
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(a, 0.1f)}));
  EXPECT_EQ(f.ws.depth, 1u);
  PoseView top = f.Top();
  EXPECT_EQ(top.joints[2].translation[0], 3.0f);
  EXPECT_EQ(top.joints[4].translation[0], 104.0f);  // bind pose
  EXPECT_NEAR(top.channels[1], 0.4f, 1e-6);
  EXPECT_EQ(top.channels[2], 0.0f);
  EXPECT_EQ(*top.flags & 3, 0u);  // no weights block

  // Joint 0 goes from 1 to 3, and a quarter of the way is 1.5. Channel 0 goes from 0.2 to 0.6,
  // which gives 0.3.
  ASSERT_TRUE(f.Evaluate(Node(0), {Branch(0, Leaf(0), Leaf(1), 0.25f)}, {f.ClipLeaf(a, 0.0f), f.ClipLeaf(b, 0.0f)}));
  EXPECT_EQ(f.ws.depth, 2u);
  top = f.Top();
  EXPECT_NEAR(top.joints[0].translation[0], 1.5f, 1e-6);
  EXPECT_NEAR(top.channels[0], 0.3f, 1e-6);
  EXPECT_EQ(*top.flags & 3, 3u);  // a blend result has both weight flags
  EXPECT_EQ(top.jointWeights[0], 255);
  // A quarter of the way from a turn of 0.2 rad to one of 1.0 rad: 0.4 rad (half angle 0.2).
  const std::array<f64, 4> rotation = {0.0, 0.0, std::sin(0.2), std::cos(0.2)};
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(top.joints[1].rotation[i], rotation[i], 1e-3);

  // Kind 2 with the right child as base is kind 1 with the children swapped; kinds 7 and above keep the left.
  const u32 poseSize = f.ws.poseSize;
  ASSERT_TRUE(f.Evaluate(Node(0), {Branch(2, Leaf(0), Leaf(1), 0.5f)}, {f.ClipLeaf(a, 0.0f), f.ClipLeaf(b, 0.0f)}));
  // Copied out because the next evaluation puts a new pose on top. The two results are compared as
  // bytes, so both orders must run through the same arithmetic.
  const std::vector<u8> right(reinterpret_cast<const u8*>(f.Top().joints),
                              reinterpret_cast<const u8*>(f.Top().joints) + poseSize);
  ASSERT_TRUE(f.Evaluate(Node(0), {Branch(1, Leaf(0), Leaf(1), 0.5f)}, {f.ClipLeaf(b, 0.0f), f.ClipLeaf(a, 0.0f)}));
  EXPECT_EQ(std::memcmp(right.data(), f.Top().joints, poseSize), 0);
  EXPECT_NEAR(f.Top().joints[0].translation[0], 3.0f + 0.5f * 1.0f, 1e-6);  // base 3 plus half of 1
  ASSERT_TRUE(f.Evaluate(Node(0), {Branch(7, Leaf(0), Leaf(1), 0.5f)}, {f.ClipLeaf(a, 0.0f), f.ClipLeaf(b, 0.0f)}));
  EXPECT_EQ(f.Top().joints[0].translation[0], 1.0f);
  // Five successful evaluations so far, and none of their poses has been popped.
  EXPECT_EQ(f.ws.depth, 5u);

  // Mirror: joints 0 and 1 swap rotation and translation, x of the translation negated.
  const anim::MirrorPair pair{0, 1, 0x08112233};
  // Joint 0 receives joint 1's x of 2 as -2 and its half angle of 0.1; joint 1 receives joint 0's
  // x of 1 as -1 and its bind rotation.
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(a, 0.0f, 1)}, &pair, 1));
  top = f.Top();
  EXPECT_EQ(top.joints[0].translation[0], -2.0f);
  EXPECT_EQ(top.joints[1].translation[0], -1.0f);
  EXPECT_NEAR(top.joints[0].rotation[2], std::sin(0.1f), 1e-4);
  EXPECT_EQ(top.joints[1].rotation[2], 0.0f);
}

TEST(BlendTree, WeightsBlocksAndStoredPoses) {
  EvalFixture f;
  ASSERT_TRUE(f.arena.Ok());
  f.Init(0x18000);
  // The block has the layout of a pose's weights: eight bytes for the joints, then eight for the
  // user channels.
  std::vector<u8> weights(16, 0);
  weights[0] = 255;
  weights[1] = 0;    // joint 1 absent
  weights[2] = 128;
  weights[8] = 255;  // user channel 0 (joint weights take roundUp4(6) = 8 bytes)
  const std::vector<u8> a = PoseClip(1.0f, 0.2f, 0.2f, weights);
  const std::vector<u8> b = PoseClip(3.0f, 0.6f, 1.0f);
  // A clip with its own weights block sets both weight flags, while the one without a block left
  // them clear.
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(a, 0.0f)}));
  EXPECT_EQ(*f.Top().flags & 3, 3u);
  EXPECT_EQ(f.Top().jointWeights[2], 128);
  EXPECT_EQ(f.Top().channelWeights[0], 255);
  // wA = 0 gives B and its weight; the rest blends by the weights.
  ASSERT_TRUE(f.Evaluate(Node(0), {Branch(0, Leaf(0), Leaf(1), 0.5f)}, {f.ClipLeaf(a, 0.0f), f.ClipLeaf(b, 0.0f)}));
  EXPECT_EQ(f.Top().joints[1].translation[0], 4.0f);
  EXPECT_EQ(f.Top().jointWeights[1], 255);
  EXPECT_NEAR(f.Top().joints[0].translation[0], 2.0f, 1e-6);

  // An attached weights block wins over the clip's own.
  BlendLeaf leaf = f.ClipLeaf(a, 0.0f);
  u8* external = f.arena.Take(16);
  std::memset(external, 9, 16);
  // The attached block replaces the joint and the channel weights alike, so both read 9
  // afterwards.
  AnimClip::AttachWeights(reinterpret_cast<AnimClip*>(const_cast<u8*>(leaf.address.Get())), external);
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {leaf}));
  EXPECT_EQ(f.Top().jointWeights[0], 9);
  EXPECT_EQ(f.Top().channelWeights[0], 9);

  // A stored pose, copied byte-wise and in blocks.
  u8* stored = f.arena.Take(f.ws.poseSize);
  // Taken from the top pose while its weights are all 9, so the comparison below also covers the
  // weight and flag bytes.
  std::memcpy(stored, f.Top().joints, f.ws.poseSize);
  for (u8 flags : {2, 4}) {
    BlendLeaf pose{};
    pose.address = stored;
    pose.flags = flags;
    ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {pose}));
    EXPECT_EQ(std::memcmp(f.Top().joints, stored, f.ws.poseSize), 0);
  }
}

TEST(BlendTree, RemapTagAndRefusals) {
  EvalFixture f;
  ASSERT_TRUE(f.arena.Ok());
  f.Init(0x18000);
  // Channel ids 0, 1, 2 name the hashes of joint 2, of joint 0 and of no joint.
  const std::vector<u8> hashed = PoseClip(1.0f, 0.2f, 0.2f, {}, {0x5002, 0x5000, 0x9999});
  u16 remap[anim::kRemapEntries];
  // Each channel id's hash is looked up in the skeleton. A hash that matches no joint maps to
  // index 6, the spare joint slot a pose keeps behind the real ones, so the decoder can write
  // there without a special case.
  ASSERT_TRUE(anim::BuildJointRemap(remap, reinterpret_cast<const AnimClip*>(hashed.data()), f.skeleton));
  EXPECT_EQ(remap[8 + 0], 2);  // table B follows table A's 8 entries
  EXPECT_EQ(remap[8 + 1], 0);
  EXPECT_EQ(remap[8 + 2], kEvalJoints);
  EXPECT_EQ(remap[8 + 3], kEvalJoints);  // padding
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(hashed, 0.0f)}));
  PoseView top = f.Top();
  EXPECT_EQ(top.joints[2].translation[0], 1.0f);
  EXPECT_EQ(top.joints[0].translation[0], 2.0f);
  EXPECT_EQ(top.joints[1].translation[0], 101.0f);          // untouched bind pose
  EXPECT_EQ(top.joints[kEvalJoints].translation[0], 3.0f);  // the spare slot
  const f32 hashedUser[2] = {top.channels[0], top.channels[1]};
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(PoseClip(1.0f, 0.2f, 0.2f), 0.0f)}));
  // Joint hashes leave the user channels alone: the same clip without hashes gives equal values.
  EXPECT_EQ(f.Top().channels[0], hashedUser[0]);
  EXPECT_EQ(f.Top().channels[1], hashedUser[1]);

  // Ids beyond the skeleton's joints go to the spare slot too.
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(PoseClip(1.0f, 0.2f, 0.2f, {}, {}, 5), 0.0f)}));
  EXPECT_EQ(f.Top().joints[5].translation[0], 1.0f);
  EXPECT_EQ(f.Top().joints[kEvalJoints].translation[0], 3.0f);

  // A wrong tag is reported and sampled all the same.
  BlendLeaf tagged = f.ClipLeaf(PoseClip(7.0f, 0.2f, 0.2f), 0.0f);
  // Flips one bit in the first byte of the clip, which is part of its tag, after the copy into the
  // arena was made.
  const_cast<u8*>(tagged.address.Get())[0] ^= 1;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {tagged}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "edgeAnim: unexpected animation tag\n");
  EXPECT_EQ(f.Top().joints[0].translation[0], 7.0f);

  // Tables beyond the remap scratch: the bind pose and zeroed channels, nothing decoded.
  pack::AnimClipWriter wide(30.0f, 2, 1);
  for (u16 c = 0; c < 300; ++c) wide.AddChannel(anim::kKindUser, c, std::vector<Key>(2, Key{0.5f, 0, 0, 0}));
  wide.AddChannel(anim::kKindTranslation, 0, std::vector<Key>(2, Key{9.0f, 0, 0, 0}));
  // Too many channels for the scratch is no refusal: the evaluation still succeeds and pushes a
  // pose with default contents.
  ASSERT_TRUE(f.Evaluate(Leaf(0), {}, {f.ClipLeaf(wide.Write(), 0.0f)}));
  EXPECT_EQ(f.Top().channels[0], 0.0f);
  EXPECT_EQ(f.Top().joints[0].translation[0], 100.0f);

  // A list longer than the first transfer buffer, and a cycle, are refused with nothing pushed.
  const u32 depth = f.ws.depth;
  std::vector<BlendBranch> chain;
  // Each branch has the next one as its left child and a leaf as its right. Twenty branches with
  // 21 leaf references need 41 commands, more than the 32 that fit.
  for (u16 i = 0; i < 20; ++i) chain.push_back(Branch(0, i + 1 < 20 ? Node(i + 1) : Leaf(0), Leaf(0), 0.5f));
  EvalFixture small;
  small.Init(0x18000, 0, 0);  // a 256-byte transfer buffer: 32 commands
  EXPECT_FALSE(small.Evaluate(Node(0), chain, {small.ClipLeaf(PoseClip(1.0f, 0.2f, 0.2f), 0.0f)}));
  EXPECT_EQ(small.ws.depth, 0u);
  EXPECT_FALSE(f.Evaluate(Node(0), {Branch(0, Node(0), Leaf(0), 0.5f)}, {f.ClipLeaf(hashed, 0.0f)}));
  // The refused cycle must leave the depth exactly as it was before.
  EXPECT_EQ(f.ws.depth, depth);
}

// Random joints, channels and weights (some absent) for the kernels against the scalar reference.
struct KernelInputs {
  // Seven is not a multiple of four, so the last group is partly filled. The arrays have eight
  // entries, which leaves room for a kernel that works in whole groups.
  static constexpr u32 kCount = 7;
  alignas(16) AnimJoint a[8];
  alignas(16) AnimJoint b[8];
  f32 ca[8];
  f32 cb[8];
  u8 wa[8];
  u8 wb[8];
  // Covers the four combinations of the clamp bit and the minimum or maximum bit.
  u8 flags[8] = {0, 1, 2, 3, 0, 1, 2, 0};

  explicit KernelInputs(u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
    for (u32 j = 0; j < 8; ++j) {
      for (AnimJoint* joint : {&a[j], &b[j]}) {
        f32 q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
        const f32 len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Rotations are scaled to unit length, since the blends expect proper rotations as input.
        for (u32 i = 0; i < 4; ++i) joint->rotation[i] = q[i] / len;
        for (u32 i = 0; i < 3; ++i) {
          joint->translation[i] = 3 * unit(rng);
          joint->scale[i] = 1.0f + 0.5f * unit(rng);
        }
        joint->translation[3] = 1.0f;
        joint->scale[3] = 1.0f;
      }
      // Values reach beyond 0 to 1 on both sides, so the clamp flag has something to do.
      ca[j] = 1.5f * unit(rng);
      cb[j] = 1.5f * unit(rng);
      // Zero weights are placed on purpose: lanes 0, 3 and 6 are absent from a, and lane 1 from b.
      // Lane 5 is absent from both, which the line after the loop makes sure of.
      wa[j] = static_cast<u8>(j % 3 == 0 ? 0 : rng() % 256);
      wb[j] = static_cast<u8>(j % 4 == 1 ? 0 : rng() % 256);
    }
    wa[5] = wb[5] = 0;
  }
};

// Rotations are compared component by component, so a negated quaternion counts as a difference
// although it describes the same turn.
void ExpectJointsNear(const AnimJoint* got, const AnimJoint* want, u32 count, const char* what) {
  for (u32 j = 0; j < count; ++j) {
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_NEAR(got[j].rotation[i], want[j].rotation[i], 2e-6) << what << " joint " << j;
      EXPECT_NEAR(got[j].translation[i], want[j].translation[i], 2e-6) << what << " joint " << j;
      EXPECT_NEAR(got[j].scale[i], want[j].scale[i], 2e-6) << what << " joint " << j;
    }
  }
}

TEST(BlendKernels, MatchScalarReference) {
  using animref::Trig;
  for (u32 seed = 1; seed <= 4; ++seed) {
    KernelInputs in(seed);
    const u32 n = KernelInputs::kCount;
    for (bool weighted : {false, true}) {
      // A null weights pointer stands for full weight everywhere, a separate case in the kernels
      // and the reference.
      const u8* wa = weighted ? in.wa : nullptr;
      const u8* wb = weighted ? in.wb : nullptr;
      alignas(16) AnimJoint got[8];
      alignas(16) AnimJoint want[8];
      u8 gotW[8];
      u8 wantW[8];
      f32 gotC[8];
      f32 wantC[8];
      anim::InterpolateJoints(got, gotW, in.a, wa, in.b, wb, 0.3f, n);
      animref::InterpolateJoints<Trig::kPolynomial>(want, wantW, in.a, wa, in.b, wb, 0.3f, n);
      ExpectJointsNear(got, want, n, "interpolate");
      // New weights must match exactly, as they are rounded to whole bytes; the floats are allowed
      // 2e-6. Just the first seven lanes are compared, since the eighth is outside the count.
      EXPECT_EQ(std::memcmp(gotW, wantW, n), 0);
      anim::InterpolateChannels(gotC, gotW, in.ca, wa, in.cb, wb, 0.7f, n, in.flags);
      animref::InterpolateChannels(wantC, wantW, in.ca, wa, in.cb, wb, 0.7f, n, in.flags);
      for (u32 j = 0; j < n; ++j) EXPECT_NEAR(gotC[j], wantC[j], 2e-6) << j;
      EXPECT_EQ(std::memcmp(gotW, wantW, n), 0);
      // Mode 0 adds the second pose scaled by the factor, 16 adds it and 17 subtracts it.
      for (u32 mode : {0u, 16u, 17u}) {
        anim::CombineJoints(got, gotW, in.a, wa, in.b, wb, 0.6f, n, mode);
        animref::CombineJoints<Trig::kPolynomial>(want, wantW, in.a, wa, in.b, wb, 0.6f, n, mode);
        ExpectJointsNear(got, want, n, mode == 0 ? "scaled add" : mode == 16 ? "add" : "subtract");
        EXPECT_EQ(std::memcmp(gotW, wantW, n), 0) << mode;
        anim::CombineChannels(gotC, gotW, in.ca, wa, in.cb, wb, 0.6f, n, mode, in.flags);
        animref::CombineChannels(wantC, wantW, in.ca, wa, in.cb, wb, 0.6f, n, mode, in.flags);
        for (u32 j = 0; j < n; ++j) EXPECT_NEAR(gotC[j], wantC[j], 2e-6) << mode << " " << j;
        EXPECT_EQ(std::memcmp(gotW, wantW, n), 0) << mode;
      }
    }
  }
}

TEST(BlendKernels, WeightRules) {
  KernelInputs in(9);
  alignas(16) AnimJoint out[8];
  u8 w[8];
  f32 c[8];
  // Weights 255 keep the factor; wA = 0 gives B and its weight; neither gives 0 (channels) or the identity.
  const f32 zeros[8] = {};
  const f32 ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const u8 wa[8] = {255, 0, 0, 255, 255, 255, 255, 255};
  const u8 wb[8] = {255, 77, 0, 255, 255, 255, 255, 255};
  // Lane 0 has both sides at full weight, lane 1 just b and lane 2 neither. Going from 0 to 1 by
  // 0.3 gives 0.3 in lane 0, while lane 1 ignores the factor and gives 1.
  anim::InterpolateChannels(c, w, zeros, wa, ones, wb, 0.3f, 3, nullptr);
  EXPECT_NEAR(c[0], 0.3f, 1e-6);
  EXPECT_EQ(w[0], 255);
  EXPECT_EQ(c[1], 1.0f);
  EXPECT_EQ(w[1], 77);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_EQ(w[2], 0);
  anim::InterpolateJoints(out, w, in.a, wa, in.b, wb, 0.3f, 3);
  // Compared as bytes: when a is absent, joint b has to be passed through unchanged, its fourth
  // words included.
  EXPECT_EQ(std::memcmp(&out[1], &in.b[1], sizeof(AnimJoint)), 0);
  const AnimJoint identity{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
  EXPECT_EQ(std::memcmp(&out[2], &identity, sizeof(AnimJoint)), 0);

  // Additive modes: lane 0 both, lane 1 only the base, lane 2 only the added pose, lane 3 neither.
  const u8 base[8] = {100, 200, 0, 0, 255, 255, 255, 255};
  const u8 added[8] = {200, 0, 150, 0, 255, 255, 255, 255};
  // What a lane becomes when just one side is present and the mode does not keep that side. Its
  // rotation and scale are zero, unlike the identity, which is the result when both sides are
  // absent.
  const AnimJoint dropped{{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  struct ModeCase {
    u32 mode;
    bool keepsBase, keepsAdded;
  };
  // Subtracting keeps neither lone side, adding keeps both, and the scaled add keeps a lone base
  // but drops a lone added pose.
  for (const ModeCase& m : {ModeCase{17, false, false}, ModeCase{16, true, true}, ModeCase{0, true, false}}) {
    anim::CombineJoints(out, w, in.a, base, in.b, added, 0.5f, 4, m.mode);
    // The weights are added without the factor of 0.5, and the sum of 300 is capped at 255.
    EXPECT_EQ(w[0], 255) << m.mode;  // min(100 + 200, 255)
    EXPECT_EQ(w[1], m.keepsBase ? 200 : 0) << m.mode;
    EXPECT_EQ(std::memcmp(&out[1], m.keepsBase ? &in.a[1] : &dropped, sizeof(AnimJoint)), 0) << m.mode;
    EXPECT_EQ(w[2], m.keepsAdded ? 150 : 0) << m.mode;
    EXPECT_EQ(std::memcmp(&out[2], m.keepsAdded ? &in.b[2] : &dropped, sizeof(AnimJoint)), 0) << m.mode;
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(std::memcmp(&out[3], &identity, sizeof(AnimJoint)), 0) << m.mode;
  }

  // Channel flags: bit 0 clamps to [0, 1]; bit 1 takes the smaller (subtract) or larger (add) value.
  const f32 lo[4] = {0.8f, 0.8f, 0.2f, 0.2f};
  const f32 hi[4] = {0.9f, 0.9f, 0.6f, 0.6f};
  const u8 flags[4] = {1, 0, 2, 3};
  // Lane 0 is 0.8 + 0.9 = 1.7 clamped to 1, lane 1 is the same sum unclamped, and lane 2 takes the
  // larger of 0.2 and 0.6 in place of the sum.
  anim::CombineChannels(c, w, lo, nullptr, hi, nullptr, 1.0f, 4, 16, flags);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_NEAR(c[1], 1.7f, 1e-6);
  EXPECT_EQ(c[2], 0.6f);
  // Subtracting gives 0.8 - 0.9 in lane 0, which is clamped to 0; lane 2 takes the smaller value,
  // 0.2.
  anim::CombineChannels(c, w, lo, nullptr, hi, nullptr, 1.0f, 4, 17, flags);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[2], 0.2f);

  // New weights round halves to even: find weights whose blend lands on a half exactly.
  bool found = false;
  // The found flag in each loop condition ends the search at the first hit.
  for (u32 x = 1; x < 16 && !found; ++x) {
    for (u32 a = 1; a < 256 && !found; ++a) {
      for (u32 b = a + 1; b < 256 && !found; b += 3) {
        const f32 factor = static_cast<f32>(x) / 16.0f;
        const f32 fa = static_cast<f32>(a) / 255.0f;
        const f32 fb = static_cast<f32>(b) / 255.0f;
        // The weighted factor comes from the reference, and the blend of the two weights follows
        // from it. Just a value exactly halfway between two integers can tell rounding to even
        // from rounding up.
        const f32 u = animref::Factor(fa, fb, factor);
        const f32 blended = (u * fb + (1.0f - u) * fa) * 255.0f;
        if (blended != std::floor(blended) + 0.5f) continue;
        found = true;
        const u8 one[4] = {static_cast<u8>(a), 255, 255, 255};
        const u8 two[4] = {static_cast<u8>(b), 255, 255, 255};
        anim::InterpolateChannels(c, w, zeros, one, ones, two, factor, 1, nullptr);
        // Of the two neighbours the even one is expected: 12.5 gives 12 and 13.5 gives 14.
        const u32 even = static_cast<u32>(std::floor(blended)) % 2 == 0 ? static_cast<u32>(std::floor(blended))
                                                                        : static_cast<u32>(std::ceil(blended));
        EXPECT_EQ(w[0], even) << a << " " << b << " " << factor;
      }
    }
  }
  // Without a hit the rounding check would never have run, so an empty search counts as a failure.
  EXPECT_TRUE(found);
}

}  // namespace
