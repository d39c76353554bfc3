// The record that exists while one movie is loaded into a player handle. It owns the player
// core of that movie, keeps the movie's clock, and is the one way the handle, the engine's
// extension code and the porting layer reach the core. Every entry that reaches the core
// counts the call depth, calls the core, and lets a result code the host side stored during
// the call (the pending result) override the core's answer when negative; the pending result
// is cleared when the depth falls back to 0. Host objects the core gives up wait in the movie
// host's deferred lists and are released at the next frame update, unless they are given up
// inside the frame update, the render-cache flush or the destruction (released at once).
// Threads: under the handle's player lock; nesting only on one thread through callbacks.
#pragma once

#include <new>
#include <vector>

#include "keel/core/types.h"
#include "wisp/api/movietweens.h"
#include "wisp/api/tweenmanager.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostresource.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/resultcodes.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class ExtensionClassTable;
class FixedPool;
class HostObjectWrapper;
class MovieLoadJob;
class PlayerHandleImpl;

class LoadedMovie : public CoreHost, public LoadTarget {
 public:
  static constexpr u32 kCoreOptions = 0x511;
  static constexpr u32 kMaxSurfaceSide = 2880;
  static constexpr u32 kMaxCallArguments = 63;

  // A record of the player heap for the handle implementation (T: this class or a host
  // variant of it); null on no memory.
  template <class T = LoadedMovie>
  static T* Create(PlayerHandleImpl* owner) {
    void* memory = Allocate(owner, sizeof(T));
    return memory ? new (memory) T(owner) : nullptr;
  }
  // The destruction steps: the deferred releases flushed, a last zero-time tick, the core
  // shut down; then the record is freed.
  static void Destroy(LoadedMovie* movie);

  explicit LoadedMovie(PlayerHandleImpl* owner);
  ~LoadedMovie() override;
  LoadedMovie(const LoadedMovie&) = delete;
  LoadedMovie& operator=(const LoadedMovie&) = delete;

  // The core with options 0x511 and the engine's sound type; -1 when it cannot be made.
  ResultCode CreateCore();
  // -12 for null data, -1 when the core refused it; reads the movie size on success.
  ResultCode LoadRoot(const void* data, u32 size, u32 flag);
  void SetRenderMode(u32 mode);
  ResultCode SetHiddenClipsMode(u32 mode);
  ResultCode SetLocaleName(const char* name);
  ResultCode SetCoreScriptHost(void* host);
  // 0, 0 takes the movie's size; a side above 2880 takes that side of the movie.
  ResultCode SetRenderSurface(u16 width, u16 height, u32 optionWord, bool flagA, bool flagB);
  // Adds the time to the clock, advances the core and then the tweens: 0 ran, 4 busy, 5 no frame yet,
  // 6 waiting, -1 otherwise; a pending -30 also disables the handle's playback.
  ResultCode TimedTick(u64 microseconds, bool untimed, u32 steps);
  // The per-frame tick of the handle: mode 2 untimed, mode 1 with a count of steps.
  ResultCode Advance(u32 elapsedLow, u32 elapsedHigh, u32 mode, u32 count);
  // Draws the current frame inside the release-at-once scope.
  ResultCode FrameUpdate();
  ResultCode FlushRenderCache(u32 level);
  // Code 1..255 (else -12); pressed 1 down, 0 up; modifiers in the key record's bits.
  ResultCode KeyEvent(u32 code, u32 pressed, u32 modifiers);
  // Kinds 0..3 (down, up, move, other), button 0..3, clicks 0..2; -21 outside the viewport.
  ResultCode MouseEvent(s16 x, s16 y, u32 kind, u32 data, u32 button, u32 clickCount);
  ResultCode CallFunction(const char16_t* name, u32 count, const char16_t* const* arguments);
  ResultCode Play();
  ResultCode Pause();
  ResultCode BackgroundColor(u8 (&out)[4]);
  ResultCode GotoFrame(MovieClip* clip, s32 frame, bool play);
  ResultCode GotoFrameLabel(MovieClip* clip, const char* label, bool play);
  // Member assignments queued for the next action pass of the target (level 0 when null);
  // -1 when the core refused, else the zero-time tick that runs them.
  ResultCode QueueSetString(const char16_t* name, const char16_t* value, bool method, MovieClip* target);
  ResultCode QueueSetNumber(const char16_t* name, double value, bool method, MovieClip* target);
  ResultCode QueueSetBoolean(const char16_t* name, bool value, bool method, MovieClip* target);
  // An empty rectangle is replaced by the movie's.
  ResultCode SetViewRect(s16 x0, s16 y0, s16 x1, s16 y1);
  // Element entries (null clip -12): a numeric property (-1 when it reads nothing), a
  // property from a number pair or from text, the colour transform as add terms of red,
  // green, blue, alpha (1.0 = 255) then their multipliers (1.0 = 256), and a text field's
  // text (-15 no text field, -12 null text).
  ResultCode GetProperty(MovieClip* clip, s32 index, double& out);
  ResultCode SetProperty(MovieClip* clip, s32 index, double value, double extra);
  ResultCode SetPropertyText(MovieClip* clip, s32 index, const char16_t* text);
  ResultCode SetColorTransform(MovieClip* clip, const f32 (&terms)[8]);
  ResultCode SetText(MovieClip* clip, const char16_t* text);

