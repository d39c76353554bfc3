// The stack adapter template: every script library function is a pair of a native, which
// natively compiled scripts and engine code call directly, and a stack adapter, which the
// VM calls for a script node. ScriptAdapter<&Native, Options> builds the adapter from the
// native's signature:
//
//   native parameter            script argument (bytes on the stack)   passed as
//   f32                         float (4)                              the value
//   s64                         integer (4)                            sign-extended
//   s32, u32                    integer or raw word (4)                the value
//   u64                         64-bit value (8)                       the value
//   const char*, const char16_t*  string (4: Ref32 of the text)        the text
//   GameObject*, Modifier*      object reference (4)                   ScriptObjectRef::Resolve
//   mth::Curve*                 curve reference (4: Ref32 of the curve) the curve
//   T* / const T* (T a plain data type: vector, matrix, stock...; or an array's first
//                 element; or a by-reference argument)  (sizeof(T))   the popped address
//
// Results: void pushes nothing; f32, s64 (truncated to 32 bits), s32, u32 and u64 push the
// value; const char* and object pointers push their Ref32 word. With
// kScriptAdapterOutResult the native's last parameter is a pointer T* to its result (a
// vector, a matrix): the adapter passes a zeroed temporary and pushes its sizeof(T) bytes.
// Results are written at the byte-stack top after the arguments are popped, so they land
// where the arguments' bytes began (MTH_VecNorm's 4-byte length over its 12-byte vector).
//
// With kScriptAdapterTargetObject (or kScriptAdapterTargetInstance) the native's first
// parameter receives the target object (or target instance, decoded when it is an encoded
// reference), which is reset to the me object (or me instance) before the arguments are
// popped; the target instance's parameter may be any class derived from Modifier.
//
// An array passed by its first element reaches the native as that address alone; the native
// bounds what it reads or writes by ScriptArgumentExtents::Of(address, count bytes), the
// bytes the script's variables give that argument (ScriptStack's extents) while the adapter
// call runs; a direct call, by engine code or a natively compiled script, gets the count.
//
// A library registers its pair with ScriptRegisterFunction<&Native, Options>(entry, owner,
// "NAME"). Other parameter types get their own ScriptArg specialisation (an object type
// derived from GameObject or Modifier: derive from ScriptObjectArg<T, Base>).
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "keel/memory/ref32.h"

namespace mth {
struct Curve;
}

enum : u32 {
  kScriptAdapterTargetObject = 0x1,
  kScriptAdapterTargetInstance = 0x2,
  kScriptAdapterOutResult = 0x4,
  // With kScriptAdapterTargetObject: a null target object (a script's ultraobj of a null
  // reference) does not reach the native, which assumes an object; the arguments are popped and
  // the result is its none value (zero bytes).
  kScriptAdapterNullTargetNone = 0x8,
};

// ---- Arguments ------------------------------------------------------------------------

template <class T, class = void>
struct ScriptArg {
  static_assert(sizeof(T) == 0, "no script argument form for this native parameter type: specialise ScriptArg");
};

template <class T>
struct ScriptValueArg {
  static constexpr u32 kSize = sizeof(T);
  static T Read(void* address) { return ScriptStack::Read<T>(address); }
};

template <>
struct ScriptArg<f32> : ScriptValueArg<f32> {};
template <>
struct ScriptArg<s32> : ScriptValueArg<s32> {};
template <>
struct ScriptArg<u32> : ScriptValueArg<u32> {};
template <>
struct ScriptArg<u64> : ScriptValueArg<u64> {};
template <>
struct ScriptArg<s64> {
  static constexpr u32 kSize = 4;
  static s64 Read(void* address) { return ScriptStack::Read<s32>(address); }
};

template <class C>
struct ScriptTextArg {
  static constexpr u32 kSize = 4;
  static const C* Read(void* address) { return static_cast<const C*>(Keel::FromRef32(ScriptStack::Read<u32>(address))); }
};
template <>
struct ScriptArg<const char*> : ScriptTextArg<char> {};
template <>
struct ScriptArg<const char16_t*> : ScriptTextArg<char16_t> {};

