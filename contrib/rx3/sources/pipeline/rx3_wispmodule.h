// What the renderer's UI host asks of the UI module data, which lives in the UI library above
// the renderer: the module registers itself here while it exists. Main thread (the UI pass is
// driven from the main thread's frame), or the render thread while the main thread waits.
#pragma once

#include "keel/core/types.h"

class RX3_WispModule {
 public:
  virtual ~RX3_WispModule() = default;
  // The registered module data, or null while none exists.
  static RX3_WispModule* GetIfCreated();
  static void SetCreated(RX3_WispModule* module);
  // Bit 0x2 of the settings of that player's movie: its area is cleared with its background.
  virtual bool HasMovieBackground(u32 playerIndex) = 0;
  // Advances the players whose movies the UI pass advances (frame time in whole microseconds).
  virtual void AdvanceRenderSide(u32 microseconds) = 0;
  // Draws the active screen players.
  virtual void RenderScreenPlayers() = 0;
  // Destroys the module data (the host's end).
  virtual void DestroyModule() = 0;
};
