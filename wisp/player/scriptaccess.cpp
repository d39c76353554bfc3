// The core entry points through which the host glue reads and writes movie data with small
// result codes.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "wisp/core/moviewriter.h"
#include "wisp/core/names.h"
#include "wisp/core/scriptobject.h"
#include "wisp/player/coreplayer.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/argumentlist.h"
#include "wisp/runtime/encodings.h"

namespace Wisp::Core {

// Returns 0 with the property converted by ToNumber, or 1 when the handle has no player, the clip
// is null or the read fails; on 1, out keeps what the caller put there. The conversion is done
// before the value is released, and the release happens whether or not the read worked.
s32 GetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double& out) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !clip) return 1;
  Value value;
  const bool read = player->GetClipProperty(clip, index, value);
  if (read) out = player->ToNumber(value);
  value.Release(player->GetContext());
  return read ? 0 : 1;
}

// Folds a missing player, a missing clip and a refusal by the player into the one code 1. The &&
// chain stops at the first null, so the player is asked only when both pointers are there.
s32 SetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double number, double extra) {
  CorePlayer* player = handle ? handle->player : nullptr;
  return player && clip && player->SetClipProperty(clip, index, number, extra) ? 0 : 1;
}

namespace {

// The own member of that name: 3 without an object, 1 without the member.
s32 FindOwnMember(ScriptObject* object, const char* name, const Member*& out) {
  // The object is tested before the name, so a null object with a null name gives 3, not 1. The
  // typed getters return any non-zero code unchanged and read out only after a 0.
  if (!object) return 3;
  out = name ? object->GetMemberByName(name) : nullptr;
  return out ? 0 : 1;
}

// One comparison serves both kinds: a held array gives 0 when array is true and 2 when it is
// false, and a plain object the reverse. A member that holds no object gives 2 as well. No count
// is taken on the object handed out.
s32 GetObjectOfKind(ScriptObject* object, const char* name, ScriptObject*& out, bool array) {
  const Member* member = nullptr;
  if (const s32 code = FindOwnMember(object, name, member)) return code;
  ScriptObject* held = member->value.AsObject();
  if (!held || (held->KindCode() == ScriptObject::kArrayKind) != array) return 2;
  out = held;
  return 0;
}

}  // namespace

// Unlike GetClipProperty, this converts nothing: a member that is not already a number gives 2,
// and out is then left alone.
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
  // The word is compared with both boolean constants, so a value that is neither gives 2 instead
  // of passing for false.
  const u32 word = member->value.Inner().word;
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

// Follows the codes of the named getters: 3 without an object, 1 when the element can't be read, 2
// when it is not a number. An object without a player also gives 3, because the player's context
// is needed to release the value.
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
  // The name is taken into a reference of its own before the delete, since member->name is part of
  // the member that is about to go.
  InternedNameRef key;
  key.Copy(member->name);
  return object->DeleteMember(key.Get());
}

// Codes: 0 for a number, 1 when an argument is missing, the conversion fails or nothing is found,
// 2 for another type, 3 for undefined, 4 for null, and 5 when the handle's status is 7. The name
// is converted to UTF-8 for the lookup, which starts at base, or at level 0 when base is null.
s32 GetVariableNumber(CoreHandle* handle, const char16_t* name, double& out, MovieClip* base) {
  if (!name) return 1;
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player) return 1;
  if (GetStatus(handle) == 7) return 5;
  char* text = WideToUtf8(player->GetContext(), name, false);
  if (!text) return 1;
  Value value;
  const bool found = player->GetVariableByName(base ? base : &player->Level0(), text, value, nullptr, 0);
  // The converted name is owned here and serves only the lookup, so it is freed at once, ahead of
  // the branches on the result.
  MemFree(text);
  s32 code = 1;
  if (found) {
    // Once the variable is found, out is written whatever its type: codes 2, 3 and 4 leave 0 in
    // it, while 1 and 5 leave the caller's number untouched.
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

// Builds an object the way script's new would link it: the class is looked up by name on the
// global object, its "prototype" is read, and the new object gets that as its proto. Each missing
// piece ends in null. The object is returned with its creation count, which the caller then holds.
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
    // An Array keeps its "length" member from the start.
    object = kind == ScriptObject::kArrayKind ? player->CreateArray() : ScriptObject::Create(player, kind);
    // An object without the class's prototype is not handed out: if the link fails, the creation
    // count is dropped and the result is null.
    if (object && !object->SetProto(prototype)) {
      object->Release();
      object = nullptr;
    }
  }
  // classObject is a bare pointer taken out of classValue, so both values are kept until the
  // lookups and SetProto are done.
  prototype.Release(context);
  classValue.Release(context);
  return object;
}

}  // namespace

