/*
 * Implements the script-callable natives for colours, transforms, buttons, booleans and value
 * conversions, one handler per numbered set. A handler takes its player from the core and its
 * operation from the callee's index, then writes the result; an index or object it does not accept
 * leaves the result as it was. Constructors put the native state in the script object's user data
 * and mark it with a kind code, which later calls check before they use that data. Colours exist
 * in two precisions: script records hold 16.16 values, while display objects hold 16-bit channels,
 * and ToDisplay goes from the first to the second. Changes to a display object end with
 * Invalidate.
 */
#include "wisp/classes/displaynatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/geomclasses.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"
#include "wisp/text/numbertext.h"

namespace Wisp {

// The range checks come before the cast because converting an out-of-range double to an integer is
// undefined in C++. Infinities end at the limits, and in-range values lose their fraction toward
// zero: -1.9 gives -1. The minimum is written as -0x7FFFFFFF - 1 because 0x80000000 would be an
// unsigned literal.
s32 SaturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return -0x7FFFFFFF - 1;
  return static_cast<s32>(v);
}

namespace {

// Takes 64 bits so that a sum or product of 32-bit values arrives whole and is limited here
// instead of overflowing first.
s32 Clamp32(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x7FFFFFFFLL - 1, 0x7FFFFFFF)); }
s16 Clamp16(s64 v) { return static_cast<s16>(std::clamp<s64>(v, -32768, 32767)); }

}  // namespace

// The identity transform: a multiplier of 65536 is 1.0 and an offset of 0 adds nothing.
void ColorTransformData::Reset() {
  redMultiplier = greenMultiplier = blueMultiplier = alphaMultiplier = 65536;
  redOffset = greenOffset = blueOffset = alphaOffset = 0;
}

ColorTransform ColorTransformData::ToDisplay() const {
  ColorTransform out;
  using C = ColorTransform;
  // Both arrays must list red, green, blue, alpha in the same order, and the loop indexes them
  // with the channel constants, so those constants must match this order too.
  const s32 multipliers[4] = {redMultiplier, greenMultiplier, blueMultiplier, alphaMultiplier};
  const s32 offsets[4] = {redOffset, greenOffset, blueOffset, alphaOffset};
  for (u32 i : {C::kRed, C::kGreen, C::kBlue, C::kAlpha}) {
    // 65536 >> 8 is 256, which is 1.0 in 8.8. The largest input, 0x7FFFFFFF, shifts to 8388607 and
    // is held at 32767.
    out.channels[i].multiplier = Clamp16(multipliers[i] >> 8);  // arithmetic: -0x8080 gives -129
    // Division rounds toward zero, unlike the shift above: -98304, which is -1.5 steps, becomes -1
    // and not -2.
    out.channels[i].add = Clamp16(offsets[i] / 65536);
  }
  // Must follow the last channel write, since the flags are computed for the finished channels.
  out.ComputeFlags();
  return out;
}

// Each channel becomes multiplier * (m2 * x + o2) + offset.
void ColorTransformData::Concat(const ColorTransformData& second) {
  auto channel = [](s32& multiplier, s32& offset, s32 m2, s32 o2) {
    // The offset goes first because it needs the multiplier from before the product. With
    // multiplier 0.5, offset 10, m2 0.5 and o2 20 the result is 10 + 0.5 * 20 = 20; with the
    // already updated multiplier 0.25 it would be 15.
    offset = Clamp32(s64(offset) + ((s64(multiplier) * o2) >> 16));
    multiplier = Clamp32((s64(multiplier) * m2) >> 16);
  };
  channel(redMultiplier, redOffset, second.redMultiplier, second.redOffset);
  channel(greenMultiplier, greenOffset, second.greenMultiplier, second.greenOffset);
  channel(blueMultiplier, blueOffset, second.blueMultiplier, second.blueOffset);
  channel(alphaMultiplier, alphaOffset, second.alphaMultiplier, second.alphaOffset);
}

