/*
 * Gives callers handles on script values and objects that can outlive the movie they came from. A
 * handle shares the player's lock record and a liveness token, and has either a holder registered
 * with the movie or a counted object. Reads and writes of values go through Locked, which enters
 * the player's section, finds the movie through the token and only then runs the work, so a gone
 * movie yields a result code. Members and elements come from Core as fresh holders, which Adopt
 * turns into registered ones.
 */
#include "wisp/api/valuehandle.h"

#include <new>
#include <vector>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptstring.h"
#include "wisp/core/value.h"
#include "wisp/player/coreplayer.h"

namespace Wisp {

namespace {

// The value has another type than the read asks for.
constexpr ResultCode kWrongType = kResultNotTextField;

// The loaded movie the token names, read under the player lock: the token's target is
// cleared under that lock before the movie goes.
LoadedMovie* MovieOf(const IntrusivePtr<LivenessToken>& token) {
  // A null answer stands for each way a movie can be missing: no token, a cleared target or a
  // player without a movie. The pointer holds only while the caller stays in the player's section.
  LivenessToken* record = token.Get();
  auto* owner = record ? static_cast<PlayerHandleImpl*>(record->Target()) : nullptr;
  return owner ? owner->movie : nullptr;
}

// The script object behind a value: an object, or a clip's own script object.
ScriptObject* ObjectOfValue(LoadedMovie& movie, const ValueHolder& holder) {
  ScriptObject* object = nullptr;
  if (holder.ReadObject(object)) return object;
  DisplayObject* node = Core::HolderGetClip(&holder);
  MovieClip* clip = node ? node->OwnClip() : nullptr;
  return clip && movie.Player() ? movie.Player()->ClipObjectOf(clip) : nullptr;
}

bool IsArrayValue(const ValueHolder& holder) { return holder.GetKind() == 5; }

// Element names are their decimal texts.
void IndexName(u32 index, char (&out)[12]) {
  // The digits come out lowest first and are then turned round: 305 is gathered as 5, 0, 3. The do
  // loop gives index 0 its one digit, and the largest u32 needs ten digits and the terminator.
  char digits[12];
  u32 n = 0;
  do {
    digits[n++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index);
  for (u32 i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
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
  // The local reference is declared before the section lock and so destroyed after it: the section
  // cannot vanish while it is still entered. If the source's movie is gone, this handle ends up
  // empty.
  IntrusivePtr<PlayerLock> lock(other.m_Lock);
  if (!lock) return *this;
  SectionLock held(lock->section);
  if (other.m_Object && MovieOf(other.m_Token)) Hold(other.m_Object, other.m_Token, lock);
  return *this;
}

// Neither locks nor retains, so the caller has to be in the player's section while it uses the
// result.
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
  // Without a player the handle gets a token with no target and no lock, and Locked reports
  // kResultScriptPlayerGone. With a player but no movie, no holder is registered, and a movie
  // loaded later does not add one.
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

// The copy gets a holder of its own, registered under the shared lock, so each handle removes just
// its own in Drop and a write through one does not change the other's value.
ValueHandle::ValueHandle(const ValueHandle& other) {
  m_Token.Assign(other.m_Token);
  m_Lock.Assign(other.m_Lock);
  if (!m_Lock) return;
  SectionLock held(m_Lock->section);
  if (LoadedMovie* movie = MovieOf(m_Token)) m_Holder = movie->RegisterHolder(other.m_Holder);
}

// Unregisters the holder but leaves m_Lock in place: assignment and Adopt replace it, the
// destructor releases it. Without a token the handle answers kResultScriptPlayerGone until it is
// given a new value.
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

// The result is preset to kResultScriptPlayerGone and replaced only when lock, token, movie and
// holder are all there. The work runs inside the section and must not keep the movie or holder
// beyond it. Locked calls nest, for example in GetElement, which needs a section the same thread
// can enter twice.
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

// The inner lambda captures nothing, so it converts to a plain function pointer, and the sink
// travels through the user pointer. Receive runs inside the player's section: a sink that waits
// for another thread needing that section would block.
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
    // Objects belong to one movie, so a value from another player is refused. A handle whose movie
    // is gone fails the same test, as its movie is null.
    if (MovieOf(other.m_Token) != &movie || !other.m_Holder) return kResultOtherPlayer;
    const u32 type = other.m_Holder->Get().GetType();
    if (type != Value::kObject && type != Value::kClip) return kResultFailed;
    holder = *other.m_Holder;
    return kResultOk;
  });
}

}  // namespace Wisp

