// Native model libraries: a script model may name a dynamic library "<name>_f.so" beside
// the executable that holds a native class for the model. Every instance of the model
// then gets an object of that class through its native hook (ScrNativeHook). The list
// keeps one entry per library, loads the file through the module list when the first hook
// attaches and unloads it when the last hook detaches; the entry stays, so a later attach
// loads the file again. The list is made on first use together with the model singleton
// (SCR_AIDll_ModelSingletonImpl), published as "SCR_AIDll_ModelSingletonBase". Main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/dynarray.h"

class ScrModifier;
class ScrNativeHook;
class SCR_AIDll_ModelSingletonBase;

// The object a model library's class makes: the engine calls slots 3, 5 and 6 and fills
// the two fields after creating it (the singleton first, then the script modifier).
class NativeModelObject : public com::Interface {
 public:
  virtual s32 Call(s32 a, s32 b) = 0;     // 3: the script's native call
  virtual void Reserved() {}              // 4
  virtual void Restart() = 0;             // 5: the instance restarts
  virtual void Update(f32 frameTime) = 0;  // 6: once per instance run

  SCR_AIDll_ModelSingletonBase* singleton = nullptr;
  ScrModifier* instance = nullptr;
};

// A callable object of a model library: its first member is the address of the function
// that CallFunction runs with the callable and a 32-bit argument.
struct NativeCallable {
  using Function = s32 (*)(NativeCallable* callable, s32 argument);
  Function function;
};

// The interface of the process-wide object every native object receives, published under
// the interface name "SCR_AIDll_ModelSingletonBase". Library code calls its operations
// through the table of operations, so their order and their 32-bit arguments stay as they
// are.
class SCR_AIDll_ModelSingletonBase : public com::Interface {
 public:
  // Runs the callable's function with (callable, argument) and answers its result; the
  // first argument is not used.
  virtual s32 CallFunction(u32 unused, NativeCallable* callable, s32 argument) = 0;
  // The modifier's native object; null for a null modifier or one without a native hook.
  virtual NativeModelObject* GetNativeObject(ScrModifier* modifier) = 0;
  // The modifier's buffer of initial variable values; null for a null modifier.
  virtual u8* GetInitialVariables(ScrModifier* modifier) = 0;
  // The modifier's live variable buffer; null for a null modifier.
  virtual u8* GetVariables(ScrModifier* modifier) = 0;
};

// The singleton itself, made with the native library list.
class SCR_AIDll_ModelSingletonImpl final : public SCR_AIDll_ModelSingletonBase {
 public:
  static com::ClassRecord s_ClassRecord;
  // Constructs in the given memory, else in memory of its own; null when none could be had.
  static com::Interface* Create(void* memory);
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  s32 CallFunction(u32 unused, NativeCallable* callable, s32 argument) override;
  NativeModelObject* GetNativeObject(ScrModifier* modifier) override;
  u8* GetInitialVariables(ScrModifier* modifier) override;
  u8* GetVariables(ScrModifier* modifier) override;
};

struct NativeModelLibrary {
  static constexpr u32 kNameSize = 128;
  // 0 while not asked, then the module list's answer; its "load failed" (also 0) is kept
  // as kLoadFailed so that a library that cannot be loaded is not asked again.
  static constexpr u32 kNotAsked = 0;
  static constexpr u32 kLoaded = 2;
  static constexpr u32 kLoadFailed = 0xFFFFFFFFu;

  char name[kNameSize];  // the model name as first registered
  char path[kNameSize + 8];  // "<name>_f.so", relative to the executable's folder
  u32 ownerCount;
  DynArray owners;  // ScrNativeHook*, in attach order
  s32 handle;       // the module list's record
  u32 state;
};

class NativeModelDllList {
 public:
  static constexpr const char* kEntryPoint = "COM_libraryBootFunction";
  static constexpr const char* kSingletonName = "SCR_AIDll_ModelSingletonBase";

  // The list, made on first use (with the singleton); null when no memory. Later calls
  // answer the same list and make no second singleton.
  static NativeModelDllList* Get();
  // Releases every owner (unloading the libraries), frees the list and withdraws the
  // singleton. A later Get makes a new list.
  static void Destroy();
  // A name usable as a file name: [A-Za-z0-9_]+, shorter than kNameSize.
  static bool IsLibraryName(const char* name);

  // The entry of the model name (letters compared without regard to case), adding it with
  // the module list on first registration; null for a refused name or without a module list.
  NativeModelLibrary* Register(const char* modelName);
  NativeModelLibrary* Find(const char* modelName) const;
  // Loads the library when not asked before and adds the owner; false when the library is
  // not loaded (a failed load is not retried) or the owner is null.
  bool Attach(NativeModelLibrary* library, ScrNativeHook* owner);
  // Removes the owner from its library (its native object is destroyed); the last owner
  // unloads the library. Nothing for an owner in no library. A null owner releases every
  // owner of the first library and unloads it.
  void Release(ScrNativeHook* owner);

  u32 Count() const { return m_Libraries.Count(); }
  NativeModelLibrary* At(u32 index) const { return *static_cast<NativeModelLibrary**>(m_Libraries.At(index)); }

 private:
  NativeModelDllList();
  ~NativeModelDllList();
  static void DropOwner(NativeModelLibrary* library, u32 index);
  // Every owner dropped (last first), the owner list emptied and a loaded library unloaded.
  static void Unload(NativeModelLibrary* library);

  DynArray m_Libraries;  // NativeModelLibrary*, in registration order
};
