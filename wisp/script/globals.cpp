// The global object and the class library. The global object is made on first use: it gets
// the native entry points "ASnative" and "ASconstructor", "Object" and "Function", the
// engine's utility package, the three primitives that bind natives to names, the classes
// that exist from the start, and a resolver that makes every other class of the library on
// the first read of its name. The library is one table of names and the native (set,
// index) pairs behind their members; the few members that are behaviour rather than a
// native are small handlers here. Afterwards every member of the global object is hidden
// from enumeration. Used under the player's lock.
#include <array>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/corenatives.h"
#include "wisp/script/geomclasses.h"
#include "wisp/script/hostbridge.h"
#include "wisp/script/intervaltimers.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"

namespace Wisp {

namespace {

using Handler = ScriptObject::NativeHandler;

// The downcast is unchecked. It relies on the core handed to a handler being the ScriptCore part
// of a Player, so a handler from this file must not be called with another kind of core.
Player* PlayerOf(ScriptCore* core) { return static_cast<Player*>(core); }
// The user data is not an address: MakeFunction and NativeTable::Make store a small number in the
// pointer, and this reads it back. One handler can so serve many function objects, but the pointer
// must never be followed.
u32 UserIndex(const ScriptObject* callee) {
  return static_cast<u32>(reinterpret_cast<std::uintptr_t>(callee->GetUserData()));
}

// A null object or value simply answers false. Callers depend on that: they pass results of
// CreateObject or MakeFunction without a test and join several calls with "&&". The member gets
// its value through the temporary, so the caller still owns its reference and releases it
// afterwards.
bool PutObject(Player& p, ScriptObject* object, const char* name, ScriptObject* value, u32 flags) {
  if (!object || !value) return false;
  Value v;
  v.InitObject(p.GetContext(), value);
  const bool set = object->SetMemberByName(name, v, false, flags, 0) != nullptr;
  v.Release(p.GetContext());
  return set;
}

// Unlike PutObject this does not test the object, so the caller must know that it exists. The
// value is copied first and the caller's own stays as it was, to be released by the caller.
bool PutValue(Player& p, ScriptObject* object, const char* name, const Value& value, u32 flags) {
  Value v;
  v.Assign(p.GetContext(), value);
  const bool set = object->SetMemberByName(name, v, false, flags, 0) != nullptr;
  v.Release(p.GetContext());
  return set;
}

// The object an own member holds, or null.
ScriptObject* OwnObject(ScriptObject* object, const char* name) {
  // A null object gives null, so lookups can be nested without tests between them, as in
  // PrototypeOf(OwnObject(global, "Object")). No count is taken for the answer: it stays valid
  // only as long as something else, usually the member itself, holds the object.
  Member* member = object ? object->FindMemberByText(name) : nullptr;
  return member ? member->value.AsObject() : nullptr;
}

// A function without an own "prototype" member gives null, and so does a null function.
// ChangeFlags, PutObject and SetConstant accept that null, which is why many callers pass the
// result straight on.
ScriptObject* PrototypeOf(ScriptObject* function) { return OwnObject(function, "prototype"); }

// set OR (old AND NOT clear) on the low 16 bits of a member's flags.
void ChangeFlags(Member* member, u32 set, u32 clear) {
  // Clearing comes before setting, so a bit named in both ends up set. With flags 0x07, set 0x80
  // and clear 0x03 the old bits shrink to 0x04 and the result is 0x84.
  const u32 low = (set | (member->flags & ~clear)) & 0xFFFF;
  // The upper 16 bits are put back as they were. Flags 0x12340007 with the low half 0x84 become
  // 0x12340084.
  member->flags = (member->flags & ~0xFFFFu) | low;
}

// Each comma-separated name the object itself has (every member for null).
void ChangeFlags(ScriptObject* object, const char* names, u32 set, u32 clear) {
  if (!object) return;
  // Flags hide members, bind them to movie versions and turn accessors off.
  if (ScriptCore* player = object->Player()) player->NoteNamesChanged();
  // Without names the change reaches the members the object has at this moment and no later ones.
  // Code that adds members after such a call must give them their flags itself or call again.
  if (!names) {
    for (u32 i = 0; i < object->MemberCount(); ++i) ChangeFlags(object->MemberAt(i), set, clear);
    return;
  }
  std::string list = names;
  size_t start = 0;
  // The bound is "<=" and the step goes one past the separator. After the last name, end equals
  // the size, start becomes size + 1 and the loop stops. An empty list makes one pass with an
  // empty name, which is skipped.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    // A name the object does not have is passed over without a sign to the caller, and so is the
    // empty name between two commas.
    if (Member* member = name.empty() ? nullptr : object->FindMemberByText(name.c_str()))
      ChangeFlags(member, set, clear);
    start = end + 1;
  }
}

// Binds the comma-separated names to the natives (set, first), (set, first + 1), ...; as
// accessors, getter (set, i) and setter (set, i + 1). A leading "6", "7" or "8" is taken
// off the name and, for plain members, gives the flag 0x80, 0x400 or 0x8000.
void BindNatives(Player& p, ScriptObject* object, u32 set, const char* names, u32 index, bool accessor) {
  // The names are numbered in the order they stand: "6call,6apply" with set 101 and first index 10
  // makes call (101, 10) and apply (101, 11), both with flag 0x80. For accessors the step is two:
  // "width,height" from index 1 gives width the pair 1 and 2 and height the pair 3 and 4.
  if (!object || !names) return;
  Context* heap = p.GetContext();
  const std::string list = names;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    // The start moves on before the test for an empty name, so that the "continue" below still
    // makes progress. An empty name uses up no index: "a,,b" gives b the index right after a.
    start = end + 1;
    u32 flag = 0;
    if (!name.empty() && name[0] >= '6' && name[0] <= '8') {
      static constexpr u32 kDigitFlags[] = {0x80, 0x400, 0x8000};
      // The digit is the position in the table: '6' takes entry 0, '7' entry 1 and '8' entry 2.
      // Just one digit is removed, and what follows is the member's name.
      flag = kDigitFlags[name[0] - '6'];
      name.erase(0, 1);
    }
    if (name.empty()) continue;
    if (accessor) {
      Value getter;
      Value setter;
      NativeTable::Make(&p, set, index, false, getter);
      NativeTable::Make(&p, set, index + 1, false, setter);
      // AddProperty is given no flags, so a leading digit on an accessor's name is removed without
      // any effect on the property. The two temporaries are released here because they belong to
      // this function.
      object->AddProperty(name.c_str(), getter, setter);
      getter.Release(heap);
      setter.Release(heap);
      index += 2;
    } else {
      Value function;
      NativeTable::Make(&p, set, index, false, function);
      object->SetMemberByName(name.c_str(), function, false, flag, 0);
      function.Release(heap);
      // The index moves on whether or not a function could be made, so a failure does not shift
      // the numbers of the names after it.
      index += 1;
    }
  }
}

// ---- the natives of this file's sets ----

// "ASnative" (user data 0) and "ASconstructor" (1).
void AsNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count, Value& result) {
  Player* p = PlayerOf(core);
  // Exactly two arguments are needed; with any other count the result is left as it came in. This
  // one handler serves both entry points, and the user data alone decides whether the function
  // made gets a prototype object.
  if (count != 2) return;
  const s32 set = Player::TruncateToInt32(p->ToNumber(arguments[0]));
  const s32 index = Player::TruncateToInt32(p->ToNumber(arguments[1]));
  // Negative numbers are refused before the casts. Otherwise -1 would turn into 4294967295 and be
  // looked up as a set or handed on as an index.
  if (set < 0 || index < 0) return;
  p->MakeNativeFunction(static_cast<u32>(set), static_cast<u32>(index), UserIndex(callee) == 1, result);
}

// Set 1, index 0: ASSetPropFlags (object, names, set flags, clear flags).
void SetPropFlags(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  Player* p = PlayerOf(core);
  // Fewer than three arguments, or a first argument that is no object, leaves a null object and
  // the call does nothing. The fourth argument may be missing, which means that no bits are
  // cleared.
  ScriptObject* object = count >= 3 ? arguments[0].AsObject() : nullptr;
  if (!object) return;
  // Both masks are cut to 16 bits, the part of a member's flags that ChangeFlags may alter.
  const u32 set = p->ValueToUint32(arguments[2]) & 0xFFFF;
  const u32 clear = count > 3 ? p->ValueToUint32(arguments[3]) & 0xFFFF : 0;
  if (!set && !clear) {
    object->SetLength(0, true);
    return;
  }
  // This is tested before the conversion to text, so that null and undefined stand for the whole
  // object and are not looked up as names.
  if (Player::IsNullOrUndefined(arguments[1])) {
    ChangeFlags(object, nullptr, set, clear);
    return;
  }
  // The text that ValueToString returns belongs to the caller and must go back through MemFree,
  // also on the paths where it is not used. A null text means no change.
  char* names = p->ValueToString(arguments[1]);
  if (names) ChangeFlags(object, names, set, clear);
  MemFree(names);
}

// Set 4: ASSetNative (index 0) and ASSetNativeAccessor (1): (object, set, names, first).
void SetNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count, Value&) {
  Player* p = PlayerOf(core);
  ScriptObject* object = count >= 3 ? arguments[0].AsObject() : nullptr;
  if (!object) return;
  const s32 set = Player::TruncateToInt32(p->ToNumber(arguments[1]));
  // Without a fourth argument the numbering starts at 0. The signs of both numbers are checked
  // below before they are cast to unsigned, while the text of the names is freed whatever the
  // outcome.
  const s32 first = count > 3 ? Player::TruncateToInt32(p->ToNumber(arguments[3])) : 0;
  char* names = p->ValueToString(arguments[2]);
  if (names && set >= 0 && first >= 0)
    BindNatives(*p, object, static_cast<u32>(set), names, static_cast<u32>(first), UserIndex(callee) == 1);
  MemFree(names);
}

// Set 11, index 0: System.capabilities' Query fills the object it is called on.
void CapabilitiesNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value*, u32, Value&) {
  if (UserIndex(callee) == 0) PlayerOf(core)->FillCapabilities(self);
}

// Set 12, System.security: allowDomain and allowInsecureDomain answer whether an argument
// gave a text (a text without ":" is read as an http address; nothing is recorded),
// loadPolicyFile does nothing, sandboxType names the current scope's sandbox.
void SecurityNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                    Value& result) {
  Player* player = PlayerOf(core);
  // The entries follow the order in which FillSystem binds the names: 0 allowDomain, 1
  // allowInsecureDomain, 2 loadPolicyFile, and 3 the getter of sandboxType. Reordering that list
  // would change what each name does here.
  const u32 entry = UserIndex(callee);
  SecurityScope* scope = player->CurrentScope();
  if (entry == 3) {
    if (const char* name = SecuritySandboxType(scope)) result.SetString(player->GetContext(), name);
    return;
  }
  if (entry >= 2) return;
  bool gave = false;
  // The scope and its domain are part of the loop condition, so without them no argument is
  // converted and the answer is false. An argument that gives no text does not count either, but
  // one later in the list still can.
  for (u32 i = 0; scope && scope->Domain() && i < count; ++i) {
    char* text = player->ValueToString(arguments[i]);
    if (!text) continue;
    gave = true;
    const std::string address = text;
    MemFree(text);
    if (address != "*" && address.find(':') == std::string::npos) UrlRecord::Parse(("http://" + address).c_str());
  }
  result.SetBoolean(player->GetContext(), gave);
}

// Set 250: setInterval (0), clearInterval (1), setTimeout (2).
void TimerNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                 Value& result) {
  // The library table gives clearInterval and clearTimeout the same index 1, so case 1 ends both
  // kinds of timer.
  switch (UserIndex(callee)) {
    case 0: IntervalTimers::SetInterval(core, callee, self, arguments, count, result); break;
    case 1: IntervalTimers::ClearInterval(core, callee, self, arguments, count, result); break;
    case 2: IntervalTimers::SetTimeout(core, callee, self, arguments, count, result); break;
    default: break;
  }
}

// The placeholder of a set whose handler is not bound yet: it answers undefined.
template <u32 Slot>
void Unbound(ScriptCore*, ScriptObject*, ScriptObject*, Value*, u32, Value&) {}

template <u32... Slots>
constexpr std::array<Handler, sizeof...(Slots)> MakePlaceholders(std::integer_sequence<u32, Slots...>) {
  // Every slot gets an instance of its own instead of one shared empty function.
  // NativeTable::SetOf compares function addresses, and with a single placeholder it could not
  // tell which set a function came from.
  return {&Unbound<Slots>...};
}
// The position here is the slot number, the same one that indexes kSetIds and the table's
// handlers.
constexpr auto kPlaceholders = MakePlaceholders(std::make_integer_sequence<u32, NativeTable::kSets>{});

// ---- the members that are behaviour of their own ----

enum Behaviour : u32 {
  // The number travels as the user data of the function object and comes back in the switch of
  // LibraryNative. A new behaviour therefore needs an entry here, a case there, and a PutBehaviour
  // or MakeConstructor call that installs it.
  kEmptyConstructor, kToLocaleString, kInitialize, kAddListener, kRemoveListener, kErrorConstructor,
  kErrorToString, kGetText, kGetMicroSec, kRegister, kColorConstructor, kEventsResolve, kResolve,
  kGetLocal, kBytesLoaded, kBytesTotal, kMeth, kXmlOnData, kVarsOnData, kAddRequestHeader, kVarsToString,
  kCssCopy, kCssGetStyle, kCssSetStyle, kCssClear, kCssGetStyleNames, kCssDoTransform, kCssTransform, kCssParse,
  kCssOnData, kClipGetUrl, kClipLoadVariables, kClipLoadMovie, kClipUnloadMovie, kSocketOnData,
};

