/*
 * Keeps per-point colours on the processor side and turns them into one device colour per vertex.
 * AddLayer creates a filled layer and registers its id, and BuildStream later blends the colours
 * through a vertex-to-point map into a new chunk. A stream is a snapshot: changing colours, their
 * count or the blend does not touch it until BuildStream runs again. Layers are owned by the
 * table, while the direct entries only point at them and must be cleared or reset whenever a layer
 * goes or changes its id.
 */
#include "contrib/rx3/sources/visuals/geometric/rx3_vertexcolorlayers.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/memory/allocator.h"

RX3_VertexColorLayer::~RX3_VertexColorLayer() {
  ReleaseStream();
  if (colors) mem::AllocatorFree(colors);
}

// The new array is filled before the old one is freed, so a failed allocation loses nothing. A
// count of 0 leaves a null pointer.
bool RX3_VertexColorLayer::SetColorCount(u32 n) {
  if (n == colorCount) return true;
  u32* fresh = nullptr;
  if (n) {
    fresh = static_cast<u32*>(mem::AllocatorAlloc(n * 4u, 16));
    if (!fresh) return false;
    const u32 kept = n < colorCount ? n : colorCount;
    if (kept) std::memcpy(fresh, colors, kept * 4u);
    if (n > kept) std::memset(fresh + kept, 0, (n - kept) * 4u);
  }
  if (colors) mem::AllocatorFree(colors);
  colors = fresh;
  colorCount = n;
  return true;
}

// A channel of 228 with blend 0.5 gives 128 + 50 + 0.5 = 178.5, cut to 178. The clamp matters for
// blends above 1: channel 255 with blend 2 would reach 382.
u32 RX3_VertexColorLayer::GetBlendedColor(u32 point) const {
  if (!colors || point >= colorCount) return kDefaultColor;
  const u32 c = colors[point];
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const f32 channel = static_cast<f32>((c >> shift) & 0xFF);
    f32 v = 128.0f + blend * (channel - 128.0f) + 0.5f;
    if (v < 0.0f) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    out |= (static_cast<u32>(v) & 0xFF) << shift;
  }
  return out;
}

// The old stream goes first, so after a failure or for 0 vertices the layer has none. Without a
// map, each vertex gets the default colour.
RX3_GeometryChunk* RX3_VertexColorLayer::BuildStream(u32 vertexCount, const u16* vertexPointMap) {
  ReleaseStream();
  if (!vertexCount) return nullptr;
  RX3_GeometryChunk* chunk = RX3_DynamicBuffer::CreateStaticChunk(vertexCount * 4u, "Internal/VCLayer", false);
  if (!chunk) return nullptr;
  auto* out = static_cast<u32*>(RX3_DynamicBuffer::LockChunkStatic(chunk));
  if (!out) {
    RX3_DynamicBuffer::FreeStaticChunk(chunk);
    return nullptr;
  }
  for (u32 v = 0; v < vertexCount; ++v)
    out[v] = vertexPointMap ? GetBlendedColor(vertexPointMap[v]) : kDefaultColor;
  RX3_DynamicBuffer::UnlockChunk(chunk);
  stream = chunk;
  return chunk;
}

void RX3_VertexColorLayer::ReleaseStream() {
  if (stream) RX3_DynamicBuffer::FreeStaticChunk(stream);
  stream = nullptr;
}

RX3_VertexColorLayer* RX3_VertexColorLayers::AddLayer(u32 n, u32 id, u32 fill) {
  void* block = mem::AllocatorAlloc(sizeof(RX3_VertexColorLayer), 16);
  if (!block) return nullptr;
  auto* layer = new (block) RX3_VertexColorLayer();
  // The layer was built by placement new, so undoing it takes an explicit destructor call and then
  // the allocator's free.
  if (!layer->SetColorCount(n) || !m_Layers.Append(layer)) {
    layer->~RX3_VertexColorLayer();
    mem::AllocatorFree(block);
    return nullptr;
  }
  for (u32 i = 0; i < n; ++i) layer->colors[i] = fill;
  AssignId(m_Layers.Count() - 1, id);
  return layer;
}

void RX3_VertexColorLayers::AssignId(u32 index, u32 id) {
  RX3_VertexColorLayer* layer = GetAt(index);
  if (!layer) return;
  if (id < kDirectIds && m_Direct[id] && m_Direct[id] != layer) {
    m_Direct[id]->id = RX3_VertexColorLayer::kNoId;
    m_Direct[id] = nullptr;
  }
  // Clears the layer's former slot: when a layer moves from id 0 to 2, looking up 0 must no longer
  // find it.
  for (RX3_VertexColorLayer*& entry : m_Direct)
    if (entry == layer) entry = nullptr;
  layer->id = static_cast<u8>(id);
  if (id < kDirectIds) m_Direct[id] = layer;
}

void RX3_VertexColorLayers::RebuildDirectEntries() {
  for (RX3_VertexColorLayer*& entry : m_Direct) entry = nullptr;
  for (u32 i = 0; i < m_Layers.Count(); ++i) {
    RX3_VertexColorLayer* layer = GetAt(i);
    // A later layer with the same id keeps that id but is not reachable through the direct entry.
    if (layer->id < kDirectIds && !m_Direct[layer->id]) m_Direct[layer->id] = layer;
  }
}

void RX3_VertexColorLayers::RemoveAll() {
  for (u32 i = m_Layers.Count(); i-- > 0;) {
    auto* layer = static_cast<RX3_VertexColorLayer*>(m_Layers[i]);
    layer->~RX3_VertexColorLayer();
    mem::AllocatorFree(layer);
  }
  m_Layers.Free();
  for (RX3_VertexColorLayer*& entry : m_Direct) entry = nullptr;
}

void RX3_VertexColorLayers::ReleaseStreams() {
  for (u32 i = 0; i < m_Layers.Count(); ++i) GetAt(i)->ReleaseStream();
}

RX3_VertexColorLayer* RX3_VertexColorLayers::Find(u32 id) const {
  if (id < kDirectIds) return m_Direct[id];
  for (u32 i = 0; i < m_Layers.Count(); ++i)
    if (GetAt(i)->id == id) return GetAt(i);
  return nullptr;
}

// ---- the layer pair extension ----

// A scene object's layer pair (declared with the object extensions) keeps its layers within
// the layers of the object's geometric visual.
void RX3_VertexColorLayerPair::PostLoad(RX3_SceneObject* object) {
  RX3_Visual* visual = object ? object->GetVisual() : nullptr;
  RX3_geometric* geometric = visual ? visual->GetGeometricFor(object) : nullptr;
  if (!geometric) return;
  // Caps at the count itself: with 2 layers, a firstLayer of 5 becomes 2, for which GetAt answers
  // null.
  const s32 n = static_cast<s32>(geometric->GetVertexColorLayers()->GetCount());
  if (firstLayer > n) firstLayer = n;
  if (secondLayer > n) secondLayer = n;
}
