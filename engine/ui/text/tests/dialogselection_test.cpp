// Dialog selection over hand-made items: one-shot items and cooldowns, parents that offer each
// child once (then none, or all again), children in order with wrapping, exhausted choices, the
// default context, and the texts of items picked among their variants.
#include "engine/ui/text/dialogselection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ui/text/textlibrary.h"
#include "engine/ui/text/textlist.h"

namespace {

// Items are built by hand, registered as global and put in one list. The context is allocated here
// without CreateContext, so it is absent from the context list and TearDown has to free it; having
// no owner, it finds its items among the global ones. SetUp and TearDown restart TextListModule,
// which holds the cooldowns and state words, so that tests do not share selection memory.
class DialogSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextListModule::Shutdown();
    TextListModule::Init();
    list.key = kListKey;
  }
  void TearDown() override {
    // The module was given raw pointers to the items, so they are withdrawn before the unique_ptrs
    // destroy them.
    for (auto& item : items) TextListModule::RemoveGlobalItem(item.get());
    list.items.Clear();
    list.selectable.Clear();
    if (context) {
      // The map is freed by hand, as for a context from CreateContext; lists points at a member of
      // the fixture and must not be freed.
      context->enabled.Free();
      delete context;
    }
    TextListModule::Shutdown();
  }
  // A global item of the test's list; selectable unless flag 0x2000.
  DialogItem* Item(u32 id, u32 flags, f32 cooldown = 0.0f, u32 text = 0) {
    items.push_back(std::make_unique<DialogItem>());
    DialogItem* item = items.back().get();
    item->id = id;
    // Items start enabled whatever flags are passed; a test that wants a disabled one clears the
    // flag afterwards.
    item->flags = flags | DialogSelection::kEnabledByDefault;
    item->cooldown = cooldown;
    item->textKeys[0] = text;
    TextListModule::AddGlobalItem(item);
    list.items.Append(item);
    if (!(flags & DialogSelection::kNotSelectable)) list.selectable.Append(item);
    return item;
  }
  static void Link(DialogItem* parent, DialogItem::Links kind, std::vector<DialogItem*> children) {
    for (DialogItem* child : children) {
      parent->ids[kind].Append(child->id);
      parent->links[kind].Append(child);
    }
  }
  // A context over the test's list (no owner: items are found among the global ones).
  DialogContext* Context() {
    context = new DialogContext;
    context->enabled.Init(sizeof(s32), DialogContext::kEnabledGrowth, false);
    listPointer = &list;
    context->lists = &listPointer;
    context->listCount = 1;
    return context;
  }
  std::vector<u32> Offered(s32 category = DialogSelection::kAnyCategory) {
    u32 ids[16];
    const u32 n = DialogSelection::Candidates(context, category, ids, 16);
    return std::vector<u32>(ids, ids + n);
  }
  u32 Validate(u32 id) { return DialogSelection::Validate(context, DialogRef{id, kListKey}); }

  static constexpr u32 kListKey = 0x610001;
  std::vector<std::unique_ptr<DialogItem>> items;
  DialogList list;
  DialogList* listPointer = nullptr;
  DialogContext* context = nullptr;
};

TEST_F(DialogSelectionTest, OneShotItemsGoForGoodOthersUntilTheirCooldownEnds) {
  Item(1, DialogSelection::kOneShot);
  Item(2, 0, 5.0f);
  Context();
  EXPECT_EQ(Offered(), (std::vector<u32>{1, 2}));
  EXPECT_EQ(Validate(1), 1u);
  EXPECT_EQ(Validate(2), 1u);
  EXPECT_TRUE(Offered().empty());
  // 5 - 4 leaves 1, still above the 0.001 tolerance; the next update brings it to 0. Item 1 holds
  // -1, which still blocks it after both updates.
  TextListModule::Update(4.0f);
  EXPECT_TRUE(Offered().empty());
  TextListModule::Update(1.0f);
  EXPECT_EQ(Offered(), (std::vector<u32>{2})) << "the one-shot item stays gone";
  // Item 2 is available again at this point, so the refusal comes from the list key alone.
  EXPECT_EQ(DialogSelection::Validate(context, DialogRef{2, 0x999}), 0u) << "a list the context does not cover";
}

TEST_F(DialogSelectionTest, ValidationEnablesAndDisablesOtherItems) {
  DialogItem* opener = Item(1, 0);
  DialogItem* hidden = Item(2, 0);
  // Cleared after creation because Item sets it; only the entry that Validate(1) writes into the
  // enabled map can then make item 2 available.
  hidden->flags &= ~DialogSelection::kEnabledByDefault;
  DialogItem* closed = Item(3, 0);
  Link(opener, DialogItem::kEnables, {hidden});
  Link(opener, DialogItem::kDisables, {closed});
  Context();
  EXPECT_EQ(Offered(), (std::vector<u32>{1, 3}));
  Validate(1);
  // Item 1 is still offered as it has no cooldown and is not one-shot; the map now holds 1 for
  // item 2 and 0 for item 3.
  EXPECT_EQ(Offered(), (std::vector<u32>{1, 2}));
  EXPECT_EQ(Validate(2000), 0u) << "no such item";
}

