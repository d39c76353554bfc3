/*
 * Keeps the live video instances and two screen slots, and gives the renderer callbacks to ask
 * about the slots and draw them. CreateInstance makes an instance and queues it, Tick adopts it
 * into m_Active, and a later Tick deletes it once it is queued for release and the loader lets it
 * go. An attached instance takes its frame step when its slot is drawn, a driven one without a
 * slot takes it in Tick. Public operations call each other under the instance lock, so that lock
 * has to be recursive. Where both locks are needed, the instance lock is taken first.
 */
#include "contrib/vid/sources/common/videoplayer/videomodule.h"

#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/loa/interface.h"
#include "engine/base/timer/timer.h"
#include "keel/thread/spinlock.h"
#include "platform/video/bink.h"
#include "slib/core/slibengine.h"

namespace vip {

namespace {

// Set by the first module constructed and cleared by that same module's destructor; a second
// module leaves it alone.
Manager* g_VipManager = nullptr;

// The renderer's questions about the screen slots.
bool VipIsSlotPlaying(u32 slot) {
  // Read once into a local, so the null test and the call use the same pointer.
  Manager* module = g_VipManager;
  return module && module->IsPlayerActive(slot);
}

bool VipIsSlotShown(u32 slot) {
  Manager* module = g_VipManager;
  return module && module->IsSlotAttached(slot);
}

void VipDrawSlot(u32 slot, const void* drawContext) {
  if (Manager* module = g_VipManager) module->RenderSlot(slot, drawContext);
}

using VipLock = Keel::ScopedLock<Keel::CriticalSection>;

// The lock of the instance lists, the slots and the instances: the renderer's own lock
// while a renderer exists (its thread holds it while it draws the slots and the video
// textures, and the players take it when they change their textures), else the module's.
class VipInstanceLock {
 public:
  // The choice of lock is made once and kept in m_Renderer, so the destructor leaves the lock that
  // was entered even if the renderer has come or gone in between.
  explicit VipInstanceLock(Keel::CriticalSection& own) : m_Renderer(RX3_Renderer::Get()), m_Own(own) {
    if (m_Renderer) m_Renderer->LockRenderer();
    else m_Own.Enter();
  }
  ~VipInstanceLock() {
    if (m_Renderer) m_Renderer->UnlockRenderer();
    else m_Own.Leave();
  }
  VipInstanceLock(const VipInstanceLock&) = delete;
  VipInstanceLock& operator=(const VipInstanceLock&) = delete;

