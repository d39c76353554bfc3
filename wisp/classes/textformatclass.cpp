// The TextFormat script class (native set 110): the constructor, the properties over the
// object's native text format record, and getTextExtent, which lays the text out in a
// temporary text field of the movie and measures it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wisp/classes/textfieldclass.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"
#include "wisp/text/textformats.h"

namespace Wisp {

namespace {

// Natives tests for this index before it splits indexes into getters and setters. Being odd, 35
// would otherwise be handled as a getter.
constexpr u32 kExtentIndex = 35;
constexpr s32 kMetricsDepth = 0x104000;  // above every script depth
constexpr u32 kMaxTabStops = 65535;

// A name's place in its list fixes its native index: the first index given at registration plus
// two per name, the getter first and the setter one above. "align" is fourth in the list that
// starts at 11, so 11 + 2 * 3 = 17 reads it and 18 writes it. Reordering a list without changing
// the tables and switch cases below would connect names to the wrong fields.
const char* const kFormatNames1[] = {"font", "size", "color", ""};
const char* const kFormatNames7[] = {"url", "target", ""};
const char* const kFormatNames38[] = {"letterSpacing", ""};
const char* const kFormatNames11[] = {"bold",        "italic",  "underline", "align",       "leftMargin",
                                      "rightMargin", "indent",  "leading",   "blockIndent", "tabStops",
                                      "bullet",      "display", ""};

// The bit and the integer of each integer property by its getter index.
struct IntegerProperty {
  // The getter index identifies the property in both directions, because Natives turns a setter's
  // index into its getter's before it searches the table.
  u32 getter;
  // The bit in the record's mask that tells a given value from an unset one; an unset property
  // reads as null whatever the field holds.
  u32 bit;
  s32 TextFormat::*value;
  // Read by the property setter: -5 assigned to leftMargin is stored as 0, while leading keeps -5.
  // The constructor stores the converted integer without consulting it.
  bool clampNegative;
};
constexpr IntegerProperty kIntegers[] = {
    {3, TextFormat::kSize, &TextFormat::size, false},
    {19, TextFormat::kLeftMargin, &TextFormat::leftMargin, true},
    {21, TextFormat::kRightMargin, &TextFormat::rightMargin, true},
    {23, TextFormat::kIndent, &TextFormat::indent, true},
    {25, TextFormat::kLeading, &TextFormat::leading, false},
    {27, TextFormat::kBlockIndent, &TextFormat::blockIndent, true},
    {38, TextFormat::kLetterSpacing, &TextFormat::letterSpacing, true},
};

struct FlagProperty {
  u32 getter;
  u32 bit;
  u8 TextFormat::*value;
};
constexpr FlagProperty kFlags[] = {
    {11, TextFormat::kBold, &TextFormat::bold},
    {13, TextFormat::kItalic, &TextFormat::italic},
    {15, TextFormat::kUnderline, &TextFormat::underline},
    {31, TextFormat::kBullet, &TextFormat::bullet},
};

// Align and display are strings to scripts too, but the record keeps them as small integers, so
// they are handled in the switches of Natives and not through this table.
struct StringProperty {
  u32 getter;
  u32 bit;
  String TextFormat::*value;
};
constexpr StringProperty kStrings[] = {
    {1, TextFormat::kFont, &TextFormat::font},
    {7, TextFormat::kUrl, &TextFormat::url},
    {9, TextFormat::kTarget, &TextFormat::target},
};

// Text of a value; false when it cannot be converted.
bool TextOfValue(Player& p, const Value& value, std::string& out) {
  // The conversion may run script, so callers look their record up again afterwards. The returned
  // block belongs to this function, which copies it and frees it; on failure the output is left as
  // it was.
  char* text = p.ValueToString(value);
  if (!text) return false;
  out = text;
  MemFree(text);
  return true;
}

// Replaces the stops from an array-like object. A value that is no object, or a length above
// kMaxTabStops, leaves both the stops and the mask unchanged, while an object of length 0 clears
// the stops.
void SetTabStops(Player& p, TextFormat& format, const Value& value) {
  ScriptObject* array = value.AsObject();
  if (!array) return;
  const s32 length = array->GetLength();
  if (length <= 0) {
    format.ClearTabStops();
    return;
  }
  // A script-given length never sizes an allocation past what a field can hold.
  if (static_cast<u32>(length) > kMaxTabStops) return;
  // The integers are gathered here first, so the format changes in one step after the last element
  // has been read and converted.
  std::vector<s32> stops;
  stops.reserve(static_cast<size_t>(length));
  for (s32 i = 0; i < length; ++i) {
    Value element;
    array->GetElement(i, element);
    stops.push_back(IntegerOf(p, element));
    element.Release(p.GetContext());
  }
  // This is a borrowed view of the vector, which ends with this function, so the record needs a
  // copy of its own. Pointer and count are reset afterwards so that the end of the view has
  // nothing of the vector's to give back.
  TabStops given;
  given.owner = format.context;
  given.stops = stops.data();
  given.count = static_cast<u32>(stops.size());
  format.tabStops.CopyFrom(given);
  given.stops = nullptr;  // not the context's block
  given.count = 0;
  // The bit is set only when the record holds as many stops as were given; a copy that came up
  // short leaves the mask as it was.
  if (format.tabStops.count == stops.size()) format.mask |= TextFormat::kTabStops;
}

void GetTextExtent(Player& p, ScriptObject* self, TextFormat* format, Value* arguments, u32 count, Value& result);

}  // namespace

// The kind code is checked before the cast because user data is an untyped pointer, and another
// class's record would be misread as a TextFormat. Null also comes back for a TextFormat object
// without a record, so callers must test the result.
TextFormat* TextFormat::Of(const Value& value) {
  ScriptObject* object = value.AsObject();
  if (!object || object->KindCode() != kObjectKind) return nullptr;
  return static_cast<TextFormat*>(object->GetUserData());
}

// The constructor installs this finalizer before it knows whether the record was allocated, so the
// record may be null, which delete accepts.
void TextFormat::Destroy(ScriptObject*, void* record) { delete static_cast<TextFormat*>(record); }

// Marks the object as a TextFormat and adds the accessors unless its prototype is already flagged
// as having them. getTextExtent is set on the object itself, at each construction.
void TextFormat::RegisterProperties(Player& player, ScriptObject* object) {
  object->SetKindCode(kObjectKind);
  ScriptObject* prototype = object->GetPrototype();
  if (prototype && !(prototype->State() & ScriptObject::kNativeAccessors)) {
    object->AddNativeProperties(kFormatNames1, &TextFormat::Natives, 1, false);
    object->AddNativeProperties(kFormatNames7, &TextFormat::Natives, 7, false);
    object->AddNativeProperties(kFormatNames38, &TextFormat::Natives, 38, false);
    object->AddNativeProperties(kFormatNames11, &TextFormat::Natives, 11, true);
  }
  Value extent;
  // A member that was stored takes over the value's count, so the value is released here only when
  // the store failed.
  if (NativeTable::Make(&player, 110, kExtentIndex, false, extent) &&
      !object->SetMemberByName("getTextExtent", extent, false, 0, 1))
    extent.Release(player.GetContext());
}

void TextFormat::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                         Value& result) {
  // One entry point serves the constructor (0), getTextExtent (35) and the accessors, told apart
  // by the callee's index. Results go out through the result parameter; an early return leaves it
  // as the caller passed it.
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index == 0) {
    if (!IsNativeConstruction(p, self)) return;
    RegisterProperties(p, self);
    auto* record = new (std::nothrow) TextFormat(heap);
    self->SetFinalizer(&Destroy);
    if (!record) return;
    // Until this succeeds the object does not own the record, so a failure has to delete it here;
    // later the finalizer does that.
    if (!self->SetUserData(record)) {
      delete record;
      return;
    }
    // font, size, color, bold, italic, underline, url, target, align, leftMargin,
    // rightMargin, indent, leading; undefined and null are passed over.
    static const u32 kOrder[] = {1, 3, 5, 11, 13, 15, 7, 9, 17, 19, 21, 23, 25};
    // The argument's position selects the getter index: the third argument, i = 2, gives kOrder[2]
    // = 5, the color. Arguments after the thirteenth are ignored, and a string that fails to
    // convert leaves its property as it was.
    for (u32 i = 0; i < 13 && i < count; ++i) {
      if (Player::IsNullOrUndefined(arguments[i])) continue;
      // Each conversion may run script; the record is the object's until it goes.
      TextFormat* format = static_cast<TextFormat*>(self->GetUserData());
      if (format != record) return;
      const u32 getter = kOrder[i];
      std::string text;
      if (getter == 1 || getter == 7 || getter == 9) {
        if (!TextOfValue(p, arguments[i], text)) continue;
        for (const StringProperty& s : kStrings)
          if (s.getter == getter) record->*s.value = String(heap, text.c_str()), record->mask |= s.bit;
      } else if (getter == 5) {
        record->color = static_cast<u32>(IntegerOf(p, arguments[i]));
        record->mask |= kColor;
      } else if (getter == 17) {
        if (TextOfValue(p, arguments[i], text)) record->SetAlignName(text.c_str());
      } else if (getter == 11 || getter == 13 || getter == 15) {
        for (const FlagProperty& f : kFlags)
          if (f.getter == getter) record->*f.value = p.ToBoolean(arguments[i]) ? 1 : 0, record->mask |= f.bit;
      } else {
        for (const IntegerProperty& n : kIntegers)
          if (n.getter == getter) record->*n.value = IntegerOf(p, arguments[i]), record->mask |= n.bit;
      }
    }
    return;
  }
  // The temporary value exists so that the kind check in Of can be reused; it is released at once
  // because the pointer is all that is needed.
  Value selfValue;
  selfValue.InitObject(heap, self);
  TextFormat* format = Of(selfValue);
  selfValue.Release(heap);
  if (!format) return;
  if (index == kExtentIndex) return GetTextExtent(p, self, format, arguments, count, result);
  // Below 35 getters are odd and setters even, so 12 writes what 11 reads. The letterSpacing pair
  // is the other way round, 38 reading and 39 writing, which is why 39 is named separately.
  const bool setter = index == 39 || (index < 35 && (index & 1) == 0);
  const u32 getter = setter ? index - 1 : index;
  if (!setter) {
    auto null = [&]() { result.word = Value::kNull; };
    for (const StringProperty& s : kStrings)
      if (s.getter == getter) return format->IsSet(s.bit) ? result.SetString(heap, (format->*s.value).Text()) : null();
    for (const IntegerProperty& n : kIntegers)
      if (n.getter == getter) return format->IsSet(n.bit) ? result.SetNumber(heap, format->*n.value) : null();
    for (const FlagProperty& f : kFlags)
      if (f.getter == getter) return format->IsSet(f.bit) ? result.SetBoolean(heap, format->*f.value != 0) : null();
    switch (getter) {
      case 5:
        if (!format->IsSet(kColor)) return null();
        return result.SetNumber(heap, format->color);
      case 17: {
        if (!format->IsSet(kAlign)) return null();
        static const char* const kAligns[] = {"left", "right", "center"};
        // An align outside 0 to 2 leaves the result untouched, so the table is not read past its
        // end.
        if (format->align >= 0 && format->align <= 2) result.SetString(heap, kAligns[format->align]);
        return;
      }
      case 29: {
        if (!format->IsSet(kTabStops)) return null();
        ScriptObject* array = p.CreateArray();
        if (!array) return;
        for (u32 i = 0; i < format->tabStops.count; ++i) {
          Value stop;
          stop.SetNumber(heap, format->tabStops.stops[i]);
          // A pushed element belongs to the array, so the stop is released here only if the push
          // failed.
          if (!array->PushElement(stop, 0, 1)) stop.Release(heap);
        }
        result.SetObject(heap, array);
        // The result holds its own count by now; this drops the one from creation.
        array->Release();
        return;
      }
      case 33: {
        static const char* const kDisplays[] = {"block", "inline", "none"};
        // Display has no mask bit, so it does not read as null. The clamp keeps a stored value
        // outside 0 to 2 from indexing past the table.
        result.SetString(heap, kDisplays[std::clamp(format->display, 0, 2)]);
        return;
      }
      default: return;
    }
  }
  if (count == 0) return;
  const Value& value = arguments[0];
  // Null and undefined unset most properties by dropping the mask bit; the old value stays in the
  // field but reads as null. Align and display instead keep what they had.
  const bool clear = Player::IsNullOrUndefined(value);
  // The value converted first; the record is looked up again after any script it ran.
  std::string text;
  s32 integer = 0;
  bool truth = false;
  bool converted = true;
  // The getter index decides the conversion. The tab stops (29) are left out because SetTabStops
  // converts them element by element.
  if (!clear) {
    if (getter == 1 || getter == 7 || getter == 9 || getter == 17 || getter == 33)
      converted = TextOfValue(p, value, text);
    else if (getter == 11 || getter == 13 || getter == 15 || getter == 31)
      truth = p.ToBoolean(value);
    else if (getter != 29)
      integer = IntegerOf(p, value);
  }
  Value again;
  again.InitObject(heap, self);
  format = Of(again);
  again.Release(heap);
  if (!format || !converted) return;
  for (const StringProperty& s : kStrings) {
    if (s.getter != getter) continue;
    if (clear) {
      format->mask &= ~s.bit;
    } else {
      format->*s.value = String(heap, text.c_str());
      format->mask |= s.bit;
    }
    return;
  }
  for (const IntegerProperty& n : kIntegers) {
    if (n.getter != getter) continue;
    if (clear) {
      format->mask &= ~n.bit;
    } else {
      format->*n.value = n.clampNegative && integer < 0 ? 0 : integer;
      format->mask |= n.bit;
    }
    return;
  }
  for (const FlagProperty& f : kFlags) {
    if (f.getter != getter) continue;
    if (clear) {
      format->mask &= ~f.bit;
    } else {
      format->*f.value = truth ? 1 : 0;
      format->mask |= f.bit;
    }
    return;
  }
  switch (getter) {
    case 5:
      if (clear) {
        format->mask &= ~kColor;
      } else {
        format->color = static_cast<u32>(integer);
        format->mask |= kColor;
      }
      return;
    case 17:
      if (!clear) format->SetAlignName(text.c_str());
      return;
    case 29:
      if (clear)
        format->mask &= ~kTabStops;
      else
        SetTabStops(p, *format, value);
      return;
    case 33:
      if (clear) return;
      // The comparison ignores case, and text other than "inline" or "none" means block, which is
      // 0.
      format->display = StrEqualNoCase(text.c_str(), "inline") ? 1 : StrEqualNoCase(text.c_str(), "none") ? 2 : 0;
      return;
    default: return;
  }
}

