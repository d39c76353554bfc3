/*
 * Tests how a particle model gets its defaults, is read from bytes, baked and released. PamBody
 * writes a standalone body for a chosen version in the order the reader consumes it, and ReadBoth
 * passes it through the reader in both byte orders before handing the model to a check. Models
 * embedded in another stream have their own writer and reader. The loading service and the file
 * service are global, so the fixture or the test installs them and takes them out again. The
 * default loader just records requests, which lets tests compare keys with the addresses of the
 * slots they were meant for.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/tests/rx3_pamtestwriter.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"

namespace {

// Records every request: key and the slot it would fill.
class PamTestLoader : public NullPreloader {
 public:
  // Leaves the slot unwritten. The recorded address points into the model being read, so it
  // identifies a slot only while that model exists.
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requests.push_back({key, output});
    return 0;
  }
  struct Req {
    u32 key;
    u32* slot;
  };
  std::vector<Req> requests;
};

struct PamRecordSpec {
  f32 lifeMax = 1.0f;
  // Three different values, so a swapped read shows up. The third is written from version 4 on.
  f32 triple1[3] = {3, 4, 5};
};

// The defaults describe a version 19 body without records; version 20 is refused. A test changes
// just the fields it is about.
struct PamSpec {
  u32 v = 19;
  u32 flags = 0;
  // Written in all versions, but the test for version 11 is the one that expects it to become the
  // burst size.
  u32 oldBurst = 0;
  f32 angleMin = 0.25f, angleMax = 0.5f;
  f32 radiusMin = 0.0f;
  u8 shapeCode = 0;
  u8 renderCode = 0;
  u8 renderFamily = 0;
  u32 numOlds = 2;
  u32 modelCurveKeys[12] = {};
  u32 visualKey = 0;
  // The length must suit shapeCode: three words for code 0, ten for the box, none for code 10. A
  // wrong length shifts everything after it.
  std::vector<f32> shape = {0, 0, 0};  // words of the shape block as written
  std::vector<PamRecordSpec> records;
  // Written from version 16 on. One point means that no descriptor follows.
  u8 emitterPoints = 1;
  // When not zero, replaces the stored count without adding records, which makes a body that
  // promises more than it holds.
  u32 recordCountOverride = 0;
};

// The order of the writes is the format. Each version condition has to match the reader's, because
// one byte too many or too few moves all later fields.
std::vector<u8> PamBody(const PamSpec& s, bool big) {
  PamWriter w;
  w.big = big;
  const u32 v = s.v;
  w.U32(v);
  w.U32(s.flags);
  w.Fill(10);  // bounds
  w.U32(s.oldBurst);
  w.F32(30.0f);  // per second
  w.F32(0.0f);
  w.U32(0);
  w.F32(5.0f);  // life time
  // Versions before 12 end this part with the Fill in the else branch; version 11 alone puts one
  // byte in front of it.
  if (v == 11) w.U8(0);
  if (v >= 12) {
    w.U8(1);
    w.U16(3);
    w.U16(4);
    w.F32(0.0f);
    w.F32(1.0f);
  } else {
    w.Fill(1);
  }
  if (v >= 3) w.F32(0.0f);
  // This condition is closed at both ends: versions 4 to 12 carry the value, 3 and 13 do not.
  if (v >= 4 && v < 13) w.Fill(1);
  if (v >= 4) w.F32(30.0f);
  for (f32 f : {1.0f, 1.0f, 0.0f, 0.0f, s.angleMin, s.angleMax}) w.F32(f);
  // Without these values, in version 3, the reader is expected to copy angleMin and angleMax into
  // angle2 and angle3.
  if (v >= 4) w.Fill(4);
  w.Fill(2);
  if (v >= 9) w.Fill(6 + 6 + 4 + 1 + 1);
  w.F32(s.radiusMin);
  w.Fill(6 + 2);
  w.U8(s.shapeCode);
  w.U8(14);
  w.U8(s.renderCode);
  if (v >= 17) w.U32(0);
  // Before version 5 there is no family value, so the reader has to derive it from the render
  // code.
  if (v >= 5) {
    w.U8(s.renderFamily);
    w.U32(0x014E4231);
  }
  if (v >= 19) w.U32(0);
  if (v >= 2) w.U8(0);
  w.F32(0.0f);
  w.Fill(v >= 2 ? 3 : 2);
  w.F32(1.0f);
  if (v >= 6) w.Fill(3);
  w.U32(48);
  w.F32(100.0f);
  w.F32(0.0f);
  w.U32(0);
  w.U32(s.numOlds);
  w.F32(0.0f);
  w.U16(0);
  w.U16(0);
  w.Fill(3);
  if (v >= 2) w.Fill(2);
  w.Fill(3);  // geometry, its type, multi-material
  // From version 18 a presence byte says whether a key follows. Older versions store the key
  // itself, with 0 for none.
  if (v >= 18) {
    w.U8(s.visualKey ? 1 : 0);
    if (s.visualKey) w.U32(s.visualKey);
  } else {
    w.U32(s.visualKey);
  }
  // Keys go out in file order, which differs from the order of the model's slots;
  // ModelCurveKeysLandInTheirSlots holds the mapping.
  for (u32 k : s.modelCurveKeys) w.U32(k);
  w.Fill(9);
  if (v >= 1) w.Fill(1);
  if (v >= 14) w.Fill(1 + 4 + 4 + 1);
  if (v >= 15) w.Fill(1);
  for (f32 f : s.shape) w.F32(f);
  w.Fill(8 * 17);
  if (v >= 10) {
    w.Fill(4);
    w.U8(6);
    w.Fill(3 + 1 + 3 + 1 + 1);
  }
  if (v >= 7) w.Fill(4);
  if (v >= 8) {
    w.Fill(2);
    w.U16(0);
    w.Fill(1);
  }
  w.U32(s.recordCountOverride ? s.recordCountOverride : static_cast<u32>(s.records.size()));
  for (const PamRecordSpec& r : s.records) {
    w.U16(0);
    w.U16(0);
    w.F32(0.1f);
    w.F32(r.lifeMax);
    w.Fill(16, 0xFF000000);
    w.Fill(2);
    w.F32(r.triple1[0]);
    w.F32(r.triple1[1]);
    w.Fill(2);
    // The first two values of the triple stand earlier in the record; the third was added here, so
    // older bodies lack it.
    if (v >= 4) {
      w.F32(r.triple1[2]);
      w.F32(0.0f);
    }
    w.Fill(5);
    if (v >= 5) w.Fill(1);
    w.Fill(14);
    if (v < 14) w.Fill(4);
    // Writing pairs of shorts as one 32-bit word works because they are zero. With other values
    // the two halves would trade places between the byte orders.
    for (int i = 0; i < 5; ++i) w.U32(0);  // ten shorts
  }
  if (v >= 16) w.U8(s.emitterPoints);
  // Gives ReadBoth four known extra bytes, so a reader that runs too far can be noticed instead of
  // failing at the end of the data.
  w.U32(0xDEADBEEF);  // trailing bytes past the body
  return w.bytes;
}

// Installs the recording loader around each test. A test that swaps in another loader must put a
// valid one, or null, back before its own goes out of scope.
class RX3ParticleGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { loa::SetInterface(&m_Loader); }
  void TearDown() override { loa::SetInterface(nullptr); }

  // Reads the body in both byte orders; checks each with the callback.
  template <typename Check>
  void ReadBoth(const PamSpec& spec, Check check) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(big);
      std::vector<u8> data = PamBody(spec, big);
      MemoryStream stream(data.data(), static_cast<u32>(data.size()));
      StreamReader reader(&stream, big);
      DataFileHeader header;
      RX3_ParticleGenerator model;
      // A failed ASSERT returns from ReadBoth alone, so the calling test carries on with its next
      // case.
      ASSERT_TRUE(ReadParticleAnimationModel(model, reader, header));
      // The reader must stop exactly at the end of the body, four bytes before the end of the
      // data. This catches a version condition that disagrees with PamBody.
      EXPECT_EQ(stream.Tell() + 4, data.size());
      check(model);
      // The recorded slots belong to the model about to be destroyed, and the second byte order
      // must start with an empty list. The check has already seen the requests.
      m_Loader.requests.clear();
    }
  }

  PamTestLoader m_Loader;
};

TEST_F(RX3ParticleGeneratorTest, NewModelHoldsDefaults) {
  ParticleAnimationModel m;
  EXPECT_EQ(m.drawMask, 0x014E4231u);
  EXPECT_EQ(m.directionMode, 14u);
  EXPECT_EQ(m.collisionResponse, 6u);
  EXPECT_EQ(m.transferCapacity, 100u);
  EXPECT_EQ(m.nbPerSecInit, 20.0f);
  EXPECT_EQ(m.nbPerSec, 20.0f);
  EXPECT_EQ(m.burstPeriod, 1.0f);
  EXPECT_EQ(m.trailNumOlds, 2u);
  EXPECT_FLOAT_EQ(m.trailFixedFactor, 0.7f);
  EXPECT_EQ(m.metaDef, 48u);
  EXPECT_EQ(m.metaLevel, 100.0f);
  EXPECT_EQ(m.lodDistanceMin, 10.0f);
  EXPECT_EQ(m.lodDistanceMax, 30.0f);
  EXPECT_EQ(m.lodPercent, 50u);
  EXPECT_EQ(m.emitterPointCount, 1u);
  EXPECT_EQ(m.bounds.min, (mth::Vector3{-1, -1, -1}));
  EXPECT_EQ(m.bounds.max, (mth::Vector3{1, 1, 1}));
  EXPECT_EQ(m.innerShape.min, (mth::Vector3{0, 0, 0}));
  EXPECT_EQ(m.innerShape.max, (mth::Vector3{0, 0, 0}));
}

TEST_F(RX3ParticleGeneratorTest, RecordCountBurstPeriodAndVisualCount) {
  ParticleAnimationModel m;
  // Records made with true as the second argument start with zero life times and grey ramps.
  ASSERT_TRUE(m.SetRecordCount(3, true));
  ASSERT_EQ(m.phaseCount, 3u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(m.phases[i].lifeMin, 0.0f);
    EXPECT_EQ(m.phases[i].lifeMax, 0.0f);
    for (u32 k = 0; k < 8; ++k) {
      EXPECT_EQ(m.phases[i].rampA[k], 0xFF808080u);
      EXPECT_EQ(m.phases[i].rampB[k], 0xFF808080u);
    }
  }
  m.SetRecordCount(0, false);
  EXPECT_EQ(m.phases, nullptr);
  // Zero is replaced by 1e-9, but a negative period passes unchanged, so the setter does not clamp
  // to a range.
  m.SetBurstPeriod(0.0f);
  EXPECT_EQ(m.burstPeriod, 1e-9f);
  m.SetBurstPeriod(-2.0f);
  EXPECT_EQ(m.burstPeriod, -2.0f);
  ASSERT_TRUE(m.SetVisualCount(2));
  EXPECT_EQ(m.GetVisual(1), nullptr);
  ASSERT_TRUE(m.SetVisualCount(0));
  EXPECT_EQ(m.visuals, nullptr);
}

TEST_F(RX3ParticleGeneratorTest, ShapeCodeTable) {
  // Row = shape code, columns = kind and sub-kind. Code 5, for example, gives kind 2 with sub-kind
  // 1.
  const u32 expected[12][2] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {5, 0}, {6, 0}, {4, 0}};
  for (u32 code = 0; code < 12; ++code) {
    // 99 appears nowhere in the table, so an output that was not written fails the comparison.
    u32 kind = 99, sub = 99;
    MapEmitterShapeCode(code, kind, sub);
    EXPECT_EQ(kind, expected[code][0]) << code;
    EXPECT_EQ(sub, expected[code][1]) << code;
  }
  u32 kind = 7, sub = 8;
  // Code 12 is past the table and leaves both outputs alone, so the caller's starting values
  // decide the result.
  DecodeGenerationType(12, kind, sub);
  EXPECT_EQ(kind, 7u);
  EXPECT_EQ(sub, 8u);
}

TEST_F(RX3ParticleGeneratorTest, VersionElevenIsOneByteLongerThanTen) {
  PamSpec ten;
  ten.v = 10;
  PamSpec eleven;
  eleven.v = 11;
  EXPECT_EQ(PamBody(eleven, false).size(), PamBody(ten, false).size() + 1);
  // The 5.0 written as life time is expected in emitterLifeTime for version 11, but in
  // emitterLifeTimeInit for version 10.
  ReadBoth(eleven, [](RX3_ParticleGenerator& m) { EXPECT_EQ(m.emitterLifeTime, 5.0f); });
  ReadBoth(ten, [](RX3_ParticleGenerator& m) { EXPECT_EQ(m.emitterLifeTimeInit, 5.0f); });
}

TEST_F(RX3ParticleGeneratorTest, OldVersionsFillAnglesBurstsAndTriples) {
  PamSpec v3;
  v3.v = 3;
  ReadBoth(v3, [](RX3_ParticleGenerator& m) {
    EXPECT_EQ(m.angle2[0], 0.25f);
    EXPECT_EQ(m.angle2[1], 0.5f);
    EXPECT_EQ(m.angle3[0], 0.25f);
    EXPECT_EQ(m.angle3[1], 0.5f);
  });
  PamSpec v11;
  v11.v = 11;
  v11.flags = 0x1;
  v11.oldBurst = 12;
  // The old burst of 12 turns into a single burst with a period of 2.0, the larger of the two
  // lifeMax values, and flag bit 0x1 is cleared.
  v11.records = {{0.5f}, {2.0f}};
  ReadBoth(v11, [](RX3_ParticleGenerator& m) {
    EXPECT_EQ(m.emissionMode, 0u);
    EXPECT_EQ(m.burstSize, 12u);
    EXPECT_EQ(m.burstCount, 1u);
    EXPECT_EQ(m.burstPeriod, 2.0f);
    EXPECT_EQ(m.parFlags & 0x1u, 0u);
  });
  // Version 2 with render code 4: mesh particles, the triples' first value fills the rest.
  PamSpec v2;
  v2.v = 2;
  // With render code 4 the stored second value, 8, is dropped in favour of the first, 7, which
  // also fills the third.
  v2.renderCode = 4;
  v2.records = {{1.0f, {7, 8, 9}}};
  ReadBoth(v2, [](RX3_ParticleGenerator& m) {
    EXPECT_EQ(m.renderFamily, 2u);
    ASSERT_EQ(m.phaseCount, 1u);
    EXPECT_EQ(m.phases[0].triple1[1], 7.0f);
    EXPECT_EQ(m.phases[0].triple1[2], 7.0f);
  });
  // With render code 0 the stored 8 is kept, and the third value, which version 2 does not carry,
  // becomes 0.
  v2.renderCode = 0;
  ReadBoth(v2, [](RX3_ParticleGenerator& m) {
    EXPECT_EQ(m.phases[0].triple1[1], 8.0f);
    EXPECT_EQ(m.phases[0].triple1[2], 0.0f);
  });
}

TEST_F(RX3ParticleGeneratorTest, TrailCountIsClampedAndOnePointReadsNoDescriptor) {
  // Pairs of stored and expected count: 0 is raised to 2, 1000 is cut to 255, and 40 lies within
  // the range and stays.
  for (auto [stored, read] : {std::pair<u32, u32>{0, 2}, {1000, 255}, {40, 40}}) {
    PamSpec s;
    s.numOlds = stored;
    ReadBoth(s, [read = read](RX3_ParticleGenerator& m) {
      EXPECT_EQ(m.trailNumOlds, read);
      EXPECT_EQ(m.emitterPoints, nullptr);
    });
  }
}

TEST_F(RX3ParticleGeneratorTest, ShapeBlock) {
  PamSpec box;
  box.shapeCode = 1;
  // The inner box is the outer one scaled by this: corners at -2 and 2 times 0.5 give -1 and 1.
  // The centre (1, 1, 1) is kept separately and does not move the corners.
  box.radiusMin = 0.5f;
  box.shape = {-2, -2, -2, 2, 2, 2, 1, 1, 1, 0};
  ReadBoth(box, [](RX3_ParticleGenerator& m) {
    EXPECT_EQ(m.shapeKind, 1u);
    EXPECT_EQ(m.innerShape.min, (mth::Vector3{-1, -1, -1}));
    EXPECT_EQ(m.innerShape.max, (mth::Vector3{1, 1, 1}));
    EXPECT_EQ(m.innerShape.center, (mth::Vector3{1, 1, 1}));
    EXPECT_EQ(m.boxInnerScale, 0.5f);
  });
  PamSpec none;
  // Code 10 maps to kind 6, which has no shape words; the read goes straight on to the next field.
  none.shapeCode = 10;
  none.shape = {};
  ReadBoth(none, [](RX3_ParticleGenerator& m) { EXPECT_EQ(m.shapeKind, 6u); });
  PamSpec beyond;
  // One past the last known code. The kind stays at 0, so the block is read as that kind's
  // three-word centre.
  beyond.shapeCode = 12;
  beyond.shape = {4, 5, 6};
  ReadBoth(beyond, [](RX3_ParticleGenerator& m) {
    EXPECT_EQ(m.shapeKind, 0u);
    EXPECT_EQ(m.outerShape.center, (mth::Vector3{4, 5, 6}));
  });
}

TEST_F(RX3ParticleGeneratorTest, ModelCurveKeysLandInTheirSlots) {
  PamSpec s;
  for (u32 i = 0; i < 12; ++i) s.modelCurveKeys[i] = 0x100 + i;
  s.modelCurveKeys[11] = 0;  // a null key requests nothing
  ReadBoth(s, [this](RX3_ParticleGenerator& m) {
    // Slot numbers count from 1, hence the - 1 below. The first key, 0x100, belongs to slot 7 and
    // so lands in curves[6].
    const u32 slots[12] = {7, 8, 9, 1, 2, 6, 4, 5, 3, 10, 11, 12};
    // Looking requests up by slot address makes the test independent of the order in which they
    // were made.
    std::map<u32*, u32> bySlot;
    for (const auto& r : m_Loader.requests) bySlot[r.slot] = r.key;
    for (u32 i = 0; i < 11; ++i) EXPECT_EQ(bySlot[&m.curves[slots[i] - 1]], 0x100 + i) << i;
    // Uses count because operator[] would insert the slot it looks for.
    EXPECT_EQ(bySlot.count(&m.curves[11]), 0u);
  });
}

TEST_F(RX3ParticleGeneratorTest, RefusesBadBodies) {
  auto refused = [](std::vector<u8> data) {
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    RX3_ParticleGenerator model;
    return !ReadParticleAnimationModel(model, reader, header);
  };
  PamSpec tooNew;
  tooNew.v = 20;
  EXPECT_TRUE(refused(PamBody(tooNew, false)));
  PamSpec hugeCount;
  // Claims 268,435,456 records while none are written, so the read must fail rather than trust the
  // count.
  hugeCount.recordCountOverride = 0x10000000;
  EXPECT_TRUE(refused(PamBody(hugeCount, false)));
  PamSpec fine;
  fine.records = {{1.0f}};
  std::vector<u8> whole = PamBody(fine, false);
  EXPECT_FALSE(refused(whole));
  // Takes away the four trailing bytes and the emitter point byte, and ends inside the only
  // record.
  whole.resize(whole.size() - 30);
  EXPECT_TRUE(refused(whole));
  EXPECT_TRUE(m_Loader.requests.empty());
}

TEST_F(RX3ParticleGeneratorTest, LoaderOpensChecksAndBakes) {
  FakeBigFiles files;
  big::SetInterface(&files);
  EXPECT_EQ(LoadParticleGenerator(0x55), nullptr);  // not openable
  // The size of a full header, but all zero, so the file opens and is then turned down for what
  // the header says.
  files.files[0x56] = std::vector<u8>(DataFileHeader::kSize, 0);  // empty header
  EXPECT_EQ(LoadParticleGenerator(0x56), nullptr);
  PamSpec s;
  s.records = {{1.0f}};
  std::vector<u8> body = PamBody(s, false);
  // Puts a header in front of the same body. The two files made with it differ in the tag alone,
  // so the first one's refusal comes from the tag.
  auto withHeader = [&](const char* tag) {
    PamWriter w;
    w.U32(0);
    w.U32(static_cast<u32>(body.size()));
    w.Fill(3);
    w.U32(ResourceTag(tag));
    w.U32(10);
    w.U32(0);
    w.bytes.insert(w.bytes.end(), body.begin(), body.end());
    return w.bytes;
  };
  files.files[0x57] = withHeader("CUR_");
  EXPECT_EQ(LoadParticleGenerator(0x57), nullptr);
  files.files[0x58] = withHeader("PAM_");
  RX3_ParticleGenerator* m = LoadParticleGenerator(0x58);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->phaseCount, 1u);
  // Loading also bakes the records; the caller need not do it.
  EXPECT_NE(m->phases[0].bakedTable, nullptr);
  // The refused loads must give back their files too.
  EXPECT_EQ(files.opened, files.released);
  // The model is released with no loading service installed, so the recording loader plays no part
  // in it.
  loa::SetInterface(nullptr);
  m->Release();
  big::SetInterface(nullptr);
}

TEST_F(RX3ParticleGeneratorTest, BakesSamplesAndMapping) {
  // Keys run from 0 to 1 on both axes. The curve's own minimum and maximum stretch them to x from
  // 2 to 6 and y from 10 to 20.
  mth::CurveKey keys[2] = {{0.0f, 0.0f, 0, 0, mth::Curve::kLinear}, {1.0f, 1.0f, 0, 0, mth::Curve::kLinear}};
  mth::Curve source{};
  source.minX = 2.0f;
  source.maxX = 6.0f;
  source.minY = 10.0f;
  source.maxY = 20.0f;
  source.keyCount = 2;
  source.keys = keys;
  source.flags = mth::Curve::kWrap;
  // The phase releases what its slots hold, so it gets a clone and not the object on the stack.
  mth::Curve* curve = mth::Curve::Clone(&source);
  ASSERT_NE(curve, nullptr);
  RX3_ParticlePhase phase;
  phase.Clear();
  phase.curves[4] = Keel::ToRef32(curve);
  phase.Bake();
  ASSERT_NE(phase.bakedTable, nullptr);
  // A slot without a curve has a null pointer, while a filled one points to the table entry of the
  // same index.
  EXPECT_EQ(phase.baked[0], nullptr);
  ASSERT_EQ(phase.baked[4], &phase.bakedTable[4]);
  const RX3_BakedCurve& b = *phase.baked[4];
  // Eight samples cover the curve with both ends included, so they are 1/7 apart and the span is
  // 7, not 8.
  for (u32 i = 0; i < 8; ++i)
    EXPECT_FLOAT_EQ(b.samples[i], 10.0f + mth::Curve::EvaluateSpline(curve, static_cast<f32>(i) / 7.0f) * 10.0f);
  // The repeated last sample gives index 7 a right-hand neighbour to blend with.
  EXPECT_EQ(b.samples[8], b.samples[7]);
  EXPECT_EQ(b.wrapSign, 1.0f);
  // Offset and scale map x onto 0 to 1: scale is 1 / (6 - 2) = 0.25 and offset is -2 / 4 = -0.5.
  // For x = 4 this gives 4 * 0.25 - 0.5 = 0.5.
  EXPECT_FLOAT_EQ(b.offset, -0.5f);
  EXPECT_FLOAT_EQ(b.scale, 0.25f);
  // Entry 0 has no curve, yet its span is set as well.
  EXPECT_EQ(phase.bakedTable[0].sampleSpan, 7.0f);
  loa::SetInterface(nullptr);
  phase.Release();  // releases the curve
  EXPECT_EQ(phase.curves[4], 0u);
}

TEST_F(RX3ParticleGeneratorTest, EmbeddedFormByVersion) {
  for (bool big : {false, true}) {
    for (u32 v : {42u, 43u, 44u, 45u, 46u}) {
      // Adds 1000 for big-endian data, so a failure marked 1044 means version 44 in that byte
      // order.
      SCOPED_TRACE(v + (big ? 1000 : 0));
      PamEmbeddedSpec spec;
      spec.v = v;
      std::vector<u8> data = PamEmbeddedBody(spec, big);
      MemoryStream stream(data.data(), static_cast<u32>(data.size()));
      StreamReader reader(&stream, big);
      RX3_EmbeddedModelExtras extras;
      RX3_ParticleGenerator* m = ReadEmbeddedParticleModel(reader, v, nullptr, &extras);
      ASSERT_NE(m, nullptr);
      // The embedded writer's data has to be used up to the last byte, with no trailing bytes
      // allowed for.
      EXPECT_EQ(stream.Tell(), data.size());
      EXPECT_EQ(extras.rayCastKey, 0xCAFEu);
      EXPECT_EQ(extras.drawOrder, 9u);
      EXPECT_EQ(extras.rawByte, 0x5Au);
      // The versions differ in steps: the first shorts are stored from 43, the pivot from 44 and
      // the draw mask from 45.
      EXPECT_EQ(extras.hasDrawMask, v >= 45);
      EXPECT_EQ(m->localPivot.x, v >= 44 ? 0.25f : 0.0f);
      EXPECT_EQ(m->renderFamily, 2u);
      EXPECT_EQ(m->emitterLifeTime, 7.0f);
      EXPECT_EQ(m->emitterLifeTimeInit, 0.0f);
      EXPECT_EQ(m->trailNumOlds, 2u);
      EXPECT_EQ(m->emissionMode, 1u);
      EXPECT_EQ(m->boxInnerScale, 0.0f);
      EXPECT_EQ(m->innerShape.min, (mth::Vector3{-1, -1, -1}));
      EXPECT_EQ(m->visualCount, 0u);
      EXPECT_EQ(m->multiMaterial, 0u);
      ASSERT_EQ(m->phaseCount, 1u);
      EXPECT_EQ(m->phases[0].lifeMax, 1.5f);
      // Version 42 has no stored values for these two and is expected to fall back to 0 and 1. The
      // last two shorts are the same in all five versions.
      const u16 first = v == 42 ? 0 : 20, second = v == 42 ? 1 : 21;
      EXPECT_EQ(m->phases[0].shorts[0], first);
      EXPECT_EQ(m->phases[0].shorts[1], second);
      EXPECT_EQ(m->phases[0].shorts[8], 30u);
      EXPECT_EQ(m->phases[0].shorts[9], 31u);
      // The caller owns the returned model.
      delete m;
    }
  }
}

TEST_F(RX3ParticleGeneratorTest, EmbeddedFormRequestsKeysAndRefusesShortOrHugeData) {
  PamEmbeddedSpec spec;
  spec.visKey = 0x91;
  spec.matKey = 0x92;
  // The embedded reader has the same upper limit of 255 as the standalone one.
  spec.numOlds = 1000;
  std::vector<u8> data = PamEmbeddedBody(spec, false);
  {
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    StreamReader reader(&stream, false);
    // The extras argument is optional and left out here.
    RX3_ParticleGenerator* m = ReadEmbeddedParticleModel(reader, 45, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->trailNumOlds, 255u);
    EXPECT_EQ(m->visualCount, 1u);
    std::map<u32*, u32> bySlot;
    for (const auto& r : m_Loader.requests) bySlot[r.slot] = r.key;
    EXPECT_EQ(bySlot[&m->visuals[0]], 0x91u);
    EXPECT_EQ(bySlot[&m->multiMaterial], 0x92u);
    // Both slots are zeroed so that the destructor finds them empty.
    m->visuals[0] = 0;
    m->multiMaterial = 0;
    delete m;
  }
  // Drops the requests of the good read, so the final check covers just the two refused bodies.
  // Both still contain nonzero keys, so an empty list shows that a failed read asks for nothing.
  m_Loader.requests.clear();
  std::vector<u8> cut(data.begin(), data.end() - 8);
  MemoryStream stream(cut.data(), static_cast<u32>(cut.size()));
  StreamReader reader(&stream, false);
  EXPECT_EQ(ReadEmbeddedParticleModel(reader, 45, nullptr), nullptr);
  // Claims 16,777,216 records in a body of ordinary size.
  spec.countOverride = 0x01000000;
  std::vector<u8> huge = PamEmbeddedBody(spec, false);
  MemoryStream hugeStream(huge.data(), static_cast<u32>(huge.size()));
  StreamReader hugeReader(&hugeStream, false);
  EXPECT_EQ(ReadEmbeddedParticleModel(hugeReader, 45, nullptr), nullptr);
  EXPECT_TRUE(m_Loader.requests.empty());
}

// Counts its releases, then frees itself.
class PamCountedVisual : public RX3_Visual {
 public:
  // The counter belongs to the test and must outlive the visual.
  explicit PamCountedVisual(int* released) : m_Released(released) {}
  RX3_VisualTemplate* GetTemplate() const override { return nullptr; }
  u32 ComputeVertexFormat() override { return 0; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 0; }
  void Release() override {
    // Must come before the delete, since m_Released is a member of the object being freed.
    ++*m_Released;
    delete this;
  }

 private:
  int* m_Released;
};

// A loading service that counts the last uses it is told about, by object.
class PamReleaseLoader : public NullPreloader {
 public:
  bool Release(void* object) override {
    ++released[object];
    return true;
  }
  std::map<void*, int> released;
};

TEST_F(RX3ParticleGeneratorTest, LastReleaseReleasesEverythingHeld) {
  PamReleaseLoader loader;
  // Replaces the fixture's loader so that releases can be counted by object address.
  loa::SetInterface(&loader);
  mth::Curve source{};
  source.maxX = 1.0f;
  // Makes a separate clone for each slot, so the expected total is simply the number of slots.
  auto curve = [&] { return Keel::ToRef32(mth::Curve::Clone(&source)); };
  auto* model = new ParticleAnimationModel();
  ASSERT_TRUE(model->SetRecordCount(2, true));
  for (u32 r = 0; r < 2; ++r)
    for (u32& slot : model->phases[r].curves) slot = curve();
  for (u32& slot : model->transferCurves) slot = curve();
  model->curve0 = curve();
  for (u32& slot : model->curves) slot = curve();
  int visualsReleased = 0;
  ASSERT_TRUE(model->SetVisualCount(2));
  model->visuals[0] = Keel::ToRef32(new PamCountedVisual(&visualsReleased));
  model->visuals[1] = Keel::ToRef32(new PamCountedVisual(&visualsReleased));
  model->genGeometry = Keel::ToRef32(new PamCountedVisual(&visualsReleased));
  auto* mm = new RX3_MultiMaterial();
  model->multiMaterial = Keel::ToRef32(mm);
  auto* texture = new RX3_Texture();
  model->texture = Keel::ToRef32(texture);
  model->Prepare();  // bakes both records
  // Index 21 is the last of a record's 22 curve slots, and this is the second record, so baking
  // reached the end of both.
  EXPECT_NE(model->phases[1].baked[21], nullptr);
  // Starts the counts afresh, so they cover the model's final release and nothing from the setup.
  loader.released.clear();
  model->Release();
  // 44 record curves, 4 transfer curves, curve 0 and 12 model curves, then the model's own use.
  int curveReleases = 0;
  // The objects may be freed by now, so the pointers are compared as addresses and not followed.
  for (const auto& [object, count] : loader.released)
    if (object != mm && object != texture && object != model) curveReleases += count;
  EXPECT_EQ(curveReleases, 44 + 4 + 1 + 12);
  // Two visuals and the geometry count themselves. Had they been reported to the loader, they
  // would have raised the curve total above 61.
  EXPECT_EQ(visualsReleased, 3);
  EXPECT_EQ(loader.released[mm], 1);
  EXPECT_EQ(loader.released[texture], 1);
  EXPECT_EQ(loader.released[model], 1);
  // The local loader is about to go out of scope, so the global pointer must not keep its address.
  loa::SetInterface(&m_Loader);
}

}  // namespace
