// The AI data readers over arbitrary bytes. The first byte picks the reader: the AINATIVE
// ".ai" reader (the rest is the ".ai" file, and also every file its reference table can
// name, so version 5 reads a ".ref" file from the same bytes), followed by restoring the
// kept state into a model instance; or the AI reflected classes (an enumeration with its
// texts, a trigger with its parameter bytes, and a record of every AI basic type) read by
// the identifiable-object services with the AI converters from a chunk stream. With
// QEX_FUZZ_SEEDS=<folder> set, ".ai" files and records that the services' writer makes go there
// first, as a seed corpus (fuzz/build does it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <new>
#include <vector>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/modifier.h"
#include "tools/pack/packwriter.h"

namespace {

// Set-up builds one registry, one services object and one file table that live as long as the
// process, so every input meets the same registered classes. An input then goes one of two ways:
// ReadClasses runs its bytes through the services once per class, or the bytes become a file that
// an AiNativeModifier loads before making a Model, whose Deserialise calls the same services.
// Types is the plain struct that both ways fill and FreeTypes cleans up. The class name
// "fz::Model" ties registration, reads and seeds together.
reflx::ClassRegistrator* g_Registry;
reflx::IdentifiableServices* g_Services;
FakeBigFiles* g_Files;

u32 Id(const char* name) { return ScriptNameHash(name, 32); }

// Every AI basic type once, read as the model's stored part.
struct Types {
  // The services fill these fields by the offsets given in Describe, so a change of type or size
  // here needs the matching row changed there.
  ai::ObjectRef handle;
  ai::WordPair pair;
  u32 vector3[3];
  ai::KeyRef curve;
  ai::KeyRef block;
  // After a read, text and wide are blocks that FreeTypes returns to the allocator. In WriteSeeds
  // they point at local arrays, so FreeTypes must not be called on that object.
  char* text;
  char16_t* wide;
  u32 vector4[4];
  u32 matrix[16];
  ai::Trigger* unused;  // keeps the layout honest about pointers
};

void FreeTypes(Types& t) {
  if (t.text) mem::AllocatorFree(t.text);
  if (t.wide) mem::AllocatorFree(t.wide);
  t.text = nullptr;
  t.wide = nullptr;
}

com::Interface* MakeModel(void* memory);
// Model is not a complete type yet, so its size stays 0 until LLVMFuzzerInitialize fills it in.
com::ClassRecord g_ModelRecord = {"fz::Model", &MakeModel, 0, nullptr, nullptr, nullptr};

class Model : public ai::ModelInstance {
 public:
  ~Model() override { FreeTypes(types); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &g_ModelRecord; }
  u32 GetClassId() const override { return Id("fz::Model"); }
  // Reads into the types member and not into the Model itself, because the registered offsets
  // count from the start of Types.
  bool Deserialise(ChunkReader& reader, const ChunkHeader& header, u32 filter, u32) override {
    return g_Services->ReadObjectAs(&types, GetClassId(), reader, header, filter, nullptr);
  }
  Types types;
};

com::Interface* MakeModel(void* memory) { return new (memory) Model; }

void Describe(reflx::ClassRegistrator& registry) {
  // Static, because the registration is handed a pointer to this list and is used long after
  // Describe returns.
  static reflx::MemberList list;
  using reflx::MemberDescriptor;
  const u32 single = reflx::kContainerSingle;
  // Sizes are in bytes: vector3 is three u32, so 12, and matrix is sixteen, so 64.
  static MemberDescriptor members[] = {
      {list, "handle", reflx::MakeTypeWord(ai::kTypeObjectHandle, single), offsetof(Types, handle), sizeof(ai::ObjectRef), sizeof(ai::ObjectRef)},
      {list, "pair", reflx::MakeTypeWord(ai::kTypeWordPair, single), offsetof(Types, pair), 8, 8},
      {list, "vector3", reflx::MakeTypeWord(ai::kTypeVector3, single), offsetof(Types, vector3), 12, 12},
      {list, "curve", reflx::MakeTypeWord(ai::kTypeCurveKey, single), offsetof(Types, curve), sizeof(ai::KeyRef), sizeof(ai::KeyRef)},
      {list, "block", reflx::MakeTypeWord(ai::kTypeBlockKey, single), offsetof(Types, block), sizeof(ai::KeyRef), sizeof(ai::KeyRef)},
      {list, "text", reflx::MakeTypeWord(ai::kTypeText, single), offsetof(Types, text), sizeof(char*), sizeof(char*)},
      {list, "wide", reflx::MakeTypeWord(ai::kTypeWideText, single), offsetof(Types, wide), sizeof(char16_t*), sizeof(char16_t*)},
      {list, "vector4", reflx::MakeTypeWord(ai::kTypeVector4, single), offsetof(Types, vector4), 16, 16},
      {list, "matrix", reflx::MakeTypeWord(ai::kTypeMatrix, single), offsetof(Types, matrix), 64, 64},
  };
  (void)members;
  reflx::ClassWords words;
  words.name = "fz::Model";
  words.members = &list;
  words.size = sizeof(Types);
  registry.RegisterClass(0, Id("fz::Model"), words);
}

void ReadClasses(const uint8_t* data, size_t size, bool swap) {
  std::vector<u8> bytes(data, data + size);
  // Each pass makes a new stream and reader, so every class is read from byte 0 of the same data.
  for (int which = 0; which < 3; ++which) {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    ChunkReader reader(&stream, swap);
    ChunkHeader header{};
    if (!reader.ReadChunkHeaderWithin(&header, stream.GetSize())) return;
    if (which == 0) {
      data::Enum e;
      data::Enum::Construct(&e);
      g_Services->ReadObjectAs(&e, data::Enum::kClassId, reader, header, 0xFF, nullptr);
      data::Enum::Destruct(&e);
    } else if (which == 1) {
      ai::Trigger trigger;
      g_Services->ReadObjectAs(&trigger, ai::Trigger::kClassId, reader, header, 0xFF, nullptr);
      // Runs on whatever was read, even after a failed read, since the result of ReadObjectAs is
      // not looked at.
      trigger.Execute();
    } else {
      // Zeroed first, so that FreeTypes finds null pointers if the read stops before the texts.
      Types types{};
      g_Services->ReadObjectAs(&types, Id("fz::Model"), reader, header, 0xFF, nullptr);
      FreeTypes(types);
    }
  }
}

void Put(std::vector<u8>& out, u32 value, int bytes) {
  // Lowest byte first: the value 5 in 4 bytes becomes 05 00 00 00. The count must not exceed 4, as
  // shifting a u32 by 32 is undefined.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}

// The stored part of a model: a root node whose child is the record the services write.
std::vector<u8> Record(void* object, u32 classId, bool swap, bool root) {
  GrowableMemoryStream stream;
  ChunkWriter writer(&stream, swap);
  // The state inside an ".ai" payload sits under a root node; the seeds for ReadClasses are bare
  // records.
  if (root) writer.BeginNode(ChunkId(Id("root"), reflx::kTypeEmbedded));
  g_Services->WriteObject(object, writer, classId, reflx::kContainerSingle, 0xFF);
  if (root) writer.EndNode("root");
  return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
}

// Makes eight files, seed0 to seed7: two ".ai" files, then three records in each byte order. The
// services must already know the converters and classes.
void WriteSeeds(const char* folder) {
  int n = 0;
  auto put = [&](u8 selector, const std::vector<u8>& bytes) {
    std::ofstream out(std::string(folder) + "/seed" + std::to_string(n++), std::ios::binary);
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  char text[] = "text";
  char16_t wide[] = u"wide";
  Types types{};
  types.vector3[0] = 0x3F800000;
  types.text = text;
  types.wide = wide;
  // 0x3F800000 is 1.0 as a float, and indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix,
  // so this is the identity.
  types.matrix[0] = types.matrix[5] = types.matrix[10] = types.matrix[15] = 0x3F800000;
  const std::vector<u8> state = Record(&types, Id("fz::Model"), false, true);
  for (u32 version : {3u, 5u}) {
    std::vector<u8> payload;
    // The fixed fields, name length included, take 26 bytes. The 9 characters of the name follow
    // without a terminator, so the state starts at payload byte 35.
    Put(payload, Modifier::kHeaderMagic, 4);
    Put(payload, 0, 2);
    Put(payload, 0x3, 4);
    Put(payload, AiNativeModifier::kType, 2);
    Put(payload, 0, 2);
    Put(payload, 0, 4);
    Put(payload, version, 4);
    const char* name = "fz::Model";
    Put(payload, static_cast<u32>(std::strlen(name)), 4);
    payload.insert(payload.end(), name, name + std::strlen(name));
    payload.insert(payload.end(), state.begin(), state.end());
    put(0, pack::WithDataFileHeader(ResourceTag("AI"), version == 5 ? 5 : 4, payload));
  }
  for (bool swap : {false, true}) {
    // Bit 0 sends the seed to ReadClasses and bit 1 asks for swapping, so 3 matches a record
    // written with swap on.
    const u8 selector = swap ? 3 : 1;
    put(selector, Record(&types, Id("fz::Model"), swap, false));
    ai::Trigger trigger;
    put(selector, Record(&trigger, ai::Trigger::kClassId, swap, false));
    data::Enum e;
    data::Enum::Construct(&e);
    put(selector, Record(&e, data::Enum::kClassId, swap, false));
    data::Enum::Destruct(&e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Registry = new reflx::ClassRegistrator();
  g_Services = new reflx::IdentifiableServices();
  g_Services->SetRegistrator(g_Registry);
  ai::RegisterAiValueConverters(*g_Services);
  ai::RegisterAiClasses(*g_Registry);
  Describe(*g_Registry);
  g_Files = new FakeBigFiles();
  big::SetInterface(g_Files);
  // Has to be set before the class manager can make a Model, since MakeModel builds it in memory
  // supplied by the caller.
  g_ModelRecord.objectSize = sizeof(Model);
  auto* classes = new com::ClassManager(nullptr);
  classes->RegisterChain(&g_ModelRecord, 0);
  com::PublishObject(com::ClassManager::s_ClassRecord, classes, "com::ClassManagerInterface");
  EngineTypeTable::Build();
  if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 selector = data[0];
  if (selector & 1) {
    ReadClasses(data + 1, size - 1, (selector & 2) != 0);
    return 0;
  }
  std::vector<u8> file(data + 1, data + size);
  // Entries from the previous input go first; otherwise its reference keys would still open old
  // bytes.
  g_Files->files.clear();
  g_Files->files[1] = file;
  // Whatever the reference table names is the same bytes again.
  if (file.size() >= 32) {
    u32 tableSize = 0, payload = 0;
    std::memcpy(&payload, &file[4], 4);
    std::memcpy(&tableSize, &file[8], 4);
    // Summed in 64 bits, so a payload size near the u32 limit gives an offset past the end of the
    // file and no entries, rather than wrapping to a small one.
    const u64 table = 32ull + payload;
    // Takes at most eight 12-byte entries, as each new key stores a full copy of the file. With a
    // payload of 100 and a table of 24, the entries are at 132 and 144, and the file needs 156
    // bytes for both.
    for (u64 at = table; at + 12 <= file.size() && at < table + tableSize && at < table + 12 * 8; at += 12) {
      u32 key = 0;
      std::memcpy(&key, &file[at], 4);
      if (key != 1) g_Files->files[key] = file;
    }
  }
  AiNativeModifier modifier;
  if (modifier.LoadData(1)) {
    // Replaces any class name the file gave with the one registered here, so the lookup does not
    // hinge on the input spelling it right.
    modifier.SetClassName("fz::Model");
    modifier.LookUpClass();
    modifier.CreateInstance();  // restores the kept state
  }
  return 0;
}
