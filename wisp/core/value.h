// The player's script value: one 32-bit tagged word. The low three bits are the tag, the
// upper 29 the payload: 0 an integer 0..268,435,455 (times 8), 1 a boxed double, 2 the
// constants (2 undefined, 10 null, 18 false, 50 true), 3 a clip reference, 4 a string
// node, 6 a script object, 7 a reference box {name, inner value}. Pointers are 32-bit
// references of 8-byte aligned blocks in the engine arena. A value owns one count of what
// it points to (boxed doubles and boxes belong to it alone) and is released explicitly
// with the context whose heap holds its blocks. Used under the player's lock.
#pragma once

#include "keel/core/types.h"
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

// What a value needs of a script object: its references, and the clip-reference record of
// the display object it wraps (null for an object that wraps none).
class ScriptObject {
 public:
  virtual ~ScriptObject() = default;
  virtual void AddRef() = 0;
  // Drops one reference; the last destroys the object.
  virtual void Release() = 0;
  virtual ClipReference* GetClipReference() { return nullptr; }
  virtual DisplayObject* GetDisplayObject() { return nullptr; }
  // 0 for a plain object, 7 for an Array.
  virtual u32 KindCode() const { return 0; }
};

struct Value {
  enum Tag : u32 { kInteger = 0, kNumber = 1, kConstant = 2, kClip = 3, kString = 4, kObject = 6, kBox = 7 };
  enum Word : u32 { kUndefined = 2, kNull = 10, kFalse = 18, kTrue = 50 };
  static constexpr u32 kMaxInline = 268435455;
  u32 word = kUndefined;

  u32 GetTag() const { return word & 7; }
  // The tag; a constant's low five bits (2, 10, 18); a box the type of its inner value.
  u32 GetType() const;
  bool IsTrue() const { return Inner().word == kTrue; }
  bool IsConstant() const { return Inner().GetTag() == kConstant; }
  bool IsNumber() const { return Inner().GetTag() <= kNumber; }
  double GetNumber() const;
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
  const Value& Inner() const;
  Value& Inner();

  // Each store first releases what the value (through a box: the box) held.
  void SetNumber(Context* context, double number);
  void SetInteger(Context* context, s32 number);
  // Reuses the boxed double the value already holds for a result that is not inline.
  void SetNumberInPlace(Context* context, double number);
  void SetBoolean(Context* context, bool truth);
  void SetString(Context* context, const String& string);
  void SetString(Context* context, const char* text);
  void SetString(Context* context, const char* text, u32 length);
  // An object wrapping a display object becomes a clip reference; null leaves undefined.
  void SetObject(Context* context, ScriptObject* object);
  // SetObject for a value that holds nothing yet.
  void InitObject(Context* context, ScriptObject* object);
  void SetMovieClip(Context* context, ClipReference* reference);
  void SetUndefined(Context* context) { Release(context); }

  // Releases what the value holds; it becomes undefined. Words below 51 hold nothing.
  void Release(Context* context);
  // Fast forms for slots of known type: undefined (a box is released), and a boxed
  // double freed (a box released in full).
  void Clear(Context* context);
  void ReleaseDouble(Context* context);

  // A copy with counts: doubles and boxes duplicated, strings, clips and objects counted.
  // The source may lie inside what this value holds: it is copied before the release.
  void Assign(Context* context, const Value& source);
  // As Assign into a box's inner value (the box and its name stay); a boxed source gives
  // its inner value.
  void AssignThroughBox(Context* context, const Value& source);
  // Takes the source's word (the source becomes undefined); returns it.
  u32 Move(Context* context, Value& source);
  void MoveThroughBox(Context* context, Value& source);
  // With a name: wraps the value in a box carrying it (or renames the box); with null:
  // unwraps the box. False on no memory (the value unchanged).
  bool BindName(Context* context, InternedName* name);

 private:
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
