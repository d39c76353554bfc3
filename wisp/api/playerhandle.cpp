/*
 * Serialises a host's calls to one player and forwards them to the implementation record and its
 * movie. Locked and LockedRead enter the section, check the record and run a small lambda; lambdas
 * that need a usable movie go on through MovieCall, which asks the record's Guard first. The lock
 * is counted separately from the record, so the section can still be left after the record is
 * destroyed. The viewport size and locale name are handed over by the load itself, so their
 * setters refuse while a movie is loaded.
 */
#include "wisp/api/playerhandle.h"

#include <cstring>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/port/system.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

namespace {

std::atomic<s32> s_LiveLocks{0};

// Runs the work under the player lock with the record it finds there; -13 without one.
// The scope holds its own reference to the lock record, so the lock outlives the record.
template <class Work>
ResultCode& Locked(const IntrusivePtr<PlayerLock>& holder, PlayerHandleImpl* const& impl, ResultCode& result,
                   Work work) {
  // Declared before held, so on return the section is left first and this reference dropped after
  // it; the other way round, the section could be destroyed while still entered. The record
  // pointer comes in by reference and is tested only inside the section, so a call that waited
  // while the handle cleared it sees null and answers -13.
  IntrusivePtr<PlayerLock> lock(holder);
  if (!lock) return result = kResultNoImplementation;
  SectionLock held(lock->section);
  if (!impl) return result = kResultNoImplementation;
  return result = work(*impl);
}

// The getters' form of Locked: with no code to report, it returns the neutral value when the lock
// or the record is absent. Callers name T explicitly so that a literal 0 or nullptr converts to
// the getter's type.
template <class T, class Read>
T LockedRead(const IntrusivePtr<PlayerLock>& holder, PlayerHandleImpl* const& impl, T neutral, Read read) {
  IntrusivePtr<PlayerLock> lock(holder);
  if (!lock) return neutral;
  SectionLock held(lock->section);
  return impl ? read(*impl) : neutral;
}

// An operation that reaches the movie: the guard's code, else the movie's answer.
template <class Work>
ResultCode MovieCall(PlayerHandleImpl& impl, Work work) {
  const ResultCode guard = impl.Guard();
  // Guard answers first for a loading source, then for a missing movie, then for disabled
  // playback, so work may use impl.movie without a null test.
  return guard != kResultOk ? guard : work(*impl.movie);
}

}  // namespace

PlayerLock::PlayerLock() {
  section.Init();
  s_LiveLocks.fetch_add(1, std::memory_order_relaxed);
}

PlayerLock::~PlayerLock() {
  section.Destroy();
  s_LiveLocks.fetch_sub(1, std::memory_order_relaxed);
}

s32 PlayerLock::LiveCount() { return s_LiveLocks.load(std::memory_order_relaxed); }

ResultCode& MovieHandle::GetViewportOrigin(ResultCode& result, s16& x, s16& y) const {
  // The downcast holds only when this object is the MovieHandle part of a PlayerHandle, so a
  // MovieHandle created alone must not be asked through this overload. The stored values are
  // copied out before the lock is taken, so the caller gets them even with -13.
  const PlayerHandle& handle = static_cast<const PlayerHandle&>(*this);
  x = m_X;
  y = m_Y;
  return Locked(handle.m_Lock, handle.m_Impl, result, [](PlayerHandleImpl&) { return kResultOk; });
}

ResultCode& MovieHandle::GetViewportSize(ResultCode& result, u16& width, u16& height) const {
  const PlayerHandle& handle = static_cast<const PlayerHandle&>(*this);
  width = m_Width;
  height = m_Height;
  // 0, 0 with a loaded movie is the movie's own size.
  return Locked(handle.m_Lock, handle.m_Impl, result, [&](PlayerHandleImpl& impl) {
    // Both must be 0 for the movie's size to be used: with a 550 by 400 movie, 0, 0 becomes 550,
    // 400, but 0, 200 is returned as stored.
    if (width == 0 && height == 0 && impl.movie) {
      width = impl.movie->Width();
      height = impl.movie->Height();
    }
    return kResultOk;
  });
}