// Kind 0 takes the ScriptObject::Create branch; the link to the prototype comes from the global
// "Object" class.
ScriptObject* NewObject(CoreHandle* handle) { return NewWithPrototype(handle, "Object", 0); }

ScriptObject* NewArray(CoreHandle* handle) { return NewWithPrototype(handle, "Array", ScriptObject::kArrayKind); }

// Walks from the global object and deletes the last name from the object before it. With names a,
// b, c it finds a on the global object, b on a, then c on b, and deletes c from b. Each step, the
// last included, must hold an object, so a path that ends in a number returns false and deletes
// nothing.
bool DeletePath(CoreHandle* handle, u32 count, const char* const* names) {
  CorePlayer* player = handle ? handle->player : nullptr;
  ScriptObject* current = player && count && names ? player->GetGlobalObject(false) : nullptr;
  if (!current) return false;
  for (u32 i = 0; i < count; ++i) {
    Member* member = names[i] ? current->FindMemberByText(names[i]) : nullptr;
    ScriptObject* held = member ? member->value.AsObject() : nullptr;
    if (!held) return false;
    if (i + 1 == count) {
      // As in DeleteMember, the name gets its own reference before the member that carries it is
      // removed.
      InternedNameRef name;
      name.Copy(member->name);
      current->DeleteMember(name.Get());
      return true;
    }
    current = held;
  }
  return false;
}

// The holder is built by placement new in memory from the player's context, so it must go back
// through FreeHolder and not through delete. Null means no player or no memory.
ValueHolder* NewHolder(CoreHandle* handle) {
  Context* context = handle && handle->player ? handle->player->GetContext() : nullptr;
  void* memory = context ? context->Allocate(sizeof(ValueHolder)) : nullptr;
  return memory ? new (memory) ValueHolder(handle, context) : nullptr;
}

// The host handle comes from the source holder, so the copy belongs to the same player. A source
// whose host is null, or has no player, can't be copied this way and gives null.
ValueHolder* CopyHolder(const ValueHolder* holder) {
  if (!holder) return nullptr;
  ValueHolder* copy = NewHolder(static_cast<CoreHandle*>(holder->Host()));
  if (copy) *copy = *holder;
  return copy;
}

void FreeHolder(ValueHolder* holder) {
  if (!holder) return;
  // Undoes NewHolder in reverse: the destructor is run by hand first, because MemFree only gives
  // back the raw memory.
  holder->~ValueHolder();
  MemFree(holder);
}

s32 HolderType(const ValueHolder* holder) { return holder ? holder->GetKind() : 0; }

// Reads the member with GetValue, so a getter may run. A missing member gives null, as does a lack
// of memory. The caller owns the holder and frees it with FreeHolder.
ValueHolder* GetMemberHolder(CoreHandle* handle, ScriptObject* object, const char* name) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !object || !name) return nullptr;
  InternedNameRef key(player->InternName(name));
  Value value;
  ValueHolder* holder = nullptr;
  if (key.Get() && object->GetValue(key.Get(), value)) {
    holder = NewHolder(handle);
    // The holder is filled from the value while the value is still held; the release comes after,
    // on both outcomes.
    if (holder) *holder = ValueHolder(handle, player->GetContext(), value);
  }
  value.Release(player->GetContext());
  return holder;
}

}  // namespace Wisp::Core

