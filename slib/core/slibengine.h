// The sound engine object: one per process, published through the engine pointer. Start-up
// creates it ("Creating SLib...") and starts it unless the sound flags ask for no engine; the
// frame calls BeginFrame and Update; shutdown destroys it. Starting runs the device thread
// "SLib Init XAudio2 Thread", which creates XAudio2 with its mastering voice and keeps them
// until Stop, and the streaming thread "SLib Streaming Thread", which refills the voices of
// the two refill lists. A critical error reported by XAudio2 on its own thread is counted;
// the next Update restarts the device and the streaming thread, keeping tables and settings.
// Every operation here runs on the main thread unless its comment says otherwise.
#pragma once

#include <atomic>

#include "engine/base/containers/array.h"
#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"
#include "slib/core/instancetable.h"

namespace mth {
struct Curve;
}
namespace loa {
struct RequestSlot;
}
namespace thr {
class Thread;
class Event;
}  // namespace thr
// The device objects are only handed on here; the sound library's own sources and the
// callers that drive the device include the device header themselves.
namespace pxaudio2 {
class IXAudio2;
class IXAudio2MasteringVoice;
}  // namespace pxaudio2

namespace SLib {

class SoundObject;
class SoundData;
struct SoundBankResource;
class AuxBus;
class MixState;
class OutputDeviceSet;
class SoundVariables;
class SoundCategories;
class PropagationManager;
class PolyphonyCounter;
class DataCache;
class ReleaseQueue;
class ClusterSet;
class StreamErrorHandler;
class ActiveInsertRegistry;

// The sound flags word, set by the option parser before the engine exists.
constexpr u32 kFlagNoEngine = 0x1;      // "soundnoengine": built, never started
constexpr u32 kFlagNoData = 0x2;        // "nosound", "soundnodata"
constexpr u32 kFlagDebugLog = 0x4;      // "soundxaudio2dbglog": the debug XAudio2 class
constexpr u32 kFlagDebugBreak = 0x8;    // "soundxaudio2dbgbreak": also its debug configuration
constexpr u32 kFlagStub = 0x10;         // "soundstub"
constexpr u32 kFlagCafeDsp = 0x20;      // "soundcafedsp"
// ORs the bits in; no engine implies no sound data.
void SetFlags(u32 bits);
u32 GetFlags();
// Clears the word (the option parser's reset).
void ClearFlags();

// Start-up's error texts.
constexpr char kErrorInitFailed[] = "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n";
constexpr char kErrorNoAudioDevice[] = "[Sound]ERR6017: XAudio2 failed to find audio device !\n";
constexpr char kErrorNoMasteringVoice[] = "[Sound]ERR6001: XAudio2 failed to create mastering voice !\n";
constexpr char kErrorNoDeviceDetails[] = "[Sound]ERR6002: XAudio2 failed to get device details !\n";
constexpr u32 kInitErrorSize = 256;

// Device error codes.
enum DeviceError : u32 {
  kDeviceOk = 0,
  kDeviceInitFailed = 1,
  kDeviceNotFound = 2,
  kDeviceNoMasteringVoice = 3,
  kDeviceNoDetails = 4,
  kDeviceNotStarted = 5,
};
// Device states.
enum DeviceState : u32 { kDeviceIdle = 0, kDeviceCreating = 1, kDeviceFinished = 2 };

// Called when a sound object ends, with its callback data.
using EndCallback = void (*)(SoundObject* object, void* data);

class SoundInstance;
// Installed by the sound-area occlusion service at start-up, null otherwise: the low-pass
// cut-off in Hz for a 3D sound (0 for none), and the receiver of the occlusion settings
// (index 0 the start frequency, 2 the start update period).
using OcclusionHookFunction = u32 (*)(SoundInstance* instance);
using OcclusionSettingsHookFunction = void (*)(u32 index, s32* value);
extern OcclusionHookFunction OcclusionHook;
extern OcclusionSettingsHookFunction OcclusionSettingsHook;

// The module interface through which start-up, the frame and shutdown drive the engine.
class EngineModule {
 public:
  virtual ~EngineModule() = default;
  virtual void Update(u32 frameMode) = 0;
  // Starts the device and the streaming thread; 1 when started.
  virtual u32 Start(u32 maxOutputChannels) = 0;
  virtual void Stop() = 0;
  // Resizes refill table B to the maximum stream count, keeping its voices.
  virtual void ResizeStreamTable() = 0;
  virtual void Reserved() {}
  // Wakes the streaming thread for a pass now.
  virtual void WakeStreaming() = 0;
};

// The engine interface: the engine's own operations, in slot order. The sound object, sound
// data and aux bus classes come with their own modules; until then these answer nothing.
class EngineOperations {
 public:
  virtual ~EngineOperations() = default;
  virtual SoundObject* CreateInstance(SoundData* data, u32 creationFlags, u32 priority, EndCallback endCallback,
                                      void* callbackData, void* owner);
  virtual void ReleaseInstance(SoundObject* object);
  virtual void StopInstance(SoundObject* object, void* stopArgument, u32 forget);
  virtual void ReleaseResource(SoundData* data);
  virtual void ReleaseResourceList(SoundBankResource* list);
  virtual SoundData* CreateSoundData(u32 kind);
  virtual AuxBus* CreateAuxBus();
  virtual SoundObject* CreateSoundObject(SoundData* data);
};

// Everything of the engine but the device.
class EngineBase : public EngineOperations, public EngineModule {
 public:
  static constexpr u32 kEngineKindUnusable = 5;
  static constexpr u32 kAuxBusCount = 4;
  static constexpr u32 kFifthAuxBus = 5;
  static constexpr u32 kFadeCurveCount = 6;
  static constexpr u32 kProjectOptionsMask = 0x1C1;
  static constexpr u32 kProjectClustering = 0x80;

