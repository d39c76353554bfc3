// Engine type 52 ("CAM"): a camera view on a world object. The view's matrix follows the
// owner's world transform at every update; its projection settings (perspective flag,
// focal angle, aspect ratio) and an extra word come from a ".cam" file. Every focal angle
// it stores lies in [0.05, 2.8] radians (a value that is not finite stores 2.8). Main thread.
#pragma once

#include "contrib/rx3/sources/core/rx3_view.h"
#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class alignas(16) CamModifier final : public Modifier {
 public:
  static constexpr u32 kType = 52;
  static constexpr u32 kTypeFlags = 0x400000;
  static constexpr u64 kParamFocal = 1;
  static constexpr f32 kMinFocal = 0.05f;
  static constexpr f32 kMaxFocal = 2.8f;

  CamModifier() { typeIndex = kType; }
  static Modifier* CreatePrototype(u32 index);
  // The focal angle a camera stores for a value.
  static f32 ClampFocal(f32 radians);

  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The view takes the owner's up-to-date world transform.
  void Update() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // Focal angle, view flags, ratio and extra word; the matrix waits for the next update.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void SetFloatProperty(u64 code, f32 value) override;
  f32 GetFloatProperty(u64 code) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  RX3_View& View() { return m_View; }
  const RX3_View& View() const { return m_View; }
  void SetFocal(f32 radians) { m_View.SetFieldOfView(ClampFocal(radians)); }
  f32 GetFocal() const { return m_View.GetFieldOfView(); }
  // The view's flags word (bit 0: perspective).
  u32 ViewFlags() const { return m_View.IsPerspective() ? RX3_View::kPerspective : 0u; }
  void SetViewFlags(u32 flags) { m_View.SetPerspective((flags & RX3_View::kPerspective) != 0); }

  u32 ExtraWord = 0;

 private:
  RX3_View m_View;
};

void* LoadCamObject(loa::RequestSlot* slot);

// The view of the object's first camera modifier, which is updated first (the view takes the
// owner's world transform); null for a null object or one without a camera modifier. The
// camera script functions reach it through the world's seam.
const RX3_View* UpdateCameraObjectView(GameObject* object);
