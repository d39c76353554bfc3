// The host's handle to one UI player and, through it, to the movie the player has loaded.
// Every operation takes the player lock, checks that the handle has its implementation
// record, forwards to it and leaves the lock on every path; a handle made while the player
// system was down has no record and answers -13 (its getters give null, 0, false or "").
// Operations with a code write it through their first parameter and return it.
// MovieHandle is the handle seen through its viewport queries, ScriptCallHandle through
// its script calls. Threads: any; one handle's operations are serialised by its lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/port/resultcodes.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/criticalsection.h"
#include "wisp/wisprenderhost.h"

class RX3_Texture;
class RX3_WispVertexHeap;
class RX3_WispPlacement;

namespace Wisp {

class ExtensionClassTable;
class LocalizationHandler;
class PlaybackControl;
class PlayerHandleImpl;
class RenderHost;
class ScriptHost;
class SoundHost;
class MediaHost;
class TextSink;

// The counted lock record of one player: the handle and everything that must still lock
// the player after the implementation record has gone hold a reference.
class PlayerLock : public CountedObject {
 public:
  PlayerLock();
  ~PlayerLock() override;
  CriticalSection section;
  // Lock records alive in the process (tests watch the last reference free it).
  static s32 LiveCount();
};

// The viewport of the handle's movie in the movie's target. The stored values are the
// handle's own, readable without a record (the renderer's host reads them).
class MovieHandle {
 public:
  // Always 0 with a record (-13 without); the stored origin in both cases.
  ResultCode& GetViewportOrigin(ResultCode& result, s16& x, s16& y) const;
  // The stored size; both 0 with a loaded movie gives the movie's own size.
  ResultCode& GetViewportSize(ResultCode& result, u16& width, u16& height) const;
  // The stored size without a code (the renderer's host).
  void GetViewportSize(u16& width, u16& height) const {
    width = m_Width;
    height = m_Height;
  }
  void GetViewportOrigin(s16& x, s16& y) const {
    x = m_X;
    y = m_Y;
  }
  // Sets the stored rectangle directly (host side, no checks).
  void SetViewport(s16 x, s16 y, u16 width, u16 height) {
    m_X = x;
    m_Y = y;
    m_Width = width;
    m_Height = height;
  }

 protected:
  s16 m_X = 0, m_Y = 0;
  u16 m_Width = 0, m_Height = 0;
};

class ScriptCallHandle {
 public:
  virtual ~ScriptCallHandle() = default;
  // Guarded script call: -12 for a null name, more than 63 arguments or a null argument.
  virtual ResultCode& CallFunction(ResultCode& result, const char16_t* name, u32 argumentCount,
                                   const char16_t* const* arguments) = 0;
};

class PlayerHandle : public ScriptCallHandle, public MovieHandle {
 public:
  // Flags word read by the renderer's host.
  static constexpr u32 kOwnTarget = 0x1;       // drawn into its own colour target
  static constexpr u32 kForceSmoothing = 0x4;  // bitmaps are always smoothed
  static constexpr u32 kMaxCallArguments = 63;
  static constexpr u32 kRenderModeCount = 8;

  // Makes the implementation record when the player system is initialised.
  PlayerHandle();
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;
  // Holds its own reference to the lock record while it destroys the record under the lock.
  ~PlayerHandle() override;

  // Host callbacks. The defaults do nothing but what each says.
  virtual const char16_t* GetText();  // "" with a record, null without
  // The movie's new frame interval.
  virtual void OnFrameInterval(u64 microseconds);
  // A new movie's stage size in pixels: width in the low 16 bits, height in the high.
  virtual void OnMovieSize(u32 size);
  // A movie subscribed to, or unsubscribed from, a named host event.
  virtual void OnEventSubscribed(const char16_t* name);
  virtual void OnEventUnsubscribed(const char16_t* name);
  // The platform's feature bits the movie's scripts see (Player::PlatformFeature: bit 4 a
  // mouse, which dragging needs); the default declares none.
  virtual u32 PlatformFeatures() const { return 0; }
  // The name under which a requested URL is loaded: the default passes it on unchanged.
  virtual ResultCode& ResolveUrl(ResultCode& result, u32 kind, const char16_t* url, TextSink& sink);
  // How the named resource is loaded: the default stores the kind as the load mode.
  virtual ResultCode& ResolveLoad(ResultCode& result, u32 kind, const char16_t* url, const char16_t* name,
                                  u32& loadMode);
  // The movie's colour target for the renderer's host; null when none can be made.
  virtual RX3_Texture* GetColorTarget() { return colorTarget; }

