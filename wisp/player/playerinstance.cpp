/*
 * Runs player instances for a host: creates and destroys them, feeds them movies, keys, pointer
 * events, time and assignments, and draws their frames. A handle sits inside its instance and
 * links the host, the player and the display list, so it dies with the instance. Most entry points
 * take a call guard, which admits one call at a time; a shutdown asked for during such a call is
 * put off until the guard leaves. The player half passes errors, loads, texts and frame brackets
 * on to the host object. A host creates a player, loads one movie, sets a surface, then alternates
 * advances and renders until shutdown.
 */
#include "wisp/player/playerinstance.h"

#include <new>
#include <string>
#include <vector>

#include "keel/core/time.h"

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/streamreader.h"
#include "wisp/display/softwareframe.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/renderdevice.h"
#include "wisp/render/drawstate.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/stringbuffer.h"

namespace Wisp {



namespace {

constexpr u32 kScratchBytes = 256;

template <class T>
T* New(Context& context) {
  void* memory = context.Allocate(sizeof(T));
  return memory ? static_cast<T*>(memory) : nullptr;
}

// Takes apart a whole or half-built instance; CreatePlayer uses it on its failure paths, so the
// player and the list may still be null. The instance goes last, because its context served the
// other allocations and the handle is one of its members.
void DestroyInstance(PlayerInstance* instance) {
  CoreHandle& handle = instance->handle;
  if (CorePlayer* player = handle.player) {
    // The list is detached before either object dies, so the player's teardown runs without a
    // list. Player and list were built by placement new, hence the explicit destructor calls
    // before their memory is freed.
    player->AttachDisplayList(nullptr);
    player->~CorePlayer();
    MemFree(player);
    handle.player = nullptr;
  }
  if (instance->list) {
    instance->list->~DisplayList();
    MemFree(instance->list);
  }
  MemFree(instance->surface);
  MemFree(instance->scratch);
  MemFree(instance->localeName);
  instance->~PlayerInstance();
  MemFree(instance);
}

// A member assignment waiting in the pending-action queue. The target is held as the host
// object of its clip: a clip removed meanwhile no longer resolves, and another clip placed
// under the same name is not taken for it.
class QueuedAssignment : public ActionRecord {
 public:
  // Takes ownership of name, which the destructor frees, and keeps its own count on the target for
  // as long as the record waits.
  QueuedAssignment(Context* context, char* name, DisplayObjectHolder* target, bool method)
      : ActionRecord(kCustom, 0, nullptr, 0), m_Context(context), m_Name(name), m_Target(target), m_Method(method) {
    if (m_Target) m_Target->Retain();
  }
  ~QueuedAssignment() override {
    value.Release(m_Context);
    MemFree(m_Name);
    if (m_Target) m_Target->Release();
  }
  void Run(Player* player) override {
    if (!player) return;
    // Without a target the assignment goes to level 0. With one whose object has gone, clip
    // becomes null and the record does nothing, rather than falling back to the root.
    MovieClip* clip = &player->Level0();
    if (m_Target) {
      DisplayObject* object = m_Target->Object();
      clip = object ? object->OwnClip() : nullptr;
    }
    InternedName* name = clip ? player->InternName(m_Name) : nullptr;
    if (!name) return;
    player->SetVariable(clip, name, value, m_Method ? 0x10000 : 0, false);
    // InternName's result is counted, so the count taken for this assignment is given back here.
    InternedName::Release(name);
  }
  Value value;

