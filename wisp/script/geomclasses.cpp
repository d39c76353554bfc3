/*
 * Carries out the script members of points, rectangles and matrices, and the text form of colour
 * transforms. Native takes an operation number from the called function, wraps the call in a
 * GeomCall and passes it to RunPoint, RunRectangle or RunMatrix according to the number's range.
 * These read the members of the script object as doubles, compute, and then either write members
 * back or answer with a number, a truth value, a text or a new object. New objects are made by
 * calling the class found under flash.geom, so they go through its constructor like those made by
 * a script. Nothing is kept here between calls; the state lives in the script objects.
 */
#include "wisp/script/geomclasses.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace Wisp::Geom {

// Pairs each class name with the operation that Native runs as its constructor.
const ClassRow kClasses[3] = {{"Point", kPointConstruct}, {"Rectangle", kRectConstruct}, {"Matrix", kMatrixConstruct}};

// Each row gives the class, where the member goes, its script name and its operation. The last
// column is the operation for assigning a property; methods and statics have kNone there. "length"
// names kPointIgnoreSet, so an assignment to it changes nothing.
const MemberRow kMembers[] = {
    {"Point", Place::kProperty, "length", kPointLength, kPointIgnoreSet},
    {"Point", Place::kStatic, "distance", kPointDistance, kNone},
    {"Point", Place::kStatic, "interpolate", kPointInterpolate, kNone},
    {"Point", Place::kStatic, "polar", kPointPolar, kNone},
    {"Point", Place::kMethod, "clone", kPointClone, kNone},
    {"Point", Place::kMethod, "offset", kPointOffset, kNone},
    {"Point", Place::kMethod, "equals", kPointEquals, kNone},
    {"Point", Place::kMethod, "subtract", kPointSubtract, kNone},
    {"Point", Place::kMethod, "add", kPointAdd, kNone},
    {"Point", Place::kMethod, "normalize", kPointNormalize, kNone},
    {"Point", Place::kMethod, "toString", kPointToString, kNone},
    {"Rectangle", Place::kProperty, "bottom", kRectBottom, kRectSetBottom},
    {"Rectangle", Place::kProperty, "bottomRight", kRectBottomRight, kRectSetBottomRight},
    {"Rectangle", Place::kProperty, "left", kRectLeft, kRectSetLeft},
    {"Rectangle", Place::kProperty, "size", kRectSize, kRectSetSize},
    {"Rectangle", Place::kProperty, "right", kRectRight, kRectSetRight},
    {"Rectangle", Place::kProperty, "top", kRectTop, kRectSetTop},
    {"Rectangle", Place::kProperty, "topLeft", kRectTopLeft, kRectSetTopLeft},
    {"Rectangle", Place::kMethod, "clone", kRectClone, kNone},
    {"Rectangle", Place::kMethod, "contains", kRectContains, kNone},
    {"Rectangle", Place::kMethod, "containsPoint", kRectContainsPoint, kNone},
    {"Rectangle", Place::kMethod, "containsRectangle", kRectContainsRectangle, kNone},
    {"Rectangle", Place::kMethod, "equals", kRectEquals, kNone},
    {"Rectangle", Place::kMethod, "inflate", kRectInflate, kNone},
    {"Rectangle", Place::kMethod, "inflatePoint", kRectInflatePoint, kNone},
    {"Rectangle", Place::kMethod, "intersects", kRectIntersects, kNone},
    {"Rectangle", Place::kMethod, "intersection", kRectIntersection, kNone},
    {"Rectangle", Place::kMethod, "isEmpty", kRectIsEmpty, kNone},
    {"Rectangle", Place::kMethod, "offset", kRectOffset, kNone},
    {"Rectangle", Place::kMethod, "offsetPoint", kRectOffsetPoint, kNone},
    {"Rectangle", Place::kMethod, "setEmpty", kRectSetEmpty, kNone},
    {"Rectangle", Place::kMethod, "toString", kRectToString, kNone},
    {"Rectangle", Place::kMethod, "union", kRectUnion, kNone},
    {"Matrix", Place::kMethod, "concat", kMatrixConcat, kNone},
    {"Matrix", Place::kMethod, "invert", kMatrixInvert, kNone},
    {"Matrix", Place::kMethod, "createBox", kMatrixCreateBox, kNone},
    {"Matrix", Place::kMethod, "clone", kMatrixClone, kNone},
    {"Matrix", Place::kMethod, "identity", kMatrixIdentity, kNone},
    {"Matrix", Place::kMethod, "rotate", kMatrixRotate, kNone},
    {"Matrix", Place::kMethod, "translate", kMatrixTranslate, kNone},
    {"Matrix", Place::kMethod, "scale", kMatrixScale, kNone},
    {"Matrix", Place::kMethod, "deltaTransformPoint", kMatrixDeltaTransformPoint, kNone},
    {"Matrix", Place::kMethod, "transformPoint", kMatrixTransformPoint, kNone},
    {"Matrix", Place::kMethod, "toString", kMatrixToString, kNone},
    {"ColorTransform", Place::kMethod, "toString", kColorTransformToString, kNone},
};
const u32 kMemberCount = sizeof(kMembers) / sizeof(kMembers[0]);

