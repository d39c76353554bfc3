// The device tests run inside a started library: the device manager, the disk
// device and its aliases exist as in the program. The "host:" alias gets a root
// of its own; the others keep the working folder.
#include <gtest/gtest.h>

#include "keel/core/config.h"
#include "keel/core/initializer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Keel::SetConfig<const char*>(&Keel::ConfigBlock::HostRootPath, "/host/root");
  KeelStartUp();
  const int result = RUN_ALL_TESTS();
  KeelShutdown();
  Keel::ResetConfig();
  return result;
}
