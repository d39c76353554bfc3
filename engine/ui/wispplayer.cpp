/*
 * Runs one UI movie: it holds a reference to a movie record, loads the record's bytes into the
 * player, advances and draws the movie, and keeps a table of elements found by path. Attaching
 * takes buffers and render mode from the record's settings, and starting then loads; m_Loaded and
 * m_LoadFailed decide whether a later load or draw goes ahead. A change of locale or viewport size
 * unloads a loaded movie and loads the same bytes again, so it begins anew. Queued command records
 * come back as calls on the player, and a locked table of streams lets load names refer to engine
 * objects.
 */
#include "engine/ui/wispplayer.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/ui/languages.h"
#include "engine/ui/wispelement.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispsoundhost.h"
#include "keel/memory/ref32.h"
#include "wisp/api/elementhandle.h"
#include "wisp/script/player.h"

namespace {
// Shared by all players; while it is null, ChooseLocale goes by the text language alone.
s32 (*g_Region)() = nullptr;
constexpr s32 kRegionJapan = 2;
constexpr u32 kJapanese = 7;
constexpr u32 kRussian = 26;

// Case counts, and null equals only null, not an empty path. The loop stops at the first
// difference or at the end of a, so the last comparison also catches a longer b: "a.b" against
// "a.bc" ends with 0 against 'c'.
bool SamePath(const char16_t* a, const char16_t* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
}  // namespace

void WispPlayer::SetRegionQuery(s32 (*region)()) { g_Region = region; }

WispPlayer::WispPlayer(u16 index, const WispPlayerDefinition* definition) { Init(index, definition); }

void WispPlayer::Init(u16 index, const WispPlayerDefinition* definition) {
  m_Reserved = 0;
  m_Index = index;
  movieIndex = index;  // the render host asks for the background by this number
  m_ViewportIndex = 0;
  m_Loaded = m_LoadFailed = 0;
  // Must be unset before ChooseLocale below, which does nothing when the state it picks is already
  // the current one.
  m_LocaleState = kLocaleUnset;
  m_Movie = nullptr;
  m_MovieSlot = -1;
  m_RenderObject = nullptr;
  m_Texture = nullptr;
  m_HostBuffers = false;
  m_BufferSizes[0] = kBufferSize0;
  m_BufferSizes[1] = kBufferSize1;
  m_AdvanceParameter = 5;
  m_Flags = m_DefaultFlags = definition ? definition->flags : kDefaultFlags;
  m_PoolSize = definition ? definition->poolSize : 1;
  m_DefinitionId = definition ? definition->id : 0;
  Wisp::ResultCode result = Wisp::kResultFailed;
  SetRenderHost(result, RX3_GetWispRenderHost());
  ChooseLocale();
}

// The order matters: queued commands and calls that point at this player go first, then the
// elements made on it, then the movie and the texture.
WispPlayer::~WispPlayer() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PurgeObjectCommands(this);
  // Calls queued for this player through the forwarder go with it.
  if (WispInputForwarder* forwarder = WispInputForwarder::GetIfCreated()) forwarder->PurgePlayer(this);
  RemoveAllElements();
  AttachMovie(nullptr);
  SetTexture(nullptr);
  // AttachMovie(nullptr) returns before SyncHostBuffers, so a heap can still be here. Both render
  // caches are flushed before the heap they draw from is deleted.
  if (vertexHeap) {
    Wisp::ResultCode result = Wisp::kResultFailed;
    FlushRenderCache(result, 0);
    FlushRenderCache(result, 1);
    delete vertexHeap;
    vertexHeap = nullptr;
  }
  m_Elements.Free();
}

// Takes over the caller's reference: none is added here, and the previous texture's is released
// through the texture table.
void WispPlayer::SetTexture(RX3_Texture* texture) {
  if (texture == m_Texture) return;
  // The target was acquired with the old texture's size and format, so it goes back to the pool
  // and GetRenderTarget acquires another for the new texture on demand.
  if (m_RenderTarget) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    if (RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr) pool->Release(&m_RenderTarget);
    m_RenderTarget = nullptr;
  }
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
  m_Texture = texture;
  flags = texture ? flags | kOwnTarget : flags & ~kOwnTarget;
}

