// Sprite packs: the ring of GPU sprites, its expiry, bounds and draw description.
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"

#include <cstddef>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/core/debugoutput.h"

namespace {

constexpr u32 kSpritePackBufferFlags = GRD_Buffer::kDynamic | GRD_Buffer::kWriteOnly;
// Written without waiting: the range being written is not drawn from this frame.
constexpr u32 kSpritePackLockRequest = GRD_Buffer::kLockNoOverwrite | GRD_Buffer::kWriteOnly;
// Two triangles of three indices for each quad: ring slot s starts at index 6 * s, and a run of n
// sprites is 2 * n triangles.
constexpr u32 kSpritePackIndicesPerSprite = 6;
constexpr u32 kSpritePackCornerStride = 4;
constexpr u32 kSpritePackExtrusionChunk = 3;
constexpr u32 kSpritePackForwardPassBit = 0x40;
constexpr u32 kSpritePackAlternatePassBit = 0x20000000;
constexpr f32 kSpritePackGrowth = 0.1f;
constexpr u32 kSpritePackVolumeCapacity = 8;
constexpr u8 kSpritePackAllLayers = 255;

}  // namespace

// ---- RX3_SpritePack ----

RX3_SpritePack::~RX3_SpritePack() { FreeStorage(); }

RX3_VisualTemplate* RX3_SpritePack::GetTemplate() const {
  return RX3_GetVisualKindTemplate(RX3_VisualKindId::kSpritePack);
}

// Without a renderer the format code is still answered; only m_Format, which BuildRenderElement
// hands to the element, stays null.
u32 RX3_SpritePack::ComputeVertexFormat() {
  m_VertexFormat = kVertexFormat;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* cache = renderer ? renderer->GetVertexFormats() : nullptr;
  m_Format = cache ? cache->FindOrCreate(kVertexFormat) : nullptr;
  return kVertexFormat;
}

// Nulls what it frees, so Init, Release and the destructor can call it one after another. Capacity
// 0 then makes UploadSprites and PrepareDraw return early.
void RX3_SpritePack::FreeStorage() {
  delete m_Buffer;
  m_Buffer = nullptr;
  if (m_Births) mem::AllocatorFree(m_Births);
  m_Births = nullptr;
  m_Capacity = m_First = m_Count = 0;
}

// While the loader answers false the pack keeps its storage; with no loader at all the teardown
// runs at once.
void RX3_SpritePack::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  m_VisualFlags = 0;
  FreeStorage();
  RX3_Visual::Release();
}

// Starts by dropping an earlier ring, so it can be called again. The clock is kept by address. A
// request for 1500 sprites is cut to 1000, and 0 leaves a pack without storage.
void RX3_SpritePack::Init(const RX3_GpuSpriteClock* clock, u32 capacity) {
  FreeStorage();
  m_Clock = clock;
  m_Capacity = capacity < kMaxCapacity ? capacity : kMaxCapacity;
  if (!m_Capacity) return;
  // A slot is four copies of 84 bytes, 336 in all, so a full-size ring of 1000 sprites takes
  // 336000 bytes.
  m_Buffer = new GRD_VertexBuffer(m_Capacity * kSlotBytes, kSpritePackBufferFlags);
  m_Births = static_cast<f32*>(mem::AllocatorAlloc(m_Capacity * sizeof(f32), alignof(f32)));
  if (m_Births) {
    std::memset(m_Births, 0, m_Capacity * sizeof(f32));
  } else {
    m_Capacity = 0;  // no room for the birth times: the ring takes nothing
  }
}

// The subtraction runs in f64 and callers narrow only the difference, so a large clock time does
// not coarsen the ages: 100000.25 - 100000 gives 0.25.
f64 RX3_SpritePack::GetAge() const { return (m_Clock ? m_Clock->time : 0.0) - m_StartTime; }

// Relies on births rising from m_First onwards, and so stops at the first sprite still alive. The
// limit is the pack's lifetime, set from the material, not the one in each record. With capacity
// 4, first 3, births 1 and 4, lifetime 2 and age 5, slot 3 goes (4 > 2), first wraps to 0 and that
// sprite stays (1 is not above 2).
u32 RX3_SpritePack::Expire(f32 age) {
  // A frame expires whole runs of sprites: the ring index wraps by a compare, not a
  // division per sprite.
  while (m_Count && age - m_Births[m_First] > m_Lifetime) {
    if (++m_First == m_Capacity) m_First = 0;
    --m_Count;
  }
  return m_Count;
}

