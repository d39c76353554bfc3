// Feeds arbitrary bytes to the network loader as the ".net" file of one key, with an owner
// object in place; the data file's header says its byte order. A loaded network resolves its
// node keys (four keys name objects), builds its partition, answers the
// point query, the link walks and both route searches through the NET_ library, is
// duplicated and destroyed again. Both route searches also run as a script calls them, through
// their stack adapters, into route arrays of 0 to 8 elements (lengths and capacities drawn from
// the input) followed by guard words: a search that answers more than the array holds or
// writes past it aborts. With QEX_FUZZ_SEEDS=<folder> set, files written by the pack tool (each
// data version, both byte orders) go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/types/net/netlibrary.h"
#include "engine/types/net/netmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kNetFuzzKey = 0x00300180;

// Keys 0x00200001 to 0x00200004 name four objects a unit apart; other keys name nothing.
class NetObjects : public NullPreloader {
 public:
  void* ObjectOf(u32 key) override { return key - 0x00200001u < 4 ? objects[key - 0x00200001u] : nullptr; }
  GameObject* objects[4] = {};
};

FakeBigFiles g_NetFiles;
NetObjects g_NetObjects;
GameObject* g_NetOwner = nullptr;

void SetUpNetOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_NetFiles);
  loa::SetInterface(&g_NetObjects);
  ScriptRegistry::Create();
  ScriptStack::Allocate();
  ScriptVm::BeginInstance(nullptr, nullptr);
  RegisterNetLibrary();
  g_NetOwner = new GameObject;
  g_NetOwner->ReallocTransforms(nullptr);
  for (u32 i = 0; i < 4; ++i) {
    g_NetObjects.objects[i] = new GameObject;
    g_NetObjects.objects[i]->ReallocTransforms(nullptr);
    g_NetObjects.objects[i]->SetGlobalPosition({static_cast<f32>(i), 0, 0}, true, true);
  }
}

// A route search through its stack adapter (function number 0x78 or 0x79) into an array of
// length elements, as a script's variables give it; aborts when the answer or the writes pass
// the array.
void ScriptedRoute(u32 number, NetworkModifier* net, u32 length, s32 capacity, s32 start, s32 goal) {
  constexpr u32 kMost = 8, kGuards = 4;
  constexpr s32 kGuard = 0x5A5A5A5A;
  s32 buffer[kMost + kGuards];
  for (s32& v : buffer) v = kGuard;
  ScriptStack::Reset();
  ScriptStack::PushAddress(buffer, sizeof(s32));
  ScriptStack::SetExtent(0, length * u32(sizeof(s32)));
  for (s32 v : {capacity, start, goal}) ScriptStack::PushInt(v);
  ScriptVm::Context()->meInstance = net;
  ScriptVm::SetTargetInstance(net);
  u64 units[2] = {ScriptRegistry::IndexOf(ScriptRegistry::MakeId(number, NetworkModifier::kType)), 0};
  if (!ScriptVm::Evaluate(reinterpret_cast<u8*>(units))) std::abort();
  const s32 written = ScriptStack::PopInt();
  if (written < 0 || static_cast<u32>(written) > length) std::abort();
  for (u32 i = length; i < kMost + kGuards; ++i)
    if (buffer[i] != kGuard) std::abort();
  ScriptVm::Context()->meInstance = nullptr;
  ScriptVm::SetTargetInstance(nullptr);
  ScriptVm::ClearFault();
}

std::vector<uint8_t> PackedNet(u32 version, const std::string& order) {
  std::string description = "modifier\ntag NET\ntype 5\nversion " + std::to_string(version) + "\n" + order;
  // Three nodes: 0 -> 1 -> 2 and 2 -> 0, merge id 7.
  description += "word 3\n";
  description += "word 0x00200001\nword 1\nword 1\nword 0x3\n";
  description += "word 0x00200002\nword 1\nword 2\nword 0\n";
  description += "word 0x00200003\nword 1\nword 0\nword 0x10\n";
  description += "word 7\nword 0\n";
  if (version >= 1) description += "word 0x5\n";
  if (version >= 2) description += "word 0\n";
  std::vector<pack::PackFile> out;
  std::string error;
  if (!pack::CompileWorldSource(description, "0x00300180_n.wtx", kNetFuzzKey, out, &error) || out.empty()) return {};
  return out[0].data;
}

void WriteNetSeeds(const std::string& folder) {
  modfuzz::WriteSeeds(folder, {PackedNet(0, ""), PackedNet(1, "bigendian\n"), PackedNet(2, ""),
                               PackedNet(2, "bigendian\n")});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpNetOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteNetSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_NetFiles.files[kNetFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kNetFuzzKey, Keel::ToRef32(g_NetOwner), nullptr, &LoadNetObject};
  auto* net = static_cast<NetworkModifier*>(LoadNetObject(&slot));
  if (!net) return 0;
  net->PostLoadResolve();
  net->Reinit();
  const s64 count = NET_GetNodeCount(net);
  const mth::Vector3 origin = {};
  (void)NET_NodeByBoxPos(net, &origin);
  (void)NET_NearestNodeOfPos(net, &origin);
  s32 route[8] = {};
  for (s64 node = 0; node < count && node < 4; ++node) {
    (void)NET_NextRank(net, node, 0);
    (void)NET_NextSight(net, node, &origin);
    (void)NET_ShortPath(net, route, 8, node, count - 1);
    (void)NET_ShortPathDijkstra(net, route, 8, count - 1, node);
    const uint8_t draw = size ? data[(static_cast<size_t>(node) * 7) % size] : 0;
    ScriptedRoute(0x78, net, draw % 9u, draw >> 4, static_cast<s32>(node), static_cast<s32>(count - 1));
    ScriptedRoute(0x79, net, (draw >> 2) % 9u, 100, static_cast<s32>(count - 1), static_cast<s32>(node));
  }
  if (Modifier* copy = net->Duplicate(g_NetOwner, 0, nullptr)) copy->Destroy(1);
  net->Destroy(1);
  return 0;
}
