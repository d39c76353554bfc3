/*
 * Checks the vector channel decoders against values worked out by hand and against the scalar
 * reference. The small tests feed literal bytes or short written clips to the decoders and compare
 * single components, or record which output slots were touched. The round trips go further:
 * MakeRoundTripClip draws random keys, key masks and formats, keeps them in a RoundTripClip and
 * writes the clip from them. CheckRoundTrip then decodes every frame set at several instants
 * through DecodeClipSet, once with each implementation, and holds the results against each other
 * and against an interpolation of the saved keys.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/anim/compressed/animdecoders.h"
#include "engine/anim/compressed/tests/animdecode_reference.h"
#include "engine/anim/compressed/tests/animdecode_testsupport.h"
#include "tools/pack/animclipwriter.h"

namespace {

using anim::AnimClip;
using anim::AnimJoint;
using anim::PackedFormat;
using animtest::AlignedBlock;
using Key = std::array<f32, 4>;

// Bytes of a bit pattern ("1000 0111", spaces ignored), most significant bit first, then 32 zero bytes.
AlignedBlock BitPattern(const std::string& bits) {
  // The block has this size whatever the pattern's length, so a pattern may have up to 512 digits.
  std::vector<u8> bytes(64, 0);
  u32 i = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    // i counts digits only, so spaces don't move the bits. Digit 0 becomes mask 0x80 of byte 0,
    // the order in which animref::Bit reads a stream.
    if (c == '1') bytes[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
    ++i;
  }
  return AlignedBlock(bytes);
}

AlignedBlock RawBytes(std::vector<u8> bytes) {
  // With the added zeros, a load that runs past the last key still reads inside the block.
  bytes.resize(bytes.size() + 32, 0);
  return AlignedBlock(bytes);
}

// The two bit masks the animated decoders take, built for a span of n interior frames and the
// current frame a. The values hold for every channel of a frame set, so one object can serve many
// calls.
struct Masks {
  alignas(16) u32 span[4];
  alignas(16) u32 frame[4];
  Masks(u32 n, u32 a) {
    AnimClip::LeadingBitMask(n, span);
    AnimClip::LeadingBitMask(a, frame);
  }
};

TEST(AnimClipFormat, LeadingBitMask) {
  u32 m[4];
  AnimClip::LeadingBitMask(0, m);
  EXPECT_EQ(m[0] | m[1] | m[2] | m[3], 0u);
  AnimClip::LeadingBitMask(128, m);
  EXPECT_EQ(m[0] & m[1] & m[2] & m[3], 0xFFFFFFFFu);
  // 33 crosses a word boundary: word 0 is full and the one remaining bit is the top bit of word 1,
  // so bits count from the top of each word. 0 and 128 are the two ends of the range.
  AnimClip::LeadingBitMask(33, m);
  EXPECT_EQ(m[0], 0xFFFFFFFFu);
  EXPECT_EQ(m[1], 0x80000000u);
  EXPECT_EQ(m[2] | m[3], 0u);
}

// One component format, its bits in the order sign, exponent, mantissa, and the value they must
// decode to.
struct ComponentCase {
  u32 sign, exponentBits, mantissaBits;
  const char* bits;
  f32 expected;
};

TEST(AnimDecoders, PackedComponents) {
  // Fixed-point 1000 is 0 - 8 over 7, a little below -1. In 1000 10 the exponent 8 is one above
  // that of 1.0 and the mantissa adds a half, so the value is 2 * 1.5 = 3. The empty pattern is a
  // component without bits.
  const ComponentCase cases[] = {
      {1, 0, 3, "1000", -8.0f / 7.0f}, {1, 0, 3, "0111", 1.0f},   {0, 0, 3, "111", 1.0f},
      {0, 0, 3, "000", 0.0f},          {0, 0, 0, "", 0.0f},        {0, 4, 2, "0111 00", 1.0f},
      {0, 4, 2, "1000 10", 3.0f},      {1, 4, 2, "1 0111 00", -1.0f},
  };
  // In the single-value cases only the first id is real; the padding ids name slot 1, which is why
  // out has a second element that is never checked.
  const u16 ids[4] = {0, 1, 1, 1};
  for (const ComponentCase& c : cases) {
    const PackedFormat format{PackedFormat::Component(0, c.sign, c.exponentBits, c.mantissaBits)};
    const AlignedBlock data = BitPattern(c.bits);
    f32 out[2] = {99.0f, 99.0f};
    anim::DecodePackedConstantFloats(1, data.Data(), ids, &format, out);
    EXPECT_NEAR(out[0], c.expected, 1e-6) << c.bits;
  }

  // Three signed 11-bit fixed-point components, dropped index 3: 36 bits a value.
  const PackedFormat wide{(1u << 31) | (11u << 22) | (1u << 21) | (11u << 12) | (1u << 11) | (11u << 2) | 3};
  // Compares the word spelled out in shifts with the one built by Component, which ties the helper
  // to the field positions.
  EXPECT_EQ(wide.word, PackedFormat::Component(0, 1, 0, 11) | PackedFormat::Component(1, 1, 0, 11) |
                           PackedFormat::Component(2, 1, 0, 11) | 3);
  // 3 * (1 + 11) bits. The second value therefore starts at bit 36, in the middle of a byte.
  EXPECT_EQ(wide.ValueBits(true), 36u);
  const AlignedBlock data = BitPattern(
      "1 00000000000  0 11111111111  1 00000000001"
      "0 10000000000  1 11111111111  0 00000000000");
  alignas(16) AnimJoint joints[3] = {};
  anim::DecodePackedConstantChannels(2, data.Data(), ids, &wide, joints[0].translation, 0);
  // The lowest code, 1 00000000000, is -2048 / 2047, while -1 itself is 1 00000000001. The fourth
  // lane is the 1 that vectors are filled with.
  const f32 expected[2][4] = {{-2048.0f / 2047.0f, 1.0f, -1.0f, 1.0f}, {1024.0f / 2047.0f, -1.0f / 2047.0f, 0.0f, 1.0f}};
  for (u32 j = 0; j < 2; ++j) {
    for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(joints[j].translation[i], expected[j][i], 1e-6) << j << " " << i;
  }
}

TEST(AnimDecoders, RotationKeys48) {
  const u16 ids[8] = {0, 1, 2, 2, 2, 2, 2, 2};
  // q = 16383 in all three fields, dropped w; then q = 16384; then the first with bit 47 set.
  const AlignedBlock keys = RawBytes({0x3F, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF, 0x40, 0x00, 0x80, 0x01, 0x00, 0x03,
                                      0xBF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF});
  alignas(16) AnimJoint joints[4] = {};
  anim::DecodeConstantRotations(3, keys.Data(), ids, joints);
  for (u32 i = 0; i < 3; ++i) {
    // Codes 16383 and 16384 lie half a step on either side of 0, so no code gives exactly 0 and
    // the tolerance has to be finer than that half step.
    EXPECT_NEAR(joints[0].rotation[i], -2.1577e-05f, 1e-8);
    EXPECT_NEAR(joints[1].rotation[i], 2.1577e-05f, 1e-8);
  }
  EXPECT_FLOAT_EQ(joints[0].rotation[3], 1.0f);
  EXPECT_FLOAT_EQ(joints[1].rotation[3], 1.0f);
  // The constant decoder reads the first component from all 16 bits 47-32.
  EXPECT_NEAR(joints[2].rotation[0], 49151 * anim::kRotationKeyStep - anim::kRotationKeyHalfRange, 1e-6);

  // The animated decoder ignores bit 47: at a = 0, x = 0 it returns the first key.
  const Masks masks(0, 0);
  alignas(16) AnimJoint animated[3] = {};
  const u8* key = keys.Data() + 12;
  // The same key serves as first and last, so the result must be that key. With n = 0 no bitmap
  // bit belongs to the channel, and the bytes passed as bitmap don't affect the result.
  anim::DecodeAnimatedRotations(1, ids, key, key, key, keys.Data(), masks.span, masks.frame, 0, 0, 0.0f, animated);
  for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(animated[0].rotation[i], -2.1577e-05f, 1e-8);
  EXPECT_NEAR(animated[0].rotation[3], 1.0f, 1e-6);
}

// User channels of one frame set decoded at a + x.
std::vector<f32> DecodeUserSet(const AlignedBlock& clip, u32 set, u32 a, f32 x, u32 channels) {
  // Four extra elements leave room for padding lanes, and -1 marks a channel that was not written.
  std::vector<f32> user(channels + 4, -1.0f);
  // The clips passed here have user channels only; the joint arrays are needed just to fill the
  // argument.
  alignas(16) AnimJoint joints[4] = {};
  animtest::DecodeClipSet<false>(clip.Clip(), set, a, x, joints, user.data());
  return user;
}

TEST(AnimDecoders, KeySearch) {
  // n = 4: keys at local frames 0, 2 (interior, run bit 1) and 5; a second channel has no interior keys.
  pack::AnimClipWriter writer(30.0f, 6, 4);
  // The frames masked out hold values off the line between the kept keys, so a decoder that picked
  // a wrong key would miss the expected result. Without the mask, frame 1 would pull the first
  // check toward 1 and 10.
  writer.AddChannel(anim::kKindUser, 0, {{0}, {1}, {10}, {3}, {4}, {40}}).keyMask = {1, 0, 1, 0, 0, 1};
  writer.AddChannel(anim::kKindUser, 1, {{0}, {7}, {7}, {7}, {7}, {50}}).keyMask = {1, 0, 0, 0, 0, 1};
  const AlignedBlock clip(writer.Write());
  // One frame set and the closing entry: six frames are the two end keys with four interior frames
  // between them.
  ASSERT_EQ(clip.Clip()->frameSetEntryCount, 2);
  ASSERT_EQ(clip.Clip()->FrameTable()[0].span, 4);
  // Position 1.5 lies between the keys at frames 0 and 2, so t = 1.5 / 2.
  EXPECT_NEAR(DecodeUserSet(clip, 0, 1, 0.5f, 2)[0], 0.75f * 10.0f, 1e-5);                   // t = 0.75
  EXPECT_NEAR(DecodeUserSet(clip, 0, 2, 0.25f, 2)[0], 10.0f + 30.0f * (0.25f / 3.0f), 1e-5);  // t = 0.25 / 3
  EXPECT_NEAR(DecodeUserSet(clip, 0, 2, 0.25f, 2)[1], 50.0f * 2.25f / 5.0f, 1e-5);            // (a + x) / (n + 1)
  // The two ends of the set must return the stored keys exactly, so these checks have no
  // tolerance.
  EXPECT_EQ(DecodeUserSet(clip, 0, 0, 0.0f, 2)[0], 0.0f);
  EXPECT_EQ(DecodeUserSet(clip, 0, 4, 1.0f, 2)[0], 40.0f);
  EXPECT_EQ(DecodeUserSet(clip, 0, 4, 1.0f, 2)[1], 50.0f);
}

// A rotation about a unit axis by angle.
Key AxisAngle(f32 x, f32 y, f32 z, f32 angle) {
  // Components are x, y, z, w, built from half the angle. The axis must have length 1 for the
  // result to be a unit quaternion.
  const f32 s = std::sin(angle / 2);
  return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// Slerp in double precision with the library's functions. It puts the sign on p as the decoders
// do, so results can be compared component by component.
std::array<f64, 4> ExactSlerp(const f32* p, const f32* q, f64 t) {
  f64 d = 0;
  for (u32 i = 0; i < 4; ++i) d += f64{p[i]} * q[i];
  const f64 s = d < 0 ? -1 : 1;
  // Rounding can lift the dot product of equal keys just above 1, where acos would return NaN.
  const f64 theta = std::acos(std::min(1.0, d * s));
  std::array<f64, 4> out{};
  for (u32 i = 0; i < 4; ++i) {
    // Equal keys would give 0 / 0 here. p is returned instead, which is also the path constant
    // channels take.
    out[i] = theta < 1e-9 ? p[i]
                          : s * std::sin((1 - t) * theta) / std::sin(theta) * p[i] + std::sin(t * theta) / std::sin(theta) * q[i];
  }
  return out;
}

TEST(AnimDecoders, RotationInterpolation) {
  const u16 ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Two frames, n = 0: first keys, then last keys, of four channels at various angles; the last
  // pair as stored has a negative dot product (the sign flip).
  const Key p[4] = {AxisAngle(0, 0, 1, 0.2f), AxisAngle(1, 0, 0, -0.3f), AxisAngle(0, 1, 0, 0.1f),
                    {0.8f, 0.0f, 0.0f, -0.6f}};
  const Key q[4] = {AxisAngle(0, 0, 1, 1.9f), AxisAngle(0, 1, 0, 1.2f), AxisAngle(0, 1, 0, 0.13f),
                    {0.0f, 0.0f, 0.0f, 1.0f}};
  pack::AnimClipWriter writer(30.0f, 2, 1);
  for (u16 j = 0; j < 4; ++j) writer.AddChannel(anim::kKindRotation, j, {p[j], q[j]});
  const AlignedBlock clip(writer.Write());
  const AnimClip* c = clip.Clip();
  ASSERT_EQ(c->channelCount[anim::kGroupAnimatedRotations], 4);
  const anim::FrameSetSections s = anim::LocateFrameSetSections(c->Bytes() + c->OffsetTable()[0].offset, 4, 0);
  // The stored keys, decoded as constants.
  alignas(16) AnimJoint first[8];
  alignas(16) AnimJoint last[8];
  // Comparing with the stored keys as decoded, and not with p and q, keeps the rounding of the
  // encoding out of the interpolation error.
  anim::DecodeConstantRotations(4, s.first[0], ids, first);
  anim::DecodeConstantRotations(4, s.last[0], ids, last);
  f32 dot = 0;
  for (u32 i = 0; i < 4; ++i) dot += first[3].rotation[i] * last[3].rotation[i];
  // Makes sure the stored fourth pair still has opposite signs; otherwise the flip would go
  // untested without notice.
  ASSERT_LT(dot, 0.0f);
  const Masks masks(0, 0);
  for (f32 t : {0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f}) {
    alignas(16) AnimJoint out[8];
    anim::DecodeAnimatedRotations(4, ids, s.first[0], s.interior[0], s.last[0], s.bitmap, masks.span, masks.frame, 0, 0,
                                  t, out);
    for (u32 j = 0; j < 4; ++j) {
      if (j == 2) {
        // Dot product above 0.999: linear weights, not renormalised.
        for (u32 i = 0; i < 4; ++i) {
          EXPECT_FLOAT_EQ(out[j].rotation[i], (1 - t) * first[j].rotation[i] + t * last[j].rotation[i]);
        }
        continue;
      }
      // The polynomial arc cosine and sine keep the result within 3.5e-4 of the exact one (at worst
      // near a dot product of 0.88, halfway).
      const std::array<f64, 4> exact = ExactSlerp(first[j].rotation, last[j].rotation, t);
      for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(out[j].rotation[i], exact[i], 4e-4) << "t " << t << " channel " << j;
    }
  }

  // A bit-packed rotation whose stored components square-sum above 1 rebuilds its fourth as 0.
  const PackedFormat format{PackedFormat::Component(0, 1, 0, 3) | PackedFormat::Component(1, 1, 0, 3) |
                            PackedFormat::Component(2, 1, 0, 3) | 1};
  const AlignedBlock data = BitPattern("0111 0111 0111");
  alignas(16) AnimJoint packed[4] = {};
  anim::DecodePackedConstantChannels(1, data.Data(), ids, &format, packed[0].rotation, 1);
  EXPECT_NEAR(packed[0].rotation[0], 1.0f, 1e-6);
  EXPECT_EQ(packed[0].rotation[1], 0.0f);  // the dropped y
  EXPECT_NEAR(packed[0].rotation[2], 1.0f, 1e-6);
  EXPECT_NEAR(packed[0].rotation[3], 1.0f, 1e-6);
}

TEST(AnimDecoders, GroupsWritePaddingEntriesOnly) {
  // Five channels; the padding entries name slots 8, 9, 10; slot 11 is never named.
  const u16 ids[8] = {0, 1, 2, 3, 4, 8, 9, 10};
  std::vector<u8> bytes(256);
  // Only the slots written are checked, not the values, so the content just has to be varied.
  for (u32 i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 7 + 1);
  const AlignedBlock data(bytes);
  const PackedFormat format{PackedFormat::Component(0, 0, 0, 8) | PackedFormat::Component(1, 0, 0, 8) |
                            PackedFormat::Component(2, 0, 0, 8)};
  const Masks masks(2, 1);
  // A value no slot is expected to receive, so a slot that still holds it counts as not written.
  const f32 untouched = -77.0f;
  const auto fresh = [&](AnimJoint* joints, f32* floats) {
    for (u32 j = 0; j < 12; ++j) {
      for (u32 i = 0; i < 4; ++i) joints[j].rotation[i] = joints[j].translation[i] = joints[j].scale[i] = untouched;
      floats[j] = untouched;
    }
  };
  alignas(16) AnimJoint joints[12];
  f32 floats[12];
  // Which slots a call wrote: rotation rows, translation rows or floats.
  const auto written = [&](u32 row) {
    std::vector<u32> slots;
    for (u32 j = 0; j < 12; ++j) {
      // Lane 3 of a translation shows a write reliably because vectors get 1 there. Rotations
      // built from arbitrary bytes could hold NaN, which also compares unequal to the marker and
      // so counts as written.
      const f32 v = row == 0 ? joints[j].rotation[0] : row == 1 ? joints[j].translation[3] : floats[j];
      if (v != untouched) slots.push_back(j);
    }
    return slots;
  };
  const std::vector<u32> all = {0, 1, 2, 3, 4, 8, 9, 10};
  const std::vector<u32> real = {0, 1, 2, 3, 4};
  const u8* d = data.Data();

  fresh(joints, floats);
  anim::DecodeConstantRotations(5, d, ids, joints);
  EXPECT_EQ(written(0), all);
  fresh(joints, floats);
  anim::DecodeConstantVectors(5, d, ids, joints[0].translation);
  EXPECT_EQ(written(1), all);
  EXPECT_EQ(joints[3].translation[3], 1.0f);
  fresh(joints, floats);
  anim::DecodeConstantFloats(5, d, ids, floats);
  // The plain constant floats are the exception: they are written one by one, and the padding
  // slots stay as they were.
  EXPECT_EQ(written(2), real);
  fresh(joints, floats);
  anim::DecodePackedConstantChannels(5, d, ids, &format, joints[0].translation, 0);
  EXPECT_EQ(written(1), all);
  EXPECT_EQ(joints[4].translation[3], 1.0f);
  fresh(joints, floats);
  anim::DecodePackedConstantFloats(5, d, ids, &format, floats);
  EXPECT_EQ(written(2), all);
  const PackedFormat formats[5] = {format, format, format, format, format};
  fresh(joints, floats);
  // The sections start 64 bytes apart. The longest first section below, five 12-byte vectors,
  // takes 60 bytes.
  anim::DecodeAnimatedRotations(5, ids, d, d + 64, d + 128, d + 192, masks.span, masks.frame, 2, 1, 0.5f, joints);
  EXPECT_EQ(written(0), all);
  fresh(joints, floats);
  // A run start of 3 puts the two-bit runs of the five channels at bits 3 to 12, across a byte
  // boundary.
  anim::DecodeAnimatedVectors(5, ids, d, d + 64, d + 128, d + 192, 3, masks.span, masks.frame, 2, 1, 0.5f,
                              joints[0].translation);
  EXPECT_EQ(written(1), all);
  fresh(joints, floats);
  anim::DecodeAnimatedFloats(5, ids, d, d + 64, d + 128, d + 192, 3, masks.span, masks.frame, 2, 1, 0.5f, floats);
  EXPECT_EQ(written(2), all);
  fresh(joints, floats);
  anim::DecodePackedAnimatedChannels(5, ids, formats, d, d + 64, d + 128, d + 192, 3, masks.span, masks.frame, 2, 1,
                                     0.5f, joints[0].rotation, 1);
  EXPECT_EQ(written(0), all);
  fresh(joints, floats);
  anim::DecodePackedAnimatedFloats(5, ids, formats, d, d + 64, d + 128, d + 192, 3, masks.span, masks.frame, 2, 1,
                                   0.5f, floats);
  EXPECT_EQ(written(2), all);

  // Count 0 writes nothing.
  fresh(joints, floats);
  // With no channels the ids and data must not lead to any write, padding slots included, even
  // though the pointers are valid.
  anim::DecodeConstantRotations(0, d, ids, joints);
  anim::DecodeConstantVectors(0, d, ids, joints[0].translation);
  anim::DecodeConstantFloats(0, d, ids, floats);
  anim::DecodePackedConstantChannels(0, d, ids, &format, joints[0].rotation, 1);
  anim::DecodePackedConstantFloats(0, d, ids, &format, floats);
  anim::DecodeAnimatedRotations(0, ids, d, d, d, d, masks.span, masks.frame, 2, 1, 0.5f, joints);
  anim::DecodeAnimatedVectors(0, ids, d, d, d, d, 0, masks.span, masks.frame, 2, 1, 0.5f, joints[0].translation);
  anim::DecodeAnimatedFloats(0, ids, d, d, d, d, 0, masks.span, masks.frame, 2, 1, 0.5f, floats);
  anim::DecodePackedAnimatedChannels(0, ids, formats, d, d, d, d, 0, masks.span, masks.frame, 2, 1, 0.5f,
                                     joints[0].rotation, 1);
  anim::DecodePackedAnimatedFloats(0, ids, formats, d, d, d, d, 0, masks.span, masks.frame, 2, 1, 0.5f, floats);
  EXPECT_TRUE(written(0).empty());
  EXPECT_TRUE(written(1).empty());
  EXPECT_TRUE(written(2).empty());
}

// Round trips: a clip of every kind, constant and animated, with random keys and key masks.
constexpr u32 kRoundTripJoints = 7;
// Each kind gets six animated channels and one constant one. Neither count is a multiple of four,
// so the decoders' padding lanes are in use as well.
constexpr u32 kRoundTripUsers = 7;

// A written clip together with what went into it. CheckRoundTrip needs the keys and masks to
// compute the expected values and the formats to know the rounding. An empty mask means that every
// frame keeps its key.
struct RoundTripClip {
  u32 frames = 0;
  bool packed = false;
  std::vector<Key> keys[anim::kKindCount][8];
  std::vector<u8> masks[anim::kKindCount][8];
  u32 formats[anim::kKindCount][8] = {};
  u32 constantFormats[anim::kKindCount] = {};
  AlignedBlock block;
};

// Three equal fixed-point components. The dropped index is left at 0, and callers OR in another
// for rotations.
u32 Fixed(u32 sign, u32 m) {
  return PackedFormat::Component(0, sign, 0, m) | PackedFormat::Component(1, sign, 0, m) |
         PackedFormat::Component(2, sign, 0, m);
}
u32 SmallFloat(u32 sign, u32 e, u32 m) {
  return PackedFormat::Component(0, sign, e, m) | PackedFormat::Component(1, sign, e, m) |
         PackedFormat::Component(2, sign, e, m);
}

void MakeRoundTripClip(u32 frames, u32 span, bool packed, RoundTripClip& r) {
  // The seed comes from the arguments, so a failing configuration repeats on the next run while
  // different configurations get different keys.
  std::mt19937 rng(frames * 31 + span + (packed ? 7 : 0));
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  r.frames = frames;
  r.packed = packed;
  pack::AnimClipWriter writer(30.0f, frames, span);
  const u32 counts[anim::kKindCount] = {kRoundTripJoints, kRoundTripJoints, kRoundTripJoints, kRoundTripUsers};
  for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
    for (u32 c = 0; c < counts[kind]; ++c) {
      std::vector<Key>& keys = r.keys[kind][c];
      // The shift keeps z between 1 and 3, so the axis never has length 0 and can be divided by
      // it.
      f32 axis[3] = {unit(rng), unit(rng), unit(rng) + 2.0f};
      const f32 len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      for (u32 f = 0; f < frames; ++f) {
        Key k{};
        // The last channel of each kind is constant.
        const bool constant = c == counts[kind] - 1;
        const f32 phase = constant ? 0.3f : 0.4f * static_cast<f32>(f) + static_cast<f32>(c);
        if (kind == anim::kKindRotation) {
          // The half angle stays within 0.9, so w is at least cos(0.9), about 0.62. The packed
          // format drops w and rebuilds it as a non-negative root, so w must not become negative.
          // After the swap the same holds for x in channel 1.
          k = AxisAngle(axis[0] / len, axis[1] / len, axis[2] / len, 1.8f * std::sin(phase));
          if (c == 1) std::swap(k[0], k[3]);  // mostly x: dropped x in the packed form
        } else if (kind == anim::kKindTranslation) {
          k = {2.0f * std::sin(phase), unit(rng), 0.01f * unit(rng), 0.0f};
        } else if (kind == anim::kKindScale) {
          k = {1.0f + 0.4f * std::sin(phase), 1.0f + 0.4f * unit(rng), 0.7f, 0.0f};
        } else {
          k = {0.5f + 0.45f * std::sin(phase), 0.0f, 0.0f, 0.0f};
        }
        // Every frame repeats the first key, random components included, so the channel counts as
        // constant.
        if (constant) k = keys.empty() ? k : keys[0];
        keys.push_back(k);
      }
      std::vector<u8>& mask = r.masks[kind][c];
      // Channels cycle through three kinds of mask: all keys kept, none kept inside a frame set,
      // and a random half. Neighbouring channels thus have interior runs of different lengths,
      // which tests the running key offsets.
      if (c % 3 == 1) {
        mask.assign(frames, 0);  // first and last keys only
      } else if (c % 3 == 2) {
        for (u32 f = 0; f < frames; ++f) mask.push_back(rng() % 2);
      }
      pack::AnimClipChannel& channel = writer.AddChannel(kind, static_cast<u16>(c), keys);
      channel.keyMask = mask;
      if (packed) {
        // Widths change with the channel, so a wrong bit offset in one channel spoils those after
        // it. Channel 1 drops x, the others w.
        const u32 formats[anim::kKindCount] = {Fixed(1, 14 + c % 3) | (c == 1 ? 0 : 3), SmallFloat(1, 5, 12 + c % 2),
                                              SmallFloat(0, 3, 10), Fixed(0, 10 + c % 4)};
        channel.format = r.formats[kind][c] = formats[kind];
      }
    }
  }
  if (packed) {
    const u32 constants[anim::kKindCount] = {Fixed(1, 12) | 3, SmallFloat(1, 5, 10), SmallFloat(0, 3, 8), Fixed(1, 8)};
    for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
      // One format serves all constant channels of a kind, separate from the animated ones, and
      // must be set before Write.
      writer.SetPacked(kind, constants[kind]);
      r.constantFormats[kind] = constants[kind];
    }
  }
  r.block = AlignedBlock(writer.Write());
}

// How far a decoded component may lie from its key: the encoding's rounding.
f32 Tolerance(const RoundTripClip& r, u32 kind, u32 channel, bool constant, f32 value) {
  if (!r.packed) return kind == anim::kKindRotation ? 1e-4f : 1e-6f;
  const PackedFormat f{constant ? r.constantFormats[kind] : r.formats[kind][channel]};
  const u32 m = f.MantissaBits(0);
  // Fixed-point values are off by at most about half a step: m = 10 allows 0.51 / 1023, or 5e-4.
  // Rotations get four steps, because the rebuilt component gathers the errors of the other three.
  if (f.ExponentBits(0) == 0) return (kind == anim::kKindRotation ? 4.0f : 0.51f) / static_cast<f32>((1u << m) - 1) + 1e-6f;
  // Relative rounding, and the smallest magnitude standing for anything below it.
  const u32 e = f.ExponentBits(0);
  // With e = 5 the second term is 2^-15, the magnitude an exponent field of 0 decodes to. Zero and
  // anything smaller can't be stored more closely than that.
  return std::fabs(value) * std::ldexp(1.0f, -static_cast<int>(m)) + std::ldexp(1.0f, 1 - (1 << (e - 1))) + 1e-6f;
}

// The decoded pose against the keys and the interpolation rule, and the vector decoders against the reference.
void CheckRoundTrip(const RoundTripClip& r) {
  const AnimClip* clip = r.block.Clip();
  // The last table entry only closes the list and has no keys of its own.
  const u32 sets = clip->frameSetEntryCount - 1;
  ASSERT_GE(clip->frameSetEntryCount, 2);
  u32 checked = 0;
  for (u32 set = 0; set < sets; ++set) {
    const u32 start = clip->FrameTable()[set].startFrame;
    const u32 n = clip->FrameTable()[set].span;
    for (u32 a = 0; a <= n; ++a) {
      for (f32 x : {0.0f, 0.5f, 1.0f}) {
        // x = 1 at frame a is the same instant as x = 0 at frame a + 1, so it is tried only at the
        // end of the set.
        if (x == 1.0f && a != n) continue;
        alignas(16) AnimJoint joints[kRoundTripJoints + 1] = {};
        alignas(16) AnimJoint reference[kRoundTripJoints + 1] = {};
        f32 user[kRoundTripUsers + 1] = {};
        f32 referenceUser[kRoundTripUsers + 1] = {};
        animtest::DecodeClipSet<false>(clip, set, a, x, joints, user);
        animtest::DecodeClipSet<true>(clip, set, a, x, reference, referenceUser);
        for (u32 kind = 0; kind < anim::kKindCount; ++kind) {
          const u32 count = kind == anim::kKindUser ? kRoundTripUsers : kRoundTripJoints;
          for (u32 c = 0; c < count; ++c) {
            const f32* got = kind == anim::kKindUser ? &user[c]
                                                     : (kind == 0 ? joints[c].rotation
                                                                  : kind == 1 ? joints[c].translation : joints[c].scale);
            const f32* ref = kind == anim::kKindUser
                                 ? &referenceUser[c]
                                 : (kind == 0 ? reference[c].rotation
                                              : kind == 1 ? reference[c].translation : reference[c].scale);
            const u32 components = kind == anim::kKindUser ? 1 : 4;
            for (u32 i = 0; i < components; ++i) {
              // Joint rows are compared in all four lanes, so a wrong fill of the last lane shows
              // up here too.
              ASSERT_NEAR(got[i], ref[i], 1e-6) << "kind " << kind << " channel " << c << " set " << set << " a " << a;
            }
            // The interpolation rule over the kept keys around a + x.
            const std::vector<u8>& mask = r.masks[kind][c];
            // The first and last frames of a set always have a key, whatever the mask says. This
            // also ends both searches below, since a lies between 0 and n.
            const auto kept = [&](u32 local) { return local == 0 || local == n + 1 || mask.empty() || mask[start + local]; };
            u32 prev = a;
            while (!kept(prev)) --prev;
            u32 next = a + 1;
            while (!kept(next)) ++next;
            // Worked out from frame numbers and the saved mask, without the bitmap, so an error
            // shared by both decoders' key searches would still be noticed.
            const f32 t = (static_cast<f32>(a - prev) + x) / static_cast<f32>(next - prev);
            const Key& p = r.keys[kind][c][start + prev];
            const Key& q = r.keys[kind][c][start + next];
            const bool constant = c == count - 1;
            if (kind == anim::kKindRotation) {
              const std::array<f64, 4> e = ExactSlerp(p.data(), q.data(), t);
              f64 same = 0;
              f64 flipped = 0;
              for (u32 i = 0; i < 4; ++i) {
                // q and -q are the same rotation, and the decoded sign depends on how the keys
                // were stored, so the closer of the two counts.
                same = std::max(same, std::fabs(got[i] - e[i]));
                flipped = std::max(flipped, std::fabs(got[i] + e[i]));
              }
              // The 4e-4 on top of the key's rounding covers the polynomial arc cosine and sine.
              ASSERT_LE(std::min(same, flipped), Tolerance(r, kind, c, constant, 1.0f) + 4e-4)
                  << "channel " << c << " set " << set << " a " << a << " x " << x;
            } else {
              for (u32 i = 0; i < (kind == anim::kKindUser ? 1u : 3u); ++i) {
                const f32 e = p[i] * (1 - t) + q[i] * t;
                // The float formats round relative to the value, so the larger allowance of the
                // two keys bounds any mix of them.
                const f32 tolerance = std::max(Tolerance(r, kind, c, constant, p[i]), Tolerance(r, kind, c, constant, q[i]));
                ASSERT_NEAR(got[i], e, tolerance) << "kind " << kind << " channel " << c << " set " << set << " a " << a;
              }
              if (kind != anim::kKindUser) {
                ASSERT_EQ(got[3], 1.0f);
              }
            }
            ++checked;
          }
        }
      }
    }
  }
  // Fails if the loops above ran over nothing, which would otherwise pass as success.
  EXPECT_GT(checked, 0u);
}

TEST(AnimDecoders, RoundTripPlain) {
  RoundTripClip r;
  MakeRoundTripClip(20, 5, false, r);
  const AnimClip* clip = r.block.Clip();
  // A set with n interior frames spans n + 1 steps and shares its end frame with the next one. The
  // sets start at frames 0, 6, 12 and 18, and the last reaches only to frame 19, with no interior
  // frame.
  EXPECT_EQ(clip->frameSetEntryCount, 5);  // spans 5, 5, 5, 0 and the closing entry
  EXPECT_EQ(clip->channelCount[anim::kGroupConstantRotations], 1);
  EXPECT_EQ(clip->channelCount[anim::kGroupAnimatedUser], kRoundTripUsers - 1);
  CheckRoundTrip(r);
}

TEST(AnimDecoders, RoundTripPacked) {
  RoundTripClip r;
  MakeRoundTripClip(20, 5, true, r);
  // One bit for each of the four kinds, as MakeRoundTripClip sets them all to packed.
  EXPECT_EQ(r.block.Clip()->encodingFlags, 15);
  CheckRoundTrip(r);
}

TEST(AnimDecoders, RoundTripRunsOf128Bits) {
  for (bool packed : {false, true}) {
    RoundTripClip r;
    // 130 frames are the two end keys and 128 interior frames, one full set. A channel's run then
    // fills all four mask words, and a runs up to 128, where the frame mask is full as well.
    MakeRoundTripClip(130, 128, packed, r);
    EXPECT_EQ(r.block.Clip()->FrameTable()[0].span, 128);
    CheckRoundTrip(r);
  }
}

}  // namespace
