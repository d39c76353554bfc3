/*
 * Sorts edges into mask layers and turns a layer into host meshes. AddEdge looks up the layer of
 * each fill through m_Find and links the edge, or a heap copy for a second layer, into that
 * layer's sweep list. MaskLayerMesh::Build then works on private copies of the list, tessellates
 * them by non-zero winding and keeps the vertex sets for Draw. The collector has to outlive the
 * use of its layers' lists, since its destructor frees the copies linked into them.
 */
#include "wisp/display/maskedges.h"

#include <algorithm>

#include "wisp/display/rendercontext.h"
#include "wisp/display/tessellator.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostrender.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

MaskEdgeCollector::MaskEdgeCollector(const RenderContext& context, HeapOwner* heap, FindLayer find, void* user)
    : m_Heap(heap), m_Find(find), m_User(user), m_RangeTop(context.clipTop), m_RangeBottom(context.clipBottom) {}

MaskEdgeCollector::~MaskEdgeCollector() {
  while (m_Copies) {
    Edge* next = m_Copies->next;
    MemFree(m_Copies);
    m_Copies = next;
  }
}

// Edges go on the front of the list while sides grows at the back, so the two must change
// together: after three calls the head of the list belongs to sides[2]. Build relies on this.
void MaskEdgeCollector::Add(MaskLayer* layer, Edge* edge, u8 side) {
  layer->sides.push_back(side);
  edge->sweep = layer->edges;
  edge->stepper = nullptr;
  layer->edges = edge;
  ++layer->count;
  if (layer->listed) return;
  // Listed by depth, after the layers of smaller depth.
  MaskLayer** at = &m_Layers;
  while (*at && (*at)->depth <= layer->depth) at = &(*at)->next;
  layer->next = *at;
  *at = layer;
  layer->listed = true;
}

bool MaskEdgeCollector::AddEdge(Edge* edge) {
  if (edge->y0 == edge->y1) return true;
  if (edge->y1 < m_RangeTop || edge->y0 > m_RangeBottom) return true;
  if (edge->kind != 2 && edge->fill0 == edge->fill1) return true;
  MaskLayer* layers[2] = {nullptr, nullptr};
  const u16 fills[2] = {edge->fill0, edge->fill1};
  for (u32 i = 0; i < 2; ++i) {
    if (!fills[i]) continue;
    // Both layers are looked up before anything is linked, so an unknown fill leaves the lists and
    // the extent as they were.
    layers[i] = m_Find(m_User, fills[i]);
    if (!layers[i]) return false;
  }
  // One layer on both sides: inside on either side, so no boundary of that layer.
  if (layers[0] == layers[1] && edge->kind != 2) return true;
  m_Top = std::min(m_Top, edge->y0);
  m_Bottom = std::max(m_Bottom, edge->y1);
  bool placed = false;
  for (u32 side = 0; side < 2; ++side) {
    MaskLayer* layer = layers[side];
    if (!layer) continue;
    Edge* e = edge;
    // An edge has one sweep link and can sit in one list, so the second layer gets a copy, chained
    // through next for the destructor.
    if (placed) {
      e = static_cast<Edge*>(MemAlloc(&m_Heap, nullptr, sizeof(Edge), 0, 0));
      if (!e) return false;
      *e = *edge;
      e->ownBlock = 0;
      e->copied = 1;
      e->next = m_Copies;
      m_Copies = e;
    }
    Add(layer, e, static_cast<u8>(side));
    placed = true;
  }
  if (layers[0] && layers[1] && layers[0] != layers[1]) {
    layers[0]->shared = layers[1]->shared = true;
    m_Overlap = true;
  }
  ++m_Count;
  return true;
}

bool MaskLayerMesh::Build(const RenderContext& context, MaskLayer& layer, const Rect& clip) {
  Release();
  m_X = m_Y = 0;
  m_Bounds = clip;
  if (!context.scratch) return false;
  std::vector<Edge> copies;
  copies.reserve(layer.count);
  for (const Edge* e = layer.edges; e; e = e->sweep) copies.push_back(*e);
  if (copies.size() != layer.sides.size()) return false;
  Edge* sweep = nullptr;
  for (size_t i = 0; i < copies.size(); ++i) {
    Edge& e = copies[i];
    const s8 winding = static_cast<s8>(e.direction) < 0 ? -1 : 1;
    // The copies run from the last edge added to the first, so the index into sides is turned
    // round. A winding of 1 stays 1 on side 1 and becomes -1 on side 0.
    e.direction = static_cast<u8>(layer.sides[copies.size() - 1 - i] ? winding : -winding);
    e.kind = 2;
    e.next = nullptr;
    e.stepper = nullptr;
    e.sweep = sweep;
    sweep = &e;
  }
  // Strips and row mask lie in the scratch arena, so the mark is released only after
  // BuildFromStrips has read them.
  const ScratchArena::Mark mark = context.scratch->GetMark();
  Tessellator tessellator(&context, context.scratch);
  // Stencil fills (kind 3) carry no edge coverage.
  MeshStrip* strips = MeshBufferList::Tessellate(context, tessellator, sweep, 3);
  bool ok = true;
  if (strips) {
    RowMask rows;
    ok = !layer.shared || BuildRowMask(&strips, 1, *context.scratch, rows);
    ok = ok && m_List.BuildFromStrips(context, nullptr, strips, layer.shared ? &rows : nullptr, 3);
  }
  tessellator.Reset();
  context.scratch->Release(mark);
  // A failed sweep also answers no strips: a mesh without vertex sets is not kept.
  if (!m_List.first) ok = false;
  if (!ok) Release();
  return ok;
}

bool MaskLayerMesh::Draw() const {
  MovieHost* host = m_List.context ? m_List.context->host : nullptr;
  if (!m_List.first || !host) return true;
  HostApi::SelectMatrixStack(host, 0);
  HostApi::PushMatrix(host);
  if (m_X != 0 || m_Y != 0) HostApi::Translate(host, m_X, m_Y, 0);
  const bool ok = m_List.Draw();
  HostApi::PopMatrix(host);
  return ok;
}

bool MaskLayerMesh::InsideClip(const Rect& clip) const {
  return m_Bounds.xmin >= clip.xmin && m_Bounds.xmax <= clip.xmax && m_Bounds.ymin >= clip.ymin &&
         m_Bounds.ymax <= clip.ymax;
}

void MaskLayerMesh::Release() { m_List.Release(); }

}  // namespace Wisp
