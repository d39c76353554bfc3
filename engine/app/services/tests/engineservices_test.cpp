#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/app/services/engineservices.h"
#include "engine/base/big/interface.h"
#include "engine/base/math/vector.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/logic/logictypes.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/worldmanager.h"

namespace {

std::vector<std::string> g_TrellisLog;

struct LoggingGraph : trellis::Graph {
  explicit LoggingGraph(std::string n, int* deaths = nullptr) : name(std::move(n)), destroyed(deaths) {}
  ~LoggingGraph() override {
    if (destroyed) ++*destroyed;
  }
  void ResetFrame() override { g_TrellisLog.push_back("reset " + name); }
  std::string name;
  int* destroyed;
};

struct LoggingUpdater : trellis::Updater {
  explicit LoggingUpdater(std::string n) : name(std::move(n)) {}
  void Update(f32 frameTime) override { g_TrellisLog.push_back("update " + name + " " + std::to_string(frameTime)); }
  std::string name;
};

// A node whose data are its name as a counted string.
struct NamedTestNode : logic::GraphNode {
  const char* GetName() const override { return name[0] ? name : nullptr; }
  bool Read(StreamReader* reader, void* context) override {
    contextSeen = context;
    return reader->ReadString(name, sizeof(name), "name") >= 4;
  }
  char name[16] = {};
  void* contextSeen = nullptr;
};

std::vector<u8> g_NodeKinds;
logic::GraphNode* MakeTestNode(u8 kind, u8 subkind) {
  g_NodeKinds.push_back(kind);
  g_NodeKinds.push_back(subkind);
  return kind == 9 ? nullptr : new NamedTestNode;
}

void PutU32(std::vector<u8>& out, u32 value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void PutNode(std::vector<u8>& out, u8 kind, const char* name, bool bigEndian) {
  out.push_back(kind);
  out.push_back(7);
  PutU32(out, static_cast<u32>(std::strlen(name)), bigEndian);
  out.insert(out.end(), name, name + std::strlen(name));
}

TEST(Trellis, UpdatersAndGraphsKeepTheirOrder) {
  trellis::EngineImplementation trellis;
  EXPECT_EQ(0u, trellis.GetInterfaceVersion());
  LoggingUpdater a("a"), b("b"), c("c");
  trellis.AddUpdater(&a);
  trellis.AddUpdater(&b);
  trellis.AddUpdater(&a);  // a duplicate is ignored
  trellis.AddUpdater(&c);
  EXPECT_EQ(3u, trellis.UpdaterCount());
  trellis.RemoveUpdater(&b);
  trellis.RemoveUpdater(&b);  // not listed: nothing

  int destroyed = 0;
  auto* g1 = new LoggingGraph("g1", &destroyed);
  auto* g2 = new LoggingGraph("g2", &destroyed);
  auto* g3 = new LoggingGraph("g3", &destroyed);
  EXPECT_EQ(g1, trellis.AddGraph(g1));
  EXPECT_EQ(g1, trellis.AddGraph(g1));  // listed already: answered, not appended
  trellis.AddGraph(g2);
  trellis.AddGraph(g3);
  EXPECT_EQ(3u, trellis.GraphCount());
  EXPECT_TRUE(trellis.RemoveGraph(g2));
  EXPECT_FALSE(trellis.RemoveGraph(g2));
  ASSERT_EQ(2u, trellis.GraphCount());
  EXPECT_EQ(g1, trellis.GraphAt(0));
  EXPECT_EQ(g3, trellis.GraphAt(1));
  delete g2;

  g_TrellisLog.clear();
  trellis.Frame(0.5f);
  EXPECT_EQ((std::vector<std::string>{"reset g1", "reset g3", "update a 0.500000", "update c 0.500000"}),
            g_TrellisLog);
  {
    trellis::EngineImplementation owner;
    owner.AddGraph(new LoggingGraph("owned", &destroyed));
    owner.AddNamedNode(new NamedTestNode);
  }
  EXPECT_EQ(2, destroyed);  // g2 by hand, "owned" with its module
  trellis.RemoveGraph(g1);
  trellis.RemoveGraph(g3);
  delete g1;
  delete g3;
}

TEST(Trellis, FindNamedNodeComparesBytesWithNullAsEmpty) {
  trellis::EngineImplementation trellis;
  auto* unnamed = new NamedTestNode;
  auto* upper = new NamedTestNode;
  std::strcpy(upper->name, "Door");
  auto* lower = new NamedTestNode;
  std::strcpy(lower->name, "door");
  trellis.AddNamedNode(upper);
  trellis.AddNamedNode(unnamed);
  trellis.AddNamedNode(lower);
  EXPECT_EQ(upper, trellis.FindNamedNode("Door"));
  EXPECT_EQ(lower, trellis.FindNamedNode("door"));
  EXPECT_EQ(nullptr, trellis.FindNamedNode("DOOR"));
  EXPECT_EQ(unnamed, trellis.FindNamedNode(nullptr));
  EXPECT_EQ(unnamed, trellis.FindNamedNode(""));
}

TEST(Trellis, ReadNamedNodesSwapsTheCountAndSkipsKnownNames) {
  for (bool bigEndian : {false, true}) {
    trellis::EngineImplementation trellis;
    trellis.SetNodeFactory(&MakeTestNode);
    g_NodeKinds.clear();
    std::vector<u8> data;
    PutU32(data, 3, bigEndian);
    PutNode(data, 1, "lamp", bigEndian);
    PutNode(data, 2, "gate", bigEndian);
    PutNode(data, 3, "lamp", bigEndian);  // a second "lamp" is dropped
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    StreamReader reader(&stream, bigEndian);
    int context = 0;
    ASSERT_TRUE(trellis.ReadNamedNodes(reader, &context));
    EXPECT_EQ((std::vector<u8>{1, 7, 2, 7, 3, 7}), g_NodeKinds);
    ASSERT_EQ(2u, trellis.NamedNodeCount());
    auto* lamp = static_cast<NamedTestNode*>(trellis.FindNamedNode("lamp"));
    ASSERT_NE(nullptr, lamp);
    EXPECT_EQ(&context, lamp->contextSeen);
    EXPECT_NE(nullptr, trellis.FindNamedNode("gate"));
    EXPECT_EQ(stream.GetSize(), stream.Tell());
  }
  // A kind without a node type and a stream cut short both stop the read.
  trellis::EngineImplementation trellis;
  trellis.SetNodeFactory(&MakeTestNode);
  std::vector<u8> data;
  PutU32(data, 2, false);
  PutNode(data, 1, "one", false);
  PutNode(data, 9, "none", false);
  MemoryStream stream(data.data(), static_cast<u32>(data.size()));
  StreamReader reader(&stream, false);
  EXPECT_FALSE(trellis.ReadNamedNodes(reader, nullptr));
  EXPECT_EQ(1u, trellis.NamedNodeCount());
  std::vector<u8> cut;
  PutU32(cut, 5, false);
  cut.push_back(1);
  MemoryStream shortStream(cut.data(), static_cast<u32>(cut.size()));
  StreamReader shortReader(&shortStream, false);
  EXPECT_FALSE(trellis.ReadNamedNodes(shortReader, nullptr));
}

TEST(WorldLoading, SlotsReachTheWorldManagersLoads) {
  WorldManager& world = WorldManager::Get();
  loading::wogLoader loader;
  EXPECT_EQ(3u, loader.GetInterfaceVersion());
  world.listFlushRequest = 0;
  loader.RequestListFlush();
  EXPECT_EQ(1u, world.listFlushRequest);

  // An empty key list is refused by the world manager, after the loader's own settings.
  world.restartCount = 99;
  EXPECT_FALSE(loader.Load(nullptr, 0));
  EXPECT_EQ(0u, world.restartCount);
  EXPECT_EQ(0u, world.listFlushRequest);

  const u32 savedState = world.loadState;
  world.loadState = 3;
  EXPECT_EQ(3u, loader.GetLoadState());
  world.loadState = savedState;
  loader.Cancel(false);  // no load runs: nothing happens
  EXPECT_EQ(savedState, loader.GetLoadState());

  world.requestKeys.Clear();
  world.requestKeys.Append(0xA1);
  world.requestKeys.Append(0xB2);
  EXPECT_EQ(2u, loader.GetWorldKeyCount());
  EXPECT_EQ(0xB2u, loader.GetWorldKey(1));
  EXPECT_EQ(big::NullKey, loader.GetWorldKey(2));  // beyond the list: the null key
  EXPECT_EQ(big::NullKey, loader.GetWorldKey(0xFFFFFFFFu));
  world.requestKeys.Free();
}

TEST(WorldQuery, AnswersTheObjectList) {
  WorldManager& world = WorldManager::Get();
  world.ClearObjectLists();
  int a = 0, b = 0;
  world.objects.Append(&a);
  world.objects.Append(&b);
  worldquery::objCounter query;
  EXPECT_EQ(1u, query.GetInterfaceVersion());
  EXPECT_EQ(2u, query.GetObjectCount());
  EXPECT_EQ(&b, query.GetObject(1));
  world.ClearObjectLists();
  EXPECT_EQ(0u, query.GetObjectCount());
}

TEST(GameNetPrivate, EachSlotMovesOneValueOfItsSize) {
  using Op = bool (gamenet::PrivateImplementation::*)(gamenet::Message*, void*);
  const struct {
    Op op;
    u32 size;
  } slots[] = {
      {&gamenet::PrivateImplementation::SerializeVector4, 16}, {&gamenet::PrivateImplementation::SerializeVector3, 12},
      {&gamenet::PrivateImplementation::SerializeFloat, 4},    {&gamenet::PrivateImplementation::SerializeS32, 4},
      {&gamenet::PrivateImplementation::SerializeS16, 2},      {&gamenet::PrivateImplementation::SerializeS8, 1},
      {&gamenet::PrivateImplementation::SerializeU64, 8},      {&gamenet::PrivateImplementation::SerializeU32, 4},
      {&gamenet::PrivateImplementation::SerializeU16, 2},      {&gamenet::PrivateImplementation::SerializeU8, 1},
      {&gamenet::PrivateImplementation::SerializeBool32, 4},   {&gamenet::PrivateImplementation::SerializeBool, 1},
  };
  gamenet::PrivateImplementation net;
  u8 buffer[64];
  std::memset(buffer, 0xEE, sizeof(buffer));
  gamenet::Message write = {buffer, 0, sizeof(buffer), gamenet::kMessageWrite};
  u32 expected = 0;
  for (const auto& slot : slots) {
    u8 value[16];
    for (u32 i = 0; i < 16; ++i) value[i] = static_cast<u8>(slot.size * 16 + i);
    ASSERT_TRUE((net.*slot.op)(&write, value));
    expected += slot.size;
    EXPECT_EQ(expected, write.position) << slot.size;
  }
  EXPECT_EQ(0xEE, buffer[expected]);  // nothing past the last value

  gamenet::Message read = {buffer, 0, sizeof(buffer), 0};
  for (const auto& slot : slots) {
    u8 value[17];
    std::memset(value, 0x11, sizeof(value));
    ASSERT_TRUE((net.*slot.op)(&read, value));
    for (u32 i = 0; i < slot.size; ++i) EXPECT_EQ(static_cast<u8>(slot.size * 16 + i), value[i]);
    EXPECT_EQ(0x11, value[slot.size]);  // exactly the slot's size
  }
  EXPECT_EQ(expected, read.position);

  // A value that does not fit moves nothing.
  gamenet::Message full = {buffer, 60, sizeof(buffer), gamenet::kMessageWrite};
  u8 big[16] = {};
  EXPECT_FALSE(net.SerializeVector4(&full, big));
  EXPECT_EQ(60u, full.position);
  EXPECT_TRUE(net.SerializeU32(&full, big));
  EXPECT_FALSE(net.SerializeU8(&full, big));
}

struct FakeLinker final : snd::LinkerOperations {
  void* Start(u32 entry) override {
    started = entry;
    return entry == 3 ? this : nullptr;
  }
  void Stop() override { ++stops; }
  u32 CurrentCount() const override { return current; }
  u32 NextCount() const override { return next; }
  void SetPosition(const mth::Vector3& p) override { position = p; }
  u32 started = 0, stops = 0, current = 0, next = 0;
  mth::Vector3 position{};
};

struct FakeArea final : snd::AreaOperations {
  s32 AreaGet(u32 channel) override { return 10 + static_cast<s32>(channel); }
  s32 BindGet(u32 channel) override { return 20 + static_cast<s32>(channel); }
  u32 TargetGet(u32, s32* targets) override {
    targets[0] = 5;
    return 1;
  }
  f32 ProgressionGet(u32) override { return 0.25f; }
  void BindApertureSet(u32 channel, u32 bindId, f32 value) override {
    if (channel == 1 && bindId == 4) aperture = value;
  }
  f32 BindApertureGet(u32 channel, u32 bindId) override { return channel == 1 && bindId == 4 ? aperture : 0.0f; }
  s32 FloorAreaBelow(u32, const mth::Vector3& p) override { return static_cast<s32>(p.y); }
  s32 BindAtPoint(u32, const mth::Vector3&, f32 tolerance) override { return static_cast<s32>(tolerance); }
  u32 GetBank(u32 channel) override { return 0xB00 + channel; }
  f32 aperture = 1.0f;
};

struct FakeBanks final : snd::BankListOperations {
  u32 GetBankCount() const override { return 2; }
  void* GetBankAt(u32 index) const override { return const_cast<int*>(&banks[index]); }
  int banks[2] = {};
};

TEST(SoundServices, ForwardToTheSoundObjects) {
  snl::Implementation snl;
  FakeLinker linker;
  EXPECT_EQ(1u, snl.Start(&linker, 3));
  EXPECT_EQ(0u, snl.Start(&linker, 4));
  EXPECT_EQ(0u, snl.Stop(&linker));
  EXPECT_EQ(1u, linker.stops);
  EXPECT_EQ(0u, snl.GetStatus(&linker));
  linker.next = 1;
  EXPECT_EQ(1u, snl.GetStatus(&linker));
  snl.SetPosition(&linker, {1, 2, 3});
  EXPECT_EQ(2.0f, linker.position.y);

  snf::Implementation snf;
  FakeArea area;
  EXPECT_EQ(11, snf.AreaGet(&area, 1));
  EXPECT_EQ(20, snf.BindGet(&area, 0));
  s32 targets[4] = {};
  EXPECT_EQ(1u, snf.TargetGet(&area, 0, targets));
  EXPECT_EQ(5, targets[0]);
  EXPECT_EQ(0.25f, snf.ProgressionGet(&area, 0));
  snf.BindApertureSet(&area, 1, 4, 0.5f);
  EXPECT_EQ(0.5f, area.aperture);
  snf.BindApertureSet(&area, 0, 4, 0.75f);  // no such bind: nothing
  EXPECT_EQ(0.5f, snf.BindApertureGet(&area, 1, 4));
  EXPECT_EQ(0.0f, snf.BindApertureGet(&area, 1, 5));
  EXPECT_EQ(0.0f, snf.BindApertureGet(nullptr, 1, 4));
  EXPECT_EQ(7, snf.FloorAreaBelow(&area, 0, {0, 7, 0}));
  EXPECT_EQ(2, snf.BindAtPoint(&area, 0, {}, 2.0f));
  u32 bank = 0;
  EXPECT_EQ(&bank, snf.GetBank(&bank, &area, 1));
  EXPECT_EQ(0xB01u, bank);
  const f32 frequency = snf.OcclusionFrequencyGet();
  const s32 period = snf.OcclusionUpdatePeriodGet();
  snf.OcclusionFrequencySet(1234.9f);
  EXPECT_EQ(1234.0f, snf.OcclusionFrequencyGet());
  snf.OcclusionFrequencySet(10.0f);
  EXPECT_EQ(50.0f, snf.OcclusionFrequencyGet());
  snf.OcclusionFrequencySet(1e9f);
  EXPECT_EQ(20000.0f, snf.OcclusionFrequencyGet());
  snf.OcclusionUpdatePeriodSet(12);
  EXPECT_EQ(12, snf.OcclusionUpdatePeriodGet());
  snf.OcclusionFrequencySet(frequency);
  snf.OcclusionUpdatePeriodSet(period);

  snk::Implementation snk;
  FakeBanks banks;
  EXPECT_EQ(2u, snk.GetBankCount(&banks));
  EXPECT_EQ(&banks.banks[1], snk.GetBank(&banks, 1));
  EXPECT_EQ(nullptr, snk.GetBank(&banks, 2));
}

}  // namespace
