// The shell's request dispatcher and the requests queued on it.
#include "engine/app/shellrequests.h"

#include <map>
#include <vector>

#include "engine/base/task/requestdispatcher.h"

namespace shellrequests {

namespace {

class Resolver : public ProviderResolver {
 public:
  // An unknown key returns false and leaves both outputs untouched.
  bool Resolve(u32 providerKey, RequestProvider** provider, void** providerInfo) override {
    auto it = providers.find(providerKey);
    if (it == providers.end()) return false;
    *provider = it->second.provider;
    *providerInfo = it->second.info;
    return true;
  }

  struct Entry {
    RequestProvider* provider;
    void* info;
  };
  std::map<u32, Entry> providers;
};

Resolver g_Resolver;
RequestDispatcher* g_Dispatcher = nullptr;
// Finished requests stay listed until Drain, so the list grows with each Add and QueuedCount has
// to filter by state.
std::vector<AsyncRequest*> g_Requests;
// Dispatchers whose providers kept requests at the drain, with those requests.
std::vector<RequestDispatcher*> g_KeptDispatchers;
std::vector<AsyncRequest*> g_KeptRequests;

}  // namespace

void Create() {
  // The resolver is a static object, so its address stays valid even for a dispatcher that Drain
  // keeps.
  if (!g_Dispatcher) g_Dispatcher = new RequestDispatcher(&g_Resolver);
}

RequestDispatcher* Get() { return g_Dispatcher; }

void SetProvider(u32 providerKey, RequestProvider* provider, void* providerInfo) {
  if (provider)
    g_Resolver.providers[providerKey] = {provider, providerInfo};
  else
    g_Resolver.providers.erase(providerKey);
}

void Add(AsyncRequest* request) {
  if (!g_Dispatcher) {
    // Ownership has passed already, so the caller must not use the pointer after Add.
    delete request;
    return;
  }
  g_Requests.push_back(request);
  g_Dispatcher->Add(request);
}

void Update() {
  if (g_Dispatcher) g_Dispatcher->Update();
}

u32 UpdatedFrames() { return g_Dispatcher ? g_Dispatcher->GetFrame() : 0; }

u32 QueuedCount() {
  u32 queued = 0;
  for (AsyncRequest* request : g_Requests) queued += request->state == AsyncRequest::STATE_QUEUED ? 1 : 0;
  return queued;
}

DrainCounts Drain() {
  DrainCounts counts;
  if (!g_Dispatcher) return counts;
  for (AsyncRequest* request : g_Requests) {
    // Remove comes before the state test because it may withdraw a request from its provider and
    // so change the state. One queued, one finished and one in-flight request that is not
    // withdrawn give removed 1, cancelled 1 and kept 1; the last must not be deleted, as its
    // provider may still complete it.
    if (g_Dispatcher->Remove(request)) {
      ++counts.removed;
      delete request;
    } else if (request->state == AsyncRequest::STATE_IN_FLIGHT) {
      ++counts.kept;
      g_KeptRequests.push_back(request);
    } else {
      ++counts.cancelled;
      delete request;
    }
  }
  g_Requests.clear();
  // A kept request's provider still holds a completion slot naming the dispatcher.
  if (counts.kept == 0)
    delete g_Dispatcher;
  else
    g_KeptDispatchers.push_back(g_Dispatcher);
  // Cleared on both paths, so that a later Create makes a new dispatcher and Add stops queueing.
  g_Dispatcher = nullptr;
  g_Resolver.providers.clear();
  return counts;
}

}  // namespace shellrequests
