/*
 * Tests the conversions between script values, numbers, texts and objects, in two layers. The free
 * functions that write and read numbers and cut UTF-8 text are called without a player, and the
 * written digits are checked against a slow long double routine kept here. The rest runs in a
 * player and covers equality, ordering, string forms, member names and instance tests. Values
 * carry reference counts: the helpers that compare or print a value also release it, so a test
 * that needs the value again passes a copy.
 */
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wisp/runtime/textnumbers.h"
#include "wisp/script/tests/playerfixture.h"
#include "wisp/script/tests/valuemakers.h"
#include "wisp/text/numbertext.h"

namespace Wisp {
namespace {

using Testing::FakeDisplay;

std::string Format(double x) {
  char text[kNumberTextSize];
  const u32 n = FormatNumberInto(x, text);
  EXPECT_EQ(n, std::strlen(text));
  return text;
}

TEST(WispNumberText, NumbersAreWrittenWithFifteenDigitsAndTheExponentForms) {
  // The layout follows the magnitude before rounding: 999999999999999.9 rounds up to sixteen plain
  // digits, while 1e15 itself takes an exponent. At the small end 0.00001 stays plain and 0.000001
  // becomes 1e-6.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1e15, "1e+15"},
      {1.2345678901234568e20, "1.23456789012346e+20"},
      {-0.0001, "-0.0001"},
      {9.9999999999999999e22, "1e+23"},
      {-9.9999999999999999e22, "-1e+23"},
      {0.5, "0.5"},
      {1.0 / 3, "0.333333333333333"},
      {123.456, "123.456"},
      {1e21, "1e+21"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {2147483648.0, "2147483648"},
      {-2147483648.0, "-2147483648"},
      {-2147483647.0, "-2147483647"},
      {1e14, "100000000000000"},
      {0.1 + 0.2, "0.3"},
      {999999999999999.9, "1000000000000000"},
      // Rounding carried out of all nines, into each layout's carry place.
      {99999999999999.99, "100000000000000"},
      {0.09999999999999999, "0.1"},
      {-0.0009999999999999995, "-0.001"},
      {9.999999999999995e-7, "1e-6"},
      {9999999999999996.0, "1e+16"},
      {0.99999999999999999, "1"},
      {1.5e-300, "1.5e-300"},
      {5e-324, "4.94065645841247e-324"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {-0.0, "0"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {NAN, "NaN"},
      {-7.0, "-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.value;
}

// The digits of the number algorithm taken literally in extended precision: the 15 digits
// after the placeholder and the rounding digit, for magnitudes that write with an exponent
// or a point.
std::string LiteralDigits(double x) {
  // frexp puts the mantissa in 0.5 to 1, so e - 1 is the whole part of log2(x), and times log10(2)
  // it estimates the decimal exponent. For 123.456, e is 7, the estimate 1.8 and n is 2.
  int e = 0;
  std::frexp(x, &e);
  const double estimate = (e - 1) * 0.301029995663981;
  int n = static_cast<int>(estimate < 0 ? estimate - 0.5 : estimate + 0.5);
  auto scale = [x](int p) {
    // Builds the power of ten from the bits of the exponent: for 5, binary 101, it multiplies 10
    // and 10^4. Negative exponents multiply x instead of dividing, so the power itself is never a
    // fraction.
    long double power = 1.0L, square = 10.0L;
    for (unsigned k = static_cast<unsigned>(p < 0 ? -p : p); k; k >>= 1, square *= square)
      if (k & 1) power *= square;
    return p >= 0 ? x / power : x * power;
  };
  long double u = scale(n);
  // The estimate can be one too high: 8 gives 0.9, rounded to 1, and u becomes 0.8. Stepping n
  // down brings it to 8, a single nonzero leading digit.
  if (static_cast<int>(u) == 0) u = scale(--n);
  if (u >= 10) u = scale(++n);
  std::string digits;
  for (int i = 0; i < 16; ++i) {
    int d = static_cast<int>(u);
    // Rounding in the arithmetic can leave u at 10, which would write a character past '9'.
    if (d > 9) d = 9;
    digits += static_cast<char>('0' + d);
    u = (u - d) * 10;
  }
  return digits;
}

// The literal loop's first 15 digits rounded by its 16th, trailing zeros dropped.
std::string RoundedLiteralDigits(double x) {
  const std::string literal = LiteralDigits(x);
  std::string rounded = literal.substr(0, 15);
  if (literal[15] >= '5') {
    // The carry turns trailing nines to zeros and raises the digit before them. With nothing but
    // nines, k runs to -1 and a 1 goes in front, so the text is 1 after its zeros are dropped.
    int k = 14;
    while (k >= 0 && rounded[k] == '9') rounded[k--] = '0';
    if (k >= 0)
      ++rounded[k];
    else
      rounded.insert(0, "1");
  }
  while (rounded.size() > 1 && rounded.back() == '0') rounded.pop_back();
  return rounded;
}

// Whole numbers past the 32-bit range and below 10^15 are written from the integer: the
// same text as the loop's rounded digits, with no point and no exponent.
TEST(WispNumberText, WholeNumbersBelowTenToTheFifteenAreTheirDigits) {
  // A fixed seed for a xorshift generator gives the same numbers on every run. It has to be
  // nonzero, since zero would stay zero.
  u64 state = 2463534242ull;
  std::vector<double> values = {2147483648.0, 4294967296.0, 999999999999999.0, 1e14, 1e13 + 1, 123456789012345.0};
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The range is 2^31 to 10^15 - 1. All of it is below 2^53, so the doubles are exact and the
    // cast back to an integer loses nothing.
    values.push_back(static_cast<double>(2147483648ull + state % (1000000000000000ull - 2147483648ull)));
  }
  for (double x : values) {
    const u64 whole = static_cast<u64>(x);
    std::string expected = std::to_string(whole);
    ASSERT_EQ(Format(x), expected) << whole;
    ASSERT_EQ(Format(-x), "-" + expected) << whole;
    while (expected.size() > 1 && expected.back() == '0') expected.pop_back();
    ASSERT_EQ(RoundedLiteralDigits(x), expected) << whole;
  }
  EXPECT_EQ(Format(1e15), "1e+15");
  EXPECT_EQ(Format(-1e15), "-1e+15");
}

TEST(WispNumberText, DigitsMatchTheExtendedPrecisionLoop) {
  u64 state = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double x;
    // The mask clears the sign and the lowest exponent bit; an exponent of all ones, infinity or
    // NaN, can't remain.
    u64 bits = state & 0x7FEFFFFFFFFFFFFFull;  // finite, positive
    std::memcpy(&x, &bits, sizeof(x));
    if (x < 1e-300 || (x < 4294967296.0 && x == std::trunc(x))) continue;
    // The written text's digits, zero-padded to the literal loop's 15 (the rounding is
    // checked by the table above; here the digits before it).
    char text[kNumberTextSize];
    FormatNumberInto(x, text);
    // Keeps only the significant digits: 0.00123 is collected as 000123 and cut to 123, and
    // stopping at the e leaves out the exponent.
    std::string digits;
    for (const char* p = text; *p && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits += *p;
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    // Rounding may carry; compare against the literal digits rounded the same way.
    const std::string rounded = RoundedLiteralDigits(x);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    ASSERT_EQ(digits, rounded) << std::hexfloat << x << " " << text;
  }
}

TEST(WispNumberText, IntegersInEveryRadix) {
  char buffer[40];
  EXPECT_STREQ(FormatInteger(nullptr, 255, 16, buffer), "ff");
  EXPECT_STREQ(FormatInteger(nullptr, -5, 2, buffer), "-101");
  EXPECT_STREQ(FormatInteger(nullptr, 0, 36, buffer), "0");
  // The lowest s32 has no positive counterpart, so negating it in 32 bits would overflow. It is
  // spelled as a difference because 2147483648 doesn't fit an int.
  EXPECT_STREQ(FormatInteger(nullptr, -2147483647 - 1, 10, buffer), "-2147483648");
  EXPECT_STREQ(FormatInteger(nullptr, 35, 36, buffer), "z");
  // Radixes run from 2 to 36, the digits and letters available; these two lie just outside and
  // give null.
  EXPECT_EQ(FormatInteger(nullptr, 1, 37, buffer), nullptr);
  EXPECT_EQ(FormatInteger(nullptr, 1, 1, buffer), nullptr);
}

TEST(WispNumberText, TextsToNumbers) {
  // Leading blanks are skipped but a trailing one spoils the number. A leading 0 means octal only
  // if the digits allow it: 017 is 15, 019 is 19. Hex wraps to 32 signed bits, so 0xFFFFFFFF is
  // -1.
  const struct {
    const char* text;
    double value;  // NaN: no number
  } cases[] = {
      {"0x1A", 26}, {"017", 15},  {"019", 19},   {" 12", 12},     {"12 ", NAN},   {"", NAN},
      {".5", 0.5},  {"5.", 5},    {"1e", 1},     {".", NAN},      {"-0x10", -16}, {"+0X10", 16},
      {"0x", NAN},  {"0x 1", NAN}, {"0x-1", NAN}, {"-017", -15},   {"0", 0},       {"1e3", 1000},
      {"-2.5E-2", -0.025}, {"\t\r\n7", 7}, {"abc", NAN}, {"0xFFFFFFFF", -1}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    const double got = TextToNumber(c.text);
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(got)) << '"' << c.text << "\" gave " << got;
    else
      EXPECT_EQ(got, c.value) << '"' << c.text << '"';
  }
  s32 n = 0;
  // The last argument demands that the whole text be used: 12px gives 12 without it and fails with
  // it.
  EXPECT_TRUE(ParseInteger("12px", n, 10, false));
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(ParseInteger("12px", n, 10, true));
  EXPECT_FALSE(ParseInteger("-", n, 10, false));
  EXPECT_FALSE(ParseInteger("1", n, 40, false));
  EXPECT_TRUE(ParseInteger("zZ", n, 36, true));
  EXPECT_EQ(n, 35 * 36 + 35);
  double d = 0;
  EXPECT_TRUE(ParseDecimal("3.5kg", d, false));
  EXPECT_EQ(d, 3.5);
  EXPECT_FALSE(ParseDecimal("3.5kg", d, true));
}

class WispScriptText : public Testing::ToolHooks {};

TEST_F(WispScriptText, CharactersCountByLeadBytes) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC!";  // a, e-acute, euro sign, !
  EXPECT_EQ(Utf8Length(text), 4u);
  EXPECT_EQ(Utf8Length("\xE2\x82"), 1u);  // a cut sequence stops at the NUL
  Context context;
  // Positions start at 0. A start below 0 or past the end falls back to 0, a negative count takes
  // the rest of the text, and a count that is too large stops at the end.
  const struct {
    s32 start, count;
    const char* part;
  } cases[] = {{1, 2, "\xC3\xA9\xE2\x82\xAC"}, {-1, 1, "a"}, {9, 1, "a"}, {2, -1, "\xE2\x82\xAC!"}, {3, 9, "!"}};
  for (const auto& c : cases) {
    char* part = Utf8Substring(&context, text, c.start, c.count);
    EXPECT_STREQ(part, c.part) << c.start << " " << c.count;
    MemFree(part);
  }
  EXPECT_LT(CompareWide(&context, "a", "b"), 0);
  EXPECT_EQ(CompareWide(&context, "\xC3\xA9", "\xC3\xA9"), 0);
  // The order goes by character code: the euro sign is 0x20AC, z is 0x7A.
  EXPECT_GT(CompareWide(&context, "\xE2\x82\xAC", "z"), 0);
}

class WispConversions : public Testing::PlayerTest {
 protected:
  Value Text(const char* text) { return Testing::TextValue(C(), text); }
  Value Number(double x) { return Testing::NumberValue(C(), x); }
  static Value Word(u32 word) {
    Value v;
    v.word = word;
    return v;
  }
  bool Equals(Value a, Value b) {
    const bool equal = P().LooseEquals(a, a.GetType(), b, b.GetType());
    a.Release(C());
    b.Release(C());
    return equal;
  }
  s32 Less(Value a, Value b) {
    // The result is 1 for less, 0 for not less and -1 when either side is NaN.
    const s32 result = P().LessThan(a, b);
    a.Release(C());
    b.Release(C());
    return result;
  }
  std::string Str(Value v) {
    char* text = P().ValueToString(v);
    std::string s = text ? text : "(none)";
    MemFree(text);
    v.Release(C());
    return s;
  }
};

TEST_F(WispConversions, LooseEqualityAcrossTypes) {
  EXPECT_FALSE(Equals(Text("abc"), Number(0)));
  EXPECT_TRUE(Equals(Text("1"), Word(Value::kTrue)));
  EXPECT_TRUE(Equals(Word(Value::kNull), Word(Value::kUndefined)));
  EXPECT_FALSE(Equals(Word(Value::kNull), Number(0)));
  EXPECT_TRUE(Equals(Number(1.5), Text("1.5")));
  EXPECT_FALSE(Equals(Number(NAN), Number(NAN)));
  EXPECT_TRUE(Equals(Text("x"), Text("x")));
  EXPECT_FALSE(Equals(Word(Value::kFalse), Text("")));  // "" is NaN, not 0
  EXPECT_TRUE(Equals(Number(INFINITY), Text("Infinity")) == false);
}

TEST_F(WispConversions, ObjectsCompareThroughValueOf) {
  ScriptObject* object = ObjectWithMethod(
      "valueOf", [](ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value& result) {
        result.SetInteger(core->GetContext(), 7);
      });
  Value v;
  v.InitObject(C(), object);
  object->Release();
  EXPECT_TRUE(P().LooseEquals(v, v.GetType(), Number(7), Value::kInteger));
  EXPECT_EQ(P().ToNumber(v), 7);
  // Equals, Less and Str release what they are given, so the first two get copies and v's count
  // goes with Str at the end.
  Value same;
  same.Assign(C(), v);
  EXPECT_TRUE(Equals(same, Word(Value::kUndefined)) == false);
  Value copy;
  copy.Assign(C(), v);
  EXPECT_EQ(Less(copy, Number(8)), 1);
  EXPECT_EQ(Str(v), "[type Object]");
}

TEST_F(WispConversions, LessThanGivesMinusOneForNaNAndComparesStringsAsStrings) {
  EXPECT_EQ(Less(Number(1), Number(NAN)), -1);
  EXPECT_EQ(Less(Text("a"), Text("b")), 1);
  // Two texts compare character by character, so 10 comes before 9; with one number in the pair
  // both become numbers, and 10 < 9 is false.
  EXPECT_EQ(Less(Text("10"), Text("9")), 1);
  EXPECT_EQ(Less(Number(10), Text("9")), 0);
  EXPECT_EQ(Less(Text("x"), Number(1)), -1);
  EXPECT_EQ(Less(Word(Value::kFalse), Word(Value::kTrue)), 1);
}

TEST_F(WispConversions, TypeOfNamesAndStringForms) {
  FakeDisplay field{DisplayAccess::kTextFieldKind, 0, "_level0.field", nullptr};
  FakeDisplay clip{DisplayAccess::kMovieClipKind, 0, "_level0.menu.item", nullptr};
  Value fieldValue = ClipValue(&field);
  Value clipValue = ClipValue(&clip);
  EXPECT_STREQ(P().TypeOfName(fieldValue), "object");
  EXPECT_STREQ(P().TypeOfName(clipValue), "movieclip");
  EXPECT_EQ(Str(clipValue), "_level0.menu.item");
  EXPECT_STREQ(P().TypeOfName(Word(Value::kNull)), "null");
  EXPECT_STREQ(P().TypeOfName(Word(Value::kTrue)), "boolean");
  EXPECT_STREQ(P().TypeOfName(P().ArgumentsGetterObject()), "function");
  Value n = Number(0.5);
  EXPECT_STREQ(P().TypeOfName(n), "number");
  EXPECT_EQ(Str(n), "0.5");
  EXPECT_EQ(Str(Word(Value::kUndefined)), "undefined");
  EXPECT_EQ(Str(Word(Value::kFalse)), "false");
  EXPECT_EQ(Str(Number(268435456)), "268435456");
  fieldValue.Release(C());
}

TEST_F(WispConversions, NumbersBooleansAndUnsignedIntegers) {
  // The value is cut toward zero and then taken modulo 2^32: -1.5 becomes -1 and then 4294967295.
  // NaN and negative infinity give 0.
  EXPECT_EQ(Player::ToUint32(-1), 4294967295u);
  EXPECT_EQ(Player::ToUint32(4294967296.0 + 5), 5u);
  EXPECT_EQ(Player::ToUint32(-1.5), 4294967295u);
  EXPECT_EQ(Player::ToUint32(NAN), 0u);
  EXPECT_EQ(Player::ToUint32(-INFINITY), 0u);
  Value t = Text("0x10");
  EXPECT_EQ(P().ValueToUint32(t), 16u);
  EXPECT_TRUE(P().ToBoolean(t));
  t.Release(C());
  Value empty = Text("");
  EXPECT_FALSE(P().ToBoolean(empty));
  EXPECT_TRUE(std::isnan(P().ToNumber(empty)));
  empty.Release(C());
  EXPECT_FALSE(P().ToBoolean(Word(Value::kNull)));
  Value nan = Number(NAN);
  EXPECT_FALSE(P().ToBoolean(nan));
  nan.Release(C());
  EXPECT_EQ(P().ToNumber(Word(Value::kTrue)), 1);
  EXPECT_TRUE(std::isnan(P().ToNumber(Word(Value::kUndefined))));
}

TEST_F(WispConversions, MemberNamesAndObjectReaders) {
  Value index = Number(12);
  InternedName* name = P().ValueToName(index);
  EXPECT_TRUE(name->IsInteger());
  EXPECT_STREQ(name->GetText(), "12");
  InternedName::Release(name);
  Value negative = Number(-3);
  name = P().ValueToName(negative);
  EXPECT_STREQ(name->GetText(), "-3");
  InternedName::Release(name);
  negative.Release(C());
  Value fraction = Number(1.5);
  name = P().ValueToName(fraction);
  EXPECT_STREQ(name->GetText(), "1.5");
  InternedName::Release(name);
  fraction.Release(C());

  ScriptObject* object = P().CreateObject();
  object->SetNumberMember("x", 10.7);
  object->SetNumberMember("y", -2.5);
  object->SetNumberMember("width", 5);
  object->SetNumberMember("height", 4);
  object->SetNumberMember("a", 0.5);
  object->SetNumberMember("b", 0);
  object->SetNumberMember("c", 0);
  object->SetNumberMember("d", 2);
  object->SetNumberMember("tx", 1.5);
  Value v;
  v.InitObject(C(), object);
  object->Release();
  s32 x = 0, y = 0;
  EXPECT_TRUE(P().ReadPoint(v, x, y));
  EXPECT_EQ(x, 10);
  // Cut toward zero, where rounding down would give -3.
  EXPECT_EQ(y, -2);
  Rect r;
  EXPECT_TRUE(P().ReadRect(v, r));
  // The size is added before the cut: 10.7 + 5 is 15.7 and gives 15, -2.5 + 4 is 1.5 and gives 1.
  // Cutting y first would give 2.
  EXPECT_EQ(r.xmax, 15);
  EXPECT_EQ(r.ymax, 1);
  Matrix m;
  EXPECT_FALSE(P().ReadMatrix(v, m));  // "ty" is missing
  object->SetNumberMember("ty", 2);
  EXPECT_TRUE(P().ReadMatrix(v, m));
  // The factors are 16.16 fixed point, so 0.5 is 0x8000; the offsets are in twentieths, so 1.5 is
  // 30 and 2 is 40.
  EXPECT_EQ(m.a, 0x8000);
  EXPECT_EQ(m.d, 0x20000);
  EXPECT_EQ(m.tx, 30);
  EXPECT_EQ(m.ty, 40);
  EXPECT_FALSE(P().ReadPoint(index, x, y));
  v.Release(C());
  index.Release(C());
}

TEST_F(WispConversions, ToObjectGivesTheObjectBehindAValueWithACount) {
  ScriptObject* object = P().CreateObject();
  Value v;
  v.InitObject(C(), object);
  EXPECT_EQ(P().ToObject(v), object);
  EXPECT_EQ(object->ScriptCount(), 3);
  object->Release();
  ScriptObject* clipObject = P().CreateObject();
  FakeDisplay clip{DisplayAccess::kMovieClipKind, 0, "_level0.c", clipObject};
  Value clipValue = ClipValue(&clip);
  EXPECT_EQ(P().ToObject(clipValue), clipObject);
  // Gives back ToObject's count; the one from CreateObject goes after the clip has lost its
  // object.
  clipObject->Release();
  EXPECT_EQ(P().ToObject(Word(Value::kNull)), nullptr);
  m_Clips.back()->object = nullptr;
  EXPECT_EQ(P().ToObject(clipValue), nullptr);
  clipObject->Release();
  object->Release();
  v.Release(C());
  clipValue.Release(C());
}

TEST_F(WispConversions, AStringObjectIsWrittenAsItsOwnText) {
  // Its toString would answer otherwise: the text is read without a call.
  ScriptObject* object = ObjectWithMethod(
      "toString", [](ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value& result) {
        result.SetString(core->GetContext(), "called");
      });
  Value v;
  v.InitObject(C(), object);
  auto text = [&] {
    Value copy;
    copy.Assign(C(), v);
    return Str(copy);  // takes the copy's count
  };
  EXPECT_EQ(text(), "called");
  void* block = C()->Allocate(sizeof(String));
  object->SetKindCode(ScriptObject::kStringKind);
  // The String is built in place in a block from the context, so the finalizer runs its destructor
  // by hand and then frees the block.
  object->SetUserData(new (block) String(C(), "held text"));
  object->SetFinalizer([](ScriptObject*, void* data) {
    static_cast<String*>(data)->~String();
    MemFree(data);
  });
  EXPECT_EQ(text(), "held text");
  StringBuffer buffer(C(), 5);
  ASSERT_TRUE(P().AppendValueText(v, buffer));
  EXPECT_STREQ(buffer.CStr(), "held text");
  object->Release();
  v.Release(C());
}

TEST_F(WispConversions, InstanceOfFindsImplementedInterfacesAndTheInterfacesTheyExtend) {
  // Constructors with their prototypes: a class, an interface, the interface it extends and
  // an interface nobody implements.
  auto make = [&](ScriptObject*& prototype) {
    ScriptObject* constructor = P().CreateObject();
    prototype = P().CreateObject();
    Value pv;
    pv.InitObject(C(), prototype);
    constructor->SetMember(P().Name(ScriptCore::kPrototype), pv, false, 0, 1);
    // The constructor's member now holds the prototype, so the pointer handed out is borrowed and
    // lasts only as long as the constructor value.
    prototype->Release();
    Value cv;
    cv.InitObject(C(), constructor);
    constructor->Release();
    return cv;
  };
  auto interfaces = [&](ScriptObject* prototype, std::vector<ScriptObject*> faces) {
    auto* values = static_cast<Value*>(C()->Allocate(faces.size() * sizeof(Value)));
    for (size_t i = 0; i < faces.size(); ++i) {
      // The block is raw memory where no Value constructor has run, so each slot gets a plain word
      // before InitObject works on it.
      values[i].word = Value::kUndefined;
      values[i].InitObject(C(), faces[i]);
    }
    // The array isn't freed here: it passes to the prototype with the counts in it.
    ASSERT_TRUE(prototype->SetInterfaces(values, static_cast<u32>(faces.size())));
  };
  ScriptObject *classProto, *faceProto, *baseProto, *otherProto;
  Value classValue = make(classProto), face = make(faceProto), base = make(baseProto), other = make(otherProto);
  // Interfaces hang on prototypes: face extends base, the class implements face, so base is
  // reached only through face.
  interfaces(faceProto, {baseProto});
  interfaces(classProto, {faceProto});
  ScriptObject* instance = P().CreateObject();
  Value pv;
  pv.InitObject(C(), classProto);
  instance->SetProto(pv);
  Value iv;
  iv.InitObject(C(), instance);
  instance->Release();
  EXPECT_TRUE(P().InstanceOf(iv, classValue));
  EXPECT_TRUE(P().InstanceOf(iv, face));
  EXPECT_TRUE(P().InstanceOf(iv, base)) << "the interface the implemented one extends";
  EXPECT_FALSE(P().InstanceOf(iv, other));
  EXPECT_EQ(classProto->InterfaceCount(), 1u);

  // A prototype chain that loops: the walk ends, the player is aborted, the answer false.
  ScriptObject* a = P().CreateObject();
  ScriptObject* b = P().CreateObject();
  Value av, bv;
  av.InitObject(C(), a);
  bv.InitObject(C(), b);
  // a and b are each other's prototype, and other's prototype isn't on the loop, so no match can
  // end the walk.
  a->SetProto(bv);
  b->SetProto(av);
  EXPECT_FALSE(P().InstanceOf(av, other));
  EXPECT_TRUE(P().Aborted());
  a->Release();
  b->Release();
  for (Value* v : {&classValue, &face, &base, &other, &pv, &iv, &av, &bv}) v->Release(C());
}

TEST_F(WispConversions, InstanceOfFollowsThePrototypeChain) {
  ScriptObject* constructor = P().CreateObject();
  ScriptObject* prototype = P().CreateObject();
  Value pv;
  pv.InitObject(C(), prototype);
  // The last argument is 0 here, not 1 as in make above: pv keeps its count, and is used for
  // SetProto and released at the end.
  constructor->SetMember(P().Name(ScriptCore::kPrototype), pv, false, 0, 0);
  ScriptObject* instance = P().CreateObject();
  instance->SetProto(pv);
  Value iv, cv, other;
  iv.InitObject(C(), instance);
  cv.InitObject(C(), constructor);
  other.InitObject(C(), P().CreateObject());
  EXPECT_TRUE(P().InstanceOf(iv, cv));
  EXPECT_FALSE(P().InstanceOf(other, cv));
  EXPECT_FALSE(P().InstanceOf(Word(Value::kNull), cv));
  // CreateObject's count was never kept in a variable, so it is dropped through the value, which
  // still holds its own.
  other.AsObject()->Release();
  instance->Release();
  constructor->Release();
  prototype->Release();
  for (Value* v : {&pv, &iv, &cv, &other}) v->Release(C());
}

}  // namespace
}  // namespace Wisp
