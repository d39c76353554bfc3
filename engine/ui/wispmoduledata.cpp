#include "engine/ui/wispmoduledata.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/big/fileofkey.h"
#include "engine/base/big/interface.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/project/projectrecord.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispscripthost.h"
#include "engine/ui/wispsoundhost.h"
#include "engine/ui/wisptextlookup.h"
#include "engine/ui/wspmodifier.h"
#include "engine/world/itemslotregistry.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "keel/thread/threadid.h"
#include "wisp/port/system.h"

namespace {
WispModuleData* g_ModuleData = nullptr;
WispModuleData::Environment g_Environment;

constexpr u32 kKeyMapEntryBytes = WispMovieKeyMapEntry::kNameBytes + 4;
constexpr u32 kSlotMapBits = 3;
constexpr u32 kPlayerMapBits = 4;
constexpr u32 kPoolMapBits = 4;
constexpr u32 kNoPool = 0xFFFFFFFFu;

template <class T>
T* FromRef(u32 ref) {
  return static_cast<T*>(Keel::FromRef32(ref));
}

// Inserts into a map that is rebuilt at double size once three quarters full.
void InsertGrowing(IntHashMap& map, u32 key, u32 value) {
  if (map.NeedsGrow()) map.Rehash(map.Bits() + 1);
  map.InsertSlot(key, value);
}

// What UI modifiers handed the module data from other threads, in order.
struct PendingPost {
  WspModifier* modifier;
  WispModuleData::PostKind kind;
};
std::mutex g_PendingLock;
std::vector<PendingPost> g_Pending;
// Held while the players advance (the job's body or inline) and while a UI modifier leaves the
// players from another thread, so that the advance never walks a modifier being destroyed.
// Order: this lock, then the renderer's.
std::recursive_mutex g_AdvanceLock;

u32 ReadU32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

// ---- movie records ----

WispMovieRecord* WispMovieRecord::Create(const void* bytes, u32 count) {
  auto* record = new (std::nothrow) WispMovieRecord;
  if (!record) return nullptr;
  record->bytes = static_cast<u8*>(mem::AllocatorAlloc(count ? count : 1, 16));
  if (!record->bytes) {
    delete record;
    return nullptr;
  }
  if (count) std::memcpy(record->bytes, bytes, count);
  record->count = count;
  return record;
}

namespace {
loa::Interface* HoldingLoader(WispMovieRecord* record) {
  loa::Interface* loader = loa::GetInterface();
  return loader && loader->UseCountOfObject(record) > 0 ? loader : nullptr;
}
}  // namespace

void WispMovieRecord::AddRef(WispMovieRecord* record) {
  if (!record) return;
  if (loa::Interface* loader = HoldingLoader(record)) loader->AddRef(record);
  else ++record->ownUses;
}

void WispMovieRecord::Release(WispMovieRecord* record) {
  if (!record) return;
  if (loa::Interface* loader = HoldingLoader(record)) {
    if (!loader->Release(record)) return;
  } else if (--record->ownUses > 0) {
    return;
  }
  mem::AllocatorFree(record->bytes);
  delete record;
}

// ---- the singleton ----

void WispModuleData::SetEnvironment(const Environment& environment) { g_Environment = environment; }

WispModuleData* WispModuleData::GetIfCreated() { return g_ModuleData; }

WispModuleData* WispModuleData::Get() {
  if (g_ModuleData) return g_ModuleData;
  auto* data = new (std::nothrow) WispModuleData;
  if (!data) return nullptr;
  g_ModuleData = data;
  if (!data->Create()) {
    Destroy();
    return nullptr;
  }
  return g_ModuleData;
}

void WispModuleData::OnModifierCreated() {
  WispModuleData* data = GetIfCreated();
  if (!data) data = Get();
  if (!data) return;
  std::lock_guard<std::mutex> hold(g_PendingLock);
  ++data->m_Users;
}

s32 WispModuleData::Release() {
  WispModuleData* data = g_ModuleData;
  s32 users = 0;
  {
    std::lock_guard<std::mutex> hold(g_PendingLock);
    if (!data || data->m_Users <= 0) return 0;
    users = --data->m_Users;
  }
  if (users == 0) Destroy();
  return users;
}

void WispModuleData::Post(WspModifier* modifier, PostKind kind) {
  WispModuleData* data = GetIfCreated();
  if (!modifier || !data) return;
  if (Keel::CurrentThreadId() != data->m_OwnerThread) {
    if (kind == kPostRemove) {
      // The modifier's memory goes when its destructor returns: it leaves the players and the
      // object movies now, while neither the advance (the advance lock) nor the renderer's UI
      // pass and the owning thread's changes (the renderer's lock) can use it.
      std::lock_guard<std::recursive_mutex> advancing(g_AdvanceLock);
      RX3_Renderer* renderer = RX3_Renderer::Get();
      if (renderer) renderer->LockRenderer();
      {
        // What it still had waiting goes with it.
        std::lock_guard<std::mutex> hold(g_PendingLock);
        for (size_t i = g_Pending.size(); i-- > 0;)
          if (g_Pending[i].modifier == modifier && g_Pending[i].kind != kPostRelease)
            g_Pending.erase(g_Pending.begin() + static_cast<std::ptrdiff_t>(i));
      }
      data->DropModifier(modifier);
      if (renderer) renderer->UnlockRenderer();
      return;
    }
    std::lock_guard<std::mutex> hold(g_PendingLock);
    g_Pending.push_back({modifier, kind});
    return;
  }
  // A queued advance is waited for before the renderer's lock is taken: the job may take that
  // lock itself.
  data->WaitForAdvanceJob();
  // The renderer's UI pass walks the players on the render thread under the renderer's lock:
  // the player list and the players' movies change under it too.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->LockRenderer();
  switch (kind) {
    case kPostMovieList:
      data->ApplyMovieList(modifier);
      break;
    case kPostObjectMovie:
      data->AddObjectMovie(modifier);
      break;
    case kPostRemove:
      data->RemoveModifierFromPlayers(modifier);
      break;
    case kPostRelease:
      Release();
      break;
    case kPostTextSource:
      // The last movie list resolved names the object whose text lists the movies read.
      if (data->m_TextLookup) data->m_TextLookup->SetTextSource(modifier->OwnerObject());
      data->BindMovieLists();
      break;
  }
  if (renderer) renderer->UnlockRenderer();
}

void WispModuleData::RunPending() {
  for (;;) {
    PendingPost next;
    bool last = false;
    {
      // The user count is changed under this lock by modifiers of other threads.
      std::lock_guard<std::mutex> hold(g_PendingLock);
      if (g_Pending.empty()) return;
      next = g_Pending.front();
      g_Pending.erase(g_Pending.begin());
      last = next.kind == kPostRelease && m_Users == 1;
    }
    Post(next.modifier, next.kind);
    if (last) return;  // the module data is gone
  }
}

u32 WispModuleData::PendingCount() const {
  std::lock_guard<std::mutex> hold(g_PendingLock);
  return static_cast<u32>(g_Pending.size());
}

void WispModuleData::Destroy() {
  WispModuleData* data = g_ModuleData;
  if (!data) return;
  data->WaitForAdvanceJob();
  delete data;
  g_ModuleData = nullptr;
}

WispModuleData::WispModuleData() : m_OwnerThread(Keel::CurrentThreadId()) {}

bool WispModuleData::Create() {
  // 1. Empty arrays and the three maps.
  if (!m_KeyToSlot.Init(kSlotMapBits, kNullKey) || !m_PlayerModifiers.Init(kPlayerMapBits, 0) ||
      !m_Pools.Init(kPoolMapBits, kNoPool))
    return false;
  m_FirstFree = 0xFFFFFFFFu;
  // 2. The render host's movie space follows the screen as it is now.
  if (RX3_WispRenderHost* host = RX3_GetWispRenderHost()) host->UpdateReferenceSize();
  // 3. The player system: the engine's hooks are those the UI service installed before it
  // initialised the system (later hook calls are refused); this start is counted.
  Wisp::ResultCode result = Wisp::kResultFailed;
  Wisp::System::Initialize(result);
  m_SystemStarted = result == Wisp::kResultOk;
  // 4. The input forwarder, which also queues the players' movie calls, and the script host
  // and the text lookup every player gets.
  m_Forwarder = WispInputForwarder::Get();
  m_ScriptHost = new (std::nothrow) WispScriptHost;
  m_TextLookup = new (std::nothrow) WispTextLookup;
  m_SoundHost = new (std::nothrow) WispSoundHost;
  if (!m_ScriptHost || !m_TextLookup) return false;
  // 5. Every player follows the back buffer's size.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->AddResizeCallback(&WispModuleData::OnDisplayResized, this);
    m_ResizeRegistered = true;
  }
  RX3_WispModule::SetCreated(this);
  // The UI pass draws the object movies' render objects through their draw callbacks.
  RX3_WispRenderHost::SetObjectDrawHook(&WspRenderObject::DrawUiObject);
  // 8. The key map.
  LoadKeyMap(g_Environment.keyMapKey ? g_Environment.keyMapKey() : kNullKey);
  return true;
}

