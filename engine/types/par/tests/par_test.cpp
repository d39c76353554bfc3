/*
 * Exercises particle effects from file bytes to live particles. File tests write a description or
 * raw bytes, load them through the fixture's file table and compare the resulting sub-effects,
 * scene object and visual. Models arrive in steps: loading records a request, Deliver fills the
 * pending slots, and PostLoadResolve binds the models to their systems. The remaining tests build
 * modifiers directly and watch the loader's use counts, the renderer's queued commands, the
 * visual's slot table and the scene object's list and volume links. Queued commands are inspected
 * rather than run, so tests set system flags by hand where a command would have.
 */
#include "engine/types/par/tests/parfixture.h"

namespace {

// The scene object's render mask without the bit its display category decides.
u32 RenderMaskOf(ParModifier& par) { return par.SceneObject().GetRenderMask() & ~RX3_Object::kCategoryBit; }

// ---- ".par" files -------------------------------------------------------------------------------

TEST_F(ParFixture, FilesByVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    pack::ParticleEffectDescription d;
    d.big = big;

    // This description has no sub-effects and sets no mask, so the load shows the defaults that
    // the later versions are compared with.
    d.version = 41;
    ParModifier* none = Load(d);
    ASSERT_NE(none, nullptr);
    // The draw mask is the scene object's render mask (its display-category bit aside); its
    // object flags keep their defaults.
    const u32 defaultFlags = none->SceneObject().GetFlags();
    EXPECT_EQ(RenderMaskOf(*none), ParModifier::kDefaultRenderMask);
    EXPECT_EQ(none->GetSubEffectCount(), 0u);
    EXPECT_EQ(none->Visual().GetSystemCount(), 0u);

    // Version 50: the scene object's fields, the ray-cast key and a model request.
    d.version = 50;
    d.drawOrder = 7;
    d.rawByte = 9;
    d.drawMask = 0x00400031;
    d.subEffects = {Sub(kParModelKey, 1)};
    d.subEffects[0].rayCastKey = 0x00200042;
    ParModifier* single = Load(d);
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(single->GetSubEffectCount(), 1u);
    ASSERT_NE(single->GetSubEffect(0), nullptr);
    EXPECT_EQ(single->GetSubEffect(0)->m_RayCastObject, 0x00200042u);
    EXPECT_EQ(single->SceneObject().GetDrawOrder(), 7u);
    EXPECT_EQ(single->SceneObject().GetByteParameter(), 9u);
    EXPECT_EQ(RenderMaskOf(*single), 0x00400031u);
    // Compared with the flags from the version 41 load: a draw mask wrongly stored as object flags
    // would show up here.
    EXPECT_EQ(single->SceneObject().GetFlags(), defaultFlags);
    ASSERT_EQ(loader.requests.size(), 1u);
    EXPECT_EQ(loader.requests[0].key, kParModelKey);
    // The request has to write into the sub-effect's own pending slot, since PostLoadResolve takes
    // the model from there.
    EXPECT_EQ(loader.requests[0].output, single->GetSubEffect(0)->PendingModelSlot());
    // Emptied so that the count checked for version 53 covers that file's requests alone.
    loader.requests.clear();

    // Version 53: slots 0 and 2 present, a record of version 4 (bit 0x100 stored inverted)
    // and one of version 5; the trailing draw order, mask, tint and size scale.
    d.version = 53;
    d.subEffects = {Sub(kParModelKey, 4, 4, 0x007), Sub(0, 0), Sub(kParOtherModelKey, 5, 5, 0x007)};
    // An absent record still takes up its slot: the count stays 3, slot 1 is null and the third
    // record keeps index 2.
    d.subEffects[1].present = false;
    d.subEffects[2].multipliers[1] = 2.5f;
    d.drawOrder = 4;
    d.drawMask = 0x014E4231;
    d.tint = 0x80FF0000u;
    d.sizeScale = 3.0f;
    GameObject* owner = MakeObject();
    ParModifier* list = Load(d, owner);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetSubEffectCount(), 3u);
    ASSERT_NE(list->GetSubEffect(0), nullptr);
    EXPECT_EQ(list->GetSubEffect(1), nullptr);
    ASSERT_NE(list->GetSubEffect(2), nullptr);
    // The file stores 0x007; flipping 0x100 for a version 4 record gives 0x107, while the version
    // 5 record below keeps 0x007.
    EXPECT_EQ(list->GetSubEffect(0)->System().initialFlags, 0x107u) << "version 4 inverts 0x100";
    EXPECT_EQ(list->GetSubEffect(2)->System().initialFlags, 0x007u) << "version 5 keeps it";
    EXPECT_EQ(list->GetSubEffect(2)->m_Id, 5u);
    EXPECT_EQ(list->GetSubEffect(2)->System().rateScale, 2.5f);
    EXPECT_EQ(list->SceneObject().GetDrawOrder(), 4u);
    // Three slots but two requests, as the absent one asks for no model.
    ASSERT_EQ(loader.requests.size(), 2u);
    Deliver();
    list->PostLoadResolve();
    list->flags |= Modifier::kActiveApply;
    list->Reinit();
    // The system count covers empty slots too, so it is 3 while only 2 are active. That keeps slot
    // i of the visual in step with sub-effect i.
    EXPECT_EQ(list->Visual().GetSystemCount(), 3u);
    EXPECT_EQ(list->Visual().GetActiveSlotCount(), 2u);
    EXPECT_EQ(list->Visual().GetSystem(0), &list->GetSubEffect(0)->System());
    EXPECT_EQ(list->Visual().GetSystem(1), nullptr);
    EXPECT_EQ(list->Visual().GetSystem(2), &list->GetSubEffect(2)->System());
    EXPECT_EQ(list->GetSubEffect(2)->GetModel()->nbPerSec, 5.0f);
  }
}

