// A stored reference of the sound object types (sound banks, sound areas, sound prefetch
// objects): either a plain value or another object named by its key, resolved later.
#pragma once

#include "engine/base/big/refserializer.h"
#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;

struct SoundReference {
  static constexpr u32 kKeyed = 0;     // an object named by key, not yet resolved
  static constexpr u32 kValue = 1;     // a plain value
  static constexpr u32 kResolved = 2;  // the key was turned into the object

  u32 kind = kKeyed;
  u32 value = 0;
  void* object = nullptr;
  u32 key = NullResourceKey;
};

// Reads one stored reference, five bytes: the kind byte, then one word in the reader's byte
// order, the value for kind 1 and the key otherwise (any other kind byte reads as kind 0).
// Fewer than five bytes left read nothing and leave kind 0 and the null key. Always true.
bool ReadSoundReference(SoundReference& reference, StreamReader& reader, const DataFileHeader* header);