WispModuleData::~WispModuleData() {
  {
    // What still waits belongs to this module data, not to a later one.
    std::lock_guard<std::mutex> hold(g_PendingLock);
    g_Pending.clear();
  }
  DestroyPools();
  for (u32 i = 0; i < m_Players.Count(); ++i) DestroyPlayer(i);
  for (u32 slot = 0; slot < m_SlotCount; ++slot)
    if (m_Slots[slot]) ReleaseMovieSlot(static_cast<s32>(slot));
  m_KeyToSlot.Free();
  m_Pools.Free();
  WispInputForwarder::Destroy();
  m_Forwarder = nullptr;
  FreeKeyMap();
  if (m_SystemStarted) Wisp::System::Shutdown();
  if (m_ResizeRegistered)
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->RemoveResizeCallback(&WispModuleData::OnDisplayResized, this);
  if (RX3_WispModule::GetIfCreated() == this) RX3_WispModule::SetCreated(nullptr);
  RX3_WispRenderHost::SetObjectDrawHook(nullptr);
  m_Players.Free();
  m_PlayerModifiers.Free();
  m_ObjectMovies.Free();
  delete m_ScriptHost;
  delete m_TextLookup;
  delete m_SoundHost;
  mem::AllocatorFree(m_Slots);
  mem::AllocatorFree(m_Settings);
  mem::AllocatorFree(m_Definitions);
}

