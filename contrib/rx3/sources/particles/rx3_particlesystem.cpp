// The particle system object: capacity, pool and buffers, restart and reset, the mesh
// slots of render mode 2, the render commands and the per-frame draw entry.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_forwardlit.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/memory/ref32.h"

namespace {

// The shared quad index element (one per process, made with the device).
RX3_RangeList* g_ParticleQuadElement = nullptr;

// Slot numbers run from 1 to 8 and index blocks[slot - 1]. Each slot also has an enable bit in
// parFlags, bits 24 to 31, so a ninth slot would have no bit left.
constexpr u32 kParticleSystemMaxModifierSlot = 8;

// A record: the renderer's header and up to 20 payload bytes.
struct ParticleSystemRecord {
  RX3_Renderer::CommandHeader header;
  u8 payload[20];
};
// PostRecord writes 32 as the length of a long record, so the header must take exactly the 12
// bytes that the payload leaves.
static_assert(sizeof(ParticleSystemRecord) == 32, "a long particle record is 32 bytes");

// Moves a block to a new size by allocating, copying the shorter length and freeing the old block.
// The old block is freed even when the allocation fails, so the caller must overwrite its pointer
// with the result and treat the old contents as lost. Bytes beyond the copied part are not
// cleared, and a new size of 0 just frees.
void* ParticleSystemRealloc(void* block, u32 oldBytes, u32 newBytes) {
  void* fresh = newBytes ? mem::AllocatorAlloc(newBytes, 16) : nullptr;
  if (fresh && block) std::memcpy(fresh, block, std::min(oldBytes, newBytes));
  if (block) mem::AllocatorFree(block);
  return fresh;
}

void ParticleSystemFree(void*& block) {
  if (block) mem::AllocatorFree(block);
  block = nullptr;
}

// Goes through a void pointer because a typed pointer cannot bind to the reference
// ParticleSystemFree takes. No destructors run, so this suits plain arrays only.
template <class T>
void ParticleSystemFreeTyped(T*& block) {
  void* raw = block;
  ParticleSystemFree(raw);
  block = nullptr;
}

// Writes two triangles for each group of four vertices, sharing the diagonal. Quad 0 gives 0 1 2 2
// 3 0 and quad 1 gives 4 5 6 6 7 4. The result is false when there is no chunk or it cannot be
// locked.
bool ParticleSystemFillQuads(RX3_RangeList* element, u32 quads) {
  RX3_IndexChunk* chunk = element ? element->GetChunk(0) : nullptr;
  void* data = nullptr;
  if (!chunk || !RX3_IndexChunk::Lock(chunk, &data)) return false;
  const u32 size = chunk->indexSize;
  // Stops at the whole quads the chunk can hold: a chunk of 600 indices takes 100 quads, however
  // many are asked for.
  const u32 limit = std::min(quads, chunk->count / 6);
  for (u32 i = 0; i < limit; ++i) {
    const u32 base = 4 * i;
    const u32 quad[6] = {base, base + 1, base + 2, base + 2, base + 3, base};
    for (u32 k = 0; k < 6; ++k) {
      const u32 at = 6 * i + k;
      // The index size is in bytes, and any size other than 1 or 4 is written as 16-bit indices.
      if (size == 1)
        static_cast<u8*>(data)[at] = static_cast<u8>(quad[k]);
      else if (size == 4)
        static_cast<u32*>(data)[at] = quad[k];
      else
        static_cast<u16*>(data)[at] = static_cast<u16>(quad[k]);
    }
  }
  RX3_IndexChunk::Unlock(chunk);
  return true;
}

ObjectTransform ParticleSystemIdentity() {
  ObjectTransform t = {};
  t.world.SetIdentity();
  t.rotation.SetIdentity();
  return t;
}

}  // namespace

// ---- life cycle ----

RX3_ParticleSystem::RX3_ParticleSystem() { InitTransforms(); }

RX3_ParticleSystem::RX3_ParticleSystem(const RX3_ParticleDefinition* def, u32 emitterKind, f32 startAge)
    : definition(def), kind(emitterKind), age(startAge) {
  InitTransforms();
}

RX3_ParticleSystem::RX3_ParticleSystem(RX3_PARticule* ownerVisual) : owner(ownerVisual) { InitTransforms(); }

void RX3_ParticleSystem::InitTransforms() {
  ownerTransform = offsetTransform = systemTransform = ParticleSystemIdentity();
  for (ObjectTransform& t : previousTransforms) t = ParticleSystemIdentity();
  previousValid = 0;
}

RX3_ParticleSystem::~RX3_ParticleSystem() {
  // Records still queued for this system must never run on it.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PurgeObjectCommands(this);
  // Reset leaves the material set cache allocated, so the destructor frees it separately.
  Reset();
  ParticleSystemFreeTyped(m_SetCache);
  m_SetCacheCount = m_SetCacheCapacity = 0;
}

// Takes the settings, materials and texture from the generator and then restarts. Restart has to
// come last, because it sizes the pool and the buffers from the generator that has just been
// bound. Null only detaches.
void RX3_ParticleSystem::BindGenerator(RX3_ParticleGenerator* bound) {
  if (!bound) {
    DetachGenerator();
    return;
  }
  generator = bound;
  bindA = bound->bindA;
  bindB = static_cast<s32>(bound->bindB);
  bindC = bound->bindC;
  // The generator's multi-material is copied (the generator holds the reference); the
  // multi-material command takes references of its own.
  multiMaterial = bound->GetMultiMaterial();
  // The cached sets were looked up in the previous multi-material and would be returned for the
  // same indices of the new one.
  ClearMaterialSetCache();
  SetTexture(bound->GetTexture());
  ParticleSystemFreeTyped(phaseLiveCounts);
  phaseLiveCountLength = bound->phaseCount;
  if (phaseLiveCountLength) {
    // One live counter a phase. If the allocation fails the length drops to 0 too, so code that
    // checks an index against the length does not reach the null array.
    phaseLiveCounts = static_cast<u16*>(mem::AllocatorAlloc(phaseLiveCountLength * sizeof(u16), 16));
    if (phaseLiveCounts)
      std::memset(phaseLiveCounts, 0, phaseLiveCountLength * sizeof(u16));
    else
      phaseLiveCountLength = 0;
  }
  Restart();
}

// Only the mesh slots go at once. The pool and buffers stay until the next Restart, where
// ComputeCapacity gives 0 without a generator and AllocateParticles then frees the pool.
void RX3_ParticleSystem::DetachGenerator() {
  RemoveMeshSlots();
  generator = nullptr;
}

// The initial flags and rate are copied along with the current ones, because Restart puts the
// initial values back and would otherwise undo the copy.
void RX3_ParticleSystem::CopySettings(RX3_ParticleSystem* target) const {
  if (!target) return;
  target->flags = flags;
  target->initialFlags = initialFlags;
  target->rateScale = rateScale;
  target->initialRateScale = initialRateScale;
  target->lifeScale = lifeScale;
  target->delayScale = delayScale;
  std::memcpy(target->scales, scales, sizeof(scales));
}

void RX3_ParticleSystem::SetTexture(RX3_Texture* newTexture) {
  // Setting the same texture again must do nothing: the release below would come before the new
  // reference and could drop the last one.
  if (newTexture == texture) return;
  if (texture) RX3_TextureTable::Release(texture);
  texture = newTexture;
  if (!texture) return;
  if (loa::Interface* service = loa::GetInterface()) service->AddRef(texture);
  RX3_TextureTable::Register(texture);
}

// Only the count is reset; the storage is kept for the next lookups.
void RX3_ParticleSystem::ClearMaterialSetCache() { m_SetCacheCount = 0; }