u32 WispPlayer::PlatformFeatures() const { return Wisp::Player::kHasMouse; }

// Acquires the target at the first request and keeps it until the texture changes. Null without a
// texture, renderer or pool; since nothing is stored then, the next call tries again.
RX3_Texture* WispPlayer::GetRenderTarget() {
  if (!m_Texture) return nullptr;
  if (!m_RenderTarget) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr;
    if (!pool) return nullptr;
    m_RenderTarget = pool->Acquire("Wisp_RenderTargetColor", 0, m_Texture->GetWidth(), m_Texture->GetHeight(),
                                   m_Texture->GetFormat(), 0, &m_RenderTarget, 0, 1, 1, 0);
    if (m_RenderTarget) m_Texture->ShareDeviceTexture(m_RenderTarget);
  }
  return m_RenderTarget;
}

WispMovieSettings* WispPlayer::Settings() const { return m_Movie ? m_Movie->settings : nullptr; }

// Returns 1 when the movie changed, also to null, and 0 when it was attached already. The player
// adds its own reference to the record, which keeps the bytes there for later reloads. Nothing is
// loaded here; StartMovie does that.
u32 WispPlayer::AttachMovie(WispMovieRecord* movie) {
  if (movie == m_Movie) return 0;
  if (m_Movie) {
    // Also clears m_LoadFailed, so a movie that failed to load does not block the next one.
    UnloadIfLoaded();
    WispMovieRecord::Release(m_Movie);
  }
  m_Movie = movie;
  m_Loaded = 0;
  if (m_MovieSlot < 0 && movie)
    if (WispModuleData* data = WispModuleData::GetIfCreated()) m_MovieSlot = data->FindPlayerMovieSlot(movie);
  Wisp::ResultCode result = Wisp::kResultFailed;
  if (m_HostBuffers) {
    FlushRenderCache(result, 0);
    FlushRenderCache(result, 1);
  }
  if (!movie) return 1;
  WispMovieRecord::AddRef(movie);
  // A record without settings counts as kFresh, and its extra word as kDefaultExtra.
  const u32 settings = movie->settings ? movie->settings->current : WispMovieSettings::kFresh;
  const bool buffers = (settings & WispMovieSettings::kExtraWord) != 0;
  // The extra word and both sizes are set before SyncHostBuffers switches the buffers on, which
  // sizes the vertex heap by the sum of the two.
  if (buffers) {
    SetExtraParameter(result, movie->settings ? movie->settings->extra : WispMovieSettings::kDefaultExtra);
    SetBufferSize(result, 0, m_BufferSizes[0]);
    SetBufferSize(result, 1, m_BufferSizes[1]);
  }
  SyncHostBuffers(buffers);
  SetMovieOption(result, (settings & WispMovieSettings::kMovieOption) ? 1 : 0);
  SetRenderMode(result, (settings & WispMovieSettings::kRenderMode6) ? 6 : 0);
  return 1;
}

// m_HostBuffers follows only a switch that succeeded, so after a refused one the next attach that
// wants the same tries again.
void WispPlayer::SyncHostBuffers(bool wanted) {
  if (m_HostBuffers == wanted) return;
  Wisp::ResultCode result = Wisp::kResultFailed;
  const bool switched = SetHostBuffers(result, wanted) == Wisp::kResultOk;
  if (switched) m_HostBuffers = wanted;
  if (wanted) {
    // The renderer's vertex buffer the player's shapes are drawn from, as large as its two buffers.
    if (!vertexHeap) vertexHeap = new (std::nothrow) RX3_WispVertexHeap;
    if (vertexHeap) vertexHeap->Resize(GetBufferSize(0) + GetBufferSize(1));
  } else if (switched && vertexHeap) {
    FlushRenderCache(result, 0);
    FlushRenderCache(result, 1);
    delete vertexHeap;
    vertexHeap = nullptr;
  }
}

void WispPlayer::AttachMovieAndStart(WispMovieRecord* movie) {
  if (AttachMovie(movie) == 1) StartMovie();
}