PlayerHandle::PlayerHandle() {
  // Without the system, or when Create fails, both members stay null and later operations answer
  // -13.
  if (!System::IsInitialized()) return;
  m_Impl = PlayerHandleImpl::Create(this);
  if (m_Impl) m_Lock = m_Impl->m_Lock;
}

PlayerHandle::~PlayerHandle() {
  IntrusivePtr<PlayerLock> lock(m_Lock);
  if (lock) {
    lock->section.Enter();
    PlayerHandleImpl* impl = m_Impl;
    // Cleared before the record is destroyed, so code reached from Destroy finds no record in the
    // handle. Virtual callbacks made from here run PlayerHandle's own versions, as the derived
    // part has already been destroyed.
    m_Impl = nullptr;
    PlayerHandleImpl::Destroy(impl);
    lock->section.Leave();
  }
  m_Lock.ReleaseAtomic();
}

const char16_t* PlayerHandle::GetText() { return m_Impl ? u"" : nullptr; }
void PlayerHandle::OnFrameInterval(u64) {}
void PlayerHandle::OnMovieSize(u32) {}
void PlayerHandle::OnEventSubscribed(const char16_t*) {}
void PlayerHandle::OnEventUnsubscribed(const char16_t*) {}

ResultCode& PlayerHandle::ResolveUrl(ResultCode& result, u32, const char16_t* url, TextSink& sink) {
  sink.Receive(url);
  return result = kResultOk;
}

ResultCode& PlayerHandle::ResolveLoad(ResultCode& result, u32 kind, const char16_t*, const char16_t*,
                                      u32& loadMode) {
  loadMode = kind;
  return result = kResultOk;
}

ResultCode& PlayerHandle::LoadMovie(ResultCode& result, const void* data, u32 size, u32 flags) {
  return Locked(m_Lock, m_Impl, result,
                [&](PlayerHandleImpl& impl) { return impl.LoadMovie(data, size, flags, false); });
}

ResultCode& PlayerHandle::LoadMovieFromSource(ResultCode& result, u32 elapsedLow, u32 elapsedHigh, u32 mode,
                                              u32 count) {
  // Tick does more than load: it polls a pending source and loads when that completes, and with no
  // source pending it advances the current movie by the elapsed time.
  return Locked(m_Lock, m_Impl, result,
                [&](PlayerHandleImpl& impl) { return impl.Tick(elapsedLow, elapsedHigh, mode, count); });
}

ResultCode& PlayerHandle::Update(ResultCode& result) {
  // Unlike the tick, this goes through the guard, so a pending source answers its own code here
  // without being polled.
  return Locked(m_Lock, m_Impl, result,
                [](PlayerHandleImpl& impl) { return MovieCall(impl, [](LoadedMovie& m) { return m.FrameUpdate(); }); });
}

ResultCode& PlayerHandle::UnloadMovie(ResultCode& result) {
  return Locked(m_Lock, m_Impl, result, [](PlayerHandleImpl& impl) { return impl.Unload(0); });
}

ResultCode& PlayerHandle::SendKeyEvent(ResultCode& result, u32 keyCode, bool pressed, u32 modifiers) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    // The range is tested before the guard, so key code 0 or 256 is a bad argument even when no
    // movie is loaded.
    if (keyCode < 1 || keyCode > 255) return kResultBadArgument;
    return MovieCall(impl, [&](LoadedMovie& m) { return m.KeyEvent(keyCode, pressed ? 1 : 0, modifiers); });
  });
}

ResultCode& PlayerHandle::SendMouseEvent(ResultCode& result, s16 x, s16 y, u32 eventKind, u32 data, u32 button,
                                         u32 clickCount) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    if (button > 3 || clickCount > 2) return kResultBadArgument;
    return MovieCall(impl, [&](LoadedMovie& m) { return m.MouseEvent(x, y, eventKind, data, button, clickCount); });
  });
}

ResultCode& PlayerHandle::CallFunction(ResultCode& result, const char16_t* name, u32 argumentCount,
                                       const char16_t* const* arguments) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    // A null array is accepted when the count is 0. With a count of 63 each entry is then checked,
    // while 64 is refused before the array is read.
    if (!name || argumentCount > kMaxCallArguments || (argumentCount && !arguments)) return kResultBadArgument;
    for (u32 i = 0; i < argumentCount; ++i)
      if (!arguments[i]) return kResultBadArgument;
    return MovieCall(impl, [&](LoadedMovie& m) { return m.CallFunction(name, argumentCount, arguments); });
  });
}

