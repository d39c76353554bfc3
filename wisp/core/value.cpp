/*
 * Does the reading, storing, copying and releasing of script values that the inline forms in the
 * header hand on, and the host's typed access to a held value. Reads and most stores first go
 * through Inner, so a boxed value acts like its inner one, while AssignHeld and BindName work on
 * the outer word. CopyWord is the one place that duplicates a word, and the assignments build on
 * it. Stores secure the new word or its count before releasing the old one wherever the two may
 * share a block. When memory runs out, a store usually leaves undefined.
 */
#include "wisp/core/value.h"

#include <cmath>

#include "keel/memory/ref32.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

// Blocks are 8-byte aligned, so clearing the low three bits of a word removes the tag and leaves
// the reference.
template <class T>
T* PointerOf(u32 word) {
  return static_cast<T*>(Keel::FromRef32(word & ~7u));
}

u32 WordOf(const void* pointer, u32 tag) { return Keel::ToRef32(pointer) | tag; }

// A new boxed double's word, or undefined on no memory.
u32 BoxedDouble(Context* context, double number) {
  void* block = context ? context->AllocateBoxedDouble(0, 0) : nullptr;
  if (!block) return Value::kUndefined;
  *static_cast<double*>(block) = number;
  return WordOf(block, Value::kNumber);
}

// Frees a boxed double's block, through the context's spares when there is one.
void FreeDouble(Context* context, void* block) {
  if (context)
    context->FreeBoxedDouble(block);
  else
    MemFree(block);
}

}  // namespace

void ClipReference::Release(ClipReference* reference) {
  if (reference && --reference->count <= 0) MemFree(reference);
}


// The low five bits merge the two booleans: false is 18, and true is 50, where 50 & 31 = 18.
// Undefined stays 2 and null stays 10.
u32 Value::GetType() const {
  const Value& v = Inner();
  return v.GetTag() == kConstant ? v.word & 31 : v.GetTag();
}

// Anything but a boxed double yields its payload, so callers check IsNumber first if the value may
// be a string or an object.
double Value::NumberOfWord(u32 w) {
  if ((w & 7) == kNumber && w >= kFirstOwningWord) return *PointerOf<double>(w);
  return static_cast<s32>(w) >> 3;
}

s32 Value::GetInteger() const {
  const Value& v = Inner();
  if (v.GetTag() == kInteger) return static_cast<s32>(v.word >> 3);
  const double number = GetNumber();
  if (!std::isfinite(number)) return 0;
  // The remainder is taken while still a double, because converting one outside the s64 range is
  // undefined. For example 4294967297.5 gives 1, and 3000000000 gives -1294967296 after the u32
  // step.
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);  // |wrapped| < 2^32
  return static_cast<s32>(static_cast<u32>(static_cast<s64>(wrapped)));
}

bool Value::IsZero() const {
  const Value& v = Inner();
  // An integer word has tag 0, so only the number 0 makes the whole word 0.
  if (v.GetTag() == kInteger) return v.word == 0;
  return v.GetTag() == kNumber && v.word >= kFirstOwningWord && *PointerOf<double>(v.word) == 0;
}

ScriptObject* Value::AsObject() const {
  const Value& v = Inner();
  // Words below 51 can carry this tag without pointing at a block, so they yield null. The caller
  // gets no count on the object.
  return v.GetTag() == kObject && v.word >= kFirstOwningWord ? PointerOf<ScriptObject>(v.word) : nullptr;
}

StringNode* Value::AsString() const {
  const Value& v = Inner();
  return v.GetTag() == kString && v.word >= kFirstOwningWord ? PointerOf<StringNode>(v.word) : nullptr;
}

// The text belongs to the string node and lasts only while something holds a count on it.
const char* Value::GetStringText() const {
  const StringNode* node = AsString();
  return node && node->text ? node->text : "";
}

DisplayObject* Value::GetMovieClip() const {
  const Value& v = Inner();
  if (v.GetTag() != kClip || v.word < kFirstOwningWord) return nullptr;
  return PointerOf<ClipReference>(v.word)->object;
}

