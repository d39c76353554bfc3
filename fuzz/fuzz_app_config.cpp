// Feeds arbitrary bytes to the configuration reader as a file served by the big-file service, then
// runs every kind of lookup over it.
#include <cstddef>
#include <cstdint>

#include "engine/app/config.h"
#include "engine/base/big/tests/fakebigfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeBigFiles files;
  big::SetInterface(&files);
  files.files[1].assign(data, data + size);
  cfg::SetTarget(size > 0 && (data[0] & 1) ? "PC+EDITOR" : nullptr);
  cfg::Load(1);
  static const char* const kNames[] = {"A", "Foo", "<a>", "CFG_Target", "x", "Missing"};
  for (const char* name : kNames) {
    bool found = false;
    u32 next = 0;
    cfg::GetString(name, &next);
    cfg::GetTrimmedString(name);
    cfg::GetInt(name, &found);
    cfg::GetFloat(name, &found);
    cfg::GetKeyValue(name, &found);
    s32 list[8];
    cfg::GetIntList(name, list, 8, &found);
    cfg::ExpandMacro(name);
  }
  for (const char* t = cfg::FirstTargetName(); t; t = cfg::NextTargetName()) {
  }
  for (const char* t = cfg::FirstMacroToken(); t; t = cfg::NextMacroToken()) cfg::ExpandMacro(t);
  cfg::TakeTargetFromFile();
  cfg::Free(false);
  return 0;
}
