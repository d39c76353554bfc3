// Host wrappers of display objects: the small record through which engine code (element
// handles, tweens, video players) holds one display object of a handle's movie. A wrapper
// made by name may exist before its object does: the handle implementation keeps a table of
// named wrappers keyed by the CRC-32 of the name's 16-bit characters, and the loaded movie
// attaches the wrapper of a name when an object with that target path is placed. Names whose
// hashes collide share one entry. The wrapper lives while the engine holds it (use count) or an
// object is attached; it keeps its player's lock record, so a holder can still lock and release
// after the handle implementation has gone.
// Threads: the use count, the attachment and the table change only under the player lock.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "wisp/api/playerhandle.h"
#include "wisp/core/displayobject.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class ElementHandle;
class LoadedMovie;
class PlayerHandleImpl;

class HostObjectWrapper final : public DisplayObjectHolder {
 public:
  // What the engine's video player draws at the object's place in the render order.
  using Callback = void (*)(ElementHandle& element);
  // Attach roles: named wrappers take the first back-pointer, wrappers made for an object
  // directly the second.
  enum Role : u32 { kNamedRole = 0, kDirectRole = 1 };

  // A wrapper of the player heap (without an owner, since it may outlive the handle's
  // record) for the handle's record, with a copy of the name (empty: unnamed); use count 0.
  // Null on no memory.
  static HostObjectWrapper* Create(PlayerHandleImpl* owner, const char16_t* name, u32 length);

  // Records the object in the role; in the named role the previous object loses its
  // back-pointer, and a wrapper the object had in the role forgets it (freed when unused).
  // Nothing when it is already attached to that object.
  void Attach(DisplayObject* object, u32 role);
  // The object goes: its back-pointer is cleared; an unused wrapper is destroyed.
  void ObjectGone(DisplayObject* object, u32 role) override;
  // The render walk calls callback 0 when it reaches the object and callback 1 when it
  // leaves it.
  void RenderPoint(DisplayObject* object, u32 point) override {
    if (object == m_Object) InvokeCallback(point);
  }
  // The object loses its link to this wrapper and the wrapper its object; an unused
  // wrapper is destroyed.
  void Detach();
  void Retain() override { ++m_UseCount; }
  // Drops one use; the last one destroys a wrapper that has no object.
  void Release() override;
  u32 UseCount() const { return m_UseCount; }

  // Callback index 0 or 1; any other index has none.
  bool HasCallback(u32 index) const { return index < 2 && m_Callbacks[index]; }
  void SetCallback(u32 index, Callback callback) {
    if (index < 2) m_Callbacks[index] = callback;
  }
  // Calls the callback with an element handle on this wrapper (caller holds the lock).
  void InvokeCallback(u32 index);

  DisplayObject* Object() const override { return m_Object; }
  // The handle implementation while it exists, else null.
  PlayerHandleImpl* Owner() const;
  // The owner's loaded movie, or null.
  LoadedMovie* Movie() const;
  const IntrusivePtr<PlayerLock>& Lock() const { return m_Lock; }
  const SharedWideString& Name() const { return m_Name; }

 private:
  explicit HostObjectWrapper(PlayerHandleImpl* owner);
  ~HostObjectWrapper();
  // Frees the table entry (while the owner exists) and the wrapper.
  void Destroy();

  u32 m_UseCount = 0;
  IntrusivePtr<PlayerLock> m_Lock;
  SharedWideString m_Name;
  IntrusivePtr<LivenessToken> m_OwnerToken;
  DisplayObject* m_Object = nullptr;
  u32 m_Role = kNamedRole;
  Callback m_Callbacks[2] = {nullptr, nullptr};
};

// The handle implementation's named wrappers: entries {hash, wrapper}, hash 0 a free entry.
// The wrappers are not owned; each frees its own entry when it goes.
class HostWrapperTable {
 public:
  // CRC-32 of the characters as bytes, two a character, no terminator.
  static u32 Hash(const char16_t* name, u32 length);

  // The wrapper of the name's hash; a hit moves into the first free entry before it. Without
  // a hit: null, or with create a new wrapper stored in the first free entry (or appended).
  HostObjectWrapper* Find(PlayerHandleImpl* owner, const char16_t* name, u32 length, bool create);
  // The wrapper of a hash, without moving it.
  HostObjectWrapper* FindHash(u32 hash) const;
  // Frees the entry of the hash when it holds the wrapper.
  void Remove(u32 hash, const HostObjectWrapper* wrapper);
  bool Empty() const;
  u32 EntryCount() const { return static_cast<u32>(m_Entries.size()); }
  // Forgets every entry (the handle implementation goes).
  void Clear() { m_Entries.clear(); }

 private:
  struct Entry {
    u32 hash;
    HostObjectWrapper* wrapper;
  };
  std::vector<Entry> m_Entries;
};

}  // namespace Wisp
