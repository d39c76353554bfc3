// Text to numbers, the tokenizer and the formatter's measuring pass over arbitrary text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "keel/string/str.h"
#include "keel/string/strformat.h"
#include "keel/string/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Keel;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const char* t = text.data();
  const char* end = t + size;

  s64 s;
  u64 u;
  u16 h;
  f64 d;
  f32 f;
  s32 i;
  if (Str::ToS64(t, s) > end || Str::ToS32(t, i) > end || Str::ToU64(t, u) > end || Str::HexToU16(t, h) > end)
    __builtin_trap();
  // Reports of malformed numbers go to a handler that ignores them.
  AssertHandler previous = SetAssertHandler(
      [](const char*, const char*, const char*, u32, void*) -> u64 { return 0; }, false);
  if (Str::ToF64(t, d, -1022, 1023) > end || Str::ToF32(t, f, -126, 127) > end) __builtin_trap();

  char16_t wide[64];
  char narrow[64];
  Str::F64ToString(d, narrow, sizeof(narrow), static_cast<u32>(size % 70), size & 1);
  Str::F64ToString(d, wide, 64, static_cast<u32>(size % 70), size & 1);

  // The text as a format whose every '%' is doubled, so that no conversion reads an argument.
  std::vector<char> format;
  for (size_t k = 0; k < size; ++k) {
    const char c = t[k];
    format.push_back(c);
    if (c == '%') format.push_back('%');
  }
  format.push_back(0);
  Str::Format(narrow, sizeof(narrow), format.data());

  static const char* const delimiters[] = {", ", "{", "}", ";", nullptr};
  Tokenizer tokens(t, delimiters, true, size & 2, nullptr);
  while (const char* token = tokens.NextToken())
    if (token < t && std::strlen(token) > size) __builtin_trap();
  SetAssertHandler(previous, false);
  return 0;
}