// These versions hold the model's data in the effect file itself, so the sub-effect has its model
// right after loading, with no request and no Deliver.
TEST_F(ParFixture, OlderFilesCarryTheirModelInline) {
  for (bool big : {false, true}) {
    for (u32 v : {42u, 45u, 49u}) {
      // Big-endian runs add 1000 to the trace: 1045 means version 45 in big-endian order.
      SCOPED_TRACE(v + (big ? 1000 : 0));
      PamEmbeddedSpec spec;
      spec.v = v;
      PamWriter w;
      w.big = big;
      w.U32(worldfile::kModifierHeaderMagic);
      w.U16(4);
      w.U32(0x200F);
      w.U16(ParModifier::kType);
      w.U16(0);
      w.U32(0);
      // The body is built with the same byte order as the hand-written modifier header before it;
      // the data-file header then wraps both.
      const std::vector<u8> body = PamEmbeddedBody(spec, big);
      w.bytes.insert(w.bytes.end(), body.begin(), body.end());
      std::vector<u8> file = pack::WithDataFileHeader(ResourceTag("PAR"), v, w.bytes, big);
      files.files[kParFileKey] = file;
      loa::RequestSlot slot = {kParFileKey, 0, nullptr, &LoadParObject};
      auto* par = static_cast<ParModifier*>(LoadParObject(&slot));
      ASSERT_NE(par, nullptr);
      m_Modifiers.emplace_back(par);
      ASSERT_EQ(par->GetSubEffectCount(), 1u);
      ParSubEffect* sub = par->GetSubEffect(0);
      ASSERT_NE(sub, nullptr);
      ASSERT_NE(sub->GetModel(), nullptr);
      EXPECT_EQ(sub->GetModel()->emitterLifeTime, 7.0f);
      EXPECT_EQ(sub->m_RayCastObject, 0xCAFEu) << "the form ends with the ray-cast key";
      EXPECT_EQ(par->SceneObject().GetDrawOrder(), 9u);
      EXPECT_EQ(par->SceneObject().GetByteParameter(), 0x5Au);
      // The mask is taken from the file from version 45 on, so 45 and 49 give 0x1234 and 42 keeps
      // the default.
      EXPECT_EQ(RenderMaskOf(*par), v >= 45 ? 0x1234u : ParModifier::kDefaultRenderMask);
      if (v >= 45) {
        EXPECT_NE(par->SceneObject().GetFlags(), 0x1234u) << "the draw mask is no object flag";
      }
      par->PostLoadResolve();
      // Loading only stores the model pointer in the sub-effect; the system learns of its model
      // when PostLoadResolve binds it.
      EXPECT_EQ(sub->System().generator, sub->GetModel());
    }
  }
}

