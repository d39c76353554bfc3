/*
 * Pins down how String and its 16-bit form WString behave: copies share one buffer until one of
 * them changes, and edits cope with empty, overlong and self-referring input. Each test builds its
 * own strings and checks the text through CStr, often looking at a second string as well to prove
 * that it was left alone.
 */
#include "keel/string/keelbasicstring.h"

#include <gtest/gtest.h>

#include <string>

#include "../../core/tests/capture.h"

using namespace Keel;

namespace {

TEST(BasicString, CopiesShareUntilChanged) {
  String a("hello");
  String b(a);
  EXPECT_EQ(a.CStr(), b.CStr());  // one buffer
  b.Append("!", 1);
  EXPECT_STREQ(a.CStr(), "hello");
  EXPECT_STREQ(b.CStr(), "hello!");

  String c(a);
  c.Erase(0, 1);
  EXPECT_STREQ(a.CStr(), "hello");
  EXPECT_STREQ(c.CStr(), "ello");

  String d(a);
  d.ToLower();
  // Lower-casing reaches past ASCII: byte 0xC9 becomes 0xE9.
  String e("MiX\xC9");
  String f(e);
  f.ToLower();
  EXPECT_STREQ(e.CStr(), "MiX\xC9");
  EXPECT_STREQ(f.CStr(), "mix\xE9");

  String g;
  g = a;
  // Assignment shares too; EXPECT_EQ on two char pointers compares addresses, not text.
  EXPECT_EQ(g.CStr(), a.CStr());
  g.Assign("xyz");
  EXPECT_STREQ(a.CStr(), "hello");
  EXPECT_STREQ(g.CStr(), "xyz");
  // Self-assignment must not release the buffer it is about to keep.
  g = g;
  EXPECT_STREQ(g.CStr(), "xyz");
}

TEST(BasicString, EmptyForms) {
  String none;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.Length(), 0u);
  EXPECT_EQ(none.Find('a', 0), -1);
  EXPECT_EQ(none.Find("a", 0), -1);
  ASSERT_NE(none.CStr(), nullptr);
  EXPECT_STREQ(none.CStr(), "");

  String erased("abc");
  erased.Erase(0, 3);
  EXPECT_TRUE(erased.IsEmpty());
  EXPECT_TRUE(String() == erased);
  String fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.IsEmpty());

  // Equality has to use the stored length, because through CStr this one-character string looks
  // just like an empty one.
  String zero('\0');
  EXPECT_EQ(zero.Length(), 1u);
  EXPECT_FALSE(zero == String());
  EXPECT_FALSE(zero == erased);
  EXPECT_TRUE(String("ab") == String("ab"));
  EXPECT_FALSE(String("ab") == String("abc"));
}

TEST(BasicString, EraseAndFind) {
  String s("abcdef");
  s.Erase(2, String::kWhole);
  EXPECT_STREQ(s.CStr(), "ab");
  s.Set("abcdef", 6);
  s.Erase(4, 10);
  EXPECT_STREQ(s.CStr(), "abcd");
  s.Erase(1, 2);
  EXPECT_STREQ(s.CStr(), "ad");

  // The capture must exist before the bad call. Position 5 lies beyond the 2 characters, so one
  // assertion is recorded and the text stays.
  KeelTest::AssertCapture capture;
  s.Erase(5, 1);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "pos <= m_string->size");
  EXPECT_STREQ(s.CStr(), "ad");

  String t("abcdcd");
  EXPECT_EQ(t.Find("cd", 0), 2);
  EXPECT_EQ(t.Find("cd", 3), 4);
  EXPECT_EQ(t.Find("cd", 6), -1);
  EXPECT_EQ(t.Find("", 1), 1);
  EXPECT_EQ(t.Find('d', 4), 5);
  EXPECT_EQ(t.Find('z', 0), -1);
  // The second argument is an end position, not a count: indexes 1 to 3 are taken, where a count
  // of 4 would give "bcdc".
  EXPECT_STREQ(t.Substring(1, 4).CStr(), "bcd");
}

TEST(BasicString, AppendAssignAndResize) {
  String s("abc");
  // The source lies in the buffer being grown, so it must stay readable until it has been copied.
  s.Append(s.CStr() + 1, 2);  // a part of itself
  EXPECT_STREQ(s.CStr(), "abcbc");
  s.Append(s.CStr(), s.Length());
  EXPECT_STREQ(s.CStr(), "abcbcabcbc");
  String shared(s);
  shared.Append(shared.CStr(), 3);
  EXPECT_STREQ(shared.CStr(), "abcbcabcbcabc");
  EXPECT_STREQ(s.CStr(), "abcbcabcbc");

  s.Assign(s.CStr() + 5, 3);  // the source as it was before the call
  EXPECT_STREQ(s.CStr(), "abc");
  String other(s);
  other.Assign(other.CStr() + 1);
  EXPECT_STREQ(other.CStr(), "bc");
  EXPECT_STREQ(s.CStr(), "abc");

  String r;
  r.Resize(3, 'x');
  EXPECT_STREQ(r.CStr(), "xxx");
  r.Resize(5, 'y');
  EXPECT_STREQ(r.CStr(), "xxxyy");
  // The fill character matters only when growing.
  r.Resize(2, 'z');
  EXPECT_STREQ(r.CStr(), "xx");
  r.Resize(0, 'z');
  EXPECT_TRUE(r.IsEmpty());

  String reserved;
  reserved.Reserve(10);
  EXPECT_TRUE(reserved.IsEmpty());
  reserved.Append("hi", 2);
  EXPECT_STREQ(reserved.CStr(), "hi");
}

TEST(BasicString, Format) {
  String s("keep");
  // An empty result returns 0 and leaves the old text in place.
  EXPECT_EQ(s.Format("%s", ""), 0u);
  EXPECT_STREQ(s.CStr(), "keep");
  EXPECT_EQ(s.Format("%d-%s", 12, "ab"), 5u);
  EXPECT_STREQ(s.CStr(), "12-ab");
  EXPECT_EQ(s.Length(), 5u);
  String copy(s);
  // The new text must be complete before the old buffer is given up, and the copy sharing that
  // buffer must not change.
  s.Format("%s/%s", s.CStr(), "more");  // arguments from its own buffer
  EXPECT_STREQ(s.CStr(), "12-ab/more");
  EXPECT_STREQ(copy.CStr(), "12-ab");
  s.Format("%d", 7);
  EXPECT_STREQ(s.CStr(), "7");
}

TEST(BasicString, WideText) {
  WString w(u"W\u00c9\u20ac");
  EXPECT_EQ(w.Length(), 3u);
  w.ToLower();
  EXPECT_EQ(std::u16string(w.CStr()), u"w\u00e9\u20ac");
  w.Append(u"!", 1);
  w.Format(u"%s:%d", u"n", 5);
  EXPECT_EQ(std::u16string(w.CStr()), u"n:5");
  EXPECT_EQ(w.Find(u":", 0), 1);
}

}  // namespace
