// The binding through which a bitmap character's fills reach the host draw state: made on a
// fill's first draw and kept in the character. Applying it puts the bitmap's host texture
// (none while the host has made none from its pixels: the fill then draws in the constant
// colour alone) into the draw state's fill texture, the wrap mode of the fill type (types
// 0x41 and 0x43 clipped, 0x40 and 0x42 repeated), and the texture matrix that maps the
// shape's twips onto the bitmap (the fill's inverse matrix over the bitmap's size).
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

struct Character;
struct RenderContext;
struct StyleRecord;

class BitmapFillState {
 public:
  BitmapFillState(const RenderContext* context, const Character* bitmap) : m_Context(context), m_Bitmap(bitmap) {}

  // The state of the style's bitmap, made on first use; null for a style without a bitmap
  // character or on no memory.
  static BitmapFillState* Of(const StyleRecord& style, const RenderContext& context);
  // Sets the draw state of the context's render-node manager for the style (a bitmap fill of
  // this state's bitmap), with the texture matrix when asked; false without a node manager
  // or when the bitmap has no pixel store.
  bool Apply(const StyleRecord& style, bool withMatrix, const RenderContext& context);

  const Character* BitmapCharacter() const { return m_Bitmap; }
  // The fill record handed to the host: its bitmap the host texture (null while none).
  const Fill* HostFill() const { return &m_Fill; }

 private:
  const RenderContext* m_Context;
  const Character* m_Bitmap;
  Bitmap m_Texture{nullptr};
  Fill m_Fill{&m_Texture, nullptr};
};

}  // namespace Wisp
