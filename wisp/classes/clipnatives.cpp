// The natives of MovieClip: its methods and accessors (set 900) and the drawing methods
// (set 901) that fill a clip's drawing list. Depths seen by scripts are display depths
// less 16384; pixel arguments become twips (x 20, saturated to 32 bits, NaN 0).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wisp/classes/displaynatives.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/hittest.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp {
namespace {

// Display depth of script depth 0. Script depth -16384 is display depth 0, the lowest that the
// placing methods accept.
constexpr s32 kScriptDepthBase = 0x4000;
// Display depths from here up are refused by attachMovie and createEmptyMovieClip and skipped when
// the next free depth is sought. The highest script depth those two methods take is therefore
// 2130706429 - 16384 = 2130690045.
constexpr s64 kFirstReservedDepth = 0x7EFFFFFE;

s32 SaturateInt(double v) { return SaturateToInt32(v); }

// One native call with its argument conversions. It holds references to the caller's player and
// result, so it must not outlive the call. Missing arguments have fixed readings: NaN from Number,
// 0 from Integer, empty from Text and null from Target. The result stays as it was unless an
// Answer method writes it.
struct ClipCall {
  Player& p;
  ScriptObject* self;
  Value* arguments;
  u32 count;
  Value& result;

  Context* Heap() const { return p.GetContext(); }
  MovieClip* Clip() const { return Player::ClipOfObject(self); }
  DisplayObject* Object() const {
    MovieClip* clip = Clip();
    return clip ? clip->Object() : nullptr;
  }
  double Number(u32 i) const { return i < count ? p.ToNumber(arguments[i]) : std::nan(""); }
  s32 Twips(u32 i) const { return SaturateInt(Number(i) * 20.0); }
  s32 Integer(u32 i) const { return i < count ? IntegerOf(p, arguments[i]) : 0; }
  bool Absent(u32 i) const { return IsAbsent(arguments, count, i); }
  std::string Text(u32 i) const {
    if (i >= count) return {};
    char* text = p.ValueToString(arguments[i]);
    std::string out = text ? text : "";
    // The player's text buffer belongs to the caller, so it is copied into the string and freed
    // here.
    MemFree(text);
    return out;
  }
  // The clip an argument names: a clip reference, or a target path from the receiver.
  MovieClip* Target(u32 i) const {
    if (i >= count) return nullptr;
    if (DisplayObject* o = arguments[i].GetMovieClip()) return o->OwnClip();
    if (ScriptObject* object = arguments[i].AsObject())
      if (MovieClip* clip = Player::ClipOfObject(object)) return clip;
    // An object that stands for no clip falls through to here and is tried by its text form as a
    // path.
    const std::string path = Text(i);
    return path.empty() ? nullptr : p.FindClipFrom(Clip(), path.c_str());
  }
  void AnswerClip(MovieClip* clip) const {
    if (ScriptObject* object = clip ? p.ClipObjectOf(clip) : nullptr) result.SetObject(Heap(), object);
  }
  void Answer(double n) const { result.SetNumber(Heap(), n); }
  void Answer(bool truth) const { result.SetBoolean(Heap(), truth); }
  // A member that holds a number; false for a missing member or any other type.
  bool NumberMember(ScriptObject* object, const char* name, double& out) const {
    // No conversion is made: a member holding the string "5" is refused here, whereas Member would
    // turn it into a number. The fetched value is released on both outcomes.
    Value value;
    const bool number = object && p.GetMemberByName(object, name, value, 0) && value.IsNumber();
    if (number) out = value.GetNumber();
    value.Release(Heap());
    return number;
  }
  // A member of an object as a number; false when it is missing.
  bool Member(ScriptObject* object, const char* name, double& out) const {
    Value value;
    if (!object || !p.GetMemberByName(object, name, value, 0) || value.GetType() == Value::kUndefined) {
      value.Release(Heap());
      return false;
    }
    out = p.ToNumber(value);
    value.Release(Heap());
    return true;
  }
};

// The elements of an array-like object as integers, at most max; false without an object.
bool ReadIntegers(const ClipCall& call, const Value& value, std::vector<s32>& out) {
  ScriptObject* object = value.AsObject();
  if (!object) return false;
  double length = 0;
  if (!call.Member(object, "length", length)) return false;
  // The length comes from script, so it is bounded before the loop: -3 gives no elements and 70000
  // gives 65536. Missing elements become 0, so the positions still line up with the other arrays.
  const s32 n = std::clamp(SaturateInt(length), 0, 1 << 16);
  out.clear();
  for (s32 i = 0; i < n; ++i) {
    double element = 0;
    const std::string name = std::to_string(i);
    out.push_back(call.Member(object, name.c_str(), element) ? SaturateInt(element) : 0);
  }
  return true;
}

// The fill matrix of beginGradientFill: a box (x, y, w, h, r) or the a, b, d, e, g, h form.
bool ReadGradientMatrix(const ClipCall& call, ScriptObject* object, Matrix& m) {
  Value type;
  call.p.GetMemberByName(object, "matrixType", type, 0);
  // Without matrixType the object is read in the a, b, d, e, g, h form. The text "box" selects the
  // box form, and any other type rejects the matrix.
  const bool typed = type.GetType() != Value::kUndefined;
  char* text = typed ? call.p.ValueToString(type) : nullptr;
  const bool box = text && std::strcmp(text, "box") == 0;
  MemFree(text);
  type.Release(call.Heap());
  if (typed && !box) return false;
  // Pixels to twips, then to a 16.16 scale over a gradient 32768 units wide. A width of 100 pixels
  // is 2000 twips, and 2000 / 32768 * 65536 = 4000.
  auto scaled = [](double v) { return SaturateInt(v * 20.0 / 32768.0 * 65536.0); };
  if (box) {
    double x, y, w, h, r;
    if (!call.Member(object, "x", x) || !call.Member(object, "y", y) || !call.Member(object, "w", w) ||
        !call.Member(object, "h", h) || !call.Member(object, "r", r))
      return false;
    Matrix rotation, scale;
    // The angle comes in radians and goes on as 16.16 degrees: a quarter turn, 1.5708, becomes 90
    // * 65536 = 5898240.
    rotation.SetRotation(SaturateInt(r * 180.0 / 3.141592653589793 * 65536.0));
    scale.SetScale(scaled(w), scaled(h));
    Matrix::Concat(rotation, scale, m);
    // The box is given by its corner but the matrix places its centre, so half the size is added:
    // x 10 with w 100 gives (50 + 10) * 20 = 1200 twips. This is set after the concatenation so
    // that rotation and scale do not move it.
    m.tx = SaturateInt((w / 2 + x) * 20.0);
    m.ty = SaturateInt((h / 2 + y) * 20.0);
    return true;
  }
  double a, b, d, e, g, h;
  if (!call.Member(object, "a", a) || !call.Member(object, "b", b) || !call.Member(object, "d", d) ||
      !call.Member(object, "e", e) || !call.Member(object, "g", g) || !call.Member(object, "h", h))
    return false;
  m = Matrix{scaled(a), scaled(b), scaled(d), scaled(e), SaturateInt(g * 20.0), SaturateInt(h * 20.0)};
  return true;
}

void BeginGradientFill(const ClipCall& call, DrawingList& list) {
  s32 none = 0;
  // An absent type asks the list for no fill. The stop count is 0, and the three pointers only
  // need to point at something valid.
  if (call.Absent(0)) {
    list.BeginGradientFill(true, 0, &none, &none, &none, Matrix(), true);
    return;
  }
  // Five to eight arguments are accepted, but only the first five are read.
  if (call.count < 5 || call.count > 8) return;
  const std::string type = call.Text(0);
  if (type != "linear" && type != "radial") return;
  std::vector<s32> colours, alphas, ratios;
  // The three arrays are parallel, one entry per stop, so unequal lengths reject the whole call
  // and leave the drawing list as it was.
  if (!ReadIntegers(call, call.arguments[1], colours) || !ReadIntegers(call, call.arguments[2], alphas) ||
      !ReadIntegers(call, call.arguments[3], ratios) || colours.size() != alphas.size() ||
      colours.size() != ratios.size())
    return;
  ScriptObject* matrixObject = call.arguments[4].AsObject();
  Matrix m;
  if (!matrixObject || !ReadGradientMatrix(call, matrixObject, m)) return;
  // Stops after the eighth are dropped, so ten colours give a gradient of the first eight.
  const u32 stops = static_cast<u32>(std::min<size_t>(colours.size(), 8));
  list.BeginGradientFill(type == "linear", stops, colours.data(), alphas.data(), ratios.data(), m, false);
}

// attachMovie(idName, newName, depth[, initObject]) places the movie's export idName,
// createEmptyMovieClip(name, depth) an empty sprite (the movie's character 0xFFFA, one
// frame); both at depth + 16384, replacing what was there.
void AttachOrCreate(const ClipCall& call, bool attach) {
  MovieClip* clip = call.Clip();
  DisplayObject* parent = clip ? clip->Object() : nullptr;
  DisplayList* list = parent ? parent->owner : nullptr;
  MovieClip* movie = clip ? clip->Root() : nullptr;
  // attachMovie has the export name in front, which shifts the name and depth by one. It therefore
  // needs three arguments where createEmptyMovieClip needs two.
  const u32 first = attach ? 1 : 0;
  if (!list || !movie || call.count < first + 2) return;
  const std::string name = call.Text(first);
  // The sum is made in 64 bits, because a script depth near 2147483647 plus 16384 would overflow
  // 32 bits before the range check could refuse it.
  const s64 depth = s64(call.Integer(first + 1)) + kScriptDepthBase;
  if (name.empty() || depth < 0 || depth >= kFirstReservedDepth) return;
  Character* character = nullptr;
  if (attach) {
    const std::string id = call.Text(0);
    character = id.empty() ? nullptr : movie->FindExport(id.c_str());
    while (character && character->aliasOf) character = character->aliasOf;
  } else {
    character = movie->FindCharacter(0xFFFA);
    // The empty sprite's character is defined in the movie when it has none yet. If it cannot be
    // defined, nothing is placed.
    if (!character && (character = movie->DefineCharacter(0xFFFA))) {
      character->kind = Character::kSprite;
      character->frameCount = 1;
    }
  }
  if (!character) return;
  DisplayObject* made = PlaceByScript(*list, parent, character, name.c_str(), static_cast<s32>(depth));
  MovieClip* madeClip = made ? made->OwnClip() : nullptr;
  // Only attachMovie has an initial object, its fourth argument. Values that are not objects are
  // ignored and the clip is still made.
  if (attach && madeClip && call.count > 3)
    if (ScriptObject* initial = call.arguments[3].AsObject()) madeClip->SetInitialObject(initial);
  call.AnswerClip(madeClip);
}

// Frees a character made for one attached bitmap, with its count on the bitmap.
void ReleaseAttachedBitmap(Character* character) {
  // The count on the bitmap must be given back before the fill that holds it is deleted. The fill
  // is null when binding failed, which is why it is tested.
  if (character->scriptBitmap) character->scriptBitmap->Release();
  delete character->scriptBitmap;
  delete character;
}

// pixelSnapping as a word: "auto" 2, "always" 1, "never" 0 (exactly so); anything else 2.
u8 SnappingOf(const std::string& text) {
  if (text == "always") return 1;
  if (text == "never") return 0;
  return 2;
}

// attachBitmap(bitmap, depth[, pixelSnapping[, smoothing]]): a bitmap character of the
// bitmap's size made for this one object, placed at depth + 16384 in place of what was
// there, drawing the bitmap's current pixels.
void AttachBitmap(const ClipCall& call) {
  MovieClip* clip = call.Clip();
  DisplayObject* parent = clip ? clip->Object() : nullptr;
  DisplayList* list = parent ? parent->owner : nullptr;
  BitmapData* bitmap = call.count >= 2 ? GetBitmapData(call.arguments[0]) : nullptr;
  if (!list || !bitmap || !bitmap->IsValid()) return;
  const s64 depth = s64(call.Integer(1)) + kScriptDepthBase;
  // The range ends at the 32-bit limit, so the later cast to s32 keeps the value: script depth
  // -16384 gives 0, the lowest accepted.
  if (depth < 0 || depth > 0x7FFFFFFF) return;
  auto* character = new (std::nothrow) Character();
  auto* fill = character ? new (std::nothrow) BitmapFill() : nullptr;
  // The fill is only allocated when the character was, so a null fill covers both failures.
  // Deleting a null character is harmless.
  if (!fill) {
    delete character;
    return;
  }
  character->root = clip->Root();
  character->id = 0xFFFF;
  character->kind = Character::kBitmapStream;
  character->tagCode = 0xFF;
  // Bounds are in twips: a bitmap 100 pixels wide reaches to xmax 2000.
  character->bounds = {0, SaturateInt(bitmap->Width() * 20.0), 0, SaturateInt(bitmap->Height() * 20.0)};
  character->snapping = call.count > 2 ? SnappingOf(call.Text(2)) : 2;
  character->smoothing = call.count > 3 && call.p.ToBoolean(call.arguments[3]);
  character->release = &ReleaseAttachedBitmap;
  PlacementRecord placement;
  placement.character = character;
  placement.depth = static_cast<s32>(depth);
  placement.ratio = 0xFFFF;
  placement.scriptByte = 1;
  placement.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasName;
  placement.name = "";
  // The old object is removed first so that the depth is free when the new one is placed.
  list->RemoveObjectAtDepth(parent, placement.depth);
  DisplayObject* made = list->PlaceObject(parent, placement);
  if (!made) {
    delete fill;
    // With no object made, the character is deleted here only if nothing has taken a use of it.
    if (!character->useCount) delete character;
    return;
  }
  // The fill is bound to the new object, which listens for changed pixels.
  if (fill->Init(bitmap, made)) {
    // From here the character owns the fill, and ReleaseAttachedBitmap frees both. If the binding
    // failed, the object stays placed without a bitmap.
    character->scriptBitmap = fill;
  } else {
    delete fill;
  }
  made->Invalidate();
}

// The global flash.geom.Transform constructed for the clip, into out.
void NewTransformOf(const ClipCall& call, MovieClip* clip) {
  Player& p = call.p;
  ScriptObject* object = p.GetGlobalObject(false);
  for (const char* step : {"flash", "geom", "Transform"}) {
    // A missing step makes object null, and the remaining steps then keep it null. The test after
    // the loop covers a gap at any level.
    Member* member = object ? object->FindMemberByText(step) : nullptr;
    object = member ? member->value.AsObject() : nullptr;
  }
  ScriptObject* clipObject = p.ClipObjectOf(clip);
  if (!object || !clipObject) return;
  Value function, argument;
  function.InitObject(call.Heap(), object);
  argument.InitObject(call.Heap(), clipObject);
  p.CallValue(nullptr, function, &argument, 1, call.result, true);
  argument.Release(call.Heap());
  function.Release(call.Heap());
}

void DrawingNatives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                    Value& result) {
  const ClipCall call{NativePlayer(core), self, arguments, count, result};
  const u32 index = NativeIndexOf(callee);
  DisplayObject* o = call.Object();
  if (!o) return;
  // createEmptyMovieClip shares this set but draws nothing, so it is handled before the receiver's
  // drawing list is asked for.
  if (index == 0) {
    AttachOrCreate(call, false);
    return;
  }
  // Indices without a drawing method leave here, before the drawing list is asked for.
  if (index == 9 || index == 10 || index > 11) return;
  DrawingList* list = o->Drawing();
  if (!list) return;
  switch (index) {
    case 1: {
      const bool none = call.Absent(0);
      // An absent colour passes the no-fill flag along with white. A missing alpha reads as 100,
      // and an alpha that is given is passed on as an integer.
      list->BeginFill(none ? 0xFFFFFFu : static_cast<u32>(call.Integer(0)), count > 1 ? call.Integer(1) : 100, none);
      break;
    }
    case 2: BeginGradientFill(call, *list); break;
    case 3:
      if (count >= 2) list->MoveTo(call.Twips(0), call.Twips(1));
      break;
    case 4:
      if (count >= 2) list->LineTo(call.Twips(0), call.Twips(1));
      break;
    case 5:
      if (count >= 4) list->CurveTo(call.Twips(0), call.Twips(1), call.Twips(2), call.Twips(3));
      break;
    case 6: {
      const bool none = call.Absent(0);
      // Calling without a thickness means no line. The thickness is passed on in the script's own
      // unit, not in twips as coordinates are.
      const s32 thickness = none ? 1 : SaturateInt(call.Number(0));
      list->LineStyle(thickness, count > 1 ? static_cast<u32>(call.Integer(1)) : 0, count > 2 ? call.Integer(2) : 100,
                      none);
      break;
    }
    case 7: list->EndFill(); break;
    case 8: list->Clear(); break;
    case 11: {
      // beginBitmapFill(bitmap, matrix, repeat, smoothing): the matrix's linear part maps
      // pixels to twips; without a readable matrix the bitmap is drawn at its pixel size.
      BitmapData* bitmap = count ? GetBitmapData(arguments[0]) : nullptr;
      if (!bitmap) break;
      Matrix m;
      if (count > 1 && call.p.ReadMatrix(arguments[1], m)) {
        // Both matrices are 16.16 with 20 twips to the pixel. A scale of 1 becomes 20 * 65536 =
        // 1310720, the same value the default below sets. The translation terms are left as read.
        for (s32* term : {&m.a, &m.b, &m.c, &m.d}) *term = SaturateInt(double(*term) * 20.0);
      } else {
        m = Matrix();
        m.a = m.d = 20 << 16;
      }
      const bool repeat = count > 2 ? call.p.ToBoolean(arguments[2]) : true;
      const bool smooth = count > 3 && call.p.ToBoolean(arguments[3]);
      auto* fill = new (std::nothrow) BitmapFill();
      // The fill is bound to the receiving object. If that fails it is deleted here and the list
      // is not touched.
      if (!fill || !fill->Init(bitmap, o)) {
        delete fill;
        break;
      }
      // The list takes the opposite sense of repeat. With both flags missing the bitmap repeats
      // and is not smoothed.
      list->BeginBitmapFill(fill, m, !repeat, smooth);
      break;
    }
    default: break;
  }
}

