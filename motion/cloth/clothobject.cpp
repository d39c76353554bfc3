/*
 * Builds, loads, copies, turns and destroys the particle state that the cloth kinds share. The
 * feature flags steer it: once they are set, by the descriptor or by Read, they decide which
 * optional records are made and which chunks are expected. Current and previous positions live in
 * two arrays of one padded capacity, with m_VerticesCount telling how many entries are in play.
 * Failures mostly do not stop the work but collect in m_AllocationFailed or the reader's failed
 * flag, so a caller has to test those afterwards. Turning the particles on the CPU only marks the
 * bounds and hierarchy dirty, and GetBounds and QuerySegment bring them up to date on demand.
 */
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/clothobject.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "keel/thread/criticalsection.h"
#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// Clears the entries from count up to the capacity; a count of 0 clears the whole array, which
// Read uses for the normals.
void ZeroPadding(ClothParticles& particles, u32 count) {
  if (particles.data && particles.capacity > count)
    std::memset(static_cast<void*>(particles.data + count), 0, 16u * (particles.capacity - count));
}

void CopyParticles(const ClothParticles& from, ClothParticles& to) {
  // The smaller capacity limits the copy, padding included, so neither array is overrun. An array
  // without a block has capacity 0, and the test below then keeps its null pointer out of memcpy.
  const u32 n = from.capacity < to.capacity ? from.capacity : to.capacity;
  if (n > 0) std::memcpy(static_cast<void*>(to.data), from.data, 16u * n);
}

// x row0 + y row1 + z row2 of every particle; w kept.
void Rotate(ClothParticles& particles, const Matrix33& m) {
  // The rows are loaded once, before the loop. The loop runs to the capacity, so padding is turned
  // too, and zero padding stays zero under a rotation.
  const __m128 r0 = m.r0.Load(), r1 = m.r1.Load(), r2 = m.r2.Load();
  const __m128 xyz = g_XyzMask.Load();
  for (u32 i = 0; i < particles.capacity; ++i) {
    const __m128 p = particles.data[i].Load();
    const __m128 turned = RotateRowsLanes(p, r0, r1, r2);
    // The mask takes x, y and z from the turned value and w from the old one. Without it a pinned
    // or removed particle would lose the negative w that marks it.
    particles.data[i].Store(_mm_or_ps(_mm_and_ps(xyz, turned), _mm_andnot_ps(xyz, p)));
  }
}

}  // namespace

bool ClothObject::ReadTopology(ChunkReader& reader, u32* topology) {
  // With the chunk missing, *topology is left unwritten. An unknown word is stored before it is
  // refused, so the caller must go by the return value.
  if (!reader.FindChunk(0x1101, 4, kClothScanLimit, true)) return false;
  *topology = reader.ReadU32();
  return *topology == kGrid || *topology == kTriangleList;
}

ClothObject::ClothObject(u32 topology, u32 particleCount, const ClothFeatureFlags& descriptor,
                         const ClothMappedMeshDescriptor* mappedMeshes)
    : m_Topology(topology), m_VerticesCount(particleCount), m_FeatureFlags(descriptor) {
  const u32 capacity = PaddedParticleCount(particleCount);
  // The limit is tested first because the rounding and the byte size 16 * capacity hold in 32 bits
  // only up to it: 0x0FFFFFF0 particles give 0xFFFFFF00 bytes. A count above it allocates nothing.
  bool allocated = particleCount <= kMaxClothParticles && SetParticleCapacity(m_Vertices, capacity) &&
                   SetParticleCapacity(m_PreviousVertices, capacity);
  if (allocated && descriptor[ClothFeature::kNormals])
    allocated = SetParticleCapacity(m_Normals, capacity);
  if (!allocated) {
    m_AllocationFailed = 1;
    // The count drops to 0 so that no loop over the particles reaches an array that could not be
    // had. The padding calls below then clear whatever was allocated from its first entry.
    m_VerticesCount = 0;
  }
  m_Settings.SetDefaults(descriptor);
  ZeroPadding(m_Vertices, m_VerticesCount);
  ZeroPadding(m_PreviousVertices, m_VerticesCount);
  ZeroPadding(m_Normals, m_VerticesCount);
  MakeRecords(mappedMeshes);
}

