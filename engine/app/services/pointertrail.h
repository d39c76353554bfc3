// The pointer-trail overlay: made by the engine's second initialisation and drawn through
// the renderer's frame hooks. Its trail comes with its own item; for now the overlay is
// empty and its hooks do nothing.
#pragma once

#include "keel/core/types.h"

class PointerTrailOverlay {
 public:
  // The renderer's frame hooks and release hook (object: the overlay).
  static void Update(void* overlay);
  static void Draw(void* overlay, u32 value);
  static void Release(void* overlay);
};
