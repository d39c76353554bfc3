// Feeds arbitrary bytes to the container-list, sound-variables and cluster-definition readers as
// whole files (data-file header, payload and reference table) in both byte orders of the payload.
// Switch lists and cluster definitions look their variable up in a fixed variables file set in an
// engine that is made but never started (no device, no threads), and destroyed at exit; children
// and sounds are requested from a loading service that answers nothing. A list read in random
// mode draws a few children and has its weights changed. With QEX_FUZZ_SEEDS=<folder> set, files
// written by the pack tool's writers go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "fuzz/modifierfile_seeds.h"
#include "slib/core/slibengine.h"
#include "slib/data/clusterdata.h"
#include "slib/data/containerdata.h"
#include "tools/pack/containerwriter.h"

namespace {

NullPreloader g_ListLoading;
SLib::SoundVariablesData* g_Variables = nullptr;

std::vector<u8> VariablesSeed(bool big) {
  pack::SoundVariablesFileDesc file;
  file.bigEndian = big;
  file.variables = {{3, 1, 0, {0, 1, 2}}, {2, 2, 1, {5}}, {0, 3, 0, {}}};
  return pack::WriteSoundVariablesFile(file);
}

u32 ReadFile(SLib::SoundData& data, const uint8_t* bytes, size_t size, bool big) {
  MemoryStream stream(const_cast<uint8_t*>(bytes), static_cast<u32>(size));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  u32 result = 0;
  if (header.Read(reader) == DataFileHeader::kSize) {
    reader.Init(&stream, big);
    result = data.Read(reader, header);
  }
  header.FreeRefTable();
  return result;
}

unsigned Exercise(const uint8_t* data, size_t size, bool big) {
  unsigned sum = 0;
  SLib::ContainerData list;
  if (ReadFile(list, data, size, big)) {
    sum += list.childCount + list.GetSwitchId();
    for (u32 i = 0; i < 6; ++i) sum += static_cast<unsigned>(list.ChooseRandom());
    if (list.childCount) list.SetWeight(list.childCount / 2, 7);
    sum += static_cast<unsigned>(list.ChooseRandom()) + list.Weight(0);
  }
  SLib::ClusterData cluster;
  if (ReadFile(cluster, data, size, big)) {
    sum += cluster.rowCount + cluster.maximum + cluster.VariantCount();
    for (u32 r = 0; r < cluster.rowCount; ++r)
      sum += cluster.EntryCount(r) + static_cast<unsigned>(cluster.Rise(r, 0)) +
             static_cast<unsigned>(cluster.Fall(r, 1));
  }
  SLib::SoundVariablesData variables;
  if (ReadFile(variables, data, size, big))
    for (u32 i = 0; i < variables.count; ++i)
      sum += variables.variables[i]->Default() + static_cast<unsigned>(variables.variables[i]->ValueIndex(1));
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    loa::SetInterface(&g_ListLoading);
    SLib::SetFlags(SLib::kFlagNoEngine);
    SLib::CreateEngine(6);
    g_Variables = new SLib::SoundVariablesData();
    const std::vector<u8> file = VariablesSeed(false);
    ReadFile(*g_Variables, file.data(), file.size(), false);
    SLib::GetEngine()->SetSoundVariablesData(g_Variables);
    std::atexit([] {
      if (SLib::Engine* engine = SLib::GetEngine()) engine->SetSoundVariablesData(nullptr);
      SLib::DestroyEngine();
      delete g_Variables;
      g_Variables = nullptr;
    });
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) {
      std::vector<std::vector<uint8_t>> seeds = {VariablesSeed(false), VariablesSeed(true)};
      for (u32 version = 0; version <= 6; ++version) {
        pack::ContainerListDesc list;
        list.version = version;
        list.childCount = 3;
        list.playMode = version % 4;
        list.weights = {2, 2, 9};
        list.repeatRule = static_cast<u8>(version % 3);
        list.variableId = 1;
        list.switchValues = {2, 1, 0};
        list.references = {{0x10, 0, 10}, {0x11, 0x10000000, 10}, {0x12, 0, 3}};
        seeds.push_back(pack::WriteContainerList(list));
      }
      // Running weights that fall, under the no-immediate-repeat rule: drawn for ever once.
      pack::ContainerListDesc falling;
      falling.childCount = 3;
      falling.playMode = 1;
      falling.weights = {1, 0, 0};
      falling.repeatRule = 1;
      seeds.push_back(pack::WriteContainerList(falling));
      for (const bool big : {false, true}) {
        pack::ClusterDataDesc cluster;
        cluster.bigEndian = big;
        cluster.variableId = 1;
        cluster.rows = {{0, {{0, 0}, {3, 2}}}, {1, {{0, 0}}}};
        cluster.references = {{0x20, 0, 10}, {0x21, 0x10000000, 10}, {0x22, 0, 3}};
        seeds.push_back(pack::WriteClusterData(cluster));
      }
      modfuzz::WriteSeeds(folder, seeds);
    }
    return true;
  }();
  (void)ready;
  return Exercise(data, size, false) + Exercise(data, size, true) == 0xFFFFFFFFu;
}
