/*
 * Puts a renderer visual on a world object: a lighting probe, a lens flare or a shape-sprite
 * generator, each held by a scene object that the shared base class frees. The probe and flare get
 * theirs in Create, the generator in EnsureRenderObject when it is first needed. A loader fills
 * the visual from its file; for the flare, the textures and the curve arrive in slots that
 * PostLoadResolve then hands over. Reinit, state changes and render syncs keep the flare and
 * generator in or out of the renderer's simulated list, and Destroy removes the scene object from
 * the renderer before deleting it.
 */
#include "engine/types/graphic/gfxsceneobjects.h"

#include <cstddef>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_lensflare.h"
#include "contrib/rx3/sources/visuals/rx3_shapespritegen.h"
#include "contrib/rx3/sources/visuals/rx3_shprobe.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// The stored element: 17 words, the two texture keys first; words 2 to 16 are the element's
// fields from its flags on.
constexpr u32 kLnsFirstFieldWord = 2;
constexpr u32 kLnsElementWords = 17;
// flags is word 2 and rotation word 16, so they must lie 14 words, or 56 bytes, apart.
// LnsElementWord counts on this.
static_assert(offsetof(RX3_LensFlareElement, rotation) - offsetof(RX3_LensFlareElement, flags) ==
                  (kLnsElementWords - 1 - kLnsFirstFieldWord) * 4,
              "the element's fields from its flags on are consecutive words");

// word must lie between 2 and 16. Word 5, for example, is the third word after flags.
u32* LnsElementWord(RX3_LensFlareElement& element, u32 word) {
  return reinterpret_cast<u32*>(&element.flags) + (word - kLnsFirstFieldWord);
}

f32 LnsClamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Null without a renderer; the callers then treat the object as not simulated.
RX3_PointerList* GfxSimulatedList() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetSimulatedObjects() : nullptr;
}

// The owner is applied and the modifier's apply bit is set.
bool GfxActive(const Modifier& modifier) {
  const GameObject* object = modifier.OwnerObject();
  return object && (object->controlFlags & GameObject::kCtlApplyState) && (modifier.flags & Modifier::kActiveApply);
}

// Requests key through the resource loader into slot (nothing for the null key).
void GfxRequest(u32 key, u32* slot, loa::Loader loader) {
  *slot = 0;
  // The slot was cleared first, so a null key or an absent service leaves 0, which PostLoadResolve
  // takes as nothing delivered. The service gets the slot's address, so the storage must not move
  // while a request is open.
  if (!key) return;
  if (loa::Interface* service = loa::GetInterface()) service->Request(key, slot, loader, 0, 1);
}

}  // namespace

// --- Shared -------------------------------------------------------------------------------------

GfxObjectModifier::~GfxObjectModifier() { FreeSceneObject(false, false); }

void* GfxObjectModifier::GetCullingData() {
  return m_SceneObject ? m_SceneObject->GetBoundingVolume() : nullptr;
}

// h is half the edge of the bounding cube around the origin. On true the scene object holds the
// visual; on false the caller still has to release it, as both callers do. A failed box allocation
// is tolerated and leaves the object without this volume.
bool GfxObjectModifier::BuildSceneObject(RX3_Visual* visual, f32 h) {
  auto* object = new GfxSceneObject;
  if (!object) return false;
  if (OOBox* box = NewPooledVolume<OOBox>(mth::Vector3{-h, -h, -h}, mth::Vector3{h, h, h})) {
    object->SetBoundingVolume(box);
    box->Release();  // the object's reference is the only one
  }
  object->SetVisual(visual);
  object->SetRenderMask(RX3_Object::kDefaultRenderMask);
  mth::Matrix44 identity;
  identity.SetIdentity();
  object->SetMatrix(identity);
  m_SceneObject = object;
  return true;
}

// Turning it on twice still leaves one entry, because the append looks for the object first.
void GfxObjectModifier::SetSimulated(bool on) {
  RX3_PointerList* list = GfxSimulatedList();
  if (!list || !m_SceneObject) return;
  if (on) {
    list->FindOrAppend(m_SceneObject);
  } else {
    list->Remove(m_SceneObject);
  }
}

