/*
 * Serializes a cloth object into numbered chunks, each opened, filled field by field and closed on
 * the shared m_Out. TriangleListCloth and GridCloth write a whole cloth: the topology, then Base,
 * which hands the records to their own methods, then the constraint tables and the chunks of that
 * kind. Order matters throughout: fields carry no names inside a chunk, counts come before the
 * data they size, and some keys recur, so that only position tells their owner. SetBodyIndices has
 * to be called before Base, or the attachment references go out as null.
 */
#include "tools/pack/clothwriter.h"

#include <cstring>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/chunkreader.h"

namespace pack {

namespace {

// Reduces a switch to exactly 0 or 1, so a stored 4 is written as 1. Fields written without it
// keep their full byte value.
u8 Flag(u8 value) { return value != 0 ? 1 : 0; }

}  // namespace

void ClothChunkWriter::Topology(u32 topology) {
  m_Out.BeginChunk(0x1101);
  m_Out.U32(topology);
  m_Out.EndChunk();
}

// The chunk's positions do not follow the flag indices, so the order of these calls is the format.
// Moving one shifts the meaning of each byte after it.
void ClothChunkWriter::FeatureFlags(const Motion::ClothFeatureFlags& flags) {
  m_Out.BeginChunk(0x1104);
  for (u32 i = 0; i < 6; ++i) m_Out.U8(Flag(flags[i]));
  m_Out.U8(Flag(flags[8]));
  m_Out.U8(Flag(flags[20]));
  m_Out.U8(Flag(flags[21]));
  m_Out.U8(Flag(flags[23]));  // the older form's "has a mapped mesh"
  // Constant zeros like this one hold a position that no flag fills; dropping one would shorten
  // the 30-byte chunk and misplace the rest.
  m_Out.U8(0);
  m_Out.U8(Flag(flags[6]));
  m_Out.U8(0);
  for (u32 i : {25u, 11u, 9u, 10u, 26u, 12u, 28u}) m_Out.U8(Flag(flags[i]));
  // Flags 16 to 19 are copied as stored, not reduced to 0 or 1.
  m_Out.Bytes(&flags.bytes[16], 4);
  // Flag 23 goes out a second time, now with its full value; the earlier byte only says whether it
  // is nonzero.
  m_Out.U8(flags[23]);
  m_Out.U8(Flag(flags[35]));
  m_Out.U8(Flag(flags[22]));
  m_Out.U8(flags[7]);
  m_Out.U8(Flag(flags[27]));
  m_Out.U8(Flag(flags[24]));
  m_Out.EndChunk();
  m_Out.BeginChunk(0x11B1);
  for (u32 i = 29; i < 35; ++i) m_Out.U8(Flag(flags[i]));
  m_Out.EndChunk();
}

// Base calls this for the cloth and Setup calls it again for each setup, so the same keys occur
// once per settings record. The switches are spread over 0x1105 and 0x1107: indices 0 to 6 go to
// the latter, 7 to 11 to the former.
void ClothChunkWriter::SimulationSettings(const Motion::ClothSimulationSettings& s) {
  m_Out.BeginChunk(0x1105);
  m_Out.U8(Flag(s.m_Switches[7]));
  m_Out.U8(Flag(s.m_Switches[10]));
  for (f32 g : s.m_Gravity) m_Out.F32(g);
  m_Out.F32(s.m_Damping);
  // Eight zero bytes keep the later fields at their offsets; with two switches, three gravity
  // floats and the damping before them, they fill bytes 18 to 25.
  for (u32 i = 0; i < 8; ++i) m_Out.U8(0);
  m_Out.F32(s.m_Thickness);
  m_Out.F32(s.m_ReferenceBlend);
  // Only bit 0 of the mapped-mesh mask fits in this byte; the whole mask follows in chunk 0x112B.
  m_Out.U8(static_cast<u8>(s.MappedMeshMask() & 1));
  m_Out.F32(s.m_Factor11);
  m_Out.U32(0);
  m_Out.U8(Flag(s.m_Switches13[0]));
  m_Out.F32(s.m_Friction);
  m_Out.U8(Flag(s.m_Switches[8]));
  m_Out.U8(Flag(s.m_Switches[9]));
  m_Out.U8(s.m_CollisionPriority);
  m_Out.U8(Flag(s.m_Switches13[2]));
  m_Out.F32(s.m_TearFactor);
  m_Out.U8(Flag(s.m_Switches13[1]));
  m_Out.F32(s.m_KillBoxHalfSize);
  m_Out.F32(s.m_MaxSpeed);
  m_Out.U8(Flag(s.m_Switches[11]));
  m_Out.U8(Flag(s.m_Switch12));
  m_Out.EndChunk();

  // Gravity is repeated here with the same values as in 0x1105, so a change to one has to be made
  // to both.
  m_Out.BeginChunk(0x112E);
  for (f32 g : s.m_Gravity) m_Out.F32(g);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1107);
  for (u32 i = 0; i < 7; ++i) m_Out.U8(Flag(s.m_Switches[i]));
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1108);
  for (f32 stiffness : s.m_Stiffness) m_Out.F32(stiffness);
  m_Out.EndChunk();

  const Motion::ClothAerodynamics& aero = s.m_Aerodynamics;
  m_Out.BeginChunk(0x112D);
  m_Out.U8(Flag(aero.enabled));
  for (f32 w : aero.wind) m_Out.F32(w);
  m_Out.F32(aero.density);
  m_Out.F32(aero.massPerArea);
  m_Out.EndChunk();
  const u16 tripleKeys[3] = {0x112F, 0x1130, 0x1131};
  const f32* triples[3] = {aero.coefficientsA, aero.coefficientsB, aero.coefficientsC};
  for (u32 t = 0; t < 3; ++t) {
    // The record keeps (p, r, q) of the chunk's (p, q, r).
    m_Out.BeginChunk(tripleKeys[t]);
    // Indices 0, 2, 1 undo the stored order: a record holding (1, 3, 2) is written as 1, 2, 3.
    m_Out.F32(triples[t][0]);
    m_Out.F32(triples[t][2]);
    m_Out.F32(triples[t][1]);
    m_Out.EndChunk();
  }

  const Motion::ClothReferenceFollowing& follow = s.m_ReferenceFollowing;
  m_Out.BeginChunk(0x112C);
  m_Out.U8(Flag(follow.enabled));
  m_Out.F32(follow.catchUpDistance);
  m_Out.F32(follow.teleportDistance);
  for (f32 v : follow.values) m_Out.F32(v);
  m_Out.U32(follow.last);
  m_Out.EndChunk();

  m_Out.BeginChunk(0x111A);
  // Limits are interleaved by group: minimum 0, maximum 0, minimum 1, and so on.
  for (u32 group = 0; group < 3; ++group) {
    m_Out.F32(s.m_MinCorrection[group]);
    m_Out.F32(s.m_MaxCorrection[group]);
  }
  m_Out.EndChunk();
  m_Out.BeginChunk(0x112B);
  const u64 mask = s.MappedMeshMask();
  // Spreads the mask to one byte a bit, lowest bit first: a mask of 5 gives 1, 0, 1 and then 61
  // zeros.
  for (u32 i = 0; i < 64; ++i) m_Out.U8(static_cast<u8>(mask >> i & 1));
  m_Out.EndChunk();
}