void WispPlayer::StartMovie() {
  if (m_Loaded || !m_Movie) return;
  Wisp::ResultCode result = Wisp::kResultFailed;
  // Replaces the render mode AttachMovie took from the movie's settings: here the player's own
  // kScreen flag decides.
  SetRenderMode(result, (m_Flags & kScreen) ? 6 : 0);
  if (!(m_Flags & kScreen)) SetViewportSize(result, kObjectViewport, kObjectViewport);
  GetPlaybackControl()->SetFlag(result, (m_Flags & kPlaybackOption) ? 1 : 0);
  LoadMovieGuarded(m_Movie->bytes, m_Movie->count, 0);
}

// One failure blocks further loads with -1 until UnloadIfLoaded clears the mark, so a bad movie is
// not parsed again at each attempt.
s32 WispPlayer::LoadMovieGuarded(const void* bytes, u32 count, u32 flags) {
  if (m_LoadFailed) return -1;
  Wisp::ResultCode result = Wisp::kResultFailed;
  // The movie's player is made by the load, whose first frame may start a sound at once: it
  // starts with the module data's sound host.
  WispModuleData* data = WispModuleData::GetIfCreated();
  // The default sound host is shared by all players, so the previous one is put back after the
  // load, whether it succeeded or not.
  Wisp::SlotSoundHost* before = Wisp::Player::DefaultSoundHost();
  if (data && data->SoundHost()) Wisp::Player::SetDefaultSoundHost(data->SoundHost());
  LoadMovie(result, bytes, count, flags);
  Wisp::Player::SetDefaultSoundHost(before);
  if (result < 0) m_LoadFailed = 1;
  else m_Loaded = 1;
  return result;
}

s32 WispPlayer::UnloadIfLoaded() {
  Wisp::ResultCode result = Wisp::kResultOk;
  if (m_Loaded) {
    UnloadMovie(result);
    m_Loaded = 0;
  }
  // Cleared even when nothing was loaded, which is what allows another try after a failed load.
  m_LoadFailed = 0;
  return result;
}

void WispPlayer::AdvanceBy(u32 microseconds, u32 frame) {
  u32 step = microseconds;
  if (!(m_Flags & kScreen)) {
    // A player without kScreen moves on only when the frame passed in is the one it was last drawn
    // in. In other frames the time is added up, so a movie nobody sees costs no advance.
    if (frame != LastDrawnFrame()) {
      m_Accumulated += microseconds;
      return;
    }
    step = m_Accumulated ? m_Accumulated : microseconds;
    m_Accumulated = 0;
  }
  if (!step) return;
  Wisp::ResultCode result = Wisp::kResultFailed;
  LoadMovieFromSource(result, step, 0, (m_Flags & kAdvanceParameter) ? 1 : 0, m_AdvanceParameter);
  m_LastAdvance = result;
  m_LastStep = step;
  ++m_Advances;
}

s32 WispPlayer::Render(u32 viewport) {
  // A refused draw is recorded as -1 in m_LastRender too, so that field tells of the latest call
  // and not of the latest draw.
  if (!m_Loaded || (m_ViewportIndex != kEveryViewport && m_ViewportIndex != viewport)) return m_LastRender = -1;
  Wisp::ResultCode result = Wisp::kResultFailed;
  Update(result);
  return m_LastRender = result;
}

void WispPlayer::ResetToDefaults() {
  // Tests the current flags, before the defaults replace them, so kKeepOnReset also works when it
  // was set after the player was made.
  if (m_Flags & kKeepOnReset) return;
  m_Flags = m_DefaultFlags;
  RemoveAllElements();
  WispMovieSettings* settings = Settings();
  if (!settings) return;
  // The settings belong to the movie record, so any other player attached to the same record sees
  // the restored value.
  settings->current = settings->loaded;
  if (m_Loaded && (settings->current & WispMovieSettings::kPlayStopOnReset)) {
    Wisp::ResultCode result = Wisp::kResultFailed;
    GetPlaybackControl()->Play(result);
    // Stopped: playback stops and a zero-time step shows the frame it stopped on at once,
    // rather than at the next advance.
    GetPlaybackControl()->Pause(result);
    LoadMovieFromSource(result, 0, 0, 0, 1);
  }
}

