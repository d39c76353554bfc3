// Feeds arbitrary bytes, as a plain pack, to the file-table reader of the plain-pack file systems,
// into a table of its own size and into a shared table that only grows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/filesys/plainpacks.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  static bool Read(void* context, u64 position, void* destination, u32 count) {
    const auto* bytes = static_cast<const Bytes*>(context);
    if (position > bytes->size || bytes->size - position < count) return false;
    std::memcpy(destination, bytes->data + position, count);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes{data, size};
  const big::PackReader reader{&Bytes::Read, &bytes};
  big::PlainKeyTable own;
  u32 configKey = 0;
  bool header = false;
  big::ReadPlainFileTable(reader, size, 3, own, true, &configKey, &header);
  static big::PlainKeyTable shared;
  if (shared.SlotCount() == 0 || shared.Count() > 100000) shared.Init(2, 0);
  big::ReadPlainFileTable(reader, size, 5, shared, false, &configKey, &header);
  for (u32 slot = 0; slot < own.SlotCount(); ++slot)
    if (own.IsUsed(slot)) (void)big::DecodePlainEntry(own.At(slot));
  return 0;
}