  EngineBase() = default;
  EngineBase(const EngineBase&) = delete;
  EngineBase& operator=(const EngineBase&) = delete;
  ~EngineBase() override;

  // Creation flags of CreateInstance (ORed with the engine's own).
  static constexpr u32 kCreateLooped = 0x1;
  static constexpr u32 kCreateKeepWhenStopped = 0x2;
  static constexpr u32 kCreateRandomStart = 0x8;
  static constexpr u32 kCreateDeferred = 0x20;
  static constexpr u32 kCreateNoGlobalPause = 0x40;
  static constexpr u32 kCreateMusic = 0x40000000;
  static constexpr u32 kReleasedCapacity = 512 + 128 + 64 + 32;

  // A new object of the data's kind in its table, bound with the priority, its request to
  // play recorded (and carried out unless it starts paused or deferred); null when the
  // table is full, the kind has no class or the bind failed.
  SoundObject* CreateInstance(SoundData* data, u32 creationFlags, u32 priority, EndCallback endCallback,
                              void* callbackData, void* owner) override;
  // Clears the end callback, then releases the object.
  void ReleaseInstance(SoundObject* object) override;
  // Marks the object to release when stopped (forgetting its callback when asked); a stop
  // argument records the stop request, else the object stops now.
  void StopInstance(SoundObject* object, void* stopArgument, u32 forget) override;
  SoundObject* CreateSoundObject(SoundData* data) override;
  // 1 when the pointer is an object of one of the four tables.
  u32 IsValidObject(const void* pointer) const;
  // Deletes the released objects that have drained; with repeat, passes again until the
  // list is empty (a pass that freed nothing first yields the processor).
  void FlushReleasedInstances(bool repeat);
  // Flushes, releases every object of the four tables (children first), flushes again.
  void ReleaseAllInstances();
  // Puts a released object on the list that the next flush walks.
  void AddReleasedInstance(SoundObject* object);
  // The table of a data kind: 7 the 128-table, 5 the 64-table, 6 the 32-table, else 512.
  InstanceTable& TableForKind(u32 kind);
  const InstanceTable& GetTable(u32 capacity) const;
  u32 GetReleasedCount() const { return m_ReleasedCount; }
  u32 GetLiveObjectCount() const;
  PolyphonyCounter* GetPolyphony() const { return m_Polyphony; }
  // The six output-device records (from Init to Teardown).
  OutputDeviceSet* GetOutputDevices() const { return m_OutputDevices; }
  // The mix and micro state (from Init to Teardown).
  MixState* GetMixState() const { return m_MixState; }
  // The category table, the data cache and the release queue (from Init to Teardown); the
  // clustering set once project option 0x80 switched it on.
  SoundCategories* GetCategories() const { return m_Categories; }
  DataCache* GetDataCache() const { return m_DataCache; }
  ReleaseQueue* GetReleaseQueue() const { return m_ReleaseQueue; }
  ClusterSet* GetClustering() const { return m_Clustering; }
  // Reloads the scene mix and the micro configuration into the mix state, makes the aux buses'
  // voices again (the fifth bus when a scene-mix group carries an effect modifier) and runs the
  // mix state's frame once.
  void ApplyMixConfiguration();
  // Releases the loaded sound variables file, loads the one of the key (nothing for the invalid
  // key) and hands it, or null when it cannot be loaded, to the holder.
  void LoadSoundVariables(u32 key);