// A parent that stays current: each of its two children once; 0x400 then offers none, 0x80 all again.
TEST_F(DialogSelectionTest, EachChildOnceThenNoneOrAllAgain) {
  for (u32 rule : {DialogSelection::kEachThenNone, DialogSelection::kEachThenAll}) {
    // Restarts the fixture so that the second rule begins without used bits. TearDown has to come
    // before items.clear() because it still reads the items, and context is nulled because
    // TearDown deletes it without doing so.
    TearDown();
    items.clear();
    context = nullptr;
    SetUp();
    DialogItem* parent = Item(10, rule | DialogSelection::kParentStays);
    DialogItem* a = Item(11, DialogSelection::kNotSelectable);
    DialogItem* b = Item(12, DialogSelection::kNotSelectable);
    a->flags &= ~DialogSelection::kNotSelectable;  // validatable, but only offered as a child
    b->flags &= ~DialogSelection::kNotSelectable;
    Link(parent, DialogItem::kChildren, {a, b});
    Context();
    // Makes item 10 current and sets its state word to 0, so both children count as unused.
    ASSERT_EQ(Validate(10), 1u);
    EXPECT_EQ(context->current, 10u);
    std::vector<u32> seen;
    // The parent's word goes 0, 1, 3 if a comes first and 0, 2, 3 if b does, so the checks hold
    // for either random order.
    for (int i = 0; i < 2; ++i) {
      const std::vector<u32> offered = Offered();
      ASSERT_EQ(offered.size(), 1u) << "one child at random";
      seen.push_back(offered[0]);
      Validate(offered[0]);
      EXPECT_EQ(context->current, 10u) << "the parent stays current";
    }
    EXPECT_NE(seen[0], seen[1]) << "each child once";
    // The word is now 3, complete for 2 children: one rule returns nothing, the other offers both
    // again and picks one.
    if (rule == DialogSelection::kEachThenNone) {
      EXPECT_TRUE(Offered().empty()) << "all children used: none";
    } else {
      EXPECT_EQ(Offered().size(), 1u) << "all children used: all again";
    }
  }
}

TEST_F(DialogSelectionTest, SequentialChildrenComeInOrderAndWrap) {
  DialogItem* parent = Item(10, DialogSelection::kSequential | DialogSelection::kParentStays);
  DialogItem* a = Item(11, 0);
  DialogItem* b = Item(12, 0);
  Link(parent, DialogItem::kChildren, {a, b});
  Context();
  Validate(10);  // the parent's own validation leaves its state word 0, as after child 0
  // Word 0 gives (0 + 1) % 2 = index 1, item 12; validating it stores 1, which gives (1 + 1) % 2 =
  // index 0, item 11.
  for (u32 expected : {12u, 11u, 12u, 11u}) {
    const std::vector<u32> offered = Offered();
    ASSERT_EQ(offered, (std::vector<u32>{expected}));
    Validate(expected);
  }
  // A child that is not available leaves nothing to offer.
  b->flags &= ~DialogSelection::kEnabledByDefault;
  // Item 11 was validated last, so the word is 0 and index 1 is due; item 12 is disabled and item
  // 11 is not tried in its place.
  EXPECT_TRUE(Offered().empty());
}

TEST_F(DialogSelectionTest, NoAvailableChildAnswersNoItems) {
  DialogItem* parent = Item(10, DialogSelection::kRandomChild);
  DialogItem* a = Item(11, DialogSelection::kOneShot);
  Link(parent, DialogItem::kChildren, {a});
  Context();
  EXPECT_TRUE(DialogSelection::IsAvailable(context, parent, true));
  // No item is current, so item 11 is validated as a top-level choice, which leaves -1 as its
  // cooldown.
  Validate(11);  // the only child gone for good
  EXPECT_FALSE(DialogSelection::IsAvailable(context, parent, true));
  EXPECT_TRUE(DialogSelection::IsAvailable(context, parent, false)) << "shallow: the parent itself";
  // Set directly to reach the children's branch of Candidates, although the parent would not be
  // offered itself.
  context->current = 10;
  EXPECT_TRUE(Offered().empty());
  DialogRef out[4];
  EXPECT_EQ(DialogSelection::GetValidableList(context, -1, out, 4), 0u);
}

TEST_F(DialogSelectionTest, TheDefaultContextIsTheFirstAndStays) {
  DialogContext* first = DialogSelection::ContextAt(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->owner, nullptr);
  EXPECT_EQ(DialogSelection::CreateContext(nullptr, nullptr, 0), first) << "no second context without owner";
  EXPECT_EQ(DialogSelection::ContextCount(), 1u);
  DialogSelection::DestroyContext(first);
  EXPECT_EQ(DialogSelection::ContextCount(), 1u) << "the default context is left alone";
  u32 ids[4];
  EXPECT_EQ(DialogSelection::Candidates(first, -1, ids, 4), 0u) << "it covers no list";
}

