// Feeds arbitrary bytes to the UI player's readers of action data: a constant pool parsed
// from an exactly sized heap copy of the bytes (the first byte picks the limit: a count of
// bytes, or none) with every entry converted, a function body defined at an offset and length
// taken from the bytes (in place or copied, never past the data), and the rest read as a
// text by the script's number readings and the character-wise helpers. With
// QEX_FUZZ_SEEDS=<folder> set, a few pools and number texts go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/modifierfile_seeds.h"
#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/text/numbertext.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<std::vector<uint8_t>> seeds = {
      {0xFF, 4, 2, 0, 'a', 0, 'b', 'c', 0},
      {5, 0, 0, 3, 0, 'x', 0, 'y'},
      {0xFF, 2, 8, '0', 'x', '1', 'A'},
      {0xFF, 1, 1, '-', '0', '1', '7'},
      {0xFF, 3, 9, '1', '.', '5', 'e', '-', '3', 0xC3, 0xA9},
  };
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 3 || size > 1 << 16) return 0;
  Wisp::Context context;
  Wisp::ScriptCore core(&context);
  if (!core.Start()) return 0;
  const int32_t limit = data[0] == 0xFF ? -1 : data[0];
  const uint32_t offset = data[1];
  const int32_t length = static_cast<int8_t>(data[2]);
  const auto count = static_cast<uint32_t>(size - 3);
  // An exactly sized heap copy of the movie bytes: ASan sees any read past them.
  auto* bytes = static_cast<uint8_t*>(context.Allocate(count ? count : 1));
  if (!bytes) return 0;
  std::memcpy(bytes, data + 3, count);
  Wisp::MovieData movie;
  movie.start = bytes;
  movie.length = count;
  movie.registersFunctions = true;
  Wisp::MovieDataKeeper::Acquire(&context, &movie.keeper, Wisp::MovieDataKeeper::kClips);

  if (Wisp::ConstantPool* pool = Wisp::ConstantPool::Create(&core)) {
    pool->Parse(&movie, bytes, limit);
    Wisp::Value entry;
    for (uint32_t i = 0; i <= pool->EntryCount(); ++i) pool->GetEntry(i, entry);
    entry.Release(&context);
    if (Wisp::ScriptFunction* function = Wisp::ScriptFunction::Create(&core)) {
      function->SetBody(bytes, offset, length, pool, &movie, nullptr, 0, nullptr);
      pool->ConvertAll();
      Wisp::MovieDataKeeper::DetachAll(movie.keeper, &context);
      function->Release();
    }
    Wisp::ConstantPool::Release(pool);
  }
  bool freed = false;
  Wisp::MovieDataKeeper::Drop(&movie.keeper, Wisp::MovieDataKeeper::kClips, &freed);
  Wisp::MemFree(bytes);

  const std::string text(reinterpret_cast<const char*>(data + 3), count);
  const char* t = text.c_str();
  double number = 0;
  int32_t integer = 0;
  (void)Wisp::TextToNumber(t);
  (void)Wisp::ParseDecimal(t, number, data[1] & 1);
  (void)Wisp::ParseInteger(t, integer, 2 + data[1] % 36, data[1] & 2);
  char written[Wisp::kNumberTextSize];
  std::memcpy(&number, data, size >= 8 ? 8 : 0);
  Wisp::FormatNumberInto(number, written);
  (void)Wisp::Utf8Length(t);
  Wisp::MemFree(Wisp::Utf8Substring(&context, t, static_cast<int8_t>(data[1]), length));
  (void)Wisp::CompareWide(&context, t, written);
  return 0;
}
