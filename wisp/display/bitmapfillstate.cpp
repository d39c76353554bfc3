#include "wisp/render/bitmapfillstate.h"

#include <new>

#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/rendercontext.h"
#include "wisp/port/hostrender.h"
#include "wisp/render/drawstate.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {

void BitmapFillStateDeleter::operator()(BitmapFillState* state) const { delete state; }

BitmapFillState* BitmapFillState::Of(const StyleRecord& style, const RenderContext& context) {
  const Character* bitmap = style.bitmap;
  if (!bitmap || bitmap->kind != Character::kBitmap) return nullptr;
  if (!bitmap->fillState) bitmap->fillState.reset(new (std::nothrow) BitmapFillState(&context, bitmap));
  return bitmap->fillState.get();
}

bool BitmapFillState::Apply(const StyleRecord& style, bool withMatrix, const RenderContext& context) {
  RenderNodeManager* nodes = context.nodes;
  if (!nodes || !m_Bitmap) return false;
  // Pixels dropped while the bitmap was idle are made again (the character is the movie's;
  // the walk only sees it as const).
  if (!m_Bitmap->store && m_Bitmap->root) m_Bitmap->root->PrepareHostBitmap(const_cast<Character*>(m_Bitmap));
  const BitmapStore* store = m_Bitmap->store.get();
  if (!store) return false;
  m_Context = &context;
  // The host's texture of the pixels, when it has made one (its handle is the texture the
  // host binds); without one the fill draws in the constant colour.
  m_Texture.texture = static_cast<RX3_Texture*>(store->hostTexture);
  DrawState& state = nodes->drawState;
  Core::SetDrawTexture(&state, &m_Fill, 0);
  // Fill types 0x41 and 0x43 clip the bitmap at its edges (the host's wrap mode 1 clamps);
  // 0x40 and 0x42 repeat it.
  const u8 clamp = (style.fillType & 1) ? 1 : 0;
  if (state.filtering != clamp) {
    state.filtering = clamp;
    state.dirty |= DrawState::kDirtyFiltering;
  }
  // The texture's own colours are drawn: the constant colour only carries the transform.
  state.SetBaseColor(0xFFFFFFFF);
  const Matrix& m = style.bitmapMatrix;
  const double a = m.a / 65536.0, b = m.b / 65536.0, c = m.c / 65536.0, d = m.d / 65536.0;
  const double det = a * d - b * c;
  if (withMatrix && context.host && store->width && store->height && det != 0) {
    // Shape twips to the bitmap's pixels (the fill's inverse matrix, in floating point: a
    // 16.16 inverse of 20 twips a pixel is off by a pixel's fraction), then onto 0 .. 1.
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    const double u = 1.0 / store->width, v = 1.0 / store->height;
    HostApi::SelectMatrixStack(context.host, 1);
    HostApi::LoadMatrix(context.host, static_cast<f32>(ia * u), static_cast<f32>(ib * v), static_cast<f32>(ic * u),
                        static_cast<f32>(id * v), static_cast<f32>(-(ia * m.tx + ic * m.ty) * u),
                        static_cast<f32>(-(ib * m.tx + id * m.ty) * v));
    HostApi::SelectMatrixStack(context.host, 0);
  }
  return true;
}

}  // namespace Wisp