// Declared ahead because MakeBehaviour takes its address, while its body needs helpers that are
// defined further down.
void LibraryNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                   Value& result);

// A function object of the handler with the number as its user data, of Function's prototype.
ScriptObject* MakeFunction(Player& p, Handler handler, u32 which) {
  // The caller receives a counted reference and releases it once the function is stored; null
  // means that no object could be made.
  ScriptObject* function = p.CreateObject();
  if (!function) return nullptr;
  function->SetNativeHandler(handler);
  function->SetUserData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(which)));
  // GetGlobalObject(false) merely looks, so making a function cannot start the set-up of the
  // globals. Before "Function" is on the global object the new function is left without a
  // prototype link.
  if (ScriptObject* functionClass = OwnObject(p.GetGlobalObject(false), "Function"))
    if (ScriptObject* prototype = PrototypeOf(functionClass)) {
      Value v;
      v.InitObject(p.GetContext(), prototype);
      function->SetProto(v);
      v.Release(p.GetContext());
    }
  return function;
}

ScriptObject* MakeBehaviour(Player& p, Behaviour which) { return MakeFunction(p, &LibraryNative, which); }

// This drops its own reference after storing, so the member is what keeps the function. When no
// function could be made, PutObject sees null and the answer is false.
bool PutBehaviour(Player& p, ScriptObject* object, const char* name, Behaviour which, u32 flags) {
  ScriptObject* function = MakeBehaviour(p, which);
  const bool set = PutObject(p, object, name, function, flags);
  if (function) function->Release();
  return set;
}

// A constructor whose new objects take a fresh prototype object (of Object's prototype).
ScriptObject* MakeConstructor(Player& p, Handler handler, u32 which) {
  // The caller owns the returned function, as with MakeFunction. If the prototype cannot be made,
  // the function is released again, so a constructor without a prototype is not handed out.
  ScriptObject* function = MakeFunction(p, handler, which);
  ScriptObject* prototype = function ? p.CreateObject() : nullptr;
  if (!prototype) {
    if (function) function->Release();
    return nullptr;
  }
  if (ScriptObject* objectProto = PrototypeOf(OwnObject(p.GetGlobalObject(false), "Object"))) {
    Value v;
    v.InitObject(p.GetContext(), objectProto);
    prototype->SetProto(v);
    v.Release(p.GetContext());
  }
  // The two objects name each other, and both members get flags 3 at once, because ChangeFlags may
  // not run over them later. After this the prototype is held by the function and the local
  // reference can go.
  PutObject(p, prototype, "constructor", function, 3);
  PutObject(p, function, "prototype", prototype, 3);
  prototype->Release();
  return function;
}

// Used for the classes whose constructor is one of the behaviours above; the overload before it
// also takes the handler of the geometry classes.
ScriptObject* MakeConstructor(Player& p, Behaviour which) { return MakeConstructor(p, &LibraryNative, which); }

// The script classes of "flash.geom" (geomclasses.h) into the package object: Point,
// Rectangle and Matrix with their members, and ColorTransform's toString.
bool FillGeomPackage(Player& p, ScriptObject* geom) {
  // A null package or a failed class turns "made" false, and the rest of the rows then do nothing.
  // The ColorTransform constructor must already be in the package, since the member table has rows
  // for it and a missing owner ends the function with false.
  bool made = geom != nullptr;
  for (const Geom::ClassRow& row : Geom::kClasses) {
    ScriptObject* constructor = made ? MakeConstructor(p, &Geom::Native, row.constructor) : nullptr;
    made = constructor && PutObject(p, geom, row.name, constructor, 0);
    if (constructor) constructor->Release();
  }
  Context* heap = p.GetContext();
  for (u32 i = 0; made && i < Geom::kMemberCount; ++i) {
    const Geom::MemberRow& row = Geom::kMembers[i];
    ScriptObject* owner = OwnObject(geom, row.owner);
    // A static goes on the constructor itself; methods and accessors go on its prototype, where
    // the objects made by the constructor find them.
    ScriptObject* target = row.place == Geom::Place::kStatic ? owner : PrototypeOf(owner);
    ScriptObject* function = target ? MakeFunction(p, &Geom::Native, row.operation) : nullptr;
    // Returning straight away leaks nothing: at this point the row has made no function, and owner
    // and target are borrowed.
    if (!function) return false;
    if (row.place == Geom::Place::kProperty) {
      // An accessor takes two function objects of the same handler, which differ in the operation
      // number alone. If the setter cannot be made, "set" stays empty, AddProperty is not called
      // and the row fails.
      ScriptObject* setter = MakeFunction(p, &Geom::Native, row.setter);
      Value get, set;
      get.InitObject(heap, function);
      if (setter) set.InitObject(heap, setter);
      made = setter && target->AddProperty(row.name, get, set);
      get.Release(heap);
      set.Release(heap);
      if (setter) setter->Release();
    } else {
      made = PutObject(p, target, row.name, function, 0);
    }
    function->Release();
  }
  // The flags come last because they reach only members that exist by now. Doing this before the
  // loop above would leave the methods and accessors without them.
  for (const char* name : {"Point", "Rectangle", "Matrix", "ColorTransform"})
    if (made) ChangeFlags(PrototypeOf(OwnObject(geom, name)), nullptr, 3, 0);
  return made;
}

// AsBroadcaster's initialize (o): the broadcaster members and an empty listener list.
void InitializeBroadcaster(Player& p, ScriptObject* o) {
  // Without AsBroadcaster on the global object nothing is done. Its addListener and removeListener
  // are copied as values, so the broadcasters share those two function objects, while
  // broadcastMessage is made anew for each.
  ScriptObject* broadcaster = OwnObject(p.GetGlobalObject(false), "AsBroadcaster");
  if (!o || !broadcaster) return;
  Value v;
  NativeTable::Make(&p, 101, 12, false, v);
  PutValue(p, o, "broadcastMessage", v, 0);
  v.Release(p.GetContext());
  if (Member* add = broadcaster->FindMemberByText("addListener")) PutValue(p, o, "addListener", add->value, 0);
  if (Member* remove = broadcaster->FindMemberByText("removeListener"))
    PutValue(p, o, "removeListener", remove->value, 0);
  // Each call makes an array of its own, so two broadcasters do not share listeners. The four
  // members are put with flags 0 and get 131 together in one call at the end.
  ScriptObject* listeners = p.CreateArray();
  PutObject(p, o, "_listeners", listeners, 0);
  if (listeners) listeners->Release();
  ChangeFlags(o, "broadcastMessage,addListener,removeListener,_listeners", 131, 0);
}

// removeListener (x): the first listener loosely equal to x goes; whether one did.
bool RemoveListener(Player& p, ScriptObject* self, const Value& listener) {
  // The list must be an own member; one that is merely inherited is not touched and the answer is
  // false.
  ScriptObject* list = OwnObject(self, "_listeners");
  if (!list) return false;
  const s32 length = list->GetLength();
  for (s32 i = 0; i < length; ++i) {
    Value element;
    list->GetElement(i, element);
    const bool equal = p.LooseEquals(element, element.GetType(), listener, listener.GetType());
    element.Release(p.GetContext());
    if (!equal) continue;
    // The later elements move down one place and the length then drops the last. With [a, b, c]
    // and b removed, c is copied to place 1, giving [a, c, c], and length 2 leaves [a, c].
    // Returning at once means that a second equal entry would stay.
    for (s32 k = i; k + 1 < length; ++k) {
      Value next;
      list->GetElement(k + 1, next);
      list->SetElement(k, next, 0);
      next.Release(p.GetContext());
    }
    list->SetLength(length - 1, false);
    return true;
  }
  return false;
}

// Declared ahead because the style-sheet transform in LibraryNative needs the TextFormat class,
// which may not have been made yet.
bool MakeClass(Player& p, const char* name, Value& out);

// Calls the object's method of that name with the arguments; the result is dropped.
void CallMember(Player& p, ScriptObject* self, const char* name, Value* arguments, u32 count) {
  Value method;
  Value ignored;
  // The method is looked up by name at the time of the call, so one that a script has put in its
  // place is the one that runs. A missing object or method is no error; nothing is called.
  if (self && p.GetMemberByName(self, name, method, 0) && method.AsObject())
    p.CallValue(self, method, arguments, count, ignored);
  ignored.Release(p.GetContext());
  method.Release(p.GetContext());
}

// addRequestHeader (key, value): a pair of texts, or an array read in pairs.
void AddRequestHeader(Player& p, ScriptObject* self, const Value* arguments, u32 count) {
  Context* heap = p.GetContext();
  if (!self || !count) return;
  // The array form calls this function again for every two elements, so each pair passes the same
  // test for texts as a direct call. An odd element at the end is ignored: [k1, v1, k2] adds k1
  // and v1.
  if (ScriptObject* pairs = arguments[0].AsObject(); pairs && pairs->IsArray()) {
    const s32 length = pairs->GetLength();
    for (s32 i = 0; i + 1 < length; i += 2) {
      Value pair[2];
      pairs->GetElement(i, pair[0]);
      pairs->GetElement(i + 1, pair[1]);
      AddRequestHeader(p, self, pair, 2);
      pair[0].Release(heap);
      pair[1].Release(heap);
    }
    return;
  }
  if (count < 2 || arguments[0].GetType() != Value::kString || arguments[1].GetType() != Value::kString) return;
  ScriptObject* headers = OwnObject(self, "_customHeaders");
  // The list is made when the first header is added. It is looked up again after being stored,
  // because the local reference is released and the member is then what holds it; if storing
  // failed, the lookup gives null and the loop below does not run.
  if (!headers) {
    ScriptObject* made = p.CreateArray();
    PutObject(p, self, "_customHeaders", made, 131);
    if (made) made->Release();
    headers = OwnObject(self, "_customHeaders");
  }
  // Headers are kept flat, key and value in turn: two headers give four elements. Whoever reads
  // the list must step by two.
  for (u32 i = 0; headers && i < 2; ++i) {
    Value copy;
    copy.Assign(heap, arguments[i]);
    headers->PushElement(copy, 0, 0);
    copy.Release(heap);
  }
}

// StyleSheet's _copy (o): null for anything but an object, else a plain object with o's
// enumerable members.
void CopyStyle(Player& p, const Value& source, Value& out) {
  Context* heap = p.GetContext();
  // The target is released before the source is read, so the two must not be the same Value.
  out.Release(heap);
  ScriptObject* from = source.AsObject();
  if (!from) {
    // Writing the word directly is correct because the Release above has already let go of
    // whatever the value held. On a value that still holds an object this would lose the
    // reference.
    out.word = Value::kNull;
    return;
  }
  ScriptObject* copy = p.CreateObject();
  if (!copy) return;
  // The callback cannot capture, so the copy travels as the user pointer, and the context is
  // reached through it. The copy is shallow: a member that holds an object puts that same object
  // in the copy.
  from->Enumerate(
      [](Member* member, void* user) {
        auto* to = static_cast<ScriptObject*>(user);
        Value value;
        value.Assign(to->Player()->GetContext(), member->value);
        InternedNameRef name;
        name.Copy(member->name);
        to->SetMember(name.Get(), value, false, 0, 1);
        value.Release(to->Player()->GetContext());
      },
      copy);
  out.InitObject(heap, copy);
  copy->Release();
}

// The object an own member of self holds, made (a plain object) when it is missing.
ScriptObject* OwnOrNewObject(Player& p, ScriptObject* self, const char* name) {
  // The answer is borrowed from the member, like OwnObject's. That is why the object is looked up
  // again after being stored, instead of returning the local pointer whose reference has just been
  // released.
  if (ScriptObject* existing = OwnObject(self, name)) return existing;
  ScriptObject* made = p.CreateObject();
  const bool put = PutObject(p, self, name, made, 0);
  if (made) made->Release();
  return put ? OwnObject(self, name) : nullptr;
}

// Calls this.<method>(argument) and answers its result.
void CallOwnMethod(Player& p, ScriptObject* self, const char* method, const Value* argument, Value& out) {
  Value function;
  // A null argument means a call with no arguments. When the object or the method is missing, the
  // output is left as the caller set it up.
  if (self && p.GetMemberByName(self, method, function, 0) && function.AsObject())
    p.CallValue(self, function, argument, argument ? 1 : 0, out);
  function.Release(p.GetContext());
}

// doTransform (n): _styles[n] = transform(_css[n]).
void TransformStyle(Player& p, ScriptObject* self, const Value& name) {
  Context* heap = p.GetContext();
  char* text = p.ValueToString(name);
  // An entry is written even for a name without a style: the method is then called with an empty
  // value, and the built-in transform answers null for it, so "_styles" holds null under that
  // name.
  ScriptObject* styles = text ? OwnOrNewObject(p, self, "_styles") : nullptr;
  Value style, transformed;
  if (ScriptObject* css = OwnObject(self, "_css")) p.GetMemberByName(css, text, style, 0);
  // The method is called by name, so a "transform" that a script puts on the sheet replaces the
  // built-in one here too.
  CallOwnMethod(p, self, "transform", &style, transformed);
  if (styles) PutValue(p, styles, text, transformed, 0);
  MemFree(text);
  style.Release(heap);
  transformed.Release(heap);
}

