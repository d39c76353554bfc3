// The software path of a frame: the visible shapes and drawings of a display tree, their
// geometry as the frame built it (world matrices into target units), become render nodes
// whose fills their styles make: solid colours and gradients under the objects' colour
// transforms, bitmaps through their prepared matrices. The span renderer fills the nodes
// into its bound surface in tree order, each object's coverage cached by the renderer
// while its geometry stays (moved along when the object only moved by whole pixels) and
// given back once the object is no longer drawn. Masks (objects with a clip depth) are
// not drawn and do not clip what they cover.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class DisplayObject;
class SpanRenderer;

struct SoftwareFrameCounts {
  u32 nodes = 0;      // objects drawn as nodes
  u32 fills = 0;      // fills made for them
  u32 gradients = 0;  // of those, gradient fills
  u32 bitmaps = 0;    // of those, bitmap fills
  u32 masks = 0;      // mask objects passed over with their subtrees
};

// Draws the tree below root (root's own placement left out) through the renderer's node
// path. False when the renderer's surface has no pixels (nothing drawn).
bool DrawFrameInSoftware(SpanRenderer& renderer, const DisplayObject& root, SoftwareFrameCounts* counts = nullptr);

}  // namespace Wisp
