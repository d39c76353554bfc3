/*
 * Gives a function object its bytecode, constant pool and captured scope chain, and settles who
 * frees the movie bytes behind them. SetBody leaves a body in place or copies it, and counts an
 * owned in-place body on the movie's keeper; ReleaseBody and Detach undo that count, and the
 * keeper goes when neither clips nor functions are left on it. Constant pools store text offsets
 * and turn them into strings on first use, so the movie bytes must still be there until then.
 * Scope chains hold counted handles, through which an entry can outlast its object and then
 * resolve to null.
 */
#include "wisp/core/scriptfunction.h"

#include <new>

#include "wisp/core/scriptobject.h"

namespace Wisp {

namespace {

// Compares the length with the room left after the offset, so no sum can wrap. With length 100 and
// offset 90, n = 10 fits and n = 11 does not.
bool RangeInside(const u8* p, u32 n, const u8* start, u32 length) {
  if (!p || !start || p < start) return false;
  const u64 offset = static_cast<u64>(p - start);
  return offset <= length && n <= length - offset;
}

}  // namespace

// Movie-data keeper.

s32 MovieDataKeeper::Acquire(Context* heap, MovieDataKeeper** slot, u32 selector) {
  if (!slot) return -1;
  MovieDataKeeper* keeper = *slot;
  if (!keeper) {
    void* block = heap ? heap->Allocate(sizeof(MovieDataKeeper)) : nullptr;
    if (!block) return -1;
    keeper = new (block) MovieDataKeeper(heap);
    // A keeper first made for a function also counts the clip that has the slot, so that first
    // call returns 2; one first made for a clip returns 1.
    keeper->clipCount = selector == kFunctions ? 1 : 0;
    *slot = keeper;
  }
  if (selector == kFunctions)
    ++keeper->functionCount;
  else
    ++keeper->clipCount;
  return keeper->clipCount + keeper->functionCount;
}

void MovieDataKeeper::Drop(MovieDataKeeper** slot, u32 selector, bool* freed) {
  if (freed) *freed = false;
  MovieDataKeeper* keeper = slot ? *slot : nullptr;
  if (!keeper) return;
  if (selector == kFunctions)
    --keeper->functionCount;
  else
    --keeper->clipCount;
  if (keeper->clipCount <= 0 && keeper->functionCount <= 0) {
    Free(keeper);
    *slot = nullptr;
    if (freed) *freed = true;
    return;
  }
  // Here functions still hold the data: the keeper and its slot stay, and the flag tells the
  // caller only that no clip count is left.
  if (freed && selector == kClips && keeper->clipCount <= 0) *freed = true;
}

bool MovieDataKeeper::DetachAll(MovieDataKeeper* keeper, Context*) {
  if (!keeper) return true;
  // Detach removes the function from this list, so the walk runs from the end, where a removal
  // does not shift the entries still to come.
  for (u32 i = keeper->registered.Count(); i-- > 0;) {
    auto* function = static_cast<ScriptFunction*>(keeper->registered[i]);
    if (!function) continue;
    // Worked out before the call, because Detach frees the keeper when the counts reach zero. With
    // no clips and one function left, even reading the list again afterwards would touch freed
    // memory.
    const bool lastHolder = keeper->clipCount <= 0 && keeper->functionCount <= 1;
    if (!function->Detach()) return false;
    if (lastHolder) return true;  // the keeper went with the last function
  }
  return true;
}

void MovieDataKeeper::ReleaseBodies(MovieDataKeeper** slot) {
  MovieDataKeeper* keeper = slot ? *slot : nullptr;
  if (!keeper) return;
  for (u32 i = keeper->registered.Count(); i-- > 0;) {
    auto* function = static_cast<ScriptFunction*>(keeper->registered[i]);
    if (!function) continue;
    // As in DetachAll, this must be known before the call: ReleaseBody may free the keeper, and
    // the slot must then not go on pointing at it.
    const bool lastHolder = keeper->clipCount <= 0 && keeper->functionCount <= 1;
    function->ReleaseBody();
    if (lastHolder) {
      *slot = nullptr;  // the keeper went with the last function
      return;
    }
  }
}

void MovieDataKeeper::Free(MovieDataKeeper* keeper) {
  if (!keeper) return;
  // The held bytes came from new[] and the keeper from the heap by placement new, so each is given
  // back in its own way.
  delete[] keeper->heldData;
  keeper->heldData = nullptr;
  keeper->~MovieDataKeeper();
  MemFree(keeper);
}

// Constant pools.

ConstantPool::ConstantPool(ScriptCore* player) : m_Heap(player ? player->GetContext() : nullptr), m_Player(player) {}

ConstantPool* ConstantPool::Create(ScriptCore* player) {
  void* block = player && player->GetContext() ? player->GetContext()->Allocate(sizeof(ConstantPool)) : nullptr;
  return block ? new (block) ConstantPool(player) : nullptr;
}

bool ConstantPool::Parse(const MovieData* defining, const u8* pool, s32 limit) {
  ClearValues();
  m_Bytes = pool;
  if (!pool) return false;
  // The bytes the reads may touch: the given limit, and never past the defining data.
  u64 available = limit >= 0 ? static_cast<u32>(limit) : 0;
  // With defining data, the bytes left in it cap the limit, and a negative limit means just those
  // bytes. A pool outside that data gets 0 bytes, hence no entries.
  if (defining && defining->start) {
    u64 inData = 0;
    if (pool >= defining->start && static_cast<u64>(pool - defining->start) <= defining->length)
      inData = defining->length - static_cast<u64>(pool - defining->start);
    available = limit >= 0 && available < inData ? available : inData;
  }
  const u32 count = available >= 2 ? static_cast<u32>(pool[0] | (pool[1] << 8)) : 0;
  if (count) {
    m_Values = static_cast<Value*>(m_Heap ? m_Heap->Allocate(count * sizeof(Value)) : nullptr);
    if (!m_Values) return false;
    // Every entry gets a valid word first, so those the loop below never reaches read as
    // undefined.
    for (u32 i = 0; i < count; ++i) m_Values[i].word = Value::kUndefined;
  }
  m_Entries = count;
  u64 position = 2;
  // Stores each text's offset from the pool's start. The bytes 02 00 'a' 00 'b' 'c' 00 give
  // offsets 2 and 4; were only 6 bytes available, the second text would have no end in reach and
  // its entry would stay undefined.
  for (u32 i = 0; i < count && position < available; ++i) {
    u64 end = position;
    while (end < available && pool[end]) ++end;
    if (end >= available) break;  // runs out of bounds: this and the rest stay undefined
    m_Values[i].SetInteger(m_Heap, static_cast<s32>(position));
    position = end + 1;
  }
  return true;
}

// The integer tag marks an entry that still holds an offset, so a converted one is left alone. The
// text needs no bounds check here, as Parse stored only offsets whose terminating NUL it had
// found.
bool ConstantPool::Convert(u32 index) {
  Value& entry = m_Values[index].Inner();
  if (entry.GetTag() != Value::kInteger) return true;
  // The address is taken before the entry is released, since the offset lives in the entry itself.
  const char* text = reinterpret_cast<const char*>(m_Bytes + entry.GetIntegerPayload());
  entry.Release(m_Heap);
  entry.SetString(m_Heap, text);
  return entry.GetTag() == Value::kString;
}

bool ConstantPool::GetEntry(u32 index, Value& out) {
  if (index >= m_Entries || !m_Values) {
    out.Release(m_Heap);
    return false;
  }
  // Converts in place before copying, so later reads of the same entry share the work.
  Convert(index);
  out.Assign(m_Heap, m_Values[index]);
  return true;
}

void ConstantPool::ConvertAll() {
  if (m_Count <= 1) return;
  for (u32 i = 0; i < m_Entries; ++i) Convert(i);
}

void ConstantPool::ClearValues() {
  if (m_Values) {
    for (u32 i = 0; i < m_Entries; ++i) m_Values[i].Release(m_Heap);
    MemFree(m_Values);
  }
  m_Values = nullptr;
  m_Entries = 0;
}

void ConstantPool::Release(ConstantPool* pool) {
  if (!pool || --pool->m_Count > 0) return;
  // The class has no destructor that releases the values, so this must come before the block is
  // freed.
  pool->ClearValues();
  pool->~ConstantPool();
  MemFree(pool);
}

// Object handles.

namespace {

// For a clip's object only the clip's reference record is stored and object stays null, whatever
// owned says; such a handle never adds a count to the object.
ScriptObjectHandle* MakeHandle(ScriptCore* player, ScriptObject* object, bool owned) {
  Context* context = player ? player->GetContext() : nullptr;
  // A call's activation object takes a new handle with every call: the blocks are kept while
  // the interpreter runs.
  auto* handle =
      static_cast<ScriptObjectHandle*>(context ? context->AllocateKept(sizeof(ScriptObjectHandle)) : nullptr);
  if (!handle) return nullptr;
  *handle = ScriptObjectHandle{player, nullptr, nullptr, 1, 0, 0, owned};
  if (ClipReference* clip = object ? object->GetClipReference() : nullptr) {
    clip->AddRef();
    handle->clip = clip;
  } else if (object) {
    if (owned) object->AddRef();
    handle->object = object;
  }
  return handle;
}

}  // namespace

ScriptObjectHandle* ScriptObjectHandle::Create(ScriptCore* player, ScriptObject* object) {
  return MakeHandle(player, object, true);
}

ScriptObjectHandle* ScriptObjectHandle::CreateUnowned(ScriptCore* player, ScriptObject* object) {
  return MakeHandle(player, object, false);
}

void ScriptObjectHandle::Release(ScriptObjectHandle* handle) {
  if (!handle || --handle->count > 0) return;
  ClipReference::Release(handle->clip);
  // The object is taken off the handle before its count drops, so nothing run by that release can
  // reach it through this handle.
  if (ScriptObject* object = handle->object) {
    handle->object = nullptr;
    if (handle->owned) object->Release();
  }
  // The block goes back by the kept route with the same size it was allocated with in MakeHandle.
  Context* context = handle->player ? handle->player->GetContext() : nullptr;
  if (context)
    context->FreeKept(handle, sizeof(ScriptObjectHandle));
  else
    MemFree(handle);
}

ScriptObjectHandle* ScriptObject::GetHandle() {
  ObjectExtension* extension = m_Extension;
  if (extension->handle) {
    extension->handle->AddRef();
    return extension->handle;
  }
  // None once the object is being destroyed (its destructor has let go of its handle).
  if (m_State & kDestroying) return nullptr;
  if (!EnsureExtension()) return nullptr;
  // The cached handle is unowned because the object holds it in turn: a counted one would keep the
  // object alive for good.
  ScriptObjectHandle* handle = ScriptObjectHandle::CreateUnowned(m_Player, this);
  if (!handle) return nullptr;
  handle->AddRef();  // one count for the object's extension, one for the caller
  // Stored through m_Extension read afresh, not through the pointer taken before EnsureExtension
  // ran.
  m_Extension->handle = handle;
  return handle;
}

// Other holders may keep the handle, so its object pointer is cleared rather than left dangling;
// they then resolve it to null. The extension's own count is dropped last, as that may free the
// handle.
void ScriptObject::DetachHandle() {
  ScriptObjectHandle* handle = m_Extension->handle;
  if (!handle) return;
  m_Extension->handle = nullptr;
  handle->object = nullptr;
  // Scope chains that hold the handle no longer reach the object.
  if (m_Player) m_Player->NoteNamesChanged();
  ScriptObjectHandle::Release(handle);
}

ScriptObject* ScriptObjectHandle::ResolveClip(DisplayAccess& access) const {
  return clip && clip->object ? access.DisplayScriptObject(clip->object) : nullptr;
}

// Scope chains.

void ScopeChain::Init(Context* owner) {
  // Sets the counts to zero without releasing handles, so it is meant for a chain that holds none.
  m_Owner = owner;
  m_Count = m_Ranged = 0;
  ++m_Changes;
}

void ScopeChain::CopyFrom(const ScopeChain& other) {
  // Copying a chain onto itself must stop here, as Clear would release the very entries to be
  // copied.
  if (&other == this) return;
  Clear();
  ++m_Changes;
  m_Owner = other.m_Owner;
  m_Count = other.m_Count;
  m_Ranged = other.m_Ranged;
  for (u32 i = 0; i < m_Count; ++i) {
    m_Entries[i] = other.m_Entries[i];
    m_Entries[i]->AddRef();
  }
}

void ScopeChain::Clear() {
  for (u32 i = 0; i < m_Count; ++i) {
    ScriptObjectHandle::Release(m_Entries[i]);
    m_Entries[i] = nullptr;
  }
  m_Count = m_Ranged = 0;
  ++m_Changes;
}

bool ScopeChain::PushObject(ScriptObject* object, bool weak) {
  // A full chain answers true, so the caller sees no failure although nothing was added; a null
  // object on a chain with room answers false.
  if (IsFull() || !object) return IsFull();
  ScriptObjectHandle* handle = !weak || object->GetClipReference()
                                   ? object->GetHandle()
                                   : ScriptObjectHandle::Create(object->Player(), object);
  if (!handle) return false;
  const bool pushed = PushHandle(handle);
  // Both ways of getting the handle give this method one count and PushHandle adds the chain's
  // own, so the first is dropped whether or not the push worked.
  ScriptObjectHandle::Release(handle);
  return pushed;
}

bool ScopeChain::PushHandle(ScriptObjectHandle* handle) {
  if (!handle) return false;
  if (IsFull()) return true;
  handle->AddRef();
  m_Entries[m_Count++] = handle;
  if (handle->rangeStart) ++m_Ranged;
  ++m_Changes;
  return true;
}

// Compacts the chain in place, keeping the order of the entries. Both ends of a range are inside
// it: for 40 to 60, position 60 keeps the entry and 61 drops it. A range start of 0 means the
// entry has no range and stays.
void ScopeChain::Prune(u32 position) {
  if (!m_Ranged) return;
  u32 kept = 0;
  for (u32 i = 0; i < m_Count; ++i) {
    ScriptObjectHandle* handle = m_Entries[i];
    // The slot is emptied before the handle moves down, so no stale pointer is left beyond the new
    // count: dropping W from A, W, B leaves A, B, null.
    m_Entries[i] = nullptr;
    if (!handle->rangeStart || (handle->rangeStart <= position && position <= handle->rangeEnd)) {
      m_Entries[kept++] = handle;
      continue;
    }
    --m_Ranged;
    ++m_Changes;
    ScriptObjectHandle::Release(handle);
  }
  m_Count = kept;
}

DisplayObject* ScopeChain::FindTargetClip(DisplayAccess& access) const {
  // Entries are pushed outermost first, so the walk starts at the last one.
  for (u32 i = m_Count; i-- > 0;) {
    const ScriptObjectHandle* handle = m_Entries[i];
    DisplayObject* clip = handle->clip ? handle->clip->object : nullptr;
    if (!clip && handle->object) clip = handle->object->AsMovieClip();
    if (clip && access.DisplayKind(clip) == DisplayAccess::kMovieClipKind &&
        access.DisplayLevel(clip) != DisplayAccess::kLibraryLevel)
      return clip;
  }
  return nullptr;
}

void ScopeChain::MarkReached(DisplayAccess& access) const {
  for (u32 i = 0; i < m_Count; ++i)
    if (ScriptObject* object = m_Entries[i]->Resolve(access)) ObjectList::Unmark(object);
}

// Script functions.

ScriptFunction::ScriptFunction(ScriptCore* player) : ScriptObject(player, 0) {}

ScriptFunction* ScriptFunction::Create(ScriptCore* player) {
  Context* context = player ? player->GetContext() : nullptr;
  void* block = context ? context->Allocate(sizeof(ScriptFunction)) : nullptr;
  if (!block) return nullptr;
  auto* function = new (block) ScriptFunction(player);
  function->AddRef();
  player->Objects().Add(function);
  function->SetHolder(player->CurrentHolder());  // its calls run inside the holder it was made in
  return function;
}

ScriptFunction::~ScriptFunction() {
  if (m_Chain) {
    // ScopeChain has no destructor that releases its handles, so Clear must run before the block
    // is freed.
    m_Chain->Clear();
    m_Chain->~ScopeChain();
    MemFree(m_Chain);
    m_Chain = nullptr;
  }
  ConstantPool::Release(m_Pool);
  m_Pool = nullptr;
  ReleaseBody();
}

// Adds a zero byte after the body, not counted in the length. The fields change only once the copy
// exists, so a failed call leaves the old body in force, which Detach relies on.
bool ScriptFunction::CopyBody(const u8* bytes, u32 length) {
  Context* context = Player() ? Player()->GetContext() : nullptr;
  auto* copy = static_cast<u8*>(context ? context->Allocate(length + 1) : nullptr);
  if (!copy) return false;
  MemCopy(copy, bytes, length);
  copy[length] = 0;
  m_Body = copy;
  m_Length = length;
  m_Private = true;
  return true;
}

void ScriptFunction::SetBody(const u8* base, u32 offset, s32 length, ConstantPool* pool, MovieData* defining,
                             const ScopeChain* chain, u8 flags, MovieDataDirectory* directory) {
  m_CallNamesRead = 0;
  if (length < 0 || !base) return;
  const u32 n = static_cast<u32>(length);
  const u8* bytes = base + offset;
  // In place only when the whole body lies inside data that outlives the function.
  MovieData* owner = nullptr;
  bool inPlace = false;
  // The base must lie past the start of the defining data, not at it; otherwise the directory is
  // asked, and failing that the bytes are copied.
  if (defining && base > defining->start && RangeInside(bytes, n, defining->start, defining->length)) {
    owner = defining;
    inPlace = true;
  } else if (directory && directory->InBuiltInMovie(bytes, n)) {
    inPlace = true;
  } else if (directory && (owner = directory->FindLoadedMovie(bytes, n)) != nullptr) {
    inPlace = true;
  }
  ReleaseBody();
  if (!inPlace) {
    // Copy only what the definition could read: bytes inside the defining data.
    if (defining && RangeInside(bytes, n, defining->start, defining->length)) CopyBody(bytes, n);
  } else {
    m_Body = bytes;
    m_Length = n;
    // A body in a built-in movie has no owner: it takes no keeper count, and ReleaseBody then has
    // nothing to free for it.
    if (owner) {
      Context* context = Player() ? Player()->GetContext() : nullptr;
      if (MovieDataKeeper::Acquire(context, &owner->keeper, MovieDataKeeper::kFunctions) >= 0) {
        m_Keeper = owner->keeper;
        m_OwnerData = owner->start;
        m_FreeData = owner->freeData;
        m_FreeUser = owner->freeUser;
        // The registered length becomes nonzero only when the keeper's list took the function, and
        // Detach refuses a function without it.
        if (owner->registersFunctions && m_Keeper->registered.Push(this)) m_RegisteredLength = n;
        m_FreeOwnerData = owner->allocatedForPlayer ? 1 : 0;
      } else {
        // No keeper: nothing would keep the data alive, so the body takes a copy.
        m_Body = nullptr;
        m_Length = 0;
        CopyBody(bytes, n);
      }
    }
  }
  if (pool != m_Pool) {
    // The new pool gains its count before the old one loses its own; setting the same pool again
    // changes no count.
    if (pool) pool->AddRef();
    ConstantPool::Release(m_Pool);
    m_Pool = pool;
  }
  Context* context = Player() ? Player()->GetContext() : nullptr;
  void* block = context ? context->Allocate(sizeof(ScopeChain)) : nullptr;
  if (!block) return;
  auto* copy = new (block) ScopeChain();
  copy->Init(context);
  // The copy is finished before the old chain is released, so passing the function's own chain
  // works.
  if (chain) copy->CopyFrom(*chain);
  if (m_Chain) {
    m_Chain->Clear();
    m_Chain->~ScopeChain();
    MemFree(m_Chain);
  }
  m_Chain = copy;
  m_Flags = flags;
}

void ScriptFunction::ReleaseBody() {
  // Owner data means the body lies in a movie, so only a count is given up; a private copy is
  // freed instead, and a built-in body is just forgotten.
  if (m_OwnerData) {
    MovieDataKeeper* keeper = m_Keeper;
    bool last = true;
    if (keeper) {
      keeper->registered.Remove(this);
      --keeper->functionCount;
      if (keeper->clipCount <= 0 && keeper->functionCount <= 0) {
        MovieDataKeeper::Free(keeper);
      } else if (keeper->clipCount + keeper->functionCount > 0) {
        last = false;  // others still hold the data
      }
    }
    // Stays true when the keeper was freed above or there was none. With one clip still counted it
    // is false, and the data waits for that clip.
    if (last && m_FreeOwnerData && m_FreeData) m_FreeData(m_OwnerData, m_FreeUser);
    m_Keeper = nullptr;
    m_OwnerData = nullptr;
  } else if (m_Private) {
    MemFree(const_cast<u8*>(m_Body));
  }
  m_Private = false;
  m_Body = nullptr;
  m_Length = 0;
  m_RegisteredLength = 0;
}

bool ScriptFunction::Detach() {
  if (!m_Keeper || !m_Body || !m_RegisteredLength) return false;
  // CopyBody overwrites m_Body, so the movie address is saved first to copy from.
  const u8* bytes = m_Body;
  if (!CopyBody(bytes, m_RegisteredLength)) {
    return false;
  }
  MovieDataKeeper* keeper = m_Keeper;
  keeper->registered.Remove(this);
  --keeper->functionCount;
  if (keeper->clipCount <= 0 && keeper->functionCount <= 0) MovieDataKeeper::Free(keeper);
  m_Keeper = nullptr;
  // Must be cleared, or a later ReleaseBody would treat the private copy as movie data and not
  // free it. Unlike ReleaseBody, this method does not hand the movie data back.
  m_OwnerData = nullptr;
  m_RegisteredLength = 0;
  return true;
}

}  // namespace Wisp