namespace Wisp::Core {

bool HolderGetBoolean(const ValueHolder* holder, bool& out) { return holder && holder->ReadBoolean(out); }

bool HolderGetNumber(const ValueHolder* holder, double& out) { return holder && holder->ReadNumber(out); }

// Without a holder the result is -1 and the reader is not called; otherwise the code is
// ReadString's own.
s32 HolderGetString(const ValueHolder* holder, ValueHolder::StringReader reader, void* user) {
  return holder ? holder->ReadString(reader, user) : -1;
}

namespace {

// The object is read into a local first, so out changes only when the holder has an object of the
// wanted kind. An array asked for as a plain object is refused, and so is the reverse.
bool HolderObjectOfKind(const ValueHolder* holder, ScriptObject*& out, bool array) {
  ScriptObject* object = nullptr;
  if (!holder || !holder->ReadObject(object) || !object || object->IsArray() != array) return false;
  out = object;
  return true;
}

}  // namespace

bool HolderGetObject(const ValueHolder* holder, ScriptObject*& out) { return HolderObjectOfKind(holder, out, false); }

bool HolderGetArray(const ValueHolder* holder, ScriptObject*& out) { return HolderObjectOfKind(holder, out, true); }

DisplayObject* HolderGetClip(const ValueHolder* holder) {
  DisplayObject* object = nullptr;
  return holder && holder->ReadMovieClip(object) ? object : nullptr;
}

DisplayObjectHolder* HolderGetHostObject(CoreHandle* handle, const ValueHolder* holder) {
  DisplayObject* object = HolderGetClip(holder);
  if (!object) return nullptr;
  // Holder slot 0 is preferred, then slot 1; the host is asked for a new object only when both are
  // empty, so a display object that has one already is not given another.
  if (DisplayObjectHolder* existing = object->holders[0] ? object->holders[0] : object->holders[1]) return existing;
  return handle && handle->host ? handle->host->CreateHostObject(object) : nullptr;
}

// The result of this setter and the three after it says only that there was a holder to write to.
bool HolderSetBoolean(ValueHolder* holder, bool value) {
  if (holder) holder->WriteBoolean(value);
  return holder != nullptr;
}

bool HolderSetNumber(ValueHolder* holder, double value) {
  if (holder) holder->WriteNumber(value);
  return holder != nullptr;
}

bool HolderSetObject(ValueHolder* holder, ScriptObject* object) {
  if (holder) holder->WriteObject(object);
  return holder != nullptr;
}

bool HolderSetString(ValueHolder* holder, const char16_t* text) {
  // A null text is replaced before the call, so WriteString is never handed a null pointer.
  if (holder) holder->WriteString(text ? text : u"");
  return holder != nullptr;
}

s32 GetStringMember(ScriptObject* object, const char* name, ValueHolder::StringReader reader, void* user) {
  const Member* member = nullptr;
  if (const s32 code = FindOwnMember(object, name, member)) return code;
  // The type is checked first, so a number or an object gives 2 and is not turned into text.
  if (member->value.GetType() != Value::kString || !object->Player()) return 2;
  // A holder on the stack gives access to ReadString without an allocation. It needs the context
  // but no host handle, hence the null. A non-zero code from ReadString is reported as 2.
  const ValueHolder holder(nullptr, object->Player()->GetContext(), member->value);
  return holder.ReadString(reader, user) == 0 ? 0 : 2;
}

ValueHolder* GetElementHolder(CoreHandle* handle, ScriptObject* object, s32 index) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !object) return nullptr;
  ValueHolder* holder = NewHolder(handle);
  Value value;
  // Differs from GetMemberHolder for a missing element: the holder is still returned, as NewHolder
  // made it. Null here means a missing argument or no memory, not an absent element.
  if (holder && object->GetElement(index, value)) *holder = ValueHolder(handle, player->GetContext(), value);
  value.Release(player->GetContext());
  return holder;
}