// An object or modifier reference, resolved against the target object as it stands when
// the arguments are popped. A type derived from Modifier names it as its Base, e.g.
// template <> struct ScriptArg<ScrModifier*> : ScriptObjectArg<ScrModifier, Modifier> {};
template <class T, class Base = T>
struct ScriptObjectArg {
  static constexpr u32 kSize = 4;
  static T* Read(void* address) {
    const u32 value = ScriptStack::Read<u32>(address);
    ScriptVmContext* context = ScriptVm::Context();
    return static_cast<T*>(static_cast<Base*>(ScriptObjectRef::Resolve(value, context ? context->targetObject : nullptr)));
  }
};
template <>
struct ScriptArg<GameObject*> : ScriptObjectArg<GameObject> {};
template <>
struct ScriptArg<Modifier*> : ScriptObjectArg<Modifier> {};

// Modifier types checked by their type number (T::kType, Modifier::IsType): a reference, or
// a target instance, that resolves to a modifier of another type reads as null, so a script
// naming the wrong modifier reaches the native as a missing one. A library declares
// template <> struct ScriptCheckedModifier<ActModifier> : std::true_type {};
template <class T>
struct ScriptCheckedModifier : std::false_type {};

// (M is the Modifier the callers pass, deduced so that Modifier need be complete only where
// a checked type is used.)
template <class T, class M>
T* ScriptCheckModifier(M* modifier) {
  return modifier && modifier->IsType(T::kType) ? static_cast<T*>(modifier) : nullptr;
}

template <class T>
struct ScriptArg<T*, std::enable_if_t<ScriptCheckedModifier<T>::value>> {
  static constexpr u32 kSize = 4;
  static T* Read(void* address) { return ScriptCheckModifier<T>(ScriptObjectArg<Modifier>::Read(address)); }
};

// A keyed resource reference (a curve...): the 4-byte value is the Ref32 word of the
// resource the loader put in place of its key; 0 is null.
template <class T>
struct ScriptResourceArg {
  static constexpr u32 kSize = 4;
  static T* Read(void* address) { return static_cast<T*>(Keel::FromRef32(ScriptStack::Read<u32>(address))); }
};
template <>
struct ScriptArg<mth::Curve*> : ScriptResourceArg<mth::Curve> {};
template <>
struct ScriptArg<const mth::Curve*> : ScriptResourceArg<const mth::Curve> {};

// Storage passed by address: plain data values (vectors, matrices, stocks), arrays by
// their first element and by-reference arguments. Text and classes with virtual
// operations need a form of their own.
template <class T>
struct ScriptArg<T*, std::enable_if_t<std::is_trivially_copyable_v<std::remove_const_t<T>> &&
                                      std::is_standard_layout_v<std::remove_const_t<T>> &&
                                      !std::is_same_v<std::remove_const_t<T>, char> &&
                                      !std::is_same_v<std::remove_const_t<T>, char16_t> &&
                                      !std::is_void_v<T>>> {
  static constexpr u32 kSize = sizeof(T);
  static T* Read(void* address) { return static_cast<T*>(address); }
};

// The extents of the arguments of the innermost adapter call running, for its native.
class ScriptArgumentExtents {
 public:
  // The extent of the argument at address (an array's first element: the bytes from it to the
  // array's end; the least of them when several arguments lie there); otherwise when no
  // argument of the running adapter call lies there.
  static u32 Of(const void* address, u32 otherwise) {
    bool found = false;
    u32 least = 0xFFFFFFFFu;
    for (u32 i = 0; i < s_Count; ++i)
      if (s_Addresses[i] == address) {
        found = true;
        least = s_Extents[i] < least ? s_Extents[i] : least;
      }
    return found ? least : otherwise;
  }

  // The count bounded by the elements of T the script's array holds from array on (the whole
  // count for a direct call); 0 for a count of 0 or less.
  template <class T>
  static s64 Elements(const T* array, s64 count) {
    if (count <= 0) return 0;
    const s64 held = Of(array, 0xFFFFFFFFu) / sizeof(T);
    return count < held ? count : held;
  }