bool GfxObjectModifier::IsSimulated() const {
  RX3_PointerList* list = GfxSimulatedList();
  if (!list || !m_SceneObject) return false;
  for (u32 i = 0; i < list->Count(); ++i)
    if ((*list)[i] == m_SceneObject) return true;
  return false;
}

// The two flags choose which renderer registrations to undo before the delete. The destructor
// passes false for both, since Destroy has normally done this work and left the pointer null,
// which makes the second call return at once.
void GfxObjectModifier::FreeSceneObject(bool unfile, bool unsimulate) {
  if (!m_SceneObject) return;
  if (unfile)
    if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) {
      // The visibility manager and the simulated list refer to the object by pointer, so their
      // entries have to go before it is deleted.
      manager->SetObjectVolumes(m_SceneObject, nullptr, 0);
      manager->RemoveFrameObject(m_SceneObject);
    }
  if (unsimulate) SetSimulated(false);
  m_SceneObject->DetachAll();
  delete m_SceneObject;
  m_SceneObject = nullptr;
}

// On false, out is left as it was.
bool GfxObjectModifier::LocalBox(mth::Bounds& out) {
  BoundingVolume* volume = m_SceneObject ? m_SceneObject->GetBoundingVolume() : nullptr;
  if (!volume) return false;
  volume->GetLocalBounds(out);
  return true;
}

bool GfxObjectModifier::WorldBox(mth::Bounds& out, u32 flag) {
  if (flag) return false;
  BoundingVolume* volume = m_SceneObject ? m_SceneObject->GetBoundingVolume() : nullptr;
  if (!volume) return false;
  mth::Matrix44 world;
  world.SetIdentity();
  // Without an owner the matrix stays the identity, and the result is the local box.
  if (GameObject* object = OwnerObject()) object->GetWorldTransform()->ToMatrix(world);
  volume->GetWorldBounds(world, out);
  return true;
}

// --- Static lighting probe ----------------------------------------------------------------------

Modifier* SlpModifier::CreatePrototype(u32) { return new SlpModifier; }

// The cast holds because Create puts an RX3_SHProbe into the scene object. Null when that object
// could not be built.
RX3_SHProbe* SlpModifier::Probe() const {
  return m_SceneObject ? static_cast<RX3_SHProbe*>(m_SceneObject->GetVisual()) : nullptr;
}

// Reuses existing if given, together with any scene object it already has, and builds only what is
// missing.
Modifier* SlpModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SlpModifier*>(existing);
  if (!instance) instance = new SlpModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  if (!instance->m_SceneObject) {
    auto* probe = new RX3_SHProbe;
    // The probe points back at its modifier, so each instance needs a probe of its own.
    probe->SetOwner(instance);
    // Half an edge of 0.5 gives a cube of edge 1. If building fails, the instance is still
    // returned, and Probe() answers null.
    if (!instance->BuildSceneObject(probe, 0.5f)) probe->Release();
  }
  return instance;
}

// Only the base state is copied; the copy's probe is the one Create made for it.
Modifier* SlpModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  Modifier* copy = Create(newOwner, existing);
  if (copy) CopyBaseTo(copy, newOwner);
  return copy;
}

void SlpModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  FreeSceneObject(true, false);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void* SlpModifier::GetGom() { return Probe(); }

bool SlpModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadSlpObject) != nullptr;
}

// No field is read after the header, so the load succeeds as soon as the file opens.
void* LoadSlpObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  SlpModifier prototype;
  auto* slp = static_cast<SlpModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!slp) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!slp->OpenDataFileInItsOrder(slot->key, reader, header)) {
    slp->Destroy(1);
    return nullptr;
  }
  Modifier::CloseDataFile(reader);
  return slp;
}

// --- Lens flare ---------------------------------------------------------------------------------

Modifier* LnsModifier::CreatePrototype(u32) { return new LnsModifier; }