void ClothChunkWriter::Coefficients(const Motion::ClothParticleCoefficients& tables) {
  // Entries up to the last present table; an absent one before it is written with count 0.
  u32 entries = 0;
  // The last present table decides the count, so gaps stay inside it: with only tables 0 and 3
  // present, entries is 4 and tables 1 and 2 are written as empty. This keeps an entry's position
  // equal to its table index.
  for (u32 i = 0; i < Motion::ClothParticleCoefficients::kTables; ++i)
    if (tables.m_Tables[i].bytes) entries = i + 1;
  m_Out.BeginChunk(0x11B2);
  m_Out.U32(tables.m_BlockUnits);
  m_Out.U32(entries);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x11B3);
  // The block is measured in 16-byte units. With no units the chunk is still written, but empty.
  if (tables.m_BlockUnits > 0) m_Out.Bytes(tables.m_Block, 16u * tables.m_BlockUnits);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x11B4);
  for (u32 i = 0; i < entries; ++i) {
    const Motion::QuantizedTable& table = tables.m_Tables[i];
    // An absent table gets a count of 0 whatever its units say, and its scale, offset and magic
    // value still follow, so that each entry stays 16 bytes long.
    m_Out.U32(table.bytes ? table.units : 0u);
    m_Out.F32(table.scale);
    m_Out.F32(table.offset);
    m_Out.F32(table.magic);
  }
  m_Out.EndChunk();
}

