#include "motion/cloth/trianglelistcloth.h"

#include <cstring>

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/edgetable.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

u32 ClothObjectCollidable::GetTriangle(u32 t, u32* i0, u32* i1, u32* i2) const {
  m_Cloth.GetTriangle(t, i0, i1, i2);
  const ClothEdgeTable* edges = m_Cloth.m_EdgeTable;
  return edges && t < edges->m_TriangleFlags.count && edges->m_TriangleFlags.data[t] ? 1u : 0u;
}

namespace {

bool WantsParticleHierarchy(const ClothFeatureFlags& flags) {
  return flags[ClothFeature::kParticleHierarchy0] || flags[ClothFeature::kParticleHierarchy0 + 1] ||
         flags[ClothFeature::kParticleHierarchy0 + 2];
}

bool WantsTriangleHierarchy(const ClothFeatureFlags& flags) {
  return flags[ClothFeature::kTriangleHierarchy] || flags[ClothFeature::kSurfaceSamples];
}

// A tree of n items, or null when n is past what a tree holds or memory failed.
template <class Tree>
Tree* MakeTree(u32 n) {
  if (n > ClothBoundingHierarchy::kMaxItems) return nullptr;
  Tree* tree = new Tree(n);
  if (tree && !tree->IsComplete()) {
    delete tree;
    return nullptr;
  }
  return tree;
}

// Chunk flag key (one byte) and, when it is set, a new tree of n items whose order is the
// next chunk.
template <class Tree>
void ReadTree(ChunkReader& reader, u16 key, u32 n, ClothBoundingHierarchy** slot) {
  if (!reader.FindChunk(key, 1, kClothScanLimit, true) || reader.ReadU8() == 0) return;
  Tree* tree = MakeTree<Tree>(n);
  if (!tree) {
    reader.failed = 1;
    return;
  }
  tree->Read(reader);
  *slot = tree;
}

// other holds a hierarchy exactly when from does, with from's boxes and items.
template <class Tree>
bool MirrorTree(const ClothBoundingHierarchy* from, ClothBoundingHierarchy** to, u32 n) {
  if (!from) {
    delete *to;
    *to = nullptr;
    return true;
  }
  if (!*to) *to = MakeTree<Tree>(n);
  if (!*to) return false;
  from->CopyTo(**to);
  return true;
}

}  // namespace

TriangleListCloth::TriangleListCloth() : ClothObject(kTriangleList) {}

TriangleListCloth::TriangleListCloth(u32 particles, u32 triangles, u32 p0, u32 p1, u32 p2,
                                     const ClothFeatureFlags& descriptor,
                                     const ClothMappedMeshDescriptor* mappedMeshes, u32 surfaceSamples)
    : ClothObject(kTriangleList, particles, descriptor, mappedMeshes) {
  bool complete = IsComplete() && m_Tables.BuildForTriangleList(PaddedParticleCount(particles), p0, p1, p2,
                                                                  descriptor) &&
                  m_Triangles.Resize(triangles, 16);
  if (complete && WantsParticleHierarchy(descriptor))
    complete = (m_ParticleHierarchy = MakeTree<ClothParticleTree>(particles)) != nullptr;
  if (complete && WantsTriangleHierarchy(descriptor))
    complete = (m_TriangleHierarchy = MakeTree<ClothTriangleTree>(triangles)) != nullptr;
  if (complete && descriptor[ClothFeature::kTearable]) {
    m_EdgeTable = new ClothEdgeTable(particles, triangles, p0, p1, descriptor[ClothFeature::kStretching] != 0);
    complete = m_EdgeTable && m_EdgeTable->IsComplete();
  }
  if (complete && descriptor[ClothFeature::kSurfaceSamples]) {
    m_SurfaceSamples = new SurfaceSampleSet(triangles, surfaceSamples);
    complete = m_SurfaceSamples && m_SurfaceSamples->m_CountsTriangles == triangles;
  }
  if (!complete) m_AllocationFailed = 1;
  m_Collidable.vertices = m_Vertices.data;
}

TriangleListCloth::~TriangleListCloth() {
  delete m_ParticleHierarchy;
  delete m_TriangleHierarchy;
  m_ParticleHierarchy = m_TriangleHierarchy = nullptr;
  m_Triangles.Free();
  m_Tables.Release();
}