  ResultCode& LoadMovie(ResultCode& result, const void* data, u32 size, u32 flags);
  // The per-frame tick (elapsed microseconds as low and high words, mode, count).
  ResultCode& LoadMovieFromSource(ResultCode& result, u32 elapsedLow, u32 elapsedHigh, u32 mode, u32 count);
  ResultCode& Update(ResultCode& result);
  ResultCode& UnloadMovie(ResultCode& result);
  ResultCode& SendKeyEvent(ResultCode& result, u32 keyCode, bool pressed, u32 modifiers);
  ResultCode& SendMouseEvent(ResultCode& result, s16 x, s16 y, u32 eventKind, u32 data, u32 button, u32 clickCount);
  ResultCode& CallFunction(ResultCode& result, const char16_t* name, u32 argumentCount,
                           const char16_t* const* arguments) override;
  ResultCode& FlushRenderCache(ResultCode& result, u32 level);
  ResultCode& GetBackgroundColor(ResultCode& result, u8 (&colour)[4]);
  ResultCode& SetViewportSize(ResultCode& result, u16 width, u16 height);
  ResultCode& SetBufferSize(ResultCode& result, u32 index, u32 size);
  u32 GetBufferSize(u32 index) const;
  ResultCode& SetHostBuffers(ResultCode& result, bool on);
  bool GetHostBuffers() const;
  ResultCode& SetHostBufferThreshold(ResultCode& result, u32 count);
  u32 GetHostBufferThreshold() const;
  ResultCode& SetHostFormatFlag(ResultCode& result, bool on);
  ResultCode& SetRenderMode(ResultCode& result, u32 mode);
  // The host's movie option byte and extra word for its movie, kept by the player.
  ResultCode& SetMovieOption(ResultCode& result, u8 option);
  u8 GetMovieOption() const;
  ResultCode& SetExtraParameter(ResultCode& result, u32 parameter);
  u32 GetExtraParameter() const;
  ResultCode& SetRenderHost(ResultCode& result, RenderHost* host);
  RenderHost* GetRenderHost() const;
  ResultCode& SetScriptHost(ResultCode& result, ScriptHost* host);
  ResultCode& SetLocalizationHandler(ResultCode& result, LocalizationHandler* handler);
  LocalizationHandler* GetLocalizationHandler() const;
  SoundHost* GetSoundHost() const;
  // The host that shows host videos (null: none; not owned).
  ResultCode& SetMediaHost(ResultCode& result, MediaHost* host);
  MediaHost* GetMediaHost() const;
  ResultCode& SetLocaleName(ResultCode& result, const char* name);
  // The locale name; "" without a record. Valid until the next SetLocaleName.
  const char* GetLocaleName() const;
  PlaybackControl* GetPlaybackControl() const;

  // Text lookup and host sound on this handle's behalf: the current handler (or sound host)
  // gets this handle as its owner word for the call only; its code is not passed back.
  void LookupText(const char16_t* key, u32 argumentCount, const char16_t* const* arguments, TextSink& sink);
  void PlayHostSound(void* sound, u32 repeatCount, double startPosition);

  // The host's extension classes for the movies loaded from now on (null: none; not owned).
  void SetExtensionClasses(ExtensionClassTable* table) { m_ExtensionClasses = table; }
  ExtensionClassTable* ExtensionClasses() const { return m_ExtensionClasses; }

  PlayerHandleImpl* Impl() const { return m_Impl; }
  // A counted reference to the lock record (empty without a record).
  IntrusivePtr<PlayerLock> LockRecord() const { return m_Lock; }

  // The stored background the renderer's host clears with.
  void GetBackgroundColor(Color& colour) const { colour = m_Background; }
  void SetBackgroundColor(const Color& colour) { m_Background = colour; }

  // Fields the renderer's host reads and writes.
  u32 flags = 0;
  RX3_WispPlacement* placement = nullptr;  // the surface a placed movie is drawn onto
  RX3_Texture* colorTarget = nullptr;
  RX3_WispVertexHeap* vertexHeap = nullptr;  // present while hardware buffers are on
  u32 frameStamp = 0;                        // written by the host's BeginMovie
  u32 movieIndex = 0;

 private:
  friend class MovieHandle;
  friend class PlaybackControl;
  PlayerHandleImpl* m_Impl = nullptr;
  IntrusivePtr<PlayerLock> m_Lock;
  Color m_Background = {0, 0, 0, 0};
  ExtensionClassTable* m_ExtensionClasses = nullptr;
};

// Play, pause and the playback setting of a handle's record.
class PlaybackControl {
 public:
  explicit PlaybackControl(PlayerHandleImpl* impl) : m_Impl(impl) {}
  // -1 without a movie; otherwise the zero-time tick's code after starting.
  ResultCode& Play(ResultCode& result);
  // The playback setting the next load passes to the movie; 0.
  ResultCode& SetFlag(ResultCode& result, u32 setting);
  ResultCode& Pause(ResultCode& result);
  // The control handed out by a handle without a record: -13 to everything.
  static PlaybackControl& Empty();

 private:
  PlayerHandleImpl* m_Impl;
};

}  // namespace Wisp