// The flags are still at their initial value here, so the settings get the defaults for a cloth
// without features. Read later replaces both and sizes the particle arrays.
ClothObject::ClothObject(u32 topology) : m_Topology(topology) {
  m_Settings.SetDefaults(m_FeatureFlags);
  m_Names = new ClothNames();
  if (!m_Names) m_AllocationFailed = 1;
}

// Runs after the particle arrays are sized, because the coefficient tables take their length from
// m_Vertices.capacity and the reference motion from m_VerticesCount. A failure is noted and the
// remaining records are still made, so the object stays destructible.
void ClothObject::MakeRecords(const ClothMappedMeshDescriptor* mappedMeshes) {
  const u32 meshes = m_FeatureFlags[ClothFeature::kMappedMeshCount];
  if (mappedMeshes && meshes > 0) {
    if (meshes > kMaxMappedMeshes || !m_MappedMeshes.Resize(meshes)) {
      m_AllocationFailed = 1;
    } else {
      for (u32 i = 0; i < meshes; ++i) {
        m_MappedMeshes[i] = new ClothMappedMesh(mappedMeshes[i]);
        // A mesh can exist and still lack its tables, so both the pointer and IsComplete are
        // tested.
        if (!m_MappedMeshes[i] || !m_MappedMeshes[i]->IsComplete()) m_AllocationFailed = 1;
      }
    }
  }
  if (HasCoefficients()) {
    m_Coefficients = new ClothParticleCoefficients();
    // The tables are sized by the padded capacity, not the count, so they cover the padding
    // entries as well: 20 particles get tables for 32.
    if (!m_Coefficients ||
        !m_Coefficients->Create(&m_FeatureFlags.bytes[ClothFeature::kCoefficients0], m_Vertices.capacity))
      m_AllocationFailed = 1;
  }
  if (m_FeatureFlags[ClothFeature::kAttachmentRecord]) {
    m_Attachment = new ClothAttachmentRecord(m_FeatureFlags[ClothFeature::kAttachmentTransforms] != 0 ? 1 : 0);
    if (!m_Attachment) m_AllocationFailed = 1;
  }
  m_Names = new ClothNames();
  if (!m_Names) m_AllocationFailed = 1;
  if (m_FeatureFlags[ClothFeature::kReferenceMotion]) {
    m_ReferenceMotion = new ClothReferenceMotion(m_VerticesCount);
    // A constructor cannot report that its own array was not allocated, so the resulting count is
    // compared with the one asked for.
    if (!m_ReferenceMotion || m_ReferenceMotion->m_Positions.count != m_VerticesCount) m_AllocationFailed = 1;
  }
  if (m_FeatureFlags[ClothFeature::kGpu]) {
    m_GpuData = new ClothGpuData();
    if (!m_GpuData) m_AllocationFailed = 1;
  }
}

// Deletes the meshes before the array that holds their pointers. Freeing the array alone would
// leak them.
void ClothObject::DestroyMappedMeshes() {
  for (u32 i = 0; i < m_MappedMeshes.count; ++i) delete m_MappedMeshes[i];
  m_MappedMeshes.Free();
}

// Records that were never made are null, and deleting null does nothing, so a cloth that is
// incomplete or was only partly read can be destroyed too.
ClothObject::~ClothObject() {
  delete m_ParticleHierarchy;
  delete m_TriangleHierarchy;
  for (u32 i = 0; i < m_MappedMeshes.count; ++i) {
    delete m_MappedMeshes[i];
    m_MappedMeshes[i] = nullptr;
  }
  delete m_EdgeTable;
  delete m_Coefficients;
  delete m_SurfaceSamples;
  delete m_Attachment;
  delete m_Names;
  m_Setups.DestroyList();
  delete m_ReferenceMotion;
  m_FrameAttachments.DestroyList();
  delete m_GpuData;
  m_MappedMeshes.Free();
  m_IndexPairs.Free();
  SetParticleCapacity(m_Normals, 0);
  SetParticleCapacity(m_PreviousVertices, 0);
  SetParticleCapacity(m_Vertices, 0);
}

