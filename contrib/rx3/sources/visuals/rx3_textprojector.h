// The text projector service ("textProjector::Interface"): renders a line or block of text
// with a bitmap font (a loaded texture that carries an RX3_Font) into a new texture and
// hands that texture to the projector service as an ordinary texture projector. Apart from
// rendering text it forwards projector calls.
//
// Threads: AddTextProjector renders on the calling thread (it locks the font texture's
// device texture) and queues the projector; the other operations only queue commands.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

class RX3_Texture;

// The caller's request: a projection descriptor whose texture key names the font texture
// (the service writes the rendered texture into it and scales its height by H / W), the
// text (bytes index the font's letters; "\n" breaks lines, "\t" jumps to the next multiple
// of 20 pixels) and the ARGB colour of the letters.
struct RX3_TextProjRequest {
  RX3_ProjDesc descriptor;
  const char* text = nullptr;
  u32 colour = 0xFFFFFFFFu;
};

// Where text is drawn: the block's top-left pixel, the row pitch in pixels and the
// block's size; nothing is written outside it.
struct RX3_TextBlock {
  u32* pixels;
  u32 pitch;
  u32 width;
  u32 height;
};

class RX3_TextProjectorManager : public com::Interface {
 public:
  COM_CLASS_BASICS(0)

  static constexpr u32 kTabStop = 20;     // pixels
  static constexpr u32 kLineSpacing = 3;  // pixels below each line
  static constexpr u32 kMinSide = 16;
  static constexpr u32 kMaxSide = 8192;

  struct TextSize {
    u16 width;
    u16 height;
  };
  // A letter's rectangle in font-texture pixels: x0, y0 and its size (advance, height).
  struct GlyphRect {
    s32 x0;
    s32 y0;
    u32 width;
    u32 height;
  };

  // Renders the text and queues the projector; the projector's identifier, or -1 when the
  // font key names no loaded texture with a font, the text needs a side above 8192 pixels
  // or there is no renderer or projector service (nothing is then made or queued). The rendered
  // texture goes to the projector, which gives it back when it is removed.
  s32 AddTextProjector(RX3_TextProjRequest* request);
  // Forwards to the projector service (the text is not rendered again).
  void RemoveProjector(s32 identifier, bool now);
  void UpdateProjector(s32 identifier, const RX3_ProjDesc& descriptor);
  void SetParameterB(s32 identifier, f32 value);

  // The letter's rectangle in a font texture of Wf x Hf pixels (each floor of the f32
  // product; a negative or unusable size counts as 0).
  static GlyphRect GetLetterRect(const RX3_Texture* fontTexture, u8 code);
  // The text's size in pixels: the widest line, and the lines' heights plus 3 each
  // (saturated at 65535).
  static TextSize MeasureText(const char* text, const RX3_Texture* fontTexture);
  // Draws the lines, last line first from the block's top row down.
  static void DrawTextLines(const RX3_TextBlock& block, const char* text, RX3_Texture* fontTexture, u32 colour);
  // Draws one letter with its top-left at (x, y) of the block: each font texel with a
  // non-zero alpha a gives ((a x colour alpha) / 255) << 24 | colour RGB. Texels outside
  // the font texture and pixels outside the block are skipped. fontPitch is in texels.
  static GlyphRect DrawGlyph(const RX3_TextBlock& block, u32 x, u32 y, const u32* fontPixels, u32 fontPitch, u8 code,
                             const RX3_Texture* fontTexture, u32 colour);
};
