// The Array class over small movies: sort with its flags (string order, NUMERIC,
// DESCENDING, CASEINSENSITIVE keeping equal elements in order, UNIQUESORT,
// RETURNINDEXEDARRAY), sortOn with missing fields, splice, the constructor's one-number
// form and join's separator; and the sort's safety with compare functions that contradict
// themselves or change the array, and lengths outside 0 to 2^28.
#include <cmath>
#include <cstdlib>
#include <map>

#include "wisp/classes/arraysort.h"
#include "wisp/classes/tests/classfixture.h"
#include "wisp/script/librarynatives.h"

namespace Wisp::Testing {
namespace {

// An Array of the pushed values (Array called as a function).
std::string Arr(const std::vector<std::string>& elements) { return Call("Array", elements); }

class WispArrayClass : public ClassTest {
 protected:
  // A native compare function answering what the test's answer function says.
  ScriptObject* CompareFunction(void (*handler)(ScriptCore*, ScriptObject*, ScriptObject*, Value*, u32, Value&)) {
    // The function comes back with the creator's count, which the test has to release.
    ScriptObject* function = P().CreateObject();
    function->SetNativeHandler(handler);
    return function;
  }
  // The array's elements joined with ",".
  std::string Elements(ScriptObject* array) {
    std::string out;
    for (s32 i = 0; i < array->GetLength(); ++i) {
      Value v;
      array->GetElement(i, v);
      char* text = P().ValueToString(v);
      // A comma goes before each element but the first, and an element without text shows as an
      // empty piece.
      out += (i ? "," : "") + std::string(text ? text : "");
      MemFree(text);
      v.Release(C());
    }
    return out;
  }
  ScriptObject* NumberArray(u32 count) {
    ScriptObject* array = P().CreateArray();
    for (u32 i = 0; i < count; ++i) {
      Value v;
      // 7919 is prime, so for the counts used here the values are 0 to count - 1, each once, out
      // of order: a count of 5 gives 0, 4, 3, 2, 1. That lets a test know the sorted array
      // beforehand.
      v.SetNumber(C(), static_cast<double>((i * 7919) % count));
      array->PushElement(v, 0, 0);
    }
    return array;
  }
  Value SortWith(ScriptObject* array, ScriptObject* compare) {
    // Takes sort from the prototype, as a script call would find it. The caller releases the
    // returned value.
    ScriptObject* sort = Own(Own(Global("Array"), "prototype"), "sort");
    return CallObject(array, sort, {Obj(compare)});
  }
};

TEST_F(WispArrayClass, MethodsAndSortFlags) {
  // Chosen so that the two orders differ: as texts 1 and 10 come before 9, because "1" is below
  // "9", while as numbers 10 comes last. In the flags below 18 is 16 + 2 and 24 is 16 + 8.
  const std::string numbers = Arr({I(10), I(9), I(1)});
  const struct {
    const char* what;
    std::string script;  // sets r, and a when the array itself is read
    // The type and the text of r together, so a number 3 and a string "3" do not pass for each
    // other.
    const char* r;
    // Null where the array itself is not looked at. The text leaves out "object ", which the check
    // adds.
    const char* a;
  } cases[] = {
      {"sort in string order", Set("r", Method(numbers, "sort")), "object 1,10,9", nullptr},
      {"sort NUMERIC", Set("r", Method(numbers, "sort", {I(16)})), "object 1,9,10", nullptr},
      {"sort NUMERIC|DESCENDING", Set("r", Method(numbers, "sort", {I(18)})), "object 10,9,1", nullptr},
      {"CASEINSENSITIVE keeps A before a", Set("r", Method(Arr({S("b"), S("A"), S("a")}), "sort", {I(1)})),
       "object A,a,b", nullptr},
      {"UNIQUESORT over two equal elements",
       Set("a", Arr({S("b"), S("a"), S("b")})) + Set("r", Method(Get("a"), "sort", {I(4)})), "number 0", "b,a,b"},
      {"RETURNINDEXEDARRAY|NUMERIC", Set("a", Arr({I(3), I(1), I(2)})) + Set("r", Method(Get("a"), "sort", {I(24)})),
       "object 1,2,0", "3,1,2"},
      {"sort with a flag of another type", Set("r", Method(numbers, "sort", {S("x")})), "undefined undefined",
       nullptr},
      {"splice(1) of four", Set("a", Arr({I(1), I(2), I(3), I(4)})) + Set("r", Method(Get("a"), "splice", {I(1)})),
       "object 2,3,4", "1"},
      {"splice(1, undefined)",
       Set("a", Arr({I(1), I(2), I(3), I(4)})) + Set("r", Method(Get("a"), "splice", {I(1), Undefined()})),
       "undefined undefined", "1,2,3,4"},
      {"splice with items",
       Set("a", Arr({I(1), I(2), I(3), I(4)})) +
           Set("r", Method(Get("a"), "splice", {I(-3), I(2), S("x"), S("y"), S("z")})),
       "object 2,3", "1,x,y,z,4"},
      {"Array(3)", Set("r", Field(Arr({I(3)}), "length")), "number 3", nullptr},
      {"Array(\"3\")", Set("r", Arr({S("3")})), "object 3", nullptr},
      {"Array(-1)", Set("r", Field(Arr({I(-1)}), "length")), "number 0", nullptr},
      {"new Array(3)", Set("a", New("Array", {I(3)})) + Set("r", Field(Get("a"), "length")), "number 3",
       "undefined,undefined,undefined"},
      {"new Array(\"3\")", Set("a", New("Array", {S("3")})) + Set("r", Field(Get("a"), "length")), "number 1", "3"},
      {"new Array(1, 2)", Set("a", New("Array", {I(1), I(2)})) + Set("r", Method(Get("a"), "reverse")), "object 2,1",
       "2,1"},
      {"join(undefined)", Set("r", Method(Arr({I(1), I(2)}), "join", {Undefined()})), "string 1undefined2",
       nullptr},
      {"join()", Set("r", Method(Arr({I(1), I(2)}), "join")), "string 1,2", nullptr},
      {"push and pop", Set("a", Arr({S("1")})) + Set("n", Method(Get("a"), "push", {I(2), I(3)})) +
                           Set("r", Method(Get("a"), "pop")),
       "number 3", "1,2"},
      {"shift and unshift", Set("a", Arr({I(1), I(2)})) + Set("x", Method(Get("a"), "shift")) +
                                Set("r", Method(Get("a"), "unshift", {I(7), I(8)})),
       "number 3", "7,8,2"},
      {"slice", Set("r", Method(Arr({I(1), I(2), I(3), I(4)}), "slice", {I(1), I(-1)})), "object 2,3", nullptr},
      {"concat flattens one level", Set("r", Method(Arr({S("1")}), "concat", {Arr({I(2), I(3)}), I(4)})),
       "object 1,2,3,4", nullptr},
      {"reverse", Set("a", Arr({I(1), I(2), I(3)})) + Set("r", Method(Get("a"), "reverse")), "object 3,2,1",
       "3,2,1"},
  };
  for (const auto& c : cases) {
    // A script that fails to run ends the whole table, while a wrong answer only reports its row
    // and goes on.
    ASSERT_TRUE(Run(c.script)) << c.what;
    EXPECT_EQ(Var("r"), c.r) << c.what;
    if (c.a) {
      EXPECT_EQ(Var("a"), std::string("object ") + c.a) << c.what;
    }
  }
}

TEST_F(WispArrayClass, SortOnComparesFieldsInOrderAndMissingOnesAsUndefined) {
  ScriptObject* objects[4] = {};
  // The objects are b with key 2, a with key 1, c without a key, and a with key 0. The name a
  // stands twice, so that the second field has something to decide.
  const char* names[] = {"b", "a", "c", "a"};
  const s32 keys[] = {2, 1, 0, 0};
  ScriptObject* array = P().CreateArray();
  for (u32 i = 0; i < 4; ++i) {
    objects[i] = P().CreateObject();
    objects[i]->SetStringMember("name", names[i]);
    // Object 2 gets no key member at all; its entry in keys only fills the place.
    if (i != 2) objects[i]->SetNumberMember("key", keys[i]);
    objects[i]->SetNumberMember("id", i);
    Value v = Obj(objects[i]);
    array->PushElement(v, 0, 0);
    v.Release(C());
    // From here the array alone keeps the objects alive, so it has to outlast every use of them.
    objects[i]->Release();
  }
  // Writes the order as a row of digits, one id per element, so that a whole sort is checked with
  // one text.
  auto ids = [&] {
    std::string out;
    for (s32 i = 0; i < array->GetLength(); ++i) {
      Value v;
      array->GetElement(i, v);
      out += std::to_string(v.AsObject()->FindMemberByText("id")->value.GetInteger());
      v.Release(C());
    }
    return out;
  };
  ScriptObject* sortOn = Own(Own(Global("Array"), "prototype"), "sortOn");
  // By key in text order: the missing key reads "undefined", after the numbers' texts.
  CallObject(array, sortOn, {Text("key")}).Release(C());
  // The keys read "0", "1", "2" and "undefined", which belong to objects 3, 1, 0 and 2.
  EXPECT_EQ(ids(), "3102");
  // By name, then key (NUMERIC|DESCENDING): c, b, then a with key 1 before a with key 0.
  ScriptObject* fields = P().CreateArray();
  for (const char* f : {"name", "key"}) {
    Value v = Text(f);
    fields->PushElement(v, 0, 0);
    v.Release(C());
  }
  CallObject(array, sortOn, {Obj(fields), Number(18)}).Release(C());
  // Descending applies to both fields: c is object 2, b is object 0, and of the two named a object
  // 1 has the larger key and comes before object 3.
  EXPECT_EQ(ids(), "2013");
  fields->Release();
  array->Release();
}

void AlwaysMinusOne(ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value& result) {
  // Says that the first argument is smaller whichever way round a pair is given, so no order can
  // satisfy it.
  result.SetNumber(core->GetContext(), -1);
}
void RandomAnswer(ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value& result) {
  // Besides plain signs there are values far outside the integer range, fractions and NaN, so the
  // sort also has to cope with answers that do not convert neatly.
  static const double answers[] = {-1, 1, 0, 1e300, -1e300, std::nan(""), 0.5, -2.5};
  result.SetNumber(core->GetContext(), answers[std::rand() % 8]);
}
void NaNAnswer(ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value& result) {
  result.SetNumber(core->GetContext(), std::nan(""));
}
// The handler's signature has no room for test data, so the array reaches it through this global.
// The test sets it before the sort and clears it afterwards.
ScriptObject* g_Changed = nullptr;
// Compares numerically and empties the array being sorted at every call.
void ChangingCompare(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32, Value& result) {
  // The array is empty from the first comparison on, so a sort that went back to it for elements
  // would find none.
  if (g_Changed) g_Changed->SetLength(0, false);
  result.SetNumber(core->GetContext(), arguments[0].GetNumber() - arguments[1].GetNumber());
}

TEST_F(WispArrayClass, InconsistentComparesEndInsideTheArray) {
  // A fixed seed makes RandomAnswer give the same sequence at each run with the same C library.
  std::srand(7);
  for (auto* handler : {&AlwaysMinusOne, &RandomAnswer, &NaNAnswer}) {
    for (u32 count : {5u, 11u, 300u}) {
      ScriptObject* array = NumberArray(count);
      ScriptObject* compare = CompareFunction(handler);
      Value result = SortWith(array, compare);
      // Even with senseless answers sort returns the array itself, not an error value.
      EXPECT_EQ(result.AsObject(), array);
      // The same elements, each once.
      std::map<double, u32> seen;
      for (s32 i = 0; i < array->GetLength(); ++i) {
        Value v;
        array->GetElement(i, v);
        ++seen[v.GetNumber()];
      }
      // Together these two checks show that nothing was lost or doubled: count positions holding
      // count different values leave no room for a repeat.
      EXPECT_EQ(array->GetLength(), static_cast<s32>(count));
      EXPECT_EQ(seen.size(), count);
      result.Release(C());
      compare->Release();
      array->Release();
    }
  }
}

TEST_F(WispArrayClass, ACompareThatChangesTheArraySortsTheSnapshot) {
  // With 40 elements the values are 0, 39, 38 and so on down to 1, and sorted position i has to
  // hold i.
  ScriptObject* array = NumberArray(40);
  g_Changed = array;
  ScriptObject* compare = CompareFunction(&ChangingCompare);
  Value result = SortWith(array, compare);
  // Cleared before the checks, so that a later use of the compare function does not touch this
  // array.
  g_Changed = nullptr;
  // Every position moved is written back from the counted copy; those that stayed were
  // removed by the compare function.
  EXPECT_EQ(array->GetLength(), 40);
  u32 written = 0;
  for (s32 i = 0; i < 40; ++i) {
    Value v;
    // Positions without an element are holes left by the emptying and are skipped.
    if (!array->GetElement(i, v)) continue;
    EXPECT_EQ(v.GetNumber(), i) << Elements(array);
    ++written;
    v.Release(C());
  }
  // Only positions 0 and 20 already hold their sorted value, so 38 of the 40 move; the bound asks
  // for less than that.
  EXPECT_GT(written, 30u);
  result.Release(C());
  compare->Release();
  array->Release();
}

u32 g_WatchCalls = 0;
// A watch that counts its calls and lets the new value through.
void CountingWatch(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32, Value& result) {
  ++g_WatchCalls;
  // The third argument is the value about to be stored, and the watch's answer is what the array
  // receives.
  result.Assign(core->GetContext(), arguments[2]);
}

TEST_F(WispArrayClass, TheWriteBackStoresThroughWatches) {
  ScriptObject* array = NumberArray(3);  // 0, 2, 1
  ScriptObject* watch = CompareFunction(&CountingWatch);
  Value callback = Obj(watch);
  // The watch sits on index 1 alone. The interned name carries a count of its own, dropped once
  // the watch is set.
  InternedName* name = P().InternIndex(1);
  ASSERT_TRUE(array->Watch(name, callback, Value()));
  InternedName::Release(name);
  // Reset right before the sort, so that only stores made by the sort are counted.
  g_WatchCalls = 0;
  ScriptObject* sort = Own(Own(Global("Array"), "prototype"), "sort");
  CallObject(array, sort, {Number(16)}).Release(C());
  EXPECT_EQ(Elements(array), "0,1,2");
  // Sorting 0, 2, 1 changes positions 1 and 2, and just the first of these is watched, which makes
  // one call.
  EXPECT_EQ(g_WatchCalls, 1u);
  callback.Release(C());
  watch->Release();
  array->Release();
}

TEST_F(WispArrayClass, LengthsOutsideTheRangeAreRefused) {
  ScriptObject* arrayClass = Global("Array");
  // The last value is 2^28 + 1, the first whole number past the range; the others are negative,
  // not a number and far too large.
  for (double bad : {-1.0, std::nan(""), 1e12, 268435457.0}) {
    Value made = CallObject(nullptr, arrayClass, {Number(bad)}, true);
    ASSERT_NE(made.AsObject(), nullptr);
    EXPECT_TRUE(made.AsObject()->IsArray());
    // A refused length still gives a real Array object, only an empty one.
    EXPECT_EQ(made.AsObject()->GetLength(), 0) << bad;
    made.Release(C());
  }
  Value made = CallObject(nullptr, arrayClass, {Number(3)}, true);
  ScriptObject* array = made.AsObject();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->GetLength(), 3);
  // The length alone is set: the three positions have no members until something is stored.
  EXPECT_EQ(array->FindMemberByText("0"), nullptr);
  for (double bad : {-1.0, std::nan(""), 1e12}) {
    Value v = Number(bad);
    // Assigning a bad length differs from constructing with one: the store answers null and the
    // old length of 3 stays.
    EXPECT_EQ(array->SetMemberByName("length", v, false, 0, 0), nullptr) << bad;
    v.Release(C());
    EXPECT_EQ(array->GetLength(), 3) << bad;
  }
  Value one = Number(1);
  array->SetMemberByName("length", one, false, 0, 0);
  EXPECT_EQ(array->GetLength(), 1);
  made.Release(C());
}

TEST_F(WispArrayClass, AnArrayHoldingItselfJoinsToAnEnd) {
  ScriptObject* array = P().CreateArray();
  Value one = Number(1);
  array->PushElement(one, 0, 0);
  Value self = Obj(array);
  array->PushElement(self, 0, 0);
  // Only the test's value goes here; the array still holds a count on itself through element 1.
  self.Release(C());
  Value text = CallObject(array, Own(Own(Global("Array"), "prototype"), "join"), {});
  // The search is pinned to position 0, so it checks the beginning only. What stands for the inner
  // array is left open.
  EXPECT_EQ(Describe(text).rfind("string 1,", 0), 0u) << Describe(text);
  text.Release(C());
  array->SetLength(0, false);  // the cycle goes before the array
  array->Release();
}

TEST_F(WispArrayClass, DefaultRuleOrdersNumbersAndBytes) {
  // The rule is called directly, with no compare function and no field names, so nothing but the
  // flags decides.
  ArraySort numeric(P(), nullptr, {}, ArraySort::kNumeric, false);
  ArraySort text(P(), nullptr, {}, ArraySort::kCaseInsensitive, false);
  Value two = Number(2);
  Value half = Number(0.5);
  Value nan = Number(std::nan(""));
  Value upper = Text("B");
  Value lower = Text("a");
  Value accent = Text("\xC3\xA9");
  EXPECT_EQ(numeric.CompareValues(two, half, -1, -1), 1);
  // NaN gives -1 on either side, so the built-in rule can contradict itself too and the sort must
  // not depend on a consistent order.
  EXPECT_EQ(numeric.CompareValues(nan, half, -1, -1), -1);
  EXPECT_EQ(numeric.CompareValues(half, nan, -1, -1), -1);
  EXPECT_EQ(numeric.CompareValues(two, upper, -1, -1), -1) << "a number and a text compare as texts";
  // Without case folding "B" (66) would come before "a" (97); folded, b follows a.
  EXPECT_EQ(text.CompareValues(upper, lower, -1, -1), 1);
  // The first byte is 0xC3, 195 unsigned but -61 as a signed char, which would put it before "a".
  EXPECT_EQ(text.CompareValues(accent, lower, -1, -1), 1) << "unsigned bytes";
  for (Value* v : {&two, &half, &nan, &upper, &lower, &accent}) v->Release(C());
}

}  // namespace
}  // namespace Wisp::Testing
