// Script bitmaps (native class 1100, "flash.display.BitmapData"): a record of 32-bit
// pixels behind an object of kind 0x22, shared by counts with the bitmap fills that draw
// it, with the display objects that use it listening for changed pixels. Pixels are
// 0xAARRGGBB words (premultiplied on a transparent bitmap) in a BitmapSurface; sides run
// from 1 to 2880. The natives read their arguments, clip through the surface's pixel
// operations and report the changed area; draw renders a bitmap or a display object into
// the pixels with a span renderer of its own.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/core/bitmapsurface.h"
#include "wisp/core/geometry.h"
#include "wisp/core/value.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {

class Context;
class DisplayObject;
class Player;

// A bitmap character's pixels as its loader decoded them: format 5 (32-bit 0xAARRGGBB
// words, premultiplied), 3 (8-bit indices into a table of 0xAARRGGBB colours) or 4
// (16-bit 5-6-5, little-endian).
struct DecodedBitmap {
  u8 format = 5;
  bool hasAlpha = false;
  s32 width = 0;
  s32 height = 0;
  s32 stride = 0;        // bytes per row of data
  const u8* data = nullptr;
  u32 dataSize = 0;      // bytes readable at data
  const u32* colours = nullptr;
  u32 colourCount = 0;
};

struct BitmapData {
  // The object kind of a script bitmap (0x21 is the super object's).
  static constexpr u32 kObjectKind = 0x22;
  static constexpr s32 kMaxSide = 2880;
  static constexpr u32 kFirstListeners = 31;

  Context* context = nullptr;
  BitmapSurface* surface = nullptr;  // null after dispose or a failed construction
  u32 hostImage = 0;
  std::string hostImageName;
  DisplayObject** listeners = nullptr;
  u32 listenerCount = 0;
  u32 listenerCapacity = 0;
  s32 references = 1;
  u8 transparent = 0;
  u8 sampling = 0;
  SurfaceRect lastChange = SurfaceRect::Empty();  // the area the last draw reported

  // A record of the size filled with the colour (unpremultiplied 0xAARRGGBB; alpha 255 on
  // an opaque bitmap); without a surface when a side is outside 1..2880 or memory runs
  // out. Null only when the record itself cannot be had.
  static BitmapData* Create(Context* context, s32 width, s32 height, bool transparent, u32 colour);
  // A record over the decoded pixels (white where rows are missing); null when it cannot
  // be made. 8-bit indices past the colour count read transparent black.
  static BitmapData* CreateFromDecoded(Context* context, const DecodedBitmap& decoded);
  // A record with a copy of the source's pixels (without a surface when the source has none).
  static BitmapData* CreateClone(Context* context, const BitmapData& source);

  bool IsValid() const;
  s32 Width() const { return surface ? surface->Width() : 0; }
  s32 Height() const { return surface ? surface->Height() : 0; }
  // Frees the pixels and the surface (after telling the listeners); the record stays.
  void Dispose();
  // Listeners: display objects invalidated when pixels change. The list grows as needed.
  bool AddListener(DisplayObject* listener);
  void RemoveListener(DisplayObject* listener);
  void NotifyChanged(const SurfaceRect& changed);
  // Drops the listener and one count; at 0 everything goes.
  void Release(DisplayObject* listener);
  // The finalizer of a script bitmap: the object's count on its record (its user data)
  // dropped without a listener; nothing for null.
  static void NativeDestructor(ScriptObject* object, void* data);

  // Draws the source bitmap under the matrix (16.16, translation in twips) into the clip
  // rectangle (pixels); the changed area is reported. 0.
  s32 DrawBitmap(const BitmapData& source, const Matrix& matrix, const SurfaceRect& clip, bool smoothing);
  // Draws the display object and its children without the object's own placement and
  // colour transform, placed by the matrix alone; 0, or -2 when the renderer cannot be had.
  s32 DrawDisplayObject(DisplayObject& object, const Matrix& matrix, const SurfaceRect& clip);
};

// The bitmap a shape fill draws when it is given a script bitmap: a count on the record,
// the owner registered as a listener, the span renderer's view of the pixels and the
// matrix from pixels to twips. The drawing methods' bitmap fill calls Init with the
// record of its argument (GetBitmapData) and its own display object.
struct BitmapFill {
  SurfaceRect dirty = SurfaceRect::Empty();
  BitmapRecord character;
  Matrix matrix;
  BitmapData* bitmap = nullptr;
  DisplayObject* owner = nullptr;
  u32 kind = 2;
  u8 flag = 0;

  // False for a null bitmap.
  bool Init(BitmapData* bitmap, DisplayObject* owner);
  // The character part as the bitmap's pixels are now: null once the bitmap is disposed
  // (its pixels gone), so a fill never reads freed pixels.
  const BitmapRecord* Character();
  void SetOwner(DisplayObject* owner);
  void Release();
};

// The four corners' sides that are not horizontal as downward edges of the fill (kind 1,
// fill0 the given index), linked in order into the buffer; their number.
u32 MakeQuadEdges(const Point corners[4], u16 fill, Edge edges[4]);

// The record behind a script value: an object of kind 0x22 gives its user data; anything
// else null.
BitmapData* GetBitmapData(const Value& value);

namespace BitmapDataClass {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
}  // namespace BitmapDataClass

}  // namespace Wisp
