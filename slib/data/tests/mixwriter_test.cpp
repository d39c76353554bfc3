// The pack tool's mix, micro-configuration and effect-set writers read back through the sound
// library's readers, every stored version in both byte orders.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/data/effectparams.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "tools/pack/mixwriter.h"

namespace {

using pack::FloatWord;
using pack::RecordWord;

// The curve keys the readers ask the loading service for.
class CurveKeysAsked final : public NullPreloader {
 public:
  // Gives out no curve: the output becomes 0, so nothing read in these tests holds curve memory.
  // Keys other than 0 are logged in the order asked, which lets a test compare the whole sequence.
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    if (output) *output = 0;
    if (key) keys.push_back(key);
    return 0;
  }
  std::vector<u32> keys;
};

// Replaces the process-wide file and loading services for the length of one test. Load puts the
// writer's bytes under a key in the fake files and goes through LoadSoundData, so header, byte
// order and record are read together. TearDown puts the earlier services back, because files and
// loading are members and die with the fixture.
class MixWriterRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    m_SavedFiles = big::GetInterface();
    m_SavedLoading = loa::GetInterface();
    big::SetInterface(&files);
    loa::SetInterface(&loading);
  }
  void TearDown() override {
    big::SetInterface(m_SavedFiles);
    loa::SetInterface(m_SavedLoading);
  }
  // The record as the loading callback reads it: header, byte order from its mark, record.
  template <class Data>
  std::unique_ptr<Data> Load(const std::vector<u8>& file) {
    // The same slot is overwritten on every call, so only the latest record exists. A null result
    // means that the load was refused, which the tests use for versions beyond the newest one.
    files.files[0x4D1] = file;
    auto data = std::make_unique<Data>();
    if (!SLib::LoadSoundData(data.get(), 0x4D1)) return nullptr;
    return data;
  }

  FakeBigFiles files;
  CurveKeysAsked loading;

 private:
  big::Interface* m_SavedFiles = nullptr;
  loa::Interface* m_SavedLoading = nullptr;
};

std::vector<RecordWord> MixReals(std::initializer_list<f32> values) {
  std::vector<RecordWord> words;
  for (f32 v : values) words.push_back(FloatWord(v));
  return words;
}

// Takes s64 so that negative levels and large keys fit in one list; the cast wraps, and -100
// becomes 0xFFFFFF9C.
std::vector<RecordWord> MixWords(std::initializer_list<s64> values) {
  std::vector<RecordWord> words;
  for (s64 v : values) words.push_back({static_cast<u32>(v)});
  return words;
}

// One set per type and reverb version: what the writer is given and the block the reader must
// give back (set on a set of the type with its defaults).
struct EffectCase {
  const char* what;
  s32 type;
  u32 reverbVersion;
  s32 level;
  std::vector<RecordWord> fields;
  // Called on a set with its type's defaults, so a field it leaves alone is expected to hold the
  // default after reading. The level is not its business: the test sets that afterwards.
  std::function<void(SLib::EffectParams&)> expect;
};