// Finds a set by linear search in the cache and asks the multi-material on a miss. A null set is
// cached as well, so a missing index is looked up once until the cache is cleared.
RX3_MaterialSet* RX3_ParticleSystem::GetMaterialSet(u32 index) {
  for (u32 i = 0; i < m_SetCacheCount; ++i)
    if (m_SetCache[i].index == index) return m_SetCache[i].set;
  if (!multiMaterial) return nullptr;
  RX3_MaterialSet* set = multiMaterial->GetSet(index);
  if (m_SetCacheCount == m_SetCacheCapacity) {
    // Capacity goes 4, 8, 16 and so on.
    const u32 grown = m_SetCacheCapacity ? m_SetCacheCapacity * 2 : 4;
    void* block = ParticleSystemRealloc(m_SetCache, m_SetCacheCapacity * sizeof(MaterialSetCacheEntry),
                                        grown * sizeof(MaterialSetCacheEntry));
    m_SetCache = static_cast<MaterialSetCacheEntry*>(block);
    m_SetCacheCapacity = m_SetCache ? grown : 0;
    // A failed growth has already freed the old entries, so the count must go to 0 before the
    // search loop runs again.
    if (!m_SetCache) m_SetCacheCount = 0;
  }
  // With no room the set is still returned, just not remembered, and the next call looks it up
  // again.
  if (m_SetCacheCount < m_SetCacheCapacity) m_SetCache[m_SetCacheCount++] = {index, set};
  // The multi-material learns that a set is in use and refreshes.
  multiMaterial->Refresh();
  return set;
}

void RX3_ParticleSystem::PushMeshSlotObjectFlags(u32 value, u32 mask) {
  for (u32 i = 0; i < meshSlotCount; ++i)
    if (meshSlotObjects[i]) RX3_PushObjectCommand(meshSlotObjects[i], value, mask);
}

void RX3_ParticleSystem::InvalidateDrawItems() {
  if (owner) owner->GetDrawObject().InvalidateRenderElements();
  for (u32 i = 0; i < meshSlotCount; ++i)
    if (meshSlotObjects[i]) meshSlotObjects[i]->InvalidateRenderElements();
  // Draw compares the stamp with a frame number cut to 24 bits, which can never equal this value,
  // so the next Draw fills the binding afresh.
  if (binding) binding->stamp = 0xFFFFFFFFu;
}

// ---- capacity and buffers ----

namespace {

// A count worked out in floating point as a whole number: NaN gives 0 and anything beyond +-2^31
// that bound (a model's floats are read from its file and the scales are set by scripts: neither
// is trusted to stay in range, and a float outside s64 has no integer value).
s64 ParticleCountOf(f32 value) {
  constexpr f32 kBound = 2147483648.0f;
  // NaN is the only value that differs from itself. It has to be caught before the clamp, which
  // would let it through to the integer conversion.
  if (value != value) return 0;
  return static_cast<s64>(std::clamp(value, -kBound, kBound));
}

}  // namespace

// Estimates how many particles can be alive at once, from the longest phase life and the emission
// settings. The pool, the mesh lists and the index buffers are all sized from this number, so it
// has to be worked out again when one of its inputs changes; Restart does that.
u32 RX3_ParticleSystem::ComputeCapacity() const {
  if (!generator) return 0;
  const RX3_ParticleGenerator& g = *generator;
  f32 longest = 0.0f;
  for (u32 i = 0; i < g.phaseCount; ++i) longest = std::max(longest, g.phases[i].lifeMax);
  s64 count = 0;
  if (g.emissionMode == 0) {
    const f32 period = g.burstPeriod;
    // Bursts that overlap within the longest life: with a life of 2.5 and a period of 1,
    // trunc(2.5) + 1 = 3. A period of 0 divides to infinity, or to NaN when the life is 0 too, and
    // ParticleCountOf turns these into its bound or 0.
    const s64 possible = ParticleCountOf(std::trunc(longest / period)) + 1;
    // A burst limit of 0 means unlimited bursts: as many as the longest life can overlap.
    const s64 bursts = g.burstCount ? std::min<s64>(g.burstCount, possible) : possible;
    // With a burst size of 10 and 3 overlapping bursts this gives 30. A burst count of 2 would
    // have cut it to 20.
    count = ParticleCountOf(std::trunc(static_cast<f32>(g.burstSize) * static_cast<f32>(bursts) + 0.5f));
  } else if (g.emissionMode == 1) {
    const f32 emitterLife = g.emitterLifeTime * lifeScale;
    // An emitter that stops before the first particle dies can only fill the pool for its own
    // life. A life of 0 or less does not shorten anything.
    if (emitterLife > 0.0f && emitterLife < longest) longest = emitterLife;
    // Rate times time, rounded, plus one spare: 100 a second at a rate scale of 1 for 0.5 seconds
    // gives 51.
    count = ParticleCountOf(std::trunc(g.nbPerSec * rateScale * longest + 0.5f)) + 1;
  }
  // A receiver of transfers takes its capacity from the generator, whatever its own emission would
  // need. The limits below still apply.
  if ((g.parFlags & 0x8) && g.transferReceiver) count = g.transferCapacity;
  const u32 limit = g.renderFamily == 2 ? kMeshCapacityLimit : kCapacityLimit;
  if (count < 0) count = 0;
  return static_cast<u32>(std::min<s64>(count, limit));
}

// Frees the ring of each record below highWater and sets its ends back to 0. The record array
// itself stays.
void RX3_ParticleSystem::FreeTrailRings() {
  if (!trailRecords) return;
  for (u32 i = 0; i < highWater && i < capacity; ++i) {
    ParticleSystemFree(trailRecords[i].ring);
    trailRecords[i].head = trailRecords[i].tail = 0;
  }
}

// Resizes the record array to the computed capacity, together with the trail records for render
// family 1 and the two sorting arrays when sorting is on. Arrays the current settings do not use
// are freed. The free list and the high-water mark are emptied first, so the old records no longer
// count as live.
void RX3_ParticleSystem::AllocateParticles() {
  FreeTrailRings();
  highWater = 0;
  freeHead = -1;
  const u32 count = ComputeCapacity();
  // The old capacity is kept because the reallocations below need the old byte sizes, while the
  // member changes only at the end.
  const u32 old = capacity;
  if (count > 0) {
    particles = static_cast<u8*>(
        ParticleSystemRealloc(particles, old * kParticleRecordSize, count * kParticleRecordSize));
    if (generator && generator->renderFamily == 1) {
      // A new array is zeroed whole: the records below the old capacity hold nothing yet.
      const u32 kept = trailRecords ? old : 0;
      trailRecords = static_cast<RX3_ParticleTrailRecord*>(ParticleSystemRealloc(
          trailRecords, kept * sizeof(RX3_ParticleTrailRecord), count * sizeof(RX3_ParticleTrailRecord)));
      // Only the added records are cleared. FreeTrailRings frees any non-null ring pointer it
      // meets, so uninitialised memory here would be taken for rings.
      if (trailRecords && count > kept)
        std::memset(trailRecords + kept, 0, (count - kept) * sizeof(RX3_ParticleTrailRecord));
    } else {
      ParticleSystemFreeTyped(trailRecords);
    }
    // Sorting needs a second array of records in draw order. QueueSpriteJob reads sortedParticles
    // instead of particles when this is set.
    depthSort = generator && (generator->parFlags & 0x2000);
    if (depthSort) {
      sortKeys = static_cast<u8*>(
          ParticleSystemRealloc(sortKeys, old * kParticleRecordSize, count * kParticleRecordSize));
      sortedParticles = static_cast<u8*>(
          ParticleSystemRealloc(sortedParticles, old * kParticleRecordSize, count * kParticleRecordSize));
    } else {
      ParticleSystemFreeTyped(sortKeys);
      ParticleSystemFreeTyped(sortedParticles);
    }
  } else {
    FreePool();
  }
  // Without memory for the records the system holds none.
  capacity = activeLimit = particles ? count : 0;
}

// Frees the arrays but leaves capacity alone; AllocateParticles and Reset set it right afterwards.
void RX3_ParticleSystem::FreePool() {
  ParticleSystemFreeTyped(particles);
  ParticleSystemFreeTyped(trailRecords);
  ParticleSystemFreeTyped(sortKeys);
  ParticleSystemFreeTyped(sortedParticles);
  depthSort = false;
}

