/*
 * Checks the class registry from the chain of records that static initialisation builds, through
 * lookup by name, module, address and interface, to services published in their records. The
 * registry tests build local records with MakeRecord, thread them with Chain and register them
 * with a manager constructed on a null chain, so that the program's own records do not disturb
 * counts and order. Publishing goes through static state, the manager's own class record, which
 * the last test therefore saves and restores. Destruction is observed through one shared counter
 * that a test sets to 0 before the step it measures.
 */
#include "engine/base/modules/classmanager.h"

#include "engine/base/services/linkanchor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// Raised by each Plain destructor and never reset by itself, so a test clears it before it counts.
int g_Destroyed = 0;

// A service whose class record is chosen per object instead of being a static of the class, so
// that one class can serve many records.
class Plain : public com::Interface {
 public:
  explicit Plain(com::ClassRecord* record) : m_Record(record) {}
  ~Plain() override { ++g_Destroyed; }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return m_Record; }

 private:
  com::ClassRecord* m_Record;
};

// Follows the factory contract of ClassRecord: construct in the given memory, or on the heap when
// given null. Objects made here carry no record, so their GetClassRecord answers null.
com::Interface* CreatePlain(void* memory) { return memory ? new (memory) Plain(nullptr) : new Plain(nullptr); }

// Fills the six words in declaration order; singleton, interface name and next start null, so the
// record is unpublished and unlinked.
constexpr com::ClassRecord MakeRecord(const char* name) { return {name, &CreatePlain, sizeof(Plain), nullptr, nullptr, nullptr}; }

// Links records[order[0]] -> records[order[1]] -> ...; answers the first.
com::ClassRecord* Chain(com::ClassRecord* records, std::initializer_list<int> order) {
  // Each record's next is cleared before the record is appended, so the chain ends in null even if
  // the records were linked before. The order {2, 0, 3, 1} gives records[2] -> records[0] ->
  // records[3] -> records[1], and an empty order gives null.
  com::ClassRecord* first = nullptr;
  com::ClassRecord* last = nullptr;
  for (int i : order) {
    com::ClassRecord* r = &records[i];
    r->next = nullptr;
    if (last) last->next = r;
    else first = r;
    last = r;
  }
  return first;
}

// The context is the std::string given to DumpTo, which gathers the dumped text piece by piece.
void Collect(const char* line, void* context) { static_cast<std::string*>(context)->append(line); }

// Three records defined in this order in one unit.
com::ClassRecord s_LinkA = MakeRecord("comtest::LinkA");
// Statics of one unit are initialised in the order of their definitions and each link pushes at
// the head, so the links of A, B and C leave C -> B -> A.
com::ClassRecordLink s_LinkOfA(s_LinkA);
com::ClassRecord s_LinkB = MakeRecord("comtest::LinkB");
com::ClassRecordLink s_LinkOfB(s_LinkB);
com::ClassRecord s_LinkC = MakeRecord("comtest::LinkC");
com::ClassRecordLink s_LinkOfC(s_LinkC);
// Linking A again must be ignored: pushing it once more would set its next to the current head and
// close the loop A -> C -> B -> A, and a walk of the chain would not end.
com::ClassRecordLink s_LinkOfAAgain(s_LinkA);

}  // namespace

TEST(ClassRecordChain, RecordsOfOneUnitChainFromLastToFirst) {
  int seen = 0;
  // Walks the whole chain, as records of other units may stand before or after these three.
  for (const com::ClassRecord* r = com::ClassRecordHead; r; r = r->next) {
    seen += r == &s_LinkA;
    if (r == &s_LinkC) {
      EXPECT_EQ(r->next, &s_LinkB);
      EXPECT_EQ(r->next->next, &s_LinkA);
    }
  }
  EXPECT_EQ(seen, 1);  // a second link of a record does nothing
}

TEST(ClassManager, ProgramChainIsRegisteredUnderMinusOne) {
  // The call refers to the module's object files, so a static library keeps them and their records
  // get linked.
  services::LinkAnchor();
  // The default constructor takes the program's chain, unlike the null chain that other tests
  // pass.
  com::ClassManager manager;
  for (const char* name : {"mem::Allocator", "trace::StackMapper", "NOT::Notifier", "big::Link", "StringTools::Implementation"}) {
    const com::ClassEntry* e = manager.FindClass(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->moduleId, -1);
  }
  // The base services are published before the manager exists.
  EXPECT_NE(manager.FindByInterfaceName("mem::AllocatorInterface"), nullptr);
  const com::ClassEntry* self = manager.FindClass("com::ClassManager");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->record, &com::ClassManager::s_ClassRecord);
  EXPECT_EQ(self->moduleId, -1);
  ASSERT_NE(manager.FindClass("comtest::LinkB"), nullptr);
  EXPECT_EQ(manager.GetInterfaceVersion(), 3u);
}