 private:
  Context* m_Context;
  char* m_Name;
  DisplayObjectHolder* m_Target;
  bool m_Method;
};

// Queues an assignment whose value the setter fills in. A target clip is held through its host
// object (made by the host when it has none); one the host cannot hold is refused rather than
// assigned to the root.
template <class SetValue>
bool QueueAssignment(CoreHandle* handle, const char16_t* name, bool method, MovieClip* target, SetValue set) {
  // No call guard is taken, so a host callback may queue assignments while a call is running; the
  // value lands when the player runs its queue. Only a missing, stopped or playerless instance, or
  // a null name, is refused at this point.
  PlayerInstance* instance = PlayerInstance::Of(handle);
  if (!instance || !handle->player || instance->stopped || !name) return false;
  CorePlayer& player = *handle->player;
  Context* context = &instance->context;
  DisplayObjectHolder* holder = nullptr;
  if (target) {
    DisplayObject* object = target->Object();
    if (!object) return false;
    // An object the host already attached to the clip is used first; the host is asked to make one
    // only when both holder slots are empty.
    holder = Core::GetClipHostObject(target);
    if (!holder && handle->host) holder = handle->host->CreateHostObject(object);
    if (!holder) return false;
  }
  char* text = WideToUtf8(context, name, false);
  if (!text) return false;
  auto* record = new (std::nothrow) QueuedAssignment(context, text, holder, method);
  if (!record) {
    // Until the record exists nobody else owns the converted name, so it is freed here. Once
    // built, the record's destructor does that.
    MemFree(text);
    return false;
  }
  set(context, record->value);
  return player.QueueAction(record, false);
}

// Running: a player that is not stopped.
PlayerInstance* Running(CoreHandle* handle) {
  PlayerInstance* instance = PlayerInstance::Of(handle);
  return instance && handle->player && !instance->stopped ? instance : nullptr;
}

}  // namespace

// Accepts a null handle and, unlike Running, also answers for a stopped instance. Callers that
// need a live player must use Running or a guard.
PlayerInstance* PlayerInstance::Of(CoreHandle* handle) { return handle ? handle->instance : nullptr; }

// The header reader of the host layer.
s32 HostForwardTarget(const u8* data, u32 length, MovieHeader& out) {
  // The fixed part takes eight bytes: three of signature, one of version and four of length. Each
  // failure has its own code, from 1 for short or null data to 6 for a rectangle that is cut off,
  // and out is written only on success.
  if (!data || length < 8) return 1;
  const bool own = data[0] == 'U' && data[1] == 'E' && data[2] == 'F';
  const bool plain = data[0] == 'F' && data[1] == 'W' && data[2] == 'S';
  const bool compressed = data[0] == 'C' && data[1] == 'W' && data[2] == 'S';
  if (!own && !plain && !compressed) return 2;
  const u8 version = data[3];
  // The highest version accepted depends on the signature: 8 for the "UEF" form, 9 for the other
  // two. Version 0 is refused for all three.
  if (version == 0 || version > (own ? 8 : 9)) return 3;
  // The length is little-endian: bytes 10 27 00 00 (hex) give 0x2710, or 10000. The top byte is
  // widened to unsigned first, so that a value of 0x80 or more is not shifted into the sign bit of
  // an int.
  const u32 declared = data[4] | data[5] << 8 | data[6] << 16 | static_cast<u32>(data[7]) << 24;
  if (declared <= 20) return 4;
  // In a compressed movie the rectangle is packed along with the rest, so its bits can't be read
  // from these bytes. Such a header passes the signature, version and length checks and then stops
  // with 5.
  if (compressed) return 5;
  // The frame rectangle: 5 bits of size, then four signed values of that size.
  u32 bit = 0;
  const u32 available = (length - 8) * 8;
  // Reads count bits, highest first, across byte borders, and fails before touching data beyond
  // length. With a first byte of 0x78 the opening five bits are 01111, so size is 15 and the
  // rectangle takes 5 + 4 * 15 = 65 bits, or nine bytes.
  auto bits = [&](u32 count, u32& value) {
    if (bit + count > available) return false;
    value = 0;
    for (u32 i = 0; i < count; ++i, ++bit) value = value << 1 | ((data[8 + bit / 8] >> (7 - bit % 8)) & 1);
    return true;
  };
  u32 size = 0;
  if (!bits(5, size)) return 6;
  s32 values[4] = {};
  for (s32& v : values) {
    u32 raw = 0;
    if (!bits(size, raw)) return 6;
    // Extends the sign from size bits to 32. With size 3, raw 101 (5) has its top bit set, so
    // every bit above the low three is set and the value becomes -3. Size 0 is left out because it
    // has no sign bit to test, and its four values stay 0.
    if (size > 0 && size < 32 && ((raw >> (size - 1)) & 1)) raw |= ~((1u << size) - 1);
    v = static_cast<s32>(raw);
  }
  const Rect frame{values[0], values[1], values[2], values[3]};
  out.xmin = frame.xmin;
  out.xmax = frame.xmax;
  out.ymin = frame.ymin;
  out.ymax = frame.ymax;
  out.version = version;
  return 0;
}

// The player of a core instance.

void CorePlayer::ReportErrorCode(s32 code) {
  Player::ReportErrorCode(code);
  // The base player handles every code, but the host hears only of nonzero ones.
  if (code && m_Handle && m_Handle->host) m_Handle->host->ReportError(code);
}

s32 CorePlayer::StartTransfer(LoadRequest* request) {
  if (!m_Handle || !m_Handle->host || !request) return LoadRequest::kNotStarted;
  // The clip is bound first because the host gets it as the target of the load. The counter goes
  // up before the host answers, so it counts requests put to the host, including those it turns
  // down.
  MovieClip* clip = request->BindLoaderClip();
  if (!clip) return LoadRequest::kNotStarted;
  ++m_TransfersAsked;
  return m_Handle->host->RequestLoad(clip, request->GetUrl().Text()) ? 0 : LoadRequest::kNotStarted;
}

bool CorePlayer::StartTicking(u32 milliseconds) {
  // The base's answer is dropped: ticking counts as started whether or not there is a host to be
  // told the interval.
  Player::StartTicking(milliseconds);
  if (m_Handle && m_Handle->host) m_Handle->host->FrameInterval(milliseconds);
  return true;
}

void CorePlayer::GetHostViewRect(Rect& out) { out = HostViewRect(); }

void CorePlayer::GetViewRect(Rect& out) {
  // The xmin of the explicit rectangle doubles as its "not set" mark. Until SetViewport stores a
  // rectangle, the view is the one SetRenderSurface gave.
  if (ExplicitViewRect().xmin != kUnsetCoordinate) out = ExplicitViewRect();
  else GetHostViewRect(out);
}

void CorePlayer::BeginHostFrame() {
  // With no host there is nobody to refuse the frame, so it counts as open.
  m_FrameOpen = m_Handle && m_Handle->host ? m_Handle->host->BeginFrame() : true;
}

void CorePlayer::EndHostFrame() {
  if (m_Handle && m_Handle->host) m_Handle->host->EndFrame();
  m_FrameOpen = false;
}

// The host's frame brackets always pair; the frame is drawn only when the host began it.
void CorePlayer::Render() {
  DisplayList* list = AttachedDisplayList();
  BeginHostFrame();
  if (m_FrameOpen && list) {
    // The list prepares its frame before a target is chosen, so this step runs even when there is
    // neither a host target nor a software surface and nothing is drawn below.
    list->RenderFrame();
    MovieHost* target = m_Handle && m_Handle->host ? m_Handle->host->RenderTarget() : nullptr;
    BitmapSurface* surface = m_Handle && m_Handle->instance ? m_Handle->instance->surface : nullptr;
    // A host that draws neither solid nor textured fills gets the frame in software, into
    // a render surface with pixels; every other host draws meshes into its own target.
    const u32 drawable = RenderNodeManager::kSolidDrawable | RenderNodeManager::kTexturedDrawable;
    const bool software = SurfaceHasPixels(surface) && m_Handle->instance &&
                          !(m_Handle->instance->renderOptionWord & drawable);
    if ((target || software) && EnsureRenderer()) {
      // Needed on each frame because the renderer may be younger than the surface:
      // SetRenderSurface can't bind a renderer that doesn't exist yet. When nothing has changed
      // the call does nothing.
      BindRenderSurface(surface);
      if (software) {
        m_Renderer->BeginFrame();
        DrawFrameInSoftware(*m_Renderer, *list->Root());
        m_Renderer->EndFrame();
      } else {
        RenderDevice device(target);
        m_Traversal.RenderFrame(*m_Renderer, device, *list->Root(), list->SubpixelFactor());
      }
    }
  }
  EndHostFrame();
}

SpanRenderer* CorePlayer::EnsureRenderer() {
  // Returns the renderer already made, or null when there is no instance to build one from. If the
  // allocation fails m_Renderer stays null, this frame is skipped and the next Render tries again.
  if (m_Renderer || !m_Handle || !m_Handle->instance) return m_Renderer;
  void* memory = Context::AllocBlock(GetContext(), sizeof(SpanRenderer));
  PlayerInstance* instance = m_Handle->instance;
  if (memory) m_Renderer = new (memory) SpanRenderer(instance, this, &instance->spanOps, GetContext()->Owner());
  // Options set before the first drawn frame have been waiting on the instance, and a new renderer
  // must pick them up here.
  ApplyRenderSettings();
  return m_Renderer;
}

void CorePlayer::ApplyRenderSettings() {
  const PlayerInstance* instance = m_Handle ? m_Handle->instance : nullptr;
  // Does nothing before the renderer exists. The setters can therefore store their values on the
  // instance and call this at any time; EnsureRenderer calls it again later.
  if (!m_Renderer || !instance) return;
  RenderNodeManager& nodes = m_Renderer->nodes;
  nodes.capabilities = instance->renderOptionWord;
  nodes.renderOptions = instance->renderOption;
  nodes.drawState.filteringUpdates = instance->filteringUpdates;
  nodes.drawState.optionUpdates = instance->optionUpdates;
}

void CorePlayer::BindRenderSurface(BitmapSurface* surface) {
  const DisplayList* list = AttachedDisplayList();
  const u8 factor = static_cast<u8>(list ? list->SubpixelFactor() : 1);
  // Rebinding is skipped unless the surface or the subpixel factor differs from what the renderer
  // holds. Without a display list the factor is taken as 1.
  if (m_Renderer && (m_Renderer->surface != surface || m_Renderer->subpixelFactor != factor))
    m_Renderer->SetBitmapSurface(surface, nullptr, factor);
}

bool CorePlayer::HostHooks::ReadDate(HostDate& out) {
  Keel::LocalTime local{};
  if (!Keel::GetLocalTime(&local)) return false;
  out.year = static_cast<s32>(local.year);
  out.month = static_cast<s32>(local.month);
  out.day = static_cast<s32>(local.day);
  out.weekday = static_cast<s32>(local.dayOfWeek);
  out.hours = static_cast<s32>(local.hour);
  out.minutes = static_cast<s32>(local.minute);
  out.seconds = static_cast<s32>(local.second);
  return true;
}

ScriptServices* CorePlayer::Services() const {
  // A host without the services answers as the interface's defaults do.
  static ScriptServices none;
  // Null is the answer only during teardown. At other times callers get either the host or the
  // shared default object, so a missing host needs no check of its own.
  if (m_Closing) return nullptr;
  if (m_Handle && m_Handle->host) return m_Handle->host;
  return &none;
}

bool CorePlayer::HostHooks::LookupText(const char* id, u32 count, const char* const* arguments, std::string& out) {
  CoreHost* host = Host();
  if (!host || !id) return false;
  const char* idList[1] = {id};
  const std::vector<std::u16string> key = player->MakeHostStrings(1, idList);
  const std::vector<std::u16string> wide = player->MakeHostStrings(count, arguments);
  std::vector<const char16_t*> texts;
  // texts holds bare pointers into wide, so wide must stay alive and unchanged until the host call
  // returns.
  for (const std::u16string& text : wide) texts.push_back(text.c_str());
  std::u16string found;
  if (!host->LookupText(key[0].c_str(), count, texts.data(), found)) return false;
  char* utf8 = WideToUtf8(player->GetContext(), found.c_str(), false);
  // A text the host found but that can't be converted comes back as an empty string, still
  // reported as found.
  out = utf8 ? utf8 : "";
  MemFree(utf8);
  return true;
}

s32 CorePlayer::HostHooks::CallHost(u32 count, const char* const* strings) {
  CoreHost* host = Host();
  // The fixed answer for scripts when no host is there to take the call.
  if (!host) return -18;
  const std::vector<std::u16string> wide = player->MakeHostStrings(count, strings);
  std::vector<const char16_t*> texts;
  for (const std::u16string& text : wide) texts.push_back(text.c_str());
  return host->CallHost(count, texts.data());
}

bool CorePlayer::HostHooks::PlatformText(std::string& out) {
  char name[128];
  HostApi::GetOsName(nullptr, name);
  out = name;
  return true;
}

bool CorePlayer::HostHooks::PlatformFeatures(u32& out) {
  CoreHost* host = Host();
  if (!host) return false;
  out = HostApi::PlatformFeatures(*host);
  return true;
}

CorePlayer::~CorePlayer() {
  // The hooks are a member: the objects the base's teardown finalises find no host.
  SetScriptHostHooks(nullptr);
  // From here Services answers null, so cleanup in the rest of this body is not sent to the host.
  m_Closing = true;
  // m_Input is a member and is destroyed before the base class, so the base must let go of it
  // while it still exists.
  SetInputManager(nullptr);
  m_Traversal.Release();
  if (m_Renderer) {
    // Placement new in the player's context made the renderer, so it is destroyed and freed by
    // hand. That context belongs to the instance and outlives the player.
    m_Renderer->~SpanRenderer();
    Context::Free(GetContext(), m_Renderer);
  }
}

// Turns type names into an array of codes that the caller must free with MemFree. Null means there
// were no types or no memory, and RegisterSoundTypes tells the two apart by the count.
u32* MapSoundTypes(Context* context, const char* const* types, u32 count, u32 flags) {
  if (!types || count == 0) return nullptr;
  auto* codes = static_cast<u32*>(Context::AllocBlock(context, count * 4));
  if (!codes) return nullptr;
  struct Format {
    const char* type;
    u32 code;
  };
  static const Format kFormats[] = {
      {"audio/x-mfi", 0x10000},          {"audio/x-mfi-nec", 0x10011},       {"audio/x-mfi-fujitsu", 0x10021},
      {"audio/x-mfi-sony", 0x10031},     {"audio/x-mfi-panasonic", 0x10041}, {"audio/x-mfi-sharp", 0x10071},
      {"audio/x-midi", 0x20000},         {"audio/x-cmidi", 0x30000},         {"application/vnd.smaf-2", 0x40002},
      {"application/vnd.smaf-3", 0x40003}, {"application/vnd.smaf-5", 0x40005}, {"application/vnd.smaf-7", 0x40007},
      {"audio/mp3", 0x50000}};
  constexpr u32 kOther = 0x2000000;
  for (u32 i = 0; i < count; ++i) {
    // A null or unlisted name keeps this code, so the array stays parallel to types.
    codes[i] = kOther;
    for (const Format& format : kFormats)
      if (types[i] && StrCmpNoCase(types[i], format.type) == 0) codes[i] = format.code;
    // Nonzero flags mark every entry with the top bit: "audio/mp3" becomes 0x80050000 and an
    // unlisted type 0x82000000.
    if (flags) codes[i] |= 0x80000000u;
  }
  return codes;
}

bool OffsetByBounds(CorePlayer* player, s32 x, s32 y, Point& out) {
  s16 ox = 0, oy = 0;
  // Adds the host's viewport origin to host coordinates: x 10 with an origin of 5 gives 15.
  // Without a host the origin stays 0 and the point passes through unchanged.
  if (player && player->Handle() && player->Handle()->host) player->Handle()->host->ViewportOrigin(ox, oy);
  out = Point{x + ox, y + oy};
  return true;
}

s32 RunPlayerStep(Player* player, bool flag) {
  if (!player || player->Aborted()) return 2;
  // The flag means "untimed", the opposite of Advance's first argument. Shutdown passes true so
  // that its last tick doesn't wait for time to pass.
  player->Advance(!flag, true, 0);
  return player->PlayerState();
}

s32 RegisterHostNames(PlayerInstance* instance, u32 count, const char* const* strings, u32 tag) {
  if (!instance) return 0;
  for (u32 i = 0; strings && i < count; ++i)
    if (strings[i] && *strings[i]) instance->hostNames.push_back({strings[i], tag});
  return 1;
}

// The call guard.

CoreGuard::CoreGuard(CoreHandle* handle, bool* shutDown) : m_Handle(handle), m_ShutDown(shutDown) {
  PlayerInstance* instance = Running(handle);
  // Entry fails when the instance is missing, stopped or already inside a call. A host callback
  // that calls back into a guarded function is therefore refused instead of running nested, and
  // callers must test Entered before using the guard.
  if (!instance || instance->callDepth > 0) return;
  ++instance->callDepth;
  instance->perCallCounter = 0;
  m_Instance = instance;
}

CoreGuard::~CoreGuard() {
  if (!m_Instance) return;
  // The depth must drop before Shutdown is called, or Shutdown would see a busy instance and defer
  // itself again.
  --m_Instance->callDepth;
  if (m_Instance->deferredShutdown && m_Instance->callDepth <= 0) {
    m_Instance->deferredShutdown = false;
    // This destroys the instance and the handle within it, so neither may be touched afterwards.
    // The caller learns of it only through the flag, which has to live outside the guard.
    Core::Shutdown(m_Handle);
    if (m_ShutDown) *m_ShutDown = true;
  }
}

namespace Core {

CoreHandle* CreatePlayer(HandlePoolSet* context, CoreHost* host, u32 options) {
  HeapOwner* owner = context ? context->Context() : nullptr;
  void* memory = MemAlloc(&owner, nullptr, sizeof(PlayerInstance), 0, 0);
  if (!memory) return nullptr;
  auto* instance = new (memory) PlayerInstance(context);
  if (options & PlayerInstance::kOptionStopSounds) instance->flags |= PlayerInstance::kStopSounds;
  // The handle is filled in before the player is built, because the player keeps a pointer to it
  // and finds its host and instance through it.
  instance->handle.instance = instance;
  instance->handle.host = host;
  instance->flags |= PlayerInstance::kFlag0 | PlayerInstance::kFlag3;
  instance->flags &= ~PlayerInstance::kFlag1;
  instance->scratch = instance->context.Allocate(kScratchBytes);
  for (u32 id : NativeTable::kSetIds)
    instance->nativeClasses[instance->nativeClassCount++] = PlayerInstance::NativeClass{id, nullptr};
  void* playerMemory = instance->context.Allocate(sizeof(CorePlayer));
  void* listMemory = instance->context.Allocate(sizeof(DisplayList));
  // The player and list blocks are not yet recorded in the instance, so DestroyInstance wouldn't
  // find them and they are freed separately.
  if (!instance->scratch || !playerMemory || !listMemory) {
    MemFree(playerMemory);
    MemFree(listMemory);
    DestroyInstance(instance);
    return nullptr;
  }
  CorePlayer* player = new (playerMemory) CorePlayer(&instance->context, &instance->handle);
  instance->handle.player = player;
  instance->list = new (listMemory) DisplayList(&instance->context, player, player);
  // Tested only after both objects are recorded in the instance, so DestroyInstance can take them
  // down in its usual order.
  if (player->Aborted()) {
    DestroyInstance(instance);
    return nullptr;
  }
  player->AttachDisplayList(instance->list);
  // Bit 0x2 is dropped from the kept options: 0x6 is stored as 0x4.
  instance->handle.options = options & ~0x2u;
  return &instance->handle;
}

s32 Shutdown(CoreHandle* handle) {
  PlayerInstance* instance = PlayerInstance::Of(handle);
  if (!instance) return 0;
  // Inside a call nothing is destroyed. The request is noted for the guard's exit and the depth is
  // returned, so a nonzero answer means the instance is still there.
  if (instance->callDepth > 0) {
    instance->deferredShutdown = true;
    return instance->callDepth;
  }
  instance->shuttingDown = true;
  // A movie that asked to hear of the shutdown gets its "Shutdown" callbacks called; one
  // last tick runs the calls they queued before the player goes.
  const u32 wanted = PlayerInstance::kOptionCallbacks | PlayerInstance::kOptionShutdownCall;
  CorePlayer* player = instance->handle.player;
  if (player && !instance->stopped && (instance->handle.options & wanted) == wanted) {
    const char* const name[] = {"Shutdown"};
    if (player->CallRegisteredCallbacks(1, name) == 1) {
      // The instance counts as busy for the tick: a callback's own Shutdown only defers,
      // and this one goes on below.
      ++instance->callDepth;
      RunPlayerStep(player, true);
      --instance->callDepth;
      // A callback may have asked for a shutdown during the tick. This call is already carrying it
      // out, so the request is cleared.
      instance->deferredShutdown = false;
    }
  }
  // Set before the teardown so that Running, and with it every guard, refuses calls that come back
  // in while the objects are being destroyed.
  instance->stopped = true;
  DestroyInstance(instance);
  return 0;
}

void GetMovieSize(CoreHandle* handle, u16* width, u16* height) {
  s32 w = 0, h = 0;
  if (PlayerInstance* instance = Running(handle)) {
    // A root that can't give its size reports 0 by 0, the same as an instance that isn't running.
    if (!instance->handle.player->Level0().GetMovieSize(w, h)) w = h = 0;
  }
  if (width) *width = static_cast<u16>(w);
  if (height) *height = static_cast<u16>(h);
}

s32 HostForward(const u8* data, u32 length, MovieHeader& out) { return HostForwardTarget(data, length, out); }

void SetRenderOption(CoreHandle* handle, u32 value) {
  PlayerInstance* instance = PlayerInstance::Of(handle);
  if (!instance) return;
  // Kept on the instance even when there is no renderer yet; EnsureRenderer applies it once one is
  // made.
  instance->renderOption = value;
  if (instance->handle.player) instance->handle.player->ApplyRenderSettings();
}

u32 GetRenderOption(CoreHandle* handle) {
  PlayerInstance* instance = PlayerInstance::Of(handle);
  return instance ? instance->renderOption : 0;
}

s32 GetBackgroundColor(CoreHandle* handle, u8 (&out)[4]) {
  PlayerInstance* instance = Running(handle);
  if (!instance) return 0;
  // Counts itself in the depth without using a guard, so it also answers while another call is
  // running.
  ++instance->callDepth;
  // The stored word keeps the movie's byte order: red in the low byte.
  const u32 colour = instance->list->BackgroundColor();
  out[0] = static_cast<u8>(colour);
  out[1] = static_cast<u8>(colour >> 8);
  out[2] = static_cast<u8>(colour >> 16);
  out[3] = 255;
  --instance->callDepth;
  return 1;
}

s32 SetRenderSurface(CoreHandle* handle, u16 width, u16 height, u32 optionWord, u32 flagA, u32 flagB) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return 0;
  // Answers -1 for an empty size, 0 when the call is refused or memory is short, and 1 when the
  // surface is in place.
  if (width == 0 || height == 0) return -1;
  PlayerInstance& instance = guard.Instance();
  auto* surface = static_cast<BitmapSurface*>(instance.context.Allocate(sizeof(BitmapSurface)));
  if (!surface) return 0;
  new (surface) BitmapSurface();
  surface->Init(&instance, nullptr, width, height, 4 * width, false);
  // The list takes the new surface before the old one is freed below, so it isn't left pointing at
  // freed memory.
  instance.list->SetRenderTarget(surface);
  // The span renderer takes the new surface (and its size as its clip) before the old goes.
  guard.Player().BindRenderSurface(surface);
  MemFree(instance.surface);
  instance.surface = surface;
  // The rectangle is in the order xmin, xmax, ymin, ymax, so a 240 by 320 surface gives 0, 240, 0,
  // 320.
  guard.Player().SetViewRect(Rect{0, width, 0, height}, false, false);
  instance.renderOptionWord = optionWord;
  // Only the value 1 turns a gate on; any other nonzero value counts as off.
  instance.filteringUpdates = flagA == 1;
  instance.optionUpdates = flagB == 1;
  guard.Player().ApplyRenderSettings();
  return 1;
}

s32 KeyEvent(CoreHandle* handle, const KeyRecord* key, u32 kind) {
  CoreGuard guard(handle);
  if (!guard.Entered() || !key) return 0;
  PlayerInstance& instance = guard.Instance();
  CorePlayer& player = guard.Player();
  if (player.RewindRequested() || instance.inputDisabled) return 0;
  if (kind != kKeyDown && kind != kKeyUp && kind != kKeyRepeat) return 0;
  const u32 options = instance.handle.options;
  // A text key is posted with code 0, which also lets it past the code filters below.
  const u32 code = key->text ? 0 : key->code;
  // The two options choose which codes are dropped. With kOptionArrowKeys 998 and 999 go and 37
  // and 39 pass; with neither option 37 and 39 go; with only kOptionArrowKeysAlso all four pass.
  if (options & PlayerInstance::kOptionArrowKeys) {
    if (code == 998 || code == 999) return 0;
  } else if (!(options & PlayerInstance::kOptionArrowKeysAlso)) {
    if (code == 37 || code == 39) return 0;
  }
  // A non-null context in lastKey marks that some key has been recorded, so a first key with code
  // 0 isn't mistaken for a repeat of the blank record.
  const bool sameKey = instance.lastKey.code == key->code && instance.lastKey.context;
  // From the second repeat in a row of one key, a key down is posted ahead of the repeat itself.
  // The first repeat after the down posts only the repeat.
  if (kind == kKeyRepeat && sameKey && instance.lastKind == kKeyRepeat) player.PostKeyEvent(code, kKeyDown);
  if (options & PlayerInstance::kOptionKeyTiming) {
    const u32 now = static_cast<u32>(GetTimeMilliseconds()) & 0x7FFFFFFF;
    // Times are kept to 31 bits, and masking the difference carries it over the wrap: down at
    // 0x7FFFFFF0 and now at 0x10 gives 0x20, or 32 ms. A further event for the key already
    // recorded updates the held time and leaves the start time alone.
    if (kind == kKeyUp || (sameKey && kind != kKeyUp)) instance.keyHeldTime = (now - instance.keyDownTime) & 0x7FFFFFFF;
    else if (kind == kKeyDown) instance.keyDownTime = now;
  }
  instance.lastKey = *key;
  if (!instance.lastKey.context) instance.lastKey.context = &instance.context;
  instance.lastKind = kind;
  // The special key 999 has no handler of its own before the input side; it is dispatched
  // like any other key.
  return player.PostKeyEvent(code, kind) & 0xFFFF;
}

s32 MouseEvent(CoreHandle* handle, u32 button, u32 clickCount, s16 x, s16 y, u32 kind, u32 extra) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return 0;
  CorePlayer& player = guard.Player();
  if (player.RewindRequested() || guard.Instance().inputDisabled) return 0;
  // The range test relies on the mouse kinds being consecutive from kMouseDown to kMouseOther.
  if (kind < kMouseDown || kind > kMouseOther) return 0;
  Point stage;
  if (!OffsetByBounds(&player, x, y, stage)) return 0;
  (void)clickCount;
  return player.PostMouseEvent(stage.x, stage.y, button, kind, extra) & 0xFFFF;
}