namespace {

// The player's in-call bit held set for a host entry, so that script code (a called function,
// a setter, a watcher) runs as it would from script; the old state comes back afterwards.
class InCallScope {
 public:
  // The old state is read in the initializer list, before the body sets the bit. Scopes can
  // therefore nest: an inner one finds true and puts true back, and the outermost one restores
  // what the host had.
  explicit InCallScope(Player& player) : m_Player(player), m_Was(player.InUpdate()) { player.SetInUpdate(true); }
  ~InCallScope() { m_Player.SetInUpdate(m_Was); }
  InCallScope(const InCallScope&) = delete;
  InCallScope& operator=(const InCallScope&) = delete;

 private:
  Player& m_Player;
  bool m_Was;
};

// Stores a copy of the value as the named member through the player's assignment (setters
// and watchers run).
bool AssignMember(CoreHandle* handle, ScriptObject* object, const char* name, const Value& value) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !object || !name) return false;
  InCallScope inCall(*player);
  Value copy;
  // The caller's value is const, so a separate copy goes through the assignment and is released
  // here whether or not the store worked.
  copy.Assign(player->GetContext(), value);
  const bool stored = object->SetMemberByName(name, copy, false, 0, 1) != nullptr;
  copy.Release(player->GetContext());
  return stored;
}

}  // namespace

// The null test must come first, since holder->Get() is evaluated before AssignMember can check
// its own arguments.
bool SetMemberHolder(CoreHandle* handle, ScriptObject* object, const char* name, const ValueHolder* holder) {
  return holder && AssignMember(handle, object, name, holder->Get());
}

bool SetMemberObject(CoreHandle* handle, ScriptObject* object, const char* name, ScriptObject* value) {
  CorePlayer* player = handle ? handle->player : nullptr;
  // AssignMember repeats this test, but the player's context is already needed here to wrap the
  // object in a value.
  if (!player) return false;
  Value held;
  held.SetObject(player->GetContext(), value);
  const bool stored = AssignMember(handle, object, name, held);
  held.Release(player->GetContext());
  return stored;
}

// Negative indexes are refused before anything is touched. The value is released while the in-call
// bit is still set, as the scope ends only at the return.
bool SetElementObject(CoreHandle* handle, ScriptObject* object, s32 index, ScriptObject* value) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !object || index < 0) return false;
  InCallScope inCall(*player);
  Value held;
  held.SetObject(player->GetContext(), value);
  const bool stored = object->SetElement(index, held, 1);
  held.Release(player->GetContext());
  return stored;
}

