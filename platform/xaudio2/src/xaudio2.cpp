// The engine object over an FAudio engine. FAudio runs every processing pass through the
// engine procedure installed here, on SDL's audio thread: the procedure holds the pass at the
// pull gate while tests ask for it, mixes, and meters the frames and the peak of what it mixed.
#include <FAPOFX.h>
#include <FAudio.h>
#include <FAudioFX.h>
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/xaudio2/xapo.h"
#include "platform/xaudio2/xapofx.h"
#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"
#include "platform/xaudio2/xaudio2fx.h"

namespace pxaudio2 {

// The two engine class ids lead to one factory, CreateXAudio2, which uses the difference just for
// the line it records. The debug mode of an engine comes from the flags given to Initialize, not
// from the class id.
const CLSID CLSID_XAudio2 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const CLSID CLSID_XAudio2_Debug = {0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}};
const IID IID_IXAudio2 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};
const CLSID CLSID_AudioReverb = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};
const CLSID CLSID_FXEcho = {0x5039d740, 0xf736, 0x449a, {0x84, 0xd3, 0xa5, 0x62, 0x02, 0x55, 0x7b, 0x87}};
const CLSID CLSID_FXEQ = {0xf5e01117, 0xd6c4, 0x485a, {0xa3, 0xf5, 0x69, 0x51, 0x96, 0xf3, 0xdb, 0xfa}};

// Several of these records cross to FAudio by memcpy or by a cast of their address, so a
// difference in size would read or write past a record. The assertions compare sizes alone: the
// order and meaning of the fields must be kept equal by hand.
static_assert(sizeof(XAUDIO2_PERFORMANCE_DATA) == sizeof(FAudioPerformanceData), "the same record");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == sizeof(FAudioWaveFormatExtensible), "the same record");
static_assert(sizeof(WAVEFORMATEX) == sizeof(FAudioWaveFormatEx), "the same record");
static_assert(sizeof(XAUDIO2_BUFFER) == sizeof(FAudioBuffer), "the same record");
static_assert(sizeof(XAUDIO2_VOICE_STATE) == sizeof(FAudioVoiceState), "the same record");
static_assert(sizeof(XAUDIO2_SEND_DESCRIPTOR) == sizeof(FAudioSendDescriptor), "the same record");
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == sizeof(FAudioFXReverbParameters), "the same record");
static_assert(sizeof(FXECHO_PARAMETERS) == sizeof(FAPOFXEchoParameters), "the same record");
static_assert(sizeof(FXEQ_PARAMETERS) == sizeof(FAPOFXEQParameters), "the same record");

namespace {

class XAudio2Object;

// The stand-in's shared state: the scripted failures, the gate, the meter, the call record and
// the live engines, guarded by one lock.
struct StandIn {
  // Not recursive. Record and most control functions take it themselves, so none of them may be
  // called by code that already holds it.
  std::mutex lock;
  // Waited on by a pass held at the gate and by MixQuanta. A change to the gate, the credits, the
  // passes in flight or the mixing state must be followed by a notify, or a waiter sleeps on with
  // a stale view.
  std::condition_variable changed;
  bool discoveryFails = false;
  bool creationFails = false;
  bool masterFails = false;
  bool detailsFails = false;
  bool sourceFails = false;
  // Zero means that no count is forced. Otherwise it replaces the channel count in the device
  // details and the default count of a new mastering voice.
  UINT32 forcedChannels = 0;
  bool gate = false;
  UINT32 credits = 0;    // quanta the gate lets through
  UINT32 inFlight = 0;   // quanta let through and being mixed
  UINT32 mixing = 0;     // engines mixing into a device now
  UINT64 frames = 0;
  UINT64 mixNanoseconds = 0;  // time spent mixing the metered quanta
  float peak = 0.0f;
  bool capturing = false;
  // Holds the first channel of each captured frame, not the interleaved mix.
  std::vector<float> capture;
  // Counts engines and their voices together; effect objects have their own count below.
  UINT32 live = 0;
  UINT32 liveEffects = 0;
  bool recording = false;
  std::string calls;
  std::vector<XAudio2Object*> engines;
};

// The limit counts entries, and there is one entry per frame whatever the channel count. At 48000
// frames a second it is reached after 10 seconds, and later frames are dropped.
constexpr size_t kCaptureLimit = 480000;

// The state is built on first use, so code that runs during static initialisation can reach it
// whatever the order of the source files.
StandIn& State() {
  static StandIn state;
  return state;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line to the call record while recording is on. It takes the shared lock, so callers
// record before they lock, and a change passed to SetMixing or Set must not record.
void Record(const char* format, ...) {
  StandIn& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.recording) return;
  char line[160];
  va_list args;
  va_start(args, format);
  // A text of more than 159 characters is cut to fit; the newline is added afterwards, so even a
  // cut entry ends its line.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  s.calls += line;
  s.calls += '\n';
}

// Without a display (tests, CI, servers) the audio goes to SDL's dummy driver, unless a driver
// was chosen explicitly.
void ChooseAudioDriver() {
  // Must run before SDL's audio subsystem starts, because SDL picks its driver then and a later
  // hint would not move it.
  if (std::getenv("SDL_AUDIODRIVER")) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
}

// Each mask has one bit set per channel: 4 channels give 0x33, which has four bits. A count
// without an entry, such as 3, gives 0, which leaves the speaker positions unspecified.
DWORD ChannelMask(UINT32 channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
  }
}

class MasteringVoice;
class SourceVoice;
class SubmixVoice;

// One of FAudio's own effects (its reverb, its effect library's echo and equaliser) as an
// object a chain takes: the object holds one reference to the effect, voices running it hold
// their own.
class FaudioEffect final : public IXAPOParameters {
 public:
  // Takes over the reference that the effect's creator handed out, without adding one. If this
  // object cannot be allocated, the code that created the effect has to release it itself.
  explicit FaudioEffect(FAPO* effect) : m_Effect(effect) {
    std::lock_guard<std::mutex> hold(State().lock);
    ++State().liveEffects;
  }
  ULONG AddRef() override { return m_References.fetch_add(1, std::memory_order_acq_rel) + 1; }
  // The acquire and release ordering makes what other threads did before dropping their references
  // visible to the thread that deletes the object.
  ULONG Release() override {
    const ULONG left = m_References.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IXAPOParameters) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IXAPOParameters*>(this);
    AddRef();
    return S_OK;
  }
  void SetParameters(const void* parameters, UINT32 size) override {
    if (parameters) m_Effect->SetParameters(m_Effect, parameters, size);
  }
  void GetParameters(void* parameters, UINT32 size) override {
    if (parameters) m_Effect->GetParameters(m_Effect, parameters, size);
  }
  // The pointer is borrowed: no reference is added, so it holds good only while this object lives,
  // unless the receiver takes its own.
  FAPO* Effect() const { return m_Effect; }

 private:
  // Private, so that Release is the one way to end the object. The effect is released before the
  // lock is taken, which keeps FAudio's clean-up outside it. The count follows these objects, not
  // the effects beneath them, which a voice may still be running.
  ~FaudioEffect() override {
    m_Effect->Release(m_Effect);
    std::lock_guard<std::mutex> hold(State().lock);
    --State().liveEffects;
  }
  std::atomic<ULONG> m_References{1};
  FAPO* m_Effect;
};