// 21 words: the reflections delay, 12 small values that become bytes in the block, and 8 reals.
// The level is not among them, because the writer places it according to the reverb version.
std::vector<RecordWord> ReverbFields() {
  std::vector<RecordWord> fields = MixWords({7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (const RecordWord& w : MixReals({5100.0f, -10.0f, -20.0f, -30.0f, -40.0f, 2.5f, 90.0f, 80.0f})) fields.push_back(w);
  return fields;
}

void ExpectReverbFields(SLib::EffectParams& set) {
  SLib::ReverbBlock& b = static_cast<SLib::ReverbParams&>(set).block;
  b.reflectionsDelay = 7;
  // The twelve byte fields from reverbDelay onward are filled as one run with 1 to 12. This
  // depends on their being declared next to each other in the block; a field put between them
  // would shift the rest.
  u8* bytes = &b.reverbDelay;
  for (u8 i = 0; i < 12; ++i) bytes[i] = static_cast<u8>(i + 1);
  b.roomFilterFreq = 5100.0f;
  b.roomFilterMain = -10.0f;
  b.roomFilterHF = -20.0f;
  b.reflectionsGain = -30.0f;
  b.reverbGain = -40.0f;
  b.decayTime = 2.5f;
  b.density = 90.0f;
  b.roomSize = 80.0f;
}

TEST_F(MixWriterRoundTrip, EffectSetsOfEveryTypeAndReverbVersion) {
  const std::vector<EffectCase> cases = {
      {"echo", 0, 3, -100, MixReals({0.25f, 0.6f}),
       [](SLib::EffectParams& s) { static_cast<SLib::EchoParams&>(s).block = {-100, 0.25f, 0.6f}; }},
      {"reverb 0: the level in a chunk of its own", 1, 0, -1000, ReverbFields(), ExpectReverbFields},
      {"reverb 1: the level last", 1, 1, -1000, ReverbFields(), ExpectReverbFields},
      {"reverb 3: the level first", 1, 3, -1000, ReverbFields(), ExpectReverbFields},
      {"reverb 2: the I3DL2 form converted", 1, 2, -1000,
       [] {
         // Delays are given in seconds and levels in hundredths of a decibel: 0.0625 s is 62.5 ms
         // and ends as 62, 0.03125 s ends as 31, and -2600 becomes -26.
         auto f = MixWords({-1000, -100});
         for (const RecordWord& w : MixReals({0.0f, 1.5f, 0.25f})) f.push_back(w);
         f.push_back({static_cast<u32>(-2600)});
         f.push_back(FloatWord(0.0625f));
         f.push_back({200});
         for (const RecordWord& w : MixReals({0.03125f, 100.0f, 90.0f, 5000.0f})) f.push_back(w);
         for (const RecordWord& w : MixWords({1, 2, 3, 4, 5, 6, 7})) f.push_back(w);  // replaced by defaults
         // The room size of 10 is written but not kept; the expected block has 100, the reverb's
         // default.
         f.push_back(FloatWord(10.0f));
         return f;
       }(),
       [](SLib::EffectParams& s) {
         // Delays in ms, diffusion 15, the EQ gain of a ratio of a quarter, levels in dB.
         static_cast<SLib::ReverbParams&>(s).block = {
             0, 62, 31, 5, 6, 6, 27, 27, 15, 15, 8, 4, 6, 6, 5000.0f, -10.0f, -1.0f, -26.0f, 2.0f, 1.5f, 90.0f, 100.0f};
       }},
      {"EQ: gains stored first per band", 2, 3, -200,
       [] {
         // The writer wants gain, centre and bandwidth for each band, while the block in memory
         // holds centre, gain and bandwidth. The values differ per band, so a swapped field or
         // band would be noticed.
         std::vector<RecordWord> f;
         for (u32 i = 0; i < 4; ++i) {
           f.push_back({static_cast<u32>(-10 * static_cast<s32>(i))});
           f.push_back(FloatWord(150.0f * (i + 1)));
           f.push_back(FloatWord(0.5f + i));
         }
         return f;
       }(),
       [](SLib::EffectParams& s) {
         for (u32 i = 0; i < 4; ++i)
           static_cast<SLib::EqParams&>(s).block.bands[i] = {150.0f * (i + 1), -10 * static_cast<s32>(i), 0.5f + i};
       }},
      {"flanger 6", 6, 3, -300, [] {
         auto f = MixWords({2, -5});
         for (const RecordWord& w : MixReals({2.0f, 0.3f, 0.1f, 0.02f})) f.push_back(w);
         return f;
       }(),
       [](SLib::EffectParams& s) { static_cast<SLib::FlangerParams&>(s).block = {0, 2, -5, 2.0f, 0.3f, 0.1f, 0.02f}; }},
      {"flanger 8", 8, 3, -300, [] {
         auto f = MixWords({0, 7});
         for (const RecordWord& w : MixReals({1.0f, 0.5f, 0.2f, 0.04f})) f.push_back(w);
         return f;
       }(),
       [](SLib::EffectParams& s) { static_cast<SLib::FlangerParams&>(s).block = {0, 0, 7, 1.0f, 0.5f, 0.2f, 0.04f}; }},
      {"distortion", 7, 3, -50, MixReals({1.0f, 2.0f, 0.5f, 0.1f, 0.8f, 0.2f}),
       [](SLib::EffectParams& s) { static_cast<SLib::DistortionParams&>(s).block = {0, 1.0f, 2.0f, 0.5f, 0.1f, 0.8f, 0.2f}; }},
      {"compressor", 13, 3, -20, MixReals({-18.0f, 3.0f, 1.0f, 50.0f, 0.25f, 4.0f}),
       [](SLib::EffectParams& s) { static_cast<SLib::CompressorParams&>(s).block = {0, -18.0f, 3.0f, 1.0f, 50.0f, 0.25f, 4.0f}; }},
  };
  pack::EffectControlRecord control;
  control.version = 1;
  control.flags = 0x2301;
  control.rampTime = 0.5f;
  control.rampTarget = -6.0f;
  control.inputDivisor = 4.0f;
  control.controlKey = 0xC0;
  control.curveKey = 0x77;
  for (bool big : {false, true}) {
    for (const EffectCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (big ? ", big-endian" : ""));
      pack::EffectParamsDesc desc;
      desc.type = c.type;
      desc.reverbVersion = c.reverbVersion;
      desc.level = c.level;
      desc.fields = c.fields;
      desc.controls = {control, control};
      // The two controls differ only in this key, so finding 0xC1 in controls[1] proves that the
      // second record was read from the right place.
      desc.controls[1].controlKey = 0xC1;
      pack::OrderedBytes out;
      out.big = big;
      pack::WriteEffectParams(desc, out);
      out.U32(0x5EED);  // what follows the stream stays unread
      MemoryStream stream(out.data.data(), static_cast<u32>(out.data.size()));
      StreamReader reader(&stream, big);
      std::unique_ptr<SLib::EffectParams> read(SLib::CreateEffectParams(c.type));
      std::unique_ptr<SLib::EffectParams> expected(SLib::CreateEffectParams(c.type));
      loading.keys.clear();
      ASSERT_EQ(1u, read->Read(reader, nullptr));
      // Everything but the extra word must be consumed; a reader that ran past the end tag or
      // stopped short would break whatever follows the set in a mix.
      EXPECT_EQ(out.data.size() - 4, stream.Tell());
      c.expect(*expected);
      // The level goes in after expect because several cases assign a whole block whose level is
      // 0; the other order would wipe it out.
      expected->SetLevel(c.level);
      // The read set has two controls and the expected one none, so Equals takes no account of
      // controls and they are checked on their own below.
      EXPECT_TRUE(read->Equals(*expected));
      EXPECT_EQ(c.level, read->GetLevel());
      ASSERT_EQ(2u, read->controlCount);
      // In memory the key comes first and the flags second, with the input divisor at index 5 as a
      // real.
      const u32* words = read->controls[1]->words;
      EXPECT_EQ(0xC1u, words[0]);
      EXPECT_EQ(0x2301u, words[1]);
      EXPECT_FLOAT_EQ(4.0f, reinterpret_cast<const f32*>(words)[5]);
      EXPECT_EQ(std::vector<u32>({0x77, 0x77}), loading.keys) << "each control's curve asked for";
    }
  }
  // Type 3 stores nothing: the reader takes nothing either.
  pack::OrderedBytes none;
  // A default description is of type 3, and for it the writer puts out no bytes at all, not even
  // an end tag.
  pack::WriteEffectParams(pack::EffectParamsDesc{}, none);
  EXPECT_TRUE(none.data.empty());
}

// A mix of every tag the writer knows, read back whole, in both byte orders.
pack::MixDefinitionDesc RichMix(bool big) {
  pack::MixDefinitionDesc mix;
  mix.bigEndian = big;
  // Three groups are declared but only 2 and 0 are described, so the reader must leave group 1
  // null. Describing 2 first also shows that the order in the record need not follow the index.
  mix.groupCount = 3;
  pack::MixGroupDesc newer;
  newer.index = 2;
  newer.groupId = 0x21;
  newer.outputId = 1;
  newer.level = -300;
  newer.state = 4;
  newer.modifiers.resize(4);
  // Each entry gives kind, version, fields and effect. Kinds 0 to 3 are pan range, low-pass,
  // distance scaling and effect; the last keeps its values in effect rather than in fields.
  newer.modifiers[0] = {0, 1, MixReals({0.5f, 0.6f, -0.2f, -0.3f, 0.2f, 0.3f}), {}};
  newer.modifiers[1] = {1, 1, MixWords({9000}), {}};
  newer.modifiers[2] = {2, 1, MixReals({2.0f, 0.5f, 3.0f, 1.5f}), {}};
  newer.modifiers[3].kind = 3;
  newer.modifiers[3].version = 0;
  newer.modifiers[3].effect.level = -40;
  newer.modifiers[3].effect.fields = MixReals({-12.0f, 2.0f, 1.0f, 40.0f, 0.5f, 3.0f});
  // Version, flags, level and curve key. The key 0x71 makes the reader add kUseCurve to the stored
  // flags 0x3.
  newer.auxSends[3] = pack::AuxSendRecord{2, 0x3, -900, 0x71};
  mix.groups.push_back(newer);
  pack::MixGroupDesc plain;
  plain.newerRecord = false;
  plain.index = 0;
  plain.groupId = 0x20;
  plain.level = -100;
  plain.modifiers.resize(1);  // the plain entry stores none
  plain.auxSends[1] = pack::AuxSendRecord{0, 0x22, -600, 0};
  mix.groups.push_back(plain);
  pack::EffectParamsDesc eq;
  // No fields are given, so the band values are stored as 0 and replace the equaliser's defaults,
  // such as a bandwidth of 1.
  eq.type = 2;
  eq.level = -250;
  mix.auxEffects[1] = eq;
  mix.auxEffects[3] = pack::EffectParamsDesc{};  // type 3
  mix.fadeIn = pack::MixFade{0x72, 0.5f};
  mix.fadeOut = pack::MixFade{0, 1.5f};
  mix.priority = 200;
  mix.transitionCurve = 0x73;
  mix.time = 12.0f;
  mix.flags = 0x0F80;
  mix.distances = std::array<f32, 2>{3.0f, 40.0f};
  mix.excludedKeys = {0x500001, 0x500002};
  mix.mixFiles = {{0x510002, -450}};
  mix.overriding = 1;
  mix.ducking = pack::DuckingRecord{0, 1, 1, 3, 0.5f, 2.0f, -6.0f, 0x74};
  mix.autoExclusiveDucking = 1;
  return mix;
}

TEST_F(MixWriterRoundTrip, AMixOfEveryTagInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    loading.keys.clear();
    auto mix = Load<SLib::MixData>(pack::WriteMixDefinition(RichMix(big)));
    ASSERT_NE(nullptr, mix);
    ASSERT_EQ(3u, mix->groupCount);
    EXPECT_EQ(nullptr, mix->Group(1));
    // Group 2 uses the newer record, with modifiers and a state word, and group 0 the plain one,
    // so both kinds are read from a single mix.
    const SLib::GroupDef& newer = *mix->Group(2);
    EXPECT_EQ(0x21u, newer.mu_GroupId);
    EXPECT_EQ(1u, newer.mu_OutputId);
    EXPECT_EQ(-300, newer.mi_GroupLevel);
    EXPECT_EQ(4u, newer.state);
    ASSERT_EQ(4u, newer.mi_InsertCount);
    EXPECT_FLOAT_EQ(-0.3f, static_cast<SLib::PanRangeModifier*>(newer.modifiers[0])->minimum[1]);
    EXPECT_EQ(9000u, static_cast<SLib::LowPassModifier*>(newer.modifiers[1])->cutoff);
    EXPECT_FLOAT_EQ(1.5f, static_cast<SLib::DistanceScalingModifier*>(newer.modifiers[2])->rolloffScale);
    const SLib::CompressorParams* compressor = static_cast<SLib::EffectModifier*>(newer.modifiers[3])->effect;
    ASSERT_NE(nullptr, compressor);
    EXPECT_FLOAT_EQ(40.0f, compressor->block.fallTime);
    EXPECT_EQ(-40, compressor->GetLevel());
    ASSERT_NE(nullptr, newer.auxSends[3]);
    EXPECT_EQ(0x3u | SLib::GroupAuxSend::kUseCurve, newer.auxSends[3]->flags);
    EXPECT_EQ(-900, newer.auxSends[3]->level);
    const SLib::GroupDef& plain = *mix->Group(0);
    EXPECT_EQ(0x20u, plain.mu_GroupId);
    EXPECT_EQ(0u, plain.mi_InsertCount);
    ASSERT_NE(nullptr, plain.auxSends[1]);
    EXPECT_EQ(0x3u, plain.auxSends[1]->flags) << "record version 0: bits 1 and 5 become 0 and 1";
    EXPECT_EQ(-600, plain.auxSends[1]->level);
    ASSERT_NE(nullptr, mix->auxEffects[1]);
    EXPECT_EQ(-250, mix->auxEffects[1]->GetLevel());
    EXPECT_FLOAT_EQ(0.0f, static_cast<SLib::EqParams*>(mix->auxEffects[1])->block.bands[3].bandwidth)
        << "fields not given are stored as 0";
    ASSERT_NE(nullptr, mix->auxEffects[3]);
    EXPECT_EQ(3, mix->auxEffects[3]->type);
    EXPECT_EQ(nullptr, mix->auxEffects[0]);
    EXPECT_FLOAT_EQ(0.5f, mix->mf_InTime);
    EXPECT_FLOAT_EQ(1.5f, mix->mf_OutTime);
    EXPECT_EQ(200u, mix->mu_Priority);
    EXPECT_FLOAT_EQ(12.0f, mix->mf_Time);
    EXPECT_EQ(0x0F80u, mix->flags & 0x3F9Cu);
    EXPECT_EQ(0u, mix->flags & SLib::SoundData::kConverted);
    EXPECT_EQ(1u, mix->distanceFlag);
    EXPECT_FLOAT_EQ(3.0f, mix->mf_Near);
    EXPECT_FLOAT_EQ(40.0f, mix->mf_Far);
    ASSERT_EQ(2u, mix->mu_ExcludedFileCount);
    EXPECT_EQ(0x500002u, mix->excludedKeys[1]);
    ASSERT_EQ(1u, mix->mu_MixFileCount);
    EXPECT_EQ(0x510002u, mix->mixFileKeys[0]);
    EXPECT_EQ(-450, mix->mixFileLevels[0]);
    EXPECT_EQ(1u, mix->mb_MixIsOverriding);
    ASSERT_NE(nullptr, mix->ducking);
    EXPECT_EQ(3u, mix->ducking->inputSelector);
    EXPECT_FLOAT_EQ(2.0f, mix->ducking->rampTime);
    EXPECT_FLOAT_EQ(-6.0f, mix->ducking->rampTarget);
    EXPECT_EQ(1u, mix->autoExclusiveDuckingOn);
    // Every curve key reached the loading service: the aux send's, the fade-in, the transition and
    // the ducking curve (the fade-out's key is 0).
    EXPECT_EQ(std::vector<u32>({0x71, 0x72, 0x73, 0x74}), loading.keys);
  }
}