// Covers a modifier that is deleted after its requests were delivered but before PostLoadResolve
// took them over.
LnsModifier::~LnsModifier() { ReleaseDeliveries(); }

RX3_LensFlare* LnsModifier::Flare() const {
  return m_SceneObject ? static_cast<RX3_LensFlare*>(m_SceneObject->GetVisual()) : nullptr;
}

Modifier* LnsModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<LnsModifier*>(existing);
  if (!instance) instance = new LnsModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  if (!instance->m_SceneObject) {
    auto* flare = new RX3_LensFlare;
    if (instance->BuildSceneObject(flare, 1.0f)) {
      instance->m_SceneObject->SetViewDistanceScale(kViewDistanceScale);
    } else {
      flare->Release();
    }
  }
  return instance;
}

// Copies what the flare holds now. A curve or textures still waiting in the source's slots are not
// carried over.
Modifier* LnsModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<LnsModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  if (RX3_LensFlare* source = Flare())
    if (RX3_LensFlare* target = copy->Flare()) target->CopyFrom(*source);
  return copy;
}

void LnsModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  FreeSceneObject(true, true);
  // Uses delivered but not yet handed to the flare are given back here, before the modifier itself
  // goes.
  ReleaseDeliveries();
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void LnsModifier::Reinit() {
  Modifier::Reinit();
  RX3_LensFlare* flare = Flare();
  if (!flare) return;
  // A flare whose flags word is 0 is not entered in the simulated list. OnApplyStateChanged
  // follows the same rule.
  if (flare->GetFlags() != 0) SetSimulated(GfxActive(*this));
  // Refreshes at once unless the refresh was accepted for later.
  if (!DeferRenderRefresh(m_SceneObject)) m_SceneObject->Refresh();
  flare->SetDirty(m_SceneObject);
}

void LnsModifier::OnApplyStateChanged(bool active, bool) {
  RX3_LensFlare* flare = Flare();
  if (flare && flare->GetFlags() != 0) SetSimulated(active);
}

void LnsModifier::SetFloatProperty(u64 code, f32 value) {
  if (code != kParamIntensity) return;
  if (RX3_LensFlare* flare = Flare()) RX3_LensFlare::PushIntensity(flare, value);
}

void* LnsModifier::GetGom() { return Flare(); }

bool LnsModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadLnsObject) != nullptr;
}

// Gives back each use still in a slot and clears the slots, so calling it again does nothing.
// Entries that PostLoadResolve took over are already 0 and are skipped.
void LnsModifier::ReleaseDeliveries() {
  if (auto* curve = static_cast<mth::Curve*>(Keel::FromRef32(m_CurveSlot))) mth::Curve::Release(curve);
  m_CurveSlot = 0;
  for (u32 ref : m_Deliveries)
    if (auto* texture = static_cast<RX3_Texture*>(Keel::FromRef32(ref))) RX3_TextureTable::Release(texture);
  m_Deliveries.clear();
}

void LnsModifier::PostLoadResolve() {
  RX3_LensFlare* flare = Flare();
  if (!flare) return;
  if (auto* curve = static_cast<mth::Curve*>(Keel::FromRef32(m_CurveSlot))) {
    flare->SetCurve(curve);
    mth::Curve::Release(curve);  // the flare holds its own use
    m_CurveSlot = 0;
  }
  // Element i owns slots 2i and 2i + 1, its texture and its dirt texture: element 3 uses slots 6
  // and 7. The size test ends the loop at once when the slots were already cleared by an earlier
  // call.
  for (u32 i = 0; i < flare->GetFlareElementCount() && 2 * i + 1 < m_Deliveries.size(); ++i) {
    RX3_LensFlareElement* element = flare->GetFlareElement(i);
    u32* delivered = &m_Deliveries[2 * i];
    // The element holds the loader's use from here on.
    if (delivered[0]) {
      // The element's previous texture is released before its pointer is overwritten, or that use
      // would be lost.
      RX3_TextureTable::Release(element->texture);
      element->texture = static_cast<RX3_Texture*>(Keel::FromRef32(delivered[0]));
    }
    if (delivered[1]) {
      RX3_TextureTable::Release(element->dirtTexture);
      element->dirtTexture = static_cast<RX3_Texture*>(Keel::FromRef32(delivered[1]));
    }
    // Clearing the slots marks the uses as passed on; otherwise ReleaseDeliveries below would
    // release textures the elements now hold.
    delivered[0] = delivered[1] = 0;
  }
  ReleaseDeliveries();
  // Comes last, when the curve and textures are in place.
  flare->Prepare();
}

