#include "wisp/text/textchangehooks.h"

#include <new>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/value.h"
#include "wisp/input/inputmanager.h"
#include "wisp/input/objecthandle.h"
#include "wisp/runtime/hashtable.h"
#include "wisp/script/player.h"

namespace Wisp {

using Word = HashTable::Word;

// Display node -> hook; the map holds one count of each hook.
class TextChangeHooks::Map : public HashTable {
 public:
  explicit Map(Context* owner) : HashTable(owner, 31) {}
  ~Map() override { Clear(); }

 protected:
  void ReleaseEntry(Word, Word value) override {
    if (auto* hook = reinterpret_cast<ScriptObject*>(value)) hook->Release();
  }
};

namespace {

// Snapshot handles only need to be cleared when their node goes, which the input manager
// does itself.
void IgnoreSnapshotChange(ObjectHandle&, u32, DisplayObject*, u32, void*) {}

Word HookKey(const DisplayObject* node) { return reinterpret_cast<Word>(node); }

}  // namespace

TextChangeHooks::TextChangeHooks(Player& player) : m_Player(player) {
  for (auto& phase : m_Maps)
    for (auto& map : phase) map.reset(new (std::nothrow) Map(player.GetContext()));
}

TextChangeHooks::~TextChangeHooks() {
  for (u32 phase = kPhases; phase-- > 0;)
    for (auto& map : m_Maps[phase]) map.reset();
}

TextChangeHooks::Map* TextChangeHooks::MapOf(u32 kind, u32 phase) const {
  return kind < kKinds && phase < kPhases ? m_Maps[phase][kind].get() : nullptr;
}

ScriptObject* TextChangeHooks::Find(u32 kind, const DisplayObject* node, u32 phase) const {
  Map* map = MapOf(kind, phase);
  Word value = 0;
  return map && node && map->Count() && map->Find(HookKey(node), &value) ? reinterpret_cast<ScriptObject*>(value)
                                                                         : nullptr;
}

u32 TextChangeHooks::Count(u32 kind, u32 phase) const {
  Map* map = MapOf(kind, phase);
  return map ? map->Count() : 0;
}

bool TextChangeHooks::Remove(u32 kind, DisplayObject* node, u32 phase) {
  Map* map = MapOf(kind, phase);
  return map && node && map->Remove(HookKey(node));
}

bool TextChangeHooks::Add(u32 kind, DisplayObject* node, ScriptObject* hook, u32 phase) {
  Map* map = MapOf(kind, phase);
  if (!map || !node) return false;
  map->Remove(HookKey(node));
  if (!hook) return true;
  hook->AddRef();
  if (!map->Set(HookKey(node), reinterpret_cast<Word>(hook))) {
    hook->Release();
    return false;
  }
  if (kind == kCreated) CallBelow(kind, node, hook, phase);
  return true;
}

void TextChangeHooks::Notify(u32 kind, DisplayObject* node, u32 phase) {
  if (!Count(kind, phase)) return;
  for (DisplayObject* o = node; o; o = o->parent) {
    if (ScriptObject* hook = Find(kind, o, phase)) {
      // The map's count may go while the hook runs (it may remove itself).
      hook->AddRef();
      CallHook(hook, node, phase != 0);
      hook->Release();
      return;
    }
  }
}

void TextChangeHooks::CallBelow(u32 kind, DisplayObject* start, ScriptObject* hook, u32 phase) {
  if (!start || !hook) return;
  // The nodes to visit, taken before any hook runs: the start node, then breadth first so
  // that the nodes of one list come in their order before any of their children; a node
  // with its own hook is left out with its subtree.
  std::vector<DisplayObject*> order{start};
  for (size_t i = 0; i < order.size(); ++i)
    for (DisplayObject* c = order[i]->firstChild; c; c = c->next)
      if (!Find(kind, c, phase)) order.push_back(c);
  // Script run by a hook may remove nodes; registered handles are cleared when theirs go.
  // Without an input manager nothing can be removed under the walk but by the host.
  auto* input = dynamic_cast<InputManager*>(m_Player.InputSide());
  std::vector<std::unique_ptr<ObjectHandle>> handles;
  if (input) {
    handles.reserve(order.size());
    for (DisplayObject* o : order) {
      if (!o->textField) continue;
      auto handle = std::make_unique<ObjectHandle>(input, o);
      handle->Watch(&IgnoreSnapshotChange, nullptr);
      handles.push_back(std::move(handle));
    }
  }
  hook->AddRef();
  if (input) {
    for (auto& handle : handles) {
      DisplayObject* o = handle->Object();
      // A handle bound again to a new placement of the same object stands for it too.
      if (o && o->textField) CallHook(hook, o, phase != 0);
    }
  } else {
    for (DisplayObject* o : order)
      if (o->textField) CallHook(hook, o, phase != 0);
  }
  hook->Release();
}

u8 TextChangeHooks::HeaderFlag(TextField& field) const {
  return m_Query ? m_Query(field, m_QueryUser) : field.GetFontHeaderFlag();
}

void TextChangeHooks::CallHook(ScriptObject* hook, DisplayObject* node, bool check) {
  if (!hook || !node || !node->textField) return;
  const u8 flag = HeaderFlag(*node->textField);
  if (check && !flag) return;
  Context* heap = m_Player.GetContext();
  // A hook whose empty-named member is a native function is not called.
  Value member;
  const bool native = m_Player.GetMemberByName(hook, "", member, 0) && member.AsObject() &&
                      member.AsObject()->GetNativeHandler();
  member.Release(heap);
  if (native) return;
  MovieClip* own = node->OwnClip();
  ScriptObject* object = own ? m_Player.ClipObjectOf(own) : nullptr;
  Value arguments[2];
  arguments[0].SetBoolean(heap, flag != 0);
  if (object) arguments[1].InitObject(heap, object);
  Value function;
  function.InitObject(heap, hook);
  Value result;
  // The call runs the function's body and what it queued before it answers.
  m_Player.CallValue(hook, function, arguments, 2, result);
  result.Release(heap);
  function.Release(heap);
  for (Value& v : arguments) v.Release(heap);
}

}  // namespace Wisp