namespace {

// The arguments of one native call, bundled for the handlers below. It holds references and
// borrowed pointers, so it must not outlive that call.
struct Call {
  Player& p;
  ScriptObject* self;
  Value* arguments;
  u32 count;
  Value& result;

  Context* Heap() const { return p.GetContext(); }
  // A missing argument reads as 0 here but as NaN in Number, which SaturateToInt32 then turns into
  // 0.
  s32 Integer(u32 i) const { return i < count ? IntegerOf(p, arguments[i]) : 0; }
  double Number(u32 i) const { return i < count ? p.ToNumber(arguments[i]) : std::nan(""); }
  // ValueToString hands over a buffer that the caller frees; copying it into a std::string lets
  // callers leave early without leaking it. A null text becomes an empty string.
  std::string Text(const Value& value) const {
    char* text = p.ValueToString(value);
    std::string out = text ? text : "";
    MemFree(text);
    return out;
  }
};

// Boolean (107): the constructor or conversion (2), valueOf (0), toString (1).
void BooleanNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                    Value& result) {
  Player& p = NativePlayer(core);
  const u32 index = NativeIndexOf(callee);
  if (index == 2) {
    // With no argument the value is false and arguments[0] is not read.
    const bool truth = count && p.ToBoolean(arguments[0]);
    if (IsNativeConstruction(p, self)) {
      self->SetKindCode(kBooleanKind);
      // The truth value itself is stored as the pointer, 0 or 1, and no memory is allocated.
      // Reading it back is the null test further down, so this pointer must not be dereferenced or
      // freed.
      self->SetUserData(reinterpret_cast<void*>(std::uintptr_t(truth)));
    } else if (count) {
      result.SetBoolean(p.GetContext(), truth);
    }
    return;
  }
  if (!self || self->KindCode() != kBooleanKind) return;
  const bool truth = self->GetUserData() != nullptr;
  if (index == 0) result.SetBoolean(p.GetContext(), truth);
  if (index == 1) result.SetString(p.GetContext(), truth ? "true" : "false");
}

// Set 3: conversions of one argument (0 string, 1 number, 2 boolean, 3 object) and the
// text of this as a number in a radix (4).
void ConversionNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                       Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  // The four conversions need exactly one argument; only index 4 may run with none, so it checks
  // count itself.
  if (index <= 3 && count != 1) return;
  switch (index) {
    case 0: {
      char* text = p.ValueToString(arguments[0]);
      if (text) result.SetString(heap, text);
      MemFree(text);
      return;
    }
    case 1: result.SetNumber(heap, p.ToNumber(arguments[0])); return;
    case 2: result.SetBoolean(heap, p.ToBoolean(arguments[0])); return;
    case 3:
      if (ScriptObject* object = p.ToObject(arguments[0])) {
        result.SetObject(heap, object);
        // ToObject returns a counted reference. The result has taken the object by now, so this
        // gives back the local count.
        object->Release();
      }
      return;
    case 4: {
      // Without a this object the value stays as constructed and is still converted to a number.
      Value own;
      if (self) own.InitObject(heap, self);
      const double number = p.ToNumber(own);
      own.Release(heap);
      const s32 radix = count ? IntegerOf(p, arguments[0]) : 10;
      // A 32-bit integer in radix 2 can need 32 digits, a sign and a terminator, hence the room
      // beyond an ordinary number's text.
      char text[kNumberTextSize + 40];
      // Radix 10 and radixes outside 2 to 36 use the general number format, which takes the double
      // as it is. Other radixes first reduce it to a 32-bit integer, so 10.75 in radix 16 is
      // formatted from 10.
      if (radix < 2 || radix > 36 || radix == 10)
        FormatNumberInto(number, text);
      else
        FormatInteger(heap, SaturateToInt32(number), static_cast<u32>(radix), text);
      result.SetString(heap, text);
      return;
    }
    default: return;
  }
}

