// The natives of Object and Function and the binding primitives: ASSetNative's digit
// prefixes, ASSetNativeAccessor's getter and setter indices, ASSetPropFlags over named
// members, toString, the member tests, watch and addProperty, registerClass, call and
// apply (with argument lists that pass nothing), and broadcastMessage over a copy of the
// listener list.
#include <string>
#include <vector>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"

namespace Wisp::Testing {
namespace {

// Calls the script natives directly from C++ and checks their answers, the members they leave
// behind and the handlers they run. Logged and RemovesItself are plain functions with no fixture
// pointer, so they reach the running test through g_Log, which SetUp aims at m_Log and TearDown
// clears. Functions made by the fixture carry their name as user data, and Logged turns that name,
// the receiver and the argument count into one line of Log::calls. A test that uses RemovesItself
// must fill in Log::broadcaster before it broadcasts.
struct Log {
  std::vector<std::string> calls;
  ScriptObject* broadcaster = nullptr;
};
Log* g_Log = nullptr;

// A native that logs its name (user data), its this and its argument count.
void Logged(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value*, u32 count, Value& result) {
  // The downcast is unchecked, so this handler may run only on a core that is a Player.
  auto* player = static_cast<Player*>(core);
  // The user data must be a terminated string that is still alive at the call; the tests pass
  // literals.
  std::string line = static_cast<const char*>(callee->GetUserData());
  // The global object is compared first because it is an object too and would otherwise be logged
  // as " object".
  line += self == player->GlobalObject() ? " global" : self ? " object" : " none";
  g_Log->calls.push_back(line + " " + std::to_string(count));
  // Answering the argument count lets a caller check that the result is handed back, as the last
  // apply call does.
  result.SetNumber(core->GetContext(), count);
}

// A listener method that takes its own listener off the broadcaster first.
void RemovesItself(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                   Value& result) {
  auto* player = static_cast<Player*>(core);
  Value me;
  me.InitObject(core->GetContext(), self);
  Value remove;
  // The method is looked up by name on the broadcaster, as a script would do it, so initialize
  // must have run on it.
  player->GetMemberByName(g_Log->broadcaster, "removeListener", remove, 0);
  Value ignored;
  // This runs while broadcastMessage is still working through its listeners, which is the
  // situation under test.
  player->CallValue(g_Log->broadcaster, remove, &me, 1, ignored);
  for (Value* v : {&me, &remove, &ignored}) v->Release(core->GetContext());
  Logged(core, callee, self, arguments, count, result);
}

// SetUp and TearDown bound the time in which the handlers may run, since Logged uses g_Log without
// testing it for null.
class WispObjectNatives : public ClassTest {
 protected:
  void SetUp() override {
    ClassTest::SetUp();
    g_Log = &m_Log;
  }
  void TearDown() override {
    g_Log = nullptr;
    ClassTest::TearDown();
  }
  // The caller owns the object returned and releases it at the end of its test. Passing another
  // handler keeps the name as user data, which RemovesItself relies on when it ends in Logged.
  ScriptObject* Function(const char* name, ScriptObject::NativeHandler handler = &Logged) {
    ScriptObject* function = P().CreateObject();
    function->SetNativeHandler(handler);
    // The cast only fits the parameter's type; Logged reads the text and never writes to it.
    function->SetUserData(const_cast<char*>(name));
    return function;
  }
  // Taking the method from the prototype lets a test call it on whichever receiver it likes, even
  // one that does not inherit it.
  ScriptObject* ObjectMethod(const char* name) { return Own(Own(Global("Object"), "prototype"), name); }
  ScriptObject* FunctionMethod(const char* name) { return Own(Own(Global("Function"), "prototype"), name); }
  // A missing member answers 0xFFFFFFFF, which no masked value can equal, so a check for 0 also
  // proves that the member exists.
  u32 Flags(ScriptObject* object, const char* name) {
    Member* m = object->FindMemberByText(name);
    return m ? m->flags & 0xFFFF : 0xFFFFFFFF;
  }
  // Takes over the value: the truth is read before the release, and the caller must not release it
  // again. The type is not checked, only the truth.
  bool Answer(Value v) {
    const bool truth = v.IsTrue();
    v.Release(C());
    return truth;
  }
  Log m_Log;
};

TEST_F(WispObjectNatives, BindingPrimitivesNameTheirEntriesAndFlags) {
  ScriptObject* o = P().CreateObject();
  // The leading 6 is cut from the name and shows up as flag 128; valueOf has no digit and gets 0.
  // Names are numbered by position from the last argument, so watch is entry 0 and valueOf entry
  // 1.
  CallObject(nullptr, Global("ASSetNative"), {Obj(o), Number(101), Text("6watch,valueOf"), Number(0)}).Release(C());
  EXPECT_EQ(Flags(o, "watch"), 128u);
  EXPECT_EQ(Flags(o, "valueOf"), 0u);
  EXPECT_EQ(P().Natives().SetOf(Own(o, "watch")), 101);
  EXPECT_EQ(NativeTable::IndexOf(Own(o, "watch")), 0u);
  EXPECT_EQ(NativeTable::IndexOf(Own(o, "valueOf")), 1u);

  // Each name takes two indices, getter then setter, starting at 101: matrix gets 101 and 102,
  // pixelBounds 103 and 104.
  CallObject(nullptr, Global("ASSetNativeAccessor"), {Obj(o), Number(1106), Text("8matrix,8pixelBounds"), Number(101)})
      .Release(C());
  const struct {
    const char* name;
    u32 getter;
  } accessors[] = {{"matrix", 101}, {"pixelBounds", 103}};
  for (const auto& a : accessors) {
    Member* m = o->FindMemberByText(a.name);
    ASSERT_NE(m, nullptr) << a.name;
    ASSERT_NE(m->accessors, nullptr) << a.name;
    EXPECT_EQ(NativeTable::IndexOf(m->accessors->getter.AsObject()), a.getter);
    EXPECT_EQ(NativeTable::IndexOf(m->accessors->setter.AsObject()), a.getter + 1);
  }

  o->SetNumberMember("a", 1);
  o->SetNumberMember("b", 2);
  // Sets bit 1 on the two members that exist; the unknown name zz is passed over and must not be
  // created.
  CallObject(nullptr, Global("ASSetPropFlags"), {Obj(o), Text("a,b,zz"), Number(1)}).Release(C());
  EXPECT_EQ(Flags(o, "a"), 1u);
  EXPECT_EQ(Flags(o, "b"), 1u);
  EXPECT_EQ(o->FindMemberByText("zz"), nullptr);
  // The third argument sets bits and the fourth clears them. Clearing first gives (1 & ~1) | 3 =
  // 3; the other order would give (1 | 3) & ~1 = 2.
  CallObject(nullptr, Global("ASSetPropFlags"), {Obj(o), Text("a"), Number(3), Number(1)}).Release(C());
  EXPECT_EQ(Flags(o, "a"), 3u) << "set wins over clear";
  o->Release();
}

TEST_F(WispObjectNatives, ObjectMethods) {
  ScriptObject* plain = P().CreateObject();
  // Both objects come from CreateObject; the native handler is what makes toString answer "[type
  // Function]" for this one.
  ScriptObject* function = Function("f");
  Value text = CallObject(function, ObjectMethod("toString"), {});
  EXPECT_EQ(Describe(text), "string [type Function]");
  text.Release(C());
  text = CallObject(plain, ObjectMethod("toString"), {});
  EXPECT_EQ(Describe(text), "string [object Object]");
  text.Release(C());
  Value self = CallObject(plain, ObjectMethod("valueOf"), {});
  EXPECT_EQ(self.AsObject(), plain);
  self.Release(C());

  plain->SetNumberMember("shown", 1);
  plain->SetNumberMember("hidden", 1, ScriptObject::kHidden);
  // Stored directly on the object, yet hasOwnProperty must answer false for it because of the
  // kStoreClears flag.
  plain->SetNumberMember("inherited", 1)->flags |= ScriptObject::kStoreClears;
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("hasOwnProperty"), {Text("shown")})));
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("hasOwnProperty"), {Text("hidden")})));
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("hasOwnProperty"), {Text("inherited")})));
  // toString is found on Object.prototype, so it is not the object's own.
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("hasOwnProperty"), {Text("toString")})));
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("hasOwnProperty"), {})));
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("isPropertyEnumerable"), {Text("shown")})));
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("isPropertyEnumerable"), {Text("hidden")})));

  ScriptObject* child = P().CreateObject();
  Value proto = Obj(plain);
  child->SetProto(proto);
  proto.Release(C());
  // The receiver is the prototype looked for and the argument is the object whose chain is
  // searched, so swapping the two answers false.
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("isPrototypeOf"), {Obj(child)})));
  EXPECT_FALSE(Answer(CallObject(child, ObjectMethod("isPrototypeOf"), {Obj(plain)})));

  // watch needs a name and a function; unwatch answers whether one went.
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("watch"), {Text("shown")})));
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("watch"), {Text("shown"), Obj(function)})));
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("unwatch"), {Text("shown")})));
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("unwatch"), {Text("shown")})));
  // Two arguments are refused, while an explicit empty setter in the next call is accepted: a
  // read-only property has to say so.
  EXPECT_FALSE(Answer(CallObject(plain, ObjectMethod("addProperty"), {Text("p"), Obj(function)})));
  EXPECT_TRUE(Answer(CallObject(plain, ObjectMethod("addProperty"), {Text("p"), Obj(function), Value()})));
  ASSERT_NE(plain->FindMemberByText("p"), nullptr);
  EXPECT_NE(plain->FindMemberByText("p")->accessors, nullptr);

  // registerClass takes a function, or undefined and null to clear.
  ScriptObject* object = Global("Object");
  EXPECT_TRUE(Answer(CallObject(object, Own(object, "registerClass"), {Text("sym"), Obj(function)})));
  EXPECT_EQ(P().RegisteredClass("sym"), function);
  EXPECT_FALSE(Answer(CallObject(object, Own(object, "registerClass"), {Text("sym"), Number(5)})));
  EXPECT_TRUE(Answer(CallObject(object, Own(object, "registerClass"), {Text("sym"), Value()})));
  EXPECT_EQ(P().RegisteredClass("sym"), nullptr);

  // Object(x) converts; Object() makes a new object.
  Value wrapped = CallObject(nullptr, object, {Text("abc")});
  ASSERT_NE(wrapped.AsObject(), nullptr);
  EXPECT_EQ(wrapped.AsObject()->KindCode(), StringClass::kStringKind);
  wrapped.Release(C());
  child->Release();
  plain->Release();
  function->Release();
}

