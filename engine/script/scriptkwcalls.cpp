// The call keywords: calls by name with cached bindings (scriptcall.h), the procedure
// stack that passes arguments and results, tracks run as subroutines, and csignal.
#include <cstring>

#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptcall.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"

namespace {
namespace kwcall {

using Stack = ScriptStack;

constexpr u32 kSiteReported = 0x1;  // stamp's second word: the node's error was reported
constexpr u32 kBucketGrowth = 16;

struct CallPair {
  const u8* node;
  ScriptFunction* function;
};

inline u8* Status(u32 status) { return ScriptStatusResult(status); }
inline bool IsStatus(const u8* result, u32 status) { return ScriptIsStatus(result) && ScriptStatusOf(result) == status; }
inline bool EndsCaller(const u8* result) {
  return IsStatus(result, kScriptStatusStop) || IsStatus(result, kScriptStatusEndTrack) ||
         IsStatus(result, kScriptStatusSwitched);
}

ScrModifier* AsScript(Modifier* m) {
  return ScrModifier::AsScript(m);
}

ScriptModel* ModelOf(Modifier* m) {
  ScrModifier* s = AsScript(m);
  return s ? s->Model() : nullptr;
}

// ---- The call site ------------------------------------------------------------------------

struct Site {
  u64* units;
  u64 Cached() const { return units[1]; }
  void SetCached(const ScriptFunction* f) { units[1] = f ? reinterpret_cast<Keel::uptr>(f) : ScriptCall::kUnbound; }
  ScriptFunction* Function() const {
    return Cached() == ScriptCall::kUnbound ? nullptr : reinterpret_cast<ScriptFunction*>(Cached());
  }
  u32 StampWord() const { return static_cast<u32>(units[2]); }
  u32 Flags() const { return static_cast<u32>(units[2] >> 32); }
  void SetStamp(u32 word, u32 flags) { units[2] = static_cast<u64>(flags) << 32 | word; }
  u32 NameUnits() const { return StampWord() & 0xFFFF; }
  const char* Name() const { return reinterpret_cast<const char*>(units + 3); }
  size_t NameLength() const { return strnlen(Name(), 8 * static_cast<size_t>(NameUnits())); }
};

u32 StampFor(const Site& site, const ScriptModel* model) {
  const u32 modelBits = static_cast<u32>(reinterpret_cast<Keel::uptr>(model) >> 4) & 0xFF;
  return site.NameUnits() | static_cast<u32>(ScriptModel::BindingGeneration()) << 16 | modelBits << 24;
}

// ---- Look-up by name ------------------------------------------------------------------------

bool SameName(const char* a, const char* name, size_t length) {
  return a && std::strlen(a) == length && std::memcmp(a, name, length) == 0;
}

// The first function of the table with that name, among those with (classBound) or
// without flag 0x80, or among all (any).
ScriptFunction* ScanTable(ScriptFunctionTable* table, const char* name, size_t length, bool classBound, bool any) {
  if (!table) return nullptr;
  for (u32 i = 0; i < table->count; ++i) {
    ScriptFunction& f = table->functions[i];
    if (!any && ((f.flags & ScriptFunction::kClassBound) != 0) != classBound) continue;
    if (SameName(f.name, name, length)) return &f;
  }
  return nullptr;
}

ScriptFunction* FindInChain(ScriptModel* own, const char* name, size_t length, u32 k1, u32 k2) {
  bool matched = k1 == 0;
  u32 depth = 0;
  for (ScriptModel* m = own; m && depth < ScriptModel::kMaxChain; m = m->Parent(), ++depth) {
    if (!matched) {
      if (m->key != k1) continue;
      matched = true;
    }
    if (k2 == 0)
      for (u32 t = 0; t < m->functionTableCount; ++t)
        if (ScriptFunction* f = ScanTable(m->FunctionTable(t), name, length, false, false)) return f;
    for (u32 t = 0; t < m->functionTableCount; ++t) {
      ScriptFunctionTable* table = m->FunctionTable(t);
      if (!table || (k2 != 0 && table->nativeTableId != k2)) continue;
      if (ScriptFunction* f = ScanTable(table, name, length, true, false)) return f;
    }
    if (k2 != 0) break;
  }
  return nullptr;
}

ScriptFunction* FindByName(Modifier* target, const char* name, size_t length, u32 k1, u32 k2) {
  if (target)
    if (ScriptFunction* f = FindInChain(ModelOf(target), name, length, k1, k2)) return f;
  for (u32 i = 0; i < ScriptLibrary::TableCount(); ++i)
    if (ScriptFunction* f = ScanTable(ScriptLibrary::Table(i), name, length, false, true)) return f;
  return nullptr;
}

// ---- The call-site table ---------------------------------------------------------------------

ScriptCallSiteBucket& BucketOf(ScriptModel* model, const u8* node) {
  ScriptCallSiteBucket& bucket = model->callSites[reinterpret_cast<Keel::uptr>(node) % ScriptModel::kCallSiteBuckets];
  // Pairs of an older epoch may name functions freed since.
  if (bucket.epoch != ScriptModel::BindingEpoch()) {
    bucket.count = 0;
    bucket.epoch = ScriptModel::BindingEpoch();
  }
  return bucket;
}

void RecordPair(ScriptModel* model, const u8* node, ScriptFunction* function) {
  ScriptCallSiteBucket& bucket = BucketOf(model, node);
  if (bucket.count == bucket.capacity) {
    const u32 capacity = bucket.capacity + kBucketGrowth;
    auto* pairs = static_cast<CallPair*>(mem::AllocatorAlloc(capacity * static_cast<u32>(sizeof(CallPair)), 16));
    if (!pairs) return;  // not recorded: the site binds by name again next time
    if (bucket.pairs) {
      std::memcpy(pairs, bucket.pairs, bucket.count * sizeof(CallPair));
      mem::AllocatorFree(bucket.pairs);
    }
    bucket.pairs = pairs;
    bucket.capacity = capacity;
  }
  static_cast<CallPair*>(bucket.pairs)[bucket.count++] = {node, function};
}

// Where the last pairs were found, by call node: a site calling on instances of one model
// reads its pair there again without the bucket's division and scan. The place is only a
// hint: the pair is taken from the model's own table when the bucket still holds that node
// at that index under the current epoch (pairs are only added while the epoch stays, so
// it is still the node's first pair), else the table is searched as before.
struct RecentPair {
  const u8* node;
  const ScriptModel* model;
  u32 bucket;
  u32 index;
};
constexpr u32 kRecentBits = 6;
RecentPair g_Recent[1u << kRecentBits];

ScriptFunction* RecordedFunction(ScriptModel* model, const u8* node) {
  if (!model) return nullptr;
  RecentPair& recent = g_Recent[(reinterpret_cast<Keel::uptr>(node) >> 3) & ((1u << kRecentBits) - 1)];
  if (recent.node == node && recent.model == model) {
    const ScriptCallSiteBucket& bucket = model->callSites[recent.bucket];
    if (bucket.epoch == ScriptModel::BindingEpoch() && recent.index < bucket.count) {
      const CallPair& pair = static_cast<const CallPair*>(bucket.pairs)[recent.index];
      if (pair.node == node) return pair.function;
    }
  }
  const u32 index = static_cast<u32>(reinterpret_cast<Keel::uptr>(node) % ScriptModel::kCallSiteBuckets);
  const ScriptCallSiteBucket& bucket = BucketOf(model, node);
  const auto* pairs = static_cast<const CallPair*>(bucket.pairs);
  for (u32 i = 0; i < bucket.count; ++i)
    if (pairs[i].node == node) {
      recent = {node, model, index, i};
      return pairs[i].function;
    }
  return nullptr;
}

// ---- Signals ---------------------------------------------------------------------------------

// Fills the owner key and the occurrence of the signal's target; false when the target is
// not among its owner's modifiers (the occurrence is then their count of its type).
bool PlaceOnOwner(ScriptSignal* signal, Modifier* target) {
  u32 before = 0;
  s32 index = -1;
  if (target->flags & Modifier::kWorldLevel) {
    if (const World* world = static_cast<const World*>(target->owner)) {
      signal->objectKey = world->key;
      index = world->GetModifierIndex(target, &before);
    }
  } else if (const GameObject* object = target->OwnerObject()) {
    signal->objectKey = object->key;
    index = object->GetModifierIndex(target, &before);
  }
  signal->occurrence = before;
  return index >= 0;
}

// ---- Errors -----------------------------------------------------------------------------------

// Reports the node's call error once, drops the arguments pushed for the callee since its
// inprocstack and closes that level.
void FailCall(Site& site, const char* what) {
  if (!(site.Flags() & kSiteReported)) {
    ScriptVm::ReportError("script call of \"%.*s\" skipped: %s", static_cast<int>(site.NameLength()), site.Name(),
                          what);
    site.SetStamp(site.StampWord(), site.Flags() | kSiteReported);
  }
  ScriptVmContext& c = *ScriptVm::Context();
  if (c.frameIndex + 1 < ScriptVmContext::kFrameCount) {
    ScriptFrame& callee = c.frames[c.frameIndex + 1];
    if (callee.nesting > 0) {
      Stack::SetTops(callee.statementByteTop, callee.statementCount);
      ScriptVm::CloseStatementBase(callee);
    }
  }
}

}  // namespace kwcall
}  // namespace