TEST_F(ParFixture, ACountAbove128DropsTheRestAndShortFilesKeepWhatWasRead) {
  pack::ParticleEffectDescription d;
  d.version = 53;
  // Slot i gets id i + 1, so slot 127 holds id 128 and ids 129 and 130 are dropped. The loader
  // still has to read past those two records to find the tint and scale behind them.
  for (u32 i = 0; i < 130; ++i) d.subEffects.push_back(Sub(0, static_cast<u8>(i + 1)));
  d.tint = 0x12345678u;
  d.sizeScale = 2.0f;
  ParModifier* par = Load(d);
  ASSERT_NE(par, nullptr);
  EXPECT_EQ(par->GetSubEffectCount(), 128u);
  EXPECT_EQ(par->GetSubEffect(127)->m_Id, 128u);
  EXPECT_EQ(par->FindSubEffectById(129), nullptr) << "records past the 128th are dropped";
  // The trailing fields come from their place: the visual got the file's tint and scale.
  EXPECT_EQ(par->Visual().GetTintColour(), 0x12345678u);
  EXPECT_EQ(par->Visual().GetTintValue(), 2.0f);

  // Cut after the second record: two sub-effects, nothing past them.
  std::vector<u8> bytes = pack::WriteParticleEffectFile(d);
  // A two-record file has the same layout up to the end of its second record, so its length gives
  // the place to cut the long one. The 13 bytes taken off are a one-byte draw order and three
  // four-byte fields: mask, tint and scale.
  pack::ParticleEffectDescription two = d;
  two.subEffects.resize(2);
  const size_t cut = pack::WriteParticleEffectFile(two).size() - 13;  // without the trailing fields
  bytes.resize(cut);
  // The header's size field at byte 4 counts what follows the 32-byte header, so it is rewritten
  // to agree with the shortened file.
  u32 payload = static_cast<u32>(cut - 32);
  std::memcpy(bytes.data() + 4, &payload, 4);
  files.files[kParFileKey] = bytes;
  loa::RequestSlot slot = {kParFileKey, 0, nullptr, &LoadParObject};
  auto* shortPar = static_cast<ParModifier*>(LoadParObject(&slot));
  ASSERT_NE(shortPar, nullptr);
  m_Modifiers.emplace_back(shortPar);
  // The record count in the file still says 130, so all 128 slots are made; those whose records
  // were cut off stay empty.
  EXPECT_EQ(shortPar->GetSubEffectCount(), 128u);
  EXPECT_NE(shortPar->GetSubEffect(1), nullptr);
  EXPECT_EQ(shortPar->GetSubEffect(2), nullptr);
}

// ---- sub-effects ----------------------------------------------------------------------------------

TEST_F(ParFixture, SubEffectSlotsAndIds) {
  ParModifier* par = NewPar(MakeObject());
  par->SetSubEffectCount(200);
  EXPECT_EQ(par->GetSubEffectCount(), 128u);
  EXPECT_EQ(par->Visual().GetSystemCount(), 128u);
  par->CreateSubEffect(0, 1);
  par->CreateSubEffect(1, 2);
  par->CreateSubEffect(2, 4);
  // 255 asks for the lowest free id. With 1, 2 and 4 taken that is 3, which also shows that the
  // search does not begin at 0.
  EXPECT_EQ(par->CreateSubEffect(3, 255)->m_Id, 3u);
  // 0x104 has the low byte 4, the id given to slot 2.
  EXPECT_EQ(par->FindSubEffectById(0x104), par->GetSubEffect(2)) << "the low byte is compared";
  EXPECT_EQ(par->FindSubEffectById(9), nullptr);

  // Shrinking destroys from the last down, releasing each model.
  ParticleAnimationModel* a = Model(kParModelKey);
  ParticleAnimationModel* b = Model(kParOtherModelKey);
  // With takeUse false the sub-effect takes over the one use Model returned, so destroying it
  // brings the count to 0.
  par->GetSubEffect(2)->SetModel(a, false);
  par->GetSubEffect(3)->SetModel(b, false);
  par->SetSubEffectCount(2);
  EXPECT_EQ(par->GetSubEffectCount(), 2u);
  EXPECT_EQ(loader.uses[a], 0);
  EXPECT_EQ(loader.uses[b], 0);
  par->SetSubEffectCount(0);
  EXPECT_EQ(par->GetSubEffect(0), nullptr);
}

