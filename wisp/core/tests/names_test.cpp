/*
 * Exercises the interning of names in a script core, where equal texts share one reference-counted
 * record and an integer reaches the same record as its decimal text. The fixture builds a
 * ScriptCore on its own Context for each test. The tests take references with InternName and
 * InternIndex, give them back with InternedName::Release, and read the counts of the name table
 * and the index map to see that records leave with their last reference. Growth of the table and
 * the text hash are checked at their exact numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wisp/core/names.h"
#include "wisp/core/scriptcore.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

class WispNames : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Core = std::make_unique<ScriptCore>(&m_Context);
  }
  void TearDown() override {
    // The core was built on m_Context, so it goes first, while the context and the base fixture's
    // setup still stand.
    m_Core.reset();
    ToolHooks::TearDown();
  }

  Context m_Context;
  std::unique_ptr<ScriptCore> m_Core;
};

TEST_F(WispNames, OneRecordPerTextCountedUntilTheLastRelease) {
  InternedName* a = m_Core->InternName("alpha");
  InternedName* b = m_Core->InternName("alpha");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Count(), 2u);
  EXPECT_STREQ(a->GetText(), "alpha");
  EXPECT_EQ(m_Core->Names().Count(), 1u);
  // The first release takes the count from 2 to 1 and the record stays in the table; the second
  // takes it to 0 and removes it.
  InternedName::Release(a);
  EXPECT_EQ(m_Core->Names().Count(), 1u);
  InternedName::Release(b);
  EXPECT_EQ(m_Core->Names().Count(), 0u);
  EXPECT_EQ(m_Core->InternName(nullptr), nullptr);
}

TEST_F(WispNames, IntegerAndPathFlags) {
  // Flag 4 needs the spelling the integer itself would print as, so "012", "-0" and "+1" stay
  // plain text. A '.' or ':' gives 2, a '/' alone gives 1, and "a/b.c" gives 2, not 3.
  const struct {
    const char* text;
    u32 flags;
    s32 value;
  } kCases[] = {{"12", 4, 12},   {"-7", 4, -7},   {"0", 4, 0},    {"2147483647", 4, 2147483647},
                {"012", 0, 0},   {"-0", 0, 0},    {"+1", 0, 0},   {"1e3", 0, 0},
                {"-", 0, 0},     {"", 0, 0},      {"-01", 0, 0},  {"a.b", 2, 0},
                {"a:b", 2, 0},   {"a/b", 1, 0},   {"a/b.c", 2, 0}, {"/", 1, 0}};
  std::vector<InternedName*> names;
  for (const auto& c : kCases) {
    InternedName* name = m_Core->InternName(c.text);
    ASSERT_NE(name, nullptr) << c.text;
    EXPECT_EQ(name->GetFlags(), c.flags) << c.text;
    EXPECT_EQ(name->IntegerValue(), c.value) << c.text;
    EXPECT_STREQ(name->GetText(), c.text);
    names.push_back(name);
  }
  for (InternedName* name : names) InternedName::Release(name);
  EXPECT_EQ(m_Core->Names().Count(), 0u);
  EXPECT_EQ(m_Core->Indices().Count(), 0u) << "integer names leave the index map with their last count";
}

TEST_F(WispNames, IntegersFindTheirTextNamesBothWays) {
  // Interning the text "5" also enters the index map, so the integer route finds this record and
  // raises its count to 2.
  InternedName* text5 = m_Core->InternName("5");
  InternedName* index5 = m_Core->InternIndex(5);
  EXPECT_EQ(text5, index5);
  EXPECT_EQ(text5->Count(), 2u);
  InternedName* index9 = m_Core->InternIndex(-9);  // the index route first
  EXPECT_STREQ(index9->GetText(), "-9");
  EXPECT_EQ(index9->GetFlags(), u32(InternedName::kInteger));
  EXPECT_EQ(m_Core->InternName("-9"), index9);
  InternedName* zero = m_Core->InternIndex(0);
  EXPECT_EQ(m_Core->InternIndex(0), zero);
  EXPECT_EQ(zero->Count(), 2u);
  InternedNameRef ref;
  // The lowest s32 is written as a subtraction because the literal 2147483648 does not fit an int.
  ref.SetIndex(-2147483647 - 1, m_Core.get());
  EXPECT_STREQ(ref.Get()->GetText(), "-2147483648");
  EXPECT_EQ(ref.Get()->IntegerValue(), -2147483647 - 1);
  InternedNameRef copy;
  copy.Assign(ref);
  EXPECT_TRUE(copy.Equals(ref));
  EXPECT_EQ(ref.Get()->Count(), 2u);
  // One release for each reference taken: text5 and index5 are the same record, and index9 and
  // zero were each interned twice.
  for (InternedName* n : {text5, index5, index9, index9, zero, zero}) InternedName::Release(n);

  // A freed index name leaves no trace: interning the index again makes a new record, by
  // either route, below and beyond the directly kept indices.
  const u32 held = m_Core->Indices().Count();  // the references' name
  for (s32 index : {5, 1000, 70000}) {
    InternedName* first = m_Core->InternIndex(index);
    EXPECT_EQ(m_Core->InternIndex(index), first);
    InternedName::Release(first);
    InternedName::Release(first);
    InternedName* fresh = m_Core->InternIndex(index);
    EXPECT_EQ(fresh->Count(), 1u);
    EXPECT_EQ(fresh->IntegerValue(), index);
    InternedName::Release(fresh);
    InternedName* again = m_Core->InternName(std::to_string(index).c_str());
    EXPECT_EQ(again->Count(), 1u);
    EXPECT_EQ(m_Core->InternIndex(index), again);
    EXPECT_EQ(again->Count(), 2u);
    InternedName::Release(again);
    InternedName::Release(again);
  }
  EXPECT_EQ(m_Core->Indices().Count(), held);
}

TEST_F(WispNames, TheTableGrowsAtItsBucketCountAndKeepsItsNames) {
  ASSERT_TRUE(m_Core->Start());
  EXPECT_STREQ(m_Core->Name(ScriptCore::kLength)->GetText(), "length");
  EXPECT_STREQ(m_Core->Name(ScriptCore::kProto)->GetText(), "__proto__");
  EXPECT_STREQ(m_Core->Name(ScriptCore::kEmpty)->GetText(), "");
  EXPECT_EQ(m_Core->Names().BucketCount(), 413u);
  std::vector<InternedName*> names;
  // Start has already interned the core's own names, so filling begins at the current count and
  // ends with one name per bucket.
  for (u32 i = m_Core->Names().Count(); i < 413; ++i)
    names.push_back(m_Core->InternName(("name" + std::to_string(i)).c_str()));
  EXPECT_EQ(m_Core->Names().Count(), 413u);
  EXPECT_EQ(m_Core->Names().BucketCount(), 413u);
  // Name 414 exceeds the 413 buckets, and the table grows to 2 * 413 + 1 = 827.
  names.push_back(m_Core->InternName("the414th"));
  EXPECT_EQ(m_Core->Names().BucketCount(), 827u);
  for (InternedName* name : names) {
    InternedName* again = m_Core->InternName(name->GetText());
    EXPECT_EQ(again, name);
    InternedName::Release(again);
    InternedName::Release(name);
  }
  EXPECT_EQ(m_Core->InternName("length"), m_Core->Name(ScriptCore::kLength));
  // Gives back the reference InternName just added; the core's own reference to "length" remains.
  InternedName::Release(m_Core->Name(ScriptCore::kLength));
}

TEST_F(WispNames, HashStartsFromTheFirstByte) {
  EXPECT_EQ(NameTable::HashText(""), 0u);
  // Two running bytes start as the first byte and the first byte plus one: 'a' is 97, so the hash
  // is 97 * 256 + 98 = 24930.
  EXPECT_EQ(NameTable::HashText("a"), u32('a') * 256 + 'a' + 1);
  EXPECT_EQ(NameTable::HashText("\x03\x02"), 93u * 256 + 69u) << "T[3 ^ 2] and T[4 ^ 2]";
}

}  // namespace
}  // namespace Wisp
