// What the mesh builders read of the player's render state for one movie: the subpixel
// factor S (device units per pixel, 1, 2 or 4), the edge-antialiasing options, the staging
// limit of the emitters, the clip rows, the scratch arena of the build, and the movie host
// and render cache through which vertex sets are made and memory is trimmed.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class MovieHost;
class RenderDevice;
class RenderNodeManager;
class ScratchArena;

struct RenderContext {
  static constexpr u32 kStagingLimit = 54;
  // Render options: edge antialiasing for single-trapezoid meshes of gradient or bitmap
  // fills (fill kinds 1, 2), of solid fills (kind 0), and for every other mesh.
  enum : u32 { kAntialiasTexturedTrapezoid = 1, kAntialiasSolidTrapezoid = 2, kAntialiasMeshes = 4 };

  // Whether a mesh of the fill kind carries edge coverage (never fill kind 3).
  bool UseEdgeAntialiasing(bool singleTrapezoid, u32 fillKind) const;
  // Evicts idle render-cache entries while the host reports memory over budget; nothing
  // without a render cache and device.
  void TrimMemory(bool force) const;

  u8 subpixel = 1;
  u32 renderOptions = 0;
  u32 stagingLimit = kStagingLimit;
  s32 clipTop = -0x7FFFFFFF;  // rows
  s32 clipBottom = 0x7FFFFFFF;
  ScratchArena* scratch = nullptr;
  MovieHost* host = nullptr;
  RenderDevice* device = nullptr;
  RenderNodeManager* nodes = nullptr;
};

}  // namespace Wisp
