// The configuration service "cfg::Implementation", published as "cfg::Interface": the configuration
// file's operations (engine/app/config.h) for the rest of the engine and for scripts, in the slot order
// scripts call them by. Main thread only, like the module it forwards to.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace cfg {

// Fixes the call order of the configuration service. Callers that go by slot depend on the
// declaration order, so inserting, removing or moving an operation here would send them to the
// wrong one. Counting GetPlatformText as slot 3 puts Reserved7 at 7, Define at 14 and Reserved36
// at 36, which matches the numbers in the reserved names.
class Interface : public com::Interface {
 public:
  virtual const char* GetPlatformText() = 0;  // always null on this platform
  virtual const char* GetPlatformName() = 0;
  virtual const char* GetPlatformNameOfIndex(s32 index) = 0;
  virtual s32 GetPlatformIndex(const char* name) = 0;
  // The reserved operations keep the later ones at their slots and cannot be dropped, even though
  // their implementations are empty.
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9(u32, u32, u32) = 0;
  virtual void Reserved10(u32, u32, u32) = 0;
  virtual void Reserved11(u32, u32, u32) = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Define(const char* name) = 0;
  virtual void Undefine(const char* name) = 0;
  virtual void Load(u32 key) = 0;
  virtual void Free(bool keepTarget) = 0;
  virtual u32 GetKeyValue(const char* name, bool* found) = 0;
  virtual s32 GetInt(const char* name, bool* found) = 0;
  virtual u32 GetIntList(const char* name, s32* values, u32 count, bool* found) = 0;
  virtual f32 GetFloat(const char* name, bool* found) = 0;
  virtual const char* GetTrimmedString(const char* name) = 0;
  // A null result means that there is no value: ApplyProjectIdRule relies on this to choose
  // project 0. It also passes null for nextIndex, so that argument must stay optional.
  virtual const char* GetString(const char* name, u32* nextIndex) = 0;
  virtual void FreeMacroTable() = 0;
  virtual void BuildMacroTable() = 0;
  virtual const char* ExpandMacro(const char* name) = 0;
  virtual bool CopyString(char* destination, u32 size, const char* source) = 0;
  // Neither this nor NextMacroToken takes a cursor, so the caller does not hold the position of
  // the walk and cannot keep two walks apart.
  virtual const char* FirstMacroToken() = 0;
  virtual const char* NextMacroToken() = 0;
  virtual void SetTarget(const char* text) = 0;
  virtual const char* GetTarget() = 0;
  virtual void TakeTargetFromFile() = 0;
  virtual bool IsTarget(const char* text) = 0;
  // As with the macro tokens, the walk has no cursor argument; start with this call and continue
  // with NextTargetName.
  virtual const char* FirstTargetName() = 0;
  virtual const char* NextTargetName() = 0;
  virtual void Reserved36() = 0;
  virtual void Reserved37() = 0;
};

// Has no data members of its own, so configuration state is not kept per object, and a second
// instance would not give a separate configuration. An operation added only here would come after
// the interface's slots and leave the existing ones in place.
class Implementation : public Interface {
 public:
  static constexpr u32 kVersion = 1;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  const char* GetPlatformText() override { return nullptr; }
  const char* GetPlatformName() override;
  const char* GetPlatformNameOfIndex(s32 index) override;
  s32 GetPlatformIndex(const char* name) override;
  // The empty bodies are required: the interface declares these operations pure, and without an
  // override the class would be abstract and could not be created.
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9(u32, u32, u32) override {}
  void Reserved10(u32, u32, u32) override {}
  void Reserved11(u32, u32, u32) override {}
  void Reserved12() override {}
  void Reserved13() override {}
  void Define(const char* name) override;
  void Undefine(const char* name) override;
  void Load(u32 key) override;
  void Free(bool keepTarget) override;
  u32 GetKeyValue(const char* name, bool* found) override;
  s32 GetInt(const char* name, bool* found) override;
  u32 GetIntList(const char* name, s32* values, u32 count, bool* found) override;
  f32 GetFloat(const char* name, bool* found) override;
  const char* GetTrimmedString(const char* name) override;
  const char* GetString(const char* name, u32* nextIndex) override;
  void FreeMacroTable() override;
  void BuildMacroTable() override;
  const char* ExpandMacro(const char* name) override;
  bool CopyString(char* destination, u32 size, const char* source) override;
  const char* FirstMacroToken() override;
  const char* NextMacroToken() override;
  void SetTarget(const char* text) override;
  const char* GetTarget() override;
  void TakeTargetFromFile() override;
  bool IsTarget(const char* text) override;
  const char* FirstTargetName() override;
  const char* NextTargetName() override;
  void Reserved36() override {}
  void Reserved37() override {}
};

}  // namespace cfg
