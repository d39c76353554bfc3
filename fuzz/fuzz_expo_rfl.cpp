// The models data list over arbitrary default-data files. The first byte picks the object
// (a record of every built-in type or a tree nesting through growable arrays) and the way
// it is applied (the instance's own slot with the defaults filter, or the services with
// every member); the rest is the ".rfl" file: data-file header, root node, object node.
#include <cstdint>
#include <vector>

#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/script/datamanager.h"
#include "reflx_classes.h"

namespace {

reflx::IdentifiableServices* g_Services;
FakeBigFiles* g_Files;

constexpr u32 kList = 1, kRecordFile = 2, kTreeFile = 3;

template <class Object>
class Instance : public expo::ModelInstance {
 public:
  explicit Instance(const char* className) : m_ClassId(reflxfuzz::Id(className)) {}
  ~Instance() { reflxfuzz::Free(object); }
  u32 GetModelClassId() const override { return m_ClassId; }
  bool Deserialise(ChunkReader& reader, const ChunkHeader& header, u32 filter, u32) override {
    return g_Services->ReadObjectAs(&object, m_ClassId, reader, header, filter, nullptr);
  }
  Object object{};

 private:
  u32 m_ClassId;
};

void PutU32(std::vector<u8>& bytes, u32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(value >> (8 * i)));
}

template <class Object>
void Apply(expo::DataManager& manager, const char* className, bool throughInstance) {
  for (int twice = 0; twice < 2; ++twice) {  // the second read comes from the cached copy
    Instance<Object> instance(className);
    if (throughInstance)
      manager.ApplyDefaults(&instance);
    else
      manager.ApplyDefaultsTo(&instance.object, instance.GetModelClassId());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Services = reflxfuzz::MakeServices();
  g_Files = new FakeBigFiles();
  big::SetInterface(g_Files);
  // The list: a data-file header without payload, then two reference entries.
  std::vector<u8> list;
  for (u32 word : {0u, 0u, 24u, 0u, 0u, 0u, 0u, 0u}) PutU32(list, word);
  for (u32 word : {kRecordFile, 0u, reflxfuzz::Id("fz::Record"), kTreeFile, 0u, reflxfuzz::Id("fz::Tree")})
    PutU32(list, word);
  g_Files->files[kList] = list;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 selector = data[0];
  std::vector<u8> file(data + 1, data + size);
  g_Files->files[kRecordFile] = file;
  g_Files->files[kTreeFile] = file;
  expo::DataManager manager;
  manager.SetServices(g_Services);
  manager.LoadListFromKey(kList);
  if (selector & 2)
    Apply<reflxfuzz::Tree>(manager, "fz::Tree", (selector & 1) != 0);
  else
    Apply<reflxfuzz::Record>(manager, "fz::Record", (selector & 1) != 0);
  return 0;
}
