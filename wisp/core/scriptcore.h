// The per-player record of the script core: the player's name table and index map, the
// names it keeps for its whole life, its list of script objects, the prototype-loop flag
// and the hook through which script functions are called. The player embeds one.
// Used under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/names.h"
#include "wisp/core/value.h"
#include "wisp/runtime/hashtable.h"

namespace Wisp {

class Context;
class ScriptObject;
class SecurityHost;
class SecurityScope;

// The integers of the integer names to their records. Every integer, 0 included, has a
// bucket.
class IndexMap : public PtrHashMap {
 public:
  using PtrHashMap::PtrHashMap;

 protected:
  bool Hash(Word key, u32 n, u32& index) const override {
    index = (static_cast<u32>(key) * 19991u) & (n - 1);
    return true;
  }
};

// A growable stack of objects for the collector's mark walks, in the player's heap, so
// that a walk never recurses however deep the object graph goes. A push that finds no
// memory sets failed (the walk then proves nothing unreachable).
struct MarkStack {
  Context* context;
  ScriptObject** items = nullptr;
  u32 count = 0;
  u32 capacity = 0;
  bool failed = false;

  explicit MarkStack(Context* owner) : context(owner) {}
  ~MarkStack();
  MarkStack(const MarkStack&) = delete;
  MarkStack& operator=(const MarkStack&) = delete;
  void Push(ScriptObject* object);
  ScriptObject* Pop() { return count ? items[--count] : nullptr; }
};

// The player's script objects that are not clips, newest first, linked through the objects.
class ObjectList {
 public:
  void Add(ScriptObject* object);
  void Remove(ScriptObject* object);
  // Marks every listed object as unreached.
  void MarkAll();
  // Clears the mark on every listed object.
  void UnmarkAll();
  // Clears the mark on every object with a host count and on what it reaches.
  void UnmarkHostHeld();
  // Empties every marked object (its releases of other marked objects do nothing).
  void ClearMarked();
  // Unlinks and destroys every marked object.
  void DestroyMarked();
  // The player's end: the host's element handles stop counting, then every object not
  // held by the host goes, cycles included.
  void Teardown();

  u32 Count() const { return m_Count; }
  ScriptObject* Head() const { return m_Head; }
  static void Unmark(ScriptObject* object);

 private:
  u32 m_Count = 0;
  ScriptObject* m_Head = nullptr;
};

class ScriptCore {
 public:
  // Calls a function value with this object and arguments; the result is written to
  // result. False when the call did not run. The player's function caller fills it.
  using CallHook = bool (*)(ScriptCore* core, ScriptObject* thisObject, const Value& function, Value* arguments,
                            u32 count, Value& result, void* user);
  enum WellKnown : u32 {
    kEmpty, kCallee, kCaller, kPrototype, kThis, kSuper, kObject, kConstructor, kProto, kArguments,
    kConstructorSlot, kFunction, kLength, kResolveName, kWellKnownCount
  };

  explicit ScriptCore(Context* context);
  ~ScriptCore();
  ScriptCore(const ScriptCore&) = delete;
  ScriptCore& operator=(const ScriptCore&) = delete;

  // Interns the names kept for the player's life; false on no memory.
  bool Start();

  // A name with one new count: null for a null text or on no memory. A new name gets its
  // path flags here and an integer name enters the index map.
  InternedName* InternName(const char* text);
  // The name of the integer's decimal text, with one new count (no path flags).
  InternedName* InternIndex(s32 value);
  InternedName* Name(WellKnown which) const { return m_WellKnown[which]; }

  // A new plain object (count 1) or array (count 1, "length" 0, the Array prototype),
  // listed; null on no memory.
  ScriptObject* CreateObject();
  ScriptObject* CreateArray();
  void SetArrayPrototype(ScriptObject* prototype) { m_ArrayPrototype = prototype; }
  ScriptObject* ArrayPrototype() const { return m_ArrayPrototype; }

  // Runs a function value through the hook; false (result untouched) without one.
  bool CallFunction(ScriptObject* thisObject, const Value& function, Value* arguments, u32 count, Value& result);
  void SetCallHook(CallHook hook, void* user) {
    m_Call = hook;
    m_CallUser = user;
  }
  // The two native accessors behind "arguments" members.
  using NativeHandler = ScriptObject::NativeHandler;
  void SetArgumentAccessors(NativeHandler getter, NativeHandler setter) {
    m_ArgumentsGetter = getter;
    m_ArgumentsSetter = setter;
  }
  NativeHandler ArgumentsGetter() const { return m_ArgumentsGetter; }
  NativeHandler ArgumentsSetter() const { return m_ArgumentsSetter; }

  bool PrototypeLoop() const { return m_PrototypeLoop; }
  void SetPrototypeLoop(bool on) { m_PrototypeLoop = on; }
  // The version of the movie whose action code runs (0 outside any: everything shows).
  // Members bound for a later version (ScriptObject::VersionFlags) are not there for it.
  u32 ScriptVersion() const { return m_ScriptVersion; }
  void SetScriptVersion(u32 version) { m_ScriptVersion = version; }

  // The player whose current global holder new objects take and inside whose holders
  // finalisers run; null outside a player (and once the player is torn down).
  void SetSecurityHost(SecurityHost* host) { m_SecurityHost = host; }
  SecurityHost* SecurityHostOf() const { return m_SecurityHost; }
  SecurityScope* CurrentHolder() const;

  // The direct table for the indices arrays use most (0 up to kDirectIndices): the name of
  // each such index, found without hashing; the index map holds the others (and those the
  // table had no memory for). NoteIndexName is true when the table took the name,
  // ForgetIndexName when the table held it.
  static constexpr u32 kDirectIndices = 1u << 16;
  bool NoteIndexName(InternedName* name);
  bool ForgetIndexName(const InternedName* name);

  // Moves on whenever a look-up of a name could answer otherwise than before: a member
  // added to or removed from any object, given accessors or new flags, a prototype link
  // stored, an object of a special kind made. A cached look-up is good while it stands.
  u64 NameEpoch() const { return m_NameEpoch; }
  void NoteNamesChanged() { ++m_NameEpoch; }

  Context* GetContext() const { return m_Context; }
  NameTable& Names() { return m_Names; }
  IndexMap& Indices() { return m_Indices; }
  ObjectList& Objects() { return m_Objects; }

 private:
  Context* m_Context;
  NameTable m_Names;
  IndexMap m_Indices;
  ObjectList m_Objects;
  InternedName* m_WellKnown[kWellKnownCount] = {};
  InternedName** m_DirectIndices = nullptr;  // null slots: not interned (or not noted)
  u32 m_DirectCount = 0;
  bool m_DirectMissed = false;  // some index below kDirectIndices went to the map instead
  ScriptObject* m_ArrayPrototype = nullptr;
  CallHook m_Call = nullptr;
  void* m_CallUser = nullptr;
  NativeHandler m_ArgumentsGetter = nullptr;
  NativeHandler m_ArgumentsSetter = nullptr;
  SecurityHost* m_SecurityHost = nullptr;
  bool m_PrototypeLoop = false;
  u32 m_ScriptVersion = 0;
  u64 m_NameEpoch = 0;
};

}  // namespace Wisp