  // The sound data registry. Register files the object under its key (a wave also on the
  // pending list, any other kind marked requested); Unregister takes it off both.
  void RegisterResource(SoundData* data);
  void UnregisterResource(SoundData* data);
  // Drops one use; with the last, every sound object playing the data is released (a chained
  // child first detached from its parent), then the data is unloaded and deleted.
  void ReleaseResource(SoundData* data) override;
  // When the loading interface reports the bank's last use gone: unmerges it, releases each of
  // its sound data objects (ReleaseResource), frees the item array and the bank.
  void ReleaseResourceList(SoundBankResource* list) override;
  SoundData* CreateSoundData(u32 kind) override;
  // The registered object of a key, or null; the waves still waiting for their data request.
  SoundData* FindResource(u32 key) const;
  u32 GetPendingCount() const { return m_PendingData.Count(); }
  // Between Start and Stop: which inserts are active on which channels.
  ActiveInsertRegistry* GetActiveInserts() const { return m_ActiveInserts; }
  PropagationManager* GetPropagation() const { return m_Propagation; }
  // Sets or clears the state bit of a marked sound data creation.
  void SetMarkedCreation(bool on) { m_StateWord = on ? m_StateWord | kStateMarkedCreation : m_StateWord & ~kStateMarkedCreation; }
  static constexpr u32 kStateMarkedCreation = 0x200000;

  // The object reference registry: one use count per game object (or sound object) that
  // sounds hold as parent or source. Null objects are ignored; the entry goes with its last
  // use.
  void EngineObjectRefCount(const void* object);
  void EngineObjectUnref(const void* object);
  // The uses counted for the object (0 when absent).
  u32 EngineObjectUses(const void* object) const;
  // Removes the object's entry whatever its count (the object is going); false when it had
  // none.
  bool EngineObjectForget(const void* object);
  // While started: every object of the tables that is neither a chained child nor updated by
  // its parent and whose priority is below the given one (unsigned) releases its children and
  // is released; the released list is flushed before and after.
  void DestroyUnderPriority(u32 priority);

  // ---- Global pause reasons and the three pause levels.
  // The reasons word every new object takes: 2 pauses everything but the focus object's
  // sounds, 4 << i pause level i, 32 to 256 the interface service's reasons for all objects.
  u32 GetPauseReasons() const { return m_PauseReasons; }
  void SetPauseReasons(u32 reasons) { m_PauseReasons = reasons; }
  // The focus object whose sounds ignore reason 2 (the interface service sets it with
  // reason 2).
  void* GetFocusObject() const { return m_FocusObject; }
  void SetFocusObject(void* object) { m_FocusObject = object; }
  // The current attenuation of pause level 0 to 2 in millibels, which the objects flagged for
  // that level add to their volume.
  s32 GetPauseAttenuation(u32 level) const { return level < kPauseLevels ? m_PauseAttenuations[level] : 0; }
  // Seconds into the level's current (or last) fade.
  f32 GetFadeTimer(u32 level) const { return level < kPauseLevels ? m_FadeTimers[level] : 0.0f; }
  // Adds the reasons to the word and to every object of the 512-, 32-, 64- and 128-tables that
  // is not a chained child and, with a filter, has one of its bits in its flags (a pause by
  // reason 2 alone skips the sounds attached to the focus object). Resume lifts them the same
  // way.
  void PauseAll(u32 reasons, u32 objectFilter);
  void ResumeAll(u32 reasons, u32 objectFilter);
  // Level i fades out along fade-out curve 3 + i from the point that matches its current
  // attenuation, and pauses (reason 4 << i) when the curve ends; without a curve it pauses at
  // the next update, silent.
  void StartFadeOut(u32 level);
  // Level i's reason is lifted at once and the sounds rise along fade-in curve i from the point
  // that matches the attenuation reached; without a curve the fade ends at the next update.
  void StartFadeIn(u32 level);
  // The fades' step of the base update, by the frame time step.
  void AdvanceFades();
  // Ends every fade (attenuations back to 0) and lifts reasons 2, 4 and 8; the reasons from
  // 16 up stay.
  void EndFades();
  // The fade curve of index 0 to 5 (fade-in of levels 0 to 2, then fade-out): the old one is
  // released and the key's loaded (none for the invalid key). Other indexes: nothing, null.
  void SetFadeCurve(u32 index, u32 key);
  mth::Curve* GetFadeCurve(u32 index) const { return index < kFadeCurveCount ? m_FadeCurves[index] : nullptr; }
  static constexpr u32 kPauseLevels = 3;
  static constexpr u32 kFadeInFlag = 0x1000000;    // << level, in the state word
  static constexpr u32 kFadeOutFlag = 0x10000000;  // << level