// ---- the frame ----

u32 WispModuleData::FrameNumber() { return RX3_FrameCounter; }

void WispModuleData::AdvanceFrame(f32 seconds, bool threaded) {
  WispModuleData* data = GetIfCreated();
  if (!data) return;
  // What the loading thread's UI modifiers handed over since the last advance: applied once
  // the last advance job is done, since applying a list makes and starts players.
  data->WaitForAdvanceJob();
  data->RunPending();
  data = GetIfCreated();
  if (!data) return;
  // The sounds the players' movies asked for start here, on the main thread.
  if (data->m_SoundHost) data->m_SoundHost->RunPending();
  data->Advance(static_cast<u32>(seconds * 1000000.0f), threaded);
}

void WispModuleData::SwitchLanguage(void (*apply)(void* context), void* context) {
  WispModuleData* data = GetIfCreated();
  if (data) data->WaitForAdvanceJob();
  std::lock_guard<std::recursive_mutex> advancing(g_AdvanceLock);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->LockRenderer();
  if (apply) apply(context);
  for (u32 i = 0; data && i < data->m_Players.Count(); ++i) {
    auto* player = static_cast<WispPlayer*>(data->m_Players[i]);
    if (player && player->IsLoaded()) player->ChooseLocale();
  }
  if (renderer) renderer->UnlockRenderer();
}

void WispModuleData::AdvanceJob(JobFrame* frame) {
  if (WispModuleData* data = GetIfCreated()) data->AdvanceAll();
  frame->result = 1;
}

void WispModuleData::WaitForAdvanceJob() {
  if (!m_Job) return;
  JobScheduler::WaitJobDone(m_Job);
  JobScheduler::ReleaseJobDesc(m_Job);
  m_Job = nullptr;
}

void WispModuleData::ForwardAllInput() {
  if (!m_Forwarder) return;
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    auto* player = static_cast<WispPlayer*>(m_Players[i]);
    if (!player || !player->Movie() || !(player->Flags() & WispPlayer::kActive)) continue;
    WispMovieSettings* settings = player->Settings();
    const u32 bits = settings ? settings->current : 0;
    if ((bits & WispMovieSettings::kActive) && (bits & WispMovieSettings::kInput) && (player->Flags() & WispPlayer::kInput))
      m_Forwarder->ForwardInput(player);
  }
}

void WispModuleData::Advance(u32 microseconds, bool threaded) {
  m_FrameTime.store(microseconds, std::memory_order_relaxed);
  const f32 wait = GetFrameWaitTime();
  if (threaded) {
    if (wait >= kQueuedWaitLimit) return;
    JobList* list = JobScheduler::GetMainList();
    if (!list) return;
    WaitForAdvanceJob();
    // The input queries belong to the thread that updates input: the players' input is
    // forwarded here, before the advance runs on the job worker.
    ForwardAllInput();
    // A list without room for the job and what follows it (a frame with many pose jobs):
    // the players advance here, since a job the list did not take would never run.
    if (!list->HasRoomForJob()) {
      AdvanceAll();
      return;
    }
    JobDesc* job = JobScheduler::AllocJobDesc();
    if (!job) {
      // No descriptor: an empty entry, and no UI advance this frame.
      if (list->PushNothing()) list->Kick();
      return;
    }
    std::memset(static_cast<void*>(job), 0, sizeof(JobDesc));
    job->Init(&WispModuleData::AdvanceJob, 0, 0, 0, 0, 0, 0);
    if (!list->PushJob(job)) {
      JobScheduler::ReleaseJobDesc(job);
      AdvanceAll();
      return;
    }
    m_Job = job;
    list->Kick();
    JobScheduler::FlushThreadJobs();
    return;
  }
  if (wait >= kQueuedWaitLimit) {
    ForwardAllInput();
    AdvanceAll();
  }
}

