// Stream helpers for math values and word arrays.
#include "engine/base/math/streamread.h"

#include <cstring>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

void SwapWords(u32* words, u32 count) {
  for (u32 i = 0; i < count; ++i) words[i] = ByteSwap32(words[i]);
}

}  // namespace

u32 ReadVector3(StreamReader& reader, mth::Vector3* destination, const char*) {
  u32 words[3];
  std::memcpy(words, destination, sizeof(words));
  u32 n = reader.Stream()->Read(words, sizeof(words));
  if (reader.Swap()) SwapWords(words, 3);
  std::memcpy(destination, words, sizeof(words));
  return n;
}

u32 ReadU32Array(StreamReader& reader, u32* destination, u32 count, const char*) {
  if (count > 0xFFFFFFFFu / 4) return 0;  // more than any stream holds
  u32 n = reader.Stream()->Read(destination, count * 4);
  if (reader.Swap()) SwapWords(destination, count);
  return n;
}