RX3_RangeList* RX3_ParticleSystem::GetQuadIndexElement() { return g_ParticleQuadElement; }

bool RX3_ParticleSystem::CreateQuadIndexElement(u32 quads) {
  // The current element stays when no new one can be made (no device, no memory).
  auto* element = new RX3_RangeList(kQuadElementRanges, 1, RX3_RangeList::kIndexedList);
  // Six indices a quad at two bytes each. The new element is complete before the old one is freed,
  // so a failure here leaves the shared pointer usable.
  if (!element->AllocateChunk(0, 6 * quads, 2, kQuadElementName, 0, 0)) {
    delete element;
    return false;
  }
  FreeQuadIndexElement();
  g_ParticleQuadElement = element;
  ParticleSystemFillQuads(element, quads);
  return true;
}

void RX3_ParticleSystem::FreeQuadIndexElement() {
  delete g_ParticleQuadElement;
  g_ParticleQuadElement = nullptr;
}

// The pattern depends only on the quad's number, so writing it again does not disturb other
// systems that draw from the same element.
void RX3_ParticleSystem::FillQuadIndices() {
  ParticleSystemFillQuads(g_ParticleQuadElement, std::min(SpriteCopies() * capacity, kMaxQuads));
}

// Needs a bound generator and the capacity that AllocateParticles has set; otherwise it makes
// nothing and returns false.
bool RX3_ParticleSystem::CreateBuffers() {
  if (!generator || capacity == 0) return false;
  if (!vertexChunk) vertexChunk = RX3_GeometryChunk::Create();
  // The shared quad element grows to every copy of this system's capacity, up to the quads
  // 16-bit indices reach.
  const u32 quadsWanted = std::min(SpriteCopies() * capacity, kMaxQuads);
  RX3_IndexChunk* quads = g_ParticleQuadElement ? g_ParticleQuadElement->GetChunk(0) : nullptr;
  // The element is replaced only when it is too small, so a small system does not shrink it for
  // the larger ones. For 100 quads it must hold 600 indices.
  if (!quads || quads->count < 6 * quadsWanted) CreateQuadIndexElement(quadsWanted);
  const u32 phases = generator->phaseCount;
  ParticleSystemFreeTyped(phaseDrawInfo);
  if (phases) {
    // Two words a phase. Draw takes the second one as the phase's material index, and the cleared
    // table makes that index 0.
    phaseDrawInfo = static_cast<u16*>(mem::AllocatorAlloc(phases * 2 * sizeof(u16), 16));
    if (phaseDrawInfo) std::memset(phaseDrawInfo, 0, phases * 2 * sizeof(u16));
  }
  delete ownIndices;
  ownIndices = nullptr;
  const u32 mode = generator->renderFamily;
  if (mode == 1 && generator->trailNumOlds) {
    ownIndices = new RX3_RangeList(1, 1, RX3_RangeList::kIndexedList);
    // Ribbons need one quad for each old position of each particle: with 8 old positions and a
    // capacity of 100 that is 8 * 100 * 6 = 4800 indices.
    ownIndices->SetChunkRecord(0, generator->trailNumOlds * capacity * 6, 2, 0);
  } else if (mode == 3) {
    ownIndices = new RX3_RangeList(1, 1, RX3_RangeList::kIndexedList);
    ownIndices->SetChunkRecord(0, kBuiltGeometryIndices, 2, 0);
  }
  if (!phaseBase && phases) {
    phaseBase = static_cast<s32*>(mem::AllocatorAlloc(phases * 2 * sizeof(s32), 16));
    if (phaseBase) std::memset(phaseBase, 0, phases * 2 * sizeof(s32));
  }
  // PrepareVertices compares this with capacity to notice a pool that changed size after the
  // buffers were made.
  bufferCapacity = capacity;
  return true;
}

// Frees what belongs to this system alone. The quad index element is shared by all systems and is
// left in place.
void RX3_ParticleSystem::FreeBuffers() {
  delete ownIndices;
  ownIndices = nullptr;
  RX3_GeometryChunk::Release(vertexChunk);
  vertexChunk = nullptr;
  ParticleSystemFreeTyped(phaseDrawInfo);
  ParticleSystemFreeTyped(phaseBase);
}

// Derives the vertex count, range count and trail mode from the render family and the live
// particles. PrepareVertices calls it again on each pass, since liveCount moves between frames.
void RX3_ParticleSystem::UpdateDrawCounts() {
  if (!generator) return;
  const RX3_ParticleGenerator& g = *generator;
  switch (g.renderFamily) {
    case 0:
    case 4:
      rangeCount = g.phaseCount;
      // One quad a particle, split into one range a phase: 10 live particles give 40 vertices.
      vertexCount = 4 * liveCount;
      trailMode = 0;
      break;
    case 1:
      rangeCount = 1;
      // One quad for each old position: 10 live particles with 8 old positions give 320 vertices
      // in a single range.
      vertexCount = g.trailNumOlds * liveCount * 4;
      trailMode = 1;
      break;
    case 3:
      // Without a surface builder nothing draws.
      trailMode = 0;
      vertexCount = surfaceBuilder ? surfaceBuilder->vertexCount : 0;
      rangeCount = surfaceBuilder ? 1 : 0;
      break;
    // Family 2 draws through its mesh slots, so the vertex and range counts are left as they are.
    default:
      trailMode = 0;
      break;
  }
  // A burst count of 0 or an emitter life of 0 means the emission has no end. Emission modes other
  // than 0 and 1 count as finite.
  if (g.emissionMode == 0)
    finite = g.burstCount != 0;
  else if (g.emissionMode == 1)
    finite = g.emitterLifeTime * lifeScale != 0.0f;
  else
    finite = 1;
}

// Puts the system back to its starting state and builds its memory again. The flags come first
// because attaching the mesh slots depends on them. The later steps follow in order: the buffers
// are freed, the pool is sized, new buffers are made for that capacity, and the draw items are
// invalidated last so that nothing built on the old buffers is kept.
void RX3_ParticleSystem::Restart() {
  flags = initialFlags;
  SetupMeshSlots();
  if (generator) generator->Restart();
  // The rate has to be restored before AllocateParticles, because in emission mode 1 the capacity
  // grows with it.
  rateScale = initialRateScale;
  passKey = nullptr;
  emissionAge = rateClock = preSimulated = 0.0f;
  emitted = 0;
  inverseEmitterLife = 1.0f;
  highWater = liveCount = 0;
  freeHead = -1;
  fraction = 0.0f;
  transferCount = 0;
  ringWrite = ringFull = 0;
  ClearMaterialSetCache();
  state = 0;
  for (u32 i = 0; i < meshSlotCount; ++i) {
    RX3_MeshList* list = meshSlotLists[i];
    if (!list) continue;
    RX3_Visual* visual = generator ? generator->GetVisual(i) : nullptr;
    // The lists pick up their geometry again, since the generator may hold other visuals now. With
    // no active instances they draw nothing until the first update.
    list->SetInstancedVisual(visual ? visual->GetGeometric(0) : nullptr);
    list->SetActiveCount(0);
  }
  vertexCount = liveCount = highWater = rangeCount = 0;
  freeHead = -1;
  if (ownIndices) ownIndices->FreeChunks();
  if (vertexChunk) vertexChunk->stamp |= kStaleStamp;
  // The live count is 0 at this point, so this mainly sets the range count, the trail mode and
  // whether the emission is finite.
  UpdateDrawCounts();
  FreeBuffers();
  AllocateParticles();
  CreateBuffers();
  if (generator && generator->renderFamily == 1) FreeTrailRings();
  InvalidateDrawItems();
}