// MovieClip's meth (method): "get" 1, "post" 2, anything else 0, in any case.
u8 MethodNumber(Player& p, const Value& method) {
  char* text = p.ValueToString(method);
  std::string name = text ? text : "";
  MemFree(text);
  // Just the letters A to Z are folded, independent of any locale. "GET" becomes "get" and gives
  // 1, "Post" gives 2, and an unknown word, a missing text or an empty one gives 0.
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return name == "get" ? 1 : name == "post" ? 2 : 0;
}

// A GetURL2 request issued by a clip's method: the clip is the current target, so its
// variables go with GET and POST and a load target is found from it.
void ClipRequest(Player& p, ScriptObject* self, Behaviour which, const Value* arguments, u32 count) {
  // An object that is no clip issues no request.
  MovieClip* clip = Player::ClipOfObject(self);
  if (!clip) return;
  // A missing argument counts as method 0 and as an empty text. An undefined one also gives an
  // empty text, so it does not reach the request as a word.
  auto method = [&](u32 index) { return index < count ? MethodNumber(p, arguments[index]) : u8{0}; };
  auto text = [&](u32 index) {
    char* made = index < count && arguments[index].GetType() != Value::kUndefined ? p.ValueToString(arguments[index])
                                                                                   : nullptr;
    std::string out = made ? made : "";
    MemFree(made);
    return out;
  };
  if (which == kClipGetUrl) {
    // getURL takes the window from its second argument and the method from its third, and passes
    // the method with no load bits. The other three put the clip's own path in the window's place.
    p.RequestUrl(text(0).c_str(), text(1).c_str(), method(2), clip);
    return;
  }
  StringBuffer path(p.GetContext(), 32);
  if (!p.BuildTargetPath(path, clip, '/') || !path.CStr()) return;
  const std::string url = which == kClipUnloadMovie ? std::string() : text(0);
  // The method sits in the two low bits. loadVariables (url, "POST") gives 0xC0 | 2 = 0xC2,
  // loadMovie (url) gives 0x40, and unloadMovie is a load with an empty address and no method,
  // also 0x40.
  const u8 flags = which == kClipUnloadMovie ? 0x40 : which == kClipLoadVariables ? 0xC0 | method(1) : 0x40 | method(1);
  p.RequestUrl(url.c_str(), path.CStr(), flags, clip);
}

void LibraryNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                   Value& result) {
  Player& p = *PlayerOf(core);
  Context* heap = p.GetContext();
  // The callee's number picks the behaviour. A case that returns without writing leaves the result
  // as the caller prepared it, which is how calls with missing arguments or without an object end.
  switch (static_cast<Behaviour>(UserIndex(callee))) {
    case kEmptyConstructor:
      return;
    case kToLocaleString:
      if (self) p.CallValue(self, [&] {
          Value f;
          p.GetMemberByName(self, "toString", f, 0);
          return f;
        }(), nullptr, 0, result);
      return;
    case kInitialize:
      if (count) InitializeBroadcaster(p, arguments[0].AsObject());
      return;
    case kAddListener: {
      if (!self || !count) return;
      // An equal listener is taken out first, so adding it twice does not make it hear a message
      // twice; it moves to the end instead. With [a, b], adding a again gives [b, a].
      RemoveListener(p, self, arguments[0]);
      if (ScriptObject* list = OwnObject(self, "_listeners")) {
        Value copy;
        copy.Assign(heap, arguments[0]);
        list->PushElement(copy, 0, 0);
        copy.Release(heap);
      }
      result.SetBoolean(heap, true);
      return;
    }
    case kRemoveListener:
      result.SetBoolean(heap, self && count && RemoveListener(p, self, arguments[0]));
      return;
    case kErrorConstructor:
      // The own "message" is set only when one was given. Otherwise reading it reaches the
      // prototype: a new TypeError without an argument answers "TypeError".
      if (self && count && arguments[0].GetType() != Value::kUndefined) PutValue(p, self, "message", arguments[0], 0);
      return;
    case kErrorToString:
      if (self) p.GetMemberByName(self, "message", result, 0);
      return;
    case kColorConstructor:
      if (self) {
        if (count) PutValue(p, self, "target", arguments[0], 0);
        // This runs after "target" is stored, so the flags 7 cover it; in the other order the new
        // member would stay without them.
        ChangeFlags(self, nullptr, 7, 0);
      }
      return;
    case kGetText: {
      // The id and at most 64 arguments, all strings; anything else answers nothing.
      if (!count) return;
      // The types are checked in a pass of their own because the loop after it takes the text
      // pointers without conversion. Those pointers stay with the arguments and are used only
      // while the lookup runs.
      for (u32 i = 0; i < count; ++i)
        if (arguments[i].GetType() != Value::kString) return;
      // The count is at least 1 here, so the subtraction cannot wrap. With an id and 70 further
      // texts the first 64 are passed on and the last 6 dropped.
      const u32 passed = count - 1 > 64 ? 64 : count - 1;
      std::vector<const char*> texts;
      for (u32 i = 1; i <= passed; ++i) texts.push_back(arguments[i].GetStringText());
      std::string text;
      if (p.Hooks() && p.Hooks()->LookupText(arguments[0].GetStringText(), passed, texts.data(), text))
        result.SetString(heap, text.c_str());
      return;
    }
    case kGetMicroSec:
      // Keeping 31 bits makes the result a non-negative number that starts again at 0 after
      // 2147483648 microseconds, about 35.8 minutes. A script that subtracts two readings across
      // that point gets a negative difference.
      result.SetNumber(heap, static_cast<double>(p.HostTimeMicroseconds() & 0x7FFFFFFF));
      return;
    case kRegister: {
      // register (name): this object under name and under every prefix ending before a ".".
      if (!self || !count) return;
      char* text = p.ValueToString(arguments[0]);
      if (!text) return;
      const std::string name = text;
      MemFree(text);
      // The loop runs up to and including the size, so the full name is registered too. "a.b.c"
      // gives "a", "a.b" and "a.b.c". The test for a non-zero end keeps a name that starts with a
      // dot from registering an empty one.
      for (size_t end = 0; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != '.') continue;
        if (end) p.RegisterCallback(name.substr(0, end).c_str(), self);
      }
      // The calling clip subscribes to the host's named events of the same names.
      HostBridge::Register(p, arguments, count);
      return;
    }
    case kEventsResolve: {
      // ExtendedEvents makes a missing member once and announces it through (2400, 0).
      if (!self || !count) return;
      char* text = p.ValueToString(arguments[0]);
      if (!text) return;
      // A member that already exists needs no work, and the result is then left alone. The new
      // empty object is stored before the native is called, and what stands under the name
      // afterwards is the answer, with the empty object as the fallback.
      ScriptObject* member = self->FindMemberByText(text) ? nullptr : p.CreateObject();
      if (member) {
        PutObject(p, self, text, member, 0);
        Value dispatch;
        NativeTable::Make(&p, 2400, 0, false, dispatch);
        Value name;
        name.SetString(heap, text);
        Value ignored;
        p.CallValue(self, dispatch, &name, 1, ignored);
        ignored.Release(heap);
        name.Release(heap);
        dispatch.Release(heap);
        // The registration put the event object in the empty one's place.
        Member* registered = self->FindMemberByText(text);
        result.InitObject(heap, registered && registered->value.AsObject() ? registered->value.AsObject() : member);
        member->Release();
      }
      MemFree(text);
      return;
    }
    case kGetLocal: {
      // getLocal (name, localPath, secure): (2106, 202)'s object, else a new SharedObject
      // that (2106, 204) accepts; null otherwise.
      result.Release(heap);
      Value lookup;
      Value found;
      std::vector<Value> copies(count);
      // The arguments are copied because they are passed to two different calls, the second time
      // behind the new object.
      for (u32 i = 0; i < count; ++i) copies[i].Assign(heap, arguments[i]);
      if (NativeTable::Make(&p, 2106, 202, false, lookup)) p.CallValue(self, lookup, copies.data(), count, found);
      if (found.AsObject()) {
        result.Assign(heap, found);
      } else {
        Value accept;
        Value object;
        Value answer;
        // The method is called on the class, so self is the constructor, and the last argument of
        // the call asks for a new object. If one of the steps fails, the answer stays empty, which
        // is not true, and the script gets null.
        if (NativeTable::Make(&p, 2106, 204, false, accept) && self &&
            p.CallValue(nullptr, [&] { Value c; c.InitObject(heap, self); return c; }(), nullptr, 0, object, true)) {
          std::vector<Value> withObject(count + 1);
          // The new object goes in front, so the native receives one argument more than getLocal
          // did: (object, name, localPath, secure).
          withObject[0].Assign(heap, object);
          for (u32 i = 0; i < count; ++i) withObject[i + 1].Assign(heap, arguments[i]);
          p.CallValue(self, accept, withObject.data(), count + 1, answer);
          for (Value& v : withObject) v.Release(heap);
        }
        if (p.ToBoolean(answer) && object.AsObject())
          result.Assign(heap, object);
        else
          result.word = Value::kNull;
        for (Value* v : {&accept, &object, &answer}) v->Release(heap);
      }
      for (Value& v : copies) v.Release(heap);
      lookup.Release(heap);
      found.Release(heap);
      return;
    }
    case kBytesLoaded:
    case kBytesTotal:
      // One case serves two functions; the callee's number tells which member to read. Both are
      // read by name on the object, so they answer whatever was last stored there.
      if (self) p.GetMemberByName(self, UserIndex(callee) == kBytesLoaded ? "_bytesLoaded" : "_bytesTotal", result, 0);
      return;
    case kMeth:
      result.SetNumber(heap, count ? MethodNumber(p, arguments[0]) : 0);
      return;
    case kXmlOnData:
    case kVarsOnData: {
      Value loaded;
      // No source means that the load failed: onLoad gets false, and "loaded" is not touched.
      if (!count || arguments[0].GetType() == Value::kUndefined) {
        loaded.SetBoolean(heap, false);
        CallMember(p, self, "onLoad", &loaded, 1);
        return;
      }
      Value source;
      source.Assign(heap, arguments[0]);
      // The order matters to scripts: the text is parsed first, then "loaded" is set, and onLoad
      // comes last, so a handler finds the finished content. Parsing goes through the member's
      // name, parseXML for XML and decode for LoadVars.
      CallMember(p, self, UserIndex(callee) == kXmlOnData ? "parseXML" : "decode", &source, 1);
      source.Release(heap);
      if (self) self->SetBooleanMember("loaded", true);
      loaded.SetBoolean(heap, true);
      CallMember(p, self, "onLoad", &loaded, 1);
      return;
    }
    case kClipGetUrl:
    case kClipLoadVariables:
    case kClipLoadMovie:
    case kClipUnloadMovie:
      ClipRequest(p, self, static_cast<Behaviour>(UserIndex(callee)), arguments, count);
      return;
    case kSocketOnData: {
      // onData (src): this.onXML (new XML (src)).
      Value xmlClass;
      Value document;
      Value source;
      if (count) source.Assign(heap, arguments[0]);
      // kAllowResolve lets the lookup reach the resolver, so the class is made here if no script
      // has read its name yet. onXML is called only when a document came out of the constructor.
      if (self && p.GetMemberByName(p.GetGlobalObject(false), "XML", xmlClass, Player::kAllowResolve) && xmlClass.AsObject() &&
          p.CallValue(nullptr, xmlClass, &source, 1, document, true))
        CallMember(p, self, "onXML", &document, 1);
      for (Value* v : {&xmlClass, &document, &source}) v->Release(heap);
      return;
    }
    case kAddRequestHeader:
      AddRequestHeader(p, self, arguments, count);
      return;
    case kCssCopy:
      CopyStyle(p, count ? arguments[0] : Value(), result);
      return;
    case kCssGetStyle: {
      Value style;
      char* name = count ? p.ValueToString(arguments[0]) : nullptr;
      // The style is copied on the way out, so a script that changes the answer does not change
      // the sheet. An unknown name leaves the style empty, and the copy of something that is no
      // object is null.
      if (ScriptObject* css = name ? OwnObject(self, "_css") : nullptr) p.GetMemberByName(css, name, style, 0);
      MemFree(name);
      CopyStyle(p, style, result);
      style.Release(heap);
      return;
    }
    case kCssSetStyle: {
      // Only an object, null or undefined is taken as a style.
      if (!self || count < 1) return;
      const Value none;
      const Value& style = count > 1 ? arguments[1] : none;
      const u32 type = style.GetType();
      // A number, a text or a truth ends the call before anything is stored. Null and undefined
      // pass, and CopyStyle then stores null under the name.
      if (!style.AsObject() && type != Value::kUndefined && type != Value::kNull) return;
      ScriptObject* css = OwnOrNewObject(p, self, "_css");
      char* name = p.ValueToString(arguments[0]);
      Value copy;
      CopyStyle(p, style, copy);
      if (css && name) PutValue(p, css, name, copy, 0);
      copy.Release(heap);
      MemFree(name);
      // This must follow the store above, since it reads the style back from "_css". "update"
      // comes after it, when both the style and its transformed form are in place.
      TransformStyle(p, self, arguments[0]);
      Value ignored;
      CallOwnMethod(p, self, "update", nullptr, ignored);
      ignored.Release(heap);
      return;
    }
    case kCssClear: {
      if (!self) return;
      // New empty objects replace the old ones, so an object that something else still holds keeps
      // its members. "update" is called once, after both have been replaced.
      for (const char* name : {"_css", "_styles"}) {
        ScriptObject* empty = p.CreateObject();
        PutObject(p, self, name, empty, 0);
        if (empty) empty->Release();
      }
      Value ignored;
      CallOwnMethod(p, self, "update", nullptr, ignored);
      ignored.Release(heap);
      return;
    }
    case kCssGetStyleNames: {
      ScriptObject* names = p.CreateArray();
      if (!names) return;
      // The names come from "_css" and not from "_styles", so they are the selectors that were set
      // or parsed. Without a "_css" the answer is an empty array, not null.
      if (ScriptObject* css = OwnObject(self, "_css"))
        css->Enumerate(
            [](Member* member, void* user) {
              auto* list = static_cast<ScriptObject*>(user);
              Value name;
              name.SetString(list->Player()->GetContext(), member->name->GetText());
              list->PushElement(name, 0, 1);
              name.Release(list->Player()->GetContext());
            },
            names);
      result.InitObject(heap, names);
      names->Release();
      return;
    }
    case kCssDoTransform:
      if (self && count) TransformStyle(p, self, arguments[0]);
      return;
    case kCssTransform: {
      // A style object becomes a new TextFormat; the text field's styles read it from
      // "_styles". Anything else transforms to null.
      if (!count || !arguments[0].AsObject()) {
        result.word = Value::kNull;
        return;
      }
      Value textFormat;
      // MakeClass is used instead of a plain lookup, so the class is there even when no script has
      // named it.
      if (MakeClass(p, "TextFormat", textFormat)) p.CallValue(nullptr, textFormat, nullptr, 0, result, true);
      textFormat.Release(heap);
      return;
    }
    case kCssParse: {
      // parseCSSInternal (s) stores the parsed styles on the sheet, one member per selector,
      // and answers null when the text is no style sheet. The parsed styles are the own
      // members whose object is new after the call: each selector gets a new style object.
      if (!self) {
        result.SetBoolean(heap, false);
        return;
      }
      using Members = std::vector<std::pair<std::string, ScriptObject*>>;
      // The pair of name and object pointer is compared, not the name alone. If the sheet already
      // had "p" with object A and the new text defines "p" again, the member now holds object B;
      // ("p", B) was not in the earlier list, so it counts as parsed. The pointers are compared
      // and not followed.
      const auto objects = [](ScriptObject* object) {
        Members members;
        object->Enumerate(
            [](Member* member, void* user) {
              static_cast<Members*>(user)->emplace_back(member->name->GetText(), member->value.AsObject());
            },
            &members);
        return members;
      };
      const Members before = objects(self);
      Value parsed;
      Value text;
      if (count) text.Assign(heap, arguments[0]);
      CallOwnMethod(p, self, "parseCSSInternal", count ? &text : nullptr, parsed);
      text.Release(heap);
      // Only null stands for failure. The value is released straight after the test because
      // nothing else of it is needed.
      const bool failed = parsed.GetType() == Value::kNull;
      parsed.Release(heap);
      if (failed) {
        result.SetBoolean(heap, false);
        return;
      }
      std::vector<std::string> names;
      for (const auto& [name, object] : objects(self))
        if (object && std::find(before.begin(), before.end(), std::pair{name, object}) == before.end())
          names.push_back(name);
      // This must come after the names are collected. If "_css" were made earlier, it would itself
      // be an own member with a new object and would be taken for a selector.
      ScriptObject* css = OwnOrNewObject(p, self, "_css");
      // The names are walked from a separate list because the body adds members to the sheet, such
      // as "_styles", and must not do so during an enumeration of it. "update" is left to the end,
      // so it runs once for the whole text.
      for (const std::string& name : names) {
        Value style, copy, key;
        p.GetMemberByName(self, name.c_str(), style, 0);
        CopyStyle(p, style, copy);
        if (css) PutValue(p, css, name.c_str(), copy, 0);
        key.SetString(heap, name.c_str());
        TransformStyle(p, self, key);
        for (Value* v : {&style, &copy, &key}) v->Release(heap);
      }
      Value ignored;
      CallOwnMethod(p, self, "update", nullptr, ignored);
      ignored.Release(heap);
      result.SetBoolean(heap, true);
      return;
    }
    case kCssOnData: {
      Value loaded;
      if (!count || arguments[0].GetType() == Value::kUndefined) {
        loaded.SetBoolean(heap, false);
        CallMember(p, self, "onLoad", &loaded, 1);
        return;
      }
      Value source;
      source.Assign(heap, arguments[0]);
      CallOwnMethod(p, self, "parse", &source, loaded);
      source.Release(heap);
      // Here "loaded" and the argument of onLoad are whatever "parse" answered, so a text that is
      // no style sheet reports false although it arrived.
      if (self) PutValue(p, self, "loaded", loaded, 0);
      CallMember(p, self, "onLoad", &loaded, 1);
      loaded.Release(heap);
      return;
    }
    case kVarsToString: {
      // The enumerable members as escape(name) "=" escape(value), joined by "&".
      if (!self) return;
      struct Pairs {
        Player* p;
        std::string text;
      } pairs{&p, {}};
      self->Enumerate(
          [](Member* member, void* user) {
            auto* out = static_cast<Pairs*>(user);
            char* value = out->p->ValueToString(member->value);
            // The separator is written before each pair except the first, so nothing has to be cut
            // off at the end: two members a = 1 and b = 2 give "a=1&b=2". A value without a text
            // leaves an empty right side, "a=".
            if (!out->text.empty()) out->text += '&';
            out->text += out->p->EscapeForScript(member->name->GetText());
            out->text += '=';
            out->text += out->p->EscapeForScript(value ? value : "");
            MemFree(value);
          },
          &pairs);
      result.SetString(heap, pairs.text.c_str());
      return;
    }
    case kResolve: {
      // The global object's resolver: a name of the name table is made once and kept.
      if (!count) return;
      char* text = p.ValueToString(arguments[0]);
      ScriptObject* global = p.GetGlobalObject(false);
      ScriptObject* table = OwnObject(global, "__nameTable");
      // The name table is the filter: a name that is not in it leaves the result alone, so
      // ordinary unknown names are not made into anything. MakeClass stores what it makes on the
      // global object, where the next read finds it.
      if (text && table && table->FindMemberByText(text)) MakeClass(p, text, result);
      MemFree(text);
      return;
    }
  }
}