// Not a plain query: it moves the ring past expired sprites before it answers.
bool RX3_SpritePack::IsEmpty() { return Expire(static_cast<f32>(GetAge())) == 0; }

bool RX3_SpritePack::IsFull() {
  const f32 age = static_cast<f32>(GetAge());
  // Past this age the pack takes no more sprites through the registry. Those it holds run out, the
  // batch becomes empty, and AcquireBatch can hand it on to SetMaterial, which starts its time
  // again from zero.
  if (age > kMaxAge) return true;
  if (m_Count < m_Capacity) return false;
  // Expiry is tried only when the count has reached capacity. A pack with capacity 0 also gets
  // here and counts as full.
  return Expire(age) >= m_Capacity;
}

void RX3_SpritePack::UploadSprites(const RX3_GpuSpriteRecord* records, u32 n, u32 slot, f32 birth) {
  // Comparing with m_Capacity - slot rather than adding slot + n rules out a wrapped sum; the slot
  // test before it keeps the subtraction from going below zero.
  if (!n || slot >= m_Capacity || n > m_Capacity - slot) return;
  void* data = nullptr;
  if (m_Buffer && m_Buffer->Lock(&data, slot * kSlotBytes, n * kSlotBytes, kSpritePackLockRequest) && data) {
    auto* out = static_cast<u8*>(data);
    // Each copy is the record copied whole, then its two changed fields written over it
    // (never read back from the buffer): built field by field, a copy took a store per field.
    for (u32 i = 0; i < n; ++i) {
      // The buffer copy carries the reciprocal in place of the lifetime: a lifetime of 4 is stored
      // as 0.25.
      const f32 rate = 1.0f / records[i].lifetime;
      for (u32 v = 0; v < kVerticesPerSprite; ++v, out += kSpriteBytes) {
        std::memcpy(out, &records[i], kSpriteBytes);
        std::memcpy(out + offsetof(RX3_GpuSpriteRecord, lifetime), &rate, sizeof(rate));
        std::memcpy(out + offsetof(RX3_GpuSpriteRecord, birth), &birth, sizeof(birth));
      }
    }
    m_Buffer->Unlock();
  }
  // Expire works from this array, because the vertex buffer is write-only.
  for (u32 i = 0; i < n; ++i) m_Births[slot + i] = birth;
  m_Count += n;
}

// A run that passes the end of the ring goes on at slot 0: with capacity 10, first 8 and count 5,
// head is 2 and tail 3. A run that ends exactly at the last slot has no tail.
void RX3_SpritePack::SplitRun(u32& head, u32& tail) const {
  if (m_First + m_Count > m_Capacity) {
    head = m_Capacity - m_First;
    tail = m_Count - head;
  } else {
    head = m_Count;
    tail = 0;
  }
}

// Adds both ranges even when the tail is empty, so that PrepareDraw can move them later in the
// same frame without building again.
void RX3_SpritePack::BuildBinding() {
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Reuse(m_Binding, 2, 2, 2);
  m_Binding = binding;
  if (!binding) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_IndexChunk* indices = renderer ? renderer->GetSpriteIndices() : nullptr;
  binding->indexBuffer = indices ? indices->buffer : nullptr;
  binding->vertexCount = m_VerticesPerSprite * m_Capacity;
  u32 head = 0, tail = 0;
  SplitRun(head, tail);

  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 words[RX3_Material::kPacketSlots] = {};
  const u32 packetCount = m_Material ? m_Material->GetDrawPackets(packets, words) : 0;
  const u32 word = words[0];
  binding->AddRange(m_First * kSpritePackIndicesPerSprite, head * 2, 0, packetCount, word, true, true, 1.0f);
  if (packets[0]) binding->AddPacket(word, packets[0]);
  binding->AddRange(0, tail * 2, 0, packetCount, word, true, true, 1.0f);
  // An empty tail gets mask 0 but keeps its packet entry, which PrepareDraw can switch on once the
  // run wraps.
  if (packets[0]) binding->AddPacket(tail ? word : 0, packets[0]);

  binding->AddStream(m_Buffer, kSpriteBytes, 0, 0);
  const RX3_GeometryChunk* corners = renderer ? renderer->GetGlobalChunk(kSpritePackExtrusionChunk) : nullptr;
  binding->AddStream(corners ? corners->buffer : nullptr, kSpritePackCornerStride, corners ? corners->offset : 0, 0);
  binding->StampFrame();
}

