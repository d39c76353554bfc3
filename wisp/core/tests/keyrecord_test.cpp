// Key records, counted texts and the key-code translation.
#include "wisp/core/keyrecord.h"

#include <gtest/gtest.h>

#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// m_Context is built after the ToolHooks base and destroyed before it, and each test gets a fresh
// one.
class KeyRecordTest : public Testing::ToolHooks {
 protected:
  Context m_Context;
};

TEST(KeyToCharCode, TranslatesByTheTableWithShiftAndCapsLock) {
  constexpr u16 kShift = KeyRecord::kShift, kCaps = KeyRecord::kCapsLock;
  struct Case {
    u16 code, modifiers;
    u32 expected;
  };
  // Shift and caps lock cancel out on a letter, so both together give 'a'. Shift leaves the keypad
  // 9 (0x69) a digit, and an expected 0 means that the key yields no character.
  const Case cases[] = {
      {0x41, kShift | kCaps, 'a'}, {0x41, kCaps, 'A'}, {0x41, kShift, 'A'}, {0x5A, 0, 'z'},
      {0x31, kShift, '!'},         {0x30, kShift, ')'}, {0x39, 0, '9'},     {0x60, 0, '0'},
      {0x69, kShift, '9'},         {0x6A, 0, '*'},      {0x6C, 0, 0},       {0x6F, 0, '/'},
      {0xBA, 0, ';'},              {0xBA, kShift, ':'}, {0xC0, 0, '`'},     {0xC0, kShift, '~'},
      {0xDB, 0, '['},              {0xDB, kShift, '{'}, {0xDE, kShift, '"'}, {0xDF, 0, 0},
      {0xDF, kShift, 0},  // like the unshifted key, not the first entry of another table
      {0x2E, 0, 0x7F},             {13, 0, 13},         {32, kShift, 32},   {0x70, 0, 0},
  };
  for (const Case& c : cases) {
    // A null context will do here, as the record carries no text.
    const KeyRecord key(nullptr, c.code, c.modifiers);
    EXPECT_EQ(KeyToCharCode(key), c.expected) << std::hex << c.code << " modifiers " << c.modifiers;
  }
}

TEST_F(KeyRecordTest, CountedTextsCopyKindsOneAndTwoWithATerminator) {
  // The source has no terminator, so reading the copy as a C string works only if Copy appends
  // one.
  char narrow[] = {'a', 'b', 'c'};
  const CountedText source{narrow, 3, CountedText::kNarrow};
  CountedText* copy = CountedText::Copy(&m_Context, &source);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(static_cast<const char*>(copy->text), "abc");
  CountedText::Free(copy);
  // C3 A9 is the UTF-8 form of one character, so the wide text has two units, not three.
  CountedText* wide = CountedText::FromMovieText(&m_Context, "h\xC3\xA9");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->kind, CountedText::kWide);
  EXPECT_EQ(std::u16string(wide->Wide()), u"h\u00E9");
  CountedText::Free(wide);
  // Kind 3 is refused even with a good pointer and length. An empty text gives null as well, so a
  // null result alone does not tell a failure from nothing to copy.
  const CountedText odd{narrow, 3, 3};
  EXPECT_EQ(CountedText::Copy(&m_Context, &odd), nullptr);
  EXPECT_EQ(CountedText::Copy(nullptr, &source), nullptr);
  const CountedText empty{nullptr, 0, CountedText::kNarrow};
  EXPECT_EQ(CountedText::Copy(&m_Context, &empty), nullptr);
  EXPECT_EQ(CountedText::FromMovieText(&m_Context, nullptr), nullptr);
}

