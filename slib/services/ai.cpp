/*
 * Passes the sound calls of scripts on to the engine and the parts it holds. PlaySound turns sound
 * data into an engine instance and gives out a handle, which the Instance calls resolve again each
 * time before acting on the object. The bulk stops walk the engine's four instance tables instead,
 * while micros and group offsets go to the mix state and propagation settings to the propagation
 * manager. Those parts are looked up per call; when one is missing, the setters do nothing and the
 * getters answer a neutral value. The client token is the state kept here, apart from the class
 * record.
 */
#include "slib/services/ai.h"

#include <cmath>
#include <cstring>
#include <new>

#include "slib/core/activeinserts.h"
#include "slib/core/datacache.h"
#include "slib/core/host.h"
#include "slib/core/instancetable.h"
#include "slib/core/levels.h"
#include "slib/core/outputdevices.h"
#include "slib/data/containerdata.h"
#include "slib/data/sounddata.h"
#include "slib/mix/auxbus.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/clustersound.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/soundobject.h"
#include "slib/objects/soundvariables.h"
#include "slib/propagation/propagation.h"
#include "slib/services/engineinterface.h"
#include "slib/services/soundbank.h"

namespace slib {

// The singleton field of this record is where ai::Get finds the service.
com::ClassRecord ai_Implementation::s_ClassRecord = {"slib::ai_Implementation", &ai_Implementation::Create,
                                                     sizeof(ai_Implementation), nullptr, nullptr, nullptr};

namespace {

com::ClassRecordLink s_AiLink(ai_Implementation::s_ClassRecord);

using SLib::SoundObject;

// Bound on each component below which a cross product counts as zero.
constexpr f32 kDegenerate = 0.0000001f;
constexpr u32 kMaxPriority = 255;
// The creation flags PlaySound always gives and translates.
constexpr u32 kCreateDeferred = SLib::EngineBase::kCreateDeferred;
constexpr u32 kCreateFlag4 = 0x4;
constexpr u32 kCreateFlag10 = 0x10;

u32 s_ClientToken = 0;

// The calls a script makes are documented by these lines, which go nowhere.
[[gnu::format(printf, 1, 2)]] void SoundLog(const char*, ...) {}

SoundObject* Instance(u32 handle) { return SLib::InstanceFromHandle(handle); }

// Tests the data's kind before the cast, so an unknown handle, an object without data and another
// kind of sound all come out as null. The source calls below rely on that one null check.
SLib::SoundInstance* SoundInstanceOf(u32 handle) {
  SoundObject* object = Instance(handle);
  if (!object || !object->data || object->data->kind != 3) return nullptr;
  return dynamic_cast<SLib::SoundInstance*>(object);
}

// The negative case has to come first: cast to unsigned, -1 would become 4294967295 and clamp to
// 255 instead of 0. So -5 gives 0, 100 stays 100 and 300 gives 255.
u32 ClampPriority(s32 priority) { return priority < 0 ? 0 : static_cast<u32>(priority) > kMaxPriority ? kMaxPriority : static_cast<u32>(priority); }

bool Degenerate(const mth::Vector3& v) {
  return std::fabs(v.x) < kDegenerate && std::fabs(v.y) < kDegenerate && std::fabs(v.z) < kDegenerate;
}

void StoreRows(f32* rows, const mth::Vector3& r0, const mth::Vector3& r1, const mth::Vector3& r2) {
  const f32 values[9] = {r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z};
  std::memcpy(rows, values, sizeof(values));
}

// Rows lie one after another, three floats each, so row 1 is read from floats 3 to 5.
void CopyRow(const f32* rows, u32 row, mth::Vector3* out) {
  if (out) *out = {rows[row * 3], rows[row * 3 + 1], rows[row * 3 + 2]};
}

// The objects of the four tables in the order of the stop walks.
template <class Visit>
void ForEachObject(SLib::EngineBase& engine, Visit visit) {
  for (u32 capacity : {512u, 32u, 64u, 128u}) {
    SLib::InstanceTable& table = engine.Table(capacity);
    // The visitors below use the object without a null check, so Item has to yield one for each
    // index under Count.
    for (u32 i = 0; i < table.Count(); ++i) visit(table.Item(i));
  }
}

}  // namespace

// ---- Orientation builders.

void OrientationFromHorizon(const mth::Vector3& horizon, const mth::Vector3& banking, f32* rows) {
  // The horizon is kept as row 0, and the banking only helps to find the other two rows. Horizon
  // (1,0,0) with banking (0,0,1) gives row 1 = (0,1,0) and row 2 = (0,0,1), the identity.
  const mth::Vector3 r0 = mth::Normalize(horizon);
  mth::Vector3 r2 = mth::Normalize(banking);
  mth::Vector3 r1 = mth::Cross(r2, r0);
  // Parallel inputs have a zero cross product, which has no direction to normalize. Tilting the
  // helper vector along y gives one: with both inputs (0,0,1), r2 becomes (0,1,1) and r1 becomes
  // (1,0,0).
  if (Degenerate(r1)) {
    r2.y += 1.0f;
    r1 = mth::Cross(r2, r0);
  }
  r1 = mth::Normalize(r1);
  // Row 2 is computed afresh from the two finished rows rather than taken from the banking, so the
  // rows are perpendicular even when the inputs were not.
  StoreRows(rows, r0, r1, mth::Cross(r0, r1));
}

// Here the sight is kept as row 1 and the banking is the helper. Sight (0,1,0) with banking
// (0,0,1) gives row 0 = (1,0,0) and row 2 = (0,0,1). The order of the cross products sets the
// handedness; swapping the operands would mirror row 0.
void OrientationFromSight(const mth::Vector3& sight, const mth::Vector3& banking, f32* rows) {
  const mth::Vector3 r1 = mth::Normalize(sight);
  mth::Vector3 r2 = mth::Normalize(banking);
  mth::Vector3 r0 = mth::Cross(r1, r2);
  if (Degenerate(r0)) {
    r2.y += 1.0f;
    r0 = mth::Cross(r1, r2);
  }
  r0 = mth::Normalize(r0);
  StoreRows(rows, r0, r1, mth::Cross(r0, r1));
}

// The banking is kept as row 2 and the sight is the helper, so the sight row is the one rebuilt at
// the end, as row 2 cross row 0.
void OrientationFromBanking(const mth::Vector3& banking, const mth::Vector3& sight, f32* rows) {
  const mth::Vector3 r2 = mth::Normalize(banking);
  mth::Vector3 r1 = mth::Normalize(sight);
  mth::Vector3 r0 = mth::Cross(r1, r2);
  // The sight is the vector to tilt here, since the banking must stay as given, and it is tilted
  // along x. With both inputs (0,0,1), r1 becomes (1,0,1), r0 becomes (0,-1,0) and the stored row
  // 1 is (1,0,0).
  if (Degenerate(r0)) {
    r1.x += 1.0f;
    r0 = mth::Cross(r1, r2);
  }
  r0 = mth::Normalize(r0);
  StoreRows(rows, r0, mth::Cross(r2, r0), r2);
}

// ---- The service.

com::Interface* ai_Implementation::Create(void* memory) {
  // Memory handed in must be large enough and aligned for the object, which is built in place
  // there. Without it the object comes from the heap, and a failed allocation answers null instead
  // of throwing.
  return memory ? new (memory) ai_Implementation() : new (std::nothrow) ai_Implementation();
}

ai* ai::Get() { return static_cast<ai*>(ai_Implementation::s_ClassRecord.singleton); }

void ai::SetClientToken(u32 token) { s_ClientToken = token; }

// Clears the token only for the caller that holds it and answers what is left. With token 7 set,
// clearing 5 answers 7 and changes nothing, while clearing 7 answers 0.
u32 ai::ClearClientToken(u32 token) {
  if (s_ClientToken == token) s_ClientToken = 0;
  return s_ClientToken;
}

// Stops the instances that share the data's key and have the given direct parent. An object linked
// in another way counts as having no parent, so a null parent selects those objects as well as the
// ones whose direct parent is null.
void ai::StopSound(SLib::SoundData* data, void* parent) {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine || !data) return;
  // Matching goes by key, not by pointer, so an instance whose data is another object with the
  // same key is stopped too.
  const u32 key = data->key;
  ForEachObject(*engine, [&](SoundObject* object) {
    if (!object->data || object->data->key != key) return;
    const void* directParent = object->parentKind == SoundObject::kLinkDirect ? object->parent : nullptr;
    if (directParent == parent) object->Request(SoundObject::kRequestStop);
  });
}