TEST_F(WispObjectNatives, CallAndApplyPassTheirArguments) {
  ScriptObject* f = Function("f");
  ScriptObject* target = P().CreateObject();
  ScriptObject* list = P().CreateArray();
  for (double n : {1.0, 2.0}) {
    Value v = Number(n);
    list->PushElement(v, 0, 0);
  }
  ScriptObject* huge = P().CreateObject();
  // Neither this object nor the infinite one has elements, only a length. Taking 1e9 at its word
  // would mean a billion arguments; both calls must arrive with none.
  huge->SetNumberMember("length", 1e9);
  ScriptObject* infinite = P().CreateObject();
  infinite->SetNumberMember("length", 1.0 / 0.0);
  // The first argument becomes this and the remaining three are passed on, giving "f object 3".
  CallObject(f, FunctionMethod("call"), {Obj(target), Number(1), Number(2), Number(3)}).Release(C());
  CallObject(f, FunctionMethod("call"), {}).Release(C());
  CallObject(f, FunctionMethod("apply"), {Obj(target), Obj(list)}).Release(C());
  // An undefined this falls back to the global object, and 5 is no list, so nothing is passed.
  CallObject(f, FunctionMethod("apply"), {Value(), Number(5)}).Release(C());
  CallObject(f, FunctionMethod("apply"), {Obj(target), Obj(huge)}).Release(C());
  CallObject(f, FunctionMethod("apply"), {Obj(target), Obj(infinite)}).Release(C());
  // Only functions are called.
  CallObject(target, FunctionMethod("call"), {}).Release(C());
  // Seven calls leave six lines: target has no handler, so the last one runs nothing.
  EXPECT_EQ(m_Log.calls, (std::vector<std::string>{"f object 3", "f global 0", "f object 2", "f global 0",
                                                     "f object 0", "f object 0"}));
  // Made after the log was compared, because it adds a line of its own.
  Value answer = CallObject(f, FunctionMethod("apply"), {Obj(target), Obj(list)});
  EXPECT_EQ(Describe(answer), "number 2");
  answer.Release(C());
  for (ScriptObject* o : {f, target, list, huge, infinite}) o->Release();
}