  // The global parameter table (interface indexes 150 to 181), shared by every sound and
  // cleared when the engine starts.
  static constexpr u32 kGlobalParameterCount = 32;
  f32 GetGlobalParameter(u32 index) const { return index < kGlobalParameterCount ? m_GlobalParameters[index] : 0.0f; }
  void SetGlobalParameter(u32 index, f32 value) {
    if (index < kGlobalParameterCount) m_GlobalParameters[index] = value;
  }
  // The table of a capacity (512 for any other value), for the walks of the interface service.
  InstanceTable& Table(u32 capacity);

  // The base update of the frame's sound step (only while started).
  void Update(u32 frameMode) override;

  // Fills the settings from the configuration for the current platform (ReadSoundSettings) and
  // raises the settings-ready flag.
  void ReadSettings();
  // Copies the settings into the engine and its sub-objects (nothing without an engine).
  void SyncGlobalParameters();
  // The settings' project options into the engine (masked), the first step of the above: the
  // options of a configuration that changes nothing else.
  void SyncProjectOptions();
  // The first sound step of the frame (only while started).
  void BeginFrame(u32 frameMode);
  // Releases the sounds of the world being unloaded (nothing without an engine).
  void ReleaseWorldSounds();
  // After a batch of world loads (also on the world-loading thread, under the engine mutex).
  void ResolvePendingResources();
  void UpdateRegisteredObjects();

  // 0 the total memory budget, 1 the data cache's budget, 2 its bytes in use, 3 the total less
  // the data cache's reserve; 0 for any other kind.
  u32 GetMemoryFigure(u32 kind) const;
  // Aux bus 0 to 3, the fifth bus at 5; null for any other index.
  AuxBus* GetAuxBus(u32 index) const;
  // The current audio language's index.
  u32 GetAudioLanguage() const;
  // The critical errors counted since the last Update, read with a full fence (voices test it
  // before they touch XAudio2). Any thread.
  u32 GetCriticalErrorCount() const;

  u32 IsStarted() const { return m_Started; }
  u32 GetEngineKind() const { return m_EngineKind; }
  u32 GetStateWord() const { return m_StateWord; }
  u32 GetProjectOptions() const { return m_ProjectOptions; }
  // The loaded sound variables file (kind 8), or null, and the holder of the variables' values.
  SoundData* GetSoundVariablesData() const { return m_SoundVariablesData; }
  SoundVariables* GetSoundVariables() const { return m_SoundVariables; }
  void SetSoundVariablesData(SoundData* data) { m_SoundVariablesData = data; }
  u32 GetMaxStreamCount() const { return m_MaxStreamCount; }
  f32 GetFrameTimeStep() const { return m_FrameTimeStep; }
  f32 GetInverseTimeStep() const { return m_InverseTimeStep; }
  f32 GetRealTimeStep() const { return m_RealTimeStep; }
  f32 GetRolloffFactor() const { return m_RolloffFactor; }
  f32 GetDopplerFactor() const { return m_DopplerFactor; }
  f32 GetSurroundFactor() const { return m_SurroundFactor; }
  f32 GetMicroMaxAcceleration() const { return m_MicroMaxAcceleration; }
  f32 GetVirtualizationTime() const { return m_VirtualizationTime; }
  s32 GetEmulationThreshold() const { return m_EmulationThreshold; }
  s32 GetUrgentFadeOutFrames() const { return m_UrgentFadeOutFrames; }
  f32 GetFilterResonanceFactor() const { return m_FilterResonanceFactor; }
  // How often the frame's steps ran the pending-resource and registered-object updates.
  u32 PendingResolves() const { return m_PendingResolves; }
  u32 RegisteredUpdates() const { return m_RegisteredUpdates; }