void TriangleListCloth::GetTriangle(u32 t, u32* a, u32* b, u32* c) const {
  const u16* corners = m_Triangles.data + 3u * (t & 0xFFFF);
  *a = corners[0];
  *b = corners[1];
  *c = corners[2];
}

void TriangleListCloth::RefreshTriangleHierarchy() {
  if (m_TriangleHierarchy) m_TriangleHierarchy->Refit(m_Vertices.data, m_VerticesCount, &m_Triangles);
  m_HierarchyDirty = 0;
}

bool TriangleListCloth::Read(ChunkReader& reader) {
  ClothObject::Read(reader);
  m_Tables.ReadWithPairLists(reader);
  // A table shorter than its group's pairs would leave the group idle (the kernel declines
  // it), and the clone, laid out from the pair counts, would not match it.
  if (reader.failed == 0)
    if (const char* fault = m_Tables.PairUnitsFault()) reader.Refuse(fault);
  u32 count = 0;
  if (reader.FindChunk(0x1112, 4, kClothScanLimit, true)) count = reader.ReadU32();
  m_Triangles.Free();
  const u64 bytes = 6ull * count;
  if (bytes > reader.size) {
    reader.failed = 1;
  } else if (reader.FindChunk(0x1113, static_cast<u32>(bytes), kClothScanLimit, true)) {
    if (!m_Triangles.Resize(count, 16)) {
      reader.failed = 1;
    } else if (count > 0) {
      // The refits and the solver index the particles with every corner.
      bool good = reader.ReadBytes(m_Triangles.data, static_cast<u32>(bytes));
      for (u32 i = 0; i < 3 * count && good; ++i) good = m_Triangles.data[i] < m_VerticesCount;
      if (!good) {
        reader.failed = 1;
        m_Triangles.Free();
      }
    }
  }

  delete m_ParticleHierarchy;
  delete m_TriangleHierarchy;
  m_ParticleHierarchy = m_TriangleHierarchy = nullptr;
  ReadTree<ClothParticleTree>(reader, 0x1120, m_VerticesCount, &m_ParticleHierarchy);
  ReadTree<ClothTriangleTree>(reader, 0x1121, GetTriangleCount(), &m_TriangleHierarchy);
  // The tear passes flag triangles by their index, and a clone's table has one flag per
  // triangle.
  if (m_EdgeTable && m_EdgeTable->m_TriangleFlags.count != m_Triangles.count) reader.failed = 1;
  m_Collidable.vertices = m_Vertices.data;
  m_HierarchyDirty = 1;
  CheckTriangleIndices(reader);
  return reader.failed == 0;
}

ClothObject* TriangleListCloth::Clone() const {
  if (m_Tables.PairUnitsFault()) return nullptr;
  // The copy's mapped meshes write to the same outputs; its samples are laid out by the
  // copy of this cloth's set.
  ClothMappedMeshDescriptor meshes[kMaxMappedMeshes] = {};
  MappedMeshDescriptors(meshes);
  const ClothPairList* lists = m_Tables.m_PairLists;
  auto* copy = new TriangleListCloth(m_VerticesCount, m_Triangles.count, lists[0].count, lists[1].count,
                                     lists[2].count, m_FeatureFlags, meshes, 0);
  if (!copy) return nullptr;
  bool copied = CopyInto(*copy);
  if (copied) {
    m_Tables.CopyTo(copy->m_Tables);
    if (m_Triangles.count > 0) std::memcpy(copy->m_Triangles.data, m_Triangles.data, 6u * m_Triangles.count);
    // The copy has the hierarchies this cloth has, whatever its feature bytes ask for.
    copied = MirrorTree<ClothParticleTree>(m_ParticleHierarchy, &copy->m_ParticleHierarchy, m_VerticesCount) &&
             MirrorTree<ClothTriangleTree>(m_TriangleHierarchy, &copy->m_TriangleHierarchy, m_Triangles.count);
  }
  if (!copied) {
    delete copy;
    return nullptr;
  }
  return copy;
}

u32 TriangleListCloth::GetSerializedSize() const {
  return ClothObject::GetSerializedSize() + (m_ParticleHierarchy ? m_ParticleHierarchy->GetMemorySize() : 0u) +
         m_Tables.ByteSize() + 6u * m_Triangles.count + static_cast<u32>(sizeof(*this));
}

}  // namespace Motion
