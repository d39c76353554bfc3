#include "engine/script/lib/blackboard/blackboard.h"

#include <cstring>
#include <new>

#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scrmodifier.h"

namespace {

constexpr u32 kBbUsersPerPage = 64;

ScriptBlackboardUsers* g_BbUsers = nullptr;
BlackboardOutsideHandler g_BbOutsideHandler = nullptr;
// The users' record pool, made with the first user and kept for the process.
SlotPool* g_BbUserPool = nullptr;

SlotPool* BbUserPool() {
  if (!g_BbUserPool) g_BbUserPool = new (std::nothrow) SlotPool(kBbUsersPerPage, sizeof(BlackboardUser));
  return g_BbUserPool;
}

// The users object when it has a blackboard, else null.
ScriptBlackboardUsers* BbActiveUsers() { return g_BbUsers && g_BbUsers->blackboard ? g_BbUsers : nullptr; }

// Hands one message to the blackboard with a payload built from the script's 140 bytes;
// the poster's reference is dropped afterwards. False when memory ran out.
bool BbPost(Blackboard* board, s64 type, s64 a, s64 sender, s64 flags, s64 b, const ScriptMessagePayload* payload) {
  auto* data = new (std::nothrow) ScriptMessageData(*payload);
  if (!data) return false;
  const BlackboardMessage message = {static_cast<s32>(type), -1, static_cast<s32>(a), static_cast<s32>(sender),
                                     static_cast<s32>(flags), static_cast<s32>(b), data};
  board->Post(message, 0);
  data->Release();
  return true;
}

}  // namespace

// ---- Message data ---------------------------------------------------------------------

bool ScriptMessageData::Equals(const ScriptMessageData& other) const {
  return Type() == other.Type() && std::memcmp(&m_Payload, &other.m_Payload, sizeof(m_Payload)) == 0;
}

ScriptMessageData* ScriptMessageData::Clone() const { return new (std::nothrow) ScriptMessageData(m_Payload); }

void ScriptMessageData::Release() {
  if (--m_RefCount == 0) delete this;
}

// ---- Users ----------------------------------------------------------------------------

BlackboardUser* BlackboardUser::Create(ScriptBlackboardUsers* users, Modifier* owner) {
  SlotPool* pool = BbUserPool();
  void* slot = pool ? pool->Allocate() : nullptr;
  return slot ? new (slot) BlackboardUser(users, owner) : nullptr;
}

void BlackboardUser::Destroy(BlackboardUser* user) {
  if (!user) return;
  user->~BlackboardUser();
  g_BbUserPool->Free(user);
}

void BlackboardUser::Unregister() {
  // A blackboard that leaves the id set is not asked twice: the blackboard is cleared.
  if (id != -1 && blackboard) blackboard->UnregisterUser(this);
  blackboard = nullptr;
}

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
  BlackboardUser* user = BlackboardUser::Create(this, owner);
  if (!user) return -1;
  user->blackboard = blackboard;
  blackboard->RegisterUser(user);
  // A user that cannot be listed could never be deleted by id or with its instance: it
  // is unregistered and freed at once.
  if (Count() >= kMaxUsers || !m_Users.Append(user)) {
    BlackboardUser::Destroy(user);
    return -1;
  }
  return user->id;
}

BlackboardUser* ScriptBlackboardUsers::Find(s32 id) const {
  for (u32 i = 0; i < Count(); ++i)
    if (At(i)->id == id) return At(i);
  return nullptr;
}

void ScriptBlackboardUsers::RemoveAt(u32 index) {
  BlackboardUser* user = At(index);
  user->Unregister();
  BlackboardUser::Destroy(user);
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

u32 ScriptBlackboardUsers::DeleteUsersOf(const Modifier* owner) {
  for (u32 i = 0; i < Count();) {
    if (At(i)->owner == owner) {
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
  BlackboardUser* user = users ? users->Find(static_cast<s32>(id)) : nullptr;
  if (user && user->blackboard)
    user->blackboard->Subscribe(user, static_cast<s32>(p1), static_cast<s32>(p2), static_cast<s32>(p3), 0);
}

void BB_UnsubscribeToMessage(s64 id, s64 p1, s64 p2, s64 p3) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  BlackboardUser* user = users ? users->Find(static_cast<s32>(id)) : nullptr;
  if (user && user->blackboard)
    user->blackboard->Unsubscribe(user, static_cast<s32>(p1), static_cast<s32>(p2), static_cast<s32>(p3));
}

s64 BB_WriteMessage(s64 id, s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  BlackboardUser* user = users ? users->Find(static_cast<s32>(id)) : nullptr;
  if (!user) return 0;
  if (type >= ScriptBlackboardUsers::kOutsideTypeFirst)
    return g_BbOutsideHandler ? g_BbOutsideHandler(user, type, b, a, flags, payload) : 0;
  const bool boardType = type == ScriptBlackboardUsers::kBoardType ||
                         (type >= ScriptBlackboardUsers::kBoardTypeFirst && type <= ScriptBlackboardUsers::kBoardTypeLast);
  if (!boardType || !user->blackboard) return 0;
  return BbPost(user->blackboard, type, a, user->id, flags, b, payload) ? 1 : 0;
}

s64 BB_WriteScriptMessage(s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload) {
  ScriptBlackboardUsers* users = BbActiveUsers();
  if (!users) return 0;
  return BbPost(users->blackboard, type, a, BlackboardMessage::kAnonymous,
                flags | BlackboardMessage::kFlagScriptMessage, b, payload)
             ? 1
             : 0;
}

void BB_GetCurrentMessageData(ScriptMessagePayload* out) {
  const ScriptBlackboardUsers* users = BbActiveUsers();
  *out = users ? users->currentMessageData : ScriptMessagePayload{};
}

s64 BB_DeclareMessageType(s64, s64) { return 1; }
s64 BB_UndeclareMessageType(s64, s64) { return 1; }

void BlackboardRemoveUsersOf(ScrModifier* instance) {
  if (g_BbUsers) g_BbUsers->DeleteUsersOf(instance);
}

void BlackboardInstallHooks() { ScrModifier::Hooks().removeBlackboardUsers = &BlackboardRemoveUsersOf; }
