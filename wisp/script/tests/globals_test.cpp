// The global object's set-up, the class library, capabilities and FSCommand2.
#include <cmath>
#include <string>
#include <vector>

#include "wisp/runtime/memory.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/tests/moviefixture.h"
#include "wisp/script/tests/playerfixture.h"
#include "wisp/script/tests/valuemakers.h"

namespace Wisp::Testing {

namespace {

// Drives a Player through its global object, its class library and its FSCommand2 calls, and
// checks what script code would see. Most tests use one fixture whose helpers read members with
// the resolvers on, so that looking up a class also makes it, and then call the functions found.
// The last tests load a movie instead and read variables of level 0. Host answers come from hook
// objects handed to the player by pointer, which record what they were asked. Text and object
// values a test gets back carry references that it gives up with Release.
struct Hooks : Player::ScriptHostHooks {
  // The id comes first and the arguments after it, so a look-up with 64 arguments leaves 65
  // entries.
  std::vector<std::string> lookup;
  // Counts how often the host was asked, which shows whether the player kept an earlier answer.
  u32 dateReads = 0;
  // Each call replaces the previous record, because assign drops the old entries. A test that
  // wants to prove the host was not asked must therefore clear the record first and find it still
  // empty.
  bool LookupText(const char* id, u32 count, const char* const* arguments, std::string& out) override {
    lookup.assign(1, id);
    for (u32 i = 0; i < count; ++i) lookup.emplace_back(arguments[i]);
    out = "text";
    return true;
  }
  // The answer is fixed so that the date commands have known results. The month counts from 1: the
  // 12 stored here comes back unchanged from GetDateMonth.
  bool ReadDate(Player::HostDate& out) override {
    ++dateReads;
    out.year = 2026;
    out.month = 12;
    out.day = 17;
    out.weekday = 4;
    out.zoneMinutes = 60;
    return true;
  }
};

// File-wide because Dispatch is a plain function with no user pointer to carry a list. Nothing
// resets it between tests, so a test clears it before it binds Dispatch.
std::vector<u32> g_Dispatches;
// Notes only the index of the native that was called and leaves the result as it was handed in.
void Dispatch(ScriptCore*, ScriptObject* callee, ScriptObject*, Value*, u32, Value&) {
  g_Dispatches.push_back(NativeTable::IndexOf(callee));
}

}  // namespace

// The helpers share two conventions. Values made for a Call's argument list are handed over with
// it, and the tests do not release them afterwards. Pointers from Object carry no reference of
// their own, so they last only as long as something else, usually the global object or a value the
// test holds, keeps the object alive.
class WispGlobals : public PlayerTest {
 protected:
  ScriptObject* G() { return P().GlobalObject(); }
  // A member read with the resolvers: its value as text, "(none)" when not found.
  std::string Read(ScriptObject* object, const char* name) {
    Value v;
    // Reading can change the object, since the resolver may make and store the member. "(none)"
    // means that no member was found; a member that exists but holds undefined reads as
    // "undefined" instead.
    if (!P().GetMemberByName(object, name, v, Player::kAllowResolve)) return "(none)";
    char* text = P().ValueToString(v);
    // The text is the caller's to free, so it is copied into the string before MemFree.
    std::string out = text ? text : "";
    MemFree(text);
    v.Release(C());
    return out;
  }
  // A missing member leaves the value undefined, which gives null. The value's reference is
  // dropped before the pointer is returned, so callers must not release what they get unless they
  // add a reference first.
  ScriptObject* Object(ScriptObject* object, const char* name) {
    Value v;
    P().GetMemberByName(object, name, v, Player::kAllowResolve);
    ScriptObject* found = v.AsObject();
    v.Release(C());
    return found;
  }
  // Calls (or constructs with) the function value; the result's object, or null.
  Value Call(ScriptObject* self, ScriptObject* function, std::vector<Value> arguments, bool construct = false) {
    return CallFunctionObject(P(), self, function, std::move(arguments), construct);
  }
  Value Text(const char* text) { return TextValue(C(), text); }
  Value Number(double n) { return NumberValue(C(), n); }
  Value Obj(ScriptObject* o) { return ObjectValue(C(), o); }
  // Looks only at stored members and never resolves, so a class that has not been made yet counts
  // as absent. The mask keeps the low 16 bits, which means the 0xFFFFFFFF for an absent member
  // cannot be mistaken for real flags.
  u32 Flags(ScriptObject* object, const char* name) {
    Member* m = object->FindMemberByText(name);
    return m ? m->flags & 0xFFFF : 0xFFFFFFFF;
  }
  double Run(Player::FsCommand2& command) { return P().RunFsCommand2(&command); }
};

TEST_F(WispGlobals, SetUpLeavesNothingEnumerableAndMakesClassesOnFirstRead) {
  ScriptObject* global = G();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->FindMemberByText("_global"), nullptr);
  u32 listed = 0;
  // The callback captures nothing, so the count travels through the user pointer.
  global->Enumerate([](Member*, void* user) { ++*static_cast<u32*>(user); }, &listed);
  EXPECT_EQ(listed, 0u);
  // This check has to come before any read of Math, because the reads below go through the
  // resolver and store the class.
  EXPECT_EQ(global->FindMemberByText("Math"), nullptr) << "made on first read only";
  // The name is looked up whole and not split at the dot, so this finds nothing. The next line
  // takes the two steps separately.
  EXPECT_EQ(Read(global, "Math.PI"), "(none)");
  EXPECT_EQ(Read(Object(global, "Math"), "PI"), "3.14159265358979");
  EXPECT_NE(global->FindMemberByText("Math"), nullptr);
  EXPECT_EQ(Flags(global, "__resolve") & 7, 7u);
  EXPECT_EQ(Read(global, "NaN"), "NaN");
  EXPECT_EQ(Read(global, "noSuchName"), "(none)");
  // Object and Function: one native constructor each, (101, 9).
  ScriptObject* object = Object(global, "Object");
  EXPECT_EQ(P().Natives().SetOf(object), 101);
  EXPECT_EQ(NativeTable::IndexOf(object), 9u);
  // Function has not been read by name here, and Flags does not resolve, so the member must
  // already be stored by this point.
  EXPECT_EQ(Flags(global, "Function") & 0x80, 0x80u);
  ScriptObject* watch = Object(Object(object, "prototype"), "watch");
  EXPECT_EQ(P().Natives().SetOf(watch), 101);
  EXPECT_EQ(Flags(Object(object, "prototype"), "watch"), 0x83u);
  EXPECT_EQ(Flags(object, "registerClass"), 7u);
}

