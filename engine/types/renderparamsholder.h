// The world manager's render-settings holder: base settings, alternative settings with
// an enable word, and an override pointer. Current picks the override, else the enabled
// alternative, else the base. Also kept: the per-frame view word, the pause word and the
// settings block selected for a view. Made with the world manager, 16-byte aligned.
// Main thread only.
#pragma once

#include "contrib/rx3/sources/rx3_renderparams.h"

class alignas(16) RenderParamsHolder {
 public:
  // Aligned allocation through the engine allocator; null when memory runs out.
  static RenderParamsHolder* Create();
  static void Destroy(RenderParamsHolder* holder);

  RenderParamsHolder();

  RX3_RenderParams* Current();
  RX3_RenderParams& Base() { return m_Base; }
  RX3_RenderParams& Alternative() { return m_Alternative; }
  void SetAlternativeEnabled(u32 enabled) { m_AlternativeEnabled = enabled; }
  u32 GetAlternativeEnabled() const { return m_AlternativeEnabled; }
  // Not owned; null for none.
  void SetOverride(RX3_RenderParams* params) { m_Override = params; }
  RX3_RenderParams* GetOverride() const { return m_Override; }

  // The settings block of a view: the alternative when the switch byte is non-zero and
  // the alternative is enabled, else the base.
  const RX3_RenderParams& SelectViewSettings(u8 viewSwitch) const;

  // Shutdown: the tables go back to the defaults and the override is dropped.
  void ReleaseTables();
  // Re-initialisation: the same, the pause word kept.
  void ResetTables();

  u32 viewWord = 0;   // set to 0 at the start of every update pass
  u32 pauseWord = 0;  // 1 while the world is paused

 private:
  RX3_RenderParams m_Base;
  RX3_RenderParams m_Alternative;
  u32 m_AlternativeEnabled = 0;
  RX3_RenderParams* m_Override = nullptr;
};