// ---- the library table ----

enum ClassKind : u8 { kPlain, kNative, kScript, kFunction };

// A global name of the library: how it is made, the native (set, index) behind it, the
// flags its own members and its prototype's members end with (0: left), and whether the
// resolver makes it (lazy) or set-up does.
struct ClassRow {
  // For kPlain and kScript the pair (set, index) is not used and stands as 0. kNative makes a
  // constructor with a prototype from it, kFunction a bare function.
  const char* name;
  ClassKind kind;
  u16 set;
  u16 index;
  u16 ownFlags;
  u16 protoFlags;
  bool lazy;
};

// Rows that are not lazy are built by CreateGlobals; the others go into the name table and wait
// for the resolver. "ExtendedKey" is here so that its name can be resolved, but MakeClass then
// uses the row of "Key". The flags combine: 131 is 0x80 + 3 and 1027 is 0x400 + 3, with the same
// 0x80 and 0x400 that the digits 6 and 7 stand for in the binding rows.
constexpr ClassRow kClasses[] = {
    {"Array", kNative, 252, 0, 0, 3, false},
    {"Boolean", kNative, 107, 2, 0, 3, false},
    {"String", kNative, 251, 0, 3, 3, false},
    {"Number", kNative, 106, 2, 7, 3, false},
    {"MovieClip", kScript, 0, 0, 0, 3, false},
    {"AsBroadcaster", kScript, 0, 0, 131, 0, false},
    {"LocalConnection", kScript, 0, 0, 0, 3, false},
    {"escape", kFunction, 100, 0, 0, 0, true},
    {"unescape", kFunction, 100, 1, 0, 0, true},
    {"parseInt", kFunction, 100, 2, 0, 0, true},
    {"parseFloat", kFunction, 100, 3, 0, 0, true},
    {"trace", kFunction, 100, 4, 0, 0, true},
    {"isNaN", kFunction, 200, 18, 0, 0, true},
    {"isFinite", kFunction, 200, 19, 0, 0, true},
    {"setInterval", kFunction, 250, 0, 0, 0, true},
    {"clearInterval", kFunction, 250, 1, 0, 0, true},
    {"setTimeout", kFunction, 250, 2, 0, 0, true},
    {"clearTimeout", kFunction, 250, 1, 0, 0, true},
    {"Math", kPlain, 0, 0, 7, 0, true},
    {"Sound", kNative, 500, 16, 0, 7, true},
    {"Date", kNative, 103, 256, 7, 3, true},
    {"XMLNode", kNative, 253, 0, 0, 0, true},
    {"XML", kNative, 253, 9, 0, 0, true},
    {"XMLSocket", kScript, 0, 0, 0, 3, true},
    {"MovieClipLoader", kNative, 112, 0, 0, 1027, true},
    {"SharedObject", kScript, 0, 0, 0, 3, true},
    {"System", kPlain, 0, 0, 0, 0, true},
    {"Video", kNative, 667, 0, 0, 0, true},
    {"DataRequest", kNative, 402, 0, 0, 0, true},
    {"Color", kScript, 0, 0, 0, 7, true},
    {"Key", kPlain, 0, 0, 7, 0, true},
    {"ExtendedKey", kPlain, 0, 0, 7, 0, true},
    {"Button", kNative, 105, 0, 0, 0, true},
    {"TextField", kNative, 104, 0, 131, 131, true},
    {"Selection", kPlain, 0, 0, 7, 0, true},
    {"LoadVars", kNative, 253, 13, 0, 131, true},
    {"TextFormat", kNative, 110, 0, 0, 0, true},
    {"Stage", kPlain, 0, 0, 0, 0, true},
    {"Mouse", kPlain, 0, 0, 7, 0, true},
    {"Error", kScript, 0, 0, 0, 0, true},
    {"EvalError", kScript, 0, 0, 0, 0, true},
    {"ReferenceError", kScript, 0, 0, 0, 0, true},
    {"SyntaxError", kScript, 0, 0, 0, 0, true},
    {"TypeError", kScript, 0, 0, 0, 0, true},
    {"URIError", kScript, 0, 0, 0, 0, true},
    {"ExtendedEvents", kPlain, 0, 0, 0, 0, true},
};

// Natives bound to a class (on the class itself, or on its prototype), as the primitive
// ASSetNative / ASSetNativeAccessor binds them.
struct BindingRow {
  // The owner is matched by text in FillClass, so one class may have several rows, and they are
  // applied in table order. With "prototype" true the names go on the class's prototype, else on
  // the class object.
  const char* owner;
  bool prototype;
  u16 set;
  u16 first;
  const char* names;
  bool accessor;
};

