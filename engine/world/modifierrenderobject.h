// A renderer object that a graphic engine type owns, as the modifier base drives it
// when the owner's state changes (Modifier::SyncRenderObject): its kind byte (0 visual,
// 1 light, others), its render class (the object's display category), its refresh steps
// and its geometry object. The renderer's object types derive from it; the defaults do nothing and have
// no geometry. Main thread, or under the renderer lock.
#pragma once

#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"

class ModifierRenderObject : public RX3_SceneObject {
 public:
  static constexpr u8 kVisual = 0;
  static constexpr u8 kLight = 1;
  static constexpr u8 kLightSubtypeCounted = 12;  // lights that bump the change counter

  explicit ModifierRenderObject(u8 objectKind = kVisual) : kind(objectKind) {}
  // The fitted box is a member: the object lets go of it before it goes.
  ~ModifierRenderObject() override { SetBoundingVolume(nullptr); }

  // Change bit 0x80, visuals: the device data.
  virtual void CreateDeviceData() {}
  // Change bit 0x4.
  virtual void Refresh() {}
  // Change bit 0x10.
  virtual void RefreshSecond() {}
  // Change bit 0x40, visuals: the draw data (the third refresh follows).
  virtual void RebuildDrawData() {}
  // Change bit 0x20.
  virtual void RefreshThird() {}
  // Lights take their transform through the light; the default hands it to the object.
  virtual void SetLightTransform(const ObjectTransform& transform) { SetMatrixFromTransform(transform); }

  // The geometry object: whether there is one, its refresh, its current geometry (lod
  // -1) or that of a level, and the notice that the object left the sectors.
  virtual bool HasGeometry() { return false; }
  virtual void RefreshGeometry() {}
  virtual void* GetGeometry(s32) { return nullptr; }
  virtual void OnUnregistered() {}
  // True when the geometry has a node of kind 2 (bone-attached); the current box.
  virtual bool HasBoneNode() { return false; }
  virtual bool GetCurrentBox(mth::Vector3& min, mth::Vector3& max) {
    (void)min;
    (void)max;
    return false;
  }
  // Replaces the object's bounding volume with a box fitted to the attaching bone.
  void SetFittedBox(const mth::Vector3& min, const mth::Vector3& max) {
    m_FittedBox.SetCorners(min, max);
    SetBoundingVolume(&m_FittedBox);
  }

  // The owner's render class is the object's display category, which the renderer reads
  // (from 3 on the object is lit by light probes, below by its lightmaps); classes 0 and 4
  // set the render mask's category bit and 1 to 3 clear it. The elements are filled again.
  void SetRenderClass(u8 renderClass) {
    SetDisplayCategory(renderClass);
    const bool categoryBit = renderClass == 0 || renderClass == 4;
    StoreRenderMask(categoryBit ? (GetRenderMask() | kCategoryBit) : (GetRenderMask() & ~kCategoryBit));
    InvalidateRenderElements();
  }

  // The renderer's change counter for counted lights (all ones wraps to 1): its light-probe
  // generation, which sends probe-lit objects back to the probe grid.
  static u32& ChangeCounter();

  u8 kind;
  u8 subtype = 0;

 private:
  OOBox m_FittedBox;
};