void ai::StopAllUnderPriority(s32 priority) {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine) return;
  // The limit itself is excluded: a priority of 0 or less stops nothing, and because of the clamp
  // an object at priority 255 stays even for a request of 1000.
  const u32 limit = ClampPriority(priority);
  ForEachObject(*engine, [&](SoundObject* object) {
    // Chained children and objects updated by their parent are passed over, whatever their own
    // priority.
    if (object->flags & (SoundObject::kFlagChainedChild | SoundObject::kFlagParentUpdates)) return;
    if (static_cast<u32>(object->GetPriority()) < limit) object->Stop();
  });
}

void ai::StopAll() {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine) return;
  ForEachObject(*engine, [](SoundObject* object) {
    // Unlike the walk by priority, this one also stops chained children; only objects updated by
    // their parent are left out.
    if (!(object->flags & SoundObject::kFlagParentUpdates)) object->Stop();
  });
}

void ai::DestroyAllUnderPriority(s32 priority) {
  // Clamps as StopAllUnderPriority does, but the engine does the walk itself.
  if (SLib::Engine* engine = SLib::GetEngine()) engine->DestroyUnderPriority(ClampPriority(priority));
}

void ai::SetDeviceStateWord(u32 value) {
  SLib::Engine* engine = SLib::GetEngine();
  SLib::OutputDeviceSet* devices = engine ? engine->GetOutputDevices() : nullptr;
  if (SLib::OutputDevice* main = devices ? devices->Record(SLib::OutputDeviceSet::kMain) : nullptr)
    main->deviceState = value;
}