// The clip a Color object's target names, or null.
DisplayObject* ColorTarget(const Call& call) {
  // The target member is read anew on each call, so a script that reassigns it redirects the Color
  // object. It may hold a clip directly or a path as text. The returned pointer is borrowed, and
  // each exit releases the member value.
  Value target;
  if (!call.self || !call.p.GetMemberByName(call.self, "target", target, 0) ||
      target.GetType() == Value::kUndefined) {
    target.Release(call.Heap());
    return nullptr;
  }
  DisplayObject* o = target.GetMovieClip();
  if (!o) {
    // From the clip the running actions target (level 0 when none does).
    const std::string path = call.Text(target);
    DisplayList* list = call.p.AttachedDisplayList();
    const ActionContext* context = list ? list->TopContext() : nullptr;
    MovieClip* current = context && context->target ? context->target : call.p.FindLevel(0);
    MovieClip* clip = path.empty() ? nullptr : call.p.FindClipFrom(current, path.c_str());
    o = clip ? clip->Object() : nullptr;
  }
  target.Release(call.Heap());
  return o;
}

// Index 0 sets a plain colour, 1 applies an object's members, 2 reads the colour as one integer
// and 3 returns all channels as an object. The two readers return from inside the switch; only the
// two setters reach the store at the end.
void ColorNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                  Value& result) {
  const Call call{NativePlayer(core), self, arguments, count, result};
  DisplayObject* o = ColorTarget(call);
  if (!o) return;
  using C = ColorTransform;
  // A working copy: the display object sees no change until all channels are done, and an early
  // return leaves it untouched.
  ColorTransform color = o->transform.color;
  const u32 index = NativeIndexOf(callee);
  switch (index) {
    case 0: {
      if (!count) return;
      const u32 c = static_cast<u32>(call.Integer(0));
      // Zero multipliers drop the clip's own colours, so the offsets alone decide the result:
      // 0xFF8000 gives adds of 255, 128 and 0. Alpha keeps its multiplier and offset.
      for (u32 i : {C::kRed, C::kGreen, C::kBlue}) color.channels[i].multiplier = 0;
      color.channels[C::kRed].add = static_cast<s16>((c >> 16) & 255);
      color.channels[C::kGreen].add = static_cast<s16>((c >> 8) & 255);
      color.channels[C::kBlue].add = static_cast<s16>(c & 255);
      break;
    }
    case 1: {
      ScriptObject* object = count ? arguments[0].AsObject() : nullptr;
      if (!object) return;
      const char letters[4] = {'r', 'g', 'b', 'a'};
      const u32 channels[4] = {C::kRed, C::kGreen, C::kBlue, C::kAlpha};
      for (u32 i = 0; i < 4; ++i) {
        for (const char kind : {'a', 'b'}) {
          // Builds the member names ra, rb, ga, gb, ba, bb, aa and ab: the first letter picks the
          // channel, then a is the multiplier in percent and b the offset. A member that is absent
          // or undefined leaves its part of the channel as it was.
          const char name[3] = {letters[i], kind, 0};
          Value value;
          if (call.p.GetMemberByName(object, name, value, 0) && value.GetType() != Value::kUndefined) {
            const double number = call.p.ToNumber(value);
            ColorChannel& channel = color.channels[channels[i]];
            // Stored in 16 bits: values past the range are held at its ends.
            if (kind == 'a')
              channel.multiplier = Clamp16(SaturateToInt32(number * 256 / 100));
            else
              channel.add = Clamp16(IntegerOf(call.p, value));
          }
          value.Release(call.Heap());
        }
      }
      break;
    }
    case 2: {
      // Reads back only the offsets; multipliers have no part in it. Adds of 255, 128 and 0 give
      // 16744448, which is 0xFF8000.
      const s32 rgb = (s32(color.channels[C::kRed].add) << 16) | (s32(color.channels[C::kGreen].add) << 8) |
                      s32(color.channels[C::kBlue].add);
      result.SetNumber(call.Heap(), rgb);
      return;
    }
    case 3: {
      result.SetNewObject(&call.p);
      ScriptObject* out = result.AsObject();
      if (!out) return;
      const char* names[4][2] = {{"ra", "rb"}, {"ga", "gb"}, {"ba", "bb"}, {"aa", "ab"}};
      const u32 channels[4] = {C::kRed, C::kGreen, C::kBlue, C::kAlpha};
      for (u32 i = 0; i < 4; ++i) {
        // The inverse of the percent conversion in case 1: a multiplier of 128 reads as 50.
        out->SetNumberMember(names[i][0], color.channels[channels[i]].multiplier * 100 / 256.0);
        out->SetNumberMember(names[i][1], color.channels[channels[i]].add);
      }
      return;
    }
    default: return;
  }
  color.ComputeFlags();
  o->SetColorTransform(color);
  o->Invalidate();
}

