// Feeds arbitrary bytes to the script file readers: the first byte picks the kind (instance
// data, model, track record, function table, rule set, data set, legacy trigger, a bare
// variable block, a node list), the rest is the file. Loaded records are linked, then
// released. With QEX_FUZZ_SEEDS=<folder> set, valid files of every kind are written there
// first, as a seed corpus (fuzz/build does it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptvm.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

// The one key that opens a file. Each input is put behind it in g_Files; the file kinds are then
// requested through g_Service, which opens the key and runs the chosen loader, while the trigger,
// variable block and node list are read straight from the bytes. What was loaded is linked where
// it holds nodes and then released. Since the service, the world manager and g_Files outlast an
// input, every run ends by removing leftover objects, so that the next one does not get an old
// object for the same key.
constexpr u32 kKey = 0x0B000001;

// Serves the current input under one key.
class OneFile : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    // A reference to any other key finds no file, so a loaded file can lead only back to itself.
    if (key != kKey) return false;
    *stream = new MemoryStream(const_cast<u8*>(data), size);
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    return true;
  }
  // Borrowed from the fuzzer's input and valid for the current run only, so requests have to be
  // flushed before that run returns.
  const u8* data = nullptr;
  u32 size = 0;
};

OneFile g_Files;
loa::Implementation* g_Service = nullptr;

void Quiet(const char*) {}

// Makes seventeen files, seed0 to seed16: kinds 0 to 7 in both byte orders, then one node list.
void WriteSeeds(const char* folder) {
  auto put = [folder](int kind, const std::vector<u8>& bytes) {
    static int n = 0;
    std::ofstream out(std::string(folder) + "/seed" + std::to_string(n++), std::ios::binary);
    out.put(static_cast<char>(kind));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // The labels give one jump backward to "top" and a switch that also goes forward to "end", so
  // linking has targets on both sides.
  ScriptAssembler code;
  code.Label("top").String("text").Named("call", {1}, "Fn").Int(3).Jump("jumpfalse", "top");
  code.Switch("top", {{1, "end"}}).Meta("top").Literal("objectref", {kKey}).Label("end");
  ScriptVarBlockSpec vars = ScriptVarBlockSpec::Ints({{"A", 1}, {"B", 2}});
  vars.entries[1].typeId = 0x210000;  // a curve
  for (bool big : {false, true}) {
    ScriptInstanceSpec instance;
    instance.modelKey = kKey;
    instance.vars = vars;
    put(0, ScriptFileWriter::WriteInstance(instance, big));
    ScriptModelSpec model;
    model.globals = vars;
    // The initial track and both references name the model's own key, the only one that opens.
    model.initialTracks = {kKey};
    model.references = {{kKey, 0, -1}, {kKey, 0, -2}};
    put(1, ScriptFileWriter::WriteModel(model, big));
    ScriptTrackSpec track;
    track.nodes = code.Words();
    put(2, ScriptFileWriter::WriteTrack(track, big));
    ScriptFunctionTableSpec table;
    table.functions.push_back({vars, "Fn", 1, code.Words()});
    put(3, ScriptFileWriter::WriteFunctionTable(table, big));
    ScriptRuleSetSpec rules;
    // The version follows the byte order, so two files cover versions 1 and 3.
    rules.version = big ? 1 : 3;
    rules.rules.resize(2);
    rules.rules[0].nodes[2] = code.Words();
    rules.rules[1].group = 0;
    rules.groupModes = {1};
    put(4, ScriptFileWriter::WriteRuleSet(rules, big));
    ScriptDataSetSpec data;
    data.parentNames = true;
    data.entries.push_back({"E", "P", vars});
    put(5, ScriptFileWriter::WriteDataSet(data, big));
    ScriptTriggerSpec trigger;
    trigger.functionName = "Fn";
    put(6, ScriptFileWriter::WriteTrigger(trigger, big));
    ScriptFileWriter block(big);
    block.VarBlock(vars);
    put(7, block.Payload());
  }
  // Written lowest byte first, since case 8 copies the bytes into u32 words without swapping,
  // which suits a little-endian host.
  std::vector<u8> words;
  for (u32 w : code.Words())
    for (int i = 0; i < 4; ++i) words.push_back(static_cast<u8>(w >> (8 * i)));
  put(8, words);
}

// T must be the type the loader makes, because the cast from the stored reference is unchecked.
// The flush comes before out is read, as the request is given its address to fill in. Callers test
// the result for null.
template <class T>
T* Load(loa::Loader loader) {
  u32 out = 0;
  g_Service->Request(kKey, &out, loader, 0, 0);
  g_Service->Flush();
  return static_cast<T*>(Keel::FromRef32(out));
}

// Each object is released from the service before it is deleted, while its address is still valid.
// The lists are cleared last, so the manager keeps no pointers to deleted objects.
void FreeShells() {
  WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < manager.releasedObjects.Count(); ++i) {
    auto* o = static_cast<GameObject*>(manager.releasedObjects[i]);
    g_Service->Release(o);
    delete o;
  }
  manager.ClearObjectLists();
}

}  // namespace