// ---- ScriptCall -----------------------------------------------------------------------------

ScriptFunction* ScriptCall::LookupCallSite(ScriptModel* model, const u8* node) {
  if (!model) return nullptr;
  const ScriptCallSiteBucket& bucket = kwcall::BucketOf(model, node);
  const auto* pairs = static_cast<const kwcall::CallPair*>(bucket.pairs);
  for (u32 i = 0; i < bucket.count; ++i)
    if (pairs[i].node == node) return pairs[i].function;
  return nullptr;
}

ScriptFunction* ScriptCall::Find(Modifier* target, const char* name, u32 k1, u32 k2) {
  return name ? kwcall::FindByName(target, name, std::strlen(name), k1, k2) : nullptr;
}

u32 ScriptCall::BindByName(u8* node, u8* at, Modifier* target, ScriptSignal* signal, u32 k1, u32 k2, bool record) {
  kwcall::Site site{reinterpret_cast<u64*>(at)};
  ScriptModel* model = kwcall::ModelOf(target);
  if (!target) {
    site.SetCached(nullptr);
  } else if ((site.StampWord() & 0xFFFF0000u) != (kwcall::StampFor(site, model) & 0xFFFF0000u)) {
    site.SetStamp(kwcall::StampFor(site, model), site.Flags());
    site.SetCached(nullptr);
  }
  // A csignal site keeps no binding of its own between runs: a cached pointer could name a
  // function freed since, or one of another model whose address shares the stamp's bits.
  if (site.Cached() == kUnbound || signal) {
    ScriptFunction* f = kwcall::FindByName(target, site.Name(), site.NameLength(), k1, k2);
    site.SetCached(f);
    if (f && record && model) kwcall::RecordPair(model, node, f);
  }
  if (!signal) return 1;
  std::memset(static_cast<void*>(signal), 0, sizeof(*signal));
  ScriptFunction* f = site.Function();
  if (!f) return 1;
  signal->instance = target;
  signal->function = f;
  loa::Interface* service = loa::GetInterface();
  signal->tableKey = f->table && service ? service->KeyOf(f->table) : 0;
  if (!target || !kwcall::PlaceOnOwner(signal, target)) return 0;
  const size_t length = site.NameLength();
  const size_t kept = length < sizeof(signal->name) - 1 ? length : sizeof(signal->name) - 1;
  std::memcpy(signal->name, site.Name(), kept);
  signal->name[kept] = 0;
  signal->native = 0;
  return 1;
}

