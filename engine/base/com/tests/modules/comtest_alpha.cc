// A test module with an entry point, a main object and a class that another module
// registers under the same name.
#include <new>

#include "engine/base/com/tests/modules/comtest.h"

namespace {

// The module's main object, found by class name. It counts its calls in the Events that the test
// passes to Load and Unload, so that argument must not be null when this class is named as the
// main object.
class Main : public com::ModuleObject {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) Main() : new Main(); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  void OnModuleLoad(void* argument) override { static_cast<comtest::Events*>(argument)->loads++; }
  void OnModuleUnload(void* argument) override { static_cast<comtest::Events*>(argument)->unloads++; }
};

class Shared : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) Shared() : new Shared(); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

com::ClassRecord Shared::s_ClassRecord = {"comtest::Shared", &Shared::Create, sizeof(Shared), nullptr, nullptr,
                                          nullptr};
// The chain is linked by hand through the last word, Main -> Shared -> null, so registering it
// adds two entries.
com::ClassRecord Main::s_ClassRecord = {"comtest::Main", &Main::Create, sizeof(Main), nullptr, nullptr,
                                        &Shared::s_ClassRecord};

}  // namespace

extern "C" {
// Exported with C linkage so that a test can find it by its plain name. The starting values 0 here
// and -100 below differ from what a load writes, which shows whether the entry point ran.
__attribute__((visibility("default"))) u32 comtest_StartSize = 0;
__attribute__((visibility("default"))) s32 comtest_StartModuleId = -100;

// The loader fills in moduleId before the call and reads chain after it; the chain's head is how
// the module's classes reach the class manager.
__attribute__((visibility("default"))) void AILib_start(u32 size, com::ModuleStartInfo* info) {
  comtest_StartSize = size;
  comtest_StartModuleId = info->moduleId;
  info->chain = &Main::s_ClassRecord;
}
}
