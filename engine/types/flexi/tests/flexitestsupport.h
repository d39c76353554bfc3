// Shared pieces of the flexible-object tests: a fixture over real game objects with the
// engine-type table, an in-memory big file service and a loading service that knows objects
// by key, and a writer of ".tsr" files laid out field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/tables.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/flexi/fleximodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"

// Objects registered by key, as the loading service holds the objects of a loaded world.
class FlexiKeyedPreloader : public NullPreloader {
 public:
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::map<u32, void*> objects;
};

// A ".tsr" file: the data-file header, the common modifier header, then the fields in order.
class FlexiFile {
 public:
  FlexiFile(u32 version, u32 modifierFlags = 0x3, bool big = false) : m_Version(version) {
    m_Body.big = big;
    U32(worldfile::kModifierHeaderMagic).U16(4).U32(modifierFlags).U16(FlexiModifier::kType).U16(1).U32(0);
  }
  FlexiFile& U8(u8 v) {
    m_Body.U8(v);
    return *this;
  }
  FlexiFile& U16(u16 v) {
    m_Body.U16(v);
    return *this;
  }
  FlexiFile& U32(u32 v) {
    m_Body.U32(v);
    return *this;
  }
  FlexiFile& F32(f32 f) {
    m_Body.F32(f);
    return *this;
  }
  FlexiFile& Vec(const mth::Vector3& v) { return F32(v.x).F32(v.y).F32(v.z); }
  FlexiFile& Nodes(const std::vector<u32>& keys) {
    U32(static_cast<u32>(keys.size()));
    for (u32 k : keys) U32(k);
    return *this;
  }
  // The whole file; the payload size is the bytes written.
  std::vector<u8> Bytes() const {
    return pack::WithDataFileHeader(ResourceTypeTable::Entries()[125].tag, m_Version, m_Body.data, m_Body.big);
  }

 private:
  u32 m_Version;
  rx3geomtest::GeomWriter m_Body;
};

class FlexiFixture : public WorldObjectsFixture {
 protected:
  static constexpr f32 kStep = 1.0f / 60.0f;

  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&preloader);
  }
  void TearDown() override {
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    WorldObjectsFixture::TearDown();
  }
  // A modifier of the kind on owner with the objects as its nodes (null: a node without one).
  FlexiModifier* MakeFlexi(GameObject* owner, u32 kind, const std::vector<GameObject*>& nodes) {
    auto* flexi = Attach(owner, new FlexiModifier);
    EXPECT_TRUE(flexi->SetKind(kind));
    EXPECT_TRUE(flexi->SetNodeCount(static_cast<u32>(nodes.size())));
    for (u32 i = 0; i < nodes.size(); ++i) flexi->SetNodeObject(i, nodes[i]);
    return flexi;
  }
  // The modifier read from the file under key for owner, kept by the test; null when refused.
  FlexiModifier* Load(const FlexiFile& file, GameObject* owner = nullptr) {
    files.files[0x00300077] = file.Bytes();
    loa::RequestSlot slot = {0x00300077, Keel::ToRef32(owner), nullptr, &LoadFlexiObject};
    auto* flexi = static_cast<FlexiModifier*>(LoadFlexiObject(&slot));
    if (flexi) m_Modifiers.emplace_back(flexi);
    return flexi;
  }
  // A world transform at p with rotation r (rows) and a scale matrix s (null: unscaled).
  static ObjectTransform Placement(const mth::Vector3& p, const mth::Matrix44& r, const mth::Vector3* s = nullptr) {
    ObjectTransform t = mth::IdentityTransform;
    t.SetRotation(r);
    t.position = p;
    if (s) {
      mth::Matrix44 scale;
      scale.SetScale(*s);
      t.SetScaleMatrix(scale);
    }
    return t;
  }
  static mth::Vector3 Position(GameObject* o) { return o->GetWorldTransform()->position; }

  FakeBigFiles files;
  FlexiKeyedPreloader preloader;
};
