// Publish-subscribe table: numbered events, each with sinks called in the order
// they were added. Two storage forms: fixed capacities inside the object, or
// growable arrays from the library's default allocator.
#pragma once

#include "keel/core/assert.h"
#include "keel/core/system.h"
#include "keel/core/types.h"
#include "keel/core/memalloc.h"

namespace Keel {

// Function sink: (event, data, user data) -> result bits.
using EventSinkFunction = s32 (*)(u32 event, uptr data, uptr userData);

// Object sink: called through its slot 1 with (event, data).
class EventSinkObject {
 public:
  virtual ~EventSinkObject() = default;
  virtual s32 OnEvent(u32 event, uptr data) = 0;
};

// The isObject flag decides how the untyped target is cast back, so the two must be set together.
// userData reaches function sinks only; an object carries its own state.
struct EventSink {
  void* target = nullptr;
  bool isObject = false;
  uptr userData = 0;

  s32 Call(u32 event, uptr data) const {
    // The cast is valid only because target was stored from an EventSinkObject pointer;
    // AddSinkObject's parameter type makes that conversion before the address becomes untyped.
    if (isObject) return static_cast<EventSinkObject*>(target)->OnEvent(event, data);
    return reinterpret_cast<EventSinkFunction>(target)(event, data, userData);
  }
};

namespace detail {

constexpr const char* kNotifierHeader = "inc\\keel/core/basenotifier";

// Shared logic over a storage policy that provides Events(), EventCount(),
// Sinks(e), SinkCount(e), AppendEvent(), AppendSink(e, sink) and RemoveAt(e, i).
template <class Storage>
class NotifierLogic : public Storage {
 public:
  // Appends one slot at the end and uses the number only for the check, so events must be declared
  // in rising order without gaps. With events 0 and 1 present, DeclareEvent(2) creates slot 2,
  // while DeclareEvent(1) is reported and changes nothing.
  void DeclareEvent(u32 event) {
    if (!(this->EventCount() <= event)) {
      AssertFailed("m_eventNotifySinks.Size() <= (unsigned)event", "", kNotifierHeader, __LINE__);
      return;
    }
    this->AppendEvent();
  }

  void AddSink(u32 event, EventSinkFunction function, uptr userData = 0) {
    AddTarget(event, reinterpret_cast<void*>(function), false, userData);
  }
  void AddSinkObject(u32 event, EventSinkObject* object) { AddTarget(event, object, true, 0); }

  void RemoveSink(u32 event, EventSinkFunction function) { RemoveTarget(event, reinterpret_cast<void*>(function)); }
  void RemoveSinkObject(u32 event, EventSinkObject* object) { RemoveTarget(event, object); }

  // Combines the sinks' results with a bitwise or, so sinks returning 1 and 4 give 5. An
  // undeclared event or one without sinks gives 0, with no report.
  s32 Notify(u32 event, uptr data) {
    if (event >= this->EventCount()) return 0;
    s32 result = 0;
    // The count and the array are fetched again on each pass, so a sink that adds another during
    // the walk may move a growable array, and the new sink is still called in this walk.
    for (u32 i = 0; i < this->SinkCount(event); ++i) result |= this->Sinks(event)[i].Call(event, data);
    return result;
  }

  // Unlike adding or removing, asking about an undeclared event is not reported and counts as zero
  // sinks.
  u32 GetSinkCount(u32 event) const { return event < this->EventCount() ? this->SinkCount(event) : 0; }
  u32 GetEventCount() const { return this->EventCount(); }

 private:
  bool CheckEvent(u32 event) const {
    if (event < this->EventCount()) return true;
    AssertFailed("(unsigned)event < m_eventNotifySinks.Size()", "", kNotifierHeader, __LINE__);
    return false;
  }

  // Keeps each target at most once per event. Adding it again replaces its user data and leaves
  // its place in the calling order; the address alone is compared, not the user data.
  void AddTarget(u32 event, void* target, bool isObject, uptr userData) {
    if (!CheckEvent(event)) return;
    EventSink* sinks = this->Sinks(event);
    for (u32 i = 0; i < this->SinkCount(event); ++i) {
      if (sinks[i].target == target) {
        sinks[i].userData = userData;
        return;
      }
    }
    EventSink sink;
    sink.target = target;
    sink.isObject = isObject;
    sink.userData = userData;
    this->AppendSink(event, sink);
  }

