/*
 * Writes settings chunks byte by byte, reads them back and compares the resulting feature flags
 * and simulation settings with expected values. The stream builder opens with the 0x1105 chunk, so
 * a case appends just the chunks it varies. One loop per case table runs the forms of a chunk
 * against objects seeded with stale values, such as 0xAA bytes or a full mesh mask, so that a
 * field left unwritten shows up. The last test reads no stream and checks how a feature descriptor
 * turns into defaults.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "motion/cloth/clothsettings.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothFeatureFlags;
using Motion::ClothSimulationSettings;

class MotionClothSettings : public RunningMotionLibrary {};

void Chunk(ChunkWriter& out, u16 key, const std::vector<u8>& payload) {
  out.BeginChunk(key);
  out.Bytes(payload.data(), static_cast<u32>(payload.size()));
  out.EndChunk();
}

void F32Chunk(ChunkWriter& out, u16 key, std::initializer_list<f32> values) {
  out.BeginChunk(key);
  for (f32 v : values) out.F32(v);
  out.EndChunk();
}

// The older, shorter 0x1104 forms: the fields past the payload take their defaults and
// the mapped-mesh count falls back to the "has a mapped mesh" flag at byte 9.
TEST_F(MotionClothSettings, FeatureFlagChunkForms) {
  struct Case {
    const char* name;
    std::vector<u8> payload;
    std::vector<std::pair<u32, u8>> expected;
  };
  std::vector<u8> base(18, 0);
  base[0] = 1;
  base[6] = 5;  // a flag: stored as 1
  base[11] = 1;
  base[17] = 1;
  std::vector<u8> withMesh = base;
  // Byte 9 holds 3 but counts as a flag, so the mapped-mesh count at index 23 becomes 1, not 3.
  withMesh[9] = 3;
  std::vector<u8> longer = withMesh;
  // The tail arrives at indices 12, 28 and 16 to 19; the distinct values 1 to 4 would expose a
  // swapped order.
  const std::vector<u8> tail{1, 1, 0x01, 0x02, 0x03, 0x04};
  longer.insert(longer.end(), tail.begin(), tail.end());
  const Case cases[] = {
      {"18 bytes, no mapped mesh", base,
       {{0, 1}, {8, 1}, {6, 1}, {26, 1}, {12, 0}, {28, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}, {35, 0}, {22, 0},
        {27, 0}, {24, 0}, {7, 1}, {23, 0}}},
      {"18 bytes, a mapped mesh", withMesh, {{12, 0}, {28, 0}, {35, 0}, {22, 0}, {7, 1}, {23, 1}}},
      {"24 bytes", longer,
       {{12, 1}, {28, 1}, {16, 1}, {17, 2}, {18, 3}, {19, 4}, {23, 1}, {35, 0}, {22, 0}, {7, 1}, {24, 0}}},
  };
  for (const Case& c : cases) {
    ChunkWriter out;
    Chunk(out, 0x1104, c.payload);
    ChunkReader reader(out.Data(), out.Size());
    ClothFeatureFlags flags;
    // With the flags poisoned, an expected 0 proves that Read wrote the default, and the 0xAA left
    // at index 29 proves that it did not touch that byte.
    std::memset(&flags, 0xAA, sizeof(flags));
    flags.Read(reader);
    EXPECT_EQ(0, reader.failed) << c.name;
    for (auto [index, value] : c.expected) EXPECT_EQ(value, flags[index]) << c.name << " byte " << index;
    EXPECT_EQ(0xAA, flags[29]) << c.name;  // no 0x11B1: kept
  }
}

// The 56-byte 0x1105 form followed by the other settings chunks as a case lays them out.
struct SettingsStream {
  ChunkWriter out;
  // Gravity sits at offset 10, which is not a multiple of 4, so it is copied with memcpy rather
  // than written through an f32 pointer.
  SettingsStream(f32 gravityZ, u8 mappedMesh0) {
    std::vector<u8> payload(56, 0);
    std::memcpy(&payload[10], &gravityZ, 4);
    payload[34] = mappedMesh0;
    Chunk(out, 0x1105, payload);
  }
  // The 1 in byte 2 of 0x1107 is what the checks see as m_Switches[2], and the third float of
  // 0x1108 as m_Stiffness[2].
  void Required() {
    Chunk(out, 0x1107, {1, 0, 1, 0, 0, 0, 0});
    F32Chunk(out, 0x1108, {0.5f, 0.25f, 0.125f});
  }
};

// The floats follow the flag byte without padding, so five values make 21 bytes. They are copied
// in the byte order of the machine running the test.
std::vector<u8> AerodynamicsPayload(u8 enabled, std::initializer_list<f32> values) {
  std::vector<u8> payload{enabled};
  for (f32 v : values) {
    const auto* b = reinterpret_cast<const u8*>(&v);
    payload.insert(payload.end(), b, b + 4);
  }
  return payload;
}

TEST_F(MotionClothSettings, SimulationSettingChunkForms) {
  struct Case {
    const char* name;
    std::function<void(SettingsStream&)> write;
    std::function<void(const ClothSimulationSettings&)> check;
  };
  const Case cases[] = {
      {"gravity without 0x112E is halved",
       [](SettingsStream& s) {
         s.Required();
         Chunk(s.out, 0x112D, AerodynamicsPayload(0, {0, 0, 0, 1.3f, 0.7f}));
       },
       [](const ClothSimulationSettings& r) {
         EXPECT_EQ(0.0f, r.m_Gravity[0]);
         EXPECT_EQ(-10.0f, r.m_Gravity[2]);
         EXPECT_EQ(0.125f, r.m_Stiffness[2]);
         EXPECT_EQ(1, r.m_Switches[2]);
       }},
      {"0x112E replaces gravity",
       [](SettingsStream& s) {
         // Taken as it stands, without the halving: the 0x1105 value of -20 would have given -10.
         F32Chunk(s.out, 0x112E, {0, 1, -9.8f});
         s.Required();
         Chunk(s.out, 0x112D, AerodynamicsPayload(0, {0, 0, 0, 1.3f, 0.7f}));
       },
       [](const ClothSimulationSettings& r) { EXPECT_EQ(-9.8f, r.m_Gravity[2]); }},
      {"older aerodynamics form, current one not looked for",
       [](SettingsStream& s) {
         s.Required();
         // The older form is converted, not copied: the stored wind 1, density 1 and mass per area
         // 10 come out as 6, 1.3 and 0.715.
         Chunk(s.out, 0x1106, AerodynamicsPayload(1, {1, 0, 0, 1, 10}));
         // The nines and the cleared flag would show in the checks if this chunk were read after
         // 0x1106.
         Chunk(s.out, 0x112D, AerodynamicsPayload(0, {9, 9, 9, 9, 9}));
       },
       [](const ClothSimulationSettings& r) {
         EXPECT_EQ(1, r.m_Aerodynamics.enabled);
         EXPECT_EQ(6.0f, r.m_Aerodynamics.wind[0]);
         EXPECT_EQ(0.0f, r.m_Aerodynamics.wind[1]);
         EXPECT_FLOAT_EQ(1.3f, r.m_Aerodynamics.density);
         EXPECT_FLOAT_EQ(0.715f, r.m_Aerodynamics.massPerArea);
       }},
      {"coefficient triple stored (p, r, q), tails defaulted",
       [](SettingsStream& s) {
         s.Required();
         Chunk(s.out, 0x112D, AerodynamicsPayload(1, {1, 2, 3, 4, 5}));
         F32Chunk(s.out, 0x112F, {1, 2, 3});
       },
       [](const ClothSimulationSettings& r) {
         EXPECT_EQ(1.0f, r.m_Aerodynamics.coefficientsA[0]);
         EXPECT_EQ(3.0f, r.m_Aerodynamics.coefficientsA[1]);
         EXPECT_EQ(2.0f, r.m_Aerodynamics.coefficientsA[2]);
         EXPECT_EQ(3.0f, r.m_Aerodynamics.wind[2]);
         EXPECT_EQ(5.0f, r.m_Aerodynamics.massPerArea);
         EXPECT_EQ(10.0f, r.m_KillBoxHalfSize);
         EXPECT_EQ(1000.0f, r.m_MaxSpeed);
         EXPECT_EQ(5.0f, r.m_ReferenceFollowing.catchUpDistance);
         EXPECT_EQ(1u, r.m_ReferenceFollowing.last);
         EXPECT_EQ(-2.0f, r.m_MinCorrection[2]);
         EXPECT_EQ(0.0f, r.m_MaxCorrection[2]);
       }},
      {"without 0x112B only mapped mesh 0",
       [](SettingsStream& s) {
         s.Required();
         Chunk(s.out, 0x112D, AerodynamicsPayload(0, {0, 0, 0, 1, 1}));
       },
       [](const ClothSimulationSettings& r) { EXPECT_EQ(1ull, r.MappedMeshMask()); }},
  };
  for (const Case& c : cases) {
    SettingsStream stream(-20.0f, 1);
    c.write(stream);
    ChunkReader reader(stream.out.Data(), stream.out.Size());
    ClothSimulationSettings settings;
    settings.SetDefaults(ClothFeatureFlags{});
    // SetDefaults sets the mask too, so the stale bits have to go in after it. The last case then
    // shows that Read clears them down to mesh 0.
    settings.SetMappedMeshMask(~0ull);
    settings.Read(reader);
    EXPECT_EQ(0, reader.failed) << c.name;
    SCOPED_TRACE(c.name);
    c.check(settings);
  }
}

// A missing required settings chunk fails the reader; the fields it would have set keep
// their values and the chunks after it are still read.
TEST_F(MotionClothSettings, MissingRequiredSettingsChunk) {
  SettingsStream stream(-20.0f, 0);
  F32Chunk(stream.out, 0x1108, {3, 3, 3});
  ChunkReader reader(stream.out.Data(), stream.out.Size());
  ClothSimulationSettings settings;
  settings.SetDefaults(ClothFeatureFlags{});
  settings.m_Switches[0] = 1;
  settings.Read(reader);
  EXPECT_EQ(1, reader.failed);
  EXPECT_EQ(1, settings.m_Switches[0]);
  EXPECT_EQ(3.0f, settings.m_Stiffness[1]);
}

// The descriptor's switches land where the settings keep them.
TEST_F(MotionClothSettings, DefaultsFromADescriptor) {
  ClothFeatureFlags d{};
  // Switch positions differ from feature bytes: byte 5 is set here, yet switch 5 stays 0 and
  // switch 6 becomes 1.
  for (u32 i : {1u, 5u, 9u, 11u, 20u, 21u, 22u, 24u, 26u, 27u}) d[i] = 1;
  d[23] = 3;
  ClothSimulationSettings s;
  s.SetDefaults(d);
  EXPECT_EQ(1, s.m_Switches[1]);
  EXPECT_EQ(0, s.m_Switches[5]);
  EXPECT_EQ(1, s.m_Switches[6]);  // feature byte 5
  EXPECT_EQ(1, s.m_Switches[8]);
  EXPECT_EQ(1, s.m_Switches[10]);
  EXPECT_EQ(1, s.m_Switches[11]);
  EXPECT_EQ(1, s.Switch(12));
  EXPECT_EQ(1, s.Switch(13));
  EXPECT_EQ(0, s.Switch(14));
  EXPECT_EQ(1, s.Switch(15));
  EXPECT_EQ(1, s.m_Aerodynamics.enabled);
  EXPECT_EQ(1, s.m_ReferenceFollowing.enabled);
  EXPECT_EQ(24.0f, s.m_ReferenceFollowing.values[5]);
  // A count of 3 gives the three lowest bits, (1 << 3) - 1 = 7.
  EXPECT_EQ(7ull, s.MappedMeshMask());
  EXPECT_EQ(-10.0f, s.m_Gravity[2]);
  EXPECT_EQ(128, s.m_CollisionPriority);
  EXPECT_FLOAT_EQ(0.7f, s.m_Aerodynamics.massPerArea);
  EXPECT_EQ(1.0f, s.m_Aerodynamics.coefficientsC[2]);
  // 64 is the edge of the mask: shifting a 64-bit value by 64 is undefined in C++, so a full count
  // cannot come from the plain shift.
  d[23] = 64;
  s.SetDefaults(d);
  EXPECT_EQ(~0ull, s.MappedMeshMask());
}

}  // namespace
