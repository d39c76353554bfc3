/*
 * Connects native classes to the script core. The registry publishes each class under a name and
 * an index, and CreateInstance uses that index to pick the factory. AddNativeMethod gives the core
 * a pointer to a method entry; when the movie calls the method, that pointer comes back to
 * CallNativeMethod, which compares class indexes, wraps the arguments, runs the handler and copies
 * out the result. The order of the class list therefore has to agree with the indexes in the
 * method entries. Callback records keep a script function with its arguments for a later call.
 */
#include "engine/ui/classes/extensionclasses.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/ui/classes/dataprovider.h"
#include "engine/ui/classes/textfieldmanager.h"
#include "engine/ui/classes/tweenex.h"
#include "engine/ui/classes/videoplayer.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/value.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/argumentlist.h"

namespace {

void ToStringMethod(Wisp::ValueHandle& result, ExtensionObject& instance, const NativeArguments&) {
  char text[96];
  // The buffer holds 95 characters and the terminator, and a longer name is cut. A TweenEx
  // instance gives "[object TweenEx]".
  std::snprintf(text, sizeof text, "[object %s]", instance.className ? instance.className : "");
  // Widens one char at a time, which is right for plain ASCII names such as those in the registry.
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  Wisp::ResultCode code = Wisp::kResultFailed;
  result.SetText(code, wide.c_str());
}

void ValueOfMethod(Wisp::ValueHandle& result, ExtensionObject& instance, const NativeArguments&) {
  result = instance.ObjectHandle();
}

// kAnyClass skips the class check in CallNativeMethod, so one entry serves instances of every
// class.
const NativeMethodEntry kToString = {NativeMethodEntry::kAnyClass, &ToStringMethod};
const NativeMethodEntry kValueOf = {NativeMethodEntry::kAnyClass, &ValueOfMethod};

NativeArguments ArgumentsOf(Wisp::PlayerHandle* player, Wisp::ArgumentList& list) {
  NativeArguments arguments;
  arguments.reserve(list.Count());
  for (u32 i = 0; i < list.Count(); ++i) arguments.emplace_back(*list.Slot(i), player);
  return arguments;
}

}  // namespace

// ---- helpers ----

Wisp::LoadedMovie* ExtensionClasses::MovieOf(Wisp::PlayerHandle* player) {
  Wisp::PlayerHandleImpl* impl = player ? player->Impl() : nullptr;
  return impl ? impl->movie : nullptr;
}

// A holder from the movie's core carries the object into the handle and is freed before the
// return. Without a movie, an object or a holder, the result is a handle built from the player
// alone.
Wisp::ValueHandle ExtensionClasses::HandleOf(Wisp::PlayerHandle* player, Wisp::ScriptObject* object) {
  Wisp::LoadedMovie* movie = MovieOf(player);
  Wisp::ValueHolder* holder = movie && object ? Wisp::Core::NewHolder(movie->Core()) : nullptr;
  if (!holder) return Wisp::ValueHandle(player);
  Wisp::Core::HolderSetObject(holder, object);
  Wisp::ValueHandle handle(*holder, player);
  Wisp::Core::FreeHolder(holder);
  return handle;
}

