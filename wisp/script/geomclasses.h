// The classes of the package "flash.geom" that the library writes in script: Point,
// Rectangle and Matrix, and the toString of ColorTransform. Every member is a function of one
// native handler, told apart by its operation number (the function's user data); the
// library's set-up (globals.cpp) makes the constructors and installs the members from the
// table here. Points, rectangles and matrices are plain objects with number members ("x",
// "y", "width", "height", "a" ... "ty") that scripts may change at will; every operation
// reads them as numbers when it runs. Used under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"
#include "wisp/core/value.h"

namespace Wisp {

class Player;
class ScriptCore;

namespace Geom {

enum Operation : u32 {
  kNone,
  // Point.
  kPointConstruct, kPointLength, kPointIgnoreSet, kPointDistance, kPointInterpolate, kPointPolar, kPointClone,
  kPointOffset, kPointEquals, kPointSubtract, kPointAdd, kPointNormalize, kPointToString,
  // Rectangle.
  kRectConstruct, kRectBottom, kRectSetBottom, kRectBottomRight, kRectSetBottomRight, kRectLeft, kRectSetLeft,
  kRectSize, kRectSetSize, kRectRight, kRectSetRight, kRectTop, kRectSetTop, kRectTopLeft, kRectSetTopLeft,
  kRectClone, kRectContains, kRectContainsPoint, kRectContainsRectangle, kRectEquals, kRectInflate,
  kRectInflatePoint, kRectIntersects, kRectIntersection, kRectIsEmpty, kRectOffset, kRectOffsetPoint,
  kRectSetEmpty, kRectToString, kRectUnion,
  // Matrix.
  kMatrixConstruct, kMatrixConcat, kMatrixInvert, kMatrixCreateBox, kMatrixClone, kMatrixIdentity, kMatrixRotate,
  kMatrixTranslate, kMatrixScale, kMatrixDeltaTransformPoint, kMatrixTransformPoint, kMatrixToString,
  // ColorTransform.
  kColorTransformToString,
};

// Where a member goes: a method of the prototype, an accessor of the prototype (getter and
// setter), or a function on the constructor.
enum class Place : u8 { kMethod, kProperty, kStatic };

struct MemberRow {
  const char* owner;  // "Point", "Rectangle", "Matrix" or "ColorTransform"
  Place place;
  const char* name;
  Operation operation;
  Operation setter;  // properties only
};

extern const MemberRow kMembers[];
extern const u32 kMemberCount;
// The three classes with a constructor of their own, and its operation.
struct ClassRow {
  const char* name;
  Operation constructor;
};
extern const ClassRow kClasses[3];

// The handler of every member: the operation in the callee's user data.
void Native(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);

// New objects of the flash.geom classes made by their constructors (the result left in out;
// nothing when the class cannot be found): a Point (x, y); a Rectangle of the four values
// rounded (floor(v + 0.5)); a Matrix from a player matrix (16.16 terms, twips translation);
// a ColorTransform from a display colour transform (multipliers / 256, then the offsets).
void NewPoint(Player& p, double x, double y, Value& out);
void NewRectangle(Player& p, double x, double y, double width, double height, Value& out);
void NewMatrix(Player& p, const Matrix& m, Value& out);
void NewColorTransform(Player& p, const ColorTransform& c, Value& out);

// The length of (x, y): the larger magnitude times the square root of 1 plus the squared
// ratio of the smaller to the larger (no overflow for large parts); 0 for (0, 0).
double Length(double x, double y);

}  // namespace Geom

}  // namespace Wisp
