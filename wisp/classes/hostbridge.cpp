/*
 * Connects scripts with the host: scripts register named events and listen to them, start tweens,
 * and subscribe clips to the host's named events. Each registered name has an Event record and two
 * native functions, addListener and removeListener, whose user data points back to that record.
 * Listeners of all events share one list, and removing an event's last listener retires the event
 * and tells the host. Host events enter through Dispatch, which queues calls to the listeners
 * instead of running them. Scripts must initialize the events before they can register a name, and
 * Dispatch finds no event until then.
 */
#include "wisp/script/hostbridge.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/actionrecord.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// The one index of EventsNative that creates the events object; other indexes are handled as the
// registration of a name.
constexpr u32 kInitialize = 256;
// Because of kPermanent, Retire has to clear that flag before it can delete an event's member.
constexpr u32 kEventFlags = ScriptObject::kHidden | ScriptObject::kPermanent | ScriptObject::kReadOnly;

// The temporary Value holds the object only for the store. The caller's own count on value is not
// used up, so callers still release it.
bool PutObject(Player& p, ScriptObject* object, const char* name, ScriptObject* value, u32 flags) {
  Value v;
  v.InitObject(p.GetContext(), value);
  const bool set = object->SetMemberByName(name, v, false, flags, 0) != nullptr;
  v.Release(p.GetContext());
  return set;
}

// A native function object of the handler with the data, of Function's prototype; one count
// for the caller.
ScriptObject* MakeFunction(Player& p, ScriptObject::NativeHandler handler, void* data) {
  ScriptObject* function = p.CreateObject();
  if (!function) return nullptr;
  // A function lacking its handler or its data is dropped here, so callers get either a complete
  // function or null.
  if (!function->SetNativeHandler(handler) || !function->SetUserData(data)) {
    function->Release();
    return nullptr;
  }
  ScriptObject* global = p.GetGlobalObject(false);
  Member* functionClass = global ? global->FindMemberByText("Function") : nullptr;
  ScriptObject* constructor = functionClass ? functionClass->value.AsObject() : nullptr;
  Member* prototype = constructor ? constructor->FindMemberByText("prototype") : nullptr;
  // Without a usable Function class the function is still returned, only without this prototype.
  if (prototype && prototype->value.AsObject()) {
    Value v;
    v.InitObject(p.GetContext(), prototype->value.AsObject());
    function->SetProto(v);
    v.Release(p.GetContext());
  }
  return function;
}

// The global ExtendedEvents member: present says whether the global object has one.
ScriptObject* GlobalEvents(Player& p, bool& present) {
  ScriptObject* global = p.GetGlobalObject(false);
  Member* member = global ? global->FindMemberByText("ExtendedEvents") : nullptr;
  // Lets the caller tell a missing member from one that is not an object: both return null, but
  // Add goes on in the first case and fails in the second.
  present = member != nullptr;
  return member ? member->value.AsObject() : nullptr;
}

// Null once the event is retired, since Retire clears the user data of both functions. The natives
// below depend on this to answer false instead of reaching a deleted record.
ExtendedEvents::Event* EventOf(ScriptObject* callee) {
  return callee ? static_cast<ExtendedEvents::Event*>(callee->GetUserData()) : nullptr;
}

// A listener: an object, or a clip's script object.
ScriptObject* ListenerOf(Player& p, const Value* arguments, u32 count) {
  if (!count) return nullptr;
  // A clip value is turned into the clip's script object, so the list holds plain script objects
  // and the same clip matches again on removal.
  if (arguments[0].GetType() == Value::kClip) {
    DisplayObject* node = arguments[0].GetMovieClip();
    MovieClip* clip = node ? node->OwnClip() : nullptr;
    return clip ? p.ClipObjectOf(clip) : nullptr;
  }
  return arguments[0].AsObject();
}

void AddListenerNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                       Value& result) {
  Player& p = NativePlayer(core);
  // Passing false asks for the existing events object without creating one; only the initialize
  // call passes true.
  ExtendedEvents* events = p.Events(false);
  ExtendedEvents::Event* event = EventOf(callee);
  ScriptObject* listener = ListenerOf(p, arguments, count);
  result.SetBoolean(p.GetContext(), events && event && listener && events->AddListener(event, listener));
}

void RemoveListenerNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                          Value& result) {
  Player& p = NativePlayer(core);
  ExtendedEvents* events = p.Events(false);
  ExtendedEvents::Event* event = EventOf(callee);
  ScriptObject* listener = ListenerOf(p, arguments, count);
  result.SetBoolean(p.GetContext(), events && event && listener && events->RemoveListener(event, listener));
}

// A kept tween's id lives in its object's user data; the object's end stops it in the host.
void StopKeptTween(ScriptObject* object, void* data) {
  auto* player = object ? static_cast<Player*>(object->Player()) : nullptr;
  const u32 id = static_cast<u32>(reinterpret_cast<std::uintptr_t>(data));
  if (player && player->Services() && id) player->Services()->StopTween(id);
}

// Checks the type without converting: the text "5" does not pass, nor do NaN and the infinities.
bool IsFiniteNumber(const Value& value) { return value.IsNumber() && std::isfinite(value.GetNumber()); }
// The type test comes first so that the text is read only from a string value.
bool IsText(const Value& value) { return value.GetType() == Value::kString && value.GetStringText()[0]; }

MovieClip* ClipOfValue(const Value& value) {
  if (value.GetType() == Value::kClip) {
    DisplayObject* node = value.GetMovieClip();
    return node ? node->OwnClip() : nullptr;
  }
  return Player::ClipOfObject(value.AsObject());
}

}  // namespace

// ---- ExtendedEvents ----

ExtendedEvents::~ExtendedEvents() {
  // Releases the listeners' counts, then retires the events without notifying the host. The loop
  // below ends because each Retire takes its event out of m_Events.
  for (Listener& listener : m_Listeners) listener.object->Release();
  m_Listeners.clear();
  while (!m_Events.empty()) Retire(m_Events.back(), false);
}

ExtendedEvents::Event* ExtendedEvents::Find(const char* name) const {
  for (Event* event : m_Events)
    if (name && StrCmp(event->name, name) == 0) return event;
  return nullptr;
}

bool ExtendedEvents::Notify(const char* name, bool subscribed) {
  ScriptServices* hooks = m_Player.Services();
  if (!hooks) return true;  // no host to refuse
  // The host takes UTF-16 text. If the conversion fails the host is not asked, and the answer
  // counts as a refusal.
  char16_t* wide = Utf8ToWide(m_Player.GetContext(), name);
  const s32 answer = wide ? hooks->NotifyEvent(wide, subscribed) : 0;
  MemFree(wide);
  return answer > 0;
}

// Creates the record, its two functions and the script object that carries them, places that
// object under the global ExtendedEvents if there is one, and announces the name to the host last.
// The caller checks with Find first, as no test for duplicates is made here.
bool ExtendedEvents::Add(const char* name) {
  auto* event = new (std::nothrow) Event{Context::DuplicateString(m_Player.GetContext(), name), 0, nullptr, nullptr};
  if (!event || !event->name) {
    delete event;
    return false;
  }
  // Listed before the functions exist, so that a failure in any later step can be undone by one
  // call to Retire.
  m_Events.push_back(event);
  bool present = false;
  ScriptObject* global = GlobalEvents(m_Player, present);
  ScriptObject* object = present && !global ? nullptr : m_Player.CreateObject();
  event->add = object ? MakeFunction(m_Player, &AddListenerNative, event) : nullptr;
  event->remove = event->add ? MakeFunction(m_Player, &RemoveListenerNative, event) : nullptr;
  // Evaluation stops at the first failure, so a missing function or object is not passed to
  // PutObject.
  const bool made = event->remove && PutObject(m_Player, object, "addListener", event->add, kEventFlags) &&
                    PutObject(m_Player, object, "removeListener", event->remove, kEventFlags) &&
                    (!global || PutObject(m_Player, global, name, object, kEventFlags));
  // Drops only the local count; the global member, when there is one, keeps the object.
  if (object) object->Release();
  if (!made) {
    Retire(event, false);
    return false;
  }
  return Notify(name, true);
}

