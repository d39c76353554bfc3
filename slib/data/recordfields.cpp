/*
 * Moves curve references between stored records and live curves. A stored key is requested into a
 * field, and CurveOf then turns the field's 32-bit reference into the pointer the release, assign
 * and size helpers work on.
 */
#include "slib/data/recordfields.h"

#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"
#include "slib/data/sounddata.h"

namespace SLib {

void FieldReader::Skip(u32 bytes) {
  u8 scratch[256];
  while (bytes && m_Ok) {
    // Skipping 600 bytes takes reads of 256, 256 and 88; a short one clears m_Ok and ends the
    // loop.
    const u32 step = bytes < sizeof(scratch) ? bytes : static_cast<u32>(sizeof(scratch));
    m_Ok = m_Reader.Read(scratch, step) == step;
    bytes -= step;
  }
}

void FieldReader::Curve(u32* field, const char* label) {
  const u32 key = Word(label);
  if (key) RequestCurveResource(key, field);
}

mth::Curve* CurveOf(u32 field) { return static_cast<mth::Curve*>(Keel::FromRef32(field)); }

void ReleaseCurveRef(u32& field) {
  mth::Curve::ReleaseObject(CurveOf(field));
  field = 0;
}

void SetCurveRef(u32& field, u32 other) {
  if (field == other) return;
  mth::Curve* held = CurveOf(field);
  // Assign works on a local pointer, so the field itself is written afterwards.
  mth::Curve::Assign(held, CurveOf(other));
  field = other;
}

u32 CurveMemorySize(u32 field) {
  const mth::Curve* curve = CurveOf(field);
  return curve ? 36 + 20 * curve->keyCount : 0;
}

}  // namespace SLib