// The FAudio effect an object of a chain stands for; null for an object of no effect kind here.
FAPO* EffectOf(IUnknown* object) {
  // Tries the two kinds of object in turn. A null object passes through both casts as null and
  // gives a null result, so a descriptor without an effect is refused by TranslateEffects.
  if (auto* effect = dynamic_cast<CXAPOBase*>(object)) return static_cast<FAPO*>(effect->FaudioEffect());
  if (auto* effect = dynamic_cast<FaudioEffect*>(object)) return effect->Effect();
  return nullptr;
}

// An effect chain in FAudio's form: false when a descriptor names no effect of this stand-in.
bool TranslateEffects(const XAUDIO2_EFFECT_CHAIN* chain, std::vector<FAudioEffectDescriptor>& out) {
  // No chain is valid and leaves the list empty. On a false result the list may already hold the
  // effects before the refused one, so callers must not use it. The entries carry no references of
  // their own.
  if (!chain) return true;
  // A count without an array is refused before the loop would read it; a count of 0 with no array
  // is accepted.
  if (chain->EffectCount && !chain->pEffectDescriptors) return false;
  for (UINT32 i = 0; i < chain->EffectCount; ++i) {
    const XAUDIO2_EFFECT_DESCRIPTOR& descriptor = chain->pEffectDescriptors[i];
    FAPO* effect = EffectOf(descriptor.pEffect);
    if (!effect) return false;
    out.push_back({effect, descriptor.InitialState, descriptor.OutputChannels});
  }
  return true;
}

// Every FAudio error becomes the same invalid-call code, so callers cannot tell one FAudio failure
// from another.
HRESULT Result(uint32_t faudio) { return faudio == 0 ? S_OK : XAUDIO2_E_INVALID_CALL; }

// The calls every kind of voice answers alike over its FAudio voice: its effect chain (with a
// reference to each effect while the voice runs it), the chain's parameters and switches, and
// its volume.
template <class Interface>
class VoiceCalls : public Interface {
 public:
  HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override {
    Record("SetEffectChain %u", chain ? chain->EffectCount : 0u);
    std::vector<FAudioEffectDescriptor> effects;
    if (!TranslateEffects(chain, effects)) return XAUDIO2_E_INVALID_CALL;
    FAudioEffectChain faudio{static_cast<uint32_t>(effects.size()), effects.data()};
    // An empty list goes over as null, the form that takes the effects off the voice.
    const HRESULT result = Result(FAudioVoice_SetEffectChain(Faudio(), effects.empty() ? nullptr : &faudio));
    // The list of references changes once FAudio has accepted the chain. After a refusal it keeps
    // the earlier effects, and the parameter calls go on reaching those.
    if (result == S_OK) {
      std::vector<IUnknown*> taken;
      for (UINT32 i = 0; chain && i < chain->EffectCount; ++i) {
        chain->pEffectDescriptors[i].pEffect->AddRef();
        taken.push_back(chain->pEffectDescriptors[i].pEffect);
      }
      // After the swap m_Chain holds the new effects and taken the old ones. The new references
      // were added before the old are dropped, so an effect present in both chains goes from 1 to
      // 2 and back to 1 and is not deleted in between.
      taken.swap(m_Chain);
      for (IUnknown* effect : taken) effect->Release();
    }
    return result;
  }
  HRESULT EnableEffect(UINT32 effectIndex, UINT32 operationSet) override {
    Record("EnableEffect %u %u", effectIndex, operationSet);
    return Result(FAudioVoice_EnableEffect(Faudio(), effectIndex, operationSet));
  }
  HRESULT DisableEffect(UINT32 effectIndex, UINT32 operationSet) override {
    Record("DisableEffect %u %u", effectIndex, operationSet);
    return Result(FAudioVoice_DisableEffect(Faudio(), effectIndex, operationSet));
  }
  // The block goes to the effect itself, whose parameter base hands it to the mixing thread:
  // FAudio's own copy of a block outlives a chain that is taken away.
  HRESULT SetEffectParameters(UINT32 effectIndex, const void* parameters, UINT32 size, UINT32 operationSet) override {
    // The operation set is only recorded: the block reaches the effect at once, without waiting
    // for a commit.
    Record("SetEffectParameters %u %u %u", effectIndex, size, operationSet);
    if (!parameters || effectIndex >= m_Chain.size()) return XAUDIO2_E_INVALID_CALL;
    // The index is valid here because m_Chain has the same order as the chain FAudio runs. An
    // effect without the parameter interface gives null and is refused.
    auto* target = dynamic_cast<IXAPOParameters*>(m_Chain[effectIndex]);
    if (!target) return XAUDIO2_E_INVALID_CALL;
    target->SetParameters(parameters, size);
    return S_OK;
  }
  HRESULT SetVolume(FLOAT32 volume, UINT32 operationSet) override {
    Record("SetVolume %.4f %u", static_cast<double>(volume), operationSet);
    return Result(FAudioVoice_SetVolume(Faudio(), volume, operationSet));
  }
  void GetVolume(FLOAT32* volume) override {
    if (volume) FAudioVoice_GetVolume(Faudio(), volume);
  }

 protected:
  // Releases none of the chain's references, since m_Chain holds plain pointers. DropEffects has
  // to run before a voice is deleted.
  ~VoiceCalls() = default;
  virtual FAudioVoice* Faudio() const = 0;
  // After the FAudio voice is gone: the references to the chain's effects go too.
  void DropEffects() {
    // Emptying m_Chain before the releases means that a second call finds nothing and cannot
    // release an effect twice.
    std::vector<IUnknown*> taken;
    taken.swap(m_Chain);
    for (IUnknown* effect : taken) effect->Release();
  }

 private:
  // One owned reference per entry, in the order of the chain, so that an effect index means the
  // same here as in FAudio.
  std::vector<IUnknown*> m_Chain;
};

class XAudio2Object final : public IXAudio2 {
 public:
  // The engine starts with one reference, owned by its creator, and without an FAudio engine until
  // Initialize. Listing it in the shared state is what lets RaiseCriticalError reach its
  // callbacks.
  XAudio2Object() {
    StandIn& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.live;
    s.engines.push_back(this);
  }

