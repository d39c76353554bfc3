/*
 * Lets scripts create blackboard users, subscribe them to messages and post messages with a
 * payload. The natives that work on users or messages start from the installed
 * ScriptBlackboardUsers object, and without one that has a blackboard they do nothing or return a
 * failure or default value. Users are looked up by id in its list, while their memory comes from
 * one shared slot pool. Board messages from both write natives go out through BbPost; outside
 * types go to a separate handler instead. The users object must therefore be installed, with its
 * blackboard set, before a script creates a user.
 */
#include "engine/script/lib/blackboard/blackboard.h"

#include <cstring>
#include <new>

#include "engine/script/scriptadapter.h"
#include "engine/script/scrmodifier.h"

namespace {

// Not owned: Install only swaps the pointer and hands back the previous object, which the caller
// can reinstall or destroy.
ScriptBlackboardUsers* g_BbUsers = nullptr;
BlackboardOutsideHandler g_BbOutsideHandler = nullptr;
// Created by the first Get and deleted by Release; a later Get makes a new pool.
BlackboardUserPool* g_BbUserPool = nullptr;

// The users object when it has a blackboard, else null.
ScriptBlackboardUsers* BbActiveUsers() { return g_BbUsers && g_BbUsers->blackboard ? g_BbUsers : nullptr; }

// Hands one message to the blackboard with a payload built from the script's 140 bytes;
// the poster's reference is dropped afterwards. False when memory ran out.
bool BbPost(Blackboard* board, s64 type, s64 a, s64 sender, s64 flags, s64 b, const ScriptMessagePayload* payload) {
  // The payload is copied, so the script's buffer may change after the call. It is dereferenced
  // without a test and must not be null.
  auto* data = new (std::nothrow) ScriptMessageData(*payload);
  if (!data) return false;
  // The values follow the member order of the message, which puts sender and flags between a and
  // b. Script values are 64 bits wide and are narrowed to 32 here.
  const BlackboardMessage message = {static_cast<s32>(type), -1, static_cast<s32>(a), static_cast<s32>(sender),
                                     static_cast<s32>(flags), static_cast<s32>(b), data};
  board->Post(message, 0);
  // Comes after Post so that the data lives through the call; it must not be touched afterwards,
  // as this may delete it.
  data->Release();
  return true;
}

}  // namespace

// ---- Message data ---------------------------------------------------------------------

bool ScriptMessageData::Equals(const ScriptMessageData& other) const {
  // Compares raw bytes, so values that are equal but stored differently, such as 0.0f and -0.0f,
  // would count as different.
  return Type() == other.Type() && std::memcmp(&m_Payload, &other.m_Payload, sizeof(m_Payload)) == 0;
}

// Copies the payload but not the reference count; null when memory runs out.
ScriptMessageData* ScriptMessageData::Clone() const { return new (std::nothrow) ScriptMessageData(m_Payload); }

void ScriptMessageData::Release() {
  if (--m_RefCount == 0) delete this;
}

// ---- Users ----------------------------------------------------------------------------

void BlackboardUser::Unregister() {
  // A blackboard that leaves the id set is not asked twice: the blackboard is cleared.
  if (id != -1 && hub) hub->UnregisterUser(this);
  // With the hub cleared, a further Unregister does nothing, so calling it twice is harmless.
  hub = nullptr;
}

BlackboardScriptUser* BlackboardScriptUser::Create(ScriptBlackboardUsers* owner, Modifier* scriptModifier) {
  BlackboardUserPool* pool = BlackboardUserPool::Get();
  void* slot = pool ? pool->Allocate() : nullptr;
  return slot ? ::new (slot) BlackboardScriptUser(owner, scriptModifier) : nullptr;
}

// A delete of a user runs its destructor and then comes here, which returns the slot that Create
// took from the pool. Without a pool there is nothing to return it to.
void BlackboardScriptUser::operator delete(void* slot) {
  if (g_BbUserPool) g_BbUserPool->Free(slot);
}

BlackboardUserPool* BlackboardUserPool::Get() {
  if (!g_BbUserPool) g_BbUserPool = new (std::nothrow) BlackboardUserPool();
  return g_BbUserPool;
}

void BlackboardUserPool::Release() {
  BlackboardUserPool* pool = g_BbUserPool;
  if (!pool) return;
  // Destroys the users still living in the pool, so lists that point to them must be emptied
  // before Release is called.
  pool->DestroyAll();
  g_BbUserPool = nullptr;
  delete pool;
}

void BlackboardUserPool::DestroyAll() {
  // The destructor alone: the slot's memory goes with its block.
  ReleaseAll([](void* slot, void*) { static_cast<BlackboardScriptUser*>(slot)->~BlackboardScriptUser(); }, nullptr);
}

// Removing from the back means no other user has to move. Each removal unregisters the user
// through its hub, so a blackboard it is registered with must still exist.
ScriptBlackboardUsers::~ScriptBlackboardUsers() {
  while (Count() != 0) RemoveAt(Count() - 1);
  m_Users.Free();
}

ScriptBlackboardUsers* ScriptBlackboardUsers::Current() { return g_BbUsers; }

ScriptBlackboardUsers* ScriptBlackboardUsers::Install(ScriptBlackboardUsers* users) {
  ScriptBlackboardUsers* previous = g_BbUsers;
  g_BbUsers = users;
  return previous;
}

BlackboardOutsideHandler ScriptBlackboardUsers::OutsideHandler() { return g_BbOutsideHandler; }
void ScriptBlackboardUsers::SetOutsideHandler(BlackboardOutsideHandler handler) { g_BbOutsideHandler = handler; }

