// The engine's surface materials: a physics::Material wraps one counted library material,
// its wrapper being the library material's user object. The game material libraries make
// theirs through the physics service and release them here when the service has gone.
// Main thread only.
#pragma once

#include "keel/core/types.h"

namespace Motion {
class Material;
}  // namespace Motion

namespace physics {

class MaterialInterface {
 public:
  virtual ~MaterialInterface() = default;
  virtual u32 GetReferenceCount() = 0;
  virtual void AddReference() = 0;
  // One hold less; the library material goes with the last.
  virtual void Release() = 0;
  virtual void SetFlags(u32 flags) = 0;
  virtual u32 GetFlags() = 0;
  virtual void SetFriction(f32 friction) = 0;
  virtual f32 GetFriction() = 0;
  virtual void SetRestitution(f32 restitution) = 0;
  virtual f32 GetRestitution() = 0;
};

class Material final : public MaterialInterface {
 public:
  static Material* FromLibrary(const Motion::Material* material);

  ~Material() override = default;
  u32 GetReferenceCount() override;
  void AddReference() override;
  void Release() override;
  void SetFlags(u32 flags) override;
  u32 GetFlags() override;
  void SetFriction(f32 friction) override;
  f32 GetFriction() override;
  void SetRestitution(f32 restitution) override;
  f32 GetRestitution() override;
  Motion::Material* GetLibraryMaterial() const { return m_Material; }

 private:
  friend Material* CreateMaterial(const char* name, f32 friction, f32 restitution, u32 flags);
  friend Material* GetDefaultMaterialWrapper();
  friend void ReleaseMaterial(Material* material);
  explicit Material(Motion::Material* material);

  u32 m_Reserved = 0;
  Motion::Material* m_Material = nullptr;
};

// A library material with one hold, wrapped; the wrapper is its user object. Null when
// the library gives none.
Material* CreateMaterial(const char* name, f32 friction, f32 restitution, u32 flags);
// The library's default material (made on first demand) with one more hold, in a new wrapper.
Material* GetDefaultMaterialWrapper();
// Clears the library material's user object, releases the wrapper's hold and deletes
// the wrapper. Null: nothing.
void ReleaseMaterial(Material* material);

}  // namespace physics
