// Helpers that fill the device records (geometry bindings, render elements) from the
// renderer's own objects: geometry chunks and primitive ranges. They write into tables
// sized when the records were made and allocate nothing.
// Threads: the thread that draws, or code preparing draw items under the renderer lock.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_Material;
class RX3_SceneObject;
class RX3_MaterialSet;
class RX3_Texture;
struct GRD_DrawPacket;
struct GRD_GeometryBinding;
struct GRD_RenderElement;
struct RX3_GeometricElement;
struct RX3_GeometryChunk;
class RX3_VertexFormat;

// A renderer primitive kind as the device draws it.
struct RX3_DevicePrimitive {
  u32 code;            // device primitive code
  u32 count;           // primitives drawn for n indices or vertices
  bool clearsIndexed;  // kind 4: a plain triangle list, not indexed
};
// Kinds 0 (list, n / 3), 1 (code 4, n - 2), 2 (code 7, n - 2), 3 (code 2, n / 4); kind 4
// and above draw as a list (code 0, n / 3). Strips of fewer than three give 0.
RX3_DevicePrimitive RX3_GetDevicePrimitive(u32 kind, u32 n);

// A material set's links are the draw packets of its materials, each with the flags word
// of its material as pass mask, in material and slot order (at most 100).
// Appends the set's material entry to the element, a packet group {link count, batch word,
// value}, then one packet entry per link. Without a set: a group {0, 0, 1.0} and no links.
// False when a table of the element is full (what fitted stays).
bool RX3_AddMaterialToElement(GRD_RenderElement* element, RX3_MaterialSet* set);
// Appends a primitive range for n indices from first: primitive code and count from the
// table, the set's link count, batch word and value, indexed unless kind 4, never-opaque
// from the set's flag 0x80; then one packet entry per link. Without a set: no links, batch
// word 0 and value 1.0. False when the range or a link does not fit.
bool RX3_AddMaterialRange(GRD_GeometryBinding* binding, u32 first, u32 n, u32 kind, RX3_MaterialSet* set = nullptr);
// Sets the binding's single primitive from the table.
void RX3_SetBindingPrimitive(GRD_GeometryBinding* binding, u32 first, u32 n, u32 kind);
// Sets the first index and primitive count of an existing range.
void RX3_SetRangeCount(GRD_GeometryBinding* binding, u32 rangeIndex, u32 first, u32 n, u32 kind);
// Appends a stream entry for the chunk (buffer, stride and word 0 without one).
bool RX3_AddStreamToElement(GRD_RenderElement* element, const RX3_GeometryChunk* chunk, u32 stride, u32 offset,
                            u8 enable, u8 value, u32 word);
// Re-points stream entry index to the chunk's buffer.
void RX3_SetElementStream(GRD_RenderElement* element, u32 index, const RX3_GeometryChunk* chunk, u32 word);
// Points the element at the geometric element's declarations (normal and depth-only) and
// copies its vertex-format flags; flags with any of 0x41008 add the renderer's USE_RLI1
// bits, any of 0xA000 its USE_RLI2 bits, to the element's two vertex shader-key words.
void RX3_BindGeometricElement(GRD_RenderElement* element, const RX3_GeometricElement* geometric);
// The same from a vertex format: its full and position-only declarations and its flags.
void RX3_BindGeometricElement(GRD_RenderElement* element, const RX3_VertexFormat* format);

// Writes the material's alpha-test block (defaults {0.5, no texture, 1.0}) into the
// packet's mask fields, enables the packet unless the material is hidden, adds the
// pass-mask record of the material's tag (none for tag 0xFFFF) and stamps the material
// with the renderer's frame counter.
void RX3_ApplyMaterialBlend(GRD_DrawPacket* packet, RX3_Material* material);
// Fills texture entry index of the packet (stage index) from the texture, raising the used
// count to index + 1 when lower. Nothing at or past the packet's texture capacity.
void RX3_FillPacketSampler(GRD_DrawPacket* packet, const RX3_Texture* texture, u32 index);

// Fills the per-object part of an element from the scene object: the fade factor (render
// mask bit 8: 1 - min(0.05 x, 0.999), x the object's fade distance or, when 0, the current
// view's), the transform with instance colour and extra, instance scale, pass mask,
// effective render mask, range mask, the bounding volume's world centre with the context
// word, and the three colours.
void RX3_FillObjectElement(GRD_RenderElement* element, const RX3_SceneObject* object, u32 context);

// The per-pass view constants the passes upload, refreshed from the renderer's current
// matrices and state. Matrices keep the engine's row-vector layout; "T" ones are transposed.
struct RX3_PassViewConstants {
  static constexpr u32 kRenderFlag0 = 0x1;         // the renderer's render-flag bit 0
  static constexpr u32 kForwardLighting = 0x1000;  // the renderer lights forward
  u32 frame;
  u32 unused[3];
  mth::Matrix44 projection;
  mth::Matrix44 projectionT;
  mth::Matrix44 viewProjectionT;  // (view x projection) transposed
  mth::Matrix44 view;
  mth::Matrix44 viewT;
  mth::Matrix44 camera;  // the inverse view: the camera's world matrix
  u32 flags;
  u32 viewWord;        // the current view record's render flags (0 outside a view)
  u32 defineWords[4];  // the pass define words: vertex low, high, pixel low, high
  u32 screen[2];       // the current view's viewport width and height (0 outside a view)
};
// Nothing without a renderer.
void RX3_FillPassViewConstants(RX3_PassViewConstants* block);
