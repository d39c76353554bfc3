// The particle manager: the renderer's particle budget (bytes) and the frame brackets of
// the particle work, and the list of particle systems registered during a frame.
// Threads: the thread that draws the frame.
#pragma once

#include <vector>

#include "keel/core/types.h"

class RX3_ParticleManager {
 public:
  static constexpr u32 kDefaultBudget = 0x100000;

  explicit RX3_ParticleManager(u32 budget = kDefaultBudget) : m_Budget(budget) {}

  u32 GetBudget() const { return m_Budget; }
  // Bracket the render-list work of a deferred frame.
  void BeginFrame() { m_InFrame = true; }
  void EndFrame() { m_InFrame = false; }
  bool IsInFrame() const { return m_InFrame; }
  // The end of a scene: the next frame's particle work starts.
  void NextFrame() { ++m_FrameCount; }
  u32 GetFrameCount() const { return m_FrameCount; }

 private:
  u32 m_Budget;
  bool m_InFrame = false;
  u32 m_FrameCount = 0;
};

// The renderer library's particle manager: made by RX3_CreateRenderer, deleted by
// RX3_DestroyRenderer; null outside.
RX3_ParticleManager* RX3_GetParticleManager();
void RX3_CreateParticleManager();
void RX3_DestroyParticleManager();

// The particle systems registered during the current frame.
void RX3_RegisterParticleFrameSystem(void* system);
u32 RX3_GetParticleFrameListCount();
// Empties that list.
void RX3_ClearParticleFrameList();
