#include <gtest/gtest.h>

#include <thread>

#include "engine/app/appshell.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/app/services/bootsequence.h"
#include "engine/world/worldmanager.h"
#include "platform/win32/winbase.h"

namespace {

void NoSleep(u32) {}
f32 g_Now = 1.0f;
f32 Now() { return g_Now += 1.0f; }

bool OtherThreadTakes(void* mutex) {
  bool taken = false;
  std::thread([&] {
    taken = pwin32::WaitForSingleObject(mutex, 0) == pwin32::WAIT_OBJECT_0;
    if (taken) pwin32::ReleaseMutex(mutex);
  }).join();
  return taken;
}

// The frame takes the boot lock while the logos play and gives it back at its end; the
// first frame that finds them finished deletes the sequence.
TEST(BootFrame, TheFrameHoldsTheBootLockWhileTheLogosPlayAndDeletesThemAtTheEnd) {
  ResetMainLoopState();
  bootEnvironment::SetBootTiming({&Now, &NoSleep, nullptr});
  bootEnvironment::SetBootThreadStarts(false);
  bootEnvironment::Implementation boot;
  bootEnvironment::Implementation::s_ClassRecord.Register(&boot, "bootEnvironment::Interface");
  boot.StartBootSequence();
  ASSERT_NE(nullptr, boot.GetBootSequence());

  WorldManager::Get().RunFrame();
  EXPECT_NE(nullptr, boot.GetBootSequence());
  EXPECT_TRUE(OtherThreadTakes(boot.GetBootMutex()));

  // Nothing loads here: the walk runs to its end at once on the scripted clock.
  boot.GetBootSequence()->Run();
  ASSERT_TRUE(boot.IsBootSequenceFinished());
  WorldManager::Get().RunFrame();
  EXPECT_EQ(nullptr, boot.GetBootSequence());

  bootEnvironment::Implementation::s_ClassRecord.singleton = nullptr;
  bootEnvironment::Implementation::s_ClassRecord.interfaceName = nullptr;
  bootEnvironment::SetBootThreadStarts(true);
  bootEnvironment::SetBootTiming({});
}

}  // namespace
