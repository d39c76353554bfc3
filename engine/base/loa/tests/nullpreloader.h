// A loading service for tests that does nothing: every operation answers its empty result. Fakes
// derive from it and override the few operations their code under test calls.
#pragma once

#include "engine/base/loa/interface.h"

// Keeps no state: an object passed to Register is still not found by ObjectOf.
class NullPreloader : public loa::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  void LoadSwapRef(u32) override {}
  // The output is cleared at once, with no flush needed, and the loader never runs; 0 reports that
  // no write index wrapped.
  s32 Request(u32, u32* output, loa::Loader, u32, u32) override {
    if (output) *output = 0;
    return 0;
  }
  // True makes the caller destroy the object on its first release, whatever uses were added.
  bool Release(void*) override { return true; }
  void Register(u32, void*) override {}
  // Forwarding lets a fake that overrides only Register see these objects too, without their kind.
  void RegisterAs(u32 key, void* object, loa::Loader) override { Register(key, object); }
  void AddRef(void*) override {}
  void SetUseCount(void*, s32) override {}
  u32 KeyOf(void*) override { return 0; }
  void* ObjectOf(u32) override { return nullptr; }
  loa::Loader KindOf(u32) override { return nullptr; }
  s32 UseCountOfKey(u32) override { return 0; }
  s32 UseCountOfObject(void*) override { return 0; }
  void FormatObjectName(char* buffer, u32 size, void*) override {
    // With size 0 there is no room even for the terminator.
    if (buffer && size) buffer[0] = 0;
  }
  void Flush() override {}
  u32 RequestMark() override { return 0; }
  void Withdraw(u32) override {}
  loa::NotifyCallback GetNotifyCallback() override { return nullptr; }
  void SetNotifyCallback(loa::NotifyCallback) override {}
  void RestoreTables() override {}
  void SaveTables() override {}
  void Abort() override {}
  bool IsAborted() override { return false; }
  void* TakePreloaded(u32, u32* size) override {
    if (size) *size = 0;
    return nullptr;
  }
};