// Wraps a whole number, a fraction, a text and a boolean, and checks each wrapper against its own
// constructor, against Object, and against a constructor it must not match.
TEST_F(WispGlobals, PrimitivesAreWrappedByTheirGlobalConstructors) {
  Value truth;
  // There is no helper for booleans, so the value's word is set directly.
  truth.word = Value::kTrue;
  const struct {
    Value value;
    const char* constructor;
    const char* other;
  } cases[] = {{Number(5), "Number", "String"}, {Number(-2.5), "Number", "Boolean"},
               {Text("abc"), "String", "Number"}, {truth, "Boolean", "String"}};
  Value object = Obj(Object(G(), "Object"));
  for (const auto& c : cases) {
    ScriptObject* wrapped = P().ToObject(c.value);
    ASSERT_NE(wrapped, nullptr) << c.constructor;
    Value w = Obj(wrapped);
    // ToObject returns a reference that the caller owns. The value w holds one too, so the object
    // lives on until w is released at the end of the turn.
    wrapped->Release();
    Value constructor = Obj(Object(G(), c.constructor));
    Value other = Obj(Object(G(), c.other));
    EXPECT_TRUE(P().InstanceOf(w, constructor)) << c.constructor;
    EXPECT_TRUE(P().InstanceOf(w, object)) << c.constructor;
    EXPECT_FALSE(P().InstanceOf(w, other)) << c.constructor;
    EXPECT_FALSE(P().InstanceOf(c.value, constructor)) << "a primitive is no instance";
    for (Value* v : {&w, &constructor, &other}) v->Release(C());
  }
  // An undefined value has no wrapper: the answer is null, not an empty object.
  EXPECT_EQ(P().ToObject(Value{}), nullptr);
  // The table is const but Release needs to change the value, hence the cast. It waits until the
  // loop is over because each turn still uses its primitive after wrapping it.
  for (const auto& c : cases) const_cast<Value&>(c.value).Release(C());
  object.Release(C());
  EXPECT_FALSE(P().Aborted());
}

TEST_F(WispGlobals, UtilityPackageRegistersUnderEveryPrefixAndPassesAtMost64Texts) {
  ScriptObject* utils = Object(Object(G(), "wisp"), "utils");
  ASSERT_NE(utils, nullptr);
  EXPECT_EQ(Object(utils, "Tween"), Object(G(), "WispTween"));
  ScriptObject* target = P().CreateObject();
  // One registration of "a.b.c" counts under "a", "a.b" and "a.b.c". Only prefixes from the start
  // qualify, so "b" alone stays at 0.
  Call(target, Object(Object(utils, "ASClass"), "register"), {Text("a.b.c")}).Release(C());
  for (const char* name : {"a", "a.b", "a.b.c"}) EXPECT_EQ(P().RegisteredCallbackCount(name), 1u) << name;
  EXPECT_EQ(P().RegisteredCallbackCount("b"), 0u);
  const char* call[] = {"nothing"};
  EXPECT_EQ(P().CallRegisteredCallbacks(1, call), 0);
  target->Release();

  Hooks hooks;
  P().SetScriptHostHooks(&hooks);
  ScriptObject* getText = Object(Object(utils, "Localizer"), "getText");
  std::vector<Value> texts{Text("id")};
  // With the id this makes 71 arguments, more than are passed on. The host sees the id and the
  // first 64 texts, "0" to "63", so the record has 65 entries and entry 64 is "63".
  for (int i = 0; i < 70; ++i) texts.push_back(Text(std::to_string(i).c_str()));
  Value answer = Call(nullptr, getText, texts);
  EXPECT_STREQ(answer.GetStringText(), "text");
  answer.Release(C());
  ASSERT_EQ(hooks.lookup.size(), 65u);
  EXPECT_EQ(hooks.lookup[64], "63");
  hooks.lookup.clear();
  // One argument that is not a text makes the whole call answer undefined, and the host is not
  // asked at all. The record was cleared above so that an earlier look-up cannot hide that.
  answer = Call(nullptr, getText, {Text("id"), Number(1)});
  EXPECT_EQ(answer.GetType(), Value::kUndefined);
  EXPECT_TRUE(hooks.lookup.empty());
}

