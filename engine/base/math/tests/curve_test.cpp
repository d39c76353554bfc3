/*
 * Checks packed-colour conversion and blending, then the loading, evaluation, cloning and shared
 * ownership of curves. Curve files are composed in memory word by word and parsed through a stream
 * reader, and Make takes the same path before it resets the ranges to 0..1. Curves loaded this way
 * are freed by the test with Destroy, while the last test counts their uses through a fake loading
 * service. That test installs process-wide service pointers and has to clear them before its local
 * fakes go away.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/base/math/tables.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

using mth::Curve;
using mth::CurveKey;

namespace {

TEST(Color, Conversions) {
  f32 c[4];
  mth::ColorFromPacked(c, 0xFF000080u);
  // The lowest byte lands in c[0] and the highest in c[3]: 0x80 is 128, and 128 / 255 = 0.50196.
  EXPECT_NEAR(c[0], 0.50196f, 1e-5f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_NEAR(c[3], 1.0f, 1e-6f);

  // Out-of-range channels are clamped before packing, so 1.5 gives 255 and -0.2 gives 0; 0.5 × 255
  // = 127.5 ends as 128.
  const f32 in[4] = {1.5f, -0.2f, 0.5f, 1.0f};
  u32 packed = 0;
  mth::ColorToPacked(&packed, in);
  EXPECT_EQ(packed, 0xFF8000FFu);  // channels 255, 0, 128, 255

  EXPECT_EQ(mth::ColorSwapRedBlue(0x11223344u), 0x11443322u);

  // Weights this close to an end must give that end's colour bit for bit, not a slight mixture.
  EXPECT_EQ(mth::ColorBlendPacked(0x12345678u, 0x9ABCDEF0u, 0.01f), 0x12345678u);
  EXPECT_EQ(mth::ColorBlendPacked(0x12345678u, 0x9ABCDEF0u, 0.99f), 0x9ABCDEF0u);
  EXPECT_EQ(mth::ColorBlendPacked(0, 0xFFFFFFFFu, 0.5f), 0x7F7F7F7Fu);
  EXPECT_EQ(mth::ColorBlendPacked(0xFFFFFFFFu, 0, 0.5f), 0x78787878u);  // 7 bits of weight: not symmetric
  EXPECT_EQ(mth::ColorBlendPacked(0, 0x80808080u, 0.25f), 0x20202020u);

  mth::BuildColorTables();
  EXPECT_EQ(mth::ColorIdentityTable[200], 200u);
  EXPECT_EQ(mth::ColorSteepTable[255], 248u);
  EXPECT_EQ(mth::ColorSteepTable[128], 1u);
  EXPECT_EQ(mth::ColorSteepTable[0], 0u);
}

// Writes curve files word by word, little- or big-endian.
class CurveFile {
 public:
  explicit CurveFile(bool bigEndian = false) : m_Big(bigEndian) {
    for (int i = 0; i < 32; ++i) m_Bytes.push_back(0);  // data-file header, all zero
  }
  CurveFile& Word(u32 w) {
    // Little-endian shifts by 0, 8, 16, 24 and big-endian by 24, 16, 8, 0, so 0x11223344 goes out
    // as 44 33 22 11 or 11 22 33 44.
    for (int i = 0; i < 4; ++i) m_Bytes.push_back(static_cast<u8>(w >> (m_Big ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  CurveFile& Float(f32 f) {
    // Copies the bit pattern, not the numeric value, so that floats go through the same byte
    // ordering as integers.
    u32 w;
    std::memcpy(&w, &f, 4);
    return Word(w);
  }
  // version, ranges, stored count, flags (from version 3), reserved words (from version 1).
  CurveFile& Head(u32 version, u32 storedCount, u32 flags) {
    // Both minima come before the maxima: minX 0, minY 10, maxX 2, maxY 20. The stored count is
    // written as given and may disagree with the keys that follow, which several tests rely on.
    Word(version).Float(0.0f).Float(10.0f).Float(2.0f).Float(20.0f).Word(storedCount);
    if (version >= 3) Word(flags);
    if (version >= 1) Word(0xDEAD).Word(0xBEEF);
    return *this;
  }
  // One key takes 20 bytes: four floats and the mode word. Versions 0 and 1 expect the mode as
  // float bits, so the caller must pass those bits itself.
  CurveFile& Key(f32 time, f32 value, f32 a, f32 b, u32 mode) {
    return Float(time).Float(value).Float(a).Float(b).Word(mode);
  }
  std::vector<u8>& Bytes() { return m_Bytes; }

  // Builds a new stream and reader for every call, so the same file can be loaded repeatedly, as
  // the refused-allocation loop does. The caller must destroy the curve.
  Curve* Load() {
    MemoryStream stream(m_Bytes.data(), static_cast<u32>(m_Bytes.size()));
    StreamReader reader(&stream, m_Big);
    // Skips the 32 header bytes the constructor wrote; the two numbers must stay equal, or the
    // version would be read from the wrong place.
    stream.Seek(32);
    return Curve::Load(reader);
  }

 private:
  std::vector<u8> m_Bytes;
  bool m_Big;
};

// A curve built in memory with the given keys.
Curve* Make(std::vector<CurveKey> keys, u32 flags = 0) {
  CurveFile file;
  file.Head(5, static_cast<u32>(keys.size()), flags);
  for (const auto& k : keys) file.Key(k.time, k.value, k.a, k.b, k.mode);
  Curve* c = file.Load();
  // Replaces the ranges written by Head with the unit square, so that Evaluate would neither shift
  // nor scale; a test that needs other ranges sets them afterwards.
  c->minX = 0;
  c->maxX = 1;
  c->minY = 0;
  c->maxY = 1;
  return c;
}

TEST(Curve, LoadsEveryFileVersion) {
  {
    CurveFile f;
    // Twenty keys are announced but four follow, and the loaded count has to be the four present.
    f.Head(4, 20, 0);
    for (int i = 0; i < 4; ++i) f.Key(i * 0.25f, 0.5f, 0, 0, 1);
    Curve* c = f.Load();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->keyCount, 4u);
    EXPECT_EQ(c->minX, 0.0f);
    EXPECT_EQ(c->minY, 10.0f);
    EXPECT_EQ(c->maxX, 2.0f);
    EXPECT_EQ(c->maxY, 20.0f);
    EXPECT_EQ(c->marker, -1.0f);
    EXPECT_EQ(c->keys[3].time, 0.75f);
    Curve::Destroy(c);
  }
  {
    CurveFile f;
    f.Head(5, 20, 0);
    for (int i = 0; i < 20; ++i) f.Key(i * 0.05f, 0.5f, 0, 0, 1);
    Curve* c = f.Load();
    EXPECT_EQ(c->keyCount, 20u);
    EXPECT_EQ(c->keys[19].time, 0.95f);
    Curve::Destroy(c);
  }
  {
    // The oldest versions hold the mode as a float, which is truncated rather than rounded: 5.9
    // must load as mode 5.
    f32 modeWord = 5.9f;
    u32 bits;
    std::memcpy(&bits, &modeWord, 4);
    for (u32 version : {0u, 1u}) {
      CurveFile f;
      f.Head(version, 10, 0x7).Key(0, 0, 0, 0, bits).Key(1, 1, 0, 0, 0);
      Curve* c = f.Load();
      ASSERT_EQ(c->keyCount, 2u);
      EXPECT_EQ(c->keys[0].mode, 5u);
      EXPECT_EQ(c->flags, 0u);  // no flags before version 3
      Curve::Destroy(c);
    }
  }
  // Colours from version 4 with flag bit 1, read in either byte order.
  for (bool big : {false, true}) {
    CurveFile f(big);
    // The colour words come after all the keys, one for each key in the same order.
    f.Head(6, 2, Curve::kColors | Curve::kWrap).Key(0, 0, 0, 0, 1).Key(1, 1, 0, 0, 1).Word(0x11223344).Word(0xAABBCCDD);
    Curve* c = f.Load();
    ASSERT_NE(c->colors, nullptr);
    EXPECT_EQ(c->maxY, 20.0f);
    EXPECT_EQ(c->keys[1].value, 1.0f);
    EXPECT_EQ(c->colors[0], 0x11223344u);
    EXPECT_EQ(c->colors[1], 0xAABBCCDDu);
    EXPECT_EQ(c->flags, Curve::kColors | Curve::kWrap);
    Curve::Destroy(c);
  }
  {
    CurveFile f;  // version 3: colour flag but no colours in the file
    f.Head(3, 10, Curve::kColors).Key(0, 0, 0, 0, 1).Key(1, 1, 0, 0, 1);
    Curve* c = f.Load();
    EXPECT_EQ(c->colors, nullptr);
    EXPECT_EQ(c->EvaluateColor(5), 0u);
    Curve::Destroy(c);
  }
}

TEST(Curve, KeyCountIsBoundedByTheFile) {
  CurveFile f;
  // The announced count times 20 bytes is 5,368,709,120, which does not fit in 32 bits. The 40
  // bytes really left in the file bound the count to two keys.
  f.Head(5, 0x10000000, 0).Key(0, 0, 0, 0, 1).Key(1, 1, 0, 0, 1);
  Curve* c = f.Load();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->keyCount, 2u);
  EXPECT_EQ(c->keys[1].value, 1.0f);
  Curve::Destroy(c);

  CurveFile empty;
  empty.Head(5, 0xFFFFFFFF, 0);
  c = empty.Load();
  EXPECT_EQ(c->keyCount, 0u);
  EXPECT_EQ(c->keys, nullptr);
  // Without keys the stretch still applies: 10 + 0 × (20 - 10) = 10.
  EXPECT_EQ(c->Evaluate(5), 10.0f);  // the spline answers 0
  Curve::Destroy(c);
}

// Every allocation of a load or a clone may be refused: the call answers null and
// gives back what it took (the sanitizer build checks for leaks); with enough
// memory granted it succeeds.
TEST(Curve, RefusedAllocationsFailCleanly) {
  CurveFile f;
  f.Head(5, 2, Curve::kColors).Key(0, 0, 0, 0, 1).Key(1, 1, 0, 0, 1);
  f.Word(0x11111111).Word(0x22222222);
  Curve* loaded = nullptr;
  u32 granted = 0;
  // Grants one more allocation on each pass until the load succeeds, so every earlier point of
  // failure is tried once. The limit of 16 ends the loop if it never succeeds.
  for (;; ++granted) {
    memtest::RefusingAllocator refusing;
    refusing.RefuseAfter(granted);
    loaded = f.Load();
    // Ends the refusal before the result is examined, so that it covers the load alone.
    refusing.Stop();
    if (loaded || granted == 16) break;
  }
  ASSERT_NE(loaded, nullptr);
  // A lower bound, because loading may allocate more than the curve's own three blocks; the clone
  // below must take exactly three.
  EXPECT_GE(granted, 3u) << "the record, its keys and its colours";
  EXPECT_EQ(loaded->colors[1], 0x22222222u);

  Curve* copy = nullptr;
  for (granted = 0;; ++granted) {
    memtest::RefusingAllocator refusing;
    refusing.RefuseAfter(granted);
    copy = Curve::Clone(loaded);
    refusing.Stop();
    if (copy || granted == 16) break;
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(granted, 3u);
  EXPECT_EQ(std::memcmp(copy->keys, loaded->keys, 2 * sizeof(CurveKey)), 0);
  Curve::Destroy(copy);
  Curve::Destroy(loaded);
}

TEST(Curve, EvaluatesEveryMode) {
  // Must run before FastSin: with a zero-filled sine table tableCos would be 0.5 whatever the
  // angle.
  mth::InitTables();
  const f32 exactCos = 0.5f + 0.5f * std::sin(3.1415927f * 0.3f + 4.712389f);
  const f32 tableCos = 0.5f + 0.5f * FastSin(3.1415927f * 0.3f + 4.712389f);
  // The two sines differ by about 0.001 here, far above the 1e-6 tolerance below, so the mode 3
  // case can tell the table from std::sin.
  ASSERT_GT(std::fabs(exactCos - tableCos), 1e-4f);
  // Keys are written as time, value, a, b, mode, and the key at the left of a segment chooses its
  // mode. In mode 5 its a and b are the start and end slopes: slopes 8 and 0 at x = 0.3 give 8 ×
  // 0.147 + 0.216 = 1.392, which is cut to 1.
  const struct {
    std::vector<CurveKey> keys;
    u32 flags;
    f32 x, expect;
  } cases[] = {
      {{{0, 0.2f, 0, 0, 1}}, 0, 0.5f, 0.0f},  // one key
      {{{0.5f, 0.2f, 0, 0, 1}, {1, 1, 0, 0, 1}}, 0, 0.25f, 0.0f},  // before the first key
      {{{0, 0.2f, 0, 0, 1}, {1, 0.6f, 0, 0, 1}}, 0, 0.5f, 0.4f},
      {{{0, 0.2f, 0, 0, 1}, {1, 0.6f, 0, 0, 1}}, 0, 7.0f, 0.6f},   // clamped to x = 1
      {{{0, 0.2f, 0, 0, 1}, {1, 0.6f, 0, 0, 1}}, 0, -3.0f, 0.2f},  // clamped to x = 0
      {{{0, 0, 0, 0, 2}, {1, 1, 0, 0, 1}}, 0, 0.5f, 0.25f},
      {{{0, 0, 0, 0, 3}, {1, 1, 0, 0, 1}}, 0, 0.3f, tableCos},  // the table sine
      {{{0, 0, 1, 0, 4}, {1, 1, 0, 0, 1}}, 0, 0.2f, 1.0f},      // trunc(3 * 0.2 + 0.5) = 1, odd
      {{{0, 0, 1, 0, 4}, {1, 1, 0, 0, 1}}, 0, 0.6f, 0.0f},      // trunc(2.3) = 2
      {{{0, 0, 0, 0, 6}, {1, 1, 0, 0, 1}}, 0, 0.9f, 0.0f},      // hold
      {{{0, 0, 0, 0, 0x10001}, {1, 1, 0, 0, 1}}, 0, 0.5f, 0.5f},  // low 16 bits: linear
      {{{0, 0.3f, 0, 0, 1}, {0.5f, 0.3f, 0, 0, 1}, {0.5f, 0.9f, 0, 0, 1}, {1, 1, 0, 0, 1}}, 0, 0.5f, 0.9f},
      {{{0, 0, 0, 0, 1}, {1, 0.4f, 0, 0, 1}, {1, 0.7f, 0, 0, 1}}, 0, 1.0f, 0.4f},  // equal times: the earlier value
      {{{0, 0, 0, 0, 1}, {1, 2, 0, 0, 1}}, Curve::kUnclamped, 0.75f, 1.5f},
      {{{0, 0, 0, 0, 1}, {1, 2, 0, 0, 1}}, 0, 0.75f, 1.0f},
      {{{0, 0, 0, 0, 5}, {1, 1, 0, 0, 1}}, 0, 0.5f, 0.5f},            // Hermite, zero slopes
      {{{0, 0, 4, 4, 5}, {1, 1, 0, 0, 1}}, Curve::kUnclamped, 0.5f, 0.5f},
      {{{0, 0, 8, 0, 5}, {1, 1, 0, 0, 1}}, Curve::kUnclamped, 0.3f, 1.0f},  // clamped even unclamped
      {{{0, 0.2f, 0, 0, 1}, {0.5f, 0.6f, 0, 0, 1}, {1, 1, 0, 0, 1}}, 0, 0.5f, 0.6f},
      {{{0, 0, 0, 0, 1}, {0.1f, 0.1f, 0, 0, 1}, {0.2f, 0.2f, 0, 0, 1}, {0.3f, 0.3f, 0, 0, 1}, {0.4f, 0.4f, 0, 0, 1},
        {0.5f, 0.5f, 0, 0, 1}, {0.6f, 0.9f, 0, 0, 1}},
       0, 0.55f, 0.7f},
  };
  int n = 0;
  for (const auto& c : cases) {
    Curve* curve = Make(c.keys, c.flags);
    EXPECT_NEAR(Curve::EvaluateSpline(curve, c.x), c.expect, 1e-6f) << "case " << n;
    Curve::Destroy(curve);
    ++n;
  }
  EXPECT_EQ(Curve::EvaluateSpline(nullptr, 0.5f), 0.0f);
}

TEST(Curve, StretchesAndWraps) {
  Curve* c = Make({{0, 0, 0, 0, 1}, {1, 1, 0, 0, 1}});
  c->minX = 2;
  c->maxX = 6;
  c->minY = 10;
  c->maxY = 20;
  // x = (3 - 2) / 4 = 0.25, and 10 + 0.25 × 10 = 12.5.
  EXPECT_FLOAT_EQ(c->Evaluate(3), 12.5f);
  EXPECT_FLOAT_EQ(c->Evaluate(2 + 2.25f * 4), 20.0f);  // no wrap: x = 1
  EXPECT_FLOAT_EQ(c->Evaluate(0), 10.0f);
  c->flags |= Curve::kWrap;
  EXPECT_FLOAT_EQ(c->Evaluate(2 + 2.25f * 4), 12.5f);  // x = 0.25
  // Time 0 is x = -0.5; wrapping would give 0.5 and answer 15, but it is clamped to 0 instead.
  EXPECT_FLOAT_EQ(c->Evaluate(0), 10.0f);              // negative times are not wrapped
  Curve::Destroy(c);
}

TEST(Curve, ColourGradientAndClone) {
  CurveFile f;
  f.Head(5, 3, Curve::kColors).Key(0, 0, 0, 0, 1).Key(0.5f, 0.5f, 0, 0, 1).Key(1, 1, 0, 0, 1);
  f.Word(0x00000000).Word(0xFFFFFFFF).Word(0x000000FF);
  Curve* c = f.Load();
  c->minX = 0;
  c->maxX = 1;
  // Time 0.25 lies halfway between the first two keys, so their colours blend at weight 0.5.
  EXPECT_EQ(c->EvaluateColor(0.25f), 0x7F7F7F7Fu);
  // The low byte blends 0xFF with 0xFF and still comes out as 0xF7, so equal channels are not
  // preserved exactly.
  EXPECT_EQ(c->EvaluateColor(0.75f), 0x787878F7u);  // blend of 0xFFFFFFFF and 0x000000FF at 0.5
  EXPECT_EQ(c->EvaluateColor(0.0f), 0x00000000u);

  Curve* copy = Curve::Clone(c);
  ASSERT_NE(copy, nullptr);
  // The clone must own separate arrays, since it is destroyed below while the original is still
  // used.
  EXPECT_NE(copy->colors, c->colors);
  EXPECT_NE(copy->keys, c->keys);
  EXPECT_EQ(std::memcmp(copy->colors, c->colors, 12), 0);
  EXPECT_EQ(std::memcmp(copy->keys, c->keys, 3 * sizeof(CurveKey)), 0);
  EXPECT_EQ(copy->EvaluateColor(0.75f), 0x787878F7u);
  Curve::Destroy(copy);

  // Clearing the flag alone turns the gradient off; the colour array stays attached until Destroy.
  c->flags &= ~Curve::kColors;
  EXPECT_EQ(c->EvaluateColor(0.25f), 0u);
  Curve::Destroy(c);
  EXPECT_EQ(Curve::Clone(nullptr), nullptr);

  CurveKey* keys = Curve::AllocateKeys(3);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys[2].time, 0.0f);
  EXPECT_EQ(keys[2].mode, 0u);
  Curve* bare = Make({});
  mth::Curve::Free(bare);
  EXPECT_EQ(bare, nullptr);
  bare = Make({});
  // The curve has no keys of its own, so nothing is lost here; it takes over the block, and
  // Destroy frees both.
  bare->keys = keys;
  bare->keyCount = 3;
  Curve::Destroy(bare);
}

// Use counts as the loading service keeps them.
class FakeLoader : public NullPreloader {
 public:
  // True tells the caller to free the object: its last use has gone, or it was never counted.
  // False means other users remain.
  bool Release(void* object) override {
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    if (--it->second > 0) return false;
    uses.erase(it);
    return true;
  }
  void AddRef(void* object) override { ++uses[object]; }
  std::map<void*, int> uses;
};

TEST(Curve, SharedThroughTheLoadingService) {
  FakeLoader loader;
  FakeBigFiles files;
  loa::SetInterface(&loader);
  big::SetInterface(&files);
  CurveFile f;
  f.Head(5, 2, 0).Key(0, 0, 0, 0, 1).Key(1, 1, 0, 0, 1);
  files.files[0x1234] = f.Bytes();

  const u32 missing = 0x9999, key = 0x1234;
  EXPECT_EQ(Curve::LoadResource(&missing), nullptr);
  // The loader callback reads the slot's key the same way.
  loa::RequestSlot slot = {key, 0, nullptr, &LoadCurveReference};
  auto* viaSlot = static_cast<Curve*>(LoadCurveReference(&slot));
  ASSERT_NE(viaSlot, nullptr);
  EXPECT_EQ(viaSlot->keyCount, 2u);
  Curve::Destroy(viaSlot);
  EXPECT_EQ(LoadCurveReference(nullptr), nullptr);
  Curve* loaded = Curve::LoadResource(&key);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(files.opened, files.released);
  EXPECT_EQ(loaded->keyCount, 2u);
  // x = 1 / 2 = 0.5 in the file's 0..2 range, so the answer is 10 + 0.5 × 10 = 15.
  EXPECT_FLOAT_EQ(loaded->Evaluate(1), 15.0f);

  // Two references: the curve lives until the last one goes.
  Curve* first = nullptr;
  Curve* second = nullptr;
  Curve::Assign(first, loaded);
  Curve::Assign(second, loaded);
  Curve::Assign(second, loaded);  // already held: nothing
  EXPECT_EQ(loader.uses[loaded], 2);
  Curve::Release(first);
  EXPECT_EQ(first, loaded);  // other users remain: unchanged
  EXPECT_EQ(loader.uses[loaded], 1);
  // Release left the pointer set, so it is cleared by hand; otherwise the later Assign to first
  // would release a curve already freed.
  first = nullptr;  // this user's use is gone
  Curve::Assign(second, nullptr);  // the last use: freed
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(loader.uses.count(loaded), 0u);

  Curve* other = Curve::LoadResource(&key);
  Curve::Assign(first, other);
  EXPECT_EQ(first, other);
  // A second use beside the one first holds, so ReleaseObject drops the count from 2 to 1 and the
  // curve survives until Release.
  loader.AddRef(other);
  Curve::ReleaseObject(other);
  EXPECT_EQ(loader.uses[other], 1);
  Curve::Release(first);
  EXPECT_EQ(first, nullptr);
  Curve::ReleaseObject(nullptr);

  // Both fakes are locals, so the process-wide pointers must be cleared before they are destroyed.
  loa::SetInterface(nullptr);
  big::SetInterface(nullptr);
  EXPECT_EQ(Curve::LoadResource(&key), nullptr);  // no file service
}

}  // namespace