bool Play(CoreHandle* handle) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  guard.Player().SetPaused(false);
  guard.Player().Level0().SetPlayFlags(MovieClip::kPlaying, 0);
  return true;
}

bool Suspend(CoreHandle* handle) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  guard.Player().SetPaused(true);
  return true;
}

bool Stop(CoreHandle* handle) {
  CoreGuard guard(handle);
  if (!guard.Entered() || guard.Instance().inputDisabled) return false;
  // Unlike Suspend, which keeps the movie where it is, this also rewinds. Sounds and the render
  // state go only if the player was created with kOptionStopSounds.
  guard.Player().Rewind();
  guard.Player().SetPaused(true);
  if (guard.Instance().flags & PlayerInstance::kStopSounds) {
    guard.Player().Sounds().StopCurrent();
    guard.Instance().list->ReleaseRenderStateTree();
  }
  return true;
}

s32 CallScriptFunction(CoreHandle* handle, u32 count, const CountedText* texts) {
  CoreGuard guard(handle);
  if (!guard.Entered() || !texts || count == 0) return 0;
  if (guard.Player().RewindRequested() || guard.Instance().inputDisabled) return 0;
  if (!(guard.Instance().handle.options & PlayerInstance::kOptionCallbacks)) return 0;
  // The callbacks registered under the first text get the others as UTF-8 strings.
  Context* context = &guard.Instance().context;
  // Entries start as null so that the clean-up loop can run over the whole vector, wherever the
  // conversion stopped.
  std::vector<char*> strings(count, nullptr);
  bool converted = true;
  for (u32 i = 0; converted && i < count; ++i) {
    const CountedText& text = texts[i];
    if (text.kind == CountedText::kWide && text.text) {
      // The text comes with a length and needn't end in a zero, so it is copied into a string that
      // does before it is converted.
      std::u16string wide(static_cast<const char16_t*>(text.text), text.length);
      strings[i] = WideToUtf8(context, wide.c_str(), false);
    } else if (text.kind == CountedText::kNarrow && text.text) {
      strings[i] = Context::DuplicateStringN(context, static_cast<const char*>(text.text), text.length);
    }
    // A null text, an unknown kind or a failed conversion stops the loop. No callback is then
    // called and the answer is 0.
    converted = strings[i] != nullptr;
  }
  const s32 answer = converted ? guard.Player().CallRegisteredCallbacks(count, strings.data()) : 0;
  for (char* string : strings) MemFree(string);
  return answer;
}