  // Host wrappers: attaches a named wrapper to the object its name (a target path) resolves
  // to, if any; the display list's placements attach the wrapper of a placed object's path.
  void AttachNamedWrapper(HostObjectWrapper* wrapper);
  // The wrapper of the object a clip value refers to, made for it when it has none (direct
  // role); null for a value that is no clip on the stage.
  HostObjectWrapper* WrapperOfValue(const ValueHolder& value);

  // The movie's liveness token: its target is the owner while this movie exists.
  const IntrusivePtr<LivenessToken>& Token() const { return m_Token; }
  // Value holders kept for the engine's value handles: a new undefined one, or a copy of
  // the given value, registered with the movie (null on no memory); removing frees it. The
  // movie frees every registered holder when it goes.
  ValueHolder* RegisterHolder(const ValueHolder* copyOf);
  void RemoveHolder(ValueHolder* holder);
  u32 HolderCount() const { return static_cast<u32>(m_Holders.size()); }

  // A counted object registered under a dotted global name of the movie, given up: when the
  // movie holds its last reference the member of that path ("a.b" names member b of the
  // object in global a; an empty piece is an empty name) goes from the global object, then
  // the reference is dropped. Waits for the next frame update unless releases act at once.
  void ReleaseGlobalName(CountedObject* object, void* owner, const SharedString& name);
  u32 DeferredGlobalNames() const { return static_cast<u32>(m_GlobalNames.size()); }

  // A code the host side stores for the running call.
  void SetPendingResult(s32 code) { m_Pending = code; }
  s32 PendingResult() const { return m_Pending; }
  s32 CallDepth() const { return m_Depth; }
  // The core is not inside a call.
  bool Idle() const { return !m_Core || !Core::IsBusy(m_Core); }
  bool Stopped() const { return m_Stopped; }
  void SetStopped(bool stopped) { m_Stopped = stopped; }
  u64 Clock() const { return m_Clock; }
  u16 Width() const { return m_Width; }
  u16 Height() const { return m_Height; }
  CoreHandle* Core() const { return m_Core; }
  CorePlayer* Player() const { return m_Core ? m_Core->player : nullptr; }
  PlayerHandleImpl* Owner() const { return m_Owner; }
  // The render state the render host reads, and the deferred releases.
  MovieHost& Host() { return m_MovieHost; }
  GlyphQueue& Glyphs() { return m_Glyphs; }
  // The movie's tweens: they go with the movie, so a load or an unload clears them.
  TweenManager& Tweens() { return m_Tweens; }
  const MatrixStacks& Stacks() const { return m_MovieHost.stacks; }

