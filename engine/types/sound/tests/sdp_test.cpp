/*
 * Checks loading, state changes and duplication of the sound-prefetch modifier on files packed in
 * memory. The fixture installs a fake file source and a recording loading service, which
 * LoadSdpObject reaches through the global interfaces, and takes them away again after each test.
 * Step is called with plain distances, so the state changes need neither an anchor position nor a
 * game object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/types/sound/soundprefetch.h"
#include "engine/world/enginetypetable.h"
#include "keel/memory/ref32.h"
#include "tools/pack/soundconfigwriter.h"

namespace {

constexpr u32 kSdpFileKey = 0x00510201;
constexpr u32 kBankKey = 0x00510202;

// Records each requested key and answers with a null reference, so no bank is ever delivered and
// m_bank stays 0.
class SdpLoader : public UseCountingPreloader<> {
 public:
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requested.push_back(key);
    if (output) *output = 0;
    return 0;
  }
  std::vector<u32> requested;
};

class SdpTest : public testing::Test {
 protected:
  void SetUp() override {
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
  }
  void TearDown() override {
    // The modifiers go first, while the interfaces and the type table are still in place.
    for (SdpModifier* m : modifiers) delete m;
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  SdpModifier* Load(const pack::SdpFileDesc& desc, size_t cut = 0) {
    std::vector<u8> bytes = pack::WriteSdpFile(desc);
    // The cut must not exceed the file's size, as the unsigned subtraction would wrap round. The
    // far distance is read last, so a cut of 2 leaves that value incomplete.
    bytes.resize(bytes.size() - cut);
    files.files[kSdpFileKey] = bytes;
    loa::RequestSlot slot = {kSdpFileKey, 0, nullptr, &LoadSdpObject};
    auto* sdp = static_cast<SdpModifier*>(LoadSdpObject(&slot));
    if (sdp) modifiers.push_back(sdp);
    return sdp;
  }
  static pack::SdpFileDesc Desc(f32 nearDistance, f32 farDistance) {
    pack::SdpFileDesc desc;
    desc.bankKey = kBankKey;
    // Mode 1 with value 100 stands for listener 100, as the first test checks.
    desc.anchorMode = 1;
    desc.anchor = 100;
    desc.nearDistance = nearDistance;
    desc.farDistance = farDistance;
    return desc;
  }

  FakeBigFiles files;
  SdpLoader loader;
  std::vector<SdpModifier*> modifiers;
};

TEST_F(SdpTest, TheLoaderSwapsReversedDistancesReadsBothAnchorFormsAndRequestsTheBank) {
  // Stored in reverse, 30 before 10, and in the big-endian form, so one load covers both the swap
  // and the byte order.
  pack::SdpFileDesc desc = Desc(30.0f, 10.0f);
  desc.bigEndian = true;
  SdpModifier* sdp = Load(desc);
  ASSERT_NE(nullptr, sdp);
  EXPECT_FLOAT_EQ(10.0f, sdp->m_near);
  EXPECT_FLOAT_EQ(30.0f, sdp->m_far);
  EXPECT_EQ(SdpModifier::kModeNearAndFar, sdp->m_mode) << "loaded as re-initialised";
  EXPECT_EQ(SoundAnchor::kModeListener, sdp->m_anchor.mode);
  EXPECT_EQ(100, sdp->m_anchor.listenerId);
  ASSERT_EQ(1u, loader.requested.size());
  EXPECT_EQ(kBankKey, loader.requested[0]);

  // The near distance is larger than the far one here too, but a far distance of 0 is unset and
  // must not be swapped.
  pack::SdpFileDesc legacy = Desc(15.0f, 0.0f);
  legacy.version = 0;
  legacy.anchor = 0x00200001;  // not a listener id: an object key
  SdpModifier* old = Load(legacy);
  ASSERT_NE(nullptr, old);
  EXPECT_EQ(SoundAnchor::kModeKey, old->m_anchor.mode);
  EXPECT_EQ(0x00200001u, old->m_anchor.key);
  EXPECT_FLOAT_EQ(15.0f, old->m_near);
  EXPECT_FLOAT_EQ(0.0f, old->m_far);

  // A file cut short requests nothing and gives no modifier.
  loader.requested.clear();
  EXPECT_EQ(nullptr, Load(Desc(5.0f, 8.0f), 2));
  EXPECT_TRUE(loader.requested.empty());
}

TEST_F(SdpTest, EachModePrefetchesAndReleasesByTheAnchorsDistance) {
  struct Move {
    f32 distance;
    u32 prefetched;
  };
  struct Case {
    f32 nearDistance, farDistance;
    u32 mode;
    std::vector<Move> moves;
    u32 prefetches, releases;
  };
  const Case cases[] = {
      // Near 10 and far 30 (stored swapped): prefetch below 10, release beyond 30, nothing between.
      {10.0f, 30.0f, SdpModifier::kModeNearAndFar, {{20, 0}, {5, 1}, {20, 1}, {29, 1}, {35, 0}, {20, 0}, {9, 1}}, 2, 1},
      // Near only: prefetches once and never releases.
      {15.0f, 0.0f, SdpModifier::kModeNear, {{20, 0}, {14, 1}, {1000, 1}, {3, 1}}, 1, 0},
      // Far only: starts as prefetched, releases beyond the far distance, once.
      {0.0f, 25.0f, SdpModifier::kModeFar, {{5, 1}, {30, 0}, {5, 0}, {40, 0}}, 0, 1},
      {0.0f, 0.0f, SdpModifier::kModeInactive, {{0, 0}, {100, 0}}, 0, 0},
  };
  // No bank is set, so Step only moves the flag and the counters. In the first case 5 prefetches,
  // 35 releases and 9 prefetches again, which gives 2 and 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SdpModifier sdp;
    sdp.m_near = c.nearDistance;
    sdp.m_far = c.farDistance;
    // The distances were written straight into the fields, so the mode has to be derived before
    // the first Step.
    sdp.Reinit();
    EXPECT_EQ(c.mode, sdp.m_mode);
    for (const Move& move : c.moves) {
      sdp.Step(move.distance);
      EXPECT_EQ(move.prefetched, sdp.m_prefetched) << move.distance;
    }
    EXPECT_EQ(c.prefetches, sdp.m_prefetches);
    EXPECT_EQ(c.releases, sdp.m_releases);
  }
}

TEST_F(SdpTest, ADuplicateOfAnSdpWithoutABankKeepsTheDefaults) {
  // The near distance and the listener are set but m_bank is 0, and Duplicate returns before it
  // copies either. The copy therefore shows a near distance of 0 and the mode of a fresh anchor.
  SdpModifier source;
  source.m_near = 4.0f;
  source.m_anchor.SetListener(101);
  auto* copy = static_cast<SdpModifier*>(source.Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(nullptr, copy);
  modifiers.push_back(copy);
  EXPECT_FLOAT_EQ(0.0f, copy->m_near);
  EXPECT_EQ(SoundAnchor::kModeKey, copy->m_anchor.mode);
}

}  // namespace