TEST(ClassManager, EmptyRegistryDumpsHeaderAndZeroCount) {
  com::ClassManager manager(nullptr);
  std::string text;
  manager.DumpTo(&Collect, &text);
  char header[256];
  // Builds the expected heading with printf widths, so the column padding is compared exactly.
  std::snprintf(header, sizeof(header), "%-48s %-8s %-8s %-10s %-10s %-10s\n\n", "ClassName", "SizeOf", "ModuleID",
                "Singleton", "&TypeInfo", "Factory");
  EXPECT_EQ(text, std::string(header) + "\n0 classe(s) registered through com system\n\n");
}

TEST(ClassManager, ListInAddressOrderIndexInUnsignedByteOrder) {
  // The byte 0xC3 is negative where char is signed and would then sort before 'Z'; compared as
  // unsigned it comes after 'b'.
  com::ClassRecord records[4] = {MakeRecord("beta"), MakeRecord("\xC3lan"), MakeRecord("Zed"), MakeRecord("alpha")};
  com::ClassManager manager(nullptr);
  ASSERT_TRUE(manager.RegisterChain(Chain(records, {2, 0, 3, 1}), -1));
  ASSERT_EQ(manager.GetEntryCount(), 4u);
  // The chain runs 2, 0, 3, 1, yet the entries come out as records 0 to 3: the list follows the
  // addresses of the records, not the chain.
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(manager.GetEntry(i)->record, &records[i]);
  const char* expected[] = {"Zed", "alpha", "beta", "\xC3lan"};
  for (u32 i = 0; i < 4; ++i) EXPECT_STREQ(manager.GetIndexEntry(i)->record->className, expected[i]);
  for (const char* name : expected) {
    const com::ClassEntry* e = manager.FindClass(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e->record->className, name);
  }
  // Near miss: "Zeb" sorts just before "Zed", the first entry of the index, so the search runs off
  // its lower end.
  EXPECT_EQ(manager.FindClass("Zeb"), nullptr);
  EXPECT_EQ(manager.FindClass(""), nullptr);
  EXPECT_EQ(manager.FindEntryOfRecord(&records[3]), manager.GetEntry(3));
  // Has the name of a registered record but another address; the lookup by record must go by
  // address.
  com::ClassRecord stranger = MakeRecord("alpha");
  EXPECT_EQ(manager.FindEntryOfRecord(&stranger), nullptr);

  std::string text;
  manager.DumpTo(&Collect, &text);
  EXPECT_LT(text.find("Zed"), text.find("alpha"));
  EXPECT_NE(text.find("\n4 classe(s) registered through com system\n\n"), std::string::npos);
}

TEST(ClassManager, SameNameInTwoModules) {
  // Records 0 and 2 become module 0 and record 1 becomes module 1, so in address order the two
  // modules interleave.
  com::ClassRecord records[3] = {MakeRecord("dup::Name"), MakeRecord("dup::Name"), MakeRecord("other")};
  com::ClassManager manager(nullptr);
  manager.RegisterChain(Chain(records, {0, 2}), 0);
  manager.RegisterChain(Chain(records, {1}), 1);
  const com::ClassEntry* any = manager.FindClass("dup::Name");
  ASSERT_NE(any, nullptr);
  // Which of two equal names FindClass answers is left open; a caller that cares uses
  // FindClassInModule.
  EXPECT_TRUE(any->record == &records[0] || any->record == &records[1]);
  EXPECT_EQ(manager.FindClassInModule(0, "dup::Name")->record, &records[0]);
  EXPECT_EQ(manager.FindClassInModule(1, "dup::Name")->record, &records[1]);
  EXPECT_EQ(manager.FindClassInModule(2, "dup::Name"), nullptr);
  EXPECT_EQ(manager.FindClassInModule(1, "other"), nullptr);

  // Removing module 1's chain leaves exactly module 0's entries.
  manager.UnregisterChain(&records[1]);
  ASSERT_EQ(manager.GetEntryCount(), 2u);
  EXPECT_EQ(manager.GetEntry(0)->record, &records[0]);
  EXPECT_EQ(manager.GetEntry(1)->record, &records[2]);
  EXPECT_EQ(manager.FindClass("dup::Name")->record, &records[0]);
  EXPECT_EQ(manager.FindClassInModule(1, "dup::Name"), nullptr);
}