// An optional record that the cloth lacks leaves no chunks at all, while the vertex count, bounds,
// flags, settings, index pairs and particles are written for any cloth. The method writes no
// topology, so its caller has to do that first.
void ClothChunkWriter::Base(const Motion::ClothObject& cloth) {
  m_Out.BeginChunk(0x1102);
  m_Out.U32(cloth.m_VerticesCount);
  m_Out.EndChunk();
  if (cloth.m_Names) Names(*cloth.m_Names);
  m_Out.BeginChunk(0x1115);
  for (f32 bound : cloth.m_Bounds) m_Out.F32(bound);
  m_Out.U8(cloth.m_BoundsDirty);
  m_Out.EndChunk();
  FeatureFlags(cloth.m_FeatureFlags);
  SimulationSettings(cloth.m_Settings);
  IndexPairs(cloth.m_IndexPairs);
  // No count is written here for the mapped meshes; each one starts with its own 0x1116 chunk.
  for (u32 i = 0; i < cloth.m_MappedMeshes.count; ++i) MappedMesh(*cloth.m_MappedMeshes[i]);
  if (cloth.m_EdgeTable) EdgeTable(*cloth.m_EdgeTable);
  if (cloth.m_Coefficients) Coefficients(*cloth.m_Coefficients);
  if (cloth.m_SurfaceSamples) SurfaceSamples(*cloth.m_SurfaceSamples);
  if (cloth.m_Attachment) AttachmentRecord(*cloth.m_Attachment, m_BodyIndices);
  // The setups are announced by the empty marker chunk 0x1151 and their number. Without setups
  // neither appears.
  if (cloth.m_Setups.count > 0) {
    m_Out.BeginChunk(0x1151);
    m_Out.EndChunk();
    m_Out.BeginChunk(0x1152);
    m_Out.U32(cloth.m_Setups.count);
    m_Out.EndChunk();
    for (u32 i = 0; i < cloth.m_Setups.count; ++i) Setup(*cloth.m_Setups[i]);
  }
  m_Out.BeginChunk(0x110B);
  // Writes the padded particle count, not m_VerticesCount, so the chunk's length follows from the
  // count in 0x1102 by the same padding rule.
  const u32 capacity = Motion::PaddedParticleCount(cloth.m_VerticesCount);
  for (u32 i = 0; i < capacity; ++i) {
    const Motion::Vector4 zero{0.0f, 0.0f, 0.0f, 0.0f};
    // Slots past the stored capacity are written as zero vectors instead of being read beyond the
    // array: with a padded count of 12 and a capacity of 8, slots 8 to 11 are zero.
    const Motion::Vector4& p = i < cloth.m_Vertices.capacity ? cloth.m_Vertices.data[i] : zero;
    for (u32 lane = 0; lane < 4; ++lane) m_Out.F32(p[lane]);
  }
  m_Out.EndChunk();
  // The GPU record comes after the particles and before the reference motion.
  if (cloth.m_GpuData) GpuData(*cloth.m_GpuData);
  if (cloth.m_ReferenceMotion) ReferenceMotion(*cloth.m_ReferenceMotion);
  if (cloth.m_FrameAttachments.count > 0) {
    m_Out.BeginChunk(0x12B1);
    m_Out.U32(cloth.m_FrameAttachments.count);
    m_Out.EndChunk();
    for (u32 i = 0; i < cloth.m_FrameAttachments.count; ++i) FrameAttachment(*cloth.m_FrameAttachments.At(i));
  }
}

void ClothChunkWriter::Names(const Motion::ClothNames& names) {
  if (names.m_Name) m_Out.StringChunk(0x1103, names.m_Name);
  // The marker and the flag chunk are written even when the name and the strings are all null.
  m_Out.BeginChunk(0x1231);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1233);
  m_Out.U8(Flag(names.m_Flag));
  m_Out.EndChunk();
  const u16 keys[3] = {0x1234, 0x1235, 0x1236};
  for (u32 i = 0; i < 3; ++i) {
    // A missing string is skipped, not written empty. Each slot has its own key, so the remaining
    // ones can still be told apart.
    if (!names.m_Strings[i]) continue;
    m_Out.BeginChunk(keys[i]);
    // The added 1 includes the terminating zero: "abc" takes 4 bytes.
    m_Out.Bytes(names.m_Strings[i], static_cast<u32>(std::strlen(names.m_Strings[i])) + 1);
    m_Out.EndChunk();
  }
}

