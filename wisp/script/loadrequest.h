// Load requests: every load a script asks for (a movie or image into a level or clip,
// variables into a clip, data into an object, a clip-loader load) becomes one request with
// its URL, data, method and target, and optionally the clip-loader listener record. When
// data arrives the request gets a loader clip, a movie root that receives the bytes; at the
// end the loader clip either becomes the loaded level or clip, or delivers its text to the
// target and is destroyed. The player keeps its requests in a list; ids rise with each
// request, so of two loads into one clip only the newer binds. Used under the player's lock.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/url.h"
#include "wisp/core/value.h"

namespace Wisp {

class MovieClip;
class Player;
class ScriptObject;
class SecurityScope;
struct ScriptObjectHandle;

// What a clip loader gives its request: the target path it was started for, its listener
// object (one host count), the target level, and whether the load started and completed.
struct LoaderListener {
  std::string path;
  ScriptObject* listener = nullptr;
  s32 level = -1;
  bool started = false;
  bool completed = false;

  // Takes a host count of the listener.
  static LoaderListener* Create(const char* path, ScriptObject* listener, s32 level);
  static void Free(LoaderListener* record);
};

class LoadRequest {
 public:
  enum Bits : u8 { kFinished = 0x1, kGivenUp = 0x2 };
  enum RequestFlags : u16 { kVariablesLoad = 0x20, kObjectTarget = 0x80, kLevelTarget = 0x100 };
  enum Event : u32 { kEventStart = 0, kEventComplete = 1, kEventProgress = 2, kEventError = 3 };
  // The host's answer when no transfer could be started.
  static constexpr s32 kNotStarted = -1;

  // Takes the next id of the player's list and goes to its head.
  explicit LoadRequest(Player* player);
  virtual ~LoadRequest();
  LoadRequest(const LoadRequest&) = delete;
  LoadRequest& operator=(const LoadRequest&) = delete;
  // The request as a clip-loader request.
  virtual LoadRequest* AsClipLoader() { return this; }

  // The URL, the data (length 0: a NUL-terminated text; copied), the method, the listener
  // record (taken over), the target (a level number or clip path value, or an object with
  // request flag 0x80), the caller value and the listener's scope (counted).
  void Setup(const Url& url, const char* data, u32 length, const char* method, LoaderListener* listener,
             const Value& target, u16 requestFlags, const Value& caller, SecurityScope* holder);
  // Makes or finds the loader clip for the target; null for a given-up request, a target
  // that names no clip, or a clip already bound to a newer request.
  MovieClip* BindLoaderClip();
  // The target object (undefined when it is gone) or a copy of the stored value.
  void GetTarget(Value& out) const;
  bool TargetsLevelZero() const;
  // Status 0 or 200..299.
  bool IsHttpSuccess() const { return m_Status == 0 || (m_Status >= 200 && m_Status <= 299); }
  // 0 when finished; with started set the player's started step runs, else the host is
  // asked to start the transfer (its answer kept and returned).
  s32 Start(bool started);
  // A whole buffer: straight into the loader clip when direct, else kept for the player's
  // end-of-load step. Mode 10 gives the request a block of new[] (freed when refused).
  bool DeliverBuffer(const u8* data, u32 length, u32 mode, bool direct);
  // Hand the request to the player's completion or cancellation (as queued records).
  void Complete(s32 status);
  void Cancel();
  void MarkStarted() { m_Started = true; }
  // Tells the host once that the transfer is over.
  void EndTransfer();
  void FreeData();
  // Ends the request for good: the loader clip that was not handed over goes.
  void Finish();
  // "onHttpStatus" on a data-loading target object (not for local URLs or clip loaders).
  void SendHttpStatus();
  void SendLoaderEvent(u32 kind);
  ScriptObject* FindListenerByPath(const char* path) const;
  ScriptObject* FindListenerByLevel(s32 level) const;
  bool ListenerStarted() const { return m_Listener && m_Listener->started; }

  // The loader clip hands its movie over (it is no longer the request's to destroy).
  MovieClip* TakeLoaderClip();
  // The clip is going: the request no longer points at it.
  void ForgetClip(const MovieClip* clip) {
    if (m_LoaderClip == clip && !m_OwnsLoaderClip) m_LoaderClip = nullptr;
  }