// localToGlobal (direction 0) and globalToLocal (1): exactly one object whose x and y are
// both numbers, taken in pixels through the clip's matrices and written back.
void ConvertPoint(const ClipCall& call, u32 direction) {
  DisplayObject* o = call.Object();
  ScriptObject* point = call.count == 1 ? call.arguments[0].AsObject() : nullptr;
  double x = 0, y = 0;
  // Both members must already be numbers. A point with a text x, or a second argument, leaves the
  // object unchanged.
  if (!o || !point || !call.NumberMember(point, "x", x) || !call.NumberMember(point, "y", y)) return;
  Point at{SaturateInt(x * 20.0), SaturateInt(y * 20.0)};
  if (direction == 0)
    call.p.LocalToGlobal(o, at, false);
  else
    call.p.GlobalToLocal(o, at, false);
  // The point went through as whole twips, so the written values are multiples of 0.05 pixel.
  point->SetNumberMember("x", at.x / 20.0);
  point->SetNumberMember("y", at.y / 20.0);
}

// getBounds(target): the clip's bounds in its own space, or carried into the target's.
void GetBoundsOf(const ClipCall& call) {
  MovieClip* r = call.Clip();
  // Without an argument the clip is measured in its own space. An argument that names no clip ends
  // the call with the result unset.
  MovieClip* t = call.count ? call.Target(0) : r;
  DisplayObject* ro = r ? r->Object() : nullptr;
  DisplayObject* to = t ? t->Object() : nullptr;
  if (!ro || !to) return;
  const Matrix own = ro->transform.matrix;
  // GetBounds includes the object's own placement, so an identity matrix stands in while it is
  // measured. The real matrix must be back before the corners are converted below, since that
  // conversion goes through it.
  ro->transform.matrix = Matrix();
  Rect b = ro->GetBounds();
  ro->transform.matrix = own;
  if (!b.IsEmpty() && ro != to) {
    Rect out;
    // All four corners are carried over, because under a rotation any of them can become an
    // extreme. Two opposite corners of a square turned by 45 degrees would give a box with no
    // width or no height.
    for (Point corner : {Point{b.xmin, b.ymin}, Point{b.xmax, b.ymin}, Point{b.xmax, b.ymax}, Point{b.xmin, b.ymax}}) {
      call.p.LocalToGlobal(ro, corner, false);
      call.p.GlobalToLocal(to, corner, false);
      out.IncludePoint(corner);
    }
    b = out;
  }
  call.result.SetNewObject(&call.p);
  ScriptObject* object = call.result.AsObject();
  if (!object) return;
  object->SetNumberMember("xMin", b.xmin / 20.0);
  object->SetNumberMember("xMax", b.xmax / 20.0);
  object->SetNumberMember("yMin", b.ymin / 20.0);
  object->SetNumberMember("yMax", b.ymax / 20.0);
}

}  // namespace

