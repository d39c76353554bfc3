// The dynamic array keywords and the pointer keywords. An array operand is a reference to a
// 20-byte ScriptDynArray; the element size es is the operand unit of the keywords that need
// it. Arrays grow by a fixed number of elements (the growth step, 100 when 0) through the
// engine allocator's reallocation; removal moves the last element into the hole.
//
// Every access is checked: an index outside the array, removal from an empty array, a
// capacity beyond 32 bits, an element size of 0 and a failed reallocation report a script
// error and leave the array as it was (a read outside gets a zeroed scratch element). An
// element that lies inside the array's own data is found again after the data moves.
//
// The pointer keywords read, write and step through memory given as a 4-byte address value
// (a Ref32 word from makeaddress or a library function): 32-bit, 16-bit and float elements.
#include <cstdlib>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/script/scriptdynarray.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"

namespace {
namespace kwdyn {

using Stack = ScriptStack;

inline u8* Status(u32 status) { return ScriptStatusResult(status); }
inline u32 ElementSize(const u8* node) { return Stack::Read<u32>(node + 8); }

// The array an entry refers to; the 20 bytes are read and written in place.
inline ScriptDynArray* PopArray() { return static_cast<ScriptDynArray*>(Stack::Pop(sizeof(ScriptDynArray))); }

// The array of the top entry, left on the stack; null (fault raised) on an empty stack.
inline ScriptDynArray* TopArray() {
  void* top = Stack::Peek(0);
  if (!top) [[unlikely]]
    ScriptVm::Fault("a dynamic array keyword without an array on the script stack");
  return static_cast<ScriptDynArray*>(top);
}

constexpr u32 kDefaultStep = 100;

inline u8* Data(const ScriptDynArray& a) { return static_cast<u8*>(Keel::FromRef32(a.data)); }
inline u32 Step(const ScriptDynArray& a) { return a.growthStep ? a.growthStep : kDefaultStep; }

// Reallocates the data to bytes; false (reported, the array unchanged) when the allocator
// refuses. An element inside the old data is moved along with it.
bool Reallocate(ScriptDynArray& a, u64 bytes, const u8** element) {
  if (bytes > 0xFFFFFFFFu) {
    ScriptVm::ReportError("script dynamic array: a capacity of %llu bytes passes 32 bits",
                          static_cast<unsigned long long>(bytes));
    return false;
  }
  u8* old = Data(a);
  u8* grown = static_cast<u8*>(mem::AllocatorRealloc(old, static_cast<u32>(bytes), 16));
  if (!grown && bytes) {
    ScriptVm::ReportError("script dynamic array: no memory for %llu bytes", static_cast<unsigned long long>(bytes));
    return false;
  }
  if (old && *element >= old && *element < old + a.capacity) *element = grown + (*element - old);
  a.data = Keel::ToRef32(grown);
  a.capacity = static_cast<u32>(bytes);
  return true;
}

// Makes room for one more element when the array is full.
bool Grow(ScriptDynArray& a, u32 es, const u8** element) {
  if (a.capacity / es != a.count) return true;
  return Reallocate(a, a.capacity + static_cast<u64>(es) * Step(a), element);
}

// A node's element size fits the array: not 0, and the count's elements of that size lie
// inside the allocated bytes (an array used with another element size would not). Else
// reported.
bool Fits(const ScriptDynArray& a, u32 es, const char* keyword) {
  if (es == 0) {
    ScriptVm::ReportError("script %s with an element size of 0", keyword);
    return false;
  }
  if (static_cast<u64>(es) * a.count > a.capacity || (a.count && !a.data)) {
    ScriptVm::ReportError("script %s: %u elements of %u bytes do not fit the array's %u bytes", keyword, a.count, es,
                          a.capacity);
    return false;
  }
  return true;
}

// True once a pop has underflowed: the popped addresses are the VM's scratch sink, so
// nothing is read or written through them and the run stops.
inline bool Underflowed() { return ScriptVm::Faulted(); }

u8* Done(u8* next) {
  ScriptVm::ResetToStatementBase();
  return next;
}

// ---- Dynamic arrays -----------------------------------------------------------------------

u8* KwDynArrayAdd(u8* node) {
  const u32 es = ElementSize(node);
  const u8* element = static_cast<const u8*>(Stack::Pop(es));
  ScriptDynArray* a = PopArray();
  if (Underflowed()) return Status(kScriptStatusStop);
  if (Fits(*a, es, "dynarray_add") && Grow(*a, es, &element)) {
    std::memmove(Data(*a) + static_cast<u64>(es) * a->count, element, es);
    ++a->count;
  }
  return Done(node + 16);
}

u8* KwDynArrayInsAt(u8* node) {
  const u32 es = ElementSize(node);
  const u8* element = static_cast<const u8*>(Stack::Pop(es));
  const u32 k = Stack::PopWord();
  ScriptDynArray* a = PopArray();
  if (Underflowed()) return Status(kScriptStatusStop);
  if (!Fits(*a, es, "dynarray_insat")) return Done(node + 16);
  if (k > a->count) {
    ScriptVm::ReportError("script dynarray_insat at %u in an array of %u elements", k, a->count);
    return Done(node + 16);
  }
  if (!Grow(*a, es, &element)) return Done(node + 16);
  u8* at = Data(*a) + static_cast<u64>(es) * k;
  const u64 tail = static_cast<u64>(es) * (a->count - k);
  std::memmove(at + es, at, tail);
  // An element from the moved tail now lies one place further up.
  if (element >= at && element < at + tail) element += es;
  std::memmove(at, element, es);
  ++a->count;
  return Done(node + 16);
}

u8* KwDynArraySetAt(u8* node) {
  const u32 es = ElementSize(node);
  const u8* element = static_cast<const u8*>(Stack::Pop(es));
  const u32 k = Stack::PopWord();
  ScriptDynArray* a = PopArray();
  if (Underflowed()) return Status(kScriptStatusStop);
  if (!Fits(*a, es, "dynarray_setat")) return Done(node + 16);
  if (k < a->count) {
    std::memmove(Data(*a) + static_cast<u64>(es) * k, element, es);
    return Done(node + 16);
  }
  if (static_cast<s32>(k) < 0) {
    ScriptVm::ReportError("script dynarray_setat at the negative index %d", static_cast<s32>(k));
    return Done(node + 16);
  }
  if (!Reallocate(*a, static_cast<u64>(es) * (static_cast<u64>(k) + 1 + Step(*a)), &element))
    return Done(node + 16);
  // Every new place up to k receives the element.
  u8* data = Data(*a);
  for (u32 i = a->count; i <= k; ++i) std::memmove(data + static_cast<u64>(es) * i, element, es);
  a->count = k + 1;
  return Done(node + 16);
}

u8* KwDynArrayRemoveAt(u8* node) {
  const u32 es = ElementSize(node);
  const u32 k = Stack::PopWord();
  ScriptDynArray* a = PopArray();
  if (Underflowed()) return Status(kScriptStatusStop);
  if (!Fits(*a, es, "dynarray_removeat")) return Done(node + 16);
  if (k >= a->count) {
    ScriptVm::ReportError("script dynarray_removeat at %u in an array of %u elements", k, a->count);
    return Done(node + 16);
  }
  u8* data = Data(*a);
  --a->count;
  std::memmove(data + static_cast<u64>(es) * k, data + static_cast<u64>(es) * a->count, es);
  return Done(node + 16);
}

u8* KwDynArrayGetAt(u8* node) {
  const u32 es = ElementSize(node);
  const u32 k = Stack::PopWord();
  ScriptDynArray* a = PopArray();
  if (Underflowed()) return Status(kScriptStatusStop);
  const bool fits = Fits(*a, es, "dynarray_getat");
  if (fits && k < a->count) {
    Stack::PushAddress(Data(*a) + static_cast<u64>(es) * k, es);
    // The extent: the elements from k on (a native given the element bounds its writes by it).
    const u64 rest = static_cast<u64>(es) * (a->count - k);
    Stack::SetExtent(0, rest < 0xFFFFFFFFu ? static_cast<u32>(rest) : 0xFFFFFFFFu);
    return node + 16;
  }
  if (fits)
    ScriptVm::ReportError("script dynarray_getat at %u in an array of %u elements", k, a->count);
  void* scratch = Stack::Scratch(es);
  if (!scratch) {
    ScriptVm::Fault("a dynamic array element larger than the scratch area");
    return Status(kScriptStatusStop);
  }
  Stack::PushAddress(scratch, es);
  return node + 16;
}

u8* KwDynArrayGetNum(u8* node) {
  const ScriptDynArray* a = PopArray();
  Stack::PushWord(a->count);
  return node + 8;
}

u8* KwDynArrayClear(u8* node) {
  ScriptDynArray* a = TopArray();
  if (!a) return Status(kScriptStatusStop);
  a->count = 0;
  return node + 8;
}

u8* KwDynArrayFree(u8* node) {
  ScriptDynArray* a = TopArray();
  if (!a) return Status(kScriptStatusStop);
  if (u8* data = Data(*a)) mem::AllocatorFree(data);
  a->data = 0;
  a->capacity = 0;
  a->count = 0;
  return node + 8;
}

u8* KwDynArraySort(u8* node) {
  const u32 es = ElementSize(node);
  const s32 mode = Stack::PopInt();
  // A signal computed for the call lies above the byte top once popped, where the
  // comparison calls push their own values: the sort keeps a copy.
  ScriptSignal signal;
  std::memcpy(&signal, Stack::Pop(ScriptValueTypes::kSignalSize), sizeof(signal));
  ScriptDynArray* a = PopArray();
  if (Underflowed()) return Status(kScriptStatusStop);
  if (Fits(*a, es, "dynarray_sort")) ScriptDynArraySort::Sort(Data(*a), a->count, es, &signal, mode);
  return Done(node + 16);
}

// ---- Pointers -------------------------------------------------------------------------------

// The address p + scale i of a popped address value p and index i; null (reported) for a
// null address value.
template <u32 kScale>
void* PopPointer(const char* keyword) {
  const u32 i = Stack::PopWord();
  const u32 p = Stack::PopWord();
  if (p == 0) [[unlikely]] {
    ScriptVm::ReportError("script %s through a null address", keyword);
    return nullptr;
  }
  return Keel::FromRef32(p + kScale * i);
}

template <u32 kScale>
u8* KwPointerAdd(u8* node) {
  const u32 i = Stack::PopWord();
  const u32 p = Stack::PopWord();
  Stack::PushWord(p + kScale * i);
  return node + 8;
}

u8* KwPintGet(u8* node) {
  const void* at = PopPointer<4>("pint_get");
  Stack::PushWord(at ? Stack::Read<u32>(at) : 0);
  return node + 8;
}

u8* KwPint16Get(u8* node) {
  const void* at = PopPointer<2>("pint16_get");
  Stack::PushInt(at ? Stack::Read<s16>(at) : 0);
  return node + 8;
}

u8* KwPintSet(u8* node) {
  const u32 v = Stack::PopWord();
  if (void* at = PopPointer<4>("pint_set")) std::memcpy(at, &v, 4);
  return Done(node + 8);
}

u8* KwPint16Set(u8* node) {
  const u16 v = static_cast<u16>(Stack::PopWord());
  if (void* at = PopPointer<2>("pint16_set")) std::memcpy(at, &v, 2);
  return Done(node + 8);
}


// Rows without an evaluator share the one of the row with the same record name
// (ScriptKeyword::Register resolves them).
constexpr ScriptKeyword::Evaluator kDynArrayRows[] = {
    QEX_KW(3168, "dynarray_clear", &KwDynArrayClear),
    QEX_KW(3169, "dynarray_free", &KwDynArrayFree),
    QEX_KW(3170, "dynarray_add", &KwDynArrayAdd),
    QEX_KW(3171, "dynarray_getnum", &KwDynArrayGetNum),
    QEX_KW(3172, "dynarray_getat", &KwDynArrayGetAt),
    QEX_KW(3173, "affect4", nullptr),  // the growth step is the array's first word
    QEX_KW(3174, "dynarray_removeat", &KwDynArrayRemoveAt),
    QEX_KW(3175, "dynarray_setat", &KwDynArraySetAt),
    QEX_KW(3176, "dynarray_insat", &KwDynArrayInsAt),
    QEX_KW(3177, "dynarray_sort", &KwDynArraySort),
    QEX_KW(3250, "pint_set", &KwPintSet),
    QEX_KW(3251, "pint_get", &KwPintGet),
    QEX_KW(3252, "pint_add", &KwPointerAdd<4>),
    QEX_KW(3260, "pfloat_set", &KwPintSet),
    QEX_KW(3261, "pint_get", &KwPintGet),
    QEX_KW(3262, "pint_add", &KwPointerAdd<4>),
    QEX_KW(3263, "pint16_set", &KwPint16Set),
    QEX_KW(3264, "pint16_get", &KwPint16Get),
    QEX_KW(3265, "pint16_add", &KwPointerAdd<2>),
};


}  // namespace kwdyn
}  // namespace