TEST_F(WispObjectNatives, ABroadcastCallsTheListenersPresentAtItsStart) {
  ScriptObject* broadcaster = P().CreateObject();
  // A plain pointer without a reference; the test's own reference keeps the broadcaster alive
  // until the end.
  m_Log.broadcaster = broadcaster;
  ScriptObject* asBroadcaster = Global("AsBroadcaster");
  CallObject(asBroadcaster, Own(asBroadcaster, "initialize"), {Obj(broadcaster)}).Release(C());
  ScriptObject* methods[3] = {Function("first", &RemovesItself), Function("second"), Function("third")};
  ScriptObject* listeners[3];
  for (u32 i = 0; i < 3; ++i) {
    listeners[i] = P().CreateObject();
    Value m = Obj(methods[i]);
    listeners[i]->SetMemberByName("onEvent", m, false, 0, 0);
    m.Release(C());
    EXPECT_TRUE(Answer(CallObject(broadcaster, Own(broadcaster, "addListener"), {Obj(listeners[i])})));
  }
  // The event name is used up by the lookup, so the listeners see only the 7 and log a count of 1.
  Value answer = CallObject(broadcaster, Own(broadcaster, "broadcastMessage"), {Text("onEvent"), Number(7)});
  EXPECT_TRUE(answer.IsTrue());
  answer.Release(C());
  // Walking the live list would lose a call: once first is gone, second moves to index 0 and the
  // walk goes on at index 1 with third.
  EXPECT_EQ(m_Log.calls, (std::vector<std::string>{"first object 1", "second object 1", "third object 1"}));
  m_Log.calls.clear();
  CallObject(broadcaster, Own(broadcaster, "broadcastMessage"), {Text("onEvent")}).Release(C());
  EXPECT_EQ(m_Log.calls, (std::vector<std::string>{"second object 0", "third object 0"}));
  // Without listeners the answer stays undefined.
  ScriptObject* quiet = P().CreateObject();
  CallObject(asBroadcaster, Own(asBroadcaster, "initialize"), {Obj(quiet)}).Release(C());
  answer = CallObject(quiet, Own(quiet, "broadcastMessage"), {Text("onEvent")});
  EXPECT_EQ(answer.GetType(), static_cast<u32>(Value::kUndefined));
  for (ScriptObject* o : {broadcaster, quiet, methods[0], methods[1], methods[2], listeners[0], listeners[1],
                          listeners[2]})
    o->Release();
}

}  // namespace
}  // namespace Wisp::Testing