// Releases the pool, buffers, texture, binding and mesh slots, and takes the system out of its
// owner. The destructor relies on this. The generator pointer is left as it is.
void RX3_ParticleSystem::Reset() {
  // The rings go while highWater still tells how many records may own one; the next line clears
  // it.
  FreeTrailRings();
  vertexCount = liveCount = highWater = rangeCount = 0;
  freeHead = -1;
  if (ownIndices) ownIndices->FreeChunks();
  if (vertexChunk) vertexChunk->stamp |= kStaleStamp;
  FreeBuffers();
  ParticleSystemFreeTyped(phaseLiveCounts);
  phaseLiveCountLength = 0;
  SetTexture(nullptr);
  delete binding;
  binding = nullptr;
  // No scene object is passed, so this deletes only the geometry binding.
  ReleaseOwnerElement(nullptr, 0);
  if (owner) {
    // The owner must not keep a pointer to a system that may be about to be deleted. The whole
    // table is searched, so each slot that names this system is cleared.
    for (u32 i = 0; i < owner->GetSystemCount(); ++i)
      if (owner->GetSystem(i) == this) owner->SetSystem(i, nullptr);
  }
  RemoveMeshSlots();
  FreePool();
  FreeTransfers();
  capacity = activeLimit = 0;
  ParticleSystemFreeTyped(ring);
  ringLength = ringWrite = ringFull = 0;
}

// ---- mesh-instance slots ----

void RX3_ParticleSystem::SetMeshSlotCount(u32 n) {
  // The count is stored in eight bits. Slots past the new count are destroyed, those below it are
  // kept, and missing ones are created: going from 2 to 5 keeps slots 0 and 1 and adds 2 to 4.
  n = std::min<u32>(n, 255);
  RX3_SceneObject* parent = owner ? &owner->GetDrawObject() : nullptr;
  for (u32 i = n; i < meshSlotCount; ++i) {
    if (RX3_SceneObject* object = meshSlotObjects[i]) {
      // The object leaves its parent and lets go of its visual before it is deleted, so neither
      // keeps a link to it. The list it was showing is released only after that.
      if (parent) parent->RemoveChild(object);
      object->SetVisual(nullptr);
      delete object;
    }
    if (meshSlotLists[i]) meshSlotLists[i]->Release();
  }
  const u32 old = meshSlotCount;
  if (n == 0) {
    ParticleSystemFreeTyped(meshSlotObjects);
    ParticleSystemFreeTyped(meshSlotLists);
    meshSlotCount = 0;
    return;
  }
  // Copies only the slots that survive. The entries above them are uninitialised until the loop
  // below fills them.
  meshSlotObjects = static_cast<RX3_SceneObject**>(ParticleSystemRealloc(
      meshSlotObjects, std::min(old, n) * sizeof(RX3_SceneObject*), n * sizeof(RX3_SceneObject*)));
  meshSlotLists = static_cast<RX3_MeshList**>(
      ParticleSystemRealloc(meshSlotLists, std::min(old, n) * sizeof(RX3_MeshList*), n * sizeof(RX3_MeshList*)));
  if (!meshSlotObjects || !meshSlotLists) {
    ParticleSystemFreeTyped(meshSlotObjects);
    ParticleSystemFreeTyped(meshSlotLists);
    meshSlotCount = 0;
    return;
  }
  for (u32 i = old; i < n; ++i) {
    meshSlotObjects[i] = new RX3_SceneObject();
    void* block = mem::AllocatorAlloc(sizeof(RX3_MeshList), 16);
    // The list can be null when memory runs out while its object exists, which is why the users of
    // meshSlotLists test each entry.
    meshSlotLists[i] = block ? new (block) RX3_MeshList() : nullptr;
  }
  meshSlotCount = static_cast<u8>(n);
}

void RX3_ParticleSystem::PrepareMeshSlotObject(u32 index, RX3_SceneObject* ownerObject) {
  if (index >= meshSlotCount || !meshSlotObjects[index] || !generator) return;
  RX3_SceneObject* object = meshSlotObjects[index];
  object->SetMatrixFromTransform(ParticleSystemIdentity());
  if (OOBox* box = NewPooledVolume<OOBox>()) {
    object->SetBoundingVolume(box);
    // The object has been given the box, so the local reference is handed back.
    box->Release();
  }
  // The slots take the draw order of the owner's object, so they are ordered like the visual they
  // belong to.
  if (ownerObject) object->SetDrawOrder(ownerObject->GetDrawOrder());
  object->SetRenderMask(generator->drawMask);
}

// Matches the mesh slots to the generator's visuals: one scene object and one instance list for
// each visual. Families other than 2 have no slots, so a change of family removes them here.
void RX3_ParticleSystem::SetupMeshSlots() {
  if (!generator || generator->renderFamily != 2) {
    RemoveMeshSlots();
    return;
  }
  if (generator->visualCount != meshSlotCount) SetMeshSlotCount(generator->visualCount);
  RX3_SceneObject* ownerObject = owner ? &owner->GetDrawObject() : nullptr;
  // The capacity is computed afresh because Restart calls this before AllocateParticles has
  // updated the member.
  const u32 count = ComputeCapacity();
  for (u32 i = 0; i < meshSlotCount; ++i) {
    RX3_MeshList* list = meshSlotLists[i];
    if (!list) continue;
    // A list that already has the right size keeps its instance storage.
    if (list->GetCapacity() != count) list->SetInstanceCount(count, true, 0);
    RX3_Visual* visual = generator->GetVisual(i);
    list->SetInstancedVisual(visual ? visual->GetGeometric(0) : nullptr);
    PrepareMeshSlotObject(i, ownerObject);
    RX3_SceneObject* object = meshSlotObjects[i];
    object->SetVisual(list);
    // A visual without a multi-material leaves the object's materials untouched.
    if (visual && visual->GetMultiMaterial()) {
      object->SetMultiMaterial(visual->GetMultiMaterial());
      object->RefreshMaterials();
    }
  }
  AttachToVisual(true);
}

void RX3_ParticleSystem::AttachToVisual(bool attach) {
  if (!owner) return;
  RX3_SceneObject& parent = owner->GetDrawObject();
  // Attaching a system that is not drawn removes its children instead, so callers can pass true
  // without checking the flag.
  const bool on = attach && (flags & kFlagDrawn);
  for (u32 i = 0; i < meshSlotCount; ++i) {
    if (!meshSlotObjects[i]) continue;
    if (on)
      parent.AddChild(meshSlotObjects[i]);
    else
      parent.RemoveChild(meshSlotObjects[i]);
  }
}

// ---- commands ----

void RX3_ParticleSystem::PostRecord(u32 id, const void* payload, u32 payloadBytes) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // Without a renderer there is no queue, and the command is dropped.
  if (!renderer) return;
  ParticleSystemRecord record = {};
  // Only two record sizes are used. The 12-byte header and one word fit in 16 bytes; anything
  // longer takes the full 32, so the two words of PostFlags already need the long form.
  const u16 length = payloadBytes > 4 ? 32 : 16;
  record.header = {this, id, RX3_Renderer::kRecordSet, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)), length};
  // The record was cleared above, so payload bytes that are not supplied read as 0 in Execute.
  if (payloadBytes) std::memcpy(record.payload, payload, std::min<u32>(payloadBytes, sizeof(record.payload)));
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

void RX3_ParticleSystem::PostRebuildMeshSlots() { PostRecord(kCmdRebuildMeshSlots, nullptr, 0); }

void RX3_ParticleSystem::PostFlags(u32 set, u32 clear) {
  const u32 words[2] = {set, clear};
  PostRecord(kCmdFlags, words, sizeof(words));
}

void RX3_ParticleSystem::PostIntParam(u32 parameter, u32 index, s32 value) {
  const u32 words[3] = {parameter, index, static_cast<u32>(value)};
  PostRecord(kCmdIntParam, words, sizeof(words));
}

void RX3_ParticleSystem::PostFloatParam(u32 parameter, u32 index, f32 value) {
  u32 words[3] = {parameter, index, 0};
  // The float travels as its bit pattern, not as a converted integer: 1.0 is sent as 0x3F800000,
  // and Execute copies the bits back.
  std::memcpy(&words[2], &value, sizeof(value));
  PostRecord(kCmdFloatParam, words, sizeof(words));
}

