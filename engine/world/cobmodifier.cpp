#include "engine/world/cobmodifier.h"

#include <cstring>

#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/cobdatafile.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace {

CobModifier::ResourceLoaders g_CobLoaders;

void RequestCobResource(u32 key, u32* output, loa::Loader loader) {
  *output = 0;
  loa::Interface* service = loa::GetInterface();
  if (key == GameObject::kNullKey || !loader || !service) return;
  service->Request(key, output, loader, 0, 0);
}

void ReleaseCobMaterials(u32& ref) {
  void* library = Keel::FromRef32(ref);
  ref = 0;
  if (!library) return;
  loa::Interface* service = loa::GetInterface();
  const bool last = !service || service->Release(library);
  if (last && g_CobLoaders.releaseMaterials) g_CobLoaders.releaseMaterials(library);
}

void AddCobUse(void* resource) {
  if (!resource) return;
  if (loa::Interface* service = loa::GetInterface()) service->AddRef(resource);
}

}  // namespace

void CobModifier::SetResourceLoaders(const ResourceLoaders& loaders) { g_CobLoaders = loaders; }

// --- The collision mesh ----------------------------------------------------------------------

bool CollisionMesh::PrepareElementBuffers() {
  if (!elementCount) return true;
  flags |= kHasElements;
  if (flags & kNoAdjacencyBuffers) return true;
  for (u32 i = 0; i < elementCount; ++i) {
    CollisionMeshElement& element = elements[i];
    if (element.adjacency) continue;
    const u64 bytes = static_cast<u64>(element.triangleCount) * CollisionMeshElement::kAdjacencyBytes;
    if (bytes > 0xFFFFFFF0ull) return false;
    element.adjacency = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(bytes ? bytes : 1), 4));
    if (!element.adjacency) return false;
    std::memset(element.adjacency, 0xFF, static_cast<size_t>(bytes));
  }
  return true;
}

// --- The proxy -------------------------------------------------------------------------------

void CobModifier::GiveOrigins(GameObject* object) {
  if (!proxy || !object || !object->transforms) return;
  const ObjectTransform* old = object->GetOldTransform();
  if (!old) old = &object->transforms[0];
  proxy->SetDisabled(&object->transforms[0].position.x);
  proxy->SetUserData(&old->position.x);
}

void CobModifier::CreateProxy(GameObject* object) {
  // Without a broadphase there is nothing to register in.
  SnpBroadphase* broadphase = SnpBroadphaseSet::First();
  if (!broadphase || !object) return;
  broadphase->Lock();
  proxy = broadphase->CreateProxy();
  if (proxy) {
    object->UpdateWorldMatrix(false, false);
    GiveOrigins(object);
    proxy->client[0] = object;
    proxy->client[1] = this;
  }
  broadphase->Unlock();
}

void CobModifier::FreeProxy(bool keep) {
  if (!proxy) return;
  SnpBroadphase* broadphase = SnpBroadphaseSet::First();
  if (keep && broadphase && broadphase->Owns(proxy)) {
    // A parked proxy stays in the overlap lists of others while this map may be
    // destroyed: it no longer leads back to the map or its object.
    proxy->client[0] = proxy->client[1] = nullptr;
  }
  if (broadphase) broadphase->DestroyProxy(proxy, !keep);
  proxy = nullptr;
}

void CobModifier::UpdateProxyBounds() {
  CollisionMesh* mesh = collisionMesh.Get();
  GameObject* object = OwnerObject();
  if (!mesh || !object || !object->transforms) return;
  mth::Bounds local = {};
  if (!mesh->GetLocalBounds(local)) return;
  local.center = {0.0f, 0.0f, 0.0f};
  object->UpdateWorldMatrix(false, false);
  const ObjectTransform& block = object->transforms[0];
  mth::Bounds world;
  TransformLocalBox(local, world, block, block.GetUniformScale());
  if (!proxy) return;
  // The proxy adds its origin (the world position) itself: its box is kept relative.
  SnpBounds bounds;
  const f32* p = &block.position.x;
  const f32* c = &world.center.x;
  const f32* lo = &world.min.x;
  const f32* hi = &world.max.x;
  for (u32 k = 0; k < 3; ++k) {
    bounds.user[k] = c[k] - p[k];
    bounds.min[k] = lo[k] - p[k];
    bounds.max[k] = hi[k] - p[k];
  }
  proxy->SetBounds(bounds);
  if (SnpBroadphase* broadphase = SnpBroadphaseSet::First()) {
    broadphase->MarkMoved(proxy, true);
    broadphase->UpdateMoved();
  }
}

void CobModifier::SetMapType(u16 type) {
  word16 = type;
  if (type == kMaterialMap) FreeProxy(false);
}

// --- Operations ------------------------------------------------------------------------------

Modifier* CobModifier::Create(void* owner, Modifier* existing) {
  CobModifier* instance = static_cast<CobModifier*>(existing);
  if (!instance) instance = new CobModifier;
  if (!instance) return nullptr;
  instance->owner = owner;
  if (owner && !instance->proxy) instance->CreateProxy(static_cast<GameObject*>(owner));
  return instance;
}

