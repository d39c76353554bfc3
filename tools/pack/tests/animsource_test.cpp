/*
 * Compiles clip and animation descriptions in memory and checks the resulting bytes. Some tests
 * read words straight from the file at offsets counted from the data-file header; the packing test
 * instead lifts the clip block out with CompiledClip and samples it through the engine's AnimClip.
 * The rejected sources check that the message names the line and that no file is added.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/compressed/animclip.h"
#include "engine/base/stream/datafile.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/animsource.h"

namespace {

// A word of a data-file header (little-endian).
u32 AnimHeaderWord(const std::vector<u8>& file, size_t at) {
  // Copied bytewise because the offset need not be a multiple of four: the event key list read
  // further down starts ten bytes past the header.
  u32 v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

TEST(AnimSource, ClipAndAnimationFilesTakeTheSourcesKeyAndTheirExtensions) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileAnimSource("clip\nframes 31\nmove 0 0 1 0\n", "0x00000042_walk.wtx", 0x42, out, &error))
      << error;
  ASSERT_TRUE(pack::CompileAnimSource("animation\nclip 0x42\nrank 1\n", "0x00000043_walker.wtx", 0x43, out, &error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "0x00000042_walk.trl");
  EXPECT_EQ(out[0].key, 0x42u);
  EXPECT_EQ(out[1].name, "0x00000043_walker.ani");
  EXPECT_EQ(out[1].key, 0x43u);
  // Both behind their data-file header: the clip at version 34, the animation at 4.
  const std::vector<u8> clipHeader = pack::WithDataFileHeader(ResourceTag("TRL_"), 34, {});
  const std::vector<u8> aniHeader = pack::WithDataFileHeader(ResourceTag("ANI"), 4, {});
  // The tag and the version are compared with those of a header built from the expected values.
  // That header has an empty payload, so only these two words are compared.
  for (size_t at : {20u, 24u}) {
    EXPECT_EQ(AnimHeaderWord(out[0].data, at), AnimHeaderWord(clipHeader, at));
    EXPECT_EQ(AnimHeaderWord(out[1].data, at), AnimHeaderWord(aniHeader, at));
  }
}

// A clip file ends with its average speed: how fast its first bone (the root) moves, in units
// per second; a clip whose root only turns, or moves no bone, has speed 0.
TEST(AnimSource, AClipsSpeedIsItsRootsMotionPerSecond) {
  // The second case moves the root by (3, 0, 4), whose length is sqrt(9 + 16) = 5; the 9 given to
  // bone 1 must not count. In the third case the root only turns, so the movement of bone 1 leaves
  // the speed at 0.
  const struct {
    const char* motion;
    f32 speed;
  } kCases[] = {
      {"move 0 0 1.5 0\n", 1.5f},
      {"move 0 3 0 4\nmove 1 9 0 0\n", 5.0f},
      {"turn 0 z 90\nmove 1 1 0 0\n", 0.0f},
      {"", 0.0f},
  };
  for (const auto& c : kCases) {
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileAnimSource(std::string("clip\nframes 31\n") + c.motion, "0x00000042_walk.wtx", 0x42,
                                        out, &error))
        << error;
    ASSERT_EQ(out.size(), 1u);
    f32 speed = -1.0f;
    // The speed is reached from the end of the file, so the test does not depend on the length of
    // the clip block before it.
    std::memcpy(&speed, out[0].data.data() + out[0].data.size() - 4, 4);
    EXPECT_FLOAT_EQ(c.speed, speed) << c.motion;
  }
}

// The clip block of a compiled ".trl" file (after its header, the cue count, the frame time and
// the block size), copied to a 16-byte aligned buffer.
struct ClipBlock {
  std::vector<anim::AnimJoint> storage;  // 16-byte aligned
  // Size of the block in bytes, not of the storage, which is rounded up. Zero means that the
  // compile failed or the file was too short, so callers check it before they use Clip().
  size_t size = 0;
  const anim::AnimClip* Clip() const { return reinterpret_cast<const anim::AnimClip*>(storage.data()); }
};
// Returns a value, so it cannot use the ASSERT macros, which need a void function. It records the
// failure with EXPECT and hands back an empty block instead.
ClipBlock CompiledClip(const std::string& source) {
  std::vector<pack::PackFile> out;
  std::string error;
  ClipBlock block;
  EXPECT_TRUE(pack::CompileAnimSource(source, "0x00000042_walk.wtx", 0x42, out, &error)) << error;
  if (out.size() != 1 || out[0].data.size() < DataFileHeader::kSize + 12) return block;
  const size_t at = DataFileHeader::kSize + 12;
  // The block size is the last of the three words between the header and the block, hence four
  // bytes before the block's start.
  block.size = AnimHeaderWord(out[0].data, at - 4);
  if (out[0].data.size() < at + block.size) return ClipBlock{};
  // Rounds up to whole joints and adds a spare one, so the storage is never empty. With joints of
  // 48 bytes, a block of 100 bytes takes 3 + 1 of them.
  block.storage.resize((block.size + sizeof(anim::AnimJoint) - 1) / sizeof(anim::AnimJoint) + 1);
  std::memcpy(block.storage.data(), out[0].data.data() + at, block.size);
  return block;
}

// Compiles one motion twice, with and without the packed statements, and samples both clips
// against the same skeleton. The plain clip is the reference, so the test measures only what the
// packed encoding loses.
TEST(AnimSource, PackedClipsSampleAsThePlainOneWithinTheirEncodingsStep) {
  const std::string motion = "clip\nrate 30\nframes 61\nmove 0 0.5 1 -2\nturn 0 z 45\nturn 1 x -80\n";
  const ClipBlock plain = CompiledClip(motion);
  const ClipBlock packed = CompiledClip(motion + "packed rotation 15\npacked translation 5 14\n");
  ASSERT_TRUE(plain.size && packed.size);
  ASSERT_TRUE(anim::AnimClip::Validate(plain.Clip(), plain.size));
  ASSERT_TRUE(anim::AnimClip::Validate(packed.Clip(), packed.size));
  EXPECT_FALSE(plain.Clip()->IsPacked(anim::kKindRotation) || plain.Clip()->IsPacked(anim::kKindTranslation));
  EXPECT_TRUE(packed.Clip()->IsPacked(anim::kKindRotation));
  EXPECT_TRUE(packed.Clip()->IsPacked(anim::kKindTranslation));
  EXPECT_FALSE(packed.Clip()->IsPacked(anim::kKindScale));
  // Packing must also save space; the flags checked above would not show that.
  EXPECT_LT(packed.size, plain.size);
  pack::AnimSkeletonWriter skeleton;
  // Two joints, because the motion names bones 0 and 1. Both have no turn, no offset and unit
  // scale.
  for (u32 j = 0; j < 2; ++j) skeleton.AddJoint(anim::AnimJoint{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}, 0x5000 + j);
  const std::vector<u8> skeletonBytes = skeleton.Write();
  // The bytes are copied into joint storage because a byte vector does not promise the alignment
  // that the skeleton structure needs.
  std::vector<anim::AnimJoint> skeletonStorage(skeletonBytes.size() / sizeof(anim::AnimJoint) + 1);
  std::memcpy(skeletonStorage.data(), skeletonBytes.data(), skeletonBytes.size());
  const auto* bones = reinterpret_cast<const anim::AnimSkeleton*>(skeletonStorage.data());
  // 61 frames at rate 30 last 2 seconds. The times are the first frame, a point between frames
  // (0.37 * 30 = 11.1), frame 30 exactly and the last frame.
  for (f32 time : {0.0f, 0.37f, 1.0f, 2.0f}) {
    for (u32 joint = 0; joint < 2; ++joint) {
      anim::AnimJoint a{}, b{};
      anim::AnimClip::EvaluateJoint(&a, plain.Clip(), bones, joint, time);
      anim::AnimClip::EvaluateJoint(&b, packed.Clip(), bones, joint, time);
      // The packed turn keeps w, the plain one drops its largest component: a quaternion and its
      // negation are the same turn.
      f32 dot = 0.0f;
      for (u32 i = 0; i < 4; ++i) dot += a.rotation[i] * b.rotation[i];
      // If one clip gives (0, 0, 0.38, 0.92) and the other its negation, the dot product is about
      // -1, so the second is flipped before its components are compared.
      const f32 sign = dot < 0.0f ? -1.0f : 1.0f;
      for (u32 i = 0; i < 4; ++i)
        EXPECT_NEAR(a.rotation[i], sign * b.rotation[i], 5e-4) << time << " joint " << joint;
      for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(a.translation[i], b.translation[i], 5e-4) << time << " joint " << joint;
    }
  }
}

TEST(AnimSource, SignalsSoundsAndSegmentsMakeTheClipsEventKeyListByBlockId) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileAnimSource("clip\nframes 31\nsegment 0 0.5\nsignal 7 0.25 1 1 42\n"
                                      "sound 3 0 2 1 0 5 6 255\nsignal 7 0 0\n",
                                      "0x00000042_walk.wtx", 0x42, out, &error))
      << error;
  ASSERT_EQ(1u, out.size());
  const std::vector<u8>& file = out[0].data;
  // The flags word says a list follows the frame time: tag, version, then the blocks in id order.
  std::vector<u32> words;
  size_t at = DataFileHeader::kSize;
  EXPECT_EQ(0x2u, AnimHeaderWord(file, at));
  ASSERT_GE(file.size(), at + 10);
  EXPECT_EQ(0xC0DE, file[at + 8] | file[at + 9] << 8);
  // Starts after the flags word, the frame time and the 16-bit mark, 10 bytes in all. The bound on
  // the file size keeps a short file from being read past its end.
  for (at += 10; words.size() < 38 && at + 4 <= file.size(); at += 4) words.push_back(AnimHeaderWord(file, at));
  auto bits = [](f32 f) {
    u32 v = 0;
    std::memcpy(&v, &f, 4);
    return v;
  };
  // The source names the segment first, then block 7, block 3 and block 7 again, yet the list runs
  // 3, 7, 60000. Within block 7 the key at 0.25 stays ahead of the one at 0, so keys keep the
  // order of the source and are not sorted by time. The short "signal 7 0 0" gets 3 in its third
  // word.
  const std::vector<u32> expected = {
      1, 3,                                                         // version, blocks
      3, 1, bits(0.0f), bits(2.0f), 1, 1, 0, 5, 6, 255,             // the sound key
      7, 2, bits(0.25f), bits(1.0f), 1, 0, 42, bits(0), 0, 3, 0, 0,  // two inert keys, in order
      60000, 1, bits(0.0f), bits(0.5f), 0, 0, 0};                    // the segment
  // Up to 38 words were read but the list has 31, so whatever was read beyond it is cut off before
  // the comparison.
  words.resize(expected.size());
  EXPECT_EQ(expected, words);
}

TEST(AnimSource, ErrorsNameTheLine) {
  // Missing frames are noticed only at the end of the text, so that error names the last line. The
  // packed rows sit at or past the limits: 16 and 0 are refused for a rotation, while the packing
  // test above uses 15. Signal ids stop below 60000 because that block id holds the segments.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"clip\nrate 30\n", "a.wtx:2: a clip needs frames (two or more)"},
      {"clip\nframes 1\n", "a.wtx:2: unknown or malformed statement for a clip: frames"},
      {"clip\nframes 4\nturn 0 w 10\n", "a.wtx:3: unknown or malformed statement for a clip: turn"},
      {"clip\nframes 4\npacked rotation 16\n", "a.wtx:3: unknown or malformed statement for a clip: packed"},
      {"clip\nframes 4\npacked rotation 0\n", "a.wtx:3: unknown or malformed statement for a clip: packed"},
      {"clip\nframes 4\npacked translation 0 10\n", "a.wtx:3: unknown or malformed statement for a clip: packed"},
      {"clip\nframes 4\npacked translation 5 24\n", "a.wtx:3: unknown or malformed statement for a clip: packed"},
      {"clip\nframes 4\npacked scale 5 10\n", "a.wtx:3: unknown or malformed statement for a clip: packed"},
      {"clip\nframes 4\nsignal 60000 0 1\n", "a.wtx:3: a signal block's id is below 60000: 60000"},
      {"clip\nframes 4\nsignal 7 -1 1\n", "a.wtx:3: unknown or malformed statement for a clip: signal"},
      {"clip\nframes 4\nsignal 7 0 1 3 0 9\n", "a.wtx:3: unknown or malformed statement for a clip: signal"},
      {"clip\nframes 4\nsound 7 0 1 1 0 0 0\n", "a.wtx:3: unknown or malformed statement for a clip: sound"},
      {"clip\nframes 4\nsegment 0\n", "a.wtx:3: unknown or malformed statement for a clip: segment"},
      {"animation\nversion 5\n", "a.wtx:2: unknown or malformed statement for an animation: version"},
      {"animation\nclip 1 2 3 4\n", "a.wtx:2: unknown or malformed statement for an animation: clip"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileAnimSource(c.source, "a.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
