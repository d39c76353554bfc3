// The script VM's two process-wide argument stacks and the script object reference.
//
// Every value-type evaluator, keyword evaluator and library stack adapter passes its
// arguments and results through ScriptStack, by one contract:
//  1. Pop a value of n bytes: the pointer count goes down by one, the byte top by n, and
//     the value is read through the popped address. Arguments are popped last first.
//  2. Push a result of n bytes: write it at byte-stack base + byte top, push that
//     address, add n to the byte top. An adapter thus writes its result over the bytes
//     of the arguments it has just popped.
//  3. A by-reference argument is popped the same way; the popped address is the caller's
//     variable, read and written in place; nothing is pushed for it.
//  4. A stack adapter answers node + 8.
//  5. A function acting on an object or a modifier reads the target object (or target
//     instance) from the VM context and resets it to the me object (or me instance)
//     before popping (ScriptVm::TakeTargetObject / TakeTargetInstance).
// An entry's address may point into the byte stack, into a literal inside a node, or at
// a variable; the byte top is raised by the value's size whichever it is, so it always
// equals the sum of the sizes of the entries above the statement base.
//
// Extents: beside its address every entry keeps the bytes addressable from it as the script's
// variables go, so that a native given an array by its first element can bound its writes:
// the entry's size when pushed, the rest of its array for an array element (SetExtent),
// the rest of the structure for a field. A native reads them for its arguments through
// ScriptArgumentExtents (scriptadapter.h). An array passed on by reference keeps its extent
// beside the callee's slot (HoldExtent).
//
// Bounds: the byte stack (262,144 bytes) and the pointer stack (4,096 entries) are fixed.
// A push that does not fit or a pop below zero raises the VM's fault (ScriptVm::Fault):
// nothing is written past the stacks; the push writes into a scratch sink instead, the
// pop answers the zeroed sink; the run loop then stops the instance for this frame.
//
// Addresses kept in 4-byte script values are Keel::Ref32 words: the stacks, the locals
// buffer and the sink live in the engine arena. Pointer-stack entries stay native.
// Main thread only.
#pragma once

#include <cstring>

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class GameObject;
class Modifier;

// The 32-bit script object reference: a plain reference (bit 0 clear: the Ref32 of the
// object or modifier), or an encoded modifier reference (bit 0 set): occurrence in bits
// 1 to 15, the world flag in bit 16 (a world-level modifier of the world manager's
// current world, else a modifier of the target object), the engine-type index in bits
// 17 to 31.
struct ScriptObjectRef {
  static constexpr u32 kEncoded = 0x1;
  static constexpr u32 kWorld = 0x10000;

  static constexpr u32 Encode(u32 type, u32 occurrence, bool world) {
    return type << 17 | (world ? kWorld : 0u) | (occurrence & 0x7FFFu) << 1 | kEncoded;
  }
  static constexpr bool IsEncoded(u32 value) { return (value & kEncoded) != 0; }
  static constexpr u32 TypeOf(u32 value) { return value >> 17; }
  static constexpr u32 OccurrenceOf(u32 value) { return (value >> 1) & 0x7FFFu; }
  static constexpr bool InWorld(u32 value) { return (value & kWorld) != 0; }

  // The plain reference of an object or modifier (0 for null).
  static u32 Of(const void* objectOrModifier);
  // What the value denotes: the pointer of a plain reference; for an encoded one, the
  // occurrence-th modifier of that type in the current world (world flag) or on the given
  // target object (GameObject::GetModifier). Null when that modifier does not exist.
  static void* Resolve(u32 value, GameObject* target);

  // The current world's modifier look-up (World::GetModifier on the world manager's
  // current world), installed by the world side; without one, world references give null.
  using WorldModifierLookup = Modifier* (*)(u32 type, u32 occurrence);
  static void SetWorldModifierLookup(WorldModifierLookup lookup);
};

class ScriptStack {
 public:
  static constexpr u32 kByteCapacity = 0x40000;
  static constexpr u32 kPointerCapacity = 4096;
  static constexpr u32 kLocalsCapacity = 0x20000;
  // The largest value that goes through the stacks (the 228-byte trigger) fits the sink.
  static constexpr u32 kSinkSize = 4096;

  // The stacks, the locals buffer and the sink, each allocated when still null; false
  // when memory ran out (what was allocated stays). Free releases them and clears the
  // pointers; until allocated every push and pop faults.
  static bool Allocate();
  static void Free();
  static bool IsAllocated() { return s_Bytes != nullptr; }