TEST_F(KeyRecordTest, IdentitiesCompareTextsOnlyWhenBothHaveOne) {
  KeyRecord a(&m_Context, 0x41, 0), b(&m_Context, 0x41, 0);
  a.text = CountedText::FromWide(&m_Context, u"a", 1);
  b.text = CountedText::FromWide(&m_Context, u"A", 1);
  KeyRecord plain(&m_Context, 0x41, 0);
  KeyIdentity* ia = KeyIdentity::FromKey(&m_Context, &a);
  KeyIdentity* ib = KeyIdentity::FromKey(&m_Context, &b);
  KeyIdentity* ip = KeyIdentity::FromKey(&m_Context, &plain);
  ASSERT_TRUE(ia && ib && ip);
  // This equality is not transitive: both texts equal the plain identity but not each other, so it
  // cannot serve as the key comparison of a map or set.
  EXPECT_FALSE(KeyIdentity::Equals(*ia, *ib)) << "both texts, different";
  EXPECT_TRUE(KeyIdentity::Equals(*ia, *ip)) << "one text missing: the codes decide";
  EXPECT_TRUE(KeyIdentity::Equals(*ip, *ib));
  EXPECT_TRUE(ia->Matches(a));
  KeyRecord shifted(&m_Context, 0x41, KeyRecord::kShift);
  EXPECT_FALSE(ip->Matches(shifted)) << "the low modifier bits take part";
  KeyRecord caps(&m_Context, 0x41, KeyRecord::kCapsLock);
  EXPECT_TRUE(ip->Matches(caps)) << "caps lock is outside the identity bits";
  EXPECT_EQ(KeyIdentity::FromKey(&m_Context, nullptr), nullptr);
  for (KeyIdentity* identity : {ia, ib, ip}) KeyIdentity::Free(identity);
}

TEST_F(KeyRecordTest, CopiesOfKeysAndInputItemsOwnTheirTexts) {
  KeyRecord key(&m_Context, 0x42, 0x2);
  key.text = CountedText::FromWide(&m_Context, u"B", 1);
  KeyRecord copy(key);
  ASSERT_NE(copy.text, nullptr);
  // Two records must not share one text, since each owns its own.
  EXPECT_NE(copy.text, key.text);
  const KeyRecord& self = copy;
  // Freeing the old text before copying the new one would lose it here, where both are the same.
  copy = self;  // assignment to itself keeps the text
  ASSERT_NE(copy.text, nullptr);
  EXPECT_EQ(std::u16string(copy.text->Wide()), u"B");
  KeyRecord contextless(nullptr, 0x42, 0);
  contextless.text = CountedText::FromWide(&m_Context, u"B", 1);
  KeyRecord fromContextless(contextless);
  EXPECT_EQ(fromContextless.text, nullptr) << "a record without a context gets no text";
  EXPECT_EQ(fromContextless.code, 0x42);

  InputEventItem item(&m_Context);
  item.SetFromKey(&m_Context, &key, 0x100);
  // Bit 0x10 is added to the flags passed in: 0x100 gives 0x110, and 0 gives 16 further down even
  // though there is no key.
  EXPECT_EQ(item.flags, 0x110u);
  EXPECT_EQ(item.code, 0x42u);
  ASSERT_NE(item.text, nullptr);
  item.SetFromKey(&m_Context, nullptr, 0);
  EXPECT_EQ(item.text, nullptr) << "the old text is freed";
  EXPECT_EQ(item.flags, 16u);
}

TEST_F(KeyRecordTest, FreeKeyListFreesTextEntriesAndEmptiesTheHolder) {
  KeyListHolder holder;
  holder.count = 3;
  // The pointer array and each entry are separate blocks, so freeing the array alone would leave
  // the entries behind.
  holder.entries = static_cast<KeyListEntry**>(Context::AllocBlock(&m_Context, 3 * sizeof(KeyListEntry*)));
  for (u32 i = 0; i < 3; ++i) {
    holder.entries[i] = static_cast<KeyListEntry*>(Context::AllocBlock(&m_Context, sizeof(KeyListEntry)));
    holder.entries[i]->kind = i + 1;
    holder.entries[i]->text = i < 2 ? CountedText::FromWide(&m_Context, u"x", 1) : nullptr;
  }
  // The pointer is saved now because FreeKeyList clears holder.entries, and the test must free
  // this entry itself at the end.
  KeyListEntry* other = holder.entries[2];  // kind 3: not the list's to free
  FreeKeyList(holder);
  EXPECT_EQ(holder.entries, nullptr);
  EXPECT_EQ(holder.count, 0u);
  MemFree(other);
}

}  // namespace
}  // namespace Wisp