TEST_F(WispGlobals, LibraryHoldsTheTablesNamesNumbersFlagsAndValues) {
  ScriptObject* global = G();
  // Both names hold the same function object, not two functions that act alike.
  EXPECT_EQ(Object(global, "clearTimeout"), Object(global, "clearInterval"));
  EXPECT_NE(Object(global, "setTimeout"), nullptr);
  ScriptObject* number = Object(global, "Number");
  Value v;
  // Flags of 0 read without the resolvers. That works because fetching Number above has already
  // made the class with its constants.
  P().GetMemberByName(number, "MIN_VALUE", v, 0);
  // These limits are the library's own table values and far narrower than the range of a C++
  // double.
  EXPECT_EQ(v.GetNumber(), 1e-13);
  P().GetMemberByName(number, "MAX_VALUE", v, 0);
  EXPECT_EQ(v.GetNumber(), 140737488355300.0);
  v.Release(C());
  EXPECT_EQ(Flags(number, "MAX_VALUE"), 7u);
  // Errors: the message defaults to the prototype's.
  Value error = Call(nullptr, Object(global, "Error"), {}, true);
  EXPECT_EQ(Read(error.AsObject(), "message"), "Error");
  EXPECT_EQ(Read(error.AsObject(), "toString"), Read(Object(Object(global, "Error"), "prototype"), "toString"));
  error.Release(C());
  Value typeError = Call(nullptr, Object(global, "TypeError"), {Text("x")}, true);
  EXPECT_EQ(Read(typeError.AsObject(), "name"), "TypeError");
  EXPECT_EQ(Read(typeError.AsObject(), "message"), "x");
  typeError.Release(C());
  EXPECT_NE(global->FindMemberByText("URIError"), nullptr) << "made together";
  // Sets the table does not hold give nothing.
  for (const char* name : {"DataRequest", "Video"}) {
    EXPECT_EQ(Read(global, name), "(none)") << name;
    EXPECT_EQ(global->FindMemberByText(name), nullptr) << name;
  }
  // The member exists with the value undefined. Had it been absent, Read would have answered
  // "(none)".
  EXPECT_EQ(Read(Object(Object(global, "XMLSocket"), "prototype"), "connect"), "undefined");
  EXPECT_EQ(Read(Object(global, "Key"), "SOFT3"), "soft3");
  EXPECT_EQ(Object(global, "Key"), Object(global, "ExtendedKey"));
  EXPECT_EQ(Read(Object(global, "Key"), "DELETEKEY"), "46");
  EXPECT_NE(Object(Object(global, "Key"), "addListener"), nullptr);
  EXPECT_EQ(Object(Object(global, "Mouse"), "addListener"), nullptr) << "no mouse, no stylus";
  Value shared = Call(Object(global, "SharedObject"), Object(Object(global, "SharedObject"), "getLocal"), {Text("s")});
  // Compares the raw word, so that null is told apart from undefined.
  EXPECT_EQ(shared.word, u32{Value::kNull});
  ScriptObject* bitmap = Object(Object(Object(global, "flash"), "display"), "BitmapData");
  EXPECT_EQ(Read(bitmap, "ALPHA_CHANNEL"), "8");
  EXPECT_EQ(Flags(Object(bitmap, "prototype"), "dispose") & 0x8000, 0x8000u);
  // LoadVars' script members: onData without a source reports a failed load.
  Value vars = Call(nullptr, Object(global, "LoadVars"), {}, true);
  ASSERT_NE(vars.AsObject(), nullptr);
  EXPECT_EQ(Read(vars.AsObject(), "contentType"), "application/x-www-form-urlencoded");
  Call(vars.AsObject(), Object(vars.AsObject(), "addRequestHeader"), {Text("k"), Text("v")}).Release(C());
  Call(vars.AsObject(), Object(vars.AsObject(), "addRequestHeader"), {Text("k"), Number(1)}).Release(C());
  // Only the first call adds anything: its name and value take one entry each. The second call's
  // value is a number and not a text, so the pair is left out and the length stays 2.
  EXPECT_EQ(Object(vars.AsObject(), "_customHeaders")->GetLength(), 2);
  Call(vars.AsObject(), Object(vars.AsObject(), "onData"), {Text("a=1")}).Release(C());
  EXPECT_EQ(Read(vars.AsObject(), "loaded"), "true");
  vars.Release(C());
  Value method = Call(nullptr, Object(Object(Object(global, "MovieClip"), "prototype"), "meth"), {Text("POST")});
  EXPECT_EQ(method.GetNumber(), 2);
  ScriptObject* stage = Object(global, "Stage");
  ASSERT_NE(stage, nullptr);
  EXPECT_NE(stage->FindMemberByText("width")->accessors, nullptr) << "the property replaces the plain member";
  // Date's valueOf is its getTime.
  ScriptObject* date = Object(Object(global, "Date"), "prototype");
  EXPECT_EQ(Object(date, "valueOf"), Object(date, "getTime"));
  EXPECT_EQ(NativeTable::IndexOf(Object(date, "getUTCFullYear")), 128u);
}