TEST(ClassManager, InterfaceLookupSkipsUnpublishedRecords) {
  com::ClassRecord records[3] = {MakeRecord("a::Null"), MakeRecord("a::NoName"), MakeRecord("a::Real")};
  Plain object(&records[2]);
  // A name without an object. This record comes first in the chain and shares its interface name
  // with records[2], so the lookup has to go past it to find the real one.
  records[0].Register(nullptr, "a::Interface");
  records[1].singleton = &object;  // object without interface name
  records[2].Register(&object, "a::Interface");
  com::ClassManager manager(nullptr);
  manager.RegisterChain(Chain(records, {0, 1, 2}), -1);
  const com::ClassEntry* found = manager.FindByInterfaceName("a::Interface");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->record, &records[2]);
  EXPECT_EQ(manager.FindByInterfaceName("a::Other"), nullptr);
  EXPECT_NE(manager.FindClass("a::Null"), nullptr);
  EXPECT_EQ(manager.GetSingleton("a::Null"), nullptr);
  EXPECT_EQ(manager.GetSingleton("a::Real"), &object);
  EXPECT_EQ(manager.GetSingleton("a::Unknown"), nullptr);
  records[1].singleton = nullptr;
}

TEST(ClassManager, CreateAndDestroyByName) {
  com::ClassRecord records[1] = {MakeRecord("make::Plain")};
  com::ClassManager manager(nullptr);
  manager.RegisterChain(Chain(records, {0}), -1);
  EXPECT_EQ(manager.CreateInstance("make::Unknown"), nullptr);
  // A null object is accepted. The counter is cleared after this call, so the count below belongs
  // to the created object alone.
  manager.DestroyInstance(nullptr);
  g_Destroyed = 0;
  com::Interface* object = manager.CreateInstance("make::Plain");
  ASSERT_NE(object, nullptr);
  manager.DestroyInstance(object);
  EXPECT_EQ(g_Destroyed, 1);
}

TEST(ClassManager, ReleaseServiceDeletesAndClearsBothWords) {
  com::ClassRecord record = MakeRecord("release::Plain");
  g_Destroyed = 0;
  // Null memory makes the factory allocate with new, which matters because ReleaseService deletes
  // the object.
  record.Register(record.factory(nullptr), "release::Interface");
  com::ReleaseService(record);
  EXPECT_EQ(g_Destroyed, 1);
  EXPECT_EQ(record.singleton, nullptr);
  EXPECT_EQ(record.interfaceName, nullptr);
  record.interfaceName = "release::Interface";  // published null: only the name is cleared
  com::ReleaseService(record);
  EXPECT_EQ(record.interfaceName, nullptr);
  EXPECT_EQ(g_Destroyed, 1);
}

TEST(ClassManager, PublishedServicesAreFoundThroughThePublishedManager) {
  com::ClassRecord record = MakeRecord("publish::Plain");
  EXPECT_EQ(com::FindService("publish::Interface"), nullptr);  // no manager published
  com::ClassManager manager(&record);
  // The manager's class record is a static shared by the whole program, so its two words are kept
  // here and written back at the end, before the local manager goes away.
  com::Interface* previous = com::ClassManager::s_ClassRecord.singleton;
  const char* previousName = com::ClassManager::s_ClassRecord.interfaceName;
  com::PublishObject(com::ClassManager::s_ClassRecord, &manager, "com::ClassManagerInterface");
  EXPECT_EQ(com::GetClassManager(), &manager);
  // The manager can be reached now, but the record it indexes has no object yet, so the answer is
  // still null.
  EXPECT_EQ(com::FindService("publish::Interface"), nullptr);
  com::Interface* object = com::PublishService(record, "publish::Interface");
  ASSERT_NE(object, nullptr);
  // The record was indexed before it was published; the lookup sees the words as they are now,
  // without registering the record again.
  EXPECT_EQ(com::FindService("publish::Interface"), object);
  g_Destroyed = 0;
  com::ReleaseService(record);
  EXPECT_EQ(g_Destroyed, 1);
  EXPECT_EQ(com::FindService("publish::Interface"), nullptr);
  com::ClassManager::s_ClassRecord.Register(previous, previousName);
}