 protected:
  // Creates the engine's tables and sub-objects; always succeeds.
  void Init();
  // Deletes what Init created, in the reverse order of use.
  void Teardown();

  u32 m_Started = 0;
  AuxBus* m_AuxBuses[kAuxBusCount] = {};
  AuxBus* m_FifthAuxBus = nullptr;
  u32 m_EngineKind = 0;
  f32 m_RolloffFactor = 1.0f;
  f32 m_DopplerFactor = 1.0f;
  f32 m_SurroundFactor = 1.0f;
  f32 m_MicroMaxAcceleration = 10.0f;
  f32 m_VirtualizationTime = 1.0f;
  s32 m_EmulationThreshold = -9000;
  s32 m_UrgentFadeOutFrames = 4;
  f32 m_FilterResonanceFactor = 1.0f;
  u32 m_CreationFlags = 0;
  u32 m_StateWord = 0;
  u32 m_ProjectOptions = 0;
  mth::Curve* m_FadeCurves[kFadeCurveCount] = {};
  u32 m_FadeCurveKeys[kFadeCurveCount] = {};  // the invalid key while a slot has no curve
  f32 m_GlobalParameters[kGlobalParameterCount] = {};
  u32 m_PauseReasons = 0;
  void* m_FocusObject = nullptr;
  f32 m_FadeTimers[3] = {};
  s32 m_PauseAttenuations[3] = {};
  KeyedArray m_ObjectReferences;
  KeyedArray m_SoundDataRegistry;
  FixedInstanceTable<512> m_Table512;
  FixedInstanceTable<128> m_Table128;
  FixedInstanceTable<64> m_Table64;
  FixedInstanceTable<32> m_Table32;
  SoundObject* m_Released[kReleasedCapacity] = {};
  u32 m_ReleasedCount = 0;
  Array<SoundData*> m_PendingData;
  ActiveInsertRegistry* m_ActiveInserts = nullptr;
  u32 m_StreamTableDirty = 0;
  u32 m_MaxStreamCount = 8;
  u32 m_MemoryBudget = 0xA00000;
  StreamErrorHandler* m_StreamErrorHandler = nullptr;  // the streaming thread's
  MixState* m_MixState = nullptr;
  OutputDeviceSet* m_OutputDevices = nullptr;
  SoundData* m_SoundVariablesData = nullptr;
  SoundVariables* m_SoundVariables = nullptr;
  SoundCategories* m_Categories = nullptr;
  PropagationManager* m_Propagation = nullptr;
  PolyphonyCounter* m_Polyphony = nullptr;
  DataCache* m_DataCache = nullptr;
  ClusterSet* m_Clustering = nullptr;
  ReleaseQueue* m_ReleaseQueue = nullptr;
  f32 m_FrameTimeStep = 1.0f / 60.0f;
  f32 m_InverseTimeStep = 60.0f;
  f32 m_RealTimeStep = 1.0f / 60.0f;
  // The engine callback's critical-error count (incremented on XAudio2's thread).
  mutable std::atomic<u32> m_CriticalErrors{0};

 private:
  u64 m_LastCounter = 0;
  u32 m_PendingResolves = 0;
  u32 m_RegisteredUpdates = 0;
};

// The XAudio2 engine: the base with the device, the device thread and the streaming thread.
class Engine final : public EngineBase {
 public:
  Engine();
  ~Engine() override;

  // The engine, or null when its kind marks it unusable.
  static Engine* IfUsable(Engine* engine);

  void Update(u32 frameMode) override;
  u32 Start(u32 maxOutputChannels) override;
  void Stop() override;
  void ResizeStreamTable() override;
  void WakeStreaming() override;
  // An aux bus with a voice of its own once CreateVoice made it.
  AuxBus* CreateAuxBus() override;