bool ExtendedEvents::AddListener(Event* event, ScriptObject* object) {
  // Adding the same pair twice succeeds without a second entry or count, so a single removal is
  // enough.
  for (const Listener& listener : m_Listeners)
    if (listener.event == event && listener.object == object) return true;
  // One count for each list entry, given back by RemoveListener or the destructor.
  object->AddRef();
  m_Listeners.push_back({event, object});
  ++event->listeners;
  return true;
}

bool ExtendedEvents::RemoveListener(Event* event, ScriptObject* object) {
  for (size_t i = 0; i < m_Listeners.size(); ++i) {
    if (m_Listeners[i].event != event || m_Listeners[i].object != object) continue;
    // The entry leaves the list before its count is dropped, so the list does not refer to an
    // object that the release may end.
    m_Listeners.erase(m_Listeners.begin() + static_cast<std::ptrdiff_t>(i));
    object->Release();
    // Retire deletes the event, so nothing may use it after this line.
    if (--event->listeners == 0) Retire(event, true);
    return true;
  }
  return false;
}

// Ends an event and frees its record. With notify it also removes the script member and informs
// the host; the destructor and a failed Add pass false. It accepts a partly built record, where
// either function may be null.
void ExtendedEvents::Retire(Event* event, bool notify) {
  if (notify) {
    bool present = false;
    if (ScriptObject* global = GlobalEvents(m_Player, present)) {
      // The member was stored as permanent, so the flag has to go before the delete below.
      if (Member* member = global->FindMemberByText(event->name)) member->flags &= ~u32(ScriptObject::kPermanent);
      InternedName* key = m_Player.InternName(event->name);
      if (key) global->DeleteMember(key);
      InternedName::Release(key);
    }
    // Needs the name, so it must come before the name is freed at the end.
    Notify(event->name, false);
  }
  // A script may keep the functions: without the record they answer false.
  for (ScriptObject* function : {event->add, event->remove}) {
    if (!function) continue;
    function->SetUserData(nullptr);
    function->Release();
  }
  for (size_t i = 0; i < m_Events.size(); ++i)
    if (m_Events[i] == event) {
      m_Events.erase(m_Events.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  MemFree(event->name);
  delete event;
}

// The first string names the event and the rest are the arguments, so a count of 3 passes 2. The
// answer is 0 for an empty name or when nothing was queued, 6 when events are not initialized or
// the name is unknown, and 1 when at least one call was queued.
s32 ExtendedEvents::Dispatch(u32 count, const char* const* strings) {
  if (!count || !strings || !strings[0] || !strings[0][0]) return 0;
  Event* event = m_Initialized ? Find(strings[0]) : nullptr;
  if (!event) return 6;
  s32 answer = 0;
  // The listeners at this moment: a call may add or remove some before the queue runs.
  for (const Listener& listener : m_Listeners) {
    if (listener.event != event) continue;
    auto* record = new (std::nothrow)
        ActionRecord(ActionRecord::kHostCall, ActionRecord::kCallOnEvent, listener.object, count - 1);
    if (record && m_Player.QueueHostCall(record, count, strings)) answer = 1;
  }
  return answer;
}

// Reports the script objects that the events hold counts on: the listeners and both functions of
// each event. An object listening to two events is reported twice. A new counted object in this
// class has to be added here as well.
void ExtendedEvents::Mark(void (*mark)(ScriptObject* object, void* user), void* user) const {
  for (const Listener& listener : m_Listeners) mark(listener.object, user);
  for (const Event* event : m_Events)
    for (ScriptObject* function : {event->add, event->remove})
      if (function) mark(function, user);
}

// ---- the natives ----

void HostBridge::EventsNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                              Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  if (NativeIndexOf(callee) == kInitialize) {
    ExtendedEvents* events = p.Events(true);
    if (events) events->Initialize();
    result.SetBoolean(heap, events != nullptr);
    return;
  }
  ExtendedEvents* events = p.Events(false);
  // Registration answers false until the initialize call has been made, and for anything but a
  // single non-empty string.
  if (!events || !events->Initialized() || count != 1 || !IsText(arguments[0])) {
    result.SetBoolean(heap, false);
    return;
  }
  const char* name = arguments[0].GetStringText();
  // A name that is already registered answers true at once, without a second record or another
  // notice to the host.
  result.SetBoolean(heap, events->Find(name) || events->Add(name));
}

void HostBridge::TweenNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                             Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  switch (NativeIndexOf(callee)) {
    case 2: result.SetString(heap, "[object WispTween]"); return;
    case 3:
      if (self) result.SetObject(heap, self);
      return;
    case 0: break;
    default: return;
  }
  // Argument 8 is read below, so at least nine are needed; a tenth is optional.
  if (!IsNativeConstruction(p, self) || count <= 8) return;
  MovieClip* clip = ClipOfValue(arguments[0]);
  if (!clip) return;
  // Arguments 3 to 7 become the tween's five numbers and must be real finite numbers; one that is
  // not ends the call before the host is asked.
  for (u32 i = 3; i <= 7; ++i)
    if (!IsFiniteNumber(arguments[i])) return;
  if (arguments[8].GetType() != Value::kFalse || !IsText(arguments[1]) || !IsText(arguments[2])) return;
  if (count >= 10 && arguments[9].GetType() != Value::kString) return;
  char16_t* extra = count >= 10 ? Utf8ToWide(heap, arguments[9].GetStringText()) : nullptr;
  // Tells a failed conversion apart from an absent tenth argument, for which null is the normal
  // value.
  if (count >= 10 && !extra) return;
  const bool keep = arguments[8].IsTrue();
  const ScriptTween tween = {arguments[1].GetStringText(), arguments[2].GetStringText(),
                                     arguments[3].GetNumber(), arguments[4].GetNumber(), arguments[5].GetNumber(),
                                     arguments[6].GetNumber(), arguments[7].GetNumber(), static_cast<u8>(keep),
                                     extra};
  const u32 id = p.Services() ? p.Services()->StartTween(clip, tween) : 0;
  // The converted text lives only until StartTween returns, and the other strings in the tween
  // point into the arguments.
  MemFree(extra);
  if (keep && id) {
    self->SetUserData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    self->SetFinalizer(&StopKeptTween);
  }
  for (u32 selector : {2u, 3u}) {
    // The selector is kept as the function's user data; 2 and 3 are the cases at the top that
    // answer toString and valueOf.
    ScriptObject* function = MakeFunction(p, &TweenNative, reinterpret_cast<void*>(static_cast<std::uintptr_t>(selector)));
    if (!function) continue;
    PutObject(p, self, selector == 2 ? "toString" : "valueOf", function, 0);
    function->Release();
  }
}

void HostBridge::Register(Player& p, const Value* arguments, u32 count) {
  MovieClip* clip = p.NativeCaller();
  if (!count || arguments[0].GetType() != Value::kString || !clip || !p.Services()) return;
  const std::string path = arguments[0].GetStringText();
  // Subscribes the clip to each dotted prefix, shortest first: "a.b.c" asks for "a", "a.b" and
  // "a.b.c". The loop runs to end == size so that the full path, which has no dot after it, is
  // included.
  for (size_t end = 0; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '.') continue;
    CountedObject* event = p.Services()->AcquireNamedEvent(path.substr(0, end).c_str());
    if (event) clip->Subscribe(event);
  }
}

void BindHostBridgeNatives(NativeTable& table) { table.Bind(2400, &HostBridge::EventsNative); }

}  // namespace Wisp