// A pair takes 8 bytes. An empty list still writes both chunks, the second with no content. Base
// and Setup share this method, so its keys appear at both levels.
void ClothChunkWriter::IndexPairs(const Motion::ClothIndexPairList& pairs) {
  m_Out.BeginChunk(0x1109);
  m_Out.U32(pairs.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x110A);
  m_Out.Bytes(pairs.data, 8u * pairs.count);
  m_Out.EndChunk();
}

// The tangent byte in the first chunk and the number of parameter chunks come from the same test:
// 8 tables with a tangent frame, 4 without. Keep the two together, since no other field states the
// table count.
void ClothChunkWriter::MappedMesh(const Motion::ClothMappedMesh& mesh) {
  const bool tangents = mesh.HasTangentFrame();
  m_Out.BeginChunk(0x1116);
  m_Out.U32(mesh.VertexCount());
  m_Out.U32(mesh.m_TableBlockUnits);
  m_Out.U8(tangents ? 1 : 0);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1117);
  // The tables' data goes out once as a single block; the chunks after it add only the numbers for
  // decoding each table.
  m_Out.Bytes(mesh.m_TableBlock, 16u * mesh.m_TableBlockUnits);
  m_Out.EndChunk();
  const u16 parameterKeys[8] = {0x1118, 0x1119, 0x111B, 0x111C, 0x1133, 0x1135, 0x1137, 0x1139};
  for (u32 i = 0; i < (tangents ? 8u : 4u); ++i) {
    const Motion::QuantizedTable& table = mesh.Table(i);
    m_Out.BeginChunk(parameterKeys[i]);
    m_Out.F32(table.scale);
    m_Out.F32(table.offset);
    m_Out.F32(table.magic);
    m_Out.EndChunk();
  }
  if (mesh.m_Name) m_Out.StringChunk(0x1122, mesh.m_Name);
}

// The two capacities size all that follows. With 10 triangles and 24 samples the count bytes take
// 10 bytes, the first-sample indices 20 and the sample data 48.
void ClothChunkWriter::SurfaceSamples(const Motion::SurfaceSampleSet& samples) {
  const u32 a = samples.m_CountsTriangles;
  const u32 b = samples.SampleCapacity();
  m_Out.BeginChunk(0x11D1);
  m_Out.U32(a);
  m_Out.U32(b);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x11D2);
  m_Out.Bytes(samples.m_Counts, a);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x11D3);
  m_Out.Bytes(samples.m_FirstSamples, 2u * a);
  m_Out.EndChunk();
  // Without samples the set ends here, so chunks 0x11D4 and 0x11D5 are absent, not empty.
  if (b == 0) return;
  m_Out.BeginChunk(0x11D4);
  m_Out.F32(samples.m_Samples.scale);
  m_Out.F32(samples.m_Samples.offset);
  m_Out.F32(samples.m_Samples.magic);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x11D5);
  m_Out.Bytes(samples.m_Samples.bytes, 2u * b);
  m_Out.EndChunk();
}

// When given, bodyIndices must hold at least as many entries as the record has references, because
// it is read once for each.
void ClothChunkWriter::AttachmentRecord(const Motion::ClothAttachmentRecord& record, const u32* bodyIndices) {
  const u32 n = record.m_References.count;
  m_Out.BeginChunk(0x1171);
  m_Out.U32(n);
  m_Out.U8(Flag(record.m_HasTransforms));
  m_Out.EndChunk();
  // An empty record still writes its header with count 0, then stops before the reference and
  // transform chunks.
  if (n == 0) return;
  m_Out.BeginChunk(0x1172);
  for (u32 i = 0; i < n; ++i)
    m_Out.Reference(Motion::TypeCode::kBody, bodyIndices ? bodyIndices[i] : Motion::kNullReference);
  m_Out.EndChunk();
  if (!record.m_HasTransforms) return;
  m_Out.BeginChunk(0x1173);
  for (u32 i = 0; i < n; ++i) {
    const Motion::Transform& t = record.m_Transforms[i];
    // The three rotation rows and the translation give 12 floats, or 48 bytes, a reference; the
    // fourth lane of each vector is dropped.
    for (const Motion::Vector4* row : {&t.rotation.r0, &t.rotation.r1, &t.rotation.r2, &t.translation})
      for (u32 lane = 0; lane < 3; ++lane) m_Out.F32((*row)[lane]);
  }
  m_Out.EndChunk();
}

