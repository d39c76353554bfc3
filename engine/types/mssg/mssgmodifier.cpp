/*
 * Runs a mailbox made of two lists: the queue that scripts read, and a list of messages held back
 * until the next Apply. Each entry pairs a message with a weak handle of its sender, taken in
 * TakeSender when the message is posted or rewritten. Whoever removes an entry must give that
 * handle back through Release or move it on with the entry. Reads and pops go through Visible,
 * which blanks the sender word once the sender is freed. Apply first ages and prunes the queue,
 * then appends the held-back messages.
 */
#include "engine/types/mssg/mssgmodifier.h"

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/types/mssg/mssglibrary.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

MssgModifier::MssgModifier() {
  typeIndex = kType;
  InitList(m_Queue);
  InitList(m_NextFrame);
}

MssgModifier::~MssgModifier() {
  FreeList(m_Queue);
  FreeList(m_NextFrame);
}

Modifier* MssgModifier::CreatePrototype(u32) { return new MssgModifier; }

void MssgModifier::InitList(DynArray& list) {
  list.Zero();
  list.Init(sizeof(Entry), kGrowStep, false);
}

// Nulling the pointer keeps a second Release of the same entry from giving the handle back twice.
void MssgModifier::Release(Entry& entry) {
  if (entry.sender) entry.sender->ReleaseWeak();
  entry.sender = nullptr;
}

void MssgModifier::ClearList(DynArray& list) {
  // The handles go back first, since the entries can no longer be reached once the list is
  // cleared.
  for (u32 i = 0; i < list.Count(); ++i) Release(*static_cast<Entry*>(list.At(i)));
  list.Clear();
}

void MssgModifier::FreeList(DynArray& list) {
  ClearList(list);
  list.Free();
}

void MssgModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  // With flag set the destructor runs FreeList on both lists again, so it has to work on lists
  // already freed.
  FreeList(m_Queue);
  FreeList(m_NextFrame);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void MssgModifier::Reinit() {
  Modifier::Reinit();
  Clear();
}

void MssgModifier::RegisterScriptLibrary() { RegisterMssgLibrary(); }

void MssgModifier::TakeSender(Entry& entry) {
  entry.sender = nullptr;
  if (auto* sender = static_cast<GameObject*>(Keel::FromRef32(entry.message.sender))) sender->GetHandle(&entry.sender);
  // Without a handle nothing could tell later whether the sender still lives: it is dropped.
  if (!entry.sender) entry.message.sender = 0;
}

bool MssgModifier::SenderGone(const Entry& entry) {
  if (!entry.sender) return false;
  // This test must come first: the object behind the handle may be read only while it is alive.
  if (!entry.sender->IsAlive()) return true;  // freed: gone for good
  return (entry.sender->object->statusFlags & GameObject::kStDisabled) != 0;  // queued for deletion
}

void MssgModifier::RemoveOrdered(u32 index) {
  // Released before the removal, which moves the next entry into this place.
  Release(*static_cast<Entry*>(m_Queue.At(index)));
  m_Queue.RemoveOrdered(index);
}

void MssgModifier::Apply() {
  const f32 delta = FrameTimer::GetDeltaTime();
  for (u32 i = 0; i < m_Queue.Count();) {
    auto* entry = static_cast<Entry*>(m_Queue.At(i));
    bool expired = false;
    // A lifetime that reaches 0 is removed in the same pass, so it is never taken for "no limit"
    // later. With steps of 0.125 s, 0.25 becomes 0.125 and then 0, and goes on the second Apply.
    if (entry->message.lifetime != 0.0f) {
      entry->message.lifetime -= delta;
      expired = entry->message.lifetime <= 0.0f;
    }
    // After a removal the next entry sits at i, so i advances only when the entry stays.
    if (expired || SenderGone(*entry))
      RemoveOrdered(i);
    else
      ++i;
  }
  // The next frame's messages join the queue in posting order; their handles move with them.
  for (u32 i = 0; i < m_NextFrame.Count(); ++i) {
    auto* entry = static_cast<Entry*>(m_NextFrame.At(i));
    // A successful append hands the weak handle to the queue's copy; after a failed one the
    // message is lost and its handle must be released here.
    if (m_Queue.Append(entry) < 0) Release(*entry);
  }
  // A plain Clear, not ClearList: the queue now owns these handles, and releasing them here would
  // leave it with dead ones.
  m_NextFrame.Clear();
}

