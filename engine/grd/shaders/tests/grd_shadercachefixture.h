// What the shader cache, file and manager tests share: a temporary shaders folder and cache
// folder, a device to create shader objects on, compiled programs, and a byte writer for the
// cache and key-list files in either byte order.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/containers/crc.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/d3d9/d3dx9.h"

namespace grdcachetest {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// Little-endian, or big-endian as platform kinds 2 to 4 store it.
struct ByteWriter {
  // Set this before the first write, since bytes already in data are not converted afterwards.
  bool big = false;
  Bytes data;

  void U8(u8 v) { data.push_back(v); }
  // Writing 0x1234 gives 12 34 when big and 34 12 otherwise. U32 and U64 shift in the same way
  // over more bytes.
  void U16(u16 v) {
    for (int i = 0; i < 2; ++i) U8(u8(big ? v >> (8 * (1 - i)) : v >> (8 * i)));
  }
  void U32(u32 v) {
    for (int i = 0; i < 4; ++i) U8(u8(big ? v >> (8 * (3 - i)) : v >> (8 * i)));
  }
  void U64(u64 v) {
    for (int i = 0; i < 8; ++i) U8(u8(big ? v >> (8 * (7 - i)) : v >> (8 * i)));
  }
  // The big-endian form stores two 64-bit values with the odd word in the upper half, so the words
  // land in the file as 1, 0, 3, 2. Swapping bytes inside each 32-bit word alone would give the
  // wrong order.
  void Key(const GRD_ShaderKey& key) {
    if (!big) {
      for (u32 w : key.words) U32(w);
      return;
    }
    U64((u64(key.words[1]) << 32) | key.words[0]);
    U64((u64(key.words[3]) << 32) | key.words[2]);
  }
  void Raw(const Bytes& bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
  // The key takes 16 bytes and the three words 12, so the code starts 28 bytes into the record. A
  // test that damages code relies on that offset.
  void Code(const GRD_ShaderKey& key, u32 sourceCrc, const Bytes& code) {
    Key(key);
    U32(sourceCrc);
    U32(u32(code.size()));
    U32(CRC32::Bytes(code.data(), u32(code.size())));
    Raw(code);
  }
  // The length word carries the alias marker instead of a size, the code CRC is zero, and the
  // target's key follows as payload, 44 bytes in all.
  void Alias(const GRD_ShaderKey& key, u32 sourceCrc, const GRD_ShaderKey& target) {
    Key(key);
    U32(sourceCrc);
    U32(u32(GRD_ShaderRecord::kAlias));
    U32(0);
    Key(target);
  }
  // Nothing follows the header here, so the record is exactly 28 bytes long.
  void NoCode(const GRD_ShaderKey& key, u32 sourceCrc) {
    Key(key);
    U32(sourceCrc);
    U32(0xFFFFFFFFu);
    U32(0);
  }
  // A whole cache file around the records written so far.
  Bytes CacheFile(u16 version = GRD_ShaderCache::kVersion) const {
    ByteWriter file{big, {}};
    // The length counts the two version bytes and the records but not itself: a single 28-byte
    // record gives 30 in a file of 34 bytes.
    file.U32(u32(data.size() + 2));
    file.U16(version);
    file.Raw(data);
    return file.data;
  }
};

// The fourth argument of Set is fixed at zero, so a test that needs a value there has to build its
// key another way.
inline GRD_ShaderKey MakeKey(u32 effect, u32 technique, u32 vertexLow, u32 pixelLow, u32 pixelHigh = 0, u32 extra = 0) {
  GRD_ShaderKey key;
  key.Set(effect, technique, vertexLow, 0, pixelLow, pixelHigh, extra);
  return key;
}
// The stage bit has to be set before GRD_StageKey runs, because the key is normalised for the
// stage it names. The key is passed by value, so the caller's copy keeps its other fields.
inline GRD_ShaderKey PixelKey(GRD_ShaderKey key) {
  key.words[0] |= GRD_ShaderKey::kStageBit;
  return GRD_StageKey(key);
}
inline GRD_ShaderKey VertexKey(GRD_ShaderKey key) { return GRD_StageKey(key); }

// A file that cannot be opened reads as empty, so check fs::exists where the difference matters.
inline Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the next one can already read the
  // whole file. Existing content is replaced.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

inline const char* const kProgramSource =
    "float4 MainVS(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 OtherVS(float4 p : POSITION) : POSITION { return p * 2; }\n"
    "float4 MainPS() : COLOR { return float4(1, 0, 0, 1); }\n"
    "float4 OtherPS() : COLOR { return float4(0, 1, 0, 1); }\n";

// Programs of other sources differ in their code.
inline Bytes CompileProgram(const char* entry, const char* profile, const std::string& more = "") {
  const std::string source = kProgramSource + more;
  pd3d9::ID3DXBuffer* code = nullptr;
  // No macros and no include handler are passed, so the source must stand alone. A failed compile
  // returns an empty vector, which SetUp asserts against.
  if (pd3d9::D3DXCompileShader(source.c_str(), pd3d9::UINT(source.size()), nullptr, nullptr, entry, profile, 0, &code,
                               nullptr, nullptr) != pd3d9::D3D_OK)
    return {};
  const u8* bytes = static_cast<const u8*>(code->GetBufferPointer());
  // The bytes are copied before Release, as the memory belongs to the buffer object.
  Bytes blob(bytes, bytes + code->GetBufferSize());
  code->Release();
  return blob;
}

// Two effects, "a.fx" (techniques T0 and T1) and "b.fx" (technique T0), in the shaders folder.
class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    GRD_ShaderManager::Destroy();
    GRD_Shutdown();
    pd3d9::control::ResetControls();
    static u32 counter = 0;
    // The process ID keeps test processes running side by side apart, and the counter separates
    // the tests within one process.
    root = fs::temp_directory_path() / ("grdcache_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(root);
    shaders = root / "Shaders";
    cache = root / "Cache";
    fs::create_directories(shaders);
    fs::create_directories(cache);
    WriteText(shaders / "a.fx",
              "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n"
              "technique T1 { pass p { VertexShader = compile vs_3_0 OtherVS(); PixelShader = compile ps_3_0 OtherPS(); } }\n");
    WriteText(shaders / "b.fx",
              "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n");
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    // The device has to exist before a manager starts, because loading the cache creates shader
    // objects on it.
    ASSERT_EQ(GRD_Create(settings), 1);
    vertex = CompileProgram("MainVS", "vs_3_0");
    vertex2 = CompileProgram("OtherVS", "vs_3_0", "static const float kSecond = 2;\n");
    pixel = CompileProgram("MainPS", "ps_3_0");
    pixel2 = CompileProgram("OtherPS", "ps_3_0", "static const float kSecond = 2;\n");
    ASSERT_FALSE(vertex.empty() || vertex2.empty() || pixel.empty() || pixel2.empty());
    ASSERT_NE(vertex, vertex2);
  }
  void TearDown() override {
    // The manager goes before the device that its shader objects were created on, and the folders
    // go last.
    GRD_ShaderManager::Destroy();
    GRD_Shutdown();
    pd3d9::control::ResetControls();
    fs::remove_all(root);
  }

