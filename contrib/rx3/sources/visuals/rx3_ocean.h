// The ocean visual (kind byte 0): the shell through which a water surface enters the scene.
// It carries the water renderer's state, answers the visual interface and hands the frame
// to the water renderer when a pass meets an object showing it (the object has no render
// elements, so the pass calls FrameUpdate). The water renderer's own steps run through the
// installed water routines (RX3_SetWaterRoutines); a missing routine does nothing.
// Threads: the thread that draws.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"

class RX3_Ocean;

// A helper object of the water state, owned by the ocean and deleted with it.
class RX3_WaterHelper {
 public:
  virtual ~RX3_WaterHelper() = default;
};

// The water renderer's routines that work on an ocean.
struct RX3_WaterRoutines {
  // Release the water's render targets, then its geometry chunks and auxiliary buffer;
  // run in this order by the ocean's destructor.
  void (*releaseTargets)(RX3_Ocean* ocean);
  void (*releaseBuffers)(RX3_Ocean* ocean);
  // The water renderer's frame step for the ocean; the argument is the 32-bit reference of
  // the object the pass met.
  void (*frameUpdate)(RX3_Ocean* ocean, u32 argument);
};
void RX3_SetWaterRoutines(const RX3_WaterRoutines* routines);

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
    void* targets[4] = {};
    void* chunks[2] = {};
    void* auxiliary = nullptr;
    RX3_WaterHelper* helpers[2] = {};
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
