// Creates objects by class name. Classes register a creation function under
// their name, usually from static initialisers that run before the library has
// started; those early registrations wait in a small table and are handed to
// the factory when start-up builds it. Creations and registrations are
// announced through the factory's event-sink table.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/singleton.h"
#include "keel/core/types.h"
#include "keel/pattern/map.h"

namespace Keel {

// Takes one pointer-size argument, answers the new object or null.
using ClassCreateFunction = void* (*)(uptr argument);

class ClassFactory {
  KEEL_DECLARE_SINGLETON(ClassFactory, "inc\\keel/pattern/classfactory");

 public:
  enum Event : u32 {
    EVENT_CREATED = 0,                // data: const CreatedData*
    EVENT_CREATED_WITH_ARGUMENT = 1,  // data: const CreatedData*
    EVENT_REGISTERED = 2,             // data: const RegisteredData*
  };
  struct CreatedData {
    const char* className;
    void* object;
  };
  struct RegisteredData {
    const char* className;
    ClassCreateFunction function;
  };
  static constexpr u32 kEarlyCapacity = 32;

  // Declares the three events, then registers every waiting early registration in order.
  ClassFactory();
  virtual ~ClassFactory();
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  virtual void* Create(const char* className);
  // Null for a null argument, without calling the creation function.
  virtual void* CreateWithArgument(const char* className, void* argument);
  // False when a class with the same key (the name's lookup2 hash) is registered.
  virtual bool Register(ClassCreateFunction function, const char* className);
  virtual bool IsRegistered(const char* className);
  void Unregister(const char* className);

  BaseNotifierGrowable& GetNotifier() { return m_notifier; }

  // For static initialisers. After start-up: the name, or all ones when Register
  // failed. Before start-up: the name when it was queued, all ones when the same
  // name already waits, null when the table is full.
  static const char* RegisterClass(ClassCreateFunction function, const char* className);

  static u32 ClassKey(const char* className);

 private:
  struct ClassEntry {
    ClassCreateFunction function;
    const char* className;
  };
  MapBase::Node* FindClass(const char* className) const;

  BaseNotifierGrowable m_notifier;
  Map<ClassEntry> m_classes;
};

}  // namespace Keel
