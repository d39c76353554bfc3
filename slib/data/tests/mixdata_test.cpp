/*
 * Feeds hand-built mix and micro-configuration records to the sound data readers and checks the
 * resulting fields version by version. MixDefinitionBytes collects the words, half words and reals
 * of one record, then ReadInto sets the key on the target object and runs its Read over the bytes.
 * Tagged fields follow the head up to kMixEnd or kMicroEnd, so a field read with the wrong length
 * shifts those behind it. A result of 0 means refusal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/core/settings.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "tools/pack/packwriter.h"

namespace {

// A mix or micro configuration record in either byte order.
class MixDefinitionBytes {
 public:
  explicit MixDefinitionBytes(bool big = false) { m_Out.big = big; }
  MixDefinitionBytes& W(u32 v) {
    m_Out.U32(v);
    return *this;
  }
  MixDefinitionBytes& H(u32 v) {
    m_Out.U16(v);
    return *this;
  }
  MixDefinitionBytes& F(f32 v) {
    m_Out.F32(v);
    return *this;
  }
  // Reads the record into data under the key; the result.
  u32 ReadInto(SLib::SoundData& data, u32 key = 0x40) {
    MemoryStream stream(m_Out.data.data(), static_cast<u32>(m_Out.data.size()));
    StreamReader reader(&stream, m_Out.big);
    DataFileHeader header;
    // The key is set before Read because the reader treats the mix whose key equals
    // settings.sceneMix differently.
    data.key = key;
    return data.Read(reader, header);
  }

 private:
  pack::OrderedBytes m_Out;
};

constexpr u32 kMixEnd = 0xFFFFFFFF;
constexpr u32 kMicroEnd = 0x10005;

TEST(MixDefinitions, FieldsByVersion) {
  for (bool big : {false, true}) {
    SLib::MixData old;
    MixDefinitionBytes v1000(big);
    // The head is two half words, the group count and the version. Tag 0 then names group 1 with
    // id 11, output 3, level -200 and an insert count that is dropped.
    v1000.H(2).H(0x1000).W(0).W(1).W(11).W(3).W(static_cast<u32>(-200)).W(9);  // group 1, insert count 9
    v1000.W(1).W(1).W(2).W(0x3).W(static_cast<u32>(-700));                    // inline aux send in slot 2
    // Below 0x1002 tag 4 has a curve key but no time, so the next word, 25, is already a tag.
    // Priority 40 arrives only if both are stepped over with the right length.
    v1000.W(4).W(0).W(25).W(6).W(40).W(kMixEnd);                               // no in-time; tag 25 carries nothing
    ASSERT_EQ(1u, v1000.ReadInto(old));
    ASSERT_NE(nullptr, old.Group(1));
    EXPECT_EQ(nullptr, old.Group(0));
    EXPECT_EQ(11u, old.Group(1)->mu_GroupId);
    EXPECT_EQ(-200, old.Group(1)->mi_GroupLevel);
    EXPECT_EQ(0u, old.Group(1)->mi_InsertCount) << "tag 0 leaves the insert count at 0";
    ASSERT_NE(nullptr, old.Group(1)->auxSends[2]);
    EXPECT_EQ(0x3u, old.Group(1)->auxSends[2]->flags);
    EXPECT_EQ(-700, old.Group(1)->auxSends[2]->level);
    EXPECT_EQ(40u, old.mu_Priority);
    EXPECT_EQ(0x0018u | SLib::SoundData::kConverted, old.flags);

    SLib::MixData newer;
    MixDefinitionBytes v1002(big);
    v1002.H(1).H(0x1002).W(0).W(0).W(1).W(2).W(3).W(0);
    // Stored flags 0x5 come back as 0x1: with a curve key of 0 the reader clears bit 2.
    v1002.W(1).W(0).W(0).W(2).W(0x5).W(static_cast<u32>(-100)).W(0);  // aux-send record, version 2
    v1002.W(4).W(0).F(1.5f).W(5).W(0).F(2.5f).W(13).F(3.0f).F(30.0f);
    v1002.W(14).W(2).W(0x10).W(0x11).W(17).W(1).W(0x20).W(static_cast<u32>(-50)).W(20).W(1).W(kMixEnd);
    ASSERT_EQ(1u, v1002.ReadInto(newer));
    EXPECT_EQ(0x1u, newer.Group(0)->auxSends[0]->flags) << "bit 2 only with a curve";
    EXPECT_FLOAT_EQ(1.5f, newer.mf_InTime);
    EXPECT_FLOAT_EQ(2.5f, newer.mf_OutTime);
    EXPECT_EQ(1u, newer.distanceFlag);
    EXPECT_FLOAT_EQ(30.0f, newer.mf_Far);
    ASSERT_EQ(2u, newer.mu_ExcludedFileCount);
    EXPECT_EQ(0x11u, newer.excludedKeys[1]);
    ASSERT_EQ(1u, newer.mu_MixFileCount);
    EXPECT_EQ(-50, newer.mixFileLevels[0]);
    EXPECT_EQ(1u, newer.autoExclusiveDuckingOn);
  }
}

TEST(MixDefinitions, TheDefaultMixAndRefusedRecords) {
  SLib::Settings& settings = SLib::GetSettings();
  // The scene mix setting is shared by the whole process, so it is saved here and put back before
  // the refused records are tried.
  const u32 savedMix = settings.sceneMix;
  settings.sceneMix = 0x77;
  SLib::MixData defaultMix;
  defaultMix.flags = 0x1F00;
  MixDefinitionBytes stored;
  // Tag 12 stores its flags in a half word. Of 0x0F80 only 0x0080 survives in the default mix: the
  // bits 0x1F00 end up clear, even those set beforehand, and 0x0018 are set.
  stored.H(0).H(0x100B).W(12).H(0x0F80).W(kMixEnd);
  ASSERT_EQ(1u, stored.ReadInto(defaultMix, 0x77));
  EXPECT_EQ(0x0018u, defaultMix.flags & 0x0018u);
  EXPECT_EQ(0u, defaultMix.flags & 0x1F00u);
  EXPECT_EQ(0x0080u, defaultMix.flags & 0x0080u);
  settings.sceneMix = savedMix;

  // Counts and tables bound the indexes: with one group only index 0 exists, and bus 4 or aux slot
  // 4 is past the four that a mix has.
  const struct {
    const char* what;
    MixDefinitionBytes bytes;
  } refused[] = {
      {"version 0x100C", MixDefinitionBytes().H(0).H(0x100C).W(kMixEnd)},
      {"tag 2", MixDefinitionBytes().H(0).H(0x100B).W(2).W(kMixEnd)},
      {"effect type 4", MixDefinitionBytes().H(0).H(0x100B).W(3).W(0).W(4).W(kMixEnd)},
      {"aux bus 4", MixDefinitionBytes().H(0).H(0x100B).W(3).W(4).W(3).W(kMixEnd)},
      {"group index 1 of 1", MixDefinitionBytes().H(1).H(0x100B).W(0).W(1).W(0).W(0).W(0).W(0).W(kMixEnd)},
      {"aux send of no group", MixDefinitionBytes().H(1).H(0x100B).W(1).W(0).W(0).W(2).W(0).W(0).W(0).W(kMixEnd)},
      {"aux slot 4", MixDefinitionBytes().H(1).H(0x1000).W(0).W(0).W(0).W(0).W(0).W(0).W(1).W(0).W(4).W(0).W(0).W(kMixEnd)},
      {"more excluded keys than bytes", MixDefinitionBytes().H(0).H(0x100B).W(14).W(100).W(kMixEnd)},
      {"no end tag", MixDefinitionBytes().H(0).H(0x100B).W(6).W(1)},
  };
  for (const auto& r : refused) {
    SLib::MixData mix;
    MixDefinitionBytes bytes = r.bytes;
    EXPECT_EQ(0u, bytes.ReadInto(mix)) << r.what;
  }
  // An effect set of type 3 reads nothing after its tag words.
  SLib::MixData none;
  EXPECT_EQ(1u, MixDefinitionBytes().H(0).H(0x100B).W(3).W(1).W(3).W(kMixEnd).ReadInto(none));
  ASSERT_NE(nullptr, none.auxEffects[1]);
  EXPECT_EQ(3, none.auxEffects[1]->type);
}

TEST(MicroConfigurations, MicrosAndTheirInsertsByVersion) {
  for (bool big : {false, true}) {
    SLib::MicroConfigData v1004;
    MixDefinitionBytes stored(big);
    // The first word packs the version in its high half and the micro count in its low half, so
    // 0x10040002 is version 0x1004 with 2 micros. Only micro 1 is stored; micro 0 keeps its
    // default cosines.
    stored.W(0x10040002).W(0x10000).W(1).W(3).W(static_cast<u32>(-400)).F(0.1f).F(0.9f).F(0.2f).F(0.8f).W(2);
    stored.W(0x10004).W(60).W(0x10001).W(kMicroEnd);
    ASSERT_EQ(1u, stored.ReadInto(v1004));
    ASSERT_EQ(2u, v1004.microCount);
    EXPECT_EQ(3u, v1004.micros[1].targetMicro);
    EXPECT_EQ(-400, v1004.micros[1].m_microLevel);
    EXPECT_FLOAT_EQ(0.8f, v1004.micros[1].m_panCosOutside[1]);
    EXPECT_EQ(0u, v1004.micros[1].insertCount) << "insert type 2 stores no record here";
    EXPECT_FLOAT_EQ(0.04362f, v1004.micros[0].m_panCosInside[0]);
    EXPECT_EQ(60u, v1004.priority);
    EXPECT_NE(0u, v1004.flags & SLib::SoundData::kConverted);

    SLib::MicroConfigData v1007;
    MixDefinitionBytes list(big);
    // Here the words after the cosines are the micro's flags, 0x4, and an insert count of 2, where
    // version 0x1004 had a single insert type.
    list.W(0x10070001).W(0x10000).W(0).W(5).W(0).F(0.1f).F(0.9f).F(0.2f).F(0.8f).W(0x4).W(2);
    list.W(2).W(0).W(1).F(-0.5f).F(0.5f).F(-1.0f).F(1.0f);  // pan remap
    list.W(1).W(0).W(0).W(0).W(0).W(0);                      // directivity without curves
    list.W(kMicroEnd);
    ASSERT_EQ(1u, list.ReadInto(v1007));
    EXPECT_EQ(0x4u, v1007.micros[0].m_microFlags);
    ASSERT_EQ(2u, v1007.micros[0].insertCount);
    EXPECT_EQ(2u, v1007.micros[0].inserts[0]->kind);
    EXPECT_EQ(1u, static_cast<SLib::MicroPanRemapRecord*>(v1007.micros[0].inserts[0])->mode);
    EXPECT_EQ(1u, v1007.micros[0].inserts[1]->kind);
  }
  SLib::MicroConfigData newer, pastTable;
  // Version 0x1009 is refused outright; the second record names micro 1 while its table holds only
  // micro 0.
  EXPECT_EQ(0u, MixDefinitionBytes().W(0x10090000).W(kMicroEnd).ReadInto(newer));
  EXPECT_EQ(0u, MixDefinitionBytes().W(0x10080001).W(0x10000).W(1).W(0).W(kMicroEnd).ReadInto(pastTable));
}

}  // namespace
