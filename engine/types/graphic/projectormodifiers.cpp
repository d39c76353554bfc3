/*
 * Keeps a projector in the renderer's projector service in step with its owner, and hangs lightmap
 * textures on the render objects of other modifiers. Each load function opens a data file, reads
 * it through a bounded cursor and has the loading service deliver textures into 32-bit reference
 * slots. A filled slot stands for one use of its texture, so copying adds a use and teardown
 * releases it. A lightmap entry waits in Pending until its object is loaded, then its key waits in
 * Applied until the textures are on the device; Update advances both lists under one time budget.
 */
#include "engine/types/graphic/projectormodifiers.h"

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifierrenderobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

RX3_Texture* PrjTextureOf(u32 ref) { return static_cast<RX3_Texture*>(Keel::FromRef32(ref)); }

// Requests the texture of key into slot (nothing for the null key).
void PrjRequestTexture(u32 key, u32* slot) {
  *slot = 0;
  if (!key) return;
  if (loa::Interface* service = loa::GetInterface()) service->Request(key, slot, &RX3_TextureLoader, 0, 1);
}

void PrjAddUse(void* object) {
  if (!object) return;
  if (loa::Interface* service = loa::GetInterface()) service->AddRef(object);
}

LmlModifier::TimerFn g_LmlTimer = nullptr;

f32 LmlNow() { return g_LmlTimer ? g_LmlTimer() : TimerElapsedSeconds(); }

// The loaded modifier of key, or null.
Modifier* LmlFindObject(u32 key) {
  loa::Interface* service = loa::GetInterface();
  return service && key ? static_cast<Modifier*>(service->ObjectOf(key)) : nullptr;
}

ModifierRenderObject* LmlRenderObject(Modifier* object) { return object ? object->GetRenderObject() : nullptr; }

}  // namespace

// --- Projector ----------------------------------------------------------------------------------

Modifier* PrjModifier::CreatePrototype(u32) { return new PrjModifier; }

PrjModifier::~PrjModifier() { SetTexture(nullptr); }

RX3_Texture* PrjModifier::Texture() const { return PrjTextureOf(m_Texture); }

// Takes over a use the caller already holds; no use is added here. The new reference is stored
// before the old texture's use is released.
void PrjModifier::SetTexture(RX3_Texture* texture) {
  RX3_Texture* held = Texture();
  if (held == texture) return;
  m_Texture = Keel::ToRef32(texture);
  if (held) RX3_TextureTable::Release(held);
}

Modifier* PrjModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<PrjModifier*>(existing);
  if (!instance) instance = new PrjModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* PrjModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<PrjModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->m_projDesc = m_projDesc;
  if (RX3_Texture* texture = Texture()) {
    // SetTexture does not count a use, so the copy's use is added first. Handle is not copied: a
    // new copy starts at -1 and adds a projector of its own at its first live SyncRender.
    PrjAddUse(texture);
    copy->SetTexture(texture);
  }
  return copy;
}

// Handle goes back to -1 even when the service is gone, so a second call does nothing and a later
// SyncRender adds a new projector.
void PrjModifier::RemoveProjection() {
  if (Handle == -1) return;
  if (RX3_ProjectorService* service = RX3_ProjectorService::Get()) service->RemoveProjector(Handle, false);
  Handle = -1;
}

// A false Release means other users remain, and the object must stay whole. The projector is
// removed before the base teardown; the texture use is given back later, by the destructor.
void PrjModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  RemoveProjection();
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void PrjModifier::SyncRender(u32) {
  GameObject* object = OwnerObject();
  RX3_Texture* texture = Texture();
  // The masked comparison tests two bits at once: the render bit must be set and the hidden bit
  // clear. Both set, or both clear, fails it.
  const bool live = object && (object->statusFlags & GameObject::kStVisibleKind0) &&
                    (flags & (kActiveRender | kHidden)) == kActiveRender && texture;
  if (!live) {
    RemoveProjection();
    return;
  }
  RX3_ProjectorService* service = RX3_ProjectorService::Get();
  if (!service) return;
  object->GetWorldTransform()->ToMatrix(m_projDesc.matrix);
  loa::Interface* loader = loa::GetInterface();
  m_projDesc.textureKey = loader ? loader->KeyOf(texture) : 0;
  // Matrix and texture key were refreshed just above, so a new projector and an existing one get
  // the same current description.
  if (Handle == -1) {
    Handle = service->AddProjector(m_projDesc);
  } else {
    service->UpdateProjector(Handle, m_projDesc);
  }
}

