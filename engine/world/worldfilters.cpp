// The world manager's object filters: adding, clearing and copying conditions, and the
// tests of objects, modifiers, surface flag words and collision elements.
#include <cstring>

#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

// Keeps lists of filter conditions and tests objects, modifiers, surface flags and collision
// elements against them. A condition's kind packs two numbers: the low 16 bits choose the group it
// is stored in, the high 16 bits the test to run. AddFilterCondition fills a group's slots in
// order, and GroupPasses later runs the conditions of one group, which must all pass. The same
// test number can mean different things in different groups.
constexpr u32 kAnyBits = 0xFFFFFFFFu;

// A kind of 0x00030001 is test 3 in group 1.
u32 TestOf(const FilterCondition& c) { return c.kind >> 16; }

// Fails when the word shares a bit with exclude; else passes when it shares one with
// include, or when include is -1 ("any").
bool MaskPasses(u32 word, u32 include, u32 exclude) {
  // Exclusion wins: word 6 with include 2 and exclude 4 fails. An include of 0 can never pass,
  // while -1 passes even a word of 0.
  if (word & exclude) return false;
  return (word & include) != 0 || include == kAnyBits;
}

bool HasType(GameObject* object, u32 type) { return object->FindModifierIndex(type, -1) >= 0; }

bool ObjectPasses(GameObject* object, const FilterCondition& c) {
  // Objects are compared as 32-bit references, so the parameters of tests 9 to 0xC must be ToRef32
  // values.
  const u32 self = Keel::ToRef32(object);
  switch (TestOf(c)) {
    case 0x1: return HasType(object, c.p1);
    case 0x2: return HasType(object, c.p1) || HasType(object, c.p2);
    case 0x3: return HasType(object, c.p1) || HasType(object, c.p2) || HasType(object, c.p3);
    case 0x4:
      return HasType(object, c.p1) || HasType(object, c.p2) || HasType(object, c.p3) || HasType(object, c.p4);
    case 0x5: return MaskPasses(object->customBits, c.p1, c.p2);
    case 0x6: return object->customBits == c.p1;
    case 0x7: return MaskPasses(object->statusFlags, c.p1, c.p2);
    case 0x8: return MaskPasses(object->controlFlags, c.p1, c.p2);
    case 0x9: return self != c.p1;
    case 0xA: return self != c.p1 && self != c.p2;
    case 0xB: return self != c.p1 && self != c.p2 && self != c.p3;
    case 0xC: return self != c.p1 && self != c.p2 && self != c.p3 && self != c.p4;
    case 0xD: return !HasType(object, c.p1);
    // Tests 0xE to 0x10 fail only when the object has all the listed types; having p1 but not p2
    // still passes here.
    case 0xE: return !HasType(object, c.p1) || !HasType(object, c.p2);
    case 0xF: return !HasType(object, c.p1) || !HasType(object, c.p2) || !HasType(object, c.p3);
    case 0x10:
      return !HasType(object, c.p1) || !HasType(object, c.p2) || !HasType(object, c.p3) || !HasType(object, c.p4);
    // An unknown test number passes, so such a condition has no effect.
    default: return true;
  }
}

bool ModifierPasses(Modifier* modifier, const FilterCondition& c) {
  const auto is = [modifier](u32 type) { return modifier->IsType(type); };
  switch (TestOf(c)) {
    case 0x1: return is(c.p1);
    case 0x2: return is(c.p1) || is(c.p2);
    case 0x3: return is(c.p1) || is(c.p2) || is(c.p3);
    case 0x4: return is(c.p1) || is(c.p2) || is(c.p3) || is(c.p4);
    case 0x5: return is(c.p1) && modifier->TestMask(c.p2, c.p3, c.p4);
    // Unlike test 9 for objects, this one passes on a match. The id is compared as an unsigned
    // 16-bit value, so an id of -1 matches p1 0xFFFF and a larger p1 matches nothing.
    case 0x9: return static_cast<u32>(static_cast<u16>(modifier->id)) == c.p1;
    default: return true;
  }
}