void RX3_ParticleSystem::PostVectorParam(u32 parameter, u32 index, const mth::Vector3& value) {
  // Two words of address and three floats make 20 bytes, which fills the payload completely.
  u32 words[5] = {parameter, index, 0, 0, 0};
  const f32 v[3] = {value.x, value.y, value.z};
  std::memcpy(&words[2], v, sizeof(v));
  PostRecord(kCmdVectorParam, words, sizeof(words));
}

void RX3_ParticleSystem::PostVectorParam(u32 parameter, u32* changed, const mth::Vector3& value) {
  // The index word carries a reference to a flag word here, which SetVectorParam sets to 1 once
  // the value is stored. The flag must therefore outlive the queued command.
  PostVectorParam(parameter, changed ? Keel::ToRef32(changed) : 0u, value);
}

void RX3_ParticleSystem::PostMultiMaterial(RX3_MultiMaterial* material) {
  // The pointer travels in the record's 32-bit reference form.
  const u32 ref = material ? Keel::ToRef32(material) : 0u;
  PostRecord(kCmdMultiMaterial, &ref, sizeof(ref));
}

void RX3_ParticleSystem::PostRestart() { PostRecord(kCmdRestart, nullptr, 0); }

// Runs one queued record on this system. Set records are decoded and passed to the matching
// setter, and an unknown command number is ignored. The result is 0 except for records that are
// neither set nor get, which return 1.
u32 RX3_ParticleSystem::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header) return 0;
  // A command never changes the system under its owner's update job.
  if (owner) owner->WaitUpdateJob();
  if (header->kind != RX3_Renderer::kRecordSet) return header->kind == RX3_Renderer::kRecordGet ? 0 : 1;
  u32 words[5] = {};
  if (header->length > header->dataOffset && header->dataOffset >= sizeof(*header))
    std::memcpy(words, reinterpret_cast<const u8*>(record) + header->dataOffset,
                std::min<u32>(header->length - header->dataOffset, sizeof(words)));
  switch (header->id) {
    case kCmdRebuildMeshSlots:
      SetupMeshSlots();
      break;
    case kCmdFlags:
      // Bits are cleared before they are set, so a bit named in both words ends up set. Flags 6
      // with clear 2 and set 1 become 5.
      flags = (flags & ~words[1]) | words[0];
      break;
    case kCmdIntParam:
      SetIntParam(words[0], words[1], static_cast<s32>(words[2]));
      break;
    case kCmdFloatParam: {
      f32 value;
      std::memcpy(&value, &words[2], sizeof(value));
      SetFloatParam(words[0], words[1], value);
      break;
    }
    case kCmdVectorParam: {
      f32 v[3];
      std::memcpy(v, &words[2], sizeof(v));
      SetVectorParam(words[0], words[1], mth::Vector3{v[0], v[1], v[2]});
      break;
    }
    case kCmdMultiMaterial:
      SetMultiMaterial(static_cast<RX3_MultiMaterial*>(Keel::FromRef32(words[0])));
      break;
    case kCmdRestart:
      Restart();
      break;
    default:
      break;
  }
  return 0;
}

// ---- parameter commands ----

RX3_ParticlePhase* RX3_ParticleSystem::PhaseOf(u32 index) const {
  // One index word addresses both tables: the bits above the low byte give the phase and the low
  // byte gives the modifier slot. Index 0x0203 names phases[1] and blocks[2].
  const u32 phase = index >> 8;
  // Phase numbers count from 1; 0 or one past the table names no phase.
  if (!generator || phase == 0 || phase > generator->phaseCount) return nullptr;
  return &generator->phases[phase - 1];
}

RX3_ParticleModifier* RX3_ParticleSystem::ModifierOf(u32 index) const {
  const u32 slot = index & 0xFF;
  // Slots count from 1 like the phases, so 0 names none.
  if (!generator || slot < 1 || slot > kParticleSystemMaxModifierSlot) return nullptr;
  return &generator->blocks[slot - 1];
}

// Routes a numbered parameter to its field. The rate and size scales belong to the system and work
// without a generator; the others are written into the generator itself. A number or index that
// names nothing is ignored without a report; HasParamTarget can check the index first.
void RX3_ParticleSystem::SetFloatParam(u32 parameter, u32 index, f32 value) {
  if (parameter == 30) {
    rateScale = value;
    return;
  }
  if (parameter == 217) {
    sizeScale = value;
    return;
  }
  if (!generator) return;
  RX3_ParticleGenerator& g = *generator;
  switch (parameter) {
    // The pool keeps its size when the rate changes; the new rate counts towards the capacity at
    // the next Restart.
    case 1: g.nbPerSec = value; return;
    case 2: g.speedMin = value; return;
    case 3: g.speedMax = value; return;
    case 4: g.speedAngle1 = value; return;
    case 5: g.speedAngle2 = value; return;
    case 6: g.angleMin = value; return;
    case 7: g.angleMax = value; return;
    case 8: g.angle2[0] = value; return;
    case 9: g.angle2[1] = value; return;
    case 10: g.angle3[0] = value; return;
    case 11: g.angle3[1] = value; return;
    case 12: g.values88[2] = value; return;
    case 13: g.values88[3] = value; return;
    case 50:
    // Two numbers lead to the same field, as they do in GetFloatParam, so a value set under one
    // can be read under the other.
    case 60: g.outerShape.min.x = value; return;
    case 51:
    case 62: g.innerShape.min.x = value; return;
    case 61: g.outerShape.min.y = value; return;
    case 82: g.SetBurstPeriod(value); return;
    case 216: g.emitterLifeTime = value; return;
    default: break;
  }
  if (parameter >= 100 && parameter <= 107) {
    RX3_ParticlePhase* phase = PhaseOf(index);
    if (!phase) return;
    switch (parameter) {
      case 100: phase->lifeMin = value; break;
      case 101: phase->lifeMax = value; break;
      case 102: phase->triple1[0] = value; break;
      case 103: phase->triple1[1] = value; break;
      // Number 106 is the third element of the first triple, because 104 and 105 already address
      // the second one.
      case 106: phase->triple1[2] = value; break;
      case 104: phase->triple2[0] = value; break;
      case 105: phase->triple2[1] = value; break;
      case 107: phase->triple2[2] = value; break;
      default: break;
    }
    return;
  }
  if (parameter >= 200 && parameter <= 215) {
    // The sixteen numbers map to the sixteen words of the block, so 203 writes words[3]. The words
    // hold raw bits, hence the copy instead of an assignment.
    if (RX3_ParticleModifier* modifier = ModifierOf(index)) std::memcpy(&modifier->words[parameter - 200], &value, 4);
  }
}