// Mutes in two places: the main device is switched to output index 1, and each aux bus gets its
// own mute. A missing device set or main device does not keep the buses from being muted. Both
// follow the same flag, so a call with 0 undoes both.
void ai::SetOutputMute(u32 on) {
  SLib::Engine* engine = SLib::GetEngine();
  if (!engine) return;
  SLib::OutputDeviceSet* devices = engine->GetOutputDevices();
  if (SLib::OutputDevice* main = devices ? devices->Record(SLib::OutputDeviceSet::kMain) : nullptr)
    main->outputIndex = on ? 1 : 0;
  for (u32 i = 0; i < SLib::EngineBase::kAuxBusCount; ++i)
    if (SLib::AuxBus* bus = engine->GetAuxBus(i)) bus->SetMute(on != 0);
}

void ai::FindSoundData(SLib::SoundData** out, u32 key) {
  if (!out) return;
  SLib::Engine* engine = SLib::GetEngine();
  *out = engine ? engine->FindResource(key) : nullptr;
}

// Seconds are the sample count over the sample rate, so 96000 samples at 48000 give 2.0. Only the
// first wave is measured, and the zero-rate test keeps the division from yielding infinity or NaN.
f32 ai::GetSoundDataDuration(SLib::SoundData* data) {
  const SLib::WaveData* wave = data ? data->GetFirstWave() : nullptr;
  if (!wave || !wave->sampleRate) return 0.0f;
  return static_cast<f32>(wave->mu32_SampleCount) / static_cast<f32>(wave->sampleRate);
}

// The kind has to be tested before the cast, because static_cast checks nothing at run time. Null
// data also answers -1.
void ai::GetContainerSelection(s32* out, SLib::SoundData* data) {
  if (!out) return;
  // A switch container answers its variable, every other container "none".
  *out = data && data->kind == 7 ? static_cast<const SLib::ContainerData*>(data)->GetSwitchId() : -1;
}

namespace {
SLib::DataCache* ServiceDataCache() {
  SLib::EngineBase* engine = SLib::GetEngine();
  return engine ? engine->GetDataCache() : nullptr;
}
SLib::SoundVariables* ServiceVariables() {
  SLib::EngineBase* engine = SLib::GetEngine();
  return engine ? engine->GetSoundVariables() : nullptr;
}
// The cluster sound of a handle, or null for an invalid handle or another kind.
SLib::ClusterSound* ServiceCluster(u32 handle) {
  SLib::SoundObject* object = SLib::InstanceFromHandle(handle);
  return object && object->data && object->data->kind == 11 ? dynamic_cast<SLib::ClusterSound*>(object) : nullptr;
}
}  // namespace

void ai::PrefetchRequest(SLib::SoundData* data) {
  if (SLib::DataCache* cache = ServiceDataCache(); cache && data) cache->RequestPrefetch(data);
}
void ai::PrefetchDestroy(SLib::SoundData* data) {
  if (SLib::DataCache* cache = ServiceDataCache(); cache && data) cache->Unprefetch(data, false);
}
// Without a cache or data the answer is 0, so a loop that waits for a nonzero result would never
// end in that case.
u32 ai::PrefetchIsDone(SLib::SoundData* data) {
  SLib::DataCache* cache = ServiceDataCache();
  return cache && data ? cache->IsPrefetched(data) : 0;
}
u32 ai::SwitchVariableIsValid(u32 id) {
  SLib::SoundVariables* variables = ServiceVariables();
  return variables ? variables->IsValid(static_cast<u16>(id)) : 0;
}
void ai::SwitchSetValue(void* owner, u32 id, u32 value) {
  // Only ids 0 to 254 are written. The value is cut to its low 8 bits, so 300 is passed on as 44.
  if (SLib::SoundVariables* variables = ServiceVariables(); variables && id < 255)
    variables->SetValue(owner, static_cast<u16>(id), static_cast<u8>(value));
}
u32 ai::SwitchGetValue(void* owner, u32 id) {
  SLib::SoundVariables* variables = ServiceVariables();
  return variables ? variables->GetValue(owner, static_cast<u16>(id)) : 0;
}
// Answers 0 for a null position or a handle that is no cluster sound. Otherwise the signed result
// of AddEmitter comes back as unsigned, so a -1 would read as 0xFFFFFFFF.
u32 ai::ClusteringRegisterElement(u32 handle, const mth::Vector3* position, u32 variant) {
  SLib::ClusterSound* cluster = ServiceCluster(handle);
  if (!cluster || !position) return 0;
  const f32 at[3] = {position->x, position->y, position->z};
  return static_cast<u32>(cluster->AddEmitter(at, variant));
}
void ai::ClusteringUpdateElement(u32 handle, u32 index, const mth::Vector3* position, u32 variant) {
  SLib::ClusterSound* cluster = ServiceCluster(handle);
  if (!cluster || !position) return;
  const f32 at[3] = {position->x, position->y, position->z};
  cluster->UpdateEmitter(static_cast<s32>(index), at, variant);
}
void ai::ClusteringUnregisterElement(u32 handle, u32 index) {
  if (SLib::ClusterSound* cluster = ServiceCluster(handle)) cluster->RemoveEmitter(static_cast<s32>(index));
}
void ai::ClusteringSetReferenceMicro(u32 micro) {
  SLib::EngineBase* engine = SLib::GetEngine();
  if (SLib::ClusterSet* set = engine ? engine->GetClustering() : nullptr) set->micro = static_cast<s32>(micro);
}

