// The application shell's request dispatcher: made with the base services, updated once per
// frame with the services, drained at shutdown. Its provider resolver answers the providers
// registered here by key. Main thread; providers report completions from any thread.
#pragma once

#include "keel/core/types.h"

class AsyncRequest;
class RequestDispatcher;
class RequestProvider;

namespace shellrequests {

// Makes the dispatcher (nothing when one exists).
void Create();
// The dispatcher, or null before Create and after Drain.
RequestDispatcher* Get();
// The provider and information the resolver answers for a provider key; a null provider removes it.
void SetProvider(u32 providerKey, RequestProvider* provider, void* providerInfo);
// Queues a request on the dispatcher; the shell owns it from here and deletes it at the drain.
// Nothing without a dispatcher (the request is deleted).
void Add(AsyncRequest* request);
// The per-frame step (nothing without a dispatcher).
void Update();
// The dispatcher's frame count and its requests still queued (state 0); 0 without one.
u32 UpdatedFrames();
u32 QueuedCount();

struct DrainCounts {
  u32 removed = 0;    // still queued: taken out and deleted
  u32 cancelled = 0;  // done, cancelled, or withdrawn from their provider: deleted
  u32 kept = 0;       // in flight and not withdrawn: kept with the dispatcher for their completion
};
// Takes every request out of the dispatcher and deletes those no provider holds, then the
// dispatcher and the providers' table. When a provider kept a request, the dispatcher and
// that request stay for the rest of the process, so that its late completion lands safely.
DrainCounts Drain();

}  // namespace shellrequests
