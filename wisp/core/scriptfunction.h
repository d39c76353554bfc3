// Functions defined by a movie's action bytecode, with what they keep of the place they
// were defined: the constant pool in force there (its texts converted to strings on first
// use), the scope chain they captured (at most 10 object handles, `with` entries valid only
// inside their bytecode range), and their body. A body points straight into the movie's
// data while that data lives; the movie-data keeper counts the clips and functions that
// hold the data so the last of them frees it, and unloading a movie gives each registered
// function a private copy of its body first. Used under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

class DisplayObject;
class MovieClip;
class StringBuffer;
struct MovieDataKeeper;

// What the script side reads of the display objects it meets; the player answers for its
// display list.
class DisplayAccess {
 public:
  enum Kind : u32 { kOtherKind = 0, kMovieClipKind = 1, kButtonKind = 2, kTextFieldKind = 3 };
  // The level number of a clip that belongs to no level (a clip loaded for its library).
  static constexpr s32 kLibraryLevel = 15999;

  virtual u32 DisplayKind(DisplayObject* object) = 0;
  virtual s32 DisplayLevel(DisplayObject* object) = 0;
  virtual ScriptObject* DisplayScriptObject(DisplayObject* object) = 0;
  // The clip's target path in dot syntax (_level0.menu.item); false when it has none.
  virtual bool AppendTargetPath(DisplayObject* object, StringBuffer& out) = 0;

 protected:
  ~DisplayAccess() = default;
};

// A block of movie bytes that bodies and pools may point into: a clip's loaded data.
struct MovieData {
  const u8* start = nullptr;
  u32 length = 0;                     // the bytes that are there
  MovieDataKeeper* keeper = nullptr;  // the slot of the clip's keeper
  bool registersFunctions = false;    // the clip owns its data: unloading detaches its functions
  bool allocatedForPlayer = false;    // the last holder hands the data back
  // Hands the data back (host buffers to the host, the rest to the heap).
  void (*freeData)(const u8* start, void* user) = nullptr;
  void* freeUser = nullptr;
};

// Where the player keeps movie bytes other than the defining clip's: the built-in movies
// and the roots of loaded movies.
class MovieDataDirectory {
 public:
  // True when [p, p + n) lies inside one of the built-in movies.
  virtual bool InBuiltInMovie(const u8* p, u32 n) = 0;
  // The loaded root whose declared data holds [p, p + n), or null.
  virtual MovieData* FindLoadedMovie(const u8* p, u32 n) = 0;

 protected:
  ~MovieDataDirectory() = default;
};

class ScriptFunction;

// One per clip whose data holds function bodies: the clips and functions that hold the
// data, and the functions to detach before the data goes.
struct MovieDataKeeper {
  enum Selector : u32 { kClips = 0, kFunctions = 1 };

  s32 clipCount = 0;
  s32 functionCount = 0;
  Context* heap = nullptr;
  PtrVector registered;
  // Movie bytes (made with new[]) that a clip left behind while others still held them:
  // freed with the keeper, when the last holder lets go.
  u8* heldData = nullptr;

  explicit MovieDataKeeper(Context* context) : heap(context), registered(context ? context->Owner() : nullptr) {}

  // Makes the keeper on first use (clip count 1 for the function selector, else 0) and
  // raises the chosen count; the sum of both counts, or -1 on no memory.
  static s32 Acquire(Context* heap, MovieDataKeeper** slot, u32 selector);
  // Lowers the chosen count. With both counts at or below 0 the keeper is freed, the slot
  // cleared and *freed set; for the clip selector *freed is also set when no clip count is
  // left.
  static void Drop(MovieDataKeeper** slot, u32 selector, bool* freed);
  // Detaches the registered functions, last first; false at the first that cannot be.
  static bool DetachAll(MovieDataKeeper* keeper, Context* heap);
  // Takes the bodies of the registered functions away, last first (they are no longer
  // callable); the slot is cleared when the keeper went with the last of them.
  static void ReleaseBodies(MovieDataKeeper** slot);
  static void Free(MovieDataKeeper* keeper);
};

// The constant pool of a DefineConstantPool action: entries hold the offset of their text
// from the pool's bytes until first used, then a string value. Counted.
class ConstantPool {
 public:
  // A pool with one count, or null on no memory.
  static ConstantPool* Create(ScriptCore* player);

  // Reads the 16-bit entry count and the NUL-terminated texts. The reads stay inside
  // limit bytes from pool (limit < 0: inside the defining data); an entry that runs out
  // of bounds stays undefined. False when the entry array cannot be made.
  bool Parse(const MovieData* defining, const u8* pool, s32 limit);
  // A copy of entry i, converted to a string first when it still holds its offset; false
  // and undefined for an index outside 0 .. count - 1.
  bool GetEntry(u32 index, Value& out);
  // Converts every entry when others share the pool, so it outlives the movie's data.
  void ConvertAll();
  void ClearValues();
  void AddRef() { ++m_Count; }
  // The last count releases the values and frees the pool.
  static void Release(ConstantPool* pool);

  u32 EntryCount() const { return m_Entries; }
  s32 RefCount() const { return m_Count; }

 private:
  explicit ConstantPool(ScriptCore* player);
  bool Convert(u32 index);

  s32 m_Count = 1;
  const u8* m_Bytes = nullptr;
  Value* m_Values = nullptr;
  Context* m_Heap;
  ScriptCore* m_Player;
  u32 m_Entries = 0;
};