  ULONG AddRef() override { return ++m_References; }
  // The release is recorded before the deletion, so the lines for voices the destructor still has
  // to destroy come after it in the record.
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) {
      Record("Release");
      delete this;
    }
    return left;
  }

  HRESULT GetDeviceCount(UINT32* count) override {
    Record("GetDeviceCount");
    // m_Audio is null until Initialize succeeds, and the calls that need the engine refuse on that
    // basis.
    if (!count || !m_Audio) return XAUDIO2_E_INVALID_CALL;
    *count = CountDevices();
    return S_OK;
  }

  HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) override;

  HRESULT Initialize(UINT32 flags, XAUDIO2_PROCESSOR processor) override {
    Record("Initialize %u", flags);
    // A second call on a working engine is refused, since it would replace an FAudio engine that
    // voices may be using.
    if (m_Audio) return XAUDIO2_E_INVALID_CALL;
    ChooseAudioDriver();
    // A failure here does not fail Initialize. The engine then reports no devices and refuses a
    // mastering voice, which is how a machine without audio looks to the caller.
    m_SdlAudio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    FAudio* audio = nullptr;
    if (FAudioCreate(&audio, (flags & XAUDIO2_DEBUG_ENGINE) ? FAUDIO_DEBUG_ENGINE : 0, processor) != 0 || !audio)
      return E_FAIL;
    // Installed before m_Audio is set. CreateMasteringVoice refuses while m_Audio is null, so no
    // device can run a pass that goes round the gate and the meter.
    FAudio_SetEngineProcedureEXT(audio, &EngineProcedure, this);
    m_Audio = audio;
    return S_OK;
  }

  HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) override {
    Record("RegisterForCallbacks");
    if (!callback || !m_Audio) return XAUDIO2_E_INVALID_CALL;
    // FAudio keeps the address of this link, so it lives in its own heap block: when m_Callbacks
    // grows, the owning pointers move but the link stays where it is.
    auto link = std::make_unique<CallbackLink>();
    link->link.OnCriticalError = &CriticalErrorLink;
    link->link.OnProcessingPassEnd = &PassEndLink;
    link->link.OnProcessingPassStart = &PassStartLink;
    link->target = callback;
    if (FAudio_RegisterForCallbacks(m_Audio, &link->link) != 0) return E_FAIL;
    std::lock_guard<std::mutex> hold(State().lock);
    m_Callbacks.push_back(std::move(link));
    return S_OK;
  }

  void UnregisterForCallbacks(IXAudio2EngineCallback* callback) override {
    Record("UnregisterForCallbacks");
    std::unique_ptr<CallbackLink> gone;
    {
      std::lock_guard<std::mutex> hold(State().lock);
      for (auto it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it)
        if ((*it)->target == callback) {
          // Moving the link out keeps it alive after its entry is erased, until FAudio has let go
          // of it below. Just the first match goes: a callback registered twice needs two calls.
          gone = std::move(*it);
          m_Callbacks.erase(it);
          break;
        }
    }
    if (gone) FAudio_UnregisterForCallbacks(m_Audio, &gone->link);
  }

  HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels, UINT32 inputSampleRate,
                               UINT32 flags, UINT32 deviceIndex, const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                            FLOAT32 maxFrequencyRatio, IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 inputChannels, UINT32 inputSampleRate, UINT32 flags,
                            UINT32 processingStage, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  // The FAudio voice behind a voice a send or a matrix names: the mastering voice or a submix
  // voice of this engine; null for any other.
  FAudioVoice* InputVoiceOf(IXAudio2Voice* voice) const;
  // A submix voice's DestroyVoice.
  void DestroySubmix(SubmixVoice* submix);
  // The send list in FAudio's form; false when a send names a voice that takes no input.
  bool TranslateSends(const XAUDIO2_VOICE_SENDS* sends, std::vector<FAudioSendDescriptor>& out) const;

  HRESULT StartEngine() override {
    Record("StartEngine");
    if (!m_Audio) return XAUDIO2_E_INVALID_CALL;
    if (FAudio_StartEngine(m_Audio) != 0) return E_FAIL;
    // The state changes after FAudio has started, so a failed start leaves the engine counted as
    // it was.
    SetMixing([this] { m_Started = true; });
    return S_OK;
  }

  void StopEngine() override {
    Record("StopEngine");
    if (!m_Audio) return;
    // Clears the mixing state before FAudio stops, which lets a pass waiting at the gate go on.
    // That pass then runs unmetered and spends no credit.
    SetMixing([this] { m_Started = false; });
    FAudio_StopEngine(m_Audio);
  }

  void GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override {
    if (!data) return;
    // Zeroed first, so an engine that is not initialised answers with a record of zeros.
    FAudioPerformanceData performance{};
    if (m_Audio) FAudio_GetPerformanceData(m_Audio, &performance);
    std::memcpy(data, &performance, sizeof(*data));
  }

  void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void*) override {
    if (!configuration) return;
    Record("SetDebugConfiguration %u %u", configuration->TraceMask, configuration->BreakMask);
    if (!m_Audio) return;
    // Breaks are recorded, not passed on: without a debugger a break ends the process.
    FAudioDebugConfiguration debug{configuration->TraceMask, 0, configuration->LogThreadID,
                                   configuration->LogFileline, configuration->LogFunctionName,
                                   configuration->LogTiming};
    FAudio_SetDebugConfiguration(m_Audio, &debug, nullptr);
  }

  void DestroyMaster(MasteringVoice* master);
  void MasterDetails(XAUDIO2_VOICE_DETAILS* details);
  // Calls every registered callback's OnCriticalError; the stand-in's lock is held.
  UINT32 RaiseCriticalErrorLocked(HRESULT error) {
    // Calls the targets directly, not through FAudio, on the thread that raised the error. Since
    // the lock is held, a callback that registers, unregisters, creates a voice or makes another
    // recorded call would deadlock.
    for (auto& link : m_Callbacks) link->target->OnCriticalError(error);
    return static_cast<UINT32>(m_Callbacks.size());
  }

 private:
  // Ties FAudio's table of function pointers to the caller's callback object. It has to live from
  // registration until FAudio has unregistered it.
  struct CallbackLink {
    FAudioEngineCallback link;  // first: FAudio hands back its address
    IXAudio2EngineCallback* target;
  };

  ~XAudio2Object() override;

  // Expects m_Audio to be set, which its callers check. A scripted discovery failure and a missing
  // SDL subsystem both give 0 and not an error, so GetDeviceCount still succeeds.
  UINT32 CountDevices() {
    {
      std::lock_guard<std::mutex> hold(State().lock);
      if (State().discoveryFails) return 0;
    }
    UINT32 count = 0;
    if (!m_SdlAudio || FAudio_GetDeviceCount(m_Audio, &count) != 0) return 0;
    return count;
  }

  // Changes the engine's state under the lock and keeps the count of mixing engines.
  template <class Change>
  void SetMixing(Change change) {
    // The change runs with the lock held, so it must neither take the lock nor record. All fields
    // that decide whether the engine mixes are changed through here, which keeps m_Mixing and the
    // shared count in step.
    StandIn& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    // Comparing old and new moves the count by one at most. StartEngine on an engine that already
    // mixes leaves it alone, where a plain increment would count the engine twice.
    const bool before = m_Mixing;
    change();
    m_Mixing = m_Master && m_Started && !m_Closing;
    if (m_Mixing != before) {
      if (m_Mixing) ++s.mixing;
      else --s.mixing;
    }
    // Notifies even when m_Mixing stays the same; the waiters check their own conditions again.
    s.changed.notify_all();
  }

  static void FAUDIOCALL EngineProcedure(FAudioEngineCallEXT mix, FAudio* audio, float* output, void* user);
  // FAudio passes back the address of the link member, which is also the address of the whole
  // CallbackLink. The cast depends on link staying the first member.
  static void FAUDIOCALL CriticalErrorLink(FAudioEngineCallback* link, uint32_t error) {
    reinterpret_cast<CallbackLink*>(link)->target->OnCriticalError(static_cast<HRESULT>(error));
  }
  static void FAUDIOCALL PassEndLink(FAudioEngineCallback* link) {
    reinterpret_cast<CallbackLink*>(link)->target->OnProcessingPassEnd();
  }
  static void FAUDIOCALL PassStartLink(FAudioEngineCallback* link) {
    reinterpret_cast<CallbackLink*>(link)->target->OnProcessingPassStart();
  }

  std::atomic<ULONG> m_References{1};
  FAudio* m_Audio = nullptr;
  // Remembers whether SDL's audio subsystem came up, so that the destructor quits it only in that
  // case.
  bool m_SdlAudio = false;
  // Set before m_Master and cleared before it. It is null while no mastering voice exists, which
  // is why MasterDetails tests it.
  FAudioMasteringVoice* m_MasterVoice = nullptr;
  // Guarded by the stand-in's lock:
  MasteringVoice* m_Master = nullptr;
  bool m_Started = true;  // an engine mixes from its creation until StopEngine
  // True while DestroyMaster closes the device. It forces m_Mixing to false although m_Master is
  // still set.
  bool m_Closing = false;
  // Derived from the three fields above by SetMixing. EngineProcedure reads it to decide whether a
  // pass waits at the gate and is metered.
  bool m_Mixing = false;
  // Channels of the mastering voice, 0 without one. Together with the frames per pass it gives the
  // floats in one output block: 480 frames of 2 channels are 960.
  UINT32 m_Channels = 0;
  UINT32 m_QuantumFrames = 0;
  std::vector<std::unique_ptr<CallbackLink>> m_Callbacks;
  // Pairs each submix voice with its FAudio voice, so that InputVoiceOf can translate a pointer by
  // comparing it, without calling through it.
  struct Submix {
    SubmixVoice* voice;
    FAudioSubmixVoice* faudio;
  };
  // In order of creation; the destructor destroys from the back, so the newest goes first.
  std::vector<Submix> m_Submixes;
};

