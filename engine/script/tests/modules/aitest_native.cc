// A test native script library: "AILib_start" registers the class "AILibrary", whose
// initialisation answers what the exported word aitest_NativeWorks says; it counts the
// native instances it is asked to destroy and answers a creator, a track callback, rule
// callbacks and native functions for the keys and names the test sets.
#include <cstring>
#include <new>

#include "engine/base/modules/modulelist.h"
#include "engine/script/aidllmodule.h"

namespace {

class Native : public aidll::AiLibraryObject {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) Native() : new Native(); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  bool Initialise() override;
  bool IsReady() override;
  void BeforeWorldSetUp() override;
  void DestroyNativeInstance(void* native) override;
  void* ModelCreator(u32 key) override;
  void* TrackCallback(u32 key) override;
  void* RuleCallbacks(u32 key, u32 priority, void** entry, void** exit) override;
  void* Function(u32 tableId, const char* name) override;
};
com::ClassRecord Native::s_ClassRecord = {"AILibrary", &Native::Create, sizeof(Native), nullptr, nullptr, nullptr};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int aitest_NativeWorks = 1;
__attribute__((visibility("default"))) int aitest_NativeWorldStarts = 0;
__attribute__((visibility("default"))) int aitest_NativeDestroyed = 0;
__attribute__((visibility("default"))) void* aitest_NativeLastDestroyed = nullptr;
// The model and track keys the library holds natively.
__attribute__((visibility("default"))) u32 aitest_NativeModelKey = 0;
__attribute__((visibility("default"))) u32 aitest_NativeTrackKey = 0;
__attribute__((visibility("default"))) void* aitest_NativeCreator(void*) { return &aitest_NativeWorks; }
__attribute__((visibility("default"))) Keel::uptr aitest_NativeTrack(void*, s32) { return 0; }
// Rules of that set with priority 1 have a native entry condition and action.
__attribute__((visibility("default"))) u32 aitest_NativeRuleSetKey = 0;
__attribute__((visibility("default"))) Keel::uptr aitest_NativeRuleEntry(void*) { return 1; }
__attribute__((visibility("default"))) Keel::uptr aitest_NativeRuleAction(void*) { return 0; }

// Functions of the table with that native id: "NativeHit" answers aitest_NativeHit,
// "NativeMiss" the other function; every other name none.
__attribute__((visibility("default"))) int aitest_NativeReady = 1;
__attribute__((visibility("default"))) u32 aitest_NativeTableId = 0;
__attribute__((visibility("default"))) int aitest_NativeFunctionCalls = 0;
__attribute__((visibility("default"))) void* aitest_NativeFunctionSelf = nullptr;
__attribute__((visibility("default"))) void* aitest_NativeFunctionArgument = nullptr;
__attribute__((visibility("default"))) Keel::uptr aitest_NativeHit(void* self, void* argument) {
  ++aitest_NativeFunctionCalls;
  aitest_NativeFunctionSelf = self;
  aitest_NativeFunctionArgument = argument;
  return 0x5EED;
}
__attribute__((visibility("default"))) Keel::uptr aitest_NativeMiss(void*, void*) { return 0; }

__attribute__((visibility("default"))) void AILib_start(u32, com::ModuleStartInfo* info) {
  info->chain = &Native::s_ClassRecord;
}
}

bool Native::Initialise() { return aitest_NativeWorks != 0; }
bool Native::IsReady() { return aitest_NativeReady != 0; }
void* Native::Function(u32 tableId, const char* name) {
  if (tableId != aitest_NativeTableId) return nullptr;
  if (std::strcmp(name, "NativeHit") == 0) return reinterpret_cast<void*>(&aitest_NativeHit);
  if (std::strcmp(name, "NativeMiss") == 0) return reinterpret_cast<void*>(&aitest_NativeMiss);
  return nullptr;
}
void Native::BeforeWorldSetUp() { ++aitest_NativeWorldStarts; }
void* Native::ModelCreator(u32 key) {
  return key == aitest_NativeModelKey ? reinterpret_cast<void*>(&aitest_NativeCreator) : nullptr;
}
void* Native::TrackCallback(u32 key) {
  return key == aitest_NativeTrackKey ? reinterpret_cast<void*>(&aitest_NativeTrack) : nullptr;
}
void* Native::RuleCallbacks(u32 key, u32 priority, void** entry, void** exit) {
  const bool held = key == aitest_NativeRuleSetKey && priority == 1;
  *entry = held ? reinterpret_cast<void*>(&aitest_NativeRuleEntry) : nullptr;
  *exit = nullptr;
  return held ? reinterpret_cast<void*>(&aitest_NativeRuleAction) : nullptr;
}
void Native::DestroyNativeInstance(void* native) {
  ++aitest_NativeDestroyed;
  aitest_NativeLastDestroyed = native;
}
