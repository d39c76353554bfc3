// Feeds arbitrary bytes to the configuration reader as a file served by the big-file service, then
// runs every kind of lookup over it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/app/config.h"
#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

namespace {

class OneFile : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(bytes.data(), static_cast<u32>(bytes.size()));
    return true;
  }
  void ReleaseFile(DataStream* stream) override { delete stream; }
  std::vector<u8> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OneFile files;
  big::SetInterface(&files);
  files.bytes.assign(data, data + size);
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