namespace Wisp {

// Hands a fresh holder from Core over to out. The movie keeps the one RegisterHolder returns, so
// the fresh one is freed here. out first drops its old value under its old lock, then takes this
// handle's token and lock.
void ValueHandle::Adopt(LoadedMovie& movie, ValueHolder* fresh, ValueHandle& out) const {
  if (&out == this) return;
  out.Drop();
  out.m_Token.Assign(m_Token);
  out.m_Lock.Assign(m_Lock);
  if (!fresh) return;
  out.m_Holder = movie.RegisterHolder(fresh);
  Core::FreeHolder(fresh);
}

// The codes tell the cases apart: kWrongType for a value without members, kResultBadArgument for a
// null name or a member Core does not give, kResultFailed if registration fails. In the first two
// out keeps its earlier value.
ResultCode ValueHandle::ReadMember(LoadedMovie& movie, const ValueHolder& holder, const char* name,
                                   ValueHandle& out) const {
  ScriptObject* object = ObjectOfValue(movie, holder);
  if (!object) return kWrongType;
  if (!name) return kResultBadArgument;
  ValueHolder* member = Core::GetMemberHolder(movie.Core(), object, name);
  if (!member) return kResultBadArgument;
  Adopt(movie, member, out);
  return out.m_Holder ? kResultOk : kResultFailed;
}

ResultCode& ValueHandle::GetMember(ResultCode& result, const char* name, ValueHandle& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) { return ReadMember(movie, holder, name, out); });
}

ResultCode& ValueHandle::GetMemberNumber(ResultCode& result, const char* name, double& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    // The temporary starts as a copy of this handle for its lock and token; Adopt replaces its
    // value, and its destructor unregisters it when the work ends.
    ValueHandle member(*this);
    const ResultCode read = ReadMember(movie, holder, name, member);
    if (read != kResultOk) return read;
    return Core::HolderGetNumber(member.m_Holder, out) ? kResultOk : kWrongType;
  });
}

ResultCode& ValueHandle::GetMemberBoolean(ResultCode& result, const char* name, u8& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ValueHandle member(*this);
    const ResultCode read = ReadMember(movie, holder, name, member);
    if (read != kResultOk) return read;
    bool truth = false;
    if (!Core::HolderGetBoolean(member.m_Holder, truth)) return kWrongType;
    out = truth ? 1 : 0;
    return kResultOk;
  });
}

ResultCode& ValueHandle::GetMemberText(ResultCode& result, const char* name, TextSink& sink) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ValueHandle member(*this);
    const ResultCode read = ReadMember(movie, holder, name, member);
    if (read != kResultOk) return read;
    ResultCode text = kResultFailed;
    return member.GetText(text, sink);
  });
}

ResultCode& ValueHandle::GetMemberObject(ResultCode& result, const char* name, ValueHandle& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    const ResultCode read = ReadMember(movie, holder, name, out);
    if (read != kResultOk) return read;
    // Arrays can pass ReadObject too, so they are sorted out by their kind and left to
    // GetMemberArray. On a mismatch out is dropped, so it carries no value of the wrong type, but
    // its earlier value is gone as well.
    ScriptObject* object = nullptr;
    if (out.m_Holder->ReadObject(object) && object && !IsArrayValue(*out.m_Holder)) return kResultOk;
    out.Drop();
    return kWrongType;
  });
}

ResultCode& ValueHandle::GetMemberArray(ResultCode& result, const char* name, ValueHandle& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    const ResultCode read = ReadMember(movie, holder, name, out);
    if (read != kResultOk) return read;
    if (IsArrayValue(*out.m_Holder)) return kResultOk;
    out.Drop();
    return kWrongType;
  });
}

ResultCode& ValueHandle::SetMember(ResultCode& result, const char* name, const ValueHandle& value) {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    if (MovieOf(value.m_Token) != &movie || !value.m_Holder) return kResultOtherPlayer;
    ScriptObject* object = ObjectOfValue(movie, holder);
    if (!object) return kWrongType;
    return name && Core::SetMemberHolder(movie.Core(), object, name, value.m_Holder) ? kResultOk : kResultFailed;
  });
}

ResultCode& ValueHandle::SetMemberNumber(ResultCode& result, const char* name, double value) {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ScriptObject* object = ObjectOfValue(movie, holder);
    if (!object) return kWrongType;
    // Copied from this holder for its context, then overwritten. It lives only inside the section,
    // so it needs no registration with the movie.
    ValueHolder number(holder);
    number.WriteNumber(value);
    return name && Core::SetMemberHolder(movie.Core(), object, name, &number) ? kResultOk : kResultFailed;
  });
}