  void RemoveTarget(u32 event, void* target) {
    if (!CheckEvent(event)) return;
    EventSink* sinks = this->Sinks(event);
    for (u32 i = 0; i < this->SinkCount(event); ++i) {
      if (sinks[i].target == target) {
        this->RemoveAt(event, i);
        // Stopping at the first match is enough because AddTarget admits no duplicates. A target
        // that is not found is ignored.
        return;
      }
    }
  }
};

template <u32 MaxEvents, u32 MaxSinks>
class FixedStorage {
 protected:
  struct Event {
    EventSink sinks[MaxSinks];
    u32 count = 0;
  };
  u32 EventCount() const { return m_EventCount; }
  EventSink* Sinks(u32 e) { return m_Events[e].sinks; }
  const EventSink* Sinks(u32 e) const { return m_Events[e].sinks; }
  u32 SinkCount(u32 e) const { return m_Events[e].count; }
  void AppendEvent() {
    // Once MaxEvents slots are in use the call does nothing, so the event count can't pass the
    // array's end.
    if (m_EventCount < MaxEvents) m_Events[m_EventCount++] = Event{};
  }
  void AppendSink(u32 e, const EventSink& sink) {
    Event& ev = m_Events[e];
    if (ev.count < MaxSinks) ev.sinks[ev.count++] = sink;  // a full event ignores the sink
  }
  void RemoveAt(u32 e, u32 i) {
    Event& ev = m_Events[e];
    // Shifting down, rather than moving the last entry into the gap, preserves the calling order.
    // Removing index 0 of three copies 1 to 0 and 2 to 1, then clears slot 2. The index must be
    // below the count.
    for (u32 k = i + 1; k < ev.count; ++k) ev.sinks[k - 1] = ev.sinks[k];
    ev.sinks[--ev.count] = EventSink{};
  }

 private:
  Event m_Events[MaxEvents];
  u32 m_EventCount = 0;
};

// Owns one table of events, each of which owns its own sink array. Copying is deleted because two
// copies would free the same arrays.
class GrowableStorage {
 public:
  GrowableStorage() = default;
  GrowableStorage(const GrowableStorage&) = delete;
  GrowableStorage& operator=(const GrowableStorage&) = delete;
  ~GrowableStorage() {
    // The sink arrays go first, since their addresses are held only in the table freed after them.
    for (u32 e = 0; e < m_EventCount; ++e) KEEL_FREE(m_Events[e].sinks);
    KEEL_FREE(m_Events);
  }

 protected:
  struct Event {
    EventSink* sinks;
    u32 count;
    u32 capacity;
  };
  u32 EventCount() const { return m_EventCount; }
  EventSink* Sinks(u32 e) { return m_Events[e].sinks; }
  const EventSink* Sinks(u32 e) const { return m_Events[e].sinks; }
  u32 SinkCount(u32 e) const { return m_Events[e].count; }
  void AppendEvent() {
    auto* grown = static_cast<Event*>(KEEL_ALLOC((m_EventCount + 1) * sizeof(Event)));
    // A failed allocation leaves the old table and count as they were, so the event stays
    // undeclared and later use of its number is reported by CheckEvent.
    if (!grown) return;
    // The byte copy hands the sink array pointers to the new table, so only the old table is freed
    // and not the arrays it points to.
    if (m_EventCount) MemCopy(grown, m_Events, m_EventCount * sizeof(Event));
    KEEL_FREE(m_Events);
    m_Events = grown;
    m_Events[m_EventCount++] = Event{nullptr, 0, 0};
  }
  void AppendSink(u32 e, const EventSink& sink) {
    Event& ev = m_Events[e];
    if (ev.count == ev.capacity) {
      // Capacity runs 0, 4, 8, 16, so the fifth sink causes the second allocation.
      const u32 capacity = ev.capacity ? ev.capacity * 2 : 4;
      auto* grown = static_cast<EventSink*>(KEEL_ALLOC(capacity * sizeof(EventSink)));
      // When memory runs out the new sink is dropped and the existing list stays intact.
      if (!grown) return;
      if (ev.count) MemCopy(grown, ev.sinks, ev.count * sizeof(EventSink));
      KEEL_FREE(ev.sinks);
      ev.sinks = grown;
      ev.capacity = capacity;
    }
    // The sink is read after the old array was freed, so the reference passed in must not point
    // into that array; AddTarget passes a local.
    ev.sinks[ev.count++] = sink;
  }
  void RemoveAt(u32 e, u32 i) {
    Event& ev = m_Events[e];
    for (u32 k = i + 1; k < ev.count; ++k) ev.sinks[k - 1] = ev.sinks[k];
    // The array keeps its capacity, and the stale entry past the count is overwritten by the next
    // append.
    --ev.count;
  }