// The place of a name in its list is its native's number, so a name may be added only at the end
// of a list, and only if the number is free. Math's 18 names take (200, 0) to (200, 17), and isNaN
// follows at 18. Where the numbers skip, a new row begins: MovieClip's drawing names end at (901,
// 8) and beginBitmapFill is (901, 11).
constexpr BindingRow kBindings[] = {
    {"Object", true, 101, 0, "6watch,6unwatch,6addProperty,valueOf,toString,hasOwnProperty,6isPrototypeOf,"
                             "6isPropertyEnumerable", false},
    {"Object", false, 101, 8, "registerClass", false},
    {"Function", true, 101, 10, "6call,6apply", false},
    {"Array", true, 252, 1, "push,pop,concat,shift,unshift,slice,join,splice,toString,sort,reverse,sortOn", false},
    {"Boolean", true, 107, 0, "valueOf,toString", false},
    {"String", true, 251, 1, "valueOf,toString,toUpperCase,toLowerCase,charAt,charCodeAt,concat,indexOf,"
                             "lastIndexOf,slice,substring,split,substr", false},
    {"String", false, 251, 14, "fromCharCode", false},
    {"Number", true, 106, 0, "valueOf,toString", false},
    {"MovieClip", true, 900, 0, "attachMovie,swapDepths,localToGlobal,globalToLocal,hitTest,getBounds,"
                                "getBytesTotal,getBytesLoaded,6attachAudio,6attachVideo,6getDepth,6setMask,play,"
                                "stop,nextFrame,prevFrame,gotoAndPlay,gotoAndStop,duplicateMovieClip,"
                                "removeMovieClip,startDrag,stopDrag,7getNextHighestDepth,7getInstanceAtDepth,"
                                "getSWFVersion,8attachBitmap", false},
    {"MovieClip", true, 901, 0, "6createEmptyMovieClip,6beginFill,6beginGradientFill,6moveTo,6lineTo,6curveTo,"
                                "6lineStyle,6endFill,6clear", false},
    {"MovieClip", true, 901, 11, "8beginBitmapFill", false},
    {"MovieClip", true, 104, 200, "createTextField", false},
    {"MovieClip", true, 900, 200, "tabIndex", true},
    {"MovieClip", true, 900, 300, "_lockroot", true},
    {"MovieClip", true, 900, 400, "transform", true},
    {"AsBroadcaster", false, 101, 12, "broadcastMessage", false},
    {"LocalConnection", true, 2200, 0, "6connect,6send,6close,6domain", false},
    {"Math", false, 200, 0, "abs,min,max,sin,cos,atan2,tan,exp,log,sqrt,round,random,floor,ceil,atan,asin,acos,"
                            "pow", false},
    {"Sound", true, 500, 0, "getPan,getTransform,getVolume,setPan,setTransform,setVolume,stop,attachSound,start,"
                            "6getDuration,6setDuration,6getPosition,6setPosition,6loadSound,6getBytesLoaded,"
                            "6getBytesTotal", false},
    {"Date", true, 103, 0, "getFullYear,getYear,getMonth,getDate,getDay,getHours,getMinutes,getSeconds,"
                           "getMilliseconds,setFullYear,setMonth,setDate,setHours,setMinutes,setSeconds,"
                           "setMilliseconds,getTime,setTime,getTimezoneOffset,toString,setYear,getLocaleLongDate,"
                           "getLocaleShortDate,getLocaleTime", false},
    {"Date", true, 103, 128, "getUTCFullYear,getUTCYear,getUTCMonth,getUTCDate,getUTCDay,getUTCHours,"
                             "getUTCMinutes,getUTCSeconds,getUTCMilliseconds,setUTCFullYear,setUTCMonth,setUTCDate,"
                             "setUTCHours,setUTCMinutes,setUTCSeconds,setUTCMilliseconds", false},
    {"Date", false, 103, 257, "UTC", false},
    {"XMLNode", true, 253, 1, "cloneNode,removeNode,insertBefore,appendChild,hasChildNodes,toString,"
                              "getNamespaceForPrefix,getPrefixForNamespace", false},
    {"XML", true, 253, 10, "createElement,createTextNode,parseXML", false},
    {"XML", true, 301, 0, "load,send,sendAndLoad", false},
    {"XMLSocket", true, 400, 0, "connect,send,close", false},
    {"MovieClipLoader", true, 112, 100, "7loadClip,7getProgress,7unloadClip", false},
    {"SharedObject", false, 2106, 208, "6getMaxSize,6addListener,6removeListener", false},
    {"SharedObject", true, 2106, 0, "6flush,6getSize,6clear", false},
    {"Video", true, 667, 32, "width,height,smoothing,deblocking", true},
    {"Video", true, 667, 1, "play,close,stop,pause,resume,6attachVideo,6clear", false},
    {"DataRequest", true, 402, 1, "request,cancel", false},
    {"Color", true, 700, 0, "setRGB,setTransform,getRGB,getTransform", false},
    {"Key", false, 800, 0, "getAscii,getCode,isDown,isToggled", false},
    {"Button", true, 105, 3, "getDepth", false},
    {"TextField", true, 104, 101, "6getTextFormat,6setTextFormat,6removeTextField,6getNewTextFormat,"
                                  "6setNewTextFormat,6getDepth,7replaceText,7getLineMetrics,7getCharIndex,"
                                  "7getCharPos,7deleteText,7insertText,7getCharLine", false},
    {"TextField", false, 104, 201, "getFontList", false},
    {"Selection", false, 600, 0, "getBeginIndex,getEndIndex,getCaretIndex,getFocus,setFocus,setSelection", false},
    {"LoadVars", true, 301, 0, "load,send,sendAndLoad,decode", false},
    {"Stage", false, 666, 1, "scaleMode,align,width,height", true},
    {"Mouse", false, 5, 0, "getPosition", false},
    {"BitmapData", false, 1100, 40, "8loadBitmap", false},
    {"BitmapData", true, 1100, 100, "width,height,rectangle,transparent", true},
    {"BitmapData", true, 1100, 1, "8getPixel,8setPixel,8fillRect,8copyPixels,8applyFilter,8scroll,8threshold,8draw,"
                                  "8pixelDissolve,8getPixel32,8setPixel32,8floodFill,8getColorBoundsRect,"
                                  "8perlinNoise,8colorTransform,8hitTest,8paletteMap,8merge,8noise,8copyChannel,"
                                  "8clone,8dispose,8generateFilterRect", false},
    {"Transform", true, 1106, 101, "matrix,concatenatedMatrix,colorTransform,concatenatedColorTransform,"
                                   "pixelBounds", true},
    {"ColorTransform", true, 1105, 101, "alphaMultiplier,redMultiplier,greenMultiplier,blueMultiplier,"
                                        "alphaOffset,redOffset,greenOffset,blueOffset,rgb", true},
    {"ColorTransform", true, 1105, 1, "8concat", false},
};

// The classes of the packages "flash.display" and "flash.geom": native constructors whose
// members are rows of the binding and constant tables.
struct PackageRow {
  const char* package;
  ClassRow row;
};

// These are built at set-up and are not known to the resolver, because FindClassRow searches the
// other table. Their lazy field is not read.
constexpr PackageRow kPackageClasses[] = {
    {"display", {"BitmapData", kNative, 1100, 0, 0, 3, false}},
    {"geom", {"Transform", kNative, 1106, 0, 0, 0, false}},
    {"geom", {"ColorTransform", kNative, 1105, 0, 0, 0, false}},
};

