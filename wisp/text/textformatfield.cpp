// A text format applied to a text field (its default formats or the cells of a range) and
// read back from one (its defaults, or the values a range shares).
#include <algorithm>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/port/hostapi.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

void TextFormat::ApplyToField(TextField& field) const {
  CharFormat character(field.DefaultCharFormat());
  ParaFormat paragraph(field.DefaultParaFormat());
  ToCharFormat(character);
  ToParaFormat(paragraph);
  field.DefaultCharFormat() = character;
  field.DefaultParaFormat() = paragraph;
}

void TextFormat::ApplyToRange(TextField& field, s32 begin, s32 end) const {
  end = std::min(end, field.Length());
  begin = std::max(begin, 0);
  end = std::max(end, 0);
  if (begin >= end) return;
  // Runs of equal indices convert once: the last old index and what it became.
  s32 lastChar = -1, newChar = -1, lastPara = -1, newPara = -1;
  field.VisitCells(begin, end, [&](TextCell& cell) {
    if (cell.charFormat != lastChar) {
      lastChar = cell.charFormat;
      newChar = -1;
      if (const CharFormat* old = field.GetCharFormat(cell.charFormat)) {
        CharFormat changed(*old);
        ToCharFormat(changed);
        newChar = field.FindOrAddCharFormat(changed);
      }
    }
    if (cell.paraFormat != lastPara) {
      lastPara = cell.paraFormat;
      newPara = -1;
      if (const ParaFormat* old = field.GetParaFormat(cell.paraFormat)) {
        ParaFormat changed(*old);
        ToParaFormat(changed);
        newPara = field.FindOrAddParaFormat(changed);
      }
    }
    // A full table leaves the cell's format as it was.
    if (newChar >= 0) cell.charFormat = static_cast<u16>(newChar);
    if (newPara >= 0) cell.paraFormat = static_cast<u8>(newPara);
  });
  field.MarkLayout();
  if (DisplayObject* object = field.Object()) object->Invalidate();
}

void TextFormat::FromField(TextField& field) {
  FromCharFormat(field.DefaultCharFormat());
  FromParaFormat(field.DefaultParaFormat());
}

void TextFormat::FromRange(TextField& field, s32 begin, s32 end) {
  end = std::min(end, field.Length());
  begin = std::max(begin, 0);
  end = std::max(end, 0);
  u32 charConflicts = 0, paraConflicts = 0;
  if (begin >= end) {
    MergeCharFormat(field.DefaultCharFormat(), charConflicts);
    return;
  }
  s32 lastChar = -1, lastPara = -1;
  field.VisitCells(begin, end, [&](TextCell& cell) {
    if (cell.charFormat != lastChar) {
      lastChar = cell.charFormat;
      if (const CharFormat* format = field.GetCharFormat(cell.charFormat)) MergeCharFormat(*format, charConflicts);
    }
    if (cell.paraFormat != lastPara) {
      lastPara = cell.paraFormat;
      if (const ParaFormat* format = field.GetParaFormat(cell.paraFormat)) MergeParaFormat(*format, paraConflicts);
    }
  });
}

void TextField::SetColourOfAll(u32 colour) {
  m_DefaultChar->SetColour(colour);
  for (auto& format : m_CharFormats) format->SetColour(colour);
  DropCharFormatIndex();
  MarkLayout();
}

void TextField::DefaultFormatMetrics(s32& ascent, s32& descent) {
  OpenPass();
  const CharFormat* format = SelectFormat(-1);
  ascent = format->Ascent();
  descent = format->Descent();
  ClosePass();
}

u8 TextField::GetFontHeaderFlag() {
  TextFormat merged(m_DefaultChar->GetContext());
  merged.FromRange(*this, 0, m_Length);
  CharFormat format(*m_DefaultChar);
  merged.ToCharFormat(format);
  MovieClip* movie = m_Movie ? m_Movie : (m_Object && m_Object->clip ? m_Object->clip->Root() : nullptr);
  const char* name = format.FontName().CStr();
  const Character* font = movie && *name ? movie->FindFont(name, format.LookupStyle()) : nullptr;
  // A movie's fonts (its DefineFont2 and DefineFont3 characters) carry no host font file
  // here, and the flag of no host font is 0.
  HostFont* hostFont = nullptr;
  return font ? HostApi::GetFontFlag(nullptr, hostFont) : 0;
}

}  // namespace Wisp
