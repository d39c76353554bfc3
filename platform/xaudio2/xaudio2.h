// XAudio2 2.7 as the sound engine calls it: the engine object created through COM
// (CoCreateInstance with CLSID_XAudio2 or CLSID_XAudio2_Debug, then Initialize), its
// device query, the mastering voice, submix voices, source voices with their callback and the engine
// callback. Names, layouts of the records the engine reads and values are XAudio2's; only
// what the sound engine calls is declared. Served over FAudio, whose output goes to SDL
// audio (the dummy driver when there is no display). The callbacks run on the mixing thread.
#pragma once

#include "platform/input/objbase.h"

namespace pxaudio2 {

using namespace pinput;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using FLOAT32 = float;

using XAUDIO2_PROCESSOR = UINT32;
constexpr XAUDIO2_PROCESSOR XAUDIO2_ANY_PROCESSOR = 0xFFFFFFFFu;
constexpr XAUDIO2_PROCESSOR XAUDIO2_DEFAULT_PROCESSOR = XAUDIO2_ANY_PROCESSOR;

// Initialize flags.
constexpr UINT32 XAUDIO2_DEBUG_ENGINE = 0x0001;
// CreateMasteringVoice: the device's own channel count and rate.
constexpr UINT32 XAUDIO2_DEFAULT_CHANNELS = 0;
constexpr UINT32 XAUDIO2_DEFAULT_SAMPLERATE = 0;

// Debug configuration masks.
constexpr UINT32 XAUDIO2_LOG_ERRORS = 0x0001;
constexpr UINT32 XAUDIO2_LOG_WARNINGS = 0x0002;

constexpr HRESULT XAUDIO2_E_INVALID_CALL = static_cast<HRESULT>(0x88960001u);
constexpr HRESULT XAUDIO2_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88960004u);

extern const CLSID CLSID_XAudio2;
extern const CLSID CLSID_XAudio2_Debug;
extern const IID IID_IXAudio2;

constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40, "the wave format records are packed");

enum XAUDIO2_DEVICE_ROLE : UINT32 {
  NotDefaultDevice = 0x0,
  DefaultConsoleDevice = 0x1,
  DefaultMultimediaDevice = 0x2,
  DefaultCommunicationsDevice = 0x4,
  DefaultGameDevice = 0x8,
  GlobalDefaultDevice = 0xF,
  InvalidDeviceRole = ~0xFu,
};

struct XAUDIO2_DEVICE_DETAILS {
  WCHAR DeviceID[256];
  WCHAR DisplayName[256];
  XAUDIO2_DEVICE_ROLE Role;
  WAVEFORMATEXTENSIBLE OutputFormat;
};

struct XAUDIO2_VOICE_DETAILS {
  UINT32 CreationFlags;
  UINT32 InputChannels;
  UINT32 InputSampleRate;
};

struct XAUDIO2_EFFECT_DESCRIPTOR {
  IUnknown* pEffect;
  BOOL InitialState;
  UINT32 OutputChannels;
};

struct XAUDIO2_EFFECT_CHAIN {
  UINT32 EffectCount;
  XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};

struct XAUDIO2_PERFORMANCE_DATA {
  UINT64 AudioCyclesSinceLastQuery;
  UINT64 TotalCyclesSinceLastQuery;
  UINT32 MinimumCyclesPerQuantum;
  UINT32 MaximumCyclesPerQuantum;
  UINT32 MemoryUsageInBytes;
  UINT32 CurrentLatencyInSamples;
  UINT32 GlitchesSinceEngineStarted;
  UINT32 ActiveSourceVoiceCount;
  UINT32 TotalSourceVoiceCount;
  UINT32 ActiveSubmixVoiceCount;
  UINT32 ActiveResamplerCount;
  UINT32 ActiveMatrixMixCount;
  UINT32 ActiveXmaSourceVoices;
  UINT32 ActiveXmaStreams;
};

struct XAUDIO2_DEBUG_CONFIGURATION {
  UINT32 TraceMask;
  UINT32 BreakMask;
  BOOL LogThreadID;
  BOOL LogFileline;
  BOOL LogFunctionName;
  BOOL LogTiming;
};

// Source voices: submitted buffers, their flags and loop count, the voice's state.
constexpr UINT32 XAUDIO2_COMMIT_NOW = 0;
constexpr UINT32 XAUDIO2_END_OF_STREAM = 0x0040;
constexpr UINT32 XAUDIO2_LOOP_INFINITE = 255;
constexpr FLOAT32 XAUDIO2_DEFAULT_FREQ_RATIO = 2.0f;

#pragma pack(push, 1)
struct XAUDIO2_BUFFER {
  UINT32 Flags;
  UINT32 AudioBytes;
  const BYTE* pAudioData;
  UINT32 PlayBegin;
  UINT32 PlayLength;
  UINT32 LoopBegin;
  UINT32 LoopLength;
  UINT32 LoopCount;
  void* pContext;
};

struct XAUDIO2_VOICE_STATE {
  void* pCurrentBufferContext;
  UINT32 BuffersQueued;
  UINT64 SamplesPlayed;
};

class IXAudio2Voice;

struct XAUDIO2_SEND_DESCRIPTOR {
  UINT32 Flags;
  IXAudio2Voice* pOutputVoice;
};

