// Feeds arbitrary bytes to the grid loader as the ".gri" file of one key; the data file's
// header says its byte order. A loaded grid decodes every window block (Reinit), moves its
// window to the far corner and back (encoding the blocks that stay), runs a short route
// search and a wide-radius test, and is destroyed again. The library's array writers
// (GRID_GetCapaGroup, GRID_TagDyn) also run as a script calls them, through their stack
// adapters, into arrays of 0 to 4 elements followed by guard words (lengths and counts drawn
// from the input): an answer or a write past the array aborts. With QEX_FUZZ_SEEDS=<folder>
// set, files written by the pack tool (both byte orders) go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/types/grid/gridlibrary.h"
#include "engine/types/grid/gridmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kGridFuzzKey = 0x00300190;

FakeBigFiles g_GridFiles;
NullPreloader g_GridService;

void SetUpGridOnce() {
  ScriptRegistry::Create();
  ScriptStack::Allocate();
  ScriptVm::BeginInstance(nullptr, nullptr);
  RegisterGridLibrary();
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_GridFiles);
  loa::SetInterface(&g_GridService);
}

std::vector<uint8_t> PackedGrid(bool big) {
  auto halves = [&](u32 a, u32 b) { return "word " + std::to_string(big ? (a << 16 | b) : (b << 16 | a)) + "\n"; };
  std::string d = "modifier\ntag GRI\ntype 44\nversion 0\n";
  if (big) d += "bigendian\n";
  d += "float 0\nfloat 0\nfloat 0\nfloat 0\nfloat 0\nfloat 1\n";
  // 2 x 1 blocks of 4 x 3 cells, a one-block window; block 0 empty, block 1 two runs.
  d += halves(2, 1) + halves(1, 1) + halves(0, 0) + "byte 4\nbyte 3\n";
  d += "word 0xFFFFFFFF\nword 0\nword 10\n";
  for (u32 b : {10u, 0u, 0u, 0u, 0x80u, 5u, 0x87u, 0xC7u, 0x00u, 0u}) d += "byte " + std::to_string(b) + "\n";
  std::vector<pack::PackFile> out;
  std::string error;
  if (!pack::CompileWorldSource(d, "0x00300190_g.wtx", kGridFuzzKey, out, &error) || out.empty()) return {};
  return out[0].data;
}

}  // namespace

constexpr u32 kMostElements = 4, kGuards = 4;

// Calls GRID_ function number on grid through its stack adapter, the arguments pushed by push
// with the array argument (of length elements of T) among them; aborts when the answer passes
// most or a guard word after the array changed.
template <class T, class Push>
void ScriptedArrayCall(u32 number, GridModifier* grid, u32 length, s64 most, Push push) {
  constexpr u8 kGuard = 0x5A;
  T buffer[kMostElements + kGuards];
  std::memset(buffer, kGuard, sizeof buffer);
  ScriptStack::Reset();
  push([&] {
    ScriptStack::PushAddress(buffer, sizeof(T));
    ScriptStack::SetExtent(0, length * u32(sizeof(T)));
  });
  ScriptVm::Context()->meInstance = grid;
  ScriptVm::SetTargetInstance(grid);
  u64 units[2] = {ScriptRegistry::IndexOf(ScriptRegistry::MakeId(number, GridModifier::kType)), 0};
  if (!ScriptVm::Evaluate(reinterpret_cast<u8*>(units))) std::abort();
  const s32 answer = ScriptStack::PopInt();
  if (answer < 0 || answer > most) std::abort();
  const auto* bytes = reinterpret_cast<const u8*>(buffer);
  for (size_t i = length * sizeof(T); i < sizeof buffer; ++i)
    if (bytes[i] != kGuard) std::abort();
  ScriptVm::Context()->meInstance = nullptr;
  ScriptVm::SetTargetInstance(nullptr);
  ScriptVm::ClearFault();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpGridOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) modfuzz::WriteSeeds(folder, {PackedGrid(false), PackedGrid(true)});
    return true;
  }();
  (void)seeded;
  g_GridFiles.files[kGridFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kGridFuzzKey, 0, nullptr, &LoadGridObject};
  auto* grid = static_cast<GridModifier*>(LoadGridObject(&slot));
  if (!grid) return 0;
  grid->Reinit();
  grid->CenterWindow(s32(grid->GridWidth()), s32(grid->GridHeight()));
  grid->CenterWindow(0, 0);
  GridModifier::ResetCapacityFilters();
  mth::Vector3 points[8];
  const mth::Vector3 start = grid->CellCentre(0, 0);
  const mth::Vector3 goal = grid->CellCentre(s32(grid->WindowWidth()) - 1, s32(grid->WindowHeight()) - 1);
  (void)GridModifier::ShortWay(nullptr, grid, grid, start, goal, points, 0, 0.0f, 64.0f, 64, 8, 0.0f, 1);
  (void)grid->IsPassable(3.0f, 0, 0);
  const uint8_t draw = size ? data[size / 2] : 0;
  const u32 length = draw % (kMostElements + 1);
  const s32 count = draw >> 3;
  // Samples round a cell of the window, at most count and at most the array's length.
  ScriptedArrayCall<s32>(0x292, grid, length, length, [&](auto pushArray) {
    ScriptStack::PushFloat(1.0f + static_cast<f32>(draw & 7));
    ScriptStack::PushVector(start);
    ScriptStack::PushVector(mth::Vector3{});
    pushArray();
    ScriptStack::PushInt(count);
  });
  // The points a circle at a cell's corner reaches, into the array; the answer is a count of
  // cells marked, not of points.
  ScriptedArrayCall<mth::Vector3>(0x295, grid, length, 0x7FFFFFFF, [&](auto pushArray) {
    ScriptStack::PushVector(goal);
    pushArray();
    ScriptStack::PushFloat(0.1f * static_cast<f32>(draw & 15));
    ScriptStack::PushInt(0x12);
  });
  grid->Destroy(1);
  return 0;
}
