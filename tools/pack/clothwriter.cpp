#include "tools/pack/clothwriter.h"

#include "motion/cloth/clothobject.h"
#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/trianglelistcloth.h"

namespace pack {

namespace {

u8 Flag(u8 value) { return value != 0 ? 1 : 0; }

}  // namespace

void ClothChunkWriter::Topology(u32 topology) {
  m_Out.BeginChunk(0x1101);
  m_Out.U32(topology);
  m_Out.EndChunk();
}

void ClothChunkWriter::FeatureFlags(const Motion::ClothFeatureFlags& flags) {
  m_Out.BeginChunk(0x1104);
  for (u32 i = 0; i < 6; ++i) m_Out.U8(Flag(flags[i]));
  m_Out.U8(Flag(flags[8]));
  m_Out.U8(Flag(flags[20]));
  m_Out.U8(Flag(flags[21]));
  m_Out.U8(Flag(flags[23]));  // the older form's "has a mapped mesh"
  m_Out.U8(0);
  m_Out.U8(Flag(flags[6]));
  m_Out.U8(0);
  for (u32 i : {25u, 11u, 9u, 10u, 26u, 12u, 28u}) m_Out.U8(Flag(flags[i]));
  m_Out.Bytes(&flags.bytes[16], 4);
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

void ClothChunkWriter::SimulationSettings(const Motion::ClothSimulationSettings& s) {
  m_Out.BeginChunk(0x1105);
  m_Out.U8(Flag(s.m_Switches[7]));
  m_Out.U8(Flag(s.m_Switches[10]));
  for (f32 g : s.m_Gravity) m_Out.F32(g);
  m_Out.F32(s.m_Damping);
  for (u32 i = 0; i < 8; ++i) m_Out.U8(0);
  m_Out.F32(s.m_Thickness);
  m_Out.F32(s.m_ReferenceBlend);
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
  for (u32 group = 0; group < 3; ++group) {
    m_Out.F32(s.m_MinCorrection[group]);
    m_Out.F32(s.m_MaxCorrection[group]);
  }
  m_Out.EndChunk();
  m_Out.BeginChunk(0x112B);
  const u64 mask = s.MappedMeshMask();
  for (u32 i = 0; i < 64; ++i) m_Out.U8(static_cast<u8>(mask >> i & 1));
  m_Out.EndChunk();
}

void ClothChunkWriter::Base(const Motion::ClothObject& cloth) {
  m_Out.BeginChunk(0x1102);
  m_Out.U32(cloth.m_VerticesCount);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x1115);
  for (f32 bound : cloth.m_Bounds) m_Out.F32(bound);
  m_Out.U8(cloth.m_BoundsDirty);
  m_Out.EndChunk();
  FeatureFlags(cloth.m_FeatureFlags);
  SimulationSettings(cloth.m_Settings);
  m_Out.BeginChunk(0x1109);
  m_Out.U32(cloth.m_IndexPairs.count);
  m_Out.EndChunk();
  m_Out.BeginChunk(0x110A);
  m_Out.Bytes(cloth.m_IndexPairs.data, 8u * cloth.m_IndexPairs.count);
  m_Out.EndChunk();
  if (cloth.m_EdgeTable) EdgeTable(*cloth.m_EdgeTable);
  m_Out.BeginChunk(0x110B);
  const u32 capacity = Motion::PaddedParticleCount(cloth.m_VerticesCount);
  for (u32 i = 0; i < capacity; ++i) {
    const Motion::Vector4 zero{0.0f, 0.0f, 0.0f, 0.0f};
    const Motion::Vector4& p = i < cloth.m_Vertices.capacity ? cloth.m_Vertices.data[i] : zero;
    for (u32 lane = 0; lane < 4; ++lane) m_Out.F32(p[lane]);
  }
  m_Out.EndChunk();
}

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
  const u32 listBytes = 16u * ((2u * entries + 15u) / 16u);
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
  if (entries > 0) {
    m_Out.BeginChunk(0x112A);
    m_Out.Bytes(tables.m_AttachedPoints, 2u * entries);
    m_Out.EndChunk();
  }
  if (!pairLists) return;
  m_Out.BeginChunk(0x1123);
  for (const Motion::ClothPairList& list : tables.m_PairLists) m_Out.U32(list.count);
  m_Out.EndChunk();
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
    for (s32 at = edges.NextOccupied(-1); at >= 0; at = edges.NextOccupied(at)) {
      const u32 entry = edges.EntryAt(at);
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
    m_Out.U8(hierarchies[i] ? 1 : 0);
    m_Out.EndChunk();
    if (hierarchies[i]) ItemOrder(static_cast<const Motion::ClothIndexTree&>(*hierarchies[i]));
  }
}

void ClothChunkWriter::TriangleListCloth(const Motion::TriangleListCloth& cloth) {
  Topology(Motion::ClothObject::kTriangleList);
  Base(cloth);
  ConstraintTables(cloth.m_Tables, true);
  Triangles(cloth);
}

}  // namespace pack