void WispModuleData::AdvanceAll() {
  std::lock_guard<std::recursive_mutex> advancing(g_AdvanceLock);
  const u32 frame = FrameNumber();
  const u32 step = m_FrameTime.load(std::memory_order_relaxed);
  m_AdvanceFrame.store(frame, std::memory_order_relaxed);
  {
    // The render thread draws the object movies through their players and walks the
    // players' movies under the renderer's lock: the bindings, the players' movies and their
    // load state change under it too (after the advance lock and before a player's lock,
    // the order the render thread takes them in).
    RX3_Renderer* renderer = RX3_Renderer::Get();
    if (renderer) renderer->LockRenderer();
    RebindObjectMovies();
    if (renderer) renderer->UnlockRenderer();
  }
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    auto* player = static_cast<WispPlayer*>(m_Players[i]);
    if (!player || !player->Movie() || !(player->Flags() & WispPlayer::kActive)) continue;
    WispMovieSettings* settings = player->Settings();
    const u32 bits = settings ? settings->current : 0;
    if (!(bits & WispMovieSettings::kActive)) continue;
    if (!(bits & WispMovieSettings::kRenderSide)) player->AdvanceBy(step, frame);
  }
}

void WispModuleData::AdvanceRenderSide(u32 microseconds) {
  constexpr u32 kBoth = WispMovieSettings::kActive | WispMovieSettings::kRenderSide;
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    auto* player = static_cast<WispPlayer*>(m_Players[i]);
    if (!player || !(player->Flags() & WispPlayer::kActive) || !player->Settings()) continue;
    if ((player->Settings()->current & kBoth) == kBoth) player->AdvanceBy(microseconds, AdvanceFrameNumber());
  }
}

void WispModuleData::RenderScreenPlayers() {
  constexpr u32 kDrawn = WispPlayer::kActive | WispPlayer::kDrawnByPass | WispPlayer::kScreen;
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    auto* player = static_cast<WispPlayer*>(m_Players[i]);
    if (!player || (player->Flags() & kDrawn) != kDrawn || !player->Settings()) continue;
    if (player->Settings()->current & WispMovieSettings::kActive) player->Render();
  }
}

bool WispModuleData::HasMovieBackground(u32 playerIndex) {
  WispPlayer* player = Player(playerIndex);
  WispMovieSettings* settings = player ? player->Settings() : nullptr;
  return settings && (settings->current & WispMovieSettings::kBackground);
}

void WispModuleData::OnDisplayResized(void* context, u32 width, u32 height) {
  auto* data = static_cast<WispModuleData*>(context);
  if (!data) return;
  // The render host's movie space at the new size is the players' viewport (without a host,
  // the back buffer's size).
  if (RX3_WispRenderHost* host = RX3_GetWispRenderHost()) {
    host->UpdateReferenceSize();
    width = static_cast<u32>(host->GetReferenceWidth());
    height = static_cast<u32>(host->GetReferenceHeight());
  }
  for (u32 i = 0; i < data->m_Players.Count(); ++i)
    if (auto* player = static_cast<WispPlayer*>(data->m_Players[i]))
      player->ApplyViewportSize(static_cast<u16>(width), static_cast<u16>(height));
  // What the reloads requested is carried out now; the items waiting for resources start
  // over and every texture that lost its device texture with the back buffer is asked for.
  if (loa::Interface* loader = loa::GetInterface()) loader->Flush();
  ItemSlotRegistry::ResetAll();
  RX3_TextureTable::RequestMissingTextures(0, 0);
}

void WispModuleData::ResetPlayersOnNewFrame() {
  const u32 frame = FrameNumber();
  if (frame == m_ResetFrame) return;
  m_ResetFrame = frame;
  for (u32 i = 0; i < m_Players.Count(); ++i)
    if (auto* player = static_cast<WispPlayer*>(m_Players[i])) player->ResetToDefaults();
}

// ---- movie slots ----

