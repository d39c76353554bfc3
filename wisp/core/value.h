// The player's script value: one 32-bit tagged word. The low three bits are the tag, the
// upper 29 the payload: 0 an integer 0..268,435,455 (times 8), 1 a boxed double, 2 the
// constants (2 undefined, 10 null, 18 false, 50 true), 3 a clip reference, 4 a string
// node, 6 a script object, 7 a reference box {name, inner value}. Pointers are 32-bit
// references of 8-byte aligned blocks in the engine arena. A value owns one count of what
// it points to (boxed doubles and boxes belong to it alone) and is released explicitly
// with the context whose heap holds its blocks. Used under the player's lock.
#pragma once

#include <cstddef>

#include "keel/core/types.h"
#include "keel/memory/ref32.h"
#include "wisp/core/scriptstring.h"

namespace Wisp {

class Context;
class DisplayObject;

// The record a clip-reference value points at: it outlives its clip, whose object is
// cleared when the clip goes. Counted; the last count frees it.
struct ClipReference {
  s32 count;
  DisplayObject* object;

  void AddRef() { ++count; }
  static void Release(ClipReference* reference);
};

struct Member;
struct Value;
struct ObjectExtension;
class ObjectList;
class PtrHashMap;
class ScriptCore;
class ScriptFunction;
class SecurityDomain;
class SecurityScope;
struct ScriptObjectHandle;

// The player's script object: plain objects, arrays, prototypes and the script side of
// clips share its member table (insertion order, a pointer-keyed index from the 16th
// member), its prototype walk and its counts. An object lives while its script count or
// its host count is above 0; a clip's script object belongs to its clip and ignores the
// script counts. Objects other than clips are listed in their player's object list,
// which tears them down with the player (cycles included). The members, the extension
// record and the accessors are in scriptobject.h.
class ScriptObject {
 public:
  // Member flags.
  enum MemberFlags : u32 {
    kHidden = 0x1, kPermanent = 0x2, kReadOnly = 0x4, kClipBound = 0x8, kNoWatch = 0x10, kWriteReadOnly = 0x40,
    kStoreClears = 0x100, kOwnProperty = 0x200, kNotPrototype = 0x400, kTextVariable = 0x800,
    kNoSetter = 0x2000, kSwallowNext = 0x10000, kCallerFlagMask = 0x3FFFFF, kDepthUnit = 1u << 24,
    kDepthMask = 15u << 24, kStoreUnit = 1u << 28
  };
  // Members bound for movies of version 6, 7 or 8 and above. On a prototype link they
  // cut the link for older movies (kNotPrototype is the version-7 mark there).
  enum VersionFlags : u32 { kVersion6 = 0x80, kVersion7 = 0x400, kVersion8 = 0x8000 };
  // Whether a member with these flags is there for code of a movie of that version; version
  // 0 (code of no movie: the player's own set-up, the host) sees every member.
  static bool VisibleToVersion(u32 flags, u32 version) {
    if (version == 0) return true;
    if (flags & kVersion8) return version >= 8;
    if (flags & kVersion7) return version >= 7;
    return !(flags & kVersion6) || version >= 6;
  }
  // kIndexAccessors: some accessor was added under an index name (an Array on whose
  // chain the object lies stores that index through the plain member path).
  // kPlainBlock: made by Create, in a block of exactly this class's size.
  enum StateBits : u8 {
    kHasAccessors = 1, kNativeAccessors = 2, kPlainBlock = 4, kTornDown = 8, kFarElements = 0x10,
    kDestroying = 0x20, kIndexAccessors = 0x40
  };
  enum : u8 { kListed = 0x80, kKindMask = 0x7F };
  static constexpr u32 kButtonKind = 3;  // a button's object, set by the Button constructor
  static constexpr u32 kArrayKind = 7;
  static constexpr u32 kStringKind = 6;  // a String object: its user data is a heap String
  // The largest length an Array takes (a longer one is refused).
  static constexpr s32 kMaxArrayLength = 1 << 28;
  static constexpr u32 kMaxPrototypeSteps = 256;
  static constexpr u32 kIndexThreshold = 16;
  using NativeHandler = void (*)(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                                 u32 count, Value& result);
  using Finalizer = void (*)(ScriptObject* object, void* userData);