Modifier* CobModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<CobModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  if (!copy->proxy) {
    copy->CreateProxy(static_cast<GameObject*>(newOwner));
    copy->UpdateProxyBounds();
  }
  copy->word16 = word16;
  copy->word32 = word32;
  copy->collisionMesh = collisionMesh;
  copy->dataA = dataA;
  copy->dataB = dataB;
  AddCobUse(collisionMesh.Get());
  AddCobUse(Keel::FromRef32(dataA));
  AddCobUse(Keel::FromRef32(dataB));
  CopyBaseTo(copy, newOwner);
  GameObject* object = OwnerObject();
  if (object && object->world && object->world->collisionModifier == this) object->world->collisionModifier = copy;
  return copy;
}

void CobModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < manager.worlds.Count(); ++i) {
    auto* world = static_cast<World*>(manager.worlds[i]);
    if (world && world->collisionModifier == this) world->collisionModifier = nullptr;
  }
  GameObject* object = OwnerObject();
  if (object && object->world && object->world->collisionModifier == this) object->world->collisionModifier = nullptr;
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->Release();
  collisionMesh = nullptr;
  ReleaseCobMaterials(dataA);
  ReleaseCobMaterials(dataB);
  FreeProxy(false);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void CobModifier::Reinit() {
  Modifier::Reinit();
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->Reset(0);
  UpdateProxyBounds();
}

void CobModifier::SyncTransform() { GiveOrigins(OwnerObject()); }

void CobModifier::OnMoved() {
  if (proxy) UpdateProxyBounds();
}

void CobModifier::OnApplyStateChanged(bool on, bool channel) {
  GameObject* object = OwnerObject();
  if (!object) return;
  if (channel ? !(object->controlFlags & GameObject::kCtlApplyState) : (object->statusFlags & GameObject::kStSuspended))
    return;
  if (on) {
    if (!proxy) {
      CreateProxy(object);
      UpdateProxyBounds();
    }
  } else {
    FreeProxy(true);
  }
}

void CobModifier::RefreshGeometry() {
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->Refresh();
}

void CobModifier::PostLoadResolve() {
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->PrepareElementBuffers();
}

// --- The data loader -------------------------------------------------------------------------

namespace {

// Reads the fields of a file whose headers were read; false on a short payload.
bool ReadCobFields(StreamReader& reader, const DataFileHeader& header, u32 version, cobfile::Fields& out) {
  DataStream* stream = reader.Stream();
  const u64 end = static_cast<u64>(header.Position()) + DataFileHeader::kSize + header.PayloadSize();
  const u32 at = stream->Tell();
  if (at > end || end - at < cobfile::FieldBytes(version)) return false;
  u16 skip16 = 0;
  u32 skip32 = 0;
  bool ok = true;
  if (cobfile::HasLeadingReserved(version)) ok = reader.ReadU32(&skip32) == 4;
  ok = ok && reader.ReadU32(&out.geometryKey) == 4 && reader.ReadU32(&out.materialKey) == 4;
  if (ok && cobfile::HasSecondMaterials(version)) ok = reader.ReadU32(&out.secondMaterialKey) == 4;
  if (ok && cobfile::HasMapType(version)) ok = reader.ReadU16(&out.mapType) == 2;
  if (ok && cobfile::HasTypeReserved(version)) ok = reader.ReadU16(&skip16) == 2;
  if (ok && cobfile::HasCrossable(version)) ok = reader.ReadU32(&out.crossable) == 4;
  return ok;
}

}  // namespace

void* LoadCobObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  Modifier* prototype = EngineTypeTable::GetPrototype(CobModifier::kType);
  if (!prototype || !prototype->IsType(CobModifier::kType)) return nullptr;
  auto* map = static_cast<CobModifier*>(prototype->Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!map) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!map->OpenDataFileInItsOrder(slot->key, reader, header)) {
    map->Destroy(1);
    return nullptr;
  }
  cobfile::Fields fields;
  const bool ok = ReadCobFields(reader, header, map->dataVersion, fields);
  Modifier::CloseDataFile(reader);
  if (!ok) {
    map->Destroy(1);
    return nullptr;
  }
  // The geometry loader answers the mesh; the mesh prepares its element buffers once loaded.
  RequestCobResource(fields.geometryKey, reinterpret_cast<u32*>(&map->collisionMesh), g_CobLoaders.geometry);
  RequestCobResource(fields.materialKey, &map->dataA, g_CobLoaders.materials);
  RequestCobResource(fields.secondMaterialKey, &map->dataB, g_CobLoaders.materials);
  if (CollisionMesh* mesh = map->collisionMesh.Get()) mesh->PrepareElementBuffers();
  map->word32 = fields.crossable;
  map->SetMapType(fields.mapType);
  return map;
}

bool CobModifier::RequestLoad(void* owner, u32 key, void** slot, void*) {
  loa::RequestSlot request = {key, Keel::ToRef32(owner), nullptr, &LoadCobObject};
  void* map = key ? LoadCobObject(&request) : nullptr;
  if (slot) *slot = map;
  return map != nullptr;
}
