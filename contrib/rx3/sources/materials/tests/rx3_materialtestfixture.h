// The set-up the material kinds' tests share: a loader that records texture requests and
// counts uses, a payload writer in the stream's byte order, and a fixture with the renderer
// started on the recording stand-in, an effect database of the test's own and textures
// made on demand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "platform/d3d9/d3dx9.h"

// Records the texture requests with their loaders (nothing arrives), answers the objects a
// test placed in `loaded` as found without a load, and counts uses.
class RX3_MaterialTestLoader : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader load, u32, u32) override {
    requests[output] = key;
    loaders[output] = load;
    return 0;
  }
  void* ObjectOf(u32 key) override {
    const auto found = loaded.find(key);
    return found == loaded.end() ? nullptr : found->second;
  }
  void AddRef(void* object) override { ++uses[object]; }
  bool Release(void* object) override {
    ++releases[object];
    return --uses[object] <= 0;
  }
  std::map<u32*, u32> requests;
  std::map<u32*, loa::Loader> loaders;
  std::map<u32, void*> loaded;
  std::map<void*, int> uses, releases;
};

// The bytes of a material payload, in the stream's byte order (little-endian) or, when
// `swapped`, in the other one.
struct RX3_MaterialTestPayload {
  std::vector<u8> data;
  bool swapped = false;
};

// Writes a payload; Self is the writer, which may add records of its kind.
template <typename Self>
struct RX3_MaterialTestBytes : RX3_MaterialTestPayload {
  Self& U32(u32 v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(v >> (8 * (swapped ? 3 - i : i))));
    return static_cast<Self&>(*this);
  }
  Self& F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  Self& Floats(std::initializer_list<f32> values) {
    for (f32 f : values) F32(f);
    return static_cast<Self&>(*this);
  }
  Self& Skip(u32 n, u8 fill = 0xEE) {
    data.insert(data.end(), n, fill);
    return static_cast<Self&>(*this);
  }
};

// Reads the payload into the material; the position after reading goes to `end`.
inline bool RX3_ReadMaterialPayload(RX3_Material& m, const RX3_MaterialTestPayload& bytes, u32* end = nullptr) {
  MemoryStream stream(const_cast<u8*>(bytes.data.data()), static_cast<u32>(bytes.data.size()));
  StreamReader reader(&stream, bytes.swapped);
  DataFileHeader header;
  const bool ok = m.Load(reader, header);
  if (end) *end = stream.Tell();
  return ok;
}

// Reads the payload into the material, expecting the whole of it to be consumed.
inline bool RX3_LoadMaterialPayload(RX3_Material& m, const RX3_MaterialTestPayload& bytes) {
  u32 end = 0;
  const bool ok = RX3_ReadMaterialPayload(m, bytes, &end);
  EXPECT_EQ(end, bytes.data.size());
  return ok;
}

// The fixture: StartRenderer in SetUp (through ASSERT_NO_FATAL_FAILURE), the kind's effects
// added and published with UseEffects, and StopRenderer with the kinds resolved in TearDown.
class RX3_MaterialTest : public ::testing::Test {
 public:
  // Rebuilds the material's packets and answers slot 0 (null when none is listed).
  static GRD_DrawPacket* Build(RX3_Material& material) {
    material.InvalidateDrawPackets();
    GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
    u32 flags[RX3_Material::kPacketSlots] = {};
    if (material.GetDrawPackets(packets, flags) != 1) return nullptr;
    return packets[0];
  }
  // Sampler index -> texture of the packet.
  static std::map<u32, GRD_Texture*> Samplers(GRD_DrawPacket* packet) {
    std::map<u32, GRD_Texture*> out;
    for (u32 i = 0; i < packet->textureCount; ++i) out[packet->Textures()[i].stage] = packet->Textures()[i].texture;
    return out;
  }
  static const f32* PixelRow(GRD_DrawPacket* packet, u32 row) { return packet->PixelFloats() + 4 * row; }
  static bool Read(RX3_Material& m, const RX3_MaterialTestPayload& bytes, u32* end = nullptr) {
    return RX3_ReadMaterialPayload(m, bytes, end);
  }

