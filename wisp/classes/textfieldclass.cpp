// The TextField script class (native set 104): the properties and methods of a text field's
// script object, MovieClip's createTextField and TextField.getFontList, and the change notice
// the class sends to the text change hooks. A text field's object is its clip's script
// object, made a text field's (kind 2) by the class constructor. Natives convert their
// arguments first and find the field again afterwards: a conversion or a change hook runs
// script, which may remove the field, and a field gone answers undefined.
//
// Scrolls, extents, line metrics and positions come from the field's own layout (its
// wrapped lines), brought up to date with the node's transform before they are read.
#include "wisp/classes/textfieldclass.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "wisp/classes/displaynatives.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/geomclasses.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textchangehooks.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

namespace {

constexpr u32 kFieldObjectKind = 2;
constexpr s32 kFieldScriptDepthBase = 0x4000;
constexpr s32 kFieldLastScriptDepth = 0x103FFF;
constexpr u32 kDynamic = 0x8;
constexpr u32 kPassword = 0x10;
constexpr u32 kHtml = 0x200;
constexpr u32 kNotSelectable = 0x1000;

const char* const kFieldNames1[] = {
    "scroll", "maxscroll", "borderColor", "backgroundColor", "textColor", "tabIndex", "autoSize", "text", "type", ""};
const char* const kFieldNames19[] = {"htmlText", ""};
const char* const kFieldNames21[] = {"variable", "hscroll", "maxhscroll", "maxChars", "embedFonts", ""};
const char* const kFieldNames31[] = {"html", ""};
const char* const kFieldNames59[] = {"styleSheet", ""};
const char* const kFieldNames33[] = {"border", "background",   "wordWrap",  "password",   "multiline", "selectable",
                                     "length", "bottomScroll", "textWidth", "textHeight", ""};
const char* const kFieldNames61[] = {"lineCount", ""};
const char* const kFieldNames62[] = {"displayLength", ""};
const char* const kFieldNames63[] = {"languageMode", ""};

struct FieldArguments {
  Player& p;
  Value* arguments;
  u32 count;

  Context* Heap() const { return p.GetContext(); }
  s32 Integer(u32 i) const { return i < count ? IntegerOf(p, arguments[i]) : 0; }
  double Number(u32 i) const { return i < count ? p.ToNumber(arguments[i]) : 0.0; }
  bool Truth(u32 i) const { return i < count && p.ToBoolean(arguments[i]); }
  bool Absent(u32 i) const { return IsAbsent(arguments, count, i); }
  // The argument as text; false when missing or when it cannot be converted.
  bool Text(u32 i, std::string& out) const {
    if (i >= count) return false;
    char* text = p.ValueToString(arguments[i]);
    if (!text) return false;
    out = text;
    MemFree(text);
    return true;
  }
};

// The field behind a text field's object, or null (any other object, or a field gone).
DisplayObject* FieldNode(ScriptObject* self) {
  if (!self || self->KindCode() != kFieldObjectKind) return nullptr;
  MovieClip* clip = Player::ClipOfObject(self);
  DisplayObject* o = clip ? clip->Object() : nullptr;
  return o && o->textField && o->Kind() == Character::kEditText ? o : nullptr;
}

u32 RgbOfColour(u32 colour) { return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF); }
u32 ColourOfRgb(u32 rgb) { return 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

s32 SaturatedTwips(double pixels) { return SaturateToInt32(pixels * 20.0); }

constexpr u16 kEmptyEditTextId = 0xFFF9;

}  // namespace

Character* EmptyEditText(MovieClip& movie) {
  Character* character = movie.FindCharacter(kEmptyEditTextId);
  if (!character && (character = movie.DefineCharacter(kEmptyEditTextId))) character->kind = Character::kEditText;
  return character && character->kind == Character::kEditText ? character : nullptr;
}

// ---- the change notice ----

