// Engine type 2 ("MSSG"): a mailbox on an object. Scripts post fixed 156-byte messages to
// it, this frame's queue or the next frame's list, and the owner's scripts read, search,
// pop and delete them through the MSSG_ library. Each frame the modifier ages the queued
// messages by the frame time, drops those whose lifetime ran out or whose sender is being
// deleted, and hands the next-frame list over to the queue. The data file (".msg") carries
// nothing but its headers. Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/vector.h"
#include "engine/world/modifier.h"

class ObjectHandle;

// One message, the script value type TYPE_message. Object and modifier words hold 32-bit
// arena references.
struct MssgMessage {
  static constexpr u32 kFields = 5;
  u32 id;
  f32 lifetime;  // seconds; 0: no limit
  u32 sender;    // the posting object, filled when posted
  u32 station;   // the station/source id
  s32 ints[kFields];
  f32 floats[kFields];
  u32 objects[kFields];
  u32 modifiers[kFields];
  mth::Vector3 vectors[kFields];
};
static_assert(sizeof(MssgMessage) == 156, "a message is 156 bytes");

class alignas(16) MssgModifier : public Modifier {
 public:
  static constexpr u32 kType = 2;
  static constexpr u32 kGrowStep = 10;

  MssgModifier();
  ~MssgModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise both lists
  // freed, the base destroy, and the deletion when flag asks.
  void Destroy(u32 flag) override;
  // The base reinit, then both lists emptied.
  void Reinit() override;
  u32 TypeFlags() override { return 1; }
  void RegisterScriptLibrary() override;
  // Ages the queue by the frame time and hands the next-frame list over.
  void Apply() override;
  // A new modifier with empty lists (or existing, its lists emptied) for the owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create and the base copied; messages stay behind.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // Posts a copy of the message to the end of the queue (nextFrame false) or of the
  // next-frame list; an empty sender becomes poster. The sender is kept as a weak handle; a
  // sender no handle can be taken of is dropped. False when the list cannot grow.
  bool Post(const MssgMessage& message, bool nextFrame, GameObject* poster);
  u32 Count() const { return m_Queue.Count(); }
  u32 NextFrameCount() const { return m_NextFrame.Count(); }
  // The message at index as scripts see it (sender empty once the sender is gone); all
  // zero outside [0, count).
  MssgMessage Read(s64 index) const;
  // The sender of the message at index while it lives; null otherwise.
  GameObject* Sender(s64 index) const;
  // Overwrites the message at index (its sender word as given); nothing outside the range.
  void Write(s64 index, const MssgMessage& message);
  // Removes the message at index, the last taking its place; nothing outside the range.
  void Delete(s64 index);
  // Removes and answers the last (PopLast) or the first (PopFirst, the others move up)
  // queued message; all zero when the queue is empty.
  MssgMessage PopLast();
  MssgMessage PopFirst();
  // The index of the first queued message with the id; -1 when none.
  s32 Search(u32 id) const;
  // Empties the queue only (ClearQueue) or both lists (Clear).
  void ClearQueue();
  void Clear();

 private:
  // A list element: the record and a weak handle of its sender beside it, so that a sender
  // freed while the mailbox did not run reads as gone rather than as freed memory.
  struct Entry {
    MssgMessage message;
    ObjectHandle* sender;
  };
  static void InitList(DynArray& list);
  static void Release(Entry& entry);
  static void ClearList(DynArray& list);
  static void FreeList(DynArray& list);
  Entry* At(const DynArray& list, s64 index) const;
  // Takes a weak handle of the message's sender; a sender no handle can be taken of is
  // dropped (the message then has none), so that no raw sender pointer is ever kept.
  static void TakeSender(Entry& entry);
  static bool SenderGone(const Entry& entry);
  static MssgMessage Visible(const Entry& entry);
  void RemoveOrdered(u32 index);

  DynArray m_Queue;
  DynArray m_NextFrame;
};

// The loader of ".msg" files (the slot's user value is the owner's 32-bit reference): the
// modifier, or null when the file does not open.
void* LoadMssgObject(loa::RequestSlot* slot);