void RX3_ParticleSystem::SetIntParam(u32 parameter, u32 index, s32 value) {
  const u32 bits = static_cast<u32>(value);
  switch (parameter) {
    // These parameters belong to the system, so they are handled before the generator is required.
    case 11: SetActiveLimit(bits); return;
    case 57:
      flags = value ? (flags | kFlagUpdated) : (flags & ~kFlagUpdated);
      return;
    case 202: instanceColour = bits; return;
    default: break;
  }
  if (!generator) return;
  RX3_ParticleGenerator& g = *generator;
  switch (parameter) {
    case 1:
      g.shapeCode = static_cast<u8>(bits);
      // The kind and sub-kind are derived from the code, so they are decoded again at once to keep
      // the three in step.
      DecodeGenerationType(g.shapeCode, g.shapeKind, g.shapeSubKind);
      return;
    case 2: g.directionMode = bits; return;
    case 4: g.parFlags |= bits; return;
    case 5: g.parFlags &= ~bits; return;
    case 8: g.orientationMode = bits; return;
    case 9:
    case 13: g.SetBurstSize(static_cast<u16>(bits)); return;
    case 10:
      // Family 4 cannot be chosen this way, and the current family stays. The buffers still match
      // the old family until the system restarts.
      if (bits != 4) g.renderFamily = bits;
      return;
    case 12: g.SetBurstLimit(static_cast<u16>(bits)); return;
    case 201: {
      const u32 slot = index & 0xFF;
      if (slot < 1 || slot > kParticleSystemMaxModifierSlot) return;
      g.blocks[slot - 1].kind = bits;
      // The slot's enable bit follows its kind: slot 1 uses bit 24 and slot 3 uses bit 26. A kind
      // of 0 switches the slot off, so the two must change together.
      const u32 bit = 1u << (24 + slot - 1);
      g.parFlags = bits ? (g.parFlags | bit) : (g.parFlags & ~bit);
      return;
    }
    default: break;
  }
  // The remaining numbers address a phase record through the upper bits of the index.
  RX3_ParticlePhase* phase = PhaseOf(index);
  if (!phase) return;
  switch (parameter) {
    case 101:
      phase->word = static_cast<u16>(bits);
      // The draw items may have been built with the old word, so they are dropped and made again
      // at the next draw.
      InvalidateDrawItems();
      break;
    case 102: phase->flags = static_cast<u16>(phase->flags | bits); break;
    case 103: phase->flags = static_cast<u16>(phase->flags & ~bits); break;
    case 104: phase->rampA[0] = bits; break;
    case 105: phase->rampB[0] = bits; break;
    default: break;
  }
}

void RX3_ParticleSystem::SetVectorParam(u32 parameter, u32 index, const mth::Vector3& value) {
  if (!generator) return;
  RX3_ParticleGenerator& g = *generator;
  // Index words of phases and slots stay below 0x10000 and are never taken for a word's
  // reference; a reference must also be aligned.
  auto markChanged = [index] {
    if (index < 0x10000 || (index & 3)) return;
    // The word is a flag the main thread takes atomically (a visual's bounds update).
    if (auto* word = static_cast<u32*>(Keel::FromRef32(index)))
      std::atomic_ref<u32>(*word).store(1, std::memory_order_release);
  };
  switch (parameter) {
    case 1: g.accMin = value; return;
    case 2: g.accMax = value; return;
    // The value is written before the flag. A thread that takes the flag with acquire order
    // therefore sees the new bounds.
    case 30: g.bounds.min = value; markChanged(); return;
    case 31: g.bounds.max = value; markChanged(); return;
    case 50: g.outerShape.min = value; markChanged(); return;
    case 51: g.outerShape.max = value; markChanged(); return;
    case 52: g.outerShape.center = value; markChanged(); return;
    case 100:
    // These two numbers move the centre without setting a change flag.
    case 200: g.outerShape.center = value; return;
    default: break;
  }
  if (parameter >= 300 && parameter <= 313) {
    RX3_ParticleModifier* modifier = ModifierOf(index);
    if (!modifier) return;
    const f32 v[3] = {value.x, value.y, value.z};
    // Words id - 300 to id - 298, kept inside the sixteen words.
    const u32 first = parameter - 300;
    std::memcpy(&modifier->words[first], v, std::min<u32>(3, 16 - first) * sizeof(f32));
  }
}

// Reads the system's own values first, so those work without a generator. All other numbers give 0
// when the generator, phase or slot they need is absent, which a caller cannot tell from a stored
// 0.
s64 RX3_ParticleSystem::GetIntParam(u32 parameter, u32 index) const {
  switch (parameter) {
    case 6: return capacity;
    case 11: return activeLimit;
    // This returns the masked bit itself, so test it for non-zero and not for 1.
    case 56: return flags & kFlagDrawn;
    case 57: return (flags & kFlagUpdated) ? 1 : 0;
    case 58: return (flags & kFlagEmitting) ? 1 : 0;
    // State 5 counts as finished at once, state 4 only when the last live particle has gone.
    case 59: return state == 5 || (state == 4 && liveCount == 0) ? 1 : 0;
    case 62: return (flags & 0x400) ? 1 : 0;
    default: break;
  }
  if (!generator) return 0;
  const RX3_ParticleGenerator& g = *generator;
  switch (parameter) {
    case 1: return g.shapeCode;
    case 2: return g.directionMode;
    case 4:
    case 5: return g.parFlags;
    case 7: return g.phaseCount;
    case 8: return g.orientationMode;
    case 9: return g.burstCount;
    case 10: return g.renderFamily;
    case 201: {
      const RX3_ParticleModifier* block = ModifierOf(index);
      return block ? block->kind : 0;
    }
    default: break;
  }
  const RX3_ParticlePhase* phase = PhaseOf(index);
  if (!phase) return 0;
  switch (parameter) {
    case 101: return phase->word;
    case 102:
    case 103: return phase->flags;
    case 104: return phase->rampA[0];
    case 105: return phase->rampB[0];
    default: return 0;
  }
}

f32 RX3_ParticleSystem::GetFloatParam(u32 parameter, u32 index) const {
  if (!generator) return 0.0f;
  const RX3_ParticleGenerator& g = *generator;
  switch (parameter) {
    case 1: return g.nbPerSec;
    case 2: return g.speedMin;
    case 3: return g.speedMax;
    case 4: return g.speedAngle1;
    case 5: return g.speedAngle2;
    case 6: return g.angleMin;
    case 7: return g.angleMax;
    case 8: return g.angle2[0];
    case 9: return g.angle2[1];
    case 10: return g.angle3[0];
    case 11: return g.angle3[1];
    case 12: return g.values88[2];
    case 13: return g.values88[3];
    case 50:
    case 60: return g.outerShape.min.x;
    case 51:
    case 62: return g.innerShape.min.x;
    case 61: return g.outerShape.min.y;
    case 80:
    case 216: return g.emitterLifeTime;
    default: break;
  }
  if (parameter >= 100 && parameter <= 107) {
    const RX3_ParticlePhase* phase = PhaseOf(index);
    if (!phase) return 0.0f;
    switch (parameter) {
      case 100: return phase->lifeMin;
      case 101: return phase->lifeMax;
      case 102: return phase->triple1[0];
      case 103: return phase->triple1[1];
      case 106: return phase->triple1[2];
      case 104: return phase->triple2[0];
      case 105: return phase->triple2[1];
      default: return phase->triple2[2];
    }
  }
  if (parameter >= 200 && parameter <= 215) {
    const RX3_ParticleModifier* block = ModifierOf(index);
    // A slot that does not exist reads as 0.
    f32 value = 0.0f;
    if (block) std::memcpy(&value, &block->words[parameter - 200], 4);
    return value;
  }
  return 0.0f;
}

// Returns a pointer into the generator, not a copy. It shows later changes and is valid only as
// long as the generator is. Null means the number or index names nothing.
const mth::Vector3* RX3_ParticleSystem::GetVectorParam(u32 parameter, u32 index) const {
  if (!generator) return nullptr;
  const RX3_ParticleGenerator& g = *generator;
  switch (parameter) {
    case 1: return &g.accMin;
    case 2: return &g.accMax;
    case 30: return &g.bounds.min;
    case 31: return &g.bounds.max;
    case 50: return &g.outerShape.min;
    case 51: return &g.outerShape.max;
    case 52:
    case 100:
    case 200: return &g.outerShape.center;
    default: break;
  }
  // Words id - 300 to id - 298 of the block (13 and 14 are its last whole triple).
  if (parameter >= 300 && parameter <= 313) {
    const RX3_ParticleModifier* block = ModifierOf(index);
    // Three consecutive words are viewed as a vector: 302 gives words 2, 3 and 4.
    return block ? reinterpret_cast<const mth::Vector3*>(&block->words[parameter - 300]) : nullptr;
  }
  return nullptr;
}

