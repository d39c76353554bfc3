// Feeds arbitrary bytes to the cloth readers: a cloth's base chunks with its records and
// grid tables, a triangle-list cloth's tables with their pair lists, and a whole
// triangle-list cloth (with its records, edge table, triangles and hierarchy item
// orders), and whatever cloth the cloth factory makes (a grid cloth with its pyramids
// and normals, or a triangle-list cloth), and one body of the stream through the body
// factories (a cloth body or a collider-mesh body among them), moved and cloned. Whatever was read is bounded, cloned, turned and emptied of escaped particles,
// its hierarchies are refitted and queried, and every table entry, pair, triangle corner,
// edge, list and record index the counts promise is touched (indices used as the passes
// use them), so a count or index the reader let through without its storage shows.
// With QEX_FUZZ_SEEDS=<folder> set, a grid cloth written by the pack tool's cloth writer,
// one with every record, a triangle-list cloth's tables, a whole triangle-list cloth and
// a whole grid cloth that wraps in x, and a cloth body around it go there first. The GPU
// data record's reader (chunks 0x1261 to 0x1269) takes the same bytes on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keel/core/initializer.h"
#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/cloth/tests/richcloth.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/world/body.h"
#include "tools/pack/clothwriter.h"

namespace {

bool StartMotion() {
  KeelStartUp();
  Motion::SetWorkerThreads(0, nullptr);
  if (Motion::Initialize() != 0) std::abort();
  return true;
}

void WriteSeed(const std::string& path, const Motion::ChunkWriter& w) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(w.Data(), 1, w.Size(), file);
    std::fclose(file);
  }
}

void WriteSeeds(const std::string& folder) {
  Motion::ClothFeatureFlags flags{};
  for (u32 i : {0u, 1u, 2u, 3u, 4u, 6u, 20u, 21u, 26u}) flags[i] = 1;
  flags[7] = 2;
  clothtest::TableCloth cloth(5, 3, flags);
  for (u32 i = 0; i < 15; ++i) cloth.m_Vertices.data[i] = {static_cast<f32>(i), 1.0f, 2.0f, 0.0f};
  const Motion::ClothIndexPair pair{1, 2};
  cloth.m_IndexPairs.CopyFrom(&pair, 1);
  Motion::ChunkWriter grid;
  pack::ClothChunkWriter gridWriter(grid);
  gridWriter.Topology(Motion::ClothObject::kGrid);
  gridWriter.Base(cloth);
  gridWriter.ConstraintTables(cloth.m_Tables, false);
  WriteSeed(folder + "/grid", grid);

  clothtest::ClothPtr rich = clothtest::MakeRichCloth();
  Motion::ChunkWriter records;
  pack::ClothChunkWriter recordsWriter(records);
  const u32 bodies[2] = {0, 1};
  recordsWriter.SetBodyIndices(bodies);
  recordsWriter.Topology(Motion::ClothObject::kGrid);
  recordsWriter.Base(*rich);
  recordsWriter.ConstraintTables(rich->m_Tables, false);
  WriteSeed(folder + "/records", records);

  Motion::ClothConstraintTables tables;
  tables.BuildForTriangleList(32, 5, 0, 20, flags);
  tables.m_PairLists[2].solverCount = 10;
  Motion::ChunkWriter list;
  pack::ClothChunkWriter(list).ConstraintTables(tables, true);
  WriteSeed(folder + "/pairlists", list);

  // A 4 x 4 sheet of 18 triangles with both trees, an edge table and its lists.
  for (u32 i : {8u, 25u}) flags[i] = 1;
  Motion::TriangleListCloth sheet(16, 18, 24, 9, 0, flags, nullptr, 0);
  for (u32 i = 0; i < 16; ++i) sheet.m_Vertices.data[i] = {static_cast<f32>(i % 4), static_cast<f32>(i / 4), 0, 0};
  for (u32 y = 0, t = 0; y < 3; ++y) {
    for (u32 x = 0; x < 3; ++x, t += 2) {
      const u16 a = static_cast<u16>(4 * y + x);
      const u16 six[6] = {a, static_cast<u16>(a + 1), static_cast<u16>(a + 4), static_cast<u16>(a + 1),
                          static_cast<u16>(a + 5), static_cast<u16>(a + 4)};
      for (u32 k = 0; k < 6; ++k) sheet.m_Triangles.data[3 * t + k] = six[k];
      sheet.m_EdgeTable->m_Edges.Insert(Motion::EdgeKey(a + 1, a + 4), t | (t + 1) << 16);
    }
  }
  Motion::TriangleConstraintLists& lists = *sheet.m_EdgeTable->m_Lists;
  lists.Layout(1, 18, 20);
  for (u32 t = 0; t < 18; ++t) lists.m_Starts[t] = static_cast<u16>(t);
  for (u32 i = 0; i < 20; ++i) lists.m_Entries[i] = i % 3 == 2 ? 0xFFFF : static_cast<u16>(i);
  Motion::ChunkWriter whole;
  pack::ClothChunkWriter(whole).TriangleListCloth(sheet);
  WriteSeed(folder + "/trianglelist", whole);

  Motion::ClothFeatureFlags gridFlags{};
  for (u32 i : {0u, 1u, 2u, 6u, 8u, 20u, 25u, 26u}) gridFlags[i] = 1;
  gridFlags[7] = 1;
  Motion::GridCloth tube(5, 4, gridFlags, 1, 0, nullptr, 0);
  for (u32 i = 0; i < 20; ++i) tube.m_Vertices.data[i] = {0.25f * (i % 5), 0.25f * (i / 5), 0.0f, 0.0f};
  Motion::ChunkWriter grid2;
  pack::ClothChunkWriter(grid2).GridCloth(tube);
  WriteSeed(folder + "/gridcloth", grid2);

  Motion::ChunkWriter body;
  body.BeginChunk(0x0C01);
  body.U16(0x8003);
  body.U16(0);
  body.EndChunk();
  body.BeginChunk(0x0C02);
  body.U16(0xFFFF);
  body.EndChunk();
  body.BeginChunk(0x0C05);
  for (u32 i = 0; i < 58; ++i) body.U8(0);
  body.EndChunk();
  body.BeginChunk(0x0C06);
  body.U8(0);
  body.U16(0);
  body.EndChunk();
  pack::ClothChunkWriter(body).GridCloth(tube);
  WriteSeed(folder + "/clothbody", body);
}

