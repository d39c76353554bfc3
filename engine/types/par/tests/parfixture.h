// The particle type's test fixture: a renderer on the recording device, a visibility
// manager, fake big files holding two ".pam" models written by the pack tool, a counting
// loading service whose model requests Deliver carries out, and helpers that read the
// command records queued for a target.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/tests/rx3_pamtestwriter.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/trails/tests/rx3_trailtestsupport.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldformat.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/types/par/parmodifier.h"
#include "keel/memory/ref32.h"
#include "tools/pack/particlesource.h"


constexpr u32 kParFileKey = 0x00320001;
constexpr u32 kParModelKey = 0x00320002;
constexpr u32 kParOtherModelKey = 0x00320003;

// The records queued for one target (left queued): id, length and the words after the header.
struct ParQueued {
  u32 id;
  u32 length;
  u32 words[3];
};
struct ParRecordCopier : CommandRecordVisitor {
  const CommandTarget* target = nullptr;
  std::vector<ParQueued> records;
  bool Matches(CommandRecord* record, void*) override {
    const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
    if (header->target.Get() == target) {
      ParQueued q = {header->id, header->length, {0, 0, 0}};
      if (header->length > 16) std::memcpy(q.words, reinterpret_cast<const u8*>(record) + header->dataOffset, 12);
      records.push_back(q);
    }
    return false;
  }
};

class ParFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
    pack::ParticleModelDescription model;
    model.rate = 30.0f;
    files.files[kParModelKey] = pack::WriteParticleModelFile(model);
    model.rate = 5.0f;
    files.files[kParOtherModelKey] = pack::WriteParticleModelFile(model);
  }
  void TearDown() override {
    for (auto& m : m_Modifiers)
      if (m && m->IsType(ParModifier::kType)) static_cast<ParModifier*>(m.get())->Destroy(0);
    WorldObjectsFixture::TearDown();
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    rx3test::StopRenderer();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  ParModifier* Load(const pack::ParticleEffectDescription& d, GameObject* owner = nullptr) {
    files.files[kParFileKey] = pack::WriteParticleEffectFile(d);
    loa::RequestSlot slot = {kParFileKey, Keel::ToRef32(owner), nullptr, &LoadParObject};
    auto* par = static_cast<ParModifier*>(LoadParObject(&slot));
    if (par) m_Modifiers.emplace_back(par);
    if (par && owner) {
      EXPECT_TRUE(owner->InsertModifier(par));
    }
    return par;
  }
  // Carries out the model requests as the loading service would, each delivery with one use.
  void Deliver() {
    for (const auto& r : loader.requests) {
      ParticleAnimationModel* model = LoadParticleGenerator(r.key);
      ASSERT_NE(model, nullptr) << std::hex << r.key;
      loader.uses[model] = 1;
      *r.output = Keel::ToRef32(model);
    }
    loader.requests.clear();
  }
  ParModifier* NewPar(GameObject* owner, s16 id = 0) {
    auto* par = static_cast<ParModifier*>(ParModifier::CreatePrototype(ParModifier::kType));
    m_Modifiers.emplace_back(par);
    par->id = id;
    if (owner) {
      EXPECT_TRUE(owner->InsertModifier(par));
      par->owner = owner;
    }
    par->Create(owner, par);
    return par;
  }
  ParticleAnimationModel* Model(u32 key) {
    ParticleAnimationModel* model = LoadParticleGenerator(key);
    loader.uses[model] = 1;
    return model;
  }
  void RunCommands() {
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
  }
  // A modifier owned by a new object with n sub-effects (ids 1 to n), each bound to a model
  // of its own.
  ParModifier* WithSubEffects(u32 n) {
    ParModifier* par = NewPar(MakeObject());
    par->SetSubEffectCount(n);
    for (u32 i = 0; i < n; ++i) par->CreateSubEffect(i, static_cast<u8>(i + 1))->SetModel(Model(kParModelKey), false);
    return par;
  }
  std::vector<ParQueued> Queued(const CommandTarget* target) {
    ParRecordCopier copier;
    copier.target = target;
    renderer->VisitObjectCommands(&copier, nullptr);
    return copier.records;
  }

  static pack::ParticleSubEffectDescription Sub(u32 modelKey, u8 id, u32 version = 6, u32 flags = 0x107) {
    pack::ParticleSubEffectDescription s;
    s.modelKey = modelKey;
    s.id = id;
    s.version = version;
    s.initialFlags = flags;
    return s;
  }

  FakeBigFiles files;
  rx3trailtest::CountingLoader loader;
  RX3_VisibilityManager visibility;
  RX3_Renderer* renderer = nullptr;

 private:
  int m_Window = 0;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
};