u8* ScriptCall::BindAndCall(u8* node, u8* at, bool record, u32 k1, u32 k2, u8* next) {
  kwcall::Site site{reinterpret_cast<u64*>(at)};
  ScriptVmContext& c = *ScriptVm::Context();
  // The usual target, the me instance by its plain reference, needs no decoding; the call
  // then saves and restores the me state here, in registers (read back at once after
  // SwitchMe's stores, it stalled every call), and the target word it found.
  const u32 targetWord = c.targetInstance;
  Modifier* const me = c.meInstance;
  const bool plainMe = me && Keel::FromRef32(targetWord) == me;
  Modifier* target = plainMe ? me : static_cast<Modifier*>(ScriptObjectRef::Resolve(targetWord, c.targetObject));
  ScrModifier* script = kwcall::AsScript(target);
  if (!script) {
    ScriptVm::SetTargetInstance(c.meInstance);
    c.targetObject = c.meObject;
    kwcall::FailCall(site, target ? "its target is no script instance" : "it has no target instance");
    return next;
  }
  ScriptModel* model = script->Model();
  TrackRunner::MeState saved;
  if (target == me) saved = {c.meObject, me, ScriptVm::Frame().instance};
  else TrackRunner::SwitchMe(&saved, target);
  site.SetStamp(kwcall::StampFor(site, model), site.Flags());
  site.SetCached(record ? kwcall::RecordedFunction(model, node) : nullptr);
  if (site.Cached() == kUnbound) BindByName(node, at, target, nullptr, k1, k2, record);
  ScriptFunction* f = site.Function();
  u8* result = nullptr;
  if (f) result = TrackRunner::RunInNewFrame(nullptr, f);
  if (plainMe) {
    // RestoreMe's stores, with the target word it would make again from the me instance.
    ScriptVmContext& after = *ScriptVm::Context();
    after.meObject = after.targetObject = saved.meObject;
    after.meInstance = saved.meInstance;
    after.targetInstance = targetWord;
    ScriptVm::Frame().instance = saved.frameInstance;
  } else {
    TrackRunner::RestoreMe(saved);
  }
  if (!f) {
    kwcall::FailCall(site, "no function of that name");
    return next;
  }
  if (target == saved.meInstance && kwcall::EndsCaller(result)) return result;
  return next;
}