bool Touch(CoreHandle* handle) {
  CoreGuard guard(handle);
  return guard.Entered();
}

s32 LoadMovie(CoreHandle* handle, const char* name, const u8* data, u32 length, u32, u32 ownership, u32 origin) {
  CoreGuard guard(handle);
  if (!guard.Entered() || !name || !data) return 0;
  PlayerInstance& instance = guard.Instance();
  // An instance takes one movie. The mark is set only at the very end, so a load that failed
  // doesn't bar another call.
  if (instance.movieLoaded) return 0;
  CorePlayer& player = guard.Player();
  if (GetContainerVersion(data, length) != 8) {
    player.ReportErrorCode(10);
    return 0;
  }
  // The root's URL record is the name as given; the player's own reads it as a path.
  MovieClip& root = player.Level0();
  root.SetUrl(Url(&instance.context, name, nullptr, false, nullptr));
  if (*name) player.MovieUrl().SetFromPath(name);
  root.SetOriginKind(origin);
  const bool loaded = root.LoadFromMemory(data, length, ownership);
  // The load may run code that stops the instance or sets an error, so both are checked besides
  // the result before the root is attached.
  if (root.ErrorState() < 0 || instance.stopped || !loaded) return 0;
  root.AttachRoot(instance.list, 0);
  root.ApplyUrlVariables();  // the root had no display list, so no player, while it loaded
  player.QueueStart(nullptr);
  instance.movieLoaded = true;
  return 1;
}