// Creates the instance first and gives it a handle only once it exists, so 0 in the output means
// that nothing was created. The sound is created even when out is null, but the caller then has no
// handle to address it by.
void ai::PlaySound(u32* out, SLib::SoundData* data, u32 flags, SLib::EndCallback endCallback, void* callbackData,
                   void* owner) {
  SoundLog("[Sound]MSG1532: SPY:\tSCR SND_Play.\n");
  u32 handle = 0;
  SLib::Engine* engine = SLib::GetEngine();
  if (engine && data) {
    u32 creation = kCreateDeferred;
    if (flags & kPlayLooped) creation |= SLib::EngineBase::kCreateLooped;
    // This flag works the other way round from its neighbours: leaving it out sets a creation bit.
    // Play flags of 0 therefore give kCreateDeferred together with kCreateKeepWhenStopped.
    if (!(flags & kPlayNoRelease)) creation |= SLib::EngineBase::kCreateKeepWhenStopped;
    if (flags & kPlayRandomStart) creation |= kCreateFlag4;
    if (flags & kPlayExtra) creation |= kCreateFlag10;
    // The priority is the data's own; the caller has no say in it here.
    SoundObject* object =
        engine->CreateInstance(data, creation, static_cast<u32>(data->GetPriority()), endCallback, callbackData, owner);
    handle = object ? SLib::AssignHandle(object) : 0;
  }
  if (out) *out = handle;
}

void ai::InstanceStop(u32 handle) {
  SoundLog("[Sound]MSG1535: SPY:\tSCR SND_InstanceStop.\n");
  // Goes through Request, as StopSound does, while StopAll and StopAllUnderPriority call Stop
  // directly.
  if (SoundObject* object = Instance(handle)) object->Request(SoundObject::kRequestStop);
}

void ai::InstancePause(u32 handle) {
  SoundLog("[Sound]MSG1555: SPY:\tSCR SND_InstancePause.\n");
  // InstanceResume has to remove this same mask bit, so the two values must change together.
  if (SoundObject* object = Instance(handle)) object->AddPauseMask(0x800);
}

void ai::InstanceResume(u32 handle) {
  SoundLog("[Sound]MSG1556: SPY:\tSCR SND_InstanceResume.\n");
  if (SoundObject* object = Instance(handle)) object->RemovePauseMask(0x800);
}

// Several activity bits can be set at once, and the order of the tests decides which one is
// reported: bits 0x6 answer 5 and bits 0x3 answer 4. An unknown handle answers 1, the same as an
// object with none of the four bits, so the two cannot be told apart.
u32 ai::InstanceState(u32 handle) {
  SoundObject* object = Instance(handle);
  if (!object) return 1;
  const u32 state = object->ActivityState();
  if (state & 0x4) return 5;
  if (state & 0x8) return 2;
  if (state & 0x2) return 4;
  if (state & 0x1) return 3;
  return 1;
}

u32 ai::InstanceHasVoice(u32 handle) {
  SoundObject* object = Instance(handle);
  return object ? object->HasVoice() : 0;
}

f32 ai::InstanceSeekTimeGet(u32 handle, u32 total) {
  SoundObject* object = Instance(handle);
  return object ? object->GetPlayedRatio(total != 0) : 0.0f;
}