// Resizes one array, keeping data and capacity in step. An unchanged capacity returns at once, 0
// frees the block, and a failed allocation returns false with both fields as they were.
bool ClothObject::SetParticleCapacity(ClothParticles& particles, u32 capacity) {
  if (capacity == particles.capacity) return true;
  if (capacity == 0) {
    LibraryFree(particles.data);
    particles = {};
    return true;
  }
  void* block = particles.data ? LibraryRealloc(particles.data, 16u * capacity, kClothParticleAlignment)
                               : LibraryAlloc(16u * capacity, kClothParticleAlignment);
  if (!block) return false;
  particles.data = static_cast<Vector4*>(block);
  particles.capacity = capacity;
  return true;
}

bool ClothObject::Read(ChunkReader& reader) {
  // A cloth that was not fully constructed fails the reader at once, but reading continues, since
  // the steps below create the records that are still absent.
  if (m_AllocationFailed) reader.failed = 1;
  u32 count = 0;
  if (reader.FindChunk(0x1102, 4, kClothScanLimit, true)) {
    // The count stays local until the particle chunk has been read. One beyond the limit becomes
    // 0, which keeps the size calculation further down from overflowing.
    count = reader.ReadU32();
    if (count > kMaxClothParticles) {
      reader.failed = 1;
      count = 0;
    }
  }
  if (!m_Names) m_Names = new ClothNames();
  if (m_Names)
    m_Names->Read(reader);
  else
    reader.failed = 1;
  // The 25 bytes are six floats of bounds and one dirty byte, which is reduced to 0 or 1.
  if (reader.FindChunk(0x1115, 25, kClothScanLimit, true)) {
    for (f32& bound : m_Bounds) bound = reader.ReadF32();
    m_BoundsDirty = reader.ReadU8() != 0 ? 1 : 0;
  }
  // The flags come before the records because each optional record below is looked for only when
  // its flag is set.
  m_FeatureFlags.Read(reader);
  m_Settings.Read(reader);
  m_IndexPairs.Read(reader);

  // Meshes from the constructor or an earlier read are dropped first, since the new flags may call
  // for another number of them.
  DestroyMappedMeshes();
  const u32 meshes = m_FeatureFlags[ClothFeature::kMappedMeshCount];
  if (meshes > kMaxMappedMeshes || !m_MappedMeshes.Resize(meshes)) {
    reader.failed = 1;
  } else {
    for (u32 i = 0; i < meshes; ++i) {
      m_MappedMeshes[i] = new ClothMappedMesh();
      if (!m_MappedMeshes[i]) {
        // Cuts the array to the meshes already made, so that later loops and the destructor do not
        // touch unset entries.
        m_MappedMeshes.count = i;
        reader.failed = 1;
        break;
      }
      m_MappedMeshes[i]->Read(reader);
    }
  }

  // The edge table is always thrown away and remade, unlike the records below that are reused,
  // because its constructor takes the stretching flag that has just been read. A cloth that is not
  // tearable ends up with none.
  delete m_EdgeTable;
  m_EdgeTable = nullptr;
  if (m_FeatureFlags[ClothFeature::kTearable]) {
    m_EdgeTable = new ClothEdgeTable(m_FeatureFlags[ClothFeature::kStretching] != 0);
    if (m_EdgeTable)
      m_EdgeTable->Read(reader);
    else
      reader.failed = 1;
  }

  if (HasCoefficients()) {
    if (!m_Coefficients) m_Coefficients = new ClothParticleCoefficients();
    if (m_Coefficients)
      m_Coefficients->Read(reader);
    else
      reader.failed = 1;
  }
  if (m_FeatureFlags[ClothFeature::kSurfaceSamples]) {
    if (!m_SurfaceSamples) m_SurfaceSamples = new SurfaceSampleSet(0, 0);
    if (m_SurfaceSamples)
      m_SurfaceSamples->Read(reader);
    else
      reader.failed = 1;
  }
  if (m_FeatureFlags[ClothFeature::kAttachmentRecord]) {
    if (!m_Attachment)
      m_Attachment = new ClothAttachmentRecord(m_FeatureFlags[ClothFeature::kAttachmentTransforms] != 0 ? 1 : 0);
    if (m_Attachment)
      m_Attachment->Read(reader);
    else
      reader.failed = 1;
  }
  // Without this chunk the existing setups stay; the list is emptied only when there is a new one
  // to read.
  if (reader.FindChunk(0x1151, 0, kClothScanLimit, false)) {
    m_Setups.DestroyList();
    m_Setups.ReadList(reader);
  }

  // The particles: the count is kept only together with arrays that hold it.
  const u32 capacity = PaddedParticleCount(count);
  // The stream holds the padded array: 20 particles are stored as 32 entries, so the chunk must
  // offer 512 bytes.
  if (reader.FindChunk(0x110B, 16u * capacity, kClothScanLimit, true)) {
    const bool normals = m_FeatureFlags[ClothFeature::kNormals] != 0;
    if (!SetParticleCapacity(m_Vertices, capacity) || !SetParticleCapacity(m_PreviousVertices, capacity) ||
        (normals && !SetParticleCapacity(m_Normals, capacity))) {
      reader.failed = 1;
    } else if (capacity == 0 || reader.ReadBytes(m_Vertices.data, 16u * capacity)) {
      // The stream gives one set of positions, so the previous ones start equal to them and the
      // cloth begins with no displacement between the two.
      CopyParticles(m_Vertices, m_PreviousVertices);
      if (normals) ZeroPadding(m_Normals, 0);
      m_VerticesCount = count;
      // A particle position that is not a finite number is damage: the cloth would step it
      // into every other particle and collider.
      for (u32 i = 0; i < count; ++i) {
        const Vector4& p = m_Vertices.data[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) reader.failed = 1;
      }
    }
  }

  if (m_FeatureFlags[ClothFeature::kGpu]) {
    if (!m_GpuData) m_GpuData = new ClothGpuData();
    if (m_GpuData)
      m_GpuData->Read(reader);
    else
      reader.failed = 1;
  }
  if (m_FeatureFlags[ClothFeature::kReferenceMotion]) {
    if (!m_ReferenceMotion) m_ReferenceMotion = new ClothReferenceMotion(0);
    if (m_ReferenceMotion)
      m_ReferenceMotion->Read(reader);
    else
      reader.failed = 1;
  }
  if (reader.FindChunk(0x12B1, 4, kClothScanLimit, false)) {
    m_FrameAttachments.DestroyList();
    m_FrameAttachments.ReadList(reader);
  }
  // Has to follow the particle chunk, because the indices are checked against the m_VerticesCount
  // set there. The result can be ignored here, as a bad index also sets the reader's failed flag.
  CheckParticleIndices(reader);
  return reader.failed == 0;
}