  explicit ScriptObject(ScriptCore* player = nullptr, u32 kind = 0);
  virtual ~ScriptObject();
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  // A new object of the player's heap with one script count, listed; null on no memory.
  static ScriptObject* Create(ScriptCore* player, u32 kind = 0);

  // The clip that embeds this object (null for every object that is not a clip's).
  virtual DisplayObject* AsMovieClip() { return nullptr; }
  // The object as a script function (null for every other object).
  virtual ScriptFunction* AsScriptFunction() { return nullptr; }
  const ScriptFunction* AsScriptFunction() const { return const_cast<ScriptObject*>(this)->AsScriptFunction(); }
  // True when the object runs as a function (a native handler).
  virtual bool IsCallable() const;
  // Called when an "onEnterFrame" member is written on a clip's script object.
  virtual void NoteEnterFrame() {}
  // Called when a member of a clip's script object was written or deleted, so that the
  // text fields bound to it take the new value; true when some text field is bound to it.
  virtual bool NoteVariableChanged(InternedName* name, bool deleted) {
    (void)name, (void)deleted;
    return false;
  }
  virtual void AddRef();
  // Drops one script count; at 0 with no host count the object leaves the list and goes.
  // Ignored while the object is torn down and for a clip's script object.
  virtual void Release();
  virtual ClipReference* GetClipReference() { return nullptr; }
  // The clip that held this object as its script object lets go of it.
  virtual void DetachFromClip() {}
  virtual DisplayObject* GetDisplayObject() { return AsMovieClip(); }
  virtual u32 KindCode() const { return m_Kind & kKindMask; }
  // A native class makes an object one of its kind (the listed bit stays).
  void SetKindCode(u32 kind);
  void AddHostRef() { ++m_HostCount; }
  void ReleaseHostRef();
  void AddHandleRef();
  void ReleaseHandleRef();

  // Lookup. The position is the hash bucket of the name when the index exists, else -1.
  Member* FindMember(InternedName* name, s32* position = nullptr);
  Member* GetMemberByName(const char* text);
  // Without touching the cached member.
  Member* FindMemberByText(const char* text);
  // The member of this object or of the first prototype that has the name.
  Member* FindMemberInChain(InternedName* name);
  ScriptObject* GetPrototype();
  // True when the prototype is on this object's prototype chain.
  bool HasPrototype(ScriptObject* prototype);
  // Every visible member of the object and its prototypes, a name once (the nearest).
  void Enumerate(void (*visit)(Member* member, void* user), void* user);
  // The clip events named by members of the object and its prototypes, as far as the
  // character shown can take them: a sprite (or a loaded movie's root) all, a button only
  // the key events and the press, release, roll and drag events, anything else only the
  // press, release, roll and drag events.
  u32 GetEventMask();

  // Assignment. Store mode 0 copies the value, 1 moves it (the caller's value becomes
  // undefined). Null when the name is empty, a read-only member is written without
  // kWriteReadOnly, or memory ran out.
  Member* SetMember(InternedName* name, Value& value, bool clipBinding, u32 flags, u32 mode);
  Member* SetMemberByName(const char* text, Value& value, bool clipBinding, u32 flags, u32 mode);
  Member* SetNumberMember(const char* text, double number, u32 flags = 0);
  Member* SetBooleanMember(const char* text, bool truth, u32 flags = 0);
  Member* SetStringMember(const char* text, const char* string, u32 flags = 0);
  // The value of a member of the object or its prototypes, through its getter when it has
  // one; false (out undefined) when absent.
  bool GetValue(InternedName* name, Value& out);
  bool DeleteMember(InternedName* name, Value* out = nullptr);
  bool SetProto(const Value& prototype, u32 extraFlags = 0);

  bool AddProperty(const char* text, const Value& getter, const Value& setter);
  bool AddProperty(InternedName* name, const Value& getter, const Value& setter);
  bool AddNativeProperty(const char* text, NativeHandler handler, s32 getterData, s32 setterData);
  // The names end with an empty one; installed on the prototype, data d, d + 1 per name.
  bool AddNativeProperties(const char* const* names, NativeHandler handler, s32 firstData, bool mark);
  bool Watch(InternedName* name, const Value& callback, const Value& userData);
  bool Unwatch(InternedName* name);