 private:
  RX3_Renderer* m_Renderer;
  Keel::CriticalSection& m_Own;
};

}  // namespace

com::ClassRecord Manager::s_ClassRecord = {"vip::Manager", &Manager::Create, sizeof(Manager), nullptr, nullptr,
                                           nullptr};
namespace {
com::ClassRecordLink s_VipManagerLink(Manager::s_ClassRecord);
}  // namespace

// Builds in the caller's memory when there is some, else on the heap.
com::Interface* Manager::Create(void* memory) { return memory ? new (memory) Manager() : new Manager(); }

Manager::Manager() {
  m_CreationLock.Init();
  m_InstanceLock.Init();
  m_ReleaseQueue.SetCapacity(4);
  InstallVideoPlayerHooks();
  // The SDK plays sound only where the sound engine has its output object.
  if (SLib::Engine* sound = SLib::GetEngine())
    if (sound->GetXAudio2()) pvideo::BinkSetSoundSystem(&pvideo::BinkOpenXAudio2, 0);
  // Only the first module connects itself to the renderer; the destructor disconnects under the
  // matching test.
  if (!g_VipManager) {
    g_VipManager = this;
    RX3_RendererSeams& seams = RX3_GetRendererSeams();
    seams.isVideoPlaying = &VipIsSlotPlaying;
    seams.isVideoFullScreen = &VipIsSlotShown;
    seams.drawVideo = &VipDrawSlot;
  }
}

Manager::~Manager() {
  {
    // This scope has to end before the locks are destroyed below, because the guard still leaves
    // the lock it entered.
    VipInstanceLock lock(m_InstanceLock);
    // Instances not yet adopted move to m_Active first, so the last loop of this block frees them
    // too.
    AdoptCreated();
    ProcessReleases();
    for (u32 slot = 0; slot < kSlotCount; ++slot) {
      // With the flag cleared here, deleting the instance further down does not go back through
      // Detach.
      if (m_Slots[slot]) m_Slots[slot]->SetAttached(false);
      m_Slots[slot] = nullptr;
      m_SlotAttached[slot] = 0;
    }
    while (m_Active.Count()) ReleaseInstance(static_cast<VideoPlayerInstance*>(m_Active[0]));
  }
  if (g_VipManager == this) {
    RX3_RendererSeams& seams = RX3_GetRendererSeams();
    seams.isVideoPlaying = nullptr;
    seams.isVideoFullScreen = nullptr;
    seams.drawVideo = nullptr;
    g_VipManager = nullptr;
  }
  m_InstanceLock.Destroy();
  m_CreationLock.Destroy();
}

com::ClassRecord* Manager::GetClassRecord() const { return &s_ClassRecord; }

Manager* Manager::Get() { return g_VipManager; }

bool Manager::IsWorldApplyPaused() {
  Manager* module = g_VipManager;
  return module && module->m_Hooks.isApplyPaused && module->m_Hooks.isApplyPaused();
}

// ---- creation, adoption and release

VideoPlayerInstance* Manager::CreateInstance(const KeyRecord& record) {
  Manager* module = g_VipManager;
  if (!module) return nullptr;
  auto* instance = new (std::nothrow) VideoPlayerInstance(record.mode);
  if (!instance) return nullptr;
  instance->SetKey(record.key);
  // A mode 1 instance enters neither list, so FindInstance does not find it and Tick does not step
  // it.
  if (record.mode != 1) {
    VipLock lock(module->m_CreationLock);
    // An instance missing from the queue could not be adopted, so a failed append deletes it and
    // the caller gets null.
    if (!module->m_CreationQueue.Append(instance)) {
      delete instance;
      return nullptr;
    }
  }
  return instance;
}

void* Manager::CreateInstanceForSlot(loa::RequestSlot* slot) { return slot ? CreateInstance({slot->key, 0}) : nullptr; }

// Both callers already hold the instance lock; the creation lock nests inside it, the same order
// as in FindInstance.
void Manager::AdoptCreated() {
  VipLock lock(m_CreationLock);
  for (u32 i = 0; i < m_CreationQueue.Count(); ++i) m_Active.Append(m_CreationQueue[i]);
  m_CreationQueue.Truncate(0);
}

void Manager::QueueRelease(VideoPlayerInstance* instance) {
  if (!instance) return;
  VipInstanceLock lock(m_InstanceLock);
  m_ReleaseQueue.Append(instance);
}

void Manager::ProcessReleases() {
  // The count is read again on each round, so an entry appended while an earlier one is released
  // is handled in the same pass.
  for (u32 i = 0; i < m_ReleaseQueue.Count() && g_VipManager; ++i) {
    auto* instance = static_cast<VideoPlayerInstance*>(m_ReleaseQueue[i]);
    loa::Interface* loader = loa::GetInterface();
    // Without a loader the instance goes at once. When the loader's Release answers false, the
    // instance stays alive and in its list, but its queue entry is dropped below.
    if (!loader || loader->Release(instance)) ReleaseInstance(instance);
  }
  m_ReleaseQueue.Truncate(0);
}

void Manager::ReleaseInstance(VideoPlayerInstance* instance) {
  instance->StopNow();
  const s32 index = m_Active.Find(instance);
  // The index is negative for an instance of mode 1, which was not listed.
  if (index >= 0) m_Active.RemoveSwap(static_cast<u32>(index));
  // A ring of the last eight keys: the ninth release finds the count at 8, and 8 % 8 = 0
  // overwrites the oldest entry. The key is read before the delete because it lives in the
  // instance.
  m_ReleasedKeys[m_ReleasedCount++ % kReleasedKeys] = instance->GetKey();
  delete instance;
}

bool Manager::WasKeyReleased(u32 key) const {
  // Only entries already written are compared: after three releases these are 0 to 2, so the
  // untouched zeros behind them cannot match a key of 0.
  const u32 kept = m_ReleasedCount < kReleasedKeys ? m_ReleasedCount : kReleasedKeys;
  for (u32 i = 0; i < kept; ++i)
    if (m_ReleasedKeys[i] == key) return true;
  return false;
}

void Manager::Tick() {
  VipInstanceLock lock(m_InstanceLock);
  // Adoption comes before the releases: an instance created and queued for release since the last
  // Tick must leave the creation queue first, or its pointer would stay there after the delete.
  AdoptCreated();
  ProcessReleases();
  for (u32 i = 0; i < m_Active.Count(); ++i) {
    auto* instance = static_cast<VideoPlayerInstance*>(m_Active[i]);
    // An attached instance is stepped by its slot's draw instead, so it does not advance twice in
    // a frame.
    if ((instance->GetFlags() & VideoPlayerInstance::kDriven) && !instance->IsAttached()) instance->Update();
    // Clearing the mark lets the next draw of the instance take one new step.
    instance->ClearUpdated();
  }
}

void Manager::SetDriven(VideoPlayerInstance* instance, bool driven) {
  if (!instance) return;
  VipInstanceLock lock(m_InstanceLock);
  instance->SetDriven(driven);
}

void Manager::WithInstance(VideoPlayerInstance* instance, void (*operation)(VideoPlayerInstance&, void*), void* user) {
  if (!instance || !operation) return;
  VipInstanceLock lock(m_InstanceLock);
  operation(*instance, user);
}

void Manager::Update() {
  if (m_Hooks.lockWorld) m_Hooks.lockWorld();
  // The timer goes first, so the UI and the driven videos advance by this frame's time.
  FrameTimer::Update();
  if (m_Hooks.advanceUi) m_Hooks.advanceUi(FrameTimer::GetDeltaTime());
  // Tick gives the instance lock back before the renderer's frame is waited for; the render thread
  // needs that lock to draw the slots.
  Tick();
  if (m_Hooks.viewStep) m_Hooks.viewStep();
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  if (m_Hooks.unlockWorld) m_Hooks.unlockWorld();
}

// ---- screen slots

VideoPlayerInstance* Manager::FindInstance(const u32* key) {
  loa::Interface* loader = loa::GetInterface();
  void* object = loader && key && *key ? loader->ObjectOf(*key) : nullptr;
  if (!object) return nullptr;
  // The loader holds resources of every kind: only an instance of this module is one.
  VipInstanceLock lock(m_InstanceLock);
  if (m_Active.Find(object) >= 0) return static_cast<VideoPlayerInstance*>(object);
  // An instance created since the last Tick is not in m_Active yet, but its key can already be
  // attached or played.
  VipLock creation(m_CreationLock);
  return m_CreationQueue.Find(object) >= 0 ? static_cast<VideoPlayerInstance*>(object) : nullptr;
}

VideoPlayerInstance* Manager::Attach(VideoPlayerInstance* instance, u32 slot) {
  if (!instance || slot >= kSlotCount) return nullptr;
  VipInstanceLock lock(m_InstanceLock);
  // A taken slot is refused rather than replaced; its owner has to detach first.
  if (m_Slots[slot]) return nullptr;
  instance->SetAttached(true);
  m_Slots[slot] = instance;
  m_SlotAttached[slot] = 1;
  if (slot == 1) SetSlot1ViewFlags();
  return instance;
}

VideoPlayerInstance* Manager::AttachByKey(const u32* key, u32 slot) {
  // Held across the test, the lookup and Attach, so no other thread can take the slot in between.
  VipInstanceLock lock(m_InstanceLock);
  if (slot >= kSlotCount || m_Slots[slot]) return nullptr;
  return Attach(FindInstance(key), slot);
}

// Answers from the flag, not the pointer: emptying slot 0 nulls slot 1's pointer but leaves its
// flag set.
bool Manager::IsSlotAttached(u32 slot) { return slot < kSlotCount && m_SlotAttached[slot] != 0; }

// Callers hold the instance lock and have checked that the slot is in range.
void Manager::EmptySlot(u32 slot) {
  if (m_Slots[slot]) m_Slots[slot]->SetAttached(false);
  m_Slots[slot] = nullptr;
  m_SlotAttached[slot] = 0;
  // Slot 1 shows over slot 0: it goes with it (its flag and its instance's state stay).
  if (slot == 0) m_Slots[1] = nullptr;
}

bool Manager::Detach(VideoPlayerInstance* instance) {
  if (!instance) return false;
  VipInstanceLock lock(m_InstanceLock);
  bool found = false;
  // Every slot is searched, since Attach does not stop one instance from being in both.
  for (u32 slot = 0; slot < kSlotCount; ++slot) {
    if (m_Slots[slot] != instance) continue;
    EmptySlot(slot);
    found = true;
  }
  if (found) UndoSlot1ViewFlags();
  return found;
}

bool Manager::DetachSlot(u32 slot) {
  VipInstanceLock lock(m_InstanceLock);
  if (slot >= kSlotCount || !m_Slots[slot]) return false;
  EmptySlot(slot);
  UndoSlot1ViewFlags();
  return true;
}

// Remembers whether a view already had the flag; then nothing is changed here and nothing is
// undone later.
void Manager::SetSlot1ViewFlags() {
  m_ViewHadSlot1Flag = 0;
  if (m_Hooks.getViewFlags)
    for (u32 view = 0; view < kViewCount; ++view)
      if (m_Hooks.getViewFlags(view) & kViewFlagSlot1) m_ViewHadSlot1Flag = 1;
  // View 2 with flags 0x81 becomes 0x800 | (0x81 & ~0x80) = 0x801.
  if (!m_ViewHadSlot1Flag && m_Hooks.setViewFlags) m_Hooks.setViewFlags(2, kViewFlagSlot1, kViewFlagCleared);
}

// The reverse change, on the first view that carries the flag: 0x801 becomes 0x80 | (0x801 &
// ~0x800) = 0x81. It also runs when only slot 0 was detached, and changes nothing if no view has
// the flag.
void Manager::UndoSlot1ViewFlags() {
  if (m_ViewHadSlot1Flag || !m_Hooks.getViewFlags || !m_Hooks.setViewFlags) return;
  for (u32 view = 0; view < kViewCount; ++view) {
    if (!(m_Hooks.getViewFlags(view) & kViewFlagSlot1)) continue;
    m_Hooks.setViewFlags(view, kViewFlagCleared, kViewFlagSlot1);
    return;
  }
}

bool Manager::IsPlayerActive(u32 slot) {
  if (slot != 0) return false;
  VipInstanceLock lock(m_InstanceLock);
  return m_Slots[0] && m_Slots[0]->IsPlaying();
}

void Manager::RenderSlot(u32 slot, const void* drawContext) {
  VipInstanceLock lock(m_InstanceLock);
  if (slot < kSlotCount && m_Slots[slot]) m_Slots[slot]->RenderToScreen(drawContext);
}

void Manager::RenderToTarget(VideoPlayerInstance* instance, RX3_Texture* target) {
  if (!instance) return;
  VipInstanceLock lock(m_InstanceLock);
  instance->RenderToTarget(target);
}

bool Manager::Play(const u32* key, u32 slot) {
  // One lock over attach and play, so the renderer cannot draw the slot before the play request is
  // set.
  VipInstanceLock lock(m_InstanceLock);
  VideoPlayerInstance* instance = AttachByKey(key, slot);
  if (!instance) return false;
  instance->Play();
  return true;
}

void Manager::StartInstance(VideoPlayerInstance* instance) {
  if (!instance) return;
  VipInstanceLock lock(m_InstanceLock);
  instance->Start();
}

void Manager::StopInstance(VideoPlayerInstance* instance) {
  if (!instance) return;
  VipInstanceLock lock(m_InstanceLock);
  // Its slot is free at once for the owner's next video.
  Detach(instance);
  instance->StopNow();
}

bool Manager::IsInstancePlaying(VideoPlayerInstance* instance) {
  VipInstanceLock lock(m_InstanceLock);
  return instance && instance->IsPlaying();
}

s32 Manager::GetFramesShown(VideoPlayerInstance* instance) {
  VipInstanceLock lock(m_InstanceLock);
  return instance && instance->GetPlayer() ? instance->GetPlayer()->GetFramesShown() : 0;
}

bool Manager::IsInstanceFinished(VideoPlayerInstance* instance) {
  VipInstanceLock lock(m_InstanceLock);
  // Null counts as finished, so a caller waiting for the end does not wait for an instance it
  // never got.
  return !instance || instance->IsFinished();
}

}  // namespace vip
