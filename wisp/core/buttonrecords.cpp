/*
 * Walks a button definition record by record with a bounds-checked bit reader, and steps through
 * the sound slots the same way. A ButtonRecordReader is used once, front to back: Next fills one
 * record per call until the zero flag byte or a failure, and both set m_Done for good.
 * ButtonActionReader runs such a reader over the whole list just to learn where the actions of a
 * DefineButton start.
 */
#include "wisp/core/buttonrecords.h"

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"

namespace Wisp {

ButtonRecordReader::ButtonRecordReader(const Character& button)
    : ButtonRecordReader(button.data, button.length, button.tagCode == 34, button.colorData, button.colorLength) {}

ButtonRecordReader::ButtonRecordReader(const u8* data, u32 length, bool second, const u8* colorData, u32 colorLength)
    : m_Reader(data, 0, length), m_Second(second), m_ColorData(second ? nullptr : colorData),
      m_ColorLength(colorLength) {
  if (!data) m_Done = true;
  // The action offset of a DefineButton2 comes first.
  if (second) m_Reader.Skip(2);
  if (m_Reader.Overrun()) m_Failed = m_Done = true;
}

bool ButtonRecordReader::Next(ButtonRecord& out) {
  if (m_Done) return false;
  out = ButtonRecord();
  const u32 flags = m_Reader.ReadU8();
  if (m_Reader.Overrun()) {
    m_Failed = m_Done = true;
    return false;
  }
  if (flags == 0) {
    m_Done = true;
    return false;
  }
  out.flags = static_cast<u8>(flags);
  out.character = m_Reader.ReadU16();
  out.depth = m_Reader.ReadU16();
  m_Reader.ReadMatrix(out.matrix);
  m_Reader.Align();
  if (m_Second) {
    m_Reader.ReadColorTransform(out.color, true);
    if (flags & ButtonRecord::kFilters) {
      const u32 n = ParseFilterList(m_Reader.Data() + m_Reader.Position(), m_Reader.Remaining());
      // Without a size for the filter list the next record cannot be found, so a length of 0 fails
      // the reader.
      if (!n) m_Failed = true;
      m_Reader.Skip(n);
    }
    if (flags & ButtonRecord::kBlend) m_Reader.Skip(1);
  } else if (m_ColorData && m_ColorLength) {
    // A DefineButton's colour comes from its DefineButtonCxform, one for all records.
    BitReader color(m_ColorData, 0, m_ColorLength);
    color.ReadColorTransform(out.color, false);
    if (color.Overrun()) out.color.Reset();
  }
  if (m_Reader.Overrun()) m_Failed = true;
  if (m_Failed) {
    m_Done = true;
    return false;
  }
  return true;
}

ButtonActionReader::ButtonActionReader(const Character& button)
    : ButtonActionReader(button.data, button.length, button.tagCode == 34) {}

bool ButtonActionReader::RecordsEnd(u32& at) const {
  ButtonRecordReader records(m_Data, m_Length, m_Second);
  ButtonRecord record;
  while (records.Next(record)) {
  }
  if (records.Failed()) return false;
  at = records.EndPosition();
  // Keeps the offset within the data, so that m_Length - at in Walk cannot wrap.
  return at <= m_Length;
}

bool ReadButtonSound(const u8* data, u32 length, u32 slot, u16& soundId, u16& loops) {
  soundId = 0;
  loops = 0;
  if (slot > 3) return false;
  BitReader r(data, 0, data ? length : 0);
  // Slots vary in size, so the ones before the wanted slot have to be read too. A slot with id 0
  // is just its two id bytes.
  for (u32 i = 0; i <= slot; ++i) {
    const u16 id = r.ReadU16();
    u16 count = 0;
    if (id) {
      const u32 flags = r.ReadU8();
      if (flags & 1) r.Skip(4);
      if (flags & 2) r.Skip(4);
      if (flags & 4) count = r.ReadU16();
      if (flags & 8) r.Skip(r.ReadU8() * 8u);
    }
    if (r.Overrun()) return false;
    if (i == slot) {
      soundId = id;
      loops = count;
    }
  }
  return true;
}

}  // namespace Wisp
