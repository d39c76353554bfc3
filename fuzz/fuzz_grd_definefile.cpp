// The define-file reader over arbitrary text: comments removed, then names and masks read
// into a global define table. Names keep at most 63 characters and the masks' high words 20
// bits.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shadersources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  StripComments(text.data());
  GRD_GlobalDefineTable table = {};
  GRD_ParseDefineText(text.c_str(), &table);
  for (u32 i = 0; i < table.count; ++i) {
    const GRD_GlobalDefine& entry = table.entries[i];
    const size_t length = strnlen(entry.name, sizeof entry.name);
    if (length == 0 || length > 63 || (entry.mask.high & ~0xFFFFFu) != 0) __builtin_trap();
    const char first = entry.name[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) __builtin_trap();
  }
  GRD_FreeGlobalDefineTable(&table);
  return 0;
}