s32 WispModuleData::AcquireMovieSlot(u32 key) {
  if (key == kNullKey) return -1;
  const s32 found = FindMovieSlot(key);
  if (found >= 0) return found;
  WaitForAdvanceJob();
  s32 slot = TakeFreeSlot();
  if (slot < 0 || static_cast<u32>(slot) >= m_SlotCount) {
    // The free mask covers 64 slots: a 65th key is refused.
    if (m_SlotCount + kSlotGrowth > kMaxMovieSlots) return -1;
    GrowMovieSlots(m_SlotCount + kSlotGrowth);
    slot = TakeFreeSlot();
    if (slot < 0 || static_cast<u32>(slot) >= m_SlotCount) return -1;
  }
  InsertGrowing(m_KeyToSlot, key, static_cast<u32>(slot));
  return slot;
}

s32 WispModuleData::FindMovieSlot(u32 key) const {
  if (key == kNullKey) return -1;
  const s32 at = m_KeyToSlot.FindIndex(key);
  return at < 0 ? -1 : static_cast<s32>(m_KeyToSlot.At(static_cast<u32>(at)).value);
}

s32 WispModuleData::FindPlayerMovieSlot(const WispMovieRecord* movie) const {
  loa::Interface* loader = loa::GetInterface();
  if (!movie || !loader) return -1;
  return FindMovieSlot(loader->KeyOf(const_cast<WispMovieRecord*>(movie)));
}

WispMovieRecord** WispModuleData::GetMovieSlotEntry(s32 slot) {
  return slot >= 0 && static_cast<u32>(slot) < m_SlotCount ? &m_Slots[slot] : nullptr;
}

WispMovieSettings* WispModuleData::GetMovieSettings(s32 slot) {
  return slot >= 0 && static_cast<u32>(slot) < m_SlotCount ? &m_Settings[slot] : nullptr;
}

void WispModuleData::SetSlotMovie(s32 slot, WispMovieRecord* movie) {
  WispMovieRecord** entry = GetMovieSlotEntry(slot);
  if (!entry) return;
  *entry = movie;
  if (movie) movie->settings = &m_Settings[slot];
}

s32 WispModuleData::TakeFreeSlot() {
  const u32 answer = m_FirstFree;
  if (answer >= m_SlotCount) return static_cast<s32>(answer);
  m_FirstFree = 0xFFFFFFFFu;
  m_FreeMask[answer >> 5] &= ~(1u << (answer & 31));
  for (u32 s = answer + 1; s < m_SlotCount; ++s)
    if (m_FreeMask[s >> 5] & (1u << (s & 31))) {
      m_FirstFree = s;
      break;
    }
  return static_cast<s32>(answer);
}

void WispModuleData::GrowMovieSlots(u32 count) {
  if (count > kMaxMovieSlots) count = kMaxMovieSlots;
  if (m_SlotCount >= count) return;
  auto* slots = static_cast<WispMovieRecord**>(mem::AllocatorAlloc(count * sizeof(WispMovieRecord*), 8));
  auto* settings = static_cast<WispMovieSettings*>(mem::AllocatorAlloc(count * sizeof(WispMovieSettings), 8));
  if (!slots || !settings) {
    mem::AllocatorFree(slots);
    mem::AllocatorFree(settings);
    return;
  }
  if (m_SlotCount) {
    std::memcpy(static_cast<void*>(slots), m_Slots, m_SlotCount * sizeof(WispMovieRecord*));
    std::memcpy(static_cast<void*>(settings), m_Settings, m_SlotCount * sizeof(WispMovieSettings));
  }
  mem::AllocatorFree(m_Slots);
  mem::AllocatorFree(m_Settings);
  m_Slots = slots;
  // The records point at their slot's settings, which may have moved.
  for (u32 s = 0; s < m_SlotCount; ++s)
    if (m_Slots[s]) m_Slots[s]->settings = &settings[s];
  m_Settings = settings;
  const u32 old = m_SlotCount;
  for (u32 s = old; s < count; ++s) {
    m_Slots[s] = nullptr;
    m_Settings[s] = WispMovieSettings();
    m_FreeMask[s >> 5] |= 1u << (s & 31);
  }
  m_SlotCount = count;
  if (m_FirstFree > old) m_FirstFree = old;
}

void WispModuleData::ReleaseMovieSlot(s32 slot) {
  if (slot < 0 || static_cast<u32>(slot) >= m_SlotCount) return;
  WaitForAdvanceJob();
  loa::Interface* loader = loa::GetInterface();
  u32 key = kNullKey;
  if (loader && m_Slots[slot]) key = loader->KeyOf(m_Slots[slot]);
  if (key == kNullKey) {
    // A slot whose movie has not arrived: find its key in the map.
    for (u32 i = 0; i < m_KeyToSlot.SlotCount(); ++i)
      if (m_KeyToSlot.IsUsed(i) && m_KeyToSlot.At(i).value == static_cast<u32>(slot)) key = m_KeyToSlot.At(i).key;
  }
  m_KeyToSlot.Remove(key);
  if (static_cast<u32>(slot) < m_FirstFree) m_FirstFree = static_cast<u32>(slot);
  m_FreeMask[slot >> 5] |= 1u << (slot & 31);
  WispMovieRecord::Release(m_Slots[slot]);
  m_Slots[slot] = nullptr;
}

