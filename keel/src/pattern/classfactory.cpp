/*
 * Creates objects from a class name: the name is hashed to a key, the map gives the creation
 * function for that key, and an event tells listeners about the result. RegisterClass can be
 * called before the factory exists; such registrations wait in a static table, which the
 * constructor replays through Register. Once an instance has been published, registrations go
 * straight to it.
 */
#include "keel/pattern/classfactory.h"

#include "core/initializer_steps.h"
#include "keel/math/hash.h"
#include "keel/string/str.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(ClassFactory);

namespace {

constexpr const char* kClassFactoryFile = "src\\pattern\\classfactory";
// Marks a refused registration where a name would otherwise be returned. It is compared as a
// pointer and must not be read as a string.
const char* const kAllOnes = reinterpret_cast<const char*>(~uptr(0));

// Registrations made before the factory exists, in the order they came.
struct EarlyTable {
  // Only the pointer to the name is kept, so the text must stay valid until the constructor has
  // read it.
  struct Entry {
    const char* className;
    ClassCreateFunction function;
  };
  Entry entries[ClassFactory::kEarlyCapacity];
  u32 count;
};

// Built on first use, before the library's allocators exist; released at process exit.
EarlyTable& GetEarlyTable() {
  // A local static is built on the first call, so this works even when that call comes from
  // another file's static initializer.
  static EarlyTable table{};
  return table;
}

}  // namespace

// The key alone identifies a class in the map; the names themselves are not compared there.
u32 ClassFactory::ClassKey(const char* className) { return HashLookup2(className, Str::Length(className)); }

ClassFactory::ClassFactory() : m_classes(DefaultAllocator()) {
  m_notifier.DeclareEvent(EVENT_CREATED);
  m_notifier.DeclareEvent(EVENT_CREATED_WITH_ARGUMENT);
  m_notifier.DeclareEvent(EVENT_REGISTERED);
  const EarlyTable& early = GetEarlyTable();
  // Runs after the events are declared, because Register raises EVENT_REGISTERED for each entry it
  // accepts.
  for (u32 i = 0; i < early.count; ++i) Register(early.entries[i].function, early.entries[i].className);
}

ClassFactory::~ClassFactory() { m_classes.Clear(); }

MapBase::Node* ClassFactory::FindClass(const char* className) const {
  return m_classes.Find(static_cast<s32>(ClassKey(className)));
}

void* ClassFactory::Create(const char* className) {
  if (!className) return nullptr;
  MapBase::Node* node = FindClass(className);
  if (node == m_classes.End()) return nullptr;
  // The creation function receives 0 when there is no argument, which is why CreateWithArgument
  // refuses a null one.
  void* object = Map<ClassEntry>::Value(node).function(0);
  // The event data is a local variable, so a listener must not keep its address after returning.
  const CreatedData data{className, object};
  m_notifier.Notify(EVENT_CREATED, reinterpret_cast<uptr>(&data));
  return object;
}

void* ClassFactory::CreateWithArgument(const char* className, void* argument) {
  if (!argument || !className) return nullptr;
  MapBase::Node* node = FindClass(className);
  if (node == m_classes.End()) return nullptr;
  void* object = Map<ClassEntry>::Value(node).function(reinterpret_cast<uptr>(argument));
  const CreatedData data{className, object};
  m_notifier.Notify(EVENT_CREATED_WITH_ARGUMENT, reinterpret_cast<uptr>(&data));
  return object;
}

bool ClassFactory::Register(ClassCreateFunction function, const char* className) {
  if (!className) return false;
  const s32 key = static_cast<s32>(ClassKey(className));
  // The first registration wins; a later one with the same key changes nothing and raises no
  // event.
  if (m_classes.Find(key) != m_classes.End()) return false;
  if (m_classes.Insert(key, ClassEntry{function, className}) == m_classes.End()) return false;
  const RegisteredData data{className, function};
  m_notifier.Notify(EVENT_REGISTERED, reinterpret_cast<uptr>(&data));
  return true;
}

bool ClassFactory::IsRegistered(const char* className) {
  return className && FindClass(className) != m_classes.End();
}

void ClassFactory::Unregister(const char* className) {
  if (!className) {
    AssertFailed("className != 0", "", kClassFactoryFile, __LINE__);
    return;
  }
  // Lets the marker from a refused RegisterClass be passed here. It must be caught before
  // FindClass, which would read it as text.
  if (m_classes.IsEmpty() || className == kAllOnes) return;
  MapBase::Node* node = FindClass(className);
  if (node != m_classes.End()) m_classes.Erase(node);
}

const char* ClassFactory::RegisterClass(ClassCreateFunction function, const char* className) {
  if (s_Instance != nullptr) {
    ClassFactory* factory = KEEL_GOBJ(ClassFactory);
    if (!KEEL_IS_LIVE(ClassFactory)) return kAllOnes;  // after shutdown: reported above
    return factory->Register(function, className) ? className : kAllOnes;
  }
  EarlyTable& early = GetEarlyTable();
  for (u32 i = 0; i < early.count; ++i)
    if (Str::Compare(early.entries[i].className, className) == 0) return kAllOnes;
  // A full table gives null, which differs from the all-ones marker for a duplicate.
  if (early.count == kEarlyCapacity) return nullptr;
  early.entries[early.count++] = {className, function};
  return className;
}

namespace Steps {

void StartClassFactory() { KEEL_PUBLISH(ClassFactory, KEEL_NEW(ClassFactory)); }

void StopClassFactory() {
  // The delete needs s_Instance, so it comes before the retire; without a live factory only the
  // retire runs.
  if (KEEL_IS_LIVE(ClassFactory)) KEEL_DELETE(ClassFactory::s_Instance);
  KEEL_RETIRE(ClassFactory);
}

}  // namespace Steps

}  // namespace Keel