void WispPlayer::SetLocale(const char* name) {
  Wisp::ResultCode result = Wisp::kResultFailed;
  // Any answer but kResultMovieLoaded ends it here. That one means the name cannot change under a
  // loaded movie, so the movie is unloaded, the name set again and the movie loaded from its
  // bytes.
  if (SetLocaleName(result, name) != Wisp::kResultMovieLoaded) return;
  // The reload may request resources: a thread without a request ring gets one for it.
  const bool madeRing = !loa::HasThreadRing() && loa::CreateThreadRing();
  UnloadMovie(result);
  m_Loaded = 0;
  SetLocaleName(result, name);
  if (m_Movie) LoadMovieGuarded(m_Movie->bytes, m_Movie->count, 0);
  // Only a ring made above is freed; one the thread already had stays.
  if (madeRing) loa::FreeThreadRing();
}

void WispPlayer::ChooseLocale() {
  const u32 language = ui::GetTextLanguage();
  s32 state = kLocaleEnglish;
  const char* name = "English";
  if ((g_Region && g_Region() == kRegionJapan && m_LocaleState != kLocaleJapanese) || language == kJapanese) {
    state = kLocaleJapanese;
    name = "Japanese";
  } else if (language == kRussian) {
    state = kLocaleRussian;
    name = "Russian";
  }
  // Without this a call that changes nothing would go on to SetLocale, which reloads a loaded
  // movie.
  if (state == m_LocaleState) return;
  m_LocaleState = state;
  SetLocale(name);
}

// The size is set with no movie loaded. One that was loaded is loaded again and starts over; one
// that was not stays unloaded.
void WispPlayer::ApplyViewportSize(u16 width, u16 height) {
  Wisp::ResultCode result = Wisp::kResultFailed;
  const bool loaded = m_Loaded != 0;
  if (loaded) {
    UnloadMovie(result);
    m_Loaded = 0;
  }
  SetViewportSize(result, width, height);
  if (loaded && m_Movie) LoadMovieGuarded(m_Movie->bytes, m_Movie->count, 0);
}

// Returns the index of the element, an existing one when the path is already in the table, or -1
// when memory runs out. Freed slots are used before the table grows: with 0, 1 and 2 taken and 1
// removed, the next new path gets 1.
s32 WispPlayer::CreateElement(const char16_t* path) {
  const s32 found = FindElement(path);
  if (found >= 0) return found;
  auto* element = new (std::nothrow) WispElement(this, path);
  if (!element) return -1;
  for (u32 i = 0; i < m_Elements.Count(); ++i)
    if (!m_Elements[i]) {
      m_Elements.Data()[i] = element;
      return static_cast<s32>(i);
    }
  if (!m_Elements.Append(element)) {
    delete element;
    return -1;
  }
  return static_cast<s32>(m_Elements.Count() - 1);
}

s32 WispPlayer::FindElement(const char16_t* path) const {
  for (u32 i = 0; i < m_Elements.Count(); ++i) {
    auto* element = static_cast<WispElement*>(m_Elements[i]);
    if (element && SamePath(element->Handle().GetPath(), path)) return static_cast<s32>(i);
  }
  return -1;
}

WispElement* WispPlayer::Element(u32 index) const {
  return index < m_Elements.Count() ? static_cast<WispElement*>(m_Elements[index]) : nullptr;
}

// Leaves a null slot instead of closing the gap, because callers hold elements by index and the
// others must keep theirs.
u32 WispPlayer::RemoveElement(u32 index) {
  if (index >= m_Elements.Count() || !m_Elements[index]) return 0;
  delete static_cast<WispElement*>(m_Elements[index]);
  m_Elements.Data()[index] = nullptr;
  return 1;
}

void WispPlayer::RemoveAllElements() {
  for (u32 i = 0; i < m_Elements.Count(); ++i) RemoveElement(i);
  // From here on indices start at 0 again, so those handed out earlier are void.
  m_Elements.Truncate(0);
}

// ---- queued calls and loads ----

u32 WispPlayer::Execute(CommandRecord* in) {
  WispCallRecord record;
  if (!in || in->length < sizeof(WispCallRecord)) return 0;
  // The length was checked first, so the copy stays within the record. A record of another kind is
  // refused with 0.
  std::memcpy(static_cast<void*>(&record), in, sizeof record);
  if (record.header.writer[4] != WispInputForwarder::kCallRecord) return 0;
  WispInputForwarder::RunCall(this, record.buffer, record.count);
  return 1;
}