void TextField::NotifyChanged(Player& player, u32 kind, ScriptObject* object) {
  DisplayObject* node = FieldNode(object);
  TextChangeHooks* hooks = node ? player.TextHooks(false) : nullptr;
  if (!hooks) return;
  // The first phase's hooks may remove the field (and let go of its object); the second
  // finds it again.
  object->AddRef();
  hooks->Notify(kind, node, 0);
  node = FieldNode(object);
  if (node && (hooks = player.TextHooks(false))) hooks->Notify(kind, node, 1);
  object->Release();
}

namespace {

// The object's TextField class properties, registered once on its prototype (the last list
// seals it), its listener list and the creation notice.
void RegisterField(Player& p, ScriptObject* self) {
  ScriptObject* prototype = self->GetPrototype();
  if (prototype && !(prototype->State() & ScriptObject::kNativeAccessors)) {
    struct List {
      const char* const* names;
      s32 first;
    };
    const List lists[] = {{kFieldNames1, 1},   {kFieldNames19, 19}, {kFieldNames21, 21},
                          {kFieldNames31, 31}, {kFieldNames59, 59}, {kFieldNames33, 33},
                          {kFieldNames61, 61}, {kFieldNames62, 62}, {kFieldNames63, 63}};
    for (const List& list : lists)
      self->AddNativeProperties(list.names, &TextField::Natives, list.first, list.first == 63);
  }
  self->SetKindCode(kFieldObjectKind);
  Context* heap = p.GetContext();
  if (ScriptObject* listeners = p.CreateArray()) {
    Value me;
    me.InitObject(heap, self);
    if (!listeners->PushElement(me, 0, 1)) me.Release(heap);
    Value list;
    list.InitObject(heap, listeners);
    listeners->Release();
    if (!self->SetMemberByName("_listeners", list, false, ScriptObject::kHidden, 1)) list.Release(heap);
  }
  TextField::NotifyChanged(p, TextChangeHooks::kCreated, self);
}

// A new TextFormat object holding the record (which it then owns); undefined when the
// object cannot be made (the record is freed).
void AnswerTextFormat(Player& p, TextFormat* record, Value& result) {
  ScriptObject* object = p.CreateObject();
  if (!object || !object->SetUserData(record) || !object->SetFinalizer(&TextFormat::Destroy)) {
    if (object) {
      object->SetUserData(nullptr);
      object->Release();
    }
    delete record;
    return;
  }
  p.SetProtoFromConstructor(object, "TextFormat", true);
  TextFormat::RegisterProperties(p, object);
  result.SetObject(p.GetContext(), object);
  object->Release();
}

// createTextField(name, depth, x, y, width, height) on a clip: an empty edit text (the
// movie's character 0xFFF9) at depth + 0x4000 in place of what was there, dynamic and
// drawn with embedded fonts, width x height pixels at (x, y).
void CreateTextField(Player& p, ScriptObject* self, const FieldArguments& a, Value& result) {
  if (a.count < 6) return;
  std::string name;
  a.Text(0, name);
  const s64 depth = s64(a.Integer(1)) + kFieldScriptDepthBase;
  const s32 x = SaturatedTwips(a.Number(2)), y = SaturatedTwips(a.Number(3));
  const s32 width = SaturatedTwips(a.Number(4)), height = SaturatedTwips(a.Number(5));
  MovieClip* clip = Player::ClipOfObject(self);
  DisplayObject* parent = clip ? clip->Object() : nullptr;
  DisplayList* list = parent ? parent->owner : nullptr;
  MovieClip* movie = clip ? clip->Root() : nullptr;
  if (!list || !movie || depth > 0x7FFFFFFF) return;
  Character* character = EmptyEditText(*movie);
  if (!character) return;
  DisplayObject* made = PlaceByScript(*list, parent, character, name.c_str(), static_cast<s32>(depth));
  // Its creation notice ran script: the object (or its parent) may have gone again.
  clip = made ? Player::ClipOfObject(self) : nullptr;
  parent = clip ? clip->Object() : nullptr;
  if (!parent || DisplayList::FindChild(parent, static_cast<s32>(depth)) != made || !made->textField) return;
  TextField& field = *made->textField;
  field.SetFlags(field.Flags() | TextField::kFlagUseOutlines | kDynamic);
  field.SetReadOnly(true);
  field.MutableBounds() = Rect{0, width, 0, height};
  field.MarkLayout();
  Matrix m = made->transform.matrix;
  m.tx = x;
  m.ty = y;
  made->SetMatrix(m);
  made->flags |= DisplayObject::kScriptPlaced;
  made->Invalidate();
  if (ScriptObject* object = made->OwnClip() ? p.ClipObjectOf(made->OwnClip()) : nullptr)
    result.SetObject(p.GetContext(), object);
}

// The field's plain text with paragraphs ending in "\r".
std::string PlainTextOf(const TextField& field) { return field.GetPlainText(0, -1, "\r"); }

// The field's layout for the node's current transform and box: a changed box or wrap mode
// wraps the lines again.
TextField& LaidOut(TextField& field) {
  field.UpdateTransform();
  return field;
}

// Sets the whole text as plain text: an HTML field (or one with a style sheet) through the
// HTML path in plain mode, any other through the plain setter that keeps the variable text.
void SetPlainText(TextField& field, const char* text) {
  if (field.IsHtml() || field.StyleSheetObject())
    field.SetHtmlText(text, false);
  else
    field.SetText(text);
}

// A measured extent (twips) as script pixels: with embedded fonts divided by 20, else the
// vector mapped through the field's matrix first.
double ExtentPixels(const DisplayObject& node, s32 twips, bool vertical) {
  if (node.textField->Flags() & TextField::kFlagUseOutlines) return twips / 20.0;
  Point mapped;
  Matrix::TransformVector(node.transform.matrix, vertical ? Point{0, twips} : Point{twips, 0}, mapped);
  return FixedLength(mapped.x, mapped.y) / 20.0;
}

void FieldProperty(Player& p, ScriptObject* self, u32 index, const FieldArguments& a, Value& result);
void FieldMethod(Player& p, ScriptObject* self, u32 index, const FieldArguments& a, Value& result);

}  // namespace

