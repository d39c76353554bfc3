// The ocean visual (kind byte 0): the shell through which a water surface enters the scene.
// It carries the water renderer's state, answers the visual interface and hands the frame
// to the water renderer when a pass meets an object showing it (the object has no render
// elements, so the pass calls FrameUpdate, which runs RX3_OceanRenderFrame). RX3_OceanConfigure
// gives it its simulation record and surface resources; without them it draws nothing.
// Threads: the thread that draws.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"

// The water renderer's records (contrib/rx3/sources/water/rx3_water.h), owned by the ocean.
struct RX3_OceanSimulation;
struct RX3_OceanSurface;

class RX3_Ocean final : public RX3_Visual {
 public:
  static constexpr u8 kNoEffect = 255;
  static constexpr u8 kNoTechnique = 0x8F;
  static constexpr u32 kTechniqueCount = 10;
  static constexpr u32 kViewBlockWords = 16;

  // The water renderer's state as the ocean carries it.
  struct WaterState {
    u8 effect = kNoEffect;
    u8 techniques[kTechniqueCount] = {kNoTechnique, kNoTechnique, kNoTechnique, kNoTechnique, kNoTechnique,
                                      kNoTechnique, kNoTechnique, kNoTechnique, kNoTechnique, kNoTechnique};
    RX3_OceanSimulation* simulation = nullptr;
    RX3_OceanSurface* surface = nullptr;
    u32 stateWord = 0;
    u32 frameCount = 0;
    f32 view[kViewBlockWords] = {};
  };

  RX3_Ocean() { m_Kind = kKindPlain; }
  ~RX3_Ocean() override;

  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kOcean); }
  u32 ComputeVertexFormat() override { return 1; }
  void Release() override;
  void FrameUpdate(u32 argument) override;
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 8; }

  WaterState& GetWater() { return m_Water; }

 private:
  WaterState m_Water;
};
