// Typed reads of fixed-size values through a stream reader.
#include "engine/base/math/streamread.h"

#include <cstring>

#include "engine/base/math/transform.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

void SwapWords(u32* words, u32 count) {
  for (u32 i = 0; i < count; ++i) words[i] = ByteSwap32(words[i]);
}

// Reads kCount words over a record of float or word fields (kept aligned through a local copy); words
// the stream did not give keep their old values. A null destination skips the bytes.
template <u32 kCount, class T>
u32 ReadWords(StreamReader& reader, T* destination) {
  static_assert(sizeof(T) == kCount * 4);
  if (!destination) return reader.Stream()->Read(nullptr, kCount * 4);
  u32 words[kCount];
  std::memcpy(words, destination, sizeof(words));
  const u32 n = reader.Stream()->Read(words, sizeof(words));
  if (reader.Swap()) SwapWords(words, kCount);
  std::memcpy(destination, words, sizeof(words));
  return n;
}

struct Matrix33Words {
  u32 words[9];
};

struct WordPair {
  u32 w[2];
};
struct Word4 {
  f32 w[4];
};

}  // namespace

u32 ReadU32Pair(StreamReader& reader, u32 destination[2], const char*) {
  return ReadWords<2>(reader, reinterpret_cast<WordPair*>(destination));
}

u32 ReadVector3(StreamReader& reader, mth::Vector3* destination, const char*) {
  return ReadWords<3>(reader, destination);
}

u32 ReadVector4(StreamReader& reader, f32 destination[4], const char*) {
  return ReadWords<4>(reader, reinterpret_cast<Word4*>(destination));
}

u32 ReadMatrix33(StreamReader& reader, f32 destination[3][3], const char*) {
  return ReadWords<9>(reader, reinterpret_cast<Matrix33Words*>(destination));
}

u32 ReadMatrix44(StreamReader& reader, mth::Matrix44* destination, const char*) {
  return ReadWords<16>(reader, destination);
}

u32 ReadU32Array(StreamReader& reader, u32* destination, u32 count, const char*) {
  if (count > 0xFFFFFFFFu / 4) return 0;  // more than any stream holds
  const u32 n = reader.Stream()->Read(destination, count * 4);
  if (destination && reader.Swap()) SwapWords(destination, count);
  return n;
}

u32 ReadU16Array(StreamReader& reader, u16* destination, u32 count, const char*) {
  if (count > 0xFFFFFFFFu / 2) return 0;  // more than any stream holds
  const u32 n = reader.Stream()->Read(destination, count * 2);
  if (destination && reader.Swap())
    for (u32 i = 0; i < count; ++i) destination[i] = __builtin_bswap16(destination[i]);
  return n;
}

u32 ReadObjectTransform(StreamReader& reader, ObjectTransform* destination, const char*) {
  if (!destination) return reader.Stream()->Read(nullptr, 144);
  u32 n = ReadMatrix44(reader, &destination->world, "_data.getTransform()");
  n += ReadMatrix44(reader, &destination->rotation, "_data.getRotation()");
  n += ReadVector3(reader, &destination->position, "_data.getTranslation()");
  u32 flags = destination->flags;
  n += ReadU32(reader, &flags);
  destination->flags = flags;
  return n;
}