namespace {

// Reads the fields in file order, each group only from the version that introduced it. Values go
// straight into the flare, so after false the modifier is only fit to be destroyed, as
// LoadLnsObject does.
bool LnsReadFields(worldfile::Cursor& in, LnsModifier& lns) {
  RX3_LensFlare* flare = lns.Flare();
  GfxSceneObject* object = lns.SceneObject();
  if (!flare || !object) return false;
  const u32 v = lns.dataVersion;
  if (v >= 6) object->SetVisibilityWord(in.U32());
  flare->SetFlags(in.U32());
  if (v >= 2) {
    *flare->FadeInStart() = in.F32();
    *flare->FadeInEnd() = in.F32();
    *flare->FadeOutStart() = in.F32();
    *flare->FadeOutEnd() = in.F32();
  }
  if (v >= 3) flare->SetSmoothing(in.F32());
  std::vector<u32>& deliveries = lns.Deliveries();
  if (v >= 4) {
    flare->SetIntensity(LnsClamp01(in.F32()));
    const u32 curveKey = in.U32();
    // A key read past the end means nothing, so no request is made unless the cursor is still
    // good.
    if (in.Ok()) GfxRequest(curveKey, lns.CurveSlot(), &LoadCurveReference);
  }
  if (v >= 5) {
    // Two statements fix the order of the reads; as arguments of one call they could be evaluated
    // in either order.
    const mth::Vector3 min = in.Vec3("t_BoxMin");
    const mth::Vector3 max = in.Vec3("t_BoxMax");
    if (in.Ok())
      if (OOBox* box = NewPooledVolume<OOBox>(min, max)) {
        flare->SetBoundingVolume(box);
        box->Release();  // the visual's reference is the only one
      }
  }
  const u32 n = in.U32();
  // The smallest element a file of this version can hold.
  const u32 least = (v >= 1 ? 14 : 8) + (v >= 4 ? 1 : 0) + (v >= 2 ? 1 : 0);
  // The count is tested against the bytes left before anything is sized by it, so a damaged count
  // cannot ask for a huge array. In version 0 an element takes one key and seven field words, 32
  // bytes, so 100 elements need 3200.
  if (!in.Ok() || !in.Fits(n, least * 4) || !flare->SetElementCount(n)) return false;
  deliveries.assign(2 * static_cast<size_t>(n), 0);  // sized before the requests point into it
  for (u32 i = 0; i < n && in.Ok(); ++i) {
    RX3_LensFlareElement& element = *flare->GetFlareElement(i);
    const u32 textureKey = in.U32();
    const u32 dirtKey = v >= 4 ? in.U32() : 0;
    if (!in.Ok()) break;
    GfxRequest(textureKey, &deliveries[2 * i], &RX3_TextureLoader);
    GfxRequest(dirtKey, &deliveries[2 * i + 1], &RX3_TextureLoader);
    // Copies the next file word unchanged into the given field word, whatever its type. The file's
    // order is not the memory order: word 7 comes after words 10 and 11.
    auto word = [&](u32 w) { *LnsElementWord(element, w) = in.U32(); };
    word(2);
    word(3);
    word(4);
    // Version 0 stores one value where later versions store two, so word 4 also fills word 5, and
    // further down word 10 also fills word 11.
    if (v >= 1) {
      word(5);
    } else {
      *LnsElementWord(element, 5) = *LnsElementWord(element, 4);
    }
    word(6);
    word(8);
    if (v >= 1) word(9);
    word(10);
    if (v >= 1) {
      word(11);
    } else {
      *LnsElementWord(element, 11) = *LnsElementWord(element, 10);
    }
    word(7);
    // Words that an older file lacks keep the values the element had after SetElementCount.
    if (v >= 1)
      for (u32 w = 12; w <= 15; ++w) word(w);
    if (v >= 2) word(16);
  }
  return in.Ok();
}

}  // namespace

