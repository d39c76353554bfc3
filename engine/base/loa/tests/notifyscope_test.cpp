#include <gtest/gtest.h>

#include <vector>

#include "engine/base/loa/notifyscope.h"
#include "engine/base/loa/tests/nullpreloader.h"

namespace {

// A loading service that only answers its notification callback.
class FakeLoader : public NullPreloader {
 public:
  loa::NotifyCallback GetNotifyCallback() override { return callback; }
  loa::NotifyCallback callback = nullptr;
};

std::vector<s32>& Calls() {
  static std::vector<s32> calls;
  return calls;
}
void Record(s32 v) { Calls().push_back(v); }

TEST(LoadingScope, CallsTheCallbackOnEntryAndExit) {
  FakeLoader loader;
  loa::SetInterface(&loader);
  Calls().clear();
  { loa::NotifyScope scope; }  // no callback: nothing called
  loader.callback = &Record;
  {
    loa::NotifyScope scope;
    EXPECT_EQ(Calls(), std::vector<s32>{0});
  }
  { loa::ReverseNotifyScope scope; }
  EXPECT_EQ(Calls(), (std::vector<s32>{0, 1, 1, 0}));
  Calls().clear();
  loader.callback = nullptr;
  {
    loa::NotifyScope scope;
    loader.callback = &Record;  // registered while open: not called on exit
  }
  EXPECT_TRUE(Calls().empty());
  loa::SetInterface(nullptr);
  { loa::NotifyScope scope; }  // no service
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