u32 Touch(const Motion::ClothConstraintTables& tables) {
  u32 sum = 0;
  for (const Motion::QuantizedTable& table : tables.m_Tables)
    for (u32 i = 0; i < 16u * table.units; ++i) sum += table.bytes[i];
  for (u32 i = 0; i < tables.m_AttachedCount; ++i) sum += tables.m_AttachedPoints[i];
  for (const Motion::ClothPairList& list : tables.m_PairLists)
    for (u32 i = 0; i < list.solverCount; ++i) sum += list.pairs[i];
  return sum;
}

// Every index the records hold, used as the solver's passes use it.
u32 TouchRecords(const Motion::ClothObject& cloth) {
  u32 sum = 0;
  for (u32 i = 0; i < cloth.m_IndexPairs.count; ++i)
    sum += cloth.m_Vertices.data[cloth.m_IndexPairs[i].first].w > 0 ? 1u : 0u;
  for (u32 a = 0; a < cloth.m_FrameAttachments.count; ++a) {
    const Motion::ClothFrameAttachment& attachment = *cloth.m_FrameAttachments.At(a);
    for (u32 p = 0; p < attachment.m_Points.count; ++p)
      sum += cloth.m_Vertices.data[attachment.m_Points[p].particle].x > 0 ? 1u : 0u;
    for (const Motion::FrameDirection& direction : attachment.m_Directions)
      for (const Motion::FrameDirectionTerm& term : direction.terms)
        sum += attachment.m_Points[term.first].particle + attachment.m_Points[term.second].particle;
  }
  if (const Motion::SurfaceSampleSet* samples = cloth.m_SurfaceSamples)
    for (u32 t = 0; t < cloth.GetTriangleCount(); ++t)
      for (u32 k = 0; k < samples->m_Counts[t]; ++k) sum += samples->m_Samples.bytes[2u * (samples->FirstSample(t) + k) + 1];
  for (u32 m = 0; m < cloth.m_MappedMeshes.count; ++m) {
    const Motion::ClothMappedMesh& mesh = *cloth.m_MappedMeshes[m];
    for (u32 v = 0; v < mesh.VertexCount(); ++v) sum += mesh.m_TriangleIds[v];
    for (u32 t = 0; t < Motion::ClothMappedMesh::kTables; ++t)
      for (u32 b = 0; b < 16u * mesh.Table(t).units; ++b) sum += mesh.Table(t).bytes[b];
  }
  if (cloth.m_ReferenceMotion)
    for (u32 i = 0; i < cloth.m_ReferenceMotion->m_Positions.count; ++i)
      sum += cloth.m_ReferenceMotion->m_Positions[i].x > 0 ? 1u : 0u;
  return sum;
}

