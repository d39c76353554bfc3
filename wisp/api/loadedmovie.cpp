/*
 * Drives one loaded movie: calls from the handle are checked, passed to the core player and their
 * answers mapped to result codes, and requests for host services go out through m_MovieHost. Time
 * enters through TimedTick, which settles pending loads, advances the core and then moves the
 * tweens; input, Play and the queued setters finish with a tick of zero time. CreateCore has to
 * succeed before the calls that hand m_Core on. Objects and global names given up outside a
 * release scope wait until the next OpenReleaseScope, such as the one FrameUpdate opens around
 * rendering.
 */
#include "wisp/api/loadedmovie.h"

#include <string>

#include "wisp/api/extensionclasses.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/movieloadjob.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/movieclip.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hosterrors.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/hostresource.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/text/textconversion.h"

namespace Wisp {

namespace {

PlayerHost BoundHost(PlayerHandleImpl* owner) {
  PlayerHost host;
  host.Bind(owner ? owner->Handle() : nullptr);
  // The heap is set apart from Bind, and only with an owner; without one the host keeps its
  // default.
  if (owner) host.heap = owner->Owner();
  return host;
}

// A 16-bit text's length in characters.
u32 WideLength(const char16_t* text) {
  u32 n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

void* LoadedMovie::Allocate(PlayerHandleImpl* owner, u32 size) {
  HeapOwner* heap = owner ? owner->Owner() : nullptr;
  return MemAlloc(&heap, nullptr, size, 0, 0);
}

LoadedMovie::LoadedMovie(PlayerHandleImpl* owner)
    : m_Owner(owner),
      m_PlayerHost(BoundHost(owner)),
      m_MovieHost(&m_PlayerHost),
      m_Tweens(owner ? owner->Owner() : nullptr, &m_TweenTargets),
      m_Loads(owner ? owner->Handle() : nullptr, this) {
  m_Token.Reset(LivenessToken::Create(owner));
}

LoadedMovie::~LoadedMovie() {
  m_Tweens.Clear();
  // Opened for the whole teardown, so that global names given up from here on are dropped directly
  // and not queued in a list that nobody would empty.
  const bool previous = OpenReleaseScope();
  // Glyphs released while the core goes are freed at once.
  m_Glyphs.immediate = true;
  m_Glyphs.FreeAll();
  // Loads still in flight fail before the core goes; the zero-time tick delivers that.
  m_Loads.CancelAll();
  // The job records go before the tick below, which runs the core one last time with no time
  // added.
  SweepLoadJobs(true);
  if (m_Core) TimedTick(0, false, 1);
  // The engine's value handles see the token cleared before anything of the core goes.
  for (ValueHolder* holder : m_Holders) Core::FreeHolder(holder);
  m_Holders.clear();
  if (LivenessToken* token = m_Token.Get()) token->Clear();
  if (m_Core) {
    CoreHandle* core = m_Core;
    // Cleared before the shutdown, so that a global name released while the core goes finds no
    // core in DropGlobalName and only gives up its reference, without deleting a script path.
    m_Core = nullptr;
    Core::Shutdown(core);
  }
  CloseReleaseScope(previous);
  m_Token.ReleaseAtomic();
}

u32 LoadedMovie::TrackerState(const MovieClip* clip) {
  void* owner = const_cast<MovieClip*>(clip);
  // The atlas bit is reported only together with the placeholder bit; a clip without a placeholder
  // gives 0 whatever its atlas state.
  if (!m_Loads.HasPlaceholder(owner)) return 0;
  return PlayerServices::kHasPlaceholder | (m_Loads.HasAtlas(owner) ? PlayerServices::kWaitsForAtlas : 0u);
}

bool LoadedMovie::RequestLoad(MovieClip* target, const char* url) {
  if (!url) return false;
  // The job takes 16-bit text, so the UTF-8 address is decoded first, one unit at a time.
  std::u16string wide;
  for (const u8* p = reinterpret_cast<const u8*>(url); *p;) {
    char16_t unit = 0;
    u32 n = DecodeUtf8Char(p, unit);
    // Cuts a sequence short at the terminator, so that p cannot step past it. If a lead byte
    // claims 3 bytes and only one follows, p[2] is zero, n becomes 2 and p lands on the
    // terminator. A length of 0 still moves on by one byte, which keeps the loop going forward.
    for (u32 k = 1; k < n; ++k)
      if (!p[k]) n = k;
    wide += unit;
    p += n ? n : 1;
  }
  SweepLoadJobs(false);
  static const char* const kJobPoolName = "MovieLoadJob";
  // The pool is made on the first load that finds an owner with pools. Without one, m_JobPool
  // stays null and is passed to Create as it is.
  if (!m_JobPool && m_Owner && m_Owner->m_Pools)
    m_JobPool = m_Owner->m_Pools->CreatePool(kJobPoolName, sizeof(MovieLoadJob), 8);
  MovieLoadJob* job =
      MovieLoadJob::Create(m_Owner ? m_Owner->Owner() : nullptr, m_JobPool, &m_MovieHost, target, wide.c_str());
  if (!job) return false;
  if (!job->Start()) {
    MovieLoadJob::Destroy(job);
    return false;
  }
  // Start may finish the load before it returns. Only a target still pending needs its job kept,
  // for SweepLoadJobs to destroy later; both cases count as success.
  if (m_Loads.IsPending(target))
    m_LoadJobs.push_back(job);
  else
    MovieLoadJob::Destroy(job);  // served at once
  return true;
}

void LoadedMovie::SweepLoadJobs(bool all) {
  size_t kept = 0;
  // Compacts the list in place. With jobs A, B and C of which only B is done, A stays at 0, C
  // moves to 1, and the resize to 2 cuts off the rest.
  for (MovieLoadJob* job : m_LoadJobs) {
    if (!all && m_Loads.IsPending(job->Target()))
      m_LoadJobs[kept++] = job;
    else
      MovieLoadJob::Destroy(job);
  }
  m_LoadJobs.resize(kept);
}

s32 LoadedMovie::LoadIntoTarget(void* target, const void* data, u32 size) {
  CorePlayer* player = Player();
  // The request is looked up by its clip but completed by its id. A target whose request is no
  // longer found answers 0, and the core is not called.
  LoadRequest* request = player ? FindLoadRequest(player, static_cast<MovieClip*>(target)) : nullptr;
  if (!request) return 0;
  Call call(*this);
  const s32 answer = Core::CompleteLoad(m_Core, request->Id(), static_cast<const u8*>(data), size);
  // The core keeps copies of what it took: the bytes go back to their resource at once.
  m_Loads.GiveDataBack(data);
  return answer;
}

void LoadedMovie::FailTarget(void* target) {
  Call call(*this);
  Core::NotifyLoader(m_Core, static_cast<MovieClip*>(target), 0, 0);
}

void LoadedMovie::Destroy(LoadedMovie* movie) {
  if (!movie) return;
  // The destructor is called by hand because the memory comes from Allocate and not from operator
  // new; it must finish before the block is freed.
  movie->~LoadedMovie();
  MemFree(movie);
}

bool LoadedMovie::OpenReleaseScope() {
  // The earlier flag is returned for CloseReleaseScope, so scopes can nest: an inner one restores
  // true and leaves the outer one still releasing at once.
  const bool previous = m_MovieHost.releaseAtOnce;
  m_MovieHost.releaseAtOnce = true;
  m_MovieHost.ReleaseDeferred();
  // A removal may give up further names: they act at once now.
  std::vector<GlobalName> names;
  // The swap empties the member list before the loop starts, so a scope opened again by a removal
  // cannot drop the same names twice.
  names.swap(m_GlobalNames);
  for (const GlobalName& entry : names) DropGlobalName(entry);
  return previous;
}

// Takes over one reference of the caller, which DropGlobalName gives up either now or when the
// next release scope opens. A null object is ignored.
void LoadedMovie::ReleaseGlobalName(CountedObject* object, void* owner, const SharedString& name) {
  if (!object) return;
  GlobalName entry{object, owner, name};
  if (!m_MovieHost.releaseAtOnce) {
    m_GlobalNames.push_back(entry);
    return;
  }
  DropGlobalName(entry);
}

void LoadedMovie::DropGlobalName(const GlobalName& entry) {
  // A count of 1 means that the reference about to go is the last one, so the script path goes
  // with it. While others still hold the object, the path stays.
  if (entry.object->RefCount() == 1 && m_Core) {
    std::vector<std::string> pieces(1);
    // Splits the name at its dots: "a.b.c" gives the three pieces a, b and c. A name without a dot
    // stays one piece.
    for (u32 i = 0; i < entry.name.Length(); ++i) {
      if (entry.name.Data()[i] == '.')
        pieces.emplace_back();
      else
        pieces.back() += entry.name.Data()[i];
    }
    // Collected in a second pass because growing pieces may move its strings, which would leave
    // pointers taken earlier dangling.
    std::vector<const char*> names;
    for (const std::string& piece : pieces) names.push_back(piece.c_str());
    Core::DeletePath(m_Core, static_cast<u32>(names.size()), names.data());
  }
  entry.object->Release();
}

ResultCode LoadedMovie::CreateCore() {
  m_Core = Core::CreatePlayer(m_Owner ? m_Owner->m_Pools : nullptr, this, kCoreOptions);
  if (!m_Core) return kResultFailed;
  static const char* const kTypes[] = {"audio/wisp"};
  Call call(*this);
  Core::RegisterSoundTypes(m_Core, 1, kTypes, 1);
  return call.Result(kResultOk);
}

ResultCode LoadedMovie::LoadRoot(const void* data, u32 size, u32 flag) {
  if (!data) return kResultBadArgument;
  Call call(*this);
  const s32 loaded = Core::LoadMovie(m_Core, "", static_cast<const u8*>(data), size, 0, flag ? 1 : 0, 2);
  // The size is read only after a successful load. SetRenderSurface and SetViewRect fall back on
  // it, so both rely on the root being loaded first.
  if (loaded) Core::GetMovieSize(m_Core, &m_Width, &m_Height);
  return call.Result(loaded ? kResultOk : kResultFailed);
}

void LoadedMovie::SetRenderMode(u32 mode) { Core::SetRenderOption(m_Core, mode); }

ResultCode LoadedMovie::SetHiddenClipsMode(u32 mode) {
  return Core::SetHiddenClipsActive(m_Core, mode) ? kResultOk : kResultFailed;
}

ResultCode LoadedMovie::SetLocaleName(const char* name) {
  return Core::SetLocaleName(m_Core, name) ? kResultOk : kResultFailed;
}

ResultCode LoadedMovie::SetCoreScriptHost(void* host) {
  return Core::SetScriptHost(m_Core, host) ? kResultOk : kResultFailed;
}

ResultCode LoadedMovie::SetRenderSurface(u16 width, u16 height, u32 optionWord, bool flagA, bool flagB) {
  // Only 0 by 0 stands for the movie's own size; 0 by 200 does not. A side above the limit is
  // replaced by the movie's side and not clamped, each side by itself, so the proportions may
  // change.
  if (width == 0 && height == 0) {
    width = m_Width;
    height = m_Height;
  }
  if (width > kMaxSurfaceSide) width = m_Width;
  if (height > kMaxSurfaceSide) height = m_Height;
  Call call(*this);
  const s32 made = Core::SetRenderSurface(m_Core, width, height, optionWord, flagA ? 1 : 0, flagB ? 1 : 0);
  return call.Result(made == 1 ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::TimedTick(u64 microseconds, bool untimed, u32 steps) {
  // Script arithmetic runs in SSE doubles on x86-64: there is no x87 precision control to
  // switch for the tick.
  if (m_Stopped) return kResultOk;
  m_Clock += microseconds;
  // Finished loads are handled before the core advances, so that their results can take part in
  // this same tick. The tweens follow the advance and therefore act on the state it leaves.
  m_Loads.ProcessPending();
  Call call(*this);
  Core::AddHostTime(m_Core, microseconds);
  const s32 status = Core::Advance(m_Core, untimed, static_cast<s32>(steps));
  m_Tweens.Update(static_cast<s64>(microseconds));
  s32 mapped;
  switch (status) {
    case 0: mapped = kResultOk; break;
    case 6: mapped = kResultNestedTick; break;
    case 7: mapped = kResultNoFrameYet; break;
    case 8: mapped = kResultWaitingForFrame; break;
    default: mapped = kResultFailed; break;
  }
  // m_Pending may have been set by ReportError during the tick. The owner's flag is switched off
  // here whatever the core's own status was.
  if (m_Pending == kResultHostDisabled && m_Owner) m_Owner->playbackEnabled = false;
  return call.Result(mapped);
}

ResultCode LoadedMovie::Advance(u32 elapsedLow, u32 elapsedHigh, u32 mode, u32 count) {
  // TimedTick makes the same test, but returning here also keeps the video players from moving on
  // while the movie is stopped.
  if (m_Stopped) return kResultOk;
  // Widened to 64 bits before the shift: high 1 and low 5 give 4294967301 microseconds.
  const u64 elapsed = u64(elapsedHigh) << 32 | elapsedLow;
  // Mode 2 runs untimed. Only mode 1 with a nonzero count takes several steps; any other
  // combination takes one.
  const ResultCode result = TimedTick(elapsed, mode == 2, mode == 1 && count ? count : 1);
  // The video players are updated after the tick and even when it failed; the answer stays that of
  // the tick.
  if (m_Owner) m_Owner->videoPlayers.Update(elapsedLow, elapsedHigh);
  return result;
}

ResultCode LoadedMovie::FrameUpdate() {
  const bool previous = OpenReleaseScope();
  ResultCode result;
  {
    Call call(*this);
    const s32 status = Core::Render(m_Core);
    // A status of 6, which TimedTick reports as a nested tick, counts as plain failure here.
    s32 mapped = kResultFailed;
    if (status == 0) mapped = kResultOk;
    else if (status == 7) mapped = kResultNoFrameYet;
    else if (status == 8) mapped = kResultWaitingForFrame;
    result = call.Result(mapped);
  }
  m_Glyphs.FreeAll();
  CloseReleaseScope(previous);
  return result;
}

ResultCode LoadedMovie::FlushRenderCache(u32 level) {
  // The scope makes whatever the core gives up during the flush go at once instead of waiting for
  // the next frame.
  const bool previous = OpenReleaseScope();
  const bool flushed = Core::FlushRenderCache(m_Core, level);
  CloseReleaseScope(previous);
  return flushed ? kResultOk : kResultFailed;
}

ResultCode LoadedMovie::KeyEvent(u32 code, u32 pressed, u32 modifiers) {
  if (code < 1 || code > 255) return kResultBadArgument;
  if (m_Stopped) return kResultMovieStopped;
  Call call(*this);
  // Only the low 8 bits of the modifiers are kept: 0x1234 becomes 0x34.
  const KeyRecord key(nullptr, static_cast<u16>(code), static_cast<u16>(modifiers & 0xFF));
  // A pressed value other than 0 or 1 is not rejected here but reaches the core as event 0.
  const u32 event = pressed == 1 ? u32(Core::kKeyDown) : pressed == 0 ? u32(Core::kKeyUp) : 0u;
  if (Core::KeyEvent(m_Core, &key, event) != 1) return call.Result(kResultFailed);
  // The zero-time tick lets the movie react to the key without moving its clock. The same closes
  // MouseEvent and Play.
  return call.Result(TimedTick(0, false, 1));
}

ResultCode LoadedMovie::MouseEvent(s16 x, s16 y, u32 kind, u32 data, u32 button, u32 clickCount) {
  if (m_Stopped) return kResultMovieStopped;
  if (m_Owner) {
    s16 x0, y0, x1, y1;
    m_Owner->ViewportRect(x0, y0, x1, y1);
    // The right and bottom edges are outside: in a viewport from 0 to 100, 99 is accepted and 100
    // refused. This comes before the button check, so a bad button outside the viewport is
    // reported as outside.
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return kResultOutsideViewport;
  }
  if (button > 3 || clickCount > 2) return kResultBadArgument;
  // The order of this table defines the kind argument: 0 move, 1 up, 2 down, 3 other. Higher kinds
  // are sent as event 0.
  static const u32 kEvents[] = {Core::kMouseMove, Core::kMouseUp, Core::kMouseDown, Core::kMouseOther};
  const u32 event = kind < 4 ? kEvents[kind] : 0;
  Call call(*this);
  if (Core::MouseEvent(m_Core, button, clickCount, x, y, event, data) != 1) return call.Result(kResultFailed);
  return call.Result(TimedTick(0, false, 1));
}

ResultCode LoadedMovie::CallFunction(const char16_t* name, u32 count, const char16_t* const* arguments) {
  // The count must be checked before the array below is filled, as it has room for exactly
  // kMaxCallArguments texts after the name.
  if (!name || count > kMaxCallArguments) return kResultBadArgument;
  if (m_Stopped) return kResultMovieStopped;
  CountedText texts[kMaxCallArguments + 1];
  // The function name takes slot 0 and argument i slot i + 1, hence the count + 1 passed to the
  // core. The entries point at the caller's strings, which must stay valid until the call returns.
  texts[0] = CountedText{const_cast<char16_t*>(name), WideLength(name), CountedText::kWide};
  for (u32 i = 0; i < count; ++i) {
    // Tested inside the loop, so a null argument array is fine when the count is 0.
    if (!arguments || !arguments[i]) return kResultBadArgument;
    texts[i + 1] = CountedText{const_cast<char16_t*>(arguments[i]), WideLength(arguments[i]), CountedText::kWide};
  }
  Call call(*this);
  const s32 answer = Core::CallScriptFunction(m_Core, count + 1, texts);
  if (answer == 0) return call.Result(kResultFailed);
  if (answer == 6) return call.Result(kResultNestedScriptCall);
  return call.Result(kResultOk);
}

ResultCode LoadedMovie::Play() {
  Call call(*this);
  Core::Play(m_Core);
  return call.Result(TimedTick(0, false, 1));
}

ResultCode LoadedMovie::Pause() {
  Core::Suspend(m_Core);
  return kResultOk;
}

ResultCode LoadedMovie::BackgroundColor(u8 (&out)[4]) {
  Call call(*this);
  return call.Result(Core::GetBackgroundColor(m_Core, out) ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::GotoFrame(MovieClip* clip, s32 frame, bool play) {
  if (!clip) return kResultBadArgument;
  Call call(*this);
  // No tick follows, unlike in Play, so anything that needs the core to advance waits for the next
  // one.
  return call.Result(Core::GotoFrame(m_Core, clip, frame, play) ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::GotoFrameLabel(MovieClip* clip, const char* label, bool play) {
  if (!clip) return kResultBadArgument;
  Call call(*this);
  return call.Result(Core::GotoFrameLabel(m_Core, clip, label, play) ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::QueueSetString(const char16_t* name, const char16_t* value, bool method, MovieClip* target) {
  Call call(*this);
  if (!Core::QueueSetString(m_Core, name, value, method, target)) return call.Result(kResultFailed);
  // Reached only when the core took the value, and the result is then that of the tick. While the
  // movie is stopped, TimedTick answers ok without advancing, so ok does not prove that the value
  // was applied.
  return call.Result(TimedTick(0, false, 1));
}

ResultCode LoadedMovie::QueueSetNumber(const char16_t* name, double value, bool method, MovieClip* target) {
  Call call(*this);
  if (!Core::QueueSetNumber(m_Core, name, value, method, target)) return call.Result(kResultFailed);
  return call.Result(TimedTick(0, false, 1));
}

ResultCode LoadedMovie::QueueSetBoolean(const char16_t* name, bool value, bool method, MovieClip* target) {
  Call call(*this);
  if (!Core::QueueSetBoolean(m_Core, name, value, method, target)) return call.Result(kResultFailed);
  return call.Result(TimedTick(0, false, 1));
}

ResultCode LoadedMovie::SetViewRect(s16 x0, s16 y0, s16 x1, s16 y1) {
  // An empty or inverted rectangle selects the whole movie.
  if (x0 >= x1 || y0 >= y1) {
    x0 = y0 = 0;
    x1 = static_cast<s16>(m_Width);
    y1 = static_cast<s16>(m_Height);
  }
  // Start in the low half, end in the high half. The cast through u16 stops sign extension: x0 =
  // -1 and x1 = 10 pack to 0x000AFFFF, whereas a widened -1 would fill the high half with ones.
  const u32 xRange = static_cast<u16>(x0) | static_cast<u32>(static_cast<u16>(x1)) << 16;
  const u32 yRange = static_cast<u16>(y0) | static_cast<u32>(static_cast<u16>(y1)) << 16;
  return Core::SetViewport(m_Core, xRange, yRange) ? kResultOk : kResultFailed;
}

ResultCode LoadedMovie::GetProperty(MovieClip* clip, s32 index, double& out) {
  if (!clip) return kResultBadArgument;
  Call call(*this);
  // The clip property calls and the colour transform answer 0 for success, the reverse of calls
  // such as GotoFrame.
  return call.Result(Core::GetClipProperty(m_Core, clip, index, out) == 0 ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::SetProperty(MovieClip* clip, s32 index, double value, double extra) {
  if (!clip) return kResultBadArgument;
  Call call(*this);
  return call.Result(Core::SetClipProperty(m_Core, clip, index, value, extra) == 0 ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::SetPropertyText(MovieClip* clip, s32 index, const char16_t* text) {
  if (!clip) return kResultBadArgument;
  Call call(*this);
  return call.Result(Core::SetClipPropertyText(m_Core, clip, index, text) == 0 ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::SetColorTransform(MovieClip* clip, const f32 (&terms)[8]) {
  if (!clip) return kResultBadArgument;
  // Each channel word: the add term times 255 in the high 16 bits, the multiplier times 256
  // in the low 16 bits, both truncated toward zero.
  u32 words[4];
  for (u32 c = 0; c < 4; ++c) {
    // terms[0] to terms[3] are the add terms, terms[4] to terms[7] the multipliers. Add 0.5 gives
    // 127 and multiplier 1.0 gives 256, so the word is 0x007F0100. The step through s32 keeps
    // negative terms defined: add -1.0 becomes -255, stored as 0xFF01.
    const u16 add = static_cast<u16>(static_cast<s32>(terms[c] * 255.0f));
    const u16 multiplier = static_cast<u16>(static_cast<s32>(terms[4 + c] * 256.0f));
    words[c] = static_cast<u32>(add) << 16 | multiplier;
  }
  Call call(*this);
  const s32 set = Core::SetClipColorTransform(clip, words[0], words[1], words[2], words[3]);
  return call.Result(set == 0 ? kResultOk : kResultFailed);
}

ResultCode LoadedMovie::SetText(MovieClip* clip, const char16_t* text) {
  const s32 code = Core::SetText(m_Core, text, clip);
  if (code == 0) return kResultOk;
  if (code == 1) return kResultNotTextField;
  // A null text is not refused up front; it only decides how a failure other than "not a text
  // field" is reported.
  return text ? kResultFailed : kResultBadArgument;
}

namespace {

// The object's target path as the wrapper table keys it (16-bit text of the heap), or null.
char16_t* TargetPathOf(CorePlayer* player, DisplayObject* object) {
  if (!player || !object) return nullptr;
  Context* context = player->GetContext();
  StringBuffer path(context, 32);
  if (!player->AppendTargetPath(object, path)) return nullptr;
  // The path buffer ends with this function, so the caller gets a separate converted copy and has
  // to free it with MemFree.
  return Utf8ToWide(context, path.CStr());
}

}  // namespace

void LoadedMovie::ObjectPlaced(DisplayObject* object) {
  // Leaves early when no name is waiting, which saves building a path for each placed object.
  if (!m_Owner || m_Owner->wrappers.Empty()) return;
  char16_t* path = TargetPathOf(Player(), object);
  if (!path) return;
  // The match is by hash alone, so a wrapper is found only if its name is spelled exactly as the
  // target path is built here.
  if (HostObjectWrapper* wrapper = m_Owner->wrappers.FindHash(HostWrapperTable::Hash(path, WideStrLen(path))))
    wrapper->Attach(object, HostObjectWrapper::kNamedRole);
  MemFree(path);
}

// Covers the opposite order to ObjectPlaced: the object is already there when its wrapper is made.
// The name is resolved as a path from level 0.
void LoadedMovie::AttachNamedWrapper(HostObjectWrapper* wrapper) {
  CorePlayer* player = Player();
  const SharedWideString& name = wrapper ? wrapper->Name() : SharedWideString();
  if (!player || !name.Data()) return;
  char* path = WideToUtf8(player->GetContext(), name.Data(), false);
  MovieClip* clip = path ? player->FindClipFrom(&player->Level0(), path) : nullptr;
  MemFree(path);
  if (clip && clip->Object()) wrapper->Attach(clip->Object(), HostObjectWrapper::kNamedRole);
}

DisplayObjectHolder* LoadedMovie::CreateHostObject(DisplayObject* object) {
  // The wrapper has no name, so it enters no table. Its use count is 0, and only the attachment
  // keeps it alive until somebody retains it.
  HostObjectWrapper* wrapper = object ? HostObjectWrapper::Create(m_Owner, nullptr, 0) : nullptr;
  if (wrapper) wrapper->Attach(object, HostObjectWrapper::kDirectRole);
  return wrapper;
}

s32 LoadedMovie::NotifyEvent(const char16_t* name, bool subscribed) {
  return subscribed ? HostApi::NotifyEventSubscribed(&m_MovieHost, name)
                    : HostApi::NotifyEventUnsubscribed(&m_MovieHost, name);
}

s32 LoadedMovie::CallHost(u32 count, const char16_t* const* texts) {
  return HostApi::CallScriptHost(&m_MovieHost, count, texts, nullptr);
}

bool LoadedMovie::LookupText(const char16_t* key, u32 count, const char16_t* const* arguments, std::u16string& out) {
  // The host hands its text to the sink's callbacks; a narrow text is refused.
  CorePlayer* player = Player();
  HostTextSink sink(&m_MovieHost, player ? player->GetContext() : nullptr, kHostTextWide);
  HostApi::HostTextCallbacks* callbacks = sink.GetCallbacks();
  if (!callbacks) return false;
  HostApi::LookupText(&m_MovieHost, key, count, arguments, *callbacks);
  // Success is judged by whether the sink holds wide text, not by the answer of the lookup. The
  // text is copied into out while the sink still exists; on failure out is left unchanged.
  const auto* text = static_cast<const char16_t*>(sink.GetAs(kHostTextWide));
  if (!text) return false;
  out = text;
  return true;
}

u32 LoadedMovie::StartTween(MovieClip* clip, const ScriptTween& tween) {
  DisplayObject* object = clip ? clip->Object() : nullptr;
  if (!object) return 0;
  // A wrapper already in the object's direct slot is reused, so repeated tweens of one clip share
  // it; otherwise the host is asked for one. Without a wrapper the answer is 0.
  auto* wrapper = static_cast<HostObjectWrapper*>(object->holders[HostObjectWrapper::kDirectRole]);
  if (!wrapper) wrapper = HostApi::WrapDisplayObject(&m_MovieHost, clip);
  if (!wrapper) return 0;
  const Tween record = TweenManager::FromTweenClass(
      wrapper, tween.begin, tween.end, static_cast<f32>(tween.duration), false,
      HostApi::TweenPropertyIndex(tween.property), HostApi::TweenEasingIndex(tween.easing),
      static_cast<f32>(tween.point1), static_cast<f32>(tween.point2), tween.extra);
  return m_Tweens.Add(record);
}

CountedObject* LoadedMovie::AcquireNamedEvent(const char* name) {
  return HostApi::AcquireNamedEvent(&m_MovieHost, name);
}

s32 LoadedMovie::ConvertTime(const s64* instant, s64& out) {
  return HostApi::ConvertTime(&m_MovieHost, const_cast<s64*>(instant), &out);
}

u32 LoadedMovie::PlatformFeatures() {
  PlayerHandle* handle = m_Owner ? m_Owner->Handle() : nullptr;
  return handle ? handle->PlatformFeatures() : 0;
}

void LoadedMovie::RegisterExtensionClasses(ScriptObject* utils) {
  // The table that publishes the classes is the one that makes and destroys their instances.
  if (!m_Extensions) m_Extensions = m_Owner ? m_Owner->Handle()->ExtensionClasses() : nullptr;
  if (m_Extensions && utils) m_Extensions->PublishClasses(m_Owner->Handle(), utils);
}

void* LoadedMovie::CreateExtensionObject(ScriptObject* self, u32 classIndex, ArgumentList& arguments) {
  // m_Extensions is filled only through an owner, so a non-null table implies that m_Owner can be
  // used without a check of its own.
  return m_Extensions ? m_Extensions->CreateInstance(m_Owner->Handle(), self, classIndex, arguments) : nullptr;
}

void LoadedMovie::CallExtensionMethod(void* object, void* method, ArgumentList& arguments) {
  if (m_Extensions) m_Extensions->CallNativeMethod(m_Owner->Handle(), method, object, arguments);
}

void LoadedMovie::DestroyExtensionObject(void* object) {
  if (m_Extensions) m_Extensions->DestroyInstance(object);
}

HostObjectWrapper* LoadedMovie::WrapperOfValue(const ValueHolder& value) {
  // The slots of a movie's objects hold only this movie's wrappers.
  return static_cast<HostObjectWrapper*>(Core::HolderGetHostObject(m_Core, &value));
}

ValueHolder* LoadedMovie::RegisterHolder(const ValueHolder* copyOf) {
  ValueHolder* holder = Core::NewHolder(m_Core);
  if (!holder) return nullptr;
  // The copied holder belongs to this movie's player (the value handles see to that).
  if (copyOf) *holder = *copyOf;
  // Listed so that the destructor can free holders still out when the movie goes. A holder must
  // therefore be given back through RemoveHolder and not freed directly.
  m_Holders.push_back(holder);
  return holder;
}

void LoadedMovie::RemoveHolder(ValueHolder* holder) {
  for (size_t i = 0; i < m_Holders.size(); ++i) {
    if (m_Holders[i] != holder) continue;
    // The last entry fills the gap, so the order is not kept: removing a from [a, b, c] leaves [c,
    // b]. A holder that is not in the list is left alone and not freed.
    m_Holders[i] = m_Holders.back();
    m_Holders.pop_back();
    Core::FreeHolder(holder);
    return;
  }
}

void LoadedMovie::ReportError(s32 code) {
  const s32 result = HostApi::ErrorResult(code);
  // Only negative results are recorded, and a later one replaces an earlier one.
  if (result < 0) m_Pending = result;
}

bool LoadedMovie::BeginFrame() { return HostApi::BeginFrame(&m_MovieHost) >= 0; }

void LoadedMovie::EndFrame() { HostApi::EndFrame(&m_MovieHost); }

void LoadedMovie::ViewportOrigin(s16& x, s16& y) const {
  x = m_PlayerHost.viewportX;
  y = m_PlayerHost.viewportY;
}

void LoadedMovie::FrameInterval(u32 milliseconds) { HostApi::SetFrameInterval(&m_MovieHost, milliseconds); }

}  // namespace Wisp