  // Arrays (any object; an Array keeps "length" in step).
  s32 GetLength();
  void SetLength(s32 length, bool create);
  bool GetElement(s32 index, Value& out);
  bool SetElement(s32 index, Value& value, u32 mode);
  bool PushElement(Value& value, u32 flags, u32 mode);
  bool PopElement(Value* out);
  void ShiftElements(s32 count);

  // The extension record: each setter makes the private record first (false on no memory).
  bool EnsureExtension();
  bool SetNativeHandler(NativeHandler handler);
  bool SetFinalizer(Finalizer finalizer);
  bool SetUserData(void* data);
  // Takes over a table of watch entries of the player's heap (null: none); the old table
  // and its entries go.
  bool SetWatchTable(PtrHashMap* table);
  bool SetClassName(const char* text);
  bool SetBoundObject(const Value& value);
  // Takes the values (count of them, a block of the player's heap); the old ones go.
  bool SetArgumentValues(Value* values, u32 count);
  ScriptObject* GetArgumentObject(u32 index);
  // A prototype's list of implemented interfaces (their prototypes) is its value list.
  bool SetInterfaces(Value* values, u32 count) { return SetArgumentValues(values, count); }
  u32 InterfaceCount() const;
  ScriptObject* InterfaceAt(u32 index) { return GetArgumentObject(index); }
  ObjectExtension* Extension() const { return m_Extension; }
  NativeHandler GetNativeHandler() const;
  void* GetUserData() const;
  // The object's cached handle with one more count, made on first use (null on no memory
  // and while the object is destroyed). It keeps no count of the object: when the object
  // goes, the handle loses it (a clip's handle follows the clip's reference record).
  ScriptObjectHandle* GetHandle();
  ScriptObjectHandle* CachedHandle() const;

  // The global holder inside which the object's code runs: the new one takes a count, the
  // old one loses its count. New objects take the player's current holder.
  void SetHolder(SecurityScope* holder);
  SecurityScope* Holder() const { return m_Holder; }
  // The domain whose global object this is (the object's destruction clears the domain's
  // pointer to it); set by SecurityDomain::SetGlobalObject.
  SecurityDomain* OwnerDomain() const;
  void SetOwnerDomain(SecurityDomain* domain);

  void SetPlayer(ScriptCore* player) { m_Player = player; }
  bool ResolvePlayer() { return m_Player != nullptr; }
  ScriptCore* Player() const { return m_Player; }
  // The member table, every element included: an Array's element part moves into it
  // first (see ElementPartCount).
  u32 MemberCount() {
    if (m_DenseCount) SpillElements();
    return m_Count;
  }
  Member* MemberAt(u32 i) const { return m_Members[i]; }
  // The table as it is, without the element part (the collector's walks).
  u32 TableCount() const { return m_Count; }
  // An Array's element part: the values of the elements ElementPartBase() onwards, every
  // one present, with no name record, no accessors and plain flags. They come after every
  // table member in insertion order; anything that needs them as members (a look-up by
  // name, an append to the table, a walk of the table) moves them into it first, in index
  // order, as the plain path would have made them.
  u32 ElementPartCount() const { return m_DenseCount; }
  u32 ElementPartBase() const { return m_DenseBase; }
  const Value& ElementPartAt(u32 i) const;
  bool HasIndex() const { return m_Index != nullptr; }
  Member* CachedResolve() const { return m_Resolve; }
  s32 ScriptCount() const { return m_ScriptCount; }
  u16 HostCount() const { return m_HostCount; }
  u8 State() const { return m_State; }
  bool IsArray() const { return KindCode() == kArrayKind; }
  // Frees every member and the index.
  void ClearMembers();

 protected:
  // Runs the destructor and frees the block.
  virtual void DeleteSelf();