  // Publishes an adapter call's arguments for its native; the enclosing call's come back after.
  class Scope {
   public:
    Scope(void* const* addresses, const u32* extents, u32 count)
        : m_Addresses(s_Addresses), m_Extents(s_Extents), m_Count(s_Count) {
      s_Addresses = addresses;
      s_Extents = extents;
      s_Count = count;
    }
    ~Scope() {
      s_Addresses = m_Addresses;
      s_Extents = m_Extents;
      s_Count = m_Count;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    void* const* m_Addresses;
    const u32* m_Extents;
    u32 m_Count;
  };

 private:
  static inline void* const* s_Addresses = nullptr;
  static inline const u32* s_Extents = nullptr;
  static inline u32 s_Count = 0;
};

// ---- Results --------------------------------------------------------------------------

template <class R, class = void>
struct ScriptResult {
  static_assert(sizeof(R) == 0, "no script result form for this native result type: specialise ScriptResult");
};

template <class R>
struct ScriptValueResult {
  static constexpr u32 kSize = sizeof(R);
  static void Write(void* at, R value) { std::memcpy(at, &value, sizeof(R)); }
};
template <>
struct ScriptResult<f32> : ScriptValueResult<f32> {};
template <>
struct ScriptResult<s32> : ScriptValueResult<s32> {};
template <>
struct ScriptResult<u32> : ScriptValueResult<u32> {};
template <>
struct ScriptResult<u64> : ScriptValueResult<u64> {};
template <>
struct ScriptResult<s64> {
  static constexpr u32 kSize = 4;
  static void Write(void* at, s64 value) {
    const s32 v = static_cast<s32>(value);
    std::memcpy(at, &v, 4);
  }
};
// Pointers (texts, objects, modifiers) go back as their Ref32 word.
template <class T>
struct ScriptResult<T*> {
  static constexpr u32 kSize = 4;
  static void Write(void* at, T* value) {
    const u32 ref = Keel::ToRef32(value);
    std::memcpy(at, &ref, 4);
  }
};

// ---- The adapter ----------------------------------------------------------------------

namespace script_adapter {

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <auto Native, u32 Options>
struct Adapter {
  using Sig = Signature<decltype(Native)>;
  using Result = typename Sig::Result;
  using Args = typename Sig::Args;
  static constexpr bool kTarget = (Options & (kScriptAdapterTargetObject | kScriptAdapterTargetInstance)) != 0;
  static constexpr bool kOut = (Options & kScriptAdapterOutResult) != 0;
  static constexpr size_t kTotal = std::tuple_size_v<Args>;
  static constexpr size_t kFirst = kTarget ? 1 : 0;
  static_assert(kTotal >= kFirst + (kOut ? 1 : 0), "the options name parameters the native does not have");
  static constexpr size_t kCount = kTotal - kFirst - (kOut ? 1 : 0);

  template <size_t I>
  using Arg = std::tuple_element_t<kFirst + I, Args>;

  template <size_t... I>
  static constexpr u32 Bytes(std::index_sequence<I...>) {
    return (0u + ... + ScriptArg<Arg<I>>::kSize);
  }
  static constexpr u32 kBytes = Bytes(std::make_index_sequence<kCount>{});

  template <bool Out, class = void>
  struct OutOf {
    using Type = u8*;
  };
  template <class Unused>
  struct OutOf<true, Unused> {
    using Type = std::tuple_element_t<kTotal - 1, Args>;
  };
  // Looked up only with the option: a native without parameters has no last one.
  using OutPointer = typename OutOf<kOut>::Type;
  using OutValue = std::remove_pointer_t<OutPointer>;
  static_assert(!kOut || (std::is_pointer_v<OutPointer> && std::is_trivially_copyable_v<OutValue> &&
                          sizeof(OutValue) <= ScriptStack::kSinkSize),
                "the result parameter is a pointer to plain data");

  static auto Target() {
    if constexpr ((Options & kScriptAdapterTargetObject) != 0) {
      return ScriptVm::TakeTargetObject();
    } else {
      using T = std::tuple_element_t<0, Args>;
      if constexpr (ScriptCheckedModifier<std::remove_pointer_t<T>>::value)
        return ScriptCheckModifier<std::remove_pointer_t<T>>(ScriptVm::TakeTargetInstance());
      else
        return static_cast<T>(ScriptVm::TakeTargetInstance());
    }
  }