void RX3_SpritePack::BuildRenderElement(RX3_SceneObject* object) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 pass = object->GetPassMask();
  const bool lit = ((pass & kSpritePackForwardPassBit) && renderer && renderer->IsForwardMode()) ||
                   (pass & kSpritePackAlternatePassBit);
  const GRD_RenderElement::Request request = {0, 0, 0, 0, 0, 0, lit, false, false};
  GRD_RenderElement* element = GRD_RenderElement::Reuse(object->GetRenderElement(0), request);
  // The result is stored even when null; PrepareDraw reads the slot again and stops if nothing is
  // there.
  object->SetRenderElement(element, 0);
  if (!element) return;
  RX3_FillObjectElement(element, object, 0);
  RX3_BindGeometricElement(element, m_Format);
  // Uses the binding as it stands, so PrepareDraw has to settle m_Binding before it calls this
  // method.
  element->SetGeometry(m_Binding);
  element->StampFrame();
}

void RX3_SpritePack::PrepareDraw(RX3_SceneObject* object, u32) {
  if (!object || !m_Capacity) return;
  const f32 age = static_cast<f32>(GetAge());
  // Expiry moves m_First and m_Count, so it must come before the run is split into ranges.
  Expire(age);
  if (m_Material) m_Material->UpdateDrawPackets();
  u32 head = 0, tail = 0;
  SplitRun(head, tail);
  // A binding stamped in this frame is only patched, otherwise it is built anew. With capacity 10,
  // first 8 and count 5, the ranges are index 48 with 4 triangles and index 0 with 6.
  if (m_Binding && m_Binding->stamp == RX3_FrameCounter && m_Binding->rangeCount == 2) {
    m_Binding->SetRangeDraw(0, m_First * kSpritePackIndicesPerSprite, head * 2);
    const u32 word = m_Material ? m_Material->m_Flags : 0;
    if (m_Binding->packetCount > 1) m_Binding->SetPacketMask(1, tail ? word : 0);
    if (tail) m_Binding->SetRangeDraw(1, 0, tail * 2);
  } else {
    BuildBinding();
  }
  GRD_RenderElement* element = object->GetRenderElement(0);
  if (!element || element->stamp != RX3_FrameCounter) {
    BuildRenderElement(object);
    element = object->GetRenderElement(0);
  }
  if (!element) return;
  // The age counts from the pack's start time, the same zero as the birth written into each sprite
  // record.
  const f32 extra[3] = {age, 0.0f, 0.0f};
  element->SetParams(extra);
}

u32 RX3_SpritePack::GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) {
  return m_Material ? m_Material->ComputeFlags() : 0;
}

// ---- RX3_SpritePackObject ----

RX3_SpritePackObject::RX3_SpritePackObject(const RX3_GpuSpriteClock* clock, u32 capacity) {
  WorldMatrix().SetIdentity();  // sprites are stored in world space
  RX3_VisualTemplate* registrar = RX3_GetVisualKindTemplate(RX3_VisualKindId::kSpritePack);
  // Without a template or a created visual the object lives on with no pack, which is why the
  // methods below test GetPack.
  auto* pack = registrar ? static_cast<RX3_SpritePack*>(registrar->Create()) : nullptr;
  if (pack) pack->Init(clock, capacity);
  SetVisual(pack);
  if (AABox* box = NewPooledVolume<AABox>()) {
    SetBoundingVolume(box);
    box->Release();  // the object keeps the only reference
  }
  UpdatePassMask();
  if (pack) SetCopiedWord(pack->ComputeVertexFormat());
  // The ring changes every frame: the object prepares its draw (expiry and ranges) in every
  // frame that collects it, not only when the frame counter moves.
  SetFlags(kFlagPerFrame, kFlagPerFrame);
}

RX3_SpritePackObject::~RX3_SpritePackObject() {
  if (HasVolumeLinks())
    if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) manager->SetObjectVolumes(this, nullptr, 0);
  // The render elements go first, as their geometry is the pack's binding. The slot is emptied
  // before the release, so the object no longer points at the pack by then.
  if (RX3_Visual* visual = GetVisual()) {
    ReleaseRenderElements();
    *GetVisualSlot() = nullptr;
    visual->Release();
  }
}