bool PrjModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadPrjObject) != nullptr;
}

void* LoadPrjObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // The stack prototype only serves to call Create; the null second argument makes Create allocate
  // the object that is returned.
  PrjModifier prototype;
  auto* prj = static_cast<PrjModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!prj) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!prj->OpenDataFileInItsOrder(slot->key, reader, header)) {
    prj->Destroy(1);
    return nullptr;
  }
  // The sum of header position, header size and payload size is the offset where the payload ends,
  // which bounds the reads.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  RX3_ProjDesc& d = prj->m_projDesc;
  d.parameterA = in.U32();
  d.attenuation = in.F32();
  d.roll = in.F32();
  d.far = in.F32();
  // "po_New->m_projDesc.v_scale"
  d.width = in.F32();
  d.height = in.F32();
  // Version 0 data has no such two bytes; link and flag then keep their defaults and the texture
  // key follows the height directly.
  if (prj->dataVersion >= 1) {
    d.link = in.U8();
    d.flag = in.U8();
  }
  const u32 textureKey = in.U32();
  // One check after the last field covers all reads before it. The texture is requested only if
  // they succeeded, so a refused file leaves no request aimed at a slot of the destroyed object.
  const bool read = in.Ok();
  if (read) PrjRequestTexture(textureKey, prj->TextureSlot());
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("projector", slot->key, "the file ends inside its fields");
    prj->Destroy(1);
    return nullptr;
  }
  return prj;
}

// --- Lightmap layer -----------------------------------------------------------------------------

Modifier* LmlModifier::CreatePrototype(u32) { return new LmlModifier; }

LmlModifier::~LmlModifier() = default;

void LmlModifier::SetTimer(TimerFn timer) { g_LmlTimer = timer; }

Modifier* LmlModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<LmlModifier*>(existing);
  if (!instance) instance = new LmlModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* LmlModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<LmlModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // The vector copy duplicates bare references, so each texture needs one more use, because Clear
  // on either object releases its own. Pending and Applied are not copied; PostLoadResolve fills
  // them from Entries.
  copy->Entries = Entries;
  for (const LightmapEntry& entry : copy->Entries)
    for (u32 ref : entry.LayerTexture) PrjAddUse(PrjTextureOf(ref));
  return copy;
}

void LmlModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // The destructor releases nothing itself, so the uses held by Entries are given back here.
  Clear();
  Modifier::Destroy(flag);
  if (flag) delete this;
}

bool LmlModifier::BudgetSpent() const { return LmlNow() - StartTime > TimeBudget; }

void LmlModifier::Update() {
  StartTime = LmlNow();
  ApplyPending(true);
  FinishApplied(true);
}

// Textures are counted first because the slot count must be set before slots are filled. Gaps
// close up: with textures A, none, B the count is 2, A takes slot 0 with LayerValue[0] and B takes
// slot 1 with LayerValue[2].
void LmlModifier::ApplyEntry(const LightmapEntry& entry, Modifier* object) {
  ModifierRenderObject* target = LmlRenderObject(object);
  u32 count = 0;
  for (u32 i = 0; i < LightmapEntry::kMaxLayers; ++i)
    if (RX3_Texture* texture = PrjTextureOf(entry.LayerTexture[i])) {
      RX3_TextureTable::Register(texture);
      ++count;
    }
  if (target && target->SetLightmapSlotCount(count)) {
    u32 slot = 0;
    for (u32 i = 0; i < LightmapEntry::kMaxLayers; ++i) {
      RX3_Texture* texture = PrjTextureOf(entry.LayerTexture[i]);
      if (!texture) continue;
      RX3_LightmapSlot* layer = target->GetLightmapSlot(slot++);
      layer->slotId = entry.LayerValue[i];
      layer->width = entry.LayerA;
      layer->height = entry.LayerB;
      // Applying the same entry again leaves a matching slot alone, so its use is not counted
      // twice.
      if (layer->texture != texture) {
        // The slot holds a use of its own, given back when the slot goes.
        if (layer->texture) RX3_TextureTable::Release(layer->texture);
        layer->texture = texture;
        PrjAddUse(texture);
      }
    }
  }
  // The key is added even when there was no render object; FinishApplied then drops it.
  Applied.insert(entry.ObjectKey);
}

void LmlModifier::PostLoadResolve() {
  Pending.clear();
  Applied.clear();
  for (const LightmapEntry& entry : Entries) {
    if (Modifier* object = LmlFindObject(entry.ObjectKey)) {
      ApplyEntry(entry, object);
    } else {
      Pending.push_back(entry);
    }
  }
}