bool ClothObject::CheckParticleIndices(ChunkReader& reader) const {
  const u32 particles = m_VerticesCount;
  bool sound = true;
  for (u32 i = 0; i < m_IndexPairs.count; ++i)
    if (m_IndexPairs[i].first >= particles || m_IndexPairs[i].second >= particles) sound = false;
  for (u32 a = 0; a < m_FrameAttachments.count; ++a) {
    const ClothFrameAttachment& attachment = *m_FrameAttachments.At(a);
    const u32 points = attachment.m_Points.count;
    for (u32 i = 0; i < points; ++i)
      if (attachment.m_Points[i].particle >= particles) sound = false;
    for (const FrameDirection& direction : attachment.m_Directions)
      for (const FrameDirectionTerm& term : direction.terms)
        if (term.first >= points || term.second >= points) sound = false;
  }
  if (const SurfaceSampleSet* samples = m_SurfaceSamples) {
    // Every triangle's samples lie inside the sample table.
    for (u32 t = 0; t < samples->m_CountsTriangles; ++t)
      if (static_cast<u32>(samples->FirstSample(t)) + samples->m_Counts[t] > samples->SampleCapacity()) sound = false;
  }
  if (!sound) reader.failed = 1;
  return sound;
}

// Kept apart from the particle check because the triangle count and ValidTriangleId are virtual
// and depend on the kind's own data. A sample set for more triangles than the cloth has is
// accepted; only one for fewer is refused.
bool ClothObject::CheckTriangleIndices(ChunkReader& reader) const {
  bool sound = true;
  for (u32 m = 0; m < m_MappedMeshes.count; ++m) {
    const ClothMappedMesh& mesh = *m_MappedMeshes[m];
    for (u32 i = 0; i < mesh.m_TriangleIdCount; ++i)
      if (!ValidTriangleId(mesh.m_TriangleIds[i])) sound = false;
  }
  if (m_SurfaceSamples && m_SurfaceSamples->m_CountsTriangles < GetTriangleCount()) sound = false;
  if (!sound) reader.failed = 1;
  return sound;
}

