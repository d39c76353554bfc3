/*
 * Builds, reads, copies and queries a cloth whose particles lie on a W by H grid, with all
 * topology derived from one packed word, m_Grid. A cloth gets its contents either from the sizing
 * constructor or from an empty object filled by Read; both end in MakeHierarchies, which needs
 * m_Grid set first. Clone combines the two ideas: it constructs an equal grid from the feature
 * bytes, then copies state over it. ClothObject::ReadFromStream picks the concrete cloth class
 * from the stream and drives its Read.
 */
#include "motion/cloth/gridcloth.h"

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// Sizes keep only their low 8 bits, so 256 becomes 0. A 4 x 3 grid wrapping in x packs to 0x10304.
u32 GridWord(u32 width, u32 height, u32 wrapX, u32 wrapY) {
  return (width & 0xFF) | (height & 0xFF) << 8 | ((wrapX & 1) != 0 ? GridCloth::kWrapX : 0u) |
         ((wrapY & 1) != 0 ? GridCloth::kWrapY : 0u);
}

// Takes ownership of the pyramid: an incomplete one is deleted and comes back as null, so callers
// need only a null test.
template <class Pyramid>
Pyramid* MakePyramid(Pyramid* made) {
  if (made && !made->IsComplete()) {
    delete made;
    return nullptr;
  }
  return made;
}

}  // namespace

GridCloth::GridCloth() : ClothObject(kGrid) {}

GridCloth::GridCloth(u32 width, u32 height, const ClothFeatureFlags& descriptor, u32 wrapX, u32 wrapY,
                     const ClothMappedMeshDescriptor* mappedMeshes, u32 surfaceSamples)
    : ClothObject(kGrid, (width & 0xFF) * (height & 0xFF), descriptor, mappedMeshes),
      m_Grid(GridWord(width, height, wrapX, wrapY)) {
  // The chain stops at the first failure, so later steps can rely on the earlier ones; the edge
  // table below takes its sizes from the tables built here.
  bool complete = IsComplete() && m_Tables.Build(Width(), Height(), descriptor) && MakeHierarchies(descriptor);
  const u32 triangles = GetTriangleCount();
  if (complete && descriptor[ClothFeature::kTearable]) {
    m_EdgeTable = new ClothEdgeTable(m_VerticesCount, triangles, 16u * m_Tables.m_Tables[0].units,
                                     16u * m_Tables.m_Tables[1].units, descriptor[ClothFeature::kStretching] != 0);
    complete = m_EdgeTable && m_EdgeTable->IsComplete();
  }
  if (complete && descriptor[ClothFeature::kSurfaceSamples]) {
    m_SurfaceSamples = new SurfaceSampleSet(triangles, surfaceSamples);
    complete = m_SurfaceSamples && m_SurfaceSamples->m_CountsTriangles == triangles;
  }
  if (!complete) m_AllocationFailed = 1;
  m_Collidable.vertices = m_Vertices.data;
}

// The hierarchy pointers are inherited members, so they are nulled before the base destructor
// runs.
GridCloth::~GridCloth() {
  delete m_ParticleHierarchy;
  delete m_TriangleHierarchy;
  m_ParticleHierarchy = m_TriangleHierarchy = nullptr;
  m_Tables.Release();
}

// Starts by dropping existing pyramids, so it can be called again on the same cloth. When the
// particle pyramid fails, the triangle pyramid is not attempted and stays null.
bool GridCloth::MakeHierarchies(const ClothFeatureFlags& flags) {
  delete m_ParticleHierarchy;
  delete m_TriangleHierarchy;
  m_ParticleHierarchy = m_TriangleHierarchy = nullptr;
  bool made = true;
  if (flags[ClothFeature::kParticleHierarchy0] || flags[ClothFeature::kParticleHierarchy0 + 1] ||
      flags[ClothFeature::kParticleHierarchy0 + 2])
    made = (m_ParticleHierarchy = MakePyramid(new ClothParticleGrid(Width(), Height()))) != nullptr;
  if (made && (flags[ClothFeature::kTriangleHierarchy] || flags[ClothFeature::kSurfaceSamples]))
    made = (m_TriangleHierarchy = MakePyramid(new ClothTriangleGrid(Width(), Height(), WrapX(), WrapY()))) != nullptr;
  m_HierarchyDirty = 1;
  return made;
}

// A wrapped axis gains one column or row of cells, each of two triangles: 4 x 3 gives 3 * 2 * 2 =
// 12, and 16 when wrapping in x. The zero test keeps the unsigned w - 1 from underflowing.
u32 GridCloth::GetTriangleCount() const {
  const u32 w = Width(), h = Height();
  if (w == 0 || h == 0) return 0;
  return (w - 1 + WrapX()) * (h - 1 + WrapY()) * 2;
}

void GridCloth::GetTriangle(u32 t, u32* a, u32* b, u32* c) const {
  if (!m_TriangleHierarchy) {
    *a = *b = *c = 0;
    return;
  }
  static_cast<const ClothTriangleGrid*>(m_TriangleHierarchy)->GetTriangle(t & 0xFFFF, a, b, c);
}