bool SurfacePasses(u32 flagWord, const FilterCondition& c) {
  if (TestOf(c) != 0x1) return true;
  // An include of -1 is not special here: a flag word of 0 fails it, whereas ElementPasses lets a
  // mask of 0 through.
  return (flagWord & c.p1) != 0 && (flagWord & c.p2) == 0;
}

bool ElementPasses(u32 mask, const FilterCondition& c) {
  if (TestOf(c) != 0x1) return true;
  if (c.p1 != kAnyBits && (mask & c.p1) == 0) return false;
  return (mask & c.p2) == 0;
}

template <class Subject, class Test>
bool GroupPasses(const ObjectFilter& filter, u32 group, Subject subject, Test test) {
  // A group without conditions passes everything. Conditions combine as "and"; alternatives have
  // to be put into one condition, such as tests 2 to 4.
  const FilterCondition* conditions = filter.Group(group);
  const u32 count = filter.counts[group];
  for (u32 i = 0; i < count && i < ObjectFilter::kSlotsPerGroup; ++i)
    if (!test(subject, conditions[i])) return false;
  return true;
}

}  // namespace

void WorldManager::AddFilterCondition(u32 kind, u32 p1, u32 p2, u32 p3, u32 p4, ObjectFilter* filter) {
  if (!filter) filter = &defaultFilter;
  const u32 group = kind & 0xFFFF;
  // An unknown group is dropped without a report to the caller, as is a condition for a full
  // group.
  if (group >= ObjectFilter::kGroupCount) return;
  // A seventeenth condition would land in the next group's slots: it is refused.
  u32& count = filter->counts[group];
  if (count >= ObjectFilter::kSlotsPerGroup) return;
  filter->conditions[group * ObjectFilter::kSlotsPerGroup + count] = {kind, p1, p2, p3, p4};
  ++count;
}

u32 WorldManager::ClearFilter(ObjectFilter* filter) {
  if (!filter) filter = &defaultFilter;
  // Resetting the counts is enough, since slots at or beyond the count are never tested. The
  // ray-cast type belongs to the manager and is reset even when the caller clears a filter of its
  // own.
  std::memset(filter->counts, 0, sizeof(filter->counts));
  collisionRayCastType = 0;
  return 0;
}

void WorldManager::CopyFilter(ObjectFilter* destination, const ObjectFilter* source) {
  if (!destination) destination = &defaultFilter;
  if (!source) source = &defaultFilter;
  // Two nulls both stand for the default filter and end here too, which keeps memcpy from copying
  // a block onto itself.
  if (destination == source) return;
  for (u32 g = 0; g < ObjectFilter::kGroupCount; ++g) {
    // The count is limited before the copy so that it can't run into the next group's slots.
    // Unused slots in the destination keep their old contents.
    u32 count = source->counts[g];
    if (count > ObjectFilter::kSlotsPerGroup) count = ObjectFilter::kSlotsPerGroup;
    destination->counts[g] = count;
    std::memcpy(&destination->conditions[g * ObjectFilter::kSlotsPerGroup], source->Group(g),
                count * sizeof(FilterCondition));
  }
}

// A null filter means the manager's default filter, not "no filter".
bool WorldManager::TestFilter(GameObject* object, const ObjectFilter* filter) {
  return GroupPasses(filter ? *filter : defaultFilter, ObjectFilter::kObjects, object, ObjectPasses);
}

bool WorldManager::TestModifierFilter(Modifier* modifier, const ObjectFilter* filter) {
  return GroupPasses(filter ? *filter : defaultFilter, ObjectFilter::kModifiers, modifier, ModifierPasses);
}

bool WorldManager::TestSurfaceFilter(const u16* flagWord, const ObjectFilter* filter) {
  // A missing flag word is tested as 0, so it fails any include test but passes a group with no
  // conditions.
  const u32 word = flagWord ? *flagWord : 0;
  return GroupPasses(filter ? *filter : defaultFilter, ObjectFilter::kSurfaces, word, SurfacePasses);
}

bool WorldManager::TestElementFilter(u32 elementMask, const ObjectFilter*) {
  // The filter argument is ignored; elements are tested against the manager's collisionFilter.
  return GroupPasses(collisionFilter, ObjectFilter::kElements, elementMask, ElementPasses);
}