ResultCode& PlayerHandle::FlushRenderCache(ResultCode& result, u32 level) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    return MovieCall(impl, [&](LoadedMovie& m) { return m.FlushRenderCache(level); });
  });
}

ResultCode& PlayerHandle::GetBackgroundColor(ResultCode& result, u8 (&colour)[4]) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    return MovieCall(impl, [&](LoadedMovie& m) { return m.BackgroundColor(colour); });
  });
}

ResultCode& PlayerHandle::SetViewportSize(ResultCode& result, u16 width, u16 height) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    // The load passes this size to the movie's render surface, so this call won't change it under
    // a loaded movie.
    if (impl.movie) return kResultMovieLoaded;
    m_Width = width;
    m_Height = height;
    return kResultOk;
  });
}

ResultCode& PlayerHandle::SetBufferSize(ResultCode& result, u32 index, u32 size) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    if (impl.movie) return kResultMovieLoaded;
    if (index > 1) return kResultFailed;
    impl.bufferSize[index] = size;
    return kResultOk;
  });
}

u32 PlayerHandle::GetBufferSize(u32 index) const {
  return LockedRead<u32>(m_Lock, m_Impl, 0, [&](PlayerHandleImpl& impl) { return index < 2 ? impl.bufferSize[index] : 0u; });
}

ResultCode& PlayerHandle::SetHostBuffers(ResultCode& result, bool on) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.hostBuffers = on;
    return kResultOk;
  });
}

bool PlayerHandle::GetHostBuffers() const {
  return LockedRead<bool>(m_Lock, m_Impl, false, [](PlayerHandleImpl& impl) { return impl.hostBuffers; });
}

ResultCode& PlayerHandle::SetHostBufferThreshold(ResultCode& result, u32 count) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.hostBufferThreshold = count;
    return kResultOk;
  });
}

u32 PlayerHandle::GetHostBufferThreshold() const {
  return LockedRead<u32>(m_Lock, m_Impl, 0, [](PlayerHandleImpl& impl) { return impl.hostBufferThreshold; });
}

ResultCode& PlayerHandle::SetHostFormatFlag(ResultCode& result, bool on) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.hostFormat = on;
    return kResultOk;
  });
}

ResultCode& PlayerHandle::SetRenderMode(ResultCode& result, u32 mode) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) { return impl.SetRenderMode(mode); });
}

ResultCode& PlayerHandle::SetMovieOption(ResultCode& result, u8 option) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.movieOption = option;
    return kResultOk;
  });
}

u8 PlayerHandle::GetMovieOption() const {
  return LockedRead<u8>(m_Lock, m_Impl, 0, [](PlayerHandleImpl& impl) { return impl.movieOption; });
}

ResultCode& PlayerHandle::SetExtraParameter(ResultCode& result, u32 parameter) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.extraParameter = parameter;
    return kResultOk;
  });
}

u32 PlayerHandle::GetExtraParameter() const {
  return LockedRead<u32>(m_Lock, m_Impl, 0, [](PlayerHandleImpl& impl) { return impl.extraParameter; });
}

ResultCode& PlayerHandle::SetRenderHost(ResultCode& result, RenderHost* host) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) { return impl.SetRenderHost(host); });
}

RenderHost* PlayerHandle::GetRenderHost() const {
  return LockedRead<RenderHost*>(m_Lock, m_Impl, nullptr, [](PlayerHandleImpl& impl) { return impl.renderHost; });
}

ResultCode& PlayerHandle::SetScriptHost(ResultCode& result, ScriptHost* host) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.scriptHost = host ? host : &DefaultScriptHost();
    return kResultOk;
  });
}

ResultCode& PlayerHandle::SetLocalizationHandler(ResultCode& result, LocalizationHandler* handler) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.localization = handler ? handler : &DefaultLocalization();
    return kResultOk;
  });
}

LocalizationHandler* PlayerHandle::GetLocalizationHandler() const {
  return LockedRead<LocalizationHandler*>(m_Lock, m_Impl, nullptr,
                                          [](PlayerHandleImpl& impl) { return impl.localization; });
}

