#include "wisp/api/valuehandle.h"

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/coreplayer.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/value.h"

namespace Wisp {

namespace {

// The value has another type than the read asks for.
constexpr ResultCode kWrongType = kResultNotTextField;

// The loaded movie the token names, read under the player lock: the token's target is
// cleared under that lock before the movie goes.
LoadedMovie* MovieOf(const IntrusivePtr<LivenessToken>& token) {
  LivenessToken* record = token.Get();
  auto* owner = record ? static_cast<PlayerHandleImpl*>(record->Target()) : nullptr;
  return owner ? owner->movie : nullptr;
}

}  // namespace

// Engine object handles.

void EngineObjectHandle::Hold(ScriptObject* object, const IntrusivePtr<LivenessToken>& token,
                              const IntrusivePtr<PlayerLock>& lock) {
  Reset();
  Core::RetainObject(object);
  m_Object = object;
  m_Token.Assign(token);
  m_Lock.Assign(lock);
}

EngineObjectHandle::EngineObjectHandle(const EngineObjectHandle& other) { *this = other; }

EngineObjectHandle& EngineObjectHandle::operator=(const EngineObjectHandle& other) {
  if (&other == this) return *this;
  Reset();
  IntrusivePtr<PlayerLock> lock(other.m_Lock);
  if (!lock) return *this;
  SectionLock held(lock->section);
  if (other.m_Object && MovieOf(other.m_Token)) Hold(other.m_Object, other.m_Token, lock);
  return *this;
}

ScriptObject* EngineObjectHandle::Object() const { return MovieOf(m_Token) ? m_Object : nullptr; }

bool EngineObjectHandle::IsAlive() const {
  IntrusivePtr<PlayerLock> lock(m_Lock);
  if (!lock) return false;
  SectionLock held(lock->section);
  return m_Object && MovieOf(m_Token);
}

void EngineObjectHandle::Reset() {
  IntrusivePtr<PlayerLock> lock(m_Lock);
  if (lock) {
    SectionLock held(lock->section);
    // A gone movie took its objects with it: only the references are dropped.
    if (m_Object && MovieOf(m_Token)) Core::ReleaseObject(m_Object);
  }
  m_Object = nullptr;
  m_Token.ReleaseAtomic();
  m_Lock.ReleaseAtomic();
}

// Value handles.

void ValueHandle::Bind(PlayerHandle* player, const ValueHolder* value) {
  PlayerHandleImpl* impl = player ? player->Impl() : nullptr;
  if (!impl) {
    m_Token.Reset(LivenessToken::Create(nullptr));
    return;
  }
  m_Lock.Assign(player->LockRecord());
  SectionLock held(m_Lock->section);
  m_Token = impl->MovieToken();
  if (LoadedMovie* movie = MovieOf(m_Token)) m_Holder = movie->RegisterHolder(value);
}

ValueHandle::ValueHandle(PlayerHandle* player) { Bind(player, nullptr); }

ValueHandle::ValueHandle(const ValueHolder& value, PlayerHandle* player) { Bind(player, &value); }

ValueHandle::ValueHandle(const ValueHandle& other) {
  m_Token.Assign(other.m_Token);
  m_Lock.Assign(other.m_Lock);
  if (!m_Lock) return;
  SectionLock held(m_Lock->section);
  if (LoadedMovie* movie = MovieOf(m_Token)) m_Holder = movie->RegisterHolder(other.m_Holder);
}

void ValueHandle::Drop() {
  if (m_Lock) {
    SectionLock held(m_Lock->section);
    if (LoadedMovie* movie = MovieOf(m_Token); movie && m_Holder) movie->RemoveHolder(m_Holder);
  }
  // Without a movie the holder went with it: only the token reference is dropped.
  m_Holder = nullptr;
  m_Token.ReleaseAtomic();
}

ValueHandle& ValueHandle::operator=(const ValueHandle& other) {
  if (&other == this) return *this;
  Drop();
  // The lock record outlives this assignment through the copy taken here.
  IntrusivePtr<PlayerLock> lock(other.m_Lock);
  m_Token.Assign(other.m_Token);
  m_Lock.Assign(lock);
  if (!lock) return *this;
  SectionLock held(lock->section);
  if (LoadedMovie* movie = MovieOf(m_Token)) m_Holder = movie->RegisterHolder(other.m_Holder);
  return *this;
}

ValueHandle::~ValueHandle() {
  Drop();
  m_Lock.ReleaseAtomic();
}

template <class Work>
ResultCode& ValueHandle::Locked(ResultCode& result, Work work) const {
  result = kResultScriptPlayerGone;
  IntrusivePtr<PlayerLock> lock(m_Lock);
  if (!lock || !m_Token) return result;
  SectionLock held(lock->section);
  LoadedMovie* movie = MovieOf(m_Token);
  if (movie && m_Holder) result = work(*movie, *m_Holder);
  return result;
}

ResultCode& ValueHandle::GetNumber(ResultCode& result, double& out) const {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    return Core::HolderGetNumber(&holder, out) ? kResultOk : kWrongType;
  });
}

ResultCode& ValueHandle::GetBoolean(ResultCode& result, u8& out) const {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    bool truth = false;
    if (!Core::HolderGetBoolean(&holder, truth)) return kWrongType;
    out = truth ? 1 : 0;
    return kResultOk;
  });
}

ResultCode& ValueHandle::GetText(ResultCode& result, TextSink& sink) const {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    const auto reader = [](const char16_t* text, void* user) -> s32 {
      static_cast<TextSink*>(user)->Receive(text);
      return 0;
    };
    return Core::HolderGetString(&holder, reader, &sink) == 0 ? kResultOk : kWrongType;
  });
}

ResultCode& ValueHandle::GetType(ResultCode& result, s32& out) const {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    out = Core::HolderType(&holder);
    return kResultOk;
  });
}

ResultCode& ValueHandle::GetDisplayObject(ResultCode& result, EngineObjectHandle& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    DisplayObject* node = Core::HolderGetClip(&holder);
    MovieClip* clip = node ? node->OwnClip() : nullptr;
    ScriptObject* object = clip && movie.Player() ? movie.Player()->ClipObjectOf(clip) : nullptr;
    if (!object) return kWrongType;
    out.Hold(object, m_Token, m_Lock);
    return kResultOk;
  });
}

ResultCode& ValueHandle::GetObject(ResultCode& result, EngineObjectHandle& out) const {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    ScriptObject* object = nullptr;
    if (!holder.ReadObject(object) || !object) return kWrongType;
    out.Hold(object, m_Token, m_Lock);
    return kResultOk;
  });
}

ResultCode& ValueHandle::SetNumber(ResultCode& result, double value) {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    return Core::HolderSetNumber(&holder, value) ? kResultOk : kResultFailed;
  });
}

ResultCode& ValueHandle::SetBoolean(ResultCode& result, u8 value) {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    return Core::HolderSetBoolean(&holder, value != 0) ? kResultOk : kResultFailed;
  });
}

ResultCode& ValueHandle::SetText(ResultCode& result, const char16_t* text) {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    return text && Core::HolderSetString(&holder, text) ? kResultOk : kResultFailed;
  });
}

ResultCode& ValueHandle::SetObject(ResultCode& result, const ValueHandle& other) {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    if (MovieOf(other.m_Token) != &movie || !other.m_Holder) return kResultOtherPlayer;
    const u32 type = other.m_Holder->Get().GetType();
    if (type != Value::kObject && type != Value::kClip) return kResultFailed;
    holder = *other.m_Holder;
    return kResultOk;
  });
}

}  // namespace Wisp
