#include "wisp/api/playerhandleimpl.h"

#include <new>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/platformobject.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

std::atomic<u32> PlayerHandleImpl::s_Serial{0};

PlayerHandleImpl::PlayerHandleImpl(PlayerHandle* owner)
    : m_Handle(owner),
      scriptHost(&DefaultScriptHost()),
      renderHost(&NullRenderHost::Instance()),
      soundHost(&DefaultSoundHost()),
      localization(&DefaultLocalization()),
      playback(this),
      serial(s_Serial.fetch_add(1, std::memory_order_relaxed) + 1),
      localeName(&m_HeapOwner) {
  if (void* memory = MemAlloc(nullptr, nullptr, sizeof(HandlePoolSet), 0, 0)) {
    m_Pools = new (memory) HandlePoolSet(&m_HeapOwner);
    m_HeapOwner.pools = m_Pools;
  }
  m_Lock.Reset(NewCounted<PlayerLock>());
  m_Token.Reset(LivenessToken::Create(this));
  ReadCapabilities();
}

PlayerHandleImpl::~PlayerHandleImpl() {
  Unload(0);
  if (LivenessToken* token = m_Token.Get()) token->Clear();
  pendingSource = nullptr;
  m_Token.ReleaseAtomic();
  localeName.Release();
  records.Clear();
  m_Lock.ReleaseAtomic();
  if (m_Pools) {
    m_HeapOwner.pools = nullptr;
    m_Pools->~HandlePoolSet();
    MemFree(m_Pools);
    m_Pools = nullptr;
  }
}

PlayerHandleImpl* PlayerHandleImpl::Create(PlayerHandle* owner) {
  void* memory = MemAlloc(nullptr, nullptr, sizeof(PlayerHandleImpl), 0, 0);
  if (!memory) return nullptr;
  PlayerHandleImpl* impl = new (memory) PlayerHandleImpl(owner);
  if (!impl->Valid()) {
    Destroy(impl);
    return nullptr;
  }
  return impl;
}

void PlayerHandleImpl::Destroy(PlayerHandleImpl* impl) {
  if (!impl) return;
  impl->~PlayerHandleImpl();
  MemFree(impl);
}

void PlayerHandleImpl::ReadCapabilities() {
  capabilities = renderHost->GetCapabilities();
  for (u32 kind = 0; kind < kFormatKinds; ++kind) formatSupported[kind] = renderHost->IsFormatSupported(kind);
}

ResultCode PlayerHandleImpl::Guard() const {
  if (pendingSource) return kResultSourceLoading;
  if (!movie) return kResultNoMovie;
  if (!playbackEnabled) return kResultPlaybackDisabled;
  return kResultOk;
}

ResultCode PlayerHandleImpl::LoadMovie(const void*, u32, u32, bool fromSource) {
  if (pendingSource && !fromSource) return kResultMovieLoaded;
  const ResultCode unloaded = Unload(1);
  if (unloaded != kResultOk) return unloaded;
  if (renderMode != 0 && !SupportsRenderModes()) return kResultFailed;
  // Reading and running a movie comes with the loaded movie; until then no load succeeds.
  return kResultNoMovie;
}

ResultCode PlayerHandleImpl::Tick(u32, u32, u32, u32) {
  if (pendingSource) {
    switch (pendingSource->Poll()) {
      case AsyncSource::kComplete:
        pendingSource = nullptr;
        return LoadMovie(nullptr, 0, 0, true);
      case AsyncSource::kFailed:
        pendingSource = nullptr;
        return kResultNoMovie;
      default:
        return kResultSourceLoading;
    }
  }
  if (!movie) return kResultNoMovie;
  if (!playbackEnabled) return kResultPlaybackDisabled;
  return kResultNoMovie;
}

ResultCode PlayerHandleImpl::Unload(u32 flag) {
  if (flag == 0) pendingSource = nullptr;
  // A loaded movie inside a call answers -1 here once movies load.
  movie = nullptr;
  return kResultOk;
}

ResultCode PlayerHandleImpl::SetRenderMode(u32 mode) {
  if (mode >= PlayerHandle::kRenderModeCount) return kResultBadArgument;
  if (mode != 0 && !SupportsRenderModes()) return kResultNotSupported;
  renderMode = mode;
  return kResultOk;
}

ResultCode PlayerHandleImpl::SetRenderHost(RenderHost* host) {
  if (movie) return kResultFailed;
  RenderHost* chosen = host ? host : &NullRenderHost::Instance();
  if (chosen != renderHost) {
    renderHost = chosen;
    ReadCapabilities();
  }
  return kResultOk;
}

bool PlayerHandleImpl::PrepareVertexBatch(VertexBatch& batch) {
  batch.owner = m_Handle;
  batch.used = 0;
  u32 count = batch.requested;
  if (void* host = renderHost->GetVertexMemory(count)) {
    if (!batch.hostProvided) MemFree(batch.memory);
    batch.memory = host;
    batch.hostProvided = true;
    batch.requested = batch.capacity = count;
    return true;
  }
  batch.requested = count;
  if (batch.hostProvided) {
    batch.memory = nullptr;
    batch.capacity = 0;
    batch.hostProvided = false;
  }
  if (batch.memory && batch.capacity == count) return true;
  MemFree(batch.memory);
  HeapOwner* owner = Owner();
  batch.memory = count ? MemAlloc(&owner, nullptr, count * VertexBatch::kVertexBytes, 0, 0) : nullptr;
  batch.capacity = batch.memory ? count : 0;
  return batch.memory != nullptr;
}

}  // namespace Wisp