// Tells whether an index reaches a phase or modifier, which the setters do not report. Kind 0 is
// integer, 1 float and 2 vector. Numbers that need no index give true, even when no generator is
// bound.
bool RX3_ParticleSystem::HasParamTarget(u32 parameter, u32 index, u32 kind) const {
  // Record parameters: integer 101-105, float 100-107; block parameters: integer 201,
  // float 200-215, vector 300-313.
  const bool record = (kind == 0 && parameter >= 101 && parameter <= 105) ||
                      (kind == 1 && parameter >= 100 && parameter <= 107);
  const bool block = (kind == 0 && parameter == 201) || (kind == 1 && parameter >= 200 && parameter <= 215) ||
                     (kind == 2 && parameter >= 300 && parameter <= 313);
  if (record) return PhaseOf(index) != nullptr;
  if (block) return ModifierOf(index) != nullptr;
  return true;
}

void RX3_ParticleSystem::SetMultiMaterial(RX3_MultiMaterial* material) {
  // Setting the same material again must leave its references alone, since the release below comes
  // before the new reference is taken.
  if (material == multiMaterial) return;
  if (multiMaterial) RX3_MultiMaterial::Release(multiMaterial);
  multiMaterial = material;
  ClearMaterialSetCache();
  if (multiMaterial)
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(multiMaterial);
}

void RX3_ParticleSystem::SetSizeScaleAndColour(f32 scale, u32 colour) {
  if (!generator) return;
  sizeScale = scale;
  instanceColour = colour;
}

void RX3_ParticleSystem::SetTransform(const ObjectTransform& ownerWorld) {
  ComposeSystemTransform(systemTransform, offsetTransform, ownerWorld, flags);
}

void RX3_ParticleSystem::SetTrailSizeScale(f32 scale) {
  if (generator && generator->phaseCount) trailSizeScale = scale;
}

// ---- drawing ----

bool RX3_ParticleSystem::PrepareVertices(RX3_SceneObject* object) {
  // A second pass (another view) lays the system out again: the sprite job the first one
  // queued reads the records, phase table and axes written below, so it finishes first.
  if (spriteJob) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    // Waiting goes through the same tracker that QueueSpriteJob registered the job with. The
    // pointer is cleared afterwards, so the job is not waited for twice.
    if (RX3_ParticleVertexBuffer* tracker = renderer ? renderer->GetParticleVertexBuffer() : nullptr)
      tracker->WaitForJob(spriteJob);
    spriteJob = nullptr;
  }
  if (capacity != bufferCapacity) {
    // The capacity changed without a restart: the pool is emptied rather than drawn past
    // the buffers made for the old capacity.
    liveCount = highWater = 0;
    freeHead = -1;
    return false;
  }
  if (!vertexChunk || !generator) return false;
  UpdateDrawCounts();
  const u32 mode = generator->renderFamily;
  if ((generator->parFlags & 0x80000) && (mode == 0 || mode == 4) && object) {
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
      const mth::Vector3 eye = renderer->GetDefaultView()->GetMatrix().GetRow(3);
      const mth::Vector3 at = object->GetWorldMatrix().GetRow(3);
      const f32 dx = at.x - eye.x, dy = at.y - eye.y, dz = at.z - eye.z;
      // The distance is stored negated, so a system farther away has the smaller key: an offset of
      // 3, 4, 0 gives -5, and ascending order puts the farthest first.
      distanceKey = -std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  // Surfaces and ribbons build their geometry in their own routines and return before the camera
  // axes are refreshed.
  if (mode == 3) {
    BuildSurfaceGeometry();
    return true;
  }
  if (trailMode) {
    BuildTrailRibbons();
    return true;
  }
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    const mth::Matrix44& camera = renderer->GetDefaultView()->GetMatrix();
    for (u32 i = 0; i < 3; ++i) {
      const mth::Vector3 axis = camera.GetRow(i);
      cameraAxes[i] = axis;
      // Entries 0 to 2 are the camera's axes and 3 to 5 the same axes reversed, so axis i has its
      // opposite at i + 3.
      cameraAxes[i + 3] = mth::Vector3{-axis.x, -axis.y, -axis.z};
    }
    cameraPosition = camera.GetRow(3);
  }
  // The single-vertex flag wins over the alternate layout. Draw and BindOwnerElement choose the
  // vertex format and stride with the same tests in the same order, so a change here has to be
  // made there too, or the vertices are read with the wrong size.
  if (generator->parFlags & 0x400000)
    BuildSprites44();
  else if ((generator->parFlags & 0x200000) && generator->words102[0])
    BuildSprites36();
  else
    BuildSprites32();
  return true;
}

// Prepares one system for drawing and may run several times in a frame, once for each pass. The
// binding's stamp tells the first pass, which fills the binding, from later ones, which only
// refresh the materials. Both then lay out the vertices, copy the resulting ranges and attach the
// geometry to the owner's render element.
void RX3_ParticleSystem::Draw(RX3_SceneObject* ownerObject, u32 index) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The frame number is cut to 24 bits, which keeps it apart from the all-ones stamp of
  // InvalidateDrawItems.
  const u32 frame = renderer ? (static_cast<u32>(renderer->GetDynamicBuffer().GetFrameCounter()) & 0xFFFFFF) : 0;
  const bool stampedNow = binding && binding->stamp == frame;
  // Either count is enough to go on, since a built surface can have vertices when liveCount is 0.
  if (!vertexChunk || !multiMaterial || (!liveCount && !vertexCount) || !(flags & kFlagDrawn) || !generator) {
    if (binding) {
      if (stampedNow) {
        // An earlier pass of this frame has already used the binding, so it is emptied and not
        // deleted.
        binding->rangeCount = 0;
      } else {
        // Not drawn this frame: the binding and the owner's element go and are built again
        // when the system draws.
        delete binding;
        binding = nullptr;
        ReleaseOwnerElement(ownerObject, index);
      }
    }
    return;
  }
  const u32 phases = std::min<u32>(generator->phaseCount, RX3_ParticleDrawBinding::kMaxRanges);
  if (stampedNow) binding->rangeCount = phases;
  // Family 2 is drawn by the scene objects of its mesh slots and needs no geometry here.
  if (generator->renderFamily == 2) return;
  if (!stampedNow) {
    if (!binding) binding = new RX3_ParticleDrawBinding();
    binding->stamp = frame;
    const bool sheetBlend = (generator->parFlags & 0x200000) && generator->words102[0];
    binding->vertexFormat = (generator->parFlags & 0x400000) ? 0x20F : sheetBlend ? 0x800F : 0x3B;
    binding->vertices = vertexChunk;
    binding->indices = g_ParticleQuadElement;
    u32 start = 0;
    for (u32 i = 0; i < phases; ++i) {
      // Six indices for each live particle, with the phases laid end to end: 10 and 5 live
      // particles give the ranges 0 to 59 and 60 to 89. These are first values; the ranges from
      // the build replace them below.
      const u32 count = 6 * (phaseLiveCounts && i < phaseLiveCountLength ? phaseLiveCounts[i] : 0);
      const u16 material = phaseDrawInfo ? phaseDrawInfo[2 * i + 1] : 0;
      binding->ranges[i] = {start, count, 0, GetMaterialSet(material)};
      start += count;
    }
    binding->rangeCount = phases;
    // A new binding for the owner's draw item this frame.
    if (ownerObject) ownerObject->SetFlags(0x80000, 0);
    binding->fadeFactor = 1.0f;
    if (generator->drawMask & 0x100) {
      f32 distance = ownerObject ? ownerObject->GetViewDistance() : 0.0f;
      if (distance == 0.0f && renderer) distance = renderer->GetReferenceDistance();
      // Falls by 0.05 for each unit of distance, so 10 units give 0.5. From 19.98 units on it
      // stays at 0.001 and does not reach 0.
      binding->fadeFactor = 1.0f - std::min(0.05f * distance, 0.999f);
    }
  } else {
    for (u32 i = 0; i < phases; ++i)
      if (binding->ranges[i].materialSet) binding->ranges[i].materialSet->RefreshDrawPackets();
  }
  if (!PrepareVertices(ownerObject)) return;
  binding->vertices = vertexChunk;
  const u32 mode = generator->renderFamily;
  // Ribbons and surfaces have their own indices; sprites draw from the shared quads.
  RX3_RangeList* element = (mode == 1 || mode == 3) ? ownIndices : g_ParticleQuadElement;
  binding->indices = element;
  RX3_IndexChunk* chunk = element ? element->GetChunk(0) : nullptr;
  binding->indexCount = chunk ? chunk->count : 0;
  const u32 ranges = std::min<u32>(rangeCount, RX3_ParticleDrawBinding::kMaxRanges);
  binding->rangeCount = ranges;
  // The chunk's first vertex in the vertices it holds (ribbons and built geometry 32 bytes).
  const bool sheet = (generator->parFlags & 0x200000) && generator->words102[0];
  const u32 stride = (mode == 1 || mode == 3)            ? kStride32
                     : (generator->parFlags & 0x400000) ? kStride44
                     : sheet                            ? kStride36
                                                        : kStride32;
  // Turns the byte offset into a vertex number: an offset of 3200 with 32-byte vertices starts at
  // vertex 100. The quad indices start at 0, so this moves them to the system's own vertices.
  const u32 baseVertex = vertexChunk->offset / stride;
  // The ranges as the build laid them out in the element.
  for (u32 i = 0; i < ranges; ++i) {
    // A range the element does not have is emptied, so it cannot draw indices left from an earlier
    // layout.
    const bool laid = element && i < element->GetRangeCount();
    binding->ranges[i].start = laid ? element->GetRange(i).start : 0;
    binding->ranges[i].count = laid && liveCount ? element->GetRange(i).count : 0;
    binding->ranges[i].baseVertex = baseVertex;
  }
  BindOwnerElement(ownerObject, index);
}

