/*
 * Keeps the script core's shared state: interned names with a quick route for integers, and the
 * list of script objects that collection works on. An integer name is sought in a direct array,
 * then in the index map where that can hold it, and last by its text in the name table. Collection
 * marks all objects, unmarks those reachable from host-held ones, then clears and destroys the
 * rest; Teardown runs these steps in that order. The kTornDown bit is the mark throughout.
 */
#include "wisp/core/scriptcore.h"

#include <new>

#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

// Start stores each name in m_WellKnown at the position of its text, so changing the order changes
// which name a slot holds.
constexpr const char* kWellKnownTexts[ScriptCore::kWellKnownCount] = {
    "", "callee", "caller", "prototype", "this", "super", "Object", "constructor", "__proto__", "arguments",
    "__constructor__", "Function", "length", "__resolve"};

// The cast to u32 gives -1 the key 4294967295 even where a word is wider; InternedName::Destroy
// builds its key in the same way.
HashTable::Word IndexKey(s32 value) { return static_cast<u32>(value); }

}  // namespace

ScriptCore::ScriptCore(Context* context) : m_Context(context), m_Names(context, this), m_Indices(context, 64) {}

ScriptCore::~ScriptCore() {
  // Objects go first, while the name table and the index array that their release can reach still
  // exist.
  m_Objects.Teardown();
  for (InternedName*& name : m_WellKnown) {
    InternedName::Release(name);
    name = nullptr;
  }
  MemFree(m_DirectIndices);
  m_DirectIndices = nullptr;
  m_DirectCount = 0;
}

// Files an integer name in the direct array. False means a negative value, one beyond the limit or
// no memory, and the caller then puts the name in the index map.
bool ScriptCore::NoteIndexName(InternedName* name) {
  const s32 value = name->IntegerValue();
  if (value < 0 || static_cast<u32>(value) >= kDirectIndices) return false;
  const u32 at = static_cast<u32>(value);
  // In an empty table, value 200 takes the size from 64 through 128 to 256.
  if (at >= m_DirectCount) {
    // Doubles up to the limit; without memory the index map takes the name.
    u32 grown = m_DirectCount ? m_DirectCount : 64;
    while (grown <= at) grown *= 2;
    auto** larger = static_cast<InternedName**>(m_Context->Allocate(grown * sizeof(InternedName*)));
    if (!larger) {
      // From now on a small value may sit in the map, so InternIndex has to search there as well.
      m_DirectMissed = true;
      return false;
    }
    if (m_DirectCount) MemCopy(larger, m_DirectIndices, m_DirectCount * sizeof(InternedName*));
    // InternIndex takes a slot that is not null for a live name, so the new slots must be cleared.
    for (u32 i = m_DirectCount; i < grown; ++i) larger[i] = nullptr;
    MemFree(m_DirectIndices);
    m_DirectIndices = larger;
    m_DirectCount = grown;
  }
  // The slot holds no count. InternedName::Destroy empties it through ForgetIndexName before the
  // record is freed.
  m_DirectIndices[at] = name;
  return true;
}

bool ScriptCore::ForgetIndexName(const InternedName* name) {
  const s32 value = name->IntegerValue();
  // The slot is cleared only if it holds this very name; false sends InternedName::Destroy on to
  // the map.
  if (value < 0 || static_cast<u32>(value) >= m_DirectCount || m_DirectIndices[value] != name) return false;
  m_DirectIndices[value] = nullptr;
  return true;
}

bool ScriptCore::Start() {
  for (u32 i = 0; i < kWellKnownCount; ++i) {
    // Filled slots are skipped, so a call after a failure resumes where memory ran out.
    if (m_WellKnown[i]) continue;
    m_WellKnown[i] = InternName(kWellKnownTexts[i]);
    if (!m_WellKnown[i]) return false;
  }
  return true;
}

InternedName* ScriptCore::InternName(const char* text) {
  if (!text || !m_Context) return nullptr;
  InternedName* name = m_Names.Lookup(text);
  // Lookup adds a count to a name it finds, so a count of one means the name was just made. Index
  // entry and path flags are set only then.
  if (!name || name->Count() != 1) return name;
  if (name->IsInteger() && !NoteIndexName(name))
    m_Indices.Set(IndexKey(name->IntegerValue()), reinterpret_cast<HashTable::Word>(name));
  // A dot or colon wins over a slash: "a/b:c" becomes a dot path.
  if (StrChr(text, '.') || StrChr(text, ':'))
    name->countWord |= InternedName::kDotPath;
  else if (StrChr(text, '/'))
    name->countWord |= InternedName::kSlashPath;
  return name;
}

