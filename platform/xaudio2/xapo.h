// Audio processing objects as XAudio2 takes them in a voice's effect chain: the IXAPO and
// IXAPOParameters interfaces and their two base classes, CXAPOBase (registration, format
// checks, locking) and CXAPOParametersBase (three parameter blocks handed between the caller's
// SetParameters and the mixing thread's BeginProcess and EndProcess). Names, records and values
// are XAudio2's. Served over FAudio's effect base: an object derived from CXAPOBase can be
// put in a source voice's effect chain (XAUDIO2_EFFECT_DESCRIPTOR::pEffect). Process runs on
// the mixing thread on 32-bit float samples, interleaved by channel.
#pragma once

#include "platform/xaudio2/xaudio2.h"

namespace pxaudio2 {

constexpr UINT32 XAPO_REGISTRATION_STRING_LENGTH = 256;
constexpr UINT32 XAPO_FLAG_CHANNELS_MUST_MATCH = 0x1;
constexpr UINT32 XAPO_FLAG_FRAMERATE_MUST_MATCH = 0x2;
constexpr UINT32 XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x4;
constexpr UINT32 XAPO_FLAG_BUFFERCOUNT_MUST_MATCH = 0x8;
constexpr UINT32 XAPO_FLAG_INPLACE_SUPPORTED = 0x10;
constexpr UINT32 XAPO_FLAG_INPLACE_REQUIRED = 0x20;

extern const IID IID_IXAPO;
extern const IID IID_IXAPOParameters;
extern const IID IID_IUnknown;

#pragma pack(push, 1)
struct XAPO_REGISTRATION_PROPERTIES {
  CLSID clsid;
  WCHAR FriendlyName[XAPO_REGISTRATION_STRING_LENGTH];
  WCHAR CopyrightInfo[XAPO_REGISTRATION_STRING_LENGTH];
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  UINT32 Flags;
  UINT32 MinInputBufferCount;
  UINT32 MaxInputBufferCount;
  UINT32 MinOutputBufferCount;
  UINT32 MaxOutputBufferCount;
};

struct XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS {
  const WAVEFORMATEX* pFormat;
  UINT32 MaxFrameCount;
};

enum XAPO_BUFFER_FLAGS : UINT32 { XAPO_BUFFER_SILENT = 0, XAPO_BUFFER_VALID = 1 };

struct XAPO_PROCESS_BUFFER_PARAMETERS {
  void* pBuffer;
  XAPO_BUFFER_FLAGS BufferFlags;
  UINT32 ValidFrameCount;
};
#pragma pack(pop)

class IXAPO : public IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual HRESULT GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES** properties) = 0;
  virtual HRESULT IsInputFormatSupported(const WAVEFORMATEX* outputFormat, const WAVEFORMATEX* requestedInputFormat,
                                         WAVEFORMATEX** supportedInputFormat) = 0;
  virtual HRESULT IsOutputFormatSupported(const WAVEFORMATEX* inputFormat, const WAVEFORMATEX* requestedOutputFormat,
                                          WAVEFORMATEX** supportedOutputFormat) = 0;
  virtual HRESULT Initialize(const void* data, UINT32 dataByteSize) = 0;
  virtual void Reset() = 0;
  virtual HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                 UINT32 outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) = 0;
  virtual void UnlockForProcess() = 0;
  virtual void Process(UINT32 inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* inputParameters, UINT32 outputCount,
                       XAPO_PROCESS_BUFFER_PARAMETERS* outputParameters, BOOL enabled) = 0;
  virtual UINT32 CalcInputFrames(UINT32 outputFrameCount) = 0;
  virtual UINT32 CalcOutputFrames(UINT32 inputFrameCount) = 0;

 protected:
  ~IXAPO() override = default;
};

class IXAPOParameters : public IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual void SetParameters(const void* parameters, UINT32 parameterByteSize) = 0;
  virtual void GetParameters(void* parameters, UINT32 parameterByteSize) = 0;

 protected:
  ~IXAPOParameters() override = default;
};

// The base of an audio processing object: the registration it was made with, the default
// format checks (32-bit float, 1 to 64 channels, 1000 to 200000 Hz, input and output alike as
// the flags ask), the locked state, and a reference count whose last Release deletes the
// object. Process is the derived class's.
class CXAPOBase : public IXAPO {
 public:
  explicit CXAPOBase(const XAPO_REGISTRATION_PROPERTIES* registration);
  CXAPOBase(const CXAPOBase&) = delete;
  CXAPOBase& operator=(const CXAPOBase&) = delete;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES** properties) override;
  HRESULT IsInputFormatSupported(const WAVEFORMATEX* outputFormat, const WAVEFORMATEX* requestedInputFormat,
                                 WAVEFORMATEX** supportedInputFormat) override;
  HRESULT IsOutputFormatSupported(const WAVEFORMATEX* inputFormat, const WAVEFORMATEX* requestedOutputFormat,
                                  WAVEFORMATEX** supportedOutputFormat) override;
  HRESULT Initialize(const void*, UINT32) override { return S_OK; }
  void Reset() override {}
  HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                         UINT32 outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) override;
  void UnlockForProcess() override;
  UINT32 CalcInputFrames(UINT32 outputFrameCount) override { return outputFrameCount; }
  UINT32 CalcOutputFrames(UINT32 inputFrameCount) override { return inputFrameCount; }

  // The effect FAudio runs for this object (the stand-in's effect chains hand it over).
  void* FaudioEffect() const { return m_Link; }
  struct Link;

 protected:
  ~CXAPOBase() override;
  // The format the defaults accept; S_OK or the nearest supported format's failure.
  virtual HRESULT ValidateFormatDefault(WAVEFORMATEX* format, BOOL overwrite);
  const XAPO_REGISTRATION_PROPERTIES* GetRegistrationPropertiesInternal() const { return m_Registration; }
  BOOL IsLocked() const;

  Link* m_Link = nullptr;

 private:
  const XAPO_REGISTRATION_PROPERTIES* m_Registration;
};

// The base of an object with parameters: three blocks of the parameter size, one the caller
// writes (SetParameters, then OnSetParameters), one the mixing thread reads between
// BeginProcess and EndProcess, and the one that is free; the newest block written is the one
// BeginProcess hands out.
class CXAPOParametersBase : public CXAPOBase, public IXAPOParameters {
 public:
  // parameterBlocks: three blocks of parameterBlockByteSize bytes, owned by the caller.
  CXAPOParametersBase(const XAPO_REGISTRATION_PROPERTIES* registration, BYTE* parameterBlocks,
                      UINT32 parameterBlockByteSize, BOOL producer);

  ULONG AddRef() override { return CXAPOBase::AddRef(); }
  ULONG Release() override { return CXAPOBase::Release(); }
  HRESULT QueryInterface(REFIID iid, void** out) override;
  // A block of another size is ignored.
  void SetParameters(const void* parameters, UINT32 parameterByteSize) override;
  void GetParameters(void* parameters, UINT32 parameterByteSize) override;
  virtual void OnSetParameters(const void*, UINT32) {}

 protected:
  ~CXAPOParametersBase() override = default;
  BOOL ParametersChanged();
  // The newest parameter block, held until EndProcess (mixing thread).
  BYTE* BeginProcess();
  void EndProcess();
};

}  // namespace pxaudio2