namespace ClipNatives {

bool HitTest(Player& p, ScriptObject* self, Value* arguments, u32 count) {
  const ClipCall call{p, self, arguments, count, *arguments};
  DisplayObject* o = call.Object();
  if (!o) return false;
  if (count >= 2) {
    // Stage pixels to the display's device units.
    Point point{call.Twips(0), call.Twips(1)};
    // The source is passed as a copy because the result goes into the same variable, and writing x
    // first would spoil the computation of y.
    if (o->owner) Matrix::TransformPoint(o->owner->StageMatrix(), Point(point), point);
    const bool shape = count > 2 && p.ToBoolean(arguments[2]);
    if (shape) {
      // The shapes as they stand now, not as the last frame left them.
      if (o->owner) o->owner->UpdateRootTransform();
      return HitTestSubtree(*o, point) != nullptr;
    }
    // Without the shape flag a point anywhere inside the bounding box counts as a hit, even where
    // nothing is drawn.
    return o->GetBounds(true).Contains(point);
  }
  // With one argument only the two bounding boxes are compared. No argument, or one that names no
  // clip, answers false.
  MovieClip* other = count ? call.Target(0) : nullptr;
  DisplayObject* q = other ? other->Object() : nullptr;
  return q && Rect::Overlaps(o->GetBounds(true), q->GetBounds(true));
}

}  // namespace ClipNatives

