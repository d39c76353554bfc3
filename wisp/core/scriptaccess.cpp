// The core entry points through which the host glue reads and writes movie data with small
// result codes.
#include <new>

#include "wisp/core/coreplayer.h"
#include "wisp/core/names.h"
#include "wisp/core/playerinstance.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/encodings.h"

namespace Wisp::Core {

// Returns 0 on success and 1 for a missing handle, player, clip or property; out is written only
// on success.
s32 GetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double& out) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !clip) return 1;
  Value value;
  const bool read = player->GetClipProperty(clip, index, value);
  // ToNumber converts what was read, whereas GetNumberMember refuses a value that is not a number.
  if (read) out = player->ToNumber(value);
  value.Release(player->GetContext());
  return read ? 0 : 1;
}

s32 SetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double number, double extra) {
  CorePlayer* player = handle ? handle->player : nullptr;
  return player && clip && player->SetClipProperty(clip, index, number, extra) ? 0 : 1;
}

namespace {

// The own member of that name: 3 without an object, 1 without the member.
s32 FindOwnMember(ScriptObject* object, const char* name, const Member*& out) {
  if (!object) return 3;
  // A null name counts as a missing member and gives 1, not 3.
  out = name ? object->GetMemberByName(name) : nullptr;
  return out ? 0 : 1;
}

// Passes on the codes of FindOwnMember and adds 2 for a value that is no object or is of the other
// kind: an array asked for as a plain object gives 2, and so does the reverse. The object is
// handed out without an added count.
s32 GetObjectOfKind(ScriptObject* object, const char* name, ScriptObject*& out, bool array) {
  const Member* member = nullptr;
  if (const s32 code = FindOwnMember(object, name, member)) return code;
  ScriptObject* held = member->value.AsObject();
  if (!held || (held->KindCode() == ScriptObject::kArrayKind) != array) return 2;
  out = held;
  return 0;
}

}  // namespace

s32 GetNumberMember(ScriptObject* object, const char* name, double& out) {
  const Member* member = nullptr;
  if (const s32 code = FindOwnMember(object, name, member)) return code;
  if (!member->value.IsNumber()) return 2;
  out = member->value.GetNumber();
  return 0;
}

s32 GetBooleanMember(ScriptObject* object, const char* name, bool& out) {
  const Member* member = nullptr;
  if (const s32 code = FindOwnMember(object, name, member)) return code;
  const u32 word = member->value.Inner().word;
  // Only the two boolean words are accepted. Nothing is converted, so another kind of value gives
  // 2 and leaves out alone.
  if (word != Value::kTrue && word != Value::kFalse) return 2;
  out = word == Value::kTrue;
  return 0;
}

s32 GetObjectMember(ScriptObject* object, const char* name, ScriptObject*& out) {
  return GetObjectOfKind(object, name, out, false);
}

s32 GetArrayMember(ScriptObject* object, const char* name, ScriptObject*& out) {
  return GetObjectOfKind(object, name, out, true);
}

// Returns 0 for a number, 1 for no element, 2 for an element of another type and 3 without an
// object or its player. The player is needed up front because its context releases the value.
s32 GetElementNumber(ScriptObject* object, s32 index, double& out) {
  if (!object || !object->Player()) return 3;
  Value value;
  s32 code = 1;
  if (object->GetElement(index, value)) {
    code = value.IsNumber() ? 0 : 2;
    if (code == 0) out = value.GetNumber();
  }
  value.Release(object->Player()->GetContext());
  return code;
}

bool DeleteMember(ScriptObject* object, const char* name) {
  Member* member = object && name ? object->FindMemberByText(name) : nullptr;
  if (!member) return false;
  // Deleting the member may drop the count it holds on its name, so key keeps another one until
  // the call is over.
  InternedNameRef key;
  key.Copy(member->name);
  return object->DeleteMember(key.Get());
}

// Returns 0 for a number, 2 for another type, 3 for undefined, 4 for null and 5 when the handle's
// status is 7. Bad arguments, no memory for the text and an unknown variable all give 1.
s32 GetVariableNumber(CoreHandle* handle, const char16_t* name, double& out, MovieClip* base) {
  if (!name) return 1;
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player) return 1;
  if (GetStatus(handle) == 7) return 5;
  char* text = WideToUtf8(player->GetContext(), name, false);
  if (!text) return 1;
  Value value;
  // Without a base clip the name is resolved from Level0. The converted text is needed just for
  // this call and is freed right after it.
  const bool found = player->GetVariableByName(base ? base : &player->Level0(), text, value, nullptr, 0);
  MemFree(text);
  s32 code = 1;
  if (found) {
    // A variable that exists but holds no number still sets out to 0; one that is not found leaves
    // out untouched.
    out = 0;
    if (value.IsNumber()) {
      out = value.GetNumber();
      code = 0;
    } else {
      const u32 type = value.GetType();
      code = type == Value::kUndefined ? 3 : type == Value::kNull ? 4 : 2;
    }
  }
  value.Release(player->GetContext());
  return code;
}