void ai::InstanceSeekTimeSet(u32 handle, f32 seconds) {
  SoundLog("[Sound]MSG1554: SPY:\tSCR set seek time (%.3f).\n", static_cast<double>(seconds));
  SoundObject* object = Instance(handle);
  // The end is excluded: with a duration of 2.0, seeking to 0.0 is accepted and to 2.0 ignored. A
  // duration of 0 refuses every seek, and NaN fails the comparisons and is ignored too.
  if (object && seconds >= 0.0f && seconds < object->GetDuration()) object->SeekSeconds(seconds);
}

void ai::InstanceInsertActivate(u32 handle, u32 index, u32 on) {
  SoundLog("[Sound]MSG1536: SPY:\tSCR SND_InstanceInsertActivate idx=%d on=%d.\n", static_cast<int>(index),
           static_cast<int>(on));
  if (SoundObject* object = Instance(handle)) object->SetParameter(index, static_cast<f32>(on));
}

void ai::InstanceParamSet(u32 handle, u32 index, f32 value) {
  SoundLog("[Sound]MSG1537: SPY:\tSCR SND_InstanceParamSet idx=%d val=%.3f.\n", static_cast<int>(index),
           static_cast<double>(value));
  // Indexes in the global range address the engine, not the instance, so the handle plays no part
  // and may even be invalid. The value is then shared by whatever reads that global parameter.
  if (index >= kFirstGlobalParameter && index < kFirstGlobalParameter + SLib::EngineBase::kGlobalParameterCount) {
    if (SLib::Engine* engine = SLib::GetEngine()) engine->SetGlobalParameter(index - kFirstGlobalParameter, value);
    return;
  }
  // The lower bound is tested before the subtraction, since the index is unsigned and one below
  // kFirstVariable would wrap to a huge number.
  if (index < kFirstVariable || index >= kFirstVariable + SoundObject::kVariableCount) return;
  if (SoundObject* object = Instance(handle)) object->SetVariable(index - kFirstVariable, value);
}

f32 ai::InstanceParamGet(u32 handle, u32 index) {
  if (index >= kFirstGlobalParameter && index < kFirstGlobalParameter + SLib::EngineBase::kGlobalParameterCount) {
    SLib::Engine* engine = SLib::GetEngine();
    return engine ? engine->GetGlobalParameter(index - kFirstGlobalParameter) : 0.0f;
  }
  // The variables array is read directly below, so this range test is what keeps the access inside
  // it.
  if (index < kFirstVariable || index >= kFirstVariable + SoundObject::kVariableCount) return 0.0f;
  SoundObject* object = Instance(handle);
  return object ? object->variables[index - kFirstVariable] : 0.0f;
}

void ai::InstanceOwnerSet(u32 handle, GameObject* object, u32 attach, u32 orient, u32 bone) {
  SoundLog("[Sound]MSG1538: SPY:\tSCR SND_InstanceOwnerSet $k%08X.\n", handle);
  SoundObject* sound = Instance(handle);
  if (!sound || !object) return;
  const SLib::Host& host = SLib::GetHost();
  // The host may leave this callback unset. An object that is being destroyed must not become an
  // owner, so the service is notified of its destruction and the sound keeps the links it had.
  if (host.objectDying && host.objectDying(object)) {
    if (EngineInterface* notifications = EngineInterface::Get())
      notifications->Notify(EngineInterface::kObjectDestroyed, object, 0);
    return;
  }
  // Attach and orient are independent, and each link switched off gets null with kOwnMatrix. With
  // attach 1, orient 0 and bone 5, the first link carries the object and bone 5, the second null
  // and kOwnMatrix. The object itself is passed first in either case.
  sound->Attach(object, attach ? object : nullptr, attach ? bone : SoundObject::kOwnMatrix, orient ? object : nullptr,
                orient ? bone : SoundObject::kOwnMatrix);
}

// A parent held through another kind of link is not handed out; the answer is then null, as for an
// unknown handle.
void* ai::InstanceOwnerGet(u32 handle) {
  SoundObject* object = Instance(handle);
  return object && object->parentKind == SoundObject::kLinkDirect ? object->parent : nullptr;
}

void ai::InstancePosGet(u32 handle, mth::Vector3* out) {
  if (!out) return;
  SoundObject* object = Instance(handle);
  *out = object ? object->worldPosition : mth::Vector3{0.0f, 0.0f, 0.0f};
}

void ai::InstancePosSet(u32 handle, const mth::Vector3* position) {
  if (position)
    SoundLog("[Sound]MSG1539: SPY:\tSCR SND_InstancePosSet (%.3f:%.3f:%.3f).\n", static_cast<double>(position->x),
             static_cast<double>(position->y), static_cast<double>(position->z));
  SoundObject* object = Instance(handle);
  if (object && position) object->SetPosition(*position);
}