void TextField::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                        Value& result) {
  Player& p = NativePlayer(core);
  const u32 index = NativeIndexOf(callee);
  const FieldArguments a{p, arguments, count};
  if (index == 0) {
    if (IsNativeConstruction(p, self) && Player::ClipOfObject(self)) RegisterField(p, self);
    return;
  }
  if (index == 200) return CreateTextField(p, self, a, result);
  if (index == 201) {
    if (ScriptObject* list = p.CreateArray()) {
      result.SetObject(p.GetContext(), list);
      list->Release();
    }
    return;
  }
  if (!FieldNode(self)) return;
  if (index < 100) return FieldProperty(p, self, index, a, result);
  FieldMethod(p, self, index, a, result);
}

namespace {

void FieldProperty(Player& p, ScriptObject* self, u32 index, const FieldArguments& a, Value& result) {
  Context* heap = p.GetContext();
  const bool setter = (index & 1) == 0 && index != 62;
  if (setter && a.count == 0) return;
  // The value a setter takes, converted before the field is found again.
  const bool truth = setter && a.Truth(0);
  s32 integer = 0;
  std::string text;
  bool hasText = false;
  const bool undefinedArgument = setter && a.arguments[0].GetType() == Value::kUndefined;
  const bool nullish = setter && Player::IsNullOrUndefined(a.arguments[0]);
  switch (index) {
    case 2:
    case 6:
    case 8:
    case 10:
    case 12:
    case 24:
    case 28:
    case 64:
      if (!(index == 12 && nullish) && !(index == 28 && undefinedArgument)) integer = a.Integer(0);
      break;
    case 14:
      if (a.arguments[0].GetType() == Value::kString) hasText = a.Text(0, text);
      break;
    case 16:
    case 18:
    case 20:
    case 22:
      if (!(index == 22 && undefinedArgument)) hasText = a.Text(0, text);
      break;
    default: break;
  }
  DisplayObject* o = FieldNode(self);
  if (!o) return;
  TextField& f = *o->textField;
  auto flag = [&](u32 bit) { result.SetBoolean(heap, (f.Flags() & bit) != 0); };
  auto setFlag = [&](u32 bit, bool on) {
    f.SetFlags(on ? f.Flags() | bit : f.Flags() & ~bit);
    o->Invalidate();
  };
  auto measured = [&](bool height) {
    LaidOut(f).SyncFromVariable(&p);
    DisplayObject* node = FieldNode(self);
    if (!node) return;
    TextField& field = *node->textField;
    result.SetNumber(heap, ExtentPixels(*node, height ? field.GetTextHeight() : field.GetTextWidth(), height));
  };
  switch (index) {
    case 1: result.SetNumber(heap, f.GetScroll() + 1); return;
    case 2:
      LaidOut(f).SetScroll(static_cast<s32>(s64(integer) - 1));
      o->Invalidate();
      return;
    case 3: result.SetNumber(heap, LaidOut(f).GetMaxScroll() + 1); return;
    case 5: result.SetNumber(heap, RgbOfColour(f.BorderColour())); return;
    case 6: f.SetBorderColour(ColourOfRgb(static_cast<u32>(integer))), o->Invalidate(); return;
    case 7: result.SetNumber(heap, RgbOfColour(f.BackgroundColour())); return;
    case 8: f.SetBackgroundColour(ColourOfRgb(static_cast<u32>(integer))), o->Invalidate(); return;
    case 9: result.SetNumber(heap, RgbOfColour(f.DefaultCharFormat().Colour())); return;
    case 10: f.SetColourOfAll(ColourOfRgb(static_cast<u32>(integer))), o->Invalidate(); return;
    case 11:
      if (o->tabIndex != -1) result.SetNumber(heap, o->tabIndex);
      return;
    case 12: o->SetTabIndex(nullish ? -1 : integer); return;
    case 13: {
      static const char* const kModes[] = {"none", "left", "center", "right"};
      result.SetString(heap, kModes[std::clamp(f.AutoSize(), 0, 3)]);
      return;
    }
    case 14: {
      s32 mode = 0;
      if (a.arguments[0].GetType() == Value::kFalse) {  // a boolean
        mode = truth ? 1 : 0;
      } else if (hasText) {
        mode = StrEqualNoCase(text.c_str(), "left")     ? 1
               : StrEqualNoCase(text.c_str(), "center") ? 2
               : StrEqualNoCase(text.c_str(), "right")  ? 3
                                                        : 0;
      }
      LaidOut(f).SetAutoSize(mode);
      f.ApplyAutoSize();
      o->Invalidate();
      return;
    }
    case 15: result.SetString(heap, PlainTextOf(f).c_str()); return;
    case 19: result.SetString(heap, f.GetText().c_str()); return;
    case 16:
    case 20:
      if (!hasText) return;
      if (index == 20)
        f.SetHtmlText(text.c_str(), true);
      else
        SetPlainText(f, text.c_str());
      if (index == 16) f.WriteVariable(&p);
      if (DisplayObject* node = FieldNode(self)) node->Invalidate();
      TextField::NotifyChanged(p, TextChangeHooks::kTextSet, self);
      return;
    case 17: result.SetString(heap, (f.Flags() & kDynamic) ? "dynamic" : "input"); return;
    case 18:
      if (hasText && (StrEqualNoCase(text.c_str(), "dynamic") || StrEqualNoCase(text.c_str(), "input"))) {
        const bool dynamic = StrEqualNoCase(text.c_str(), "dynamic");
        f.SetReadOnly(dynamic);
        setFlag(kDynamic, dynamic);
      }
      return;
    case 21:
      if (f.Variable().empty())
        result.word = Value::kNull;
      else
        result.SetString(heap, f.Variable().c_str());
      return;
    case 22:
      f.SetVariable(undefinedArgument ? "" : text.c_str());
      o->Invalidate();
      if (o->owner) o->owner->RefreshTextFields(o);
      return;
    case 23: result.SetNumber(heap, f.HScroll() / 20); return;
    case 24:
      f.SetFlags(f.Flags() | TextField::kFlagScriptHScroll);
      LaidOut(f).SetHScroll(SaturateToInt32(double(integer) * 20.0));
      o->Invalidate();
      return;
    case 25: result.SetNumber(heap, LaidOut(f).GetMaxHScroll() / 20); return;
    case 27:
      if (f.MaxChars() == 0)
        result.word = Value::kNull;
      else
        result.SetNumber(heap, f.MaxChars());
      return;
    case 28: f.SetMaxChars(undefinedArgument ? 0 : integer), o->Invalidate(); return;
    case 29: flag(TextField::kFlagUseOutlines); return;
    case 30: setFlag(TextField::kFlagUseOutlines, truth); return;
    case 31: flag(kHtml); return;
    case 32: f.SetHtml(truth), setFlag(kHtml, truth); return;
    case 33: flag(TextField::kFlagBorder); return;
    case 34: setFlag(TextField::kFlagBorder, truth); return;
    case 35: flag(TextField::kFlagBackground); return;
    case 36: setFlag(TextField::kFlagBackground, truth); return;
    case 37: flag(TextField::kFlagWordWrap); return;
    case 38:
      if (truth != ((f.Flags() & TextField::kFlagWordWrap) != 0)) f.MarkLayout();
      setFlag(TextField::kFlagWordWrap, truth);
      return;
    case 39: flag(kPassword); return;
    case 40: setFlag(kPassword, truth); return;
    case 41: flag(TextField::kFlagMultiline); return;
    case 42: setFlag(TextField::kFlagMultiline, truth); return;
    case 43: result.SetBoolean(heap, (f.Flags() & kNotSelectable) == 0); return;
    case 44: setFlag(kNotSelectable, !truth); return;
    case 45:
    case 62: result.SetNumber(heap, f.Length()); return;
    case 47: result.SetNumber(heap, LaidOut(f).BottomScroll()); return;
    case 49: measured(false); return;
    case 51: measured(true); return;
    case 55: result.SetBoolean(heap, f.CondenseWhite()); return;
    case 56: f.SetCondenseWhite(truth); return;
    case 57: result.SetBoolean(heap, f.MouseWheelEnabled()); return;
    case 58: f.SetMouseWheelEnabled(truth); return;
    case 59:
      if (ScriptObject* sheet = f.StyleSheetObject()) result.SetObject(heap, sheet);
      return;
    case 60: {
      // Any object is taken as the sheet, anything else removes it; the text is read again
      // through the new sheet. A plain field left without one keeps its cells: its exported
      // HTML would otherwise come back as plain text.
      f.SetStyleSheet(a.arguments[0].AsObject());
      if (f.StyleSheetObject() || f.IsHtml()) f.ReapplyHtml();
      if (DisplayObject* node = FieldNode(self)) node->Invalidate();
      return;
    }
    case 61: result.SetNumber(heap, LaidOut(f).LineCount()); return;
    case 63: result.SetNumber(heap, f.Direction()); return;
    case 64:
      f.SetDirection(integer == 1 ? 1 : 0);
      f.MarkLayout();
      o->Invalidate();
      return;
    default: return;
  }
}

// The range of getTextFormat and setTextFormat: () the whole text, (i) one character,
// (b, e) the two; first is the argument after the range.
void FormatRange(const FieldArguments& a, u32 rangeArguments, s32 length, s32& begin, s32& end) {
  begin = 0;
  end = length;
  if (rangeArguments == 1) {
    begin = a.Integer(0);
    end = static_cast<s32>(std::min<s64>(s64(begin) + 1, 0x7FFFFFFF));
  } else if (rangeArguments >= 2) {
    begin = a.Integer(0);
    end = a.Integer(1);
  }
}

void FieldMethod(Player& p, ScriptObject* self, u32 index, const FieldArguments& a, Value& result) {
  Context* heap = p.GetContext();
  switch (index) {
    case 101:
    case 104: {
      s32 begin = 0, end = 0;
      DisplayObject* o = FieldNode(self);
      FormatRange(a, std::min<u32>(a.count, 2), o->textField->Length(), begin, end);
      o = FieldNode(self);
      if (!o) return;
      auto* record = new (std::nothrow) TextFormat(heap);
      if (!record) return;
      if (index == 101)
        record->FromRange(*o->textField, begin, end);
      else
        record->FromField(*o->textField);
      if (record->IsSet(TextFormat::kLetterSpacing) && record->letterSpacing == 0)
        record->letterSpacing = o->textField->DefaultCharFormat().LetterSpacing() / 20;
      AnswerTextFormat(p, record, result);
      return;
    }
    case 102:
    case 105: {
      if (a.count == 0 || FieldNode(self)->textField->StyleSheetObject()) return;
      const u32 rangeArguments = a.count - 1;
      TextFormat* format = TextFormat::Of(a.arguments[rangeArguments]);
      if (!format) return;
      s32 begin = 0, end = 0;
      DisplayObject* o = FieldNode(self);
      FormatRange(a, rangeArguments, o->textField->Length(), begin, end);
      o = FieldNode(self);
      // The format may have gone with a conversion's script.
      if (!o || !(format = TextFormat::Of(a.arguments[rangeArguments]))) return;
      if ((index == 105 && rangeArguments == 0) || (begin == -1 && end == -1)) {
        format->ApplyToField(*o->textField);
      } else if (index == 102) {
        format->ApplyToRange(*o->textField, begin, end);
        o->Invalidate();
      }
      TextField::NotifyChanged(p, TextChangeHooks::kFormatSet, self);
      return;
    }
    case 103: {
      DisplayObject* o = FieldNode(self);
      if (o->depth >= kFieldScriptDepthBase && o->depth <= kFieldLastScriptDepth && o->parent && o->owner)
        o->owner->RemoveObjectAtDepth(o->parent, o->depth);
      return;
    }
    case 106: result.SetNumber(heap, double(FieldNode(self)->depth) - kFieldScriptDepthBase); return;
    case 107: {
      if (a.count < 3 || FieldNode(self)->textField->StyleSheetObject()) return;
      const s32 begin = a.Integer(0), end = a.Integer(1);
      std::string text;
      if (!a.Text(2, text) || begin < 0 || begin > end) return;
      DisplayObject* o = FieldNode(self);
      if (!o) return;
      TextField& f = *o->textField;
      const s32 anchor = f.Anchor(), caret = f.Caret();
      f.SetSelection(begin, end);
      if (f.IsPlainMode())
        f.ReplaceTextUtf8(begin, end, text.c_str());
      else
        f.InsertUtf8(text.c_str(), true, false);
      f.SetSelection(anchor, caret);
      o->Invalidate();
      return;
    }
    case 108: {
      const s32 line = a.Integer(0);
      DisplayObject* o = FieldNode(self);
      if (!o) return;
      TextField& f = LaidOut(*o->textField);
      double values[6] = {0, 0, 0, 0, 0, 0};
      if (line >= 0 && line < f.LineCount()) {
        const TextField::LineMetrics m = f.GetLineMetrics(line);
        const double tenth = 0.05000000074505806;
        values[0] = m.ascent * tenth;
        values[1] = m.descent * tenth;
        values[2] = m.height * tenth;
        values[3] = m.leading * tenth;
        s32 end = 0;
        const s32 start = f.GetCharX(line, 0, &end);
        s32 x = start / 20 + 2;
        s32 width = static_cast<s32>(std::trunc((double(end) + 10) / 20.0)) - x;
        if (width < 0) {
          x += width;
          width = -width;
        }
        values[4] = width;
        values[5] = x;
      }
      ScriptObject* object = p.CreateObject();
      if (!object) return;
      static const char* const kNames[] = {"ascent", "descent", "height", "leading", "width", "x"};
      for (u32 i = 0; i < 6; ++i) object->SetNumberMember(kNames[i], values[i]);
      result.SetObject(heap, object);
      object->Release();
      return;
    }
    case 109: {
      if (a.count < 2) return;
      const double x = a.Number(0), y = a.Number(1);
      DisplayObject* o = FieldNode(self);
      if (!o) return;
      TextField& f = *o->textField;
      LaidOut(f).ApplyAutoSize();
      f.UpdateTransform();
      s32 line = 0, column = 0;
      f.PointToPosition(SaturatedTwips(x - 2), SaturatedTwips(y), line, column);
      if (line + 1 < f.LineCount() && column >= f.GetLineLength(line) && column > 0) --column;
      result.SetNumber(heap, f.LinePosition(line, column));
      return;
    }
    case 110: {
      const s32 position = a.Integer(0);
      DisplayObject* o = FieldNode(self);
      if (!o) return;
      TextField& f = LaidOut(*o->textField);
      // The line of the index by line lengths; past the end the last line at its length.
      s32 line = 0, column = std::max(position, 0);
      while (line + 1 < f.LineCount() && column >= f.GetLineLength(line)) column -= f.GetLineLength(line++);
      column = std::min(column, std::max(0, f.GetLineLength(line)));
      s32 x = f.GetCharX(line, column);
      if ((f.Flags() & TextField::kFlagMultiline) && (f.Flags() & TextField::kFlagWordWrap))
        x = std::min(x, f.Bounds().xmax);
      s64 y = 0;
      for (s32 i = std::max(0, f.GetScroll()); i <= line; ++i) y += f.GetLineMetrics(i).height;
      y -= f.GetLineMetrics(line).descent;
      const u32 factor = o->owner ? o->owner->SubpixelFactor() : 1;
      const s32 k = static_cast<s32>(factor / 2);
      const s32 fifth = static_cast<s32>((s64(x) * 13107) >> 16);  // x * 0.2 in 16.16
      const double px = std::trunc(((fifth + k) >> k << k) * 0.25 + 0.5) + 2;
      Geom::NewPoint(p, px, std::trunc(double(y) / 20.0 + 0.5), result);
      return;
    }
    case 111: {
      if (a.count < 2) return;
      const s32 begin = a.Integer(0), count = a.Integer(1);
      DisplayObject* o = FieldNode(self);
      if (!o || count <= 0 || begin < 0 || begin >= o->textField->Length()) return;
      TextField& f = *o->textField;
      const s32 end = static_cast<s32>(std::min<s64>(s64(begin) + count, 0x7FFFFFFF));
      if (!f.IsHtml() || f.IsPlainMode()) {
        const std::string kept = f.GetPlainText(0, begin, nullptr) + f.GetPlainText(end, -1, nullptr);
        SetPlainText(f, kept.c_str());
      } else {
        f.DeleteRange(begin, end);
      }
      o->Invalidate();
      return;
    }
    case 112: {
      if (a.count < 2) return;
      s32 at = a.Integer(0);
      std::string text;
      if (!a.Text(1, text)) return;
      DisplayObject* o = FieldNode(self);
      if (!o) return;
      TextField& f = *o->textField;
      at = std::clamp(at, 0, f.Length());
      if (f.IsHtml()) {
        // The field's HTML with the new text written at the index, read again.
        const std::string html = f.ExportHtml(0, -1, text.c_str(), at);
        f.SetHtmlText(html.c_str(), true);
      } else {
        const std::string joined = f.GetPlainText(0, at, nullptr) + text + f.GetPlainText(at, -1, nullptr);
        SetPlainText(f, joined.c_str());
      }
      o->Invalidate();
      return;
    }
    case 113: {
      const s32 position = a.Integer(0);
      DisplayObject* o = FieldNode(self);
      if (!o) return;
      s32 line = 0, offset = 0;
      LaidOut(*o->textField).PositionToLine(position, line, offset);
      result.SetNumber(heap, line);
      return;
    }
    default: return;
  }
}

}  // namespace

}  // namespace Wisp