namespace {

// Reads the class from the global object, then its prototype, and creates the object only when
// both are objects. The result is null if any step fails.
ScriptObject* NewWithPrototype(CoreHandle* handle, const char* className, u32 kind) {
  CorePlayer* player = handle ? handle->player : nullptr;
  ScriptObject* global = player ? player->GetGlobalObject(true) : nullptr;
  if (!global) return nullptr;
  Context* context = player->GetContext();
  Value classValue, prototype;
  InternedNameRef classKey(player->InternName(className));
  // The class may be made on its first read: the read goes through the member's getter.
  ScriptObject* classObject = classKey.Get() && global->GetValue(classKey.Get(), classValue) ? classValue.AsObject()
                                                                                               : nullptr;
  InternedNameRef prototypeName(player->InternName("prototype"));
  ScriptObject* object = nullptr;
  if (classObject && prototypeName.Get() && classObject->GetValue(prototypeName.Get(), prototype) &&
      prototype.AsObject()) {
    object = ScriptObject::Create(player, kind);
    // An object that cannot take its prototype is released here, so the caller never gets one
    // without it.
    if (object && !object->SetProto(prototype)) {
      object->Release();
      object = nullptr;
    }
  }
  // The two values are released last because classObject is used through classValue, and prototype
  // is still needed by SetProto.
  prototype.Release(context);
  classValue.Release(context);
  return object;
}

}  // namespace

ScriptObject* NewObject(CoreHandle* handle) { return NewWithPrototype(handle, "Object", 0); }

ScriptObject* NewArray(CoreHandle* handle) { return NewWithPrototype(handle, "Array", ScriptObject::kArrayKind); }

// Walks from the global object through members that hold objects and deletes the last one. With
// the names "a" and "b" it removes b from the object in a. The last member must hold an object
// too: if b is a number, nothing is deleted and the result is false.
bool DeletePath(CoreHandle* handle, u32 count, const char* const* names) {
  CorePlayer* player = handle ? handle->player : nullptr;
  ScriptObject* current = player && count && names ? player->GetGlobalObject(false) : nullptr;
  if (!current) return false;
  for (u32 i = 0; i < count; ++i) {
    Member* member = names[i] ? current->FindMemberByText(names[i]) : nullptr;
    ScriptObject* held = member ? member->value.AsObject() : nullptr;
    if (!held) return false;
    if (i + 1 == count) {
      // The name gets its own count first, as in DeleteMember. True means that the path was found;
      // the result of the deletion itself is not passed on.
      InternedNameRef name;
      name.Copy(member->name);
      current->DeleteMember(name.Get());
      return true;
    }
    current = held;
  }
  return false;
}

ValueHolder* NewHolder(CoreHandle* handle) {
  Context* context = handle && handle->player ? handle->player->GetContext() : nullptr;
  void* memory = context ? context->Allocate(sizeof(ValueHolder)) : nullptr;
  // The holder is constructed in memory from the context, so it has to end in FreeHolder and not
  // in delete.
  return memory ? new (memory) ValueHolder(handle, context) : nullptr;
}

ValueHolder* CopyHolder(const ValueHolder* holder) {
  if (!holder) return nullptr;
  // The copy is made for the same host as the source, then filled by assignment. Null comes back
  // if that host has no player or memory runs out.
  ValueHolder* copy = NewHolder(static_cast<CoreHandle*>(holder->Host()));
  if (copy) *copy = *holder;
  return copy;
}

void FreeHolder(ValueHolder* holder) {
  if (!holder) return;
  // The destructor runs by hand because MemFree only returns the memory.
  holder->~ValueHolder();
  MemFree(holder);
}

s32 HolderType(const ValueHolder* holder) { return holder ? holder->GetKind() : 0; }

// Reads through GetValue instead of the own-member lookup used by the number and boolean readers.
// Null stands for bad arguments, a failed read or no memory alike.
ValueHolder* GetMemberHolder(CoreHandle* handle, ScriptObject* object, const char* name) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !object || !name) return nullptr;
  InternedNameRef key(player->InternName(name));
  Value value;
  ValueHolder* holder = nullptr;
  if (key.Get() && object->GetValue(key.Get(), value)) {
    holder = NewHolder(handle);
    if (holder) *holder = ValueHolder(handle, player->GetContext(), value);
  }
  // Released on each path once the name is interned, and only after the holder has been filled
  // from it.
  value.Release(player->GetContext());
  return holder;
}

}  // namespace Wisp::Core
