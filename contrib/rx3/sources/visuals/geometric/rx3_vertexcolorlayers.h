// Vertex-colour layers of a geometric visual: per-point RGBA colours with a blend towards
// mid grey, and the device stream of one colour per vertex built from them. The table
// keeps its layers in order and three direct entries for the layer ids 0, 1 and 2 (the
// vertex format's colour slots).
// Threads: changed with the visual, under the renderer lock or on the drawing thread.
#pragma once

#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"

struct RX3_GeometryChunk;

class RX3_VertexColorLayer {
 public:
  static constexpr u8 kNoId = 255;
  // The colour a vertex gets when its layer or its point's colour is missing.
  static constexpr u32 kDefaultColor = 0x80808080u;

  RX3_VertexColorLayer() = default;
  // Releases the stream and the colours.
  ~RX3_VertexColorLayer();
  RX3_VertexColorLayer(const RX3_VertexColorLayer&) = delete;
  RX3_VertexColorLayer& operator=(const RX3_VertexColorLayer&) = delete;

  // Reallocates the colours to n entries (kept up to the smaller count, new ones zero).
  // False when the memory cannot be had (the old colours stay).
  bool SetColorCount(u32 n);
  // Each channel moved from 128 towards the stored one by the blend, rounded and clamped;
  // the default colour for a point past the colours.
  u32 GetBlendedColor(u32 point) const;
  // Makes the chunk "Internal/VCLayer" of one colour per vertex: the blended colour of the
  // point the map names (the default colour for a point past the colours). Keeps and
  // answers it; null when no chunk can be made or locked.
  RX3_GeometryChunk* BuildStream(u32 vertexCount, const u16* vertexPointMap);
  void ReleaseStream();

  RX3_GeometryChunk* stream = nullptr;
  u32* colors = nullptr;
  u32 colorCount = 0;
  f32 blend = 1.0f;
  u8 id = kNoId;
};

class RX3_VertexColorLayers {
 public:
  static constexpr u32 kDirectIds = 3;

  RX3_VertexColorLayers() = default;
  ~RX3_VertexColorLayers() { RemoveAll(); }
  RX3_VertexColorLayers(const RX3_VertexColorLayers&) = delete;
  RX3_VertexColorLayers& operator=(const RX3_VertexColorLayers&) = delete;

  // Appends a layer of n colours equal to fill with blend 1.0 and gives it the id; null
  // when memory runs out.
  RX3_VertexColorLayer* AddLayer(u32 n, u32 id, u32 fill);
  // The layer at index takes the id: a layer holding the id through a direct entry loses
  // it, a direct entry naming this layer is cleared, and ids 0 to 2 set their direct entry.
  void AssignId(u32 index, u32 id);
  // Sets the direct entries again from the layers' ids (the first layer of each id wins).
  void RebuildDirectEntries();
  // Removes the layers from the last to the first, releasing streams and colours.
  void RemoveAll();
  // Releases every layer's device stream (the colours stay).
  void ReleaseStreams();

  u32 GetCount() const { return m_Layers.Count(); }
  RX3_VertexColorLayer* GetAt(u32 index) const {
    return index < m_Layers.Count() ? static_cast<RX3_VertexColorLayer*>(m_Layers[index]) : nullptr;
  }
  // The layer with the id: ids 0 to 2 through the direct entries, others by search.
  RX3_VertexColorLayer* Find(u32 id) const;
  RX3_VertexColorLayer* GetDirect(u32 id) const { return id < kDirectIds ? m_Direct[id] : nullptr; }

 private:
  PointerArray m_Layers;
  RX3_VertexColorLayer* m_Direct[kDirectIds] = {};
};