void ClothChunkWriter::Setup(const Motion::ClothSetup& setup) {
  m_Out.BeginChunk(0x1153);
  // Nineteen switches in the chunk's own order. Together with 18 to 23 in the next chunk, indices
  // 0 to 24 are each written exactly once.
  for (u32 i : {5u, 6u, 7u, 8u, 9u, 10u, 13u, 14u, 15u, 16u, 17u, 24u, 11u, 12u, 0u, 1u, 2u, 3u, 4u})
    m_Out.U8(Flag(setup.m_Switches[i]));
  m_Out.EndChunk();
  m_Out.BeginChunk(0x115B);
  for (u32 i = 18; i < 24; ++i) m_Out.U8(Flag(setup.m_Switches[i]));
  m_Out.EndChunk();
  SimulationSettings(setup.m_Settings);
  m_Out.BeginChunk(0x1154);
  m_Out.U32(setup.m_UnitsUsed);
  m_Out.EndChunk();
  // This switch and those below decide which optional chunks follow. They were written first, so
  // the stream itself tells which arrays to expect.
  if (setup.m_Switches[Motion::ClothSetup::kByteArraySwitch]) {
    m_Out.BeginChunk(0x1155);
    m_Out.U32(setup.m_ByteCount);
    m_Out.EndChunk();
    m_Out.BeginChunk(0x1158);
    m_Out.Bytes(setup.m_Bytes, setup.m_ByteCount);
    m_Out.EndChunk();
  }
  // Writes one table as a chunk with its size and decoding numbers, then a chunk with its data at
  // 16 bytes a unit.
  auto table = [this](const Motion::QuantizedTable& t, u16 countKey, u16 dataKey) {
    m_Out.BeginChunk(countKey);
    m_Out.U32(t.units);
    m_Out.F32(t.scale);
    m_Out.F32(t.offset);
    m_Out.F32(t.magic);
    m_Out.EndChunk();
    m_Out.BeginChunk(dataKey);
    m_Out.Bytes(t.bytes, 16u * t.units);
    m_Out.EndChunk();
  };
  if (setup.m_Switches[Motion::ClothSetup::kTableSwitch0]) table(setup.m_Tables[0], 0x1156, 0x1159);
  if (setup.m_Switches[Motion::ClothSetup::kTableSwitch0 + 1]) table(setup.m_Tables[1], 0x1157, 0x115A);
  // All six group tables use the same two keys, so only their order and the switches tell them
  // apart: with the second and fifth enabled, the first pair of chunks belongs to table 1 and the
  // next to table 4.
  for (u32 i = 0; i < 6; ++i)
    if (setup.m_Switches[Motion::ClothSetup::kGroupSwitch0 + i]) table(setup.m_Group[i], 0x115C, 0x115D);
  if (setup.m_Switches[Motion::ClothSetup::kPairListSwitch]) IndexPairs(setup.m_IndexPairs);
}

// All four chunks are written even without positions; the count is then 0 and chunk 0x1292 is
// empty. A position takes 16 bytes.
void ClothChunkWriter::ReferenceMotion(const Motion::ClothReferenceMotion& motion) {
  m_Out.BeginChunk(0x1291);
  m_Out.U32(motion.m_Positions.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1292);
  m_Out.Bytes(motion.m_Positions.data, 16u * motion.m_Positions.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1293);
  m_Out.F32(motion.m_Factor);
  m_Out.F32(motion.m_PreviousFactor);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1294);
  m_Out.F32(motion.m_MotionAmount);
  m_Out.EndChunk();
}

void ClothChunkWriter::FrameAttachment(const Motion::ClothFrameAttachment& attachment) {
  m_Out.BeginChunk(0x12B2);
  m_Out.U32(attachment.m_Points.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x12B3);
  m_Out.Bytes(attachment.m_Points.data, 16u * attachment.m_Points.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x12B4);
  m_Out.Bytes(&attachment.m_RestCentroid, 16);
  // Neither the directions nor their terms are counted in the chunk, so changing the size of
  // either array changes the format. A term takes 8 bytes: two 16-bit indices and a weight.
  for (const Motion::FrameDirection& direction : attachment.m_Directions) {
    m_Out.Bytes(&direction.rest, 16);
    for (const Motion::FrameDirectionTerm& term : direction.terms) {
      m_Out.U16(term.first);
      m_Out.U16(term.second);
      m_Out.F32(term.weight);
    }
  }
  m_Out.EndChunk();
}

