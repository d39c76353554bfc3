/*
 * Exercises the effect parameter sets made by SLib::CreateEffectParams: blending, comparing and
 * copying them, and filling them from a stream of tagged chunks. Stream tests build their input
 * word by word in an EffectStream, and ReadInto runs the set's Read over those bytes. It reports
 * the result, 1 for an accepted stream and 0 for a refused one, and returns the bytes left, which
 * tell whether the reader stopped exactly at the end tag.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/data/effectparams.h"
#include "tools/pack/packwriter.h"

namespace {

using SLib::EffectParams;

// The factory hands back an owning raw pointer, so it goes into a unique_ptr at once. It is null
// for a type without a set.
std::unique_ptr<EffectParams> MakeEffectSet(s32 type) { return std::unique_ptr<EffectParams>(SLib::CreateEffectParams(type)); }

TEST(EffectParamSets, BlendRoundsSignedWordsAndTruncatesUnsignedOnes) {
  auto out = MakeEffectSet(2), a = MakeEffectSet(2), b = MakeEffectSet(2);
  auto& eqA = static_cast<SLib::EqParams&>(*a).block;
  auto& eqB = static_cast<SLib::EqParams&>(*b).block;
  // With weights of 0.5, a result ending in a half goes away from zero: 1 and 0 give 0.5, stored
  // as 1; -1 and 0 give -0.5, stored as -1; 3 and 4 give 3.5, stored as 4.
  const struct {
    s32 gainA, gainB, expected;
  } gains[] = {{100, 0, 50}, {1, 0, 1}, {-1, 0, -1}, {3, 4, 4}};
  // Every band alike: each band's centre and bandwidth are reals, its gain a signed word.
  for (const auto& g : gains)
    for (u32 band = 0; band < 4; ++band) {
      eqA.bands[band].gain = g.gainA;
      eqB.bands[band].gain = g.gainB;
      eqA.bands[band].centre = 1000.0f;
      eqB.bands[band].centre = 2000.0f;
      // Only set a gets a bandwidth. Set b keeps its default of 1.0, so the blend is 0.25 + 0.5 =
      // 0.75.
      eqA.bands[band].bandwidth = 0.5f;
      out->Blend(0.5f, *a, 0.5f, *b);
      const SLib::EqBand& blendedBand = static_cast<SLib::EqParams&>(*out).block.bands[band];
      EXPECT_EQ(g.expected, blendedBand.gain) << g.gainA << " " << g.gainB << " band " << band;
      EXPECT_FLOAT_EQ(1500.0f, blendedBand.centre) << band;
      EXPECT_FLOAT_EQ(0.5f * 0.5f + 0.5f * 1.0f, blendedBand.bandwidth) << band;
    }

  auto reverb = MakeEffectSet(1), reverbA = MakeEffectSet(1), reverbB = MakeEffectSet(1);
  // reverbA keeps its defaults, 5 for both delays and 0 for the level, so half of each side gives
  // 5.5 and -150.5. The unsigned delays drop the fraction while the signed level rounds.
  static_cast<SLib::ReverbParams&>(*reverbB).block.reverbDelay = 6;
  static_cast<SLib::ReverbParams&>(*reverbB).block.reflectionsDelay = 6;
  reverbB->SetLevel(-301);
  reverb->Blend(0.5f, *reverbA, 0.5f, *reverbB);
  const auto& blended = static_cast<SLib::ReverbParams&>(*reverb).block;
  EXPECT_EQ(5, blended.reverbDelay) << "5.5 truncated";
  EXPECT_EQ(5u, blended.reflectionsDelay);
  EXPECT_EQ(-151, reverb->GetLevel()) << "-150.5 rounded away from zero";
  EXPECT_EQ(8, blended.lateDiffusion);
  EXPECT_FLOAT_EQ(100.0f, blended.roomSize);
}

TEST(EffectParamSets, TypesDefaultsEqualityAndCopies) {
  for (s32 type : {4, 5, 9, 12, 14, -1}) EXPECT_EQ(nullptr, SLib::CreateEffectParams(type)) << type;
  auto echo = MakeEffectSet(0), compressor = MakeEffectSet(13), flanger6 = MakeEffectSet(6), flanger8 = MakeEffectSet(8);
  EXPECT_FLOAT_EQ(0.1f, static_cast<SLib::EchoParams&>(*echo).block.delay);
  EXPECT_FLOAT_EQ(5.4f, static_cast<SLib::CompressorParams&>(*compressor).block.detectorTime);
  EXPECT_EQ(90, static_cast<SLib::FlangerParams&>(*flanger6).block.spare);
  EXPECT_EQ(0, static_cast<SLib::FlangerParams&>(*flanger8).block.spare);
  EXPECT_EQ(188u, echo->SizeOf());

  echo->Clear();
  compressor->Clear();
  EXPECT_FALSE(echo->Equals(*compressor)) << "two types never compare equal, even both zero";
  // Type 3 is a real set without a parameter block, so GetBlock is null, the level reads as 0, and
  // two of them still compare equal.
  auto none1 = MakeEffectSet(3), none2 = MakeEffectSet(3);
  EXPECT_TRUE(none1->Equals(*none2));
  EXPECT_EQ(nullptr, none1->GetBlock());
  EXPECT_EQ(0, none1->GetLevel());

  auto eq = MakeEffectSet(2), other = MakeEffectSet(2);
  EXPECT_TRUE(eq->Equals(*other));
  static_cast<SLib::EqParams&>(*other).block.bands[0].centre += 0.5f;
  EXPECT_FALSE(eq->Equals(*other));
  other->SetLevel(-200);
  std::unique_ptr<EffectParams> copy(SLib::CloneEffectParams(other.get()));
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(copy->Equals(*other));
  EXPECT_EQ(-200, copy->GetLevel());
}

// A chunk stream in either byte order: words, floats (F) and raw bytes.
class EffectStream {
 public:
  explicit EffectStream(bool big) { m_Out.big = big; }
  EffectStream& W(u32 v) {
    m_Out.U32(v);
    return *this;
  }
  EffectStream& F(f32 v) {
    m_Out.F32(v);
    return *this;
  }
  EffectStream& Zeros(u32 words) {
    m_Out.Zeros(4 * words);
    return *this;
  }
  EffectStream& End() { return W(EffectParams::kEndTag); }
  // Reads the set from the stream; the bytes left after it.
  u32 ReadInto(EffectParams& set, u32* result) {
    MemoryStream stream(m_Out.data.data(), static_cast<u32>(m_Out.data.size()));
    // The reader gets the same byte order that the words were written in; otherwise no tag would
    // match.
    StreamReader reader(&stream, m_Out.big);
    *result = set.Read(reader, nullptr);
    return static_cast<u32>(m_Out.data.size()) - stream.Tell();
  }
  // A control record: version, flags, ramp time, target, divisor, key, curve key, 256 bytes.
  EffectStream& Control(u32 version, u32 key) {
    // A control takes 7 words and 256 bytes, 284 bytes in all, with one layout for each version
    // number. The stored order differs from the one in memory, where the key is words[0] and the
    // flags are words[1].
    W(version).W(0x101).F(0.5f).F(1.0f).F(2.0f).W(key).W(0);
    return Zeros(64);
  }

 private:
  pack::OrderedBytes m_Out;
};

TEST(EffectParamStreams, ChunksByTypeInBothByteOrders) {
  for (bool big : {false, true}) {
    u32 result = 0;
    // An equaliser stream of only its band chunk: the stored gains come first per band.
    auto eq = MakeEffectSet(2);
    EffectStream bands(big);
    // After the tag come version 0 and the level -300. Band 3 then stores 10 * 3 = 30 and 50 * 4 =
    // 200.
    bands.W(59990).W(0).W(static_cast<u32>(-300));
    for (u32 i = 0; i < 4; ++i) bands.W(static_cast<u32>(10 * i)).F(50.0f * (i + 1)).F(0.5f);
    EXPECT_EQ(0u, bands.End().ReadInto(*eq, &result));
    EXPECT_EQ(1u, result);
    const auto& eqBlock = static_cast<SLib::EqParams&>(*eq).block;
    EXPECT_EQ(-300, eq->GetLevel());
    EXPECT_EQ(30, eqBlock.bands[3].gain);
    EXPECT_FLOAT_EQ(200.0f, eqBlock.bands[3].centre);
    EXPECT_FLOAT_EQ(0.5f, eqBlock.bands[0].bandwidth);

    // Reverb blocks by version: the level stays (0), comes last (1) or first (3).
    const struct {
      u32 version;
      s32 level;
    } reverbs[] = {{0, 0}, {1, -120}, {3, -120}};
    for (const auto& r : reverbs) {
      auto reverb = MakeEffectSet(1);
      EffectStream chunk(big);
      chunk.W(59989).W(r.version);
      if (r.version >= 3) chunk.W(static_cast<u32>(-120));
      chunk.W(7).Zeros(3);  // ReflectionsDelay, then twelve bytes of 0
      for (u32 i = 0; i < 8; ++i) chunk.F(1.0f + i);
      if (r.version == 1) chunk.W(static_cast<u32>(-120));
      EXPECT_EQ(0u, chunk.End().ReadInto(*reverb, &result)) << r.version;
      EXPECT_EQ(1u, result);
      EXPECT_EQ(r.level, reverb->GetLevel()) << r.version;
      const auto& block = static_cast<SLib::ReverbParams&>(*reverb).block;
      EXPECT_EQ(7u, block.reflectionsDelay);
      EXPECT_FLOAT_EQ(8.0f, block.roomSize);
    }

    // Flanger 8 keeps its parameter block under 59989; unlisted tags carry nothing.
    auto flanger = MakeEffectSet(8);
    EffectStream six(big);
    // 12345 is skipped as a single word. Had the reader taken the words behind it as its data,
    // 59989 would not be seen as a tag and the block would be lost.
    six.W(12345).W(59989).W(0).W(2).W(static_cast<u32>(-7)).F(0.3f).F(0.2f).F(0.1f).F(0.02f).W(static_cast<u32>(-60));
    EXPECT_EQ(0u, six.End().ReadInto(*flanger, &result));
    EXPECT_EQ(1u, result);
    EXPECT_EQ(2u, static_cast<SLib::FlangerParams&>(*flanger).block.waveform);
    EXPECT_EQ(-7, static_cast<SLib::FlangerParams&>(*flanger).block.spare);
    EXPECT_EQ(-60, flanger->GetLevel());

    // The compressor takes 59986 as a plain tag and its controls under 43691.
    auto compressor = MakeEffectSet(13);
    EffectStream comp(big);
    // If 59986 opened a control list here, as it does for the echo, 43691 would be read as its
    // count.
    comp.W(59986).W(43691).W(1).Control(2, 0x55);
    EXPECT_EQ(0u, comp.End().ReadInto(*compressor, &result));
    EXPECT_EQ(1u, result);
    ASSERT_EQ(1u, compressor->controlCount);
    EXPECT_EQ(0x55u, compressor->controls[0]->words[0]);
    EXPECT_EQ(0x101u, compressor->controls[0]->words[1]);
    EXPECT_EQ(0u, compressor->controls[0]->words[6]) << "no stored version has the block offset";
    EXPECT_EQ(188u + 28u, compressor->SizeOf());
  }
}

TEST(EffectParamStreams, ControlListsAndStreamsThatAreRefusedOrReplaced) {
  u32 result = 0;
  auto echo = MakeEffectSet(0);
  EffectStream none(false);
  none.W(59986).W(0);
  none.End().ReadInto(*echo, &result);
  EXPECT_EQ(1u, result);
  EXPECT_EQ(nullptr, echo->controls) << "a count of 0 allocates nothing";

  EffectStream twice(false);
  // Controls of versions 0, 1 and 2 follow one another, so the second list is found only if each
  // was read at its full length. The set ends with that list's one control, whose key is 3.
  twice.W(59986).W(2).Control(0, 1).Control(1, 2).W(59986).W(1).Control(2, 3);
  twice.End().ReadInto(*echo, &result);
  EXPECT_EQ(1u, result);
  ASSERT_EQ(1u, echo->controlCount) << "a second list replaces the first";
  EXPECT_EQ(3u, echo->controls[0]->words[0]);

  // The count of 1000 would need 284000 bytes of controls, but a single control of 284 bytes
  // follows it.
  const struct {
    const char* what;
    EffectStream stream;
  } refused[] = {
      {"no end tag", EffectStream(false).W(59991).W(0).W(0).F(0.1f).F(0.5f)},
      {"a control of version 3", EffectStream(false).W(59986).W(1).Control(3, 1).End()},
      {"more controls than bytes", EffectStream(false).W(59986).W(1000).Control(0, 1).End()},
      {"a chunk cut short", EffectStream(false).W(59990).W(0).W(1)},
  };
  for (const auto& r : refused) {
    auto set = MakeEffectSet(0);
    EffectStream stream = r.stream;
    stream.ReadInto(*set, &result);
    EXPECT_EQ(0u, result) << r.what;
  }
  auto noEffect = MakeEffectSet(3);
  EffectStream anything(false);
  anything.W(1).W(2);
  // All 8 bytes stay unread and the missing end tag does not matter, because type 3 succeeds
  // without touching the stream.
  EXPECT_EQ(8u, anything.ReadInto(*noEffect, &result));
  EXPECT_EQ(1u, result) << "type 3 reads nothing";
}

}  // namespace