// The registry, type table, pools and both services have to be in place before the first input.
// They are set up once and reused.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScriptVm::SetErrorSink(&Quiet);
  ScriptRegistry::Create();
  EngineTypeTable::Build();
  WorldManager::Get().CreatePools();
  loa::Init();
  g_Service = new loa::Implementation;
  loa::SetInterface(g_Service);
  big::SetInterface(&g_Files);
  if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 kind = data[0];
  g_Files.data = data + 1;
  g_Files.size = static_cast<u32>(size - 1);
  switch (kind % 9) {
    case 0:
      if (auto* instance = Load<ScrModifier>(&ScriptLoader::LoadInstanceData)) {
        // A model key naming the instance's own file gives the instance a use of itself, and no model.
        if (Keel::FromRef32(instance->model) == static_cast<void*>(instance)) {
          // Cleared before the extra use is given back, so Model() below finds no model. The use
          // that came with Load is still held until the end of the case.
          instance->model = 0;
          g_Service->Release(instance);
        }
        if (ScriptModel* model = instance->Model()) {
          ScriptModel::PlaceGlobalVariables(model);
          ScriptModel::Link(model);
        }
        // Deleted only when its last use goes; otherwise what it holds still uses it, and it stays.
        if (g_Service->Release(instance)) delete instance;
      }
      break;
    case 1:
      if (auto* model = Load<ScriptModel>(&ScriptLoader::LoadModel)) {
        ScriptModel::PlaceGlobalVariables(model);
        ScriptModel::Link(model);
        if (model->globals && model->globals->initialData) {
          // References are resolved in a copy of the initial data, with the size rounded down to
          // whole 4-byte words: 10 bytes become 8.
          std::vector<u8> buffer(reinterpret_cast<u8*>(model->globals->initialData),
                                 reinterpret_cast<u8*>(model->globals->initialData) + (model->globals->bufferSize & ~3u));
          model->globals->ResolveReferences(buffer.data());
        }
        // A model that is its own parent holds a use of itself.
        while (g_Service->UseCountOfObject(model) > 1) g_Service->Release(model);
        // Done after the loop has given back the extra uses, so ReleaseModel does not meet the
        // model as its own parent.
        if (model->parent.Get() == model) model->parent = nullptr;
        ScriptLoader::ReleaseModel(model);
      }
      break;
    case 2:
      if (auto* track = Load<ScriptTrack>(&ScriptLoader::LoadTrack)) {
        ScriptLoader::LinkNodeList(track->nodes, track->unitCount);
        ScriptLoader::ReleaseTrack(track);
      }
      break;
    case 3:
      if (auto* table = Load<ScriptFunctionTable>(&ScriptLoader::LoadFunctionTable)) {
        for (u32 i = 0; i < table->count; ++i)
          ScriptLoader::LinkNodeList(table->functions[i].nodes, table->functions[i].unitCount);
        ScriptLoader::ReleaseFunctionTable(table);
      }
      break;
    case 4:
      if (auto* set = Load<ScriptRuleSet>(&ScriptLoader::LoadRuleSet)) {
        for (u32 i = 0; i < set->ruleCount; ++i)
          for (u32 k = 0; k < 3; ++k) ScriptLoader::LinkNodeList(set->rules[i].nodes[k], set->rules[i].unitCount[k]);
        ScriptLoader::ReleaseRuleSet(set);
      }
      break;
    case 5:
      if (auto* set = Load<ScriptDataSet>(&ScriptLoader::LoadDataSet)) ScriptLoader::ReleaseDataSet(set);
      break;
    case 6: {
      MemoryStream stream(const_cast<u8*>(g_Files.data), g_Files.size);
      // The top bit picks the byte order and also counts in the modulo: 6 and 132 both select this
      // case, but only 132 has the bit set.
      StreamReader reader(&stream, kind & 0x80);
      ScriptTrigger trigger;
      // The trigger is a plain local, so it is cleared before the reader fills it; a short input
      // then leaves cleared fields, not stack contents.
      ClearScriptTrigger(&trigger);
      ReadScriptTrigger(&trigger, reader);
      break;
    }
    case 7: {
      MemoryStream stream(const_cast<u8*>(g_Files.data), g_Files.size);
      StreamReader reader(&stream, kind & 0x80);
      bool ok = false;
      ScriptVarBlock* block = ScriptLoader::ReadVarBlock(reader, g_Files.size, -1, &ok);
      // Completes the requests that reading the block may have queued before its references are
      // resolved.
      g_Service->Flush();
      if (block && block->initialData) {
        // Starts as zeros, unlike the model case, which copies the initial data.
        std::vector<u8> buffer(block->bufferSize & ~3u);
        block->ResolveReferences(buffer.data());
      }
      ScriptLoader::FreeVarBlock(block);
      break;
    }
    case 8: {
      // One to three trailing bytes are dropped: 10 bytes give 2 words.
      const u32 count = g_Files.size / 4;
      std::vector<u32> words(count);
      // Copied because the input starts one byte into the fuzzer's buffer and may not be aligned
      // for u32. An empty input skips the call, as data() may then be null.
      if (count) std::memcpy(words.data(), g_Files.data, 4 * static_cast<size_t>(count));
      // One unit more than there are words, so the buffer is never empty, even for a count of 0.
      std::vector<u64> units(static_cast<size_t>(count) + 1);
      if (ScriptLoader::ConvertNodes(words.data(), count, units.data()))
        ScriptLoader::LinkNodeList(units.data(), count);
      break;
    }
  }
  // Runs before the service may be shut down below, because it still releases objects through it.
  FreeShells();
  // Whatever an input left registered (an object still in use) is forgotten, so that the next
  // input loads its file afresh.
  if (g_Service->ObjectOf(kKey)) {
    // Restarted only when the key is still registered, so most of the set-up is not repeated for
    // inputs that released everything.
    loa::Shutdown();
    loa::Init();
  }
  return 0;
}