InternedName* ScriptCore::InternIndex(s32 value) {
  if (!m_Context) return nullptr;
  // As unsigned, a negative value is far above the array size, so one comparison covers both ends
  // of the range.
  if (static_cast<u32>(value) < m_DirectCount)
    if (InternedName* direct = m_DirectIndices[value]) {
      direct->AddRef();
      return direct;
    }
  // Below the table's limit a name the table lacks is in the map only when the table once
  // had no memory for one.
  HashTable::Word found = 0;
  if ((static_cast<u32>(value) >= kDirectIndices || m_DirectMissed) && m_Indices.Find(IndexKey(value), &found)) {
    auto* name = reinterpret_cast<InternedName*>(found);
    name->AddRef();
    return name;
  }
  // The longest text, "-2147483648", takes 12 bytes with its NUL. Decimal digits and a minus sign
  // hold no path characters, so Lookup can be called directly without the flag step of InternName.
  char text[16];
  IntToText(value, text, sizeof(text), 10);
  InternedName* name = m_Names.Lookup(text);
  if (name && !NoteIndexName(name)) m_Indices.Set(IndexKey(value), reinterpret_cast<HashTable::Word>(name));
  return name;
}

SecurityScope* ScriptCore::CurrentHolder() const { return m_SecurityHost ? m_SecurityHost->CurrentScope() : nullptr; }

ScriptObject* ScriptCore::CreateObject() { return ScriptObject::Create(this, 0); }

ScriptObject* ScriptCore::CreateArray() {
  ScriptObject* array = ScriptObject::Create(this, ScriptObject::kArrayKind);
  if (!array) return nullptr;
  array->SetLength(0, true);
  // Without a registered array prototype the array is still returned, with its length set but no
  // prototype assigned here.
  if (m_ArrayPrototype) {
    Value prototype;
    prototype.InitObject(m_Context, m_ArrayPrototype);
    array->SetProto(prototype);
    prototype.Release(m_Context);
  }
  return array;
}

bool ScriptCore::CallFunction(ScriptObject* thisObject, const Value& function, Value* arguments, u32 count,
                              Value& result) {
  // Without an installed call hook the result is false and result is not touched.
  return m_Call && m_Call(this, thisObject, function, arguments, count, result, m_CallUser);
}

// The object list.

void ObjectList::Add(ScriptObject* object) {
  // The kListed bit makes a second Add harmless. New objects go in at the head, so a forward walk
  // already under way does not meet them.
  if (!object || (object->m_Kind & ScriptObject::kListed)) return;
  object->m_Previous = nullptr;
  object->m_Next = m_Head;
  if (m_Head) m_Head->m_Previous = object;
  m_Head = object;
  object->m_Kind |= ScriptObject::kListed;
  ++m_Count;
}

void ObjectList::Remove(ScriptObject* object) {
  if (!object || !(object->m_Kind & ScriptObject::kListed)) return;
  // No previous object means this one is the head, so the head moves on instead.
  if (object->m_Previous)
    object->m_Previous->m_Next = object->m_Next;
  else
    m_Head = object->m_Next;
  if (object->m_Next) object->m_Next->m_Previous = object->m_Previous;
  object->m_Previous = object->m_Next = nullptr;
  object->m_Kind &= static_cast<u8>(~ScriptObject::kListed);
  --m_Count;
}

void ObjectList::MarkAll() {
  for (ScriptObject* o = m_Head; o; o = o->m_Next) o->m_State |= ScriptObject::kTornDown;
}

namespace {

void Reach(MarkStack& stack, const Value& value) {
  ScriptObject* object = value.AsObject();
  // The mark also means "not yet visited". It is taken off before the push, so an object is pushed
  // once at most and cycles come to an end.
  if (!object || !(object->State() & ScriptObject::kTornDown)) return;
  ObjectList::Unmark(object);
  stack.Push(object);
}

}  // namespace