s32 CompleteLoad(CoreHandle* handle, u32 requestId, const u8* data, u32 length) {
  CoreGuard guard(handle);
  if (!guard.Entered() || guard.Instance().stopped || length == 0 || !data) return 0;
  CorePlayer& player = guard.Player();
  // Answers 0 when the data is refused, 1 when it is delivered, 2 for content of kind 2 and 3 when
  // the request has no clip to load into.
  LoadRequest* request = player.LoadRequests().FindActive(requestId);
  if (!request) return 0;
  MovieClip* clip = request->BindLoaderClip();
  if (!clip) {
    request->EndTransfer();
    return 3;
  }
  if (clip->Data()) {
    // Level 0 still plays its movie: the request keeps the new one (when it is one) for the
    // advance after the load completes, which replaces level 0's. No other clip takes a
    // second movie over its first.
    if (clip != player.FindLevel(0) || !request->DeliverBuffer(data, length, 1, true)) {
      request->EndTransfer();
      return 0;
    }
    request->MarkStarted();
    request->Start(true);
    request->SetStatus(200);
    request->Complete(200);
    return 1;
  }
  // Only data with a movie signature is checked as a container. Variables such as "a=1" have none
  // and go straight on to the clip.
  const bool plainOrCompressed = length >= 3 && (data[0] == 'F' || data[0] == 'C') && data[1] == 'W' && data[2] == 'S';
  if (plainOrCompressed && !MovieClip::CheckContainer(data, length)) {
    request->EndTransfer();
    return 0;
  }
  player.SetOptionFlagB(true);
  // Data and variables loads take their bytes as text (0x80), never as other content.
  u8 clipFlags = static_cast<u8>(request->RequestFlags());
  if (request->RequestFlags() & LoadRequest::kVariablesLoad) clipFlags |= LoadRequest::kObjectTarget;
  clip->SetRequestFlags(clipFlags);
  clip->ReceiveData(data, length);
  clip->FinishData();
  if (clip->ContentKind() == 2) {
    request->EndTransfer();
    return 2;
  }
  player.SetOptionFlagB(false);
  // A movie whose header declares fewer bytes than arrived gets only those.
  u32 deliver = length;
  // A negative declared length sets no limit. With 1000 bytes arrived and 800 declared, 800 are
  // delivered; with 1200 declared, all 1000 are.
  if (clip->DeclaredLength() >= 0 && static_cast<u32>(clip->DeclaredLength()) < deliver)
    deliver = static_cast<u32>(clip->DeclaredLength());
  request->MarkStarted();
  request->Start(true);
  if (request->DeliverBuffer(data, deliver, 1, false)) {
    request->SetStatus(200);
    request->Complete(200);
    return 1;
  }
  // The clip has already taken in the data above, so a failed delivery must empty it again before
  // the transfer ends.
  clip->Unload();
  request->EndTransfer();
  return 0;
}