 private:
  friend class ObjectList;
  Member* AppendMember(InternedName* name, u32 flags, s32 position, bool& indexFailed);
  Member* AppendToTable(InternedName* name, u32 flags, s32 position, bool& indexFailed);
  // The element part: whether the index is in it; moving it into the table (false when
  // memory ran out first: what is left stays in the part); whether a push of the index
  // (the length) may go into it, and that push.
  bool InElementPart(const InternedName* name) const {
    if (!m_DenseCount || !name->IsInteger()) return false;
    return static_cast<u32>(name->IntegerValue()) - m_DenseBase < m_DenseCount;
  }
  bool SpillElements();
  // FindMember once the part went into the table (null when it could not).
  [[gnu::noinline]] Member* FindSpilled(InternedName* name, s32* position);
  bool PartWritable(u32 flags);
  bool TakesElement(s32 length, u32 flags);
  bool PushToPart(s32 length, Value& value, u32 mode);
  void RemoveMemberAt(u32 slot);
  // An Array's element slots: for every index below the slot count, the member named by
  // it or null (complete: a null slot means no such member). Lookups of element names
  // read the slot instead of hashing; the member table stays what every walk sees.
  // True when the member has its slot (the slots grow while indices stay dense).
  bool NoteElement(InternedName* name, Member* member);
  bool InSlot(const Member* member) const;
  // Without the slots, with rebuildIndex the index takes the elements they held.
  void DropElementSlots(bool rebuildIndex);
  // The hash index over every member without a slot; failed set when it cannot be made.
  void BuildIndex(bool& failed);
  // The extension forgets the cached handle, which forgets this object and loses a count.
  void DetachHandle();
  void NotifyWatch(Member* member, Value& slot, bool isNew);
  void FreeMember(Member* member, Value* out);
  // Empties an object the collector found unreached: members, index, caches, the
  // extension's values and watches.
  void ClearForCollection();
  bool Holds(const Member* member) const;
  Context* GetContext() const;
  // For the prototype walks: the next prototype, or null after 256 steps (loop flag set).
  ScriptObject* NextInWalk(ScriptObject* current, u32& steps);

  ObjectExtension* m_Extension;
  u32 m_Capacity = 0;
  u32 m_Count = 0;
  Member** m_Members = nullptr;
  ScriptCore* m_Player;
  Member* m_Cached = nullptr;
  Member* m_Resolve = nullptr;
  Member* m_Proto = nullptr;
  Member* m_Length = nullptr;  // the "length" member, kept for the array helpers
  PtrHashMap* m_Index = nullptr;
  s32 m_ScriptCount = 0;
  u16 m_HostCount = 0;
  u8 m_Kind;
  u8 m_State = 0;
  u32 m_EventMask = 0;
  u32 m_ElementSlots = 0;
  Member** m_Elements = nullptr;
  Value* m_Dense = nullptr;  // the element part
  u32 m_DenseCount = 0;
  u32 m_DenseCapacity = 0;
  u32 m_DenseBase = 0;
  u32 m_IndexBound = 0;  // every table member with an index name is below it (never lowered)
  SecurityScope* m_Holder = nullptr;  // one count
  ScriptObject* m_Previous = nullptr;
  ScriptObject* m_Next = nullptr;
};

struct Value {
  enum Tag : u32 { kInteger = 0, kNumber = 1, kConstant = 2, kClip = 3, kString = 4, kObject = 6, kBox = 7 };
  enum Word : u32 { kUndefined = 2, kNull = 10, kFalse = 18, kTrue = 50 };
  static constexpr u32 kMaxInline = 268435455;
  // Words below this one hold no block (the integers 0..6 and the constants included).
  static constexpr u32 kFirstOwningWord = 51;
  // A number an integer word holds: 0 to kMaxInline. The range is tested before any
  // conversion: 1e300, infinities and NaN are not inline.
  static bool IsInlineNumber(double number) {
    return number >= 0 && number <= kMaxInline && static_cast<double>(static_cast<u32>(number)) == number;
  }
  u32 word = kUndefined;