void RX3_SpritePackObject::SetMaterial(RX3_material_GPUSprite* material) {
  if (RX3_SpritePack* pack = GetPack()) {
    pack->m_Material = material;
    pack->m_Lifetime = material ? material->m_SpriteLifetime : 1.0f;
    // Births and ages count from here. The old birth times can stay in the array, since an empty
    // ring reads none of them.
    pack->m_StartTime = pack->m_Clock ? pack->m_Clock->time : 0.0;
    pack->m_First = pack->m_Count = 0;
    pack->ReleaseBindingLinks();
  }
  m_BoundsMin = m_BoundsMax = {0.0f, 0.0f, 0.0f};
  // The margin widens the box around each position by the sprite radius, so the box covers whole
  // sprites and not just their centres.
  m_Margin = material ? material->m_SpriteRadius : 1.0f;
  m_Radius = kRadius;
  UpdatePassMask();
}

u32 RX3_SpritePackObject::AddSprites(const RX3_GpuSpriteRecord* records, u32 n) {
  RX3_SpritePack* pack = GetPack();
  if (!pack || !records || !n) return 0;
  // Expired sprites that have not been dropped yet still take up room here; only Expire lowers the
  // count.
  const u32 room = pack->m_Capacity - pack->m_Count;
  if (n > room) {
    if (!m_OverflowReported)
      Keel::DebugPrintDefault("RX3: sprite pack full, %u of %u sprites dropped\n", n - room, n);
    m_OverflowReported = true;
    n = room;
  }
  // Also catches a pack with capacity 0, before the modulo below would divide by it.
  if (!n) return 0;

  // Has to be read before the upload raises the count. The first sprite of an empty ring replaces
  // the old box; otherwise the box only grows.
  bool empty = pack->m_Count == 0, changed = false;
  const f32 m = m_Margin;
  for (u32 i = 0; i < n; ++i) {
    const f32* p = records[i].position;
    if (empty) {
      m_BoundsMin = {p[0] - m, p[1] - m, p[2] - m};
      m_BoundsMax = {p[0] + m, p[1] + m, p[2] + m};
      empty = false;
      changed = true;
      continue;
    }
    f32* lo = &m_BoundsMin.x;
    f32* hi = &m_BoundsMax.x;
    for (u32 a = 0; a < 3; ++a) {
      const f32 extent = hi[a] - lo[a];
      if (lo[a] > p[a] - m) {
        // Growing by a tenth of the old extent beyond the need spares a volume refresh for each
        // small step. On the upper side, with an axis from 0 to 10 and margin 1, a sprite at 12
        // needs 13 and gets 14, so the next one at 12.5 changes nothing.
        lo[a] = (p[a] - m) - kSpritePackGrowth * extent;
        changed = true;
      } else if (p[a] + m > hi[a]) {
        hi[a] = (p[a] + m) + kSpritePackGrowth * extent;
        changed = true;
      }
    }
  }

  const f32 birth = static_cast<f32>(pack->GetAge());
  // The slot after the newest sprite: with capacity 10, first 7 and count 2 it is 9, so four
  // records split into one at slot 9 and three from slot 0. It is worked out before the uploads,
  // which raise m_Count.
  const u32 slot = (pack->m_First + pack->m_Count) % pack->m_Capacity;
  const u32 head = n < pack->m_Capacity - slot ? n : pack->m_Capacity - slot;
  pack->UploadSprites(records, head, slot, birth);
  if (n > head) pack->UploadSprites(records + head, n - head, 0, birth);

  // Comes after the upload because UpdateVolumes takes an object whose pack is still empty out of
  // its volumes.
  if (changed) {
    if (BoundingVolume* volume = GetBoundingVolume()) {
      mth::Bounds bounds = {};
      bounds.min = m_BoundsMin;
      bounds.max = m_BoundsMax;
      volume->SetFromBounds(bounds);
    }
    UpdateVolumes();
  }
  return n;
}

void RX3_SpritePackObject::UpdateVolumes() {
  ++m_VolumeUpdates;
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  if (!manager) return;
  const RX3_SpritePack* pack = GetPack();
  if (!pack || !pack->GetCount()) {
    manager->SetObjectVolumes(this, nullptr, 0);
    return;
  }
  u16 ids[kSpritePackVolumeCapacity] = {};
  u32 count = 0;
  if (const BoundingVolume* volume = GetBoundingVolume())
    manager->QueryWithMatrix(GetVisibilityScene(), kSpritePackAllLayers, GetWorldMatrix(), *volume,
                             kSpritePackVolumeCapacity, ids, &count);
  // With no hit, no bounding volume, or more hits than the list can hold, such as 9, the object is
  // filed under volume 0 alone instead of a cut list.
  if (count == 0 || count > kSpritePackVolumeCapacity) {
    ids[0] = 0;
    count = 1;
  }
  manager->SetObjectVolumes(this, ids, static_cast<u16>(count));
}