// The counterpart of Execute for a call that will not run: its buffer is freed here, since RunCall
// never gets it.
void WispPlayer::Discard(CommandRecord* in) {
  WispCallRecord record;
  if (!in || in->length < sizeof(WispCallRecord)) return;
  std::memcpy(static_cast<void*>(&record), in, sizeof record);
  if (record.header.writer[4] == WispInputForwarder::kCallRecord) mem::AllocatorFree(record.buffer);
}

namespace {
// The stream objects the engine names in load names: only these are found by their digits, so
// that a name a movie makes up never turns into a pointer.
constexpr u32 kEmbeddedStreams = 64;
// Guards the table only, not the use of a stream found in it: the owner must keep the stream alive
// while a load naming it may still run.
std::mutex g_EmbeddedLock;
DataStream* g_Embedded[kEmbeddedStreams] = {};

DataStream* FindEmbeddedStream(u32 id) {
  std::lock_guard<std::mutex> hold(g_EmbeddedLock);
  for (DataStream* stream : g_Embedded)
    if (stream && Keel::ToRef32(stream) == id) return stream;
  return nullptr;
}
}  // namespace

// Returns the number to write as eight hexadecimal digits in a load name, or 0 for null or when
// all 64 slots are taken.
u32 RegisterEmbeddedStream(DataStream* stream) {
  if (!stream) return 0;
  std::lock_guard<std::mutex> hold(g_EmbeddedLock);
  for (DataStream*& entry : g_Embedded)
    if (entry == stream || !entry) {
      entry = stream;
      return Keel::ToRef32(stream);
    }
  return 0;
}

// Goes through the whole table: a stream registered again after an earlier slot was freed can
// stand in two slots.
void UnregisterEmbeddedStream(DataStream* stream) {
  std::lock_guard<std::mutex> hold(g_EmbeddedLock);
  for (DataStream*& entry : g_Embedded)
    if (entry == stream) entry = nullptr;
}

// Finds the first "^", eight hexadecimal digits, "^" anywhere in the name, as in "^0012abCD^.jpg".
// That first well-formed handle decides: if its stream is not registered the answer is null and
// the rest is not searched.
DataStream* ParseEmbeddedObjectHandle(const char16_t* name) {
  if (!name) return nullptr;
  for (const char16_t* at = name; *at; ++at) {
    if (*at != u'^') continue;
    char digits[9];
    u32 n = 0;
    // Stops at the terminator, so at[9] is read only after eight digits were seen. Characters from
    // 0x80 up count as no digit; otherwise 0x0141 would be cut to 0x41 and pass as 'A'.
    while (n < 8 && at[1 + n] && std::isxdigit(static_cast<unsigned char>(at[1 + n] < 0x80 ? at[1 + n] : 0))) {
      digits[n] = static_cast<char>(at[1 + n]);
      ++n;
    }
    if (n == 8 && at[9] == u'^') {
      digits[8] = 0;
      return FindEmbeddedStream(ParseHexInt(digits));
    }
  }
  return nullptr;
}

Wisp::ResultCode& WispPlayer::ResolveLoad(Wisp::ResultCode& result, u32 kind, const char16_t* url,
                                          const char16_t* name, u32& loadMode) {
  // Runs first because it may set loadMode and result, both of which can be replaced below.
  Wisp::PlayerHandle::ResolveLoad(result, kind, url, name, loadMode);
  const char16_t* text = name && *name ? name : url;
  DataStream* stream = ParseEmbeddedObjectHandle(text);
  if (stream && stream->IsValid()) {
    const char16_t* dot = nullptr;
    for (const char16_t* at = text; *at; ++at)
      if (*at == u'.') dot = at;
    char extension[4] = {0, 0, 0, 0};
    u32 n = 0;
    if (dot)
      while (n < 4 && dot[1 + n]) {
        const char16_t c = dot[1 + n];
        extension[n < 3 ? n : 3] = static_cast<char>(c < 0x80 ? std::tolower(static_cast<int>(c)) : '?');
        ++n;
      }
    if (n == 3 && std::memcmp(extension, "jpg", 3) == 0) loadMode = 0;
  }
  // The result is success whatever the base call answered; only loadMode carries the decision.
  result = Wisp::kResultOk;
  return result;
}