void MarkStack::Push(ScriptObject* object) {
  if (count == capacity) {
    const u32 grown = capacity ? capacity * 2 : 64;
    // The byte count stays within 32 bits.
    const bool fits = grown > capacity && grown <= (1u << 28);
    // With 8-byte pointers the limit of 2^28 entries is 2^31 bytes. On failure the object is
    // dropped and failed is set, which makes the walk's result unusable.
    void* block = context && fits ? context->Allocate(grown * static_cast<u32>(sizeof(ScriptObject*))) : nullptr;
    auto** larger = static_cast<ScriptObject**>(block);
    if (!larger) {
      failed = true;
      return;
    }
    if (items) MemCopy(larger, items, count * sizeof(ScriptObject*));
    MemFree(items);
    items = larger;
    capacity = grown;
  }
  items[count++] = object;
}

MarkStack::~MarkStack() { MemFree(items); }

void ObjectList::Unmark(ScriptObject* object) { object->m_State &= static_cast<u8>(~ScriptObject::kTornDown); }

void ObjectList::UnmarkHostHeld() {
  MarkStack stack{m_Head ? m_Head->GetContext() : nullptr};
  for (ScriptObject* o = m_Head; o; o = o->m_Next) {
    // Objects with a host count are the roots. One already unmarked is skipped.
    if (!o->m_HostCount || !(o->m_State & ScriptObject::kTornDown)) continue;
    Unmark(o);
    stack.Push(o);
  }
  while (stack.count && !stack.failed) {
    ScriptObject* object = stack.items[--stack.count];
    // Each place where an object can hold another is followed from here on: dense elements,
    // members, accessors, the bound object, arguments and watches. A new kind of reference must be
    // added too, or objects reachable only through it are collected.
    for (u32 i = 0; i < object->m_DenseCount; ++i) Reach(stack, object->m_Dense[i]);
    for (u32 i = 0; i < object->m_Count; ++i) {
      const Member* member = object->m_Members[i];
      Reach(stack, member->value);
      if (member->accessors) {
        Reach(stack, member->accessors->getter);
        Reach(stack, member->accessors->setter);
      }
    }
    const ObjectExtension* extension = object->m_Extension;
    Reach(stack, extension->boundObject);
    for (u32 i = 0; i < extension->arguments.count; ++i) Reach(stack, extension->arguments.values[i]);
    if (extension->watches) {
      struct Walk {
        MarkStack* stack;
      } walk{&stack};
      extension->watches->ForEach(
          [](HashTable::Word entry, void* user) {
            MarkStack& s = *static_cast<Walk*>(user)->stack;
            const auto* watch = reinterpret_cast<const WatchEntry*>(entry);
            Reach(s, watch->callback);
            Reach(s, watch->userData);
          },
          &walk);
    }
  }
  // Without memory for the walk nothing can be proven unreachable: nothing goes.
  if (stack.failed) UnmarkAll();
}

void ObjectList::UnmarkAll() {
  for (ScriptObject* o = m_Head; o; o = o->m_Next) Unmark(o);
}

// Empties all marked objects before DestroyMarked frees the first, so those that refer to each
// other let go while all of them still exist.
void ObjectList::ClearMarked() {
  for (ScriptObject* o = m_Head; o; o = o->m_Next)
    if (o->m_State & ScriptObject::kTornDown) o->ClearForCollection();
}

void ObjectList::DestroyMarked() {
  ScriptObject* o = m_Head;
  while (o) {
    // The next link is read first, because Remove clears it and DeleteSelf ends the object.
    ScriptObject* next = o->m_Next;
    if (o->m_State & ScriptObject::kTornDown) {
      Remove(o);
      o->DeleteSelf();
    }
    o = next;
  }
}

void ObjectList::Teardown() {
  for (ScriptObject* o = m_Head; o; o = o->m_Next) {
    ObjectExtension* extension = o->m_Extension;
    // The shared empty extension is passed over, so its handleCount is never written here.
    if (!o->m_HostCount || extension == ObjectExtension::Empty()) continue;
    const u16 handles = extension->handleCount > 0 ? static_cast<u16>(extension->handleCount) : 0;
    // Counts that come from handles no longer keep an object alive: 3 host counts with 2 handles
    // leave 1 and the object stays a root, while 2 with 2 leave 0. The result stops at 0, and
    // clearing handleCount keeps the same handles from being subtracted again.
    o->m_HostCount = handles < o->m_HostCount ? static_cast<u16>(o->m_HostCount - handles) : 0;
    extension->handleCount = 0;
  }
  MarkAll();
  UnmarkHostHeld();
  ClearMarked();
  DestroyMarked();
}

}  // namespace Wisp
