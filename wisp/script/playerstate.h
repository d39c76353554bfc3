// The player's records behind function calls, variables and bound text fields: the
// script object of a clip, the context of a running script function, and the state the
// call and variable code keep on the player (global object, class registrations, native
// call nesting, text-field bindings). Private to the script side of the player. Used
// under the player's lock.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/framequeue.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/hashtable.h"

namespace Wisp {

class Player;
class TextField;

// The ancestor just below the display-list root (a level's root node).
inline DisplayObject* LevelRootOf(DisplayObject* node) {
  while (node && node->parent && node->parent->parent) node = node->parent;
  return node;
}

// The kinds a target path can name: buttons, sprites, text fields, loaded movies.
inline bool IsPathTarget(const DisplayObject* node) {
  const u8 kind = node->Kind();
  return kind == Character::kButton || kind == Character::kSprite || kind == Character::kEditText ||
         kind == Character::kLoadedMovie;
}

// The script object of a clip. Values of it are clip references: the reference record
// outlives the clip and reads as removed once the clip or its node is gone. The player
// lists its clip objects so that clips outliving its objects let go of them first.
class ClipObject : public ScriptObject {
 public:
  // A clip object with one count for the clip, listed in the script core's objects and at
  // the head of *list; null on no memory.
  static ClipObject* Create(ScriptCore* player, MovieClip* clip, ClipObject** list);
  explicit ClipObject(ScriptCore* player) : ScriptObject(player, 0) {}
  ~ClipObject() override;

  ClipReference* GetClipReference() override { return m_Reference; }
  DisplayObject* GetDisplayObject() override { return m_Reference ? m_Reference->object : nullptr; }
  void DetachFromClip() override;
  // A script-set onEnterFrame lets the clip take enter-frame events.
  void NoteEnterFrame() override;
  // Marks the text fields bound to the clip's variable of that name as changed (a deleted
  // variable empties them, the focused one too).
  bool NoteVariableChanged(InternedName* name, bool deleted) override;
  // The clip that holds this object, or null once it let go.
  MovieClip* Clip() const { return m_Clip; }
  // Follows the clip to the node it has now.
  void PointAt(DisplayObject* node);
  void Unlist();
  ClipObject* NextListed() const { return m_Next; }

  // The clip's own focus-rectangle setting: -1 inherits, else 0 or 1.
  s8 focusRect = -1;

 private:
  ClipReference* m_Reference = nullptr;  // one count held
  MovieClip* m_Clip = nullptr;
  ClipObject** m_List = nullptr;
  ClipObject* m_PreviousListed = nullptr;
  ClipObject* m_Next = nullptr;
};

// The objects of running code's scope as name look-ups walk it, entry 1 (the global
// object) first; only the first count entries are read. Which entries answer nothing is
// worked out with the list (it holds while the name epoch does). A list a context keeps
// has an id of its player's (0 for one made for a single look-up), the same for lists of
// the same entries made in the same epoch: the name cache notes the list a cached walk was
// found to stand for, and within an epoch a walk stands for a list by its entries alone.
struct ScopeList {
  ScriptObject* entries[ScopeChain::kMaxEntries];
  u32 count = 0;
  u32 answersNothing = 0;  // bit i: entry i is a plain object without members (see CacheStands)
  u64 id = 0;
};

// A context's scope list, kept while its chain, the clip it was made for and the name
// epoch stay the same. Whatever changes what a chain entry resolves to (a clip's node or
// script object going or changing, an object that entries name without a count going)
// moves the name epoch.
struct ScopeMemo {
  ScopeList list;
  u64 epoch = ~0ull;
  u64 chainChanges = 0;
  MovieClip* clip = nullptr;
  DisplayObject* node = nullptr;  // the clip's node then
};

// A running script function: its activation object, scope chain (the defining chain
// with the activation appended), callee, arguments and registers. The interpreter's
// frame-code contexts are of this kind too (call kind 0): the global object, the clip's
// object and the activation make their chain.
class FunctionContext : public ActionContext {
 public:
  static constexpr u32 kMaxSpares = 8;

  FunctionContext(ScriptCore* core, Context* heap) : ActionContext(core), m_Heap(heap) { chain.Init(heap); }
  ~FunctionContext() override;
  FunctionContext* AsFunctionContext() override { return this; }

  // A context comes and goes with every script call. While the interpreter runs on this
  // thread (between BeginKeepingSpares and the matching EndKeepingSpares: its outermost
  // run), the block of a deleted context waits on the thread's short list of spares for the
  // next one; the end gives them all back.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, std::size_t size) noexcept;
  static void BeginKeepingSpares();
  static void EndKeepingSpares();
  static u32 SpareCount();

  // count values, all undefined; false on no memory.
  bool AllocateRegisters(u32 count);
  Value* Register(u32 index) { return index < registerCount ? registers + index : nullptr; }

  ScopeChain chain;
  ScriptObject* callee = nullptr;     // one count held
  ScriptObject* holder = nullptr;     // where the method was found (one count held), or null
  Value* arguments = nullptr;         // argumentCount values of the heap
  u32 argumentCount = 0;
  Value* registers = nullptr;
  u32 registerCount = 0;
  Value argumentsObject;              // made on first read of "arguments"
  FunctionContext* caller = nullptr;  // the function context that was running at the call
  bool running = false;               // the interpreter runs code in it
  FrameQueue bodyQueue;               // a call's queue: the body, made with the context
  ScopeMemo scopeMemo;                // the name look-ups' view of the chain

 private:
  Context* m_Heap;
};

// Kind code of the object that stands for "super": its bound object is where member
// lookup starts.
inline constexpr u32 kSuperKind = 0x21;

// One variable key's bound text fields, newest first.
struct TextFieldBinding {
  InternedName* key = nullptr;  // one count held
  std::vector<TextField*> fields;
  bool changed = false;
  bool forced = false;
  u32 stamp = 0;  // counts the assignments of the variable
};

struct PlayerScriptState {
  explicit PlayerScriptState(Context* heap) : bindings(heap, 16) {}

  ScriptObject* classes = nullptr;  // linkage name -> constructor, one count held
  u32 nativeDepth = 0;
  bool resolving = false;
  bool updatingFields = false;
  PtrHashMap bindings;  // key name -> TextFieldBinding (owned)
  std::vector<TextFieldBinding*> changed;
  TextField* focused = nullptr;  // the text field with the input focus
  ClipObject* clipObjects = nullptr;
  bool settingUp = false;             // the global object is being set up
  ScriptObject* callbacks = nullptr;  // name -> array of registered objects, one count held
  // The scope list a context kept last, and the epoch it was made in: a list made anew with
  // the same entries in the same epoch (the next call of the same function, whose new
  // activation object took the block of the last one) takes its id.
  ScopeList lastScope;
  u64 lastScopeEpoch = ~0ull;
  u64 scopeListIds = 0;
};

}  // namespace Wisp