TEST_F(WispGlobals, GeomPointsRectanglesAndMatricesFollowTheirFormulas) {
  ScriptObject* geom = Object(Object(G(), "flash"), "geom");
  ASSERT_NE(geom, nullptr);
  ScriptObject* pointClass = Object(geom, "Point");
  ScriptObject* rectClass = Object(geom, "Rectangle");
  ScriptObject* matrixClass = Object(geom, "Matrix");
  ASSERT_TRUE(pointClass && rectClass && matrixClass);
  auto method = [&](ScriptObject* o, const char* name) { return Object(o, name); };
  // Takes the value over and releases it, so a call's result can be passed straight in. A value
  // that is still needed must not be given to it.
  auto text = [&](Value v) {
    char* t = P().ValueToString(v);
    std::string out = t ? t : "";
    MemFree(t);
    v.Release(C());
    return out;
  };
  // Points: defaults, length without overflow, statics and methods.
  Value origin = Call(nullptr, pointClass, {}, true);
  EXPECT_EQ(text(Call(origin.AsObject(), method(origin.AsObject(), "toString"), {})), "(x=0, y=0)");
  EXPECT_EQ(Read(origin.AsObject(), "length"), "0") << "a point at the origin has length 0";
  Value p34 = Call(nullptr, pointClass, {Number(3), Number(4)}, true);
  ScriptObject* point = p34.AsObject();
  EXPECT_EQ(Read(point, "length"), "5");
  // Squaring 3e300 would exceed the range of a double and give infinity. The expected 5e+300
  // therefore holds only if the length is worked out without the plain sum of squares.
  Value huge = Call(nullptr, pointClass, {Number(3e300), Number(4e300)}, true);
  EXPECT_EQ(Read(huge.AsObject(), "length"), "5e+300");
  EXPECT_EQ(text(Call(pointClass, method(pointClass, "distance"), {Obj(point), Obj(origin.AsObject())})), "5");
  // Halfway between (3, 4) and (0, 0) is (1.5, 2).
  Value mid = Call(pointClass, method(pointClass, "interpolate"), {Obj(point), Obj(origin.AsObject()), Number(0.5)});
  EXPECT_EQ(text(Call(mid.AsObject(), method(mid.AsObject(), "toString"), {})), "(x=1.5, y=2)");
  Value sum = Call(point, method(point, "add"), {Obj(point)});
  EXPECT_EQ(Read(sum.AsObject(), "x"), "6");
  EXPECT_EQ(text(Call(point, method(point, "equals"), {Obj(point)})), "true");
  // Changes the point in place: its length is 5, so both members are scaled by 10 / 5 and (3, 4)
  // becomes (6, 8). The matrix test further down uses the point with these new values.
  Call(point, method(point, "normalize"), {Number(10)});
  EXPECT_EQ(Read(point, "x"), "6");
  EXPECT_EQ(Read(point, "y"), "8");
  Call(origin.AsObject(), method(origin.AsObject(), "normalize"), {Number(10)});
  EXPECT_EQ(Read(origin.AsObject(), "x"), "0") << "no direction: the point stays";
  // Rectangles: accessors write back, intersection and union of empty inputs.
  Value r = Call(nullptr, rectClass, {Number(10), Number(20), Number(30), Number(40)}, true);
  ScriptObject* rect = r.AsObject();
  EXPECT_EQ(Read(rect, "right"), "40");
  EXPECT_EQ(Read(rect, "bottom"), "60");
  {
    Value left = Number(0);
    // Moving the left edge keeps the right edge at 40, so x goes from 10 to 0 and the width grows
    // from 30 to 40. The later rectangle checks build on this changed rectangle.
    rect->SetMemberByName("left", left, false, 0, 0);
    left.Release(C());
  }
  EXPECT_EQ(text(Call(rect, method(rect, "toString"), {})), "(x=0, y=20, w=40, h=40)");
  Value other = Call(nullptr, rectClass, {Number(20), Number(0), Number(100), Number(30)}, true);
  // The rectangle spans x 0 to 40 and y 20 to 60, the other one x 20 to 120 and y 0 to 30. They
  // share x 20 to 40 and y 20 to 30, which gives w=20 and h=10.
  Value cut = Call(rect, method(rect, "intersection"), {Obj(other.AsObject())});
  EXPECT_EQ(text(Call(cut.AsObject(), method(cut.AsObject(), "toString"), {})), "(x=20, y=20, w=20, h=10)");
  Value empty = Call(nullptr, rectClass, {}, true);
  EXPECT_EQ(text(Call(empty.AsObject(), method(empty.AsObject(), "isEmpty"), {})), "true");
  Value none = Call(rect, method(rect, "intersection"), {Obj(empty.AsObject())});
  EXPECT_EQ(text(Call(none.AsObject(), method(none.AsObject(), "isEmpty"), {})), "true");
  EXPECT_EQ(text(Call(rect, method(rect, "intersects"), {Obj(empty.AsObject())})), "false");
  // An empty rectangle adds nothing to a union, so the result is the other rectangle unchanged.
  Value joined = Call(empty.AsObject(), method(empty.AsObject(), "union"), {Obj(rect)});
  EXPECT_EQ(text(Call(joined.AsObject(), method(joined.AsObject(), "toString"), {})), "(x=0, y=20, w=40, h=40)");
  EXPECT_EQ(text(Call(rect, method(rect, "contains"), {Number(39), Number(59)})), "true");
  // The right edge is outside: with x=0 and w=40, 39 is contained and 40 is not.
  EXPECT_EQ(text(Call(rect, method(rect, "contains"), {Number(40), Number(59)})), "false");
  // Matrices: identity by default, concat, the two inversions, createBox, transformPoint.
  Value m = Call(nullptr, matrixClass, {}, true);
  ScriptObject* matrix = m.AsObject();
  EXPECT_EQ(text(Call(matrix, method(matrix, "toString"), {})), "(a=1, b=0, c=0, d=1, tx=0, ty=0)");
  Call(matrix, method(matrix, "scale"), {Number(2), Number(4)});
  Call(matrix, method(matrix, "translate"), {Number(10), Number(20)});
  // The point is (6, 8) by now. Scaling comes first and the translation after it, so x is 6 * 2 +
  // 10 = 22 and y is 8 * 4 + 20 = 52. The other order would scale the offsets too.
  Value moved = Call(matrix, method(matrix, "transformPoint"), {Obj(p34.AsObject())});
  EXPECT_EQ(text(Call(moved.AsObject(), method(moved.AsObject(), "toString"), {})), "(x=22, y=52)");
  // Inverts in place: the scales become 1/2 and 1/4, and the offsets -10 / 2 and -20 / 4, both -5.
  Call(matrix, method(matrix, "invert"), {});
  EXPECT_EQ(text(Call(matrix, method(matrix, "toString"), {})), "(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)");
  // This matrix maps x to x + 3 and y to x + y. Undoing it gives x - 3 and y - x + 3, hence b=-1,
  // tx=-3 and ty=3. The nonzero b takes the inversion beyond the case of plain scales.
  Value sheared = Call(nullptr, matrixClass, {Number(1), Number(1), Number(0), Number(1), Number(3), Number(0)}, true);
  Call(sheared.AsObject(), method(sheared.AsObject(), "invert"), {});
  EXPECT_EQ(text(Call(sheared.AsObject(), method(sheared.AsObject(), "toString"), {})),
            "(a=1, b=-1, c=0, d=1, tx=-3, ty=3)");
  // Replaces the whole matrix and does not build on it: the offsets of -5 left by the inversion
  // are back at 0.
  Call(matrix, method(matrix, "createBox"), {Number(2), Number(3)});
  EXPECT_EQ(text(Call(matrix, method(matrix, "toString"), {})), "(a=2, b=0, c=0, d=3, tx=0, ty=0)");
  // ColorTransform's toString lists its eight members.
  ScriptObject* colorClass = Object(geom, "ColorTransform");
  ScriptObject* colorProto = Object(colorClass, "prototype");
  ASSERT_NE(Object(colorProto, "toString"), nullptr);
  // A plain object is enough, because toString reads the eight members by name from whatever it is
  // called on and prints undefined for those that are missing.
  ScriptObject* plain = P().CreateObject();
  plain->SetNumberMember("redMultiplier", 1);
  EXPECT_EQ(text(Call(plain, Object(colorProto, "toString"), {})),
            "(redMultiplier=1, greenMultiplier=undefined, blueMultiplier=undefined, alphaMultiplier=undefined, "
            "redOffset=undefined, greenOffset=undefined, blueOffset=undefined, alphaOffset=undefined)");
  plain->Release();
  for (Value* v : {&origin, &p34, &huge, &mid, &sum, &r, &other, &cut, &empty, &none, &joined, &m, &moved, &sheared})
    v->Release(C());
}

