// The AI functions mapping file over arbitrary text: lines of an index and a library
// function name, comments, long lines and indices of any size, mapped against a registry
// holding two functions.
#include <cstdint>

#include "engine/script/ai/aiengine.h"
#include "engine/script/scriptregistry.h"

namespace {

void NativeA() {}
void NativeB() {}

ScriptFunctionRecord Record(u32 number, const char* name, void (*native)()) {
  return ScriptFunctionRecord{nullptr, native, ScriptLibraryFunctionId(number), 0, kScriptKindFunction, name, 0};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScriptRegistry::Create();
  ScriptRegistry::Register(Record(4000, "MTH_VecNorm", &NativeA));
  ScriptRegistry::Register(Record(4001, "OBJ_PosSet", &NativeB));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  ai::Engine engine;
  engine.LoadFunctionsMappingText(reinterpret_cast<const char*>(data), static_cast<u32>(size));
  return 0;
}