// The topology, feature flags and hierarchies are not copied, so the target must already have been
// constructed with matching flags. A false return can leave the copy partly filled.
bool ClothObject::CopyInto(ClothObject& copy) const {
  if (!copy.IsComplete()) return false;
  copy.m_Settings = m_Settings;
  // The count is held to what the copy's array can take, matching the limit inside CopyParticles.
  copy.m_VerticesCount = m_VerticesCount < copy.m_Vertices.capacity ? m_VerticesCount : copy.m_Vertices.capacity;
  CopyParticles(m_Vertices, copy.m_Vertices);
  CopyParticles(m_PreviousVertices, copy.m_PreviousVertices);
  if (m_FeatureFlags[ClothFeature::kNormals]) CopyParticles(m_Normals, copy.m_Normals);
  if (m_ReferenceVertices.count != 0) copy.m_ReferenceVertices = m_ReferenceVertices;
  if (m_ReferenceNormals.count != 0) copy.m_ReferenceNormals = m_ReferenceNormals;
  if (!copy.m_IndexPairs.CopyFrom(m_IndexPairs.data, m_IndexPairs.count)) return false;
  if (m_EdgeTable && copy.m_EdgeTable && !m_EdgeTable->CopyTo(*copy.m_EdgeTable)) return false;

  // The mapped meshes: each laid out for the same count and flag, then copied.
  if (copy.m_MappedMeshes.count != m_MappedMeshes.count) {
    copy.DestroyMappedMeshes();
    if (!copy.m_MappedMeshes.Resize(m_MappedMeshes.count)) return false;
    // The entries are nulled at once, so that an early return from the loop below leaves pointers
    // the destructor can delete.
    for (u32 i = 0; i < m_MappedMeshes.count; ++i) copy.m_MappedMeshes[i] = nullptr;
  }
  for (u32 i = 0; i < m_MappedMeshes.count; ++i) {
    const ClothMappedMesh& mesh = *m_MappedMeshes[i];
    ClothMappedMesh*& target = copy.m_MappedMeshes[i];
    if (!target) target = new ClothMappedMesh();
    if (!target) return false;
    // The count and flag word must be set before LayoutTables, which lays out the target's tables
    // that CopyTo then fills.
    target->m_VertexCountAndFlags = mesh.m_VertexCountAndFlags;
    if (!target->LayoutTables(mesh.HasTangentFrame()) || !mesh.CopyTo(*target)) return false;
  }

  if (m_Coefficients && copy.m_Coefficients) m_Coefficients->CopyTo(*copy.m_Coefficients);
  if (m_SurfaceSamples) {
    if (!copy.m_SurfaceSamples) copy.m_SurfaceSamples = new SurfaceSampleSet(0, 0);
    if (!copy.m_SurfaceSamples || !m_SurfaceSamples->CopyTo(*copy.m_SurfaceSamples)) return false;
  }
  if (m_Attachment) {
    if (!copy.m_Attachment) copy.m_Attachment = new ClothAttachmentRecord(m_Attachment->m_HasTransforms);
    if (!copy.m_Attachment || !m_Attachment->CopyTo(*copy.m_Attachment)) return false;
  }
  if (!m_Setups.CopyList(copy.m_Setups, m_VerticesCount)) return false;
  if (m_ReferenceMotion) {
    if (!copy.m_ReferenceMotion) copy.m_ReferenceMotion = new ClothReferenceMotion(m_ReferenceMotion->m_Positions.count);
    // The positions are resized to the source's count before CopyTo, as the copy may have been
    // made with a different one.
    if (!copy.m_ReferenceMotion || !copy.m_ReferenceMotion->m_Positions.Resize(m_ReferenceMotion->m_Positions.count, 16))
      return false;
    m_ReferenceMotion->CopyTo(*copy.m_ReferenceMotion);
  }
  if (!m_FrameAttachments.CopyList(copy.m_FrameAttachments)) return false;
  if (m_GpuData) {
    if (!copy.m_GpuData) copy.m_GpuData = new ClothGpuData();
    if (!copy.m_GpuData || !m_GpuData->CloneInto(*copy.m_GpuData)) return false;
  }

  std::memcpy(copy.m_Bounds, m_Bounds, sizeof(m_Bounds));
  copy.m_BoundsDirty = m_BoundsDirty;
  copy.m_HierarchyDirty = m_HierarchyDirty;
  if (m_Names) {
    if (!copy.m_Names) copy.m_Names = new ClothNames();
    if (!copy.m_Names || !m_Names->CopyTo(*copy.m_Names)) return false;
  }
  return true;
}