u32 TouchTriangleList(Motion::TriangleListCloth& cloth) {
  u32 sum = Touch(cloth.m_Tables);
  for (u32 t = 0; t < cloth.GetTriangleCount(); ++t) {
    u32 a, b, c;
    cloth.GetTriangle(t, &a, &b, &c);
    sum += static_cast<u32>(cloth.m_Vertices.data[a].w == cloth.m_Vertices.data[b].w) +
           static_cast<u32>(cloth.m_Vertices.data[c].w == 0.0f);
  }
  cloth.UpdateBounds();
  u16 found[64];
  const f32 origin[3] = {0.5f, 0.5f, 5.0f}, down[3] = {0.0f, 0.0f, -1.0f};
  sum += cloth.QuerySegment(origin, down, 10.0f, found, 64);
  const f32 box[6] = {-2, -2, -2, 2, 2, 2};
  for (Motion::ClothBoundingHierarchy* h : {cloth.m_ParticleHierarchy, cloth.m_TriangleHierarchy}) {
    if (!h) continue;
    const u32 n = h->QueryBox(cloth.m_Vertices.data, cloth.m_VerticesCount, box, found, 64, &cloth.m_Triangles);
    for (u32 i = 0; i < n; ++i) sum += found[i];
    sum += h->GetMemorySize();
  }
  if (const Motion::ClothEdgeTable* edges = cloth.m_EdgeTable) {
    for (s32 at = edges->m_Edges.NextOccupied(-1); at >= 0; at = edges->m_Edges.NextOccupied(at)) {
      const u32 value = edges->m_Edges.values[edges->m_Edges.EntryAt(at)];
      sum += edges->m_TriangleFlags.data[value & 0xFFFF] + edges->m_TriangleFlags.data[value >> 16];
    }
    if (edges->m_Lists) {
      for (u32 t = 0; t < edges->m_Lists->m_StartCount + 1; ++t) {
        u32 length = 0;
        const u16* list = edges->m_Lists->ListOf(t, &length);
        for (u32 i = 0; i < length; ++i) sum += list[i];
      }
    }
    sum += edges->ByteSize();
  }
  cloth.KillEscapedParticles(nullptr);
  return sum + cloth.GetSerializedSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = StartMotion();
  (void)started;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size > (64u << 10)) return 0;

  volatile u32 sink = 0;
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    u32 topology = 0;
    Motion::ClothObject::ReadTopology(reader, &topology);
    clothtest::TableCloth cloth(5, 3);
    cloth.m_TriangleCount = clothtest::kTriangles;
    // A cloth that fails is refused: only a read that succeeded goes on to its records.
    if (cloth.Read(reader)) sink = sink + TouchRecords(cloth);
    cloth.UpdateBounds();
    cloth.IsInsideKillBox();
    Motion::Matrix33 turn{};
    turn.r0 = {0, 1, 0, 0};
    turn.r1 = {-1, 0, 0, 0};
    turn.r2 = {0, 0, 1, 0};
    cloth.ApplyTransform(turn);
    cloth.KillEscapedParticles(nullptr);
    sink = sink + Touch(cloth.m_Tables);
    if (Motion::ClothObject* copy = cloth.Clone()) delete copy;
    cloth.DropFixups(reader);  // the cloth goes before its reader closes
  }
  {
    // The GPU data record alone: every word, fan and sample its counts promise, and a clone.
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    Motion::ClothGpuData gpu;
    gpu.Read(reader);
    for (u32 i = 0; i < gpu.m_BinaryWords.count; ++i) sink = sink + gpu.m_BinaryWords[i];
    for (u32 i = 0; i < gpu.m_StretchingWords.count; ++i) sink = sink + gpu.m_StretchingWords[i];
    for (u32 i = 0; i < gpu.m_Fans.count; ++i) sink = sink + gpu.m_Fans[i].words[3];
    for (u32 i = 0; i < gpu.m_Samples.count; ++i) sink = sink + static_cast<u32>(gpu.m_Samples[i]);
    Motion::ClothGpuData copy;
    gpu.CloneInto(copy);
  }
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    Motion::ClothConstraintTables tables;
    tables.ReadWithPairLists(reader);
    sink = sink + Touch(tables);
    Motion::ClothConstraintTables copy;
    copy.BuildForTriangleList(32, tables.m_PairLists[0].count, tables.m_PairLists[1].count,
                              tables.m_PairLists[2].count, Motion::ClothFeatureFlags{});
    tables.CopyTo(copy);
  }
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    u32 topology = 0;
    Motion::ClothObject::ReadTopology(reader, &topology);
    Motion::TriangleListCloth cloth;
    // A cloth whose reader failed is dropped by its caller; what was read is still bounded.
    const bool good = cloth.Read(reader);
    sink = sink + TouchTriangleList(cloth);
    if (good) {
      sink = sink + TouchRecords(cloth);
      if (Motion::ClothObject* copy = cloth.Clone()) {
        sink = sink + TouchTriangleList(*static_cast<Motion::TriangleListCloth*>(copy));
        delete copy;
      }
    }
    cloth.DropFixups(reader);
  }
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    if (Motion::ClothObject* cloth = Motion::ClothObject::ReadFromStream(reader)) {
      // A cloth whose reader failed is dropped by its caller: only a whole one goes on.
      if (reader.failed == 0) {
        sink = sink + TouchRecords(*cloth) + Touch(*cloth->GetConstraintGroups());
        for (u32 t = 0; t < cloth->GetTriangleCount() && t < 64; ++t) {
          u32 a, b, c;
          cloth->GetTriangle(t, &a, &b, &c);
          sink = sink + a + b + c;
        }
        for (u32 i = 0; i < cloth->m_VerticesCount && cloth->m_Normals.data; ++i)
          sink = sink + (cloth->m_Normals.data[i].x > 0 ? 1u : 0u);
        cloth->UpdateBounds();
        u16 found[64];
        const f32 origin[3] = {0.5f, 0.5f, 5.0f}, down[3] = {0.0f, 0.0f, -1.0f};
        sink = sink + cloth->QuerySegment(origin, down, 10.0f, found, 64);
        if (Motion::ClothObject* copy = cloth->Clone()) delete copy;
        sink = sink + cloth->GetSerializedSize();
      }
      cloth->DropFixups(reader);
      delete cloth;
    }
  }
  if (Motion::Body* body = Motion::CreateBodyFromData(data, static_cast<u32>(size))) {
    Motion::Transform turned{};
    turned.SetIdentity();
    turned.rotation.r0 = {0, 1, 0, 0};
    turned.rotation.r1 = {-1, 0, 0, 0};
    turned.translation = {1, 2, 3, 0};
    body->SetTransform(turned);
    body->SetTranslation({-1, 0, 0, 0});
    if (Motion::Body* copy = body->Clone(nullptr)) delete copy;
    delete body;
  }
  return 0;
}

// The pack tool's code that writes the cloth seeds brings the engine's allocator, whose first
// allocation (during static initialisation) starts the core library: what that start-up keeps
// lives as long as the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:KeelStartUp\n"; }
