/*
 * Drives a fresh ClassRegistrator in each test and checks what its lookups answer afterwards.
 * Descriptions are made by AddParent, GetOrCreateClass or RegisterClass and then found by class
 * id, by member or by owner. The small integer ids stand for classes directly; names are hashed
 * only where members are looked up. Bucket counts are part of what is tested, so a change to the
 * growth policy shows up here.
 */
#include "engine/base/reflx/classregistrator.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/base/stream/scriptnamehash.h"

namespace {

using reflx::ClassRegistrator;
using reflx::ClassWords;
using reflx::ParentNode;

TEST(ClassRegistrator, IsKindOfFollowsParentsInListOrder) {
  ClassRegistrator r;
  // 1 <- 2 <- 4, 3 <- 4, and 5 unrelated; 6 and 7 point at each other.
  ParentNode p42{2}, p43{3}, p21{1}, p67{7}, p76{6};
  r.AddParent(4, &p42);
  r.AddParent(4, &p43);
  r.AddParent(2, &p21);
  r.AddParent(6, &p67);
  r.AddParent(7, &p76);
  // Appending p42 again would make p43.next point back at p42 and turn the parent list into a
  // ring.
  r.AddParent(4, &p42);  // already there: not linked twice
  EXPECT_EQ(&p42, r.FindClassDescription(4)->parents);
  EXPECT_EQ(&p43, p42.next);
  EXPECT_EQ(nullptr, p43.next);
  // 9 has no description, yet a class is a kind of itself. {6, 1} must end with false although 6
  // and 7 are each other's parent, so the walk has to survive a cycle.
  const struct {
    u32 a, b;
    bool kind;
  } cases[] = {{4, 4, true}, {4, 2, true}, {4, 1, true}, {4, 3, true}, {2, 4, false},
               {4, 5, false}, {9, 9, true}, {9, 1, false}, {6, 1, false}};
  for (const auto& c : cases) EXPECT_EQ(c.kind, r.IsKindOf(c.a, c.b)) << c.a << " kind of " << c.b;
}

TEST(ClassRegistrator, CreatedDescriptionIsNotRegisteredUntilRegisterClass) {
  ClassRegistrator r;
  EXPECT_FALSE(r.IsClassRegistered(10));
  EXPECT_EQ(nullptr, r.FindClassDescription(10));
  reflx::ClassDescription* d = r.GetOrCreateClass(10);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(d, r.GetOrCreateClass(10));
  EXPECT_EQ(reflx::kNoClass, d->classId);
  EXPECT_EQ(reflx::kNoClass, d->owner);
  EXPECT_EQ(nullptr, d->parents);
  EXPECT_FALSE(r.IsClassRegistered(10));

  // The members live in a list outside the description. Registering with words.members set makes
  // the lookup at the end search this list, and the description keeps the address it had before
  // registration.
  reflx::MemberList list;
  reflx::MemberDescriptor a(list, "a", reflx::MakeTypeWord(reflx::kTypeU32, 1), 0, 4, 4);
  ClassWords words;
  words.name = "Ten";
  words.members = &list;
  words.size = 4;
  EXPECT_EQ(d, r.RegisterClassEx(7, 10, words, 99));
  EXPECT_TRUE(r.IsClassRegistered(10));
  EXPECT_EQ(10u, d->classId);
  EXPECT_EQ(7u, d->owner);
  EXPECT_EQ(99u, d->extraWord);
  EXPECT_STREQ("Ten", d->name);
  EXPECT_EQ(&a, r.FindClassMember(10, ScriptNameHash("a", 32)));
}

TEST(ClassRegistrator, UnregisterOwnerRemovesExactlyThatOwnersDescriptions) {
  ClassRegistrator r;
  // The multiplier is odd, so the 600 products stay distinct modulo 2^32 while being scattered
  // over the buckets. id % 3 gives owners 0, 1 and 2 exactly 200 classes each.
  ClassWords words;
  // Enough classes to go through every growth step: 8 -> 64 -> 512 -> 1024 buckets.
  for (u32 id = 1; id <= 600; ++id) ASSERT_NE(nullptr, r.RegisterClass(id % 3, id * 2654435761u, words));
  EXPECT_EQ(600u, r.ClassCount());
  EXPECT_EQ(1024u, r.BucketCount());
  EXPECT_EQ(200u, r.UnregisterOwner(1));
  EXPECT_EQ(400u, r.ClassCount());
  for (u32 id = 1; id <= 600; ++id) EXPECT_EQ(id % 3 != 1, r.IsClassRegistered(id * 2654435761u)) << id;
  EXPECT_EQ(0u, r.UnregisterOwner(1));

  std::set<u32> seen;
  // The iterator is handed back with Destroy, and Next answers null at the end. The set catches a
  // class delivered twice.
  reflx::ClassIterator* it = r.CreateIterator();
  ASSERT_NE(nullptr, it);
  while (reflx::ClassDescription* d = it->Next()) {
    EXPECT_NE(1u, d->owner);
    EXPECT_TRUE(seen.insert(d->classId).second);
  }
  it->Destroy();
  EXPECT_EQ(400u, seen.size());
}

TEST(ClassRegistrator, BucketsGrowEightfoldThenTwofold) {
  ClassRegistrator r;
  ClassWords words;
  // A table grows when the classes outnumber its buckets: the 8th class still fits 8 buckets, the
  // 9th brings 64. From 512 on the step is a doubling.
  const struct {
    u32 classes, buckets;
  } steps[] = {{1, 8}, {8, 8}, {9, 64}, {64, 64}, {65, 512}, {512, 512}, {513, 1024}, {1025, 2048}};
  u32 registered = 0;
  for (const auto& s : steps) {
    while (registered < s.classes) r.RegisterClass(0, ++registered, words);
    EXPECT_EQ(s.buckets, r.BucketCount()) << s.classes;
  }
}

TEST(ClassRegistrator, FindsMembersByIdTypeWordAndReferencesByName) {
  ClassRegistrator r;
  reflx::ClassDescription* d = r.GetOrCreateClass(5);
  const u32 flagged = reflx::MakeTypeWord(reflx::kTypeU32, 1, 0x80);
  reflx::MemberDescriptor x8(*d->members, "x", reflx::MakeTypeWord(reflx::kTypeU8, 1), 0, 1, 1);
  reflx::MemberDescriptor x32(*d->members, "x", flagged, 4, 4, 4);
  reflx::MemberDescriptor ref(d->references, "target", reflx::MakeTypeWord(reflx::kTypeWord, 1), 8, 4, 4);
  const u32 x = ScriptNameHash("x", 32);
  // With the id alone the first member in list order wins, here the u8 one.
  EXPECT_EQ(&x8, r.FindClassMember(5, x));
  // The flags are not part of the match.
  EXPECT_EQ(&x32, r.FindClassMember(5, x, reflx::MakeTypeWord(reflx::kTypeU32, 1)));
  // The unknown-data bit lies inside kMatchBits, unlike the flags, so a word carrying it matches
  // neither x.
  EXPECT_EQ(nullptr, r.FindClassMember(5, x, reflx::MakeTypeWord(reflx::kTypeU32, 1) | reflx::kUnknownDataBit));
  EXPECT_EQ(nullptr, r.FindClassMember(6, x));
  EXPECT_EQ(&ref, r.FindReferenceByName(5, "target"));
  EXPECT_EQ(&ref, r.FindReference(5, ScriptNameHash("target", 32), ref.m_TypeWord));
  // Members and references are separate lists: "x" is a member and is not found among the
  // references.
  EXPECT_EQ(nullptr, r.FindReferenceByName(5, "x"));
}

}  // namespace