// A constant of a class (on the class, or on its prototype): a number, a text or a truth.
struct ConstantRow {
  // A truth uses the number field, with non-zero for true. The text field is read for kText rows
  // alone and is null elsewhere.
  const char* owner;
  bool prototype;
  const char* name;
  enum Kind : u8 { kNumber, kText, kTruth } kind;
  double number;
  const char* text;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr ConstantRow kConstants[] = {
    {"Array", false, "CASEINSENSITIVE", ConstantRow::kNumber, 1, nullptr},
    {"Array", false, "DESCENDING", ConstantRow::kNumber, 2, nullptr},
    {"Array", false, "UNIQUESORT", ConstantRow::kNumber, 4, nullptr},
    {"Array", false, "RETURNINDEXEDARRAY", ConstantRow::kNumber, 8, nullptr},
    {"Array", false, "NUMERIC", ConstantRow::kNumber, 16, nullptr},
    {"Number", false, "NaN", ConstantRow::kNumber, kNaN, nullptr},
    {"Number", false, "POSITIVE_INFINITY", ConstantRow::kNumber, kInfinity, nullptr},
    {"Number", false, "NEGATIVE_INFINITY", ConstantRow::kNumber, -kInfinity, nullptr},
    {"Number", false, "MIN_VALUE", ConstantRow::kNumber, 1e-13, nullptr},
    {"Number", false, "MAX_VALUE", ConstantRow::kNumber, 140737488355300.0, nullptr},
    {"MovieClip", true, "useHandCursor", ConstantRow::kTruth, 1, nullptr},
    {"MovieClip", true, "enabled", ConstantRow::kTruth, 1, nullptr},
    {"Math", false, "E", ConstantRow::kNumber, 2.718281828459045, nullptr},
    {"Math", false, "LN10", ConstantRow::kNumber, 2.302585092994046, nullptr},
    {"Math", false, "LN2", ConstantRow::kNumber, 0.6931471805599453, nullptr},
    {"Math", false, "LOG10E", ConstantRow::kNumber, 0.4342944819032518, nullptr},
    {"Math", false, "LOG2E", ConstantRow::kNumber, 1.4426950408889634, nullptr},
    {"Math", false, "PI", ConstantRow::kNumber, 3.141592653589793, nullptr},
    {"Math", false, "SQRT1_2", ConstantRow::kNumber, 0.7071067811865476, nullptr},
    {"Math", false, "SQRT2", ConstantRow::kNumber, 1.4142135623730951, nullptr},
    {"Key", false, "BACKSPACE", ConstantRow::kNumber, 8, nullptr},
    {"Key", false, "TAB", ConstantRow::kNumber, 9, nullptr},
    {"Key", false, "ENTER", ConstantRow::kNumber, 13, nullptr},
    {"Key", false, "SHIFT", ConstantRow::kNumber, 16, nullptr},
    {"Key", false, "CONTROL", ConstantRow::kNumber, 17, nullptr},
    {"Key", false, "ALT", ConstantRow::kNumber, 18, nullptr},
    {"Key", false, "CAPSLOCK", ConstantRow::kNumber, 20, nullptr},
    {"Key", false, "ESCAPE", ConstantRow::kNumber, 27, nullptr},
    {"Key", false, "SPACE", ConstantRow::kNumber, 32, nullptr},
    {"Key", false, "PGUP", ConstantRow::kNumber, 33, nullptr},
    {"Key", false, "PGDN", ConstantRow::kNumber, 34, nullptr},
    {"Key", false, "END", ConstantRow::kNumber, 35, nullptr},
    {"Key", false, "HOME", ConstantRow::kNumber, 36, nullptr},
    {"Key", false, "LEFT", ConstantRow::kNumber, 37, nullptr},
    {"Key", false, "UP", ConstantRow::kNumber, 38, nullptr},
    {"Key", false, "RIGHT", ConstantRow::kNumber, 39, nullptr},
    {"Key", false, "DOWN", ConstantRow::kNumber, 40, nullptr},
    {"Key", false, "INSERT", ConstantRow::kNumber, 45, nullptr},
    {"Key", false, "DELETEKEY", ConstantRow::kNumber, 46, nullptr},
    {"Key", false, "VOLUMEUP", ConstantRow::kText, 0, "volumeup"},
    {"Key", false, "VOLUMEDOWN", ConstantRow::kText, 0, "volumedown"},
    {"Key", false, "SEND", ConstantRow::kText, 0, "send"},
    {"Key", false, "ENDCALL", ConstantRow::kText, 0, "endcall"},
    {"Key", false, "CAMERA", ConstantRow::kText, 0, "camera"},
    {"Key", false, "EDIT", ConstantRow::kText, 0, "edit"},
    {"Key", false, "CLEAR", ConstantRow::kText, 0, "clear"},
    {"Button", true, "useHandCursor", ConstantRow::kTruth, 1, nullptr},
    {"Button", true, "enabled", ConstantRow::kTruth, 1, nullptr},
    {"LoadVars", true, "contentType", ConstantRow::kText, 0, "application/x-www-form-urlencoded"},
    {"Stage", false, "width", ConstantRow::kNumber, 0, nullptr},
    {"Stage", false, "height", ConstantRow::kNumber, 0, nullptr},
    {"Stage", false, "scaleMode", ConstantRow::kNumber, 0, nullptr},
    {"Stage", false, "align", ConstantRow::kText, 0, ""},
    {"Error", true, "name", ConstantRow::kText, 0, "Error"},
    {"Error", true, "message", ConstantRow::kText, 0, "Error"},
    {"BitmapData", false, "RED_CHANNEL", ConstantRow::kNumber, 1, nullptr},
    {"BitmapData", false, "GREEN_CHANNEL", ConstantRow::kNumber, 2, nullptr},
    {"BitmapData", false, "BLUE_CHANNEL", ConstantRow::kNumber, 4, nullptr},
    {"BitmapData", false, "ALPHA_CHANNEL", ConstantRow::kNumber, 8, nullptr},
};

// "Error" is left out because it is made first and separately: the prototypes of these five are
// linked to its prototype.
constexpr const char* kErrorClasses[] = {"EvalError", "ReferenceError", "SyntaxError", "TypeError", "URIError"};

void SetConstant(Player& p, ScriptObject* object, const ConstantRow& row) {
  // FillClass passes the class's prototype here, which may be null; such rows are then dropped.
  if (!object) return;
  switch (row.kind) {
    case ConstantRow::kNumber: object->SetNumberMember(row.name, row.number); break;
    case ConstantRow::kText: object->SetStringMember(row.name, row.text); break;
    case ConstantRow::kTruth: object->SetBooleanMember(row.name, row.number != 0); break;
  }
  (void)p;
}

// Binds the rows of the class to the object (and its prototype), sets its constants and
// its closing flags.
void FillClass(Player& p, const char* name, ScriptObject* object, u16 ownFlags, u16 protoFlags) {
  // Constants first: a property bound afterwards takes the place of a plain member of its
  // name (Stage's width and height).
  ScriptObject* prototype = PrototypeOf(object);
  // Both tables are walked in full for each class, with a text comparison per row. A class without
  // rows simply gets nothing.
  for (const ConstantRow& row : kConstants)
    if (!std::strcmp(row.owner, name)) SetConstant(p, row.prototype ? prototype : object, row);
  for (const BindingRow& row : kBindings)
    if (!std::strcmp(row.owner, name))
      BindNatives(p, row.prototype ? prototype : object, row.set, row.names, row.first, row.accessor);
  if (!std::strcmp(name, "Key"))
    for (u32 i = 1; i <= 12; ++i) {
      const std::string soft = "soft" + std::to_string(i);
      object->SetStringMember(("SOFT" + std::to_string(i)).c_str(), soft.c_str());
    }
  // The flags close the class: they are added to the members present now, on top of those from the
  // digits in the names. A caller that adds members afterwards passes 0 and sets the flags itself,
  // or applies them once more. A 0 leaves the members as they are.
  if (protoFlags) ChangeFlags(prototype, nullptr, protoFlags, 0);
  if (ownFlags) ChangeFlags(object, nullptr, ownFlags, 0);
}

const ClassRow* FindClassRow(const char* name) {
  // The answer points into the constant table, so it needs no release. Null stands for a name the
  // library does not have there, which includes "Object" and "Function": CreateGlobals makes those
  // two by hand.
  for (const ClassRow& row : kClasses)
    if (!std::strcmp(row.name, name)) return &row;
  return nullptr;
}

// Makes the class object of the row (not yet filled) into out.
bool MakeClassObject(Player& p, const ClassRow& row, Value& out) {
  Context* heap = p.GetContext();
  // Success is judged at the end by whether the output holds an object, so the cases need not
  // report failure one by one. The output should therefore be empty on entry, or an older object
  // in it would pass for the new one.
  switch (row.kind) {
    case kPlain:
      if (ScriptObject* object = p.CreateObject()) {
        out.InitObject(heap, object);
        object->Release();
      }
      break;
    case kNative:
      // The "true" asks for a prototype object with the function. kFunction passes false, since
      // names like parseInt are not meant to be extended with members.
      NativeTable::Make(&p, row.set, row.index, true, out);
      break;
    case kFunction:
      NativeTable::Make(&p, row.set, row.index, false, out);
      break;
    case kScript: {
      const bool error = !std::strcmp(row.name, "Error") || std::strstr(row.name, "Error");
      const bool color = !std::strcmp(row.name, "Color");
      // The choice of constructor is what tells these classes apart: the errors store a message,
      // Color stores its target, and the rest do nothing when constructed.
      if (ScriptObject* function =
              MakeConstructor(p, error ? kErrorConstructor : color ? kColorConstructor : kEmptyConstructor)) {
        out.InitObject(heap, function);
        function->Release();
      }
      break;
    }
  }
  return out.AsObject() != nullptr;
}

void StoreGlobal(Player& p, const char* name, const Value& value) {
  // The global object must exist, because PutValue does not test it. Callers have looked it up
  // before they come here.
  PutValue(p, p.GetGlobalObject(false), name, value, 0);
}

// The five error classes, each with a prototype that is a new Error named after it.
void MakeErrorClasses(Player& p) {
  // Asking for one error class makes all that are still missing, because the five need Error's
  // prototype. A name that already holds an object is left as it is, so the function can be run
  // again.
  ScriptObject* global = p.GetGlobalObject(false);
  Value error;
  if (!OwnObject(global, "Error")) {
    if (MakeClassObject(p, *FindClassRow("Error"), error)) {
      FillClass(p, "Error", error.AsObject(), 0, 0);
      // toString is put on Error alone; the other five reach it through their prototype's link.
      PutBehaviour(p, PrototypeOf(error.AsObject()), "toString", kErrorToString, 0);
      StoreGlobal(p, "Error", error);
    }
    error.Release(p.GetContext());
  }
  ScriptObject* errorClass = OwnObject(global, "Error");
  for (const char* name : kErrorClasses) {
    if (OwnObject(global, name)) continue;
    ScriptObject* function = MakeConstructor(p, kErrorConstructor);
    // MakeConstructor has already given the function a prototype linked to Object's. This second
    // one is linked to Error's instead and takes its place when it is stored further down.
    ScriptObject* prototype = p.CreateObject();
    if (function && prototype) {
      if (ScriptObject* base = PrototypeOf(errorClass)) {
        Value v;
        v.InitObject(p.GetContext(), base);
        prototype->SetProto(v);
        v.Release(p.GetContext());
      }
      PutObject(p, prototype, "constructor", function, 3);
      // Both texts are the class name, so an error without a message still says what it is. They
      // hide the "Error" texts of the base prototype.
      prototype->SetStringMember("name", name);
      prototype->SetStringMember("message", name);
      PutObject(p, function, "prototype", prototype, 3);
      PutObject(p, global, name, function, 0);
    }
    if (function) function->Release();
    if (prototype) prototype->Release();
  }
}

// System: capabilities filled once by its Query native, and security.
bool FillSystem(Player& p, ScriptObject* system) {
  Context* heap = p.GetContext();
  ScriptObject* capabilities = p.CreateObject();
  ScriptObject* security = p.CreateObject();
  bool made = capabilities && security;
  if (made) {
    Value query;
    NativeTable::Make(&p, 11, 0, false, query);
    PutValue(p, capabilities, "Query", query, 0);
    Value ignored;
    // The native runs with the capabilities object as its "this" and writes its members straight
    // into it. The member "Query" is then deleted, so that scripts find the values and not the
    // function that made them.
    p.CallValue(capabilities, query, nullptr, 0, ignored);
    ignored.Release(heap);
    query.Release(heap);
    InternedName* key = p.InternName("Query");
    capabilities->DeleteMember(key);
    // InternName hands out a reference to the name, which has to be given back after the deletion.
    InternedName::Release(key);
    // The order must stay as it is: SecurityNative tells the three apart by the indices 0, 1 and 2
    // that they get here. The getter below takes the next number, 3.
    BindNatives(p, security, 12, "allowDomain,7allowInsecureDomain,loadPolicyFile", 0, false);
    Value getter;
    NativeTable::Make(&p, 12, 3, false, getter);
    // The empty value in the setter's place gives the property a getter and nothing to write with.
    made = security->AddProperty("sandboxType", getter, Value());
    getter.Release(heap);
    // "made" is tested last on purpose: both objects are stored on System even when sandboxType
    // could not be added, and the answer still tells of that failure.
    made = PutObject(p, system, "capabilities", capabilities, 0) && PutObject(p, system, "security", security, 0) &&
           made;
  }
  if (capabilities) capabilities->Release();
  if (security) security->Release();
  return made;
}

// TextField.StyleSheet: the native constructor (113, 0), the members written in script,
// "load" (301, 0) and the four natives of set 113 from index 100; prototype flags 1027.
void MakeStyleSheetClass(Player& p, ScriptObject* textField) {
  Value constructor;
  ScriptObject* prototype = nullptr;
  // Without the constructor or its prototype nothing is put on TextField, and the class is simply
  // absent.
  if (NativeTable::Make(&p, 113, 0, true, constructor)) prototype = PrototypeOf(constructor.AsObject());
  if (!prototype) {
    constructor.Release(p.GetContext());
    return;
  }
  static constexpr std::pair<const char*, Behaviour> kScriptMembers[] = {
      {"_copy", kCssCopy},         {"getStyle", kCssGetStyle},       {"setStyle", kCssSetStyle},
      {"clear", kCssClear},        {"getStyleNames", kCssGetStyleNames}, {"doTransform", kCssDoTransform},
      {"transform", kCssTransform}, {"parseCSS", kCssParse},         {"onLoad", kEmptyConstructor},
      {"onData", kCssOnData},
  };
  // These are members of the prototype and call each other by name, for instance parseCSS calls
  // parseCSSInternal, doTransform and "update" reach the natives or whatever a script has put in
  // their place.
  for (const auto& [name, which] : kScriptMembers) PutBehaviour(p, prototype, name, which, 0);
  // "parse" is the same function as "parseCSS".
  if (Member* parse = prototype->FindMemberByText("parseCSS")) PutValue(p, prototype, "parse", parse->value, 0);
  BindNatives(p, prototype, 301, "load", 0, false);
  // The four take the indices 100 to 103 in this order: update is (113, 100) and parseCSSInternal,
  // which parseCSS depends on, is (113, 101).
  BindNatives(p, prototype, 113, "7update,7parseCSSInternal,7parseCSSFontFamily,7parseColor", 100, false);
  ChangeFlags(prototype, nullptr, 1027, 0);
  PutValue(p, textField, "StyleSheet", constructor, 1027);
  constructor.Release(p.GetContext());
}

// The resolver's branch for the name: the value is made, stored on the global object and
// answered.
bool MakeClass(Player& p, const char* name, Value& out) {
  ScriptObject* global = p.GetGlobalObject(false);
  Context* heap = p.GetContext();
  if (!global) return false;
  // An own member wins over the table, whether the library or a script put it there, so a class is
  // not built twice. This also makes the calls from within this function cheap, such as the one
  // XML makes for XMLNode.
  if (Member* existing = global->FindMemberByText(name)) {
    out.Assign(heap, existing->value);
    return true;
  }
  if (!std::strcmp(name, "Error") || (FindClassRow(name) && std::strstr(name, "Error"))) {
    MakeErrorClasses(p);
    if (Member* made = global->FindMemberByText(name)) out.Assign(heap, made->value);
    return out.AsObject() != nullptr;
  }
  // One function object for both clearing natives.
  if (!std::strcmp(name, "clearTimeout") || !std::strcmp(name, "clearInterval")) {
    // The sixth letter tells the two names apart: 'T' in clearTimeout, 'I' in clearInterval. The
    // first one read is built further down in the usual way; the second finds it here and is
    // stored as the same function, so comparing the two gives true.
    const char* other = name[5] == 'T' ? "clearInterval" : "clearTimeout";
    if (Member* shared = global->FindMemberByText(other)) {
      out.Assign(heap, shared->value);
      StoreGlobal(p, name, out);
      return true;
    }
  }
  const bool key = !std::strcmp(name, "Key") || !std::strcmp(name, "ExtendedKey");
  // Both key names lead to the row "Key", so the constants and natives are found under that owner,
  // and the same object is stored under both names at the end.
  const ClassRow* row = FindClassRow(key ? "Key" : name);
  if (!row) return false;
  Value value;
  // This also happens when the row's set has no entry in the native table. The name then stays
  // undefined for the script, and nothing is stored.
  if (!MakeClassObject(p, *row, value)) {
    value.Release(heap);
    return false;
  }
  ScriptObject* object = value.AsObject();
  if (!std::strcmp(row->name, "XML")) {
    // The prototype is a new XMLNode.
    Value node;
    // The prototype has to be exchanged before FillClass runs, because the natives are bound to
    // the prototype the class has at that time. Done afterwards, createElement and the others
    // would be left on the old one.
    if (MakeClass(p, "XMLNode", node) && PrototypeOf(node.AsObject())) {
      ScriptObject* prototype = p.CreateObject();
      if (prototype) {
        Value v;
        v.InitObject(heap, PrototypeOf(node.AsObject()));
        prototype->SetProto(v);
        v.Release(heap);
        PutObject(p, prototype, "constructor", object, 3);
        PutObject(p, object, "prototype", prototype, 3);
        prototype->Release();
      }
    }
    node.Release(heap);
  }
  // The own flags are passed as 0 here and applied near the end, since more members may still be
  // put on the object below. The prototype's flags are applied now, so later additions to a
  // prototype must bring their own.
  FillClass(p, row->name, object, 0, row->protoFlags);
  if (!std::strcmp(row->name, "Date"))
    if (ScriptObject* prototype = PrototypeOf(object))
      if (Member* getTime = prototype->FindMemberByText("getTime")) PutValue(p, prototype, "valueOf", getTime->value, 0);
  if (!std::strcmp(row->name, "System")) FillSystem(p, object);
  if (!std::strcmp(row->name, "SharedObject")) PutBehaviour(p, object, "getLocal", kGetLocal, 0);
  // FillClass has already closed the prototype with flags 3, so this member is given the same
  // flags directly.
  if (!std::strcmp(row->name, "XMLSocket")) PutBehaviour(p, PrototypeOf(object), "onData", kSocketOnData, 3);
  if (!std::strcmp(row->name, "XML") || !std::strcmp(row->name, "LoadVars")) {
    ScriptObject* prototype = PrototypeOf(object);
    // One letter is enough here, because only XML and LoadVars reach this block.
    const bool xml = row->name[0] == 'X';
    PutBehaviour(p, prototype, "onLoad", kEmptyConstructor, 0);
    PutBehaviour(p, prototype, "onData", xml ? kXmlOnData : kVarsOnData, 0);
    PutBehaviour(p, prototype, "getBytesLoaded", kBytesLoaded, 0);
    PutBehaviour(p, prototype, "getBytesTotal", kBytesTotal, 0);
    PutBehaviour(p, prototype, "addRequestHeader", kAddRequestHeader, 0);
    // XML gets none of its own: its prototype is linked to XMLNode's, which has a toString
    // already.
    if (!xml) PutBehaviour(p, prototype, "toString", kVarsToString, 0);
    // The members written in script take the prototype's flags too (hidden from enumeration).
    if (row->protoFlags) ChangeFlags(prototype, nullptr, row->protoFlags, 0);
  }
  // Loaders broadcast through their prototype (each loader keeps its own _listeners); the
  // other broadcasters are objects of their own.
  if (!std::strcmp(row->name, "MovieClipLoader")) InitializeBroadcaster(p, PrototypeOf(object));
  if (!std::strcmp(row->name, "Selection") || !std::strcmp(row->name, "Stage") || key)
    InitializeBroadcaster(p, object);
  if (!std::strcmp(row->name, "TextField")) {
    InitializeBroadcaster(p, PrototypeOf(object));
    MakeStyleSheetClass(p, object);
  }
  if (!std::strcmp(row->name, "Mouse")) {
    // Listeners only where a pointer can move: capabilities' hasMouse or hasStylus.
    bool pointer = false;
    Value system;
    // Inside the resolver: System is made here when it is not yet.
    if (MakeClass(p, "System", system)) {
      ScriptObject* capabilities = OwnObject(system.AsObject(), "capabilities");
      for (const char* name : {"hasMouse", "hasStylus"}) {
        Member* member = capabilities ? capabilities->FindMemberByText(name) : nullptr;
        pointer = pointer || (member && member->value.IsTrue());
      }
    }
    system.Release(heap);
    if (pointer) InitializeBroadcaster(p, object);
  }
  if (!std::strcmp(row->name, "ExtendedEvents")) {
    Value dispatch;
    NativeTable::Make(&p, 2400, 256, false, dispatch);
    Value ignored;
    // The native is called with the object before "__resolve" is installed, so a missing name read
    // during that call does not create an event object.
    p.CallValue(object, dispatch, nullptr, 0, ignored);
    ignored.Release(heap);
    dispatch.Release(heap);
    PutBehaviour(p, object, "__resolve", kEventsResolve, 7);
  }
  // This comes after the broadcaster members, getLocal and the style-sheet class have been put on
  // the object, so that they are covered too.
  if (row->ownFlags) ChangeFlags(object, nullptr, row->ownFlags, 0);
  // The style-sheet class keeps flags of its own on TextField.
  if (!std::strcmp(row->name, "TextField")) ChangeFlags(object, "StyleSheet", 1027, 0xFFFF);
  if (key) {
    StoreGlobal(p, "Key", value);
    StoreGlobal(p, "ExtendedKey", value);
  } else {
    // Storing is one of the last steps, so a script does not find a class on the global object
    // while it is still being filled.
    StoreGlobal(p, row->name, value);
  }
  if (!std::strcmp(row->name, "ExtendedEvents")) ChangeFlags(global, "ExtendedEvents", 7, 0);
  out.Assign(heap, value);
  value.Release(heap);
  return true;
}

}  // namespace