u32 ClothObject::GetSerializedSize() const {
  u32 largestMesh = 0;
  for (u32 i = 0; i < m_MappedMeshes.count; ++i) {
    const ClothMappedMesh& mesh = *m_MappedMeshes[i];
    const u32 size = static_cast<u32>(sizeof(ClothMappedMesh)) + 16u * mesh.m_TableBlockUnits +
                     (mesh.m_Name ? static_cast<u32>(std::strlen(mesh.m_Name)) + 1u : 0u);
    largestMesh = size > largestMesh ? size : largestMesh;
  }
  // Particle arrays count by padded capacity, so 20 particles with normals take 3 * 32 * 16 = 1536
  // bytes. Records that are absent add nothing.
  return 16u * (m_Vertices.capacity + m_PreviousVertices.capacity + m_Normals.capacity) + 8u * m_IndexPairs.count +
         (m_SurfaceSamples ? m_SurfaceSamples->ByteSize() : 0u) + (m_EdgeTable ? m_EdgeTable->ByteSize() : 0u) +
         (m_Coefficients ? 16u * (m_Coefficients->m_BlockUnits + 8u) : 0u) +
         4u * m_MappedMeshes.count + largestMesh;
}

const f32* ClothObject::GetBounds() {
  if (m_BoundsDirty) UpdateBounds();
  return m_Bounds;
}

// The box starts inside out, so the first particle sets both ends. With no particles and no
// hierarchy it stays that way, and IsInsideKillBox then answers true for any ordinary half size.
// The w is not looked at, so removed particles at the origin still count.
void ClothObject::UpdateBounds() {
  f32 lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  f32 hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  if (m_ParticleHierarchy) {
    m_ParticleHierarchy->Refit(m_Vertices.data, m_VerticesCount, nullptr);
    for (u32 axis = 0; axis < 3; ++axis) {
      lo[axis] = m_ParticleHierarchy->m_Root.min[axis];
      hi[axis] = m_ParticleHierarchy->m_Root.max[axis];
    }
  }
  // The hierarchy test skips this loop when the refitted root box has already supplied the extent.
  for (u32 i = 0; i < m_VerticesCount && !m_ParticleHierarchy; ++i) {
    const Vector4& p = m_Vertices.data[i];
    for (u32 axis = 0; axis < 3; ++axis) {
      lo[axis] = p[axis] < lo[axis] ? p[axis] : lo[axis];
      hi[axis] = p[axis] > hi[axis] ? p[axis] : hi[axis];
    }
  }
  const f32 margin = m_Settings.m_Thickness;
  for (u32 axis = 0; axis < 3; ++axis) {
    m_Bounds[axis] = lo[axis] - margin;
    m_Bounds[3 + axis] = hi[axis] + margin;
  }
  m_BoundsDirty = 0;
}