SoundHost* PlayerHandle::GetSoundHost() const {
  return LockedRead<SoundHost*>(m_Lock, m_Impl, nullptr, [](PlayerHandleImpl& impl) { return impl.soundHost; });
}

ResultCode& PlayerHandle::SetMediaHost(ResultCode& result, MediaHost* host) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    impl.mediaHost = host;
    return kResultOk;
  });
}

MediaHost* PlayerHandle::GetMediaHost() const {
  return LockedRead<MediaHost*>(m_Lock, m_Impl, nullptr, [](PlayerHandleImpl& impl) { return impl.mediaHost; });
}

ResultCode& PlayerHandle::SetLocaleName(ResultCode& result, const char* name) {
  return Locked(m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    // LoadMovie gives the name to the movie while loading it, so a name stored later would not
    // reach that movie.
    if (impl.movie) return kResultMovieLoaded;
    // Null is taken as the empty name, which LoadMovie does not pass on.
    const char* text = name ? name : "";
    return impl.localeName.Assign(text, static_cast<u32>(std::strlen(text))) ? kResultOk : kResultFailed;
  });
}

const char* PlayerHandle::GetLocaleName() const {
  return LockedRead<const char*>(m_Lock, m_Impl, "", [](PlayerHandleImpl& impl) {
    // A null buffer is answered as an empty string too, so callers get a usable string with or
    // without a record.
    const char* text = impl.localeName.CStr();
    return text ? text : "";
  });
}

PlaybackControl* PlayerHandle::GetPlaybackControl() const {
  // Without a record the shared empty control is returned, so the pointer is never null. The real
  // control is a member of the record and lives only as long as the record does.
  return LockedRead<PlaybackControl*>(m_Lock, m_Impl, &PlaybackControl::Empty(),
                                      [](PlayerHandleImpl& impl) { return &impl.playback; });
}

void PlayerHandle::LookupText(const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
                              TextSink& sink) {
  LocalizationHandler* handler = GetLocalizationHandler();
  // The handler is null when the handle has no record; the sink then receives nothing from this
  // call.
  if (!handler) return;
  handler->owner = this;
  s32 ignored = kResultOk;
  handler->Lookup(ignored, key, argumentCount, arguments, sink);
  handler->owner = nullptr;
}

void PlayerHandle::PlayHostSound(void* sound, u32 repeatCount, double startPosition) {
  SoundHost* host = GetSoundHost();
  if (!host) return;
  host->owner = this;
  s32 ignored = kResultOk;
  host->Play(ignored, sound, repeatCount, startPosition);
  host->owner = nullptr;
}

PlaybackControl& PlaybackControl::Empty() {
  // One control shared by handles without a record; its null m_Impl makes each operation answer
  // before it touches a lock.
  static PlaybackControl control(nullptr);
  return control;
}

ResultCode& PlaybackControl::Play(ResultCode& result) {
  // Tested here because the lock is read out of the record below, before Locked could make its own
  // check.
  if (!m_Impl) return result = kResultNoImplementation;
  // Only the movie is tested, not the guard, so a player whose playback is disabled is still let
  // through.
  return Locked(m_Impl->m_Lock, m_Impl, result,
                [](PlayerHandleImpl& impl) { return impl.movie ? impl.movie->Play() : kResultFailed; });
}

ResultCode& PlaybackControl::SetFlag(ResultCode& result, u32 setting) {
  if (!m_Impl) return result = kResultNoImplementation;
  return Locked(m_Impl->m_Lock, m_Impl, result, [&](PlayerHandleImpl& impl) {
    // Only stored: LoadMovie hands it to SetHiddenClipsMode, so this call leaves the current
    // movie's mode alone.
    impl.playbackSetting = setting;
    return kResultOk;
  });
}

ResultCode& PlaybackControl::Pause(ResultCode& result) {
  if (!m_Impl) return result = kResultNoImplementation;
  return Locked(m_Impl->m_Lock, m_Impl, result,
                [](PlayerHandleImpl& impl) { return impl.movie ? impl.movie->Pause() : kResultFailed; });
}

}  // namespace Wisp