ScriptFunction* ScriptCall::BindVCallOnMe(u8* node, u8** next) {
  const ScriptVmContext& c = *ScriptVm::Context();
  Modifier* const me = c.meInstance;
  if (!me || Keel::FromRef32(c.targetInstance) != me) return nullptr;
  ScrModifier* script = kwcall::AsScript(me);
  if (!script) return nullptr;
  ScriptModel* model = script->Model();
  kwcall::Site site{reinterpret_cast<u64*>(node)};
  site.SetStamp(kwcall::StampFor(site, model), site.Flags());
  site.SetCached(kwcall::RecordedFunction(model, node));
  if (site.Cached() == kUnbound) BindByName(node, node, me, nullptr, 0, 0, true);
  ScriptFunction* f = site.Function();
  *next = node + 8 * (3 + static_cast<Keel::uptr>(site.NameUnits()));
  return f;
}

ScriptTrack* ScriptCall::ResolveTrack(ScrModifier* instance, ScriptTrack* track, u32 modelKey) {
  if (!track || !(track->flags & ScriptTrack::kOverridable) || !instance) return track;
  ScriptModel* m = instance->Model();
  u32 depth = 0;
  if (modelKey != 0) {
    while (m && depth < ScriptModel::kMaxChain && m->key != modelKey) {
      m = m->Parent();
      ++depth;
    }
    if (!m || depth >= ScriptModel::kMaxChain) return track;
  }
  for (; m && depth < ScriptModel::kMaxChain; m = m->Parent(), ++depth)
    for (u32 i = 0; i < m->trackCount; ++i) {
      ScriptTrack* t = m->Track(i);
      if (t && std::strncmp(t->name, track->name, sizeof(t->name)) == 0) return t;
    }
  return track;
}

