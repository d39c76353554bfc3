// The mark-and-sweep collector over the player's object list. Reference counts leave
// cycles alive (an object whose member points back at it, a function whose scope chain
// holds its own activation object); a collection sets every listed object unreached,
// walks from the roots (level roots, the display list, the value stack and held values,
// queued records, completed sounds, the sound manager, host-held objects), lets the markup
// documents' groups go whose wrappers nothing outside their trees holds, keeps the markup
// trees any of whose objects it reached (walking on from their objects), releases the other
// trees, and empties and destroys what the walk did not reach. It runs between scripts only, at most three
// times a frame, after 60000 ms or when the object count passed 1.25 times the count the
// last collection left. The walk keeps its own stack instead of recursing.
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/hashtable.h"
#include "wisp/runtime/text.h"
#include "wisp/script/player.h"
#include "wisp/script/xmlnode.h"

namespace Wisp {

namespace {

constexpr u32 kCollectionsPerFrame = 3;

u32 CollectorMilliseconds() { return static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF; }

struct WalkState {
  Player* player;
  MarkStack* stack;
};

void ReachObject(MarkStack& stack, ScriptObject* object) {
  if (!object || !(object->State() & ScriptObject::kTornDown)) return;
  ObjectList::Unmark(object);
  stack.Push(object);
}

void ReachValue(MarkStack& stack, const Value& value) { ReachObject(stack, value.AsObject()); }

void ReachWatches(MarkStack& stack, PtrHashMap* table) {
  if (!table) return;
  table->ForEach(
      [](HashTable::Word entry, void* user) {
        MarkStack& s = *static_cast<MarkStack*>(user);
        const auto* watch = reinterpret_cast<const WatchEntry*>(entry);
        ReachValue(s, watch->callback);
        ReachValue(s, watch->userData);
      },
      &stack);
}

// Everything one object holds: members and their accessors, an Array's element part, the extension's bound object,
// arguments and watches, and a function's scope chain.
void ReachFrom(Player& player, MarkStack& stack, ScriptObject* object) {
  for (u32 i = 0; i < object->ElementPartCount(); ++i) ReachValue(stack, object->ElementPartAt(i));
  for (u32 i = 0; i < object->TableCount(); ++i) {
    const Member* member = object->MemberAt(i);
    ReachValue(stack, member->value);
    if (member->accessors) {
      ReachValue(stack, member->accessors->getter);
      ReachValue(stack, member->accessors->setter);
    }
  }
  const ObjectExtension* extension = object->Extension();
  if (extension) {
    ReachValue(stack, extension->boundObject);
    for (u32 i = 0; i < extension->arguments.count; ++i) ReachValue(stack, extension->arguments.values[i]);
    ReachWatches(stack, extension->watches);
  }
  if (const ScriptFunction* function = object ? object->AsScriptFunction() : nullptr)
    if (const ScopeChain* chain = function->Chain())
      for (u32 i = 0; i < chain->Count(); ++i)
        if (const ScriptObjectHandle* handle = chain->Entry(i)) ReachObject(stack, handle->Resolve(player));
}

void Drain(Player& player, MarkStack& stack) {
  while (ScriptObject* object = stack.Pop()) ReachFrom(player, stack, object);
}

}  // namespace

void Player::MarkObject(ScriptObject* object) {
  MarkStack stack(GetContext());
  ReachObject(stack, object);
  Drain(*this, stack);
  if (stack.failed) m_MemoryError = true;
}

bool Player::CollectIfDue(bool force) {
  if (ScriptsRunning() || m_InterpreterDepth > 0 || m_MemoryError || (!force && !m_AutoCollect)) return false;
  if (!Objects().Head() || m_CollectionsThisFrame >= kCollectionsPerFrame) return false;
  const u32 now = CollectorMilliseconds();
  const bool due = ((now - m_LastCollection) & 0x7FFFFFFF) > m_CollectionInterval ||
                   Objects().Count() > m_CollectThreshold || force;
  if (!due) return false;
  Collect();
  m_LastCollection = now;
  m_CollectThreshold = static_cast<u32>(static_cast<float>(Objects().Count()) * m_CollectionGrowth);
  return true;
}

void Player::Collect() {
  ++m_CollectionsThisFrame;
  ++m_CollectionsRun;
  ObjectList& objects = Objects();
  objects.MarkAll();
  objects.UnmarkHostHeld();

  MarkStack stack(GetContext());
  WalkState state{this, &stack};
  auto reachRoot = [](ScriptObject* object, void* user) {
    auto* walk = static_cast<WalkState*>(user);
    ReachObject(*walk->stack, object);
  };
  // Clip objects are not listed: the walk passes through their members from the start.
  auto pushClip = [&](MovieClip* clip) {
    if (ScriptObject* object = clip ? clip->GetScriptObject() : nullptr) stack.Push(object);
  };
  if (m_Display) {
    for (DisplayObject* o = m_Display->Root()->firstChild; o; o = o->next)
      if (MovieClip* clip = o->OwnClip(); clip && clip->IsRoot()) pushClip(clip);
    m_Display->MarkForCollection(reachRoot, &state);
    // The display list hands over clip objects too: their members are walked as well.
    for (MovieClip* clip = m_Display->ClipList(); clip; clip = clip->NextClip()) pushClip(clip);
  }
  pushClip(&m_Level0);
  for (const Level* list : {m_Levels, m_Imported})
    for (const Level* level = list; level; level = level->next) pushClip(level->clip);
  for (u32 i = 0; i < m_Stack.Count(); ++i) ReachValue(stack, m_Stack.Values()[i]);
  for (const HeldValue* held = m_Held; held; held = held->next) ReachValue(stack, held->value);
  for (ScriptObject* sound : m_Sounds) ReachObject(stack, sound);
  m_SoundManager.MarkForCollection(reachRoot, &state);
  if (const SoundRecord* current = m_SoundSlot.Current()) ReachObject(stack, current->completion);
  for (const ActionRecord* record = m_PendingHead; record; record = record->next) ReachObject(stack, record->object);
  for (const LoadInit& init : m_LoadInits) ReachObject(stack, init.listener);
  ReachObject(stack, ArrayPrototype());
  // The global object, the class registrations and what running calls hold.
  MarkScriptRoots(reachRoot, &state);
  ReachValue(stack, m_ArgumentsGetter);
  ReachValue(stack, m_ArgumentsSetter);
  // The global object, the class registrations, running calls and the interpreter's
  // frame code.
  MarkScriptRoots(reachRoot, &state);
  Drain(*this, stack);
  // Markup trees with an object reached live on, and what their objects hold with them; the
  // others are released here and their objects swept below.
  if (m_XmlRegistry && !stack.failed) {
    auto drain = [](void* user) {
      auto* walk = static_cast<WalkState*>(user);
      Drain(*walk->player, *walk->stack);
      return !walk->stack->failed;
    };
    // A document's group lets go of it first when none of its wrappers is held from outside
    // its tree; the roots then keep or release the tree by what the walk reached.
    m_XmlRegistry->CollectGroups();
    m_XmlRegistry->CollectRoots(reachRoot, drain, &state);
  }

  // Without memory for the walk nothing is proven unreachable.
  if (stack.failed) {
    objects.UnmarkAll();
    m_MemoryError = true;
    return;
  }
  objects.ClearMarked();
  objects.DestroyMarked();
}

}  // namespace Wisp
