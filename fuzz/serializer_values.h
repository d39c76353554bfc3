// The values that the serializer fuzz target reads and the seed writer writes, in
// one order: a serializer reads or writes through the same calls.
#pragma once

#include "keel/serialization/serializer.h"

struct SerializerValues {
  bool b = false;
  Keel::f64 d = 0;
  Keel::f32 f = 0;
  Keel::s64 i64 = 0;
  Keel::u64 u64v = 0;
  Keel::s32 i32 = 0;
  Keel::u32 u32v = 0;
  Keel::s16 i16 = 0;
  Keel::u16 u16v = 0;
  Keel::s8 i8 = 0;
  Keel::u8 u8v = 0;
  bool ba[5] = {};
  Keel::f64 da[5] = {};
  Keel::f32 fa[5] = {};
  Keel::u32 ua[40] = {};
  Keel::u8 bytes[9] = {};
  char small[8] = {};

  // Every scalar, every array and the short fixed text of one object.
  void Serialize(Keel::Serializer& s) {
    s.Serialize(b);
    s.Serialize(d);
    s.Serialize(f);
    s.Serialize(i64);
    s.Serialize(u64v);
    s.Serialize(i32);
    s.Serialize(u32v);
    s.Serialize(i16);
    s.Serialize(u16v);
    s.Serialize(i8);
    s.Serialize(u8v);
    s.Serialize(ba, 5);
    s.Serialize(da, 5);
    s.Serialize(fa, 5);
    s.Serialize(ua, 40);
    s.SerializeBytes(bytes, 9);
    s.Serialize(small, 7);
  }
};