// Ids have gaps, so comparing with the triangle count would not do. Id 1029 decodes to x = 2, y =
// 2: a 4 x 3 grid has only two cell rows and rejects it, unless it wraps in y.
bool GridCloth::ValidTriangleId(u32 id) const {
  const u32 cellsX = Width() - 1 + WrapX(), cellsY = Height() - 1 + WrapY();
  return Width() > 0 && Height() > 0 && id <= 0xFFFF && ((id >> 1) & 0xFF) < cellsX && (id >> 9) < cellsY;
}

void GridCloth::RefreshTriangleHierarchy() {
  if (m_TriangleHierarchy) m_TriangleHierarchy->Refit(m_Vertices.data, m_VerticesCount, nullptr);
  m_HierarchyDirty = 0;
}

bool GridCloth::Read(ChunkReader& reader) {
  ClothObject::Read(reader);
  // Taken again after the base read, so the collidable points at the array the cloth now holds.
  m_Collidable.vertices = m_Vertices.data;
  if (!reader.FindChunk(0x1114, 10, kClothScanLimit, true)) return false;
  const u32 width = reader.ReadU32() & 0xFF;
  const u32 height = reader.ReadU32() & 0xFF;
  const u32 wrapX = reader.ReadU8() != 0 ? 1u : 0u;
  const u32 wrapY = reader.ReadU8() != 0 ? 1u : 0u;
  m_Grid = GridWord(width, height, wrapX, wrapY);
  if (reader.failed) return false;
  // The pyramids, the tables and the solver's kernels address particle x + W y.
  if (width * height != m_VerticesCount) reader.failed = 1;
  m_Tables.Read(reader);
  m_Tables.m_Width = width;
  m_Tables.m_Height = height;
  // A binary table shorter than the grid's walk would leave its group idle (the kernel
  // declines it), and the clone, built from the feature bytes, would not match it.
  if (reader.failed == 0)
    if (const char* fault = m_Tables.GridUnitsFault(width, height, m_FeatureFlags)) reader.Refuse(fault);
  if (!MakeHierarchies(m_FeatureFlags)) reader.failed = 1;
  // The tear passes flag triangles by their index.
  if (m_EdgeTable && m_EdgeTable->m_TriangleFlags.count != GetTriangleCount()) reader.failed = 1;
  CheckTriangleIndices(reader);
  return reader.failed == 0;
}

ClothObject* GridCloth::Clone() const {
  // The clone's tables are built from the feature bytes: a record they do not describe
  // would copy into the wrong groups, or leave a group without its lengths.
  if (m_Tables.GridUnitsFault(Width(), Height(), m_FeatureFlags)) return nullptr;
  ClothMappedMeshDescriptor meshes[kMaxMappedMeshes] = {};
  MappedMeshDescriptors(meshes);
  // Zero surface samples are requested here; CopyInto then transfers the base state.
  auto* copy = new GridCloth(Width(), Height(), m_FeatureFlags, WrapX(), WrapY(), meshes, 0);
  if (!copy) return nullptr;
  bool copied = CopyInto(*copy);
  if (copied) {
    m_Tables.CopyTo(copy->m_Tables);
    // The copy has the hierarchies this cloth has, whatever its feature bytes ask for.
    if (m_ParticleHierarchy && !copy->m_ParticleHierarchy)
      copy->m_ParticleHierarchy = MakePyramid(new ClothParticleGrid(Width(), Height()));
    if (m_TriangleHierarchy && !copy->m_TriangleHierarchy)
      copy->m_TriangleHierarchy = MakePyramid(new ClothTriangleGrid(Width(), Height(), WrapX(), WrapY()));
    // Every pyramid this cloth has must exist in the copy before either is copied; otherwise the
    // partial clone is deleted below.
    copied = (!m_ParticleHierarchy || copy->m_ParticleHierarchy) && (!m_TriangleHierarchy || copy->m_TriangleHierarchy);
    if (copied) {
      if (m_ParticleHierarchy) m_ParticleHierarchy->CopyTo(*copy->m_ParticleHierarchy);
      if (m_TriangleHierarchy) m_TriangleHierarchy->CopyTo(*copy->m_TriangleHierarchy);
    }
  }
  if (!copied) {
    delete copy;
    return nullptr;
  }
  return copy;
}

u32 GridCloth::GetSerializedSize() const {
  return ClothObject::GetSerializedSize() + (m_ParticleHierarchy ? m_ParticleHierarchy->GetMemorySize() : 0u) +
         m_Tables.ByteSize() + static_cast<u32>(sizeof(*this));
}

// Null means a missing topology chunk, an unknown topology or a failed allocation. A cloth whose
// Read failed is still returned, so the caller must check reader.failed as well, and owns the
// result.
ClothObject* ClothObject::ReadFromStream(ChunkReader& reader) {
  u32 topology = 0;
  if (!reader.FindChunk(0x1101, 4, kClothScanLimit, true)) return nullptr;
  topology = reader.ReadU32();
  ClothObject* cloth = nullptr;
  if (topology == kGrid)
    cloth = new GridCloth();
  else if (topology == kTriangleList)
    cloth = new TriangleListCloth();
  if (!cloth) return nullptr;
  cloth->Read(reader);
  if (reader.failed == 0 && cloth->m_FeatureFlags[ClothFeature::kNormals]) ComputeInitialNormals(*cloth);
  return cloth;
}

}  // namespace Motion