TEST_F(WispGlobals, LoadVarsToStringEscapesItsEnumerableMembers) {
  ScriptObject* loadVars = Object(G(), "LoadVars");
  ASSERT_NE(loadVars, nullptr);
  Value vars = Call(nullptr, loadVars, {}, true);
  ScriptObject* object = vars.AsObject();
  ASSERT_NE(object, nullptr);
  // The blank and the "&" would break the name=value&name=value form, so they are escaped as %20
  // and %26. The pairs come out in the order the members were set.
  object->SetStringMember("name", "a b&c");
  object->SetNumberMember("n", 2);
  Value text = Call(object, Object(object, "toString"), {});
  char* t = P().ValueToString(text);
  EXPECT_STREQ(t, "name=a%20b%26c&n=2") << "prototype members stay out";
  MemFree(t);
  text.Release(C());
  vars.Release(C());
}

TEST_F(WispGlobals, XmlSocketHandsItsDataToOnXmlAsADocument) {
  // Static so that the handler, a lambda without captures, can reach it. It outlives the test and
  // is therefore set back to null at the end.
  static ScriptObject* s_Document = nullptr;
  ScriptObject* socketClass = Object(G(), "XMLSocket");
  ASSERT_NE(socketClass, nullptr);
  EXPECT_EQ(Flags(Object(socketClass, "prototype"), "onData"), 3u);
  Value socket = Call(nullptr, socketClass, {}, true);
  ASSERT_NE(socket.AsObject(), nullptr);
  ScriptObject* onXml = P().CreateObject();
  onXml->SetNativeHandler([](ScriptCore*, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
    s_Document = count ? arguments[0].AsObject() : nullptr;
    // The document is looked at after the handler has returned, so it needs a reference of its
    // own, which the test releases below.
    if (s_Document) s_Document->AddRef();
  });
  Value handler = Obj(onXml);
  socket.AsObject()->SetMemberByName("onXML", handler, false, 0, 1);
  handler.Release(C());
  Value ignored = Call(socket.AsObject(), Object(socket.AsObject(), "onData"), {Text("<a/>")});
  ignored.Release(C());
  ASSERT_NE(s_Document, nullptr);
  EXPECT_EQ(s_Document->GetPrototype(), Object(Object(G(), "XML"), "prototype")) << "a new XML of the text";
  s_Document->Release();
  s_Document = nullptr;
  onXml->Release();
  socket.Release(C());
}

TEST_F(WispGlobals, MouseListensWithAPointerAndExtendedEventsMakesMembersOnce) {
  // The features are set before Mouse is first read, since reading the class is what makes it and
  // its listener methods depend on the pointer.
  P().SetPlatformFeatures(Player::kHasMouse);
  EXPECT_NE(Object(Object(G(), "Mouse"), "addListener"), nullptr);
  g_Dispatches.clear();
  ASSERT_TRUE(P().Natives().Bind(2400, &Dispatch));
  ScriptObject* events = Object(G(), "ExtendedEvents");
  ASSERT_NE(events, nullptr);
  // Making ExtendedEvents has already called the bound native once, with index 256.
  EXPECT_EQ(g_Dispatches, std::vector<u32>{256});
  ScriptObject* made = Object(events, "onPress");
  ASSERT_NE(made, nullptr);
  // The second read finds the stored member, so the same object comes back and no further call
  // with index 0 is recorded.
  EXPECT_EQ(Object(events, "onPress"), made);
  EXPECT_EQ(g_Dispatches, (std::vector<u32>{256, 0})) << "announced once";
}

