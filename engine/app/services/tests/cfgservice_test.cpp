/*
 * Pins the virtual table order of the config interface and checks that the published service works
 * on the same state as the free cfg functions. The first test turns member pointers into slot
 * numbers, so moving a listed virtual, or inserting one before it, fails. The second changes
 * defines and the target through the service, then reads them back both ways before releasing it.
 */
#include "engine/app/services/cfgservice.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/app/config.h"
#include "engine/base/modules/classmanager.h"

namespace {

// The virtual slot a member function pointer names (the Itanium form keeps its vtable offset + 1).
// The destructor takes two entries there where the original layout has one.
template <typename F>
long SlotOf(F f) {
  long word;
  static_assert(sizeof(f) >= sizeof(word));
  std::memcpy(&word, &f, sizeof(word));
  // With 8-byte pointers the first virtual after the destructor's two entries has offset 16, so
  // its word is 17 and (17 - 1) / 8 - 1 gives slot 1. A non-virtual function has no such offset
  // and would give a meaningless number.
  return (word - 1) / static_cast<long>(sizeof(void*)) - 1;
}

TEST(CfgService, SlotsFollowTheScriptOrder) {
  using I = cfg::Interface;
  EXPECT_EQ(1, SlotOf(&I::GetInterfaceVersion));
  EXPECT_EQ(2, SlotOf(&I::GetClassRecord));
  const long slots[] = {
      SlotOf(&I::GetPlatformText), SlotOf(&I::GetPlatformName), SlotOf(&I::GetPlatformNameOfIndex),
      SlotOf(&I::GetPlatformIndex), SlotOf(&I::Reserved7), SlotOf(&I::Reserved8), SlotOf(&I::Reserved9),
      SlotOf(&I::Reserved10), SlotOf(&I::Reserved11), SlotOf(&I::Reserved12), SlotOf(&I::Reserved13),
      SlotOf(&I::Define), SlotOf(&I::Undefine), SlotOf(&I::Load), SlotOf(&I::Free), SlotOf(&I::GetKeyValue),
      SlotOf(&I::GetInt), SlotOf(&I::GetIntList), SlotOf(&I::GetFloat), SlotOf(&I::GetTrimmedString),
      SlotOf(&I::GetString), SlotOf(&I::FreeMacroTable), SlotOf(&I::BuildMacroTable), SlotOf(&I::ExpandMacro),
      SlotOf(&I::CopyString), SlotOf(&I::FirstMacroToken), SlotOf(&I::NextMacroToken), SlotOf(&I::SetTarget),
      SlotOf(&I::GetTarget), SlotOf(&I::TakeTargetFromFile), SlotOf(&I::IsTarget), SlotOf(&I::FirstTargetName),
      SlotOf(&I::NextTargetName), SlotOf(&I::Reserved36), SlotOf(&I::Reserved37)};
  // Slot 0 is the destructor and slots 1 and 2 are checked above, so entry 0 must be slot 3. The
  // index printed on failure is 3 below the expected slot.
  for (long i = 0; i < static_cast<long>(std::size(slots)); ++i) EXPECT_EQ(i + 3, slots[i]) << i;
}

TEST(CfgService, PublishedServiceForwardsToTheModule) {
  cfg::Interface* service = static_cast<cfg::Interface*>(com::PublishService(cfg::Implementation::s_ClassRecord, "cfg::Interface"));
  ASSERT_NE(nullptr, service);
  EXPECT_STREQ("cfg::Implementation", service->GetClassRecord()->className);
  EXPECT_EQ(1u, service->GetInterfaceVersion());
  EXPECT_EQ(nullptr, service->GetPlatformText());
  EXPECT_STREQ("PC", service->GetPlatformName());
  EXPECT_EQ(5, service->GetPlatformIndex("editorX"));
  EXPECT_STREQ("Unknown", service->GetPlatformNameOfIndex(9));
  service->Define("SVC");
  EXPECT_TRUE(cfg::IsDefined("SVC"));
  service->Undefine("SVC");
  EXPECT_FALSE(cfg::IsDefined("SVC"));
  service->SetTarget("PC");
  EXPECT_TRUE(service->IsTarget("PC"));
  EXPECT_STREQ("PC", service->GetTarget());
  // Free drops the target set above, so it does not outlast this test in the module's shared
  // state.
  service->Free(false);
  EXPECT_EQ(nullptr, cfg::GetTarget());
  com::ReleaseService(cfg::Implementation::s_ClassRecord);
}

}  // namespace
