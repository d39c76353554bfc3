// The String class over small movies: the ranges of substring, slice and substr, split
// with its separators and limit, the searches, charAt and charCodeAt outside the text,
// String objects, fromCharCode, and the ASCII case changes of set 102.
#include "wisp/classes/tests/classfixture.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"

namespace Wisp::Testing {
namespace {

// Checks the String class by two routes. Expressions are assembled into a movie, stored in a
// variable and read back as type and text, so the number 3 and the string "3" do not match. Where
// a test needs the object itself, its flags or a native by its index, it calls the function from
// C++ and releases the values it gets back.
class WispStringClass : public ClassTest {};

TEST_F(WispStringClass, MethodsAnswerOverSixteenBitUnits) {
  // Length 5 for the range rows. substring(3, 1) swaps its ends and takes units 1 and 2, "el";
  // slice(-3) starts at 5 - 3 = 2, "llo"; substr(-3, 2) starts there too but takes two units,
  // "ll".
  const std::string hello = S("hello");
  // Joining with a bar makes empty elements visible: "a,b," splits into a, b and an empty string,
  // shown as "a|b|".
  auto joined = [](const std::string& array) { return Method(array, "join", {S("|")}); };
  // The count separates cases that join to the same text: the empty string split at a comma is one
  // empty element, but split at the empty string it is no element.
  auto length = [](const std::string& array) { return Field(array, "length"); };
  // In "abcabc" the text bc stands at 1 and 4: lastIndexOf without a start finds 4, and from 3 it
  // finds 1. fromCharCode keeps the low sixteen bits, so 0x10069 becomes 0x69, the letter i.
  const struct {
    const char* what;
    std::string expression;
    const char* expected;
  } cases[] = {
      {"substring from past the end", Method(hello, "substring", {I(10), I(2)}), "string "},
      {"substring with the ends swapped", Method(hello, "substring", {I(3), I(1)}), "string el"},
      {"slice from the end", Method(hello, "slice", {I(-3)}), "string llo"},
      {"substr from the end", Method(hello, "substr", {I(-3), I(2)}), "string ll"},
      {"substr with a negative count", Method(hello, "substr", {I(1), I(-2)}), "string "},
      {"slice with end undefined", Method(hello, "slice", {I(1), Undefined()}), "string ello"},
      {"split at a closing comma", joined(Method(S("a,b,"), "split", {S(",")})), "string a|b|"},
      {"split at a closing comma, count", length(Method(S("a,b,"), "split", {S(",")})), "number 3"},
      {"split at the empty string", joined(Method(S("abc"), "split", {S("")})), "string a|b|c"},
      {"split without arguments", length(Method(S("abc"), "split")), "number 1"},
      {"split of the empty string at a comma", length(Method(S(""), "split", {S(",")})), "number 1"},
      {"split of the empty string at the empty string", length(Method(S(""), "split", {S("")})), "number 0"},
      {"split with limit 2", joined(Method(S("a,b,c"), "split", {S(","), I(2)})), "string a|b"},
      {"split with limit 0", length(Method(S("a,b,c"), "split", {S(","), I(0)})), "number 0"},
      {"split at a longer separator", joined(Method(S("a::b::c"), "split", {S("::")})), "string a|b|c"},
      {"indexOf the empty string", Method(S("abc"), "indexOf", {S("")}), "number 0"},
      {"indexOf from a start", Method(S("abcabc"), "indexOf", {S("bc"), I(2)}), "number 4"},
      {"indexOf past the end", Method(S("abc"), "indexOf", {S("c"), I(3)}), "number -1"},
      {"lastIndexOf from before the start", Method(S("abc"), "lastIndexOf", {S("c"), I(-5)}), "number -1"},
      {"lastIndexOf without a start", Method(S("abcabc"), "lastIndexOf", {S("bc")}), "number 4"},
      {"lastIndexOf from a start", Method(S("abcabc"), "lastIndexOf", {S("bc"), I(3)}), "number 1"},
      {"indexOf without arguments", Method(S("abc"), "indexOf"), "undefined undefined"},
      {"charAt past the end", Method(S("abc"), "charAt", {I(3)}), "string "},
      {"charAt", Method(S("abc"), "charAt", {I(1)}), "string b"},
      {"charCodeAt past the end", Method(S("abc"), "charCodeAt", {I(3)}), "number NaN"},
      {"charCodeAt without an index", Method(S("abc"), "charCodeAt"), "number 97"},
      {"concat", Method(S("ab"), "concat", {S("c"), I(1)}), "string abc1"},
      {"toUpperCase", Method(S("abC"), "toUpperCase"), "string ABC"},
      {"toLowerCase", Method(S("AbC"), "toLowerCase"), "string abc"},
      {"length of a string", Field(S("abc"), "length"), "number 3"},
      {"fromCharCode", Method(Get("String"), "fromCharCode", {I(72), I(0x10069)}), "string Hi"},
      {"String as a function", Call("String", {I(12)}), "string 12"},
      {"new String", Field(New("String", {S("abc")}), "length"), "number 3"},
      {"a String object's method", Method(New("String", {S("abc")}), "charAt", {I(2)}), "string c"},
      {"a String object as text", New("String", {S("abc")}), "object abc"},
  };
  // A script that fails to run ends the loop, since r would hold nothing of this row; a wrong
  // answer is reported and the next row still runs.
  for (const auto& c : cases) {
    ASSERT_TRUE(Run(Set("r", c.expression))) << c.what;
    EXPECT_EQ(Var("r"), c.expected) << c.what;
  }
}

TEST_F(WispStringClass, UnitsCountTheSixteenBitForm) {
  // "é" is two bytes of UTF-8 and one unit; the ranges count units.
  ASSERT_TRUE(Run(Set("n", Field(S("\xC3\xA9t\xC3\xA9"), "length")) +
                  Set("c", Method(S("\xC3\xA9t\xC3\xA9"), "charCodeAt", {I(2)})) +
                  Set("s", Method(S("\xC3\xA9t\xC3\xA9"), "slice", {I(1)})) +
                  Set("i", Method(S("\xC3\xA9t\xC3\xA9"), "indexOf", {S("t")}))));
  EXPECT_EQ(Var("n"), "number 3");
  // Unit 2 is the second é, 0xE9 = 233. Counting bytes would find the t there, after the two bytes
  // of the first é.
  EXPECT_EQ(Var("c"), "number 233");
  // Starting at unit 1 drops the whole first é, and the rest comes back as UTF-8.
  EXPECT_EQ(Var("s"), "string t\xC3\xA9");
  EXPECT_EQ(Var("i"), "number 1");
}

TEST_F(WispStringClass, AStringObjectKeepsItsTextAndLength) {
  ScriptObject* string = Global("String");
  ASSERT_NE(string, nullptr);
  // The last argument makes this a construction, as new String("abc") would be; the fixture's
  // default is a plain call.
  Value made = CallObject(nullptr, string, {Text("abc")}, true);
  ScriptObject* object = made.AsObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->KindCode(), StringClass::kStringKind);
  Member* length = object->FindMemberByText("length");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->value.GetInteger(), 3);
  // The low sixteen bits hold the member flags; both low bits are set on length.
  EXPECT_EQ(length->flags & 0xFFFF, 3u);
  // Its methods read its text; toString of an object that is no String object answers nothing.
  ScriptObject* prototype = Own(string, "prototype");
  Value upper = CallObject(object, Own(prototype, "toUpperCase"), {});
  EXPECT_EQ(Describe(upper), "string ABC");
  EXPECT_EQ(length->value.GetInteger(), 3);
  ScriptObject* plain = P().CreateObject();
  // The receiver is an ordinary object, so there is no text to read and the answer is undefined,
  // not an error.
  Value none = CallObject(plain, Own(prototype, "toString"), {});
  EXPECT_EQ(none.GetType(), static_cast<u32>(Value::kUndefined));
  Value text = CallObject(object, Own(prototype, "toString"), {});
  EXPECT_EQ(Describe(text), "string abc");
  plain->Release();
  for (Value* v : {&made, &upper, &none, &text}) v->Release(C());
}

