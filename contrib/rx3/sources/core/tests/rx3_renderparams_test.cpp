/*
 * Checks that render parameter blocks and their fog, HDR and post-process records load properly at
 * different stored versions, and that blending, curve accumulation and copying give the expected
 * values and use counts. Most loading tests take the same path: fill a record, write it at a
 * chosen version, read it back through Read, then compare the members and the number of bytes
 * consumed. The fixture installs a recording loader as the global loading interface around each
 * test, so texture requests and reference counts can be inspected. An object starts with one use
 * when it is registered, and that use has to be given up by the test or by a record that takes it
 * over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderparamswriter.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"

namespace {

using Bytes = std::vector<u8>;

// A loading service that records requests and keeps use counts and keys by object.
class RenderParamsLoader : public NullPreloader {
 public:
  // A nonzero key leaves *output untouched, so a requested texture does not appear in the record;
  // tests look at the recorded key instead.
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requests.push_back(key);
    if (output && key == 0) *output = 0;
    return 0;
  }
  // The count starts at one, standing for the use held by whoever registered the object.
  void Register(u32 key, void* object) override {
    keys[object] = key;
    uses[object] = 1;
  }
  // addRefs counts each call, even for an object that was not registered, so a test can prove that
  // no call was made at all.
  void AddRef(void* object) override {
    ++addRefs;
    if (uses.count(object)) ++uses[object];
  }
  // Answers true when the last use goes, and also for an object it does not know. Dropping the
  // last use erases the object from both maps, which is why tests can check uses.count(object) or
  // keys.size() to see that it is gone.
  bool Release(void* object) override {
    ++releases;
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    if (--it->second > 0) return false;
    uses.erase(it);
    keys.erase(object);
    return true;
  }
  // Looks with count first because keys[object] would insert an entry for an unknown object and
  // upset the tests that check keys.size().
  u32 KeyOf(void* object) override { return keys.count(object) ? keys[object] : 0; }

  std::vector<u32> requests;
  std::map<void*, u32> keys;
  std::map<void*, int> uses;
  int addRefs = 0;
  int releases = 0;
};

// Each test gets its own m_Loader, so requests and counts start empty; the global interface points
// at it from SetUp until TearDown, before the member is destroyed.
class RX3RenderParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { loa::SetInterface(&m_Loader); }
  void TearDown() override { loa::SetInterface(nullptr); }

  // Reads bytes with read(reader); answers the bytes consumed.
  template <class F>
  static u32 Read(Bytes& bytes, F&& read) {
    // The stream covers exactly the given bytes, so comparing the answer with bytes.size() shows
    // that a record was consumed with nothing left over.
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    read(reader);
    return stream.Tell();
  }
  // Writes a whole settings block as it is stored at the given version; records sets the versions
  // and keys of the records nested in it.
  static Bytes Block(const RX3_RenderParams& block, u32 version, const RX3_RecordVersions& records = {}) {
    Bytes out;
    RX3_RecordWriter w(out);
    RX3_WriteRenderParams(w, block, version, records);
    return out;
  }

  RenderParamsLoader m_Loader;
};

// ---- fog and HDR records ----

TEST_F(RX3RenderParamsTest, OldFogDataCopiesItsColourAndDensityAndIsConsumedWhole) {
  // At version 2 the stored colour has to arrive in secondColor and the stored density in smogB.
  RX3_FogParams stored;
  stored.flags = 0x21;
  stored.color = 0xFF102030;
  stored.density = 3.5f;
  stored.smogA = 0.25f;
  RX3_HdrParams hdr;
  hdr.SetF(11, 42.0f);
  Bytes bytes;
  RX3_RecordWriter w(bytes);
  RX3_WriteFogParams(w, stored, 2);
  EXPECT_EQ(bytes.size(), 4u + 8 + 8 + 4 + 4 + 4 + 32 + 8 + 4) << "8 + 4 + 32 + 8 skipped bytes and the reference";
  // The HDR record is placed directly behind the fog record, so a fog load that consumes too few
  // or too many bytes also shows up as a wrong F(11).
  RX3_WriteHdrParams(w, hdr, 6);
  RX3_FogParams fog;
  RX3_HdrParams readHdr;
  EXPECT_EQ(Read(bytes, [&](StreamReader& r) {
              fog.Load(r);
              readHdr.Load(r);
            }),
            bytes.size());
  EXPECT_EQ(fog.flags, 0x21u);
  EXPECT_EQ(fog.secondColor, 0xFF102030u);
  EXPECT_EQ(fog.smogB, 3.5f);
  EXPECT_EQ(fog.smogA, 0.25f);
  EXPECT_EQ(readHdr.F(11), 42.0f) << "the HDR record after the fog record reads from the right place";
  // The version 2 record holds a reference, but loading it must not ask for a texture.
  EXPECT_TRUE(m_Loader.requests.empty());
}

TEST_F(RX3RenderParamsTest, FogVersionsAddTheSmogTextureItsScaleAndValueC) {
  RX3_FogParams stored;
  stored.smogTexScale[0] = stored.smogTexScale[1] = 0.7f;
  stored.smogC = 9.0f;
  // The texture is requested from version 5 on and only for a nonzero key, the scale is read from
  // 6 and smogC from 7. Below those versions the defaults 0.1 and 1.0 stay.
  struct Case {
    u32 version, key;
    bool requested, scale, valueC;
  };
  for (const Case& c : {Case{4, 0x123, false, false, false}, Case{5, 0x123, true, false, false},
                        Case{5, 0, false, false, false}, Case{6, 0x123, true, true, false},
                        Case{7, 0x123, true, true, true}}) {
    // The loader is shared by the cases of this loop, so requests left by an earlier case would
    // spoil the comparison.
    m_Loader.requests.clear();
    Bytes bytes;
    RX3_RecordWriter w(bytes);
    RX3_WriteFogParams(w, stored, c.version, c.key);
    RX3_FogParams fog;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { fog.Load(r); }), bytes.size()) << c.version;
    EXPECT_EQ(m_Loader.requests, c.requested ? std::vector<u32>{c.key} : std::vector<u32>{}) << c.version;
    EXPECT_EQ(fog.smogTexture, 0u) << c.version;
    EXPECT_EQ(fog.smogTexScale[1], c.scale ? 0.7f : 0.1f) << c.version;
    EXPECT_EQ(fog.smogC, c.valueC ? 9.0f : 1.0f) << c.version;
  }
}

TEST_F(RX3RenderParamsTest, HdrVersionSixStoresThreeMoreValues) {
  RX3_HdrParams stored;
  // Each word gets its own value, 100 plus its index, so a word read from a neighbour's place is
  // noticed.
  for (u32 i = 0; i < RX3_HdrParams::kWords; ++i) stored.SetF(i, 100.0f + static_cast<f32>(i));
  for (u32 version : {5u, 6u}) {
    Bytes bytes;
    RX3_RecordWriter w(bytes);
    RX3_WriteHdrParams(w, stored, version);
    RX3_HdrParams hdr;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { hdr.Load(r); }), bytes.size());
    // Words 6, 8 and 10 are the three added values: at version 5 they keep their defaults, while
    // the words around them must still land at their own index.
    EXPECT_EQ(hdr.F(6), version == 6 ? 106.0f : 0.1f);
    EXPECT_EQ(hdr.F(8), version == 6 ? 108.0f : 0.24f);
    EXPECT_EQ(hdr.F(10), version == 6 ? 110.0f : 0.08f);
    for (u32 i : {1u, 9u, 11u, 16u, 24u, 28u, 29u, 39u, 42u}) EXPECT_EQ(hdr.F(i), 100.0f + i) << i;
    EXPECT_EQ(hdr.w[0], 0u) << "w0 is not stored";
    EXPECT_EQ(hdr.w[40], 0u);
  }
  RX3_HdrParams defaults;
  EXPECT_EQ(defaults.w[39], 2u);
  EXPECT_EQ(defaults.F(4), 0.54f);
}

// ---- settings block ----

TEST_F(RX3RenderParamsTest, FlagsByVersion) {
  // Bit 0x2000 is lost in each row that has it, even at version 23. Bit 0x10000000 survives from
  // version 20: a stored 0x10002000 gives 0 at 19 and 0x10000000 at 20. Bit 0x20000 of a stored
  // word is dropped at version 15 and kept at 16, yet it is present in the fixed value that
  // version 5 takes.
  struct Case {
    u32 version, stored, expected;
  };
  // Old blocks take 0x3FFFFFFF, less the bits that no block below version 20 keeps.
  for (const Case& c : {Case{5, 0x12345678, 0x2FFFDFFF}, Case{15, 0x00030001, 0x00010001},
                        Case{16, 0x00030001, 0x00030001}, Case{19, 0x10002000, 0}, Case{20, 0x10002000, 0x10000000},
                        Case{23, 0xFFFFFFFF, 0xFFFFDFFF}}) {
    RX3_RenderParams stored;
    stored.flags = c.stored;
    Bytes bytes = Block(stored, c.version);
    RX3_RenderParams block;
    // Load reports the version through its second argument and answers a pointer to the flags
    // inside the block itself, not to a copy.
    u32 version = 0;
    u32* flags = nullptr;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { flags = block.Load(r, &version); }), bytes.size()) << c.version;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(flags, &block.flags);
    EXPECT_EQ(block.flags, c.expected) << c.version;
  }
}

TEST_F(RX3RenderParamsTest, MembersByVersion) {
  RX3_RenderParams stored;
  for (f32& f : stored.factors) f = 1.5f;
  stored.colourBlock = {0x5, 2.0f, 0xFF00FF00};
  stored.wordC = 77;
  stored.backgroundColor = 0x00112233;
  stored.ambientColor = 0xFF445566;
  // From version 18 a single byte of this is stored: 0x34 replaces the low byte of the default 1,
  // giving 0x34, and the 0x12 is lost.
  stored.wordA = 0x1234;
  stored.skyWord = 9;
  stored.sky.layers[3].colour[3] = 0.5f;
  stored.sky.sunAndHalo = 1;
  // The rows sit on both sides of most steps: the sky arrives at version 14, wordC at 15, the
  // colour block at 22 and the factors at 23. A member the version does not store must show its
  // default, though the writer was given another value.
  struct Case {
    u32 version;
    f32 factor;
    bool colourBlock, wordC, sky;
    u32 wordA;
  };
  for (const Case& c : {Case{13, 1.0f, false, false, false, 1}, Case{14, 1.0f, false, false, true, 1},
                        Case{15, 1.0f, false, true, true, 1}, Case{18, 1.0f, false, true, true, 0x34},
                        Case{21, 1.0f, false, true, true, 0x34}, Case{22, 1.0f, true, true, true, 0x34},
                        Case{23, 1.5f, true, true, true, 0x34}}) {
    Bytes bytes = Block(stored, c.version);
    RX3_RenderParams block;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { block.Load(r); }), bytes.size()) << c.version;
    EXPECT_EQ(block.backgroundColor, 0x00112233u);
    EXPECT_EQ(block.ambientColor, 0xFF445566u);
    EXPECT_EQ(block.factors[2], c.factor) << c.version;
    EXPECT_EQ(block.colourBlock.color, c.colourBlock ? 0xFF00FF00u : 0u) << c.version;
    EXPECT_EQ(block.wordC, c.wordC ? 77u : 0u) << c.version;
    EXPECT_EQ(block.skyWord, c.sky ? 9u : 0u) << c.version;
    EXPECT_EQ(block.sky.layers[3].colour[3], c.sky ? 0.5f : 1.0f) << c.version;
    EXPECT_EQ(block.sky.sunAndHalo, c.sky ? 1u : 0u) << c.version;
    EXPECT_EQ(block.wordA, c.wordA) << c.version << ": one stored byte replaces the low byte";
  }
}

TEST_F(RX3RenderParamsTest, OldBlocksKeepThePostProcessDefaults) {
  RX3_RenderParams stored;
  stored.postProcess.SetF(14, 0.125f);
  for (u32 version : {1u, 2u, 3u, 4u, 7u}) {
    Bytes bytes = Block(stored, version);
    RX3_RenderParams block;
    // Both members are set to wrong values first, so the test shows that Load writes them. Below
    // version 4 F(14) must go back to the default 0.75 rather than keep 3.0, and postProcessLoaded
    // becomes 1 whether or not the values came from the data.
    block.postProcessLoaded = 0;
    block.postProcess.SetF(14, 3.0f);
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { block.Load(r); }), bytes.size()) << version;
    EXPECT_EQ(block.postProcessLoaded, 1u);
    EXPECT_EQ(block.postProcess.F(14), version >= 4 ? 0.125f : 0.75f) << version;
  }
}

TEST_F(RX3RenderParamsTest, VersionZeroSkipsEachPathOfTheLegacyBlock) {
  // n is the count word at byte 36, and m and c are two words that follow when n is above 3. size
  // leaves out the version word in front: n = 0 gives 32 bytes plus the count, 36, and n = 2 adds
  // 8 more, 44.
  struct Case {
    u32 n, m, c, size;
  };
  // Sizes worked out by hand from the legacy layout.
  for (const Case& c : {Case{0, 0, 0, 36}, Case{1, 0, 0, 36}, Case{2, 0, 0, 44}, Case{4, 0, 0, 56},
                        Case{4, 0xC0DEC0DE, 1, 74}, Case{4, 0xC0DEC0DE, 2, 70}, Case{4, 0xC0DEC0DE, 3, 78},
                        Case{4, 0xC0DEC0DE, 0, 64}, Case{8, 0, 0, 128}, Case{10, 0, 0, 184}, Case{11, 0, 0, 172},
                        Case{14, 0, 0, 204}, Case{15, 0, 0, 208}}) {
    // The four trailing bytes must stay unread, so the expected position is 4 + c.size and not the
    // end of the buffer.
    Bytes bytes(4 + c.size + 4, 0xEE);  // version, the legacy block, then data that follows
    std::memset(bytes.data(), 0, 4 + c.size);
    std::memcpy(&bytes[36], &c.n, 4);
    if (c.n > 3) {
      // m sits after the fields the count adds before it.
      u32 at = 40 + (c.n > 1 ? 8 : 0);
      for (u32 above : {2u, 5u, 6u, 4u, 11u, 14u}) at += c.n > above ? 4 : 0;
      if (c.n > 9) at += 28 + (c.n < 11 ? 12 : 0) + 12;
      // Nonzero m and c occur only in rows with n = 4, where 40 + 8 + 4 puts m at byte 52 and c at
      // 56. In the other rows these copies write zeros over zeros.
      std::memcpy(&bytes[at], &c.m, 4);
      std::memcpy(&bytes[at + 4], &c.c, 4);
    }
    RX3_RenderParams block;
    // Set to nonzero values so that the checks below prove Load wrote them: a version 0 block is
    // skipped as data and leaves the defaults in the members.
    block.ambientColor = 5;
    u32 version = 1;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { block.Load(r, &version); }), 4 + c.size) << c.n << " " << c.c;
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(block.ambientColor, 0u) << "the defaults";
  }
}

TEST_F(RX3RenderParamsTest, ShortBlocksStopAtTheEndAndKeepTheRest) {
  RX3_RenderParams stored;
  stored.ambientColor = 0xFF010203;
  stored.fog.density = 4.0f;
  stored.wordC = 3;
  RX3_RecordVersions records;
  records.keys.smogTexture = 0x77;
  const Bytes whole = Block(stored, 23, records);
  // Tries each length short of the whole block, including none. The position may be less than
  // size, because a cut can fall inside a value.
  for (u32 size = 0; size < whole.size(); ++size) {
    Bytes cut(whole.begin(), whole.begin() + size);
    RX3_RenderParams block;
    EXPECT_LE(Read(cut, [&](StreamReader& r) { block.Load(r); }), size);
    // The last 16 bytes come after wordC. With one byte less than that boundary three of its four
    // bytes are there, and it must still read as 0: a value is taken whole or not at all.
    EXPECT_EQ(block.wordC, size >= whole.size() - 16 ? 3u : 0u) << size;
    EXPECT_EQ(block.flags & 0x2000, 0u);
  }
  // That is 20 bytes: the version, the flags and 12 more that end with the ambient colour. The fog
  // and HDR records are then absent and show their defaults.
  Bytes cut(whole.begin(), whole.begin() + 4 + 4 + 12);  // through the ambient colour
  RX3_RenderParams block;
  Read(cut, [&](StreamReader& r) { block.Load(r); });
  EXPECT_EQ(block.ambientColor, 0xFF010203u);
  EXPECT_EQ(block.fog.density, 0.0f);
  EXPECT_EQ(block.hdr.F(11), 60.0f);
  // A legacy block whose counts run past the data.
  Bytes legacy(4 + 32 + 4, 0);
  // The count is the last word in the buffer, so everything it announces is missing; the load has
  // to stop at byte 40 instead of running past it.
  legacy[36] = 15;
  EXPECT_EQ(Read(legacy, [&](StreamReader& r) { block.Load(r); }), legacy.size());
}

TEST_F(RX3RenderParamsTest, BlendHandlers) {
  // The blended members start out different in a and b, and the factor is 0.5, so a midpoint can
  // be told apart from a value taken whole from one side.
  RX3_RenderParams a, b, out;
  b.textureList = {2, {1, 2, 3, 4}, {0, 0, 0, 0}};
  b.skyWord = 6;
  b.textures[3] = 0x1000;
  a.colourBlock = {0x1, 1.0f, 0x00000000};
  b.colourBlock = {0x4, 3.0f, 0xFFFFFFFF};
  a.runTime.vector[0] = 0.0f;
  b.runTime.vector[0] = 2.0f;
  b.runTime.word2 = 8;
  a.runTime.scroll[0] = b.runTime.scroll[0] = 0.5f;  // speed u
  a.runTime.scroll[2] = b.runTime.scroll[2] = 1.0f;  // period u
  // Scroll offsets build up in the destination from call to call, so out needs a starting value.
  // The step is the speed 0.5 times 0.5, or 0.25.
  out.runTime.offsets[0] = 0.9f;
  a.sky.sunPower = 0.0f;
  b.sky.sunPower = 4.0f;
  b.sky.colourBack = 1;
  a.sky.layers[0].scrollU = b.sky.layers[0].scrollU = 0.75f;
  // The sky offset also starts from what out holds; its step is the scroll speed 0.75 times 1.0.
  out.sky.offsets[0][0] = 0.5f;
  // The sun light record is mixed in three ways: flags stay with a, bytes[0] and last come from b,
  // and bytes[2] and values[0] are interpolated.
  a.sunLight.flags = 0xA;
  b.sunLight.flags = 0xB;
  a.sunLight.bytes[2] = 0;
  b.sunLight.bytes[2] = 100;
  b.sunLight.bytes[0] = 9;
  a.sunLight.values[0] = 100.0f;
  b.sunLight.values[0] = 300.0f;
  b.sunLight.last = 4;

  out.BlendTextureList(a, b, 0.5f);
  out.BlendTextures(a, b, 0.5f);
  out.BlendColourBlock(a, b, 0.5f);
  out.BlendScroll(a, b, 0.5f, 0.5f);
  out.BlendSky(a, b, 0.5f, 1.0f);
  out.BlendSunLight(a, b, 0.5f);
  EXPECT_EQ(out.textureList.count, 2u);
  EXPECT_EQ(out.textureList.words[3], 4u);
  EXPECT_EQ(out.skyWord, 6u);
  EXPECT_EQ(out.textures[3], 0x1000u);
  // The flags of both sides are joined, 0x1 | 0x4, while the value is the midpoint of 1.0 and 3.0.
  EXPECT_EQ(out.colourBlock.flags, 0x5u);
  EXPECT_EQ(out.colourBlock.value, 2.0f);
  EXPECT_EQ(out.colourBlock.color, 0x80808080u);
  EXPECT_EQ(out.runTime.vector[0], 1.0f);
  EXPECT_EQ(out.runTime.word2, 8u);
  EXPECT_FLOAT_EQ(out.runTime.offsets[0], 0.15f) << "0.9 + 0.25 loses one period";
  EXPECT_EQ(out.sky.sunPower, 2.0f);
  EXPECT_EQ(out.sky.colourBack, 1u);
  EXPECT_FLOAT_EQ(out.sky.offsets[0][0], 0.25f) << "0.5 + 0.75 keeps its fractional part";
  EXPECT_EQ(out.sunLight.flags, 0xAu) << "the first words come from the source";
  EXPECT_EQ(out.sunLight.bytes[0], 9u);
  EXPECT_EQ(out.sunLight.bytes[2], 50u);
  EXPECT_EQ(out.sunLight.values[0], 200.0f);
  EXPECT_EQ(out.sunLight.last, 4u);
}

// ---- post-process record ----

void PostFxNumbered(RX3_PostProcessParams& p) {
  // Gives each member a value that names it, so a misplaced read shows which member was picked up.
  // Members 39 and 49 stay at their defaults; 49 is worked out from P9 during the load.
  for (u32 n = 1; n <= 97; ++n)
    if (n != 39 && n != 49) p.P(n) = 0x1000 + n;
}

TEST_F(RX3RenderParamsTest, PostProcessMembersByVersion) {
  RX3_PostProcessParams stored;
  PostFxNumbered(stored);
  const RX3_PostProcessParams defaults;
  struct Case {
    u32 version;
    std::vector<u32> storedValues, defaultValues;
  };
  // storedValues must come from the record and defaultValues must stay untouched by it. Member 20
  // is a default at version 1 and stored at 4, members 9 and 97 are defaults at 30 and stored at
  // 34, and 58 is not taken even at 34.
  for (const Case& c : {Case{1, {18, 19}, {20, 21, 3}}, Case{4, {3, 20, 22}, {21, 6}},
                        Case{21, {82, 89}, {90}}, Case{30, {94, 95, 96}, {9, 97}}, Case{34, {9, 97}, {58}}}) {
    Bytes bytes;
    RX3_RecordWriter w(bytes);
    RX3_WritePostProcessParams(w, stored, c.version);
    RX3_PostProcessParams p;
    bool answer = false;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { answer = p.Load(r); }), bytes.size()) << c.version;
    EXPECT_TRUE(answer);
    for (u32 n : c.storedValues) {
      // Switch words keep their bit 0 only.
      const u32 expected = (n >= 3 && n <= 6) ? (stored.P(n) & 1) : stored.P(n);
      EXPECT_EQ(p.P(n), expected) << c.version << " P" << n;
    }
    for (u32 n : c.defaultValues) EXPECT_EQ(p.P(n), defaults.P(n)) << c.version << " P" << n;
    // P1 was written as 0x1001 and reads back as 1 at each version tried.
    EXPECT_EQ(p.P(1), 1u);
  }
}

TEST_F(RX3RenderParamsTest, PostProcessColoursFromVersion31AndTheDerivedSwitch) {
  RX3_PostProcessParams stored;
  stored.P(9) = 3;
  stored.P(40) = 0x11111111;
  stored.P(41) = 0x22222222;
  stored.P(42) = 0x33333333;
  Bytes bytes;
  RX3_RecordWriter w(bytes);
  RX3_WritePostProcessParams(w, stored, 31);
  // The last nine words of a version 31 record begin with these four members, and P42 is stored
  // ahead of P40 and P41. Reading them in numerical order would swap the colours.
  const u32 at = static_cast<u32>(bytes.size()) - 9 * 4;
  u32 order[4];
  std::memcpy(order, &bytes[at], sizeof(order));
  EXPECT_EQ(order[1], 0x33333333u) << "P9, P42, P40, P41";
  EXPECT_EQ(order[2], 0x11111111u);
  for (u32 version : {31u, 30u}) {
    Bytes record;
    RX3_RecordWriter wv(record);
    RX3_WritePostProcessParams(wv, stored, version);
    RX3_PostProcessParams p;
    // Wrong values go in first: at version 30 the load must put the defaults back, not keep what
    // the object held before. P9 is reset as well, which is why P49 ends at 0.
    p.P(9) = 1;
    p.P(40) = 7;
    p.P(41) = p.P(42) = 8;
    Read(record, [&](StreamReader& r) { p.Load(r); });
    EXPECT_EQ(p.P(40), version == 31 ? 0x11111111u : 0u);
    EXPECT_EQ(p.P(41), version == 31 ? 0x22222222u : 0xFFFFFFFFu);
    EXPECT_EQ(p.P(42), version == 31 ? 0x33333333u : 0xFFFFFFFFu);
    // A stored P9 of 3 gives 1.0, so P49 is an on or off value and not a copy of the number.
    EXPECT_EQ(p.F(49), version == 31 ? 1.0f : 0.0f) << "P49 follows P9";
  }
}

TEST_F(RX3RenderParamsTest, PostProcessExtraWordOfVersion22AndTheStoredSwitches) {
  RX3_PostProcessParams stored;
  PostFxNumbered(stored);
  std::map<u32, size_t> sizes;
  for (u32 version : {21u, 22u, 23u}) {
    Bytes bytes;
    RX3_RecordWriter w(bytes);
    RX3_WritePostProcessParams(w, stored, version);
    sizes[version] = bytes.size();
    // The extra byte lets a load that reads too far be noticed; without it the stream would simply
    // end there.
    bytes.push_back(0xAB);
    RX3_PostProcessParams p;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { p.Load(r); }), sizes[version]) << version;
    EXPECT_EQ(p.P(89), stored.P(89));
  }
  // Version 22 alone carries one more word. P89 must read the same with and without it, so the
  // word has to be consumed but not taken for a member.
  EXPECT_EQ(sizes[22], sizes[21] + 4);
  EXPECT_EQ(sizes[23], sizes[21]);

  RX3_PostProcessParams flagged;
  flagged.enableMask = 0xFFFF;
  flagged.curves.desaturation = 5.0f;
  // Two switches are stored apart from the mask and decide its bits: g1 sets 0x4 and curves sets
  // 0x10. At version 5 the stored 0xFFFF loses both when the switches are 0, giving 0xFFEB, and g1
  // alone brings it to 0xFFEF. At versions 2 and 3 the mask starts from 0, so just the switch bit
  // remains.
  struct Case {
    u32 version;
    s32 g1, curves;
    u32 flags;
  };
  for (const Case& c : {Case{5, 0, 0, 0xFFEB}, Case{5, 1, 0, 0xFFEF}, Case{3, 0, 1, 0x10}, Case{2, 1, 0, 0x4}}) {
    Bytes bytes;
    RX3_RecordWriter w(bytes);
    RX3_StoredKeys keys;
    keys.g1Switch = c.g1;
    keys.curveSwitch = c.curves;
    RX3_WritePostProcessParams(w, flagged, c.version, keys);
    RX3_PostProcessParams p;
    EXPECT_EQ(Read(bytes, [&](StreamReader& r) { p.Load(r); }), bytes.size());
    EXPECT_EQ(p.enableMask, c.flags) << c.version;
    EXPECT_EQ(p.curves.desaturation, 1.0f) << "F1 is stored from version 6";
  }
}

TEST_F(RX3RenderParamsTest, PostProcessBlendLerpsColoursAndMasksCopyOntoThemselves) {
  EXPECT_EQ(RX3_LerpColour(0x00000000, 0xFFFFFFFF, 0.5f), 0x80808080u) << "127.5 rounds to 128";
  EXPECT_EQ(RX3_LerpColour(0x00000000, 0x00000001, 0.5f), 0u) << "0.5 rounds to even";
  RX3_PostProcessParams a, b, out;
  a.P(40) = 0;
  b.P(40) = 0xFFFFFFFF;
  // The two switches are set on opposite sides, and both must be on in the result: a blend keeps a
  // switch that either side has.
  a.P(3) = 1;
  b.P(5) = 1;
  a.SetF(10, 1.0f);
  b.SetF(10, 3.0f);
  b.SetF(34, 10.0f);
  out.BlendMain(a, b, 0.5f, 0.0f);
  EXPECT_EQ(out.P(40), 0x80808080u);
  EXPECT_EQ(out.P(3), 1u);
  EXPECT_EQ(out.P(5), 1u);
  EXPECT_EQ(out.F(10), 2.0f);
  EXPECT_EQ(out.F(34), 8.0f);
  EXPECT_EQ(out.F(39), 0.5f);

  RX3_Texture* texture = new RX3_Texture();
  m_Loader.Register(0x55, texture);
  // Zeroed before Reset, because Reset gives up the references held in the fields and must not
  // find stray values there.
  RX3_PostFXMaskParams mask = {};
  mask.Reset();
  // The mask takes over the use that came with the registration, so no AddRef is made here.
  mask.textureA = Keel::ToRef32(texture);
  mask.vignetteParam0 = 7.0f;
  // Copying onto itself must not touch the counts at all. With a single use left, a release made
  // before the new reference would already drop the texture.
  mask.CopyFrom(mask);
  EXPECT_EQ(m_Loader.addRefs, 0);
  EXPECT_EQ(m_Loader.releases, 0);
  EXPECT_EQ(mask.vignetteParam0, 7.0f);
  RX3_PostFXMaskParams copy = {};
  copy.Reset();
  copy.CopyFrom(mask);
  EXPECT_EQ(m_Loader.uses[texture], 2);
  copy.Reset();
  mask.Reset();
  EXPECT_EQ(m_Loader.uses.count(texture), 0u) << "both references given up";
}

TEST_F(RX3RenderParamsTest, AccumulatedCurvesFillTheMissingSlots) {
  FakeBigFiles files;
  // The top digit of this count tells whether it reaches the keys: the accumulation curves get
  // 0xFD000000 plus 0x23456 and up, without the 0x100000. Making four curves moves the count on to
  // 0x12345A.
  files.SetRunningCount(0x123456);
  big::SetInterface(&files);
  // A constant 2.0 curve in set A of the record that is added.
  mth::Curve* constant = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  *constant = mth::Curve{0.0f, 1.0f, 0.0f, 2.0f, 2, mth::Curve::AllocateKeys(2), 0, -1.0f, nullptr};
  // Both keys hold 1.0. The 2.0 expected from the samples below comes from the fourth field of the
  // curve, which scales them.
  constant->keys[0] = {0.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  constant->keys[1] = {1.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  m_Loader.Register(0x700, constant);
  // b borrows the registration's use of the curve, which the test gives up itself at the end.
  RX3_PostFXCurveBlock b = {};
  b.desaturation = 4.0f;
  b.setA[0] = Keel::ToRef32(constant);

  RX3_PostFXCurveBlock sum = {};
  sum.ResetForAccumulation();
  ASSERT_NE(sum.SetC(0), nullptr);
  EXPECT_EQ(m_Loader.KeyOf(sum.SetC(0)), 0xFD000000u | 0x23456);
  EXPECT_EQ(m_Loader.KeyOf(sum.SetC(3)), 0xFD000000u | 0x23459);
  EXPECT_EQ(files.GetRunningCount(), 0x12345Au);
  // Sixteen keys are spread evenly from 0 to 1, so the step is 1/15. The last key has mode 0, as
  // no segment follows it.
  EXPECT_FLOAT_EQ(sum.SetC(0)->keys[1].time, 0.06666667f);
  EXPECT_EQ(sum.SetC(0)->keys[15].time, 1.0f);
  EXPECT_EQ(sum.SetC(0)->keys[14].mode, 1u);
  EXPECT_EQ(sum.SetC(0)->keys[15].mode, 0u);
  // With a weight of 1.0 the sum ends up with exactly the added 4.0, so the accumulation starts
  // from 0 and not from the usual default of 1.0.
  sum.Accumulate(b, 1.0f);
  EXPECT_EQ(sum.desaturation, 4.0f);
  // The empty slot in set A gets the accumulation curve from set C, not a copy of it. A second
  // call finds nothing to fill and answers false.
  EXPECT_TRUE(sum.FillMissing());
  ASSERT_EQ(sum.SetA(0), sum.SetC(0));
  for (u32 k = 0; k < RX3_PostFXCurveBlock::kSamples; ++k) EXPECT_EQ(sum.SetA(0)->keys[k].value, 2.0f) << k;
  EXPECT_EQ(sum.SetA(1), nullptr) << "nothing was added for curve 1";
  EXPECT_FALSE(sum.FillMissing());

  sum.ReleaseReferences();
  // The source curve must outlive the sum, since accumulating samples it without keeping its
  // registration.
  EXPECT_TRUE(m_Loader.keys.count(constant));
  EXPECT_EQ(m_Loader.keys.size(), 1u) << "the accumulation curves are freed";
  mth::Curve::Release(constant);
  // files is a local object, so the global interface has to let go of it before the test returns.
  big::SetInterface(nullptr);
}

// The copy shares the plain members and gives the post-process references a use of its own:
// both blocks can give theirs up.
TEST_F(RX3RenderParamsTest, CopyFromCountsThePostProcessReferences) {
  mth::Curve* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  *curve = mth::Curve{0.0f, 1.0f, 0.0f, 1.0f, 0, nullptr, 0, -1.0f, nullptr};
  m_Loader.Register(0x701, curve);
  RX3_RenderParams source;
  source.ambientColor = 0xFF406080u;
  source.sky.sunPower = 7.0f;
  source.postProcess.SetF(60, 0.25f);
  source.postProcess.enableMask = 0x8004;
  source.postProcess.p34Curve = Keel::ToRef32(curve);
  // Each slot needs a use of its own because giving up the references releases once per slot. With
  // the registration the count is now 2, and 3 after the next slot.
  m_Loader.AddRef(curve);
  source.postProcess.curves.setA[2] = Keel::ToRef32(curve);
  m_Loader.AddRef(curve);
  RX3_RenderParams copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.ambientColor, 0xFF406080u);
  EXPECT_EQ(copy.sky.sunPower, 7.0f);
  EXPECT_EQ(copy.postProcess.F(60), 0.25f);
  EXPECT_EQ(copy.postProcess.enableMask, 0x8004u);
  EXPECT_EQ(copy.postProcess.P34Curve(), curve);
  EXPECT_EQ(copy.postProcess.curves.SetA(2), curve);
  EXPECT_EQ(m_Loader.uses[curve], 5) << "two more uses";
  copy.CopyFrom(copy);
  EXPECT_EQ(m_Loader.uses[curve], 5) << "a copy onto itself changes nothing";
  // Each block gives up two uses, taking 5 down to the registration's 1. The slots must be left
  // empty, since both blocks are destroyed after the curve itself has been released below.
  copy.postProcess.ReleaseReferences();
  source.postProcess.ReleaseReferences();
  EXPECT_EQ(m_Loader.uses[curve], 1);
  mth::Curve::Release(curve);
}

// Every group follows the source; references gain uses for the copy, an equal texture is
// left alone, the shake block's loaded word keeps its other bits, and destroying the
// records gives every use back.
TEST_F(RX3RenderParamsTest, PostProcessCopyFromTakesEveryGroupWithCountedReferences) {
  mth::Curve* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  *curve = mth::Curve{0.0f, 1.0f, 0.0f, 1.0f, 0, nullptr, 0, -1.0f, nullptr};
  m_Loader.Register(0x702, curve);
  RX3_Texture* shared = new RX3_Texture();
  RX3_Texture* other = new RX3_Texture();
  m_Loader.Register(0x56, shared);
  m_Loader.Register(0x57, other);
  {
    // The inner scope destroys both records before the final checks, so those checks cover what
    // the destructors release.
    RX3_PostProcessParams source;
    RX3_PostProcessParams copy;
    PostFxNumbered(source);
    source.curves.colorRemapStrength = 0.5f;
    source.enableMask = 0x1234;
    // Points a slot at the curve and adds the matching use. Five slots do this, so the count goes
    // from 1 to 6, and the copy brings it to 11.
    auto use = [&](u32& slot) {
      slot = Keel::ToRef32(curve);
      m_Loader.AddRef(curve);
    };
    use(source.p34Curve);
    use(source.curves.setA[1]);
    use(source.curves.setB[3]);
    source.shake.shakeLoaded = RX3_PostProcessEffectParams::kHoldsCurves;
    use(source.shake.curves[0]);
    use(source.shake.curves[3]);
    source.shake.values[11] = 33.0f;
    source.shake.shakeViewMask = 0x5;
    // The registration's use is the source's.
    source.vignette.textureA = Keel::ToRef32(shared);
    copy.vignette.textureA = Keel::ToRef32(shared);  // equal: neither released nor referenced
    m_Loader.AddRef(shared);
    copy.vignette.textureB = Keel::ToRef32(other);  // replaced by none: released
    // Bits other than bit 0 are set so that a plain assignment of the word would be caught: 0x6
    // has to become 0x7.
    copy.shake.shakeLoaded = 0x6;
    const s32 curveUses = m_Loader.uses[curve];
    // Taken after the setup calls, so the difference counts just what CopyFrom adds: five curve
    // uses and nothing for the equal texture.
    const s32 addRefs = m_Loader.addRefs;

    EXPECT_EQ(&copy.CopyFrom(source), &copy);
    for (u32 n = 1; n <= 97; ++n) {
      if (n == 39 || n == 49) continue;
      EXPECT_EQ(copy.P(n), source.P(n)) << n;
    }
    EXPECT_EQ(copy.curves.colorRemapStrength, 0.5f);
    EXPECT_EQ(copy.enableMask, 0x1234u);
    EXPECT_EQ(copy.shake.values[11], 33.0f);
    EXPECT_EQ(copy.shake.shakeViewMask, 0x5u);
    EXPECT_EQ(copy.shake.shakeLoaded, 0x7u) << "only bit 0 follows the source";
    EXPECT_EQ(m_Loader.uses[curve], curveUses + 5);
    EXPECT_EQ(m_Loader.addRefs, addRefs + 5) << "the equal texture is not referenced again";
    EXPECT_EQ(m_Loader.uses[shared], 2);
    // The copy held the one use of this texture and the source has none in that slot, so replacing
    // it drops the last use.
    EXPECT_EQ(m_Loader.uses.count(other), 0u);

    const s32 before = m_Loader.uses[curve];
    copy.CopyFrom(copy);
    // The shake and vignette blocks have a CopyFrom of their own, so each needs the same check
    // against a copy onto itself.
    copy.shake.CopyFrom(copy.shake);
    copy.vignette.CopyFrom(copy.vignette);
    EXPECT_EQ(m_Loader.uses[curve], before);
    EXPECT_EQ(m_Loader.uses[shared], 2);
  }
  // Ten of the eleven uses belonged to the two records; the one left is the registration's,
  // released below.
  EXPECT_EQ(m_Loader.uses[curve], 1) << "both records gave their uses back";
  EXPECT_EQ(m_Loader.uses.count(shared), 0u);
  mth::Curve::Release(curve);
}

}  // namespace