  // Both tops to 0.
  static void Reset() { s_ByteTop = s_Count = 0; }
  static u32 ByteTop() { return s_ByteTop; }
  static u32 Count() { return s_Count; }
  [[gnu::always_inline]] static void SetTops(u32 byteTop, u32 count) {
    if (byteTop > s_ByteLimit || count > s_PointerLimit) [[unlikely]] {
      TopsBeyondStacks();
      return;
    }
    s_ByteTop = byteTop;
    s_Count = count;
  }
  static u8* Bytes() { return s_Bytes; }
  static u8* Locals() { return s_Locals; }
  // The entry at depth (0 = the top entry); null beyond the count.
  [[gnu::always_inline]] static void* Peek(u32 depth) { return depth < s_Count ? s_Pointers[s_Count - 1 - depth] : nullptr; }
  // Replaces the address of the entry at depth (a field moves a reference in place);
  // nothing beyond the count.
  [[gnu::always_inline]] static void Poke(u32 depth, void* address) {
    if (depth < s_Count) s_Pointers[s_Count - 1 - depth] = address;
  }
  // The extent of the entry at depth (see above); 0 beyond the count.
  static u32 Extent(u32 depth) { return depth < s_Count ? s_Extents[s_Count - 1 - depth] : 0u; }
  // Sets the extent of the entry at depth: an element's array rest, a field's structure rest.
  static void SetExtent(u32 depth, u32 bytes) {
    if (depth < s_Count) s_Extents[s_Count - 1 - depth] = bytes;
  }
  // Beside a by-reference slot of the locals buffer: the Ref32 it was given and that
  // argument's extent (nothing for a slot outside the buffer).
  static void HoldExtent(const u8* slot, u32 ref, u32 extent) {
    if (u64* held = HeldAt(slot)) *held = static_cast<u64>(ref) << 32 | extent;
  }
  // The extent held beside the slot while it holds ref (Ref32); otherwise when it holds
  // another address, or was never given one by reference.
  static u32 HeldExtent(const u8* slot, u32 ref, u32 otherwise) {
    const u64* held = HeldAt(slot);
    return held && *held >> 32 == ref ? static_cast<u32>(*held) : otherwise;
  }

  // The stacks as the interpreter loop holds them: the tops in locals (registers) across
  // the nodes it runs inline, written back with Store before anything else touches the
  // stacks. Only while allocated: the capacities are then the bounds.
  struct Cursor {
    u8* bytes;
    void** pointers;
    u32* extents;
    u32 byteTop;
    u32 count;
  };
  static bool Bounded() { return s_ByteLimit == kByteCapacity && s_PointerLimit == kPointerCapacity; }
  [[gnu::always_inline]] static Cursor Load() { return {s_Bytes, s_Pointers, s_Extents, s_ByteTop, s_Count}; }
  [[gnu::always_inline]] static void Store(const Cursor& c) {
    s_ByteTop = c.byteTop;
    s_Count = c.count;
  }

  // Rule 1: pops an entry of size bytes and answers its address.
  [[gnu::always_inline]] static void* Pop(u32 size) {
    if (s_Count == 0 || size > s_ByteTop) [[unlikely]]
      return Underflow(size);
    s_ByteTop -= size;
    return s_Pointers[--s_Count];
  }
  // Pops count entries of bytes bytes in all at once (one adapter's arguments); their
  // addresses, first argument first, go to addresses, and their extents to extents when
  // given. On underflow (false) every address is the zeroed sink, every extent 0, and the
  // stacks stay as they were.
  static bool PopArguments(void** addresses, u32 count, u32 bytes, u32* extents = nullptr);
  // Rule 2, in two steps: the address base + top, pushed, with the top raised by size;
  // the caller writes the value there (at most kSinkSize bytes: on overflow the address
  // is the sink).
  [[gnu::always_inline]] static void* PushSlot(u32 size) {
    if (s_Count >= s_PointerLimit || size > s_ByteLimit - s_ByteTop) [[unlikely]]
      return Overflow(size);
    u8* at = s_Bytes + s_ByteTop;
    s_Extents[s_Count] = size;
    s_Pointers[s_Count++] = at;
    s_ByteTop += size;
    return at;
  }
  // Rule 2: copies size bytes to the top and pushes their address.
  static void* Push(const void* value, u32 size) {
    void* at = PushSlot(size);
    if (at != s_Sink || size <= kSinkSize) std::memmove(at, value, size);
    return at;
  }
  // Pushes the address of a value kept elsewhere (a literal in a node, a variable) and
  // raises the byte top by its size without writing the byte stack.
  [[gnu::always_inline]] static void PushAddress(void* address, u32 size) {
    if (s_Count >= s_PointerLimit || size > s_ByteLimit - s_ByteTop) [[unlikely]] {
      Overflow(size);
      return;
    }
    s_Extents[s_Count] = size;
    s_Pointers[s_Count++] = address;
    s_ByteTop += size;
  }

