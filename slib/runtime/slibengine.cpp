/*
 * Runs the sound engine from creation to shutdown on top of XAudio2, with one thread that owns the
 * device and another that refills voices and loads data. CreateEngine makes the single engine, and
 * Start runs Init, opens the device, starts streaming and then gives the aux buses their voices.
 * From then on Update steps the object tables, the mix, the fades, the data cache and the release
 * queue in a fixed order, and restarts the device after a critical error. The threads share state
 * with the callers through atomics, wake events and the two mutexes of the stream tables. Shutdown
 * joins the streaming thread before the shared objects are freed, and closes the device last.
 */
#include "slib/core/slibengine.h"

#include <cstring>
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/thread/thread.h"
#include "engine/base/timer/timer.h"
#include "keel/core/system.h"
#include "keel/core/time.h"
#include "keel/thread/criticalsection.h"
#include "keel/memory/ref32.h"
#include "platform/xaudio2/xaudio2.h"
#include "slib/core/activeinserts.h"
#include "slib/core/datacache.h"
#include "slib/core/host.h"
#include "slib/core/outputdevices.h"
#include "slib/core/settings.h"
#include "slib/core/soundheaders.h"
#include "slib/core/streamtables.h"
#include "slib/data/sounddata.h"
#include "slib/mix/auxbus.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/limits.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/soundvariables.h"
#include "slib/propagation/propagation.h"