  // A fresh manager over the two folders, started: the cache file is loaded.
  GRD_ShaderManager* Start(u32 kind = 0) {
    // Dropping the old manager first makes a second call in a test act like a program restart over
    // the files now on disk.
    GRD_ShaderManager::Destroy();
    // The settings hold plain pointers into these strings, so they need names that outlive the
    // Create call.
    const std::string shadersFolder = shaders.string(), cacheFolder = cache.string();
    GRD_ShaderManagerSettings settings = {};
    settings.shadersFolder = shadersFolder.c_str();
    settings.cacheFolder = cacheFolder.c_str();
    settings.platformKind = kind;
    GRD_ShaderManager* manager = GRD_ShaderManager::Create(settings);
    if (manager) manager->Start();
    return manager;
  }
  GRD_ShaderCache& Cache() { return *GRD_GetShaderManager()->GetCache(); }
  // The source CRC of an effect as the scan gives it (starts a manager to learn it).
  u32 SourceCrc(u32 effect) {
    // Starting a manager also loads any cache file that is present, so tests ask for the CRC
    // before they write theirs.
    if (!GRD_GetShaderManager()) Start();
    return Cache().GetDatabase().entries[effect].sourceCrc;
  }
  fs::path CacheFile() const { return cache / GRD_ShaderManager::kDefaultCacheFileName; }
  fs::path KeyListFile() const { return cache / GRD_ShaderManager::kDefaultKeyListFileName; }
  // The keys of the key-list file after its header.
  std::vector<GRD_ShaderKey> KeyListKeys(u32 kind = 0) const {
    const Bytes bytes = ReadFile(KeyListFile());
    std::vector<GRD_ShaderKey> keys;
    // An incomplete key at the end is ignored: 40 bytes after the header give two keys. A missing
    // file gives none.
    for (size_t at = GRD_KeyListFile::kHeaderSize; at + 16 <= bytes.size(); at += 16)
      keys.push_back(GRD_LoadKey(bytes.data() + at, kind));
    return keys;
  }
  // This only looks, it never compiles. Null means either that the IDs have no technique table or
  // that the table does not hold the key.
  GRD_VertexShader* VertexObject(const GRD_ShaderKey& key) {
    GRD_TechniqueShaders* shaders = Cache().GetTechniqueShaders(key.GetEffect(), key.GetTechnique());
    const s32 slot = shaders ? shaders->vertexTable.Find(key.words[0], key.words[1]) : -1;
    return slot >= 0 ? shaders->vertexTable.GetObject(u32(slot)) : nullptr;
  }
  GRD_PixelShader* PixelObject(const GRD_ShaderKey& key) {
    GRD_TechniqueShaders* shaders = Cache().GetTechniqueShaders(key.GetEffect(), key.GetTechnique());
    // The mask removes the extra field in the top 12 bits, so 0xABC00003 is looked up as 0x00003.
    const s32 slot = shaders ? shaders->pixelTable.Find(key.words[2], key.words[3] & 0xFFFFF) : -1;
    return slot >= 0 ? shaders->pixelTable.GetObject(u32(slot)) : nullptr;
  }

  fs::path root, shaders, cache;
  Bytes vertex, vertex2, pixel, pixel2;
};

}  // namespace grdcachetest