ScriptKeyword::Family ScriptKeyword::DynArrayFamily() {
  return {kwdyn::kDynArrayRows, sizeof(kwdyn::kDynArrayRows) / sizeof(kwdyn::kDynArrayRows[0])};
}

// ---- Sorting ----------------------------------------------------------------------------------

s32 ScriptDynArraySort::Compare(const void* a, const void* b) {
  if (!s_Signal || ScriptVm::Faulted()) return 0;
  // The compare function takes its stock by reference: it lives in the engine arena.
  ScriptScratchStock scratch;
  if (!scratch.Get()) return 0;
  ScriptStock& stock = *scratch.Get();
  const u32 n = s_ElementSize < 4 ? s_ElementSize : 4;
  for (u32 slot : {0u, 5u, 10u, 15u}) std::memcpy(&stock.words[slot], a, n);
  for (u32 slot : {1u, 6u, 11u, 16u}) std::memcpy(&stock.words[slot], b, n);
  if (!ScriptVm::OpenCallBase()) return 0;
  const u32 byteTop = ScriptStack::ByteTop();
  const u32 count = ScriptStack::Count();
  ScriptStack::PushAddress(&stock, ScriptValueTypes::kStockSize);
  const u8* r = TrackRunner::CallFunction(s_Signal, &stock, nullptr);
  // The function's result is the first word of the entry on top: the value it returned, or
  // the stock itself when it left its argument in place.
  s32 result = 0;
  if (!ScriptIsStatus(r) || (ScriptStatusOf(r) != kScriptStatusStop && ScriptStatusOf(r) != kScriptStatusEndTrack)) {
    const void* top = ScriptStack::Count() > count ? ScriptStack::Peek(0) : &stock;
    result = ScriptStack::Read<s32>(top);
  }
  ScriptStack::SetTops(byteTop, count);
  return result;
}