namespace {

// The movie's temporary "tempMetrics" field: laid out with the format and text, measured in
// pixels (width, height, ascent, descent), removed again. False without a movie root.
bool MeasureTextExtent(MovieClip* movie, const TextFormat& format, const char* text, s32 width,
                       s32 (&out)[4]) {
  DisplayObject* root = movie ? movie->Object() : nullptr;
  DisplayList* list = root ? root->owner : nullptr;
  if (!list) return false;
  Character* character = EmptyEditText(*movie);
  if (!character) return false;
  DisplayObject* o = PlaceByScript(*list, root, character, "tempMetrics", kMetricsDepth);
  // The field's creation notice may run script that removes it again.
  if (!o || !o->textField || DisplayList::FindChild(root, kMetricsDepth) != o) return false;
  TextField& field = *o->textField;
  bool embedded = false;
  // The font counts as embedded when the movie exports something under its name, or when the font
  // found for the name and style has an export name. This also decides below how the measurements
  // become pixels.
  if (format.IsSet(TextFormat::kFont) && !format.font.IsEmpty()) {
    const char* name = format.font.Text();
    const u32 style = (format.bold ? CharFormat::kBold : 0u) | (format.italic ? CharFormat::kItalic : 0u);
    const Character* font = movie->FindFont(name, style);
    embedded = movie->FindExport(name) || (font && !font->exportName.empty());
  }
  u32 flags = field.Flags();
  if (embedded) flags |= TextField::kFlagUseOutlines;
  // A width of 0 or less leaves wrapping as the field had it.
  if (width > 0) flags |= TextField::kFlagWordWrap;
  field.SetFlags(flags);
  // Pixels become twentieths: a width of 100 gives 2000, and 0 or less is treated as 1 pixel,
  // giving 20. The product is formed in 64 bits and capped, because a large script-given width
  // times 20 would overflow 32 bits.
  field.MutableBounds() = Rect{0, static_cast<s32>(std::min<s64>(s64(std::max(width, 1)) * 20, 0x7FFFFFFF)), 0, 2000};
  field.MarkLayout();
  o->SetMatrix(Matrix());
  format.ApplyToField(field);
  field.SetText(text);
  // The range runs over the whole text in bytes, so this has to follow SetText.
  format.ApplyToRange(field, 0, static_cast<s32>(std::min<size_t>(std::strlen(text), 0x7FFFFFFF)));
  // The field's own layout: wrapped at the width, measured with its renderer.
  field.UpdateTransform();
  const s32 w = field.GetTextWidth(), h = field.GetTextHeight();
  s32 ascent = 0, descent = 0;
  field.DefaultFormatMetrics(ascent, descent);
  // Width and height are cut down to whole pixels, while ascent and descent are rounded by adding
  // half a pixel first: 215 becomes 10 as a width but 11 as an ascent.
  if (embedded) {
    out[0] = w / 20;
    out[1] = h / 20;
    out[2] = (ascent + 10) / 20;
    out[3] = (descent + 10) / 20;
  } else {
    // Without embedded fonts each value goes through the field's matrix first.
    const s32 values[4] = {w, h, ascent, descent};
    for (u32 i = 0; i < 4; ++i) {
      Point mapped;
      // Each number is treated as a horizontal vector, and the length of its image is the scaled
      // value. The division then drops the fraction for all four.
      Matrix::TransformVector(o->transform.matrix, Point{values[i], 0}, mapped);
      out[i] = FixedLength(mapped.x, mapped.y) / 20;
    }
  }
  // Script may have put something else at this depth meanwhile, so the field is removed only if it
  // is still the one found there.
  if (DisplayList::FindChild(root, kMetricsDepth) == o) list->RemoveObjectAtDepth(root, kMetricsDepth);
  return true;
}

void GetTextExtent(Player& p, ScriptObject* self, TextFormat* format, Value* arguments, u32 count, Value& result) {
  Context* heap = p.GetContext();
  if (count == 0 || Player::IsNullOrUndefined(arguments[0])) return;
  std::string text;
  // A failed conversion does not return at once: the width is still converted, and the caller gets
  // an object whose measurements are 0.
  const bool converted = TextOfValue(p, arguments[0], text);
  const s32 width = count > 1 ? IntegerOf(p, arguments[1]) : 0;
  // The conversions may have run script: the record is found again.
  Value again;
  again.InitObject(heap, self);
  format = TextFormat::Of(again);
  again.Release(heap);
  if (!format) return;
  s32 measured[4] = {0, 0, 0, 0};
  if (converted && !text.empty()) {
    MovieClip* caller = p.NativeCaller();
    // The text is measured in the root movie of the calling clip, whose fonts then apply; without
    // a calling clip, level 0 serves.
    MovieClip* movie = caller ? caller->Root() : &p.Level0();
    if (!MeasureTextExtent(movie, *format, text.c_str(), width, measured)) std::fill(measured, measured + 4, 0);
  }
  ScriptObject* object = p.CreateObject();
  if (!object) return;
  const s32 w = measured[0], h = measured[1];
  object->SetNumberMember("width", w);
  object->SetNumberMember("height", h);
  // With no width given, a text 50 wide reports a field 54 wide. A given width of 120 is reported
  // as it is, and a text that measured 0 reports 0 in either case.
  object->SetNumberMember("textFieldWidth", w == 0 ? 0 : (width != 0 ? width : w + 4));
  object->SetNumberMember("textFieldHeight", h == 0 ? 0 : h + 4);
  object->SetNumberMember("ascent", measured[2]);
  object->SetNumberMember("descent", measured[3]);
  result.SetObject(heap, object);
  object->Release();
}

}  // namespace

}  // namespace Wisp