// Calls the named method with object as this, or, when the name is null or empty, calls object
// itself with no this. False means nothing was called or the call failed, and result is then
// untouched. The function, the arguments and the answer are held in values here and released on
// the way out.
bool CallMethod(CoreHandle* handle, const char* name, ScriptObject* object, const ValueHolder* const* arguments,
                u32 count, ValueHolder* result) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !object || (count && !arguments)) return false;
  Context* context = player->GetContext();
  Value function;
  bool found = false;
  if (name && *name) {
    InternedNameRef key(player->InternName(name));
    // A member that exists but holds no object counts as not found, so the call is refused below.
    found = key.Get() && player->GetMember(object, key.Get(), function, 0) && function.AsObject();
  }
  ScriptObject* thisObject = object;
  if (!found) {
    // An object that is itself callable is called with an empty name.
    if ((name && *name) || !object->IsCallable()) {
      function.Release(context);
      return false;
    }
    function.SetObject(context, object);
    thisObject = nullptr;
  } else if (function.AsObject()->GetNativeHandler()) {
    // The host's own natives are not called back through the host.
    function.Release(context);
    return false;
  }
  // This is raw storage: each slot becomes a Value only through the placement new below, and each
  // is released by hand before the block is freed. With a count of 0 nothing is allocated, and a
  // null values is then not an error.
  Value* values = count ? static_cast<Value*>(context->Allocate(count * sizeof(Value))) : nullptr;
  if (count && !values) {
    function.Release(context);
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    new (&values[i]) Value();
    // A null argument keeps its place as a default Value. With three arguments and the second
    // null, the function still gets three, and the third doesn't move up.
    if (arguments[i]) values[i].Assign(context, arguments[i]->Get());
  }
  Value answer;
  bool called;
  {
    // The inner block ends the scope early, so the old in-call state is back before the answer is
    // copied to the host and the values are released.
    InCallScope inCall(*player);
    called = player->CallValue(thisObject, function, values, count, answer);
    // What the call queued (clip events, timers' work) runs before the host goes on.
    if (called) player->DoActions(true, 0);
  }
  if (called && result) *result = ValueHolder(handle, context, answer);
  answer.Release(context);
  for (u32 i = 0; i < count; ++i) values[i].Release(context);
  MemFree(values);
  function.Release(context);
  return called;
}

// The name handed out is given back with FreeName. A missing player or text gives null.
InternedName* InternName(CoreHandle* handle, const char* text) {
  return handle && handle->player && text ? handle->player->InternName(text) : nullptr;
}

void FreeName(InternedName* name) { InternedName::Release(name); }

// Counts host handles with AddHandleRef, a different call from the AddRef used for script counts,
// so it must be paired with ReleaseObject and not with a plain Release.
void RetainObject(ScriptObject* object) {
  if (object) object->AddHandleRef();
}

void ReleaseObject(ScriptObject* object) {
  if (object) object->ReleaseHandleRef();
}

void CompletePendingFonts(MovieClip* clip) {
  if (clip) clip->CompletePendingFonts();
}

// Hands out a copy of the transform, so changing it has no effect on the clip until it goes
// through a setter.
s32 GetClipColorTransform(MovieClip* clip, ColorTransform& out) {
  DisplayObject* object = clip ? clip->Object() : nullptr;
  if (!object) return 1;
  out = object->transform.color;
  return 0;
}

s32 SetClipColorTransform(MovieClip* clip, u32 red, u32 green, u32 blue, u32 alpha) {
  DisplayObject* object = clip ? clip->Object() : nullptr;
  if (!object) return 1;
  ColorTransform color;
  const u32 words[4] = {red, green, blue, alpha};
  for (u32 c = 0; c < 4; ++c) {
    // Each word packs two signed halves: the low 16 bits are the multiplier, the high 16 the added
    // amount. For 0xFFF00100 the multiplier is 0x0100, or 256, and the added amount is 0xFFF0,
    // which as an s16 is -16.
    color.channels[c].multiplier = static_cast<s16>(words[c] & 0xFFFF);
    color.channels[c].add = static_cast<s16>(words[c] >> 16);
  }
  // The channels were written directly, so the flags derived from them are brought up to date
  // before the transform is applied.
  color.ComputeFlags();
  object->SetColorTransform(color);
  object->flags |= DisplayObject::kScriptPlaced;
  return 0;
}

s32 SetClipColorComponent(MovieClip* clip, u32 channel, bool add, s16 value) {
  DisplayObject* object = clip ? clip->Object() : nullptr;
  // The channel is unsigned, so the upper bound alone covers the range; kAlpha is the last one
  // accepted.
  if (!object || channel > ColorTransform::kAlpha) return 1;
  object->SetColorChannel(channel, add, value);
  object->flags |= DisplayObject::kScriptPlaced;
  return 0;
}