 private:
  Event* m_Events = nullptr;
  u32 m_EventCount = 0;
};

}  // namespace detail

template <u32 MaxEvents, u32 MaxSinks>
class BaseNotifierFixed : public detail::NotifierLogic<detail::FixedStorage<MaxEvents, MaxSinks>> {};

class BaseNotifierGrowable : public detail::NotifierLogic<detail::GrowableStorage> {};

// A notifier whose owner calls Notify under its own lock, as handed out by the owner:
// adding and removing sinks take that lock too, so they never change (or free) the
// sink arrays while a Notify walks them on another thread.
template <class Notifier, class Lock>
class LockedNotifier {
 public:
  // Holds references only, so the notifier and the lock must both outlive this object. The lock
  // must be the same one the owner holds around Notify.
  LockedNotifier(Notifier& notifier, Lock& lock) : m_Notifier(notifier), m_Lock(lock) {}

  void AddSink(u32 event, EventSinkFunction function, uptr userData = 0) {
    Held held(m_Lock);
    m_Notifier.AddSink(event, function, userData);
  }
  void AddSinkObject(u32 event, EventSinkObject* object) {
    Held held(m_Lock);
    m_Notifier.AddSinkObject(event, object);
  }
  void RemoveSink(u32 event, EventSinkFunction function) {
    Held held(m_Lock);
    m_Notifier.RemoveSink(event, function);
  }
  void RemoveSinkObject(u32 event, EventSinkObject* object) {
    Held held(m_Lock);
    m_Notifier.RemoveSinkObject(event, object);
  }
  u32 GetSinkCount(u32 event) const {
    Held held(m_Lock);
    return m_Notifier.GetSinkCount(event);
  }
  u32 GetEventCount() const {
    Held held(m_Lock);
    return m_Notifier.GetEventCount();
  }

 private:
  // Ties the lock to a scope; in the getters the result is read before the destructor unlocks.
  struct Held {
    explicit Held(Lock& lock) : lock(lock) { lock.Lock(); }
    ~Held() { lock.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Lock& lock;
  };
  Notifier& m_Notifier;
  Lock& m_Lock;
};

// General callback record: one function bound to an optional object.
template <class Signature>
class Delegate;

// Stores the target untyped, with an invoker that knows its real type. The object is not owned and
// must outlive the calls.
template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  Delegate() = default;
  static Delegate FromFunction(R (*function)(Args...)) {
    Delegate d;
    d.m_Function = reinterpret_cast<void*>(function);
    d.m_Invoker = &InvokeFunction;
    return d;
  }
  template <class T, R (T::*Method)(Args...)>
  static Delegate FromMethod(T* object) {
    Delegate d;
    d.m_Object = object;
    d.m_Invoker = &InvokeMethod<T, Method>;
    // Equality never looks at m_Invoker, so the method-specific invoker address is stored here
    // too; it lets two methods of one object be told apart.
    d.m_Function = reinterpret_cast<void*>(&InvokeMethod<T, Method>);
    return d;
  }
  bool IsEmpty() const { return m_Function == nullptr && m_Object == nullptr; }
  // A default-constructed delegate has a null invoker, so check IsEmpty before calling.
  R operator()(Args... args) const { return m_Invoker(*this, args...); }
  bool operator==(const Delegate& o) const { return m_Function == o.m_Function && m_Object == o.m_Object; }

 private:
  static R InvokeFunction(const Delegate& d, Args... args) {
    return reinterpret_cast<R (*)(Args...)>(d.m_Function)(args...);
  }
  template <class T, R (T::*Method)(Args...)>
  static R InvokeMethod(const Delegate& d, Args... args) {
    // Method is a template argument, so the member pointer is fixed in the invoker's type and
    // needs no storage in the record.
    return (static_cast<T*>(d.m_Object)->*Method)(args...);
  }

  void* m_Function = nullptr;
  void* m_Object = nullptr;
  R (*m_Invoker)(const Delegate&, Args...) = nullptr;
};

}  // namespace Keel
