// The graphic types' test support: a loading service answering from a table, data files
// of a type built in code, the fixture that starts the renderer and the engine-type table,
// and the capture of the commands queued for a renderer object.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_lensflare.h"
#include "contrib/rx3/sources/visuals/rx3_shapespritegen.h"
#include "contrib/rx3/sources/visuals/rx3_shprobe.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/types/graphic/gfxsceneobjects.h"
#include "engine/types/graphic/projectormodifiers.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kGfxFileKey = 0x00300123;

// A loading service that answers requests from a table of objects at once, counts uses of the
// objects it knows and finds objects and keys both ways.
class GfxLoader : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requested.push_back(key);
    auto it = objects.find(key);
    if (output) *output = it == objects.end() ? 0 : Keel::ToRef32(it->second);
    if (it != objects.end() && uses.count(it->second)) ++uses[it->second];
    return 0;
  }
  bool Release(void* object) override {
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    return --it->second <= 0;
  }
  void AddRef(void* object) override {
    auto it = uses.find(object);
    if (it != uses.end()) ++it->second;
  }
  void* ObjectOf(u32 key) override {
    auto it = loaded.find(key);
    return it == loaded.end() ? nullptr : it->second;
  }
  u32 KeyOf(void* object) override {
    for (const auto& [key, o] : objects)
      if (o == object) return key;
    return 0;
  }
  std::map<u32, void*> objects;  // answered requests
  std::map<u32, void*> loaded;   // objects found by key
  std::map<void*, s32> uses;     // counted objects (a request counts one)
  std::vector<u32> requested;
};

// A data file of the type index: the header, the common modifier header, the fields.
class GfxFile {
 public:
  GfxFile(u32 typeIndex, u32 dataFileType, u32 version, bool big = false)
      : m_DataFileType(dataFileType), m_Version(version) {
    m_Body.big = big;
    U32(worldfile::kModifierHeaderMagic).U16(4).U32(0x3).U16(static_cast<u16>(typeIndex)).U16(1).U32(0);
  }
  GfxFile& U8(u8 v) {
    m_Body.U8(v);
    return *this;
  }
  GfxFile& U16(u16 v) {
    m_Body.U16(v);
    return *this;
  }
  GfxFile& U32(u32 v) {
    m_Body.U32(v);
    return *this;
  }
  GfxFile& F32(f32 f) {
    m_Body.F32(f);
    return *this;
  }
  std::vector<u8> Bytes() const {
    return pack::WithDataFileHeader(ResourceTypeTable::Entries()[m_DataFileType].tag, m_Version, m_Body.data,
                                     m_Body.big);
  }

 private:
  u32 m_DataFileType;
  u32 m_Version;
  rx3geomtest::GeomWriter m_Body;
};

constexpr u32 kGfxLnsFileType = 150;
constexpr u32 kGfxPrjFileType = 154;
constexpr u32 kGfxLmlFileType = 155;
constexpr u32 kGfxSsgFileType = 156;

class GfxFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
    EngineTypeTable::SetPrototypeFactory(SlpModifier::kType, &SlpModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(LnsModifier::kType, &LnsModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(SsgModifier::kType, &SsgModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(PrjModifier::kType, &PrjModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(LmlModifier::kType, &LmlModifier::CreatePrototype);
  }
  void TearDown() override {
    for (Modifier* m : m_Made) m->Destroy(1);
    m_Made.clear();
    // Textures still counted go back to the table.
    for (RX3_Texture* t : m_Textures)
      while (loader.uses[t] > 0) RX3_TextureTable::Release(t);
    WorldObjectsFixture::TearDown();
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    rx3test::StopRenderer();
  }
  template <class M>
  M* Keep(Modifier* m) {
    EXPECT_NE(m, nullptr);
    if (m) m_Made.push_back(m);
    return static_cast<M*>(m);
  }
  template <class M>
  M* Make(GameObject* owner) {
    return Keep<M>(EngineTypeTable::GetPrototype(M::kType)->Create(owner, nullptr));
  }
  template <class M>
  M* Load(const GfxFile& file, loa::Loader loaderFn, GameObject* owner = nullptr) {
    files.files[kGfxFileKey] = file.Bytes();
    loa::RequestSlot slot = {kGfxFileKey, Keel::ToRef32(owner), nullptr, loaderFn};
    void* loaded = loaderFn(&slot);
    EXPECT_EQ(files.opened, files.released);
    return loaded ? Keep<M>(static_cast<Modifier*>(loaded)) : nullptr;
  }
  // A texture the loader answers key with (one use counted per request).
  RX3_Texture* Texture(u32 key) {
    auto* texture = new RX3_Texture;
    loader.objects[key] = texture;
    loader.uses[texture] = 0;
    m_Textures.push_back(texture);
    return texture;
  }
  // Destroys a kept modifier before the test ends.
  void DestroyNow(Modifier* m) {
    std::erase(m_Made, m);
    m->Destroy(1);
  }

  int m_Window = 0;
  FakeBigFiles files;
  GfxLoader loader;
  RX3_VisibilityManager visibility;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
  std::vector<Modifier*> m_Made;
  std::vector<RX3_Texture*> m_Textures;
};

// The set records queued for a target: id and up to three data words.
struct GfxCapture : CommandRecordVisitor {
  struct Entry {
    u32 id;
    u32 words[3];
  };
  bool Matches(CommandRecord* record, void* context) override {
    if (record->target.Get() != context) return false;
    const auto& h = *reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
    Entry e = {h.id, {0, 0, 0}};
    std::memcpy(e.words, reinterpret_cast<const u8*>(record) + h.dataOffset,
                std::min<u32>(12, h.length - h.dataOffset));
    entries.push_back(e);
    return false;
  }
  // The ids in order, and each record's first data word.
  std::vector<u32> Ids() const {
    std::vector<u32> out;
    for (const Entry& e : entries) out.push_back(e.id);
    return out;
  }
  std::vector<u32> FirstWords() const {
    std::vector<u32> out;
    for (const Entry& e : entries) out.push_back(e.words[0]);
    return out;
  }
  std::vector<Entry> entries;
};

inline u32 GfxBits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace
