/*
 * Fills a cloth's feature flags and simulation settings, either with defaults steered by the
 * feature bytes or from the chunk stream. Reading is positional: the order of the reads is the
 * stored layout, so moving one shifts the meaning of those after it. Later chunks override or
 * convert values taken from earlier ones, which fixes the order of the chunks as well. An absent
 * optional chunk leaves the old value, restores a default or falls back on an older form,
 * depending on the field.
 */
#include "motion/cloth/clothsettings.h"

#include <cstring>
#include <initializer_list>

#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// Any nonzero byte becomes 1, so stored flags compare equal whatever the stream held.
u8 Flag(ChunkReader& reader) { return reader.ReadU8() != 0 ? 1 : 0; }

// Optional trailing fields: read when they fit before the chunk's end, otherwise the
// default and the cursor stays where it is.
u8 OptionalFlag(ChunkReader& reader, u8 fallback) { return reader.PayloadLeft() >= 1 ? Flag(reader) : fallback; }
u8 OptionalByte(ChunkReader& reader, u8 fallback) {
  return reader.PayloadLeft() >= 1 ? reader.ReadU8() : fallback;
}
u32 OptionalU32(ChunkReader& reader, u32 fallback) {
  return reader.PayloadLeft() >= 4 ? reader.ReadU32() : fallback;
}
f32 OptionalF32(ChunkReader& reader, f32 fallback) {
  return reader.PayloadLeft() >= 4 ? reader.ReadF32() : fallback;
}

void SetReferenceFollowingDefaults(ClothReferenceFollowing& record, u8 enabled) {
  record.enabled = enabled;
  record.catchUpDistance = 5.0f;
  record.teleportDistance = 32.0f;
  const f32 values[6] = {10.0f, 10.0f, 8.0f, 12.0f, 14.0f, 24.0f};
  std::memcpy(record.values, values, sizeof(values));
  record.last = 1;
}

void SetCorrectionDefaults(ClothSimulationSettings& settings) {
  // Group 0 may be corrected both ways, from -2 to 2, group 1 only upwards, from 0 to 2, and group
  // 2 only downwards, from -2 to 0.
  const f32 minimum[3] = {-2.0f, 0.0f, -2.0f};
  const f32 maximum[3] = {2.0f, 2.0f, 0.0f};
  std::memcpy(settings.m_MinCorrection, minimum, sizeof(minimum));
  std::memcpy(settings.m_MaxCorrection, maximum, sizeof(maximum));
}

// A coefficient triple's chunk holds (p, q, r); the record keeps (p, r, q).
void ReadTriple(ChunkReader& reader, u16 key, f32 triple[3]) {
  if (!reader.FindChunk(key, 12, kClothScanLimit, false)) return;
  // A chunk of (1, 2, 3) is kept as (1, 3, 2), so the indices are deliberately not in ascending
  // order.
  triple[0] = reader.ReadF32();
  triple[2] = reader.ReadF32();
  triple[1] = reader.ReadF32();
}

}  // namespace

void ClothFeatureFlags::Read(ChunkReader& reader) {
  // The 18 required bytes are those up to and including bytes[26], counting the two skipped ones;
  // everything after them is optional.
  if (reader.FindChunk(0x1104, 18, kClothScanLimit, true)) {
    for (u32 i = 0; i < 6; ++i) bytes[i] = Flag(reader);
    bytes[8] = Flag(reader);
    bytes[20] = Flag(reader);
    bytes[21] = Flag(reader);
    // Kept aside as the fallback for the mapped-mesh count in byte 23: a chunk that ends before
    // the count gives 0 or 1 meshes.
    const u8 hasMappedMesh = Flag(reader);
    reader.Skip(1);
    bytes[6] = Flag(reader);
    reader.Skip(1);
    bytes[25] = Flag(reader);
    bytes[11] = Flag(reader);
    bytes[9] = Flag(reader);
    bytes[10] = Flag(reader);
    bytes[26] = Flag(reader);
    bytes[12] = OptionalFlag(reader, 0);
    bytes[28] = OptionalFlag(reader, 0);
    const u32 word = OptionalU32(reader, 0);
    std::memcpy(&bytes[16], &word, 4);
    // Read as a raw byte because it is a count; Flag would turn 3 meshes into 1.
    bytes[23] = OptionalByte(reader, hasMappedMesh);
    bytes[35] = OptionalFlag(reader, 0);
    bytes[22] = OptionalFlag(reader, 0);
    // Defaults to 1 rather than 0, as the attached points per particle are 1 or 2.
    bytes[7] = OptionalByte(reader, 1);
    bytes[27] = OptionalFlag(reader, 0);
    bytes[24] = OptionalFlag(reader, 0);
  }
  if (reader.FindChunk(0x11B1, 4, kClothScanLimit, false)) {
    for (u32 i = 29; i < 33; ++i) bytes[i] = Flag(reader);
    bytes[33] = OptionalFlag(reader, 0);
    bytes[34] = OptionalFlag(reader, 0);
  }
}

void ClothSimulationSettings::SetDefaults(const ClothFeatureFlags& descriptor) {
  // Has to come first: fields not set afterwards, such as the damping, friction and wind, rely on
  // this zero.
  std::memset(this, 0, sizeof(*this));
  for (f32& stiffness : m_Stiffness) stiffness = 1.0f;
  m_Gravity[2] = -10.0f;
  m_MaxSpeed = 1000.0f;
  m_Factor11 = 1.0f;
  for (f32* triple : {m_Aerodynamics.coefficientsA, m_Aerodynamics.coefficientsB, m_Aerodynamics.coefficientsC}) {
    // Element 0 keeps the zero from the memset, so each triple starts as (0, 1, 1).
    triple[1] = 1.0f;
    triple[2] = 1.0f;
  }
  m_Aerodynamics.density = 1.3f;
  m_Aerodynamics.massPerArea = 0.7f;
  SetCorrectionDefaults(*this);
  m_CollisionPriority = 128;
  m_TearFactor = 2.0f;
  m_KillBoxHalfSize = 10.0f;
  CopyFeatureFlags(descriptor);
}

void ClothSimulationSettings::CopyFeatureFlags(const ClothFeatureFlags& descriptor) {
  for (u32 i = 0; i < 5; ++i) m_Switches[i] = descriptor[i];
  // Features 5 and 6 trade places here: stretching is feature 6 but switch 5, and reference blend
  // is feature 5 but switch 6.
  m_Switches[5] = descriptor[6];
  m_Switches[6] = descriptor[5];
  m_Switches[7] = descriptor[8];
  m_Switches[8] = descriptor[9];
  m_Switches[9] = descriptor[10];
  m_Switches[10] = descriptor[20];
  m_Switches[11] = descriptor[27];
  m_Aerodynamics.enabled = descriptor[21];
  SetReferenceFollowingDefaults(m_ReferenceFollowing, descriptor[22]);
  m_Switches13[0] = descriptor[11];
  m_Switches13[1] = descriptor[12];
  m_Switches13[2] = descriptor[26];
  const u32 meshes = descriptor[ClothFeature::kMappedMeshCount];
  // Three meshes give (1 << 3) - 1 = 7, bits 0 to 2. Shifting a 64-bit value by 64 is undefined,
  // so 64 or more takes the full mask directly.
  SetMappedMeshMask(meshes >= 64 ? ~0ull : (1ull << meshes) - 1);
  m_Switch12 = descriptor[24];
}

void ClothSimulationSettings::Read(ChunkReader& reader) {
  // Holds the single mesh flag of chunk 0x1105 until the end, where it serves if the 64-entry
  // chunk is absent.
  u8 mappedMesh0 = 0;
  if (reader.FindChunk(0x1105, 56, kClothScanLimit, true)) {
    m_Switches[7] = Flag(reader);
    m_Switches[10] = Flag(reader);
    for (f32& g : m_Gravity) g = reader.ReadF32();
    m_Damping = reader.ReadF32();
    reader.Skip(8);
    m_Thickness = reader.ReadF32();
    m_ReferenceBlend = reader.ReadF32();
    mappedMesh0 = Flag(reader);
    m_Factor11 = reader.ReadF32();
    reader.Skip(4);
    m_Switches13[0] = Flag(reader);
    m_Friction = reader.ReadF32();
    m_Switches[8] = Flag(reader);
    m_Switches[9] = Flag(reader);
    m_CollisionPriority = reader.ReadU8();
    m_Switches13[2] = Flag(reader);
    m_TearFactor = reader.ReadF32();
    m_Switches13[1] = OptionalFlag(reader, 0);
    // The fallbacks here repeat the values in SetDefaults; change both together.
    m_KillBoxHalfSize = OptionalF32(reader, 10.0f);
    m_MaxSpeed = OptionalF32(reader, 1000.0f);
    m_Switches[11] = OptionalFlag(reader, 0);
    m_Switch12 = OptionalFlag(reader, 0);
  }
  // Gravity from this chunk is taken as stored and replaces that of 0x1105. Without it a stored
  // -20 becomes -10.
  if (reader.FindChunk(0x112E, 12, kClothScanLimit, false)) {
    for (f32& g : m_Gravity) g = reader.ReadF32();
  } else {
    // The older streams stored gravity at twice its value.
    for (f32& g : m_Gravity) g *= 0.5f;
  }
  if (reader.FindChunk(0x1107, 7, kClothScanLimit, true))
    for (u32 i = 0; i < 7; ++i) m_Switches[i] = Flag(reader);
  if (reader.FindChunk(0x1108, 12, kClothScanLimit, true))
    for (f32& stiffness : m_Stiffness) stiffness = reader.ReadF32();

  ClothAerodynamics& aero = m_Aerodynamics;
  // The scan limit of 1 looks at the next chunk only; if that is not the older form, 0x112D is
  // required instead.
  if (reader.FindChunk(0x1106, 21, 1, false)) {
    // The older form: wind, density and mass derived from five raw values.
    aero.enabled = Flag(reader);
    // Declarators are initialized from left to right, so the values are read in stream order.
    const f32 a = reader.ReadF32(), b = reader.ReadF32(), c = reader.ReadF32();
    const f32 d = reader.ReadF32(), e = reader.ReadF32();
    aero.wind[0] = 6.0f * a;
    aero.wind[1] = 6.0f * b;
    aero.wind[2] = 6.0f * c;
    aero.density = 1.3f * d;
    // With d = 1 and e = 1 this gives 0.065 x 2 = 0.13, and the density above is 1.3.
    aero.massPerArea = 0.05f * 1.3f * (e + d);
  } else if (reader.FindChunk(0x112D, 21, kClothScanLimit, true)) {
    aero.enabled = Flag(reader);
    for (f32& w : aero.wind) w = reader.ReadF32();
    aero.density = reader.ReadF32();
    aero.massPerArea = reader.ReadF32();
  }
  ReadTriple(reader, 0x112F, aero.coefficientsA);
  ReadTriple(reader, 0x1130, aero.coefficientsB);
  ReadTriple(reader, 0x1131, aero.coefficientsC);

  if (reader.FindChunk(0x112C, 37, kClothScanLimit, false)) {
    ClothReferenceFollowing& follow = m_ReferenceFollowing;
    follow.enabled = Flag(reader);
    follow.catchUpDistance = reader.ReadF32();
    follow.teleportDistance = reader.ReadF32();
    for (f32& v : follow.values) v = reader.ReadF32();
    follow.last = reader.ReadU32();
  } else {
    // Without the chunk, following is switched off, even if a feature byte had enabled it.
    SetReferenceFollowingDefaults(m_ReferenceFollowing, 0);
  }

  if (reader.FindChunk(0x111A, 24, kClothScanLimit, false)) {
    // Minimum and maximum alternate group by group in the chunk, while the record keeps them in
    // two arrays.
    for (u32 group = 0; group < 3; ++group) {
      m_MinCorrection[group] = reader.ReadF32();
      m_MaxCorrection[group] = reader.ReadF32();
    }
  } else {
    SetCorrectionDefaults(*this);
  }

  if (reader.FindChunk(0x112B, 64, kClothScanLimit, false)) {
    u64 mask = 0;
    // The chunk spends a whole byte on each mesh; byte i becomes bit i of the mask.
    for (u32 i = 0; i < 64; ++i)
      if (reader.ReadU8() != 0) mask |= 1ull << i;
    SetMappedMeshMask(mask);
  } else {
    // The flag is 0 or 1, so the mask selects mesh 0 or nothing.
    SetMappedMeshMask(mappedMesh0);
  }
}

}  // namespace Motion
