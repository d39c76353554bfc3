// The SH probe visual (kind byte 16): the visual of a static light probe's scene object. It
// draws nothing and builds no geometry; it lets code walking scene objects tell probes by
// the kind byte, points back to the probe's engine record and reserves a 64-byte probe
// block that the probe lighting fills. The probe engine type constructs it directly.
// Threads: where the renderer data is owned.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"

class RX3_SHProbe final : public RX3_Visual {
 public:
  static constexpr u32 kProbeBlockBytes = 64;
  // The plain material flags: whatever multi-material and object are asked about.
  static constexpr u32 kMaterialFlags = 0x60;

  // Kind byte 16, no owner, the probe block cleared.
  RX3_SHProbe() { m_Kind = kKindSHProbe; }

  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kSHProbe); }
  u32 ComputeVertexFormat() override { return 0; }
  // Drops one loader reference; the last one frees the visual.
  void Release() override;
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return kMaterialFlags; }

  // The probe's engine record (not owned).
  void SetOwner(void* record) { m_Owner = record; }
  void* GetOwner() const { return m_Owner; }
  u8* GetProbeBlock() { return m_ProbeBlock; }
  const u8* GetProbeBlock() const { return m_ProbeBlock; }

 private:
  void* m_Owner = nullptr;
  u8 m_ProbeBlock[kProbeBlockBytes] = {};
};
