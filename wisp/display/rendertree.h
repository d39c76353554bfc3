// The frame's walk over a display tree: objects drawn in child order with their world
// colour transforms (an alpha multiplier and add term that sum to 0 or less skip the
// subtree), blend modes mapped to the host's, clip-depth mask layers and masks set by
// script (a mask's subtree drawn as one kept mask-layer mesh), shapes drawn as cached
// meshes through the host (world bounds of 40,960 device units or more, and morph shapes,
// take the edge path: their render data tessellated in device units), and what scripts
// drew into sprites and static text from their render data. The host wrappers of an
// object hear when the walk reaches it and when it leaves its subtree. What was drawn is
// counted for the program's report.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include <deque>
#include <memory>
#include <unordered_map>

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/shapemeshcache.h"
#include "wisp/display/trapezoidemitter.h"
#include "wisp/render/shapefills.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {

struct Edge;
struct SpanFill;
class BitmapSurface;
class DisplayObject;
class MaskEdgeCollector;
class RenderDevice;
class SpanRenderer;

// The host's blend index of a movie blend mode (0..255).
u8 BlendModeToHost(u8 mode);

struct TraversalCounts {
  u32 frames = 0;
  u32 objects = 0;       // objects the walk drew (own content or children)
  u32 transparent = 0;   // subtrees skipped as fully transparent
  u32 meshShapes = 0;    // shapes drawn as meshes
  u32 edgeShapes = 0;    // shapes too large for meshes and morph shapes (the edge path)
  u32 edgeMeshes = 0;    // edge-path vertex sets built (per object and fill)
  u32 edgeShifted = 0;   // edge-path draws of moved edges from their kept vertex sets
  u32 masks = 0;         // mask layers begun
  u32 maskMeshes = 0;    // mask-layer meshes built
  u32 maskMoved = 0;     // mask-layer meshes moved with their edges
  u32 masked = 0;        // objects drawn inside a mask layer
  u32 unmasked = 0;      // objects a mask could not mask (unusable or nested too deep)
  u32 failed = 0;        // subtrees whose drawing failed
  u32 tooDeep = 0;       // subtrees below the depth limit, not drawn
  u32 drawnSprites = 0;  // objects drawn from what scripts drew into them
  u32 drawnFills = 0;    // their fills and strokes drawn as meshes
  u32 staticTexts = 0;   // static text objects drawn from their glyphs' render data
  u32 textFills = 0;     // their fills drawn as meshes
  u32 culled = 0;        // objects inside a mask layer not drawn: wholly outside the mask's bounds
  u32 offStage = 0;      // objects not drawn: wholly outside the renderer's visible area
  u32 lastDraws = 0;     // host draws of the last frame
  u32 lastVertices = 0;  // vertices they sent
  u32 textFields = 0;      // edit texts drawn
  u32 textLines = 0;       // their lines drawn
  u32 lastTextFields = 0;  // of the last frame (textFrame)
  u32 lastTextLines = 0;
  u32 textFrame = 0;
  u32 outlineFields = 0;  // edit texts drawn from their glyph outlines (render lists)
  u32 outlineFills = 0;   // their fills drawn as meshes
  MeshDrawCounts meshes;
  ShapeFillCounts fills;
};

// What a caller of the walk that takes host text hands it: edit texts of a movie with device
// fonts then draw themselves through the host onto the surface, each clipped to the bounds
// of the masks set on its ancestors (pixels). The walk notes what went there.
struct TextBatch {
  BitmapSurface* surface = nullptr;
  u32 fields = 0;     // fields drawn through the host
  u32 maskEdges = 0;  // mask edges (masks and their children) those fields were clipped by
  Rect clip;          // the last field's clip (empty: none)
};

class RenderTraversal {
 public:
  static constexpr u32 kMaxDepth = 1024;
  static constexpr u32 kMaxMaskLevels = 127;  // the renderer's stencil references
  static constexpr s32 kMeshLimit = 40960;    // device units
  static constexpr u32 kIdleFrames = 120;     // an undrawn shape's meshes go after this

  RenderTraversal();
  ~RenderTraversal();
  RenderTraversal(const RenderTraversal&) = delete;
  RenderTraversal& operator=(const RenderTraversal&) = delete;