// Both modifiers hang on one owner because transfer slots are resolved among that object's PAR
// modifiers, by modifier id and then sub-effect id.
TEST_F(ParFixture, SetModelSwapsUsesAndLinksTransferTargets) {
  GameObject* owner = MakeObject();
  ParModifier* par = NewPar(owner, 1);
  ParModifier* other = NewPar(owner, 2);
  other->SetSubEffectCount(1);
  ParSubEffect* target = other->CreateSubEffect(0, 7);
  par->SetSubEffectCount(1);
  ParSubEffect* sub = par->CreateSubEffect(0, 1);

  ParticleAnimationModel* first = Model(kParModelKey);
  sub->SetModel(first);
  // One use is the test's own, from Model, and one is the sub-effect's, since SetModel takes a use
  // by default.
  EXPECT_EQ(loader.uses[first], 2);
  EXPECT_EQ(sub->System().generator, first);
  // A new model: the old one gives its use back, the new one takes one.
  ParticleAnimationModel* second = Model(kParOtherModelKey);
  second->transferMdfId[0] = 2;  // the other modifier, its sub-effect 7
  second->transferSubEffect[0] = 7;
  second->transferMdfId[1] = 9;  // no such modifier
  second->transferMdfId[2] = 2;  // the other modifier, no sub-effect 8
  second->transferSubEffect[2] = 8;
  // Slots 1 and 2 get a target beforehand so that the two failures can be told apart: a missing
  // modifier must clear the slot, a missing sub-effect must leave it. Starting from null, both
  // would look the same.
  sub->System().SetTransferTarget(1, &target->System());
  sub->System().SetTransferTarget(2, &target->System());
  sub->SetModel(second);
  // Two uses minus the sub-effect's leaves the test's own, which the Release at the end gives
  // back.
  EXPECT_EQ(loader.uses[first], 1);
  EXPECT_EQ(loader.uses[second], 2);
  EXPECT_EQ(sub->System().children[0], &target->System());
  EXPECT_EQ(sub->System().children[1], nullptr) << "a missing modifier clears the slot";
  EXPECT_EQ(sub->System().children[2], &target->System()) << "a missing sub-effect keeps the previous target";
  EXPECT_EQ(sub->m_TransferTargets[0], other);
  first->Release();
}

TEST_F(ParFixture, EmittingOptionAndEnabledWrites) {
  GameObject* owner = MakeObject();
  ParModifier* par = NewPar(owner);
  par->SetSubEffectCount(1);
  ParSubEffect* sub = par->CreateSubEffect(0, 1);
  RX3_ParticleSystem& system = sub->System();
  // Drawn and 0x100 are on but 0x4 is off, so the first SetEmitting(1) is a real change and queues
  // its commands.
  system.flags = 0x103;

  sub->SetEmitting(1);
  std::vector<ParQueued> q = Queued(&system);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].id, static_cast<u32>(RX3_ParticleSystem::kCmdRebuildMeshSlots));
  EXPECT_EQ(q[1].id, static_cast<u32>(RX3_ParticleSystem::kCmdFlags));
  // In a flags command the first word holds the bits to set and the second the bits to clear. The
  // draw-part rebuild is queued ahead of it.
  EXPECT_EQ(q[1].words[0], 0x4u);
  // The queued command has not run, so the test sets 0x4 itself. SetEmitting then sees a system
  // that already emits and the queue stays at 2.
  system.flags |= 0x4;
  sub->SetEmitting(1);
  EXPECT_EQ(Queued(&system).size(), 2u) << "emitting again queues nothing";
  // Turning off queues the flags command alone, without a draw-part rebuild, so the queue grows
  // from 2 to 3.
  sub->SetEmitting(0);
  q = Queued(&system);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[2].words[0], 0u);
  EXPECT_EQ(q[2].words[1], 0x4u);
  system.flags |= 0x400;
  // 2 is not 1 and therefore means off: the command clears 0x400, which was set just above.
  sub->SetOption400(2);
  q = Queued(&system);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[3].words[1], 0x400u);
  renderer->PurgeObjectCommands(&system);

  // A mesh-particle model refreshes the owner once.
  ParticleAnimationModel* model = Model(kParModelKey);
  model->renderFamily = 2;
  sub->SetModel(model, false);
  // Flag and dirty mask are reset after the model is bound, so whatever they show next comes from
  // SetEnabled alone.
  system.flags &= ~0x1u;
  owner->dirtyMask = 0;
  sub->SetEnabled(true, true);
  EXPECT_EQ(system.flags & 0x1u, 0x1u);
  EXPECT_EQ(system.initialFlags & 0x1u, 0x1u);
  EXPECT_EQ(owner->dirtyMask, Modifier::kSyncRegister);
  sub->SetEnabled(true, false);
  // Switching off clears the current flag only. The initial flags keep 0x1 from the earlier call
  // that passed alsoInitial.
  sub->SetEnabled(false, false);
  EXPECT_EQ(system.initialFlags & 0x1u, 0x1u) << "the initial flags only with alsoInitial";
  EXPECT_EQ(owner->dirtyMask, Modifier::kSyncRegister);
  // The refresh put the owner on the world manager's dirty list, which is shared beyond this test,
  // so the entry is taken out again.
  WorldManager::Get().RemoveFromDirtyList(owner);
}

