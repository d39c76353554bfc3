// Writes a cloth's records to the physics chunk stream in their current chunk forms, the
// forms the cloth readers take: the base chunks with the feature flags and simulation
// settings and the records the base holds (names, mapped meshes, the edge table, surface
// samples, the attachment record, setups, the GPU data record, reference motion, frame
// attachments), the constraint tables (with a triangle-list cloth's pair lists), and a
// triangle-list cloth's triangles and hierarchy item orders.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/chunkwriter.h"

namespace Motion {
class ClothAttachmentRecord;
class ClothConstraintTables;
class ClothEdgeTable;
class ClothFrameAttachment;
class ClothGpuData;
class ClothIndexPairList;
class ClothIndexTree;
class ClothMappedMesh;
class ClothNames;
class ClothObject;
class ClothParticleCoefficients;
class ClothReferenceMotion;
class ClothSetup;
class ColliderMesh;
class GridCloth;
class SurfaceSampleSet;
class TriangleListCloth;
struct ClothFeatureFlags;
struct ClothSimulationSettings;
}  // namespace Motion

namespace pack {

class ClothChunkWriter {
 public:
  explicit ClothChunkWriter(Motion::ChunkWriter& out) : m_Out(out) {}

  // Chunk 0x1101: the topology word that makes the cloth's kind.
  void Topology(u32 topology);
  // Chunks 0x1104 (30 bytes) and 0x11B1 (6 bytes).
  void FeatureFlags(const Motion::ClothFeatureFlags& flags);
  // Chunks 0x1105 (67 bytes), 0x112E, 0x1107, 0x1108, 0x112D, 0x112F to 0x1131, 0x112C,
  // 0x111A and 0x112B.
  void SimulationSettings(const Motion::ClothSimulationSettings& settings);
  // The base of a cloth in reading order: 0x1102, the names, 0x1115, the flags and
  // settings, the index pairs (0x1109, 0x110A), the mapped meshes, the edge table, the
  // per-particle tables, the surface samples, the attachment record, the setups, the particles (0x110B, the padded
  // count), the reference motion and the frame attachments; each record only when the
  // cloth has it.
  void Base(const Motion::ClothObject& cloth);
  // Chunk 0x1103 and, after the marker 0x1231, 0x1233 and the further strings.
  void Names(const Motion::ClothNames& names);
  // Chunks 0x1109 and 0x110A.
  void IndexPairs(const Motion::ClothIndexPairList& pairs);
  // Chunks 0x1116, 0x1117 (the whole block), the tables' parameter chunks and 0x1122.
  void MappedMesh(const Motion::ClothMappedMesh& mesh);
  // Chunks 0x11B2 (block units, entries up to the last present table), 0x11B3 (the
  // block) and 0x11B4 (count, scale, offset, magic value per entry).
  void Coefficients(const Motion::ClothParticleCoefficients& tables);
  // Chunks 0x11D1 to 0x11D5.
  void SurfaceSamples(const Motion::SurfaceSampleSet& samples);
  // Chunks 0x1171 to 0x1173. Reference i names the object-table entry bodyIndices[i]
  // (null references without bodyIndices).
  void AttachmentRecord(const Motion::ClothAttachmentRecord& record, const u32* bodyIndices);
  // Chunks 0x1153, 0x115B, the settings, 0x1154 and the enabled arrays and tables.
  void Setup(const Motion::ClothSetup& setup);
  // Chunks 0x1291 to 0x1294.
  void ReferenceMotion(const Motion::ClothReferenceMotion& motion);
  // Chunks 0x12B2 to 0x12B4.
  void FrameAttachment(const Motion::ClothFrameAttachment& attachment);
  // Chunks 0x1261 (with the mapped-mesh count and the additional-vertex count), 0x1262 to
  // 0x1264, and 0x1265, 0x1266 and 0x1269 when their arrays are not empty.
  void GpuData(const Motion::ClothGpuData& data);
  // The object-table entries that Base writes for the attachment record's references.
  void SetBodyIndices(const u32* bodyIndices) { m_BodyIndices = bodyIndices; }
  // Chunks 0x110C, 0x111D, 0x110D, 0x110E and 0x112A; with pair lists 0x1123, 0x1124
  // and 0x1111 after them.
  void ConstraintTables(const Motion::ClothConstraintTables& tables, bool pairLists);
  // Chunks 0x1191 (with the particle flag count) to 0x1195, the edges in the map's slot
  // order; with per-triangle lists 0x1196 to 0x1199.
  void EdgeTable(const Motion::ClothEdgeTable& table);
  // Chunk 0x111E: a hierarchy's item order.
  void ItemOrder(const Motion::ClothIndexTree& tree);
  // After the base and the tables: 0x1112 and 0x1113 (the triangles), then 0x1120 and
  // 0x1121, each followed by its hierarchy's item order when the cloth has it.
  void Triangles(const Motion::TriangleListCloth& cloth);
  // A whole triangle-list cloth: 0x1101, the base, the tables with pair lists, the
  // triangles and hierarchies.
  void TriangleListCloth(const Motion::TriangleListCloth& cloth);
  // A whole grid cloth: the topology, the base, chunk 0x1114 (W, H, the wrap bytes) and
  // the constraint tables.
  void GridCloth(const Motion::GridCloth& cloth);
  // A collider-mesh body's mesh, after the body's base chunks: 0x4401 (vertex count,
  // previous-vertex count, triangle count), 0x4402 (the vertices) and 0x4403 (the
  // triangles).
  void ColliderMesh(const Motion::ColliderMesh& mesh);

 private:
  Motion::ChunkWriter& m_Out;
  const u32* m_BodyIndices = nullptr;
};

}  // namespace pack
