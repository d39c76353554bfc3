// The preloader "loa::Implementation", published as "loa::Interface". This is its least form: it holds
// no resources, so every release reports the last use, adding a use does nothing and no notification
// callback is set. The loading work fills it in.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/loa/interface.h"

namespace loa {

class Implementation : public Interface {
 public:
  static constexpr u32 kVersion = 2;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  ~Implementation() override;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Nothing is shared by use count: the caller owns the object and destroys it.
  bool Release(void*) override { return true; }
  void AddRef(void*) override {}
  NotifyCallback GetNotifyCallback() override { return nullptr; }
};

}  // namespace loa
