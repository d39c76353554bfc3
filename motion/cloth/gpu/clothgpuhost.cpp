/*
 * Packs a grid cloth into the byte buffers of one GPU dispatch, runs it on a device and takes the
 * results back. GatherGridCloth adds a definition whose offsets and indices lead to everything
 * else it appends, so several cloths can share a frame. Dispatch reads the outputs back into the
 * same vectors, where ScatterGridCloth and GpuNormalOf find them by group index. BuildGridGpuData
 * prepares binary words and neighbour fans ahead of time for GatherGridCloth to take over. Batches
 * are cut for a thread count, which must be the one the shader runs with.
 */
#include "motion/cloth/gpu/clothgpuhost.h"

#include <algorithm>
#include <cstring>

#include "motion/cloth/constrainttables.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gpu/clothgpuprogram.h"
#include "motion/cloth/gridcloth.h"

namespace Motion {

// The group index is the number of 256-byte slots already there: 512 bytes make the new one group
// 2. The resize may move the storage, so a reference from an earlier Definition call must not be
// kept across it.
u32 ClothGpuFrame::AddDefinition() {
  const u32 group = static_cast<u32>(definitions.size() / 256);
  definitions.resize(definitions.size() + 256, 0);
  Definition(group).m_FirstReferenceVertexOffset = 0xFFFFFFFFu;
  return group;
}

// Gap and new bytes are zero-filled first, so a null source with a size reserves zeroed room. In a
// buffer of 5 bytes the data starts at 8.
u32 ClothGpuFrame::Append(std::vector<u8>& buffer, const void* bytes, u32 size) {
  buffer.resize((buffer.size() + 3) & ~size_t(3), 0);
  const u32 at = static_cast<u32>(buffer.size());
  buffer.resize(buffer.size() + size, 0);
  if (size && bytes) std::memcpy(buffer.data() + at, bytes, size);
  return at;
}

bool ClothGpuFrame::Dispatch(pd3d11::ClothGpuDevice& device, pd3d11::ClothGpuShader* shader, u32 groups) {
  std::vector<u8>* inputs[pd3d11::kResourceSlots] = {&definitions,       &loops,  &colliders,   &referenceVertices,
                                                     &referenceNormals, &params, &mappedMeshes};
  std::vector<u8>* outputs[pd3d11::kUnorderedSlots] = {&data, &mappedVertices, &mappedNormals};
  pd3d11::DispatchBindings bindings;
  bool ok = true;
  // Pads the vector itself to whole 16-byte elements (20 bytes become 32), because the read-back
  // takes the vector's size as the buffer's. A buffer that fails is deleted here and its slot left
  // unset, so the deletes at the end do not meet it again.
  auto make = [&](std::vector<u8>& bytes, pd3d11::ClothGpuBuffer** slot) {
    if (bytes.empty()) return;
    bytes.resize((bytes.size() + 15) & ~size_t(15), 0);
    pd3d11::ClothGpuBuffer* buffer = device.CreateBuffer();
    if (!buffer || !buffer->Create(16, static_cast<u32>(bytes.size() / 16), pd3d11::kBufferByteAddress) ||
        !device.UpdateBuffer(buffer, 0, bytes.data(), static_cast<u32>(bytes.size()))) {
      delete buffer;
      ok = false;
      return;
    }
    *slot = buffer;
  };
  for (u32 i = 0; i < pd3d11::kResourceSlots; ++i) make(*inputs[i], &bindings.resources[i]);
  for (u32 i = 0; i < pd3d11::kUnorderedSlots; ++i) make(*outputs[i], &bindings.unordered[i]);
  // One failed buffer leaves ok false, and then neither the dispatch nor the read-back runs.
  ok = ok && device.Dispatch(shader, bindings, groups);
  for (u32 i = 0; i < pd3d11::kUnorderedSlots; ++i)
    if (ok && bindings.unordered[i])
      ok = device.ReadBuffer(bindings.unordered[i], 0, outputs[i]->data(), static_cast<u32>(outputs[i]->size()));
  for (pd3d11::ClothGpuBuffer* buffer : bindings.resources) delete buffer;
  for (pd3d11::ClothGpuBuffer* buffer : bindings.unordered) delete buffer;
  return ok;
}

namespace {

struct GpuPair {
  u32 a, b;
  u8 byte;
};

// The active pairs of a grid group in the CPU kernel's order: per row, per block of eight
// columns, per column pair, the four lanes (columns past the width take no part).
std::vector<GpuPair> GridPairs(const GridCloth& cloth, u32 group) {
  std::vector<GpuPair> pairs;
  const QuantizedTable& table = cloth.m_Tables.m_Tables[ClothConstraintTables::kBinary0 + group];
  const u32 w = cloth.Width(), h = cloth.Height(), blocks = (w + 7) / 8;
  // The table needs 16 bytes for each block of eight columns in each row; an absent or shorter one
  // gives no pairs.
  if (w == 0 || h == 0 || !table.bytes || 16ull * table.units < 16ull * blocks * h) return pairs;
  const u32 step = group == 2 ? 2 : 1;
  for (u32 r = 0; r < h; ++r) {
    // The remainder wraps past the last row: h = 4, w = 10, r = 3 and step 2 give 5 % 4 * 10 = 10.
    // Seam pairs are formed whether or not the grid wraps, and the table byte decides if they
    // count.
    const u32 row = r * w, below = (r + step) % h * w;
    for (u32 b = 0; b < blocks; ++b)
      for (u32 half = 0; half < 8; ++half) {
        const u32 c = 8 * b + half;
        if (c >= w) continue;
        const u32 right = (c + step) % w;
        // Group 0 pairs a particle with its right and lower neighbours, group 1 takes the two
        // diagonals of the cell, and group 2 is group 0 at two steps' distance.
        const u32 lanes[2][2] = {{row + c, group == 1 ? below + right : row + right},
                                 {group == 1 ? row + right : row + c, below + c}};
        for (u32 k = 0; k < 2; ++k) {
          // Two bytes per column, one for each lane: with two blocks a row, r = 1 and c = 9 read
          // bytes 50 and 51.
          const u8 byte = table.bytes[16 * (r * blocks + b) + 2 * half + k];
          const f32 rest = table.Value(16 * (r * blocks + b) + 2 * half + k);
          // The negated comparisons also skip a rest length that is NaN.
          if (byte == ClothConstraintTables::kTorn || !(rest < table.magic) || !(rest > 0.0f)) continue;
          pairs.push_back({lanes[k][0], lanes[k][1], byte});
        }
      }
  }
  return pairs;
}

// Pairs into batches of threads words, padding words 0 (a = b): each pair goes to the
// first batch with room after the last batch that touches either of its particles. Pairs
// that share a particle keep their order, and pairs that share none commute, so the
// batches give the result of solving the pairs one after another.
std::vector<u32> Batches(const std::vector<GpuPair>& pairs, u32 threads, u32 particles) {
  std::vector<u32> words, filled;
  std::vector<u32> after(particles, 0);  // 1 + the last batch touching a particle
  for (const GpuPair& p : pairs) {
    // With threads = 2 the pairs (0, 1), (1, 2), (3, 4) go to batches 0, 1, 0: the second shares
    // particle 1 and must wait, the third fills the room left in batch 0. The fourth word stays
    // padding.
    u32 batch = std::max(after[p.a], after[p.b]);
    while (batch < filled.size() && filled[batch] == threads) ++batch;
    if (batch >= filled.size()) {
      filled.resize(batch + 1, 0);
      words.resize(size_t(batch + 1) * threads, 0);
    }
    words[size_t(batch) * threads + filled[batch]++] =
        PackBinaryConstraint(static_cast<u16>(p.a), static_cast<u16>(p.b), p.byte);
    after[p.a] = after[p.b] = batch + 1;
  }
  return words;
}

}  // namespace

bool GatherGridCloth(const GridCloth& cloth, const Collider* colliders, u32 colliderCount, f32 dt, const u8* ops,
                     u32 opCount, u32 threads, ClothGpuFrame& frame, u32* group, const ClothGpuData* record) {
  const u32 n = cloth.m_VerticesCount;
  // The refusals stand ahead of AddDefinition; a check placed after it would leave a half-filled
  // definition in the frame.
  if (!FitsClothGpuProgram(n, colliderCount) || threads == 0 || !cloth.m_Vertices.data ||
      !cloth.m_PreviousVertices.data)
    return false;
  if (record) {
    // Fans are copied for n particles, so a shorter array would be read past its end. Counts must
    // be whole batches because the kernel drops a remainder.
    if (record->m_ParticleCount != n || (record->m_Fans.count && record->m_Fans.count < n)) return false;
    for (u32 k = 0; k < 3; ++k)
      if (record->m_BinaryCounts[k] % threads != 0 || (record->m_BinaryCounts[k] && !record->m_Groups[k])) return false;
  }
  std::vector<u64> current(n), previous(n);
  for (u32 i = 0; i < n; ++i) {
    const Vector4& x = cloth.m_Vertices.data[i];
    const Vector4& p = cloth.m_PreviousVertices.data[i];
    const f32 xc[3] = {x.x, x.y, x.z}, pc[3] = {p.x, p.y, p.z};
    current[i] = EncodeGpuParticle(xc, x.w < 0.0f);
    previous[i] = EncodeGpuParticle(pc, p.w < 0.0f);
  }
  const u32 g = frame.AddDefinition();
  ClothGpuDefinition d{};
  d.m_VerticesCount = n;
  d.m_FirstVertexOffset = ClothGpuFrame::Append(frame.data, current.data(), 8 * n);
  d.m_FirstPreviousVertexOffset = ClothGpuFrame::Append(frame.data, previous.data(), 8 * n);
  // The reference: where the particles are now (the driven ones stay there).
  d.m_FirstReferenceVertexOffset = ClothGpuFrame::Append(frame.referenceVertices, current.data(), 8 * n);
  // No reference normals are gathered. Validate tests this offset for op 3, so a group with op 3
  // in its op string is refused.
  d.m_FirstReferenceNormalOffset = 0xFFFFFFFFu;
  const ClothSimulationSettings& s = cloth.m_Settings;
  d.m_DeltaTime = dt;
  d.m_Damping = s.m_Damping;
  for (u32 k = 0; k < 3; ++k) d.m_Gravity[k] = s.m_Gravity[k];
  d.m_MaxSpeed = s.m_MaxSpeed;
  for (u32 k = 0; k < 3; ++k) {
    const QuantizedTable& table = cloth.m_Tables.m_Tables[ClothConstraintTables::kBinary0 + k];
    const std::vector<u32> words =
        record ? std::vector<u32>(record->m_Groups[k], record->m_Groups[k] + record->m_BinaryCounts[k])
               : Batches(GridPairs(cloth, k), threads, n);
    BinaryConstraintsGpuProperties& b = d.m_BinaryConstraints[k];
    b.m_ConstraintsCount = static_cast<u32>(words.size());
    b.m_FirstConstraintOffset = ClothGpuFrame::Append(frame.data, words.data(), 4 * b.m_ConstraintsCount);
    b.m_Stiffness = s.m_Stiffness[k];
    b.m_MinCorrectionFactor = s.m_MinCorrection[k];
    b.m_MaxCorrectionFactor = s.m_MaxCorrection[k];
    // The words carry only the quantized rest byte; the kernel needs the table's offset and scale
    // to decode it, also when the words come from the record.
    b.m_RestingDistanceOffset = table.offset;
    b.m_RestingDistanceScale = table.scale;
  }
  if (record && record->m_Fans.count) {
    d.m_FirstNeighborsFansOffset = ClothGpuFrame::Append(frame.data, record->m_Fans.data, 16 * n);
    const std::vector<u8> normals(4u * n, 0);
    d.m_FirstNormalOffset = ClothGpuFrame::Append(frame.data, normals.data(), 4 * n);
  }
  // Load divides by this value, so a zero would make its air factor infinite or NaN.
  d.m_MassPerSurfaceUnit = 1.0f;
  d.m_FirstColliderIndex = static_cast<u32>(frame.colliders.size() / sizeof(Collider));
  d.m_CollidersCount = colliderCount;
  ClothGpuFrame::Append(frame.colliders, colliders, colliderCount * static_cast<u32>(sizeof(Collider)));
  d.m_ClothEngineLoopSize = opCount;
  d.m_ClothEngineLoopOffset = ClothGpuFrame::Append(frame.loops, ops, opCount);
  // No parameters are added here. A caller whose ops include host commands appends them next, in
  // op order, from this offset on.
  d.m_ClothEngineLoopParamsOffset = static_cast<u32>(frame.params.size());
  frame.Definition(g) = d;
  *group = g;
  return true;
}

bool ClothFanOf(const GridCloth& cloth, u32 i, u16 neighbours[10], u8* mask) {
  // The triangles around i, each as (u, v) in its winding from i: a cell's two triangles
  // (a, b, c) and (d, c, b) as the CPU solver's normals take them, the seam cells of a
  // wrapping grid included.
  std::vector<std::pair<u32, u32>> around;
  const u32 w = cloth.Width(), h = cloth.Height();
  // h rows of particles make h - 1 rows of cells; a wrapping direction has one more, joining the
  // last line to the first.
  const u32 rows = h ? h - 1 + cloth.WrapY() : 0, columns = w ? w - 1 + cloth.WrapX() : 0;
  for (u32 r = 0; r < rows; ++r)
    for (u32 col = 0; col < columns; ++col) {
      const u32 r1 = r + 1 == h ? 0 : r + 1, c1 = col + 1 == w ? 0 : col + 1;
      const u32 a = r * w + col, b = r * w + c1, c = r1 * w + col, d = r1 * w + c1;
      const u32 corners[2][3] = {{a, b, c}, {d, c, b}};
      for (const auto& tri : corners)
        for (u32 k = 0; k < 3; ++k)
          if (tri[k] == i && tri[(k + 1) % 3] != i && tri[(k + 2) % 3] != i)
            around.push_back({tri[(k + 1) % 3], tri[(k + 2) % 3]});
    }
  if (around.empty()) return false;
  std::vector<bool> used(around.size(), false);
  u32 count = 0;
  *mask = 0;
  std::fill(neighbours, neighbours + 10, static_cast<u16>(i));
  while (count < 10) {
    // A piece starts at a triangle no unused triangle leads into (or any unused one).
    s32 start = -1;
    // An open fan has to start at its free end to be chained in one piece. Around an inner
    // particle the triangles form a ring with no such end, and the next loop takes the first
    // unused one.
    for (size_t t = 0; t < around.size() && start < 0; ++t) {
      if (used[t]) continue;
      bool led = false;
      for (size_t o = 0; o < around.size(); ++o) led |= !used[o] && o != t && around[o].second == around[t].first;
      if (!led) start = static_cast<s32>(t);
    }
    for (size_t t = 0; t < around.size() && start < 0; ++t)
      if (!used[t]) start = static_cast<s32>(t);
    if (start < 0) break;
    // A new piece needs two places; triangles that no longer fit are left out.
    if (count + 2 > 10) break;
    neighbours[count++] = static_cast<u16>(around[start].first);
    neighbours[count++] = static_cast<u16>(around[start].second);
    if (count > 2) *mask |= static_cast<u8>(1u << (count - 3));  // pair (count - 2, count - 1)
    used[start] = true;
    // For the middle particle 4 of a 3 by 3 grid without wrap, starting at (3, 1), the neighbours
    // become 3, 1, 2, 5, 7, 6, 3 and the mask 0x1F. The ring closes by repeating its first
    // neighbour.
    for (bool chained = true; chained && count < 10;) {
      chained = false;
      for (size_t t = 0; t < around.size(); ++t)
        if (!used[t] && around[t].first == neighbours[count - 1]) {
          neighbours[count++] = static_cast<u16>(around[t].second);
          *mask |= static_cast<u8>(1u << (count - 3));
          used[t] = chained = true;
          break;
        }
    }
  }
  return true;
}

bool BuildGridGpuData(const GridCloth& cloth, u32 threads, ClothGpuData& data) {
  const u32 n = cloth.m_VerticesCount;
  if (!FitsClothGpuProgram(n, 0) || threads == 0) return false;
  std::vector<u32> words[3];
  for (u32 k = 0; k < 3; ++k) {
    words[k] = Batches(GridPairs(cloth, k), threads, n);
    // Layout is given the counts as 16-bit values, which would cut a longer list short.
    if (words[k].size() > 0xFFFF) return false;
  }
  if (!data.Layout(static_cast<u16>(n), 16, static_cast<u16>(words[0].size()), static_cast<u16>(words[1].size()),
                   static_cast<u16>(words[2].size()), 0, 0, 0, cloth.m_FeatureFlags))
    return false;
  for (u32 k = 0; k < 3; ++k)
    if (!words[k].empty()) std::memcpy(data.m_Groups[k], words[k].data(), 4 * words[k].size());
  for (u32 i = 0; i < data.m_Fans.count; ++i) {
    u16 neighbours[10];
    u8 mask = 0;
    // Entries past n are padding and point at particle 0. A particle in no triangle points at
    // itself, so its edges are zero and the kernel's normal for it is (1, 0, 0).
    if (i >= n || !ClothFanOf(cloth, i, neighbours, &mask)) {
      std::fill(neighbours, neighbours + 10, static_cast<u16>(i < n ? i : 0));
      mask = 0;
    }
    PackNeighborFan(neighbours, mask, data.m_Fans[i].words);
  }
  return true;
}

// The group must have been gathered with a record that has fans, since room for normals is set
// aside only then.
void GpuNormalOf(const ClothGpuFrame& frame, u32 group, u32 i, f32 normal[3]) {
  const ClothGpuDefinition& d = *reinterpret_cast<const ClothGpuDefinition*>(&frame.definitions[256u * group]);
  u32 packed;
  std::memcpy(&packed, &frame.data[d.m_FirstNormalOffset + 4 * i], 4);
  DecodeGpuNormal(packed, normal);
}

void ScatterGridCloth(const ClothGpuFrame& frame, u32 group, GridCloth& cloth) {
  const ClothGpuDefinition& d = *reinterpret_cast<const ClothGpuDefinition*>(&frame.definitions[256u * group]);
  // Only current positions go back: m_PreviousVertices keeps its values, and a driven bit changed
  // by the kernel does not reach w.
  for (u32 i = 0; i < d.m_VerticesCount && i < cloth.m_VerticesCount; ++i) {
    u64 packed;
    std::memcpy(&packed, &frame.data[d.m_FirstVertexOffset + 8 * i], 8);
    f32 v[3];
    DecodeGpuParticle(packed, v);
    Vector4& x = cloth.m_Vertices.data[i];
    x.x = v[0], x.y = v[1], x.z = v[2];
  }
}

}  // namespace Motion