// Resolves a value to its display object: a clip reference directly, an object through its clip, a
// string as a path from self's clip or from level 0 when self is no clip. Other types and the
// empty string give null.
DisplayObject* ValueToDisplayObject(Player& p, ScriptObject* self, const Value& value) {
  if (DisplayObject* o = value.GetMovieClip()) return o;
  const u32 type = value.GetType();
  if (type == Value::kObject) {
    MovieClip* clip = Player::ClipOfObject(value.AsObject());
    return clip ? clip->Object() : nullptr;
  }
  if (type != Value::kString) return nullptr;
  char* text = p.ValueToString(value);
  MovieClip* base = Player::ClipOfObject(self);
  MovieClip* clip = text && *text ? p.FindClipFrom(base ? base : p.FindLevel(0), text) : nullptr;
  MemFree(text);
  return clip ? clip->Object() : nullptr;
}

namespace ClipNatives {

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
             Value& result) {
  Player& p = NativePlayer(core);
  const ClipCall call{p, self, arguments, count, result};
  const u32 index = NativeIndexOf(callee);
  MovieClip* clip = call.Clip();
  DisplayObject* o = clip ? clip->Object() : nullptr;
  if (!o) return;
  DisplayList* list = o->owner;
  switch (index) {
    case 0: AttachOrCreate(call, true); return;
    case 1: {  // swapDepths(depth or clip)
      if (!count || !o->parent || !list) return;
      // A number is always a depth. Any other value is tried as a clip first, and if it names none
      // it goes on to be read as a depth.
      if (MovieClip* other = arguments[0].IsNumber() ? nullptr : call.Target(0)) {
        DisplayObject* q = other->Object();
        auto inRange = [](s32 depth) { return depth >= 0 && depth <= Player::kLastScriptDepth; };
        // Only siblings can trade places, and both must stand in the script range, which keeps
        // objects at reserved depths where they are.
        if (q && q != o && q->parent == o->parent && inRange(o->depth) && inRange(q->depth))
          list->SwapDepths(o->parent, o->depth, q->parent, q->depth);
        return;
      }
      const s64 depth = s64(call.Integer(0)) + kScriptDepthBase;
      if (depth < 0 || depth > Player::kLastScriptDepth || o->depth < 0 || depth == o->depth) return;
      list->SwapDepths(o->parent, o->depth, o->parent, static_cast<s32>(depth));
      return;
    }
    case 2:
    // Index 2 becomes direction 0, localToGlobal, and index 3 direction 1, globalToLocal.
    case 3: ConvertPoint(call, index - 2); return;
    case 4: call.Answer(HitTest(p, self, arguments, count)); return;
    case 5: GetBoundsOf(call); return;
    case 6:
    case 7: {
      // A root's file length and the bytes it holds so far; a sprite's definition.
      MovieClip* root = clip->Root();
      if (clip->IsRoot()) {
        call.Answer(double(index == 6 ? std::max<s32>(clip->DeclaredLength(), 0) : clip->Filled()));
      } else {
        call.Answer(double(o->character && root ? o->character->length : 0));
      }
      return;
    }
    // An object at display depth 1 answers -16383, one at 16384 answers 0.
    case 10: call.Answer(double(o->depth) - kScriptDepthBase); return;
    case 11: {  // setMask(target)
      if (count == 1 && Player::IsNullOrUndefined(arguments[0])) {
        o->ReleaseMaskLink();
        call.Answer(true);
        return;
      }
      MovieClip* maskClip = call.Target(0);
      DisplayObject* m = maskClip ? maskClip->Object() : nullptr;
      if (!m || m == o) {
        call.Answer(false);
        return;
      }
      // The link runs both ways, so old partners of both objects are released before the new pair
      // is joined. Otherwise a former partner would still point at one of them.
      m->ReleaseMaskLink();
      o->ReleaseMaskLink();
      m->flags |= DisplayObject::kUsedAsMask;
      m->maskLink = o;
      // An object that served as a mask itself stops being one when it becomes the masked side.
      o->flags &= ~DisplayObject::kUsedAsMask;
      o->maskLink = m;
      m->Invalidate();
      o->Invalidate();
      call.Answer(true);
      return;
    }
    case 12: clip->Play(false); return;
    case 13: clip->Stop(); return;
    case 14:
    case 15: clip->GotoAndStop(clip->CurrentFrame() + (index == 14 ? 1 : -1)); return;
    case 16:
    case 17: {
      if (!count) return;
      s32 frame = 0;
      const std::string text = call.Text(0);
      // The frame text can lead to another clip, so the jump and the play go to the resolved
      // target and not to the receiver.
      MovieClip* target = p.ResolveFrame(text.c_str(), clip, &frame);
      if (!target) return;
      target->GotoAndStop(frame);
      // Both indices stop at the frame first, and index 16 then sets the clip playing again.
      if (index == 16) target->Play(false);
      return;
    }
    case 18: {  // duplicateMovieClip(name, depth, init)
      if (!count) return;
      // A missing depth reads as 0, which places the copy at display depth 16384.
      const s64 depth = s64(call.Integer(1)) + kScriptDepthBase;
      if (depth < 0 || depth > Player::kLastScriptDepth) return;
      ScriptObject* initial = count > 2 ? arguments[2].AsObject() : nullptr;
      const std::string name = call.Text(0);
      MovieClip* made = p.DuplicateClipAt(clip, name.c_str(), static_cast<s32>(depth), initial);
      call.AnswerClip(made);
      return;
    }
    case 19:
      // Only script depths 0 to 1048575 can be removed: 0x104000 is 1048576 + 16384. Clips at
      // lower depths, or without a parent, stay.
      if (o->depth >= kScriptDepthBase && o->depth < 0x104000 && o->parent && list)
        list->RemoveObjectAtDepth(o->parent, o->depth);
      return;
    case 20: {  // startDrag(lockCenter, left, top, right, bottom)
      if (!(p.PlatformFeatures() & Player::kHasMouse)) return;
      const bool lock = count && p.ToBoolean(arguments[0]);
      const bool constrain = count >= 2 && !call.Absent(2);
      p.StartDrag(clip, lock, constrain, call.Integer(1), call.Integer(2), call.Integer(3), call.Integer(4));
      return;
    }
    case 21:
      if (p.PlatformFeatures() & Player::kHasMouse) p.StopDrag();
      return;
    case 22: {
      // Starting at -1 makes an empty clip answer 0. A highest child at script depth 4 gives 5,
      // and children with only negative script depths give 0.
      s64 highest = -1;
      for (const DisplayObject* c = o->firstChild; c; c = c->next)
        if (c->depth < kFirstReservedDepth) highest = std::max<s64>(highest, s64(c->depth) - kScriptDepthBase);
      call.Answer(double(std::max<s64>(highest + 1, 0)));
      return;
    }
    case 23: {
      if (call.Absent(0)) return;
      const s64 depth = s64(call.Integer(0)) + kScriptDepthBase;
      if (depth >= kFirstReservedDepth || depth < -0x7FFFFFFFLL) return;
      DisplayObject* child = DisplayList::FindChild(o, static_cast<s32>(depth));
      MovieClip* childClip = child ? child->OwnClip() : nullptr;
      // A child that is no clip, or has no script object, leaves the result unset.
      if (childClip && childClip->GetScriptObject()) call.AnswerClip(childClip);
      return;
    }
    case 24: {
      MovieClip* root = clip->Root();
      call.Answer(root && root->Data() && root->IsFullyLoaded() ? 8.0 : -1.0);
      return;
    }
    case 400: NewTransformOf(call, clip); return;
    case 401: {
      // From another clip's Transform: its matrix and colour transform, owned by script now.
      ScriptObject* transform = count ? arguments[0].AsObject() : nullptr;
      // The kind must be checked before the cast, since user data is a ClipReference only for
      // objects of this kind.
      auto* reference = transform && transform->KindCode() == 31
                            ? static_cast<ClipReference*>(transform->GetUserData())
                            : nullptr;
      DisplayObject* from = reference ? reference->object : nullptr;
      if (!from) return;
      o->SetMatrix(from->transform.matrix);
      o->SetColorTransform(from->transform.color);
      // Marks the object as placed by script, which setting the matrix and colour directly does
      // not show here.
      o->flags |= DisplayObject::kScriptPlaced;
      o->Invalidate();
      return;
    }
    case 200: {
      // -1 stands for no tab index, and the result is then left unset instead of showing the -1 to
      // the script.
      if (o->tabIndex != -1) call.Answer(double(o->tabIndex));
      return;
    }
    case 201:
      if (count == 1) o->SetTabIndex(Player::IsNullOrUndefined(arguments[0]) ? -1 : call.Integer(0));
      return;
    case 25: AttachBitmap(call); return;
    default: return;  // audio, video and _lockroot do nothing
  }
}

}  // namespace ClipNatives

void BindClipNatives(NativeTable& table) {
  // Each dispatcher chooses its method by the callee's index alone, so the case numbers must match
  // the indices under which the methods are registered in the set.
  table.Bind(900, &ClipNatives::Natives);
  table.Bind(901, &DrawingNatives);
}

}  // namespace Wisp
