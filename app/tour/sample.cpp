/*
 * Fetches a file's bytes by key; callers detect failure by the empty vector.
 */
#include "app/tour/sample.h"

#include "engine/base/big/fileofkey.h"
#include "engine/base/stream/refusedfile.h"

namespace tour {

std::vector<u8> ReadSampleFile(const char* what, u32 key) {
  // Keeps the pointer valid if the read sets no reason.
  const char* why = "";
  std::vector<u8> bytes = big::ReadFileOfKey(key, &why);
  if (bytes.empty()) SayRefusedFile(what, key, why);
  return bytes;
}

}  // namespace tour
