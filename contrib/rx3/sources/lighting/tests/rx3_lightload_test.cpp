/*
 * Checks that light payloads of versions 0 to 35, in both byte orders, load into the expected
 * light and probe record fields. StoredLight and StoredProbe hold the values to store, and the
 * writer functions lay them out in a LightLoadBytes buffer as a given version would. The fixture
 * runs the bytes through LoadLight or, for the probe part alone, through the probe record's Read;
 * the tests then compare fields, flags and bytes consumed. Texture requests go to a recording
 * loader that stands in as the loading service during each test. Two payloads are laid out by
 * hand, which checks the loader independently of the writers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/lighting/rx3_lightload.h"
#include "contrib/rx3/sources/lighting/rx3_lightprobe.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"

namespace {

// Little- or big-endian bytes of a payload.
struct LightLoadBytes {
  std::vector<u8> b;
  // Must be set before the first multi-byte write, since bytes already in the buffer are not
  // reordered.
  bool big = false;

  // The writers return the buffer itself, so a payload can be written as one chain in file order.
  // Values wider than the field lose their upper bits.
  LightLoadBytes& U8(u32 v) {
    b.push_back(static_cast<u8>(v));
    return *this;
  }
  LightLoadBytes& U16(u32 v) {
    const u8 lo = static_cast<u8>(v), hi = static_cast<u8>(v >> 8);
    if (big) b.insert(b.end(), {hi, lo});
    else b.insert(b.end(), {lo, hi});
    return *this;
  }
  LightLoadBytes& U32(u32 v) {
    // The shift picks the byte for position i: 0x56000023 gives 23 00 00 56 little-endian, and 56
    // 00 00 23 big-endian.
    for (u32 i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (big ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  LightLoadBytes& F32(f32 f) {
    u32 v;
    // Copies the bit pattern instead of converting the value, then goes through U32 so that floats
    // follow the chosen byte order too.
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  LightLoadBytes& V3(const mth::Vector3& v) { return F32(v.x).F32(v.y).F32(v.z); }
  LightLoadBytes& Append(const std::vector<u8>& more) {
    // Goes in unchanged, so the appended bytes must already be in this buffer's byte order.
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// What a payload stores; fields a version does not store are left out.
struct StoredLight {
  u8 type = RX3_Light::kTypeOmni;
  // False writes the older head, where the type is the low byte of a plain 32-bit word and no
  // version is given.
  bool versioned = true;
  u8 usage = 0, mask = 3;
  u32 flags = 0x1;
  u32 color = 0xFFFFFF;
  f32 intensity = 2.0f;
  u16 oldShadowFlags = 0;
  u8 blur = 16, level = 1, mode = 0;
  f32 normalAtt = 0.5f, lodDist = 40.0f;
  u32 renderMask = 0x1;
  u32 visibility = 0xABCD;
  f32 vsm[2] = {0.01f, 0.3f};
  // Texture keys. A zero key makes no request to the loading service.
  u32 textures[2] = {0, 0};
  f32 nearRadius = 1.0f, farRadius = 9.0f, little = 0.3f, bigAlpha = 0.6f;
  // Element 0 is loaded as the shaft scale and element 2 as the shaft intensity, which some
  // versions divide by the light's luminance.
  f32 shaft[3] = {5.0f, 6.0f, 8.0f};
  mth::Vector3 boxNear = {-1, -2, -3}, boxFar = {4, 5, 6};
  u32 envTexture = 0;
  f32 env[5] = {10, 11, 12, 13, 14};  // e0 to e4
  mth::Vector3 offset = {7, 8, 9};
  f32 e8 = 15.0f;
  u32 e9 = 16;
  // The cascade factor of 4 loads as 0.25 at version 20, see SunConversions.
  f32 maxShadowDist = 100.0f, cascadeFactor = 4.0f;
  u8 opacity = 10, cascades = 3, perFrame = 2, cascadeMode = 1;
  mth::Vector3 sunMin = {-5, -5, -5}, sunMax = {5, 5, 5};
  f32 farCulling = 9.0f;
  f32 bias[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  f32 cube[7] = {1, 2, 3, 4, 5, 6, 7};
  f32 shade[2] = {0.4f, 0.5f};
  u32 probeVersion = 0;
  // Five words for p0 to p4 and a zero point count make 6 * 4 = 24 bytes. Being all zero, they
  // read the same in both byte orders.
  std::vector<u8> probe = std::vector<u8>(24, 0);  // the probe record's own bytes: version 0, no points
};

// Writes the part of the payload that depends on the light type. It serves versions from 3 on;
// LightLoadWrite lays out the shorter records of versions 0 to 2 itself.
void LightLoadWriteRecord(LightLoadBytes& w, const StoredLight& s, u32 v) {
  // Shared tail of the environment types. The order is that of the file, not of the names: e1 to
  // e4 come last because version 6 added them behind e8 and e9.
  auto env = [&] {
    if (v >= 26) w.U32(s.envTexture);
    w.F32(s.env[0]).V3(s.offset).F32(s.e8).U32(s.e9);
    if (v >= 6) w.F32(s.env[1]).F32(s.env[2]).F32(s.env[3]).F32(s.env[4]);
  };
  switch (s.type) {
    case RX3_Light::kTypeOmni:
    case RX3_Light::kTypeOmniLegacy:
    case RX3_Light::kTypeDirect: w.F32(s.nearRadius).F32(s.farRadius); break;
    case RX3_Light::kTypeSpot:
      w.F32(s.nearRadius).F32(s.farRadius).F32(s.little).F32(s.bigAlpha);
      if (v >= 9) w.F32(s.shaft[0]).F32(s.shaft[1]).F32(s.shaft[2]);
      break;
    case RX3_Light::kTypeBox:
      w.V3(s.boxNear).V3(s.boxFar);
      if (v >= 10) w.F32(s.shaft[0]).F32(s.shaft[1]).F32(s.shaft[2]);
      break;
    case RX3_Light::kTypeBoxEnvironment:
      w.V3(s.boxNear).V3(s.boxFar);
      env();
      break;
    case RX3_Light::kTypeSphericEnvironment:
      w.F32(s.nearRadius).F32(s.farRadius);
      env();
      break;
    case RX3_Light::kTypeInfiniteEnvironment:
      if (v < 17) w.F32(s.nearRadius).F32(s.farRadius);  // read as Omni
      else env();
      break;
    case RX3_Light::kTypeSun:
      w.F32(s.maxShadowDist).F32(s.cascadeFactor);
      if (v >= 4) w.U8(s.opacity).U8(s.cascades);
      if (v >= 19) w.U8(s.perFrame);
      if (v >= 25) w.U8(s.cascadeMode);
      if (v >= 5) w.V3(s.sunMin).V3(s.sunMax);
      if (v >= 12) w.F32(s.farCulling);
      // From version 24 on there are 16 plain floats. Versions 15 to 23 hold four arrays of six
      // and six more, 30 floats, of which the loader keeps 16. The fillers are -1, so a reader
      // that loses step puts a -1 into a field the tests check.
      if (v >= 24) {
        for (const auto& array : s.bias)
          for (f32 f : array) w.F32(f);
      } else if (v >= 15) {
        for (const auto& array : s.bias) {
          for (f32 f : array) w.F32(f);
          w.F32(-1).F32(-1);
        }
        for (u32 i = 0; i < 6; ++i) w.F32(-1);
      }
      break;
    case RX3_Light::kTypeCubeVolume:
      for (f32 f : s.cube) w.F32(f);
      break;
    // Types without a record of their own, such as the probe types, add nothing here; their data
    // is in the probe part at the end.
    default: break;
  }
}

// The payload of one version, laid out step by step.
std::vector<u8> LightLoadWrite(const StoredLight& s, u32 v, bool big = false) {
  LightLoadBytes w;
  w.big = big;
  // The top byte marks a versioned head and the low bits carry the version: 35 gives 0x56000023.
  // The type then follows as a single byte.
  if (s.versioned) w.U32(0x56000000u | v).U8(s.type);
  else w.U32(s.type);
  w.U8(s.usage).U8(s.mask);
  if (v < 18) w.U16(0);
  w.U32(s.flags).U32(s.color).F32(s.intensity);
  if (v == 0) {
    // Versions 0 to 2 end right after this record and have no shadow, mask or probe fields, hence
    // the early returns.
    if (s.type == RX3_Light::kTypeOmni || s.type == RX3_Light::kTypeDirect) w.F32(s.nearRadius).F32(s.farRadius);
    return w.b;
  }
  if (v <= 2) {
    // Version 2 has one extra word in front of the record.
    if (v == 2) w.U32(0);
    if (s.type == RX3_Light::kTypeOmni || s.type == RX3_Light::kTypeDirect) w.F32(s.nearRadius).F32(s.farRadius);
    if (s.type == RX3_Light::kTypeSpot) w.F32(s.nearRadius).F32(s.farRadius).F32(s.little).F32(s.bigAlpha);
    return w.b;
  }
  if (v <= 7) w.U16(s.oldShadowFlags);
  // Below version 16 the blur byte sits inside four bytes whose others are written as zero; from
  // 16 on blur, level and mode are three bytes in a row.
  if (v < 16) w.U16(0).U8(s.blur).U8(0);
  else w.U8(s.blur).U8(s.level).U8(s.mode);
  if (v >= 34) w.F32(s.normalAtt);
  if (v >= 30) w.F32(s.lodDist);
  if (v >= 11) w.U32(s.renderMask);
  if (v >= 32) w.U32(s.visibility);
  // Whether these two floats are present depends on the stored flags and not on the version, so
  // changing a test's flags also changes the layout.
  if (s.flags & RX3_Light::kLightFlagStoresVsm) w.F32(s.vsm[0]).F32(s.vsm[1]);
  if (v >= 9) w.U32(s.textures[0]).U32(s.textures[1]);
  LightLoadWriteRecord(w, s, v);
  // The shades follow the type record, not the other shadow fields, and need both version 33 and
  // the shadow flag.
  if (v >= 33 && (s.flags & RX3_Light::kLightFlagShadows)) w.F32(s.shade[0]).F32(s.shade[1]);
  // Every light type carries a probe part from version 27 on. Version 27 has no word for the probe
  // version; the record's bytes follow at once.
  if (v >= 27) {
    if (v >= 28) w.U32(s.probeVersion);
    w.Append(s.probe);
  }
  return w.b;
}

// A probe record's bytes up to the probe block (weighted points included).
struct StoredProbe {
  // Bit 0 is dropped on loading, so 7 comes back as 6.
  u32 flags = 0x7;
  f32 p[6] = {2, 3, 4, 5, 6, 7};  // p3 stored as the word 5
  std::vector<std::pair<f32, mth::Vector3>> points = {{0.5f, {1, 2, 3}}};
  f32 radius = 3.0f;
  mth::Vector3 half = {2, 3, 4};
  // Not written by LightLoadProbeHead; tests for probe version 10 write this byte themselves,
  // right after the head.
  u8 setIndex = 5;
  f32 q0 = 8.0f;
  u32 shape = 1;
  u32 texture = 0;
};

// Writes the first part of a probe record. The tail is a separate function because a probe volume
// stores its probes, tetrahedra and grid between the two. A version 0 record ends after its
// weighted points and takes no tail.
void LightLoadProbeHead(LightLoadBytes& w, const StoredProbe& p, u32 v) {
  if (v > 2) w.U32(p.flags);
  w.F32(p.p[0]).F32(p.p[1]).F32(p.p[2]).U32(5).F32(p.p[4]);
  if (v > 7) w.F32(p.p[5]);
  w.U32(static_cast<u32>(p.points.size()));
  for (const auto& point : p.points) w.F32(point.first).V3(point.second);
  if (v == 0) return;
  w.F32(p.radius).V3(p.half);
}

void LightLoadProbeTail(LightLoadBytes& w, const StoredProbe& p) { w.F32(p.q0).U32(p.shape).U32(p.texture); }

// A probe of the given version at a position (coefficients i + base).
void LightLoadProbe(LightLoadBytes& w, u32 v, const mth::Vector3& at, f32 base) {
  w.V3(at).U32(0x77);
  if (v < 6) {
    // Before version 6 a probe stores four groups of three. Each value is numbered by the slot it
    // should load into, skipping every fourth: with base 300 the second group is 304, 305, 306 and
    // belongs in coefficients 4 to 6.
    for (u32 g = 0; g < 4; ++g) w.F32(base + g * 4).F32(base + g * 4 + 1).F32(base + g * 4 + 2);
  } else {
    for (u32 i = 0; i < 16; ++i) w.F32(base + i);
  }
}

// Records the requests made through the loading service.
class LightLoadLoader : public NullPreloader {
 public:
  // The method below has the same name and hides this type inside the class, so the vector has to
  // spell it "struct Request".
  struct Request {
    u32 key;
    u32* slot;
    loa::Loader loader;
  };
  // Only notes the request and leaves the slot untouched. A test that needs a delivered texture
  // writes the reference into the slot itself.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    requests.push_back({key, output, loader});
    return 1;
  }
  void AddRef(void* object) override { ++addRefs[object]; }
  // Counts the call and frees nothing, so textures handed to a light or record stay the test's to
  // delete.
  bool Release(void* object) override {
    ++releases[object];
    return false;
  }
  // Kept in the order of the calls, which the tests rely on to tell projected from environment
  // textures.
  std::vector<struct Request> requests;
  std::map<void*, int> addRefs, releases;
};

// Base of the tests below. Each test gets a fresh fixture, so the request list and the counts
// start empty, but they add up over several loads within one test.
class LightLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous service has to be fetched before the new one is set, otherwise TearDown could
    // not put it back.
    m_Saved = loa::GetInterface();
    loa::SetInterface(&m_Loader);
  }
  void TearDown() override { loa::SetInterface(m_Saved); }

  // Loads bytes into light; answers the result and leaves the bytes consumed in *used.
  bool Load(RX3_Light& light, const std::vector<u8>& bytes, bool big = false, u32* used = nullptr) {
    // The stream works on a pointer into m_Bytes, so the buffer has to stay unchanged until
    // reading ends. The next Load or ReadProbe replaces it.
    m_Bytes = bytes;
    MemoryStream stream(m_Bytes.data(), static_cast<u32>(m_Bytes.size()));
    StreamReader reader(&stream, big);
    const bool ok = LoadLight(light, reader, nullptr, 0x1234);
    // Filled in on failure as well, with the position where reading stopped.
    if (used) *used = stream.Tell();
    return ok;
  }
  // Loads a probe record part alone.
  bool ReadProbe(RX3_LightProbeRecord& record, const std::vector<u8>& bytes, u32 v, u8 type, bool big = false) {
    m_Bytes = bytes;
    MemoryStream stream(m_Bytes.data(), static_cast<u32>(m_Bytes.size()));
    StreamReader reader(&stream, big);
    // Version and light type are passed in because the record's own bytes hold neither; in a whole
    // payload they come from the light around it.
    const bool ok = record.Read(reader, v, type);
    m_ProbeUsed = stream.Tell();
    return ok;
  }

  LightLoadLoader m_Loader;
  loa::Interface* m_Saved = nullptr;
  std::vector<u8> m_Bytes;
  u32 m_ProbeUsed = 0;
};

// ---- head word and conversions ----

TEST_F(LightLoadTest, UnversionedHeadReadsVersionZeroFromHandLaidBytes) {
  // Head word 0x00000000 (Omni), usage 1, mask 2, skip 2, flags 1, colour, intensity 2.0,
  // near 1.0, far 8.0, and one more byte that must stay unread.
  const std::vector<u8> bytes = {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x3F,
                                 0x00, 0x00, 0x00, 0x41, 0xEE};
  RX3_Light light;
  u32 used = 0;
  ASSERT_TRUE(Load(light, bytes, false, &used));
  // 28 bytes are used: 4 head, 1 usage, 1 mask, 2 skipped, and five words for flags, colour,
  // intensity and the two radii.
  EXPECT_EQ(used, bytes.size() - 1);
  EXPECT_EQ(light.mu8_Type, RX3_Light::kTypeOmni);
  EXPECT_EQ(light.mu8_Usage, 1);
  EXPECT_EQ(light.mu8_Mask, 2);
  EXPECT_EQ(light.mu32_Color, 0x112233u);
  EXPECT_EQ(light.mf_Intensity, 2.0f);
  EXPECT_EQ(light.GetNearRadius(), 1.0f);
  EXPECT_EQ(light.GetFarRadius(), 8.0f);
  // Version 0 is below 31 and 21: the forward-shadow and draw flags are set.
  EXPECT_EQ(light.mu32_Flags, 0x1u | 0x800000u | 0x2000000u);

  // A type in the low byte of a head without the marker.
  StoredLight s;
  s.versioned = false;
  s.type = RX3_Light::kTypeDirect;
  RX3_Light direct;
  ASSERT_TRUE(Load(direct, LightLoadWrite(s, 0), false, &used));
  EXPECT_EQ(direct.mu8_Type, RX3_Light::kTypeDirect);
  EXPECT_EQ(direct.GetFarRadius(), 9.0f);
}

// The bytes are written out by hand so that a mistake made alike in LightLoadWrite and the loader
// would still show. Flags 0x240 decide the layout: the two shades are present and the VSM pair is
// not.
TEST_F(LightLoadTest, HandLaidVersion35SpotBigEndian) {
  // Version 35 Spot, big-endian: head, type, usage, mask, flags 0x240, colour, intensity 1,
  // blur, level, mode, normal att 0.5, LOD distance 10, render mask 2, visibility 3, two
  // null texture keys, radii 1 and 2, angles 0.25 and 0.5, shaft 1 1 4 (not divided at 35),
  // shades 0.25 0.5, probe version 0 and a version-0 probe record without points.
  const std::vector<u8> bytes = {
      0x56, 0x00, 0x00, 0x23, 0x04, 0x00, 0x01, 0x00, 0x00, 0x02, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0x3F, 0x80,
      0x00, 0x00, 0x08, 0x01, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x40,
      0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x3F, 0x80,
      0x00, 0x00, 0x40, 0x80, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00,
      // probe record version 0: p0..p4, no weighted points
      0x3F, 0x80, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  RX3_Light light;
  u32 used = 0;
  ASSERT_TRUE(Load(light, bytes, true, &used));
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(light.mu8_Type, RX3_Light::kTypeSpot);
  EXPECT_EQ(light.mu8_Mask, 1);
  EXPECT_EQ(light.mu32_Flags, 0x240u);
  EXPECT_EQ(light.mu8_ShadowBlur, 8);
  EXPECT_EQ(light.mu8_ShadowLevel, 1);
  EXPECT_EQ(light.m_normalAttFactor, 0.5f);
  EXPECT_EQ(light.mf_ShadowLodDist, 10.0f);
  EXPECT_EQ(light.mu32_EditableRenderMask, 2u);
  EXPECT_EQ(light.GetInitialVisibility(), 3u);
  EXPECT_EQ(light.GetOuterAngle(), 0.5f);
  EXPECT_EQ(light.GetSpotRecord()->f_ShaftIntensity, 4.0f);
  EXPECT_EQ(light.mf_ShadowShadeA, 0.25f);
  // p3 is an integer word: 00 00 00 20 is 32. Read as a float it would be a tiny number instead.
  EXPECT_EQ(light.mpt_Probe->p3, 32u);
  EXPECT_TRUE(m_Loader.requests.empty());
}

// Stored type 1 loads as 0 at versions 5 and 35. Type 8 loads as 0 at version 16 but stays 8 at 17
// and 35, and type 9 is left alone.
TEST_F(LightLoadTest, TypeFixUps) {
  struct Case {
    u32 version;
    u8 stored, loaded;
  } cases[] = {{5, 1, 0}, {16, 8, 0}, {17, 8, 8}, {35, 8, 8}, {35, 1, 0}, {16, 9, 9}};
  for (const Case& c : cases) {
    StoredLight s;
    s.type = c.stored;
    RX3_Light light;
    u32 used = 0;
    const auto bytes = LightLoadWrite(s, c.version);
    ASSERT_TRUE(Load(light, bytes, false, &used)) << c.version << " " << int(c.stored);
    EXPECT_EQ(light.mu8_Type, c.loaded) << c.version << " " << int(c.stored);
    // Full consumption shows that the loader also read the record that fits the converted type; a
    // record of another length would leave the stream at a different place.
    EXPECT_EQ(used, bytes.size()) << c.version << " " << int(c.stored);
  }
}

TEST_F(LightLoadTest, ShaftFieldsByVersionAndLuminance) {
  StoredLight s;
  s.type = RX3_Light::kTypeSpot;
  s.color = 0xFFFFFF;
  // White at intensity 2 makes the division visible: the stored shaft intensity 8 loads as 8 / 2 =
  // 4 for flags 0x240 up to version 34. It stays 8 at version 35, and at version 20 when the flags
  // are 0x040. Versions that store no shaft give 0 or 1.
  s.intensity = 2.0f;  // luminance 2
  struct Case {
    u8 type;
    u32 version, flags;
    f32 intensity;
  } cases[] = {
      {RX3_Light::kTypeSpot, 1, 0x240, 0.0f},  {RX3_Light::kTypeSpot, 3, 0x240, 1.0f},
      {RX3_Light::kTypeSpot, 9, 0x240, 4.0f},  {RX3_Light::kTypeSpot, 34, 0x240, 4.0f},
      {RX3_Light::kTypeSpot, 35, 0x240, 8.0f}, {RX3_Light::kTypeSpot, 20, 0x040, 8.0f},
      {RX3_Light::kTypeBox, 9, 0x240, 1.0f},   {RX3_Light::kTypeBox, 10, 0x240, 4.0f},
      {RX3_Light::kTypeBox, 35, 0x240, 8.0f},
  };
  for (const Case& c : cases) {
    s.type = c.type;
    s.flags = c.flags;
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, c.version))) << c.version;
    const RX3_Light::ShaftParams shaft = light.GetShaftParams();
    EXPECT_EQ(shaft.intensity, c.intensity) << int(c.type) << " v" << c.version;
    // Expected scale. A spot gives 0 below version 3, 1 from 3 to 8 and the stored 5 from 9 on.
    // For a box both limits are 10, so the middle range is empty.
    const f32 modulator = c.version < (c.type == RX3_Light::kTypeSpot ? 3u : 10u) ? 0.0f
                          : c.version < (c.type == RX3_Light::kTypeSpot ? 9u : 10u) ? 1.0f
                                                                                    : 5.0f;
    // Box lights below version 10 store no shaft, and their scale is not compared.
    if (c.type == RX3_Light::kTypeSpot || c.version >= 10) {
      EXPECT_EQ(shaft.scale, modulator) << c.version;
    }
  }
}

// Version 10 stores no render mask, so it is made from the flags: 0x81 gives 0x8000 and loses bit
// 0x80, 0x01 gives 0x4000. Version 28 adds 0x4000 to the stored mask 1; version 29 leaves it.
// Below version 34 flag 0x20 is cleared and turns the normal attenuation to 0, while 34 keeps the
// flag and reads the stored 0.5. Flag 0x800000 is set up to version 30.
TEST_F(LightLoadTest, RenderMaskNormalAttenuationAndForwardFlag) {
  struct Case {
    u32 version, flags;
    u32 mask, loadedFlags;
    f32 normalAtt;
  } cases[] = {
      {10, 0x81, 0x8000, 0x2800001, 1.0f},  {10, 0x01, 0x4000, 0x2800001, 1.0f},
      {28, 0x01, 0x4001, 0x0800001, 1.0f},  {29, 0x01, 0x0001, 0x0800001, 1.0f},
      {33, 0x21, 0x0001, 0x0000001, 0.0f},  {34, 0x21, 0x0001, 0x0000021, 0.5f},
      {30, 0x01, 0x0001, 0x0800001, 1.0f},  {31, 0x01, 0x0001, 0x0000001, 1.0f},
  };
  for (const Case& c : cases) {
    StoredLight s;
    s.flags = c.flags;
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, c.version))) << c.version;
    EXPECT_EQ(light.mu32_EditableRenderMask, c.mask) << c.version;
    EXPECT_EQ(light.mu32_Flags, c.loadedFlags) << c.version;
    EXPECT_EQ(light.m_normalAttFactor, c.normalAtt) << c.version;
  }
  // Version 3 to 7 shadow word bit 0 gives the shadow flag.
  StoredLight s;
  s.oldShadowFlags = 1;
  RX3_Light light;
  ASSERT_TRUE(Load(light, LightLoadWrite(s, 7)));
  EXPECT_TRUE(light.mu32_Flags & RX3_Light::kLightFlagShadows);
  EXPECT_EQ(light.mu8_ShadowBlur, 16);
  // Version 7 stores neither level nor mode, so the 1 and 0 in StoredLight are not in the bytes
  // and both values of 2 are set by the loader.
  EXPECT_EQ(light.mu8_ShadowLevel, 2);
  EXPECT_EQ(light.mu8_ShadowMode, 2);
}

// ---- sun ----

TEST_F(LightLoadTest, SunConversions) {
  StoredLight s;
  s.type = RX3_Light::kTypeSun;
  s.flags = 0x200001 | 0x100000;
  {
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 20)));
    const RX3_Light::pt_Sun* sun = light.GetSunRecord();
    // The stored 4 comes out as 1 / 4 here, whereas version 35 keeps its stored 0.5 in the loop at
    // the end.
    EXPECT_EQ(sun->f_CascadeFactor, 0.25f);
    EXPECT_TRUE(light.mu32_Flags & RX3_Light::kLightFlagStoresVsm);
    EXPECT_FALSE(light.mu32_Flags & RX3_Light::kLightFlagSunVolumeCasters);
    EXPECT_TRUE(light.mu32_Flags & RX3_Light::kLightFlagCascadeFade);
    // The payload holds opacity 10, but version 20 replaces it with 255; version 35 keeps the 10.
    EXPECT_EQ(sun->shadowOpacity, 255);
    EXPECT_EQ(sun->cascadeCount, 3);
    EXPECT_EQ(sun->cascadesPerFrame, 2);
    // The mode byte exists from version 25 on, so the stored 1 is absent here and the field is 0.
    EXPECT_EQ(sun->cascadeMode, 0);
    EXPECT_EQ(sun->f_ThresholdFarCulling, 9.0f);
    EXPECT_EQ(sun->f_CascadeVP[3], 16.0f);
  }
  {
    // Version 16: four values and two dropped per array, then six dropped; cascade fade lost.
    RX3_Light light;
    u32 used = 0;
    const auto bytes = LightLoadWrite(s, 16);
    ASSERT_TRUE(Load(light, bytes, false, &used));
    EXPECT_EQ(used, bytes.size());
    const RX3_Light::pt_Sun* sun = light.GetSunRecord();
    EXPECT_EQ(sun->f_ShwBiasBaseVP[0], 1.0f);
    // First value of the second array. If the two fillers after the first array were not dropped,
    // this would be -1.
    EXPECT_EQ(sun->f_ShwBiasSlopeVP[0], 5.0f);
    EXPECT_EQ(sun->f_CascadeVP[3], 16.0f);
    // Version 16 has no byte for the cascades per frame, so 4 is filled in.
    EXPECT_EQ(sun->cascadesPerFrame, 4);
    EXPECT_FALSE(light.mu32_Flags & RX3_Light::kLightFlagCascadeFade);
  }
  {
    RX3_Light light;
    // Version 14 stores no bias arrays, which are then filled with 1, and version 11 no far
    // culling threshold, which becomes 7.
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 14)));
    for (f32 f : light.GetSunRecord()->f_ShwBiasDistVP) EXPECT_EQ(f, 1.0f);
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 11)));
    EXPECT_EQ(light.GetSunRecord()->f_ThresholdFarCulling, 7.0f);
  }
  {
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 12)));
    // Version 12 does store the threshold, here 9, yet the loader consumes it and uses 7. Version
    // 13 is the first to keep the stored value.
    EXPECT_EQ(light.GetSunRecord()->f_ThresholdFarCulling, 7.0f);
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 13)));
    EXPECT_EQ(light.GetSunRecord()->f_ThresholdFarCulling, 9.0f);
  }
  {
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 3)));
    const RX3_Light::pt_Sun* sun = light.GetSunRecord();
    // Version 3 ends the sun record after two floats, so cascade count, opacity and volume box are
    // the loader's own values.
    EXPECT_EQ(sun->cascadeCount, 4);
    EXPECT_EQ(sun->shadowOpacity, 255);
    EXPECT_EQ(sun->t_SunVolumMax.x, 10.0f);
  }
  s.cascadeFactor = 0.5f;
  // Pairs of stored and loaded cascade count: 7 is held down to 4, while 0 stays 0. The stored 9
  // cascades per frame also become 4, whatever the count.
  const u8 counts[][2] = {{0, 0}, {1, 1}, {7, 4}};
  for (const auto& c : counts) {
    s.cascades = c[0];
    s.perFrame = 9;
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, 35)));
    const RX3_Light::pt_Sun* sun = light.GetSunRecord();
    EXPECT_EQ(sun->cascadeCount, c[1]);
    EXPECT_EQ(sun->cascadesPerFrame, 4);
    EXPECT_EQ(sun->shadowOpacity, 10);
    EXPECT_EQ(sun->cascadeMode, 1);
    EXPECT_EQ(sun->f_CascadeFactor, 0.5f);
  }
}

// ---- environment head and textures ----

TEST_F(LightLoadTest, EnvironmentHeadAndTextureRequests) {
  StoredLight s;
  s.type = RX3_Light::kTypeBoxEnvironment;
  s.envTexture = 0x5005;
  s.textures[0] = 0x7001;
  s.textures[1] = 0;
  RX3_Light light;
  ASSERT_TRUE(Load(light, LightLoadWrite(s, 26)));
  const RX3_Light::EnvRecord* env = light.GetEnvRecord();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->e0, 10.0f);
  EXPECT_EQ(env->e4, 14.0f);
  EXPECT_EQ(env->e9, 16u);
  EXPECT_EQ(env->t_OffsetRendering.z, 9.0f);
  EXPECT_EQ(light.GetFarCorner().z, 6.0f);
  // Three keys are stored but the second projected one is zero, so two requests remain. The
  // environment key comes last because it is read with the type record.
  ASSERT_EQ(m_Loader.requests.size(), 2u);
  EXPECT_EQ(m_Loader.requests[0].key, 0x7001u);
  EXPECT_EQ(m_Loader.requests[0].slot, light.TextureDeliveryWord(RX3_Light::kDeliveryProjected0));
  EXPECT_EQ(m_Loader.requests[0].loader, &RX3_TextureLoader);
  EXPECT_EQ(m_Loader.requests[1].key, 0x5005u);
  EXPECT_EQ(m_Loader.requests[1].slot, light.TextureDeliveryWord(RX3_Light::kDeliveryEnvironment));
  // The service answers with 32-bit references; the light takes them as its textures (a
  // reference written into a pointer's low half named no texture at all).
  auto* projected = new RX3_Texture;
  auto* environment = new RX3_Texture;
  *m_Loader.requests[0].slot = Keel::ToRef32(projected);
  *m_Loader.requests[1].slot = Keel::ToRef32(environment);
  // Turns the delivered references into texture pointers and clears the delivery word, as the
  // check below shows.
  light.ResolveTextureDeliveries();
  EXPECT_EQ(light.GetProjectedTexture(), projected);
  EXPECT_EQ(light.GetEnvRecord()->texture, environment);
  EXPECT_EQ(*light.TextureDeliveryWord(RX3_Light::kDeliveryProjected0), 0u);
  // The light must let go of both textures before they are deleted, because it lives on until the
  // end of the test.
  light.DetachProjectedTextures();
  light.GetEnvRecord()->texture = nullptr;
  delete projected;
  delete environment;

  // Version 25 has no environment texture key; version 5 has no e1 to e4.
  m_Loader.requests.clear();
  s.type = RX3_Light::kTypeSphericEnvironment;
  s.textures[1] = 0x7002;
  RX3_Light spheric;
  ASSERT_TRUE(Load(spheric, LightLoadWrite(s, 25)));
  // Both requests are for projected textures now, keys 0x7001 and 0x7002. The environment key
  // 0x5005 is not part of a version 25 payload.
  ASSERT_EQ(m_Loader.requests.size(), 2u);
  EXPECT_EQ(m_Loader.requests[1].key, 0x7002u);
  EXPECT_EQ(m_Loader.requests[1].slot, spheric.TextureDeliveryWord(RX3_Light::kDeliveryProjected1));
  EXPECT_EQ(spheric.GetEnvRecord()->e3, 13.0f);
  RX3_Light old;
  u32 used = 0;
  const auto bytes = LightLoadWrite(s, 5);
  ASSERT_TRUE(Load(old, bytes, false, &used));
  EXPECT_EQ(used, bytes.size());
  // The missing e1 reads as 0, and e8 still arrives because it is stored ahead of the place where
  // e1 to e4 were added.
  EXPECT_EQ(old.GetEnvRecord()->e1, 0.0f);
  EXPECT_EQ(old.GetEnvRecord()->e8, 15.0f);
}

// ---- finish ----

TEST_F(LightLoadTest, FinalFixUpsPendingCopyAndVolume) {
  // Flag 0x4000000 is dropped at versions 20 and 22 and kept at 23. Flag 0x2000000 is added to an
  // Omni at version 20 but not at 21, and is taken away from an infinite environment at version
  // 20. Flag 0x800000 is added in each case, all being below version 31.
  struct Case {
    u8 type;
    u32 version, flags, loaded;
  } cases[] = {
      {RX3_Light::kTypeOmni, 20, 0x4000001, 0x2800001},
      {RX3_Light::kTypeInfiniteEnvironment, 20, 0x2000001, 0x0800001},
      {RX3_Light::kTypeOmni, 22, 0x4000001, 0x0800001},
      {RX3_Light::kTypeOmni, 23, 0x4000001, 0x4800001},
      {RX3_Light::kTypeOmni, 21, 0x0000001, 0x0800001},
  };
  for (const Case& c : cases) {
    StoredLight s;
    s.type = c.type;
    s.flags = c.flags;
    RX3_Light light;
    ASSERT_TRUE(Load(light, LightLoadWrite(s, c.version)));
    EXPECT_EQ(light.mu32_Flags, c.loaded) << c.version;
  }
  StoredLight s;
  // Flag 0x10000 makes the loader keep a pending copy of the light.
  s.flags = 0x10001;
  RX3_Light light;
  ASSERT_TRUE(Load(light, LightLoadWrite(s, 35)));
  ASSERT_NE(light.GetPending(), nullptr);
  EXPECT_EQ(light.GetPending()->flags, 0x10001u);
  ASSERT_NE(light.GetBoundingVolume(), nullptr);
  EXPECT_EQ(light.GetBoundingVolume()->GetKind(), BoundingVolume::kSphere);
  // Read again without the flag: the pending copy goes.
  s.flags = 0x1;
  ASSERT_TRUE(Load(light, LightLoadWrite(s, 35)));
  EXPECT_EQ(light.GetPending(), nullptr);
  EXPECT_EQ(light.GetFarRadius(), 9.0f);
}

// Compares the two byte orders with each other, not with expected values; the other tests check
// those. Version 16 covers the old sun arrays with their fillers, version 35 the current layout.
TEST_F(LightLoadTest, BigEndianFileGivesTheSameLight) {
  const u8 types[] = {RX3_Light::kTypeSpot, RX3_Light::kTypeBox, RX3_Light::kTypeSun, RX3_Light::kTypeCubeVolume,
                      RX3_Light::kTypeBoxEnvironment};
  for (u8 type : types) {
    StoredLight s;
    s.type = type;
    s.flags = 0x400241;
    for (u32 version : {16u, 35u}) {
      RX3_Light little, big;
      ASSERT_TRUE(Load(little, LightLoadWrite(s, version, false), false));
      ASSERT_TRUE(Load(big, LightLoadWrite(s, version, true), true));
      EXPECT_EQ(little.mu32_Flags, big.mu32_Flags);
      EXPECT_EQ(little.mu32_Color, big.mu32_Color);
      EXPECT_EQ(little.mf_Intensity, big.mf_Intensity);
      EXPECT_EQ(little.m_vsmLightBleedingScale, big.m_vsmLightBleedingScale);
      EXPECT_EQ(little.mu32_EditableRenderMask, big.mu32_EditableRenderMask);
      // Compares the type record as raw bytes, over the length that belongs to the type, so no
      // field has to be listed here.
      EXPECT_EQ(0, std::memcmp(little.GetTypeRecord(), big.GetTypeRecord(), RX3_Light::TypeRecordLength(type)))
          << int(type) << " v" << version;
    }
  }
}

TEST_F(LightLoadTest, BadVersionTypeAndShortPayloadsFail) {
  StoredLight s;
  RX3_Light light;
  // 35 is the newest version that loads.
  EXPECT_FALSE(Load(light, LightLoadWrite(s, 36)));
  s.type = 15;
  EXPECT_FALSE(Load(light, LightLoadWrite(s, 35)));
  // Every cut before the probe part fails, for every kind of record.
  s.probeVersion = 0;
  s.probe = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (u8 type : {u8(RX3_Light::kTypeSpot), u8(RX3_Light::kTypeSun), u8(RX3_Light::kTypeSphericEnvironment),
                  u8(RX3_Light::kTypeCubeVolume)}) {
    s.type = type;
    s.flags = 0x400041;
    const auto bytes = LightLoadWrite(s, 35);
    // Steps back over the 24 bytes of the probe record and the 4 of its version word. Cuts behind
    // this point are another matter: there the light is kept, see
    // ProbePartOutOfItsLimitsIsCutAndTheLightKept.
    const size_t probeStart = bytes.size() - s.probe.size() - 4;
    for (size_t n = 0; n < probeStart; ++n) {
      RX3_Light cut;
      EXPECT_FALSE(Load(cut, std::vector<u8>(bytes.begin(), bytes.begin() + n))) << int(type) << " " << n;
    }
    RX3_Light whole;
    EXPECT_TRUE(Load(whole, bytes));
  }
}

// ---- the probe part ----

TEST_F(LightLoadTest, ProbeHeadByVersion) {
  StoredProbe p;
  for (u32 v : {0u, 3u, 7u, 8u}) {
    LightLoadBytes w;
    LightLoadProbeHead(w, p, v);
    // Version 0 has no tail. For the others it follows the head at once, since a shaped probe
    // light has no probe block in between.
    if (v) LightLoadProbeTail(w, p);
    RX3_LightProbeRecord record;
    ASSERT_TRUE(ReadProbe(record, w.b, v, RX3_Light::kTypeProbeShaped)) << v;
    EXPECT_EQ(m_ProbeUsed, w.b.size()) << v;
    EXPECT_EQ(record.flags, v > 2 ? 6u : 0u) << v;
    EXPECT_EQ(record.p0, 2.0f);
    EXPECT_EQ(record.p3, 5u);
    // Stored from version 8 on; older records get 2.
    EXPECT_EQ(record.p5, v > 7 ? 7.0f : 2.0f) << v;
    ASSERT_NE(record.data, nullptr);
    ASSERT_EQ(record.data->weightedPoints.size(), 1u);
    EXPECT_EQ(record.data->weightedPoints[0].weight, 0.5f);
    EXPECT_EQ(record.data->weightedPoints[0].position.z, 3.0f);
    // Version 0 stores neither radius nor box size, so both fall back to 1.
    EXPECT_EQ(record.radius, v ? 3.0f : 1.0f) << v;
    EXPECT_EQ(record.m_boxHalfSize.y, v ? 3.0f : 1.0f) << v;
    EXPECT_EQ(record.shape, v ? 1u : 0u) << v;
    EXPECT_EQ(record.set, nullptr);
  }
  // A texture key is requested into the record; the null key requests nothing.
  p.texture = 0x6006;
  LightLoadBytes w;
  LightLoadProbeHead(w, p, 8);
  LightLoadProbeTail(w, p);
  RX3_LightProbeRecord record;
  ASSERT_TRUE(ReadProbe(record, w.b, 8, RX3_Light::kTypeProbeSphere));
  ASSERT_EQ(m_Loader.requests.size(), 1u);
  EXPECT_EQ(m_Loader.requests[0].key, 0x6006u);
  EXPECT_EQ(m_Loader.requests[0].slot, &record.textureDelivery);
}

TEST_F(LightLoadTest, ProbesOfVersionFiveAndSixAndFarProbesSkipped) {
  StoredProbe p;
  for (u32 v : {5u, 6u}) {
    LightLoadBytes w;
    LightLoadProbeHead(w, p, v);
    w.U32(3);
    LightLoadProbe(w, v, {1, 2, 3}, 100.0f);
    // A probe this far out is dropped and the later ones move up: the probe with base 300 lands at
    // index 1. The array keeps its stored size of 3, with a zero entry at the end.
    LightLoadProbe(w, v, {2000000.0f, 0, 0}, 200.0f);  // not kept
    LightLoadProbe(w, v, {4, 5, 6}, 300.0f);
    w.U32(2);  // tetrahedra: no data below version 7
    LightLoadProbeTail(w, p);
    RX3_LightProbeRecord record;
    ASSERT_TRUE(ReadProbe(record, w.b, v, RX3_Light::kTypeProbeVolume)) << v;
    EXPECT_EQ(m_ProbeUsed, w.b.size());
    const RX3_LightProbeData& data = *record.data;
    ASSERT_EQ(data.probes.size(), 3u);
    EXPECT_EQ(data.probes[0].position[2], 3.0f);
    EXPECT_EQ(data.probes[1].position[0], 4.0f);
    EXPECT_EQ(data.probes[2].position[0], 0.0f);  // the entry left over is zero
    EXPECT_EQ(data.probes[2].coefficients[0], 0.0f);
    if (v == 5) {
      EXPECT_EQ(data.probes[1].coefficients[0], 300.0f);
      // The fourth value of each group is not stored at version 5 and is filled with 1, hence 1 at
      // indices 3 and 15.
      EXPECT_EQ(data.probes[1].coefficients[3], 1.0f);
      EXPECT_EQ(data.probes[1].coefficients[6], 306.0f);
      EXPECT_EQ(data.probes[1].coefficients[15], 1.0f);
    } else {
      for (u32 i = 0; i < 16; ++i) EXPECT_EQ(data.probes[1].coefficients[i], 300.0f + i);
    }
    EXPECT_EQ(data.tetrahedra.size(), 2u);
    // A grid exists although these versions store none; its bounds are zero.
    ASSERT_TRUE(data.grid);
    EXPECT_EQ(data.grid->x1, 0.0f);
    // The record refers to the view inside its own data, so the two must live and move together.
    EXPECT_EQ(record.set, &data.view);
    EXPECT_EQ(data.view.probeCount, 3u);
    EXPECT_EQ(data.view.extent.z, 4.0f);
    EXPECT_EQ(record.q0, 8.0f);
  }
}

TEST_F(LightLoadTest, OldGridFindsTetrahedraByCornersAndDeterminant) {
  StoredProbe p;
  LightLoadBytes w;
  LightLoadProbeHead(w, p, 8);
  w.U32(1);
  LightLoadProbe(w, 8, {0, 0, 0}, 0.0f);
  w.U32(2);
  // Up to version 8 each determinant is followed directly by its four corners.
  // LightLoadCurrentGrid shows the later layout, with the determinants in one block and the
  // corners in another.
  w.F32(1.5f).U16(0).U16(1).U16(2).U16(3);
  w.F32(-2.5f).U16(1).U16(2).U16(3).U16(4);
  w.U16(2).U16(2).F32(-1).F32(-2).F32(1).F32(2);
  // row 0: cell (0,0) empty; cell (0,1) lists tetrahedron 1, an unknown one and 0.
  w.U32(0);
  // The old grid names no tetrahedron by number. Each entry repeats four corners and a
  // determinant, and the loader has to look up the match.
  w.U32(3);
  w.U16(1).U16(2).U16(3).U16(4).F32(-2.5f);
  w.U16(1).U16(2).U16(3).U16(4).F32(9.0f);  // unknown determinant
  w.U16(0).U16(1).U16(2).U16(3).F32(1.5f);
  // row 1: cell (1,0) lists tetrahedron 0; cell (1,1) empty.
  w.U32(1);
  w.U16(0).U16(1).U16(2).U16(3).F32(1.5f);
  w.U32(0);
  LightLoadProbeTail(w, p);
  RX3_LightProbeRecord record;
  ASSERT_TRUE(ReadProbe(record, w.b, 8, RX3_Light::kTypeProbeVolume));
  EXPECT_EQ(m_ProbeUsed, w.b.size());
  const RX3_LightProbeData& data = *record.data;
  ASSERT_EQ(data.determinants.size(), 2u);
  EXPECT_EQ(data.determinants[1], -2.5f);
  EXPECT_EQ(data.tetrahedra[1].corners[3], 4);
  EXPECT_EQ(data.tetrahedra[1].volume, -2.5f);
  const RX3_LightProbeGrid& grid = *data.grid;
  // The entry with determinant 9 has the corners of tetrahedron 1 but matches none in full, so it
  // is left out and its cell's count falls from 3 to 2.
  EXPECT_EQ(grid.list, (std::vector<u16>{1, 0, 0}));
  EXPECT_EQ(grid.cells[0].first, 0u);
  EXPECT_EQ(grid.cells[0].count, 0);
  EXPECT_EQ(grid.cells[1].first, 0u);
  EXPECT_EQ(grid.cells[1].count, 2);
  // Rows are 64 cells apart whatever the stored column count, so cell (1,0) of this 2 by 2 grid is
  // index 64. Its entries start at 2, behind the two of cell (0,1).
  EXPECT_EQ(grid.cells[64].first, 2u);
  EXPECT_EQ(grid.cells[64].count, 1);
  EXPECT_EQ(grid.cells[65].count, 0);
  EXPECT_EQ(grid.x1, 1.0f);
  EXPECT_EQ(record.set->cells, grid.cells);
  EXPECT_EQ(record.set->gridListCount, 3u);
  EXPECT_EQ(record.setIndex, 0);  // stored above version 9 only
}

// A version-9 grid part after the probes: T tetrahedra, the list, the grid and its counts.
void LightLoadCurrentGrid(LightLoadBytes& w, u32 tetrahedra, const std::vector<u16>& list, u16 columns, u16 rows,
                          const std::vector<u16>& counts) {
  w.U32(tetrahedra);
  for (u32 t = 0; t < tetrahedra; ++t) w.F32(1.0f + t);
  // The last corner is the tetrahedron's own number, so a test can tell from it that the entries
  // were not shifted.
  for (u32 t = 0; t < tetrahedra; ++t) w.U16(0).U16(0).U16(0).U16(t);
  w.U32(static_cast<u32>(list.size()));
  for (u16 e : list) w.U16(e);
  w.U16(columns).U16(rows).F32(0).F32(0).F32(64).F32(64);
  // Only counts are stored, one for each cell, row by row. The loader works out where a cell's
  // entries start by adding them up.
  for (u16 c : counts) w.U16(c);
}

TEST_F(LightLoadTest, CurrentGridRunningTotalsAndDeterminantCapacity) {
  StoredProbe p;
  for (bool big : {false, true}) {
    LightLoadBytes w;
    w.big = big;
    LightLoadProbeHead(w, p, 10);
    w.U8(p.setIndex);
    w.U32(0);
    LightLoadCurrentGrid(w, 5, {0, 1, 2, 3, 4}, 3, 2, {2, 0, 1, 0, 2, 0});
    LightLoadProbeTail(w, p);
    RX3_LightProbeRecord record;
    ASSERT_TRUE(ReadProbe(record, w.b, 10, RX3_Light::kTypeProbeVolume, big));
    EXPECT_EQ(m_ProbeUsed, w.b.size());
    const RX3_LightProbeData& data = *record.data;
    EXPECT_EQ(record.setIndex, 5);
    EXPECT_EQ(data.view.index, 5);
    EXPECT_EQ(data.determinants[4], 5.0f);
    // Room for half as many again is reserved: 5 tetrahedra need at least 7 places, 10 at least
    // 15.
    EXPECT_GE(data.determinants.capacity(), 7u);
    EXPECT_EQ(data.tetrahedra[3].corners[3], 3);
    const RX3_ProbeGridCell* cells = data.grid->cells;
    // Cell index, first entry and count. The running total after the counts 2, 0, 1 is 3, so cell
    // 65 starts at 3. An empty cell gets first 0 and not the total so far.
    const u32 expected[][3] = {{0, 0, 2}, {1, 0, 0}, {2, 2, 1}, {64, 0, 0}, {65, 3, 2}, {66, 0, 0}};
    for (const auto& e : expected) {
      EXPECT_EQ(cells[e[0]].first, e[1]) << e[0];
      EXPECT_EQ(cells[e[0]].count, e[2]) << e[0];
    }
  }
  RX3_LightProbeData data;
  data.ResizeTetrahedra(10);
  EXPECT_GE(data.determinants.capacity(), 15u);
  data.determinants[9] = 3.0f;
  // Resizing does not preserve determinants: the 3 written above is gone even though 12 fits in
  // the reserved space.
  data.ResizeTetrahedra(12);
  EXPECT_EQ(data.determinants[9], 0.0f);
  EXPECT_EQ(data.determinants[11], 0.0f);
}

TEST_F(LightLoadTest, ProbePartOutOfItsLimitsIsCutAndTheLightKept) {
  StoredProbe p;
  auto withGrid = [&](u32 tetrahedra, const std::vector<u16>& list, u16 columns, u16 rows,
                      const std::vector<u16>& counts, u32 probeCount = 1) {
    LightLoadBytes w;
    LightLoadProbeHead(w, p, 9);
    w.U32(probeCount);
    // Any other probe count is written without its probes, which makes the count larger than the
    // data behind it.
    if (probeCount == 1) LightLoadProbe(w, 9, {0, 0, 0}, 1.0f);
    LightLoadCurrentGrid(w, tetrahedra, list, columns, rows, counts);
    LightLoadProbeTail(w, p);
    return w.b;
  };
  // The tetrahedra of the last case are really written, all 0x20000 of them, so that one fails on
  // the limit and not for lack of bytes.
  const std::vector<std::vector<u8>> bad = {
      withGrid(1, {0}, 65, 1, std::vector<u16>(65, 0)),  // too many columns
      withGrid(1, {0}, 1, 65, std::vector<u16>(65, 0)),  // too many rows
      withGrid(1, {0}, 2, 1, {1, 1}),                    // the second cell reaches past the list
      withGrid(1, {0}, 1, 1, {0}, 0x7FFFFFFF),           // a probe count past the bytes
      withGrid(0x20000, {}, 1, 1, {0}),                  // a tetrahedron count past the limit
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    RX3_LightProbeRecord record;
    EXPECT_FALSE(ReadProbe(record, bad[i], 9, RX3_Light::kTypeProbeVolume)) << i;
    // The head is read before the failing part, so its values remain in the record.
    EXPECT_EQ(record.radius, 3.0f) << i;
  }
  // A huge weighted-point count.
  LightLoadBytes w;
  // A weighted point takes 16 bytes, and 0x10000000 * 16 is 0x100000000, which is 0 in 32 bits. A
  // size check done in 32 bits would let this count through.
  w.U32(0).F32(1).F32(1).F32(1).U32(1).F32(1).U32(0x10000000);
  RX3_LightProbeRecord record;
  EXPECT_FALSE(ReadProbe(record, w.b, 3, RX3_Light::kTypeProbeVolume));
  // Every cut of a good part fails without reading past the data.
  const auto good = withGrid(2, {0, 1}, 2, 1, {1, 1});
  for (size_t n = 0; n < good.size(); ++n) {
    RX3_LightProbeRecord cut;
    EXPECT_FALSE(ReadProbe(cut, std::vector<u8>(good.begin(), good.begin() + n), 9, RX3_Light::kTypeProbeVolume)) << n;
  }
  // Through the light: the cut probe part is reported, the light keeps what it read.
  StoredLight s;
  s.type = RX3_Light::kTypeProbeVolume;
  // The case whose second cell reaches past the list. Its single probe is read before the grid
  // fails, so the probe set still reports one probe.
  s.probe = bad[2];
  s.probeVersion = 9;
  RX3_Light light;
  ASSERT_TRUE(Load(light, LightLoadWrite(s, 35)));
  EXPECT_EQ(light.mu8_Type, RX3_Light::kTypeProbeVolume);
  EXPECT_EQ(light.GetShapeExtents().z, 4.0f);
  ASSERT_NE(light.GetProbeSet(), nullptr);
  EXPECT_EQ(light.GetProbeSet()->probeCount, 1u);
  ASSERT_NE(light.GetBoundingVolume(), nullptr);
}

TEST_F(LightLoadTest, TheLookUpFindsATetrahedronOfALoadedProbeLight) {
  // One tetrahedron of probes at the origin and the three unit axes; its determinant as the
  // look-up computes it is -1. The grid spans -1..1 on x and y: the point 0.1 falls in cell
  // (35, 35), the only cell that lists it.
  StoredProbe p;
  p.half = {2, 2, 2};
  LightLoadBytes w;
  LightLoadProbeHead(w, p, 10);
  w.U8(p.setIndex);
  const mth::Vector3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  w.U32(4);
  // Probe i has i * 100 as its first coefficient, so the blended result shows the weight of each
  // corner.
  for (u32 i = 0; i < 4; ++i) LightLoadProbe(w, 10, corners[i], i * 100.0f);
  w.U32(1).F32(-1.0f).U16(0).U16(1).U16(2).U16(3);
  w.U32(1).U16(0);
  w.U16(64).U16(64).F32(-1).F32(-1).F32(1).F32(1);
  // The point 0.1 is (0.1 + 1) / 2 * 64 = 35.2 cells from the edge, which gives cell 35 on both
  // axes.
  for (u32 cell = 0; cell < 64 * 64; ++cell) w.U16(cell == 35 * 64 + 35 ? 1 : 0);
  LightLoadProbeTail(w, p);
  StoredLight s;
  s.type = RX3_Light::kTypeProbeVolume;
  s.probeVersion = 10;
  s.probe = w.b;
  RX3_Light light;
  ASSERT_TRUE(Load(light, LightLoadWrite(s, 35)));
  ASSERT_EQ(light.GetProbeSet(), &light.GetProbeRecord()->data->view);
  RX3_ObjectLighting lighting;
  RX3_ProbeBlock block = {};
  EXPECT_EQ(lighting.FindProbeTetrahedron(&light, {0.1f, 0.1f, 0.1f}, &block, -1), 0);
  // The weights are 0.7 for the origin and 0.1 for each axis corner, so the sum is 10 + 20 + 30 =
  // 60.
  EXPECT_NEAR(block.coefficients[0], 0.7f * 0.0f + 0.1f * 100.0f + 0.1f * 200.0f + 0.1f * 300.0f, 1e-3f);
  // This point is inside the tetrahedron too, as 0.6 + 0.1 + 0.1 is below 1, but x falls in cell
  // 51, which lists nothing. The look-up goes by the grid and answers -1.
  EXPECT_EQ(lighting.FindProbeTetrahedron(&light, {0.6f, 0.1f, 0.1f}, &block, -1), -1);
}

// ---- copy and matrix ----

TEST_F(LightLoadTest, ProbeRecordCopy) {
  StoredProbe p;
  LightLoadBytes w;
  LightLoadProbeHead(w, p, 9);
  w.U32(1);
  LightLoadProbe(w, 9, {0, 0, 0}, 1.0f);
  LightLoadCurrentGrid(w, 1, {0}, 1, 1, {1});
  LightLoadProbeTail(w, p);
  RX3_LightProbeRecord source;
  ASSERT_TRUE(ReadProbe(source, w.b, 9, RX3_Light::kTypeProbeVolume));
  // Bare memory serves as two distinct addresses. No texture is ever constructed there, which
  // works because the recording loader just counts by pointer.
  auto* oldTexture = reinterpret_cast<RX3_Texture*>(new char[8]);
  auto* newTexture = reinterpret_cast<RX3_Texture*>(new char[8]);
  source.texture = newTexture;

  RX3_LightProbeRecord copy;
  copy.p5 = 9.0f;
  copy.changed = 1;
  copy.texture = oldTexture;
  mth::Matrix44 own;
  own.SetIdentity();
  own.m[3][0] = 5.0f;
  copy.SetMatrix(own);
  mth::Matrix44* matrix = copy.matrix;
  copy.CopyFrom(source);
  // The source holds 7 here, so p5 is left out of the copy, and the changed mark is reset.
  EXPECT_EQ(copy.p5, 9.0f);
  EXPECT_EQ(copy.changed, 0);
  EXPECT_EQ(copy.p0, 2.0f);
  EXPECT_EQ(copy.m_boxHalfSize.z, 4.0f);
  EXPECT_EQ(copy.texture, newTexture);
  // The copy takes its own count on the new texture and gives up the one on its old texture.
  EXPECT_EQ(m_Loader.addRefs[newTexture], 1);
  EXPECT_EQ(m_Loader.releases[oldTexture], 1);
  EXPECT_EQ(copy.matrix, matrix);  // the source has none: kept
  EXPECT_EQ(copy.matrix->m[3][0], 5.0f);
  ASSERT_TRUE(copy.data->grid);
  EXPECT_EQ(copy.data->grid->cells[0].count, 1);
  // The view and its pointers must lead into the copy's own data. Taken over as they are, they
  // would point into the source and dangle once it is gone.
  EXPECT_EQ(copy.set, &copy.data->view);
  EXPECT_EQ(copy.set->probes, copy.data->probes.data());
  EXPECT_EQ(copy.data->weightedPoints.size(), 1u);

  // A source without a grid frees the copy's; a source matrix is copied into the one there.
  RX3_LightProbeRecord plain;
  mth::Matrix44 other;
  other.SetIdentity();
  other.m[3][1] = 7.0f;
  plain.SetMatrix(other);
  copy.CopyFrom(plain);
  EXPECT_FALSE(copy.data->grid);
  EXPECT_EQ(copy.data->view.cells, nullptr);
  EXPECT_EQ(copy.matrix, matrix);
  EXPECT_EQ(copy.matrix->m[3][1], 7.0f);
  // The plain record has no probe set, so the copy must not keep pointing at its former one.
  EXPECT_EQ(copy.set, nullptr);
  copy.SetMatrix(own);
  EXPECT_EQ(copy.matrix, matrix);  // allocated once
  // Copying from a record without a texture releases the one the copy held.
  EXPECT_EQ(m_Loader.releases[newTexture], 1);
  // The source was given this pointer without a count of its own, so it is taken back before the
  // memory goes.
  source.texture = nullptr;
  delete[] reinterpret_cast<char*>(oldTexture);
  delete[] reinterpret_cast<char*>(newTexture);
}

}  // namespace
