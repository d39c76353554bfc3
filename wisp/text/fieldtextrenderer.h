// The text renderer every text field creates, with the character format it embeds. In host
// mode it draws boxes and lines into a host drawing target, a bitmap surface, clipped to
// its clip rectangle (diagonal lines only to the surface itself), and takes its metrics
// from the host, which answers zeros; a run's host width is its line feeds times the
// format's cached mean height.
// Threads: the player's thread, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

class BitmapSurface;

class FieldCharFormat : public CharFormat {
 public:
  explicit FieldCharFormat(Context* context) : CharFormat(context) {}
  void ApplyTo(TextRenderer& renderer) const override { renderer.SetFormat(*this); }
};

class FieldTextRenderer : public TextRenderer {
 public:
  // Left, right, top, bottom in twips.
  struct Clip {
    s32 left, right, top, bottom;
  };

  explicit FieldTextRenderer(Context* context) : m_Format(context) {}

  void DrawLine(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour, bool outline) override;
  // The target is the place that holds the host drawing target (a bitmap surface pointer).
  void HostBegin(void* target) override { m_Target = static_cast<BitmapSurface**>(target); }
  bool HostEnd() override;
  s32 HostMeasure(const TextCell* cells, u32 count) override;
  void HostFillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) override;
  void HostMetrics(s32& ascent, s32& descent, s32& leading) override;
  void ApplyFormat() override { m_Format.EnsureMetrics(*this); }
  const Character* ResolveCurrentFont(u32& codeTableOffset) override { return ResolveFont(m_Format, codeTableOffset); }
  s32 GetSize() const override { return m_Format.Size(); }
  s32 GetLetterSpacing() const override { return m_Format.LetterSpacing(); }
  // Copies the format and keeps its absolute size scaled by the field's vertical scale.
  void SetFormat(const CharFormat& format) override;

  // Stores the clip rectangle (the display object's render data is not told here).
  void SetClip(const Clip& clip) { m_Clip = clip; }
  const Clip& GetClip() const { return m_Clip; }
  FieldCharFormat& Format() { return m_Format; }
  s32 ScaledSize() const { return m_ScaledSize; }
  bool FormatApplied() const { return m_FormatApplied; }

 private:
  BitmapSurface* Surface() const { return m_Target ? *m_Target : nullptr; }

  FieldCharFormat m_Format;
  Clip m_Clip = {0, 0, 0, 0};
  BitmapSurface** m_Target = nullptr;
  s32 m_ScaledSize = 0;
};

}  // namespace Wisp