struct XAUDIO2_VOICE_SENDS {
  UINT32 SendCount;
  XAUDIO2_SEND_DESCRIPTOR* pSends;
};
#pragma pack(pop)

// The engine's notifications, called on the mixing thread: around every processing pass,
// and once for a critical error (a lost device), after which the engine must be rebuilt.
class IXAudio2EngineCallback {
 public:
  virtual void OnProcessingPassStart() = 0;
  virtual void OnProcessingPassEnd() = 0;
  virtual void OnCriticalError(HRESULT error) = 0;

 protected:
  ~IXAudio2EngineCallback() = default;
};

class IXAudio2Voice {
 public:
  virtual void GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) = 0;
  // Replaces the voice's effects (null or an empty chain: none). The chain's objects are effects
  // of this stand-in (audio processing objects derived from CXAPOBase, CreateFX's effects, the
  // reverb); any other object is refused. The voice holds a reference to each while it runs it.
  virtual HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  virtual HRESULT EnableEffect(UINT32 effectIndex, UINT32 operationSet) = 0;
  virtual HRESULT DisableEffect(UINT32 effectIndex, UINT32 operationSet) = 0;
  // The block goes to the chain's effect at the index, which takes it on its next pass.
  virtual HRESULT SetEffectParameters(UINT32 effectIndex, const void* parameters, UINT32 size, UINT32 operationSet) = 0;
  // The voice's overall gain (1.0 unity; 0 silence).
  virtual HRESULT SetVolume(FLOAT32 volume, UINT32 operationSet) = 0;
  virtual void GetVolume(FLOAT32* volume) = 0;
  // Destroys the voice; the object is gone afterwards.
  virtual void DestroyVoice() = 0;

 protected:
  ~IXAudio2Voice() = default;
};

// A source voice's notifications, called on the mixing thread.
class IXAudio2VoiceCallback {
 public:
  virtual void OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
  virtual void OnVoiceProcessingPassEnd() = 0;
  virtual void OnStreamEnd() = 0;
  virtual void OnBufferStart(void* context) = 0;
  virtual void OnBufferEnd(void* context) = 0;
  virtual void OnLoopEnd(void* context) = 0;
  virtual void OnVoiceError(void* context, HRESULT error) = 0;

 protected:
  ~IXAudio2VoiceCallback() = default;
};

// A voice that plays the buffers submitted to it, resampled, into the voices it sends to.
class IXAudio2SourceVoice : public IXAudio2Voice {
 public:
  virtual HRESULT Start(UINT32 flags, UINT32 operationSet) = 0;
  virtual HRESULT Stop(UINT32 flags, UINT32 operationSet) = 0;
  virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void* bufferWma) = 0;
  virtual HRESULT FlushSourceBuffers() = 0;
  virtual HRESULT Discontinuity() = 0;
  virtual void GetState(XAUDIO2_VOICE_STATE* state) = 0;
  virtual HRESULT SetFrequencyRatio(FLOAT32 ratio, UINT32 operationSet) = 0;
  virtual HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels, UINT32 destinationChannels,
                                  const FLOAT32* levels, UINT32 operationSet) = 0;
  virtual HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) = 0;

 protected:
  ~IXAudio2SourceVoice() = default;
};

// A voice that mixes what source voices send it and sends the mix on (to the mastering voice
// when created without a send list).
class IXAudio2SubmixVoice : public IXAudio2Voice {
 protected:
  ~IXAudio2SubmixVoice() = default;
};

// The voice that writes the mix to the audio device.
class IXAudio2MasteringVoice : public IXAudio2Voice {
 protected:
  ~IXAudio2MasteringVoice() = default;
};

class IXAudio2 : public IUnknown {
 public:
  // The number of audio output devices; 0 when none opens.
  virtual HRESULT GetDeviceCount(UINT32* count) = 0;
  // The device's identity, role and output format (its channel count among them).
  virtual HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) = 0;
  // Once, after creation: flags 0 or XAUDIO2_DEBUG_ENGINE.
  virtual HRESULT Initialize(UINT32 flags, XAUDIO2_PROCESSOR processor) = 0;
  virtual HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
  virtual void UnregisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
  // A source voice of the format (PCM or WAVE_FORMAT_EXTENSIBLE PCM), sending to the voices of
  // the send list (the mastering voice without one).
  virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                    FLOAT32 maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                    const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  // A submix voice of inputChannels at inputSampleRate, processed at the stage given (after the
  // voices of lower stages), sending to the voices of the send list (the mastering voice without
  // one).
  virtual HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 inputChannels, UINT32 inputSampleRate,
                                    UINT32 flags, UINT32 processingStage, const XAUDIO2_VOICE_SENDS* sends,
                                    const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  // Opens the device of the index and starts mixing into it; one per engine.
  virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels, UINT32 inputSampleRate,
                                       UINT32 flags, UINT32 deviceIndex, const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  virtual HRESULT StartEngine() = 0;
  virtual void StopEngine() = 0;
  virtual void GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) = 0;
  virtual void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void* reserved) = 0;

 protected:
  ~IXAudio2() override = default;
};

}  // namespace pxaudio2
