// Helpers that fill the device records (geometry bindings, render elements) from the
// renderer's own objects: geometry chunks and primitive ranges. They write into tables
// sized when the records were made and allocate nothing.
// Threads: the thread that draws, or code preparing draw items under the renderer lock.
#pragma once

#include "keel/core/types.h"

struct GRD_GeometryBinding;
struct GRD_RenderElement;
struct RX3_GeometryChunk;

// A renderer primitive kind as the device draws it.
struct RX3_DevicePrimitive {
  u32 code;            // device primitive code
  u32 count;           // primitives drawn for n indices or vertices
  bool clearsIndexed;  // kind 4: a plain triangle list, not indexed
};
// Kinds 0 (list, n / 3), 1 (code 4, n - 2), 2 (code 7, n - 2), 3 (code 2, n / 4); kind 4
// and above draw as a list (code 0, n / 3). Strips of fewer than three give 0.
RX3_DevicePrimitive RX3_GetDevicePrimitive(u32 kind, u32 n);

// Appends a primitive range for n indices from first, with no packets and value 1.0.
bool RX3_AddMaterialRange(GRD_GeometryBinding* binding, u32 first, u32 n, u32 kind);
// Sets the first index and primitive count of an existing range.
void RX3_SetRangeCount(GRD_GeometryBinding* binding, u32 rangeIndex, u32 first, u32 n, u32 kind);
// Appends a stream entry for the chunk (buffer, stride and word 0 without one).
bool RX3_AddStreamToElement(GRD_RenderElement* element, const RX3_GeometryChunk* chunk, u32 stride, u32 offset,
                            u8 enable, u8 value, u32 word);
// Re-points stream entry index to the chunk's buffer.
void RX3_SetElementStream(GRD_RenderElement* element, u32 index, const RX3_GeometryChunk* chunk, u32 word);