// ---- players ----

WispPlayer* WispModuleData::Player(u32 index) const {
  return index < m_Players.Count() ? static_cast<WispPlayer*>(m_Players[index]) : nullptr;
}

WispPlayer* WispModuleData::CreatePlayer(const WispPlayerDefinition* definition) {
  WaitForAdvanceJob();
  u32 index = m_Players.Count();
  for (u32 i = 0; i < m_Players.Count(); ++i)
    if (!m_Players[i]) {
      index = i;
      break;
    }
  if (index >= kMaxPlayers) return nullptr;
  static const WispPlayerDefinition kDefault = {WispPlayer::kDefaultFlags, 1, 0};
  auto* player = new (std::nothrow) WispPlayer(static_cast<u16>(index), definition ? definition : &kDefault);
  if (!player) return nullptr;
  player->SetExtensionClasses(&m_ExtensionClasses);
  if (index == kIndexForLargeBuffers && ProjectRecord::IsCurrent(kProjectForLargeBuffers))
    player->SetBufferSizes(kLargeBufferSize0, WispPlayer::kBufferSize1);
  Wisp::ResultCode hosted = Wisp::kResultFailed;
  player->SetScriptHost(hosted, m_ScriptHost);
  player->SetLocalizationHandler(hosted, m_TextLookup);
  if (index < m_Players.Count()) m_Players.Data()[index] = player;
  RegisterPlayer(player);
  return player;
}

void WispModuleData::RegisterPlayer(WispPlayer* player) {
  if (!player) return;
  if (player->Index() < m_Players.Count() && m_Players[player->Index()] == player &&
      m_PlayerModifiers.FindIndex(Keel::ToRef32(player)) >= 0)
    return;
  if (player->Index() >= m_Players.Count() && !m_Players.Append(player)) return;
  auto* list = new (std::nothrow) PointerArray;
  if (list) InsertGrowing(m_PlayerModifiers, Keel::ToRef32(player), Keel::ToRef32(list));
}

PointerArray* WispModuleData::GetModifierList(WispPlayer* player) {
  u32* ref = player ? m_PlayerModifiers.Get(Keel::ToRef32(player)) : nullptr;
  return ref ? FromRef<PointerArray>(*ref) : nullptr;
}

void WispModuleData::DestroyPlayer(u32 index) {
  WispPlayer* player = Player(index);
  if (!player) return;
  WaitForAdvanceJob();
  const u32 key = Keel::ToRef32(player);
  if (u32* ref = m_PlayerModifiers.Get(key)) {
    delete FromRef<PointerArray>(*ref);
    m_PlayerModifiers.Remove(key);
  }
  loa::Interface* loader = loa::GetInterface();
  if (!loader || loader->Release(player)) delete player;
  m_Players.Data()[index] = nullptr;
}

// ---- movie lists and pools ----

void WispModuleData::AddDefinition(const WispPlayerDefinition& definition) {
  auto* grown =
      static_cast<WispPlayerDefinition*>(mem::AllocatorAlloc((m_DefinitionCount + 1) * sizeof(WispPlayerDefinition), 8));
  if (!grown) return;
  if (m_DefinitionCount) std::memcpy(grown, m_Definitions, m_DefinitionCount * sizeof(WispPlayerDefinition));
  mem::AllocatorFree(m_Definitions);
  m_Definitions = grown;
  m_Definitions[m_DefinitionCount++] = definition;
}

PointerArray* WispModuleData::CreatePool(const WispPlayerDefinition& definition) {
  auto* pool = new (std::nothrow) PointerArray;
  if (!pool) return nullptr;
  for (u32 i = 0; i < definition.poolSize; ++i) {
    WispPlayer* player = CreatePlayer(&definition);
    if (!player) break;
    pool->Append(player);
  }
  InsertGrowing(m_Pools, definition.id, Keel::ToRef32(pool));
  return pool;
}

PointerArray* WispModuleData::GetPool(u16 id) {
  u32* ref = m_Pools.Get(id);
  return ref ? FromRef<PointerArray>(*ref) : nullptr;
}