 protected:
  // The test loader published and the renderer started on the recording stand-in.
  void StartRenderer() {
    m_SavedLoader = loa::GetInterface();
    loa::SetInterface(&loader);
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
  }
  // Adds the effect file to the test's database with the techniques and defines of the source.
  void AddEffect(const char* file, const std::string& source) {
    GRD_EffectEntry* effect = GRD_AppendEffect(&m_Effects, file);
    ASSERT_NE(effect, nullptr);
    GRD_ParseTechniques(source.c_str(), effect);
    GRD_CollectDefines(source.c_str(), effect);
  }
  void UseEffects() { GRD_SetEffectDatabase(&m_Effects); }
  // Undoes StartRenderer and UseEffects: the kinds (null ones skipped) resolved again
  // without the database and reset, the textures made here deleted.
  void StopRenderer(const std::vector<RX3_MatTemplate*>& kinds) {
    GRD_SetEffectDatabase(nullptr);
    for (RX3_MatTemplate* kind : kinds) {
      if (!kind) continue;
      kind->Resolve();
      kind->ResetState();
    }
    for (RX3_Texture* texture : m_Textures) {
      RX3_TextureTable::Unregister(texture);
      delete texture;
    }
    m_Textures.clear();
    rx3test::StopRenderer();
    GRD_FreeEffectDatabase(&m_Effects);
    loa::SetInterface(m_SavedLoader);
  }
  // A texture with a 4 x 4 device texture of the format code (and two uses, so that no
  // release frees it).
  RX3_Texture* Loaded(u8 format = 0) {
    RX3_Texture* texture = Pending();
    GRD_TextureDesc desc = {0, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
    texture->SetDeviceTexture(GRD_CreateTexture(&desc));
    texture->SetFormat(format);
    return texture;
  }
  // A texture whose device texture has not arrived (two uses).
  RX3_Texture* Pending() {
    RX3_Texture* texture = new RX3_Texture();
    loader.uses[texture] = 2;
    m_Textures.push_back(texture);
    return texture;
  }
  RX3_MaterialTestLoader loader;
  RX3_Renderer* renderer = nullptr;

 private:
  GRD_EffectDatabase m_Effects = {};
  loa::Interface* m_SavedLoader = nullptr;
  std::vector<RX3_Texture*> m_Textures;
  int m_Window = 0;
};

// The text of a shipped effect, by its path under data/shaders ("material/crackDirt.fx");
// empty when it cannot be read. The data folder is found from the calling test's source
// file (a test folder of the materials).
inline std::string RX3_ReadShippedEffect(const char* name, const char* caller = __builtin_FILE()) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(caller).parent_path().parent_path().parent_path().parent_path().parent_path()
                            .parent_path() / "data" / "shaders" / name;
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parses the source as the effect `name`, the only one of a database of its own, and expects
// it first with every technique and define given found in it.
inline void RX3_ExpectEffectHolds(const char* name, const std::string& source,
                                  const std::vector<const char*>& techniques, const std::vector<const char*>& defines) {
  GRD_EffectDatabase database = {};
  GRD_EffectEntry* effect = GRD_AppendEffect(&database, name);
  ASSERT_NE(effect, nullptr);
  GRD_ParseTechniques(source.c_str(), effect);
  GRD_CollectDefines(source.c_str(), effect);
  GRD_SetEffectDatabase(&database);
  const GRD_EffectID id(name);
  EXPECT_EQ(static_cast<u8>(id), 0) << name;
  for (const char* technique : techniques)
    EXPECT_NE(static_cast<u8>(GRD_TechniqueID(id, technique)), 0x8F) << technique;
  for (const char* define : defines) EXPECT_FALSE(GRD_DefineMask(id, define).IsEmpty()) << define;
  GRD_SetEffectDatabase(nullptr);
  GRD_FreeEffectDatabase(&database);
}

// Compiles one entry of the source with the macros (null: none); the compiler's messages go
// to `messages`.
inline pd3d9::HRESULT RX3_CompileEffectEntry(const std::string& source, const pd3d9::D3DXMACRO* macros,
                                             const char* entry, const char* profile, std::string* messages) {
  pd3d9::ID3DXBuffer* code = nullptr;
  pd3d9::ID3DXBuffer* errors = nullptr;
  const auto result = pd3d9::D3DXCompileShader(source.c_str(), static_cast<pd3d9::UINT>(source.size()), macros,
                                               nullptr, entry, profile, 0, &code, &errors, nullptr);
  messages->clear();
  if (errors) {
    messages->assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
  }
  if (code) code->Release();
  return result;
}