// The unit counts and the list length go first because the pool that follows is one run of bytes
// without separators.
void ClothChunkWriter::ConstraintTables(const Motion::ClothConstraintTables& tables, bool pairLists) {
  m_Out.BeginChunk(0x110C);
  for (const Motion::QuantizedTable& table : tables.m_Tables) m_Out.U32(table.units);
  m_Out.EndChunk();
  const u32 entries = tables.m_AttachedCount;
  m_Out.BeginChunk(0x111D);
  m_Out.U32(entries);
  m_Out.EndChunk();
  // The pool as the reader lays it out: the six tables in slot order, then the list.
  m_Out.BeginChunk(0x110D);
  for (const Motion::QuantizedTable& table : tables.m_Tables)
    if (table.units > 0) m_Out.Bytes(table.bytes, 16u * table.units);
  // Rounds the 2-byte entries up to whole 16-byte units: 5 entries need 10 bytes and get 16, 9
  // need 18 and get 32. No entries give 0.
  const u32 listBytes = 16u * ((2u * entries + 15u) / 16u);
  // Bytes past the real entries are written as zeros, and the test keeps the read inside the list.
  for (u32 i = 0; i < listBytes; ++i)
    m_Out.U8(2u * entries > i ? reinterpret_cast<const u8*>(tables.m_AttachedPoints)[i] : 0);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x110E);
  for (const Motion::QuantizedTable& table : tables.m_Tables) {
    m_Out.F32(table.scale);
    m_Out.F32(table.offset);
    m_Out.F32(table.magic);
  }
  m_Out.EndChunk();
  // The same list goes out again without padding, and only when it has entries.
  if (entries > 0) {
    m_Out.BeginChunk(0x112A);
    m_Out.Bytes(tables.m_AttachedPoints, 2u * entries);
    m_Out.EndChunk();
  }
  if (!pairLists) return;
  m_Out.BeginChunk(0x1123);
  for (const Motion::ClothPairList& list : tables.m_PairLists) m_Out.U32(list.count);
  m_Out.EndChunk();
  // The lists' pairs are joined at 4 bytes a pair, so the counts in 0x1123 are needed to split
  // them.
  m_Out.BeginChunk(0x1124);
  for (const Motion::ClothPairList& list : tables.m_PairLists)
    if (list.count > 0) m_Out.Bytes(list.pairs, 4u * list.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1111);
  for (const Motion::ClothPairList& list : tables.m_PairLists) m_Out.U32(list.solverCount);
  m_Out.EndChunk();
}


void ClothChunkWriter::EdgeTable(const Motion::ClothEdgeTable& table) {
  const Motion::ClothEdgeTable::EdgeMap& edges = table.m_Edges;
  m_Out.BeginChunk(0x1191);
  m_Out.U32(table.m_TriangleFlags.count);
  m_Out.U32(table.m_ConstraintBytes.count);
  m_Out.U8(table.m_Changed);
  m_Out.U32(edges.count);
  m_Out.U32(table.m_ParticleFlags.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1192);
  m_Out.Bytes(table.m_TriangleFlags.data, table.m_TriangleFlags.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1193);
  m_Out.Bytes(table.m_ConstraintBytes.data, table.m_ConstraintBytes.count);
  m_Out.EndChunk();
  if (edges.count > 0) {
    m_Out.BeginChunk(0x1194);
    // Starting from -1, the walk visits the map's occupied slots until it gets a negative index.
    // The order is that of the slots, not of the keys.
    for (s32 at = edges.NextOccupied(-1); at >= 0; at = edges.NextOccupied(at)) {
      const u32 entry = edges.EntryAt(at);
      // The key is written high half first but the value low half first: key 0x00030007 with value
      // 0x00050002 gives 3, 7, 2, 5.
      m_Out.U16(static_cast<u16>(edges.keys[entry] >> 16));
      m_Out.U16(static_cast<u16>(edges.keys[entry]));
      m_Out.U16(static_cast<u16>(edges.values[entry]));
      m_Out.U16(static_cast<u16>(edges.values[entry] >> 16));
    }
    m_Out.EndChunk();
  }
  if (table.m_ParticleFlags.count > 0) {
    m_Out.BeginChunk(0x1195);
    m_Out.Bytes(table.m_ParticleFlags.data, table.m_ParticleFlags.count);
    m_Out.EndChunk();
  }
  const Motion::TriangleConstraintLists* lists = table.m_Lists;
  // The per-triangle lists are optional; without them the table ends here, with no chunk to say
  // so.
  if (!lists) return;
  m_Out.BeginChunk(0x1196);
  m_Out.U32(lists->m_Units);
  m_Out.U32(lists->m_StartCount);
  m_Out.U32(lists->m_EntryCount);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1197);
  m_Out.Bytes(lists->m_UnitBytes, 16u * lists->m_Units);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1198);
  m_Out.Bytes(lists->m_Starts, 2u * lists->m_StartCount);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1199);
  m_Out.Bytes(lists->m_Entries, 2u * lists->m_EntryCount);
  m_Out.EndChunk();
}