// A clip reference whose clip has gone falls through to AsObject, which is null for that tag, so
// the answer is null.
DisplayObject* Value::GetDisplayObject() const {
  if (DisplayObject* clip = GetMovieClip()) return clip;
  ScriptObject* object = AsObject();
  return object ? object->GetDisplayObject() : nullptr;
}

// The tag is not checked: the result is an address only if the word holds a block. The integer
// 100, word 800, would come back as if 800 were a reference.
void* Value::GetPointer() const { return Keel::FromRef32(Inner().word & ~7u); }

void Value::ReleaseHeld(Context* context) {
  const u32 held = word;
  word = kUndefined;  // first: a release that reaches back into this value finds nothing
  switch (held & 7) {
    case kNumber:
      FreeDouble(context, PointerOf<void>(held));
      break;
    case kClip:
      ClipReference::Release(PointerOf<ClipReference>(held));
      break;
    case kString:
      StringNode::Release(PointerOf<StringNode>(held));
      break;
    case kObject:
      PointerOf<ScriptObject>(held)->Release();
      break;
    case kBox: {
      ValueBox* box = PointerOf<ValueBox>(held);
      // The inner value and the name's count go before the block that stores them both.
      box->inner.Release(context);
      InternedName::Release(static_cast<InternedName*>(Keel::FromRef32(box->name)));
      MemFree(box);
      break;
    }
    default:
      break;
  }
}

// Only a box is released here. A slot holding a string, clip, object or double must use Release,
// or its count or block is lost.
void Value::Clear(Context* context) {
  if (GetTag() == kBox)
    Release(context);
  else
    word = kUndefined;
}

void Value::ReleaseDouble(Context* context) {
  if (GetTag() == kNumber && word >= kFirstOwningWord) {
    FreeDouble(context, PointerOf<void>(word));
    word = kUndefined;
    return;
  }
  Release(context);
}

u32 Value::CopyWord(Context* context) const {
  // Small words copy as they are, except the reserved tag 5, which becomes undefined.
  if (word < kFirstOwningWord) return GetTag() == 5 ? u32(kUndefined) : word;
  switch (GetTag()) {
    case kNumber:
      // Each copy gets its own block, since a boxed double has no count and is freed by its single
      // owner.
      return BoxedDouble(context, *PointerOf<double>(word));
    case kClip:
      PointerOf<ClipReference>(word)->AddRef();
      return word;
    case kString:
      PointerOf<StringNode>(word)->AddRef();
      return word;
    case kObject:
      PointerOf<ScriptObject>(word)->AddRef();
      return word;
    case kBox: {
      const ValueBox* box = PointerOf<ValueBox>(word);
      auto* copy = static_cast<ValueBox*>(context ? context->Allocate(sizeof(ValueBox)) : nullptr);
      if (!copy) return kUndefined;
      copy->name = box->name;
      if (auto* name = static_cast<InternedName*>(Keel::FromRef32(box->name))) name->AddRef();
      // The new block is raw memory, so the word is written directly rather than assigned. If a
      // double inside cannot be duplicated, the copy is still a box, with undefined in it.
      copy->inner.word = box->inner.CopyWord(context);
      return WordOf(copy, kBox);
    }
    case 5:
      return kUndefined;
    default:
      return word;
  }
}

// The old value goes before the allocation, so on no memory the target ends up undefined.
// Releasing the inner value keeps a surrounding box and its name.
void Value::SetAnyNumber(Context* context, double number) {
  Value& target = Inner();
  target.Release(context);
  // SetNumber has found the number not inline.
  target.word = BoxedDouble(context, number);
}

void Value::SetInteger(Context* context, s32 number) {
  // The number 5 is stored as word 40. Negative numbers and those above 268,435,455 take the boxed
  // path through SetNumber.
  if (number >= 0 && static_cast<u32>(number) <= kMaxInline) {
    Value& target = Inner();
    target.Release(context);
    target.word = static_cast<u32>(number) << 3;
    return;
  }
  SetNumber(context, number);
}