Modifier* MssgModifier::Create(void* newOwner, Modifier* existing) {
  // The cast is unchecked, so existing must be null or a MssgModifier.
  auto* instance = static_cast<MssgModifier*>(existing);
  if (!instance) {
    instance = new MssgModifier;
    if (!instance) return nullptr;
  } else {
    FreeList(instance->m_Queue);
    FreeList(instance->m_NextFrame);
    InitList(instance->m_Queue);
    InitList(instance->m_NextFrame);
  }
  instance->owner = newOwner;
  return instance;
}

Modifier* MssgModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  Modifier* copy = Create(newOwner, existing);
  if (copy) CopyBaseTo(copy, newOwner);
  return copy;
}

bool MssgModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadMssgObject) != nullptr;
}

bool MssgModifier::Post(const MssgMessage& message, bool nextFrame, GameObject* poster) {
  Entry entry = {message, nullptr};
  // A sender named in the message wins over the poster.
  if (!entry.message.sender) entry.message.sender = Keel::ToRef32(poster);
  TakeSender(entry);
  if ((nextFrame ? m_NextFrame : m_Queue).Append(&entry) >= 0) return true;
  Release(entry);
  return false;
}

MssgModifier::Entry* MssgModifier::At(const DynArray& list, s64 index) const {
  // Compared in 64 bits before the index is narrowed; otherwise 1 << 40 would turn into 0 and hit
  // the first message.
  if (index < 0 || index >= static_cast<s64>(list.Count())) return nullptr;
  return static_cast<Entry*>(list.At(static_cast<u32>(index)));
}

MssgMessage MssgModifier::Visible(const Entry& entry) {
  MssgMessage message = entry.message;
  // Only the copy loses its sender; the entry keeps its handle, which Apply needs to see that the
  // sender is gone.
  if (!entry.sender || !entry.sender->IsAlive()) message.sender = 0;
  return message;
}

MssgMessage MssgModifier::Read(s64 index) const {
  const Entry* entry = At(m_Queue, index);
  return entry ? Visible(*entry) : MssgMessage{};
}

GameObject* MssgModifier::Sender(s64 index) const {
  const Entry* entry = At(m_Queue, index);
  return entry ? static_cast<GameObject*>(Keel::FromRef32(Visible(*entry).sender)) : nullptr;
}

void MssgModifier::Write(s64 index, const MssgMessage& message) {
  Entry* entry = At(m_Queue, index);
  if (!entry) return;
  // With the same sender word and a handle already held, the handle is kept. Taking a new one
  // would go through the raw reference, whose object may have been freed since.
  const bool newSender = message.sender != entry->message.sender || !entry->sender;
  if (newSender) Release(*entry);
  entry->message = message;
  if (newSender) TakeSender(*entry);
}

void MssgModifier::Delete(s64 index) {
  Entry* entry = At(m_Queue, index);
  if (!entry) return;
  Release(*entry);
  m_Queue.RemoveSwap(static_cast<u32>(index));
}

MssgMessage MssgModifier::PopLast() {
  if (m_Queue.Count() == 0) return {};
  const u32 last = m_Queue.Count() - 1;
  // Copied before the Release, because Visible needs the handle to judge the sender.
  const MssgMessage message = Visible(*static_cast<Entry*>(m_Queue.At(last)));
  Release(*static_cast<Entry*>(m_Queue.At(last)));
  m_Queue.PopBack();
  return message;
}

MssgMessage MssgModifier::PopFirst() {
  if (m_Queue.Count() == 0) return {};
  const MssgMessage message = Visible(*static_cast<Entry*>(m_Queue.At(0)));
  RemoveOrdered(0);
  return message;
}

s32 MssgModifier::Search(u32 id) const {
  for (u32 i = 0; i < m_Queue.Count(); ++i)
    if (static_cast<const Entry*>(m_Queue.At(i))->message.id == id) return static_cast<s32>(i);
  return -1;
}

void MssgModifier::ClearQueue() { ClearList(m_Queue); }

void MssgModifier::Clear() {
  ClearList(m_Queue);
  ClearList(m_NextFrame);
}

void* LoadMssgObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* mssg = new MssgModifier;
  if (!mssg) return nullptr;
  mssg->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!mssg->OpenDataFileInItsOrder(slot->key, reader, header)) {
    mssg->Destroy(1);
    return nullptr;
  }
  // The headers are the whole file.
  Modifier::CloseDataFile(reader);
  return mssg;
}
