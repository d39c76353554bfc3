/*
 * Keeps one reference-counted bounding volume on an embedded render object and lets the world, the
 * visibility system and the scripts work on that same volume. Create attaches a default box;
 * Duplicate and LoadGbvObject start from Create and then replace the box with a clone or with the
 * stored shape. Each new volume is handed over the same way: the object takes its reference, then
 * the local one is released. An instance may end up without a volume, so code that uses Volume()
 * tests it for null.
 */
#include "engine/types/gbv/gbvmodifier.h"

#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// The stored forms of the two volume kinds a file may carry: two base words, a word, then
// the centre and radius or the centre and half extents.
constexpr u32 kGbvSphereBytes = 28;
// Three words and six floats: 12 + 24 = 36 bytes. The sphere has four floats: 12 + 16 = 28.
constexpr u32 kGbvBoxBytes = 36;

}  // namespace

GbvObject::GbvObject() { SetPassMask(RX3_Object::kPassStoresDrawnTime); }

// A recomputed mask must come out the same, because GBV_IsVisible and GBV_TimeInvisibleGet depend
// on the stamp that this one pass stores.
void GbvObject::UpdatePassMask() { SetPassMask(RX3_Object::kPassStoresDrawnTime); }

GbvModifier::GbvModifier() { typeIndex = kType; }

GbvModifier::~GbvModifier() = default;

Modifier* GbvModifier::CreatePrototype(u32) { return new GbvModifier; }

BoundingVolume* GbvModifier::Volume() const { return m_Object.GetBoundingVolume(); }

bool GbvModifier::SetDefaultBox() {
  OOBox* box = NewPooledVolume<OOBox>(mth::Vector3{-1.0f, -1.0f, -1.0f}, mth::Vector3{1.0f, 1.0f, 1.0f});
  if (!box) return false;
  m_Object.SetBoundingVolume(box);
  box->Release();  // the object's reference is the only one
  return true;
}

mth::Bounds GbvModifier::Box() const {
  mth::Bounds box = {};
  if (BoundingVolume* volume = Volume()) volume->GetLocalBounds(box);
  return box;
}

void GbvModifier::SetBox(const mth::Bounds& box) {
  // Changes the volume in place, so its reference count and its place on the object stay as they
  // are.
  if (BoundingVolume* volume = Volume()) volume->SetFromBounds(box);
}

Modifier* GbvModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<GbvModifier*>(existing);
  if (!instance) instance = new GbvModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  // A failure is not fatal here: the instance is returned without a volume.
  instance->SetDefaultBox();
  return instance;
}

Modifier* GbvModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<GbvModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  if (BoundingVolume* volume = Volume())
    if (BoundingVolume* clone = volume->Clone()) {
      // Replaces the default box from Create; if Clone gives nothing, the copy keeps that box.
      copy->m_Object.SetBoundingVolume(clone);
      clone->Release();
    }
  return copy;
}

void GbvModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // The manager refers to m_Object, which lives inside this modifier, so it must let go of the
  // object before the memory can be freed.
  if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) {
    manager->SetObjectVolumes(&m_Object, nullptr, 0);
    manager->RemoveFrameObject(&m_Object);
  }
  Modifier::Destroy(flag);
  // With flag 0 the memory stays with the caller, who must free it.
  if (flag) delete this;
}

void GbvModifier::RegisterScriptLibrary() { RegisterGbvLibrary(); }

void GbvModifier::SyncRender(u32 mask) { SyncRenderObject(mask, &m_Object); }

void* GbvModifier::GetCullingData() { return Volume(); }

bool GbvModifier::GetLocalBoundingVolume(mth::Bounds& out) {
  BoundingVolume* volume = Volume();
  if (!volume) return false;
  volume->GetLocalBounds(out);
  return true;
}

bool GbvModifier::GetGlobalBoundingBox(mth::Bounds& out, u32 flag) {
  if (flag) return false;
  BoundingVolume* volume = Volume();
  if (!volume) return false;
  mth::Matrix44 world;
  world.SetIdentity();
  if (GameObject* object = OwnerObject()) object->GetWorldTransform()->ToMatrix(world);
  volume->GetWorldBounds(world, out);
  return true;
}

bool GbvModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadGbvObject) != nullptr;
}

void* LoadGbvObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // Serves only to reach the virtual Create; the instance that is returned comes from the heap.
  GbvModifier prototype;
  auto* gbv = static_cast<GbvModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!gbv) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!gbv->OpenDataFileInItsOrder(slot->key, reader, header)) {
    gbv->Destroy(1);
    return nullptr;
  }
  // The second argument is the offset where the payload ends: header start, header size and
  // declared payload size added up.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  gbv->m_TimeThreshold = in.F32();
  const u32 kind = in.U32();
  BoundingVolume* volume = nullptr;
  // The volume's own reader does not check lengths: its whole stored form must be there.
  if (in.Ok() && kind == GbvModifier::kFileSphere) {
    // The length is checked before a volume is taken. A short file and an empty pool both leave
    // volume null and end in Fail, so neither passes for a file that wants the default box.
    if (in.Remaining() >= kGbvSphereBytes) volume = NewPooledVolume<Sphere>();
    if (!volume) in.Fail();
  } else if (in.Ok() && kind == GbvModifier::kFileOrientedBox) {
    if (in.Remaining() >= kGbvBoxBytes) volume = NewPooledVolume<OOBox>();
    if (!volume) in.Fail();
  }
  if (volume) {
    // Filled before it is attached, so the object goes straight from the default box to the
    // complete stored shape.
    volume->Read(reader, 0);
    gbv->Object().SetBoundingVolume(volume);
    volume->Release();
  }
  // Taken before the reader under the cursor is closed.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("graphic bounding volume", slot->key, "the file ends inside its fields");
    gbv->Destroy(1);
    return nullptr;
  }
  // The same lower limit as in GBV_TimeThresholdSet, as a file may hold a negative value.
  if (gbv->m_TimeThreshold < 0.0f) gbv->m_TimeThreshold = 0.0f;
  return gbv;
}
