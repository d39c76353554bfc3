/*
 * Translates the renderer's primitive kinds into device codes and counts, then hands them, or a
 * chunk's buffer, to the tables of a binding or element. Both range functions take their count
 * from the same table. A null binding or element is ignored or answered with false.
 */
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"

RX3_DevicePrimitive RX3_GetDevicePrimitive(u32 kind, u32 n) {
  switch (kind) {
    case 1:
      // Below three the unsigned n - 2 must not be used: n = 1 would wrap to 4294967295.
      return {4, n < 3 ? 0 : n - 2, false};
    case 2:
      return {7, n < 3 ? 0 : n - 2, false};
    case 3:
      return {2, n / 4, false};
    case 0:
      return {0, n / 3, false};
    default:
      return {0, n / 3, true};
  }
}

bool RX3_AddMaterialRange(GRD_GeometryBinding* binding, u32 first, u32 n, u32 kind) {
  if (!binding) return false;
  const RX3_DevicePrimitive p = RX3_GetDevicePrimitive(kind, n);
  return binding->AddRange(first, p.count, p.code, 0, 0, !p.clearsIndexed, false, 1.0f);
}

void RX3_SetRangeCount(GRD_GeometryBinding* binding, u32 rangeIndex, u32 first, u32 n, u32 kind) {
  // The code is not passed on, so a kind with another code changes the count alone.
  if (binding) binding->SetRangeDraw(rangeIndex, first, RX3_GetDevicePrimitive(kind, n).count);
}

bool RX3_AddStreamToElement(GRD_RenderElement* element, const RX3_GeometryChunk* chunk, u32 stride, u32 offset,
                            u8 enable, u8 value, u32 word) {
  if (!element) return false;
  if (!chunk) return element->AddStream(nullptr, 0, offset, enable, value, 0);
  return element->AddStream(chunk->buffer, stride, offset, enable, value, word);
}

void RX3_SetElementStream(GRD_RenderElement* element, u32 index, const RX3_GeometryChunk* chunk, u32 word) {
  if (element && chunk) element->SetStreamChunk(index, chunk->buffer, chunk->offset, word);
}
