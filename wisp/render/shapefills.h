// The host path of a frame until shapes are drawn as meshes: every shape of the display
// tree has its first fill style set into the renderer's host draw state (a solid colour,
// or a gradient of at most one stop as its solid colour) and the draw state flushed to the
// render device, one layer per shape in tree order. Counts what reached the device. The
// render traversal sets every fill of its meshes the same way, and gradients of more stops
// as their host texture.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class DisplayObject;
class RenderDevice;
class SpanRenderer;
struct ColorTransform;
struct RenderContext;
struct StyleRecord;

struct ShapeFillCounts {
  u32 frames = 0;
  u32 shapes = 0;        // shapes met in the trees drawn
  u32 solids = 0;        // fills drawn as their solid colour
  u32 gradients = 0;     // gradient fills drawn (one stop or none: solid)
  u32 textured = 0;      // fills that need a host texture
  u32 texturedSet = 0;   // of those, set up with their texture (and drawn)
  u32 texturesAsked = 0; // host gradient textures asked for
  u32 texturesFailed = 0;  // of those, the ones the host did not give (their fills not drawn)
  u32 bitmaps = 0;       // bitmap fills set up through their bitmap's fill state (and drawn)
  u32 bitmapTextures = 0;  // of those, the ones whose bitmap had a host texture
  u32 flushes = 0;
  u32 colorsSent = 0;    // constant colours the flushes sent
};

// Sets one fill style into the renderer's host draw state (a solid colour, or a gradient
// of at most one stop as its solid colour; with a render context a gradient of more stops
// as its host texture and a bitmap fill through its bitmap's fill state, the texture matrix
// mapping the shape's twips onto either), with the colour transform when one is given, and
// flushes it to the device; false for a fill that cannot be set (no render context, a
// gradient texture the host did not give, a bitmap without pixel store).
bool ApplyFillStyle(SpanRenderer& renderer, RenderDevice& device, const StyleRecord& style,
                    const ColorTransform* transform, ShapeFillCounts& counts,
                    const RenderContext* context = nullptr);
// One frame: BeginFrame, the draw state reset, each shape's fill, the host frame's end.
void DrawShapeFills(SpanRenderer& renderer, RenderDevice& device, const DisplayObject& root, ShapeFillCounts& counts);

}  // namespace Wisp