// Leaves its details and its destruction to the engine, because closing the device has to be
// coordinated with the gate and with the engine's shared fields. DestroyVoice deletes the object,
// so the pointer is dead once it returns.
class MasteringVoice final : public VoiceCalls<IXAudio2MasteringVoice> {
 public:
  MasteringVoice(XAudio2Object* owner, FAudioMasteringVoice* voice) : m_Owner(owner), m_Voice(voice) {}
  void GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override { m_Owner->MasterDetails(details); }
  void DestroyVoice() override { m_Owner->DestroyMaster(this); }
  void Destroyed() { DropEffects(); }

 private:
  FAudioVoice* Faudio() const override { return m_Voice; }
  XAudio2Object* m_Owner;
  FAudioMasteringVoice* m_Voice;
};

HRESULT XAudio2Object::GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) {
  Record("GetDeviceDetails %u", index);
  if (!details || !m_Audio) return XAUDIO2_E_INVALID_CALL;
  UINT32 forced = 0;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    if (State().detailsFails) return E_FAIL;
    forced = State().forcedChannels;
  }
  // A scripted discovery failure makes the count 0, and then every index is refused here, the
  // first one included.
  if (index >= CountDevices()) return XAUDIO2_E_INVALID_CALL;
  FAudioDeviceDetails device{};
  if (FAudio_GetDeviceDetails(m_Audio, index, &device) != 0) return E_FAIL;
  // The characters are converted one at a time, so the two sides need not use the same character
  // type.
  for (int i = 0; i < 256; ++i) {
    details->DeviceID[i] = static_cast<WCHAR>(device.DeviceID[i]);
    details->DisplayName[i] = static_cast<WCHAR>(device.DisplayName[i]);
  }
  details->Role = static_cast<XAUDIO2_DEVICE_ROLE>(device.Role);
  std::memcpy(&details->OutputFormat, &device.OutputFormat, sizeof(details->OutputFormat));
  // Drivers that cannot describe their device (SDL's dummy one) get the format the mastering
  // voice mixes in: its channel count when it exists, else stereo, as 32-bit float at 48 kHz.
  WAVEFORMATEXTENSIBLE& format = details->OutputFormat;
  // The forced count comes first, then the device's own, then that of the mastering voice, and
  // last 2.
  UINT32 channels = forced ? forced : format.Format.nChannels;
  if (!channels) {
    std::lock_guard<std::mutex> hold(State().lock);
    channels = m_Channels ? m_Channels : 2;
  }
  // The format is rewritten just when the count differs from the reported one, so a device that
  // already matches keeps its own description. With 6 channels forced at 48000 Hz, the block is 6
  // * 4 = 24 bytes, the byte rate 48000 * 24 = 1152000 and the mask 0x3F.
  if (channels != format.Format.nChannels) {
    const GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = static_cast<WORD>(channels);
    // A rate the device did report is kept; it must be settled before the byte rate below is
    // computed from it.
    if (!format.Format.nSamplesPerSec) format.Format.nSamplesPerSec = 48000;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = static_cast<WORD>(channels * 4);
    format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
    // The size of what follows the basic header, as the extensible format requires.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = ChannelMask(channels);
    format.SubFormat = kFloat;
  }
  return S_OK;
}

HRESULT XAudio2Object::CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels,
                                            UINT32 inputSampleRate, UINT32 flags, UINT32 deviceIndex,
                                            const XAUDIO2_EFFECT_CHAIN* effectChain) {
  Record("CreateMasteringVoice %u %u %u %u", inputChannels, inputSampleRate, flags, deviceIndex);
  if (!voice || !m_Audio) return XAUDIO2_E_INVALID_CALL;
  *voice = nullptr;
  // The stand-in's mastering voices take no effects.
  if (effectChain && effectChain->EffectCount) return XAUDIO2_E_INVALID_CALL;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    // An engine has one mastering voice at a time; the first has to be destroyed before another
    // can be made.
    if (m_Master) return XAUDIO2_E_INVALID_CALL;
    if (State().masterFails) return XAUDIO2_E_DEVICE_INVALIDATED;
    // An explicit count from the caller wins over the forced one. Without a forced count this
    // passes 0, and FAudio chooses.
    if (inputChannels == XAUDIO2_DEFAULT_CHANNELS) inputChannels = State().forcedChannels;
  }
  if (!m_SdlAudio) return XAUDIO2_E_DEVICE_INVALIDATED;
  FAudioMasteringVoice* created = nullptr;
  if (FAudio_CreateMasteringVoice(m_Audio, &created, inputChannels, inputSampleRate, flags, deviceIndex, nullptr) !=
          0 ||
      !created)
    return XAUDIO2_E_DEVICE_INVALIDATED;
  auto* master = new (std::nothrow) MasteringVoice(this, created);
  if (!master) {
    FAudioVoice_DestroyVoice(created);
    return E_OUTOFMEMORY;
  }
  // Asks the created voice for its channels, because the arguments may have been defaults that
  // FAudio resolved.
  FAudioVoiceDetails details{};
  FAudioVoice_GetVoiceDetails(created, &details);
  uint32_t quantum = 0, rate = 0;
  FAudio_GetProcessingQuantum(m_Audio, &quantum, &rate);
  m_MasterVoice = created;
  // The device may already be running passes. Until this step they see m_Mixing as false and go
  // through unmetered; the channels and the frames per pass are set in the same locked step, so a
  // metered pass finds both.
  SetMixing([&] {
    m_Master = master;
    m_Channels = details.InputChannels;
    m_QuantumFrames = quantum;
    ++State().live;
  });
  *voice = master;
  return S_OK;
}

