// The audio processing objects' base classes over FAudio's effect base: each object owns an
// FAPOBase whose entries call the object's virtual operations, so that FAudio's mixer runs
// the object as one of its own effects; the defaults of the base classes are FAudio's.
#include "platform/xaudio2/xapo.h"

#include <FAPOBase.h>

#include <atomic>
#include <cstring>

namespace pxaudio2 {

// QueryInterface compares against these. The first two differ only in their last byte, 0 for IXAPO
// and 1 for IXAPOParameters.
const IID IID_IXAPO = {0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x00}};
const IID IID_IXAPOParameters = {0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The code below casts pointers between these pairs and copies the registration byte for byte, so
// the records must agree in size.
static_assert(sizeof(XAPO_REGISTRATION_PROPERTIES) == sizeof(FAPORegistrationProperties), "the same record");
static_assert(sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS) == sizeof(FAPOLockForProcessBufferParameters),
              "the same record");
static_assert(sizeof(XAPO_PROCESS_BUFFER_PARAMETERS) == sizeof(FAPOProcessBufferParameters), "the same record");

// Ties FAudio's C record to the C++ object. It is allocated apart from the object, owned by it and
// deleted in its destructor, so a pointer FAudio holds is good only as long as the object lives.
struct CXAPOBase::Link {
  FAPOBase base;  // first: FAudio hands back its address
  CXAPOBase* owner = nullptr;
  // This and parameterOwner stay null for an object built on CXAPOBase alone; the parameter
  // entries then do nothing.
  IXAPOParameters* parameters = nullptr;
  CXAPOParametersBase* parameterOwner = nullptr;
  // A copy kept beside the base, because the base is given its address and must find it there for
  // as long as it exists.
  FAPORegistrationProperties registration;
  // Starts at 1, the reference of whoever created the object.
  std::atomic<ULONG> references{1};
};

namespace {

// The functions FAudio calls. Each one turns FAudio's pointer back into the Link and calls the
// virtual operation of its owner, so an override in a derived class is what the mixer runs. Status
// codes pass through as the same 32 bits, only read as unsigned.
struct Thunks {
  // Valid only for a base that sits inside a Link: the cast relies on base being the first member,
  // at the Link's own address.
  static CXAPOBase::Link* L(void* fapo) { return reinterpret_cast<CXAPOBase::Link*>(fapo); }
  static int32_t FAPOCALL AddRef(void* fapo) { return static_cast<int32_t>(L(fapo)->owner->AddRef()); }
  // May delete the owner and the Link with it, so fapo must not be used after the call.
  static int32_t FAPOCALL Release(void* fapo) { return static_cast<int32_t>(L(fapo)->owner->Release()); }
  static uint32_t FAPOCALL GetRegistrationProperties(void* fapo, FAPORegistrationProperties** out) {
    return static_cast<uint32_t>(
        L(fapo)->owner->GetRegistrationProperties(reinterpret_cast<XAPO_REGISTRATION_PROPERTIES**>(out)));
  }
  static uint32_t FAPOCALL IsInputFormatSupported(void* fapo, const FAudioWaveFormatEx* output,
                                                  const FAudioWaveFormatEx* requested, FAudioWaveFormatEx** supported) {
    return static_cast<uint32_t>(L(fapo)->owner->IsInputFormatSupported(
        reinterpret_cast<const WAVEFORMATEX*>(output), reinterpret_cast<const WAVEFORMATEX*>(requested),
        reinterpret_cast<WAVEFORMATEX**>(supported)));
  }
  static uint32_t FAPOCALL IsOutputFormatSupported(void* fapo, const FAudioWaveFormatEx* input,
                                                   const FAudioWaveFormatEx* requested, FAudioWaveFormatEx** supported) {
    return static_cast<uint32_t>(L(fapo)->owner->IsOutputFormatSupported(
        reinterpret_cast<const WAVEFORMATEX*>(input), reinterpret_cast<const WAVEFORMATEX*>(requested),
        reinterpret_cast<WAVEFORMATEX**>(supported)));
  }
  static uint32_t FAPOCALL Initialize(void* fapo, const void* data, uint32_t size) {
    return static_cast<uint32_t>(L(fapo)->owner->Initialize(data, size));
  }
  static void FAPOCALL Reset(void* fapo) { L(fapo)->owner->Reset(); }
  static uint32_t FAPOCALL LockForProcess(void* fapo, uint32_t inputCount,
                                          const FAPOLockForProcessBufferParameters* input, uint32_t outputCount,
                                          const FAPOLockForProcessBufferParameters* output) {
    return static_cast<uint32_t>(L(fapo)->owner->LockForProcess(
        inputCount, reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(input), outputCount,
        reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(output)));
  }
  static void FAPOCALL UnlockForProcess(void* fapo) { L(fapo)->owner->UnlockForProcess(); }
  static void FAPOCALL Process(void* fapo, uint32_t inputCount, const FAPOProcessBufferParameters* input,
                               uint32_t outputCount, FAPOProcessBufferParameters* output, int32_t enabled) {
    L(fapo)->owner->Process(inputCount, reinterpret_cast<const XAPO_PROCESS_BUFFER_PARAMETERS*>(input), outputCount,
                            reinterpret_cast<XAPO_PROCESS_BUFFER_PARAMETERS*>(output), enabled);
  }
  static uint32_t FAPOCALL CalcInputFrames(void* fapo, uint32_t frames) { return L(fapo)->owner->CalcInputFrames(frames); }
  static uint32_t FAPOCALL CalcOutputFrames(void* fapo, uint32_t frames) {
    return L(fapo)->owner->CalcOutputFrames(frames);
  }
  static void FAPOCALL SetParameters(void* fapo, const void* parameters, uint32_t size) {
    // Goes through the IXAPOParameters interface, so an override of SetParameters sees FAudio's
    // calls too.
    if (IXAPOParameters* target = L(fapo)->parameters) target->SetParameters(parameters, size);
  }
  static void FAPOCALL GetParameters(void* fapo, void* parameters, uint32_t size) {
    if (IXAPOParameters* target = L(fapo)->parameters) target->GetParameters(parameters, size);
  }
  static void FAPOCALL OnSetParameters(FAPOBase* fapo, const void* parameters, uint32_t size);