void FreeRecord(ScriptObject*, void* data) { MemFree(data); }

// The kind check must precede the cast, because other kinds keep different things in user data: a
// Boolean keeps 0 or 1, a Transform a clip reference.
ColorTransformData* RecordOf(ScriptObject* object) {
  return object && object->KindCode() == kColorTransformKind ? static_cast<ColorTransformData*>(object->GetUserData())
                                                             : nullptr;
}

void ColorTransformNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                           Value& result) {
  const Call call{NativePlayer(core), self, arguments, count, result};
  const u32 index = NativeIndexOf(callee);
  if (index == 0) {
    if (!IsNativeConstruction(call.p, self)) return;
    auto* record = static_cast<ColorTransformData*>(call.Heap()->Allocate(sizeof(ColorTransformData)));
    if (!record) return;
    // Gives the record defined values before the arguments are looked at; with none, or with two
    // to seven, it stays the identity.
    record->Reset();
    if (count >= 8) {
      // Multipliers red, green, blue, alpha, then the offsets, as 16.16.
      s32* slots[8] = {&record->redMultiplier, &record->greenMultiplier, &record->blueMultiplier,
                       &record->alphaMultiplier, &record->redOffset, &record->greenOffset,
                       &record->blueOffset, &record->alphaOffset};
      for (u32 i = 0; i < 8; ++i) *slots[i] = SaturateToInt32(call.Number(i) * 65536);
    } else if (count == 1) {
      if (const ColorTransformData* source = RecordOf(arguments[0].AsObject())) *record = *source;
    }
    // Until both calls succeed the record belongs to this function, which frees it on failure.
    // Afterwards the finalizer frees it.
    if (!self->SetFinalizer(&FreeRecord) || !self->SetUserData(record)) {
      MemFree(record);
      return;
    }
    // Set last, so RecordOf does not accept an object whose record was not stored.
    self->SetKindCode(kColorTransformKind);
    return;
  }
  ColorTransformData* record = RecordOf(self);
  if (!record) return;
  if (index == 1) {
    if (const ColorTransformData* second = count ? RecordOf(arguments[0].AsObject()) : nullptr) {
      // Both may be the same record when a transform is concatenated with itself; the copy keeps
      // the second operand fixed while the first is rewritten.
      const ColorTransformData copy = *second;
      record->Concat(copy);
    }
    return;
  }
  // Accessors from 101: alpha, red, green, blue multipliers, then their offsets, then rgb.
  s32* const fields[8] = {&record->alphaMultiplier, &record->redMultiplier, &record->greenMultiplier,
                          &record->blueMultiplier, &record->alphaOffset, &record->redOffset,
                          &record->greenOffset, &record->blueOffset};
  if (index >= 101 && index <= 116) {
    // Each field has two neighbouring indexes, an even distance from 101 for the getter and an odd
    // one for the setter. Index 104 gives (104 - 101) / 2 = 1 with remainder 1, so it sets
    // redMultiplier; 116 is the last and sets blueOffset.
    s32& field = *fields[(index - 101) / 2];
    if ((index - 101) % 2 == 0) {
      result.SetNumber(call.Heap(), field / 65536.0);
    } else if (count) {
      field = SaturateToInt32(call.Number(0) * 65536);
    }
    return;
  }
  if (index == 117) {
    const s32 rgb = ((record->redOffset / 65536) << 16) | ((record->greenOffset / 65536) << 8) |
                    (record->blueOffset / 65536);
    result.SetNumber(call.Heap(), rgb);
    return;
  }
  if (index == 118 && count) {
    const u32 o = static_cast<u32>(call.Integer(0));
    // As with a Color object, the multipliers drop to 0 so the offsets alone give the colour; the
    // alpha fields are left alone. For 0xFF8000 the red offset becomes 255 * 65536.
    record->redMultiplier = record->greenMultiplier = record->blueMultiplier = 0;
    record->redOffset = s32((o >> 16) & 255) * 65536;
    record->greenOffset = s32((o >> 8) & 255) * 65536;
    record->blueOffset = s32(o & 255) * 65536;
  }
}