// Replaces the whole orientation, not just the sight row. The sight keeps its direction and the
// banking is adjusted to be perpendicular, so InstanceBankingGet may return something other than
// what was passed here.
void ai::InstanceSightSet(u32 handle, const mth::Vector3* sight, const mth::Vector3* banking) {
  SoundLog("[Sound]MSG1540: SPY:\tSCR SND_InstanceSightSet.\n");
  SoundObject* object = Instance(handle);
  if (!object || !sight || !banking) return;
  f32 rows[9];
  OrientationFromSight(*sight, *banking, rows);
  object->SetOrientation(rows);
}

void ai::InstanceSightGet(u32 handle, mth::Vector3* out) {
  if (!out) return;
  SoundObject* object = Instance(handle);
  if (object)
    CopyRow(object->worldOrientation, 1, out);
  else
    *out = {0.0f, 1.0f, 0.0f};
}

// The mirror case of InstanceSightSet: the banking keeps its direction and the sight gives way.
void ai::InstanceBankingSet(u32 handle, const mth::Vector3* banking, const mth::Vector3* sight) {
  SoundLog("[Sound]MSG1541: SPY:\tSCR SND_InstanceBankingSet.\n");
  SoundObject* object = Instance(handle);
  if (!object || !banking || !sight) return;
  f32 rows[9];
  OrientationFromBanking(*banking, *sight, rows);
  object->SetOrientation(rows);
}

void ai::InstanceBankingGet(u32 handle, mth::Vector3* out) {
  if (!out) return;
  SoundObject* object = Instance(handle);
  if (object)
    CopyRow(object->worldOrientation, 2, out);
  else
    *out = {0.0f, 1.0f, 0.0f};
}

// The horizon keeps its direction here; sight and banking are both derived.
void ai::InstanceHorizonSet(u32 handle, const mth::Vector3* horizon, const mth::Vector3* banking) {
  SoundLog("[Sound]MSG1542: SPY:\tSCR SND_InstanceHorizonSet.\n");
  SoundObject* object = Instance(handle);
  if (!object || !horizon || !banking) return;
  f32 rows[9];
  OrientationFromHorizon(*horizon, *banking, rows);
  object->SetOrientation(rows);
}

void ai::InstanceHorizonGet(u32 handle, mth::Vector3* out) {
  if (!out) return;
  SoundObject* object = Instance(handle);
  if (object)
    CopyRow(object->worldOrientation, 0, out);
  else
    *out = {0.0f, 1.0f, 0.0f};
}

void ai::InstanceFlagSet(u32 handle, u32 on) {
  if (SoundObject* object = Instance(handle)) object->EnableCueMarkers(false, on != 0);
}

// An unknown handle answers -1 and leaves both label arguments untouched.
s32 ai::InstanceMarkerGet(u32 handle, s32* labelCode, s32* labelNumber) {
  SoundObject* object = Instance(handle);
  if (!object) return -1;
  return static_cast<s32>(object->QueryCrossedCues(labelCode, labelNumber));
}

SoundObject* ai::InstanceKeepAlive(u32 handle) {
  SoundObject* object = Instance(handle);
  if (object) object->KeepAlive();
  return object;
}

// The label is exactly four characters, read and written without a terminator, so the buffer must
// hold at least four bytes. It is changed in place: upper case turns to lower case even when the
// query finds nothing.
s32 ai::InstanceMarkerGetByName(u32 handle, char* labelCode, s32* labelNumber) {
  if (!labelCode) return InstanceMarkerGet(handle, nullptr, labelNumber);
  for (u32 i = 0; i < 4; ++i)
    if (labelCode[i] >= 'A' && labelCode[i] <= 'Z') labelCode[i] = static_cast<char>(labelCode[i] - 'A' + 'a');
  s32 code = 0;
  // The four characters are taken as one integer in memory order, so on a little-endian machine
  // "abcd" becomes 0x64636261. Copying bytes avoids any demand on the buffer's alignment.
  std::memcpy(&code, labelCode, sizeof(code));
  const s32 found = InstanceMarkerGet(handle, &code, labelNumber);
  // Hands back whatever the query left in code, or the lower-case label if the handle was unknown.
  std::memcpy(labelCode, &code, sizeof(code));
  return found;
}

void ai::InstanceAddSourceVec(u32 handle, const mth::Vector3* position) {
  if (SLib::SoundInstance* instance = SoundInstanceOf(handle); instance && position) instance->AddSourcePosition(*position);
}

void ai::InstanceAddSource(u32 handle, GameObject* object) {
  // The object is passed on as it is, null included, whereas the calls taking a position stop at a
  // null one.
  if (SLib::SoundInstance* instance = SoundInstanceOf(handle)) instance->AddSource(object);
}