// Takes the larger side out of the root, so that squaring cannot overflow for large sides whose
// length still fits a double. For 3 and 4 the ratio is 0.75, and 4 * sqrt(1.5625) = 5.
double Length(double x, double y) {
  double large = std::fabs(x), small = std::fabs(y);
  if (small > large) std::swap(large, small);
  // (0, 0) would divide 0 by 0.
  if (large == 0) return 0;
  const double ratio = small / large;
  return large * std::sqrt(1 + ratio * ratio);
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maps a point to (a * x + c * y + tx, b * x + d * y + ty). The order of the fields matters,
// because the matrices below are written as brace lists.
struct GeomMatrix {
  double a, b, c, d, tx, ty;
};

// One call of a member: the player, this object and the arguments.
class GeomCall {
 public:
  // Keeps only references and pointers to what the caller owns, so it must not outlive the call.
  // self may be null, and arguments may be null when count is 0.
  GeomCall(Player& p, ScriptObject* self, Value* arguments, u32 count, Value& result)
      : m_Player(p), m_Self(self), m_Arguments(arguments), m_Count(count), m_Result(result) {}

  Player& P() const { return m_Player; }
  ScriptObject* Self() const { return m_Self; }
  u32 Count() const { return m_Count; }
  // Does not check the index; the caller compares it with Count() first, as Construct does.
  const Value& ArgumentValue(u32 i) const { return m_Arguments[i]; }
  // A number argument (NaN when missing); with a fallback for a missing or undefined one.
  double Number(u32 i) const { return i < m_Count ? m_Player.ToNumber(m_Arguments[i]) : kNaN; }
  double NumberOr(u32 i, double fallback) const {
    return i < m_Count && m_Arguments[i].GetType() != Value::kUndefined ? m_Player.ToNumber(m_Arguments[i]) : fallback;
  }
  ScriptObject* Object(u32 i) const { return i < m_Count ? m_Arguments[i].AsObject() : nullptr; }

  // A member of an object as a number (NaN for a missing object).
  double Member(ScriptObject* object, const char* name) const {
    if (!object) return kNaN;
    Value value;
    m_Player.GetMemberByName(object, name, value, 0);
    const double number = m_Player.ToNumber(value);
    // Released only after ToNumber has read it.
    value.Release(m_Player.GetContext());
    return number;
  }
  double Own(const char* name) const { return Member(m_Self, name); }
  // Without a this object the write is dropped, just as Member reads NaN from a null object.
  void Set(const char* name, double number) const {
    if (m_Self) m_Self->SetNumberMember(name, number);
  }
  // The member's text as the player converts it.
  std::string Text(ScriptObject* object, const char* name) const {
    Value value;
    if (object) m_Player.GetMemberByName(object, name, value, 0);
    char* text = m_Player.ValueToString(value);
    value.Release(m_Player.GetContext());
    // The text is copied before its buffer is freed; a null text becomes an empty one.
    std::string out = text ? text : "";
    MemFree(text);
    return out;
  }
  // "(" name=value ", " ... ")" over the members, each label written before its value.
  void Describe(std::initializer_list<std::pair<const char*, const char*>> members) const {
    // Label and member name can differ: a rectangle prints "(x=1, y=2, w=3, h=4)" from its members
    // x, y, width and height.
    std::string text = "(";
    bool first = true;
    for (const auto& [label, member] : members) {
      if (!first) text += ", ";
      first = false;
      text += label;
      text += '=';
      text += Text(m_Self, member);
    }
    text += ')';
    m_Result.SetString(m_Player.GetContext(), text.c_str());
  }
  // The type of the argument picks the overload. An int would be ambiguous between double and
  // bool, so numbers have to be passed as double.
  void Answer(double number) const { m_Result.SetNumber(m_Player.GetContext(), number); }
  void Answer(bool truth) const { m_Result.SetBoolean(m_Player.GetContext(), truth); }
  // A new object of the flash.geom class from numbers, as the result.
  void AnswerNew(const char* className, std::initializer_list<double> numbers) const;

  GeomMatrix ReadMatrix(ScriptObject* object) const {
    return {Member(object, "a"), Member(object, "b"), Member(object, "c"),
            Member(object, "d"), Member(object, "tx"), Member(object, "ty")};
  }
  void WriteMatrix(const GeomMatrix& m) const {
    Set("a", m.a);
    Set("b", m.b);
    Set("c", m.c);
    Set("d", m.d);
    Set("tx", m.tx);
    Set("ty", m.ty);
  }

 private:
  Player& m_Player;
  ScriptObject* m_Self;
  Value* m_Arguments;
  u32 m_Count;
  Value& m_Result;
};

// The class object of flash.geom, or null.
ScriptObject* GeomClass(Player& p, const char* name) {
  // Looks up flash, then geom, then the class. Once a step fails the object is null and stays null
  // through the rest. The search is made anew for each call, so a class that a script has put in
  // its place is the one used.
  ScriptObject* object = p.GetGlobalObject(false);
  for (const char* step : {"flash", "geom", name}) {
    Member* member = object ? object->FindMemberByText(step) : nullptr;
    object = member ? member->value.AsObject() : nullptr;
  }
  return object;
}

void GeomCall::AnswerNew(const char* className, std::initializer_list<double> numbers) const {
  Context* heap = m_Player.GetContext();
  ScriptObject* constructor = GeomClass(m_Player, className);
  // Without the class the result keeps whatever it held before.
  if (!constructor) return;
  Value function;
  function.InitObject(heap, constructor);
  // Room for the six numbers of a matrix, the largest list passed here. Nothing checks the length,
  // so a longer list needs a larger array.
  Value arguments[6];
  u32 n = 0;
  for (double number : numbers) arguments[n++].SetNumber(heap, number);
  m_Player.CallValue(nullptr, function, arguments, n, m_Result, true);
  for (u32 i = 0; i < n; ++i) arguments[i].Release(heap);
  function.Release(heap);
}

// The product applies m first and n second. Moving by 10 and then scaling by 2 gives tx = 10 * 2 +
// 0 = 20; scaling first and then moving gives 0 * 1 + 10 = 10.
GeomMatrix Multiply(const GeomMatrix& m, const GeomMatrix& n) {
  return {m.a * n.a + m.b * n.c,           m.a * n.b + m.b * n.d,           m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d,           m.tx * n.a + m.ty * n.c + n.tx, m.tx * n.b + m.ty * n.d + n.ty};
}

// Stores the arguments as given into the named members; none given: the defaults.
void Construct(const GeomCall& call, std::initializer_list<std::pair<const char*, double>> members) {
  ScriptObject* self = call.Self();
  if (!self) return;
  u32 i = 0;
  for (const auto& [name, fallback] : members) {
    // The defaults count only for a call without arguments. new Point(5) stores 5 in x and an
    // empty Value in y, not the default 0. Arguments are stored unconverted; the other operations
    // turn them into numbers when they read the members.
    if (call.Count() == 0) {
      self->SetNumberMember(name, fallback);
    } else {
      Value copy;
      if (i < call.Count()) copy.Assign(call.P().GetContext(), call.ArgumentValue(i));
      self->SetMemberByName(name, copy, false, 0, 1);
      copy.Release(call.P().GetContext());
    }
    ++i;
  }
}

void RunPoint(const GeomCall& c, Operation operation) {
  // Read before the switch for each operation, even for the statics, which do not use them. The
  // results below therefore rest on the values from before any write.
  const double x = c.Own("x"), y = c.Own("y");
  switch (operation) {
    case kPointConstruct: Construct(c, {{"x", 0}, {"y", 0}}); return;
    case kPointLength: c.Answer(Length(x, y)); return;
    case kPointIgnoreSet: return;
    case kPointDistance: {
      ScriptObject* a = c.Object(0);
      ScriptObject* b = c.Object(1);
      c.Answer(Length(c.Member(a, "x") - c.Member(b, "x"), c.Member(a, "y") - c.Member(b, "y")));
      return;
    }
    case kPointInterpolate: {
      ScriptObject* a = c.Object(0);
      ScriptObject* b = c.Object(1);
      const double f = c.Number(2);
      const double bx = c.Member(b, "x"), by = c.Member(b, "y");
      // Runs from b at f = 0 to a at f = 1, without limiting f. With a.x = 10, b.x = 20 and f =
      // 0.25 the result is 20 + 0.25 * (10 - 20) = 17.5.
      c.AnswerNew("Point", {bx + f * (c.Member(a, "x") - bx), by + f * (c.Member(a, "y") - by)});
      return;
    }
    case kPointPolar: {
      const double length = c.Number(0), angle = c.Number(1);
      // The angle is in radians, as std::cos and std::sin take it.
      c.AnswerNew("Point", {length * std::cos(angle), length * std::sin(angle)});
      return;
    }
    case kPointClone: c.AnswerNew("Point", {x, y}); return;
    case kPointOffset:
      c.Set("x", x + c.Number(0));
      c.Set("y", y + c.Number(1));
      return;
    case kPointEquals: {
      ScriptObject* other = c.Object(0);
      // Compared exactly, without a tolerance. A NaN coordinate equals nothing, so such a point is
      // not even equal to itself.
      c.Answer(other != nullptr && c.Member(other, "x") == x && c.Member(other, "y") == y);
      return;
    }
    case kPointSubtract:
    case kPointAdd: {
      ScriptObject* other = c.Object(0);
      const double sign = operation == kPointAdd ? 1 : -1;
      c.AnswerNew("Point", {x + sign * c.Member(other, "x"), y + sign * c.Member(other, "y")});
      return;
    }
    case kPointNormalize: {
      // A point of length 0 has no direction: it stays where it is.
      const double length = Length(x, y);
      if (length == 0) return;
      // Stretches the point to the given length: (3, 4) with 10 has the scale 10 / 5 = 2 and
      // becomes (6, 8).
      const double scale = c.Number(0) / length;
      c.Set("x", x * scale);
      c.Set("y", y * scale);
      return;
    }
    case kPointToString: c.Describe({{"x", "x"}, {"y", "y"}}); return;
    default: return;
  }
}

void RunRectangle(const GeomCall& c, Operation operation) {
  // Only these four members are stored; right and bottom are computed from them as x + width and y
  // + height. Being read up front, they still hold the old values while a setter writes.
  const double x = c.Own("x"), y = c.Own("y"), w = c.Own("width"), h = c.Own("height");
  // Written as "not above 0" so that a NaN size counts as empty too; a test for "at most 0" would
  // be false for NaN.
  auto empty = [](double width, double height) { return !(width > 0) || !(height > 0); };
  switch (operation) {
    case kRectConstruct: Construct(c, {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}); return;
    case kRectBottom: c.Answer(y + h); return;
    // The top edge stays and the height changes: with y = 10 a bottom of 25 gives the height 15.
    case kRectSetBottom: c.Set("height", c.Number(0) - y); return;
    case kRectBottomRight: c.AnswerNew("Point", {x + w, y + h}); return;
    case kRectSetBottomRight: {
      ScriptObject* p = c.Object(0);
      c.Set("width", c.Member(p, "x") - x);
      c.Set("height", c.Member(p, "y") - y);
      return;
    }
    case kRectLeft: c.Answer(x); return;
    case kRectSetLeft: {
      const double left = c.Number(0);
      // Keeps the right edge in place by changing the width: with x = 10 and width 20, a left of
      // 15 gives width 20 + 10 - 15 = 15, and the right edge is still 30. The top setter treats
      // the height the same way.
      c.Set("width", w + x - left);
      c.Set("x", left);
      return;
    }
    case kRectSize: c.AnswerNew("Point", {w, h}); return;
    case kRectSetSize: {
      ScriptObject* p = c.Object(0);
      c.Set("width", c.Member(p, "x"));
      c.Set("height", c.Member(p, "y"));
      return;
    }
    case kRectRight: c.Answer(x + w); return;
    case kRectSetRight: c.Set("width", c.Number(0) - x); return;
    case kRectTop: c.Answer(y); return;
    case kRectSetTop: {
      const double top = c.Number(0);
      c.Set("height", h + y - top);
      c.Set("y", top);
      return;
    }
    case kRectTopLeft: c.AnswerNew("Point", {x, y}); return;
    case kRectSetTopLeft: {
      ScriptObject* p = c.Object(0);
      const double left = c.Member(p, "x"), top = c.Member(p, "y");
      // Moves the corner only: the bottom right corner stays where it was, so both sizes take up
      // the difference.
      c.Set("width", w + x - left);
      c.Set("height", h + y - top);
      c.Set("x", left);
      c.Set("y", top);
      return;
    }
    case kRectClone: c.AnswerNew("Rectangle", {x, y, w, h}); return;
    case kRectContains:
    case kRectContainsPoint: {
      double px = c.Number(0), py = c.Number(1);
      if (operation == kRectContainsPoint) {
        px = c.Member(c.Object(0), "x");
        py = c.Member(c.Object(0), "y");
      }
      // The left and top edges belong to the rectangle, the right and bottom ones do not: with x =
      // 0 and width 10, 0 is inside and 10 is not. A NaN makes the answer false.
      c.Answer(px >= x && px < x + w && py >= y && py < y + h);
      return;
    }
    case kRectContainsRectangle: {
      ScriptObject* r = c.Object(0);
      const double rx = c.Member(r, "x"), ry = c.Member(r, "y");
      // Here all edges may touch, so a rectangle contains itself. Without an argument object the
      // comparisons are made with NaN and the answer is false.
      c.Answer(rx >= x && ry >= y && rx + c.Member(r, "width") <= x + w && ry + c.Member(r, "height") <= y + h);
      return;
    }
    case kRectEquals: {
      ScriptObject* r = c.Object(0);
      c.Answer(r != nullptr && c.Member(r, "x") == x && c.Member(r, "y") == y && c.Member(r, "width") == w &&
               c.Member(r, "height") == h);
      return;
    }
    case kRectInflate:
    case kRectInflatePoint: {
      double dx = c.Number(0), dy = c.Number(1);
      if (operation == kRectInflatePoint) {
        dx = c.Member(c.Object(0), "x");
        dy = c.Member(c.Object(0), "y");
      }
      // Grows on both sides, so the centre stays: x = 10 and width 20 with dx = 5 become 5 and 30.
      // A negative dx shrinks, and the width may drop below 0.
      c.Set("x", x - dx);
      c.Set("width", w + 2 * dx);
      c.Set("y", y - dy);
      c.Set("height", h + 2 * dy);
      return;
    }
    case kRectIntersects:
    case kRectIntersection:
    case kRectUnion: {
      ScriptObject* r = c.Object(0);
      const double rx = c.Member(r, "x"), ry = c.Member(r, "y"), rw = c.Member(r, "width"),
                   rh = c.Member(r, "height");
      if (operation == kRectUnion) {
        // An empty rectangle adds nothing, so the answer is a copy of the other one. If both are
        // empty, it is the argument's values that are returned.
        if (empty(w, h)) c.AnswerNew("Rectangle", {rx, ry, rw, rh});
        else if (empty(rw, rh)) c.AnswerNew("Rectangle", {x, y, w, h});
        else {
          const double x0 = std::fmin(x, rx), y0 = std::fmin(y, ry);
          // The right and bottom edges are turned back into sizes: (0, 0, 10, 10) and (20, 5, 10,
          // 10) give x0 = 0, y0 = 0, width 30 - 0 and height 15 - 0.
          c.AnswerNew("Rectangle", {x0, y0, std::fmax(x + w, rx + rw) - x0, std::fmax(y + h, ry + rh) - y0});
        }
        return;
      }
      // Left at zero when either rectangle is empty, which makes the strict comparison below fail.
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      if (!empty(w, h) && !empty(rw, rh)) {
        x0 = std::fmax(x, rx);
        y0 = std::fmax(y, ry);
        x1 = std::fmin(x + w, rx + rw);
        y1 = std::fmin(y + h, ry + rh);
      }
      // Rectangles that only share an edge do not meet: x from 0 to 10 and x from 10 to 15 give x0
      // = x1 = 10. The intersection is then a new rectangle of four zeros.
      const bool meets = x1 > x0 && y1 > y0;
      if (operation == kRectIntersects) c.Answer(meets);
      else if (meets) c.AnswerNew("Rectangle", {x0, y0, x1 - x0, y1 - y0});
      else c.AnswerNew("Rectangle", {0, 0, 0, 0});
      return;
    }
    case kRectIsEmpty: c.Answer(empty(w, h)); return;
    case kRectOffset:
    case kRectOffsetPoint: {
      double dx = c.Number(0), dy = c.Number(1);
      if (operation == kRectOffsetPoint) {
        dx = c.Member(c.Object(0), "x");
        dy = c.Member(c.Object(0), "y");
      }
      c.Set("x", x + dx);
      c.Set("y", y + dy);
      return;
    }
    case kRectSetEmpty:
      for (const char* name : {"x", "y", "width", "height"}) c.Set(name, 0);
      return;
    case kRectToString: c.Describe({{"x", "x"}, {"y", "y"}, {"w", "width"}, {"h", "height"}}); return;
    default: return;
  }
}

void RunMatrix(const GeomCall& c, Operation operation) {
  // The whole matrix is read before the switch, so no result can mix old members with ones already
  // written.
  const GeomMatrix m = c.ReadMatrix(c.Self());
  switch (operation) {
    case kMatrixConstruct: Construct(c, {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 1}, {"tx", 0}, {"ty", 0}}); return;
    // The object's own matrix is applied first and the argument second; swapping them would change
    // the result. Without an argument object all six members become NaN.
    case kMatrixConcat: c.WriteMatrix(Multiply(m, c.ReadMatrix(c.Object(0)))); return;
    case kMatrixInvert: {
      GeomMatrix n = m;
      // With b and c both 0 the axes invert separately: a = 2, d = 4, tx = 10, ty = 8 give 0.5,
      // 0.25, -5 and -2.
      if (m.b == 0 && m.c == 0) {
        n.a = 1 / m.a;
        n.d = 1 / m.d;
        n.tx = -n.a * m.tx;
        n.ty = -n.d * m.ty;
      } else {
        const double det = m.a * m.d - m.b * m.c;
        // Inverts the four factors first, since the two lines below need them to undo the old
        // translation. For (0, 1, -1, 0, 5, 7) det is 1, the factors become 0, -1, 1, 0, and the
        // translation is -7, 5. With det 0 the divisions give infinities or NaN, which are written
        // as they are.
        n = {m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
        n.tx = -(n.a * m.tx + n.c * m.ty);
        n.ty = -(n.b * m.tx + n.d * m.ty);
      }
      c.WriteMatrix(n);
      return;
    }
    case kMatrixCreateBox: {
      const double angle = c.NumberOr(2, 0);
      // Builds the matrix anew and ignores the old one: rotation first, then scale. The angle
      // falls back to 0, but the two scale arguments have no fallback and read as NaN when absent.
      GeomMatrix n = Multiply({1, 0, 0, 1, 0, 0}, {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0});
      n = Multiply(n, {c.Number(0), 0, 0, c.Number(1), 0, 0});
      // Set after the products, so that the translation is neither rotated nor scaled.
      n.tx = c.NumberOr(3, 0);
      n.ty = c.NumberOr(4, 0);
      c.WriteMatrix(n);
      return;
    }
    case kMatrixClone: c.AnswerNew("Matrix", {m.a, m.b, m.c, m.d, m.tx, m.ty}); return;
    case kMatrixIdentity: c.WriteMatrix({1, 0, 0, 1, 0, 0}); return;
    case kMatrixRotate: {
      const double angle = c.Number(0);
      // The rotation comes after the existing matrix, so the translation turns with it about the
      // origin: a quarter turn, pi / 2, takes tx = 10, ty = 0 to about 0, 10.
      c.WriteMatrix(Multiply(m, {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0}));
      return;
    }
    case kMatrixTranslate:
      // Adds directly what a product with a pure translation would give, and leaves the other four
      // members unwritten.
      c.Set("tx", m.tx + c.Number(0));
      c.Set("ty", m.ty + c.Number(1));
      return;
    // Scales the translation too: tx = 10 with a factor of 2 becomes 20.
    case kMatrixScale: c.WriteMatrix(Multiply(m, {c.Number(0), 0, 0, c.Number(1), 0, 0})); return;
    case kMatrixDeltaTransformPoint:
    case kMatrixTransformPoint: {
      ScriptObject* p = c.Object(0);
      const double px = c.Member(p, "x"), py = c.Member(p, "y");
      const bool move = operation == kMatrixTransformPoint;
      // The delta form leaves out the translation, as suits a distance rather than a position.
      // With a = 2, c = 0 and tx = 10, the point (3, 0) gets x = 16 from transformPoint and 6 from
      // deltaTransformPoint.
      c.AnswerNew("Point", {m.a * px + m.c * py + (move ? m.tx : 0), m.b * px + m.d * py + (move ? m.ty : 0)});
      return;
    }
    case kMatrixToString:
      c.Describe({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"tx", "tx"}, {"ty", "ty"}});
      return;
    default: return;
  }
}

}  // namespace