  // PushAddress when the entry fits both stacks; false (nothing pushed, no fault) when it does not.
  [[gnu::always_inline]] static bool TryPushAddress(void* address, u32 size) {
    if (s_Count >= s_PointerLimit || size > s_ByteLimit - s_ByteTop) return false;
    s_Extents[s_Count] = size;
    s_Pointers[s_Count++] = address;
    s_ByteTop += size;
    return true;
  }

  // Rule 2 for a value of a fixed size: one inlined copy (the sink takes it on overflow).
  template <class T>
  [[gnu::always_inline]] static void PushValue(const T& v) {
    static_assert(sizeof(T) <= kSinkSize, "a value fits the sink");
    std::memcpy(PushSlot(sizeof(T)), &v, sizeof(T));
  }
  // Typed forms. Script integers are 32-bit; references are 4-byte words.
  static void PushInt(s32 v) { PushValue(v); }
  static void PushFloat(f32 v) { PushValue(v); }
  static void PushWord(u32 v) { PushValue(v); }
  static void PushVector(const mth::Vector3& v) { PushValue(v); }
  static s32 PopInt() { return Read<s32>(Pop(4)); }
  static f32 PopFloat() { return Read<f32>(Pop(4)); }
  static u32 PopWord() { return Read<u32>(Pop(4)); }
  static mth::Vector3 PopVector() { return Read<mth::Vector3>(Pop(sizeof(mth::Vector3))); }
  // Copies the 64 bytes to the byte-stack top, pushes their address, adds 64.
  static void PushMatrix(const mth::Matrix44& m) { Push(&m, sizeof(m)); }
  // Takes 64 from the top, pops one entry and copies the 64 bytes there into out.
  static void PopMatrix(mth::Matrix44* out) { std::memcpy(out, Pop(sizeof(mth::Matrix44)), sizeof(mth::Matrix44)); }
  // A zeroed scratch area of size bytes (the sink; null above kSinkSize) that a keyword
  // hands out in place of a variable that does not exist: what is written there is lost.
  static void* Scratch(u32 size) {
    if (size > kSinkSize) return nullptr;
    std::memset(s_Sink, 0, size);
    return s_Sink;
  }
  // Pops a 4-byte object reference and answers what it denotes (ScriptObjectRef::Resolve
  // against the VM's target object).
  static void* PopObjectRef();

  template <class T>
  static T Read(const void* address) {
    T v;
    std::memcpy(&v, address, sizeof(T));
    return v;
  }

 private:
  static u64* HeldAt(const u8* slot) {
    if (!s_Held || !s_Locals || slot < s_Locals || slot >= s_Locals + kLocalsCapacity) return nullptr;
    return s_Held + (static_cast<size_t>(slot - s_Locals) >> 2);
  }
  [[gnu::cold]] static void* Underflow(u32 size);
  [[gnu::cold]] static void TopsBeyondStacks();
  [[gnu::cold]] static void* Overflow(u32 size);

  static inline u8* s_Bytes = nullptr;
  static inline void** s_Pointers = nullptr;
  static inline u32* s_Extents = nullptr;  // beside s_Pointers, one per entry
  static inline u8* s_Locals = nullptr;
  static inline u64* s_Held = nullptr;  // one per 4 bytes of s_Locals (HoldExtent)
  static u8* s_Sink;  // the scratch that faulted pushes write and faulted pops read
  static inline u32 s_ByteTop = 0;
  static inline u32 s_Count = 0;
  // The capacities while allocated, 0 before: every push then faults.
  static inline u32 s_ByteLimit = 0;
  static inline u32 s_PointerLimit = 0;
};

static_assert(sizeof(mth::Vector3) == 12 && sizeof(mth::Matrix44) == 64, "script value sizes");
