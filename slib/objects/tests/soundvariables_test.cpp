/*
 * Checks how sound variables store values per owner or shared, fall back to defaults, and restart
 * followers on a change. The fixture builds a small variables file in memory with the pack writer,
 * reads it back and hands it to SoundVariables. SetValue compares the old and new effective value
 * and calls followers of the same owner, which may unfollow during that call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/data/containerdata.h"
#include "slib/objects/soundvariables.h"
#include "tools/pack/containerwriter.h"

namespace {

using SLib::SoundVariables;

// A variables file read from the writer's bytes.
void ReadVariables(SLib::SoundVariablesData& data, const pack::SoundVariablesFileDesc& desc) {
  std::vector<u8> file = pack::WriteSoundVariablesFile(desc);
  // Read takes the header as a separate argument, so the stream starts just past it.
  MemoryStream stream(file.data() + DataFileHeader::kSize, static_cast<u32>(file.size() - DataFileHeader::kSize));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ASSERT_EQ(1u, data.Read(reader, header));
}

// A switch container's stand-in: counts its restarts, may stop following while it restarts.
class Follower final : public SLib::VariableFollower {
 public:
  explicit Follower(const void* o) : owner(o) {}
  void* FollowedOwner() const override { return const_cast<void*>(owner); }
  void OnVariableChanged() override {
    ++restarts;
    // Runs while SetValue is still notifying followers, so variables must be set before the flag
    // is used.
    if (unfollowOnRestart) variables->Unfollow(this, 1);
  }
  const void* owner;
  u32 restarts = 0;
  bool unfollowOnRestart = false;
  SoundVariables* variables = nullptr;
};

class Variables : public testing::Test {
 protected:
  void SetUp() override {
    pack::SoundVariablesFileDesc desc;
    // The first value in each list is the default: 4 for variable 1 and 0 for variable 2.
    desc.variables = {{3, 1, 0, {4, 2, 9}}, {3, 2, 1, {0, 2}}};  // 1 per owner, 2 shared
    ReadVariables(file, desc);
    variables.SetData(&file);
  }
  SLib::SoundVariablesData file;
  SoundVariables variables;
  // Only the addresses matter; they serve as two distinct owners.
  int a = 0, b = 0;
};

TEST_F(Variables, PerOwnerAndSharedValues) {
  EXPECT_EQ(1u, variables.IsValid(1));
  EXPECT_EQ(0u, variables.IsValid(3));
  variables.SetValue(&a, 1, 2);
  EXPECT_EQ(2, variables.GetValue(&a, 1));
  EXPECT_EQ(4, variables.GetValue(&b, 1)) << "another owner reads the default";
  variables.SetValue(&a, 2, 2);
  EXPECT_EQ(2, variables.GetValue(&b, 2)) << "a shared value";
  variables.SetValue(&a, 1, 77);
  EXPECT_EQ(4, variables.GetValue(&a, 1)) << "a value outside the list sets the default";
  variables.SetValue(&a, 3, 1);
  EXPECT_EQ(0, variables.GetValue(&a, 3)) << "an unknown id";

  SLib::SoundVariablesData other;
  pack::SoundVariablesFileDesc desc;
  desc.variables = {{3, 1, 0, {9, 4}}};
  ReadVariables(other, desc);
  variables.SetData(&other);
  EXPECT_EQ(0u, variables.BindingCount());
  EXPECT_EQ(9, variables.GetValue(&a, 1)) << "another file forgets every value";
  // other is a local and variables belongs to the fixture, so the link is dropped before other is
  // destroyed.
  variables.SetData(nullptr);
  EXPECT_EQ(0, variables.GetValue(&a, 1));
}

TEST_F(Variables, FollowersRestartOnlyWhenTheValueChanges) {
  Follower first(&a), second(&a), elsewhere(&b);
  variables.Follow(&first, 1);
  variables.Follow(&first, 1);
  variables.Follow(&second, 1);
  variables.Follow(&elsewhere, 1);
  variables.SetValue(&a, 1, 4);  // the default it already has
  EXPECT_EQ(0u, first.restarts);
  variables.SetValue(&a, 1, 9);
  EXPECT_EQ(1u, first.restarts) << "followed twice, restarted once";
  EXPECT_EQ(1u, second.restarts);
  EXPECT_EQ(0u, elsewhere.restarts);
  // 200 is not in the list, so the value goes from 9 to the default 4.
  variables.SetValue(&a, 1, 200);  // back to the default: a change
  EXPECT_EQ(2u, first.restarts);

  // A follower that stops following while it restarts does not make the next one be skipped.
  first.unfollowOnRestart = true;
  first.variables = &variables;
  // first unfollows inside its own restart. That single Unfollow ends both of its Follow calls, so
  // its count stays at 3 on the next change.
  variables.SetValue(&a, 1, 2);
  EXPECT_EQ(3u, first.restarts);
  EXPECT_EQ(3u, second.restarts);
  variables.SetValue(&a, 1, 9);
  EXPECT_EQ(3u, first.restarts);
  EXPECT_EQ(4u, second.restarts);
  variables.Unfollow(&second, 1);
  variables.SetValue(&a, 1, 2);
  EXPECT_EQ(4u, second.restarts);
  // Owner a held 2 until now; without its binding it reads the default 4 again.
  variables.ClearBindings();
  EXPECT_EQ(4, variables.GetValue(&a, 1));
}

}  // namespace
