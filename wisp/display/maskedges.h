// The edges of mask layers and the meshes drawn from them. The collector sorts edges (in
// device units) into the layers their fills belong to: each layer keeps its edges as a
// sweep list for the tessellator, an edge wanted by a second layer is copied, and layers
// are listed by depth. A mask-layer mesh is one layer tessellated and emitted into host
// vertex sets, drawn translated (moved with its layer) and reused while it lies inside
// the clip it was made for.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/display/trapezoidemitter.h"

namespace Wisp {

struct Edge;
struct HeapOwner;
struct RenderContext;

struct MaskLayer {
  s32 depth = 0;
  Edge* edges = nullptr;  // linked through `sweep`
  u32 count = 0;
  // Per edge, in the order they were added (the list's reverse): 1 when the layer lies on
  // the edge's second-fill side.
  std::vector<u8> sides;
  bool shared = false;  // some edge separates this layer from another
  bool listed = false;
  MaskLayer* next = nullptr;  // the collector's list, by depth
};

class MaskEdgeCollector {
 public:
  // The layer a fill id belongs to (null: none).
  using FindLayer = MaskLayer* (*)(void* user, u16 fill);

  // Rows from the context's clip; the extent starts empty.
  MaskEdgeCollector(const RenderContext& context, HeapOwner* heap, FindLayer find, void* user);
  // Frees the copies it made.
  ~MaskEdgeCollector();
  MaskEdgeCollector(const MaskEdgeCollector&) = delete;
  MaskEdgeCollector& operator=(const MaskEdgeCollector&) = delete;

  // Adds the edge to the layers of its fills. Horizontal edges, edges outside the rows and
  // (but for non-zero strokes) edges with one fill on both sides are left out. False when
  // a fill has no layer or a copy cannot be had.
  bool AddEdge(Edge* edge);

  MaskLayer* Layers() const { return m_Layers; }
  s32 Top() const { return m_Top; }
  s32 Bottom() const { return m_Bottom; }
  u32 Count() const { return m_Count; }
  bool Overlap() const { return m_Overlap; }

 private:
  void Add(MaskLayer* layer, Edge* edge, u8 side);

  HeapOwner* m_Heap;
  FindLayer m_Find;
  void* m_User;
  MaskLayer* m_Layers = nullptr;
  Edge* m_Copies = nullptr;  // linked through `next`
  s32 m_RangeTop;
  s32 m_RangeBottom;
  s32 m_Top = 0x7FFFFFFF;
  s32 m_Bottom = -0x7FFFFFFF;
  u32 m_Count = 0;
  bool m_Overlap = false;
};

class MaskLayerMesh {
 public:
  ~MaskLayerMesh() { Release(); }

  // Tessellates the layer's edges and emits them (a layer sharing edges with another has
  // its trapezoids split at its own strip rows). The layer is the union of what its edges
  // bound: copies of them are swept by non-zero winding, each winding turned so that the
  // layer's side counts the same way. The bounds become the clip. False when a step fails
  // or no vertex set came out (nothing is kept).
  bool Build(const RenderContext& context, MaskLayer& layer, const Rect& clip);
  // One draw per vertex set at the stored translation; false when one fails.
  bool Draw() const;
  void Translate(f32 dx, f32 dy) {
    m_X += dx;
    m_Y += dy;
  }
  // Still usable under the clip: its bounds lie inside it.
  bool InsideClip(const Rect& clip) const;
  void Release();
  const MeshBufferList& List() const { return m_List; }

 private:
  MeshBufferList m_List;
  Rect m_Bounds;
  f32 m_X = 0;
  f32 m_Y = 0;
};

}  // namespace Wisp