// What each version stores of one mix: inline aux sends up to 0x1000, fade times from 0x1002,
// the converted flag below 0x100B; versions past 0x100B are refused.
TEST_F(MixWriterRoundTrip, MixVersions) {
  // sendCurve tells whether the aux send's curve key was stored, and inTime is the fade time to
  // expect. A value that a version has no room for must read as its default, not as given.
  const struct {
    u32 version;
    bool sendCurve;
    f32 inTime;
    bool converted;
  } versions[] = {{0x1000, false, 0.0f, true}, {0x1001, true, 0.0f, true}, {0x1002, true, 0.75f, true},
                  {0x100A, true, 0.75f, true}, {0x100B, true, 0.75f, false}};
  for (bool big : {false, true})
    for (const auto& v : versions) {
      SCOPED_TRACE(testing::Message() << std::hex << v.version << (big ? " big-endian" : ""));
      pack::MixDefinitionDesc desc;
      desc.version = v.version;
      desc.bigEndian = big;
      pack::MixGroupDesc group;
      group.newerRecord = false;
      // The send asks for flags 0x2 and curve 0x71. From 0x1001 the key is stored and the reader
      // adds bit 2, giving 0x6; the inline form of 0x1000 has no key, so 0x2 remains.
      group.auxSends[0] = pack::AuxSendRecord{2, 0x2, -700, 0x71};
      desc.groups.push_back(group);
      desc.fadeIn = pack::MixFade{0, 0.75f};
      // The priority follows the aux send and the fade, so it reads as 9 only if both were taken
      // at the length their version stores.
      desc.priority = 9;
      auto mix = Load<SLib::MixData>(pack::WriteMixDefinition(desc));
      ASSERT_NE(nullptr, mix);
      ASSERT_NE(nullptr, mix->Group(0));
      ASSERT_NE(nullptr, mix->Group(0)->auxSends[0]);
      EXPECT_EQ(-700, mix->Group(0)->auxSends[0]->level);
      EXPECT_EQ(v.sendCurve ? 0x6u : 0x2u, mix->Group(0)->auxSends[0]->flags);
      EXPECT_FLOAT_EQ(v.inTime, mix->mf_InTime);
      EXPECT_EQ(9u, mix->mu_Priority) << "the stream stays in step";
      EXPECT_EQ(v.converted, (mix->flags & SLib::SoundData::kConverted) != 0);
      // The description sets no flags, so the 0x18 seen below 0x1003 must come from the reader
      // itself.
      EXPECT_EQ(v.version < 0x1003 ? 0x18u : 0u, mix->flags & 0x18u);
    }
  pack::MixDefinitionDesc newer;
  newer.version = 0x100C;
  EXPECT_EQ(nullptr, Load<SLib::MixData>(pack::WriteMixDefinition(newer)));
}