int ScriptDynArraySort::QsortCompare(const void* a, const void* b) {
  const s32 r = Compare(a, b);
  return r > 0 ? 1 : r < 0 ? -1 : 0;
}

void ScriptDynArraySort::Sort(u8* data, u32 count, u32 size, ScriptSignal* signal, s32 mode) {
  if (count < 2 || !data || size == 0) return;
  ScriptSignal* const outerSignal = s_Signal;
  const u32 outerSize = s_ElementSize;
  s_Signal = signal;
  s_ElementSize = size;
  if (mode == 0) {
    std::qsort(data, count, size, &QsortCompare);
  } else {
    // A consistent comparison is sorted after count passes; an inconsistent one (a function
    // that always answers above 0) must not keep the sort going forever.
    bool swapped = true;
    for (u32 pass = 0; swapped && pass < count; ++pass) {
      swapped = false;
      for (u32 m = 0; m + 1 < count; ++m) {
        u8* x = data + static_cast<u64>(size) * m;
        u8* y = x + size;
        if (Compare(x, y) <= 0) continue;
        for (u32 i = 0; i < size; ++i) {
          const u8 t = x[i];
          x[i] = y[i];
          y[i] = t;
        }
        swapped = true;
      }
    }
  }
  s_Signal = outerSignal;
  s_ElementSize = outerSize;
}