void WispModuleData::DestroyPools() {
  for (u32 i = 0; i < m_Pools.SlotCount(); ++i) {
    if (!m_Pools.IsUsed(i)) continue;
    auto* pool = FromRef<PointerArray>(m_Pools.At(i).value);
    for (u32 p = 0; p < pool->Count(); ++p)
      if (auto* player = static_cast<WispPlayer*>((*pool)[p])) DestroyPlayer(player->Index());
    delete pool;
  }
  m_Pools.Init(kPoolMapBits, kNoPool);
}

void WispModuleData::BindMovieLists() {
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    WispPlayer* player = Player(i);
    if (!player) continue;
    const s32 slot = player->MovieSlot();
    if (slot >= 0 && static_cast<u32>(slot) < m_SlotCount && !player->Movie()) player->AttachMovie(m_Slots[slot]);
  }
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    WispPlayer* player = Player(i);
    if (player && player->Movie() && !player->IsLoaded()) player->StartMovie();
  }
  for (u32 d = 0; d < m_DefinitionCount; ++d)
    if (!GetPool(m_Definitions[d].id)) CreatePool(m_Definitions[d]);
}

void WispModuleData::DetachObjectMovies() {
  for (u32 i = 0; i < m_Pools.SlotCount(); ++i) {
    if (!m_Pools.IsUsed(i)) continue;
    auto* pool = FromRef<PointerArray>(m_Pools.At(i).value);
    for (u32 p = 0; p < pool->Count(); ++p) {
      auto* player = static_cast<WispPlayer*>((*pool)[p]);
      if (!player) continue;
      player->SetRenderObject(nullptr);
      if (PointerArray* list = GetModifierList(player)) list->Truncate(0);
    }
  }
}

void WispModuleData::RebindObjectMovies() {
  DetachObjectMovies();
  for (u32 i = 0; i < m_ObjectMovies.Count(); ++i) {
    auto* movie = static_cast<WspModifier*>(m_ObjectMovies[i]);
    movie->BindPlayer(nullptr);
    PointerArray* pool = GetPool(static_cast<u16>(movie->DefinitionId()));
    if (!pool) continue;
    for (u32 p = 0; p < pool->Count(); ++p) {
      auto* player = static_cast<WispPlayer*>((*pool)[p]);
      PointerArray* modifiers = GetModifierList(player);
      if (!player || player->GetRenderObject() || (modifiers && modifiers->Count())) continue;
      movie->BindPlayer(player);
      if (modifiers && modifiers->Find(movie) < 0) modifiers->Append(movie);
      break;
    }
  }
}

void WispModuleData::AddObjectMovie(WspModifier* movie) {
  if (movie && m_ObjectMovies.Find(movie) < 0) m_ObjectMovies.Append(movie);
}

void WispModuleData::RemoveModifierFromPlayers(WspModifier* modifier) {
  if (!modifier) return;
  WaitForAdvanceJob();
  DropModifier(modifier);
}

void WispModuleData::DropModifier(WspModifier* modifier) {
  if (m_CurrentMovieList == modifier) SetCurrentMovieList(nullptr);
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    WispPlayer* player = Player(i);
    PointerArray* modifiers = GetModifierList(player);
    const s32 at = modifiers ? modifiers->Find(modifier) : -1;
    if (at >= 0) modifiers->RemoveOrdered(static_cast<u32>(at));
    if (player && at >= 0 && modifier->RenderObject() && player->GetRenderObject() == modifier->RenderObject())
      player->SetRenderObject(nullptr);
  }
  const s32 at = m_ObjectMovies.Find(modifier);
  if (at >= 0) m_ObjectMovies.RemoveOrdered(static_cast<u32>(at));
}

void WispModuleData::ApplyMovieList(WspModifier* list) {
  if (!list) return;
  const WispMovieList& what = list->MovieList();
  loa::Interface* loader = loa::GetInterface();
  for (const WispMovieListMovie& movie : what.movies) {
    const s32 slot = AcquireMovieSlot(movie.key);
    WispMovieSettings* settings = GetMovieSettings(slot);
    if (!settings) continue;
    settings->current = settings->loaded = movie.flags;
    settings->extra = movie.extra;
    if (m_Slots[slot]) continue;
    // A movie the loader holds already is shared; else it is read now and held under its key.
    auto* record = loader ? static_cast<WispMovieRecord*>(loader->ObjectOf(movie.key)) : nullptr;
    if (record) {
      loader->AddRef(record);
    } else {
      record = LoadWispMovie(movie.key, slot);
      if (record && loader) loader->Register(movie.key, record);
    }
    SetSlotMovie(slot, record);
  }
  for (const WispPlayerDefinition& definition : what.definitions) AddDefinition(definition);
  for (const WispMovieListPlayer& entry : what.players) {
    WispPlayer* player = CreatePlayer(nullptr);
    if (!player) break;
    const WispPlayerDefinition definition = {entry.flags, entry.poolSize, entry.id};
    player->SetDefinition(definition);
    if (entry.movieKey != kNullKey) player->SetMovieSlot(AcquireMovieSlot(entry.movieKey));
    player->SetViewportIndex(entry.viewport);
    if (entry.hasAdvanceParameter) player->SetAdvanceParameter(entry.advanceParameter);
    // A player with a texture of its own draws its movie into it (read by key now, as the
    // list's movies are).
    if ((entry.flags & WispPlayer::kTextureKey) && entry.textureKey != kNullKey)
      player->SetTexture(LoadTextureReference(entry.textureKey));
  }
  if (!m_CurrentMovieList) SetCurrentMovieList(list);
  BindMovieLists();
}