TEST_F(WispGlobals, PrimitivesBindNativesAndChangeFlags) {
  ScriptObject* global = G();
  ScriptObject* o = P().CreateObject();
  // Indices count up from 3 in the order of the names. A leading digit is not part of the name but
  // chooses a flag: 6 gives 0x80, 7 gives 0x400 and 8 gives 0x8000. So "6b" binds b to index 4
  // with flag 0x80.
  Call(nullptr, Object(global, "ASSetNative"), {Obj(o), Number(900), Text("a,6b,7c,8d"), Number(3)}).Release(C());
  const struct {
    const char* name;
    u32 index, flags;
  } bound[] = {{"a", 3, 0}, {"b", 4, 0x80}, {"c", 5, 0x400}, {"d", 6, 0x8000}};
  for (const auto& b : bound) {
    ScriptObject* f = Object(o, b.name);
    ASSERT_NE(f, nullptr) << b.name;
    EXPECT_EQ(P().Natives().SetOf(f), 900);
    EXPECT_EQ(NativeTable::IndexOf(f), b.index);
    EXPECT_EQ(Flags(o, b.name), b.flags) << b.name;
  }
  // The third argument holds the bits to set and the fourth the bits to clear, so b goes from 0x80
  // to 7. The list also names zz, which the object does not have, and c, which is not listed,
  // keeps its flags.
  Call(nullptr, Object(global, "ASSetPropFlags"), {Obj(o), Text("a,b,zz"), Number(7), Number(0x80)}).Release(C());
  EXPECT_EQ(Flags(o, "a"), 7u);
  EXPECT_EQ(Flags(o, "b"), 7u) << "0x80 cleared";
  EXPECT_EQ(Flags(o, "c"), 0x400u);
  Call(nullptr, Object(global, "ASSetPropFlags"), {Obj(o), Text("c")}).Release(C());
  EXPECT_EQ(Flags(o, "c"), 0x400u) << "fewer than three arguments";
  // A set and index with no native behind them answer undefined.
  Value absent = Call(nullptr, Object(global, "ASnative"), {Number(402), Number(0)});
  EXPECT_EQ(absent.GetType(), Value::kUndefined);
  Value built = Call(nullptr, Object(global, "ASconstructor"), {Number(253), Number(13)});
  ASSERT_NE(built.AsObject(), nullptr);
  EXPECT_EQ(Object(Object(built.AsObject(), "prototype"), "constructor"), built.AsObject());
  built.Release(C());
  o->Release();
}

TEST_F(WispGlobals, CapabilitiesReadTheVersionAndTheHostsBits) {
  P().SetPlatformFeatures(Player::kHasStylus | Player::kHasEmail);
  ScriptObject* caps = Object(Object(G(), "System"), "capabilities");
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(Read(caps, "version"), Player::kVersionText);
  // The host's stylus bit is set above, yet the script-side capability reads false. The email bit,
  // in contrast, shows through.
  EXPECT_EQ(Read(caps, "hasStylus"), "false");
  EXPECT_EQ(Read(caps, "hasEmail"), "true");
  EXPECT_EQ(caps->FindMemberByText("Query"), nullptr);
  for (const char* name : {"MIMETypes", "imageMIMETypes", "videoMIMETypes", "audioMIMETypes", "os"})
    EXPECT_EQ(caps->FindMemberByText(name), nullptr) << name;
  P().AddMimeType("image/png", Player::kImageMime);
  P().AddMimeType("audio/midi", Player::kAudioMime);
  // The lists are absent above while no type has been added. A fresh object filled after the
  // additions shows them.
  ScriptObject* filled = P().CreateObject();
  P().FillCapabilities(filled);
  // Joins an array's texts with commas. A missing array and an empty one both give "", which is
  // why videoMIMETypes is also checked for being there.
  auto list = [&](const char* name) {
    std::string out;
    ScriptObject* array = Object(filled, name);
    for (s32 i = 0; array && i < array->GetLength(); ++i) {
      Value element;
      array->GetElement(i, element);
      out += (i ? "," : "") + std::string(element.GetStringText());
      element.Release(C());
    }
    return out;
  };
  EXPECT_EQ(list("MIMETypes"), "image/png,audio/midi");
  EXPECT_EQ(list("audioMIMETypes"), "audio/midi");
  EXPECT_EQ(list("videoMIMETypes"), "");
  EXPECT_NE(Object(filled, "videoMIMETypes"), nullptr);
  filled->Release();
  // A value that is not accepted returns false and leaves the stored capabilities as they were.
  EXPECT_FALSE(P().SetSoundCapability(32, true));
  EXPECT_EQ(P().SoundCapabilities(), 0u);
  EXPECT_TRUE(P().SetSoundCapability(Player::kSoundMp3, true));
  EXPECT_EQ(P().SoundCapabilities(), u32{Player::kSoundMp3});
}