// An unreadable type gives -1, so callers can compare with the type they want and need no separate
// error check.
s32 ExtensionClasses::TypeOf(const Wisp::ValueHandle& value) {
  Wisp::ResultCode code = Wisp::kResultFailed;
  s32 type = -1;
  return value.GetType(code, type) == Wisp::kResultOk ? type : -1;
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2, and clamps to the 32-bit range, so 3e9 gives
// 2147483647. NaN and infinity are refused, and out then keeps its old value.
bool ExtensionClasses::IntegerOf(const Wisp::ValueHandle& value, s32& out) {
  Wisp::ResultCode code = Wisp::kResultFailed;
  double number = 0;
  if (value.GetNumber(code, number) != Wisp::kResultOk || !std::isfinite(number)) return false;
  const double t = std::trunc(number);
  // The limits are tested before the cast because casting a double outside the s32 range is
  // undefined. The lowest value is written as a subtraction because 2147483648 does not fit an
  // int.
  out = t >= 2147483647.0 ? 2147483647 : t <= -2147483648.0 ? static_cast<s32>(-2147483647 - 1) : static_cast<s32>(t);
  return true;
}

bool ExtensionClasses::IsFunction(const Wisp::ValueHandle& value) {
  const Wisp::ValueHolder* holder = value.Holder();
  Wisp::ScriptObject* object = nullptr;
  return holder && holder->ReadObject(object) && object && object->IsCallable();
}

// ---- instances ----

s32 ExtensionObject::AddNativeMethod(const char* name, const NativeMethodEntry* entry) {
  // The counted pointer keeps the lock record alive while its section is held. It is declared
  // before the SectionLock and so destroyed after it; the order must stay.
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = m_Player ? m_Player->LockRecord() : Wisp::IntrusivePtr<Wisp::PlayerLock>();
  if (!lock) return -1;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = ExtensionClasses::MovieOf(m_Player);
  // The core takes an untyped, non-const pointer. CallNativeMethod turns it back into a const
  // entry, so the tables are not written to.
  void* method = const_cast<NativeMethodEntry*>(entry);
  return movie && Wisp::Core::AddExtensionMethod(movie->Core(), m_Object, name, method) ? 0 : -1;
}

Wisp::ValueHandle ExtensionObject::ObjectHandle() const { return ExtensionClasses::HandleOf(m_Player, m_Object); }

// ---- callback records ----

CallbackRecord* CallbackRecord::Create(const Wisp::ValueHandle& function, const Wisp::ValueHandle& arguments) {
  return new (std::nothrow) CallbackRecord(function, arguments);
}

void CallbackRecord::Release() {
  // The last release deletes the record, so a caller must not touch it afterwards.
  if (--m_Count == 0) delete this;
}

bool CallbackRecord::HasHandler() const { return ExtensionClasses::IsFunction(m_Function); }

s32 CallbackRecord::Invoke() {
  Wisp::ResultCode code = Wisp::kResultFailed;
  u32 length = 0;
  // If the length cannot be read, the function is still called, with no arguments.
  if (m_Arguments.GetLength(code, length) != Wisp::kResultOk) length = 0;
  NativeArguments values;
  for (u32 i = 0; i < length; ++i) {
    Wisp::ValueHandle element(m_Arguments);
    // Skipping closes the gap: if the middle one of three elements is unreadable, the function
    // gets two arguments and the third element arrives as the second.
    if (m_Arguments.GetElement(code, i, element) != Wisp::kResultOk) continue;  // unreadable: skipped
    values.push_back(element);
  }
  return m_Function.Call(code, values.data(), static_cast<u32>(values.size())) == Wisp::kResultOk ? 0 : -1;
}

// ---- the registry ----

ExtensionClassRegistry::ExtensionClassRegistry() {
  m_Classes.reserve(4);
  // The position in this list is the class index, so DataProvider is 0 and TextFieldManagerPrivate
  // is 3. The constants used in the method entries must match, so a reordering here would make
  // CallNativeMethod drop calls.
  m_Classes.push_back({"DataProvider", &DataProvider::Create});
  m_Classes.push_back({"TweenEx", &TweenEx::Create});
  m_Classes.push_back({"VideoPlayer", &VideoPlayer::Create});
  m_Classes.push_back({"TextFieldManagerPrivate", &TextFieldManagerPrivate::Create});
  m_Made.assign(m_Classes.size(), 0);
}

ExtensionObject* ExtensionClassRegistry::CreateInstance(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                                        u32 classIndex, const NativeArguments& arguments) {
  if (classIndex >= Count()) return nullptr;
  ExtensionObject* instance = m_Classes[classIndex].factory(player, self, arguments);
  if (!instance) return nullptr;
  // Points into the registry's own string, so the registry must outlive its instances and the
  // class list must not change while any exist.
  instance->className = m_Classes[classIndex].name.c_str();
  instance->classIndex = classIndex;
  instance->AddNativeMethod("valueOf", &kValueOf);
  instance->AddNativeMethod("toString", &kToString);
  // Counts only instances that were really made, since a factory returning null has already left
  // above.
  ++m_Made[classIndex];
  return instance;
}

void ExtensionClassRegistry::PublishClasses(Wisp::PlayerHandle* player, Wisp::ScriptObject* object) {
  Wisp::LoadedMovie* movie = ExtensionClasses::MovieOf(player);
  if (!movie || !object) return;
  for (u32 i = 0; i < Count(); ++i)
    Wisp::Core::PublishExtensionClass(movie->Core(), object, m_Classes[i].name.c_str(), i);
}

// The core keeps the instance as void*, converted from ExtensionObject*. CallNativeMethod and
// DestroyInstance must cast back to that same type.
void* ExtensionClassRegistry::CreateInstance(Wisp::PlayerHandle* player, Wisp::ScriptObject* self, u32 classIndex,
                                             Wisp::ArgumentList& arguments) {
  return CreateInstance(player, self, classIndex, ArgumentsOf(player, arguments));
}

void ExtensionClassRegistry::CallNativeMethod(Wisp::PlayerHandle* player, void* method, void* instance,
                                              Wisp::ArgumentList& arguments) {
  auto* entry = static_cast<const NativeMethodEntry*>(method);
  auto* object = static_cast<ExtensionObject*>(instance);
  if (!entry || !object || !entry->handler) return;
  // A movie can take a method from one object and call it on another. For DataProvider's request
  // on a VideoPlayer the indexes differ, so the handler and its unchecked cast are not reached and
  // the list's result stays as it was.
  if (entry->classIndex != NativeMethodEntry::kAnyClass && entry->classIndex != object->classIndex) return;
  Wisp::ValueHandle result(player);
  entry->handler(result, *object, ArgumentsOf(player, arguments));
  Wisp::ResultCode code = Wisp::kResultFailed;
  // Copied even when the handler wrote nothing, which is how insertAt with a wrong argument count
  // comes out as undefined.
  result.CopyTo(code, arguments.Result());
}

// The destructor is virtual, so deleting through the base type also runs the derived cleanup, such
// as DataProvider returning its source.
void ExtensionClassRegistry::DestroyInstance(void* instance) { delete static_cast<ExtensionObject*>(instance); }
