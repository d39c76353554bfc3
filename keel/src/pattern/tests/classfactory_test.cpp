/*
 * Tests the process-wide class factory: the answers to registrations made before start-up,
 * creation and its notifications, and names whose keys collide. The early answers come from
 * early.cpp, which the test main runs before KeelStartUp. The tests share one factory, so they
 * unregister the classes and remove the sinks they add.
 */
#include "keel/pattern/classfactory.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "../../core/tests/capture.h"
#include "early.h"
#include "keel/math/hash.h"

using namespace Keel;

namespace {

// RegisterClass answers this value for a duplicate name. It is compared as an address and must not
// be read as text.
const char* const kAllOnes = reinterpret_cast<const char*>(~uptr(0));

struct Seen {
  u32 event;
  std::string name;
  uptr second;
};
std::vector<Seen> g_Seen;

// The event decides which struct the data points to: RegisteredData for a registration,
// CreatedData for both creation events. The second field then holds the address of the function or
// of the object, so one record type serves all three events.
s32 Listen(u32 event, uptr data, uptr) {
  if (event == ClassFactory::EVENT_REGISTERED) {
    const auto* d = reinterpret_cast<const ClassFactory::RegisteredData*>(data);
    g_Seen.push_back({event, d->className, reinterpret_cast<uptr>(d->function)});
  } else {
    const auto* d = reinterpret_cast<const ClassFactory::CreatedData*>(data);
    g_Seen.push_back({event, d->className, reinterpret_cast<uptr>(d->object)});
  }
  return 0;
}

void* MakeNothing(uptr) { return nullptr; }

TEST(ClassFactory, EarlyRegistrationsWaitForStartUp) {
  const auto& early = KeelTest::GetEarlyResults();
  EXPECT_EQ(early.first, KeelTest::kEarlyName);
  EXPECT_EQ(early.duplicate, kAllOnes);
  // The early name plus 31 fillers make 32 entries, since the duplicate takes no place. Filler31
  // would be the 33rd and gets a null answer.
  ASSERT_EQ(early.filling.size(), 31u);
  for (const char* answer : early.filling) EXPECT_NE(answer, nullptr);
  EXPECT_EQ(early.overflow, nullptr);

  ClassFactory* factory = KEEL_GOBJ(ClassFactory);
  EXPECT_TRUE(factory->IsRegistered(KeelTest::kEarlyName));
  EXPECT_TRUE(factory->IsRegistered("Filler30"));
  EXPECT_FALSE(factory->IsRegistered("Filler31"));
}

TEST(ClassFactory, CreatesAndAnnounces) {
  ClassFactory* factory = KEEL_GOBJ(ClassFactory);
  g_Seen.clear();
  factory->GetNotifier().AddSink(ClassFactory::EVENT_CREATED, &Listen);
  factory->GetNotifier().AddSink(ClassFactory::EVENT_CREATED_WITH_ARGUMENT, &Listen);
  factory->GetNotifier().AddSink(ClassFactory::EVENT_REGISTERED, &Listen);

  // The creation count is shared by the process, so only its difference is checked.
  const int before = KeelTest::CreationCount();
  void* object = factory->Create(KeelTest::kEarlyName);
  ASSERT_NE(object, nullptr);
  int argument = 0;
  EXPECT_EQ(factory->CreateWithArgument(KeelTest::kEarlyName, &argument), &argument);
  EXPECT_EQ(factory->CreateWithArgument(KeelTest::kEarlyName, nullptr), nullptr);
  EXPECT_EQ(KeelTest::CreationCount(), before + 2);  // the null argument never reached it
  EXPECT_EQ(factory->Create("Unknown"), nullptr);
  EXPECT_EQ(factory->Create(nullptr), nullptr);

  EXPECT_TRUE(factory->Register(&MakeNothing, "Late"));
  // A refused duplicate announces nothing, and neither do the failed creations above. That is why
  // just four events are expected at the end.
  EXPECT_FALSE(factory->Register(&MakeNothing, "Late"));
  // This compares the text of the name; the next line compares the pointer itself with the
  // all-ones value.
  EXPECT_EQ(ClassFactory::RegisterClass(&MakeNothing, "Later"), std::string("Later"));
  EXPECT_EQ(ClassFactory::RegisterClass(&MakeNothing, "Later"), kAllOnes);

  ASSERT_EQ(g_Seen.size(), 4u);
  EXPECT_EQ(g_Seen[0].event, 0u);
  EXPECT_EQ(g_Seen[0].name, KeelTest::kEarlyName);
  EXPECT_EQ(g_Seen[0].second, reinterpret_cast<uptr>(object));
  EXPECT_EQ(g_Seen[1].event, 1u);
  EXPECT_EQ(g_Seen[1].second, reinterpret_cast<uptr>(&argument));
  EXPECT_EQ(g_Seen[2].event, 2u);
  EXPECT_EQ(g_Seen[2].name, "Late");
  EXPECT_EQ(g_Seen[2].second, reinterpret_cast<uptr>(&MakeNothing));
  EXPECT_EQ(g_Seen[3].name, "Later");
  // The factory outlives this test, so a sink left behind would go on filling g_Seen from later
  // registrations.
  factory->GetNotifier().RemoveSink(ClassFactory::EVENT_CREATED, &Listen);
  factory->GetNotifier().RemoveSink(ClassFactory::EVENT_CREATED_WITH_ARGUMENT, &Listen);
  factory->GetNotifier().RemoveSink(ClassFactory::EVENT_REGISTERED, &Listen);

  factory->Unregister("Late");
  EXPECT_FALSE(factory->IsRegistered("Late"));
  factory->Unregister("Later");
  factory->Unregister(kAllOnes);
  KeelTest::AssertCapture capture;
  factory->Unregister(nullptr);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "className != 0");
}

TEST(ClassFactory, NamesWithTheSameKeyAreOneClass) {
  // Find two different names whose lookup2 keys collide.
  std::unordered_map<u32, std::string> seen;
  std::string a, b;
  // Keys have 32 bits, so with evenly spread keys a first collision is likely after roughly 80,000
  // names, far below the limit of two million.
  for (u32 i = 0; i < 2000000 && a.empty(); ++i) {
    std::string name = "n" + std::to_string(i);
    const u32 key = HashLookup2(name.data(), static_cast<u32>(name.size()));
    // emplace leaves an existing entry alone, so on a collision it still points to the earlier
    // name.
    auto [it, inserted] = seen.emplace(key, name);
    if (!inserted) {
      a = it->second;
      b = name;
    }
  }
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b);
  // Confirms that the factory derives its key in a way that makes these two names collide too.
  ASSERT_EQ(ClassFactory::ClassKey(a.c_str()), ClassFactory::ClassKey(b.c_str()));

  ClassFactory* factory = KEEL_GOBJ(ClassFactory);
  // Static storage keeps the registered name pointers valid after the test returns.
  static std::string keptA, keptB;
  keptA = a;
  keptB = b;
  EXPECT_TRUE(factory->Register(&MakeNothing, keptA.c_str()));
  EXPECT_FALSE(factory->Register(&MakeNothing, keptB.c_str()));
  EXPECT_TRUE(factory->IsRegistered(keptB.c_str()));
  // Removing by the second name drops the entry made under the first, because only the key
  // identifies a class.
  factory->Unregister(keptB.c_str());
  EXPECT_FALSE(factory->IsRegistered(keptA.c_str()));
}

}  // namespace
