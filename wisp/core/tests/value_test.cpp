/*
 * Exercises the tagged value cell, the counted strings and the holder that wraps a value for
 * reading by type. Values draw blocks from the fixture's context, and the tests follow ownership
 * by reading reference counts, the number of live blocks and the raw word of a cell. A cell gives
 * back what it holds through Release with that same context, which leaves it undefined. Objects,
 * names and clips are built by hand on the heap, so each test has to balance their counts itself
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "wisp/core/scriptstring.h"
#include "wisp/core/value.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// A counted object in the player heap that holds one value and poisons itself when the
// last reference goes, so that a read after its release shows (ASan sees the free).
struct TestObject : ScriptObject {
  // The object is built in a MemAlloc block because Release destroys it in place and hands the
  // block to MemFree; plain new would not match that.
  static TestObject* Make(Context* context, u32 kind = 0) {
    return new (MemAlloc(nullptr, nullptr, sizeof(TestObject), 0, 0)) TestObject(context, kind);
  }
  TestObject(Context* context, u32 kind) : context(context), kind(kind) {}
  void AddRef() override { ++count; }
  // The member is released while the object is still whole, then its word is overwritten, and only
  // then is the block freed. A Release at count 0 frees as well, since the test is for a count
  // above zero after the decrement.
  void Release() override {
    if (--count > 0) return;
    member.Release(context);
    member.word = 0xDEADBEEF;
    this->~TestObject();
    MemFree(this);
  }
  ClipReference* GetClipReference() override { return clip; }
  u32 KindCode() const override { return kind; }

  Context* context;
  u32 kind;
  // A new object belongs to nobody; the first value that takes it brings the count to 1, and
  // dropping that value frees it.
  s32 count = 0;
  Value member;
  ClipReference* clip = nullptr;
};

class WispValues : public Testing::ToolHooks {
 protected:
  // A name of no player's table: its last release frees it.
  InternedName* MakeName() {
    // A count word of 8 stands for one reference, since each further one adds 8: the box test
    // below sees 16 and then 24.
    auto* name = static_cast<InternedName*>(MemAlloc(nullptr, nullptr, sizeof(InternedName), 0, 0));
    *name = InternedName{8, nullptr, nullptr, nullptr};  // the test's own count
    return name;
  }
  ClipReference* MakeClip() {
    // The count of 1 is the test's own reference and must be given back with
    // ClipReference::Release.
    auto* clip = static_cast<ClipReference*>(MemAlloc(nullptr, nullptr, sizeof(ClipReference), 0, 0));
    *clip = ClipReference{1, nullptr};
    return clip;
  }

  Context m_Context;  // no allocator: the counting hooks give every block
};

TEST_F(WispValues, NumbersAreInlineOnlyWhenSmallWholeAndNotNegative) {
  const double inf = std::numeric_limits<double>::infinity();
  // 268435455 is 2^28 - 1, the largest number kept inside the word; one more needs a block, as do
  // negative numbers, fractions, NaN and the infinities.
  const struct {
    double number;
    bool inlined;
  } kCases[] = {{268435455, true}, {0, true},   {-0.0, true},   {268435456, false}, {-1, false},
                {0.5, false},      {NAN, false}, {1e300, false}, {inf, false},       {-inf, false}};
  for (const auto& c : kCases) {
    Value v;
    v.SetNumber(&m_Context, c.number);
    EXPECT_EQ(v.GetTag(), c.inlined ? Value::kInteger : Value::kNumber) << c.number;
    EXPECT_TRUE(v.IsNumber());
    // NaN never equals itself, so it needs its own check.
    if (std::isnan(c.number))
      EXPECT_TRUE(std::isnan(v.GetNumber()));
    else
      EXPECT_EQ(v.GetNumber(), c.number);
    v.Release(&m_Context);
    EXPECT_EQ(v.word, u32(Value::kUndefined));
    v.Release(&m_Context);  // a second release finds undefined
  }
  Value zero;
  zero.SetNumber(&m_Context, -0.0);
  EXPECT_EQ(zero.word, 0u) << "negative zero is the integer 0";
  Value n;
  // A negative integer is stored as a double in a block, yet reads back as an integer unchanged.
  n.SetInteger(&m_Context, -5);
  EXPECT_EQ(n.GetTag(), Value::kNumber);
  EXPECT_EQ(n.GetInteger(), -5);
  n.SetNumberInPlace(&m_Context, 2.5);  // the block is reused
  n.SetNumberInPlace(&m_Context, 3);    // and freed for a small whole number
  // An inline number sits above the three low bits of the word, so 3 is stored as 24.
  EXPECT_EQ(n.word, 3u << 3);
  // 4294967303 is 2^32 + 7, and the whole turns of 2^32 drop out on reading as an integer.
  n.SetNumber(&m_Context, 4294967296.0 + 7);
  EXPECT_EQ(n.GetInteger(), 7) << "wrapped to 32 bits";
  n.Release(&m_Context);

  Value t, f, six;
  t.SetBoolean(&m_Context, true);
  f.SetBoolean(&m_Context, false);
  EXPECT_EQ(t.GetType(), 18u);
  EXPECT_EQ(f.GetType(), 18u);
  EXPECT_TRUE(t.IsTrue());
  EXPECT_FALSE(f.IsTrue());
  six.SetInteger(&m_Context, 6);
  // Booleans and inline integers must end as undefined after a release, just like values that own
  // a block.
  for (Value* v : {&t, &f, &six}) {
    v->Release(&m_Context);
    EXPECT_EQ(v->word, u32(Value::kUndefined));
  }
}

TEST_F(WispValues, FreedDoublesWaitForReuseOnlyWhileTheContextKeepsThem) {
  Value a, b;
  a.SetNumber(&m_Context, 0.5);
  a.Release(&m_Context);
  EXPECT_EQ(Testing::g_LiveBlocks, 0) << "outside a keeping span a freed double goes back at once";

  m_Context.BeginKeepingSpares();
  // Two begins call for two ends; the checks below show that the first end releases nothing.
  m_Context.BeginKeepingSpares();  // spans nest
  a.SetNumber(&m_Context, 0.5);
  const void* block = a.GetPointer();
  a.Release(&m_Context);
  // The value is gone but its block is not: a spare still counts as a live block.
  EXPECT_EQ(Testing::g_LiveBlocks, 1);
  EXPECT_EQ(m_Context.SpareDoubleCount(), 1u);
  b.SetNumber(&m_Context, 2.5);
  EXPECT_EQ(b.GetPointer(), block) << "a spare is taken before the heap is asked";
  EXPECT_EQ(b.GetNumber(), 2.5);
  // b has taken the only spare, so this copy comes from the heap. The next two steps put both
  // blocks among the spares, which gives the count of 2.
  a.Assign(&m_Context, b);           // a copy takes a new block
  a.SetNumberInPlace(&m_Context, 1);  // an inline result lets its block go to the spares
  b.ReleaseDouble(&m_Context);
  EXPECT_EQ(m_Context.SpareDoubleCount(), 2u);
  EXPECT_EQ(Testing::g_LiveBlocks, 2);

  // Four values more than the cap: the first two reuse the spares, the rest ask the heap, and on
  // release four blocks find no room and go back at once.
  Value many[Context::kMaxSpareDoubles + 4];
  for (u32 i = 0; i < Context::kMaxSpareDoubles + 4; ++i) many[i].SetNumber(&m_Context, i + 0.25);
  for (Value& v : many) v.Release(&m_Context);
  EXPECT_EQ(m_Context.SpareDoubleCount(), Context::kMaxSpareDoubles) << "the spares are capped";
  EXPECT_EQ(Testing::g_LiveBlocks, static_cast<int>(Context::kMaxSpareDoubles));
  m_Context.EndKeepingSpares();
  EXPECT_EQ(m_Context.SpareDoubleCount(), Context::kMaxSpareDoubles) << "the outer span still keeps them";
  m_Context.EndKeepingSpares();
  EXPECT_EQ(m_Context.SpareDoubleCount(), 0u);
  EXPECT_EQ(Testing::g_LiveBlocks, 0) << "the span's end gives every spare back";
  m_Context.EndKeepingSpares();  // an end without a span changes nothing
  // Shows that the surplus end left the nesting as it was, since the freed double still goes
  // straight back.
  a.SetNumber(&m_Context, 0.75);
  a.Release(&m_Context);
  EXPECT_EQ(Testing::g_LiveBlocks, 0);
}

TEST_F(WispValues, AssigningAMemberOfTheHeldObjectKeepsItUntilTheCopyIsDone) {
  // The holder will own the only reference, so replacing its value frees the object that contains
  // the source of the copy. Releasing the old value before reading the source would read a
  // poisoned cell.
  TestObject* object = TestObject::Make(&m_Context);
  object->member.SetString(&m_Context, "inside");
  Value holder;
  holder.SetObject(&m_Context, object);
  EXPECT_EQ(object->count, 1);
  holder.Assign(&m_Context, object->member);  // the object goes with the old value
  EXPECT_STREQ(holder.GetStringText(), "inside");

  TestObject* second = TestObject::Make(&m_Context);
  second->member.SetNumber(&m_Context, 0.25);
  holder.SetObject(&m_Context, second);
  // The same hazard for a move: the emptied source cell lives in the object that dies with the
  // holder's old value.
  holder.Move(&m_Context, second->member);
  EXPECT_EQ(holder.GetNumber(), 0.25);
  // A null object is stored as undefined, and the block that held 0.25 is released on the way.
  holder.SetObject(&m_Context, nullptr);
  EXPECT_EQ(holder.word, u32(Value::kUndefined));
}

TEST_F(WispValues, BoxesCarryANameAndCopiesDuplicateThem) {
  InternedName* name = MakeName();
  Value v;
  v.SetNumber(&m_Context, 1.5);
  // Binding a name wraps the number in a box. GetTag then reports the box while GetType looks
  // through it, and the box holds one reference to the name, so the count word goes from 8 to 16.
  ASSERT_TRUE(v.BindName(&m_Context, name));
  EXPECT_EQ(v.GetTag(), Value::kBox);
  EXPECT_EQ(v.GetType(), Value::kNumber);
  EXPECT_EQ(name->countWord, 16u);
  Value copy;
  // The copy gets a box of its own with its own reference to the name, hence 24.
  copy.Assign(&m_Context, v);
  EXPECT_EQ(name->countWord, 24u);
  // The word 40 is the inline integer 5, as 5 shifted left by three bits is 40.
  copy.AssignThroughBox(&m_Context, Value{40});  // the inner value changes, the box stays
  EXPECT_EQ(copy.GetTag(), Value::kBox);
  EXPECT_EQ(copy.GetNumber(), 5);
  Value plain;
  // Only the inner value moves, so plain ends without a box and the name loses one reference.
  plain.MoveThroughBox(&m_Context, copy);  // the emptied box goes
  EXPECT_EQ(plain.word, 40u);
  EXPECT_EQ(name->countWord, 16u);
  // Binding null takes the box away and leaves the bare number.
  ASSERT_TRUE(v.BindName(&m_Context, nullptr));
  EXPECT_EQ(v.GetTag(), Value::kNumber);
  v.Release(&m_Context);
  // Gives back the test's own reference, the last one left.
  InternedName::Release(name);
}

TEST_F(WispValues, StringsCompareCountAndChangeCase) {
  const String empty(&m_Context), a(&m_Context, "a"), ab(&m_Context, "ab"), abc(&m_Context, "abc");
  EXPECT_GT(String::Compare(empty, a), 0) << "the empty string orders last";
  EXPECT_LT(String::Compare(a, empty), 0);
  EXPECT_LT(String::Compare(ab, abc), 0);
  EXPECT_TRUE(String::Equals(String(&m_Context, "ab"), ab));

  const String accented(&m_Context, "h\xC3\xA9llo");
  // Length counts characters, not bytes: the accented letter takes two of the six bytes.
  EXPECT_EQ(accented.Length(), 5u);
  EXPECT_TRUE(std::isnan(accented.CharCodeAt(-1)));
  EXPECT_TRUE(std::isnan(accented.CharCodeAt(5)));
  EXPECT_EQ(accented.CharCodeAt(1), 0xE9);

  // Both copies share one node with accented, so a change of case in place would alter all three.
  String first = accented;
  String second = accented;
  second.ToUpperCase();
  EXPECT_STREQ(second.Text(), "H\xC3\x89LLO");
  EXPECT_STREQ(first.Text(), "h\xC3\xA9llo") << "the shared node is copied first";
  String ascii(&m_Context, "MiXeD");
  ascii.ToLowerCase();
  EXPECT_STREQ(ascii.Text(), "mixed");

  // Positions count characters and the end is exclusive. An end of -1 means the rest of the
  // string, a start of -4 counts as 0, an end of 99 stops at the length, and an end before the
  // start gives an empty string.
  const struct {
    s32 start, end;
    const char* expected;
  } kParts[] = {{1, 3, "\xC3\xA9l"}, {0, -1, "h\xC3\xA9llo"}, {-4, 2, "h\xC3\xA9"}, {3, 99, "lo"}, {3, 2, ""}, {5, 6, ""}};
  for (const auto& c : kParts) EXPECT_STREQ(accented.Substring(c.start, c.end).Text(), c.expected) << c.start;
  EXPECT_TRUE(accented.RegionEquals(1, 3, String(&m_Context, "\xC3\xA9l")));
  EXPECT_STREQ(String::Concat(ab, abc).Text(), "ababc");
  EXPECT_STREQ(String::Concat(empty, abc).Text(), "abc");
  String grown(&m_Context, "x");
  grown.Append(ab);
  EXPECT_STREQ(grown.Text(), "xab");
  // UTF-16 input is stored as UTF-8. The expected literal is split so that the digit 1 is not read
  // as part of the escape before it.
  EXPECT_STREQ(String(&m_Context, u"\u20AC1").Text(), "\xE2\x82\xAC" "1");
}

TEST_F(WispValues, TheHolderTellsItsKindAndReadsByType) {
  ClipReference* clip = MakeClip();
  TestObject* array = TestObject::Make(&m_Context, 7);
  TestObject* wrapper = TestObject::Make(&m_Context);
  wrapper->clip = clip;
  Value null{Value::kNull};
  Value values[6];
  values[0].SetNumber(&m_Context, 0.5);
  values[1].SetBoolean(&m_Context, false);
  values[2].SetString(&m_Context, "text");
  values[3].SetObject(&m_Context, array);
  values[4].SetObject(&m_Context, wrapper);  // a wrapped clip is stored as its clip reference
  values[5] = null;
  // The object whose kind code is 7 reports 5; the clip and null both report -1.
  const s32 kKinds[] = {1, 2, 3, 5, -1, -1};
  for (int i = 0; i < 6; ++i) {
    ValueHolder holder(nullptr, &m_Context, values[i]);
    EXPECT_EQ(holder.GetKind(), kKinds[i]) << i;
  }
  // The value took a reference to the clip and none to the wrapper, so the clip's count is 2 and
  // the wrapper's is still 0.
  EXPECT_EQ(values[4].GetTag(), Value::kClip);
  EXPECT_EQ(clip->count, 2);
  ValueHolder text(nullptr, &m_Context, values[2]);
  std::u16string read;
  // The text reaches the callback as UTF-16, and the callback's own result, 9, is passed back to
  // the caller.
  EXPECT_EQ(text.ReadString([](const char16_t* t, void* user) { *static_cast<std::u16string*>(user) = t; return 9; }, &read), 9);
  EXPECT_EQ(read, u"text");
  double number = 0;
  // A string is not converted to a number; the read just reports failure.
  EXPECT_FALSE(text.ReadNumber(number));
  text.WriteString(u"\u00E9");
  EXPECT_STREQ(text.Get().GetStringText(), "\xC3\xA9");
  ValueHolder copy(text);
  EXPECT_EQ(copy.GetKind(), 3);
  for (Value& v : values) v.Release(&m_Context);
  ClipReference::Release(clip);
  // The count is raised to 1 so that the Release below brings it to 0. Releasing the wrapper never
  // touches its clip pointer, so the clip may go first.
  wrapper->count = 1;
  wrapper->Release();  // never held by a value: freed by hand
}

}  // namespace
}  // namespace Wisp