// A source voice over an FAudio source voice; its callback's notifications reach the caller's
// callback through the link.
class SourceVoice final : public VoiceCalls<IXAudio2SourceVoice> {
 public:
  struct CallbackLink {
    FAudioVoiceCallback link;  // first: FAudio hands back its address
    IXAudio2VoiceCallback* target;
  };

  // The voice owns the link, and FAudio calls through it for as long as its own voice exists, so
  // the link must not be freed earlier.
  SourceVoice(XAudio2Object* owner, FAudioSourceVoice* voice, std::unique_ptr<CallbackLink> link)
      : m_Owner(owner), m_Voice(voice), m_Link(std::move(link)) {}

  void GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override {
    if (!details) return;
    FAudioVoiceDetails voice{};
    FAudioVoice_GetVoiceDetails(m_Voice, &voice);
    *details = {voice.CreationFlags, voice.InputChannels, voice.InputSampleRate};
  }
  // The order matters: FAudio's voice goes first, since until then its passes may run the effects
  // and call through the link. The effect references follow, and deleting the object frees the
  // link last.
  void DestroyVoice() override {
    Record("DestroyVoice source");
    FAudioVoice_DestroyVoice(m_Voice);
    DropEffects();
    {
      std::lock_guard<std::mutex> hold(State().lock);
      --State().live;
    }
    delete this;
  }
  HRESULT Start(UINT32 flags, UINT32 operationSet) override {
    Record("Start %u %u", flags, operationSet);
    return Result(FAudioSourceVoice_Start(m_Voice, flags, operationSet));
  }
  HRESULT Stop(UINT32 flags, UINT32 operationSet) override {
    Record("Stop %u %u", flags, operationSet);
    return Result(FAudioSourceVoice_Stop(m_Voice, flags, operationSet));
  }
  HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void* bufferWma) override {
    // Buffers with a WMA packet table are refused, and a refused call leaves no line in the
    // record.
    if (!buffer || bufferWma) return XAUDIO2_E_INVALID_CALL;
    Record("SubmitSourceBuffer %u %u %u %u %u %u %u", buffer->Flags, buffer->AudioBytes, buffer->PlayBegin,
           buffer->PlayLength, buffer->LoopBegin, buffer->LoopLength, buffer->LoopCount);
    return Result(FAudioSourceVoice_SubmitSourceBuffer(m_Voice, reinterpret_cast<const FAudioBuffer*>(buffer), nullptr));
  }
  HRESULT FlushSourceBuffers() override {
    Record("FlushSourceBuffers");
    return Result(FAudioSourceVoice_FlushSourceBuffers(m_Voice));
  }
  HRESULT Discontinuity() override {
    Record("Discontinuity");
    return Result(FAudioSourceVoice_Discontinuity(m_Voice));
  }
  void GetState(XAUDIO2_VOICE_STATE* state) override {
    if (!state) return;
    FAudioVoiceState voice{};
    FAudioSourceVoice_GetState(m_Voice, &voice, 0);
    std::memcpy(state, &voice, sizeof(*state));
  }
  HRESULT SetFrequencyRatio(FLOAT32 ratio, UINT32 operationSet) override {
    Record("SetFrequencyRatio %.4f %u", static_cast<double>(ratio), operationSet);
    return Result(FAudioSourceVoice_SetFrequencyRatio(m_Voice, ratio, operationSet));
  }
  HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels, UINT32 destinationChannels,
                          const FLOAT32* levels, UINT32 operationSet) override {
    Record("SetOutputMatrix %u %u %u", sourceChannels, destinationChannels, operationSet);
    // A null destination goes on as null and leaves the choice of the output to FAudio. A
    // destination that is given but is no input voice of this engine is an error, and must not be
    // mistaken for that case.
    FAudioVoice* target = destination ? m_Owner->InputVoiceOf(destination) : nullptr;
    if (!levels || (destination && !target)) return XAUDIO2_E_INVALID_CALL;
    return Result(FAudioVoice_SetOutputMatrix(m_Voice, target, sourceChannels, destinationChannels, levels, operationSet));
  }
  HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override {
    Record("SetOutputVoices %u", sends ? sends->SendCount : 0u);
    std::vector<FAudioSendDescriptor> list;
    if (!m_Owner->TranslateSends(sends, list)) return XAUDIO2_E_INVALID_CALL;
    FAudioVoiceSends faudio{static_cast<uint32_t>(list.size()), list.data()};
    // Null and an empty list differ: null restores the default output, the mastering voice, while
    // a list of 0 sends leaves the voice without an output.
    return Result(FAudioVoice_SetOutputVoices(m_Voice, sends ? &faudio : nullptr));
  }

  static void FAUDIOCALL BufferEnd(FAudioVoiceCallback* link, void* context) {
    reinterpret_cast<CallbackLink*>(link)->target->OnBufferEnd(context);
  }
  static void FAUDIOCALL BufferStart(FAudioVoiceCallback* link, void* context) {
    reinterpret_cast<CallbackLink*>(link)->target->OnBufferStart(context);
  }
  static void FAUDIOCALL LoopEnd(FAudioVoiceCallback* link, void* context) {
    reinterpret_cast<CallbackLink*>(link)->target->OnLoopEnd(context);
  }
  static void FAUDIOCALL StreamEnd(FAudioVoiceCallback* link) {
    reinterpret_cast<CallbackLink*>(link)->target->OnStreamEnd();
  }
  static void FAUDIOCALL VoiceError(FAudioVoiceCallback* link, void* context, uint32_t error) {
    reinterpret_cast<CallbackLink*>(link)->target->OnVoiceError(context, static_cast<HRESULT>(error));
  }
  static void FAUDIOCALL PassEnd(FAudioVoiceCallback* link) {
    reinterpret_cast<CallbackLink*>(link)->target->OnVoiceProcessingPassEnd();
  }
  static void FAUDIOCALL PassStart(FAudioVoiceCallback* link, uint32_t bytesRequired) {
    reinterpret_cast<CallbackLink*>(link)->target->OnVoiceProcessingPassStart(bytesRequired);
  }

 private:
  ~SourceVoice() = default;
  FAudioVoice* Faudio() const override { return m_Voice; }

  XAudio2Object* m_Owner;
  FAudioSourceVoice* m_Voice;
  std::unique_ptr<CallbackLink> m_Link;
};

// A voice that mixes its inputs at one rate and sends the mix on.
class SubmixVoice final : public VoiceCalls<IXAudio2SubmixVoice> {
 public:
  SubmixVoice(XAudio2Object* owner, FAudioSubmixVoice* voice) : m_Owner(owner), m_Voice(voice) {}
  void GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override {
    if (!details) return;
    FAudioVoiceDetails voice{};
    FAudioVoice_GetVoiceDetails(m_Voice, &voice);
    *details = {voice.CreationFlags, voice.InputChannels, voice.InputSampleRate};
  }
  void DestroyVoice() override { m_Owner->DestroySubmix(this); }
  FAudioSubmixVoice* Voice() const { return m_Voice; }
  void Destroyed() { DropEffects(); }
  ~SubmixVoice() = default;