void WispModuleData::SetCurrentMovieList(WspModifier* list) {
  if (list == m_CurrentMovieList || (m_CurrentMovieList && list)) return;
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    PointerArray* modifiers = GetModifierList(Player(i));
    if (!modifiers || !m_CurrentMovieList) continue;
    const s32 at = modifiers->Find(m_CurrentMovieList);
    if (at >= 0) modifiers->RemoveOrdered(static_cast<u32>(at));
  }
  m_CurrentMovieList = list;
  if (!list) return;
  for (u32 i = 0; i < m_Players.Count(); ++i) {
    WispPlayer* player = Player(i);
    if (!player || !(player->Flags() & WispPlayer::kScreen)) continue;
    PointerArray* modifiers = GetModifierList(player);
    if (modifiers && modifiers->Find(list) < 0) modifiers->Append(list);
  }
}

void WispModuleData::BlockInputAll(bool block) {
  for (u32 s = 0; s < m_SlotCount; ++s) {
    if (block) m_Settings[s].current &= ~WispMovieSettings::kInput;
    else m_Settings[s].current |= WispMovieSettings::kInput;
  }
}

// ---- key map ----

void WispModuleData::FreeKeyMap() {
  for (u32 i = 0; i < m_KeyMapCount; ++i) mem::AllocatorFree(m_KeyMap[i].name);
  mem::AllocatorFree(m_KeyMap);
  m_KeyMap = nullptr;
  m_KeyMapCount = 0;
}

void WispModuleData::LoadKeyMap(u32 key) {
  if (key == kNullKey) return;
  u8* bytes = nullptr;
  u32 size = 0;
  const auto place = [](u32 n, void* context) -> void* {
    return *static_cast<u8**>(context) = static_cast<u8*>(mem::AllocatorAlloc(n ? n : 1, 16));
  };
  if (big::ReadFileOfKey(key, place, &bytes, &size)) LoadKeyMapBytes(bytes, size);
  mem::AllocatorFree(bytes);
}

bool WispModuleData::LoadKeyMapBytes(const u8* bytes, u32 size) {
  FreeKeyMap();
  if (!bytes || size < kKeyMapHeaderBytes + 4) return false;
  // Short 0 of the header (bytes 28-29, always little-endian) marks a big-endian file: its
  // count and keys are swapped.
  const bool swap = (bytes[28] | bytes[29] << 8) == worldfile::kBigEndianMark;
  auto word = [swap](const u8* p) { return swap ? ByteSwap32(ReadU32(p)) : ReadU32(p); };
  const u32 count = word(bytes + kKeyMapHeaderBytes);
  // The count must fit the bytes that follow it.
  if (count > (size - kKeyMapHeaderBytes - 4) / kKeyMapEntryBytes) return false;
  if (!count) return true;
  m_KeyMap = static_cast<WispMovieKeyMapEntry*>(mem::AllocatorAlloc(count * sizeof(WispMovieKeyMapEntry), 8));
  if (!m_KeyMap) return false;
  const u8* at = bytes + kKeyMapHeaderBytes + 4;
  for (u32 i = 0; i < count; ++i, at += kKeyMapEntryBytes) {
    char* name = static_cast<char*>(mem::AllocatorAlloc(WispMovieKeyMapEntry::kNameBytes, 8));
    if (!name) break;
    std::memcpy(name, at, WispMovieKeyMapEntry::kNameBytes);
    name[WispMovieKeyMapEntry::kNameBytes - 1] = 0;
    m_KeyMap[i] = {name, word(at + WispMovieKeyMapEntry::kNameBytes)};
    m_KeyMapCount = i + 1;
  }
  return true;
}

u32 WispModuleData::FindKeyByName(const char* name) const {
  if (!name) return kNullKey;
  for (u32 i = 0; i < m_KeyMapCount; ++i)
    if (std::strcmp(m_KeyMap[i].name, name) == 0) return m_KeyMap[i].key;
  return kNullKey;
}