// ---- the native class table ----

NativeTable::NativeTable() {
  // Filling the slots first means that each known set has a handler from the start. A function of
  // a set that nobody binds can then be made and called, and does nothing, while an unknown set
  // gives no function at all.
  for (u32 i = 0; i < kSets; ++i) m_Handlers[i] = kPlaceholders[i];
  Bind(1, &SetPropFlags);
  Bind(4, &SetNative);
  Bind(11, &CapabilitiesNative);
  Bind(12, &SecurityNative);
  Bind(250, &TimerNative);
  BindCoreNatives(*this);
  BindLibraryNatives(*this);
}

bool Player::MakeNativeFunction(u32 set, u32 index, bool construct, Value& out) {
  if (NativeTable::Make(this, set, index, construct, out)) return true;
  // Make leaves the output alone when it fails; here it is made undefined, so that a script's
  // ASnative call with an unknown set has a defined answer.
  out.SetUndefined(GetContext());
  return false;
}

// The position of an id is its slot, shared by the handlers and the placeholders. The order is
// otherwise free, but an id should stand once, as Slot takes the first match. A set that is not
// listed can be neither bound nor made.
const u32 NativeTable::kSetIds[kSets] = {
    101, 106, 107, 251, 252, 105, 1,   900, 102, 104, 800, 103,  200,  110,  253,  300,  301,  3,    2,    700,
    11,  500, 113, 250, 12,  666, 901, 100, 4,   5,   600, 112,  2400, 1100, 1105, 1106, 4002, 4003, 4004, 4005};

s32 NativeTable::Slot(u32 set) {
  for (u32 i = 0; i < kSets; ++i)
    if (kSetIds[i] == set) return static_cast<s32>(i);
  return -1;
}

NativeTable::Handler NativeTable::Find(u32 set) const {
  const s32 slot = Slot(set);
  // Null means that the set is not in the table. A known set without a bound handler gives its
  // placeholder, not null.
  return slot < 0 ? nullptr : m_Handlers[slot];
}

bool NativeTable::Bind(u32 set, Handler handler) {
  const s32 slot = Slot(set);
  // An unknown set and a null handler are both refused, so a slot cannot lose the handler it has.
  // A second Bind of the same set replaces the first; functions already made keep the handler they
  // were given.
  if (slot < 0 || !handler) return false;
  m_Handlers[slot] = handler;
  return true;
}

s32 NativeTable::SetOf(const ScriptObject* function) const {
  const Handler handler = function ? function->GetNativeHandler() : nullptr;
  for (u32 i = 0; handler && i < kSets; ++i)
    if (m_Handlers[i] == handler || kPlaceholders[i] == handler) return static_cast<s32>(kSetIds[i]);
  return -1;
}

// A null function answers 0, the same as a function with index 0, so the caller has to tell these
// apart itself.
u32 NativeTable::IndexOf(const ScriptObject* function) { return function ? UserIndex(function) : 0; }

bool NativeTable::Make(Player* player, u32 set, u32 index, bool construct, Value& out) {
  // On failure the output is not touched. On success whatever it held is released first, so a
  // caller may use one Value for several calls in a row, as the set-up does for the three
  // primitives.
  const Handler handler = player ? player->Natives().Find(set) : nullptr;
  if (!handler) return false;
  Context* heap = player->GetContext();
  ScriptObject* function = player->CreateObject();
  if (!function) return false;
  bool made = function->SetNativeHandler(handler) &&
              function->SetUserData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)));
  ScriptObject* global = player->GetGlobalObject(false);
  if (made && construct) {
    ScriptObject* prototype = player->CreateObject();
    made = prototype != nullptr;
    if (prototype) {
      // While the set-up makes Object itself there is no Object to link to, so its prototype stays
      // without a link. The same holds below for Function; CreateGlobals adds the missing links
      // afterwards.
      if (ScriptObject* objectProto = PrototypeOf(OwnObject(global, "Object"))) {
        Value v;
        v.InitObject(heap, objectProto);
        prototype->SetProto(v);
        v.Release(heap);
      }
      made = PutObject(*player, prototype, "constructor", function, 3) &&
             PutObject(*player, function, "prototype", prototype, 3);
      prototype->Release();
    }
  }
  // This link is made once the handler, the user data and the prototype are in place. A missing
  // Function does not count as a failure.
  if (made)
    if (ScriptObject* functionProto = PrototypeOf(OwnObject(global, "Function"))) {
      Value v;
      v.InitObject(heap, functionProto);
      function->SetProto(v);
      v.Release(heap);
    }
  if (made) {
    out.Release(heap);
    out.InitObject(heap, function);
  }
  function->Release();
  return made;
}

// ---- the global object ----

ScriptObject* Player::GlobalObject() { return GetGlobalObject(true); }

ScriptObject* Player::GetGlobalObject(bool create) {
  // With "create" false nothing is made, not even the script state; helpers use this form so that
  // a lookup has no side effect. The answer can then be null, and OwnObject accepts that.
  PlayerScriptState* state = m_Script ? m_Script : create ? Script() : nullptr;
  SecurityDomain* domain = state ? HolderDomain(EnsureGlobalHolder()) : nullptr;
  if (!domain) return nullptr;
  // "settingUp" stops a request made during the set-up from starting a second one. Such a request
  // gets the object built so far, or null. An aborted player is not given a new global object
  // either.
  if (!domain->GetGlobalObject() && create && !state->settingUp && !m_Aborted) CreateGlobals();
  return domain->GetGlobalObject();
}

bool Player::CreateGlobals() {
  PlayerScriptState* state = Script();
  SecurityScope* holder = state ? EnsureGlobalHolder() : nullptr;
  SecurityDomain* domain = HolderDomain(holder);
  // An existing global object counts as success and is not filled again.
  if (!domain || domain->GetGlobalObject()) return domain != nullptr;
  Context* heap = GetContext();
  state->settingUp = true;
  // The global object belongs to the current holder's domain and runs inside that holder.
  ScriptObject* global = CreateObject();
  // The empty object is given to the domain at once, because the helpers below find Object and
  // Function through GetGlobalObject(false). If it were handed over at the end, the functions made
  // here would have no prototype link.
  bool made = global && domain->SetGlobalObject(global);
  if (global) global->Release();  // the domain's count keeps it
  if (!made) global = nullptr;
  auto put = [&](const char* name, Value& value, u32 flags) {
    // After the first failure the helper does nothing, so the steps can be written one after the
    // other and tested once at the end.
    made = made && value.AsObject() && global->SetMemberByName(name, value, false, flags, 0);
  };
  // The native entry points.
  made = made && AddNativeFunction(global, "ASnative", &AsNative, nullptr) &&
         AddNativeFunction(global, "ASconstructor", &AsNative, reinterpret_cast<void*>(1));
  // Object and Function: one native constructor each, both of Function's prototype.
  Value object;
  Value function;
  if (made) {
    NativeTable::Make(this, 101, 9, true, object);
    put("Object", object, 0);
    // Function uses the same native (101, 9) as Object but is a second function object with its
    // own prototype, so the two can carry different members.
    NativeTable::Make(this, 101, 9, true, function);
    put("Function", function, 0x80);
  }
  if (made) {
    ScriptObject* functionProto = PrototypeOf(function.AsObject());
    Value v;
    // Neither constructor could be linked when it was made, since "Function" was not on the global
    // object until both existed. They are linked now; functions made from here on get the link
    // from MakeFunction or NativeTable::Make.
    v.InitObject(heap, functionProto);
    object.AsObject()->SetProto(v);
    function.AsObject()->SetProto(v);
    v.Release(heap);
    // Function's prototype is an object like any other.
    if (ScriptObject* objectProto = PrototypeOf(object.AsObject())) {
      v.InitObject(heap, objectProto);
      functionProto->SetProto(v);
      v.Release(heap);
    }
    PutObject(*this, object.AsObject(), "constructor", function.AsObject(), 3);
    PutObject(*this, function.AsObject(), "constructor", function.AsObject(), 3);
  }
  if (made) {
    global->SetNumberMember("NaN", kNaN);
    global->SetNumberMember("Infinity", kInfinity);
  }
  // The engine's utility package.
  ScriptObject* wisp = made ? CreateObject() : nullptr;
  ScriptObject* utils = wisp ? CreateObject() : nullptr;
  ScriptObject* localizer = utils ? CreateObject() : nullptr;
  ScriptObject* timer = localizer ? CreateObject() : nullptr;
  ScriptObject* asClass = timer ? CreateObject() : nullptr;
  // Each object is made only if the one before it was, so a non-null tween proves that all six
  // exist, and the test that follows looks at that one alone.
  ScriptObject* tween = asClass ? MakeFunction(*this, &HostBridge::TweenNative, 0) : nullptr;
  made = made && tween && PutBehaviour(*this, localizer, "getText", kGetText, 0) &&
         PutBehaviour(*this, timer, "getMicroSec", kGetMicroSec, 0) &&
         PutBehaviour(*this, asClass, "register", kRegister, 0) && PutObject(*this, utils, "Tween", tween, 0) &&
         PutObject(*this, utils, "Localizer", localizer, 0) && PutObject(*this, utils, "Timer", timer, 0) &&
         PutObject(*this, utils, "ASClass", asClass, 0) && PutObject(*this, wisp, "utils", utils, 0) &&
         PutObject(*this, global, "wisp", wisp, 0) && PutObject(*this, global, "WispTween", tween, 0);
  // The services are optional: without them the package has just the members added above. They
  // receive the package before the local references are released.
  if (ScriptServices* services = made ? Services() : nullptr) services->RegisterExtensionClasses(utils);
  // The references go in either case. After a success the members hold the objects, and after a
  // failure the ones already made are freed here; the null ones are skipped.
  for (ScriptObject* part : {wisp, utils, localizer, timer, asClass, tween})
    if (part) part->Release();
  // The three primitives.
  Value primitive;
  if (made) {
    NativeTable::Make(this, 1, 0, false, primitive);
    put("ASSetPropFlags", primitive, 0);
    NativeTable::Make(this, 4, 0, false, primitive);
    put("ASSetNative", primitive, 0);
    NativeTable::Make(this, 4, 1, false, primitive);
    put("ASSetNativeAccessor", primitive, 0);
  }
  primitive.Release(heap);
  // The classes that exist from the start.
  if (made) {
    // These two have no row in the class table, so their flags are given here. toLocaleString is
    // added after the flags have been applied and therefore brings its own 3.
    FillClass(*this, "Object", object.AsObject(), 7, 3);
    PutBehaviour(*this, PrototypeOf(object.AsObject()), "toLocaleString", kToLocaleString, 3);
    FillClass(*this, "Function", function.AsObject(), 0, 3);
    for (const ClassRow& row : kClasses) {
      if (row.lazy) continue;
      Value value;
      if (MakeClassObject(*this, row, value)) {
        // The own flags can be passed here at once, unlike in MakeClass. The members added to
        // MovieClip's prototype and to AsBroadcaster below come later and carry theirs as an
        // argument.
        FillClass(*this, row.name, value.AsObject(), row.ownFlags, row.protoFlags);
        put(row.name, value, 0);
      } else {
        made = false;
      }
      value.Release(heap);
    }
  }
  if (ScriptObject* clipProto = made ? PrototypeOf(OwnObject(global, "MovieClip")) : nullptr)
    made = PutBehaviour(*this, clipProto, "meth", kMeth, 3) && PutBehaviour(*this, clipProto, "getURL", kClipGetUrl, 3) &&
           PutBehaviour(*this, clipProto, "unloadMovie", kClipUnloadMovie, 3) &&
           PutBehaviour(*this, clipProto, "loadVariables", kClipLoadVariables, 3) &&
           PutBehaviour(*this, clipProto, "loadMovie", kClipLoadMovie, 3);
  if (ScriptObject* broadcaster = made ? OwnObject(global, "AsBroadcaster") : nullptr) {
    made = PutBehaviour(*this, broadcaster, "initialize", kInitialize, 131) &&
           PutBehaviour(*this, broadcaster, "addListener", kAddListener, 131) &&
           PutBehaviour(*this, broadcaster, "removeListener", kRemoveListener, 131);
  }
  if (made) {
    if (ScriptObject* arrayProto = PrototypeOf(OwnObject(global, "Array"))) SetArrayPrototype(arrayProto);
    ScriptObject* flash = CreateObject();
    ScriptObject* table = CreateObject();
    ScriptObject* display = CreateObject();
    ScriptObject* geom = CreateObject();
    // The flash object is not tested here because PutObject refuses a null one, which gives the
    // same failure.
    made = display && geom && PutObject(*this, flash, "display", display, 0) && PutObject(*this, flash, "geom", geom, 0);
    for (const PackageRow& entry : kPackageClasses) {
      Value value;
      if (made && MakeClassObject(*this, entry.row, value)) {
        FillClass(*this, entry.row.name, value.AsObject(), entry.row.ownFlags, entry.row.protoFlags);
        // The package is chosen by its first letter: 'd' is display, everything else geom. A third
        // package would need more than a new row.
        made = PutValue(*this, *entry.package == 'd' ? display : geom, entry.row.name, value, 0);
      }
      value.Release(heap);
    }
    // This has to follow the loop, because the member table adds toString to ColorTransform, which
    // the loop puts into the package.
    made = made && FillGeomPackage(*this, geom);
    if (display) display->Release();
    if (geom) geom->Release();
    made = made && flash && table && PutObject(*this, global, "flash", flash, 0) &&
           PutObject(*this, global, "__nameTable", table, 7) && PutBehaviour(*this, global, "__resolve", kResolve, 0);
    // The resolver asks only whether a name is in this table; the value stored with it is the name
    // again and is not read there. The global members "flash", "__nameTable" and "__resolve" are
    // in place before the table is filled.
    for (const ClassRow& row : kClasses)
      if (made && row.lazy) made = table->SetStringMember(row.name, row.name) != nullptr;
    if (flash) flash->Release();
    if (table) table->Release();
  }
  object.Release(heap);
  function.Release(heap);
  // An abort counts like a failure even when each step succeeded. The local values were released
  // just above, so taking the object from the domain is all that is left to undo.
  if (!made || m_Aborted) {
    // Nothing half made stays: the next request tries again.
    domain->SetGlobalObject(nullptr);
    state->settingUp = false;
    return false;
  }
  ChangeFlags(global, nullptr, ScriptObject::kHidden, 0);
  // The resolver member already has the hidden flag from the call before; these bits are added to
  // it, since ChangeFlags keeps what it is not told to clear.
  ChangeFlags(global, "__resolve", 6, 0);
  state->settingUp = false;
  return true;
}

