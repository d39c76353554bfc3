#include <gtest/gtest.h>

#include <memory>

#include "slib/data/effectparams.h"

namespace {

using SLib::EffectParams;

std::unique_ptr<EffectParams> MakeEffectSet(s32 type) { return std::unique_ptr<EffectParams>(SLib::CreateEffectParams(type)); }

TEST(EffectParamSets, BlendRoundsSignedWordsAndTruncatesUnsignedOnes) {
  auto out = MakeEffectSet(2), a = MakeEffectSet(2), b = MakeEffectSet(2);
  auto& eqA = static_cast<SLib::EqParams&>(*a).block;
  auto& eqB = static_cast<SLib::EqParams&>(*b).block;
  const struct {
    s32 gainA, gainB, expected;
  } gains[] = {{100, 0, 50}, {1, 0, 1}, {-1, 0, -1}, {3, 4, 4}};
  for (const auto& g : gains) {
    eqA.bands[2].gain = g.gainA;
    eqB.bands[2].gain = g.gainB;
    eqA.bands[2].centre = 1000.0f;
    out->Blend(0.5f, *a, 0.5f, *b);
    EXPECT_EQ(g.expected, static_cast<SLib::EqParams&>(*out).block.bands[2].gain) << g.gainA << " " << g.gainB;
    EXPECT_FLOAT_EQ(1500.0f, static_cast<SLib::EqParams&>(*out).block.bands[2].centre);
  }

  auto reverb = MakeEffectSet(1), reverbA = MakeEffectSet(1), reverbB = MakeEffectSet(1);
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

}  // namespace
