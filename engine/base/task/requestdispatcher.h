// The request dispatcher: prioritised queues of asynchronous requests, handed to
// the provider their key names when their channel grants capacity; completions
// reported from any thread are collected at the next Update; a request that
// keeps failing to get capacity has lower-priority requests evicted.
#pragma once

#include <map>

#include "engine/base/containers/array.h"
#include "keel/thread/criticalsection.h"

class RequestDispatcher;
class AsyncRequest;

// What a provider is given with a request.
struct RequestDescriptor {
  void* completionSlot;
  void* providerInfo;
  f64 timeOut;  // 10.0
  u32 dataSize;
  u32 reserved;  // 0
  s32 option;    // -1
  void (*complete)(void* completionSlot);
};

class RequestProvider {
 public:
  virtual ~RequestProvider() = default;
  virtual bool Start(const RequestDescriptor& descriptor, const void* data) = 0;
  virtual void ReleaseData(const void* data) = 0;
  // Takes back a request in flight; false when it cannot.
  virtual bool Withdraw(const void* data) = 0;
};

class ProviderResolver {
 public:
  virtual ~ProviderResolver() = default;
  virtual bool Resolve(u32 providerKey, RequestProvider** provider, void** providerInfo) = 0;
};

// Grants capacity to requests of its keys.
class RequestChannel {
 public:
  virtual ~RequestChannel() = default;
  // A capacity handle, or null when there is no capacity.
  virtual void* Acquire(u32 channelKey, f32 priority) = 0;
  virtual void Release(void* handle) = 0;
  // Fills the dispatcher's victim list (RequestDispatcher::AddVictim) with requests to evict.
  virtual void FindVictims(u32 channelKey, f32 priority, u32 count, RequestDispatcher* dispatcher) = 0;
};

class AsyncRequest {
 public:
  enum State : u32 { STATE_QUEUED = 0, STATE_DONE = 1, STATE_IN_FLIGHT = 2, STATE_CANCELLED = 3 };

  virtual ~AsyncRequest() = default;
  virtual RequestChannel* GetChannel() = 0;
  virtual u32 GetChannelKey() = 0;
  virtual void GetData(const void** data, u32* size) = 0;
  virtual void OnComplete() {}
  virtual void OnCancel() {}
  virtual u32 GetDependencyCount() { return 0; }
  virtual AsyncRequest* GetDependency(u32) { return nullptr; }

  void* capacityHandle = nullptr;
  f32 priority = 0.0f;
  u32 providerKey = 0;
  Array<AsyncRequest*> children;
  u32 enabled = 1;  // 0: never issued
  u32 failureCount = 0;
  u32 lastFailureFrame = 0;  // 0: none
  u32 state = STATE_QUEUED;
};

class RequestDispatcher {
 public:
  explicit RequestDispatcher(ProviderResolver* resolver);
  ~RequestDispatcher();
  RequestDispatcher(const RequestDispatcher&) = delete;
  RequestDispatcher& operator=(const RequestDispatcher&) = delete;

  // Queues a request under its channel key.
  void Add(AsyncRequest* request);
  // A queued request is taken out (true; the caller deletes it); any other is cancelled (false).
  bool Remove(AsyncRequest* request);
  void Update();
  void AddVictim(AsyncRequest* request) { m_Victims.Append(request); }
  u32 GetFrame() const { return m_Frame; }

  static f32 EffectivePriority(AsyncRequest* request);
  // The completion routine handed to providers; any thread.
  static void OnRequestDone(void* slot);

 private:
  bool Issue(AsyncRequest* request, f32 effectivePriority);
  bool StartRequest(AsyncRequest* request);
  void Cancel(AsyncRequest* request);

  Array<AsyncRequest*> m_Victims;
  std::map<u32, Array<AsyncRequest*>> m_Queues;
  Keel::CriticalSection m_CompletionMutex;
  Array<AsyncRequest*> m_Completed;
  u32 m_Frame = 0;
  ProviderResolver* m_Resolver;
};

// Counts of the process-wide completion slot pool (tests).
u32 CompletionSlotBlockCount();