void ClothObject::ApplyTransform(const Matrix33& rotation) {
  // A cloth on the GPU whose share is there and not being rebuilt: the program turns it.
  if (m_GpuData && m_GpuData->m_Allocation != -1 && m_GpuData->m_Block.buffer && (m_GpuData->m_Rebuilt & 1) == 0) {
    // The queued command carries the nine matrix values row by row, without any fourth component.
    // The early return leaves the CPU arrays and dirty bytes alone; if no node can be had, the CPU
    // path below does the turn instead.
    if (ClothEngineLoopNode* node = m_GpuData->m_EngineLoop.Append(ClothGpuCommand::kRotate)) {
      const f32 rows[9] = {rotation.r0.x, rotation.r0.y, rotation.r0.z, rotation.r1.x, rotation.r1.y,
                           rotation.r1.z, rotation.r2.x, rotation.r2.y, rotation.r2.z};
      std::memcpy(node->payload, rows, sizeof(rows));
      return;
    }
  }
  // Both position sets turn together, so the step from previous to current turns with the cloth
  // instead of gaining a false motion.
  Rotate(m_Vertices, rotation);
  Rotate(m_PreviousVertices, rotation);
  m_BoundsDirty = 1;
  m_HierarchyDirty = 1;
}

// The thickness is part of the bounds: with a half size of 10 and a thickness of 0.1, a particle
// at x = 9.95 reaches 10.05 and the answer is false.
bool ClothObject::IsInsideKillBox() {
  const f32* bounds = GetBounds();
  const f32 h = m_Settings.m_KillBoxHalfSize;
  return bounds[0] >= -h && bounds[1] >= -h && bounds[2] >= -h && bounds[3] <= h && bounds[4] <= h &&
         bounds[5] <= h;
}

// When given, touched must hold at least m_VerticesCount bytes. Bytes of particles that stay are
// not cleared, so marks from earlier calls add up.
void ClothObject::KillEscapedParticles(u8* touched) {
  const f32 h = m_Settings.m_KillBoxHalfSize;
  for (u32 i = 0; i < m_VerticesCount; ++i) {
    Vector4& p = m_Vertices.data[i];
    if (p.x >= h || p.x <= -h || p.y >= h || p.y <= -h || p.z >= h || p.z <= -h) {
      // The negative w takes the particle out of play. At the origin it passes the test on later
      // calls, as long as the half size is positive.
      p = {0.0f, 0.0f, 0.0f, -1.0f};
      if (touched) touched[i] = 1;
      if (m_EdgeTable && i < m_EdgeTable->m_ParticleFlags.count) m_EdgeTable->m_ParticleFlags.data[i] = 1;
    }
  }
}

// Ray queries run on the cast workers, several at once on the same cloth: the lazy refit
// of a moved cloth's hierarchy is made under one lock, so that one worker refits and the
// others read the refitted boxes after it.
u32 ClothObject::QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out, u32 capacity) {
  if (!m_TriangleHierarchy) return 0;
  // Being static, this one lock serves every cloth that uses this method, so refits of different
  // cloths also wait for each other.
  static Keel::CriticalSection s_RefitLock;
  s_RefitLock.Enter();
  // The dirty byte is tested inside the lock, so a worker that waited finds it cleared and does
  // not refit again. The query itself runs outside the lock, which requires that nobody moves the
  // particles or marks the hierarchy dirty while queries are running.
  if (m_HierarchyDirty) RefreshTriangleHierarchy();
  s_RefitLock.Leave();
  return m_TriangleHierarchy->QuerySegment(origin, direction, length, out, capacity);
}

}  // namespace Motion