ResultCode& ValueHandle::GetLength(ResultCode& result, u32& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ScriptObject* object = ObjectOfValue(movie, holder);
    if (!object) return kWrongType;
    double length = 0;
    const s32 read = Core::GetNumberMember(object, "length", length);
    if (read == 1) return kResultBadArgument;
    if (read != 0) return kWrongType;
    // NaN and negative lengths fail the first comparison and become 0, as does a length of 2^32 or
    // more, which a cast to u32 cannot take. A length of 3.7 counts as 3.
    out = length >= 1 && length < 4294967296.0 ? static_cast<u32>(length) : 0;
    return kResultOk;
  });
}

ResultCode& ValueHandle::GetElement(ResultCode& result, u32 index, ValueHandle& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    u32 length = 0;
    ResultCode counted = kResultFailed;
    if (GetLength(counted, length) != kResultOk) return counted;
    if (index >= length || index > 0x7FFFFFFF) return kResultBadArgument;
    ValueHolder* element = Core::GetElementHolder(movie.Core(), ObjectOfValue(movie, holder), static_cast<s32>(index));
    if (!element) return kResultFailed;
    Adopt(movie, element, out);
    return out.m_Holder ? kResultOk : kResultFailed;
  });
}

// Writes through the decimal name, so index 7 becomes the member named 7 and, unlike in
// GetElement, no length is checked.
ResultCode& ValueHandle::SetElement(ResultCode& result, u32 index, const ValueHandle& value) {
  char name[12];
  IndexName(index, name);
  return SetMember(result, name, value);
}

ResultCode& ValueHandle::GetMemberNames(ResultCode& result, std::vector<std::string>& out) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ScriptObject* object = ObjectOfValue(movie, holder);
    if (!object) return kWrongType;
    Core::MemberSnapshot* snapshot = Core::EnumerateMembers(movie.Core(), object);
    if (!snapshot) return kResultFailed;
    // Cleared only once the enumeration exists, so a failure above leaves the caller's list as it
    // was. A member that cannot be read ends the loop, and the names gathered so far still count
    // as success.
    out.clear();
    const u32 count = Core::GetEnumerationCount(movie.Core(), snapshot);
    for (u32 i = 0; i < count; ++i) {
      InternedName* name = nullptr;
      ValueHolder* value = nullptr;
      if (!Core::GetEnumeratedMember(movie.Core(), snapshot, i, name, value)) break;
      if (value && name && name->GetText()) out.emplace_back(name->GetText());
      Core::FreeHolder(value);
    }
    Core::FreeEnumeration(snapshot);
    return kResultOk;
  });
}

ResultCode& ValueHandle::MakeObject(ResultCode& result) {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ScriptObject* object = Core::NewObject(movie.Core());
    if (!object) return kResultFailed;
    // The holder has to take the object before Release gives back the creation reference, which
    // would otherwise be the last one.
    holder.WriteObject(object);
    object->Release();
    return kResultOk;
  });
}

ResultCode& ValueHandle::MakeArray(ResultCode& result) {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ScriptObject* object = Core::NewArray(movie.Core());
    if (!object) return kResultFailed;
    // As in MakeObject, the write comes before the release; the array replaces whatever value the
    // handle had.
    holder.WriteObject(object);
    object->Release();
    return kResultOk;
  });
}

ResultCode& ValueHandle::Call(ResultCode& result, const ValueHandle* arguments, u32 count) const {
  return Locked(result, [&](LoadedMovie& movie, ValueHolder& holder) {
    ScriptObject* function = nullptr;
    if (!holder.ReadObject(function) || !function) return kWrongType;
    // The arguments are all checked before the call, so one from another player means the function
    // does not run at all. The script runs inside the player's section.
    std::vector<const ValueHolder*> values(count);
    for (u32 i = 0; i < count; ++i) {
      if (MovieOf(arguments[i].m_Token) != &movie) return kResultOtherPlayer;
      values[i] = arguments[i].m_Holder;
    }
    ValueHolder answer(holder);
    return Core::CallMethod(movie.Core(), "", function, values.data(), count, &answer) ? kResultOk : kResultFailed;
  });
}

// out has to be a constructed holder and not this handle's own, since it is destroyed before the
// copy is made.
ResultCode& ValueHandle::CopyTo(ResultCode& result, ValueHolder& out) const {
  return Locked(result, [&](LoadedMovie&, ValueHolder& holder) {
    // A copy with the holder's own context: the target may not have one yet.
    out.~ValueHolder();
    new (&out) ValueHolder(holder);
    return kResultOk;
  });
}

// Borrowed and unlocked: the pointer is good while the caller stays in the player's section and
// this handle is neither assigned nor dropped.
const ValueHolder* ValueHandle::Holder() const { return MovieOf(m_Token) ? m_Holder : nullptr; }

LoadedMovie* ValueHandle::Movie() const { return MovieOf(m_Token); }

}  // namespace Wisp
