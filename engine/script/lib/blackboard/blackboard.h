// The BB_ script library: scripts create blackboard users, subscribe them to message types
// and post messages that carry a 140-byte payload. The script side keeps its users in
// ScriptBlackboardUsers (one process-wide object, installed with Install; none by default);
// the message exchange itself is a Blackboard reached through that object. Without a users
// object or a blackboard every BB_ function takes its quiet path: no user is made (-1),
// nothing is posted (0), the current message data reads as zeros. Main thread.
#pragma once

#include <cstddef>

#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "keel/core/types.h"

class Modifier;
class ScrModifier;
class BlackboardUser;
class BlackboardScriptUser;
struct ScriptFunctionRecord;

// The payload a script hands over or reads: 35 words (a message data value on the script
// stack is these 140 bytes).
struct ScriptMessagePayload {
  u32 words[35];
};
static_assert(sizeof(ScriptMessagePayload) == 140, "a message payload is 140 bytes on the script stack");

// A message's payload as the blackboard keeps it: reference-counted, created with one
// reference (the poster's), deleted when the last reference is dropped.
class ScriptMessageData {
 public:
  static constexpr u32 kType = 3;
  static constexpr u32 kSize = 8 + sizeof(ScriptMessagePayload);  // header and payload

  explicit ScriptMessageData(const ScriptMessagePayload& payload) : m_Payload(payload) {}
  virtual ~ScriptMessageData() = default;
  ScriptMessageData(const ScriptMessageData&) = delete;
  ScriptMessageData& operator=(const ScriptMessageData&) = delete;

  virtual u32 Type() const { return kType; }
  virtual u32 Size() const { return kSize; }
  // Equal when the types and all 35 payload words are the same.
  virtual bool Equals(const ScriptMessageData& other) const;
  // A new object (one reference) with a copy of the payload; null when memory ran out.
  virtual ScriptMessageData* Clone() const;

  void AddRef() { ++m_RefCount; }
  // Drops one reference; the last one deletes the object.
  void Release();
  u32 RefCount() const { return m_RefCount; }
  const ScriptMessagePayload& Payload() const { return m_Payload; }

 private:
  u32 m_RefCount = 1;
  ScriptMessagePayload m_Payload;
};

// One post: built on the poster's stack, valid for the duration of Blackboard::Post (the
// blackboard takes its own reference to keep the payload).
struct BlackboardMessage {
  static constexpr s32 kFlagScriptMessage = 0x1;  // written by BB_WriteScriptMessage
  static constexpr s32 kAnonymous = -1;            // sender id of an anonymous message

  s32 type;
  s32 reserved;  // always -1
  s32 paramA;
  s32 senderId;
  s32 flags;
  s32 paramB;
  ScriptMessageData* payload;
};

// The message exchange (hub) the users belong to. No implementation ships with the engine; a
// game (or a test) provides one and installs it in the users object.
class Blackboard {
 public:
  virtual ~Blackboard() = default;
  // Registers the user and sets its id (anything but -1).
  virtual void RegisterUser(BlackboardUser* user) = 0;
  // Takes the user out; its id should go back to -1.
  virtual void UnregisterUser(BlackboardUser* user) = 0;
  virtual void Subscribe(BlackboardUser* user, s32 p1, s32 p2, s32 p3, s32 zero) = 0;
  virtual void Unsubscribe(BlackboardUser* user, s32 p1, s32 p2, s32 p3) = 0;
  virtual void Post(const BlackboardMessage& message, s32 zero) = 0;
};

class ScriptBlackboardUsers;

// A participant of a blackboard: unregistered (id -1, no blackboard) until the blackboard's
// registration gives it an id.
class BlackboardUser {
 public:
  BlackboardUser() = default;
  BlackboardUser(const BlackboardUser&) = delete;
  BlackboardUser& operator=(const BlackboardUser&) = delete;
  // Unregisters the user when it is registered.
  virtual ~BlackboardUser() { Unregister(); }
  // The second operation of every user: takes one 32-bit value and does nothing.
  virtual void Notify(u32) {}

  // Takes the user out of its blackboard (when its id is not -1) and clears the blackboard.
  void Unregister();

  s32 id = -1;
  Blackboard* hub = nullptr;
};

// The user a script creates: lives in a slot of the users' pool (BlackboardUserPool);
// deleting it unregisters it and hands the slot back.
class BlackboardScriptUser final : public BlackboardUser {
 public:
  static constexpr u32 kFlagBit0 = 0x1;

  // A user in a slot of the process's pool, constructed unregistered; null when no slot
  // could be had.
  static BlackboardScriptUser* Create(ScriptBlackboardUsers* owner, Modifier* scriptModifier);
  // Users are made only in pool slots (Create), and a delete returns the slot.
  static void* operator new(std::size_t) = delete;
  static void operator delete(void* slot);

