// The implementation record of a player handle: the host interfaces, the settings that
// must be fixed before a movie is loaded, the per-handle pool set, the loaded movie and the
// guard answers of the API when no movie can take a call. Allocated from the player heap
// without an owner; every allocation made for the player names the record's heap owner.
// Threads: every member is used under the handle's player lock.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/videoplayers.h"
#include "wisp/port/resultcodes.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class AsyncSource;
class LoadedMovie;
class MediaHost;

// The engine's blocks (of the player heap) pushed while a movie runs, each with its owner.
// The stack frees every block it still holds, the last first, when it is emptied or goes.
class EngineRecordStack {
 public:
  static constexpr u32 kCapacity = 32;
  EngineRecordStack() = default;
  EngineRecordStack(const EngineRecordStack&) = delete;
  EngineRecordStack& operator=(const EngineRecordStack&) = delete;
  ~EngineRecordStack() { Clear(); }
  // False on a full stack (the block stays the caller's).
  bool Push(void* block, void* owner = nullptr) {
    if (m_Count >= kCapacity) return false;
    m_Entries[m_Count++] = {block, owner};
    return true;
  }
  // The last block, handed back to the caller (the stack no longer frees it); null when empty.
  void* Pop() { return m_Count ? m_Entries[--m_Count].block : nullptr; }
  void* TopOwner() const { return m_Count ? m_Entries[m_Count - 1].owner : nullptr; }
  u32 Count() const { return m_Count; }
  void Clear() {
    while (m_Count) MemFree(m_Entries[--m_Count].block);
  }

 private:
  struct Entry {
    void* block;
    void* owner;
  };
  Entry m_Entries[kCapacity] = {};
  u32 m_Count = 0;
};

// Memory for a batch of 20-byte vertices: the render host's when it hands some out
// (never freed by the player), else the player's own block.
struct VertexBatch {
  static constexpr u32 kVertexBytes = 20;
  PlayerHandle* owner = nullptr;
  u32 used = 0;
  u32 requested = 0;
  u32 capacity = 0;
  void* memory = nullptr;
  bool hostProvided = false;
};

class PlayerHandleImpl {
 public:
  static constexpr u32 kDefaultBufferSize = 0x40000;
  static constexpr u32 kDefaultHostBufferThreshold = 12;
  static constexpr u32 kRenderOptionWord = 8192;
  static constexpr u32 kFormatKinds = 4;

  // The record of the handle (its owner); reads the render host's capabilities.
  explicit PlayerHandleImpl(PlayerHandle* owner);
  ~PlayerHandleImpl();
  PlayerHandleImpl(const PlayerHandleImpl&) = delete;
  PlayerHandleImpl& operator=(const PlayerHandleImpl&) = delete;
  // Made in the player heap without an owner; null on no memory or when a part failed.
  static PlayerHandleImpl* Create(PlayerHandle* owner);
  static void Destroy(PlayerHandleImpl* impl);

  // 8 while a movie source is pending, -11 without a loaded movie, -31 while playback
  // is disabled; 0 when the movie may take the call.
  ResultCode Guard() const;
  ResultCode LoadMovie(const void* data, u32 size, u32 flags, bool fromSource);
  ResultCode Tick(u32 elapsedLow, u32 elapsedHigh, u32 mode, u32 count);
  ResultCode Unload(u32 flag);
  ResultCode SetRenderMode(u32 mode);
  ResultCode SetRenderHost(RenderHost* host);
  // The viewport in the host's pixels: the origin plus the view rectangle when that is set,
  // else the origin to the origin plus the viewport size (0, 0: the loaded movie's size).
  void ViewportRect(s16& x0, s16& y0, s16& x1, s16& y1) const;
  // Format kind 2 or 3 supported: what a non-zero render mode needs.
  bool SupportsRenderModes() const { return formatSupported[2] || formatSupported[3]; }
  // Asks the render host for memory for the batch's requested count (see VertexBatch).
  bool PrepareVertexBatch(VertexBatch& batch);
  // The loaded movie's liveness token, or a new token with a null target without a movie.
  IntrusivePtr<LivenessToken> MovieToken() const;

  HeapOwner* Owner() { return &m_HeapOwner; }
  PlayerHandle* Handle() const { return m_Handle; }
  bool Valid() const { return m_Lock && m_Token && m_Pools; }

  PlayerHandle* m_Handle;
  HeapOwner m_HeapOwner;
  HandlePoolSet* m_Pools = nullptr;
  IntrusivePtr<PlayerLock> m_Lock;
  EngineRecordStack records;
  LoadedMovie* movie = nullptr;
  ScriptHost* scriptHost;
  RenderHost* renderHost;
  SoundHost* soundHost;
  MediaHost* mediaHost = nullptr;  // shows the host videos of video containers; not owned
  LocalizationHandler* localization;
  PlaybackControl playback;
  u32 serial;
  bool hostFormat = false;
  bool hostBuffers = false;
  u32 hostBufferThreshold = kDefaultHostBufferThreshold;
  u32 renderOptions = kRenderOptionWord;
  bool surfaceFlagA = true;
  bool surfaceFlagB = true;
  u32 bufferSize[2] = {kDefaultBufferSize, kDefaultBufferSize};
  u32 resourceBytes = 0;
  u32 bitmapBytes = 0;
  u32 renderMode = 0;
  u8 movieOption = 0;      // the host's movie option byte (kept for the movie; no use inside yet)
  u32 extraParameter = 0;  // the host's extra word for the movie (kept; no use inside yet)
  u32 playbackSetting = 1;
  void* coreScriptHost = nullptr;
  bool formatSupported[kFormatKinds] = {};
  s32 capabilities = 0;
  bool playbackEnabled = true;
  SharedString localeName;
  IntrusivePtr<LivenessToken> m_Token;
  s16 viewRect[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 from the origin; empty unless set
  AsyncSource* pendingSource = nullptr;  // the host source of the next movie, while it loads
  HostWrapperTable wrappers;             // the named host wrappers of display objects
  VideoPlayerList videoPlayers;          // the engine's video players, stopped when the movie goes

  // Serials handed out so far in the process.
  static u32 SerialCount() { return s_Serial.load(std::memory_order_relaxed); }

 private:
  void ReadCapabilities();
  static std::atomic<u32> s_Serial;
};

}  // namespace Wisp
