/*
 * Reads the records nested in mixes and micro configurations one at a time, namely group
 * modifiers, inserts, ducking and the newer group record, and then uses what was read.
 * MixRecordBytes turns a list of words into a stream in either byte order, and its Left shows how
 * far the reader went, so the length taken can be checked beside the values. The curve test runs
 * on a fixture with a loading service that logs requested keys and counts uses, so requests,
 * sharing and release are compared with exact numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/data/effectparams.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/mixrecords.h"
#include "tools/pack/packwriter.h"

namespace {

// Words of a record in one byte order; f marks a float.
struct MixWord {
  u32 bits;
  static MixWord F(f32 v) {
    MixWord w;
    // Copying the bytes keeps the float's exact bit pattern; a cast would turn 0.5 into 0.
    std::memcpy(&w.bits, &v, 4);
    return w;
  }
};

class MixRecordBytes {
 public:
  MixRecordBytes(const std::vector<MixWord>& words, bool big) {
    pack::OrderedBytes out;
    out.big = big;
    for (const MixWord& w : words) out.U32(w.bits);
    // The bytes move into the member before the stream gets a pointer to them. The members are
    // declared in the order bytes, stream, reader, so that the bytes are destroyed last.
    m_Bytes = std::move(out.data);
    m_Stream = std::make_unique<MemoryStream>(m_Bytes.data(), static_cast<u32>(m_Bytes.size()));
    m_Reader.Init(m_Stream.get(), big);
  }
  StreamReader& Reader() { return m_Reader; }
  u32 Left() const { return static_cast<u32>(m_Bytes.size()) - m_Stream->Tell(); }

 private:
  std::vector<u8> m_Bytes;
  std::unique_ptr<MemoryStream> m_Stream;
  StreamReader m_Reader;
};

TEST(MixRecords, GroupModifiersByVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    SLib::LowPassModifier lowPass;
    // The stored 12000 is consumed, as the 0 bytes left show, but version 0 does not use it.
    MixRecordBytes old({{0}, {12000}}, big);
    ASSERT_EQ(1u, lowPass.Read(old.Reader()));
    EXPECT_EQ(5000u, lowPass.cutoff) << "version 0 always gives 5000 Hz";
    EXPECT_EQ(0u, old.Left());
    MixRecordBytes newer({{1}, {12000}}, big);
    ASSERT_EQ(1u, lowPass.Read(newer.Reader()));
    EXPECT_EQ(12000u, lowPass.cutoff);

    SLib::PanRangeModifier range;
    MixRecordBytes empty({{0}, {99}}, big);
    ASSERT_EQ(1u, range.Read(empty.Reader()));
    EXPECT_EQ(4u, empty.Left()) << "version 0 stores nothing after its version";
    EXPECT_FLOAT_EQ(1.0f, range.strength[1]);
    EXPECT_FLOAT_EQ(-1.0f, range.minimum[0]);
    EXPECT_FLOAT_EQ(1.0f, range.maximum[1]);
    MixRecordBytes stored({{2}, MixWord::F(0.5f), MixWord::F(0.6f), MixWord::F(-0.2f), MixWord::F(-0.3f),
                           MixWord::F(0.2f), MixWord::F(0.3f)},
                          big);
    ASSERT_EQ(1u, range.Read(stored.Reader()));
    EXPECT_FLOAT_EQ(0.6f, range.strength[1]);
    EXPECT_FLOAT_EQ(-0.2f, range.minimum[0]);
    EXPECT_FLOAT_EQ(0.3f, range.maximum[1]);
    std::unique_ptr<SLib::GroupModifier> copy(SLib::CloneGroupModifier(&range));
    ASSERT_NE(nullptr, copy);
    EXPECT_FLOAT_EQ(-0.3f, static_cast<SLib::PanRangeModifier*>(copy.get())->minimum[1]);
    // Clear brings back the defaults, so a strength returns to 1 and not to 0.
    range.Clear();
    EXPECT_FLOAT_EQ(1.0f, range.strength[0]);

    SLib::DistanceScalingModifier scaling;
    // Four reals are needed here and one is present, so the read runs out and returns 0.
    MixRecordBytes cut({{1}, MixWord::F(2.0f)}, big);
    EXPECT_EQ(0u, scaling.Read(cut.Reader())) << "a record cut short";
  }
  EXPECT_EQ(nullptr, SLib::CreateGroupModifier(4));
}

TEST(MixRecords, DistanceScalingMovesTowardTheScaledDistancesByTheAmount) {
  SLib::DistanceScalingModifier scaling;
  scaling.nearScale = 2.0f;
  scaling.farRangeScale = 0.5f;
  scaling.cutoffRangeScale = 3.0f;
  scaling.rolloffScale = 3.0f;
  scaling.amount = 0.5f;
  f32 n = 10.0f, f = 30.0f, c = 40.0f, rolloff = 0.0f;
  // Widths come from the old distances and bases from the new ones: the far range is 30 - 10, but
  // it is laid out from the scaled near of 20. Roll-off ends at 2, half-way from 1 to the scale of
  // 3, so the incoming 0 plays no part.
  scaling.Apply(&n, &f, &c, &rolloff);
  // Scaled: near 20, far (30 - 10) * 0.5 + 20 = 30, cut-off (40 - 30) * 3 + 30 = 60; half-way there.
  EXPECT_FLOAT_EQ(15.0f, n);
  EXPECT_FLOAT_EQ(30.0f, f);
  EXPECT_FLOAT_EQ(50.0f, c);
  EXPECT_FLOAT_EQ(2.0f, rolloff);
  // A negative cut-off is left as it is, with no range computed from it.
  f32 negative = -1.0f;
  scaling.Apply(&n, &f, &negative, &rolloff);
  EXPECT_FLOAT_EQ(-1.0f, negative);
}

TEST(MixRecords, PanRemapRescalesOrClamps) {
  SLib::MicroPanRemapRecord remap;
  MixRecordBytes record({{0}, {0}, MixWord::F(0.0f), MixWord::F(1.0f), MixWord::F(-0.5f), MixWord::F(0.5f)}, true);
  // The second argument of Read says whether the record starts with a version word. Here it does,
  // and the mode, the x range and the y range follow.
  ASSERT_EQ(1u, remap.Read(record.Reader(), true));
  EXPECT_EQ(0u, record.Left());
  // Mode 0 maps -1..1 linearly onto the range, so a y of 1 becomes 0.5 and an x of 0 becomes 0.5.
  // Mode 1 clamps, so 0.9 becomes 0.5 while 0.25 stays. Mode 7, which is neither, changes nothing.
  const struct {
    u32 mode;
    f32 x, y, expectX, expectY;
  } cases[] = {
      {0, -1.0f, -1.0f, 0.0f, -0.5f}, {0, 1.0f, 1.0f, 1.0f, 0.5f}, {0, 0.0f, 0.0f, 0.5f, 0.0f},
      {1, -1.0f, 0.9f, 0.0f, 0.5f},   {1, 0.25f, 0.0f, 0.25f, 0.0f}, {7, -1.0f, 0.9f, -1.0f, 0.9f},
  };
  for (const auto& c : cases) {
    remap.mode = c.mode;
    f32 x = c.x, y = c.y;
    remap.Remap(&x, &y);
    EXPECT_FLOAT_EQ(c.expectX, x) << c.mode << " " << c.x;
    EXPECT_FLOAT_EQ(c.expectY, y) << c.mode << " " << c.y;
  }
  // Copied from an insert of another kind, the ranges are zeroed.
  SLib::MicroDirectivityRecord directivity;
  remap.CopyFrom(directivity);
  EXPECT_FLOAT_EQ(0.0f, remap.xMax);
}

// Directivity curves are requested when their keys are not 0 and shared by copies; older
// records have no version word; ducking reads version 0 only, the ramp time before its target.
class MixRecordCurves : public testing::Test {
 protected:
  // Logs each key, even 0, and gives out its curve only for kCurveKey, counting one use each time.
  // Other keys leave 0 in the output.
  class CurveLoading final : public UseCountingPreloader<NullPreloader> {
   public:
    s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
      requests.push_back(key);
      if (!output) return 0;
      *output = 0;
      if (key == kCurveKey) {
        *output = Keel::ToRef32(&curve);
        ++uses[&curve];
      }
      return 0;
    }
    std::vector<u32> requests;
    alignas(8) u8 curve[64] = {};
  };
  static constexpr u32 kCurveKey = 0x77;

  void SetUp() override {
    m_Saved = loa::GetInterface();
    loa::SetInterface(&loading);
    loading.uses[&loading.curve] = 1;  // the test's own use: never the last one released
  }
  void TearDown() override { loa::SetInterface(m_Saved); }

  CurveLoading loading;

 private:
  loa::Interface* m_Saved = nullptr;
};

TEST_F(MixRecordCurves, DirectivityAndDucking) {
  {
    // The inner block ends before the final count is checked, so that the record and its copy are
    // destroyed by then.
    SLib::MicroDirectivityRecord old;
    MixRecordBytes record({{0}, {kCurveKey}, {0}, {kCurveKey}}, false);
    ASSERT_EQ(1u, old.Read(record.Reader(), false));
    EXPECT_EQ(0u, record.Left());
    EXPECT_EQ(std::vector<u32>({kCurveKey, kCurveKey}), loading.requests) << "keys of 0 are not requested";
    // One use belongs to the fixture and two to the record's keys, giving 3. The clone adds two
    // more, and clearing the clone takes them away again.
    EXPECT_EQ(3, loading.uses[&loading.curve]);
    std::unique_ptr<SLib::MicroInsert> copy(SLib::CloneMicroInsert(&old));
    EXPECT_EQ(5, loading.uses[&loading.curve]);
    EXPECT_EQ(old.cutoffByAngle, static_cast<SLib::MicroDirectivityRecord*>(copy.get())->cutoffByAngle);
    copy->CopyFrom(SLib::MicroPanRemapRecord());
    EXPECT_EQ(3, loading.uses[&loading.curve]) << "copied from another kind, it clears";
  }
  EXPECT_EQ(1, loading.uses[&loading.curve]) << "every use given back";

  loading.requests.clear();
  SLib::DuckingDef ducking;
  MixRecordBytes refused({{1}, {0}}, false);
  EXPECT_EQ(0u, ducking.Read(refused.Reader()));
  EXPECT_EQ(4u, refused.Left()) << "nothing read after the version";
  EXPECT_EQ(2u, ducking.endRule);
  MixRecordBytes record({{0}, {1}, {1}, {3}, MixWord::F(0.5f), MixWord::F(2.0f), MixWord::F(-6.0f), {0}}, true);
  ASSERT_EQ(1u, ducking.Read(record.Reader()));
  EXPECT_EQ(3u, ducking.inputSelector);
  EXPECT_FLOAT_EQ(2.0f, ducking.rampTime);
  EXPECT_FLOAT_EQ(-6.0f, ducking.rampTarget);
  EXPECT_EQ(std::vector<u32>({0u}), loading.requests) << "the key goes to the loading service even when 0";
}

// The newer group record: id, output, level, modifiers by kind (the effect modifier with its
// compressor's chunk stream), the present aux sends and, from version 1, the state word.
TEST(MixRecords, GroupRecordsWithModifiersAndAuxSends) {
  for (bool big : {false, true}) {
    SLib::GroupDef group;
    // The head is version 1, id 7, output 2, level -300 and 3 modifiers. The effect modifier holds
    // a whole chunk stream with its own end tag, so the distance scaling behind it is found only
    // if that tag was consumed. Each of the four aux slots has a presence word, and a record
    // follows only where it is 1.
    MixRecordBytes record({{1}, {7}, {2}, {static_cast<u32>(-300)}, {3},
                           {1}, {0}, {9000},                                   // low-pass, version 0
                           {3}, {0}, {43690}, {0}, MixWord::F(-20.0f), MixWord::F(6.0f), MixWord::F(1.0f),
                           MixWord::F(2.0f), MixWord::F(0.5f), MixWord::F(3.0f), {static_cast<u32>(-100)},
                           {0xFFFFFFFF},                                       // effect, version 0
                           {2}, {1}, MixWord::F(2.0f), MixWord::F(1.0f), MixWord::F(1.0f), MixWord::F(1.0f),
                           {0}, {1}, {2}, {3}, {static_cast<u32>(-600)}, {0},  // slot 1 only
                           {0}, {0}, {4}},
                          big);
    ASSERT_EQ(1u, group.Read(record.Reader())) << big;
    EXPECT_EQ(0u, record.Left());
    EXPECT_EQ(7u, group.mu_GroupId);
    EXPECT_EQ(-300, group.mi_GroupLevel);
    ASSERT_EQ(3u, group.mi_InsertCount);
    // 9000 was stored, but a low-pass of version 0 gives 5000.
    EXPECT_EQ(5000u, static_cast<SLib::LowPassModifier*>(group.modifiers[0])->cutoff);
    auto* effect = static_cast<SLib::EffectModifier*>(group.modifiers[1]);
    ASSERT_NE(nullptr, effect->effect);
    EXPECT_FLOAT_EQ(-20.0f, effect->effect->block.threshold);
    EXPECT_EQ(-100, effect->effect->GetLevel());
    EXPECT_FLOAT_EQ(2.0f, static_cast<SLib::DistanceScalingModifier*>(group.modifiers[2])->nearScale);
    EXPECT_EQ(nullptr, group.auxSends[0]);
    ASSERT_NE(nullptr, group.auxSends[1]);
    EXPECT_EQ(-600, group.auxSends[1]->level);
    EXPECT_EQ(4u, group.state);
  }
  SLib::GroupDef unknown;
  MixRecordBytes record({{0}, {1}, {0}, {0}, {1}, {9}, {0}, {0}, {0}, {0}, {0}}, false);
  EXPECT_EQ(0u, unknown.Read(record.Reader())) << "a modifier kind without a record length";
}

}  // namespace