// A modifier that fails halfway may already have requests out; Destroy gives back what was
// delivered into its slots.
void* LoadLnsObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  LnsModifier prototype;
  auto* lns = static_cast<LnsModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!lns) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!lns->OpenDataFileInItsOrder(slot->key, reader, header)) {
    lns->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const bool read = LnsReadFields(in, *lns);
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("lens flare", slot->key, "the file ends inside its fields");
    lns->Destroy(1);
    return nullptr;
  }
  return lns;
}

// --- Shape-sprite generator ---------------------------------------------------------------------

Modifier* SsgModifier::CreatePrototype(u32) { return new SsgModifier; }

RX3_ShapeSpriteGen* SsgModifier::Generator() const {
  return m_SceneObject ? static_cast<RX3_ShapeSpriteGen*>(m_SceneObject->GetVisual()) : nullptr;
}

// No scene object is made here, so Generator() answers null until EnsureRenderObject has run.
Modifier* SsgModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SsgModifier*>(existing);
  if (!instance) instance = new SsgModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

// Creates the scene object and generator together or not at all, and does nothing if they exist.
// Unlike BuildSceneObject it sets no bounding box, render mask or matrix.
bool SsgModifier::EnsureRenderObject() {
  if (m_SceneObject) return true;
  auto* object = new GfxSceneObject;
  auto* generator = new RX3_ShapeSpriteGen;
  if (!object || !generator) {
    delete object;
    // The generator is counted by references and so is released, while the plain scene object is
    // deleted.
    if (generator) generator->Release();
    return false;
  }
  object->SetVisual(generator);
  m_SceneObject = object;
  return true;
}

Modifier* SsgModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<SsgModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // The source is completed too, because both generators are dereferenced below. If either fails,
  // the copy is returned with its base state only.
  if (!EnsureRenderObject() || !copy->EnsureRenderObject()) return copy;
  copy->Generator()->CopyFrom(*Generator());
  RX3_MultiMaterial* shared = m_SceneObject->GetOverride();
  // The override material is shared, not cloned, so the copy takes a use of its own. If it already
  // has the same one, no second use is taken.
  if (shared && shared != copy->m_SceneObject->GetOverride()) {
    copy->m_SceneObject->SetMultiMaterial(shared);
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(shared);
  }
  return copy;
}

void SsgModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  FreeSceneObject(true, true);  // a registered object leaves the volumes too
  Modifier::Destroy(flag);
  if (flag) delete this;
}

// Also the place where a generator that was created without a file gets its scene object.
void SsgModifier::Reinit() {
  Modifier::Reinit();
  if (!EnsureRenderObject()) return;
  SetSimulated(GfxActive(*this));
  Generator()->SetDirty(m_SceneObject);
  m_SceneObject->Refresh();
}

void SsgModifier::SyncRender(u32 mask) {
  if (!m_SceneObject) return;
  flags |= kHidden;
  SyncRenderObject(mask, m_SceneObject);
  // Objects entering a world register here without a Reinit: the visual-update list follows
  // Reinit's rule, so that an applied generator emits every frame.
  if (mask & kSyncRegister) SetSimulated(GfxActive(*this));
}

// There is a single material, at index 0, and the scene object's override wins over the one in the
// visual.
RX3_MultiMaterial* SsgModifier::GetMultiMaterial(u32 index) const {
  if (index != 0 || !m_SceneObject) return nullptr;
  if (RX3_MultiMaterial* own = m_SceneObject->GetOverride()) return own;
  RX3_Visual* visual = m_SceneObject->GetVisual();
  return visual ? visual->GetMultiMaterial() : nullptr;
}

