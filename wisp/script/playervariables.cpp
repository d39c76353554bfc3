// How a name becomes a value: member lookup along prototype chains (getters, __resolve,
// the special clip names and the clip properties), variables along the scope chain of
// the running code, class registrations, the text fields bound to variables, target
// paths resolved to objects, and the numbered levels.
#include <algorithm>
#include <cstring>
#include <new>

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/targetpath.h"

namespace Wisp {

namespace {

// A member flag: its accessors are off.
constexpr u32 kAccessorsOff = 0x1000;

DisplayObject* FindNamedChild(DisplayObject* node, const char* name) {
  for (DisplayObject* child = node ? node->firstChild : nullptr; child; child = child->next)
    if (child->name && IsPathTarget(child) && std::strcmp(child->name->GetText(), name) == 0) return child;
  return nullptr;
}

// A name split at its last ":" or ".": the path before (owned) and the member name.
struct SplitName {
  char* path = nullptr;
  InternedName* name = nullptr;  // one count

  ~SplitName() {
    MemFree(path);
    InternedName::Release(name);
  }
};

bool Split(Player* player, InternedName* full, SplitName& out) {
  const char* text = full->GetText();
  const char* separator =
      (full->GetFlags() & (InternedName::kDotPath | InternedName::kSlashPath)) ? LastPathSeparator(text) : nullptr;
  if (!separator) {
    full->AddRef();
    out.name = full;
    return true;
  }
  const u32 length = static_cast<u32>(separator - text);
  out.path = static_cast<char*>(player->GetContext()->Allocate(length + 1));
  if (!out.path) return false;
  std::memcpy(out.path, text, length);
  out.path[length] = 0;
  out.name = player->InternName(separator + 1);
  return out.name != nullptr;
}

}  // namespace

// Clip objects and the display access the script side asks for.

ClipObject* ClipObject::Create(ScriptCore* player, MovieClip* clip, ClipObject** list) {
  Context* context = player ? player->GetContext() : nullptr;
  void* block = context ? context->Allocate(sizeof(ClipObject)) : nullptr;
  auto* reference = block ? static_cast<ClipReference*>(context->Allocate(sizeof(ClipReference))) : nullptr;
  if (!reference) {
    MemFree(block);
    return nullptr;
  }
  reference->count = 1;
  reference->object = clip->Object();
  auto* object = new (block) ClipObject(player);
  // A clip's object answers names a plain one does not: cached look-ups through an object
  // once at this address stop.
  player->NoteNamesChanged();
  object->m_Reference = reference;
  object->m_Clip = clip;
  object->AddRef();
  player->Objects().Add(object);
  if (list) {
    object->m_List = list;
    object->m_Next = *list;
    if (*list) (*list)->m_PreviousListed = object;
    *list = object;
  }
  return object;
}

// A clip object's reference record and its clip's tie to it decide what scope chains
// resolve: each change of them moves the name epoch.
ClipObject::~ClipObject() {
  if (ScriptCore* player = Player()) player->NoteNamesChanged();
  if (m_Clip) m_Clip->ForgetScriptObject(this);
  if (m_Reference) {
    m_Reference->object = nullptr;
    ClipReference::Release(m_Reference);
  }
  Unlist();
}

void ClipObject::DetachFromClip() {
  if (ScriptCore* player = Player()) player->NoteNamesChanged();
  m_Clip = nullptr;
  if (m_Reference) m_Reference->object = nullptr;
}

void ClipObject::PointAt(DisplayObject* node) {
  if (ScriptCore* player = Player()) player->NoteNamesChanged();
  if (m_Reference) m_Reference->object = node;
}

void ClipObject::NoteEnterFrame() {
  if (m_Clip) m_Clip->SetPlayFlags(MovieClip::kMayEnterFrame, 0);
}

bool ClipObject::NoteVariableChanged(InternedName* name, bool deleted) {
  // A member whose name reads as a path is no variable a text field can name here (and its
  // key would take a path walk in the middle of a store).
  if (!m_Clip || !name || (name->GetFlags() & (InternedName::kSlashPath | InternedName::kDotPath))) return false;
  // Clip objects are made by the player only.
  auto* player = static_cast<Wisp::Player*>(Player());
  return player && player->NotifyVariableChange(this, name, deleted);
}

void ClipObject::Unlist() {
  if (!m_List) return;
  if (m_PreviousListed)
    m_PreviousListed->m_Next = m_Next;
  else
    *m_List = m_Next;
  if (m_Next) m_Next->m_PreviousListed = m_PreviousListed;
  m_List = nullptr;
  m_PreviousListed = m_Next = nullptr;
}

u32 Player::DisplayKind(DisplayObject* object) {
  if (!object) return kOtherKind;
  switch (object->Kind()) {
    case Character::kButton:
      return kButtonKind;
    case Character::kEditText:
      return kTextFieldKind;
    default:
      return object->OwnClip() ? kMovieClipKind : kOtherKind;
  }
}

s32 Player::DisplayLevel(DisplayObject* object) {
  DisplayObject* root = LevelRootOf(object);
  MovieClip* clip = root ? root->OwnClip() : nullptr;
  return clip ? LevelNumberOf(clip) : kLibraryLevel;
}

ScriptObject* Player::DisplayScriptObject(DisplayObject* object) {
  MovieClip* clip = object ? object->OwnClip() : nullptr;
  return clip ? ClipObjectOf(clip) : nullptr;
}

bool Player::AppendTargetPath(DisplayObject* object, StringBuffer& out) {
  MovieClip* clip = object ? object->OwnClip() : nullptr;
  return clip && BuildTargetPath(out, clip, '.');
}

ScriptObject* Player::ClipObjectOf(MovieClip* clip) {
  if (!clip) return nullptr;
  if (ScriptObject* object = clip->GetScriptObject()) {
    // A clip placed again (a level's root on a new first frame) keeps its object.
    // (Only a reference that points elsewhere needs the cast.)
    if (DisplayObject* node = clip->Object()) {
      if (ClipReference* reference = object->GetClipReference(); reference && reference->object != node)
        if (auto* clipObject = dynamic_cast<ClipObject*>(object)) clipObject->PointAt(node);
    }
    return object;
  }
  PlayerScriptState* state = Script();
  if (!clip->Object() || !state) return nullptr;
  ClipObject* object = ClipObject::Create(this, clip, &state->clipObjects);
  if (!object) return nullptr;
  // A clip's code runs inside the holder of its movie's root; a root takes the current one.
  SecurityScope* holder = clip->Root() == clip ? SandboxHolder(clip) : nullptr;
  if (MovieClip* root = clip->Root(); root && root != clip)
    if (ScriptObject* rootObject = root->GetScriptObject()) holder = rootObject->Holder();
  object->SetHolder(holder ? holder : EnsureGlobalHolder());
  clip->SetScriptObject(object);
  object->Release();  // the clip holds it
  return object;
}

MovieClip* Player::ClipOfObject(ScriptObject* object) {
  if (!object || !object->GetClipReference()) return nullptr;
  DisplayObject* node = object->GetDisplayObject();
  MovieClip* clip = node ? node->OwnClip() : nullptr;
  return clip && clip->GetScriptObject() == object ? clip : nullptr;
}

// Members.

bool Player::GetMember(ScriptObject* object, InternedName* name, Value& out, u32 flags, ScriptObject** holder) {
  Context* heap = GetContext();
  out.Release(heap);
  if (holder) *holder = nullptr;
  if (!object || !name || !*name->GetText() || m_Aborted) return false;
  ScriptObject* o = object;
  ScriptObject* q = o;
  if (o->KindCode() == kSuperKind) {
    q = o->Extension()->boundObject.AsObject();
    if (!q) return false;
  }
  if (name == Name(kProto)) {
    ScriptObject* prototype = q->GetPrototype();
    out.InitObject(heap, prototype);
    if (holder) *holder = q;
    return prototype != nullptr;
  }
  // The clip behind the object matters only once the object itself lacks the name.
  MovieClip* clip = nullptr;
  ScriptObject* const first = q;
  u32 steps = 0;
  for (; q; ++steps) {
    if (steps > ScriptObject::kMaxPrototypeSteps) {
      Abort();
      return false;
    }
    Member* member = q->FindMember(name);
    // A member that no store has written yet (0x100) is hidden from ordinary lookups;
    // 0x1000 turns its accessors off.
    // Members of a later movie version are not there for the running movie.
    if (member && !ScriptObject::VisibleToVersion(member->flags, ScriptVersion())) member = nullptr;
    if (member && (!(member->flags & ScriptObject::kStoreClears) || (flags & kSeeHidden))) {
      if (holder) *holder = q;
      if (member->accessors && !(member->flags & kAccessorsOff) && member->Depth() < 15) {
        Value getter;
        getter.Assign(heap, member->accessors->getter);
        ScriptObject* function = getter.AsObject();
        if (function) {
          if ((flags & kNativeGettersOnly) && !function->GetNativeHandler()) {
            getter.Release(heap);
            return false;
          }
          member->flags += ScriptObject::kDepthUnit;
          CallValue(o, getter, nullptr, 0, out);
          // The getter may have deleted the member: its depth is lowered only while it exists.
          if (q->FindMember(name) == member) member->flags -= ScriptObject::kDepthUnit;
          getter.Release(heap);
          return true;
        }
        getter.Release(heap);
      }
      out.Assign(heap, member->value.Inner());  // out is undefined here: no box to write through
      return true;
    }
    if (q == o) clip = ClipOfObject(o);
    if (q == o && clip) {
      // The names a clip answers for itself.
      const char* text = name->GetText();
      DisplayObject* node = clip->Object();
      if (std::strcmp(text, "_global") == 0) {
        out.InitObject(heap, GlobalObject());
        return true;
      }
      if (std::strcmp(text, "_parent") == 0) {
        DisplayObject* parent = node ? node->parent : nullptr;
        MovieClip* parentClip = parent && parent->parent ? parent->OwnClip() : nullptr;
        if (parentClip) out.InitObject(heap, ClipObjectOf(parentClip));
        return true;  // undefined above a level root
      }
      if (std::strcmp(text, "_root") == 0) {
        DisplayObject* root = LevelRootOf(node);
        out.InitObject(heap, ClipObjectOf(root ? root->OwnClip() : clip->Root()));
        return true;
      }
      const s32 level = ParseLevelTarget(text, false);
      if (level >= 0) {
        if (level >= kFirstReservedLevel) return false;
        MovieClip* levelClip = FindLevel(level);
        ScriptObject* levelObject = ClipObjectOf(levelClip);
        if (!levelObject) return false;
        out.InitObject(heap, levelObject);
        return true;
      }
      if (DisplayObject* child = FindNamedChild(node, text)) {
        MovieClip* childClip = child->OwnClip();
        ScriptObject* childObject = ClipObjectOf(childClip);
        if (childObject) {
          if (!childObject->GetPrototype()) SetProtoFromConstructor(childObject, "MovieClip", true);
          out.InitObject(heap, childObject);
          return true;
        }
      }
      const s32 property = PropertyIndex(text);
      if (property >= 0 && GetClipProperty(clip, property, out)) return true;
    }
    ScriptObject* next = q->GetPrototype();
    if (!next && q == o && clip) {
      SetProtoFromConstructor(o, "MovieClip", true);
      next = o->GetPrototype();
    }
    q = next;
  }
  // A __resolve that looks up another missing name is not asked again from inside.
  PlayerScriptState* state = Script();
  if (!(flags & kAllowResolve) || !state || state->resolving) return false;
  // The resolver is the first object of the chain just walked with a __resolve function.
  // It is looked for only now that the name is missing: no script ran during the walk,
  // so the chain is the one the walk saw.
  ScriptObject* resolver = nullptr;
  for (ScriptObject* r = first; r && !resolver && steps-- > 0; r = r->GetPrototype()) {
    Member* resolve = r->CachedResolve();
    if (resolve && resolve->value.AsObject()) resolver = r;
  }
  if (!resolver) return false;
  Value function;
  Member* resolve = resolver->FindMember(Name(kResolveName));
  if (resolve) function.Assign(heap, resolve->value);
  Value argument;
  argument.SetString(heap, name->GetText());
  state->resolving = true;
  const bool called = CallValue(o, function, &argument, 1, out);
  if (m_Script) m_Script->resolving = false;
  argument.Release(heap);
  function.Release(heap);
  if (!called) return false;
  // The global object answering undefined has not found the name.
  return !(o == GetGlobalObject(false) && out.GetType() == Value::kUndefined);
}

bool Player::GetMemberByName(ScriptObject* object, const char* name, Value& out, u32 flags) {
  InternedName* interned = name ? InternName(name) : nullptr;
  const bool found = interned && GetMember(object, interned, out, flags);
  InternedName::Release(interned);
  if (!interned) out.Release(GetContext());
  return found;
}

// Variables.

namespace {

// Objects whose look-ups answer more than their members: a clip's object (its children,
// levels and properties) and a super object (its bound object's).
bool AnswersMoreThanMembers(ScriptObject* object) {
  return object->GetClipReference() != nullptr || object->KindCode() == kSuperKind;
}

// A plain object without a member (nor a prototype, which is one): it answers no name, as
// any other such object, so a walk past it stands for every such object in its place (a
// call's new activation object).
bool AnswersNothing(ScriptObject* object) {
  return object->TableCount() == 0 && object->ElementPartCount() == 0 && !AnswersMoreThanMembers(object);
}

// The walk's record of an entry: null for one that answers nothing.
ScriptObject* WalkedEntry(ScriptObject* object) { return AnswersNothing(object) ? nullptr : object; }

// The running code's scope: the chain of a function or of the interpreter's frame code, or
// the clip's object and the global object; entry 2 becomes the clip's object in longer
// chains. A longer chain's list is kept on its context (see ScopeMemo) while the chain,
// the clip, the clip's node and the name epoch stay the same; other lists are made in
// scratch. The answer is read before any script runs: a walk that may run script works on
// a copy.
// The context whose chain the running code sees: the innermost call, or frame code that runs.
FunctionContext* RunningScope(Player* player) {
  DisplayList* list = player->AttachedDisplayList();
  for (ActionContext* c = list ? list->TopContext() : nullptr; c; c = c->next)
    if (c->callKind) return static_cast<FunctionContext*>(c);
    else if (FunctionContext* frame = c->AsFunctionContext(); frame && frame->running) return frame;
  return nullptr;
}

const ScopeList& CollectScopeAnew(Player* player, FunctionContext* running, MovieClip* clip, DisplayObject* node,
                                  ScopeList& scratch);

inline const ScopeList& CollectScope(Player* player, MovieClip* clip, ScopeList& scratch) {
  FunctionContext* running = RunningScope(player);
  DisplayObject* node = clip ? clip->Object() : nullptr;
  if (running && running->chain.Count() > 2) {
    const ScopeMemo& memo = running->scopeMemo;
    if (memo.epoch == player->NameEpoch() && memo.chainChanges == running->chain.Changes() && memo.clip == clip &&
        memo.node == node)
      return memo.list;
  }
  return CollectScopeAnew(player, running, clip, node, scratch);
}

[[gnu::noinline]] const ScopeList& CollectScopeAnew(Player* player, FunctionContext* running, MovieClip* clip,
                                                   DisplayObject* node, ScopeList& scratch) {
  const u32 count = running ? running->chain.Count() : 0;
  ScopeList& out = scratch;
  out.count = 0;
  out.id = 0;
  out.answersNothing = 0;
  if (count > 2) {
    const ScopeChain& chain = running->chain;
    ScopeMemo& memo = running->scopeMemo;
    // A full chain: entry 2 stands for the clip the code runs on.
    ScriptObject* clipObject = clip ? player->ClipObjectOf(clip) : nullptr;
    for (u32 i = 0; i < count; ++i) {
      ScriptObject* entry = i == 1 && clipObject ? clipObject : chain.Entry(i)->Resolve(*player);
      if (!entry) continue;
      if (AnswersNothing(entry)) out.answersNothing |= 1u << out.count;
      out.entries[out.count++] = entry;
    }
    // A clip without an object yet (one may be made for it later) is not kept.
    if (clip && !clipObject) return out;
    memo.list = out;
    memo.list.id = player->KeptScopeListId(out);
    memo.epoch = player->NameEpoch();
    memo.chainChanges = chain.Changes();
    memo.clip = clip;
    memo.node = node;
    return memo.list;
  }
  // The default chain (the clip's object, then the global object) under a short one.
  ScriptObject* clipObject = player->ClipObjectOf(clip ? clip : player->FindLevel(0));
  if (ScriptObject* global = player->GlobalObject()) out.entries[out.count++] = global;
  if (clipObject) out.entries[out.count++] = clipObject;
  for (u32 i = 0; i < count && out.count < ScopeChain::kMaxEntries; ++i)
    if (ScriptObject* entry = running->chain.Entry(i)->Resolve(*player)) out.entries[out.count++] = entry;
  for (u32 i = 0; i < out.count; ++i)
    if (AnswersNothing(out.entries[i])) out.answersNothing |= 1u << i;
  return out;
}

// Visits the running code's scope innermost first, with the object each entry names through
// split's path (the entry itself without one), held for the visit. A visit answering true
// ends the walk, as does an abort. True when a visit ended it.
template <class Visit>
bool VisitScopeTargets(Player* player, MovieClip* clip, const SplitName& split, Visit&& visit) {
  ScopeList chain;
  chain = CollectScope(player, clip, chain);
  for (u32 i = chain.count; i-- > 0;) {
    ScriptObject* entry = chain.entries[i];
    ScriptObject* target = split.path ? player->ResolvePath(entry, split.path, 0) : entry;
    if (!target) continue;
    if (!split.path) target->AddRef();
    const bool stop = visit(target, i);
    target->Release();
    if (stop) return true;
    if (player->Aborted()) return false;
  }
  return false;
}

// The cache slot of a name: the top bits of the address's product with an odd constant
// (names are pool slots a fixed stride apart, so their low bits repeat).
u32 NameCacheSlot(const InternedName* name) {
  static_assert(Player::kNameCacheSize == 64, "six bits of slot");
  return static_cast<u32>((static_cast<u64>(reinterpret_cast<Keel::uptr>(name)) * 0x9E3779B97F4A7C15ull) >> 58);
}

// Whether a cached walk stands for this scope chain: the same epoch, version and flags, and
// the same objects from the innermost entry to the one that answered.
bool CacheStands(const Player::NameCacheEntry& cached, const ScopeList& chain, u64 epoch, u32 version, u32 flags) {
  if (cached.epoch != epoch || !cached.depth || cached.version != version || cached.flags != flags ||
      chain.count < cached.depth)
    return false;
  for (u32 k = 0; k < cached.depth; ++k) {
    const u32 at = chain.count - 1 - k;
    if (chain.entries[at] != cached.entries[k] && (cached.entries[k] || !(chain.answersNothing & (1u << at))))
      return false;
  }
  return true;
}

// The way of the slot whose walk stands for the name in this chain, or null. Within an
// epoch a kept list's objects answer as they did: a way found to stand for it still does.
const Player::NameCacheEntry* FindCached(Player::NameCacheEntry* ways, const InternedName* name,
                                         const ScopeList& chain, u64 epoch, u32 version, u32 flags) {
  // The epoch first: a way of an older epoch may hold a member that has gone.
  for (u32 way = 0; way < Player::kNameCacheWays; ++way) {
    Player::NameCacheEntry& cached = ways[way];
    if (cached.epoch != epoch || cached.member->name != name) continue;
    if (chain.id && cached.stoodFor == chain.id && cached.version == version && cached.flags == flags)
      return &cached;
    if (CacheStands(cached, chain, epoch, version, flags)) {
      cached.stoodFor = chain.id;
      return &cached;
    }
  }
  return nullptr;
}

// Whether two walks passed the same entries.
bool SameWalk(const Player::NameCacheEntry& a, const Player::NameCacheEntry& b) {
  if (a.depth != b.depth || a.flags != b.flags) return false;
  for (u32 k = 0; k < a.depth; ++k)
    if (a.entries[k] != b.entries[k]) return false;
  return true;
}

// A new walk goes first in its slot: the others move down, the last one out, unless one
// no longer stands or is the same walk (the same name read from several scopes, or names
// sharing the slot, keep their walks).
void KeepCached(Player::NameCacheEntry* ways, const Player::NameCacheEntry& walk, u64 epoch) {
  u32 free = Player::kNameCacheWays - 1;
  for (u32 way = 0; way < Player::kNameCacheWays; ++way)
    if (ways[way].epoch != epoch || (ways[way].member == walk.member && SameWalk(ways[way], walk))) {
      free = way;
      break;
    }
  for (u32 way = free; way > 0; --way) ways[way] = ways[way - 1];
  ways[0] = walk;
}

// A name with no path in it (nor "__proto__", which GetMember answers from the link).
bool PlainName(Player* player, const InternedName* name) {
  return !(name->GetFlags() & (InternedName::kDotPath | InternedName::kSlashPath)) &&
         name != player->Name(ScriptCore::kProto);
}

}  // namespace

// The last kept list's id when the list has the same entries and was made in this epoch,
// else a new one.
u64 Player::KeptScopeListId(const ScopeList& list) {
  PlayerScriptState* state = Script();
  if (!state) return 0;
  ScopeList& last = state->lastScope;
  const bool same = state->lastScopeEpoch == NameEpoch() && last.count == list.count &&
                    last.answersNothing == list.answersNothing &&
                    std::equal(list.entries, list.entries + list.count, last.entries);
  if (same) return last.id;
  last = list;
  last.id = ++state->scopeListIds;
  state->lastScopeEpoch = NameEpoch();
  return last.id;
}

bool Player::GetVariable(MovieClip* clip, InternedName* name, Value& out, ScriptObject** scope, u32 flags) {
  Context* heap = GetContext();
  out.Release(heap);
  if (scope) *scope = nullptr;
  if (!name || !*name->GetText() || m_Aborted) return false;
  if (name->GetFlags() & InternedName::kSlashPath) {
    MovieClip* base = clip ? clip : FindLevel(0);
    ScriptObject* target = ResolvePath(ClipObjectOf(base), name->GetText(), 0);
    if (target && ClipOfObject(target)) {
      out.InitObject(heap, target);
      target->Release();
      return true;
    }
    if (target) target->Release();
  }
  if (PlainName(this, name)) {
    // The walk of VisitScopeTargets, its answer cached when it came from a member with no
    // getter, past entries that answer only from their members.
    ScopeList scratch;
    const ScopeList& kept = CollectScope(this, clip, scratch);
    NameCacheEntry* ways = m_GetCache[NameCacheSlot(name)];
    if (const NameCacheEntry* cached = FindCached(ways, name, kept, NameEpoch(), ScriptVersion(), flags)) {
      out.Assign(heap, cached->member->value.Inner());
      if (scope) *scope = cached->entries[cached->depth - 1];
      return true;
    }
    // Getters and resolvers may run script: the walk keeps a copy.
    const ScopeList chain = kept;
    bool cacheable = ScriptVersion() <= 0xFFFF;  // the cache keeps 16 bits of the version
    NameCacheEntry walk;
    walk.stoodFor = chain.id;
    for (u32 i = chain.count; i-- > 0;) {
      ScriptObject* target = chain.entries[i];
      if (walk.depth < 4) walk.entries[walk.depth] = WalkedEntry(target);
      ++walk.depth;
      target->AddRef();
      ScriptObject* holder = nullptr;
      const bool found = GetMember(target, name, out, flags, &holder);
      const bool special = AnswersMoreThanMembers(target);
      if (found) {
        if (scope) *scope = target;
        Member* member = holder && cacheable && walk.depth <= 4 && !m_Aborted ? holder->FindMember(name) : nullptr;
        // A clip's own member answers before its children and properties.
        if (member && !member->accessors && (!special || (holder == target && target->KindCode() != kSuperKind))) {
          walk.entries[walk.depth - 1] = target;
          walk.member = member;
          walk.epoch = NameEpoch();
          walk.version = static_cast<u16>(ScriptVersion());
          walk.flags = flags;
          KeepCached(ways, walk, NameEpoch());
        }
        target->Release();
        return true;
      }
      if (special) cacheable = false;
      target->Release();
      if (m_Aborted) return false;
    }
    return false;
  }
  SplitName split;
  if (!Split(this, name, split)) return false;
  return VisitScopeTargets(this, clip, split, [&](ScriptObject* target, u32) {
    const bool found = GetMember(target, split.name, out, flags);
    if (found && scope) *scope = target;
    return found;
  });
}

bool Player::GetVariableByName(MovieClip* clip, const char* name, Value& out, ScriptObject** scope, u32 flags) {
  InternedName* interned = name ? InternName(name) : nullptr;
  const bool found = interned && GetVariable(clip, interned, out, scope, flags);
  InternedName::Release(interned);
  if (!interned) out.Release(GetContext());
  return found;
}

bool Player::SetVariable(MovieClip* clip, InternedName* name, Value& value, u32 memberFlags, bool consume) {
  Context* heap = GetContext();
  bool assigned = false;
  if (name && *name->GetText() && !m_Aborted && PlainName(this, name)) {
    // A store the cache has seen: the walk ended at an entry that had the member, past
    // entries with neither the member nor a setter of it. Its flags hold the chain's
    // length, which decides the two outermost entries' stores.
    ScopeList scratch;
    const ScopeList& kept = CollectScope(this, clip, scratch);
    NameCacheEntry* ways = m_SetCache[NameCacheSlot(name)];
    if (const NameCacheEntry* cached = FindCached(ways, name, kept, NameEpoch(), ScriptVersion(), kept.count)) {
      ScriptObject* target = cached->entries[cached->depth - 1];
      target->AddRef();
      // A value the store consumes moves into the member.
      if (target->SetMember(name, value, true, memberFlags, consume ? 1 : 0) && consume)
        NotifyVariableChange(target, name, true);
      target->Release();
      if (consume) value.Release(heap);
      return true;
    }
    // Watches and setters may run script: the walk keeps a copy.
    const ScopeList chain = kept;
    NameCacheEntry walk;
    walk.stoodFor = chain.id;
    bool cacheable = ScriptVersion() <= 0xFFFF;  // the cache keeps 16 bits of the version
    s32 property = -2;
    for (u32 i = chain.count; i-- > 0 && !assigned;) {
      ScriptObject* target = chain.entries[i];
      if (walk.depth < 4) walk.entries[walk.depth] = WalkedEntry(target);
      ++walk.depth;
      target->AddRef();
      MovieClip* targetClip = ClipOfObject(target);
      if (targetClip && property == -2) property = PropertyIndex(name->GetText());
      if (targetClip && property >= 0) {
        SetClipPropertyFromValue(targetClip, property, value);
        assigned = true;
        cacheable = false;
      } else if (Member* had = target->FindMember(name); i <= 1 || had) {
        const u64 before = NameEpoch();
        if (target->SetMember(name, value, true, memberFlags, 0) && consume) NotifyVariableChange(target, name, true);
        assigned = true;
        // Only a store to a member that was there, with nothing changed by it (a watch or
        // a setter may run script), and a name that is no clip property.
        if (property == -2) property = PropertyIndex(name->GetText());
        if (cacheable && had && walk.depth <= 4 && property < 0 && NameEpoch() == before && !m_Aborted &&
            target->FindMember(name) == had) {
          walk.entries[walk.depth - 1] = target;
          walk.member = had;
          walk.epoch = before;
          walk.version = static_cast<u16>(ScriptVersion());
          walk.flags = chain.count;
          KeepCached(ways, walk, NameEpoch());
        }
      } else {
        // A setter further up the prototype chain takes the assignment on the entry.
        u32 steps = 0;
        for (ScriptObject* p = target->GetPrototype(); p && !assigned; p = p->GetPrototype()) {
          if (++steps > ScriptObject::kMaxPrototypeSteps) {
            Abort();
            break;
          }
          Member* member = p->FindMember(name);
          if (member && member->accessors && member->accessors->setter.AsObject()) {
            target->SetMember(name, value, true, memberFlags, 0);
            assigned = true;
            cacheable = false;
          }
        }
      }
      target->Release();
      if (m_Aborted) break;
    }
    if (consume) value.Release(heap);
    return assigned;
  }
  SplitName split;
  if (name && *name->GetText() && !m_Aborted && Split(this, name, split)) {
    // The property the name stands for matters only on a clip's object: it is looked up
    // once, at the first clip the walk meets.
    s32 property = -2;
    VisitScopeTargets(this, clip, split, [&](ScriptObject* target, u32 i) {
      MovieClip* targetClip = ClipOfObject(target);
      if (targetClip && property == -2) property = PropertyIndex(split.name->GetText());
      if (targetClip && property >= 0) {
        SetClipPropertyFromValue(targetClip, property, value);
        assigned = true;
      } else if (i <= 1 || target->FindMember(split.name)) {
        // A read-only member keeps its value; the assignment ends here either way. The store
        // marked the fields bound to a clip's variable; a consumed value also refreshes the
        // focused one.
        if (target->SetMember(split.name, value, true, memberFlags, 0) && consume)
          NotifyVariableChange(target, split.name, true);
        assigned = true;
      } else {
        // A setter further up the prototype chain takes the assignment on the entry.
        u32 steps = 0;
        for (ScriptObject* p = target->GetPrototype(); p && !assigned; p = p->GetPrototype()) {
          if (++steps > ScriptObject::kMaxPrototypeSteps) {
            Abort();
            break;
          }
          Member* member = p->FindMember(split.name);
          if (member && member->accessors && member->accessors->setter.AsObject()) {
            target->SetMember(split.name, value, true, memberFlags, 0);
            assigned = true;
          }
        }
      }
      return assigned;
    });
  }
  if (consume) value.Release(heap);
  return assigned;
}

bool Player::SetVariableText(MovieClip* clip, const char* name, const char* value, u32 memberFlags) {
  InternedName* interned = name ? InternName(name) : nullptr;
  if (!interned) return false;
  Value text;
  text.SetString(GetContext(), value ? value : "");
  const bool assigned = SetVariable(clip, interned, text, memberFlags, true);
  InternedName::Release(interned);
  return assigned;
}

char* Player::GetVariableText(MovieClip* clip, const char* name) {
  Value value;
  char* text = GetVariableByName(clip, name, value, nullptr, 0) ? ValueToString(value) : nullptr;
  value.Release(GetContext());
  return text;
}

bool Player::DeleteVariable(MovieClip* clip, InternedName* name) {
  SplitName split;
  if (!name || !*name->GetText() || m_Aborted || !Split(this, name, split)) return false;
  bool deleted = false;
  VisitScopeTargets(this, clip, split, [&](ScriptObject* target, u32) {
    const bool has = target->FindMember(split.name) != nullptr;
    deleted = has && target->DeleteMember(split.name);  // the deletion marks the bound fields
    return has;
  });
  return deleted;
}

bool Player::ReadVariable(MovieClip* clip, const char* name, std::string& text) {
  Value value;
  const bool found = GetVariableByName(clip, name, value, nullptr, 0);
  char* s = found ? ValueToString(value) : nullptr;
  if (s) text = s;
  MemFree(s);
  value.Release(GetContext());
  return found && s;
}

bool Player::WriteVariable(MovieClip* clip, const char* name, const char* text) {
  return clip && name && *name && SetVariableText(clip, name, text, 0);
}

bool Player::ReadBoolMember(MovieClip* clip, const char* name, bool& out) {
  ScriptObject* object = clip ? ClipObjectOf(clip) : nullptr;
  if (!object || !name) return false;
  Value value;
  const bool defined = GetMemberByName(object, name, value, 0) && value.Inner().word != Value::kUndefined;
  if (defined) out = ToBoolean(value);
  value.Release(GetContext());
  return defined;
}

// Classes.

ScriptObject* Player::GetGlobalClass(ScriptObject* object, const char* name) {
  ScriptObject* global = GlobalObject();
  if (!object || !global) return nullptr;
  Value found;
  ScriptObject* result = nullptr;
  if (GetMemberByName(object, name, found, kAllowResolve) && found.AsObject()) {
    result = found.AsObject();
    global->SetMemberByName(name, found, false, ScriptObject::kHidden, 0);
  }
  found.Release(GetContext());
  return result;
}

bool Player::SetProtoFromConstructor(ScriptObject* object, const char* name, bool notEnumerable) {
  ScriptObject* global = GlobalObject();
  if (!object || !global || !name) return false;
  Context* heap = GetContext();
  Value constructor;
  Member* member = global->GetMemberByName(name);
  if (member && member->value.AsObject())
    constructor.Assign(heap, member->value);
  else if (ScriptObject* found = GetGlobalClass(global, name))
    constructor.InitObject(heap, found);
  Value prototype;
  bool set = false;
  if (ScriptObject* function = constructor.AsObject()) {
    if (GetMember(function, Name(kPrototype), prototype, 0) && prototype.AsObject()) {
      object->SetMember(Name(kConstructor), constructor, false, ScriptObject::kHidden | ScriptObject::kPermanent, 0);
      set = object->SetProto(prototype, notEnumerable ? u32{ScriptObject::kHidden} : 0u);
    }
  }
  prototype.Release(heap);
  constructor.Release(heap);
  return set;
}

bool Player::RegisterClass(const char* name, ScriptObject* constructor) {
  PlayerScriptState* state = Script();
  if (!state || !name) return false;
  if (!state->classes && !(state->classes = CreateObject())) return false;
  InternedName* key = InternName(name);
  if (!key) return false;
  Value old;
  if (state->classes->DeleteMember(key, &old)) {
    if (ScriptObject* previous = old.AsObject()) previous->SetClassName(nullptr);
  }
  old.Release(GetContext());
  if (constructor) {
    Value value;
    value.InitObject(GetContext(), constructor);
    state->classes->SetMember(key, value, false, 0, 1);
    value.Release(GetContext());
    constructor->SetClassName(name);
  }
  InternedName::Release(key);
  return true;
}

ScriptObject* Player::RegisteredClass(const char* name) {
  PlayerScriptState* state = m_Script;
  Member* member = state && state->classes && name ? state->classes->FindMemberByText(name) : nullptr;
  return member ? member->value.AsObject() : nullptr;
}

// Bound text fields.

namespace {

TextFieldBinding* FindBinding(PlayerScriptState* state, InternedName* key) {
  HashTable::Word value = 0;
  return state && key && state->bindings.Find(reinterpret_cast<HashTable::Word>(key), &value)
             ? reinterpret_cast<TextFieldBinding*>(value)
             : nullptr;
}

}  // namespace

bool Player::BindTextField(const char* key, TextField* field) {
  PlayerScriptState* state = Script();
  InternedName* name = state && field && key && *key ? InternName(key) : nullptr;
  if (!name) return false;
  TextFieldBinding* binding = FindBinding(state, name);
  if (!binding) {
    binding = new (std::nothrow) TextFieldBinding;
    if (!binding ||
        !state->bindings.Insert(reinterpret_cast<HashTable::Word>(name), reinterpret_cast<HashTable::Word>(binding))) {
      delete binding;
      InternedName::Release(name);
      return false;
    }
    binding->key = name;  // the table's count
  } else {
    InternedName::Release(name);
  }
  for (TextField* bound : binding->fields)
    if (bound == field) return true;
  binding->fields.insert(binding->fields.begin(), field);
  return true;
}

void Player::UnbindTextField(const char* key, TextField* field) {
  PlayerScriptState* state = m_Script;
  InternedName* name = state && key ? InternName(key) : nullptr;
  TextFieldBinding* binding = FindBinding(state, name);
  InternedName::Release(name);
  if (!binding) return;
  auto& fields = binding->fields;
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (*it == field) {
      fields.erase(it);
      break;
    }
  if (state->focused == field) state->focused = nullptr;
  if (!fields.empty()) return;
  for (auto it = state->changed.begin(); it != state->changed.end(); ++it)
    if (*it == binding) {
      state->changed.erase(it);
      break;
    }
  state->bindings.Remove(reinterpret_cast<HashTable::Word>(binding->key));
  InternedName::Release(binding->key);
  delete binding;
}

bool Player::WatchTextField(MovieClip* clip, const char* path, TextField* field) {
  StringBuffer key(GetContext(), 5);
  return clip && path && *path && Script() && AbsoluteVariableName(clip, path, key) && BindTextField(key.CStr(), field);
}

void Player::UnwatchTextField(TextField* field) {
  PlayerScriptState* state = m_Script;
  if (!state || !field) return;
  // The keys first: unbinding the last field of a key removes its entry from the table.
  struct Keys {
    TextField* field;
    std::vector<std::string> names;
  } found{field, {}};
  state->bindings.ForEach(
      [](HashTable::Word value, void* user) {
        auto* binding = reinterpret_cast<TextFieldBinding*>(value);
        auto* keys = static_cast<Keys*>(user);
        for (TextField* bound : binding->fields)
          if (bound == keys->field) keys->names.emplace_back(binding->key->GetText());
      },
      &found);
  for (const std::string& name : found.names) UnbindTextField(name.c_str(), field);
  if (m_Script && m_Script->focused == field) m_Script->focused = nullptr;
}

s32 Player::VariableStamp(MovieClip* clip, const char* name) {
  PlayerScriptState* state = m_Script;
  if (!state || !clip || !name || !state->bindings.Count()) return -1;
  StringBuffer key(GetContext(), 5);
  if (!AbsoluteVariableName(clip, name, key)) return -1;
  InternedName* keyName = InternName(key.CStr());
  TextFieldBinding* binding = FindBinding(state, keyName);
  InternedName::Release(keyName);
  return binding ? static_cast<s32>(binding->stamp & 0x7FFFFFFF) : -1;
}

bool Player::NotifyVariableChange(ScriptObject* object, InternedName* name, bool forced) {
  PlayerScriptState* state = m_Script;
  MovieClip* clip = state && state->bindings.Count() ? ClipOfObject(object) : nullptr;
  if (!clip) return false;
  StringBuffer key(GetContext(), 5);
  if (!AbsoluteVariableName(clip, name->GetText(), key)) return false;
  InternedName* keyName = InternName(key.CStr());
  TextFieldBinding* binding = FindBinding(state, keyName);
  InternedName::Release(keyName);
  if (!binding) return false;
  ++binding->stamp;
  binding->forced = binding->forced || forced;
  if (!binding->changed) {
    binding->changed = true;
    state->changed.push_back(binding);
  }
  return true;
}

void Player::UpdateBoundTextFields(const char* key) {
  PlayerScriptState* state = m_Script;
  InternedName* name = state && key ? InternName(key) : nullptr;
  TextFieldBinding* binding = FindBinding(state, name);
  InternedName::Release(name);
  if (!binding) return;
  const bool forced = binding->forced;
  binding->changed = binding->forced = false;
  char* text = GetVariableText(nullptr, key);
  // Fields may unbind while the value converts: the list is read afterwards.
  binding = nullptr;
  name = InternName(key);
  binding = FindBinding(m_Script, name);
  InternedName::Release(name);
  if (binding)
    for (TextField* field : binding->fields)
      if (field != m_Script->focused || forced) field->SetText(text ? text : "");
  MemFree(text);
}

void Player::UpdateAllBoundTextFields() {
  PlayerScriptState* state = m_Script;
  if (!state || state->updatingFields) return;
  state->updatingFields = true;
  std::vector<InternedName*> keys;
  for (TextFieldBinding* binding : state->changed) {
    binding->key->AddRef();
    keys.push_back(binding->key);
  }
  state->changed.clear();
  for (InternedName* key : keys) {
    if (m_Script) UpdateBoundTextFields(key->GetText());
    InternedName::Release(key);
  }
  if (m_Script) m_Script->updatingFields = false;
}

void Player::SetFocusedTextField(TextField* field) {
  if (PlayerScriptState* state = Script()) state->focused = field;
}

// Paths to objects, and levels.

ScriptObject* Player::ResolvePath(ScriptObject* base, const char* path, u32 flags) {
  if (!base || !path || !*path || m_Aborted) return nullptr;
  DisplayObject* node = nullptr;
  ScriptObject* object = nullptr;  // one count while the walk is in object mode
  if (MovieClip* clip = ClipOfObject(base)) {
    node = clip->Object();
  } else {
    object = base;
    object->AddRef();
  }
  ScriptObject* global = GetGlobalObject(false);
  PathCutter cutter(path);
  const bool rooted = cutter.Rooted();
  if (rooted && node) node = LevelRootOf(node);
  char segment[kMaxPathSegment + 1];
  bool tooLong = false;
  bool first = true;
  auto fail = [&object]() -> ScriptObject* {
    if (object) object->Release();
    return nullptr;
  };
  while (cutter.Next(segment, &tooLong)) {
    const bool firstSegment = first;
    first = false;
    if (node) {
      const PathStep step = StepClipPath(segment, firstSegment && !rooted, false, node);
      if (step == PathStep::kNowhere) return nullptr;
      if (step == PathStep::kMoved) continue;
      if (std::strcmp(segment, "_global") == 0) {
        object = GlobalObject();
        if (!object) return nullptr;
        object->AddRef();
        node = nullptr;
        continue;
      }
      if (DisplayObject* child = FindNamedChild(node, segment)) {
        node = child;
        continue;
      }
      // No child of that name: the clip's own members go on.
      MovieClip* clip = node->OwnClip();
      object = ClipObjectOf(clip);
      if (!object) return nullptr;
      object->AddRef();
      node = nullptr;
    }
    if (flags & kNoMembers) return fail();
    InternedName* name = InternName(segment);
    Value member;
    // The global object's resolver makes a library class that a path names first.
    const bool found = name && GetMember(object, name, member, object == global ? u32{kAllowResolve} : 0u);
    InternedName::Release(name);
    ScriptObject* next = found ? ToObject(member) : nullptr;
    member.Release(GetContext());
    object->Release();
    object = next;
    if (!object) return nullptr;
    if (MovieClip* clip = object != global ? ClipOfObject(object) : nullptr; clip && clip->Object()) {
      node = clip->Object();
      object->Release();
      object = nullptr;
    }
  }
  // A segment longer than the limit names nothing: cutting it could name another clip.
  if (tooLong) return fail();
  if (node) {
    ScriptObject* result = ClipObjectOf(node->OwnClip());
    if (result) result->AddRef();
    return result;
  }
  return object;
}

MovieClip* Player::GetOrCreateLevel(s32 number, bool keep, bool allowReserved) {
  if (number < 0 || (number >= kFirstReservedLevel && !allowReserved) || m_Aborted) return nullptr;
  if (number == 0) {
    MovieClip* level0 = FindLevel(0);
    const bool holdsMovie = level0 && level0->Data();
    if (!keep && (holdsMovie || m_Resetting)) {
      if (level0 == &m_Level0)
        UnloadAll();
      else
        level0->Unload();
      m_ResetReason = 1;
    }
    return level0;
  }
  if (MovieClip* existing = FindLevel(number)) {
    if (!keep) existing->Unload();
    return existing;
  }
  auto* clip = new (std::nothrow) MovieClip();
  if (!clip) return nullptr;
  clip->InitMovieRoot(true);
  if (!AddLevel(number, clip)) {
    delete clip;
    return nullptr;
  }
  if (m_Display)
    clip->AttachRoot(m_Display, number);
  else
    clip->SetDepth(number);
  SetVersionVariable(clip);
  return clip;
}

MovieClip* Player::FindImportedMovie(s32 number) {
  for (Level* level = m_Imported; level; level = level->next)
    if (level->number == number) return level->clip;
  return nullptr;
}

MovieClip* Player::CreateImportedMovie(s32 number) {
  if (FindImportedMovie(number)) return nullptr;
  auto* level = static_cast<Level*>(GetContext()->Allocate(sizeof(Level)));
  auto* clip = level ? new (std::nothrow) MovieClip() : nullptr;
  if (!clip) {
    MemFree(level);
    return nullptr;
  }
  clip->InitMovieRoot(true);
  clip->SetDepth(number);
  new (level) Level{m_Imported, clip, number};
  m_Imported = level;
  ++m_ImportCounter;
  return clip;
}

MovieClip* Player::FindImportedMovieByUrl(const char* url) {
  if (!url) return nullptr;
  for (Level* level = m_Imported; level; level = level->next)
    if (const Url* known = level->clip->GetUrl(); known && std::strcmp(known->Text(), url) == 0) return level->clip;
  return nullptr;
}

MovieClip* Player::FindLibrary(const char* url, bool load, s32* number) {
  if (number) *number = -1;
  if (!url || m_Aborted) return nullptr;
  MovieClip* library = FindImportedMovieByUrl(url);
  if (!library && load) {
    s32 next = 1;
    for (Level* level = m_Imported; level; level = level->next) next = std::max(next, level->number + 1);
    library = CreateImportedMovie(next);
    if (library) {
      library->SetUrl(Url(GetContext(), url, nullptr, false, nullptr));
      library->SetLibraryMode(true);
    }
  }
  if (library && number) *number = library->Depth();
  return library;
}

// Text fields under renamed or hidden clips.

namespace {

// Pre-order over the node and its descendants without recursion.
template <typename Visit>
void ForSubtree(DisplayObject* top, Visit visit) {
  std::vector<DisplayObject*> stack{top};
  while (!stack.empty()) {
    DisplayObject* o = stack.back();
    stack.pop_back();
    visit(o);
    for (DisplayObject* c = o->firstChild; c; c = c->next) stack.push_back(c);
  }
}

}  // namespace

bool Player::FieldKey(DisplayObject* field, StringBuffer& out) {
  // A field's variable is named from the clip it sits in.
  MovieClip* clip = field->parent ? field->parent->OwnClip() : nullptr;
  return clip && field->textField && !field->textField->Variable().empty() &&
         AbsoluteVariableName(clip, field->textField->Variable().c_str(), out);
}

void Player::CollectBoundFields(DisplayObject* node, std::vector<DisplayObject*>& fields,
                                std::vector<std::string>& keys) {
  PlayerScriptState* state = m_Script;
  if (!state || !state->bindings.Count() || !node) return;
  ForSubtree(node, [&](DisplayObject* o) {
    StringBuffer key(GetContext(), 5);
    if (!o->textField || !FieldKey(o, key)) return;
    InternedName* name = InternName(key.CStr());
    TextFieldBinding* binding = FindBinding(state, name);
    InternedName::Release(name);
    if (!binding) return;
    for (TextField* bound : binding->fields)
      if (bound == o->textField) {
        fields.push_back(o);
        keys.emplace_back(key.CStr());
        return;
      }
  });
}

void Player::RebindFields(const std::vector<DisplayObject*>& fields, const std::vector<std::string>& keys) {
  for (size_t i = 0; i < fields.size(); ++i) {
    StringBuffer key(GetContext(), 5);
    if (!FieldKey(fields[i], key) || keys[i] == key.CStr()) continue;
    UnbindTextField(keys[i].c_str(), fields[i]->textField);
    if (!BindTextField(key.CStr(), fields[i]->textField)) continue;
    // The field shows the variable of its new key at the next update.
    InternedName* name = InternName(key.CStr());
    TextFieldBinding* binding = FindBinding(m_Script, name);
    InternedName::Release(name);
    if (binding && !binding->changed) {
      binding->changed = true;
      m_Script->changed.push_back(binding);
    }
  }
}

void Player::DropFocusWithin(DisplayObject* node) {
  PlayerScriptState* state = m_Script;
  if (!state || !state->focused || !node) return;
  ForSubtree(node, [state](DisplayObject* o) {
    if (o->textField && o->textField == state->focused) state->focused = nullptr;
  });
}

MovieClip* Player::ReplaceClipForLoad(MovieClip* clip) {
  DisplayObject* old = clip ? clip->Object() : nullptr;
  if (!old || !old->parent || !old->parent->parent || clip->IsRoot() || !m_Display) return nullptr;
  DisplayObject* parent = old->parent;
  auto* level = static_cast<Level*>(GetContext()->Allocate(sizeof(Level)));
  auto* fresh = level ? new (std::nothrow) MovieClip() : nullptr;
  Character* placeholder = nullptr;
  if (fresh) {
    fresh->InitMovieRoot(true);
    placeholder = fresh->DefineCharacter(0xFFFD);
  }
  if (!placeholder) {
    delete fresh;
    MemFree(level);
    return nullptr;
  }
  placeholder->kind = Character::kLoadedMovie;
  placeholder->flag = 1;  // the load event comes with the loaded movie
  if (old->character) placeholder->bounds = old->character->bounds;
  new (level) Level{m_LoadedInto, fresh, -1};
  m_LoadedInto = level;

  PlacementRecord p;
  p.character = placeholder;
  p.clipDepth = old->clipDepth;
  p.flags = old->clipDepth ? PlacementRecord::kHasClipDepth : 0u;
  MovieClip* parentClip = parent->OwnClip();
  const s32 depth = old->depth;
  // The event actions lie in the movie's data, which outlives the old clip.
  const ClipEvents events = clip->Events();
  DisplayObject* placed = m_Display->PlaceInstead(old, p);
  if (!placed) return nullptr;
  if (placed->OwnClip() != fresh) {
    // Without data yet the placeholder binds no timeline: the clip waits for its movie.
    fresh->Bind(m_Display, fresh, parentClip, placed, depth);
    placed->clip = fresh;
    if (events.Installed()) fresh->Events().Install(events.Data(), events.Length());
  }
  return fresh;
}

MovieClip* Player::CreateDataHolderClip(const Value& target) {
  if (m_Aborted) return nullptr;
  auto* level = static_cast<Level*>(GetContext()->Allocate(sizeof(Level)));
  auto* clip = level ? new (std::nothrow) MovieClip() : nullptr;
  if (!clip) {
    MemFree(level);
    return nullptr;
  }
  clip->InitMovieRoot(true);
  clip->SetLoaderValue(GetContext(), target);
  new (level) Level{m_LoadedInto, clip, -1};
  m_LoadedInto = level;
  return clip;
}

}  // namespace Wisp