void NotifyLoader(CoreHandle* handle, MovieClip* clip, u32 state, s32 value) {
  CoreGuard guard(handle);
  if (!guard.Entered() || guard.Instance().stopped) return;
  LoadRequest* request = FindLoadRequest(&guard.Player(), clip);
  if (!request) return;
  // The status is stored before either ending. State 1 completes the request, and every other
  // state cancels it.
  request->SetStatus(value);
  if (state == 1)
    request->Complete(value);
  else
    request->Cancel();
}

bool RegisterSoundTypes(CoreHandle* handle, u32 count, const char* const* types, u32 flags) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  guard.Instance().soundTypeCount = count;
  RegisterHostNames(&guard.Instance(), count, types, PlayerInstance::kSoundTypeTag);
  u32* codes = MapSoundTypes(&guard.Instance().context, types, count, flags);
  // With a count of 0 there is nothing to map and the call succeeds without touching the sound
  // formats; a null result with any other count is a failure.
  if (!codes) return count == 0;
  guard.Player().Sounds().SetFormats(&guard.Player(), count, codes);
  MemFree(codes);
  return true;
}

bool FlushRenderCache(CoreHandle* handle, u32 level) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  if (level > 1) return false;
  // Before the first frame drawn through the host there is no renderer and nothing cached.
  SpanRenderer* renderer = guard.Player().Renderer();
  return !renderer || renderer->nodes.cache.EvictMarked(level == 0 ? RenderCacheEntry::kHostResource
                                                                    : RenderCacheEntry::kHeapVertices);
}