void ai::InstanceRemoveSourceVec(u32 handle, const mth::Vector3* position) {
  if (SLib::SoundInstance* instance = SoundInstanceOf(handle); instance && position)
    instance->RemoveSourcePosition(*position);
}

void ai::InstanceRemoveSource(u32 handle, GameObject* object) {
  if (SLib::SoundInstance* instance = SoundInstanceOf(handle)) instance->RemoveSource(object);
}

u32 ai::InstanceHasSourceVec(u32 handle, const mth::Vector3* position) {
  SLib::SoundInstance* instance = SoundInstanceOf(handle);
  // The search answers an index, so 0 is a hit and only a negative result means not found.
  return instance && position && instance->FindSourcePosition(*position) >= 0 ? 1 : 0;
}

u32 ai::InstanceHasSource(u32 handle, GameObject* object) {
  SLib::SoundInstance* instance = SoundInstanceOf(handle);
  return instance && instance->FindSource(object) >= 0 ? 1 : 0;
}

void ai::InstanceClearSources(u32 handle) {
  if (SLib::SoundInstance* instance = SoundInstanceOf(handle)) instance->ClearSources();
}

f32 ai::InstanceDurationGet(u32 handle) {
  SoundObject* object = Instance(handle);
  return object ? object->GetDuration() : 0.0f;
}

u32 ai::ReadFirstWord(const u32* pointer) { return pointer ? *pointer : 0; }

void ai::GetBankItem(SLib::SoundData** out, SLib::SoundBankResource* bank, u32 index) {
  if (out) *out = bank ? bank->Item(index) : nullptr;
}

u32 ai::BankMerge(SLib::SoundBankResource* destination, SLib::SoundBankResource* source, u32 flags) {
  if (!destination || !source) return 0;
  // Bit 0 stays in place and bit 1 moves up to bit 2, so flags 3 become mode 5 and flags 2 become
  // mode 4. All higher flags are dropped.
  const u32 mode = (flags & 0x1) | ((flags & 0x2) << 1);
  return destination->Merge(*source, mode) ? 1 : 0;
}

void ai::BankUnmerge(SLib::SoundBankResource* bank) {
  if (bank) bank->Unmerge();
}

// The micros live in the mix state: the setters write a micro's current orientation rows
// (horizon, sight, banking) and position, the getters read the transform of the last frame
// start (which copies the current one of each micro the micro configuration lists); without a
// mix state the getters answer the identity transform at the origin (the position getter leaves
// its output alone).
namespace {

void SetMicroRow(u32 micro, u32 row, const mth::Vector3* value) {
  SLib::MixState* mix = SLib::GetMixState();
  if (mix && value) {
    const f32 v[3] = {value->x, value->y, value->z};
    mix->SetMicroRow(micro, row, v);
  }
}

// A value just set is not what comes back here until a frame start has copied it. A micro out of
// range gets the same fallback as a missing mix state, for instance (0,1,0) for row 1.
void GetMicroRow(u32 micro, u32 row, mth::Vector3* out) {
  if (!out) return;
  const SLib::MixState* mix = SLib::GetMixState();
  if (mix && micro < SLib::MixState::kMicros) {
    const f32* r = mix->Micro(micro).previous.rows[row];
    *out = {r[0], r[1], r[2]};
    return;
  }
  *out = {row == 0 ? 1.0f : 0.0f, row == 1 ? 1.0f : 0.0f, row == 2 ? 1.0f : 0.0f};
}

}  // namespace

// The second vector is ignored by all three row setters: each writes its one row and leaves the
// others alone. Unlike with the instance setters, the caller has to supply three rows that are
// perpendicular to each other.
void ai::MicroHorizonSet(u32 micro, const mth::Vector3* value, const mth::Vector3*) { SetMicroRow(micro, 0, value); }
void ai::MicroHorizonGet(u32 micro, mth::Vector3* out) { GetMicroRow(micro, 0, out); }
void ai::MicroSightSet(u32 micro, const mth::Vector3* value, const mth::Vector3*) { SetMicroRow(micro, 1, value); }
void ai::MicroSightGet(u32 micro, mth::Vector3* out) { GetMicroRow(micro, 1, out); }
void ai::MicroBankingSet(u32 micro, const mth::Vector3* value, const mth::Vector3*) { SetMicroRow(micro, 2, value); }
void ai::MicroBankingGet(u32 micro, mth::Vector3* out) { GetMicroRow(micro, 2, out); }

void ai::MicroPosSet(u32 micro, const mth::Vector3* position) {
  SLib::MixState* mix = SLib::GetMixState();
  if (mix && position) {
    const f32 p[3] = {position->x, position->y, position->z};
    mix->SetMicroPosition(micro, p);
  }
}