  // The volume acts on what leaves the voice's effects, so that a silenced voice is silent at
  // once: the back end scales a submix's input, before its effects, and lets their tails ring
  // on. Here the volume scales the voice's output matrices instead.
  HRESULT SetVolume(FLOAT32 volume, UINT32 operationSet) override {
    Record("SetVolume %.4f %u", static_cast<double>(volume), operationSet);
    // The requested volume is kept here for GetVolume, since the FAudio voice's own volume is not
    // touched.
    m_Volume = volume;
    std::vector<float> levels;
    for (const Output& output : m_Outputs) {
      // Starts from the levels stored at creation, not from the current ones, so volumes do not
      // build up: 0.5 set twice gives 0.5 and not 0.25, and a voice silenced with 0 comes back in
      // full with 1.
      levels = output.unity;
      for (float& level : levels) level *= volume;
      if (FAudioVoice_SetOutputMatrix(m_Voice, output.voice, m_Channels, output.channels, levels.data(), operationSet))
        return XAUDIO2_E_INVALID_CALL;
    }
    return S_OK;
  }
  void GetVolume(FLOAT32* volume) override {
    if (volume) *volume = m_Volume;
  }
  // A voice the submix sends to, with the matrix it was created with.
  void AddOutput(FAudioVoice* destination) {
    // Has to run before the first SetVolume, because it takes the matrix in force as the one for
    // volume 1. A mono submix into a stereo voice stores 1 * 2 = 2 levels.
    FAudioVoiceDetails mine{}, theirs{};
    FAudioVoice_GetVoiceDetails(m_Voice, &mine);
    FAudioVoice_GetVoiceDetails(destination, &theirs);
    m_Channels = mine.InputChannels;
    Output output{destination, theirs.InputChannels, std::vector<float>(mine.InputChannels * theirs.InputChannels)};
    FAudioVoice_GetOutputMatrix(m_Voice, destination, mine.InputChannels, theirs.InputChannels, output.unity.data());
    m_Outputs.push_back(std::move(output));
  }

 private:
  struct Output {
    // Borrowed: the destination belongs to the engine or to its own voice object.
    FAudioVoice* voice;
    uint32_t channels;
    // The levels at volume 1 as FAudio set them up, which need not be ones.
    std::vector<float> unity;
  };
  FAudioVoice* Faudio() const override { return m_Voice; }
  XAudio2Object* m_Owner;
  FAudioSubmixVoice* m_Voice;
  uint32_t m_Channels = 0;
  float m_Volume = 1.0f;
  std::vector<Output> m_Outputs;
};

HRESULT XAudio2Object::CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 inputChannels, UINT32 inputSampleRate,
                                         UINT32 flags, UINT32 processingStage, const XAUDIO2_VOICE_SENDS* sends,
                                         const XAUDIO2_EFFECT_CHAIN* effectChain) {
  Record("CreateSubmixVoice %u %u %u %u %u", inputChannels, inputSampleRate, flags, processingStage,
         sends ? sends->SendCount : 0u);
  if (!voice || !m_Audio) return XAUDIO2_E_INVALID_CALL;
  *voice = nullptr;
  if (effectChain && effectChain->EffectCount) return XAUDIO2_E_INVALID_CALL;
  std::vector<FAudioSendDescriptor> list;
  if (!TranslateSends(sends, list)) return XAUDIO2_E_INVALID_CALL;
  FAudioVoiceSends faudioSends{static_cast<uint32_t>(list.size()), list.data()};
  FAudioSubmixVoice* created = nullptr;
  if (FAudio_CreateSubmixVoice(m_Audio, &created, inputChannels, inputSampleRate, flags, processingStage,
                               sends ? &faudioSends : nullptr, nullptr) != 0 ||
      !created)
    return XAUDIO2_E_INVALID_CALL;
  auto* submix = new (std::nothrow) SubmixVoice(this, created);
  if (!submix) {
    FAudioVoice_DestroyVoice(created);
    return E_OUTOFMEMORY;
  }
  // Without a send list the voice feeds the mastering voice, so that is the output to scale. If
  // there is no mastering voice yet, no output is listed.
  if (!sends) {
    if (m_MasterVoice) submix->AddOutput(m_MasterVoice);
  } else {
    for (const FAudioSendDescriptor& send : list) submix->AddOutput(send.pOutputVoice);
  }
  {
    std::lock_guard<std::mutex> hold(State().lock);
    m_Submixes.push_back({submix, created});
    ++State().live;
  }
  *voice = submix;
  return S_OK;
}

void XAudio2Object::DestroySubmix(SubmixVoice* submix) {
  Record("DestroyVoice submix");
  // FAudio's voice goes before the effect references, since the mixing thread may run the effects
  // until then. The entry is removed before the object is deleted, so InputVoiceOf cannot match a
  // pointer to a deleted voice.
  FAudioVoice_DestroyVoice(submix->Voice());
  submix->Destroyed();
  {
    std::lock_guard<std::mutex> hold(State().lock);
    for (auto it = m_Submixes.begin(); it != m_Submixes.end(); ++it)
      if (it->voice == submix) {
        m_Submixes.erase(it);
        break;
      }
    --State().live;
  }
  delete submix;
}

FAudioVoice* XAudio2Object::InputVoiceOf(IXAudio2Voice* voice) const {
  // Takes the lock itself, so neither this nor TranslateSends may be called with it held.
  std::lock_guard<std::mutex> hold(State().lock);
  if (!voice) return nullptr;
  if (voice == static_cast<IXAudio2Voice*>(m_Master)) return m_MasterVoice;
  // Compares addresses and does not look into the voice it was given. A source voice, or a voice
  // of another engine, simply matches nothing.
  for (const Submix& submix : m_Submixes)
    if (voice == static_cast<IXAudio2Voice*>(submix.voice)) return submix.faudio;
  return nullptr;
}

bool XAudio2Object::TranslateSends(const XAUDIO2_VOICE_SENDS* sends, std::vector<FAudioSendDescriptor>& out) const {
  // No list is valid and leaves the output empty; callers look at their own pointer to tell this
  // from a list of 0 sends. After a false result the output may be partly filled.
  if (!sends) return true;
  if (sends->SendCount && !sends->pSends) return false;
  for (UINT32 i = 0; i < sends->SendCount; ++i) {
    FAudioVoice* voice = InputVoiceOf(sends->pSends[i].pOutputVoice);
    if (!voice) return false;
    out.push_back({sends->pSends[i].Flags, voice});
  }
  return true;
}