  u32 GetTag() const { return word & 7; }
  // The tag; a constant's low five bits (2, 10, 18); a box the type of its inner value.
  u32 GetType() const;
  bool IsTrue() const { return Inner().word == kTrue; }
  bool IsConstant() const { return Inner().GetTag() == kConstant; }
  bool IsNumber() const { return Inner().GetTag() <= kNumber; }
  double GetNumber() const { return Inner().PlainNumber(); }
  // The number of a value that is no box and holds a number.
  double PlainNumber() const { return GetTag() == kInteger ? static_cast<double>(word >> 3) : NumberOfWord(word); }
  // An integer as is; a double truncated toward zero and wrapped to 32 bits (0 for NaN
  // and infinities).
  s32 GetInteger() const;
  bool IsZero() const;
  ScriptObject* AsObject() const;
  StringNode* AsString() const;
  // "" for anything but a string with text.
  const char* GetStringText() const;
  // The display object behind a clip reference, or null when it has gone.
  DisplayObject* GetMovieClip() const;
  DisplayObject* GetDisplayObject() const;
  void* GetPointer() const;
  // The value itself, or the inner value of a box.
  const Value& Inner() const { return IsBox() ? BoxInner() : *this; }
  Value& Inner() { return IsBox() ? BoxInner() : *this; }

  // Each store first releases what the value (through a box: the box) held.
  void SetNumber(Context* context, double number) {
    // The range is tested before any conversion: 1e300, infinities and NaN are boxed.
    if (IsInlineNumber(number)) {
      Value& target = Inner();
      target.Release(context);
      target.word = static_cast<u32>(number) << 3;
      return;
    }
    SetAnyNumber(context, number);
  }
  void SetInteger(Context* context, s32 number);
  // Reuses the boxed double the value already holds for a result that is not inline; any
  // other value takes the number as SetNumber would, inline.
  void SetNumberInPlace(Context* context, double number) {
    if (GetTag() == kNumber && word >= kFirstOwningWord && !IsInlineNumber(number))
      *static_cast<double*>(Keel::FromRef32(word & ~7u)) = number;
    else if (GetTag() != kBox)
      SetNumber(context, number);
    else
      ReuseDouble(context, number);
  }
  void SetBoolean(Context* context, bool truth) {
    Value& target = Inner();
    target.Release(context);
    target.word = truth ? kTrue : kFalse;
  }
  void SetString(Context* context, const String& string);
  void SetString(Context* context, const char* text);
  void SetString(Context* context, const char* text, u32 length);
  // For a value that holds nothing yet: the node's string (a count taken).
  void InitString(StringNode* node);
  // An object wrapping a display object becomes a clip reference; null leaves undefined.
  void SetObject(Context* context, ScriptObject* object);
  // SetObject for a value that holds nothing yet.
  void InitObject(Context* context, ScriptObject* object);
  void SetMovieClip(Context* context, ClipReference* reference);
  void SetUndefined(Context* context) { Release(context); }

  // Releases what the value holds; it becomes undefined. Words below 51 hold nothing.
  void Release(Context* context) {
    if (word < kFirstOwningWord || (word & 5) == 0)
      word = kUndefined;
    else
      ReleaseHeld(context);
  }
  // Fast forms for slots of known type: undefined (a box is released), and a boxed
  // double freed (a box released in full).
  void Clear(Context* context);
  void ReleaseDouble(Context* context);

  // A copy with counts: doubles and boxes duplicated, strings, clips and objects counted.
  // The source may lie inside what this value holds: it is copied before the release.
  void Assign(Context* context, const Value& source) {
    const u32 copy = source.word;
    if (!HoldsNothing(copy)) {
      AssignHeld(context, source);
      return;
    }
    Release(context);
    word = copy;
  }
  // As Assign into a box's inner value (the box and its name stay); a boxed source gives
  // its inner value.
  void AssignThroughBox(Context* context, const Value& source);
  // A copy of a boxed double into a value that holds a boxed double of its own (neither
  // through a box): the number goes into this value's block, nothing is allocated. False,
  // with nothing done, for any other pair.
  bool CopyDoubleInPlace(const Value& source) {
    if ((word & 7) != kNumber || word < kFirstOwningWord || (source.word & 7) != kNumber ||
        source.word < kFirstOwningWord)
      return false;
    *static_cast<double*>(Keel::FromRef32(word & ~7u)) = *static_cast<const double*>(Keel::FromRef32(source.word & ~7u));
    return true;
  }
  // Takes the source's word (the source becomes undefined); returns it.
  u32 Move(Context* context, Value& source) {
    if (&source == this) return word;
    const u32 taken = source.word;
    source.word = kUndefined;
    Release(context);
    word = taken;
    return taken;
  }
  void MoveThroughBox(Context* context, Value& source);
  // With a name: wraps the value in a box carrying it (or renames the box); with null:
  // unwraps the box. False on no memory (the value unchanged).
  bool BindName(Context* context, InternedName* name);
  // BindName with the player's name of the text (null text: unwraps).
  bool BindName(ScriptCore* player, const char* text);
  // A new plain object or Array of the player (undefined on no memory).
  void SetNewObject(ScriptCore* player);
  void SetNewArray(ScriptCore* player);
  // The payload of an integer value (the word shifted right by 3), through a box.
  u32 GetIntegerPayload() const { return Inner().word >> 3; }