// What each version stores of one micro: the level always; the pan cosines from 0x1003; one
// directivity insert from 0x1004 (a pan remap has no record there), the flags from 0x1006, a list
// of inserts from 0x1007 and the physical output from 0x1008; versions past 0x1008 are refused.
TEST_F(MixWriterRoundTrip, MicroConfigurationVersions) {
  for (bool big : {false, true})
    for (u32 version = 0x1000; version <= 0x1009; ++version) {
      SCOPED_TRACE(testing::Message() << std::hex << version << (big ? " big-endian" : ""));
      pack::MicroConfigurationDesc desc;
      desc.version = version;
      desc.bigEndian = big;
      desc.microCount = 3;
      desc.priority = 70;
      desc.fadeInCurve = 0x75;
      desc.flags = 0x0080;
      pack::MicroDesc micro;
      micro.index = 1;
      micro.targetMicro = 5;
      micro.level = -400;
      // One value of each pair is given, so the other keeps the description's default. Before
      // 0x1003 no cosines are stored, and the reader's defaults 0.04362 and 0.9962 appear instead.
      micro.panCosInside[1] = 0.2f;
      micro.panCosOutside[0] = 0.7f;
      micro.flags = 0x4;
      micro.physicalOutput = 2;
      pack::MicroInsertDesc directivity;
      directivity.kind = 1;
      // One of the four curve keys is set, so each directivity that is read asks for exactly one
      // curve, 0x76.
      directivity.curveKeys[1] = 0x76;
      pack::MicroInsertDesc remap;
      remap.mode = 1;
      remap.xMin = 0.0f;
      // The directivity stands first here and second in micro 2. Versions 0x1004 to 0x1006 keep
      // the first insert alone, so micro 1 has one there and micro 2, whose first is a pan remap,
      // has none.
      micro.inserts = {directivity, remap};
      desc.micros.push_back(micro);
      pack::MicroDesc remapFirst;
      remapFirst.index = 2;
      remapFirst.inserts = {remap, directivity};
      desc.micros.push_back(remapFirst);
      loading.keys.clear();
      auto config = Load<SLib::MicroConfigData>(pack::WriteMicroConfiguration(desc));
      // 0x1009 is the one version of the loop past the readable ones. A null result is all there
      // is to check, and the continue keeps the rest from using it.
      if (version > 0x1008) {
        EXPECT_EQ(nullptr, config);
        continue;
      }
      ASSERT_NE(nullptr, config);
      ASSERT_EQ(3u, config->microCount);
      const SLib::MicroDef& m = config->micros[1];
      EXPECT_EQ(5u, m.targetMicro);
      EXPECT_EQ(-400, m.m_microLevel);
      EXPECT_FLOAT_EQ(version >= 0x1003 ? 0.2f : 0.04362f, m.m_panCosInside[1]);
      EXPECT_FLOAT_EQ(version >= 0x1003 ? 0.7f : 0.9962f, m.m_panCosOutside[0]);
      EXPECT_EQ(version >= 0x1006 ? 0x4u : 0u, m.m_microFlags);
      EXPECT_EQ(version >= 0x1008 ? 2 : 0, m.i32_PhysicalOutput);
      const u32 inserts = version >= 0x1007 ? 2 : version >= 0x1004 ? 1 : 0;
      ASSERT_EQ(inserts, m.insertCount);
      EXPECT_EQ(version >= 0x1007 ? 2u : 0u, config->micros[2].insertCount) << "a pan remap first";
      if (inserts) {
        EXPECT_EQ(1u, m.inserts[0]->kind);
      }
      if (inserts > 1) {
        const auto* read = static_cast<const SLib::MicroPanRemapRecord*>(m.inserts[1]);
        EXPECT_EQ(1u, read->mode);
        EXPECT_FLOAT_EQ(0.0f, read->xMin);
        EXPECT_FLOAT_EQ(1.0f, read->yMax);
      }
      EXPECT_EQ(70u, config->priority);
      // The described flags are 0x80; below 0x1005 the bits 0x18 are added, giving 0x98.
      EXPECT_EQ(version < 0x1005 ? 0x0098u : 0x0080u, config->flags & 0x3F9Cu) << "0x18 below 0x1005";
      EXPECT_EQ(version < 0x1008, (config->flags & SLib::SoundData::kConverted) != 0);
      // The fade-in curve, then each directivity's cut-off-by-angle curve.
      std::vector<u32> keys = {0x76};
      // Micro 2 has a directivity too once lists are stored. So 0x1007 gives 0x76, 0x76, 0x75,
      // version 0x1005 gives 0x76, 0x75, and 0x1002 just 0x75: the fade-in curve is asked for
      // after the micros.
      if (version >= 0x1007) keys.push_back(0x76);
      if (!inserts) keys.clear();
      keys.push_back(0x75);
      EXPECT_EQ(keys, loading.keys);
    }
}