  u32 flags = 0;  // bit 0 clear from creation
  ScriptBlackboardUsers* owner;
  Modifier* scriptModifier;  // the script instance that created it

 private:
  BlackboardScriptUser(ScriptBlackboardUsers* creator, Modifier* instance) : owner(creator), scriptModifier(instance) {}
};

// The pool of script users: blocks of equal slots, the first free slot of the first block
// that has one handed out, a block freed when its last user goes and the last block moved
// into its place.
class BlackboardUserPool : public SlotPool {
 public:
  static constexpr u32 kUsersPerBlock = 32;
  using Block = SlotPool::Page;

  explicit BlackboardUserPool(u32 usersPerBlock = kUsersPerBlock)
      : SlotPool(usersPerBlock, sizeof(BlackboardScriptUser)) {}
  // The process's pool, made with the first user and kept until the engine shuts down; null
  // when no memory could be had.
  static BlackboardUserPool* Get();
  // Engine shutdown: the process's pool goes with its blocks (DestroyAll); a later user makes a
  // new one.
  static void Release();

  // Every user still in a block is destroyed in place (unregistered, its slot not handed back),
  // block by block in slot order, and the blocks are freed.
  void DestroyAll();
};

// Types from kOutsideTypeFirst go to the outside message handler: (user, type, b, a,
// flags, payload), its answer returned by BB_WriteMessage.
using BlackboardOutsideHandler = s64 (*)(BlackboardScriptUser* user, s64 type, s64 b, s64 a, s64 flags,
                                         const ScriptMessagePayload* payload);

class ScriptBlackboardUsers {
 public:
  static constexpr u32 kMaxUsers = 0xFFFF;  // the users' count is a 16-bit word
  static constexpr s64 kBoardType = 2;
  static constexpr s64 kBoardTypeFirst = 900000001;
  static constexpr s64 kBoardTypeLast = 999999999;
  static constexpr s64 kOutsideTypeFirst = 1000000001;

  ScriptBlackboardUsers() = default;
  // Deletes every user still listed (unregistering it).
  ~ScriptBlackboardUsers();
  ScriptBlackboardUsers(const ScriptBlackboardUsers&) = delete;
  ScriptBlackboardUsers& operator=(const ScriptBlackboardUsers&) = delete;

  // The process-wide users object (null by default); Install answers the previous one.
  static ScriptBlackboardUsers* Current();
  static ScriptBlackboardUsers* Install(ScriptBlackboardUsers* users);
  // The outside handler of types from kOutsideTypeFirst (null by default).
  static BlackboardOutsideHandler OutsideHandler();
  static void SetOutsideHandler(BlackboardOutsideHandler handler);

  // A user owned by owner, registered with the blackboard and listed; its id, or -1
  // without a blackboard, when memory ran out or when the list is full.
  s32 CreateUser(Modifier* owner);
  // The first listed user with that id; null when none.
  BlackboardScriptUser* Find(s32 id) const;
  // Deletes the first user with that id: the last user takes its slot. False when none.
  bool DeleteUser(s32 id);
  // Deletes every user owned by owner; answers the users left.
  u32 DeleteUsersOf(const Modifier* owner);

  u32 Count() const { return m_Users.Count(); }
  BlackboardScriptUser* At(u32 index) const { return static_cast<BlackboardScriptUser*>(m_Users[index]); }

  Blackboard* blackboard = nullptr;
  ScriptMessagePayload currentMessageData = {};  // the payload being delivered

 private:
  void RemoveAt(u32 index);

  PointerArray m_Users;
};

// Natives (the script forms are described with the pairs). Integers are script integers.
s64 BB_CreateAScriptUser(Modifier* instance);
void BB_DeleteAScriptUser(s64 id);
void BB_SubscribeToMessage(s64 id, s64 p1, s64 p2, s64 p3);
void BB_UnsubscribeToMessage(s64 id, s64 p1, s64 p2, s64 p3);
// 1 when posted (or the outside handler's answer), else 0; the script form pushes nothing.
s64 BB_WriteMessage(s64 id, s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload);
s64 BB_WriteScriptMessage(s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload);
// Copies the current message data (zeros without a users object).
void BB_GetCurrentMessageData(ScriptMessagePayload* out);
s64 BB_DeclareMessageType(s64 type, s64 value);
s64 BB_UndeclareMessageType(s64 type, s64 value);

// The instance-release hook: deletes the instance's users (nothing without a users object).
void BlackboardRemoveUsersOf(ScrModifier* instance);
// Installs that hook in the script instances' hooks.
void BlackboardInstallHooks();

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* BbPairs(u32* count);
