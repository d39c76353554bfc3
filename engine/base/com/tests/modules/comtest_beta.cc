// A test module whose one class has the name of a class of comtest_alpha.
#include <new>

#include "engine/base/com/tests/modules/comtest.h"

namespace {

class Shared : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) Shared() : new Shared(); }
  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

com::ClassRecord Shared::s_ClassRecord = {"comtest::Shared", &Shared::Create, sizeof(Shared), nullptr, nullptr,
                                          nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) void AILib_start(u32, com::ModuleStartInfo* info) {
  info->chain = &Shared::s_ClassRecord;
}
