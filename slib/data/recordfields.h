// Field reading for the sound engine's stored records (descriptors, inserts, aux sends): every
// read goes through the stream reader (swapped on big-endian streams) and a short read marks
// the whole record failed, so that a cut file is refused rather than read from stale values.
// Curve fields hold the 32-bit arena reference of an mth::Curve that the loading service
// writes into them once the requested key has loaded.
#pragma once

#include "engine/base/stream/streamreader.h"
#include "keel/core/types.h"

namespace mth {
struct Curve;
}

namespace SLib {

class FieldReader {
 public:
  explicit FieldReader(StreamReader& reader) : m_Reader(reader) {}

  void U32(u32* value, const char* label) { m_Ok &= m_Reader.ReadU32(value, label) == 4; }
  void S32(s32* value, const char* label) { U32(reinterpret_cast<u32*>(value), label); }
  void F32(f32* value, const char* label) { m_Ok &= m_Reader.ReadF32(value, label) == 4; }
  void U16(u16* value, const char* label) { m_Ok &= m_Reader.ReadU16(value, label) == 2; }
  // Skipped bytes are read into scratch space: a stream's skip does not always say how far it
  // got.
  void Skip(u32 bytes);
  // A stored curve key: a non-zero key is requested into the field.
  void Curve(u32* field, const char* label);
  // A word that is only returned (0 after a short read).
  u32 Word(const char* label) {
    u32 value = 0;
    U32(&value, label);
    return m_Ok ? value : 0;
  }

  bool Ok() const { return m_Ok; }
  void Fail() { m_Ok = false; }
  StreamReader& Reader() { return m_Reader; }

 private:
  StreamReader& m_Reader;
  bool m_Ok = true;
};

// The curve of a curve field, or null.
mth::Curve* CurveOf(u32 field);
// Gives the field's use of its curve back and empties the field.
void ReleaseCurveRef(u32& field);
// The field takes the other field's curve with one more use, after giving back its own.
void SetCurveRef(u32& field, u32 other);
// What a held curve costs: 36 bytes and 20 per key; 0 for an empty field.
u32 CurveMemorySize(u32 field);

}  // namespace SLib