  // Replaces the entries that CreateFAPOBase filled with FAudio's defaults, so it has to run after
  // every CreateFAPOBase on the same link. A new virtual operation that FAudio should reach needs
  // a thunk and a line here.
  static void Install(CXAPOBase::Link* link) {
    FAPO& entries = link->base.base;
    entries.AddRef = &AddRef;
    entries.Release = &Release;
    entries.GetRegistrationProperties = &GetRegistrationProperties;
    entries.IsInputFormatSupported = &IsInputFormatSupported;
    entries.IsOutputFormatSupported = &IsOutputFormatSupported;
    entries.Initialize = &Initialize;
    entries.Reset = &Reset;
    entries.LockForProcess = &LockForProcess;
    entries.UnlockForProcess = &UnlockForProcess;
    entries.Process = &Process;
    entries.CalcInputFrames = &CalcInputFrames;
    entries.CalcOutputFrames = &CalcOutputFrames;
    entries.SetParameters = &SetParameters;
    entries.GetParameters = &GetParameters;
    link->base.OnSetParameters = &OnSetParameters;
    // FAudio has nothing to destroy: the lifetime belongs to CXAPOBase::Release, which deletes the
    // object.
    link->base.Destructor = nullptr;
  }
};

}  // namespace

// The order matters: the registration is copied before the base gets its address, and the thunks
// go in last so that they replace the defaults. registration must not be null, as it is read here,
// and the caller's pointer is kept as well.
CXAPOBase::CXAPOBase(const XAPO_REGISTRATION_PROPERTIES* registration) : m_Registration(registration) {
  m_Link = new Link();
  m_Link->owner = this;
  std::memcpy(&m_Link->registration, registration, sizeof(m_Link->registration));
  // No parameter blocks and size 0; CXAPOParametersBase creates the base again with its own.
  CreateFAPOBase(&m_Link->base, &m_Link->registration, nullptr, 0, 0);
  Thunks::Install(m_Link);
}

CXAPOBase::~CXAPOBase() { delete m_Link; }

// fetch_add answers the old count, so a first AddRef on a new object takes 1 to 2 and answers 2.
ULONG CXAPOBase::AddRef() { return m_Link->references.fetch_add(1, std::memory_order_acq_rel) + 1; }

// Only the call that takes the count from 1 to 0 deletes. The answer comes from the local copy,
// because the Link that holds the count is gone by then. The acquire-release order makes the other
// threads' earlier writes visible to the destructor.
ULONG CXAPOBase::Release() {
  const ULONG left = m_Link->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// Answers IXAPO and IUnknown with the same pointer and adds a reference that the caller must
// release. For other ids out is set to null and the count is unchanged.
HRESULT CXAPOBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IXAPO) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
  *out = static_cast<IXAPO*>(this);
  AddRef();
  return S_OK;
}

// This and the wrappers below call FAudio's default functions by name and not through the entries
// of the base. The entries lead to the thunks and from there back to these virtual operations, so
// going through them would never end.
HRESULT CXAPOBase::GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES** properties) {
  return static_cast<HRESULT>(
      FAPOBase_GetRegistrationProperties(&m_Link->base, reinterpret_cast<FAPORegistrationProperties**>(properties)));
}

HRESULT CXAPOBase::IsInputFormatSupported(const WAVEFORMATEX* outputFormat, const WAVEFORMATEX* requestedInputFormat,
                                          WAVEFORMATEX** supportedInputFormat) {
  return static_cast<HRESULT>(FAPOBase_IsInputFormatSupported(
      &m_Link->base, reinterpret_cast<const FAudioWaveFormatEx*>(outputFormat),
      reinterpret_cast<const FAudioWaveFormatEx*>(requestedInputFormat),
      reinterpret_cast<FAudioWaveFormatEx**>(supportedInputFormat)));
}