// ---- the modifier's life ----------------------------------------------------------------------------

TEST_F(ParFixture, ListMembershipFollowsWorldAndApplyAndDestroyWaitsForTheLastUse) {
  GameObject* owner = MakeObject();
  ParModifier* par = NewPar(owner);
  // The modifier's own apply flag is set next, so the owner's missing world state is the only
  // thing keeping the effect off the list.
  owner->controlFlags &= ~GameObject::kCtlApplyState;
  par->flags |= Modifier::kActiveApply;
  par->Reinit();
  EXPECT_FALSE(GfxListedModifier::IsListed(&par->SceneObject())) << "owner not in the world";
  owner->controlFlags |= GameObject::kCtlApplyState;
  par->Reinit();
  EXPECT_TRUE(GfxListedModifier::IsListed(&par->SceneObject()));
  par->OnApplyStateChanged(false, true);
  EXPECT_FALSE(GfxListedModifier::IsListed(&par->SceneObject()));
  owner->controlFlags &= ~GameObject::kCtlApplyState;
  // The second argument asks for the world check. With it, an owner out of the world blocks
  // listing; without it only suspension does, so the last call lists the effect although the owner
  // is still out.
  par->OnApplyStateChanged(true, true);
  EXPECT_FALSE(GfxListedModifier::IsListed(&par->SceneObject())) << "check: owner out of the world";
  owner->statusFlags |= GameObject::kStSuspended;
  par->OnApplyStateChanged(true, false);
  EXPECT_FALSE(GfxListedModifier::IsListed(&par->SceneObject())) << "no check: owner suspended";
  owner->statusFlags &= ~GameObject::kStSuspended;
  par->OnApplyStateChanged(true, false);
  EXPECT_TRUE(GfxListedModifier::IsListed(&par->SceneObject()));

  // A new sub-effect syncs the modifier, which applies the list rule again: in the world.
  owner->controlFlags |= GameObject::kCtlApplyState;
  par->SetSubEffectCount(1);
  par->CreateSubEffect(0, 1)->SetModel(Model(kParModelKey), false);
  // With two uses the first Destroy only gives one back and leaves sub-effects and listing alone;
  // the second, at the last use, tears them down.
  loader.uses[par] = 2;
  par->Destroy(0);
  EXPECT_EQ(par->GetSubEffectCount(), 1u) << "still used elsewhere";
  EXPECT_TRUE(GfxListedModifier::IsListed(&par->SceneObject()));
  par->Destroy(0);
  EXPECT_EQ(par->GetSubEffectCount(), 0u);
  EXPECT_FALSE(GfxListedModifier::IsListed(&par->SceneObject()));
  EXPECT_EQ(par->Visual().GetSystemCount(), 0u);
}