void Value::ReuseDouble(Context* context, double number) {
  Value& target = Inner();
  if (target.GetTag() != kNumber || target.word < kFirstOwningWord) {
    SetNumber(context, number);
    return;
  }
  // A number that fits inline must not stay boxed, so the block is freed and the word rewritten.
  if (IsInlineNumber(number)) {
    FreeDouble(context, PointerOf<void>(target.word));
    target.word = static_cast<u32>(number) << 3;
    return;
  }
  *PointerOf<double>(target.word) = number;
}

void Value::SetString(Context* context, const String& string) {
  StringNode* node = string.Node();
  if (!node) {
    SetString(context, nullptr, 0);
    return;
  }
  // The count comes before the release because the target may already hold this very node.
  node->AddRef();
  Value& target = Inner();
  target.Release(context);
  target.word = WordOf(node, kString);
}

void Value::SetString(Context* context, const char* text) { SetString(context, text, StrLen(text)); }

void Value::SetString(Context* context, const char* text, u32 length) {
  // The node is made before the release, as the text may lie in the string the target holds. If
  // creation fails, the target stays undefined.
  StringNode* node = StringNode::Create(context, text, text ? length : 0);
  Value& target = Inner();
  target.Release(context);
  if (node) target.word = WordOf(node, kString);
}

void Value::InitString(StringNode* node) {
  node->AddRef();
  word = WordOf(node, kString);
}

void Value::SetObject(Context* context, ScriptObject* object) {
  Value& target = Inner();
  if (!object) {
    target.Release(context);
    return;
  }
  ClipReference* clip = object->GetClipReference();
  const u32 stored = clip ? WordOf(clip, kClip) : WordOf(object, kObject);
  // The value already owns a count on this same block, so nothing changes.
  if (stored == target.word) return;
  // The count is taken before the old value goes: it may be the object's last holder.
  if (clip)
    clip->AddRef();
  else
    object->AddRef();
  target.Release(context);
  target.word = stored;
}

void Value::InitObject(Context* context, ScriptObject* object) {
  (void)context;
  // The old word is overwritten without a release, so anything it held would be lost.
  word = kUndefined;
  if (!object) return;
  if (ClipReference* clip = object->GetClipReference()) {
    clip->AddRef();
    word = WordOf(clip, kClip);
    return;
  }
  object->AddRef();
  word = WordOf(object, kObject);
}

void Value::SetMovieClip(Context* context, ClipReference* reference) {
  // Counting first keeps the record alive when the target already holds this same reference.
  if (reference) reference->AddRef();
  Value& target = Inner();
  target.Release(context);
  if (reference) target.word = WordOf(reference, kClip);
}

void Value::AssignHeld(Context* context, const Value& source) {
  if (&source == this) return;
  // The copy is made first: the source may live inside what this value holds.
  const u32 copy = source.CopyWord(context);
  // This replaces the whole value, box and name included, unlike AssignThroughBox.
  Release(context);
  word = copy;
}

void Value::AssignThroughBox(Context* context, const Value& source) {
  // The copy owns its own counts before the target is released, so assigning a value to itself
  // works too.
  const u32 copy = source.Inner().CopyWord(context);
  Value& target = Inner();
  target.Release(context);
  target.word = copy;
}

void Value::MoveThroughBox(Context* context, Value& source) {
  if (&source == this) return;
  u32 taken;
  if (source.GetTag() == kBox && source.word >= kFirstOwningWord) {
    Value& inner = source.Inner();
    taken = inner.word;
    // With the inner word taken out, releasing the source frees only the box and the name's count,
    // not the moved value.
    inner.word = kUndefined;
    source.Release(context);  // the emptied box and its name
  } else {
    taken = source.word;
    source.word = kUndefined;
  }
  Value& target = Inner();
  target.Release(context);
  target.word = taken;
}

