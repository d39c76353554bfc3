// The engine's native classes for movies: DataProvider, TweenEx, VideoPlayer and
// TextFieldManagerPrivate, in that order (the class index is the position). The registry is
// the player handle's extension-class table: it publishes the four constructors on the
// movie's utility package, makes the instance behind a constructed object (a refused
// construction leaves a plain object), runs the instances' native methods and destroys an
// instance when its object goes. Every instance answers "toString" ("[object <class>]") and
// "valueOf" (its own object). Native code reaches script values through value handles.
// Threads: under the player lock (the registry's calls come from inside the player).
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/api/extensionclasses.h"
#include "wisp/api/tweenmanager.h"
#include "wisp/api/valuehandle.h"

namespace Wisp {
class LoadedMovie;
class PlayerHandle;
class ScriptObject;
}  // namespace Wisp

class ExtensionObject;

// The arguments and answer of a native method.
using NativeArguments = std::vector<Wisp::ValueHandle>;
using NativeMethod = void (*)(Wisp::ValueHandle& result, ExtensionObject& instance, const NativeArguments& arguments);

// A method of one class (any class for toString and valueOf): a method copied onto an object
// of another class does nothing there.
struct NativeMethodEntry {
  static constexpr u32 kAnyClass = 0xFFFFFFFFu;
  u32 classIndex;
  NativeMethod handler;
};

class ExtensionObject {
 public:
  // The player and the script object that stands for the instance (not held: the instance
  // lives as long as the object).
  ExtensionObject(Wisp::PlayerHandle* player, Wisp::ScriptObject* object) : m_Player(player), m_Object(object) {}
  virtual ~ExtensionObject() = default;
  ExtensionObject(const ExtensionObject&) = delete;
  ExtensionObject& operator=(const ExtensionObject&) = delete;

  // A member of the instance's object that calls the method with the instance: 0, or -1
  // without a player or when the member cannot be stored.
  s32 AddNativeMethod(const char* name, const NativeMethodEntry* entry);

  Wisp::PlayerHandle* Host() const { return m_Player; }
  Wisp::ScriptObject* Object() const { return m_Object; }
  // A handle of the instance's own object.
  Wisp::ValueHandle ObjectHandle() const;

  const char* className = nullptr;
  u32 classIndex = NativeMethodEntry::kAnyClass;

 private:
  Wisp::PlayerHandle* m_Player;
  Wisp::ScriptObject* m_Object;
};

// A script function and the arguments it is called with (the elements of an array). Counted:
// a tween and its class instance share one; the function is held with one use.
class CallbackRecord final : public Wisp::TweenCallbackObject {
 public:
  // One count for the caller.
  static CallbackRecord* Create(const Wisp::ValueHandle& function, const Wisp::ValueHandle& arguments);
  void Retain() override { ++m_Count; }
  void Release() override;
  bool HasHandler() const override;
  void Complete() override { Invoke(); }
  // Calls the function with one argument per readable element: 0 when the call ran, else -1.
  s32 Invoke();
  const Wisp::ValueHandle& Function() const { return m_Function; }
  const Wisp::ValueHandle& Arguments() const { return m_Arguments; }

 private:
  CallbackRecord(const Wisp::ValueHandle& function, const Wisp::ValueHandle& arguments)
      : m_Function(function), m_Arguments(arguments) {}
  ~CallbackRecord() = default;
  Wisp::ValueHandle m_Function;
  Wisp::ValueHandle m_Arguments;
  u32 m_Count = 1;
};

class ExtensionClassRegistry : public Wisp::ExtensionClassTable {
 public:
  using Factory = ExtensionObject* (*)(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                        const NativeArguments& arguments);
  struct Entry {
    std::string name;
    Factory factory;
  };
  enum ClassIndex : u32 { kDataProvider = 0, kTweenEx = 1, kVideoPlayer = 2, kTextFieldManager = 3 };

  // Registers the four classes.
  ExtensionClassRegistry();

  u32 Count() const { return static_cast<u32>(m_Classes.size()); }
  const Entry* Class(u32 index) const { return index < Count() ? &m_Classes[index] : nullptr; }
  // Null for an index at or beyond the count or when the factory refuses; else the instance
  // with its class name and "valueOf" and "toString".
  ExtensionObject* CreateInstance(Wisp::PlayerHandle* player, Wisp::ScriptObject* self, u32 classIndex,
                                  const NativeArguments& arguments);

  // ExtensionClassTable.
  void PublishClasses(Wisp::PlayerHandle* player, Wisp::ScriptObject* object) override;
  void* CreateInstance(Wisp::PlayerHandle* player, Wisp::ScriptObject* self, u32 classIndex,
                       Wisp::ArgumentList& arguments) override;
  void CallNativeMethod(Wisp::PlayerHandle* player, void* method, void* instance,
                        Wisp::ArgumentList& arguments) override;
  void DestroyInstance(void* instance) override;

  // Instances of the class made so far through this registry.
  u32 Made(u32 classIndex) const { return classIndex < Count() ? m_Made[classIndex] : 0; }

 private:
  std::vector<Entry> m_Classes;
  std::vector<u32> m_Made;
};

namespace ExtensionClasses {

// The movie loaded into the player, or null (the caller holds the player lock).
Wisp::LoadedMovie* MovieOf(Wisp::PlayerHandle* player);
// A handle of the script object, or of undefined for none.
Wisp::ValueHandle HandleOf(Wisp::PlayerHandle* player, Wisp::ScriptObject* object);
// Reads of argument handles: the value's type code, a number truncated toward zero
// (false for no number), a boolean, and whether the value is a function.
s32 TypeOf(const Wisp::ValueHandle& value);
bool IntegerOf(const Wisp::ValueHandle& value, s32& out);
bool IsFunction(const Wisp::ValueHandle& value);

}  // namespace ExtensionClasses