// Button (105): the constructor (0), tabIndex (1 get, 2 set) and getDepth (3) of a button's
// object.
void ButtonNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                   Value& result) {
  const Call call{NativePlayer(core), self, arguments, count, result};
  if (NativeIndexOf(callee) == 0) {
    // The object becomes a button's; the class prototype gets its tabIndex accessor once.
    if (!IsNativeConstruction(call.p, self)) return;
    self->SetKindCode(ScriptObject::kButtonKind);
    Value prototype;
    call.p.GetMemberByName(self, "__proto__", prototype, 0);
    ScriptObject* target = prototype.AsObject();
    // The accessor goes on the prototype, shared by the buttons made from it, so later
    // constructions find it and skip this step.
    if (target && !target->FindMemberByText("tabIndex")) {
      Value getter, setter;
      NativeTable::Make(&call.p, 105, 1, false, getter);
      NativeTable::Make(&call.p, 105, 2, false, setter);
      target->AddProperty("tabIndex", getter, setter);
      // These are the local values; both are released once AddProperty has been given them.
      getter.Release(call.Heap());
      setter.Release(call.Heap());
    }
    prototype.Release(call.Heap());
    return;
  }
  // Only a button's object whose button is still there.
  MovieClip* clip = self && self->KindCode() == ScriptObject::kButtonKind ? Player::ClipOfObject(self) : nullptr;
  DisplayObject* o = clip ? clip->Object() : nullptr;
  if (!o || o->Kind() != Character::kButton) return;
  switch (NativeIndexOf(callee)) {
    case 1:
      // -1 stands for no tab index. It reads as an untouched result, and setting null or undefined
      // stores it again.
      if (o->tabIndex != -1) result.SetNumber(call.Heap(), o->tabIndex);
      return;
    case 2:
      if (count) o->SetTabIndex(Player::IsNullOrUndefined(arguments[0]) ? -1 : call.Integer(0));
      return;
    // Script depths start 0x4000 below the stored ones: a stored 16384 reads as 0 and 1 as -16383.
    // Converting to double first lets the difference go negative.
    case 3: result.SetNumber(call.Heap(), double(o->depth) - 0x4000); return;
    default: return;
  }
}

// Transform (1106): this holds a counted reference to the clip it describes.
void ReleaseTransform(ScriptObject*, void* data) { ClipReference::Release(static_cast<ClipReference*>(data)); }

// Returns null for another kind of object and for a reference that no longer has an object, so
// callers must test the result each time and not keep it.
DisplayObject* TransformTarget(ScriptObject* self) {
  if (!self || self->KindCode() != kTransformKind) return nullptr;
  auto* reference = static_cast<ClipReference*>(self->GetUserData());
  return reference ? reference->object : nullptr;
}

void TransformNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                      Value& result) {
  const Call call{NativePlayer(core), self, arguments, count, result};
  Player& p = call.p;
  const u32 index = NativeIndexOf(callee);
  if (index == 0) {
    if (!IsNativeConstruction(p, self) || count != 1) return;
    DisplayObject* target = arguments[0].GetMovieClip();
    MovieClip* clip = target ? target->OwnClip() : Player::ClipOfObject(arguments[0].AsObject());
    ScriptObject* object = clip ? p.ClipObjectOf(clip) : nullptr;
    ClipReference* reference = object ? object->GetClipReference() : nullptr;
    if (!reference) return;
    // This count belongs to the Transform object. It is taken before the reference is stored, and
    // given back below if storing fails, so that ReleaseTransform has exactly one count to drop.
    reference->AddRef();
    if (!self->SetFinalizer(&ReleaseTransform) || !self->SetUserData(reference)) {
      ClipReference::Release(reference);
      return;
    }
    self->SetKindCode(kTransformKind);
    return;
  }
  DisplayObject* o = TransformTarget(self);
  if (!o) return;
  switch (index) {
    case 101: Geom::NewMatrix(p, o->transform.matrix, result); return;
    case 102: {
      Matrix m;
      // An argument that cannot be read as a matrix leaves the display object unchanged.
      if (!count || !p.ReadMatrix(arguments[0], m)) return;
      o->SetMatrix(m);
      o->Invalidate();
      return;
    }
    case 103: {
      Matrix m = o->transform.matrix;
      // Walks from the parent up to the node that has no parent, adding each matrix on the way.
      // The temporary copy is there because m is both an input and the output.
      for (const DisplayObject* a = o->parent; a; a = a->parent) Matrix::Concat(Matrix(m), a->transform.matrix, m);
      Geom::NewMatrix(p, m, result);
      return;
    }
    case 105: Geom::NewColorTransform(p, o->transform.color, result); return;
    case 106: {
      ColorTransformData record;
      if (!count || !p.ReadTransformRecord(arguments[0], &record, sizeof(record))) return;
      // Precision drops here: 0.3 is held as 19660 in 16.16, becomes 76 in 8.8, and so stands for
      // 0.296875 on the display.
      o->SetColorTransform(record.ToDisplay());
      o->Invalidate();
      return;
    }
    case 107: {
      ColorTransform c = o->transform.color;
      for (const DisplayObject* a = o->parent; a; a = a->parent) ColorTransform::Concat(a->transform.color, c, c);
      Geom::NewColorTransform(p, c, result);
      return;
    }
    case 109: {
      const Matrix own = o->transform.matrix;
      // The bounds are taken with an identity matrix in place of the node's own, then the matrix
      // is put back at once. Nothing may return between the two assignments, or the object would
      // lose its placement.
      o->transform.matrix = Matrix();
      const Rect b = o->GetBounds();
      o->transform.matrix = own;
      if (b.IsEmpty()) {
        Geom::NewRectangle(p, 0, 0, 0, 0, result);
      } else {
        // Edges at 40 and 240 give a position of 2 and a width of 10. The subtraction is done in
        // 64 bits because two far apart 32-bit edges can differ by more than 32 bits hold.
        Geom::NewRectangle(p, b.xmin / 20.0, b.ymin / 20.0, (s64(b.xmax) - b.xmin) / 20.0,
                           (s64(b.ymax) - b.ymin) / 20.0, result);
      }
      return;
    }
    default: return;  // the setters of the concatenated values and of pixelBounds
  }
}

}  // namespace

// The set numbers must agree with those used elsewhere to build functions; ButtonNatives itself
// makes its tabIndex accessors from set 105.
void BindDisplayNatives(NativeTable& table) {
  table.Bind(3, &ConversionNatives);
  table.Bind(105, &ButtonNatives);
  table.Bind(107, &BooleanNatives);
  table.Bind(700, &ColorNatives);
  table.Bind(1105, &ColorTransformNatives);
  table.Bind(1106, &TransformNatives);
}

}  // namespace Wisp