bool Value::BindName(Context* context, InternedName* name) {
  const bool boxed = GetTag() == kBox && word >= kFirstOwningWord;
  if (!name) {
    if (!boxed) return true;
    ValueBox* box = PointerOf<ValueBox>(word);
    // Ownership of the inner value moves to this word, so the box is freed without releasing it.
    word = box->inner.word;
    InternedName::Release(static_cast<InternedName*>(Keel::FromRef32(box->name)));
    MemFree(box);
    return true;
  }
  // Counting the new name before the old one is dropped keeps it alive when both are the same.
  name->AddRef();
  if (boxed) {
    ValueBox* box = PointerOf<ValueBox>(word);
    auto* old = static_cast<InternedName*>(Keel::FromRef32(box->name));
    box->name = Keel::ToRef32(name);
    InternedName::Release(old);
    return true;
  }
  auto* box = static_cast<ValueBox*>(context ? context->Allocate(sizeof(ValueBox)) : nullptr);
  if (!box) {
    // Gives back the count taken above, and the value's word has not been touched yet.
    InternedName::Release(name);
    return false;
  }
  box->name = Keel::ToRef32(name);
  // The word moves into the box with its counts unchanged: the integer 5 leaves 40 as the inner
  // word, and the outer word becomes the box's reference with tag 7.
  box->inner.word = word;
  word = WordOf(box, kBox);
  return true;
}

ValueHolder::ValueHolder(void* host, Context* context, const Value& value) : m_Host(host), m_Context(context) {
  m_Value.Assign(context, value);
}

ValueHolder::ValueHolder(const ValueHolder& other) : m_Host(other.m_Host), m_Context(other.m_Context) {
  m_Value.Assign(m_Context, other.m_Value);
}

// The context stays this holder's own, since the blocks of the old value and of the new copy
// belong to its heap.
ValueHolder& ValueHolder::operator=(const ValueHolder& other) {
  if (&other != this) {
    m_Host = other.m_Host;
    m_Value.Assign(m_Context, other.m_Value);
  }
  return *this;
}

s32 ValueHolder::GetKind() const {
  switch (m_Value.GetType()) {
    case 2: return 0;
    case 0:
    case 1: return 1;
    // Type 18 covers both true and false. Null, type 10, has no case and gives -1, as clips do.
    case 18: return 2;
    case 4: return 3;
    case 6: {
      const u32 kind = m_Value.AsObject()->KindCode();
      return kind == 0 ? 4 : kind == 7 ? 5 : -1;
    }
    default: return -1;
  }
}

bool ValueHolder::ReadNumber(double& out) const {
  if (m_Value.GetType() > 1) return false;
  out = m_Value.GetNumber();
  return true;
}

// The object is lent without a count, so a caller that keeps it must add one.
bool ValueHolder::ReadObject(ScriptObject*& out) const {
  if (m_Value.GetType() != Value::kObject) return false;
  out = m_Value.AsObject();
  return true;
}

bool ValueHolder::ReadMovieClip(DisplayObject*& out) const {
  if (m_Value.GetType() != Value::kClip) return false;
  // True can come with a null clip: the value is still a clip reference after its clip has gone.
  out = m_Value.GetMovieClip();
  return true;
}

bool ValueHolder::ReadBoolean(bool& out) const {
  if (m_Value.GetType() != 18) return false;
  out = m_Value.IsTrue();
  return true;
}

s32 ValueHolder::ReadString(StringReader reader, void* user) const {
  if (m_Value.GetType() != Value::kString || !reader) return -1;
  char16_t* wide = Utf8ToWide(m_Context, m_Value.GetStringText());
  if (!wide) return -1;
  // The wide text is freed right after the call, so the reader must copy what it wants to keep. A
  // reader that itself answers -1 cannot be told from a failure.
  const s32 answer = reader(wide, user);
  MemFree(wide);
  return answer;
}

void ValueHolder::WriteString(const char16_t* text) {
  const String string(m_Context, text);
  // The value takes its own count on the node, so it does not depend on the local string.
  m_Value.SetString(m_Context, string);
}

}  // namespace Wisp