namespace SLib {

OcclusionHookFunction OcclusionHook = nullptr;
OcclusionSettingsHookFunction OcclusionSettingsHook = nullptr;

namespace {

// Read when the engine is created and again when the device is opened, so bits that should affect
// the start must be set before CreateEngine.
u32 s_SoundFlags = 0;
Engine* s_Engine = nullptr;
SoundData* s_BlankData = nullptr;     // kind 4, from Init to Teardown
SoundData* s_EmulatedData = nullptr;  // kind 12
// CreateEngine raises this again, because a new engine has no earlier tick count to measure its
// first step from.
bool s_FirstUpdate = true;

// Both sound threads: normal priority, a 16 KiB stack, the sound role's processor.
constexpr u32 kSoundThreadPriority = 3;
constexpr u32 kSoundThreadStack = 0x4000;
// The longest pause between two streaming passes when nobody calls WakeStreaming: 20 ms, so up to
// about 50 passes a second.
constexpr u32 kStreamingWaitMs = 20;
constexpr u32 kDeviceSampleRate = 48000;

u32 SoundThreadProcessor() { return thr::ThreadPlacementTable[thr::THREAD_KIND_SOUND]; }

// strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
// With size 4, "abcdef" becomes "abc". A null buffer or a size of 0 writes nothing.
void CopyText(char* buffer, u32 size, const char* text) {
  if (!buffer || !size) return;
  std::strncpy(buffer, text, size - 1);
  buffer[size - 1] = 0;
}

}  // namespace

// Adds bits and removes none; ClearFlags is the way back. Running without an engine implies
// running without data, and the test looks at the combined word, so it holds whichever call set
// the bit.
void SetFlags(u32 bits) {
  s_SoundFlags |= bits;
  if (s_SoundFlags & kFlagNoEngine) s_SoundFlags |= kFlagNoData;
}

u32 GetFlags() { return s_SoundFlags; }

void ClearFlags() { s_SoundFlags = 0; }

// ---- The engine interface: its object classes come with their own modules.

SoundObject* EngineOperations::CreateInstance(SoundData*, u32, u32, EndCallback, void*, void*) { return nullptr; }
void EngineOperations::ReleaseInstance(SoundObject*) {}
void EngineOperations::StopInstance(SoundObject*, void*, u32) {}
void EngineOperations::ReleaseResource(SoundData*) {}
void EngineOperations::ReleaseResourceList(SoundBankResource*) {}
SoundData* EngineOperations::CreateSoundData(u32) { return nullptr; }
// A null result is expected by the callers, which test each bus before use. Engine supplies real
// buses.
AuxBus* EngineOperations::CreateAuxBus() { return nullptr; }
SoundObject* EngineOperations::CreateSoundObject(SoundData*) { return nullptr; }

// ---- The base.

EngineBase::~EngineBase() { Teardown(); }

// Each owned object is made only if its pointer is still null, so a second Init does not leak the
// first set. The nothrow allocations can leave a null pointer behind, which is why later code
// tests these members before using them.
void EngineBase::Init() {
  ResetHandles();
  for (f32& parameter : m_GlobalParameters) parameter = 0.0f;
  CreateLinkMutex();
  if (!m_ReleaseQueue) m_ReleaseQueue = new (std::nothrow) ReleaseQueue();
  if (!m_DataCache) m_DataCache = new (std::nothrow) DataCache();
  if (!s_BlankData) s_BlankData = CreateSoundData(4);
  if (!s_EmulatedData) s_EmulatedData = CreateSoundData(12);
  // Each payload is a 32-bit reference to a SoundData, which UpdateRegisteredObjects turns back
  // into a pointer.
  m_SoundDataRegistry.Init(4, 8192, true);
  if (m_PendingData.Capacity() < 4096) m_PendingData.Reserve(4096);
  if (!m_ActiveInserts) m_ActiveInserts = new (std::nothrow) ActiveInsertRegistry();
  m_ObjectReferences.Init(4, 256, true);
  if (!m_OutputDevices) m_OutputDevices = new (std::nothrow) OutputDeviceSet();
  if (!m_Polyphony) m_Polyphony = new (std::nothrow) PolyphonyCounter();
  if (!m_MixState) m_MixState = new (std::nothrow) MixState();
  if (!m_Categories) m_Categories = new (std::nothrow) SoundCategories();
  if (!m_Propagation) m_Propagation = new (std::nothrow) PropagationManager();
  if (!m_SoundVariables) m_SoundVariables = new (std::nothrow) SoundVariables();
  CreateSoundHeaders();
}

// Runs twice in a normal shutdown, once from Stop and once from the destructor, so each pointer is
// nulled after its delete and the second run finds nothing to free. The streaming thread must be
// joined before this is called, since its pass uses the data cache deleted here.
void EngineBase::Teardown() {
  if (m_DataCache) {
    // The streaming thread has stopped: a load handed to it is served here, so that nothing
    // waits for it.
    m_DataCache->LoaderStep();
    delete m_DataCache;
    m_DataCache = nullptr;
  }
  // Instances go before the mix state, the buses and the sound headers, so that none of these is
  // freed while an instance remains.
  ReleaseAllInstances();
  if (m_Propagation) m_Propagation->ReleaseSettings(this);
  delete m_Propagation;
  m_Propagation = nullptr;
  SoundInstance::FreeSegmentMarkers();
  if (m_MixState) m_MixState->Release(this);
  delete m_MixState;
  m_MixState = nullptr;
  delete s_BlankData;
  s_BlankData = nullptr;
  delete s_EmulatedData;
  s_EmulatedData = nullptr;
  // No voice sends to the buses any more.
  for (AuxBus*& bus : m_AuxBuses) {
    delete bus;
    bus = nullptr;
  }
  delete m_FifthAuxBus;
  m_FifthAuxBus = nullptr;
  FreeSoundHeaders();
  if (m_Categories) m_Categories->UnloadCategories(this);
  delete m_Categories;
  m_Categories = nullptr;
  // The holder goes before the data it was given through SetData, the same order that
  // LoadSoundVariables keeps.
  delete m_SoundVariables;
  m_SoundVariables = nullptr;
  if (m_SoundVariablesData) ReleaseResource(m_SoundVariablesData);
  m_SoundVariablesData = nullptr;
  delete m_Clustering;
  m_Clustering = nullptr;
  delete m_OutputDevices;
  m_OutputDevices = nullptr;
  delete m_Polyphony;
  m_Polyphony = nullptr;
  delete m_ActiveInserts;
  m_ActiveInserts = nullptr;
  for (u32 i = 0; i < kFadeCurveCount; ++i) SetFadeCurve(i, kInvalidKey);
  delete m_ReleaseQueue;  // drains it
  m_ReleaseQueue = nullptr;
  m_SoundDataRegistry.Free();
  m_PendingData.Free();
  m_ObjectReferences.Free();
  DestroyLinkMutex();
}

// Does nothing until Start has succeeded. The order matters: table 128 is updated before the first
// half of the mix, tables 32 and 64 between the two halves, and table 512 after the second. Moving
// a call changes which step sees this frame's values and which sees the last frame's.
void EngineBase::Update(u32 frameMode) {
  if (m_Started != 1) return;
  const u64 counter = Keel::GetTicks();
  // The first call has no previous counter, so it assumes a sixtieth of a second. Later calls
  // divide the tick difference by the frequency: 160000 ticks at 10000000 per second give 0.016 s.
  if (s_FirstUpdate) {
    m_RealTimeStep = 1.0f / 60.0f;
    s_FirstUpdate = false;
  } else {
    m_RealTimeStep = static_cast<f32>(static_cast<f64>(counter - m_LastCounter) /
                                      static_cast<f64>(Keel::GetTickFrequency()));
  }
  m_LastCounter = counter;
  // This step comes from the frame timer and can differ from the real-time step above. The
  // clustering, the propagation and the mix are given this one.
  m_FrameTimeStep = FrameTimer::GetDeltaTime();
  // The low four bits hold the frame mode and the rest of the word is kept: 0x35 with mode 2
  // becomes 0x32. A mode above 15 loses its upper bits.
  m_StateWord = (m_StateWord & ~0xFu) | (frameMode & 0xFu);
  // Avoids dividing by zero: a step below a billionth of a second, such as 0 when time stands
  // still, gives an inverse of 1. A step of 0.02 gives 50.
  m_InverseTimeStep = m_FrameTimeStep - 0.000000001f >= 0.0f ? 1.0f / m_FrameTimeStep : 1.0f;
  if (m_Clustering) m_Clustering->FrameStep(this, m_FrameTimeStep);
  if (m_OutputDevices) m_OutputDevices->FrameUpdate();
  if (m_Propagation) m_Propagation->Update(m_FrameTimeStep);
  m_Table128.UpdateObjects(this);
  if (m_MixState) m_MixState->FrameFirstHalf(this);
  m_Table32.UpdateObjects(this);
  m_Table64.UpdateObjects(this);
  if (m_MixState) m_MixState->FrameSecondHalf(this, m_FrameTimeStep, m_InverseTimeStep, m_MicroMaxAcceleration);
  m_Table512.UpdateObjects(this);
  FlushReleasedInstances(false);
  // Sorting waits until all four tables have been updated, so that this sort moves no object while
  // a table is being walked. One request covers all four tables.
  if (IsTableSortRequested()) {
    m_Table128.Sort();
    m_Table32.Sort();
    m_Table64.Sort();
    m_Table512.Sort();
    ClearTableSortRequest();
  }
  AdvanceFades();
  if (m_DataCache) m_DataCache->FrameStep(this);
  if (m_ReleaseQueue) m_ReleaseQueue->ProcessReleases();
}

// Visits the tables in the same order as Update and takes the mix snapshot at the matching place,
// between table 128 and tables 32 and 64. The frame mode replaces the same four bits that Update
// writes.
void EngineBase::BeginFrame(u32 frameMode) {
  if (m_Started != 1) return;
  m_StateWord = (m_StateWord & ~0xFu) | (frameMode & 0xFu);
  m_Table128.EndFrameObjects();
  if (m_MixState) m_MixState->Snapshot();
  m_Table32.EndFrameObjects();
  m_Table64.EndFrameObjects();
  m_Table512.EndFrameObjects();
}

// The ready flag is raised only after the settings are read, because the streaming thread tests it
// before it creates its error handler.
void EngineBase::ReadSettings() {
  ReadSoundSettings(GetSettings(), CurrentPlatformIndex());
  RaiseSettingsReady();
}

// Brings the engine in line with the current settings and can be called again after they change.
// Plain values are copied every time, while the mix, the sound variables, the categories and the
// curves are loaded again only when their key differs from the one in use.
void EngineBase::SyncGlobalParameters() {
  if (s_SoundFlags & kFlagNoEngine) return;
  Settings& settings = GetSettings();
  m_RolloffFactor = settings.rolloff;
  m_DopplerFactor = settings.doppler;
  m_SurroundFactor = settings.surround;
  m_MicroMaxAcceleration = settings.micAccMax;
  m_VirtualizationTime = settings.virtualizationTime;
  m_EmulationThreshold = settings.emulationThreshold;
  m_UrgentFadeOutFrames = settings.urgentFadeOutFrames;
  m_FilterResonanceFactor = settings.filterResonanceFactor;
  if (m_Polyphony) m_Polyphony->SetLimit(settings.polyphonyThreshold);
  // Must come before the clustering test further down, which reads the option bits stored here.
  SyncProjectOptions();
  // Applying a mix remakes the aux bus voices, so it is done only when one of the two keys has
  // changed. The keys are stored first, since the call itself passes none.
  if (m_MixState && (m_MixState->sceneMixKey != settings.sceneMix || m_MixState->microConfigKey != settings.microConfig)) {
    m_MixState->sceneMixKey = settings.sceneMix;
    m_MixState->microConfigKey = settings.microConfig;
    ApplyMixConfiguration();
  }
  if (m_SoundVariables && (!m_SoundVariablesData || m_SoundVariablesData->key != settings.soundVariablesFile))
    LoadSoundVariables(settings.soundVariablesFile);
  if (m_Categories && m_Categories->CurrentCategoryKey() != settings.category)
    m_Categories->LoadCategories(this, settings.category);
  // The first kPauseLevels slots are fade-in curves and the rest are fade-out curves; if
  // kPauseLevels were 3, slot 4 would read fadeOutCurves[1]. A slot without a curve counts as
  // holding the invalid key, so a valid key whose curve did not load is tried again on the next
  // call.
  for (u32 i = 0; i < kFadeCurveCount; ++i) {
    const u32 key = i < kPauseLevels ? settings.fadeInCurves[i] : settings.fadeOutCurves[i - kPauseLevels];
    if (key != (m_FadeCurves[i] ? m_FadeCurveKeys[i] : kInvalidKey)) SetFadeCurve(i, key);
  }
  // The setting is signed and the member unsigned, so -1 is stored as 0xFFFFFFFF. StreamTableSize
  // gets it cast back to a signed value.
  if (static_cast<u32>(settings.maxStream) != m_MaxStreamCount) {
    m_MaxStreamCount = static_cast<u32>(settings.maxStream);
    m_StreamTableDirty = 1;
  }
  if (m_StreamTableDirty) ResizeStreamTable();
  if (static_cast<u32>(settings.memoryTotal) != m_MemoryBudget) m_MemoryBudget = static_cast<u32>(settings.memoryTotal);
  if (m_DataCache && m_DataCache->Budget() != static_cast<u32>(settings.memoryPrefetch))
    m_DataCache->SetBudget(static_cast<u32>(settings.memoryPrefetch));
  // The hook is a global that its own first call may clear, so it is tested again before the
  // second.
  if (OcclusionSettingsHook) {
    OcclusionSettingsHook(0, &settings.occlusionInitFreq);
    if (OcclusionSettingsHook) OcclusionSettingsHook(2, &settings.occlusionInitUpdatePeriod);
  }
  // The cluster set is made the first time the option is found on; later calls only configure it
  // again.
  if (m_ProjectOptions & kProjectClustering) {
    if (!m_Clustering) m_Clustering = new (std::nothrow) ClusterSet();
    if (m_Clustering)
      m_Clustering->Configure(static_cast<s32>(settings.clusteringMinimumLifetime),
                              static_cast<s16>(settings.clusteringMaxWeightForGroupingSource),
                              static_cast<s16>(settings.clusteringMaxDistanceToCamera),
                              settings.clusteringAngleDistanceProportion, settings.clusteringGainPerElement);
  }
  if (m_Propagation) m_Propagation->LoadSettings(this, settings.propagationConfigFile);
  if (m_OutputDevices) m_OutputDevices->SetAutoSwitchCurve(settings.autoSwitchCurveKey);
  // Loads requested above are finished before the registered objects resolve, so that a resolve
  // can find what it refers to.
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  UpdateRegisteredObjects();
}

// Only the bits inside kProjectOptionsMask are stored. The comparison uses the unmasked setting,
// so a setting with other bits simply stores the same masked value again.
void EngineBase::SyncProjectOptions() {
  if (s_SoundFlags & kFlagNoEngine) return;
  const Settings& settings = GetSettings();
  if (static_cast<u32>(settings.projectOptions) != m_ProjectOptions)
    m_ProjectOptions = static_cast<u32>(settings.projectOptions) & kProjectOptionsMask;
}

// Empties the engine of sounds while the engine, its cache and its mix objects stay alive. Restart
// calls it first, so that no instance remains when the device is closed.
void EngineBase::ReleaseWorldSounds() {
  if (s_SoundFlags & kFlagNoEngine) return;
  EndFades();
  ReleaseAllInstances();
  // The world's stitched sounds are gone: their markers' free list goes with them.
  SoundInstance::FreeSegmentMarkers();
  if (m_DataCache) m_DataCache->ReleaseUnkept();
  if (m_Categories) m_Categories->ClearCategoryLists();
  if (m_SoundVariables) m_SoundVariables->ClearBindings();
  if (m_MixState) m_MixState->ZeroVelocities();
}

// The caller must have checked that m_SoundVariables exists, as it is used here without a test.
// The invalid key just unloads the old file and leaves the holder without data.
void EngineBase::LoadSoundVariables(u32 key) {
  // The holder lets go of the old file's definitions before the file goes.
  m_SoundVariables->SetData(nullptr);
  if (m_SoundVariablesData) ReleaseResource(m_SoundVariablesData);
  m_SoundVariablesData = nullptr;
  if (key == kInvalidKey) return;
  u32 reference = 0;
  RequestSoundResource(&key, &reference, 8);
  // The request only hands over the address of the local reference, so the load must finish before
  // that reference is read and before this function returns.
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  auto* data = static_cast<SoundData*>(Keel::FromRef32(reference));
  // An object of another kind under the key is given back rather than kept or leaked.
  if (data && data->kind == 8) m_SoundVariablesData = data;
  else if (data) ReleaseResource(data);
  m_SoundVariables->SetData(m_SoundVariablesData);
}

// Loads the mix named by the stored keys and rebuilds what depends on it. Bus objects that already
// exist are kept and only their voices are replaced, so pointers from GetAuxBus to the buses in
// the array stay valid.
void EngineBase::ApplyMixConfiguration() {
  if (!m_MixState) return;
  m_MixState->Reload(this);
  // The aux buses' voices are made again for the new mix.
  for (u32 i = 0; i < kAuxBusCount; ++i) {
    if (m_AuxBuses[i]) m_AuxBuses[i]->ReleaseVoice();
    else m_AuxBuses[i] = CreateAuxBus();
    if (m_AuxBuses[i]) m_AuxBuses[i]->CreateVoice(this, static_cast<s32>(i));
  }
  // The fifth bus exists only while some group of the scene mix has a modifier of kind 3. The
  // search stops at the first such group, and without a scene mix the bus is removed.
  bool effectGroup = false;
  if (m_MixState->SceneMix())
    for (u32 n = 0; n < m_MixState->GroupCount() && !effectGroup; ++n)
      effectGroup = m_MixState->FindModifier(m_MixState->GroupAt(n), 3) != nullptr;
  if (effectGroup && !m_FifthAuxBus) {
    m_FifthAuxBus = CreateAuxBus();
    if (m_FifthAuxBus) m_FifthAuxBus->CreateVoice(this, static_cast<s32>(kFifthAuxBus));
  } else if (!effectGroup && m_FifthAuxBus) {
    m_FifthAuxBus->ReleaseVoice();
    delete m_FifthAuxBus;
    m_FifthAuxBus = nullptr;
  }
  // Both halves run at once, so that the new mix has computed values before the next Update.
  m_MixState->FrameFirstHalf(this);
  m_MixState->FrameSecondHalf(this, m_FrameTimeStep, m_InverseTimeStep, m_MicroMaxAcceleration);
}

void EngineBase::ResolvePendingResources() {
  ++m_PendingResolves;
  // The records of the batch are registered: the heads their descriptors asked for load now.
  if (m_DataCache) m_DataCache->PrefetchPending(this);
  loa::Interface* loading = loa::GetInterface();
  for (u32 i = 0; i < m_PendingData.Count(); ++i) {
    // An abort stops further requests, but the list is still emptied below, so objects not reached
    // are not tried again from it.
    if (loading && loading->IsAborted()) break;
    SoundData* data = m_PendingData[i];
    // The flag test keeps an object whose data was already requested from asking a second time.
    if (!(data->flags & SoundData::kRequested)) data->RequestData();
  }
  m_PendingData.RemoveN(0, m_PendingData.Count());
}

void EngineBase::UpdateRegisteredObjects() {
  ++m_RegisteredUpdates;
  // In key order; a resolve may register further objects, so the count is read each step.
  for (u32 i = 0; i < m_SoundDataRegistry.Count(); ++i) {
    auto* data = static_cast<SoundData*>(Keel::FromRef32(*static_cast<u32*>(m_SoundDataRegistry.PayloadAt(i))));
    // Objects already resolved are skipped, so calling this again costs little more than the walk.
    if (data && !(data->flags & SoundData::kResolved)) data->Resolve();
  }
}

// Kind 0 is the whole budget, 1 the cache's share, 2 what the cache uses and 3 what is left beside
// the cache. With a budget of 100 and a share of 30, kind 3 gives 70; with a share of 120 it gives
// 0, where a plain unsigned subtraction would wrap to a huge number.
u32 EngineBase::GetMemoryFigure(u32 kind) const {
  switch (kind) {
    case 0: return m_MemoryBudget;
    case 1: return m_DataCache ? m_DataCache->Budget() : 0;
    case 2: return m_DataCache ? m_DataCache->Used() : 0;
    case 3: {
      const u32 reserved = m_DataCache ? m_DataCache->Budget() : 0;
      return m_MemoryBudget > reserved ? m_MemoryBudget - reserved : 0;
    }
    default: return 0;
  }
}

// The fifth bus lives outside the array and is null unless the mix needs it, so callers must test
// the result even for a valid index.
AuxBus* EngineBase::GetAuxBus(u32 index) const {
  if (index < kAuxBusCount) return m_AuxBuses[index];
  return index == kFifthAuxBus ? m_FifthAuxBus : nullptr;
}

// The host's callback is optional; without one the language is 0.
u32 EngineBase::GetAudioLanguage() const {
  const Host& host = GetHost();
  return host.audioLanguage ? host.audioLanguage() : 0;
}

u32 EngineBase::GetCriticalErrorCount() const {
  // A read-modify-write of nothing: the read and a full fence in one.
  return m_CriticalErrors.fetch_add(0, std::memory_order_seq_cst);
}

// ---- The XAudio2 engine.

Engine::Engine() = default;

// Bus voices are released while the device still exists. After Stop these calls find nothing left
// to do; they matter when an engine is deleted without it. The base destructor runs Teardown
// afterwards.
Engine::~Engine() {
  ReleaseAuxBusVoices();
  StopStreaming();
  StopDevice();
}

Engine* Engine::IfUsable(Engine* engine) {
  return engine && engine->m_EngineKind != kEngineKindUnusable ? engine : nullptr;
}

// Returns 1 only when both the device and the streaming thread have started. After a failure the
// objects made by Init remain, and Stop or the destructor frees them.
u32 Engine::Start(u32 maxOutputChannels) {
  Init();
  if (StartDevice() && StartStreaming()) {
    // The smaller of the two counts wins: an 8-channel device with a maximum of 6 gives 6.
    m_SpeakerChannels = m_DeviceChannels < maxOutputChannels ? m_DeviceChannels : maxOutputChannels;
    if (m_OutputDevices) m_OutputDevices->ChooseLayout(m_DeviceChannels, maxOutputChannels);
    // Set before the voices are made, because CreateAuxBusVoices returns at once while this is 0.
    m_Started = 1;
    CreateAuxBusVoices();
  }
  return m_Started;
}

// The streaming thread is joined first, since Teardown serves the last load itself and then
// deletes the cache. The device closes after Teardown, because voices must be gone before the
// XAudio2 engine that owns them. Settings must be read again before a later engine sees them as
// ready.
void Engine::Stop() {
  StopStreaming();
  Teardown();
  StopDevice();
  m_Started = 0;
  LowerSettingsReady();
}

void Engine::Update(u32 frameMode) {
  EngineBase::Update(frameMode);
  // Checked even when the base update returned early because the engine is not started. The
  // counter is cleared before the restart, so three errors cause one restart, while an error
  // reported during the restart is kept for the next Update.
  if (m_CriticalErrors.load(std::memory_order_acquire) != 0) {
    m_CriticalErrors.exchange(0, std::memory_order_acq_rel);
    Restart();
  }
}

// Rebuilds the device and the streaming thread without a Teardown, so the cache, the mix and the
// registries survive. If either start fails, m_Started stays 0, no bus voices are made and later
// updates do nothing.
void Engine::Restart() {
  ReleaseWorldSounds();
  ReleaseAuxBusVoices();
  StopStreaming();
  m_Started = 0;
  StopDevice();
  if (StartDevice()) m_Started = StartStreaming() ? 1 : 0;
  CreateAuxBusVoices();
  ++m_Restarts;
}

AuxBus* Engine::CreateAuxBus() { return new (std::nothrow) AuxBus(); }

// Makes only the bus objects that are missing, so it serves the first start as well as a restart,
// where the objects survive and only their voices were released.
void Engine::CreateAuxBusVoices() {
  if (!m_Started) return;
  for (u32 k = 0; k < kAuxBusCount; ++k) {
    if (!m_AuxBuses[k]) m_AuxBuses[k] = CreateAuxBus();
    if (m_AuxBuses[k]) m_AuxBuses[k]->CreateVoice(this, static_cast<s32>(k));
  }
}

void Engine::ReleaseAuxBusVoices() {
  for (AuxBus* bus : m_AuxBuses)
    if (bus) bus->ReleaseVoice();
}

// Returns 0 and leaves the buffer untouched when the device is fine, otherwise 1 with a text.
// Codes without a text of their own get the general failure text.
u32 Engine::GetInitError(char* buffer, u32 size) const {
  const u32 code = GetDeviceError();
  if (code == kDeviceOk) return 0;
  const char* text = code == kDeviceNotFound          ? kErrorNoAudioDevice
                     : code == kDeviceNoMasteringVoice ? kErrorNoMasteringVoice
                     : code == kDeviceNoDetails        ? kErrorNoDeviceDetails
                                                       : kErrorInitFailed;
  CopyText(buffer, size, text);
  return 1;
}

// Counts the critical errors XAudio2 reports on its own thread; the next Update restarts.
class Engine::EngineCallback final : public pxaudio2::IXAudio2EngineCallback {
 public:
  explicit EngineCallback(Engine* engine) : m_Engine(engine) {}
  void OnProcessingPassStart() override {}
  void OnProcessingPassEnd() override {}
  void OnCriticalError(pxaudio2::HRESULT) override {
    // Only counts, because XAudio2 must not be stopped or have voices destroyed from inside its
    // own callbacks.
    m_Engine->m_CriticalErrors.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  // Not owned. ReleaseDevice unregisters this object before deleting it, so the pointer is not
  // used after the device has closed.
  Engine* m_Engine;
};

// ---- The device thread.

bool Engine::StartDevice() {
  // Both values are reset before the thread exists, so that the wait below cannot mistake the
  // finished state of an earlier start for this one.
  m_DeviceError.store(kDeviceNotStarted, std::memory_order_release);
  m_DeviceState.store(kDeviceIdle, std::memory_order_release);
  m_DeviceWake = new (std::nothrow) thr::Event();
  if (!m_DeviceWake || !m_DeviceWake->Create(nullptr, false)) {
    delete m_DeviceWake;
    m_DeviceWake = nullptr;
    return false;
  }
  m_DeviceThread = thr::Thread::Create(&DeviceThreadMain, "SLib Init XAudio2 Thread", this, SoundThreadProcessor(),
                                       kSoundThreadPriority, kSoundThreadStack, false);
  if (!m_DeviceThread || !m_DeviceThread->HasHandle()) {
    // Without its thread the device never finishes: the start fails at once.
    delete m_DeviceThread;
    m_DeviceThread = nullptr;
    m_DeviceWake->Close();
    delete m_DeviceWake;
    m_DeviceWake = nullptr;
    m_DeviceError.store(kDeviceInitFailed, std::memory_order_release);
    m_DeviceState.store(kDeviceFinished, std::memory_order_release);
    return false;
  }
  while (m_DeviceState.load(std::memory_order_acquire) != kDeviceFinished) Keel::Sleep(1);
  // When creation failed, the thread object and its event are still here; StopDevice joins and
  // frees them.
  return GetDeviceError() == kDeviceOk;
}

// Wakes the device thread and lets it release XAudio2 itself, then waits for it. The event is
// closed only after the join, because the thread sleeps on it. Without a thread there is nothing
// to free, as StartDevice cleans up its event when it cannot create one.
void Engine::StopDevice() {
  if (!m_DeviceThread) return;
  m_DeviceThread->StateWord().store(1, std::memory_order_release);
  if (m_DeviceWake) m_DeviceWake->Set();
  m_DeviceThread->Join();
  delete m_DeviceThread;
  m_DeviceThread = nullptr;
  if (m_DeviceWake) m_DeviceWake->Close();
  delete m_DeviceWake;
  m_DeviceWake = nullptr;
}

// Holds the device for its whole life: COM is initialised, the device created and released, and
// COM closed, all on this one thread. In between it sleeps without a time limit until StopDevice
// sets the event.
u32 Engine::DeviceThreadMain(thr::Thread* thread) {
  auto* engine = static_cast<Engine*>(thread->GetUserArgument());
  const pxaudio2::HRESULT com =
      pxaudio2::CoInitializeEx(nullptr, pxaudio2::COINIT_SPEED_OVER_MEMORY | pxaudio2::COINIT_DISABLE_OLE1DDE);
  if (engine->CreateDevice()) {
    engine->m_DeviceWake->Wait(0xFFFFFFFFu);
    engine->ReleaseDevice();
  }
  if (com == pxaudio2::S_OK) pxaudio2::CoUninitialize();
  return 0;
}

// Every way out must set the error and then the finished state, or StartDevice would wait forever.
// A failed creation releases what it made before it reports.
bool Engine::CreateDevice() {
  using namespace pxaudio2;
  m_DeviceState.store(kDeviceCreating, std::memory_order_release);
  const bool debug = (s_SoundFlags & (kFlagDebugLog | kFlagDebugBreak)) != 0;
  void* created = nullptr;
  if (CoCreateInstance(debug ? CLSID_XAudio2_Debug : CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2,
                       &created) != S_OK ||
      !created) {
    m_DeviceError.store(kDeviceInitFailed, std::memory_order_release);
    m_DeviceState.store(kDeviceFinished, std::memory_order_release);
    return false;
  }
  auto* xaudio2 = static_cast<IXAudio2*>(created);
  if (xaudio2->Initialize(debug ? XAUDIO2_DEBUG_ENGINE : 0, XAUDIO2_DEFAULT_PROCESSOR) != S_OK) {
    xaudio2->Release();
    m_DeviceError.store(kDeviceInitFailed, std::memory_order_release);
    m_DeviceState.store(kDeviceFinished, std::memory_order_release);
    return false;
  }
  // From here on ReleaseDevice can undo the work; the earlier failure released the local pointer
  // instead.
  m_XAudio2 = xaudio2;
  if (s_SoundFlags & kFlagDebugBreak) {
    XAUDIO2_DEBUG_CONFIGURATION debugConfiguration{};
    debugConfiguration.TraceMask = XAUDIO2_LOG_ERRORS | XAUDIO2_LOG_WARNINGS;
    debugConfiguration.BreakMask = XAUDIO2_LOG_ERRORS;
    xaudio2->SetDebugConfiguration(&debugConfiguration, nullptr);
  }
  m_Callback = new (std::nothrow) EngineCallback(this);
  if (!m_Callback) {
    ReleaseDevice();
    m_DeviceError.store(kDeviceInitFailed, std::memory_order_release);
    m_DeviceState.store(kDeviceFinished, std::memory_order_release);
    return false;
  }
  xaudio2->RegisterForCallbacks(m_Callback);
  u32 error = kDeviceOk;
  UINT32 devices = 0;
  XAUDIO2_DEVICE_DETAILS details{};
  // The chain stops at the first step that fails, so the error names that step and no mastering
  // voice is attempted when there is no device.
  if (xaudio2->GetDeviceCount(&devices) != S_OK || devices == 0)
    error = kDeviceNotFound;
  else if (xaudio2->CreateMasteringVoice(&m_MasteringVoice, XAUDIO2_DEFAULT_CHANNELS, kDeviceSampleRate, 0, 0,
                                         nullptr) != S_OK)
    error = kDeviceNoMasteringVoice;
  else if (xaudio2->GetDeviceDetails(0, &details) != S_OK)
    error = kDeviceNoDetails;
  if (error != kDeviceOk) {
    // Released before the start hears of the failure, so that nothing of it outlives the wait.
    ReleaseDevice();
    m_DeviceError.store(error, std::memory_order_release);
    m_DeviceState.store(kDeviceFinished, std::memory_order_release);
    return false;
  }
  m_ConfiguredChannels = details.OutputFormat.Format.nChannels;
  m_DeviceChannels = details.OutputFormat.Format.nChannels;
  // The error and the channel counts are written before the state. StartDevice waits for the
  // finished state with an acquire load, so once it sees that value it sees the others too.
  m_DeviceError.store(kDeviceOk, std::memory_order_release);
  m_DeviceState.store(kDeviceFinished, std::memory_order_release);
  return true;
}

// Copes with a device that is only partly built, since each piece is tested. The mastering voice
// goes before the engine it belongs to, and the callback is unregistered before it is deleted so
// that XAudio2 cannot call a freed object.
void Engine::ReleaseDevice() {
  if (m_MasteringVoice) {
    m_MasteringVoice->DestroyVoice();
    m_MasteringVoice = nullptr;
  }
  if (m_XAudio2) {
    if (m_Callback) m_XAudio2->UnregisterForCallbacks(m_Callback);
    m_XAudio2->StopEngine();
    m_XAudio2->Release();
    m_XAudio2 = nullptr;
  }
  delete m_Callback;
  m_Callback = nullptr;
}

// ---- The streaming thread and the refill tables.

bool Engine::StartStreaming() {
  // Prepares everything a pass touches before the thread is created. Mutex A guards the memory
  // voices and mutex B the stream voices.
  StreamTables& tables = GetStreamTables();
  tables.mutexA = new Keel::CriticalSection();
  tables.mutexA->Init();
  std::memset(tables.memoryVoices, 0, sizeof(tables.memoryVoices));
  tables.memoryCount = 0;
  tables.mutexB = new Keel::CriticalSection();
  tables.mutexB->Init();
  tables.streamCapacity = StreamTableSize(static_cast<s32>(m_MaxStreamCount));
  tables.streamVoices = nullptr;
  if (tables.streamCapacity) {
    const u32 bytes = tables.streamCapacity * static_cast<u32>(sizeof(RefillVoice*));
    tables.streamVoices = static_cast<RefillVoice**>(mem::AllocatorAlloc(bytes, 8));
    // Running out of memory is not a failed start: the capacity becomes 0, so that it matches the
    // missing table.
    if (tables.streamVoices) std::memset(tables.streamVoices, 0, bytes);
    else tables.streamCapacity = 0;
  }
  tables.streamCount = 0;
  tables.snapshotCount = 0;
  ++tables.generation;
  // Written last with release order, so that a reader which sees 1 with an acquire load also sees
  // the finished tables.
  tables.ready.store(1, std::memory_order_release);
  m_StreamingWake = new (std::nothrow) thr::Event();
  if (!m_StreamingWake || !m_StreamingWake->Create(nullptr, false)) {
    delete m_StreamingWake;
    m_StreamingWake = nullptr;
    return false;
  }
  m_StreamingThread = thr::Thread::Create(&StreamingThreadMain, "SLib Streaming Thread", this, SoundThreadProcessor(),
                                          kSoundThreadPriority, kSoundThreadStack, false);
  return true;
}

// The thread is joined before its event, tables and mutexes go, since it may still be in a pass. A
// second call does no harm: the pointers are null by then and the ready flag is 0.
void Engine::StopStreaming() {
  if (m_StreamingThread && m_StreamingWake) {
    m_StreamingThread->StateWord().store(1, std::memory_order_release);
    m_StreamingWake->Set();
    m_StreamingThread->Join();
    delete m_StreamingThread;
    m_StreamingThread = nullptr;
  }
  if (m_StreamingWake) m_StreamingWake->Close();
  delete m_StreamingWake;
  m_StreamingWake = nullptr;
  StreamTables& tables = GetStreamTables();
  if (tables.ready.load(std::memory_order_acquire)) {
    mem::AllocatorFree(tables.streamVoices);
    tables.streamVoices = nullptr;
    tables.streamCapacity = 0;
    tables.streamCount = 0;
  }
  tables.ready.store(0, std::memory_order_release);
  for (Keel::CriticalSection** mutex : {&tables.mutexA, &tables.mutexB}) {
    if (!*mutex) continue;
    (*mutex)->Destroy();
    delete *mutex;
    *mutex = nullptr;
  }
}

// Cuts the streaming thread's wait short. Without a streaming event the call does nothing.
void Engine::WakeStreaming() {
  if (m_StreamingWake) m_StreamingWake->Set();
}

void Engine::ResizeStreamTable() {
  m_StreamTableDirty = 0;
  StreamTables& tables = GetStreamTables();
  // Before streaming has started there is nothing to replace; StartStreaming will size the table
  // from m_MaxStreamCount itself.
  if (!tables.ready.load(std::memory_order_acquire)) return;
  const u32 capacity = StreamTableSize(static_cast<s32>(m_MaxStreamCount));
  RefillVoice** table = nullptr;
  if (capacity) {
    // The new table is allocated and cleared before the mutex is taken, which keeps the time the
    // streaming thread can be blocked short.
    const u32 bytes = capacity * static_cast<u32>(sizeof(RefillVoice*));
    table = static_cast<RefillVoice**>(mem::AllocatorAlloc(bytes, 8));
    if (!table) return;  // the old table stays as it is
    std::memset(table, 0, bytes);
  }
  // Under mutex B, so that the streaming thread never walks a table being replaced; the
  // registered voices move over (those beyond the new size leave the list).
  tables.mutexB->Enter();
  // With 10 registered voices and a new capacity of 8, the first 8 are kept; with 5 voices all 5
  // are. A capacity of 0 keeps none, so the null table is never indexed.
  const u32 kept = tables.streamCount < capacity ? tables.streamCount : capacity;
  for (u32 i = 0; i < kept; ++i) table[i] = tables.streamVoices[i];
  mem::AllocatorFree(tables.streamVoices);
  tables.streamVoices = table;
  tables.streamCapacity = capacity;
  tables.streamCount = kept;
  tables.mutexB->Leave();
}

u32 Engine::StreamingThreadMain(thr::Thread* thread) {
  auto* engine = static_cast<Engine*>(thread->GetUserArgument());
  const pxaudio2::HRESULT com =
      pxaudio2::CoInitializeEx(nullptr, pxaudio2::COINIT_SPEED_OVER_MEMORY | pxaudio2::COINIT_DISABLE_OLE1DDE);
  while (thread->StateWord().load(std::memory_order_acquire) == 0) {
    // The wait has a limit, so voices are refilled even if nobody sets the event. After a stop
    // request one more pass can still run, which is why StopStreaming joins before it frees
    // anything.
    engine->m_StreamingWake->Wait(kStreamingWaitMs);
    engine->StreamingPass();
  }
  // Deleting the handler unregisters it. The settings stay ready for the thread of a restart.
  delete engine->m_StreamErrorHandler;
  engine->m_StreamErrorHandler = nullptr;
  if (com == pxaudio2::S_OK) pxaudio2::CoUninitialize();
  return 0;
}

void Engine::StreamingPass() {
  StreamTables& tables = GetStreamTables();
  if (!tables.ready.load(std::memory_order_acquire)) return;
  // The handler is made here rather than at the start because the settings may not have been read
  // yet. Until it exists the stream voices are not refilled, while the loader step and the memory
  // voices below still run.
  if (!m_StreamErrorHandler && IsSettingsReady()) {
    m_StreamErrorHandler = new (std::nothrow) StreamErrorHandler();
    if (m_StreamErrorHandler)
      if (error::Interface* errors = error::GetInterface()) errors->AddHandler(m_StreamErrorHandler);
  }
  if (m_StreamErrorHandler) {
    // Voices are picked under the mutex but refilled after it is released, so that slow refills do
    // not block code that needs the table. The guard count raised here marks a voice as in use
    // until its refill is over.
    tables.mutexB->Enter();
    tables.snapshotCount = 0;
    for (u32 i = 0; i < tables.streamCount && tables.snapshotCount < StreamTables::kStreamLimit; ++i) {
      RefillVoice* voice = tables.streamVoices[i];
      // Only voices running low are taken: if kWantsData were 3, a voice with 2 queued buffers
      // would be picked and one with 3 passed over.
      if (!voice || voice->GetQueuedBuffers() >= RefillVoice::kWantsData) continue;
      voice->refillGuard.fetch_add(1, std::memory_order_acq_rel);
      tables.snapshot[tables.snapshotCount++] = voice;
    }
    tables.mutexB->Leave();
    for (u32 i = 0; i < tables.snapshotCount; ++i) {
      tables.snapshot[i]->Refill();
      tables.snapshot[i]->refillGuard.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  // Every pass, with or without the error handler: the main thread may be waiting for it.
  if (m_DataCache) m_DataCache->LoaderStep();
  // Memory voices are refilled with mutex A held throughout, so they need neither a snapshot nor a
  // guard.
  tables.mutexA->Enter();
  for (u32 i = 0; i < tables.memoryCount; ++i) {
    RefillVoice* voice = tables.memoryVoices[i];
    if (voice && voice->GetQueuedBuffers() < RefillVoice::kWantsData) voice->Refill();
  }
  tables.mutexA->Leave();
}

// ---- Creation.

Engine* CreateEngine(u32 maxOutputChannels) {
  // There is one engine at a time, so an existing one is stopped and deleted first. A failed start
  // still returns the engine, and GetInitError then tells why the device did not open.
  DestroyEngine();
  s_Engine = new (std::nothrow) Engine();
  if (!s_Engine) return nullptr;
  s_FirstUpdate = true;
  if (!(s_SoundFlags & kFlagNoEngine)) static_cast<EngineModule*>(s_Engine)->Start(maxOutputChannels);
  return s_Engine;
}

// Stop runs while s_Engine is still set, so code called during the shutdown can still reach the
// engine through GetEngine.
void DestroyEngine() {
  if (!s_Engine) return;
  static_cast<EngineModule*>(s_Engine)->Stop();
  delete s_Engine;
  s_Engine = nullptr;
}

Engine* GetEngine() { return s_Engine; }

// Null before Init and after Teardown. The engine's shutdown deletes both objects, so callers must
// neither free nor keep them.
SoundData* GetBlankData() { return s_BlankData; }
SoundData* GetEmulatedData() { return s_EmulatedData; }

}  // namespace SLib
