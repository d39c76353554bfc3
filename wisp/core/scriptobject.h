// The records behind a script object: its members, their getter/setter pairs, the
// object's extension record (made on the first write that needs it) and value lists.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/value.h"

namespace Wisp {

// The handler name of a clip-event index (the 26 names of clip events, text fields and the
// clip loader; "" for 17, the key press, and beyond the table).
const char* ClipEventName(u32 index);
// The clip-event index a handler name stands for (0..16 and 18, any case), else -1.
s32 ClipEventIndexOfName(const char* name);

struct AccessorPair {
  Value getter;
  Value setter;
};

struct Member {
  Value value;
  InternedName* name;       // one count held
  AccessorPair* accessors;  // null, or the getter/setter pair
  u32 flags;                // ScriptObject::MemberFlags; depth in bits 24..27, store counter in 28..31

  u32 Depth() const { return (flags >> 24) & 15; }
};

// Values in the player's heap: {owner heap, values, count}.
struct ValueList {
  Context* owner = nullptr;
  Value* values = nullptr;
  u32 count = 0;

  // Releases the values and frees the block.
  void Clear();
};

// Two values and the player whose heap holds them: Clear releases both when the player is
// set, as does the destructor (the call code keeps the this and super values of a call in one).
struct ValuePair {
  Value first;
  Value second;
  ScriptCore* player = nullptr;

  explicit ValuePair(ScriptCore* owner = nullptr) : player(owner) {}
  ~ValuePair() { Clear(); }
  ValuePair(const ValuePair&) = delete;
  ValuePair& operator=(const ValuePair&) = delete;
  void Clear();
};

// A watch on one name: the callback and the user data passed to it.
struct WatchEntry {
  Context* heap;
  InternedName* name;  // one count held
  Value callback;
  Value userData;
};

struct ObjectExtension {
  ScriptObject::NativeHandler nativeHandler = nullptr;
  ScriptObject::Finalizer finalizer = nullptr;
  PtrHashMap* watches = nullptr;  // name to watch entry
  char* variableKey = nullptr;
  char* className = nullptr;
  ValueList arguments;
  Value boundObject;
  void* userData = nullptr;
  SecurityDomain* ownerDomain = nullptr;  // the domain whose global object this is
  ScriptObjectHandle* handle = nullptr;   // the object's cached handle, one count
  s16 handleCount = 0;

  // The record every object starts with; never written and never freed.
  static ObjectExtension* Empty();

  // The operations on a record of an object's own. Init: nothing set, the bound value
  // undefined (the record's earlier contents are not freed).
  void Init();
  // The text field variable key: the old text freed, a copy stored (null for null); false
  // when the copy cannot be had (the old text stays).
  bool SetText(Context* context, const char* text);
  // A new, empty watch table of the capacity replaces (and destroys) the old one; false on
  // no memory (the old one stays).
  bool CreateTable(Context* context, u32 size);
  void ClearTable();
  // Frees the text, destroys the watch table and releases the bound value.
  void Clear(Context* context);
  // The bound value: an object (or a clip reference) stored with one count.
  void SetUserObject(Context* context, const Value& object);
  // The object behind the bound value: a clip reference gives its clip's script object, an
  // object value the object, anything else null.
  ScriptObject* GetUserObject() const;
};

}  // namespace Wisp