 private:
  // SetNumberInPlace for a box, whose inner value may be a double.
  void ReuseDouble(Context* context, double number);
  // True for a word whose copy is the word itself: integers, constants and every word below
  // 51 but the reserved tag 5.
  static bool HoldsNothing(u32 w) { return (w & 5) == 0 || (w < kFirstOwningWord && (w & 7) != 5); }
  bool IsBox() const { return GetTag() == kBox && word >= kFirstOwningWord; }
  Value& BoxInner() const { return *reinterpret_cast<Value*>(static_cast<u8*>(Keel::FromRef32(word & ~7u)) + 4); }
  // The number of a word that is no inline integer (a boxed double, or the payload read
  // as signed).
  static double NumberOfWord(u32 w);
  // SetNumber for a number its inline test rejected: a boxed double.
  void SetAnyNumber(Context* context, double number);
  // Release and Assign for words that hold a block.
  void ReleaseHeld(Context* context);
  void AssignHeld(Context* context, const Value& source);
  // A word holding a copy of this value (counts added, blocks duplicated); 2 on no memory.
  u32 CopyWord(Context* context) const;
};
static_assert(sizeof(Value) == 4, "a value is one 32-bit word");

// The reference box a tag-7 value points at: the name's reference and the inner value.
struct ValueBox {
  u32 name;
  Value inner;
};
static_assert(sizeof(ValueBox) == 8, "a box is two 32-bit words");
static_assert(offsetof(ValueBox, inner) == 4, "a box's inner value follows its name");

// The host's holder of a value: the host handle, the value and the player's context.
class ValueHolder {
 public:
  using StringReader = s32 (*)(const char16_t* text, void* user);

  ValueHolder(void* host, Context* context) : m_Host(host), m_Context(context) {}
  ValueHolder(void* host, Context* context, const Value& value);
  ValueHolder(const ValueHolder& other);
  ValueHolder& operator=(const ValueHolder& other);
  ~ValueHolder() { Clear(); }

  void Clear() { m_Value.Release(m_Context); }
  void CopyOut(Value& out) const { out.Assign(m_Context, m_Value); }
  // 0 undefined, 1 number, 2 boolean, 3 string, 4 plain object, 5 Array, -1 anything else.
  s32 GetKind() const;
  // Typed reads: false (output untouched) unless the value has the matching type.
  bool ReadNumber(double& out) const;
  bool ReadObject(ScriptObject*& out) const;
  bool ReadMovieClip(DisplayObject*& out) const;
  bool ReadBoolean(bool& out) const;
  // A string's text as a new 16-bit text handed to the reader; its answer, or -1 when the
  // value is no string or memory ran out.
  s32 ReadString(StringReader reader, void* user) const;
  void WriteNumber(double number) { m_Value.SetNumber(m_Context, number); }
  void WriteObject(ScriptObject* object) { m_Value.SetObject(m_Context, object); }
  void WriteString(const char16_t* text);
  void WriteBoolean(bool truth) { m_Value.SetBoolean(m_Context, truth); }

  const Value& Get() const { return m_Value; }
  void* Host() const { return m_Host; }

 private:
  void* m_Host;
  Value m_Value;
  Context* m_Context;
};

}  // namespace Wisp