// The counterpart of SetClipProperty for text: the string is wrapped in a script value and the
// player sets the property from that. A missing argument and a refused property both give 1.
s32 SetClipPropertyText(CoreHandle* handle, MovieClip* clip, s32 index, const char16_t* text) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !clip || !text) return 1;
  Context* context = player->GetContext();
  Value value;
  const String string(context, text);
  value.SetString(context, string);
  const bool set = player->SetClipPropertyFromValue(clip, index, value);
  value.Release(context);
  return set ? 0 : 1;
}

// Codes: 2 for a missing player, text or clip, 1 for a clip with no text field behind it, 3 when
// the UTF-8 conversion fails. The field is changed only on the way to 0.
s32 SetText(CoreHandle* handle, const char16_t* text, MovieClip* clip) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !text || !clip) return 2;
  DisplayObject* object = clip->Object();
  TextField* field = object ? object->textField : nullptr;
  if (!field) return 1;
  char* utf8 = WideToUtf8(player->GetContext(), text, false);
  if (!utf8) return 3;
  // An HTML field reads the text as markup; either way the field lays out again.
  field->SetText(utf8);
  MemFree(utf8);
  // Marking the layout concerns the field, while Invalidate acts on the display object that shows
  // it; both follow the new text.
  field->MarkLayout();
  object->Invalidate();
  return 0;
}

}  // namespace Wisp::Core