void AddHostTime(CoreHandle* handle, u64 microseconds) {
  // Takes no guard, so the host may add time even while a call is running.
  if (PlayerInstance* instance = Running(handle)) instance->handle.player->AddHostTime(microseconds);
}

// Runs step on the player inside the call guard and answers the player's state read there
// (refused when a Shutdown deferred to the guard's exit took the instance).
template <class Step>
s32 GuardedStep(CoreHandle* handle, Step&& step) {
  PlayerInstance* instance = Running(handle);
  if (!instance) return kStatusRefused;
  if (instance->callDepth > 0) return kStatusBusy;
  // Declared outside the guard's block because the guard's destructor writes to it. The status is
  // read inside the block, since the player may be gone once the guard leaves.
  bool gone = false;
  s32 status;
  {
    CoreGuard guard(handle, &gone);
    step(guard.Player());
    status = guard.Player().PlayerState();
  }
  return gone ? kStatusRefused : status;
}

s32 Advance(CoreHandle* handle, bool untimed, s32 frameLimit) {
  return GuardedStep(handle, [&](auto& player) { player.Advance(!untimed, true, frameLimit); });
}

s32 GetStatus(CoreHandle* handle) {
  PlayerInstance* instance = Running(handle);
  if (!instance) return kStatusRefused;
  // A busy instance answers 0 here, where Advance and Render answer kStatusBusy.
  if (instance->callDepth > 0) return 0;
  CoreGuard guard(handle);
  return guard.Player().PlayerState();
}