namespace {

// A property code carries the parameter in its low 16 bits and the element above them: 0x30002
// means parameter 2 of element 3.
u32 SsgParam(u64 code) { return static_cast<u32>(code & 0xFFFF); }
u32 SsgElement(u64 code) { return static_cast<u32>(code >> 16); }

}  // namespace

void SsgModifier::SetIntProperty(u64 code, s64 value, u32) {
  RX3_ShapeSpriteGen* generator = Generator();
  if (!generator || SsgParam(code) != kParamActive) return;
  generator->PushGeneratorActive(SsgElement(code), value != 0);
}

void SsgModifier::SetFloatProperty(u64 code, f32 value) {
  RX3_ShapeSpriteGen* generator = Generator();
  if (!generator) return;
  const u32 element = SsgElement(code);
  if (SsgParam(code) == kParamRate) generator->PushGeneratorRate(element, value);
  if (SsgParam(code) == kParamRateScale) generator->PushGeneratorRateScale(element, value);
}

s64 SsgModifier::GetIntProperty(u64 code) {
  RX3_ShapeSpriteGen* generator = Generator();
  if (!generator) return 0;
  const u32 element = SsgElement(code);
  // Answered before the range test, because the count concerns no element and must also work for
  // an empty generator.
  if (SsgParam(code) == kParamCount) return generator->GetGeneratorCount();
  if (element >= generator->GetGeneratorCount()) return 0;
  if (SsgParam(code) == kParamActive) return generator->IsGeneratorActive(element);
  if (SsgParam(code) == kParamUserWord) return generator->GetGeneratorUserWord(element);
  return 0;
}

f32 SsgModifier::GetFloatProperty(u64 code) {
  RX3_ShapeSpriteGen* generator = Generator();
  const u32 element = SsgElement(code);
  // An element outside the count reads as 0, the same answer as an unknown parameter.
  if (!generator || element >= generator->GetGeneratorCount()) return 0.0f;
  if (SsgParam(code) == kParamRate) return generator->GetGeneratorRate(element);
  if (SsgParam(code) == kParamBaseRate) return generator->GetGeneratorBaseRate(element);
  return 0.0f;
}

bool SsgModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadSsgObject) != nullptr;
}

void SsgModifier::PostLoadResolve() {
  if (RX3_ShapeSpriteGen* generator = Generator()) generator->Prepare();
}

void* LoadSsgObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  SsgModifier prototype;
  auto* ssg = static_cast<SsgModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!ssg) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  // The render object comes first, since the fields are written straight into it; if it cannot be
  // made, the file is not opened.
  if (!ssg->EnsureRenderObject() || !ssg->OpenDataFileInItsOrder(slot->key, reader, header)) {
    ssg->Destroy(1);
    return nullptr;
  }
  GfxSceneObject* object = ssg->SceneObject();
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  // Version 0 files have no draw settings, and the scene object keeps its defaults. The block is
  // 14 bytes: three words and two single bytes, with the bytes before the last word.
  if (ssg->dataVersion >= 1) {
    const u32 mask = in.U32() & SsgModifier::kDrawMaskKept;
    const u32 word = in.U32();
    const u8 drawOrder = in.U8();
    const u8 lightMask = in.U8();
    const u32 objectFlags = in.U32();
    // The settings are applied together or not at all, so a cut block does not leave some of them
    // changed.
    if (in.Ok()) {
      object->SetRenderMask(mask);
      object->SetVisibilityWord(word);
      object->SetDrawOrder(drawOrder);  // a change invalidates the draw items first
      object->SetLightMask(lightMask);
      object->SetFlags(objectFlags, 0xFFFFFFFFu);
    }
  }
  // The generator goes on reading from the same stream where the cursor stopped, which is why the
  // cursor is asked again afterwards.
  const bool read = in.Ok() && ssg->Generator()->Load(reader, header) && in.Check();
  // Closed before the result is examined, so that success and failure both pass through here.
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("shape sprite generator", slot->key, "the file ends inside its fields");
    ssg->Destroy(1);
    return nullptr;
  }
  return ssg;
}