// The budget is checked after each entry, so a call examines at least one if there are any.
void LmlModifier::ApplyPending(bool budgeted) {
  size_t i = 0;
  while (i < Pending.size()) {
    if (Modifier* object = LmlFindObject(Pending[i].ObjectKey)) {
      const LightmapEntry entry = Pending[i];
      // The last entry fills the gap and i stays put, so the moved entry is examined next: from A,
      // B, C with A loaded, C, B remain and C follows. The entry was copied out first because its
      // place is overwritten.
      Pending[i] = Pending.back();
      Pending.pop_back();
      ApplyEntry(entry, object);
    } else {
      ++i;
    }
    if (budgeted && BudgetSpent()) return;
  }
}

void LmlModifier::FinishApplied(bool budgeted) {
  for (auto it = Applied.begin(); it != Applied.end();) {
    if (budgeted && BudgetSpent()) return;
    ModifierRenderObject* target = LmlRenderObject(LmlFindObject(*it));
    if (!target) {
      it = Applied.erase(it);
      continue;
    }
    bool ready = true;
    // A missing texture or one without a device texture keeps the key for a later Update; a target
    // with no slots counts as ready.
    for (u32 i = 0; i < target->GetLightmapSlotCount() && ready; ++i) {
      const RX3_Texture* texture = target->GetLightmapSlot(i)->texture;
      ready = texture && texture->GetDeviceTexture();
    }
    if (!ready) {
      ++it;
      continue;
    }
    target->InvalidateRenderElements();
    it = Applied.erase(it);
  }
}

// Gives back only the uses held by Entries; those that ApplyEntry added for the render objects'
// slots are separate and stay with the slots.
void LmlModifier::Clear() {
  Pending.clear();
  Applied.clear();
  for (LightmapEntry& entry : Entries) {
    for (u32& ref : entry.LayerTexture) {
      if (RX3_Texture* texture = PrjTextureOf(ref)) RX3_TextureTable::Release(texture);
      ref = 0;
    }
    if (ModifierRenderObject* target = LmlRenderObject(LmlFindObject(entry.ObjectKey)))
      target->InvalidateRenderElements();
  }
  Entries.clear();
}

bool LmlModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadLmlObject) != nullptr;
}

namespace {

// An entry's fixed part and one layer, as stored.
constexpr u32 kLmlEntryBytes = 10;
// Ten bytes are a 32-bit key and three 16-bit words; six are a 16-bit value and a 32-bit texture
// key.
constexpr u32 kLmlLayerBytes = 6;

bool LmlReadEntries(worldfile::Cursor& in, LmlModifier& lml) {
  const u32 n = in.U32();
  // A count too large for the remaining bytes is refused before it can drive the reserve.
  if (!in.Ok() || !in.Fits(n, kLmlEntryBytes)) return false;
  lml.Entries.reserve(n);
  for (u32 e = 0; e < n; ++e) {
    // The loader delivers the textures into the stored entry (the room was reserved).
    lml.Entries.emplace_back();
    LightmapEntry& entry = lml.Entries.back();
    entry.ObjectKey = in.U32();
    const u16 layers = in.U16();
    entry.LayerA = in.U16();
    entry.LayerB = in.U16();
    if (!in.Ok() || !in.Fits(layers, kLmlLayerBytes)) return false;
    for (u32 t = 0; t < layers; ++t) {
      const u16 value = in.U16();
      const u32 key = in.U32();
      if (!in.Ok()) return false;
      // Layers past the third are read and dropped.
      if (t >= LightmapEntry::kMaxLayers) continue;
      entry.LayerValue[t] = value;
      PrjRequestTexture(key, &entry.LayerTexture[t]);
    }
    // With five stored layers, all 30 bytes are consumed but the count becomes 3, so the next
    // entry still starts at the right place.
    entry.LayerCount = layers < LightmapEntry::kMaxLayers ? layers : LightmapEntry::kMaxLayers;
  }
  return true;
}

}  // namespace

void* LoadLmlObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  LmlModifier prototype;
  auto* lml = static_cast<LmlModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!lml) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!lml->OpenDataFileInItsOrder(slot->key, reader, header)) {
    lml->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const bool read = LmlReadEntries(in, *lml);
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("lightmap layer", slot->key, "the file ends inside its fields");
    lml->Destroy(1);
    return nullptr;
  }
  return lml;
}
