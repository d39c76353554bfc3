/*
 * Links a wrapper and its display object through two pointers, the wrapper's m_Object and the
 * object's holders slot, and keeps the two in step. Attach sets both ends; ObjectGone and Detach
 * break the link, Release drops a use, and these three end in Destroy once neither object nor use
 * is left. Destroy takes a named wrapper out of its owner's table, which HostWrapperTable searches
 * by hash alone.
 */
#include "wisp/api/hostwrapper.h"

#include <new>

#include "wisp/api/elementhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/runtime/text.h"

namespace Wisp {

HostObjectWrapper::HostObjectWrapper(PlayerHandleImpl* owner) {
  if (!owner) return;
  m_Lock.Assign(owner->m_Lock);
  m_OwnerToken.Assign(owner->m_Token);
}

HostObjectWrapper::~HostObjectWrapper() = default;

HostObjectWrapper* HostObjectWrapper::Create(PlayerHandleImpl* owner, const char16_t* name, u32 length) {
  // Made without an owner: a wrapper may outlive the handle implementation (and its heap
  // account) while the engine still holds it.
  void* memory = MemAlloc(nullptr, nullptr, sizeof(HostObjectWrapper), 0, 0);
  if (!memory) return nullptr;
  auto* wrapper = new (memory) HostObjectWrapper(owner);
  // A failed name copy is undone by hand and not through Destroy, since the wrapper is in no table
  // and on no object yet.
  if (length && !wrapper->m_Name.Assign(name, length)) {
    wrapper->~HostObjectWrapper();
    MemFree(memory);
    return nullptr;
  }
  return wrapper;
}

PlayerHandleImpl* HostObjectWrapper::Owner() const {
  LivenessToken* token = m_OwnerToken.Get();
  return token ? static_cast<PlayerHandleImpl*>(token->Target()) : nullptr;
}

LoadedMovie* HostObjectWrapper::Movie() const {
  PlayerHandleImpl* owner = Owner();
  return owner ? owner->movie : nullptr;
}

void HostObjectWrapper::Attach(DisplayObject* object, u32 role) {
  if (!object || role > kDirectRole) return;
  if (m_Object == object && m_Role == role) return;
  if (m_Object && m_Object->holders[m_Role] == this) m_Object->holders[m_Role] = nullptr;
  // A wrapper this one displaces forgets the object: it would otherwise keep pointing at
  // an object that no longer tells it when it goes.
  if (DisplayObjectHolder* displaced = object->holders[role]; displaced && displaced != this)
    displaced->ObjectGone(object, role);
  // Written only after the displaced wrapper was told, because its ObjectGone clears this same
  // slot.
  object->holders[role] = this;
  m_Object = object;
  m_Role = role;
}

void HostObjectWrapper::ObjectGone(DisplayObject* object, u32 role) {
  if (object && role <= kDirectRole && object->holders[role] == this) object->holders[role] = nullptr;
  if (object != m_Object) return;
  m_Object = nullptr;
  // This may free the wrapper, so nothing here or in a caller may touch its members afterwards.
  if (m_UseCount == 0) Destroy();
}

void HostObjectWrapper::Detach() {
  if (m_Object)
    ObjectGone(m_Object, m_Role);
  else if (m_UseCount == 0)
    Destroy();
}

void HostObjectWrapper::Release() {
  // A surplus call stops here; otherwise the unsigned count would wrap to its maximum and the
  // wrapper would never be freed.
  if (m_UseCount == 0) return;
  if (--m_UseCount == 0 && !m_Object) Destroy();
}

void HostObjectWrapper::InvokeCallback(u32 index) {
  if (!HasCallback(index)) return;
  ElementHandle element(this);
  m_Callbacks[index](element);
}

void HostObjectWrapper::Destroy() {
  // The owner is reached through the token, so a wrapper that outlives it skips the table instead
  // of following a dead pointer.
  if (PlayerHandleImpl* owner = Owner(); owner && m_Name.Length())
    owner->wrappers.Remove(HostWrapperTable::Hash(m_Name.Data(), m_Name.Length()), this);
  if (m_Object && m_Object->holders[m_Role] == this) m_Object->holders[m_Role] = nullptr;
  m_OwnerToken.ReleaseAtomic();
  m_Name.Release();
  // Whoever locked the player for this call holds a reference of its own to the lock record.
  m_Lock.ReleaseAtomic();
  this->~HostObjectWrapper();
  MemFree(this);
}

u32 HostWrapperTable::Hash(const char16_t* name, u32 length) {
  return name && length ? Crc32(name, length * 2) : 0;
}

HostObjectWrapper* HostWrapperTable::Find(PlayerHandleImpl* owner, const char16_t* name, u32 length, bool create) {
  const u32 hash = Hash(name, length);
  // Hash 0 marks a free entry, so an empty name can never be looked up or stored.
  if (!hash) return nullptr;
  Entry* free = nullptr;
  for (Entry& entry : m_Entries) {
    if (entry.hash == hash) {
      // With no free entry before it, the hit stays put. Otherwise it moves: from [A, free, B],
      // finding B leaves [A, B, free].
      if (!free) return entry.wrapper;
      // Found entries drift to the front.
      *free = entry;
      entry = Entry{0, nullptr};
      return free->wrapper;
    }
    if (!entry.hash && !free) free = &entry;
  }
  if (!create) return nullptr;
  // The new wrapper has use count 0 and no object; it stays until a Detach, or a Retain matched by
  // Release, ends it.
  HostObjectWrapper* wrapper = HostObjectWrapper::Create(owner, name, length);
  if (!wrapper) return nullptr;
  if (free) *free = Entry{hash, wrapper};
  else m_Entries.push_back(Entry{hash, wrapper});
  return wrapper;
}

HostObjectWrapper* HostWrapperTable::FindHash(u32 hash) const {
  if (!hash) return nullptr;
  for (const Entry& entry : m_Entries)
    if (entry.hash == hash) return entry.wrapper;
  return nullptr;
}

void HostWrapperTable::Remove(u32 hash, const HostObjectWrapper* wrapper) {
  for (Entry& entry : m_Entries)
    if (entry.hash == hash && entry.wrapper == wrapper) entry = Entry{0, nullptr};
}

bool HostWrapperTable::Empty() const {
  for (const Entry& entry : m_Entries)
    if (entry.hash) return false;
  return true;
}

}  // namespace Wisp