namespace {
namespace kwcall {

// ---- Call keywords --------------------------------------------------------------------------

inline u32 KeyAt(const u8* node, u32 unit) { return Stack::Read<u32>(node + 8 * unit); }
inline u8* After(u8* node, u32 fixed, const u8* site) {
  return node + 8 * (fixed + static_cast<Keel::uptr>(Site{reinterpret_cast<u64*>(const_cast<u8*>(site))}.NameUnits()));
}

u8* KwCall(u8* node) { return ScriptCall::BindAndCall(node, node, false, 0, 0, After(node, 3, node)); }
u8* KwVCall(u8* node) { return ScriptCall::BindAndCall(node, node, true, 0, 0, After(node, 3, node)); }
u8* KwMCall(u8* node) {
  return ScriptCall::BindAndCall(node, node + 8, true, KeyAt(node, 1), 0, After(node, 4, node + 8));
}
u8* KwMMCall(u8* node) {
  return ScriptCall::BindAndCall(node, node + 16, true, KeyAt(node, 1), KeyAt(node, 2), After(node, 5, node + 16));
}

// Builds the signal value of the named function on the target instance and pushes it.
u8* KwCSignal(u8* node) {
  Modifier* target = ScriptVm::TakeTargetInstance();
  ScriptSignal signal;
  ScriptCall::BindByName(node, node, target, &signal, 0, 0, false);
  Stack::PushValue(signal);
  return After(node, 3, node);
}

// ---- Procedure stack ------------------------------------------------------------------------

// Opens the callee's statement base at the current tops: the arguments go above it.
u8* KwInProcStack(u8* node) {
  ScriptFrame* callee = ScriptVm::NextFrame();
  if (!callee || !ScriptVm::OpenStatementBase(*callee)) return Status(kScriptStatusStop);
  return node + 8;
}

u8* KwOutProcStack(u8* node) {
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

// Where s bytes at local offset o of the running frame lie; null (fault) outside the buffer.
u8* LocalBytes(u32 offset, u32 size) {
  const u64 base = ScriptVm::Frame().localsBase;
  if (base + offset + size > ScriptStack::kLocalsCapacity) {
    ScriptVm::Fault("a parameter beyond the locals buffer");
    return nullptr;
  }
  return ScriptVm::Locals(ScriptVm::Frame()) + offset;
}

// A parameter by value: the argument's bytes into the local.
u8* KwPopProc(u8* node) {
  const u32 size = KeyAt(node, 1);
  const void* from = Stack::Pop(size);
  if (u8* to = LocalBytes(KeyAt(node, 2), size)) std::memmove(to, from, size);
  return node + 24;
}

// A parameter by reference: the argument's address into the local, its extent beside it (an
// array passed on keeps its bounds).
u8* KwPopPProc(u8* node) {
  const u32 extent = Stack::Extent(0);
  void* from = Stack::Pop(KeyAt(node, 1));
  if (u8* to = LocalBytes(KeyAt(node, 2), 4)) {
    const u32 ref = Keel::ToRef32(from);
    std::memcpy(to, &ref, 4);
    Stack::HoldExtent(to, ref, extent);
  }
  return node + 24;
}

// Returns a value of s bytes: its copy becomes the new top entry.
u8* KwReturnPP(u8* node) {
  const u32 size = KeyAt(node, 1);
  Stack::Push(Stack::Pop(size), size);
  return Status(kScriptStatusReturn);
}

// ---- Tracks as subroutines -------------------------------------------------------------------

u8* ExecTrack(u32 modelKey, u8* next) {
  auto* track = ScriptRecordAt<ScriptTrack>(Stack::PopWord());
  auto* instance = AsScript(ScriptVm::Frame().instance);
  u8* result = TrackRunner::RunInNewFrame(ScriptCall::ResolveTrack(instance, track, modelKey), nullptr);
  return EndsCaller(result) ? result : next;
}

u8* KwExecTrack(u8* node) { return ExecTrack(0, node + 8); }
u8* KwExecTrackSuper(u8* node) { return ExecTrack(KeyAt(node, 1), node + 16); }


constexpr ScriptKeyword::Evaluator kCallRows[] = {
    QEX_KW(2079, "exectrack", &KwExecTrack),
    QEX_KW(2081, "popproc", &KwPopProc),
    QEX_KW(2082, "call", &KwCall),
    QEX_KW(2083, "inprocstack", &KwInProcStack),
    QEX_KW(2084, "outprocstack", &KwOutProcStack),
    QEX_KW(2092, "poppproc", &KwPopPProc),
    QEX_KW(2097, "vcall", &KwVCall),
    QEX_KW(2098, "mcall", &KwMCall),
    QEX_KW(2813, "mmcall", &KwMMCall),
    QEX_KW(3118, "csignal", &KwCSignal),
    QEX_KW(3120, "returnpp", &KwReturnPP),
    QEX_KW(3155, "exectracksuper", &KwExecTrackSuper),
};


}  // namespace kwcall
}  // namespace

ScriptKeyword::Family ScriptKeyword::CallFamily() { return {kwcall::kCallRows, sizeof(kwcall::kCallRows) / sizeof(kwcall::kCallRows[0])}; }
