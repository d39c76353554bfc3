// The script classes through which movies talk to the engine that hosts the player: named
// events the host raises and movie objects listen to (ExtendedEvents, native set 2400),
// tweens the host animates on a clip (the Tween of the utility package, also the global
// WispTween), and the subscription of a clip to the host's named events (register of the
// package's ASClass). The host's side of each is reached through the player's script-host
// hooks. Used under the player's lock, like every native.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class NativeTable;
class Player;

// The named events of one player: each event the movie registered, with the listeners
// added through its event object's addListener. An event exists from its registration until
// its last listener is removed; the host hears of both.
class ExtendedEvents {
 public:
  struct Event {
    char* name;  // a heap copy of the UTF-8 name
    u16 listeners;
    // The event object's addListener and removeListener functions (one count each): their
    // user data is this record until it is retired.
    ScriptObject* add;
    ScriptObject* remove;
  };
  struct Listener {
    Event* event;
    ScriptObject* object;  // one count held
  };

  explicit ExtendedEvents(Player& player) : m_Player(player) {}
  // Frees every event and listener; functions a script kept answer false afterwards.
  ~ExtendedEvents();
  ExtendedEvents(const ExtendedEvents&) = delete;
  ExtendedEvents& operator=(const ExtendedEvents&) = delete;

  void Initialize() { m_Initialized = true; }
  bool Initialized() const { return m_Initialized; }
  Event* Find(const char* name) const;
  // Registers a new event: its event object goes into the global ExtendedEvents object (when
  // there is one) under the name, and the host is told. False when the global
  // ExtendedEvents is not an object, on no memory, or when the host refuses.
  bool Add(const char* name);
  // True when the listener is (already or now) registered for the event.
  bool AddListener(Event* event, ScriptObject* object);
  // False when it was not registered; the last listener's removal retires the event.
  bool RemoveListener(Event* event, ScriptObject* object);
  // The host raised strings[0] with the other strings as arguments: each listener's
  // "onEvent" is queued. 0 for no name, 6 when not initialised or the event is not
  // registered, else 1 when a call was queued and 0 when none.
  s32 Dispatch(u32 count, const char* const* strings);
  // Marks the listeners and the event functions for the collector.
  void Mark(void (*mark)(ScriptObject* object, void* user), void* user) const;

  u32 EventCount() const { return static_cast<u32>(m_Events.size()); }
  u32 ListenerCount() const { return static_cast<u32>(m_Listeners.size()); }

 private:
  // The event's member leaves the global ExtendedEvents, its functions lose the record, the
  // host is told (when asked) and the record goes.
  void Retire(Event* event, bool notify);
  bool Notify(const char* name, bool subscribed);

  Player& m_Player;
  std::vector<Event*> m_Events;
  std::vector<Listener> m_Listeners;
  bool m_Initialized = false;
};

namespace HostBridge {

// Set 2400: selector 256 initialises the player's events; any other registers the event
// its one string argument names.
void EventsNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                  Value& result);
// Tween(clip, property, easing, begin, end, duration, point1, point2, keep [, extra]) as a
// constructor (selector 0); toString (2) and valueOf (3) of the tween object.
void TweenNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                 Value& result);
// register(path): the calling clip subscribes to the host's named events of every prefix of
// the path that ends before a dot, and of the whole path.
void Register(Player& p, const Value* arguments, u32 count);

}  // namespace HostBridge

// Binds set 2400.
void BindHostBridgeNatives(NativeTable& table);

}  // namespace Wisp