// Connects the binding to the owner's render element. The geometry and the element are each set up
// once a frame, guarded by their own stamps, while the stream offset and the range counts are
// updated on every call because the vertices are laid out again for each pass.
void RX3_ParticleSystem::BindOwnerElement(RX3_SceneObject* ownerObject, u32 index) {
  if (!ownerObject || !binding || !vertexChunk || !binding->indices) return;
  const RX3_RangeList* indices = binding->indices;
  const RX3_IndexChunk* chunk = indices->GetChunk(0);
  const u32 mode = generator ? generator->renderFamily : 0;
  const bool sheet = generator && (generator->parFlags & 0x200000) && generator->words102[0];
  const u32 stride = (mode == 1 || mode == 3)                       ? kStride32
                     : (generator && (generator->parFlags & 0x400000)) ? kStride44
                     : sheet                                       ? kStride36
                                                                   : kStride32;
  const u32 ranges = binding->rangeCount;
  if (!geometry || geometry->stamp != RX3_FrameCounter) {
    u32 packets = 0;
    for (u32 i = 0; i < ranges; ++i) {
      if (RX3_MaterialSet* set = binding->ranges[i].materialSet) {
        // The packets are refreshed before they are counted, because the total sets the size of
        // the geometry binding made below.
        set->RefreshDrawPackets();
        packets += set->CountDrawPackets();
      }
    }
    // At least one range is requested, even when the binding has none.
    geometry = GRD_GeometryBinding::Reuse(geometry, 1, ranges ? ranges : 1, packets);
    if (!geometry) return;
    geometry->AddStream(vertexChunk->buffer, stride, vertexChunk->offset, 0);
    for (u32 i = 0; i < ranges; ++i)
      RX3_AddMaterialRange(geometry, binding->ranges[i].start, binding->ranges[i].count, indices->GetKind(),
                           binding->ranges[i].materialSet);
    geometry->StampFrame();
  }
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // One element a present system: a second one turns the single slot into an array.
  if (index > 0 && index >= ownerObject->GetRenderElementCount())
    ownerObject->SetRenderElementCount(std::max(owner ? owner->GetSystemCount() : 0u, index + 1));
  GRD_RenderElement* element = ownerObject->GetRenderElement(index);
  if (!element || element->stamp != RX3_FrameCounter) {
    const GRD_RenderElement::Request request = {0, 0, 0, 0, 0, 0, RX3_EffectForwardLit(ownerObject), false, false};
    element = GRD_RenderElement::Reuse(element, request);
    // The slot is written before the null test, so after a failed reuse it does not keep the old
    // element.
    ownerObject->SetRenderElement(element, index);
    if (!element) return;
    RX3_FillObjectElement(element, ownerObject, 0);
    RX3_VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
    RX3_BindGeometricElement(element, formats ? formats->FindOrCreate(binding->vertexFormat) : nullptr);
    element->SetGeometry(geometry);
    element->StampFrame();
    // The new element takes the light constants of the frame (the visual's light step).
    ownerObject->SetFlags(0x80000, 0);
  }
  // The vertices move with the dynamic buffer; the ranges follow the frame's live particles.
  geometry->SetStream(0, vertexChunk->buffer, vertexChunk->offset, 0);
  geometry->vertexCount = chunk ? chunk->first : 0;
  // When the chunk gives no count, the system's own is used, and after that four vertices for each
  // live particle.
  if (!geometry->vertexCount) geometry->vertexCount = vertexCount ? vertexCount : liveCount * 4;
  if (chunk) geometry->indexBuffer = chunk->buffer;
  // The geometry may come from an earlier pass of this frame with fewer ranges, so both counts
  // bound the loop.
  for (u32 i = 0; i < ranges && i < geometry->rangeCount; ++i)
    RX3_SetRangeCount(geometry, i, binding->ranges[i].start, binding->ranges[i].count, indices->GetKind());
  // The particles lie in world space.
  mth::Matrix44 identity;
  identity.SetIdentity();
  element->SetMatrix3x4(identity);
  element->preparedStamp = renderer ? renderer->GetSceneCounter() : 0;
}

void RX3_ParticleSystem::ReleaseOwnerElement(RX3_SceneObject* ownerObject, u32 index) {
  if (ownerObject && index < ownerObject->GetRenderElementCount()) {
    if (GRD_RenderElement* element = ownerObject->GetRenderElement(index)) {
      // The slot is cleared before the element is deleted, so the object does not point at freed
      // memory. The geometry goes last because the element refers to it.
      ownerObject->SetRenderElement(nullptr, index);
      element->Delete();
    }
  }
  if (geometry) geometry->Delete();
  geometry = nullptr;
}

// ---- the operations this class provides ----

void RX3_ParticleSystem::InstallOperations() {
  // Starts from the installed table and replaces six entries, so operations set by others, such as
  // the fill routines, survive. Code that installs a whole new table after this call would drop
  // these six.
  RX3_ParticleOperations ops = RX3_GetParticleOperations();
  ops.particleCount = [](const RX3_ParticleSystem* system) { return system->liveCount; };
  ops.state = [](const RX3_ParticleSystem* system) { return system->state; };
  ops.setTint = [](RX3_ParticleSystem* system, f32 value, u32 colour, bool withColour) {
    // With colour, the value becomes the size scale and is stored beside the colour. Without it,
    // the value scales only the trail size.
    if (withColour)
      system->SetSizeScaleAndColour(value, colour);
    else
      system->SetTrailSizeScale(value);
  };
  ops.setRenderMaskBits = [](RX3_ParticleSystem* system, u32 value, u32 mask) {
    system->PushMeshSlotObjectFlags(value, mask);
  };
  ops.prepareElement = [](RX3_ParticleSystem* system, RX3_SceneObject* object, u32 index) {
    system->Draw(object, index);
  };
  // The particle visual's render-mode-2 step: the mesh instances of the frame.
  ops.updateAttachments = [](RX3_ParticleSystem* system) {
    // The visual may ask this of a system of any family, and only family 2 has instances to build.
    if (!system->generator || system->generator->renderFamily != 2) return;
    RX3_Renderer* renderer = RX3_Renderer::Get();
    system->BuildMeshInstances(renderer ? static_cast<u32>(renderer->GetDynamicBuffer().GetFrameCounter()) : 0);
  };
  RX3_SetParticleOperations(&ops);
}