  LoadRequest* next = nullptr;
  u32 Id() const { return m_Id; }
  u8 Bits() const { return m_Bits; }
  bool IsFinished() const { return m_Bits & kFinished; }
  bool OwnsLoaderClip() const { return m_OwnsLoaderClip; }
  u32 busy = 0;
  Player* Owner() const { return m_Player; }
  const Url& GetUrl() const { return m_Url; }
  MovieClip* LoaderClip() const { return m_LoaderClip; }
  const std::string& Data() const { return m_Data; }
  const std::string& Method() const { return m_Method; }
  const std::string& Received() const { return m_Received; }
  u16 RequestFlags() const { return m_RequestFlags; }
  s32 Status() const { return m_Status; }
  void SetStatus(s32 status) { m_Status = status; }
  LoaderListener* Listener() const { return m_Listener; }
  // The listener record leaves the request (for the loaded clip's onLoadInit).
  LoaderListener* TakeListener();
  SecurityScope* Holder() const { return m_Holder; }
  bool Cancelled() const { return m_Cancelled; }
  // Whether a buffer went straight into the loader clip (DeliverBuffer with the flag).
  bool LoadedIntoClip() const { return m_LoadedIntoClip; }
  bool Started() const { return m_Started; }
  bool HostTold() const { return m_HostTold; }
  s32 HostResult() const { return m_HostResult; }
  bool FinishedEventSent() const { return m_FinishedEventSent; }
  std::vector<std::string> headerNames;
  std::vector<std::string> headerValues;

 private:
  Player* m_Player;
  u32 m_Id;
  u8 m_Bits = 0;
  Url m_Url;
  MovieClip* m_LoaderClip = nullptr;
  bool m_OwnsLoaderClip = false;
  std::string m_Data;
  std::string m_Method;
  std::string m_Received;  // the bytes delivered for the end-of-load step
  ScriptObjectHandle* m_Object = nullptr;  // a script-object target
  Value m_Target;                    // a level number or clip path
  Value m_Caller;
  SecurityScope* m_Holder = nullptr;
  LoaderListener* m_Listener = nullptr;
  u16 m_RequestFlags = 0;
  s32 m_Status = 0;
  bool m_FinishedEventSent = false;
  s32 m_HostResult = 0;
  bool m_Cancelled = false;
  bool m_LoadedIntoClip = false;
  bool m_HostTold = false;
  bool m_Started = false;
};

// The player's requests, newest first.
class LoadRequestList {
 public:
  LoadRequestList() = default;
  ~LoadRequestList();
  LoadRequestList(const LoadRequestList&) = delete;
  LoadRequestList& operator=(const LoadRequestList&) = delete;

  u32 NextId() { return ++m_Issued; }
  void Push(LoadRequest* request) {
    request->next = m_Head;
    m_Head = request;
  }
  // Unlinks without deleting.
  void Unlink(LoadRequest* request);
  LoadRequest* FindActive(u32 id) const;
  LoadRequest* FindFinished(u32 id) const;
  u32 CountActive() const;
  // Finishes every unfinished request not aimed at level 0 (level 0 is being replaced).
  void CancelAllButLevelZero();
  // Every request finished (busy 0), then purged.
  void FinishAll();
  // Unlinks, finishes and deletes each finished request that is not busy.
  void Purge();
  // Finishes the requests whose loader clip is the clip. For a clip that is emptied but
  // stays, the request it now loads for (its loader id) and requests that own the clip (its
  // bytes are theirs to hand over or destroy) go on.
  void FinishForClip(const MovieClip* clip, bool emptied = false);
  LoadRequest* Head() const { return m_Head; }
  u32 Issued() const { return m_Issued; }

 private:
  LoadRequest* m_Head = nullptr;
  u32 m_Issued = 0;
};

// The pending request a clip is loading for (its loader clip or its target), or null.
LoadRequest* FindLoadRequest(Player* player, const MovieClip* clip);

}  // namespace Wisp