TEST_F(WispGlobals, FsCommand2FindsTransformsAndReadsTheDateOnce) {
  // Names are matched without regard to case. Index 0 is a real command, so only -1 means not
  // found.
  EXPECT_EQ(Player::FindFsCommand2("ESCAPE"), 0);
  EXPECT_EQ(Player::FindFsCommand2("unescape"), 57);
  EXPECT_EQ(Player::FindFsCommand2("GetMaxVolumeLevel"), 23);
  EXPECT_EQ(Player::FindFsCommand2("nothing"), -1);
  EXPECT_TRUE(Player::IsSetSoftKeys("SetSoftKeys"));
  const char* escape[] = {"a b", "out"};
  Player::FsCommand2 command;
  command.name = "escape";
  command.arguments = escape;
  command.count = 2;
  EXPECT_EQ(Run(command), 1);
  EXPECT_EQ(command.result, "a%20b");
  // Without the second argument there is no variable to take the result, and the command answers
  // 0.
  command.count = 1;
  EXPECT_EQ(Run(command), 0);
  // A "%" without two hexadecimal digits stays as it is.
  const struct {
    const char* in;
    const char* out;
  } unescapes[] = {{"a%20b", "a b"}, {"%4", "%4"}, {"%", "%"}, {"%zz1", "%zz1"}, {"%41%4", "A%4"}};
  // In "%41%4" the first escape is complete and becomes "A", while the cut-off "%4" after it is
  // kept as text.
  for (const auto& u : unescapes) EXPECT_EQ(Player::UnescapeText(u.in), u.out) << u.in;

  Player::FsCommand2 year;
  year.name = "getdateyear";
  // The failed read is not kept: once hooks are set, the same command asks the host and succeeds.
  EXPECT_EQ(Run(year), -1) << "no host date";
  Hooks hooks;
  P().SetScriptHostHooks(&hooks);
  EXPECT_EQ(Run(year), 2026);
  EXPECT_EQ(Run(year), 2026);
  year.name = "GetDateMonth";
  EXPECT_EQ(Run(year), 12);
  // Three date commands ran with hooks in place, two for the year and one for the month, and all
  // were answered from a single reading of the host's date.
  EXPECT_EQ(hooks.dateReads, 1u);
  for (const char* name : {"fullscreen", "quit", "getbatterylevel", "setsoftkeys", "getlocaletime", "made.up"}) {
    Player::FsCommand2 other;
    other.name = name;
    EXPECT_EQ(Run(other), -1) << name;
  }
  const char* types[] = {"score", "Numeric"};
  Player::FsCommand2 input;
  input.name = "setinputtexttype";
  input.arguments = types;
  input.count = 2;
  EXPECT_EQ(Run(input), 0) << "no field uses the variable";
  const char* colours[] = {"1", "-2", "3"};
  Player::FsCommand2 focus;
  focus.name = "setfocusrectcolor";
  focus.arguments = colours;
  focus.count = 3;
  EXPECT_EQ(Run(focus), 1);
  // The command still points at this array, so changing the entry changes its argument. "-2" was
  // accepted, but "2x" is refused because the whole text has to be a number.
  colours[1] = "2x";
  EXPECT_EQ(Run(focus), -1);
}

TEST_F(WispGlobals, StyleSheetKeepsCopiesOfItsStylesAndTheirTransforms) {
  ScriptObject* textField = Object(G(), "TextField");
  ASSERT_NE(textField, nullptr);
  ScriptObject* styleSheet = Object(textField, "StyleSheet");
  ASSERT_NE(styleSheet, nullptr);
  EXPECT_EQ(P().Natives().SetOf(styleSheet), 113);
  EXPECT_EQ(Flags(textField, "StyleSheet"), 1027u);
  ScriptObject* prototype = Object(styleSheet, "prototype");
  // Two names for one function object.
  EXPECT_EQ(Object(prototype, "parse"), Object(prototype, "parseCSS"));
  EXPECT_EQ(P().Natives().SetOf(Object(prototype, "update")), 113);
  EXPECT_EQ(NativeTable::IndexOf(Object(prototype, "parseColor")), 103u);
  EXPECT_EQ(Flags(prototype, "getStyle"), 1027u);
  Value sheet = Call(nullptr, styleSheet, {}, true);
  ScriptObject* css = sheet.AsObject();
  ASSERT_NE(css, nullptr);
  ScriptObject* style = P().CreateObject();
  style->SetStringMember("color", "#FF0000");
  Call(css, Object(css, "setStyle"), {Text("h1"), Obj(style)}).Release(C());
  // Changed after the style was handed over, to show that the sheet does not share the caller's
  // object.
  style->SetStringMember("color", "changed");
  Value copy = Call(css, Object(css, "getStyle"), {Text("h1")});
  ASSERT_NE(copy.AsObject(), nullptr);
  EXPECT_NE(copy.AsObject(), style);
  EXPECT_EQ(Read(copy.AsObject(), "color"), "#FF0000") << "the sheet keeps a copy";
  copy.Release(C());
  // The sheet keeps two things per style: the copy that getStyle answers from, and the transformed
  // object under _styles.
  EXPECT_NE(Object(Object(css, "_styles"), "h1"), nullptr) << "transformed into a text format";
  // The value is not an object, so nothing is stored under "p" and the list of names still has one
  // entry. The parse below then adds "p" properly.
  Call(css, Object(css, "setStyle"), {Text("p"), Number(3)}).Release(C());
  Value names = Call(css, Object(css, "getStyleNames"), {});
  EXPECT_EQ(Read(names.AsObject(), "length"), "1") << "a number is no style";
  names.Release(C());
  Value parsed = Call(css, Object(css, "parseCSS"), {Text("p { color: red }")});
  EXPECT_EQ(parsed.word, static_cast<u32>(Value::kTrue));
  copy = Call(css, Object(css, "getStyle"), {Text("p")});
  EXPECT_EQ(Read(copy.AsObject(), "color"), "red ") << "the parsed style copied into the sheet, trailing blank and all";
  copy.Release(C());
  Call(css, Object(css, "clear"), {}).Release(C());
  names = Call(css, Object(css, "getStyleNames"), {});
  EXPECT_EQ(Read(names.AsObject(), "length"), "0");
  names.Release(C());
  // Copying something that is not an object gives null, not undefined.
  Value none = Call(css, Object(css, "_copy"), {Number(1)});
  EXPECT_EQ(none.word, static_cast<u32>(Value::kNull));
  style->Release();
  sheet.Release(C());
}