namespace Wisp::Core {

namespace {

// The handler behind the host's functions: the call's arguments go to the core's host in an
// argument list, and the host's answer becomes the call's result.
void HostFunctionTrampoline(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                            u32 count, Value& result) {
  // The dynamic cast gives null for a player that is not a CorePlayer. The call then ends without
  // touching result, as it does when there is no host or no memory for the list.
  auto* player = dynamic_cast<CorePlayer*>(static_cast<Player*>(core));
  CoreHandle* handle = player ? player->Handle() : nullptr;
  if (!handle || !handle->host || !callee) return;
  Context* context = player->GetContext();
  ArgumentList* list = ArgumentList::Create(nullptr, count);
  if (!list) return;
  for (u32 i = 0; i < count; ++i) list->Set(i, ValueHolder(handle, context, arguments[i]));
  // The callee's user data is the pointer given to AddNativeFunction or AddCallbackMember; it
  // tells the host which of its functions is meant.
  handle->host->CallHostFunction(callee->GetUserData(), thisObject, *list);
  // The answer lives inside the list, so it must be copied out before the list is destroyed.
  list->Result().CopyOut(result);
  ArgumentList::Destroy(list);
}

// The arguments of a call as the host's argument list (null on no memory).
ArgumentList* HostArguments(CoreHandle* handle, Context* context, const Value* arguments, u32 count) {
  // The caller owns the list and must destroy it after the host call, once any result has been
  // copied out.
  ArgumentList* list = ArgumentList::Create(nullptr, count);
  if (!list) return nullptr;
  for (u32 i = 0; i < count; ++i) list->Set(i, ValueHolder(handle, context, arguments[i]));
  return list;
}

// A non-null result means both the handle and its host are there, so the extension trampolines use
// handle->host without another test.
CoreHandle* HostHandleOf(ScriptCore* core) {
  auto* player = dynamic_cast<CorePlayer*>(static_cast<Player*>(core));
  CoreHandle* handle = player ? player->Handle() : nullptr;
  return handle && handle->host ? handle : nullptr;
}

// The host object behind an extension object's script object and the host that made it: the
// script object may outlive the core player's own part (objects freed by the player's
// teardown), so the finalizer reaches the host through this record.
struct ExtensionBinding {
  CoreHost* host;
  void* object;
};

// An extension object goes with its script object.
void FinalizeExtensionObject(ScriptObject*, void* data) {
  auto* binding = static_cast<ExtensionBinding*>(data);
  // Construction that fails halfway clears the user data, so a finalizer run without a record has
  // nothing to do.
  if (!binding) return;
  if (binding->host && binding->object) binding->host->DestroyExtensionObject(binding->object);
  delete binding;
}

// new on a published class: the host object backs the new object, or the object stays plain.
void ExtensionConstructTrampoline(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments,
                                  u32 count, Value& result) {
  (void)result;
  CoreHandle* handle = HostHandleOf(core);
  Player* player = static_cast<Player*>(core);
  // Only a real new gets a host object: a plain call of the class function stops here. So does an
  // object that already has user data, which would otherwise lose its first record.
  if (!handle || !callee || !self || !player->NativeConstructing() || self->GetUserData()) return;
  ArgumentList* list = HostArguments(handle, player->GetContext(), arguments, count);
  if (!list) return;
  // The class index travels as the pointer value itself: PublishExtensionClass stores index 3 as
  // the pointer 3, and it is turned back here. Index 0 is a null pointer and still valid, so the
  // user data is not tested for null.
  const u32 index = static_cast<u32>(reinterpret_cast<std::uintptr_t>(callee->GetUserData()));
  void* object = handle->host->CreateExtensionObject(self, index, *list);
  ArgumentList::Destroy(list);
  if (!object) return;
  auto* binding = new (std::nothrow) ExtensionBinding{handle->host, object};
  // From here the script object owns the record, and its finalizer destroys the host object. Both
  // settings must succeed; if either fails, the lines below undo everything.
  if (binding && self->SetUserData(binding) && self->SetFinalizer(&FinalizeExtensionObject)) return;
  // The pointer is cleared before the record is deleted, so the script object, which lives on as a
  // plain one, doesn't keep a dangling address. The host object is then destroyed here, because no
  // finalizer will do it.
  self->SetUserData(nullptr);
  delete binding;
  handle->host->DestroyExtensionObject(object);
}

// A method of an extension object: only an object the host backs reaches the host (a
// method called on another object does nothing).
void ExtensionCallTrampoline(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments,
                             u32 count, Value& result) {
  CoreHandle* handle = HostHandleOf(core);
  // The finalizer's address serves as a type tag. User data can be other things, such as a host
  // function's pointer, and only objects with this finalizer carry an ExtensionBinding, so the
  // cast below depends on this test.
  if (!handle || !callee || !self || self->Extension()->finalizer != &FinalizeExtensionObject) return;
  auto* binding = static_cast<ExtensionBinding*>(self->GetUserData());
  void* object = binding ? binding->object : nullptr;
  if (!object) return;
  ArgumentList* list = HostArguments(handle, static_cast<Player*>(core)->GetContext(), arguments, count);
  if (!list) return;
  // The first argument says which host object, and the callee's user data says which method, as
  // registered by AddExtensionMethod.
  handle->host->CallExtensionMethod(object, callee->GetUserData(), *list);
  list->Result().CopyOut(result);
  ArgumentList::Destroy(list);
}

}  // namespace

bool PublishExtensionClass(CoreHandle* handle, ScriptObject* object, const char* name, u32 classIndex) {
  CorePlayer* player = handle ? handle->player : nullptr;
  return player && object && name &&
         player->AddNativeFunction(object, name, &ExtensionConstructTrampoline,
                                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(classIndex)));
}

// Unlike the class index, a null method is refused here, so a registered method has a non-null
// pointer to pass to the host.
bool AddExtensionMethod(CoreHandle* handle, ScriptObject* object, const char* name, void* method) {
  CorePlayer* player = handle ? handle->player : nullptr;
  return player && object && name && method &&
         player->AddNativeFunction(object, name, &ExtensionCallTrampoline, method);
}

bool AddNativeFunction(CoreHandle* handle, const char* name, void* user, ScriptObject* object) {
  CorePlayer* player = handle ? handle->player : nullptr;
  return player && object && name && player->AddNativeFunction(object, name, &HostFunctionTrampoline, user);
}

