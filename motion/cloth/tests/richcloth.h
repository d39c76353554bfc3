// A cloth with every record the base holds, for the records' tests and the cloth fuzz
// target's seeds: a 4 x 4 sheet (18 triangles) with names and a further string, index
// pairs, a plain and a tangent-frame mapped mesh, surface samples, an attachment record
// naming two bodies with transforms, two setups, the reference motion and two frame
// attachments (the second with its chosen pair (2, 4)).
#pragma once

#include <cstring>
#include <memory>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/tests/tablecloth.h"

namespace clothtest {

// Builds a 16-particle cloth in memory and fills its records by fixed formulas, so the values set
// are the same on each call. The feature bytes and mesh descriptors go to the constructor first,
// since the later steps write into records it has to have made: names, mapped meshes, attachment
// and reference motion. Samples, setups and frame attachments are allocated here and hung on the
// cloth afterwards. The body storage has static lifetime, so the references outlast a cloth made
// during a test.
struct RichClothDeleter {
  void operator()(Motion::ClothObject* cloth) const { delete cloth; }
};
using ClothPtr = std::unique_ptr<TableCloth, RichClothDeleter>;

// Two triangles for each of the 3 x 3 cells: 2 * 9 = 18.
constexpr u32 kTriangles = 18;  // a 4 x 4 grid's
// Two bodies the attachment record's references name (only their addresses matter).
alignas(16) inline u8 g_RichClothBodies[2][16];
// The result points at plain bytes, not at a constructed body, so it may be stored and compared
// but not dereferenced.
inline Motion::Body* BodyAt(u32 i) { return reinterpret_cast<Motion::Body*>(g_RichClothBodies[i]); }

inline char* RichClothText(const char* text) {
  // One byte more than the length, for the terminator: "sheet" takes 6.
  char* copy = static_cast<char*>(Motion::LibraryAlloc(static_cast<u32>(std::strlen(text)) + 1));
  std::strcpy(copy, text);
  return copy;
}

inline ClothPtr MakeRichCloth() {
  Motion::ClothFeatureFlags flags{};
  flags[7] = 1;
  for (u32 i : {12u, 28u, 11u, 22u}) flags[i] = 1;
  // Matches the two descriptors below; the constructor is given no other count for them.
  flags[23] = 2;
  Motion::ClothMappedMeshDescriptor meshes[2] = {};
  meshes[0].countWord = 5;
  meshes[1].countWord = 11 | Motion::ClothMappedMesh::kTangentFrame;
  ClothPtr cloth(new TableCloth(4, 4, flags, meshes));
  // The constructor leaves the count at 0, and the triangle ids set below run up to 17.
  cloth->m_TriangleCount = kTriangles;
  // The points lie on one line, not in a grid: particle 4 is at (2, 1, -1).
  for (u32 i = 0; i < 16; ++i) cloth->m_Vertices.data[i] = {0.5f * i, 1.0f, -0.25f * i, 0.0f};

  cloth->m_Names->m_Name = RichClothText("sheet");
  cloth->m_Names->m_Flag = 0;
  cloth->m_Names->m_Strings[1] = RichClothText("second");
  const Motion::ClothIndexPair pairs[] = {{1, 15}, {3, 4}};
  cloth->m_IndexPairs.CopyFrom(pairs, 2);

  for (u32 m = 0; m < 2; ++m) {
    Motion::ClothMappedMesh& mesh = *cloth->m_MappedMeshes[m];
    for (u32 b = 0; b < 16u * mesh.m_TableBlockUnits; ++b) mesh.m_TableBlock[b] = static_cast<u8>(b * 3 + m);
    // The remainder keeps each id below 18: in mesh 1, vertex 4 gives 21 % 18 = 3.
    for (u32 v = 0; v < mesh.VertexCount(); ++v) mesh.m_TriangleIds[v] = static_cast<u16>((v * 5 + m) % kTriangles);
    for (u32 t = 0; t < (mesh.HasTangentFrame() ? 8u : 4u); ++t) {
      mesh.Table(t).scale = 0.5f + t;
      mesh.Table(t).offset = -1.0f * m;
      mesh.Table(t).magic = 7.0f;
    }
  }
  cloth->m_MappedMeshes[1]->SetName("fringe");

  auto* samples = new Motion::SurfaceSampleSet(kTriangles, 7);
  for (u32 t = 0; t < kTriangles; ++t) {
    // The first seven triangles hold one sample each, which adds up to the 7 the set was made for.
    samples->m_Counts[t] = t < 7 ? 1 : 0;
    samples->SetFirstSample(t, static_cast<u16>(t < 7 ? t : 0));
  }
  for (u32 b = 0; b < 14; ++b) samples->m_Samples.bytes[b] = static_cast<u8>(200 - b);
  samples->m_Samples.scale = 1.0f / 255.0f;
  samples->m_Samples.magic = 3.0f;
  cloth->m_SurfaceSamples = samples;

  Motion::ClothAttachmentRecord& record = *cloth->m_Attachment;
  // Body 1 goes in before body 0, so a reference's position differs from its body's index.
  record.m_References.Append(BodyAt(1));
  record.m_References.Append(BodyAt(0));
  Motion::Transform t{};
  for (u32 i = 0; i < 2; ++i) {
    t.rotation.r0 = {1.0f, 0.0f, 0.0f, 0.0f};
    t.rotation.r1 = {0.0f, 0.0f, 1.0f, 0.0f};
    t.rotation.r2 = {0.0f, -1.0f, 0.0f, 0.0f};
    t.translation = {1.0f + i, 2.0f, 3.0f, 0.0f};
    record.m_Transforms.Append(t);
  }

  Motion::ClothSetup proto;
  for (u32 i : {0u, 2u, 9u, 15u, 16u, 19u, 23u, 24u}) proto.m_Switches[i] = 1;
  for (u32 s = 0; s < 2; ++s) {
    auto* setup = new Motion::ClothSetup(proto, 16);
    for (u32 b = 0; b < 16u * setup->m_UnitsUsed; ++b) setup->m_Pool[b] = static_cast<u8>(b + 40 * s);
    for (u32 b = 0; b < setup->m_ByteCount; ++b) setup->m_Bytes[b] = b % 3 == 0 ? 1 : 0;
    setup->m_Settings = cloth->m_Settings;
    setup->m_Settings.m_Damping = 0.125f * (s + 1);
    // The assignment replaces the whole table, so its own bytes and units are passed back in to
    // keep its storage.
    setup->m_Tables[0] = {setup->m_Tables[0].bytes, setup->m_Tables[0].units, 2.0f, 0.5f, 9.0f};
    setup->m_Group[5].scale = 4.0f;
    const Motion::ClothIndexPair setupPair{7, 8};
    setup->m_IndexPairs.CopyFrom(&setupPair, 1);
    cloth->m_Setups.Append(setup);
  }

  for (u32 i = 0; i < 16; ++i) cloth->m_ReferenceMotion->m_Positions[i] = {1.0f * i, 0.0f, 2.0f, 0.0f};
  cloth->m_ReferenceMotion->m_Factor = 0.25f;
  cloth->m_ReferenceMotion->m_PreviousFactor = 0.5f;
  cloth->m_ReferenceMotion->m_MotionAmount = 3.0f;

  cloth->m_FrameAttachments.Resize(2);
  for (u32 a = 0; a < 2; ++a) {
    auto* attachment = new Motion::ClothFrameAttachment();
    attachment->m_Points.Resize(3 + a, 16);
    // Particle indices are 0 to 2 in the first attachment and 5 to 8 in the second, all below 16.
    for (u32 p = 0; p < 3 + a; ++p) attachment->m_Points[p] = {0.1f * p, 0.2f, 0.3f, static_cast<u16>(p + 5 * a), 65535};
    attachment->m_RestCentroid = {0.1f, 0.2f, 0.3f, 0.0f};
    for (u32 d = 0; d < Motion::ClothFrameAttachment::kDirections; ++d) {
      attachment->m_Directions[d].rest = {1.0f * d, 0.0f, 1.0f, 0.0f};
      for (u32 k = 0; k < 4; ++k)
        attachment->m_Directions[d].terms[k] = {static_cast<u16>(k % 3), static_cast<u16>((k + d) % 3), 0.25f * k};
    }
    cloth->m_FrameAttachments[a] = attachment;
  }
  cloth->m_FrameAttachments[1]->SetChosenPair(2, 4);
  return cloth;
}

}  // namespace clothtest