TEST_F(WispGlobals, HostStringsAreTheTextsIn16Bits) {
  // Each accented letter takes two bytes in UTF-8 but one 16-bit unit, so five bytes become three
  // units. A null text becomes an empty string and keeps its place in the list.
  const char* const texts[] = {"a", "\xC3\xA9t\xC3\xA9", nullptr};
  const std::vector<std::u16string> strings = P().MakeHostStrings(3, texts);
  EXPECT_EQ(strings, (std::vector<std::u16string>{u"a", u"\u00E9t\u00E9", u""}));
  const char* const two[] = {"x", "y"};
  // No hooks are set in this test, and each of these commands answers -1 even though it has
  // arguments.
  for (const char* name : {"getcallerinfo", "setsoftkeys", "setvars"}) {
    Player::FsCommand2 command;
    command.name = name;
    command.arguments = two;
    command.count = 2;
    EXPECT_EQ(Run(command), -1) << name;
  }
}

// startvibrate answers 0 when it turns vibration on and 1 when it was already on. The 0 after the
// stop therefore shows that the state was really cleared.
TEST_F(WispGlobals, StopVibrateLetsVibrationStartAgain) {
  Player::FsCommand2 start;
  start.name = "startvibrate";
  Player::FsCommand2 stop;
  stop.name = "stopvibrate";
  EXPECT_EQ(Run(start), 0);
  EXPECT_EQ(Run(start), 1) << "already on";
  EXPECT_EQ(Run(stop), 0);
  EXPECT_FALSE(P().VibrationOn());
  EXPECT_EQ(Run(start), 0);
  EXPECT_TRUE(P().VibrationOn());
}

class WispCapVariables : public MoviePlayerTest {
 protected:
  // Reads through the player's variable look-up from the root clip, so dotted paths such as
  // "System.capabilities.hasStylus" work here, unlike with the member reads above. A variable that
  // does not exist gives "(none)".
  std::string Level0(const char* name) {
    char* text = m_Player->GetVariableText(m_Root.get(), name);
    std::string out = text ? text : "(none)";
    MemFree(text);
    return out;
  }
};

TEST_F(WispCapVariables, LevelZeroGetsTheVersionAndTheCapVariables) {
  Player& p = *m_Player;
  p.SetPlatformFeatures(Player::kHasStylus | Player::kHasSms);
  ASSERT_TRUE(p.SetSoundCapability(Player::kSoundStreaming, true));
  ASSERT_TRUE(p.SetVersionVariable(m_Root.get()));
  // The _cap variables are filled from the features and sound capabilities as they stand now, so
  // those are set first.
  p.SetPlatformCapVariables();
  p.SetSoundCapVariables();
  EXPECT_EQ(Level0("$version"), Player::kVersionText);
  EXPECT_EQ(Level0("_capStylus"), "1");
  // Both names concern the stylus but differ: the _cap variable follows the host's bit, while the
  // capability object reads false.
  EXPECT_EQ(Level0("System.capabilities.hasStylus"), "false");
  EXPECT_EQ(Level0("_capSMS"), "1");
  EXPECT_EQ(Level0("_capEmail"), "0");
  EXPECT_EQ(Level0("_capStreamSound"), "1");
  EXPECT_EQ(Level0("_capCompoundSound"), "0");
  EXPECT_EQ(p.StoredPlatformBits(), u32{Player::kHasStylus | Player::kHasSms});
}

// The host side's feature bits are asked each time they are read: hooks that declare them win
// over the bits set on the player, hooks that declare none leave those, and the cap variables
// read them at the time they are set.
TEST_F(WispCapVariables, TheHostHooksDeclareThePlatformFeatures) {
  // Returning false leaves the out value untouched and tells the player to fall back on its own
  // bits.
  struct FeatureHooks : Player::ScriptHostHooks {
    bool declares = true;
    u32 bits = Player::kHasMouse;
    bool PlatformFeatures(u32& out) override {
      if (declares) out = bits;
      return declares;
    }
  } hooks;
  Player& p = *m_Player;
  p.SetPlatformFeatures(Player::kHasSms);
  p.SetScriptHostHooks(&hooks);
  EXPECT_EQ(p.PlatformFeatures(), u32{Player::kHasMouse});
  p.SetPlatformCapVariables();
  EXPECT_EQ(Level0("_capMouse"), "1");
  // The hooks' bits replace the player's set and are not merged with it, so the SMS bit set above
  // does not show while the hooks declare theirs.
  EXPECT_EQ(Level0("_capSMS"), "0");
  // The capability below follows this change without anything being set again, because it is asked
  // for on reading. It also shows that declaring no bits differs from not declaring: 0 still
  // overrides the player's own set.
  hooks.bits = 0;
  EXPECT_EQ(Level0("System.capabilities.hasMouse"), "false");
  hooks.declares = false;
  EXPECT_EQ(p.PlatformFeatures(), u32{Player::kHasSms});
  // The hooks live in this test's frame and the player in the fixture, which is torn down later,
  // so the pointer is taken back before the hooks go away.
  p.SetScriptHostHooks(nullptr);
}

TEST_F(WispCapVariables, FsCommand2WritesItsTextToTheNamedVariable) {
  const char* arguments[] = {"a b", "escaped"};
  Player::FsCommand2 command;
  command.name = "escape";
  command.arguments = arguments;
  command.count = 2;
  EXPECT_EQ(m_Player->RunFsCommand2(&command), 1);
  EXPECT_EQ(Level0("escaped"), "a%20b");
  command.targetPath = "a";
  // The command points at this array, so it sees the new text. With the target path "a" the result
  // goes to the variable inside that clip and not to level 0 itself.
  arguments[0] = "c&d";
  EXPECT_EQ(m_Player->RunFsCommand2(&command), 1);
  EXPECT_EQ(Level0("a.escaped"), "c%26d");
  command.targetPath = "missing";
  EXPECT_EQ(m_Player->RunFsCommand2(&command), -1) << "a target path that names no clip";
}

}  // namespace Wisp::Testing