s32 Render(CoreHandle* handle) {
  return GuardedStep(handle, [](auto& player) { player.Render(); });
}

bool IsBusy(CoreHandle* handle) {
  PlayerInstance* instance = PlayerInstance::Of(handle);
  return instance && instance->callDepth > 0;
}

bool SetHiddenClipsActive(CoreHandle* handle, u32 mode) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  // Only the lowest bit of mode counts, so 2 turns the setting off and 3 turns it on.
  guard.Player().SetFullRuns((mode & 1) != 0);
  return true;
}

bool SetViewport(CoreHandle* handle, u32 xRange, u32 yRange) {
  PlayerInstance* instance = Running(handle);
  if (!instance) return false;
  // Each word packs a signed 16-bit pair, minimum in the low half and maximum in the high half:
  // xRange 0x00F0FFF6 gives -10 to 240.
  const Rect view{static_cast<s16>(xRange & 0xFFFF), static_cast<s16>(xRange >> 16), static_cast<s16>(yRange & 0xFFFF),
                  static_cast<s16>(yRange >> 16)};
  instance->handle.player->SetExplicitViewRect(view);
  return true;
}

bool SetLocaleName(CoreHandle* handle, const char* name) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  PlayerInstance& instance = guard.Instance();
  // The copy is made before the old name is freed, so a failed allocation leaves the old one in
  // place. Null is stored as an empty name. The instance owns the copy until the next call or its
  // own destruction.
  char* copy = Context::DuplicateString(&instance.context, name ? name : "");
  if (!copy) return false;
  MemFree(instance.localeName);
  instance.localeName = copy;
  guard.Player().Level0().SetLocale(copy);
  return true;
}

bool SetScriptHost(CoreHandle* handle, void* host) {
  CoreGuard guard(handle);
  if (!guard.Entered()) return false;
  guard.Instance().scriptHost = host;
  return true;
}

bool QueueSetString(CoreHandle* handle, const char16_t* name, const char16_t* value, bool method, MovieClip* target) {
  return QueueAssignment(handle, name, method, target, [&](Context* context, Value& out) {
    // A null value is assigned as an empty string, and so is one that fails to convert.
    char* text = WideToUtf8(context, value ? value : u"", false);
    out.SetString(context, text ? text : "");
    MemFree(text);
  });
}

bool QueueSetNumber(CoreHandle* handle, const char16_t* name, double value, bool method, MovieClip* target) {
  return QueueAssignment(handle, name, method, target,
                         [&](Context* context, Value& out) { out.SetNumber(context, value); });
}

bool QueueSetBoolean(CoreHandle* handle, const char16_t* name, bool value, bool method, MovieClip* target) {
  return QueueAssignment(handle, name, method, target,
                         [&](Context* context, Value& out) { out.SetBoolean(context, value); });
}

bool GotoFrame(CoreHandle* handle, MovieClip* clip, s32 frame, bool play) {
  CoreGuard guard(handle);
  if (!guard.Entered() || !clip) return false;
  CorePlayer& player = guard.Player();
  // Frames count from 1 here and from 0 inside the clip: frame 1 goes to 0, and the last one
  // allowed, FrameCount, goes to FrameCount - 1. Anything outside is reported as error 13 and
  // moves nothing.
  if (frame < 1 || frame > clip->FrameCount()) {
    player.ReportErrorCode(13);
    return false;
  }
  // Cleared first so that the answer reflects only errors raised by this jump, not an older one.
  player.ClearErrorFlag();
  player.Sounds().StopCurrent();
  clip->GotoAndStop(frame - 1);
  if (play) clip->Play(false);
  return !player.ErrorFlag();
}

void SetClipUserData(MovieClip* clip, DisplayObjectHolder* object) {
  // The holder is stored without taking a count, so the caller must keep it alive while it is
  // attached. Slot 0 is this one; SetClipHostObject uses slot 1.
  if (DisplayObject* node = clip ? clip->Object() : nullptr) node->holders[0] = object;
}

void SetClipHostObject(MovieClip* clip, DisplayObjectHolder* object) {
  if (DisplayObject* node = clip ? clip->Object() : nullptr) node->holders[1] = object;
}

DisplayObjectHolder* GetClipHostObject(MovieClip* clip) {
  DisplayObject* node = clip ? clip->Object() : nullptr;
  if (!node) return nullptr;
  // Slot 0 wins when both are set, so queued assignments for the clip are held through the user
  // data object in that case.
  return node->holders[0] ? node->holders[0] : node->holders[1];
}

bool GotoFrameLabel(CoreHandle* handle, MovieClip* clip, const char* text, bool play) {
  CoreGuard guard(handle);
  if (!guard.Entered() || !clip) return false;
  CorePlayer& player = guard.Player();
  s32 frame = -1;
  // The text may lead to a clip other than the one passed in, so the jump and the play go to
  // target. The frame found is already counted from 0 and is used without the -1 of GotoFrame.
  MovieClip* target = text ? player.ResolveFrame(text, clip, &frame) : nullptr;
  if (!target || frame < 0) {
    player.ReportErrorCode(13);
    return false;
  }
  player.ClearErrorFlag();
  target->GotoAndStop(frame);
  if (play) target->Play(false);
  return !player.ErrorFlag();
}

}  // namespace Core

}  // namespace Wisp
