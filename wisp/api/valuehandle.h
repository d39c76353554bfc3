// The engine's grip on script values across frames. A ValueHandle owns a value holder that
// the loaded movie registers (and frees when it goes) and a reference to that movie's
// liveness token; an EngineObjectHandle keeps one script object alive for the host. Every
// operation takes the player lock through the lock record the handle keeps, then tests the
// token: once the movie is gone every operation answers -34 and touches nothing, so a handle
// used on another thread while the movie unloads never reaches a destroyed movie.
// Threads: any; the player lock serialises the work.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/api/playerhandle.h"
#include "wisp/port/resultcodes.h"
#include "wisp/runtime/counted.h"

namespace Wisp {

class LoadedMovie;
class ScriptObject;
class TextSink;
class ValueHolder;

// A script object held for the host: a host reference on the object and the movie's token.
class EngineObjectHandle {
 public:
  EngineObjectHandle() = default;
  EngineObjectHandle(const EngineObjectHandle& other);
  EngineObjectHandle& operator=(const EngineObjectHandle& other);
  ~EngineObjectHandle() { Reset(); }

  // The object while its movie exists, else null (the caller holds the player lock to use it).
  ScriptObject* Object() const;
  bool IsAlive() const;
  // Lets go of the object (under the player lock while its movie exists).
  void Reset();

 private:
  friend class ValueHandle;
  // Takes a host reference on the object (caller holds the lock of the movie).
  void Hold(ScriptObject* object, const IntrusivePtr<LivenessToken>& token, const IntrusivePtr<PlayerLock>& lock);

  ScriptObject* m_Object = nullptr;
  IntrusivePtr<LivenessToken> m_Token;
  IntrusivePtr<PlayerLock> m_Lock;
};

class ValueHandle {
 public:
  // Type codes of GetType: 0 undefined, 1 number, 2 boolean, 3 string, 4 plain object,
  // 5 Array, -1 anything else.
  // An undefined value registered with the player's loaded movie; without a movie the token
  // has a null target and the handle answers -34.
  explicit ValueHandle(PlayerHandle* player);
  // A copy of a value of the player's movie.
  ValueHandle(const ValueHolder& value, PlayerHandle* player);
  ValueHandle(const ValueHandle& other);
  // Takes the other's movie: the old holder leaves its movie's registry and a copy of the
  // other's value is registered with the other's movie.
  ValueHandle& operator=(const ValueHandle& other);
  ~ValueHandle();

  // -15 when the value has another type.
  ResultCode& GetNumber(ResultCode& result, double& out) const;
  ResultCode& GetBoolean(ResultCode& result, u8& out) const;
  // The value's text handed to the sink.
  ResultCode& GetText(ResultCode& result, TextSink& sink) const;
  ResultCode& GetType(ResultCode& result, s32& out) const;
  // A clip's script object (-15 for any other value) or any other object (-15 for a clip or
  // a value that is no object).
  ResultCode& GetDisplayObject(ResultCode& result, EngineObjectHandle& out) const;
  ResultCode& GetObject(ResultCode& result, EngineObjectHandle& out) const;
  ResultCode& SetNumber(ResultCode& result, double value);
  ResultCode& SetBoolean(ResultCode& result, u8 value);
  ResultCode& SetText(ResultCode& result, const char16_t* text);
  // The object the other handle holds: -35 for a handle of another movie, -1 when it holds
  // no object.
  ResultCode& SetObject(ResultCode& result, const ValueHandle& other);

  // Members and elements of the object the handle holds (a clip value reads its script
  // object); -15 when it holds no object. Member reads answer -12 when the member is absent
  // and -15 when it has another type; out takes a copy registered with the same movie.
  ResultCode& GetMember(ResultCode& result, const char* name, ValueHandle& out) const;
  ResultCode& GetMemberNumber(ResultCode& result, const char* name, double& out) const;
  ResultCode& GetMemberBoolean(ResultCode& result, const char* name, u8& out) const;
  ResultCode& GetMemberText(ResultCode& result, const char* name, TextSink& sink) const;
  // An object that is no Array (functions pass); an Array, a clip or any other value: -15.
  ResultCode& GetMemberObject(ResultCode& result, const char* name, ValueHandle& out) const;
  ResultCode& GetMemberArray(ResultCode& result, const char* name, ValueHandle& out) const;
  // 0, -1 when the object refused, -35 for a value of another movie.
  ResultCode& SetMember(ResultCode& result, const char* name, const ValueHandle& value);
  ResultCode& SetMemberNumber(ResultCode& result, const char* name, double value);
  // The array's "length"; an element below it (-12 past it); element stores (-1, -35).
  ResultCode& GetLength(ResultCode& result, u32& out) const;
  ResultCode& GetElement(ResultCode& result, u32 index, ValueHandle& out) const;
  ResultCode& SetElement(ResultCode& result, u32 index, const ValueHandle& value);
  // The names of the object's visible members, in the order the movie enumerates them.
  ResultCode& GetMemberNames(ResultCode& result, std::vector<std::string>& out) const;
  // The handle now holds a new plain object or Array of its movie (-1 when none was made).
  ResultCode& MakeObject(ResultCode& result);
  ResultCode& MakeArray(ResultCode& result);
  // Calls the function the handle holds with the values (each of this movie) and lets the
  // movie run what the call queued: 0 when a call was made, -1 when none, -35 for an
  // argument of another movie.
  ResultCode& Call(ResultCode& result, const ValueHandle* arguments, u32 count) const;
  // Copies the value into a holder of the same movie (the answer of a native call).
  ResultCode& CopyTo(ResultCode& result, ValueHolder& out) const;
  // The held value and its movie while the movie exists; for engine code that already holds
  // the player lock (null otherwise).
  const ValueHolder* Holder() const;
  LoadedMovie* Movie() const;

  // The movie's token and lock record (tests and the engine's own checks).
  const IntrusivePtr<LivenessToken>& Token() const { return m_Token; }

 private:
  // Runs work(movie, holder) under the lock while the movie exists; -34 otherwise.
  template <class Work>
  ResultCode& Locked(ResultCode& result, Work work) const;
  // Takes the player's movie token and registers a copy of the value (or undefined).
  void Bind(PlayerHandle* player, const ValueHolder* value);
  // Removes the holder from its movie (under its lock) and drops the token.
  void Drop();
  // out holds a registered copy of the fresh holder, which is freed (null: out is emptied).
  void Adopt(LoadedMovie& movie, ValueHolder* fresh, ValueHandle& out) const;
  // The member read into out with its own result; the typed checks follow.
  ResultCode ReadMember(LoadedMovie& movie, const ValueHolder& holder, const char* name, ValueHandle& out) const;

  ValueHolder* m_Holder = nullptr;
  IntrusivePtr<LivenessToken> m_Token;
  IntrusivePtr<PlayerLock> m_Lock;
};

}  // namespace Wisp