// The text descriptions the pack tool compiles: what they name reaches the readers; a
// malformed statement is refused with its line.
TEST_F(MixWriterRoundTrip, TextDescriptions) {
  // Statements refer back: modifier and auxsend belong to the group named last, and control to the
  // effect named last. The effect line gives bus 0, type 1 and level -1000, then the 21 values of
  // a reverb.
  const std::string mixText =
      "mixdefinition\n"
      "# a comment line\n"
      "priority 150\n"
      "group 1 0x31 0 -300 4\n"
      "modifier 1 1 7000\n"
      "modifier 3 0 -20 -12 2 1 40 0.5 3\n"
      "auxsend 2 2 0x2 -900 0\n"
      "effect 0 1 -1000 7 1 2 3 4 5 6 7 8 9 10 11 12 5000 0 0 -30 -40 2.5 90 80\n"
      "control 2 0x101 0.5 -6 1 0xC0 0\n"
      "fadein 0 0.5\n"
      "distances 2 30\n"
      "mixfile 0x510002 -450\n"
      "ducking 2 0 1 1 0.25 -3 0\n";
  std::vector<pack::PackFile> packed;
  std::string error;
  ASSERT_TRUE(pack::IsMixSource(mixText));
  ASSERT_TRUE(pack::CompileMixSource(mixText, "0x00520001_mix.wtx", 0x520001, packed, &error)) << error;
  ASSERT_EQ(1u, packed.size());
  EXPECT_EQ("0x00520001_mix.snd", packed[0].name);
  auto mix = Load<SLib::MixData>(packed[0].data);
  ASSERT_NE(nullptr, mix);
  // The text has no group count; naming index 1 makes the table two long.
  EXPECT_EQ(2u, mix->groupCount);
  ASSERT_NE(nullptr, mix->Group(1));
  EXPECT_EQ(0x31u, mix->Group(1)->mu_GroupId);
  EXPECT_EQ(4u, mix->Group(1)->state);
  ASSERT_EQ(2u, mix->Group(1)->mi_InsertCount);
  EXPECT_EQ(7000u, static_cast<SLib::LowPassModifier*>(mix->Group(1)->modifiers[0])->cutoff);
  EXPECT_FLOAT_EQ(0.5f, static_cast<SLib::EffectModifier*>(mix->Group(1)->modifiers[1])->effect->block.slope);
  EXPECT_EQ(-900, mix->Group(1)->auxSends[2]->level);
  ASSERT_NE(nullptr, mix->auxEffects[0]);
  const auto* reverb = static_cast<const SLib::ReverbParams*>(mix->auxEffects[0]);
  EXPECT_EQ(-1000, reverb->GetLevel());
  // 12 is the last of the twelve byte values, so the run before it was placed without a slip.
  EXPECT_EQ(12, reverb->block.highEQCutoff);
  EXPECT_FLOAT_EQ(80.0f, reverb->block.roomSize);
  EXPECT_EQ(1u, reverb->controlCount);
  EXPECT_EQ(150u, mix->mu_Priority);
  EXPECT_FLOAT_EQ(0.5f, mix->mf_InTime);
  EXPECT_FLOAT_EQ(30.0f, mix->mf_Far);
  EXPECT_EQ(-450, mix->mixFileLevels[0]);
  EXPECT_FLOAT_EQ(-3.0f, mix->ducking->rampTarget);

  // A reverb marked "i3dl2" takes the twelve I3DL2 properties, seven bytes and the room size,
  // stored in that form and converted by the reader: its decay time and density come through,
  // and the room size, which the form has none of, is the reverb's default.
  packed.clear();
  ASSERT_TRUE(pack::CompileMixSource("mixdefinition\neffect 3 1 -800 i3dl2 -1000 -100 0 1.5 0.5 -2600 0.0625 200 "
                                     "0.03125 100 90 5000 1 2 3 4 5 6 7 10\n",
                                     "i3dl2.wtx", 0x520003, packed, &error))
      << error;
  auto i3dl2 = Load<SLib::MixData>(packed[0].data);
  ASSERT_NE(nullptr, i3dl2);
  ASSERT_NE(nullptr, i3dl2->auxEffects[3]);
  const auto* converted = static_cast<const SLib::ReverbParams*>(i3dl2->auxEffects[3]);
  EXPECT_EQ(-800, converted->GetLevel());
  EXPECT_FLOAT_EQ(1.5f, converted->block.decayTime);
  EXPECT_FLOAT_EQ(90.0f, converted->block.density);
  EXPECT_FLOAT_EQ(100.0f, converted->block.roomSize);

  // pancos, panremap and directivity add to the micro above them. The inserts keep the order of
  // the text, so the pan remap, kind 2, is read back first.
  const std::string microText =
      "microconfiguration\n"
      "micro 0 0 -200 0x1 1\n"
      "pancos 0.1 0.9 0.2 0.8\n"
      "panremap 0 0 1 -1 1\n"
      "directivity 0 0 0 0\n"
      "priority 90\n";
  packed.clear();
  ASSERT_TRUE(pack::CompileMixSource(microText, "micro.wtx", 0x520002, packed, &error)) << error;
  auto config = Load<SLib::MicroConfigData>(packed[0].data);
  ASSERT_NE(nullptr, config);
  ASSERT_EQ(1u, config->microCount);
  EXPECT_EQ(-200, config->micros[0].m_microLevel);
  EXPECT_EQ(1, config->micros[0].i32_PhysicalOutput);
  EXPECT_FLOAT_EQ(0.8f, config->micros[0].m_panCosOutside[1]);
  ASSERT_EQ(2u, config->micros[0].insertCount);
  EXPECT_EQ(2u, config->micros[0].inserts[0]->kind);
  EXPECT_EQ(90u, config->priority);

  const struct {
    const char* text;
    const char* line;
  } refused[] = {
      {"mixdefinition\nmodifier 1 1 5000\n", "m.wtx:2: "},                    // no group yet
      {"mixdefinition\ngroup 0 1 0 0\nmodifier 4 1 0\n", "m.wtx:3: "},        // no such kind
      {"mixdefinition\neffect 0 4 0\n", "m.wtx:2: effect type 4 has no"},      // no set for type 4
      {"mixdefinition\n\neffect 0 0 -100 0.5\n", "m.wtx:3: effect type 0 takes 2"},
      {"mixdefinition\neffect 0 1 -100 i3dl2 -1000\n", "m.wtx:2: effect type 1 takes 20"},  // the I3DL2 form's count
      {"mixdefinition\ncontrol 3 0 0 0 1 0 0\n", "m.wtx:2: "},                // no effect yet
      {"microconfiguration\nmicro 0 0 0\npanremap 0 0 1\n", "m.wtx:3: "},
      {"microconfiguration\nwhatever 1\n", "m.wtx:2: unknown or malformed statement"},
  };
  for (const auto& r : refused) {
    packed.clear();
    error.clear();
    EXPECT_FALSE(pack::CompileMixSource(r.text, "m.wtx", 1, packed, &error)) << r.text;
    // rfind with position 0 can match only at the very start, so 0 means that the message begins
    // with the expected text.
    EXPECT_EQ(0u, error.rfind(r.line, 0)) << error;
  }
}

}  // namespace
