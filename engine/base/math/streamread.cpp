// Stream helpers for math values and word arrays.
#include "engine/base/math/streamread.h"

#include <cstring>

#include "engine/base/math/transform.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

void SwapWords(u32* words, u32 count) {
  for (u32 i = 0; i < count; ++i) words[i] = ByteSwap32(words[i]);
}

// Reads kCount words over the float fields of a record; words the stream did not give keep their old values.
template <u32 kCount, class T>
u32 ReadFloatWords(StreamReader& reader, T* destination) {
  static_assert(sizeof(T) == kCount * 4);
  u32 words[kCount];
  std::memcpy(words, destination, sizeof(words));
  const u32 n = reader.Stream()->Read(words, sizeof(words));
  if (reader.Swap()) SwapWords(words, kCount);
  std::memcpy(destination, words, sizeof(words));
  return n;
}

}  // namespace

u32 ReadVector3(StreamReader& reader, mth::Vector3* destination, const char*) {
  return ReadFloatWords<3>(reader, destination);
}

u32 ReadMatrix44(StreamReader& reader, mth::Matrix44* destination, const char*) {
  return ReadFloatWords<16>(reader, destination);
}

u32 ReadU32Array(StreamReader& reader, u32* destination, u32 count, const char*) {
  if (count > 0xFFFFFFFFu / 4) return 0;  // more than any stream holds
  u32 n = reader.Stream()->Read(destination, count * 4);
  if (reader.Swap()) SwapWords(destination, count);
  return n;
}

u32 ReadU16Array(StreamReader& reader, u16* destination, u32 count, const char*) {
  if (count > 0xFFFFFFFFu / 2) return 0;  // more than any stream holds
  const u32 n = reader.Stream()->Read(destination, count * 2);
  if (reader.Swap())
    for (u32 i = 0; i < count; ++i) destination[i] = __builtin_bswap16(destination[i]);
  return n;
}

u32 ReadObjectTransform(StreamReader& reader, ObjectTransform* destination, const char* name) {
  u32 n = ReadMatrix44(reader, &destination->world, name);
  n += ReadMatrix44(reader, &destination->rotation, name);
  n += ReadVector3(reader, &destination->position, name);
  n += ReadU32(reader, &destination->flags);
  return n;
}