// Writes 2 bytes an item and no count, so the item count has to be known from elsewhere or from
// the chunk's length.
void ClothChunkWriter::ItemOrder(const Motion::ClothIndexTree& tree) {
  m_Out.BeginChunk(0x111E);
  m_Out.Bytes(tree.m_Items, 2u * tree.m_ItemCount);
  m_Out.EndChunk();
}

void ClothChunkWriter::Triangles(const Motion::TriangleListCloth& cloth) {
  m_Out.BeginChunk(0x1112);
  m_Out.U32(cloth.m_Triangles.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1113);
  m_Out.Bytes(cloth.m_Triangles.data, 6u * cloth.m_Triangles.count);
  m_Out.EndChunk();
  const Motion::ClothBoundingHierarchy* hierarchies[2] = {cloth.m_ParticleHierarchy, cloth.m_TriangleHierarchy};
  const u16 keys[2] = {0x1120, 0x1121};
  for (u32 i = 0; i < 2; ++i) {
    m_Out.BeginChunk(keys[i]);
    // The presence byte is written for a missing hierarchy too. It is needed because both item
    // orders use the key 0x111E.
    m_Out.U8(hierarchies[i] ? 1 : 0);
    m_Out.EndChunk();
    // static_cast checks nothing at run time, so both hierarchies have to be ClothIndexTree
    // objects.
    if (hierarchies[i]) ItemOrder(static_cast<const Motion::ClothIndexTree&>(*hierarchies[i]));
  }
}

void ClothChunkWriter::TriangleListCloth(const Motion::TriangleListCloth& cloth) {
  Topology(Motion::ClothObject::kTriangleList);
  Base(cloth);
  ConstraintTables(cloth.m_Tables, true);
  Triangles(cloth);
}