bool AddCallbackMember(CoreHandle* handle, const char* name, ScriptObject* caller, ScriptObject* target,
                       void* user) {
  (void)caller;
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !name || !target) return false;
  // Builds the function object by hand and stores it through SetMemberByName, so setters and
  // watchers on the target can run.
  ScriptObject* callback = player->CreateObject();
  if (!callback) return false;
  bool stored = callback->SetNativeHandler(&HostFunctionTrampoline) && callback->SetUserData(user);
  if (stored) {
    Value value;
    value.SetObject(player->GetContext(), callback);
    stored = target->SetMemberByName(name, value, false, 0, 1) != nullptr;
    value.Release(player->GetContext());
  }
  // Drops the creation count on both outcomes: a stored callback lives on through the target's
  // member, and one that was not stored goes away here.
  callback->Release();
  return stored;
}

// A snapshot of an object's visible member names (its own and its prototypes', the nearest
// of a name) taken when the enumeration starts; the values are read when asked for.
struct MemberSnapshot {
  ScriptObject* object = nullptr;  // one script count held
  std::vector<InternedName*> names;  // one count each
};

// Holds counts on the object and on each name, so the snapshot stays usable while script changes
// or deletes members. It must be given back with FreeEnumeration.
MemberSnapshot* EnumerateMembers(CoreHandle* handle, ScriptObject* object) {
  if (!handle || !handle->player || !object) return nullptr;
  auto* snapshot = new (std::nothrow) MemberSnapshot;
  if (!snapshot) return nullptr;
  object->AddRef();
  snapshot->object = object;
  object->Enumerate(
      [](Member* member, void* user) {
        // The count is taken for the snapshot, so the name outlives its member if that is deleted
        // later.
        member->name->AddRef();
        static_cast<std::vector<InternedName*>*>(user)->push_back(member->name);
      },
      &snapshot->names);
  return snapshot;
}

void FreeEnumeration(MemberSnapshot* snapshot) {
  if (!snapshot) return;
  for (InternedName* name : snapshot->names) InternedName::Release(name);
  snapshot->object->Release();
  delete snapshot;
}

// The count is fixed when the snapshot is taken, so it doesn't drop when members are deleted
// afterwards.
u32 GetEnumerationCount(CoreHandle* handle, const MemberSnapshot* snapshot) {
  (void)handle;
  return snapshot ? static_cast<u32>(snapshot->names.size()) : 0;
}

// True means the index was in range, not that there is a value: holder can still be null. The name
// is lent by the snapshot with no extra count and is good until FreeEnumeration, while the holder
// belongs to the caller and goes back through FreeHolder.
bool GetEnumeratedMember(CoreHandle* handle, MemberSnapshot* snapshot, u32 index, InternedName*& name,
                         ValueHolder*& holder) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !snapshot || index >= snapshot->names.size()) return false;
  name = snapshot->names[index];
  holder = nullptr;
  Value value;
  // A member deleted since the snapshot was taken gives no holder.
  if (snapshot->object->FindMemberInChain(name)) {
    // The value is read now, not at snapshot time, so a member changed since then shows its
    // present value.
    snapshot->object->GetValue(name, value);
    holder = NewHolder(handle);
    if (holder) *holder = ValueHolder(handle, player->GetContext(), value);
  }
  value.Release(player->GetContext());
  return true;
}

std::vector<u8> BuildImageMovie(const std::string& name, u16 width, u16 height, const std::string& a,
                                const std::string& b) {
  // The Wisp:: prefix is needed: without it the name would resolve to this very function, which
  // would call itself without end. The same holds for BuildTextureMovie.
  return Wisp::BuildImageMovie(name, width, height, a, b);
}

std::vector<u8> BuildTextureMovie(const std::string& name, u16 width, u16 height) {
  return Wisp::BuildTextureMovie(name, width, height);
}

}  // namespace Wisp::Core