void ai::MicroPosGet(u32 micro, mth::Vector3* out) {
  const SLib::MixState* mix = SLib::GetMixState();
  // An index out of range leaves the output alone too, so the caller should initialize it.
  if (!out || !mix || micro >= SLib::MixState::kMicros) return;
  const f32* p = mix->Micro(micro).previous.position;
  *out = {p[0], p[1], p[2]};
}

void ai::MicroMatrixSet(u32 micro, GameObject* object) {
  if (SLib::MixState* mix = SLib::GetMixState()) mix->SetMicroMatrixSource(micro, object);
}

void ai::GroupOffsetSetMillibels(u32 group, s32 millibels) {
  if (SLib::MixState* mix = SLib::GetMixState()) mix->SetGroupOffset(group, millibels);
}

// The gain is stored as whole millibels, so GroupOffsetGet may return a slightly different gain
// from the one set.
void ai::GroupOffsetSet(u32 group, f32 gain) { GroupOffsetSetMillibels(group, SLib::GainToMillibels(gain)); }

s32 ai::GroupOffsetGetMillibels(u32 group) {
  const SLib::MixState* mix = SLib::GetMixState();
  return mix ? mix->GetGroupOffset(group) : 0;
}

// Without a mix state the offset is 0 millibels, which is a gain of 1.
f32 ai::GroupOffsetGet(u32 group) { return SLib::MillibelsToGain(GroupOffsetGetMillibels(group)); }

// And the propagation settings the propagation manager's: selectors 0, 13 and 34 address
// settings 0, 13 and 31; parameter indexes 1 to 12 and 14 the float setting of that index.
namespace {

SLib::PropagationManager* Propagation() {
  SLib::Engine* engine = SLib::GetEngine();
  return engine ? engine->GetPropagation() : nullptr;
}

// Answers -1 for any other selector, and callers must test for it before using the result as an
// index. Selector 34, for example, gives 31, while 31 itself gives -1.
s32 PropagationSettingOf(u32 selector) { return selector == 0 || selector == 13 ? static_cast<s32>(selector) : selector == 34 ? 31 : -1; }

// Index 13 is left out because that setting is reached as an integer through its selector. The two
// sets do not overlap, so no setting can be written both as an integer and as a float.
bool PropagationParameterIndex(u32 index) { return (index >= 1 && index <= 12) || index == 14; }

}  // namespace

void ai::PropagationEnable(u32 on) {
  if (SLib::PropagationManager* manager = Propagation()) manager->Enable(on != 0);
}

void ai::PropagationSetSetting(u32 selector, s32 value) {
  SLib::PropagationManager* manager = Propagation();
  const s32 setting = PropagationSettingOf(selector);
  // The cast keeps the bits, so a negative value survives the trip through the unsigned word and
  // PropagationGetSetting returns it unchanged.
  if (manager && setting >= 0) manager->Settings().words[setting] = static_cast<u32>(value);
}

void ai::PropagationSetParameter(u32 index, f32 value) {
  SLib::PropagationManager* manager = Propagation();
  if (manager && PropagationParameterIndex(index)) manager->Settings().SetF(index, value);
}

// An unknown selector or a missing manager reads as 0, just like a setting that holds 0.
void ai::PropagationGetSetting(s32* out, u32 selector) {
  if (!out) return;
  SLib::PropagationManager* manager = Propagation();
  const s32 setting = PropagationSettingOf(selector);
  *out = manager && setting >= 0 ? static_cast<s32>(manager->Settings().words[setting]) : 0;
}

void ai::PropagationGetParameter(f32* out, u32 index) {
  if (!out) return;
  SLib::PropagationManager* manager = Propagation();
  *out = manager && PropagationParameterIndex(index) ? manager->Settings().F(index) : 0.0f;
}

void ai::PropagationSetReferenceObject(GameObject* object) {
  if (SLib::PropagationManager* manager = Propagation()) manager->SetReferenceObject(object);
}
void ai::PropagationSetReferencePosition(const mth::Vector3* position) {
  SLib::PropagationManager* manager = Propagation();
  if (manager && position) manager->SetReferencePosition(*position);
}
void ai::PropagationRegisterEmitter(GameObject* object, u32 locator) {
  if (SLib::PropagationManager* manager = Propagation()) manager->RegisterObjectEmitter(object, locator);
}

u32 ai::IsInsertActive(u32 channelMask, u32 key) {
  SLib::Engine* engine = SLib::GetEngine();
  SLib::ActiveInsertRegistry* registry = engine ? engine->GetActiveInserts() : nullptr;
  // Only the low 8 bits of the result are kept, so a result of 0x100 would answer 0.
  return registry ? registry->Query(channelMask, key) & 0xFF : 0;
}

void ai::EngineInterfaceNoOp(u32 word) {
  if (EngineInterface* service = EngineInterface::Get()) service->NoOperation(word);
}

}  // namespace slib