void ClothChunkWriter::GpuData(const Motion::ClothGpuData& data) {
  m_Out.BeginChunk(0x1261);
  m_Out.U16(data.m_ParticleCount);
  for (u16 count : data.m_BinaryCounts) m_Out.U16(count);
  m_Out.U16(data.m_StretchingCount);
  m_Out.U8(data.m_NormalsSwitch);
  m_Out.U8(data.m_MaxDistanceSwitch);
  m_Out.U8(data.m_BackStopSwitch);
  m_Out.U16(data.m_Granularity);
  m_Out.U16(data.m_SampleCount);
  m_Out.U8(data.m_SamplesSwitch);
  m_Out.U8(data.m_StretchingSwitch);
  m_Out.U16(data.m_MappedMeshCount);
  m_Out.U32(data.m_AdditionalCount);
  m_Out.EndChunk();
  // A packed word back into its 5-byte record (the indices' low 12 bits are what it keeps).
  auto words = [this](const u32* at, u32 count) {
    // Unpacks each word into two 12-bit indices and a top byte: 0x05003002 gives 2, 3 and 5.
    for (u32 i = 0; i < count; ++i) {
      m_Out.U16(static_cast<u16>(at[i] & 0xFFFu));
      m_Out.U16(static_cast<u16>((at[i] >> 12) & 0xFFFu));
      m_Out.U8(static_cast<u8>(at[i] >> 24));
    }
  };
  // A missing group still writes its chunk, empty. A present one must hold as many words as its
  // entry in m_BinaryCounts.
  for (u32 k = 0; k < 3; ++k) {
    m_Out.BeginChunk(static_cast<u16>(0x1262 + k));
    if (data.m_Groups[k]) words(data.m_Groups[k], data.m_BinaryCounts[k]);
    m_Out.EndChunk();
  }
  // Collects width bits from bit pos on, lowest first, one at a time so that a field may cross a
  // word boundary: 12 bits at 24 take bits 24 to 31 of word 0 and bits 0 to 3 of word 1.
  auto bits = [](const u32* w, u32 pos, u32 width) {
    u32 v = 0;
    for (u32 b = 0; b < width; ++b) v |= ((w[(pos + b) / 32] >> ((pos + b) % 32)) & 1u) << b;
    return v;
  };
  if (data.m_StretchingWords.count) {
    m_Out.BeginChunk(0x1265);
    words(data.m_StretchingWords.data, data.m_StretchingWords.count);
    m_Out.EndChunk();
  }
  if (data.m_Fans.count) {
    // Start bits of the ten 12-bit fields in a 128-bit fan. The jump from 48 to 68 leaves room for
    // two 4-bit values at 60 and 64.
    static constexpr u32 kAt[10] = {0, 12, 24, 36, 48, 68, 80, 92, 104, 116};
    m_Out.BeginChunk(0x1266);
    for (u32 i = 0; i < data.m_Fans.count; ++i) {
      const u32* w = data.m_Fans[i].words;
      for (u32 at : kAt) m_Out.U16(static_cast<u16>(bits(w, at, 12)));
      // Both 4-bit values share a byte, the one at bit 60 in the high half: 3 and 10 give 0x3A. A
      // fan record is thus 21 bytes.
      m_Out.U8(static_cast<u8>((bits(w, 60, 4) << 4) | bits(w, 64, 4)));
    }
    m_Out.EndChunk();
  }
  if (data.m_Samples.count) {
    m_Out.BeginChunk(0x1269);
    for (u32 i = 0; i < data.m_Samples.count; ++i) {
      // The low word comes first, so the bit positions below count from the sample's lowest bit.
      const u32 w[2] = {static_cast<u32>(data.m_Samples[i]), static_cast<u32>(data.m_Samples[i] >> 32)};
      m_Out.U16(static_cast<u16>(bits(w, 0, 12)));
      m_Out.U16(static_cast<u16>(bits(w, 12, 12)));
      // The third 12-bit field is written before the 4-bit values at 24 and 28, although it lies
      // above them in the packed sample.
      m_Out.U16(static_cast<u16>(bits(w, 32, 12)));
      m_Out.U8(static_cast<u8>((bits(w, 24, 4) << 4) | bits(w, 28, 4)));
      m_Out.U8(static_cast<u8>((bits(w, 44, 4) << 4) | bits(w, 48, 4)));
      m_Out.U8(static_cast<u8>((bits(w, 52, 4) << 4) | bits(w, 56, 4)));
      // The last 4 bits get a full 32-bit field, which makes the record 13 bytes.
      m_Out.U32(bits(w, 60, 4));
    }
    m_Out.EndChunk();
  }
}

// The grid's size goes between the base and the tables. Passing false leaves out the pair lists,
// which only the triangle-list form writes.
void ClothChunkWriter::GridCloth(const Motion::GridCloth& cloth) {
  Topology(Motion::ClothObject::kGrid);
  Base(cloth);
  m_Out.BeginChunk(0x1114);
  m_Out.U32(cloth.Width());
  m_Out.U32(cloth.Height());
  m_Out.U8(static_cast<u8>(cloth.WrapX()));
  m_Out.U8(static_cast<u8>(cloth.WrapY()));
  m_Out.EndChunk();
  ConstraintTables(cloth.m_Tables, false);
}

void ClothChunkWriter::ColliderMesh(const Motion::ColliderMesh& mesh) {
  m_Out.BeginChunk(0x4401);
  m_Out.U32(mesh.m_Vertices.count);
  // Only the number of previous vertices is written; their positions are not part of any chunk
  // here.
  m_Out.U32(mesh.m_PreviousVertices.count);
  m_Out.U32(mesh.m_Triangles.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x4402);
  m_Out.Bytes(mesh.m_Vertices.data, 16u * mesh.m_Vertices.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x4403);
  m_Out.Bytes(mesh.m_Triangles.data, 6u * mesh.m_Triangles.count);
  m_Out.EndChunk();
}

}  // namespace pack
