// The variable keywords: references to local, table and global variables and to their
// elements and fields, the redirections of the next global access, and the assignments.
// A reference is the variable's address pushed with its size reserved; an element of an
// array of byte size S and dimensions d0, d1, d2 has the size e = S / (d0 ...) and lies
// at e i, e (i d1 + j) or e ((i d1 + j) d2 + k), the indices popped last first.
//
// Every access is checked: a global access whose target is no script instance, a by-name
// global that no model declares, and an element or variable outside its storage report a
// script error and get a reference to a zeroed scratch area of the right size instead, so
// nothing outside the variable is read or written.
//
// An element's entry has the rest of its array from the element as its extent, and a field's
// the rest of its structure (ScriptStack): a native given an array by its first element
// bounds its writes by it. An array passed by reference keeps the extent its argument had
// beside the callee's slot (poppproc); without one its elements' extents are their own size.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/script/scriptfastpath.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptuniverse.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"
#include "engine/world/gameobject.h"

namespace {
namespace kwvar {

using Stack = ScriptStack;

constexpr u16 kByAddress = ScriptVarEntry::kFlagByAddress;
constexpr u16 kArrayByAddress = ScriptVarEntry::kFlagArrayByAddress;
constexpr u32 kExNotFound = 0x80000000u;  // EX cache: the missing name was reported in this epoch

inline u8* Status(u32 status) { return ScriptStatusResult(status); }
inline u32 Word(const u8* node, u32 unit) { return Stack::Read<u32>(node + 8 * unit); }
inline u64 Unit(const u8* node, u32 unit) { return Stack::Read<u64>(node + 8 * unit); }

// ---- References and their failures ------------------------------------------------------------

// Pushes a reference to a zeroed scratch area in place of a variable that cannot be reached;
// a variable larger than the scratch area stops the instance instead.
void PushScratch(u64 size) {
  void* scratch = size <= ScriptStack::kSinkSize ? Stack::Scratch(static_cast<u32>(size)) : nullptr;
  if (!scratch) {
    ScriptVm::Fault("an unreachable script variable larger than the scratch area");
    return;
  }
  Stack::PushAddress(scratch, static_cast<u32>(size));
}

// Pushes a reference to size bytes at base + offset when they lie inside the storage of
// capacity bytes; else reports what and pushes the scratch area.
[[gnu::noinline]] void PushOutside(u64 size, const char* what) {
  ScriptVm::ReportError("script variable outside its storage: %s", what);
  PushScratch(size);
}

inline void PushInside(u8* base, u64 capacity, u64 offset, u64 size, const char* what) {
  if (base && offset <= capacity && size <= capacity - offset) [[likely]] {
    Stack::PushAddress(base + offset, static_cast<u32>(size));
    return;
  }
  PushOutside(size, what);
}

// An element's size and byte position: n indices popped (the last on top), the shape from
// the whole size and the dimensions. False when the element does not lie within size bytes
// (or the shape is empty).
struct Element {
  u64 size;
  u64 position;
};
bool LocateElement(u64 total, const u64* dims, u32 n, Element* out) {
  s64 index[3] = {};
  for (u32 k = n; k-- > 0;) index[k] = Stack::PopInt();
  u64 product = 1;
  for (u32 k = 0; k < n; ++k)
    if (dims[k] == 0 || __builtin_mul_overflow(product, dims[k], &product)) return false;
  const u64 e = total / product;
  s64 linear = index[0];
  for (u32 k = 1; k < n; ++k) {
    s64 scaled;
    if (dims[k] > 0x7FFFFFFFu || __builtin_mul_overflow(linear, static_cast<s64>(dims[k]), &scaled) ||
        __builtin_add_overflow(scaled, index[k], &linear))
      return false;
  }
  out->size = e;
  if (e == 0 || linear < 0 || static_cast<u64>(linear) >= total / e) return false;
  out->position = e * static_cast<u64>(linear);
  return out->position + e <= total;
}

// Pushes the element of an array of total bytes at base (capacity bytes from base are
// addressable; null base: none); the indices are popped here. quiet: the failure was
// already reported.
void PushElement(u8* base, u64 capacity, u64 total, const u64* dims, u32 n, const char* what, bool quiet = false) {
  Element el{};
  if (!LocateElement(total, dims, n, &el) || !base || el.position + el.size > capacity) {
    if (!quiet) ScriptVm::ReportError("script array element outside its variable: %s", what);
    PushScratch(el.size ? el.size : 4);
    return;
  }
  Stack::PushAddress(base + el.position, static_cast<u32>(el.size));
  Stack::SetExtent(0, static_cast<u32>(std::min<u64>(std::min(total, capacity) - el.position, 0xFFFFFFFFu)));
}

// The top entry moved offset bytes into itself to a field at to: its extent what is left of
// it from there, at most bound.
void MoveTop(u8* to, u64 offset, u64 bound) {
  const u64 extent = Stack::Extent(0);
  Stack::Poke(0, to);
  Stack::SetExtent(0, static_cast<u32>(std::min(extent > offset ? extent - offset : 0, bound)));
}

inline ScrModifier* AsScript(Modifier* m) {
  return ScrModifier::AsScript(m);
}

// ---- Local variables --------------------------------------------------------------------------

struct Local {
  const ScriptVarEntry* entry;
  u8* slot;        // the slot in the locals buffer
  u64 room;        // bytes addressable from the slot
};

// The locals entry of the node's index for the running frame, or false (fault: a list
// naming an entry its record does not have).
bool FindLocal(const u8* node, Local* out) {
  const ScriptFrame& f = ScriptVm::Frame();
  const ScriptVarBlock* block = f.track ? f.track->locals : f.rule ? f.rule->locals : f.function ? f.function->locals : nullptr;
  const u32 index = Word(node, 1);
  if (!block || index >= block->entryCount) {
    ScriptVm::Fault("a local variable its record does not declare");
    return false;
  }
  const ScriptVarEntry& e = block->entries[index];
  const u64 base = f.localsBase;
  if (base + e.offset > ScriptStack::kLocalsCapacity) {
    ScriptVm::Fault("a local variable beyond the locals buffer");
    return false;
  }
  *out = {&e, ScriptVm::Locals(f) + e.offset, ScriptStack::kLocalsCapacity - base - e.offset};
  return true;
}

// The address a by-reference slot holds (null when it holds none).
u8* HeldAddress(const u8* slot) { return static_cast<u8*>(Keel::FromRef32(Stack::Read<u32>(slot))); }

// The local variable itself: through the held address with flag 0x2000.
u8* LocalTarget(const Local& l, u64* room) {
  if (l.entry->flags & kByAddress) {
    if (l.room < 4) return nullptr;
    *room = l.entry->size;
    return HeldAddress(l.slot);
  }
  *room = l.room;
  return l.slot;
}

u8* KwLocalVar(u8* node) {
  Local l;
  if (!FindLocal(node, &l)) return Status(kScriptStatusStop);
  u64 room = 0;
  u8* at = LocalTarget(l, &room);
  PushInside(at, room, 0, l.entry->size, "a local variable");
  return node + 16;
}

u64 DimsOf(const ScriptVarEntry& e, u32 k) { return e.counts[k]; }

template <u32 N>
u8* KwLocalVarA(u8* node) {
  Local l;
  if (!FindLocal(node, &l)) return Status(kScriptStatusStop);
  const ScriptVarEntry& e = *l.entry;
  if (N == 1 && (e.flags & kArrayByAddress)) {
    // The caller's array: only its start is known here, and the extent its argument had.
    const s32 i = Stack::PopInt();
    u8* base = l.room >= 4 ? HeldAddress(l.slot) : nullptr;
    if (!base || i < 0 || e.size == 0) {
      ScriptVm::ReportError("script array element outside its variable: a local array passed by reference");
      PushScratch(e.size ? e.size : 4);
    } else {
      const u64 offset = static_cast<u64>(e.size) * static_cast<u64>(i);
      Stack::PushAddress(base + offset, e.size);
      const u32 held = Stack::HeldExtent(l.slot, Stack::Read<u32>(l.slot), 0);
      if (held) Stack::SetExtent(0, offset < held ? static_cast<u32>(held - offset) : 0u);
    }
    return node + 16;
  }
  const u64 dims[3] = {DimsOf(e, 0), DimsOf(e, 1), DimsOf(e, 2)};
  PushElement(l.slot, l.room, e.size, dims, N, "a local array");
  return node + 16;
}

template <s32 Step>
u8* KwLocalVarStep(u8* node) {
  Local l;
  if (!FindLocal(node, &l)) return Status(kScriptStatusStop);
  u64 room = 0;
  u8* at = LocalTarget(l, &room);
  if (!at || room < 4) {
    ScriptVm::ReportError("script variable outside its storage: a local integer");
    return node + 16;
  }
  const u32 v = Stack::Read<u32>(at) + static_cast<u32>(Step);
  std::memcpy(at, &v, 4);
  return node + 16;
}

// ---- Table variables -----------------------------------------------------------------------

struct TableVar {
  const ScriptVarEntry* entry;
  u8* at;    // the variable in the running instance's (or the table's) buffer, or null
  u64 room;  // bytes addressable from at
};

bool FindTableVar(const u8* node, TableVar* out) {
  const ScriptFrame& f = ScriptVm::Frame();
  const ScriptFunctionTable* table = f.function ? f.function->table : nullptr;
  const ScriptVarBlock* block = table ? table->vars : nullptr;
  const u32 index = Word(node, 1);
  if (!block || index >= block->entryCount) {
    ScriptVm::Fault("a table variable its function's table does not declare");
    return false;
  }
  const ScriptVarEntry& e = block->entries[index];
  const s64 start = static_cast<s64>(e.offset) - (block->baseOffset < 0 ? 0 : block->baseOffset);
  u8* buffer = TrackRunner::TableVariables(f);
  if (!buffer || start < 0 || static_cast<u64>(start) > block->bufferSize) {
    *out = {&e, nullptr, 0};
  } else {
    *out = {&e, buffer + start, block->bufferSize - static_cast<u64>(start)};
  }
  return true;
}

u8* KwFctVar(u8* node) {
  TableVar t;
  if (!FindTableVar(node, &t)) return Status(kScriptStatusStop);
  PushInside(t.at, t.room, 0, t.entry->size, "a table variable");
  return node + 16;
}

template <u32 N>
u8* KwFctVarA(u8* node) {
  TableVar t;
  if (!FindTableVar(node, &t)) return Status(kScriptStatusStop);
  const u64 dims[3] = {DimsOf(*t.entry, 0), DimsOf(*t.entry, 1), DimsOf(*t.entry, 2)};
  PushElement(t.at, t.at ? t.room : 0, t.entry->size, dims, N, "a table array");
  return node + 16;
}

// ---- Global variables ------------------------------------------------------------------------

// The target instance, resolved and consumed (the target goes back to the me instance); null
// with the error reported when it is no script instance with variables.
[[gnu::noinline]] ScrModifier* NoGlobalTarget(const Modifier* m, const ScrModifier* s) {
  ScriptVm::ReportError("script global variable of %s", !m ? "no instance" : !s ? "a modifier that is no script instance"
                                                                             : "an instance without variables");
  return nullptr;
}

inline ScrModifier* TakeGlobalTarget() {
  Modifier* m = ScriptVm::TakeTargetInstance();
  ScrModifier* s = AsScript(m);
  if (!s || !s->globalCurrent) [[unlikely]]
    return NoGlobalTarget(m, s);
  return s;
}

void PushGlobal(ScrModifier* s, u64 offset, u64 size) {
  if (!s) {
    PushScratch(size);
    return;
  }
  PushInside(s->globalCurrent, s->GlobalSize(), offset, size, "a global variable");
}

void PushGlobalElement(ScrModifier* s, u64 offset, u64 total, const u64* dims, u32 n) {
  const bool inside = s && offset <= s->GlobalSize();
  PushElement(inside ? s->globalCurrent + offset : nullptr, inside ? s->GlobalSize() - offset : 0, total, dims, n,
              "a global array", !s);
}

[[gnu::noinline]] u8* GlobalVarOfAnyTarget(u8* node) {
  PushGlobal(TakeGlobalTarget(), Word(node, 1), Word(node, 2));
  return node + 24;
}

u8* KwGlobalVar(u8* node) {
  const u32 offset = Word(node, 1);
  const u32 size = Word(node, 2);
  ScrModifier* s = ScriptFastPath::MeGlobals();
  if (s && offset <= s->GlobalSize() && size <= s->GlobalSize() - offset &&
      Stack::TryPushAddress(s->globalCurrent + offset, size)) [[likely]]
    return node + 24;
  return GlobalVarOfAnyTarget(node);
}

template <u32 N>
u8* KwGlobalVarA(u8* node) {
  const u64 dims[3] = {Unit(node, 3), N > 1 ? Unit(node, 4) : 0, N > 2 ? Unit(node, 5) : 0};
  PushGlobalElement(TakeGlobalTarget(), Word(node, 1), Unit(node, 2), dims, N);
  return node + 8 * (3 + N);
}

// The entry a by-name node names on target: cached in the node's second unit (the entry's
// reference and the binding epoch, so that an entry of a model freed since is never used),
// else looked up by name without regard to case. Null with the error reported once per
// epoch when no model of the target declares the name.
const ScriptVarEntry* ExEntry(u8* node, ScrModifier* target) {
  u64& cache = *reinterpret_cast<u64*>(node + 8);
  const u32 epoch = ScriptModel::BindingEpoch();
  const u32 ref = static_cast<u32>(cache);
  const u32 stamp = static_cast<u32>(cache >> 32);
  if (ref != 0xFFFFFFFFu && ref != 0 && stamp == epoch) return static_cast<const ScriptVarEntry*>(Keel::FromRef32(ref));
  const u32 units = Word(node, 2);
  const char* name = reinterpret_cast<const char*>(node + 24);
  const bool terminated = strnlen(name, 8 * static_cast<size_t>(units)) < 8 * static_cast<size_t>(units);
  const ScriptVarEntry* entry = terminated ? ScriptModel::FindVariable(target, name) : nullptr;
  if (entry) {
    cache = static_cast<u64>(epoch) << 32 | Keel::ToRef32(entry);
    return entry;
  }
  if (!(ref == 0xFFFFFFFFu && stamp == (epoch | kExNotFound))) {
    ScriptVm::ReportError("script global variable \"%.*s\" is declared by no model of its instance",
                          terminated ? static_cast<int>(std::strlen(name)) : 0, name);
    cache = static_cast<u64>(epoch | kExNotFound) << 32 | 0xFFFFFFFFu;
  }
  return nullptr;
}

template <u32 N>
u8* KwGlobalVarEX(u8* node) {
  ScrModifier* s = TakeGlobalTarget();
  const ScriptVarEntry* e = s ? ExEntry(node, s) : nullptr;
  u8* next = node + 8 * (3 + static_cast<u64>(Word(node, 2)));
  if (N == 0) {
    if (e) PushGlobal(s, e->offset, e->size);
    else PushScratch(4);
    return next;
  }
  const u64 dims[3] = {e ? e->counts[0] : 1, e ? e->counts[1] : 1, e ? e->counts[2] : 1};
  if (e) PushGlobalElement(s, e->offset, e->size, dims, N);
  else PushElement(nullptr, 0, 4, dims, N, "a global array", true);
  return next;
}

// ---- Fields -----------------------------------------------------------------------------------

u8* KwField(u8* node) {
  u8* top = static_cast<u8*>(Stack::Peek(0));
  if (!top) {
    ScriptVm::Fault("a field of an empty script stack");
    return Status(kScriptStatusStop);
  }
  MoveTop(top + Word(node, 1), Word(node, 1), ~0ull);
  return node + 16;
}

template <u32 N>
u8* KwFieldA(u8* node) {
  const u64 dims[3] = {Unit(node, 3), N > 1 ? Unit(node, 4) : 0, N > 2 ? Unit(node, 5) : 0};
  Element el{};
  const bool inside = LocateElement(Unit(node, 2), dims, N, &el);
  u8* top = static_cast<u8*>(Stack::Peek(0));
  if (!top) {
    ScriptVm::Fault("a field of an empty script stack");
    return Status(kScriptStatusStop);
  }
  if (inside) {
    // Within the structure's rest, and within the field's array.
    const u64 offset = static_cast<u64>(Word(node, 1)) + el.position;
    MoveTop(top + offset, offset, Unit(node, 2) - el.position);
  } else {
    ScriptVm::ReportError("script array element outside its field");
    const u64 size = el.size ? el.size : 4;
    void* scratch = size <= ScriptStack::kSinkSize ? Stack::Scratch(static_cast<u32>(size)) : nullptr;
    if (!scratch) {
      ScriptVm::Fault("an unreachable script field larger than the scratch area");
      return Status(kScriptStatusStop);
    }
    Stack::Poke(0, scratch);
    Stack::SetExtent(0, static_cast<u32>(size));
  }
  return node + 8 * (3 + N);
}

// ---- Redirections -----------------------------------------------------------------------------

ScriptVmContext& Vm() { return *ScriptVm::Context(); }

u8* KwUltraMdf(u8* node) {
  ScriptVm::SetTargetInstance(static_cast<Modifier*>(Stack::PopObjectRef()));
  return node + 8;
}

u8* KwUltraObj(u8* node) {
  Vm().targetObject = static_cast<GameObject*>(Keel::FromRef32(Stack::PopWord()));
  return node + 8;
}

template <u32 Occurrence>
u8* KwUltras(u8* node) {
  auto* object = static_cast<GameObject*>(Keel::FromRef32(Stack::PopWord()));
  Modifier* instance = object ? object->GetModifier(ScrModifier::kScriptType, Occurrence) : nullptr;
  Vm().targetObject = object;
  ScriptVm::SetTargetInstance(instance);
  const u64 cached = reinterpret_cast<Keel::uptr>(instance);
  std::memcpy(node + 8, &cached, 8);
  return node + 16;
}

u8* KwUltraUniv(u8* node) {
  ScriptVm::SetTargetInstance(ScriptUniverse::Instance());
  return node + 8;
}

// The 4-byte value at offset o of the target's globals (the target consumed); 0 with the
// error reported when it cannot be read.
u32 GlobalWord(const u8* node) {
  ScrModifier* s = TakeGlobalTarget();
  const u64 offset = Word(node, 1);
  if (!s) return 0;
  if (offset + 4 > s->GlobalSize()) {
    ScriptVm::ReportError("script variable outside its storage: a redirecting global");
    return 0;
  }
  return Stack::Read<u32>(s->globalCurrent + offset);
}

// An encoded reference stays as it is: it is resolved by the access that uses it.
u8* KwUltraMdfGlobal(u8* node) {
  Vm().targetInstance = GlobalWord(node);
  return node + 24;
}

u8* KwUltraObjGlobal(u8* node) {
  const u32 word = GlobalWord(node);
  Vm().targetObject = ScriptObjectRef::IsEncoded(word) ? nullptr : static_cast<GameObject*>(Keel::FromRef32(word));
  return node + 24;
}

// The 4-byte value of the node's local (through the held address with flag 0x2000).
bool LocalWord(const u8* node, u32* out) {
  Local l;
  if (!FindLocal(node, &l)) return false;
  u64 room = 0;
  const u8* at = LocalTarget(l, &room);
  if (!at || room < 4) {
    ScriptVm::ReportError("script variable outside its storage: a redirecting local");
    *out = 0;
    return true;
  }
  *out = Stack::Read<u32>(at);
  return true;
}

u8* KwUltraMdfLocal(u8* node) {
  u32 word = 0;
  if (!LocalWord(node, &word)) return Status(kScriptStatusStop);
  Vm().targetInstance = word;
  return node + 16;
}

u8* KwUltraObjLocal(u8* node) {
  u32 word = 0;
  if (!LocalWord(node, &word)) return Status(kScriptStatusStop);
  Vm().targetObject = ScriptObjectRef::IsEncoded(word) ? nullptr : static_cast<GameObject*>(Keel::FromRef32(word));
  return node + 16;
}

// ---- Assignments ------------------------------------------------------------------------------

// The address an assignment stores through: the top entry once the value is popped.
inline void* Destination() {
  void* at = Stack::Peek(0);
  if (!at) [[unlikely]]
    ScriptVm::Fault("an assignment without a variable on the script stack");
  return at;
}

// Pops a value of size bytes and stores it through the entry below; statement reset.
u8* Assign(u32 size, u8* next) {
  const void* value = Stack::Pop(size);
  void* to = Destination();
  if (!to) return Status(kScriptStatusStop);
  std::memmove(to, value, size);
  ScriptVm::ResetToStatementBase();
  return next;
}

u8* KwAffect4(u8* node) { return Assign(4, node + 8); }
u8* KwAffectX(u8* node) { return Assign(Word(node, 1), node + 16); }
u8* KwVecAffect(u8* node) { return Assign(12, node + 8); }

u8* KwM44Affect(u8* node) {
  mth::Matrix44 m;
  Stack::PopMatrix(&m);
  void* to = Destination();
  if (!to) return Status(kScriptStatusStop);
  std::memcpy(to, &m, sizeof(m));
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

u8* KwAffect44(u8* node) {
  void* to = Destination();
  if (!to) return Status(kScriptStatusStop);
  std::memcpy(to, node + 8, 4);
  ScriptVm::ResetToStatementBase();
  return node + 16;
}

// The top entry becomes its own address as a 4-byte value (its reservation counted as 4).
u8* KwMakeAddress(u8* node) {
  void* at = Stack::Pop(4);
  Stack::PushWord(Keel::ToRef32(at));
  return node + 8;
}


constexpr ScriptKeyword::Evaluator kVariableRows[] = {
    QEX_KW(2060, "ultraobj", &KwUltraObj),
    QEX_KW(2061, "ultramdf", &KwUltraMdf),
    QEX_KW(2062, "ultramdf", &KwUltraMdf),
    QEX_KW(2063, "ultrauniv", &KwUltraUniv),
    QEX_KW(2064, "ultras", &KwUltras<0>),
    QEX_KW(2065, "ultras", &KwUltras<0>),
    QEX_KW(2088, "field", &KwField),
    QEX_KW(2089, "field_a1", &KwFieldA<1>),
    QEX_KW(2090, "field_a2", &KwFieldA<2>),
    QEX_KW(2091, "field_a3", &KwFieldA<3>),
    QEX_KW(2550, "affect4", &KwAffect4),
    QEX_KW(2551, "affectX", &KwAffectX),
    QEX_KW(2808, "vecaffect", &KwVecAffect),
    QEX_KW(3002, "localvar", &KwLocalVar),
    QEX_KW(3003, "localvar_a1", &KwLocalVarA<1>),
    QEX_KW(3004, "localvar_a2", &KwLocalVarA<2>),
    QEX_KW(3005, "localvar_a3", &KwLocalVarA<3>),
    QEX_KW(3052, "fctvar", &KwFctVar),
    QEX_KW(3053, "fctvar_a1", &KwFctVarA<1>),
    QEX_KW(3054, "fctvar_a2", &KwFctVarA<2>),
    QEX_KW(3055, "fctvar_a3", &KwFctVarA<3>),
    QEX_KW(3102, "globalvar", &KwGlobalVar),
    QEX_KW(3103, "globalvar_a1", &KwGlobalVarA<1>),
    QEX_KW(3104, "globalvar_a2", &KwGlobalVarA<2>),
    QEX_KW(3105, "globalvar_a3", &KwGlobalVarA<3>),
    QEX_KW(3112, "globalvarEX", &KwGlobalVarEX<0>),
    QEX_KW(3113, "globalvar_a1EX", &KwGlobalVarEX<1>),
    QEX_KW(3114, "globalvar_a2EX", &KwGlobalVarEX<2>),
    QEX_KW(3115, "globalvar_a3EX", &KwGlobalVarEX<3>),
    QEX_KW(3119, "m44affect", &KwM44Affect),
    QEX_KW(3123, "affect44", &KwAffect44),
    QEX_KW(3148, "localvar_intincaffect", &KwLocalVarStep<1>),
    QEX_KW(3149, "localvar_intdecaffect", &KwLocalVarStep<-1>),
    QEX_KW(3150, "ultramdflocal", &KwUltraMdfLocal),
    QEX_KW(3151, "ultramdfglobal", &KwUltraMdfGlobal),
    QEX_KW(3152, "ultraobjlocal", &KwUltraObjLocal),
    QEX_KW(3153, "ultraobjglobal", &KwUltraObjGlobal),
    QEX_KW(3160, "ultras1", &KwUltras<1>),
    QEX_KW(3161, "ultras2", &KwUltras<2>),
    QEX_KW(3162, "ultras3", &KwUltras<3>),
    QEX_KW(3249, "makeaddress", &KwMakeAddress),
};


}  // namespace kwvar
}  // namespace

ScriptKeyword::Family ScriptKeyword::VariableFamily() {
  return {kwvar::kVariableRows, sizeof(kwvar::kVariableRows) / sizeof(kwvar::kVariableRows[0])};
}

ScriptEvaluator ScriptKeyword::FieldEvaluator() { return &kwvar::KwField; }