// A counted reference to a script object. A handle of a clip's object follows the clip's
// reference record (which outlives the clip). An owned handle keeps a script count of its
// object; the handle an object caches for itself (ScriptObject::GetHandle) keeps none and
// loses its object when the object goes. A nonzero range start marks an entry of a `with`
// block.
struct ScriptObjectHandle {
  ScriptCore* player;
  ScriptObject* object;  // null for a clip handle and once the object went
  ClipReference* clip;   // the clip's reference record, counted
  s32 count;
  u32 rangeStart;
  u32 rangeEnd;
  bool owned;  // the handle counts its object

  // An owned handle with one count, or null on no memory.
  static ScriptObjectHandle* Create(ScriptCore* player, ScriptObject* object);
  // A handle that does not count its object (the object's cached one), or null.
  static ScriptObjectHandle* CreateUnowned(ScriptCore* player, ScriptObject* object);
  void AddRef() { ++count; }
  static void Release(ScriptObjectHandle* handle);
  // The object now: the handle's object, or the script object of the clip while it lives.
  ScriptObject* Resolve(DisplayAccess& access) const { return object ? object : ResolveClip(access); }
  ScriptObject* ResolveClip(DisplayAccess& access) const;
};

class ScopeChain {
 public:
  static constexpr u32 kMaxEntries = 10;

  void Init(Context* owner);
  // Copies the owner, the counts and every entry (one count added per entry).
  void CopyFrom(const ScopeChain& other);
  void Clear();
  // Ignored on a full chain; false on no memory. Without weak, and for a clip's object, the
  // entry is the object's cached handle, which does not keep the object: for objects that
  // something else keeps alive (the global object, a clip's object). With weak the entry is
  // a new handle owning a count of the object: for objects only the chain keeps, such as a
  // call's activation object that functions defined inside it still need afterwards.
  bool PushObject(ScriptObject* object, bool weak);
  bool PushHandle(ScriptObjectHandle* handle);
  // Drops the `with` entries whose range does not hold the position.
  void Prune(u32 position);
  bool IsFull() const { return m_Count == kMaxEntries; }
  // From the innermost entry outwards, the first movie clip outside the library level.
  DisplayObject* FindTargetClip(DisplayAccess& access) const;
  // Clears the collector's unreached mark on every entry's object.
  void MarkReached(DisplayAccess& access) const;

  u32 Count() const { return m_Count; }
  u32 RangedCount() const { return m_Ranged; }
  ScriptObjectHandle* Entry(u32 i) const { return m_Entries[i]; }
  // Moves on with every change of the entries: what was worked out from them stands while
  // it stays the same.
  u64 Changes() const { return m_Changes; }

 private:
  Context* m_Owner = nullptr;
  ScriptObjectHandle* m_Entries[kMaxEntries] = {};
  u32 m_Count = 0;
  u32 m_Ranged = 0;
  u64 m_Changes = 0;
};

class ScriptFunction : public ScriptObject {
 public:
  // A function object of the player's heap with one script count, listed; null on no memory.
  static ScriptFunction* Create(ScriptCore* player);
  explicit ScriptFunction(ScriptCore* player);
  ~ScriptFunction() override;
  ScriptFunction* AsScriptFunction() override { return this; }

  DisplayObject* AsMovieClip() override { return nullptr; }
  bool IsCallable() const override { return m_Body != nullptr || ScriptObject::IsCallable(); }

  // The body is the length bytes at base + offset. They stay in place when they lie wholly
  // inside the defining data, a built-in movie or a loaded root's data; otherwise they are
  // copied when they lie inside the defining data, and the function has no body when they
  // do not. The pool gains a count and the chain is copied.
  void SetBody(const u8* base, u32 offset, s32 length, ConstantPool* pool, MovieData* defining,
               const ScopeChain* chain, u8 flags, MovieDataDirectory* directory);
  void ReleaseBody();
  // Takes a private copy of a registered in-place body; true when it did.
  bool Detach();

  const u8* Body() const { return m_Body; }
  u32 BodyLength() const { return m_Length; }
  ConstantPool* Pool() const { return m_Pool; }
  ScopeChain* Chain() const { return m_Chain; }
  MovieDataKeeper* Keeper() const { return m_Keeper; }
  u32 RegisteredLength() const { return m_RegisteredLength; }
  const u8* OwnerData() const { return m_OwnerData; }
  bool IsPrivateCopy() const { return m_Private; }
  u8 Flags() const { return m_Flags; }
  // Whether the body may read `this`, `arguments` or `super` by name: 0 not known yet,
  // 1 it may, 2 it cannot. The call routine scans the body once and keeps the answer; a
  // new body forgets it.
  u8 CallNamesRead() const { return m_CallNamesRead; }
  void SetCallNamesRead(u8 answer) { m_CallNamesRead = answer; }

 private:
  bool CopyBody(const u8* bytes, u32 length);

  const u8* m_Body = nullptr;
  ConstantPool* m_Pool = nullptr;
  ScopeChain* m_Chain = nullptr;
  MovieDataKeeper* m_Keeper = nullptr;
  u32 m_RegisteredLength = 0;
  u32 m_Length = 0;
  const u8* m_OwnerData = nullptr;
  void (*m_FreeData)(const u8*, void*) = nullptr;
  void* m_FreeUser = nullptr;
  u8 m_FreeOwnerData = 1;
  bool m_Private = false;  // the body is a copy of the function's own
  u8 m_Flags = 0;
  u8 m_CallNamesRead = 0;
};

}  // namespace Wisp