HRESULT CXAPOBase::IsOutputFormatSupported(const WAVEFORMATEX* inputFormat, const WAVEFORMATEX* requestedOutputFormat,
                                           WAVEFORMATEX** supportedOutputFormat) {
  return static_cast<HRESULT>(FAPOBase_IsOutputFormatSupported(
      &m_Link->base, reinterpret_cast<const FAudioWaveFormatEx*>(inputFormat),
      reinterpret_cast<const FAudioWaveFormatEx*>(requestedOutputFormat),
      reinterpret_cast<FAudioWaveFormatEx**>(supportedOutputFormat)));
}

// The default keeps the locked state that IsLocked reads. An override should call this one too,
// and UnlockForProcess likewise, or that state no longer follows the calls.
HRESULT CXAPOBase::LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                  UINT32 outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) {
  return static_cast<HRESULT>(FAPOBase_LockForProcess(
      &m_Link->base, inputCount, reinterpret_cast<const FAPOLockForProcessBufferParameters*>(inputParameters),
      outputCount, reinterpret_cast<const FAPOLockForProcessBufferParameters*>(outputParameters)));
}

void CXAPOBase::UnlockForProcess() { FAPOBase_UnlockForProcess(&m_Link->base); }

// Pass 0 or 1 for overwrite: it is narrowed to one byte, in which 256 would read as 0.
HRESULT CXAPOBase::ValidateFormatDefault(WAVEFORMATEX* format, BOOL overwrite) {
  return static_cast<HRESULT>(
      FAPOBase_ValidateFormatDefault(&m_Link->base, reinterpret_cast<FAudioWaveFormatEx*>(format), static_cast<uint8_t>(overwrite)));
}

BOOL CXAPOBase::IsLocked() const { return m_Link->base.m_fIsLocked ? 1 : 0; }

// The base constructor has already made a base without parameters; this one makes it again in the
// same Link, now with the blocks. The blocks stay the caller's: they are neither copied nor freed
// here, so they must outlive the object.
CXAPOParametersBase::CXAPOParametersBase(const XAPO_REGISTRATION_PROPERTIES* registration, BYTE* parameterBlocks,
                                         UINT32 parameterBlockByteSize, BOOL producer)
    : CXAPOBase(registration) {
  CreateFAPOBase(&m_Link->base, &m_Link->registration, parameterBlocks, parameterBlockByteSize,
                 static_cast<uint8_t>(producer));
  // Needed a second time, since creating the base again has put FAudio's defaults back into the
  // entries.
  Thunks::Install(m_Link);
  // From here on the parameter entries reach this object; until now they found null and did
  // nothing.
  m_Link->parameters = this;
  m_Link->parameterOwner = this;
}

// Handles only the parameter interface, whose pointer needs a cast of its own because it is a
// different base class. Everything else, a null out included, is left to CXAPOBase.
HRESULT CXAPOParametersBase::QueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IXAPOParameters) {
    *out = static_cast<IXAPOParameters*>(this);
    AddRef();
    return S_OK;
  }
  return CXAPOBase::QueryInterface(iid, out);
}

void CXAPOParametersBase::SetParameters(const void* parameters, UINT32 parameterByteSize) {
  // The size must match the block exactly: with blocks of 16 bytes, a call with 12 or 20 is
  // dropped without an error, and OnSetParameters does not run.
  if (!parameters || parameterByteSize != m_Link->base.m_uParameterBlockByteSize) return;
  FAPOBase_SetParameters(&m_Link->base, parameters, parameterByteSize);
}

void CXAPOParametersBase::GetParameters(void* parameters, UINT32 parameterByteSize) {
  // On a mismatch the caller's buffer is left as it was, so a caller that may pass another size
  // should fill it first.
  if (!parameters || parameterByteSize != m_Link->base.m_uParameterBlockByteSize) return;
  FAPOBase_GetParameters(&m_Link->base, parameters, parameterByteSize);
}

BOOL CXAPOParametersBase::ParametersChanged() { return FAPOBase_ParametersChanged(&m_Link->base) ? 1 : 0; }

// Gives the parameter block to use for one processing pass. Each call is paired with EndProcess at
// the end of that pass, and the pointer should not be kept beyond it.
BYTE* CXAPOParametersBase::BeginProcess() { return FAPOBase_BeginProcess(&m_Link->base); }

void CXAPOParametersBase::EndProcess() { FAPOBase_EndProcess(&m_Link->base); }

// The last step of a parameter change: FAudio's SetParameters entry calls the object's
// SetParameters, that calls FAPOBase_SetParameters, and FAudio's function calls this hook, which
// hands the data to the object's own OnSetParameters.
void FAPOCALL Thunks::OnSetParameters(FAPOBase* fapo, const void* parameters, uint32_t size) {
  if (CXAPOParametersBase* owner = L(fapo)->parameterOwner) owner->OnSetParameters(parameters, size);
}

}  // namespace pxaudio2