  // One frame: the renderer's frame and the draw state reset, the walk over root's
  // children, the host frame's end. A failed subtree ends that subtree only. While the
  // renderer is bound to a surface, its clip is the visible area: content wholly outside it
  // is not drawn. With a text batch, edit texts may draw themselves through the host; the
  // siblings a clip-depth mask masks never do.
  void RenderFrame(SpanRenderer& renderer, RenderDevice& device, const DisplayObject& root, u32 subpixel,
                   TextBatch* batch = nullptr);
  // Frees every cached mesh (their vertex sets through the host of the last frame).
  void Release();

  const TraversalCounts& Counts() const { return m_Counts; }
  // The mesh cache of a shape character (its render helper), when it has one.
  ShapeMeshCache* FindCache(const Character* shape) const;
  // Evicts and destroys the character's render helper (its vertex sets go through the host
  // of the last frame); nothing when it has none.
  void ReleaseCharacterHelper(const Character* shape);

 private:
  struct Frame;
  // Draws the object and its subtree; nodes is the parent's count of objects counted when
  // empty, which the object's own and its subtree's add to.
  bool Render(Frame& frame, const DisplayObject& o, const ColorTransform& parent, u32 depth, u32 maskLevel,
              u32& nodes);
  bool DrawContent(Frame& frame, const DisplayObject& o, const ColorTransform& color);
  // The edit text drawn through the host into the text batch, clipped to its ancestors'
  // mask bounds; true when it drew itself.
  bool DrawDeviceTextField(Frame& frame, const DisplayObject& o);
  // Draws the object's shape through its character's render helper, the shape's mesh cache,
  // made on first use.
  bool CharacterHelper(Frame& frame, const DisplayObject& o);
  // What a script drew into a sprite, or a static text's glyphs: its render data (device
  // units) tessellated fill by fill into vertex sets drawn once and given back.
  bool DrawDrawing(Frame& frame, DisplayObject& o);
  // Edges (device units) tessellated fill by fill of the list into vertex sets drawn once and
  // given back; drawn counts the fills drawn.
  bool DrawFills(Frame& frame, Edge* edges, const SpanFill* fills, u32& drawn);
  // The edge path: the object's render data (device units), each fill's edges tessellated
  // into vertex sets kept while the edges stay the same (moved edges draw translated).
  bool DrawEdges(Frame& frame, const DisplayObject& o);
  // Draws the mask's layer mesh (its subtree's render data) as the mask definition, its
  // bounds (device units) into bounds; false when it masks nothing.
  bool DefineMask(Frame& frame, const DisplayObject& mask, Rect& bounds);
  static void SetBlend(Frame& frame, const DisplayObject& o);
  // Narrows the clip of what is drawn next to the bounds.
  void ClipTo(const Rect& bounds);
  bool CollectMask(MaskEdgeCollector& collector, const DisplayObject& o, u32 depth);
  void RenderChildren(Frame& frame, const DisplayObject& parent, const ColorTransform& color, u32 depth,
                      u32 maskLevel, u32& nodes);
  // A child with a clip depth: defines the mask and draws, masked, the siblings after it up
  // to that depth; answers the first sibling beyond it.
  const DisplayObject* RenderMaskLayer(Frame& frame, const DisplayObject& mask, const ColorTransform& color,
                                       u32 depth, u32 maskLevel, u32& nodes);
  void Age();

  struct EdgeMesh;
  struct MaskMesh;
  std::unordered_map<const Character*, std::unique_ptr<ShapeMeshCache>> m_Caches;
  std::deque<MeshBufferList> m_Transient;  // drawn sprites' vertex sets of the current frame
  std::unordered_map<const DisplayObject*, std::unique_ptr<EdgeMesh>> m_EdgeMeshes;
  std::unordered_map<const DisplayObject*, std::unique_ptr<MaskMesh>> m_MaskMeshes;
  const Character* m_LastShape = nullptr;  // the last shape drawn as a mesh and its cache
  ShapeMeshCache* m_LastCache = nullptr;
  ScratchArena m_Scratch;
  RenderContext m_Context;
  TraversalCounts m_Counts;
  u32 m_Frame = 0;
  Rect m_Clip;             // what a mask layer lets through (device units), while m_Clipped
  bool m_Clipped = false;
  Rect m_Visible;          // the renderer's visible area (device units), while m_HasVisible
  bool m_HasVisible = false;
  TextBatch* m_Batch = nullptr;  // of the frame, outside clip-depth mask layers
};

}  // namespace Wisp
