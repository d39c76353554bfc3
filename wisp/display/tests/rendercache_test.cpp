/*
 * Checks how cached render entries are ordered, aged, evicted and released, first with entries
 * that only log what happens to them and then with gradient textures. The list runs from the
 * youngest at the head to the oldest at the tail. An added entry starts locked at age 0, Release
 * lets it grow older, and EvictIdle works from the tail up to the first locked entry, while Clear
 * takes everything.
 */
#include <gtest/gtest.h>

#include <vector>

#include "wisp/display/gradienttexture.h"
#include "wisp/render/rendercache.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// An entry that records its releases and its destruction.
struct Recorded : RenderCacheEntry {
  Recorded(RenderCache* cache, std::vector<int>* log, int id) : RenderCacheEntry(cache, 1), log(log), id(id) {}
  // A release logs the id and a destruction its negative, so 1, -1 reads as released and then
  // destroyed; ids therefore start at 1.
  ~Recorded() override { log->push_back(-id); }
  void ReleaseResource() override { log->push_back(id); }
  std::vector<int>* log;
  int id;
};

class WispRenderCache : public Testing::ToolHooks {
 protected:
  // With deleteOnEvict the cache destroys the entry; without it the entry survives eviction and
  // the test has to delete it.
  Recorded* Make(int id, bool deleteOnEvict = true) {
    auto* entry = new (&m_Context) Recorded(&m_Cache, &m_Log, id);
    entry->deleteOnEvict = deleteOnEvict;
    return entry;
  }
  std::vector<int> Ages() const {
    std::vector<int> ages;
    for (RenderCacheEntry* e = m_Cache.Head(); e; e = e->Next()) ages.push_back(e->Age());
    return ages;
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (RenderCacheEntry* e = m_Cache.Head(); e; e = e->Next()) ids.push_back(static_cast<Recorded*>(e)->id);
    return ids;
  }

  Context m_Context;
  std::vector<int> m_Log;
  // Declared last, so it is destroyed before the log and the context.
  RenderCache m_Cache{&m_Context};
};

TEST_F(WispRenderCache, EntriesAgeInOrderAndTheLockedOnesStay) {
  Recorded* a = Make(1);
  Recorded* b = Make(2);
  EXPECT_EQ(a->Age(), RenderCacheEntry::kNotCached);
  m_Cache.Add(a);
  m_Cache.Add(b);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 1})) << "a new entry goes before equal ages";
  a->Release();
  for (int i = 0; i < 1100; ++i) m_Cache.Age();
  EXPECT_EQ(Ages(), (std::vector<int>{0, 1024})) << "capped; the locked one is not aged";
  EXPECT_EQ(m_Cache.FrameCounter(), 1100u);
  b->Lock();  // already locked: nothing moves
  a->Lock();
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  a->Release();
  a->Release();  // already at 1: nothing moves
  EXPECT_EQ(Ids(), (std::vector<int>{2, 1}));

  // A release puts an entry at age 1, and two Age calls take it to 3. This one is not deleted on
  // eviction.
  Recorded* c = Make(3, false);
  m_Cache.Add(c);
  c->Release();
  m_Cache.Age();
  m_Cache.Age();  // ages 0 (b), 3 (c and a, a first after its release)
  EXPECT_EQ(Ages(), (std::vector<int>{0, 3, 3}));
  Recorded* d = Make(4);
  m_Cache.Add(d);
  m_Cache.Add(Make(5));
  // The list is 5, 4, 2, 3, 1 before this and 5, 2, 4, 3, 1 after: age 1 goes behind every 0 and
  // before the 3s.
  d->Release();  // age 1 into 0, 0, 3, 3 (5 and b locked)
  EXPECT_EQ(Ages(), (std::vector<int>{0, 0, 1, 3, 3}));
  EXPECT_EQ(Ids()[2], 4);
  EXPECT_EQ(Ids()[1], 2) << "after the last 0";

  m_Log.clear();
  m_Cache.EvictIdle();
  EXPECT_EQ(Ages(), (std::vector<int>{0, 0}));
  EXPECT_EQ(m_Log, (std::vector<int>{1, -1, 3, 4, -4})) << "tail first; c released but kept";
  EXPECT_EQ(c->Age(), RenderCacheEntry::kNotCached);
  EXPECT_EQ(c->Stamp(), 0u);
  m_Log.clear();
  m_Cache.EvictIdle();
  EXPECT_TRUE(m_Log.empty()) << "a locked tail stops it";
  m_Cache.Clear();
  EXPECT_EQ(m_Cache.Head(), nullptr);
  EXPECT_EQ(m_Log, (std::vector<int>{2, -2, 5, -5})) << "locked entries go too";
  EXPECT_EQ(m_Cache.FrameCounter(), 0u);
  m_Cache.Add(c);  // an evicted entry may come back
  EXPECT_EQ(Ids(), std::vector<int>{3});
  delete c;  // still linked: unlinked first
  EXPECT_EQ(m_Cache.Head(), nullptr);
  EXPECT_EQ(m_Cache.Tail(), nullptr);
}

TEST_F(WispRenderCache, GradientEntriesDescribeTheirFillAndLeaveTheirList) {
  GradientStop stops[20];
  // Ratio and first colour byte both follow the index, so the last kept stop shows where the list
  // was cut: of 20 stops 16 stay, and the last ratio is 15 x 10 = 150.
  for (u8 i = 0; i < 20; ++i) stops[i] = {static_cast<u8>(i * 10), {i, 1, 2, 3}};
  const struct {
    u8 type;
    u32 count;
    u8 kind, kept;
  } kCases[] = {{0x10, 2, 0, 2}, {0x12, 16, 1, 16}, {0x13, 3, 2, 3}, {0x40, 1, 3, 1}, {0x10, 20, 0, 16}};
  GradientCache gradients;
  for (const auto& c : kCases) {
    const GradientFillStyle style{c.type, c.count, stops};
    auto* entry = new (&m_Context) GradientTexture(&gradients, &m_Cache, nullptr, &style);
    EXPECT_EQ(entry->CacheClass(), 2);
    GradientDescription description;
    entry->Describe(description);
    EXPECT_EQ(description.kind, c.kind);
    EXPECT_EQ(description.stopCount, c.kept);
    EXPECT_EQ(description.ratios[c.kept - 1], (c.kept - 1) * 10);
    EXPECT_EQ(description.colors[c.kept - 1][0], c.kept - 1);
    EXPECT_TRUE(entry->Create());
    EXPECT_EQ(entry->Texture(), nullptr) << "the host gives no texture";
    EXPECT_EQ(gradients.head, entry);
    entry->deleteOnEvict = 1;
    m_Cache.Add(entry);
  }
  // Not added to the cache, so it is deleted by hand.
  auto* none = new (&m_Context) GradientTexture(&gradients, &m_Cache, nullptr, nullptr);
  EXPECT_EQ(none->StopCount(), 0);
  delete none;
  m_Cache.EvictIdle();
  EXPECT_NE(gradients.head, nullptr) << "locked entries stay";
  // The entries are linked into the local gradient list, so they must be released while it still
  // exists.
  m_Cache.Clear();
  EXPECT_EQ(gradients.head, nullptr) << "each release unlinked its entry";
}

}  // namespace
}  // namespace Wisp