TEST_F(WispStringClass, ChangeCaseTouchesAsciiLettersOnly) {
  Value function;
  // Entry 0 of the set changes to upper case and entry 1 to lower.
  for (u32 index : {0u, 1u}) {
    ASSERT_TRUE(NativeTable::Make(&P(), 102, index, false, function));
    ScriptObject* self = nullptr;
    // Holds a letter of each case, a hyphen and both cases of é, so a change that went beyond a to
    // z would alter the accented bytes.
    Value wrapped = Text("aZ\xC3\xA9\xC3\x89-q");
    // The natives read their text from this, so the string is wrapped in an object, whose
    // reference is released below.
    self = P().ToObject(wrapped);
    Value result = CallObject(self, function.AsObject(), {});
    EXPECT_EQ(Describe(result), index == 0 ? "string AZ\xC3\xA9\xC3\x89-Q" : "string az\xC3\xA9\xC3\x89-q");
    if (self) self->Release();
    result.Release(C());
    wrapped.Release(C());
  }
  function.Release(C());
  char* joined = Context::Concat(C(), "ab", "cd");
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "abcd");
  // Concat hands over a new buffer, which the caller frees with MemFree.
  MemFree(joined);
  // A null part, or a null context below, gives null and leaves nothing to free.
  EXPECT_EQ(Context::Concat(C(), "ab", nullptr), nullptr);
  EXPECT_EQ(Context::Concat(nullptr, "ab", "cd"), nullptr);
}

}  // namespace
}  // namespace Wisp::Testing