TEST_F(DialogSelectionTest, VariantTextsByTheItemsRules) {
  DialogItem* once = Item(20, DialogSelection::kTextsFromVariant | DialogSelection::kVariantOtherThanLast);
  Link(once, DialogItem::kVariants, {Item(21, DialogSelection::kNotSelectable, 0, 0x501)});
  DialogItem* ordered = Item(30, DialogSelection::kTextsFromVariant | DialogSelection::kSequential);
  Link(ordered, DialogItem::kVariants,
       {Item(31, DialogSelection::kNotSelectable, 0, 0x601), Item(32, DialogSelection::kNotSelectable, 0, 0x602)});
  DialogItem* each = Item(40, DialogSelection::kTextsFromVariant | DialogSelection::kVariantEachOnce);
  Link(each, DialogItem::kVariants,
       {Item(41, DialogSelection::kNotSelectable, 0, 0x701), Item(42, DialogSelection::kNotSelectable, 0, 0x702)});
  Item(50, 0, 0, 0x801)->textKeys[1] = 0x802;
  u32 out[4];
  EXPECT_EQ(DialogSelection::GetItemTexts(nullptr, 50, out), 2u) << "the item's own texts";
  EXPECT_EQ(out[1], 0x802u);
  EXPECT_EQ(DialogSelection::GetItemTexts(nullptr, 999, out), 0u);
  // One variant, other than the last: picked once, then an empty set of texts.
  EXPECT_EQ(DialogSelection::GetItemTexts(nullptr, 20, out), 1u);
  EXPECT_EQ(out[0], 0x501u);
  // The first call stored bit 1 for index 0. The only index now matches the word, so nothing is
  // picked, yet 1 still comes back because the item has variants.
  EXPECT_EQ(DialogSelection::GetItemTexts(nullptr, 20, out), 1u);
  EXPECT_EQ(out[0], 0u) << "no candidate at the second pick";
  // In order, wrapping.
  for (u32 expected : {0x601u, 0x602u, 0x601u}) {
    DialogSelection::GetItemTexts(nullptr, 30, out);
    EXPECT_EQ(out[0], expected);
  }
  // Each once: a cycle sees both, then a new cycle starts without the last pick.
  u32 first[4], second[4], third[4];
  DialogSelection::GetItemTexts(nullptr, 40, first);
  DialogSelection::GetItemTexts(nullptr, 40, second);
  // After two picks the word holds only the second one's bit, so the other variant is the sole
  // candidate and the result does not depend on the random draw.
  DialogSelection::GetItemTexts(nullptr, 40, third);
  EXPECT_NE(first[0], second[0]);
  EXPECT_NE(third[0], second[0]) << "a completed cycle excludes only the last pick";
}

// The library's records: the two value types and 35 functions, ids entry x 0x10000 + 8.
TEST(TextLibrary, RecordsAndTheDefaultContextsHelper) {
  u32 count = 0;
  const ScriptFunctionRecord* records = TextLibraryFunctions(&count);
  ASSERT_EQ(count, 37u);
  EXPECT_STREQ(records[0].name, "TYPE_text");
  EXPECT_EQ(records[0].id, 0x10008u);
  EXPECT_EQ(records[0].kind, 1u);
  EXPECT_EQ(records[0].flags, 16u);
  EXPECT_EQ(records[1].valueSize, 8u);
  u32 functions = 0;
  for (u32 i = 0; i < count; ++i) {
    functions += records[i].kind == 4;
    if (std::string(records[i].name) == "DIAL_GetHelper") {
      EXPECT_EQ(records[i].id, 0x980008u);
    }
    if (std::string(records[i].name) == "GetLocalizedText_wstr") {
      EXPECT_EQ(records[i].id, 0xD20008u);
    }
  }
  EXPECT_EQ(functions, 35u);
  // The default context has no owner: the helper answers a null dialog.
  TextListModule::Init();
  const DialogRef some{1, 0x610001};
  // The dialog comes back packed in a u64, as wide as a DialogRef, so its address can be read as
  // one. This test has no fixture, hence its own Init and Shutdown.
  const u64 helped = DIAL_GetHelper(&some);
  EXPECT_EQ(DIAL_IsNull(reinterpret_cast<const DialogRef*>(&helped)), 1);
  // The list key comes first here and the item key second, the reverse of the field order in
  // DialogRef.
  const u64 made = DIAL_Construct(0x610001, 7);
  EXPECT_EQ(DIAL_ItemKeyGet(reinterpret_cast<const DialogRef*>(&made)), 7u);
  EXPECT_EQ(DIAL_IsNull(reinterpret_cast<const DialogRef*>(&made)), 0);
  EXPECT_EQ(std::u16string(TXT_cwstr(0)), u"INVALID TEXT");
  EXPECT_EQ(TXT_IsNull(TXT_Construct(0)), 1);
  TextListModule::Shutdown();
}

}  // namespace