  // CoreHost.
  void ReportError(s32 code) override;
  bool BeginFrame() override;
  void EndFrame() override;
  void ViewportOrigin(s16& x, s16& y) const override;
  void FrameInterval(u32 milliseconds) override;
  MovieHost* RenderTarget() override { return &m_MovieHost; }
  void ObjectPlaced(DisplayObject* object) override;
  // An unnamed wrapper attached in the direct role.
  DisplayObjectHolder* CreateHostObject(DisplayObject* object) override;
  // The movie's loads go through the handle's resources, each as a load job from the movie's
  // job pool (none to be had: status 14 and false).
  bool RequestLoad(MovieClip* target, const char* url) override;
  u32 TrackerState(const MovieClip* clip) override;
  // The script classes' services through the porting layer; the Tween class's tweens join
  // the movie's tween manager, on the clip's direct wrapper (made when it has none).
  s32 NotifyEvent(const char16_t* name, bool subscribed) override;
  u32 StartTween(MovieClip* clip, const ScriptTween& tween) override;
  void StopTween(u32 id) override { m_Tweens.Stop(id); }
  CountedObject* AcquireNamedEvent(const char* name) override;
  s32 ConvertTime(const s64* instant, s64& out) override;
  // The handle's platform feature bits (none without a handle).
  u32 PlatformFeatures() override;
  // The handle's extension classes (nothing without a table).
  void RegisterExtensionClasses(ScriptObject* utils) override;
  void* CreateExtensionObject(ScriptObject* self, u32 classIndex, ArgumentList& arguments) override;
  void CallExtensionMethod(void* object, void* method, ArgumentList& arguments) override;
  void DestroyExtensionObject(void* object) override;
  // The movie's calls to its host and its text lookups go through the porting layer to the
  // handle's script host and localisation handler.
  s32 CallHost(u32 count, const char16_t* const* texts) override;
  bool LookupText(const char16_t* key, u32 count, const char16_t* const* arguments, std::u16string& out) override;
  // LoadTarget: the bytes of a complete resource go to the load request of the clip.
  s32 LoadIntoTarget(void* target, const void* data, u32 size) override;
  void FailTarget(void* target) override;
  bool CanTakeData() override { return Idle(); }
  LoadManager& Loads() { return m_Loads; }
  // Started load jobs whose target still waits.
  u32 PendingLoadJobs() const { return static_cast<u32>(m_LoadJobs.size()); }

 protected:
  // Opens the release-at-once scope: the flag set and every deferred release carried out.
  bool OpenReleaseScope();
  void CloseReleaseScope(bool previous) { m_MovieHost.releaseAtOnce = previous; }

 private:
  static void* Allocate(PlayerHandleImpl* owner, u32 size);
  // The call convention around one core call.
  class Call {
   public:
    explicit Call(LoadedMovie& movie) : m_Movie(movie) { ++movie.m_Depth; }
    ~Call() {
      if (--m_Movie.m_Depth == 0) m_Movie.m_Pending = 0;
    }
    // The pending result when negative, else the mapped answer.
    ResultCode Result(s32 mapped) const {
      return static_cast<ResultCode>(m_Movie.m_Pending < 0 ? m_Movie.m_Pending : mapped);
    }

   private:
    LoadedMovie& m_Movie;
  };

  struct GlobalName {
    CountedObject* object;
    void* owner;
    SharedString name;
  };
  void DropGlobalName(const GlobalName& entry);
  // Destroys the jobs whose target no longer waits (every job with all).
  void SweepLoadJobs(bool all);

  PlayerHandleImpl* m_Owner;
  CoreHandle* m_Core = nullptr;
  u64 m_Clock = 0;
  u16 m_Width = 0, m_Height = 0;
  bool m_Stopped = false;
  s32 m_Pending = 0;
  s32 m_Depth = 0;
  PlayerHost m_PlayerHost;
  MovieHost m_MovieHost;
  GlyphQueue m_Glyphs;  // device-font glyphs released by text, freed after a frame update
  MovieTweenTargets m_TweenTargets{this};
  TweenManager m_Tweens;
  IntrusivePtr<LivenessToken> m_Token;
  std::vector<ValueHolder*> m_Holders;
  LoadManager m_Loads;
  FixedPool* m_JobPool = nullptr;
  std::vector<MovieLoadJob*> m_LoadJobs;
  std::vector<GlobalName> m_GlobalNames;
  ExtensionClassTable* m_Extensions = nullptr;  // the handle's table when the classes were published
};

}  // namespace Wisp