  template <class... Lead, size_t... I>
  static void Call(void** at, std::index_sequence<I...>, Lead... lead) {
    if constexpr (kOut) {
      OutValue out{};
      Native(lead..., ScriptArg<Arg<I>>::Read(at[I])..., &out);
      std::memcpy(ScriptStack::PushSlot(sizeof(OutValue)), &out, sizeof(OutValue));
    } else if constexpr (std::is_void_v<Result>) {
      Native(lead..., ScriptArg<Arg<I>>::Read(at[I])...);
    } else {
      Result r = Native(lead..., ScriptArg<Arg<I>>::Read(at[I])...);
      ScriptResult<Result>::Write(ScriptStack::PushSlot(ScriptResult<Result>::kSize), r);
    }
  }

  // The result's none value: zero bytes of its size (nothing for a void native).
  static void PushNone() {
    if constexpr (kOut) {
      std::memset(ScriptStack::PushSlot(sizeof(OutValue)), 0, sizeof(OutValue));
    } else if constexpr (!std::is_void_v<Result>) {
      std::memset(ScriptStack::PushSlot(ScriptResult<Result>::kSize), 0, ScriptResult<Result>::kSize);
    }
  }

  // On a stack underflow the native is not called (the VM's fault stops the run).
  static u8* Run(u8* node) {
    void* at[kCount + 1];
    u32 extents[kCount + 1];
    if constexpr (kTarget) {
      auto target = Target();
      if (ScriptStack::PopArguments(at, kCount, kBytes, extents)) {
        if constexpr ((Options & kScriptAdapterNullTargetNone) != 0) {
          if (!target) {
            PushNone();
            return node + 8;
          }
        }
        const ScriptArgumentExtents::Scope scope(at, extents, kCount);
        Call(at, std::make_index_sequence<kCount>{}, target);
      }
    } else {
      if (ScriptStack::PopArguments(at, kCount, kBytes, extents)) {
        const ScriptArgumentExtents::Scope scope(at, extents, kCount);
        Call(at, std::make_index_sequence<kCount>{});
      }
    }
    return node + 8;
  }
};

}  // namespace script_adapter

// The stack adapter of a native (see the table above); answers node + 8.
template <auto Native, u32 Options = 0>
u8* ScriptAdapter(u8* node) {
  return script_adapter::Adapter<Native, Options>::Run(node);
}

// The registry record of a library function's pair: id (entry << 16) | owner, kind 4.
template <auto Native, u32 Options = 0>
ScriptFunctionRecord ScriptFunctionPair(u32 entry, u32 owner, const char* name, u32 flags = 0) {
  return {&ScriptAdapter<Native, Options>, reinterpret_cast<ScriptNative>(Native), ScriptRegistry::MakeId(entry, owner),
          flags, kScriptKindFunction, name, 0};
}

// The engine's one empty native (engine/script/lib/debug), shared by the library functions
// that act only through their adapter, when interpreted.
void ScriptEmptyNative();

// The engine's one empty text, in arena storage: the string value a native answers for an
// empty text it has no storage of its own for (engine/script/lib/string).
const char* ScriptEmptyText();

// The record of such a function: the adapter built from Native, the empty routine as its
// registered native.
template <auto Native, u32 Options = 0>
ScriptFunctionRecord ScriptFunctionPairEmptyNative(u32 entry, u32 owner, const char* name, u32 flags = 0) {
  ScriptFunctionRecord record = ScriptFunctionPair<Native, Options>(entry, owner, name, flags);
  record.native = &ScriptEmptyNative;
  return record;
}

// A library's table of pairs as its table function answers it: the records, and their
// number written to count (when given).
template <u32 N>
const ScriptFunctionRecord* ScriptPairTable(const ScriptFunctionRecord (&pairs)[N], u32* count) {
  if (count) *count = N;
  return pairs;
}

// Registers a library function's pair; false when the registry cannot take it.
template <auto Native, u32 Options = 0>
bool ScriptRegisterFunction(u32 entry, u32 owner, const char* name, u32 flags = 0) {
  return ScriptRegistry::Register(ScriptFunctionPair<Native, Options>(entry, owner, name, flags));
}