bool Player::UseCodepage() {
  Value value;
  // A script that has not set the variable gets false, the same as one that set it to something
  // that is not true.
  const bool on = GetVariableByName(nullptr, "System.useCodepage", value, nullptr, 0) && ToBoolean(value);
  value.Release(GetContext());
  return on;
}

bool Player::RegisterCallback(const char* name, ScriptObject* object) {
  PlayerScriptState* state = Script();
  if (!state || !name || !object) return false;
  if (!state->callbacks && !(state->callbacks = CreateObject())) return false;
  // One object holds an array for each name, made at the first registration. Nothing looks for an
  // earlier entry of the same object, so registering twice under one name gives two entries and
  // later two calls.
  ScriptObject* list = OwnObject(state->callbacks, name);
  if (!list) {
    ScriptObject* made = CreateArray();
    if (!made || !PutObject(*this, state->callbacks, name, made, 0)) {
      if (made) made->Release();
      return false;
    }
    made->Release();
    // The local reference was released after storing, so the array is fetched again from the
    // member that now holds it.
    list = OwnObject(state->callbacks, name);
  }
  Value value;
  value.InitObject(GetContext(), object);
  const bool pushed = list && list->PushElement(value, 0, 0);
  value.Release(GetContext());
  return pushed;
}

u32 Player::RegisteredCallbackCount(const char* name) {
  ScriptObject* list = m_Script ? OwnObject(m_Script->callbacks, name) : nullptr;
  // A name nobody registered gives 0, and so does a player that has no script state yet; the state
  // is not created for this question.
  return list ? static_cast<u32>(list->GetLength()) : 0;
}

s32 Player::CallRegisteredCallbacks(u32 count, const char* const* strings) {
  PlayerScriptState* state = Script();
  // The first text is the name and the rest are arguments, so a call without a name cannot be
  // served and answers 6. Otherwise the answer combines what the event dispatch returned with 1
  // when at least one call was queued.
  if (!state || !count || !strings || !strings[0]) return 6;
  // A named event of ExtendedEvents reaches its listeners' onEvent.
  ExtendedEvents* events = Events(false);
  const s32 heard = events && events->Find(strings[0]) ? events->Dispatch(count, strings) : 0;
  ScriptObject* list = OwnObject(state->callbacks, strings[0]);
  if (!list) return heard;
  // Each entry gets a host-call record with its own copy of the texts; the next tick's drain
  // of the pending actions makes the calls, so scripts never see one in the middle of a run.
  Context* heap = GetContext();
  s32 answer = 0;
  // The length is read once, before the loop, so the number of calls is fixed by the list as it
  // stands now.
  const s32 length = list->GetLength();
  for (s32 i = 0; i < length; ++i) {
    Value callback;
    list->GetElement(i, callback);
    ScriptObject* object = callback.AsObject();
    // The count excludes the name. An entry that is no object, or for which no record can be
    // allocated, is passed over, and the rest of the list is still served.
    auto* record = object ? new (std::nothrow) ActionRecord(ActionRecord::kHostCall, 0, object, count - 1) : nullptr;
    callback.Release(heap);
    if (record && QueueHostCall(record, count, strings)) answer = 1;
  }
  return answer | heard;
}

bool Player::QueueHostCall(ActionRecord* record, u32 count, const char* const* strings) {
  Context* heap = GetContext();
  // With only the name there is nothing to copy, and a null array counts as success. For {"ev",
  // "a", "b"} the count is 3 and the array holds "a" and "b".
  char** texts = count > 1 ? static_cast<char**>(heap->Allocate((count - 1) * sizeof(char*))) : nullptr;
  bool copied = count == 1 || texts;
  // The entries are set to null before the copying starts. If a copy fails half way, the record
  // owns an array whose unused entries are null and not random pointers.
  for (u32 k = 1; texts && k < count; ++k) texts[k - 1] = nullptr;
  for (u32 k = 1; copied && k < count; ++k)
    copied = (texts[k - 1] = Context::DuplicateString(heap, strings[k] ? strings[k] : "")) != nullptr;
  record->data = texts;
  // The record takes the array before success is known, so deleting the record is all the clean-up
  // a failure needs. The caller must not use the record after a false answer, because it may be
  // gone.
  record->ownsData = 1;
  if (!copied) {
    delete record;
    return false;
  }
  return QueueAction(record, false);
}

// ---- version and capabilities ----

bool Player::SetVersionVariable(MovieClip* clip) {
  ScriptObject* object = clip ? ClipObjectOf(clip) : nullptr;
  return object && object->SetStringMember("$version", kVersionText) != nullptr;
}

void Player::FillCapabilities(ScriptObject* object) {
  // The object is the "this" of the Query native, which a script could call on nothing. The
  // members written here are plain values of this moment; later changes to the sound or platform
  // bits do not alter them.
  if (!object) return;
  const u32 platform = PlatformFeatures();
  const u32 sound = m_SoundCapabilities;
  object->SetStringMember("version", "WISP 9,1,116,0");
  object->SetBooleanMember("hasAudio", true);
  for (const char* name : {"hasStreamingAudio", "hasStreamingVideo", "hasEmbeddedVideo", "hasAudioEncoder",
                           "hasVideoEncoder", "hasAccessibility", "hasPrinting", "hasScreenPlayback",
                           "hasScreenBroadcast", "isDebugger"})
    object->SetBooleanMember(name, false);
  // The mask leaves the bit's own value, and a value other than 0 becomes true when it is passed
  // as a truth.
  object->SetBooleanMember("hasMP3", sound & kSoundMp3);
  object->SetBooleanMember("hasMFI", sound & kSoundMfi);
  object->SetBooleanMember("hasMIDI", sound & kSoundMidi);
  object->SetBooleanMember("hasSMAF", sound & kSoundSmaf);
  object->SetBooleanMember("hasCMIDI", sound & kSoundCmidi);
  object->SetBooleanMember("hasCompoundSound", false);
  object->SetBooleanMember("hasEmail", platform & kHasEmail);
  object->SetBooleanMember("hasMMS", platform & kHasMms);
  object->SetBooleanMember("hasSMS", platform & kHasSms);
  object->SetBooleanMember("hasDataLoading", platform & kHasDataLoading);
  object->SetBooleanMember("has4WayKeyAS", m_SystemOptions & kFourWayKeys);
  object->SetBooleanMember("hasMouse", platform & kHasMouse);
  object->SetBooleanMember("hasStylus", false);
  object->SetBooleanMember("hasMappableSoftKeys", platform & kHasMappableSoftKeys);
  object->SetBooleanMember("hasSharedObjects", false);
  object->SetBooleanMember("hasQWERTYKeyboard", true);
  object->SetBooleanMember("localFileReadDisable", true);
  object->SetBooleanMember("avHardwareDisable", true);
  // Without known MIME types the four members are not created, so a script reads undefined and not
  // an empty array.
  if (!m_MimeTypes.empty()) {
    static constexpr const char* kNames[] = {"MIMETypes", "imageMIMETypes", "videoMIMETypes", "audioMIMETypes"};
    // The kind is also the index into the names, so the four constants have to be 0 to 3 in the
    // order of that list.
    for (u32 kind : {kImageMime, kVideoMime, kAudioMime, kAnyMime}) {
      Value array;
      if (BuildMimeTypeArray(array, kind)) PutValue(*this, object, kNames[kind], array, 0);
      array.Release(GetContext());
    }
  }
  if (!m_OsName.empty()) object->SetStringMember("os", m_OsName.c_str());
  object->SetStringMember("version", kVersionText);
}

bool Player::BuildMimeTypeArray(Value& out, u32 kind) {
  ScriptObject* array = CreateArray();
  if (!array) return false;
  // The position is counted apart from the loop, so the array has no gaps. For the types image,
  // audio, image and the kind image, the texts land at 0 and 1 and the length becomes 2.
  s32 appended = 0;
  for (const MimeType& type : m_MimeTypes) {
    if (kind != kAnyMime && type.kind != kind) continue;
    Value text;
    text.SetString(GetContext(), type.type.c_str());
    array->SetElement(appended++, text, 0);
    text.Release(GetContext());
  }
  array->SetLength(appended, true);
  // The output is replaced only when the array is complete. If no array could be made, the
  // function has already answered false and left the output alone.
  out.Release(GetContext());
  out.InitObject(GetContext(), array);
  array->Release();
  return true;
}

void Player::SetPlatformCapVariables() {
  const u32 bits = PlatformFeatures();
  // The bits are remembered before the test for level 0, so they are recorded even when there is
  // no clip to carry the variables.
  m_StoredPlatformBits = bits;
  ScriptObject* level0 = ClipObjectOf(FindLevel(0));
  if (!level0) return;
  const struct {
    const char* name;
    bool on;
  } caps[] = {{"_capEmail", (bits & kHasEmail) != 0},       {"_capMMS", (bits & kHasMms) != 0},
              {"_capSMS", (bits & kHasSms) != 0},           {"_capLoadData", (bits & kHasDataLoading) != 0},
              {"_cap4WayKeyAS", (m_SystemOptions & kFourWayKeys) != 0},
              {"_capMouse", (bits & kHasMouse) != 0},       {"_capStylus", (bits & kHasStylus) != 0},
              {"_capMappableSoftKeys", (bits & kHasMappableSoftKeys) != 0}};
  // The variables are the numbers 1 and 0, unlike the members of System.capabilities, which are
  // truths.
  for (const auto& cap : caps) level0->SetNumberMember(cap.name, cap.on ? 1 : 0);
}

void Player::SetSoundCapVariables() {
  // This reads the stored mask, so it has to run again after SetSoundCapability for scripts to see
  // the change in these variables.
  const u32 bits = m_SoundCapabilities;
  ScriptObject* level0 = ClipObjectOf(FindLevel(0));
  if (!level0) return;
  const struct {
    const char* name;
    bool on;
  } caps[] = {{"_capMFI", (bits & kSoundMfi) != 0},   {"_capMIDI", (bits & kSoundMidi) != 0},
              {"_capSMAF", (bits & kSoundSmaf) != 0}, {"_capCMIDI", (bits & kSoundCmidi) != 0},
              {"_capCompoundSound", false},           {"_capMP3", (bits & kSoundMp3) != 0},
              {"_capStreamSound", (bits & kSoundStreaming) != 0}};
  for (const auto& cap : caps) level0->SetNumberMember(cap.name, cap.on ? 1 : 0);
}

bool Player::SetSoundCapability(u32 bit, bool on) {
  // The switch accepts one known bit at a time. Two bits combined, 0 or an unknown one answer
  // false and leave the mask as it was. With "on" false just the given bit is removed.
  switch (bit) {
    case kSoundMfi: case kSoundCmidi: case kSoundMidi: case kSoundSmaf: case kSoundMp3: case kSoundStreaming:
      m_SoundCapabilities = on ? (m_SoundCapabilities | bit) : (m_SoundCapabilities & ~bit);
      return true;
    default:
      return false;
  }
}

}  // namespace Wisp