HRESULT XAudio2Object::CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                         FLOAT32 maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                         const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effectChain) {
  Record("CreateSourceVoice %u %u %u %u %.2f %u", format ? format->wFormatTag : 0u, format ? format->nChannels : 0u,
         format ? format->nSamplesPerSec : 0u, flags, static_cast<double>(maxFrequencyRatio),
         sends ? sends->SendCount : 0u);
  if (!voice || !format || !m_Audio) return XAUDIO2_E_INVALID_CALL;
  *voice = nullptr;
  if (effectChain && effectChain->EffectCount) return XAUDIO2_E_INVALID_CALL;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    if (State().sourceFails) return XAUDIO2_E_INVALID_CALL;
  }
  std::vector<FAudioSendDescriptor> list;
  if (!TranslateSends(sends, list)) return XAUDIO2_E_INVALID_CALL;
  FAudioVoiceSends faudioSends{static_cast<uint32_t>(list.size()), list.data()};
  std::unique_ptr<SourceVoice::CallbackLink> link;
  // Without a callback the link stays empty and FAudio gets null, so the forwarding functions can
  // rely on a target being set.
  if (callback) {
    link = std::make_unique<SourceVoice::CallbackLink>();
    link->link = {&SourceVoice::BufferEnd, &SourceVoice::BufferStart, &SourceVoice::LoopEnd, &SourceVoice::StreamEnd,
                  &SourceVoice::VoiceError, &SourceVoice::PassEnd, &SourceVoice::PassStart};
    link->target = callback;
  }
  FAudioSourceVoice* created = nullptr;
  if (FAudio_CreateSourceVoice(m_Audio, &created, reinterpret_cast<const FAudioWaveFormatEx*>(format), flags,
                               maxFrequencyRatio, link ? &link->link : nullptr, sends ? &faudioSends : nullptr,
                               nullptr) != 0 ||
      !created)
    return XAUDIO2_E_INVALID_CALL;
  // Moving the link hands over its ownership but not its place in memory, so the address FAudio
  // was given above stays valid.
  auto* source = new (std::nothrow) SourceVoice(this, created, std::move(link));
  if (!source) {
    FAudioVoice_DestroyVoice(created);
    return E_OUTOFMEMORY;
  }
  {
    std::lock_guard<std::mutex> hold(State().lock);
    ++State().live;
  }
  *voice = source;
  return S_OK;
}

void XAudio2Object::MasterDetails(XAUDIO2_VOICE_DETAILS* details) {
  if (!details || !m_MasterVoice) return;
  FAudioVoiceDetails voice{};
  FAudioVoice_GetVoiceDetails(m_MasterVoice, &voice);
  *details = {voice.CreationFlags, voice.InputChannels, voice.InputSampleRate};
}

void XAudio2Object::DestroyMaster(MasteringVoice* master) {
  Record("DestroyVoice mastering");
  // A pass held at the gate goes on unmetered, so that the device can close.
  SetMixing([this] { m_Closing = true; });
  // Called without the lock: closing the device waits for the pass under way, and that pass needs
  // the lock at the gate and again for the meter.
  FAudioVoice_DestroyVoice(m_MasterVoice);
  m_MasterVoice = nullptr;
  master->Destroyed();
  // Clearing m_Master and m_Closing in one locked step keeps m_Mixing false throughout, and leaves
  // the engine ready for a new mastering voice.
  SetMixing([this] {
    m_Master = nullptr;
    m_Closing = false;
    m_Channels = 0;
    --State().live;
  });
  delete master;
}

// Takes down what is left from the voices inwards: submix voices, the mastering voice, callbacks,
// then FAudio and SDL. Source voices are not listed in the engine, so their users destroy them
// before the last Release. The steps before the final block run without the lock because they take
// it themselves.
XAudio2Object::~XAudio2Object() {
  while (!m_Submixes.empty()) DestroySubmix(m_Submixes.back().voice);
  if (m_Master) DestroyMaster(m_Master);
  while (!m_Callbacks.empty()) UnregisterForCallbacks(m_Callbacks.back()->target);
  if (m_Audio) FAudio_Release(m_Audio);
  if (m_SdlAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // SDL keeps per-thread records (its error text) that it frees only for its own threads.
  SDL_TLSCleanup();
  StandIn& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  --s.live;
  for (auto it = s.engines.begin(); it != s.engines.end(); ++it)
    if (*it == this) {
      s.engines.erase(it);
      break;
    }
}

void FAUDIOCALL XAudio2Object::EngineProcedure(FAudioEngineCallEXT mix, FAudio* audio, float* output, void* user) {
  auto* self = static_cast<XAudio2Object*>(user);
  StandIn& s = State();
  UINT32 samples = 0;
  {
    // Waits for a credit while the gate is on, and stops waiting as soon as the engine no longer
    // mixes, so a stopped or closing engine is not held.
    std::unique_lock<std::mutex> hold(s.lock);
    while (self->m_Mixing && s.gate && s.credits == 0) s.changed.wait(hold);
    if (self->m_Mixing) {
      if (s.gate) {
        // The credit moves to inFlight in one locked step, so their sum stays the same until the
        // pass has been metered. MixQuanta(2) sees credits and inFlight go 2,0 then 1,1 then 1,0
        // then 0,1 then 0,0.
        --s.credits;
        ++s.inFlight;
      }
      // Left at 0 when the engine does not mix, which marks the pass as unmetered after the mix.
      samples = self->m_QuantumFrames * self->m_Channels;
    }
  }
  // The clock starts after the gate, so time spent waiting for a credit is not counted as mixing
  // time.
  const auto mixStart = std::chrono::steady_clock::now();
  // Runs without the lock, because voices report to their callbacks during the mix and those may
  // make calls that take it.
  mix(audio, output);
  const auto mixTime = std::chrono::steady_clock::now() - mixStart;
  if (!samples) return;
  float peak = 0.0f;
  for (UINT32 i = 0; i < samples; ++i) {
    // The peak is taken over absolute values: samples of -0.8 and 0.5 give 0.8.
    const float magnitude = output[i] < 0.0f ? -output[i] : output[i];
    if (magnitude > peak) peak = magnitude;
  }
  std::lock_guard<std::mutex> hold(s.lock);
  // The channel count is read again under the lock, and a count of 0 would keep the loop below
  // from advancing. Stepping by the count takes one sample per frame: output[0], output[2],
  // output[4] and so on in stereo.
  if (s.capturing && self->m_Channels)
    for (UINT32 i = 0; i < samples && s.capture.size() < kCaptureLimit; i += self->m_Channels) s.capture.push_back(output[i]);
  s.frames += self->m_QuantumFrames;
  s.mixNanoseconds += static_cast<UINT64>(std::chrono::duration_cast<std::chrono::nanoseconds>(mixTime).count());
  if (peak > s.peak) s.peak = peak;
  // A pass that ran with the gate off took no credit and may find inFlight at 0; the test keeps
  // the unsigned count from wrapping round.
  if (s.inFlight) --s.inFlight;
  s.changed.notify_all();
}

HRESULT CreateXAudio2(REFCLSID clsid, REFIID iid, LPVOID* out) {
  const bool debug = clsid == CLSID_XAudio2_Debug;
  Record("CoCreateInstance %s", debug ? "CLSID_XAudio2_Debug" : "CLSID_XAudio2");
  {
    std::lock_guard<std::mutex> hold(State().lock);
    // The scripted failure looks like a system on which the class is not registered.
    if (State().creationFails) return REGDB_E_CLASSNOTREG;
  }
  if (!(iid == IID_IXAudio2)) return E_NOINTERFACE;
  // The new engine's first reference passes to the caller, who still has to call Initialize before
  // the engine can do anything with FAudio.
  auto* object = new (std::nothrow) XAudio2Object();
  if (!object) return E_OUTOFMEMORY;
  *out = static_cast<IXAudio2*>(object);
  return S_OK;
}

// XAudio2's reverb is FAudio's, which takes the same parameter block.
HRESULT CreateReverb(REFCLSID, REFIID iid, LPVOID* out) {
  Record("CoCreateInstance CLSID_AudioReverb");
  if (!out) return E_POINTER;
  *out = nullptr;
  // Unlike the object's own QueryInterface, creation answers to IUnknown alone; the parameter
  // interface is asked for afterwards.
  if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
  FAPO* effect = nullptr;
  if (FAudioCreateReverb(&effect, 0) != 0 || !effect) return E_FAIL;
  auto* object = new (std::nothrow) FaudioEffect(effect);
  if (!object) {
    effect->Release(effect);
    return E_OUTOFMEMORY;
  }
  *out = static_cast<IUnknown*>(object);
  return S_OK;
}

// The constructor of the static object registers the classes during static initialisation, so no
// set-up call is needed. The echo and the equaliser are not registered here, as CreateFX makes
// them directly.
struct XAudio2Registration {
  XAudio2Registration() {
    RegisterComClass(CLSID_XAudio2, &CreateXAudio2);
    RegisterComClass(CLSID_XAudio2_Debug, &CreateXAudio2);
    RegisterComClass(CLSID_AudioReverb, &CreateReverb);
  }
} s_XAudio2Registration;

}  // namespace

