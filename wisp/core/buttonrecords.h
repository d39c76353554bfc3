// The parts of a button definition (DefineButton, tag 7; DefineButton2, tag 34): its
// BUTTONRECORD list (the characters of each state and of the hit test), its actions (the
// single list of a DefineButton, the BUTTONCONDACTION records of a DefineButton2) and the
// four sound slots of its DefineButtonSound. Every read stays inside the bytes given; a
// record or offset that runs outside them marks the reader failed before anything past the
// end is read. Used under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"
#include "wisp/core/streamreader.h"

namespace Wisp {

struct Character;

struct ButtonRecord {
  enum Flags : u8 { kUp = 0x1, kOver = 0x2, kDown = 0x4, kHitTest = 0x8, kFilters = 0x10, kBlend = 0x20 };
  u8 flags = 0;
  u16 character = 0;
  u16 depth = 0;
  Matrix matrix;
  ColorTransform color;  // the identity unless the definition gives one
};

class ButtonRecordReader {
 public:
  // The records of the button character's definition (its data up to its tag's end).
  explicit ButtonRecordReader(const Character& button);
  ButtonRecordReader(const u8* data, u32 length, bool second, const u8* colorData = nullptr, u32 colorLength = 0);
  // The next record; false at the list's end or when the record runs outside the data
  // (Failed then says so). A filter list and a blend byte are skipped.
  bool Next(ButtonRecord& out);
  bool Failed() const { return m_Failed; }
  // Where the list ended (after its end flag), once Next answered false without failing.
  u32 EndPosition() const { return m_Reader.Position(); }

 private:
  BitReader m_Reader;
  bool m_Second = false;
  bool m_Failed = false;
  bool m_Done = false;
  const u8* m_ColorData = nullptr;
  u32 m_ColorLength = 0;
};

// The action lists of a button: Visit(conditions, actions, length) for each list; for a
// DefineButton one list with the conditions 0x08 (release) running to the end of the
// definition. False (the visit stopped or not) when a record or offset runs outside the
// definition.
class ButtonActionReader {
 public:
  explicit ButtonActionReader(const Character& button);
  ButtonActionReader(const u8* data, u32 length, bool second) : m_Data(data), m_Length(length), m_Second(second) {}
  template <typename Visit>
  bool Walk(Visit visit) const;

 private:
  bool RecordsEnd(u32& at) const;
  const u8* m_Data;
  u32 m_Length;
  bool m_Second;
};

template <typename Visit>
bool ButtonActionReader::Walk(Visit visit) const {
  if (!m_Data) return true;
  if (!m_Second) {
    u32 at = 0;
    if (!RecordsEnd(at)) return false;
    visit(0x08u, m_Data + at, m_Length - at);
    return true;
  }
  if (m_Length < 2) return false;
  u32 at = m_Data[0] | (m_Data[1] << 8);
  if (at == 0) return true;  // no condition actions
  for (;;) {
    if (at > m_Length || m_Length - at < 4) return false;
    const u32 size = m_Data[at] | (m_Data[at + 1] << 8);
    const u32 conditions = m_Data[at + 2] | (m_Data[at + 3] << 8);
    if (size != 0 && (size < 4 || size > m_Length - at)) return false;
    const u32 end = size ? at + size : m_Length;
    if (!visit(conditions, m_Data + at + 4, end - at - 4)) return true;
    if (!size) return true;
    at += size;
  }
}

// The sound of one slot (0 OverUpToIdle, 1 IdleToOverUp, 2 OverUpToOverDown, 3
// OverDownToOverUp) of a DefineButtonSound body: its sound id (0 none) and loop count.
// False when the slots run outside the bytes given.
bool ReadButtonSound(const u8* data, u32 length, u32 slot, u16& soundId, u16& loops);

}  // namespace Wisp
