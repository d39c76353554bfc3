/*
 * Wraps counted Motion materials in engine objects and links the two both ways: the wrapper holds
 * the pointer, and the library material's userData leads back to the wrapper. The create functions
 * take one hold for the wrapper. Release drops a hold but leaves the wrapper object alive, while
 * ReleaseMaterial also deletes it.
 */
#include "engine/types/physics/gmat/physicsmaterial.h"

#include <new>

#include "keel/memory/ref32.h"
#include "motion/interface/handlecalls.h"
#include "motion/shapes/material.h"

namespace physics {

// The material must not be null. A later wrapper of the same library material takes over its
// userData.
Material::Material(Motion::Material* material) : m_Material(material) {
  material->userData = Keel::ToRef32(this);
}

Material* Material::FromLibrary(const Motion::Material* material) {
  return material ? static_cast<Material*>(Keel::FromRef32(material->userData)) : nullptr;
}

u32 Material::GetReferenceCount() {
  return m_Material ? static_cast<u32>(m_Material->refCount.load(std::memory_order_acquire)) : 0;
}

void Material::AddReference() {
  if (m_Material) Motion::HandleAddRef(m_Material);
}

void Material::Release() {
  if (!m_Material) return;
  // The count is read and userData cleared before the release, because the library material may be
  // gone after it. Once m_Material is null the getters answer 0 and the setters do nothing.
  const bool last = GetReferenceCount() == 1;
  if (last) m_Material->userData = 0;
  Motion::HandleRelease(m_Material);
  if (last) m_Material = nullptr;
}

void Material::SetFlags(u32 flags) {
  if (m_Material) Motion::MaterialSetTag(m_Material, static_cast<s32>(flags));
}

u32 Material::GetFlags() { return m_Material ? static_cast<u32>(m_Material->tag) : 0; }

void Material::SetFriction(f32 friction) {
  if (m_Material) Motion::MaterialSetFriction(m_Material, friction);
}

f32 Material::GetFriction() { return m_Material ? Motion::MaterialGetFriction(m_Material) : 0.0f; }

void Material::SetRestitution(f32 restitution) {
  if (m_Material) Motion::MaterialSetRestitution(m_Material, restitution);
}

f32 Material::GetRestitution() { return m_Material ? Motion::MaterialGetRestitution(m_Material) : 0.0f; }

Material* CreateMaterial(const char* name, f32 friction, f32 restitution, u32 flags) {
  Motion::Material* library = nullptr;
  Motion::MaterialCreate(&library, name, friction, static_cast<s32>(flags), restitution);
  if (!library) return nullptr;
  Motion::HandleAddRef(library);
  Material* material = new (std::nothrow) Material(library);
  // Without a wrapper nobody would own the hold just taken, so it is given back.
  if (!material) Motion::HandleRelease(library);
  return material;
}

Material* GetDefaultMaterialWrapper() {
  Motion::Material* library = nullptr;
  Motion::MaterialGetDefault(&library);
  if (!library) return nullptr;
  Motion::HandleAddRef(library);
  Material* material = new (std::nothrow) Material(library);
  if (!material) Motion::HandleRelease(library);
  return material;
}

void ReleaseMaterial(Material* material) {
  if (!material) return;
  // Null here means Release has already dropped the last hold, and just the wrapper is left to
  // delete.
  if (material->m_Material) {
    material->m_Material->userData = 0;
    Motion::HandleRelease(material->m_Material);
  }
  delete material;
}

}  // namespace physics