HRESULT CreateFX(REFCLSID clsid, IUnknown** effect) {
  const bool echo = clsid == CLSID_FXEcho;
  const bool eq = clsid == CLSID_FXEQ;
  // Recorded before the checks, so a request for an unknown effect shows up in the record too.
  Record("CreateFX %s", echo ? "FXEcho" : eq ? "FXEQ" : "unknown");
  if (!effect) return E_POINTER;
  *effect = nullptr;
  if (!echo && !eq) return REGDB_E_CLASSNOTREG;
  FAPO* created = nullptr;
  if (FAPOFX_CreateFX(echo ? &FAPOFX_CLSID_FXEcho : &FAPOFX_CLSID_FXEQ, &created, nullptr, 0) != 0 || !created)
    return E_FAIL;
  // The object takes over the reference that FAPOFX_CreateFX gave out, and its own first reference
  // goes to the caller.
  auto* object = new (std::nothrow) FaudioEffect(created);
  if (!object) {
    created->Release(created);
    return E_OUTOFMEMORY;
  }
  *effect = object;
  return S_OK;
}

namespace control {

namespace {
// Makes one change under the lock and wakes every waiter, so a pass held at the gate sees new
// settings at once. The change must not take the lock itself.
template <class Change>
void Set(Change change) {
  std::lock_guard<std::mutex> hold(State().lock);
  change(State());
  State().changed.notify_all();
}
}  // namespace

void SetDeviceDiscoveryFails(bool fails) {
  Set([fails](StandIn& s) { s.discoveryFails = fails; });
}
// Affects engines alone; effects can still be created while it is set.
void SetCreationFails(bool fails) {
  Set([fails](StandIn& s) { s.creationFails = fails; });
}
// Tested when a mastering voice is created; one that already exists goes on mixing.
void SetMasteringVoiceFails(bool fails) {
  Set([fails](StandIn& s) { s.masterFails = fails; });
}
void SetDeviceDetailsFails(bool fails) {
  Set([fails](StandIn& s) { s.detailsFails = fails; });
}
void SetSourceVoiceFails(bool fails) {
  Set([fails](StandIn& s) { s.sourceFails = fails; });
}
// A count of 0 lifts the override. A mastering voice that already exists keeps the channels it was
// created with.
void ForceDeviceChannels(std::uint32_t channels) {
  Set([channels](StandIn& s) { s.forcedChannels = channels; });
}
// Both directions drop unused credits, so a gate that is turned on again starts closed. Turning it
// off releases a held pass. The passes in flight are left alone, because one may be mixing now and
// will count itself out.
void SetPullGate(bool on) {
  Set([on](StandIn& s) {
    s.gate = on;
    s.credits = 0;
  });
}
// Returns the scripted settings, the gate and the capture to their defaults. The meter and the
// call record have their own functions, and the live counts stay because they describe objects
// that still exist.
void Reset() {
  Set([](StandIn& s) {
    s.discoveryFails = s.creationFails = s.masterFails = s.detailsFails = s.sourceFails = false;
    s.forcedChannels = 0;
    s.gate = false;
    s.credits = 0;
    s.capturing = false;
    s.capture.clear();
  });
}

// Returns how many callbacks were called over all live engines, 0 when none is registered. The
// lock is held for the whole walk, so no engine or callback can leave the lists meanwhile.
std::uint32_t RaiseCriticalError(std::int32_t error) {
  std::lock_guard<std::mutex> hold(State().lock);
  UINT32 called = 0;
  for (XAudio2Object* engine : State().engines) called += engine->RaiseCriticalErrorLocked(error);
  return called;
}

// Lets n passes through the gate and returns once they are mixed and metered, true if all were.
// The gate has to be on, since a pass spends credits only then. With n of 0 and nothing in flight
// it returns true at once.
bool MixQuanta(std::uint32_t n) {
  StandIn& s = State();
  std::unique_lock<std::mutex> hold(s.lock);
  s.credits += n;
  s.changed.notify_all();
  // Progress, not time, ends the wait; the limit only keeps a broken device from hanging a test.
  for (;;) {
    if (s.credits == 0 && s.inFlight == 0) return true;
    // No engine mixes and no pass is under way, so nobody is left to spend the remaining credits.
    if (s.mixing == 0 && s.inFlight == 0) break;
    const UINT32 left = s.credits + s.inFlight;
    // The sum falls when a pass has finished, not when it takes its credit, so the 10 seconds
    // apply to each pass and not to the whole call. A hundred slow passes may take longer than
    // that in all.
    if (!s.changed.wait_for(hold, std::chrono::seconds(10), [&] { return s.credits + s.inFlight != left; })) break;
  }
  // Credits that were not used are withdrawn, or they would let later passes through unasked.
  s.credits = 0;
  return false;
}

std::uint64_t MixNanoseconds() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().mixNanoseconds;
}

std::uint64_t MixedFrames() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().frames;
}

float MixPeak() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().peak;
}

void ResetMeter() {
  Set([](StandIn& s) {
    s.frames = 0;
    s.peak = 0.0f;
  });
}

// Either value empties the buffer, so samples that are still wanted have to be fetched with
// TakeCapture before capturing is switched off.
void CaptureMix(bool on) {
  Set([on](StandIn& s) {
    s.capturing = on;
    s.capture.clear();
  });
}

std::vector<float> TakeCapture() {
  std::lock_guard<std::mutex> hold(State().lock);
  std::vector<float> capture;
  // The swap leaves an empty buffer behind and capturing goes on, with the full limit available
  // again.
  capture.swap(State().capture);
  return capture;
}

// An engine with its mastering voice and one source voice counts as 3; the count returns to 0 when
// all of them are destroyed.
std::uint32_t LiveObjects() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().live;
}

std::uint32_t LiveEffects() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().liveEffects;
}

void RecordCalls(bool on) {
  Set([on](StandIn& s) {
    s.recording = on;
    // Switching off discards the text, so TakeCalls has to come first. Switching on keeps what is
    // already there.
    if (!on) s.calls.clear();
  });
}

std::string TakeCalls() {
  std::lock_guard<std::mutex> hold(State().lock);
  std::string calls;
  calls.swap(State().calls);
  return calls;
}

}  // namespace control

}  // namespace pxaudio2