s32 ScriptBlackboardUsers::CreateUser(Modifier* owner) {
  if (!blackboard) return -1;
  BlackboardScriptUser* user = BlackboardScriptUser::Create(this, owner);
  if (!user) return -1;
  // Set before registering, because Unregister needs the hub to undo the registration if listing
  // the user fails below.
  user->hub = blackboard;
  blackboard->RegisterUser(user);
  // A user that cannot be listed could never be deleted by id or with its instance: it
  // is unregistered and freed at once.
  if (Count() >= kMaxUsers || !m_Users.Append(user)) {
    delete user;
    return -1;
  }
  return user->id;
}

BlackboardScriptUser* ScriptBlackboardUsers::Find(s32 id) const {
  for (u32 i = 0; i < Count(); ++i)
    if (At(i)->id == id) return At(i);
  return nullptr;
}

// Unregisters while the user is still intact, then frees it, then fills the gap with the last
// user. The order of the list is not kept: removing index 0 of A, B, C leaves C, B. Between the
// delete and RemoveSwap the slot holds a dead pointer, so no lookup may come between them.
void ScriptBlackboardUsers::RemoveAt(u32 index) {
  BlackboardScriptUser* user = At(index);
  user->Unregister();
  delete user;
  m_Users.RemoveSwap(index);
}

bool ScriptBlackboardUsers::DeleteUser(s32 id) {
  for (u32 i = 0; i < Count(); ++i) {
    if (At(i)->id == id) {
      RemoveAt(i);
      return true;
    }
  }
  return false;
}

// Returns how many users of all owners remain, not how many were deleted: 5 users, 2 of them the
// owner's, give 3. The owner is only compared, never dereferenced.
u32 ScriptBlackboardUsers::DeleteUsersOf(const Modifier* owner) {
  for (u32 i = 0; i < Count();) {
    if (At(i)->scriptModifier == owner) {
      RemoveAt(i);  // the last user moved into slot i: look at it again
    } else {
      ++i;
    }
  }
  return Count();
}

// ---- Natives --------------------------------------------------------------------------

s64 BB_CreateAScriptUser(Modifier* instance) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  return users ? users->CreateUser(instance) : -1;
}

void BB_DeleteAScriptUser(s64 id) {
  if (ScriptBlackboardUsers* users = BbActiveUsers()) users->DeleteUser(static_cast<s32>(id));
}

void BB_SubscribeToMessage(s64 id, s64 p1, s64 p2, s64 p3) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  // An unknown id leaves user null, and the request is dropped without telling the script.
  BlackboardScriptUser* user = users ? users->Find(static_cast<s32>(id)) : nullptr;
  if (user && user->hub)
    user->hub->Subscribe(user, static_cast<s32>(p1), static_cast<s32>(p2), static_cast<s32>(p3), 0);
}

void BB_UnsubscribeToMessage(s64 id, s64 p1, s64 p2, s64 p3) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  BlackboardScriptUser* user = users ? users->Find(static_cast<s32>(id)) : nullptr;
  if (user && user->hub)
    user->hub->Unsubscribe(user, static_cast<s32>(p1), static_cast<s32>(p2), static_cast<s32>(p3));
}

s64 BB_WriteMessage(s64 id, s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  BlackboardScriptUser* user = users ? users->Find(static_cast<s32>(id)) : nullptr;
  if (!user) return 0;
  // Outside types are sorted out first and need no hub. The handler takes b before a, and its
  // answer is returned unchanged; without a handler the answer is 0.
  if (type >= ScriptBlackboardUsers::kOutsideTypeFirst)
    return g_BbOutsideHandler ? g_BbOutsideHandler(user, type, b, a, flags, payload) : 0;
  const bool boardType = type == ScriptBlackboardUsers::kBoardType ||
                         (type >= ScriptBlackboardUsers::kBoardTypeFirst && type <= ScriptBlackboardUsers::kBoardTypeLast);
  // A type that is neither kBoardType nor within the board range, both ends included, is not
  // posted.
  if (!boardType || !user->hub) return 0;
  return BbPost(user->hub, type, a, user->id, flags, b, payload) ? 1 : 0;
}

s64 BB_WriteScriptMessage(s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  if (!users) return 0;
  // No user is involved, so the message goes straight to the blackboard with the anonymous sender,
  // and the added flag marks it as a script message whatever flags the script passed.
  return BbPost(users->blackboard, type, a, BlackboardMessage::kAnonymous,
                flags | BlackboardMessage::kFlagScriptMessage, b, payload)
             ? 1
             : 0;
}

// The result is written in either case, so the script gets a default payload instead of old
// contents when no blackboard is active.
void BB_GetCurrentMessageData(ScriptMessagePayload* out) {
  const ScriptBlackboardUsers* users = BbActiveUsers();
  *out = users ? users->currentMessageData : ScriptMessagePayload{};
}

// Declarations keep no state: both natives answer 1 for any arguments, and the write natives do
// not look for a declaration.
s64 BB_DeclareMessageType(s64, s64) { return 1; }
s64 BB_UndeclareMessageType(s64, s64) { return 1; }

void BlackboardRemoveUsersOf(ScrModifier* instance) {
  // Tests only the users object, not its blackboard, so an instance's users are also removed when
  // the blackboard pointer is already null.
  if (g_BbUsers) g_BbUsers->DeleteUsersOf(instance);
}

void BlackboardInstallHooks() { ScrModifier::Hooks().removeBlackboardUsers = &BlackboardRemoveUsersOf; }
