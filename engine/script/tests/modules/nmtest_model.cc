// A test native model library: "COM_libraryBootFunction" registers the class
// "tm::NativeGuard", whose objects count their calls in exported words.
#include <new>

#include "engine/base/modules/modulelist.h"
#include "engine/script/nativemodels.h"

extern "C" {
__attribute__((visibility("default"))) int nmtest_Live = 0;
__attribute__((visibility("default"))) int nmtest_Calls = 0;
__attribute__((visibility("default"))) int nmtest_Restarts = 0;
__attribute__((visibility("default"))) int nmtest_Updates = 0;
__attribute__((visibility("default"))) float nmtest_LastFrameTime = 0.0f;
__attribute__((visibility("default"))) void* nmtest_LastBase = nullptr;
__attribute__((visibility("default"))) void* nmtest_LastInstance = nullptr;
// What the last restart got back from the singleton for its own script modifier: its own object.
__attribute__((visibility("default"))) void* nmtest_LastObjectThroughSingleton = nullptr;
}

namespace {

class Guard : public NativeModelObject {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) Guard() : new Guard(); }
  Guard() { ++nmtest_Live; }
  ~Guard() override { --nmtest_Live; }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  s32 Call(s32 a, s32 b) override {
    ++nmtest_Calls;
    return a * 100 + b;
  }
  void Restart() override {
    ++nmtest_Restarts;
    nmtest_LastBase = singleton;
    nmtest_LastInstance = instance;
    nmtest_LastObjectThroughSingleton = singleton ? singleton->GetNativeObject(instance) : nullptr;
  }
  void Update(f32 frameTime) override {
    ++nmtest_Updates;
    nmtest_LastFrameTime = frameTime;
  }
};
com::ClassRecord Guard::s_ClassRecord = {"tm::NativeGuard", &Guard::Create, sizeof(Guard), nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) void COM_libraryBootFunction(u32, com::ModuleStartInfo* info) {
  info->chain = &Guard::s_ClassRecord;
}
