/*
 * Creates, counts and reads surface materials, and manages the one default material that lives in
 * fixed storage. Ordinary materials come from MaterialCreate and follow the shared-object
 * counting. The default one is built by PeekDefaultMaterial or GetDefaultMaterial and torn down by
 * Release, which share an atomic pointer and a lock: construction and destruction happen under the
 * lock, while lookups and count changes skip it when the pointer and count allow.
 */
#include "motion/shapes/material.h"

#include <new>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"

namespace Motion {

namespace {

constexpr f32 kDefaultFriction = 0.25f;
constexpr s32 kDefaultTag = -1;
constexpr f32 kDefaultRestitution = 0.0f;

static_assert(sizeof(Material) <= DefaultMaterialStorage::kBytes && alignof(Material) <= 16,
              "the default material fits its storage");

}  // namespace

Material::Material(f32 frictionValue, s32 tagValue, f32 restitutionValue)
    : friction(frictionValue), tag(tagValue), restitution(restitutionValue) {
  if (g_Root) g_Root->AddMaterial(this);
}

Material::~Material() {
  // Notification comes before the removal from the registry, while the object is still registered.
  if (!IsDefault() && g_Observer) g_Observer->NotifyMaterial(this, 1, userData);
  if (g_Root) g_Root->RemoveMaterial(this);
}

bool Material::IsDefault() const {
  // The address alone identifies the default material; without the storage no material counts as
  // default.
  return g_DefaultMaterialStorage && static_cast<const void*>(this) == g_DefaultMaterialStorage->storage;
}

void Material::Release() {
  if (!IsDefault()) {
    SharedObject::Release();
    return;
  }
  DefaultMaterialStorage& storage = *g_DefaultMaterialStorage;
  // With four or more holds the drop skips the lock; lower counts take it, since destruction is
  // decided there.
  if (refCount.load(std::memory_order_acquire) >= 4) {
    refCount.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  storage.lock.Enter();
  if (refCount.load(std::memory_order_acquire) < 2) {
    // The last hold: destroyed in place, the storage stays for the next demand.
    refCount.store(0, std::memory_order_release);
    // The pointer is cleared before the destructor runs, so a lookup from then on finds null and
    // waits for the lock instead of using a dying object.
    storage.material.store(nullptr, std::memory_order_release);
    this->~Material();
  } else {
    refCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  storage.lock.Leave();
}

bool Material::Read(ChunkReader& reader) {
  reader.Register(this, TypeCode::kMaterial, this);
  ReadSharedHeader(reader);
  if (reader.FindChunk(0x2201, 12, 3, true)) {
    tag = reader.ReadS32();
    friction = reader.ReadF32();
    restitution = reader.ReadF32();
    filter.ReadPartial(reader);
  }
  return reader.failed == 0;
}

Material* PeekDefaultMaterial() {
  DefaultMaterialStorage& storage = *g_DefaultMaterialStorage;
  auto* material = static_cast<Material*>(storage.material.load(std::memory_order_acquire));
  if (material) return material;
  storage.lock.Enter();
  // Read again under the lock, because another thread may have built the material while this one
  // waited.
  material = static_cast<Material*>(storage.material.load(std::memory_order_acquire));
  if (!material) {
    material = new (static_cast<void*>(storage.storage)) Material(kDefaultFriction, kDefaultTag, kDefaultRestitution);
    storage.material.store(material, std::memory_order_release);
  }
  storage.lock.Leave();
  return material;
}

Material* GetDefaultMaterial() {
  DefaultMaterialStorage& storage = *g_DefaultMaterialStorage;
  auto* material = static_cast<Material*>(storage.material.load(std::memory_order_acquire));
  // At two holds or fewer a concurrent Release may be about to destroy the material, so the new
  // hold is taken under the same lock, after reading the pointer again. From three up the count is
  // raised directly.
  if (!material || material->refCount.load(std::memory_order_acquire) <= 2) {
    storage.lock.Enter();
    material = static_cast<Material*>(storage.material.load(std::memory_order_acquire));
    if (!material) {
      material = new (static_cast<void*>(storage.storage))
          Material(kDefaultFriction, kDefaultTag, kDefaultRestitution);
      storage.material.store(material, std::memory_order_release);
    }
    material->refCount.fetch_add(1, std::memory_order_acq_rel);
    storage.lock.Leave();
    return material;
  }
  material->refCount.fetch_add(1, std::memory_order_acq_rel);
  return material;
}

Material* MaterialCreate(const char*, f32 friction, s32 tag, f32 restitution) {
  auto* material = new Material(friction, tag, restitution);
  // Event 0 reports creation, matching the event 1 sent by the destructor.
  if (material && g_Observer) g_Observer->NotifyMaterial(material, 0, 0);
  return material;
}

}  // namespace Motion