// Showing the effect takes both the modifier's render flag and the owner's visible status; volume
// links on the scene object serve as the sign of it.
TEST_F(ParFixture, SyncRenderVisibilityRule) {
  GameObject* owner = MakeObject();
  ParModifier* par = NewPar(owner);
  owner->sectorCount = 1;
  owner->sectors[0] = 0;
  struct Case {
    u32 modifierFlags, statusFlags;
    bool visible;
  } cases[] = {
      {Modifier::kActiveRender, GameObject::kStVisibleKind0, true},
      {Modifier::kActiveRender, 0, false},
      {0, GameObject::kStVisibleKind0, false},
  };
  // The visible case runs first on the same modifier, so the two hidden ones also prove that
  // existing links are removed.
  for (const Case& c : cases) {
    par->flags = c.modifierFlags;
    owner->statusFlags = c.statusFlags;
    par->SyncRender(Modifier::kSyncRegister);
    EXPECT_EQ(par->SceneObject().HasVolumeLinks(), c.visible) << std::hex << c.modifierFlags << " " << c.statusFlags;
  }
  par->flags = Modifier::kInitialFlags;
  par->SyncRender(Modifier::kSyncRegister);
}

TEST_F(ParFixture, DuplicateCopiesSubEffectsAndMultiMaterialsCount) {
  GameObject* owner = MakeObject();
  ParModifier* par = NewPar(owner);
  par->SetSubEffectCount(2);
  ParticleAnimationModel* withMaterial = Model(kParModelKey);
  auto* multi = new RX3_MultiMaterial;
  withMaterial->multiMaterial = Keel::ToRef32(multi);
  for (u32 i = 0; i < 2; ++i) {
    ParSubEffect* sub = par->CreateSubEffect(i, static_cast<u8>(10 + i));
    sub->SetModel(i == 0 ? Model(kParOtherModelKey) : withMaterial, false);
    sub->System().lifeScale = 3.0f + static_cast<f32>(i);
    // Written after SetModel because binding restarts the system, which would put its state back
    // to the initial one.
    sub->System().flags = 0x10F;
  }
  // The index counts only models that have a multi-material, so 0 finds the one in sub-effect 1
  // and 1 finds nothing.
  EXPECT_EQ(par->GetMultiMaterial(0), multi);
  EXPECT_EQ(par->GetMultiMaterial(1), nullptr);

  auto* copy = static_cast<ParModifier*>(par->Duplicate(owner, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  m_Modifiers.emplace_back(copy);
  ASSERT_EQ(copy->GetSubEffectCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    ParSubEffect* sub = copy->GetSubEffect(i);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->m_Id, 10 + i);
    EXPECT_EQ(sub->GetModel(), par->GetSubEffect(i)->GetModel());
    EXPECT_EQ(sub->System().flags, 0x10Fu) << "the source's current flags, taken last";
    EXPECT_EQ(sub->System().lifeScale, 3.0f + static_cast<f32>(i));
    // The copy's slot table has to point at the copy's own systems, not at those of the source.
    EXPECT_EQ(copy->Visual().GetSystem(i), &sub->System());
  }
  // Source and copy share the model, each holding one use of it.
  EXPECT_EQ(loader.uses[withMaterial], 2);
}

}  // namespace

namespace {

// A loaded effect is on its own once resolved: the slot table holds its system, and the
// particle visual steps the model-bound system (warm-up, emission, update) and hands it the
// file's tint.
TEST_F(ParFixture, AResolvedEffectEmitsThroughTheParticleVisual) {
  pack::ParticleEffectDescription d;
  d.subEffects = {Sub(kParModelKey, 1)};
  GameObject* owner = MakeObject();
  ParModifier* par = Load(d, owner);
  ASSERT_NE(par, nullptr);
  Deliver();
  par->PostLoadResolve();
  // Resolving alone must fill the slot table; the apply flag and Reinit used in the file test are
  // left out on purpose.
  EXPECT_EQ(par->Visual().GetActiveSlotCount(), 1u) << "no Reinit needed before it draws";
  RX3_ParticleSystem& system = par->GetSubEffect(0)->System();
  for (int frame = 0; frame < 10; ++frame) par->Visual().Simulate(&par->SceneObject(), 0.1f);
  // Simulate may leave work in the update job, so the test waits for it before reading the live
  // count and state.
  par->Visual().WaitUpdateJob();
  EXPECT_GT(system.liveCount, 0u);
  EXPECT_EQ(system.state, 1u);
}

}  // namespace
