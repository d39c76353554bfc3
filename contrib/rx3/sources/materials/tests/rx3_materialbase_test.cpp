/*
 * Tests the base material class through a probe kind whose packet slots, textures and clone
 * behaviour each test can set. An update calls back into the probe's build method, which fills the
 * slots, and the tests then read packet stamps, reference counts and the build counter. Copies and
 * clones are checked with a loader that counts uses of registered objects. The fixture swaps that
 * loader and the global generation counter in before each test and puts the old ones back
 * afterwards. It also expects no probe to be left alive at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// A loader that counts uses of the objects a test registers with it.
class ProbeLoader : public NullPreloader {
 public:
  // Sets the starting count outright. An object that was never tracked stays out of the map, so
  // AddRef ignores it and its use count reads 0.
  void Track(void* object, s32 uses) { m_Uses[object] = uses; }
  s32 Uses(void* object) const {
    const auto it = m_Uses.find(object);
    return it == m_Uses.end() ? 0 : it->second;
  }
  void AddRef(void* object) override {
    const auto it = m_Uses.find(object);
    if (it != m_Uses.end()) ++it->second;
  }
  bool Release(void* object) override {
    const auto it = m_Uses.find(object);
    // Returns true when the last tracked use goes, and also for an untracked object. The entry
    // stays in the map at 0, so a test can still ask for the count after the object has been let
    // go.
    return it == m_Uses.end() || --it->second <= 0;
  }
  s32 UseCountOfObject(void* object) override { return Uses(object); }

 private:
  std::map<void*, s32> m_Uses;
};

// A material kind of the tests: counts its packet builds, fills the slots of its slot mask
// (slots 0 and 1 with one packet when both are in it), references two textures and owns a
// texture stage.
class ProbeMaterial : public RX3_Material {
 public:
  static constexpr const char* kClassName = "RX3_material_Probe";

  // The class name can be replaced so that a test gets an object of the same C++ type that the
  // base class takes for another kind.
  explicit ProbeMaterial(const char* className = kClassName) : RX3_Material(className) { ++s_Live; }
  ~ProbeMaterial() override { --s_Live; }
  void Prepare() override {}
  void CollectResources(PointerArray& resources) override {
    for (RX3_Texture* texture : textures)
      if (texture) resources.Append(texture);
  }
  u32 GetInstanceSize() const override { return sizeof(ProbeMaterial); }
  // Counts filled slots, not distinct packets: a packet shared by slots 0 and 1 counts twice.
  u32 GetDrawPacketCount() const override {
    u32 count = 0;
    for (u32 slot = 0; slot < kPacketSlots; ++slot) count += GetDrawPacket(slot) ? 1 : 0;
    return count;
  }
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override {
    // A negative reference leaves the record as the caller passed it, so its default stays in
    // force. Zero counts as a real reference.
    if (alphaReference >= 0.0f) info.reference = alphaReference;
  }
  u32 SetFloat(u32 id, f32 number) override {
    // Only the probe's own id is stored here; other ids get the base class's answer. A nonzero
    // result is what the callers below take as the signal to invalidate the packets.
    if (id != kValueId) return RX3_Material::SetFloat(id, number);
    value = number;
    return 1;
  }
  // Makes the instance of cloneAs in place of its own kind when it is set.
  RX3_Material* Clone(u32 addReferences) const override {
    if (!cloneAs) return RX3_Material::Clone(addReferences);
    // With cloneAs set, the new object's class name differs from this one's, which is how a test
    // makes the copy step inside the clone fail.
    return FinishClone(new ProbeMaterial(cloneAs), *this, addReferences);
  }

  static constexpr u32 kValueId = 0x10004;
  static int s_Live;
  // Counts calls of BuildDrawPackets, so a test can tell a rebuild from an update that found its
  // packets current.
  u32 builds = 0;
  u32 slotMask = 1;
  f32 value = 0.0f;
  f32 alphaReference = -1.0f;
  RX3_Texture* textures[2] = {};
  RX3_TextureStage stage;
  const char* cloneAs = nullptr;

 protected:
  void BuildDrawPackets() override {
    ++builds;
    // The request asks for as many data bytes as the finish step needs for this material, so it
    // has to be made after the options and tag are set.
    const GRD_DrawPacket::Request request = {1, 0, 1, 0, 0, 0, nullptr, GetFinishDataBytes()};
    for (u32 slot = 0; slot < kPacketSlots; ++slot) {
      if (!(slotMask & (1u << slot))) continue;
      // Slots are walked upwards, so slot 0 is already filled when slot 1 takes its packet. With
      // mask 0x13, slot 0 builds a packet, slot 1 shares it and slot 4 builds its own; with mask
      // 0x2 alone, slot 1 builds its own.
      if (slot == 1 && (slotMask & 1)) {
        SetDrawPacket(1, GetDrawPacket(0));
        continue;
      }
      GRD_DrawPacket* packet = AcquireDrawPacket(slot, request);
      if (!packet) continue;
      // The material's state goes in before the packet is closed with Finish.
      RX3_FinishMaterialPacket(packet, this);
      packet->Finish();
    }
  }
  void CopyKindFields(const RX3_Material& source) override {
    // The cast relies on CopyFrom having refused a source of another class name before it gets
    // here. The build counter and cloneAs are left out, so a clone makes ordinary clones itself.
    const auto& other = static_cast<const ProbeMaterial&>(source);
    slotMask = other.slotMask;
    value = other.value;
    alphaReference = other.alphaReference;
    // Only the pointers are copied. The extra texture uses are a matter for CopyFrom, which adds
    // them when its flag asks for it.
    textures[0] = other.textures[0];
    textures[1] = other.textures[1];
    // The stage is owned by value, so its modifiers are duplicated and the two materials can
    // change theirs independently.
    stage.CopyFrom(other.stage);
  }
};
int ProbeMaterial::s_Live = 0;

RX3_Material* CreateProbeMaterial() { return new ProbeMaterial(); }

const RX3_MatKindTable kProbeMaterialKind = {
    {ProbeMaterial::kClassName, "Probe"}, 0x20000002, nullptr, {}, nullptr, 0, &CreateProbeMaterial};

// The probe kind's registrar for the test's duration, the renderer and the counting loader.
class RX3MaterialBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter and the loader are globals that outlive a test, so both are saved before
    // anything changes them. The counting loader goes in before the renderer's shared data is
    // made.
    m_SavedGeneration = RX3_FrameCounter;
    m_SavedLoader = loa::GetInterface();
    loa::SetInterface(&loader);
    renderer = RX3_Renderer::CreateSharedData();
    ASSERT_NE(renderer, nullptr);
  }
  void TearDown() override {
    // The renderer shuts down while the counting loader is still installed, and only then does the
    // previous loader return.
    RX3_Renderer::Shutdown();
    loa::SetInterface(m_SavedLoader);
    RX3_FrameCounter = m_SavedGeneration;
    // Materials on a test's stack are gone by now, so a count above 0 means a heap instance or a
    // clone was not destroyed.
    EXPECT_EQ(ProbeMaterial::s_Live, 0);
  }
  // The renderer's own record that asks for every packet to be rebuilt.
  void AdvanceGeneration() {
    RX3_Renderer::CommandHeader record = {};
    record.id = RX3_Renderer::kFrameCounterCommand;
    record.kind = RX3_Renderer::kRecordSet;
    record.length = sizeof(record);
    // The step to the next generation, including the wrap, is left to the renderer's own handler;
    // a result of 1 means the record was accepted.
    EXPECT_EQ(renderer->Execute(reinterpret_cast<CommandRecord*>(&record)), 1u);
  }
  static u32 HeadWord(const GRD_DrawPacket* packet, u32 index) {
    u32 word = 0;
    // The index counts 32-bit words, so index 1 reads bytes 4 to 7. Copying the bytes avoids any
    // demand on the alignment of the data. The caller must check the head size first.
    std::memcpy(&word, packet->Data() + 4 * index, 4);
    return word;
  }

  // A member rather than a local of SetUp, so the kind is registered before SetUp runs and stays
  // so until after TearDown.
  RX3_MatKindRegistrar registrar{kProbeMaterialKind};
  ProbeLoader loader;
  RX3_Renderer* renderer = nullptr;

 private:
  u32 m_SavedGeneration = 0;
  loa::Interface* m_SavedLoader = nullptr;
};

TEST_F(RX3MaterialBase, BuildsWhenSlotZeroIsMissingInvalidatedOrOfAnotherGeneration) {
  ProbeMaterial material;
  // Slot 0 never filled: every update rebuilds.
  material.slotMask = 0;
  // An empty slot 0 is what marks the packets as missing, so with nothing ever put there each of
  // the three calls builds again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(material.UpdateDrawPackets(), 1u);
  EXPECT_EQ(material.builds, 3u);
  material.slotMask = 1;
  EXPECT_EQ(material.UpdateDrawPackets(), 1u);
  EXPECT_EQ(material.UpdateDrawPackets(), 0u);
  EXPECT_EQ(material.builds, 4u);

  // Many changes in one frame cost one build.
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 flags[RX3_Material::kPacketSlots] = {};
  // Both values differ from the stored one and each invalidates, yet the build waits for the next
  // request. The two GetDrawPackets calls after this take the counter from 4 to 5 only.
  for (f32 v : {1.0f, 2.0f})
    if (material.SetFloat(ProbeMaterial::kValueId, v)) material.InvalidateDrawPackets();
  EXPECT_EQ(material.GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(material.GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(material.builds, 5u);

  // A new generation from the renderer rebuilds without an invalidation, also across the
  // wrap, which skips 0.
  RX3_FrameCounter = 0xFFFFFFFEu;
  AdvanceGeneration();
  EXPECT_EQ(RX3_FrameCounter, 0xFFFFFFFFu);
  EXPECT_EQ(material.UpdateDrawPackets(), 1u);
  // A packet is stamped with the generation it was built in, and comparing that stamp with the
  // counter tells whether it is current.
  EXPECT_EQ(material.GetDrawPacket(0)->stamp, 0xFFFFFFFFu);
  // Adding 1 to 0xFFFFFFFF would give 0, the stamp an invalidated packet carries, so the counter
  // goes on to 1 instead.
  AdvanceGeneration();
  EXPECT_EQ(RX3_FrameCounter, 1u);
  material.GetDrawPackets(packets, flags);
  // The five earlier builds plus one for each of the two generations.
  EXPECT_EQ(material.builds, 7u);
  EXPECT_EQ(material.UpdateDrawPackets(), 0u);
}

TEST_F(RX3MaterialBase, ListsTheFilledSlotsCompactedWithTheFlagsWord) {
  ProbeMaterial material;
  material.slotMask = 0x1 | 0x2 | 0x10;  // one packet in slots 0 and 1, another in slot 4
  material.m_Flags = 0x61;
  // One element longer than the slot count and filled with null, so a write past the returned
  // count would show.
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots + 1] = {};
  u32 flags[RX3_Material::kPacketSlots + 1] = {};
  EXPECT_EQ(material.GetDrawPackets(packets, flags), 3u);
  EXPECT_EQ(material.GetDrawPacketCount(), 3u);
  GRD_DrawPacket* shared = material.GetDrawPacket(0);
  GRD_DrawPacket* last = material.GetDrawPacket(4);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(packets[0], shared);
  EXPECT_EQ(packets[1], shared);
  // The gap left by slots 2 and 3 is closed: slot 4 comes out at index 2, directly after the two
  // entries for the shared packet.
  EXPECT_EQ(packets[2], last);
  EXPECT_EQ(packets[3], nullptr) << "nothing written past the count";
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(flags[i], 0x61u) << i;
  EXPECT_EQ(shared->refCount, 2) << "one reference per slot";

  // A rebuild reuses the shared packet and keeps one reference per slot.
  material.InvalidateDrawPackets();
  // Invalidating only clears the stamps. The packets stay in their slots, which lets the rebuild
  // below reuse them.
  EXPECT_EQ(shared->stamp, 0u);
  EXPECT_EQ(last->stamp, 0u);
  EXPECT_EQ(material.UpdateDrawPackets(), 1u);
  EXPECT_EQ(material.GetDrawPacket(0), shared);
  EXPECT_EQ(material.GetDrawPacket(1), shared);
  EXPECT_EQ(shared->refCount, 2);

  // A packet someone else still holds is not reset under them.
  shared->AddRef();
  material.InvalidateDrawPackets();
  material.UpdateDrawPackets();
  EXPECT_NE(material.GetDrawPacket(0), shared);
  EXPECT_EQ(material.GetDrawPacket(1), material.GetDrawPacket(0));
  // Two slots and the test made three references. The rebuild put a new packet in both slots and
  // gave up two, which leaves the test's own.
  EXPECT_EQ(shared->refCount, 1);
  shared->Release();
}

TEST_F(RX3MaterialBase, FinishWritesAlphaTestVisibilityTagAndBuildFrame) {
  struct Case {
    u32 options;
    u32 tag;
    f32 alphaReference;  // negative: the default record
    bool enabled;
    f32 maskReference;
  };
  // The rows cover an untagged material with the default reference of 0.5, a hidden one with a
  // tag, and one with another option bit and its own reference of 0.25. Only the hidden option may
  // clear the enabled flag.
  const Case cases[] = {
      {0, RX3_Material::kNoTag, -1.0f, true, 0.5f},
      {RX3_Material::kOptionHidden, 0x1234, -1.0f, false, 0.5f},
      {0x2, 0x1234, 0.25f, true, 0.25f},
  };
  // Scenes are begun first so that the scene counter is no longer 0, which the last check in the
  // loop depends on.
  renderer->BeginScene();
  renderer->BeginScene();
  for (const Case& c : cases) {
    ProbeMaterial material;
    material.m_Options = c.options;
    material.m_PacketTag = c.tag;
    material.alphaReference = c.alphaReference;
    GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
    u32 flags[RX3_Material::kPacketSlots] = {};
    ASSERT_EQ(material.GetDrawPackets(packets, flags), 1u) << "hidden materials still list their packets";
    const GRD_DrawPacket* packet = packets[0];
    EXPECT_EQ((packet->flags & GRD_DrawPacket::kEnabled) != 0, c.enabled) << c.options;
    EXPECT_EQ(packet->maskReference, c.maskReference);
    EXPECT_EQ(packet->maskScale, 1.0f);
    EXPECT_EQ(packet->maskTexture.Get(), nullptr);
    EXPECT_EQ(packet->maskSlot, GRD_DrawPacket::kNoMaskSlot);
    if (c.tag == RX3_Material::kNoTag) {
      // Without a tag the packet carries no extra data at all, neither at its head nor at its
      // tail.
      EXPECT_EQ(packet->headBytes + packet->tailBytes, 0);
    } else {
      ASSERT_EQ(packet->headBytes, 8);
      // A tag takes two words at the head: a fixed leading word, then the tag itself, 8 bytes
      // together.
      EXPECT_EQ(HeadWord(packet, 0), 0x0008000Au);
      EXPECT_EQ(HeadWord(packet, 1), c.tag);
    }
    EXPECT_EQ(material.m_LastBuildFrame, renderer->GetSceneCounter());
    EXPECT_NE(material.m_LastBuildFrame, 0u);
  }
}

TEST_F(RX3MaterialBase, BaseAnswers) {
  ProbeMaterial material;
  // The probe overrides SetFloat for this id but not GetFloat, so even its own id reads back as
  // the base class's -1.
  EXPECT_EQ(material.GetFloat(0x10004), -1.0f);
  EXPECT_EQ(material.GetFloat(0xDEAD0001), -1.0f);
  EXPECT_EQ(material.GetInt(0x10001), -1);
  // The base setters answer 1 for ids they do not know, so a caller cannot use the result to find
  // out whether an id is supported.
  EXPECT_EQ(material.SetFloat(0x30005, 1.0f), 1u);
  EXPECT_EQ(material.SetFloat2(0x10001, 1.0f, 2.0f), 1u);
  EXPECT_EQ(material.SetFloat4(0x10001, 1.0f, 2.0f, 3.0f, 4.0f), 1u);
  EXPECT_EQ(material.SetInt(0x10001, 7), 1u);
  EXPECT_EQ(material.SetData(0x10001, "x"), 1u);
  EXPECT_EQ(material.GetReservedByte(), 255);
  EXPECT_EQ(material.ReservedHook(3, 4), 1u);
  EXPECT_EQ(material.SetProjDesc(nullptr, 0, 0), -1);
  EXPECT_EQ(material.Execute(nullptr), 0u);
  EXPECT_EQ(material.ComputeFlags(), 0u);
  EXPECT_EQ(material.GetFlagsToClear(), 0u);
  s8 map[RX3_Material::kSamplerChannels];
  // Filled with 0 beforehand, so an entry of -1 proves that the call wrote it.
  std::memset(map, 0, sizeof(map));
  material.GetSamplerMap(map);
  for (s8 entry : map) EXPECT_EQ(entry, -1);
  int fake = 0;
  RX3_AlphaTestInfo alpha;
  // The address of a local int stands in for a texture. It is only there to be replaced, since the
  // base answer must clear the pointer and not leave it as it was.
  alpha.texture = reinterpret_cast<RX3_Texture*>(&fake);
  // The qualified call goes past the probe's override to the base version.
  material.RX3_Material::GetAlphaTestInfo(alpha);
  EXPECT_EQ(alpha.texture, nullptr);
  RX3_MainTextureInfo main;
  main.texture = reinterpret_cast<RX3_Texture*>(&fake);
  material.GetMainTexture(main);
  EXPECT_EQ(main.texture, nullptr);
  u32 word = 9;
  material.GetUserWord(&word);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(material.GetTemplate(), &registrar);
}

TEST_F(RX3MaterialBase, CopyIsMemberWiseAndRefusesAnotherKind) {
  int texA = 0, texB = 0, texOld = 0;
  auto* sourceLevels = new RX3_MultiMaterial();
  auto* targetLevels = new RX3_MultiMaterial();
  // Each starts with one use, which SetLevels takes over without adding another; the expected
  // counts below build on that.
  loader.Track(sourceLevels, 1);
  loader.Track(targetLevels, 1);
  // Plain ints pose as textures here. Only their addresses matter, as keys of the loader's map.
  loader.Track(&texA, 1);
  loader.Track(&texB, 1);
  loader.Track(&texOld, 1);

  ProbeMaterial source;
  source.SetName("source");
  source.SetLevels(sourceLevels);
  source.m_Options = 0x20;
  source.m_CustomBits = 0xABCD;
  source.m_PacketTag = 0x55;
  source.value = 3.5f;
  source.textures[0] = reinterpret_cast<RX3_Texture*>(&texA);
  source.textures[1] = reinterpret_cast<RX3_Texture*>(&texB);
  ASSERT_NE(source.stage.AddModifier("RX3_UVModifier_Scale"), nullptr);
  source.UpdateDrawPackets();

  auto* target = new ProbeMaterial();
  target->SetName("target");
  target->SetLevels(targetLevels);
  target->textures[0] = reinterpret_cast<RX3_Texture*>(&texOld);
  ASSERT_NE(target->stage.AddModifier("RX3_UVModifier_Rotation"), nullptr);
  target->UpdateDrawPackets();
  GRD_DrawPacket* oldPacket = target->GetDrawPacket(0);
  // Keeps the packet alive after the target lets go of it, so its count can still be read.
  oldPacket->AddRef();

  // Another kind, told apart by its class name with case: nothing changes.
  ProbeMaterial other("RX3_material_probe");
  other.value = 9.0f;
  // The name differs from the probe's only in the case of one letter. The refusal comes before
  // anything is touched, so the name, value, packet and texture uses checked below are as they
  // were.
  EXPECT_EQ(target->CopyFrom(&other, 1), 0u);
  EXPECT_EQ(target->CopyFrom(nullptr, 0), 0u);
  EXPECT_STREQ(target->GetName(), "target");
  EXPECT_EQ(target->value, 0.0f);
  EXPECT_EQ(target->GetDrawPacket(0), oldPacket);
  EXPECT_EQ(loader.Uses(&texA), 1);

  ASSERT_EQ(target->CopyFrom(&source, 1), 1u);
  EXPECT_EQ(target->GetName(), nullptr) << "a copy has no name";
  EXPECT_STREQ(source.GetName(), "source");
  EXPECT_EQ(target->GetLevels(), sourceLevels);
  EXPECT_EQ(loader.Uses(sourceLevels), 2) << "shared levels with one more reference";
  EXPECT_EQ(loader.Uses(targetLevels), 0) << "the target's own levels released";
  EXPECT_EQ(target->m_Options, 0x20u);
  EXPECT_EQ(target->m_CustomBits, 0xABCDu);
  EXPECT_EQ(target->m_PacketTag, 0x55u);
  EXPECT_EQ(target->value, 3.5f);
  // Texture references follow the flag: the copied textures gain one, the old one none.
  EXPECT_EQ(loader.Uses(&texA), 2);
  EXPECT_EQ(loader.Uses(&texB), 2);
  EXPECT_EQ(loader.Uses(&texOld), 1);
  // The owned stack is the copy's own.
  ASSERT_EQ(target->stage.GetModifierCount(), 1u);
  // Equal kind but a different address shows that the modifier was duplicated and not shared.
  EXPECT_NE(target->stage.GetModifier(0), source.stage.GetModifier(0));
  EXPECT_EQ(target->stage.GetModifier(0)->m_Kind, RX3_UVModifier::kScale);
  // No packets: the old ones released, the copy builds its own.
  for (u32 slot = 0; slot < RX3_Material::kPacketSlots; ++slot) EXPECT_EQ(target->GetDrawPacket(slot), nullptr);
  EXPECT_EQ(oldPacket->refCount, 1);
  oldPacket->Release();
  EXPECT_EQ(target->UpdateDrawPackets(), 1u);
  EXPECT_NE(target->GetDrawPacket(0), source.GetDrawPacket(0));

  // Without the flag no reference is added; the second copy keeps the levels it shares.
  ASSERT_EQ(target->CopyFrom(&source, 0), 1u);
  EXPECT_EQ(loader.Uses(&texA), 2);
  // The target already shared these levels, so the copy takes one use and gives one back, and the
  // count stays at 2.
  EXPECT_EQ(loader.Uses(sourceLevels), 2);

  // Levels the loader does not count cannot be shared safely: the copy goes without them.
  auto* uncounted = new RX3_MultiMaterial();
  ProbeMaterial plain;
  plain.SetLevels(uncounted);
  ASSERT_EQ(target->CopyFrom(&plain, 0), 1u);
  EXPECT_EQ(target->GetLevels(), nullptr);
  // The target gave up its share although it got no levels in return, which takes the count from 2
  // to 1.
  EXPECT_EQ(loader.Uses(sourceLevels), 1);

  target->Destroy(0);
  EXPECT_EQ(loader.Uses(sourceLevels), 1) << "the source's own use";
}

TEST_F(RX3MaterialBase, CloneMakesTheSameKindOrNothing) {
  ProbeMaterial source;
  source.value = 2.0f;
  source.SetName("named");
  // The caller owns the clone and has to end it with Destroy, as below.
  RX3_Material* clone = source.Clone(0);
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(clone->GetClassName(), ProbeMaterial::kClassName);
  EXPECT_EQ(static_cast<ProbeMaterial*>(clone)->value, 2.0f);
  EXPECT_EQ(clone->GetName(), nullptr);
  EXPECT_EQ(ProbeMaterial::s_Live, 2);
  clone->Destroy(0);

  // A kind whose Clone makes another kind: the half-made instance is destroyed.
  source.cloneAs = "RX3_material_PROBE";
  // The class names differ in case only, so the copy into the new instance is refused and the
  // clone call returns null. The live count of 1 below is the source alone.
  EXPECT_EQ(source.Clone(1), nullptr);
  EXPECT_EQ(ProbeMaterial::s_Live, 1);
}

TEST_F(RX3MaterialBase, DestroyAndReleaseLetGoOfThePackets) {
  auto* material = new ProbeMaterial();
  // Slots 0 and 1 share one packet and slot 2 has its own, so releasing must drop two references
  // on the first and one on the second.
  material->slotMask = 0x1 | 0x2 | 0x4;
  material->UpdateDrawPackets();
  GRD_DrawPacket* shared = material->GetDrawPacket(0);
  GRD_DrawPacket* third = material->GetDrawPacket(2);
  // The test's own references keep both packets readable: the shared one goes from 3 to 1 and the
  // third from 2 to 1.
  shared->AddRef();
  third->AddRef();
  EXPECT_EQ(material->ReleaseDrawPackets(), 1u);
  for (u32 slot = 0; slot < RX3_Material::kPacketSlots; ++slot) EXPECT_EQ(material->GetDrawPacket(slot), nullptr);
  EXPECT_EQ(shared->refCount, 1);
  EXPECT_EQ(third->refCount, 1);
  shared->Release();
  third->Release();

  // The slots are empty after the release, so this builds afresh and gives Destroy packets to let
  // go of.
  material->UpdateDrawPackets();
  shared = material->GetDrawPacket(0);
  shared->AddRef();
  // Ends the heap instance, so the material pointer must not be used after this; only the packet
  // held by the test remains.
  material->Destroy(1);
  EXPECT_EQ(ProbeMaterial::s_Live, 0);
  EXPECT_EQ(shared->refCount, 1) << "both slots' references dropped";
  shared->Release();
}

}  // namespace
