/*
 * Keeps a player's state: the host interfaces and settings, the loaded movie, the pending source
 * and the memory pools. Loading replaces the movie as a whole: the old one is destroyed, the new
 * one is built and configured in a local pointer, and it becomes current just before its first two
 * zero-time ticks. Tick then drives it, or polls a pending source instead, while Guard tells
 * callers why a movie can't be used. LoadMovie and Unload refuse while the current movie is not
 * idle; the destructor destroys it regardless.
 */
#include "wisp/api/playerhandleimpl.h"

#include <new>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/port/platformobject.h"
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
  videoPlayers.StopAll();
  // A movie still inside a call goes with the record all the same.
  LoadedMovie::Destroy(movie);
  movie = nullptr;
  if (LivenessToken* token = m_Token.Get()) token->Clear();
  pendingSource = nullptr;
  m_Token.ReleaseAtomic();
  // Wrappers still held by the engine outlive the table; with the token cleared they no
  // longer look for their entries.
  wrappers.Clear();
  // localeName was built on m_HeapOwner, so it is released while the pools that owner points to
  // still exist; they go last for that reason.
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
  // A record whose construction fell short is torn down by the ordinary destructor, which
  // therefore has to accept null pools and a null lock or token.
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

ResultCode PlayerHandleImpl::LoadMovie(const void* data, u32 size, u32 flags, bool fromSource) {
  if (pendingSource && !fromSource) return kResultMovieLoaded;
  if (movie && !movie->Idle()) return kResultFailed;
  videoPlayers.StopAll();
  // The old movie goes before the new one is tried, so a load that fails later leaves no movie at
  // all.
  LoadedMovie::Destroy(movie);
  movie = nullptr;
  if (renderMode != 0 && !SupportsRenderModes()) return kResultFailed;
  // The frame size from the header: a null buffer or an unreadable header gives 0, 0.
  MovieHeader header;
  u32 width = 0, height = 0;
  if (data && Core::HostForward(static_cast<const u8*>(data), size, header) == 0) {
    // An xmax of 11000 gives 550. The mask keeps each size within its 16 bits of the packed word
    // passed to OnMovieSize, where 550 by 400 becomes 0x01900226.
    width = static_cast<u32>(header.xmax / 20) & 0xFFFF;
    height = static_cast<u32>(header.ymax / 20) & 0xFFFF;
  }
  m_Handle->OnMovieSize(width | height << 16);
  LoadedMovie* loaded = LoadedMovie::Create(this);
  if (!loaded) return kResultFailed;
  u16 viewWidth = 0, viewHeight = 0;
  // This overload returns the stored size as it is, so 0, 0 reaches SetRenderSurface without being
  // replaced by the movie's size.
  m_Handle->GetViewportSize(viewWidth, viewHeight);
  ResultCode result = loaded->CreateCore();
  if (result == kResultOk) result = loaded->LoadRoot(data, size, flags);
  if (result == kResultOk) {
    loaded->SetRenderMode(renderMode);
    loaded->SetHiddenClipsMode(playbackSetting);
    if (localeName.CStr() && *localeName.CStr()) result = loaded->SetLocaleName(localeName.CStr());
  }
  if (result == kResultOk) result = loaded->SetCoreScriptHost(coreScriptHost);
  if (result == kResultOk) result = loaded->SetRenderSurface(viewWidth, viewHeight, renderOptions, surfaceFlagA, surfaceFlagB);
  if (result != kResultOk) {
    LoadedMovie::Destroy(loaded);
    return result;
  }
  if (viewRect[0] < viewRect[2] && viewRect[1] < viewRect[3])
    loaded->SetViewRect(viewRect[0], viewRect[1], viewRect[2], viewRect[3]);
  movie = loaded;
  // The movie is current by now, so a failed tick is undone through Unload; its flag of 1 leaves
  // pendingSource alone.
  result = movie->TimedTick(0, false, 1);
  if (result < 0) {
    Unload(1);
    return result;
  }
  result = movie->TimedTick(0, false, 1);
  if (result < 0) {
    Unload(1);
    return result;
  }
  // Waiting for the next frame after a zero-time tick counts as a successful load.
  return result == kResultWaitingForFrame ? kResultOk : result;
}

ResultCode PlayerHandleImpl::Tick(u32 elapsedLow, u32 elapsedHigh, u32 mode, u32 count) {
  if (pendingSource) {
    switch (pendingSource->Poll()) {
      case AsyncSource::kComplete:
        // Cleared before the load, so Guard stops answering that a source is loading. The tick
        // that completes the source ends with the load, and its elapsed time isn't passed to the
        // movie.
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
  return movie->Advance(elapsedLow, elapsedHigh, mode, count);
}

ResultCode PlayerHandleImpl::Unload(u32 flag) {
  if (flag == 0) pendingSource = nullptr;
  if (movie && !movie->Idle()) return kResultFailed;
  videoPlayers.StopAll();
  LoadedMovie* gone = movie;
  // Detached first, so code that runs during Destroy finds no current movie in the record.
  movie = nullptr;
  LoadedMovie::Destroy(gone);
  return kResultOk;
}

void PlayerHandleImpl::ViewportRect(s16& x0, s16& y0, s16& x1, s16& y1) const {
  s16 x = 0, y = 0;
  u16 width = 0, height = 0;
  m_Handle->GetViewportOrigin(x, y);
  m_Handle->GetViewportSize(width, height);
  if (viewRect[0] < viewRect[2] && viewRect[1] < viewRect[3]) {
    // A non-empty view rectangle is relative to the viewport origin and replaces the viewport
    // size: origin 10, 20 with rectangle 5, 5, 105, 55 gives 15, 25 to 115, 75.
    x0 = static_cast<s16>(x + viewRect[0]);
    y0 = static_cast<s16>(y + viewRect[1]);
    x1 = static_cast<s16>(x + viewRect[2]);
    y1 = static_cast<s16>(y + viewRect[3]);
    return;
  }
  if (width == 0 && height == 0 && movie) {
    width = movie->Width();
    height = movie->Height();
  }
  x0 = x;
  y0 = y;
  x1 = static_cast<s16>(x + width);
  y1 = static_cast<s16>(y + height);
}

ResultCode PlayerHandleImpl::SetRenderMode(u32 mode) {
  if (mode >= PlayerHandle::kRenderModeCount) return kResultBadArgument;
  if (mode != 0 && !SupportsRenderModes()) return kResultNotSupported;
  renderMode = mode;
  if (movie) movie->SetRenderMode(mode);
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

IntrusivePtr<LivenessToken> PlayerHandleImpl::MovieToken() const {
  if (movie) return movie->Token();
  return IntrusivePtr<LivenessToken>(LivenessToken::Create(nullptr));
}

bool PlayerHandleImpl::PrepareVertexBatch(VertexBatch& batch) {
  batch.owner = m_Handle;
  batch.used = 0;
  u32 count = batch.requested;
  if (void* host = renderHost->GetVertexMemory(count)) {
    // Only a block the batch allocated itself is freed here; an earlier host block is merely
    // overwritten, because it did not come from MemAlloc in this method.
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
  // A request for 0 vertices ends here with no memory and returns false, as a failed allocation
  // does.
  return batch.memory != nullptr;
}

}  // namespace Wisp