// Lets native code make a script rectangle. The call has no this object and no arguments, as
// AnswerNew uses only the player and the result slot. out stays unchanged when the class is not
// found.
void NewRectangle(Player& p, double x, double y, double width, double height, Value& out) {
  GeomCall(p, nullptr, nullptr, 0, out).AnswerNew("Rectangle", {x, y, width, height});
}

// The entry point for all operations here. core must really be a Player, since the cast is
// unchecked, and callee must not be null.
void Native(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Player& p = *static_cast<Player*>(core);
  // The user data pointer is not an address: it carries the operation number itself.
  const auto operation = static_cast<Operation>(reinterpret_cast<std::uintptr_t>(callee->GetUserData()));
  const GeomCall call(p, self, arguments, count, result);
  // The range tests need the operations of each class to stay together in the enumeration, between
  // its constructor and its last member. A new operation placed outside its range would not reach
  // its function, and the result would stay untouched.
  if (operation >= kPointConstruct && operation <= kPointToString) RunPoint(call, operation);
  else if (operation >= kRectConstruct && operation <= kRectUnion) RunRectangle(call, operation);
  else if (operation >= kMatrixConstruct && operation <= kMatrixToString) RunMatrix(call, operation);
  else if (operation == kColorTransformToString)
    call.Describe({{"redMultiplier", "redMultiplier"}, {"greenMultiplier", "greenMultiplier"},
                   {"blueMultiplier", "blueMultiplier"}, {"alphaMultiplier", "alphaMultiplier"},
                   {"redOffset", "redOffset"}, {"greenOffset", "greenOffset"}, {"blueOffset", "blueOffset"},
                   {"alphaOffset", "alphaOffset"}});
}

}  // namespace Wisp::Geom