  // The IXAudio2 object, null while no device exists.
  virtual pxaudio2::IXAudio2* GetXAudio2() const { return m_XAudio2; }
  pxaudio2::IXAudio2MasteringVoice* GetMasteringVoice() const { return m_MasteringVoice; }

  // 0 when the device started; else copies the message of the device error code, bounded to the
  // buffer, and answers 1.
  u32 GetInitError(char* buffer, u32 size) const;
  u32 GetDeviceError() const { return m_DeviceError.load(std::memory_order_acquire); }
  u32 GetDeviceState() const { return m_DeviceState.load(std::memory_order_acquire); }
  u32 GetDeviceChannelCount() const { return m_DeviceChannels; }
  u32 GetConfiguredChannelCount() const { return m_ConfiguredChannels; }
  u32 GetRoutedAuxBusCount() const { return m_RoutedAuxBuses; }
  // The smaller of the device's channel count and Start's maximum, from which the speaker
  // layout is chosen.
  u32 GetSpeakerChannels() const { return m_SpeakerChannels; }
  // Restarts done after critical errors.
  u32 GetRestartCount() const { return m_Restarts; }
  // The device and streaming threads while they exist.
  thr::Thread* GetDeviceThread() const { return m_DeviceThread; }
  thr::Thread* GetStreamingThread() const { return m_StreamingThread; }

 private:
  // The device's engine callback (slibengine.cpp), made with the device and released with it.
  class EngineCallback;

  static u32 DeviceThreadMain(thr::Thread* thread);
  static u32 StreamingThreadMain(thr::Thread* thread);
  // Device thread: creates XAudio2 and the mastering voice; true on success.
  bool CreateDevice();
  // Device thread: releases what CreateDevice made.
  void ReleaseDevice();
  bool StartDevice();
  void StopDevice();
  bool StartStreaming();
  void StopStreaming();
  // One pass of the streaming thread over both refill tables.
  void StreamingPass();
  void Restart();
  // The four aux buses (made the first time) with their submix voices, once started; and
  // their voices destroyed, before the device goes.
  void CreateAuxBusVoices();
  void ReleaseAuxBusVoices();

  pxaudio2::IXAudio2* m_XAudio2 = nullptr;
  pxaudio2::IXAudio2MasteringVoice* m_MasteringVoice = nullptr;
  u32 m_RoutedAuxBuses = 4;
  u32 m_ConfiguredChannels = 0;
  f32 m_MasterVolume = 1.0f;
  u32 m_DeviceChannels = 0;
  std::atomic<u32> m_DeviceState{kDeviceIdle};
  std::atomic<u32> m_DeviceError{kDeviceNotStarted};
  thr::Thread* m_StreamingThread = nullptr;
  thr::Event* m_StreamingWake = nullptr;
  EngineCallback* m_Callback = nullptr;
  thr::Event* m_DeviceWake = nullptr;
  thr::Thread* m_DeviceThread = nullptr;

  u32 m_SpeakerChannels = 0;
  u32 m_Restarts = 0;
};

// The loading service's callbacks for sound data: the slot's key, its user value the kind
// (3, 5 to 11 and 13; any other kind answers null). The object is made, read and registered;
// a wave held in memory is loaded at once. The marked form raises the engine's marked-creation
// bit around the load and marks the object.
void* LoadSoundResource(loa::RequestSlot* slot);
void* LoadSoundResourceMarked(loa::RequestSlot* slot);
// Asks the loading service for the sound data of the key (waves at once, other kinds in the
// background); the object's 32-bit reference arrives in out.
void RequestSoundResource(const u32* key, u32* out, u32 kind);
void RequestSoundResourceMarked(const u32* key, u32* out, u32 kind);

// Allocates and publishes the engine and, unless the no-engine flag is set, starts it. Start-up
// passes 6. Null only when no memory could be had.
Engine* CreateEngine(u32 maxOutputChannels);
// Stops and deletes the engine; nothing without one.
void DestroyEngine();
// The engine pointer: null before CreateEngine and after DestroyEngine.
Engine* GetEngine();
// The two default data objects the engine's Init makes and its Teardown deletes: the blank
// data (kind 4) a blank file or a missing sound plays, and the data of every emulated sound
// (kind 12). Null outside that span.
SoundData* GetBlankData();
SoundData* GetEmulatedData();

}  // namespace SLib
