/*
 * Tests the trail and effect modifiers from file bytes to renderer state, with fake data files, a
 * loading service that counts uses and a test renderer. Files are either written field by field
 * with GfxFile or compiled from text by the pack tool, then put under one key and read by calling
 * the loader function directly. Property setters and script functions only queue commands, so the
 * tests look at the queued records first, then call RunCommands and look at the values. The rest
 * covers Reinit, the visual-update list, destruction by use count, duplication and the interpreted
 * script call. Modifiers are kept in the fixture's m_Modifiers, and TearDown destroys them while
 * the services they use are still installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/trails/tests/rx3_trailtestsupport.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"
#include "engine/base/stream/datafile.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/types/gfx/effmodifier.h"
#include "engine/types/gfx/trglibrary.h"
#include "engine/types/gfx/trgmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "tools/pack/effectsource.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/trailsource.h"

using rx3geomtest::GeomWriter;

namespace {

// Each file a test loads is stored under this one key, so a new file replaces the one before;
// modifiers loaded earlier stay as they are.
constexpr u32 kGfxFileKey = 0x00310001;
// The material key written into the files. The tests look for it among the loader's recorded
// requests; no material file stands behind it here.
constexpr u32 kGfxMaterialKey = 0x00310002;

// A data file of the type: the data-file header (short 0 = 1 for big-endian data), the
// common modifier header and the fields the test writes, in the payload's byte order.
struct GfxFile {
  // The byte order has to be set on the writer before its first write, because the header words
  // written here are already part of the payload.
  GfxFile(const char* tag, u32 type, u32 version, bool bigEndian) : tag(tag), v(version), big(bigEndian) {
    w.big = big;
    w.U32(worldfile::kModifierHeaderMagic).U16(4).U32(0x3).U16(type).U16(1).U32(0);
  }
  // The data-file header with tag and version is put in front only here, so fields can be appended
  // to w until the bytes are taken.
  std::vector<u8> Bytes() const { return pack::WithDataFileHeader(ResourceTag(tag), v, w.data, big); }
  // Writes minimum, maximum, centre and a zero word. For {0, 0, 0} to {7, 8, 9} the centre is
  // {3.5, 4, 4.5}. The material key of a trail file is written after this.
  GfxFile& Box(const mth::Vector3& min, const mth::Vector3& max) {
    w.Vec(min).Vec(max).Vec((min + max) * 0.5f).U32(0);
    return *this;
  }
  // Only the pointer is kept, so the text must live as long as the file object; the tests pass
  // literals.
  const char* tag;
  u32 v;
  bool big;
  GeomWriter w;
};

// Copies the records queued for one target, leaving them queued.
struct GfxRecordCopier : CommandRecordVisitor {
  // Compared by address with each record's target; it must be set before the visit.
  const CommandTarget* target = nullptr;
  std::vector<std::vector<u8>> records;
  // Returns false for a matching record too, so the visit goes on and several records for one
  // target are gathered in the order they were queued.
  bool Matches(CommandRecord* record, void*) override {
    const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
    if (header->target.Get() == target) {
      const u8* bytes = reinterpret_cast<const u8*>(record);
      // The length counts from the start of the record, header included, so offsets into the copy
      // are the same as offsets into the record.
      records.emplace_back(bytes, bytes + header->length);
    }
    return false;
  }
};

// Reads the four bytes at a byte offset from the record's start. memcpy is used since the copied
// bytes needn't be aligned for a u32; at + 4 must not go past the record's end.
u32 GfxWord(const std::vector<u8>& record, u32 at) {
  u32 word = 0;
  std::memcpy(&word, record.data() + at, 4);
  return word;
}

// Sets up what a modifier needs in order to load, queue commands and be listed: the engine-type
// table, the file and loading services, a renderer and a visibility manager. The helpers below
// create modifiers and give access to the command queue.
class GfxFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    // The former manager is kept so that TearDown can put it back; the fixture's own one goes away
    // with the fixture.
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
  }
  void TearDown() override {
    // Destroy asks the loading service for the last use, then leaves the volumes and the list, so
    // it has to run before any of the three is taken down below.
    for (auto& m : m_Modifiers) {
      if (m && m->IsType(TrgModifier::kType)) static_cast<TrgModifier*>(m.get())->Destroy(0);
      if (m && m->IsType(EffModifier::kType)) static_cast<EffModifier*>(m.get())->Destroy(0);
    }
    // The base teardown runs while the renderer and the loading service are still there, as
    // deleting a modifier may still drop material uses.
    WorldObjectsFixture::TearDown();
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    rx3test::StopRenderer();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Runs a loader function on a file without going through the service, so the modifier is
  // complete as far as its file goes when this returns. A null result is passed on and not stored;
  // callers assert on it.
  template <class M>
  M* Load(const GfxFile& file, void* (*loaderFn)(loa::RequestSlot*), GameObject* owner = nullptr) {
    files.files[kGfxFileKey] = file.Bytes();
    // The owner travels as a 32-bit reference in the slot's user value; without an owner it is the
    // reference of null.
    loa::RequestSlot slot = {kGfxFileKey, Keel::ToRef32(owner), nullptr, loaderFn};
    auto* m = static_cast<M*>(loaderFn(&slot));
    if (m) m_Modifiers.emplace_back(m);
    return m;
  }
  // Makes a trail without a file. Ownership passes to m_Modifiers at once, so a test that stops
  // early still has it cleaned up.
  TrgModifier* NewTrail(u32 kind, GameObject* owner = nullptr) {
    auto* trg = static_cast<TrgModifier*>(TrgModifier::CreatePrototype(TrgModifier::kType));
    m_Modifiers.emplace_back(trg);
    if (owner) Own(owner, trg);
    trg->SetKind(kind);
    return trg;
  }
  // Makes an effect without a file; callers change its parameters directly or through commands.
  EffModifier* NewEffect(u16 type, GameObject* owner = nullptr) {
    auto* eff = static_cast<EffModifier*>(EffModifier::CreatePrototype(EffModifier::kType));
    m_Modifiers.emplace_back(eff);
    if (owner) Own(owner, eff);
    // Passing the modifier itself as the existing one sets it up in place. The type is set after
    // that, which gives the effect the block of its type.
    eff->Create(owner, eff);
    eff->Effect().SetEffectType(type);
    return eff;
  }
  // Enters the modifier in the owner's list and sets the back pointer, which the list rule reads
  // to find the owner's flags.
  void Own(GameObject* owner, Modifier* m) {
    EXPECT_TRUE(owner->InsertModifier(m));
    m->owner = owner;
  }
  // Returns copies, so they stay readable after RunCommands has consumed the records. An empty
  // result means that nothing is queued for this target.
  std::vector<std::vector<u8>> Queued(const CommandTarget* target) {
    GfxRecordCopier copier;
    copier.target = target;
    renderer->VisitObjectCommands(&copier, nullptr);
    return copier.records;
  }
  // Runs each of the renderer's command lists, so a test needn't know which of them a setter wrote
  // to. Until this is called, queued values haven't reached their target.
  void RunCommands() {
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
  }
  // A multi-material of n empty sets; set i's batch word is 0x100 + i until its flags are
  // computed again, then it carries bit 0x1000 << i.
  RX3_MultiMaterial* Sets(u32 n) {
    // The caller is left with the set's use: it goes to a scene object, and some tests drop it
    // themselves at their end.
    auto* multi = new RX3_MultiMaterial;
    EXPECT_TRUE(multi->SetCount(n, true));
    for (u32 i = 0; i < n; ++i) {
      // The two values tell a set apart before and after its flags are refreshed: set 3 has 0x103
      // first and carries 0x1000 << 3 = 0x8000 afterwards.
      multi->GetSet(i)->m_BatchWord = 0x100 + i;
      multi->GetSet(i)->m_AddedBits = 0x1000u << i;  // kept through a refresh of the flags
    }
    return multi;
  }

  FakeBigFiles files;
  // Records each request with its key and output, and keeps the use counts the tests set and read
  // by object address.
  rx3trailtest::CountingLoader loader;
  RX3_VisibilityManager visibility;
  RX3_Renderer* renderer = nullptr;

 private:
  // Its address stands in as the renderer's window, so it has to live until the renderer is
  // stopped.
  int m_Window = 0;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
};

// ---- ".trg" files ----------------------------------------------------------------------------

TEST_F(GfxFixture, TrailFilesByVersionInBothByteOrders) {
  // Each file is written in both byte orders and checked against the same values, so a field the
  // reader doesn't swap fails in one of the two passes.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 1: kind stored minus 1, no material index, a reserved word after the key.
    GfxFile v1("TRG", TrgModifier::kType, 1, big);
    // The stored kind 0 means 0 + 1 = 1, the rectangle. The next word is its capacity of 12.
    v1.w.U32(0).U32(12).F32(0.5f).F32(0.75f);
    v1.Box({-1, -2, -3}, {1, 2, 3});
    v1.w.U32(0).U32(0xDEADBEEF);
    TrgModifier* old = Load<TrgModifier>(v1, &LoadTrgObject);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->Trail().GetTrailKind(), kTrailRect);
    ASSERT_NE(old->Trail().RectData(), nullptr);
    EXPECT_EQ(old->Trail().RectData()->capacity, 12u);
    // Version 1 stores no material index, so the index stays at 0.
    EXPECT_EQ(old->Trail().GetMaterialIndex(), 0u);
    EXPECT_EQ(old->Trail().GetLocalBounds().min.y, -2.0f);
    EXPECT_EQ(old->Trail().GetLocalBounds().max.z, 3.0f);

    // Version 7: material index, draw order and the scene-object flags; a material key.
    GfxFile v7("TRG", TrgModifier::kType, 7, big);
    // After the kind come material index 5, draw order 3 and the flags word, then the rectangle's
    // block. Only one float in it is 2, so the life checked below shows that the block was read in
    // step.
    v7.w.U32(kTrailRect).U16(5).U8(3).U32(0x00400020).U32(4).F32(1).F32(1).U32(0).F32(1).F32(2).U32(0xFF000000);
    v7.Box({0, 0, 0}, {4, 4, 4});
    v7.w.U32(kGfxMaterialKey);
    // Cleared so that the count of 1 below belongs to this load alone; the loader keeps requests
    // across loads and passes.
    loader.requests.clear();
    TrgModifier* trg = Load<TrgModifier>(v7, &LoadTrgObject);
    ASSERT_NE(trg, nullptr);
    EXPECT_EQ(trg->Trail().GetMaterialIndex(), 5u);
    EXPECT_EQ(trg->SceneObject().GetDrawOrder(), 3u);
    // The category bit is masked out so that the comparison rests on the bits the file stores.
    EXPECT_EQ(trg->SceneObject().GetRenderMask() & ~RX3_Object::kCategoryBit, 0x00400020u);
    // The older file has no flags word and so shows the defaults. Equal flags mean that the stored
    // word went to the render mask and nowhere else.
    EXPECT_EQ(trg->SceneObject().GetFlags(), old->SceneObject().GetFlags()) << "object flags keep their defaults";
    EXPECT_EQ(trg->Trail().RectData()->life, 2.0f);
    ASSERT_EQ(loader.requests.size(), 1u);
    EXPECT_EQ(loader.requests[0].key, kGfxMaterialKey);
    // The request must point into the modifier itself: what arrives there is what
    // ResolvePendingMaterial later gives to the scene object.
    EXPECT_EQ(loader.requests[0].output, trg->PendingMaterialSlot());

    // A kind outside 1 to 4 reads no block, but still the box and the key.
    GfxFile odd("TRG", TrgModifier::kType, 14, big);
    // Kind 9 has no block, so the box follows the flags word directly. A maximum y of 8 and one
    // request show that the reader didn't skip or take bytes for a block.
    odd.w.U32(9).U16(1).U8(0).U32(0);
    odd.Box({0, 0, 0}, {7, 8, 9});
    odd.w.U32(kGfxMaterialKey);
    loader.requests.clear();
    TrgModifier* none = Load<TrgModifier>(odd, &LoadTrgObject);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Trail().GetTrailBlock(), nullptr);
    EXPECT_EQ(none->Trail().GetLocalBounds().max.y, 8.0f);
    EXPECT_EQ(loader.requests.size(), 1u);
  }
  // A file that is not there yields nothing.
  loa::RequestSlot missing = {0x00319999, 0, nullptr, &LoadTrgObject};
  EXPECT_EQ(LoadTrgObject(&missing), nullptr);
}

// A trail placed in the world as loaded is never reinitialised: once its file is resolved it has
// its geometry and its ribbon's sample buffers, each bone restarting; a later resolve (with the
// geometry in place) leaves the bones as they are.
TEST_F(GfxFixture, AResolvedRibbonHasItsGeometryWithoutAReinit) {
  GfxFile file("TRG", TrgModifier::kType, 14, false);
  file.w.U32(kTrailXMen).U16(0).U8(0).U32(0x014E4231);
  // Flags, sample interval, history exponent 3, one bone, direction mode 0, colour, fade, decay
  // and texture scale, texture mode, smoothing; the bone: index, length, offset and direction.
  file.w.U32(0).F32(0.033f).U32(3).U32(1).U32(0).U32(0x80808080).F32(1).F32(1).F32(1).U32(0).F32(1);
  file.w.U32(0).F32(1).F32(1.5f).F32(0).F32(0).F32(1).F32(0).F32(0);
  file.Box({-2, -2, -2}, {2, 2, 2});
  file.w.U32(0);
  TrgModifier* trg = Load<TrgModifier>(file, &LoadTrgObject);
  ASSERT_NE(trg, nullptr);
  ASSERT_NE(trg->Trail().mpt_XMen(), nullptr);
  EXPECT_EQ(trg->Trail().GetVertexCount(), 0u) << "the file alone makes no geometry";
  // The file's history exponent 3 gives 1 << 3 = 8 samples, and with one bone and 8 vertices a
  // sample this makes 1 * 8 * 8 = 64 vertices.
  trg->PostLoadResolve();
  const TrailXMenData& bones = *trg->Trail().mpt_XMen();
  EXPECT_EQ(trg->Trail().GetVertexCount(), 64u);  // one bone, 8 samples, 8 vertices each
  EXPECT_EQ(trg->Trail().GetIndexCount(), 168u);
  EXPECT_NE(bones.samples, nullptr);
  EXPECT_NE(bones.lengths, nullptr);
  EXPECT_EQ(bones.pt_Trail[0].mode, 1u) << "the reset restarts the bone";
  // Set to 0 by hand because a reset writes 1: if the second resolve reset the bones again, the
  // check below would see it.
  bones.pt_Trail[0].mode = 0;
  trg->PostLoadResolve();
  EXPECT_EQ(bones.pt_Trail[0].mode, 0u) << "a second resolve resets nothing";
}

// ---- the TRG_ library ------------------------------------------------------------------------

TEST_F(GfxFixture, TrailFunctionsQueueTheirCommands) {
  // One rectangle trail serves all cases, so the skid and bone functions are also expected to
  // queue on a trail of another kind; queuing doesn't depend on the kind.
  TrgModifier* trg = NewTrail(kTrailRect);
  const mth::Vector3 vector = {1.5f, 2.5f, 3.5f};
  f32 length = 4.25f;
  u32 lengthBits = 0;
  // The float is compared by its bits, as the record holds raw words.
  std::memcpy(&lengthBits, &length, 4);
  // One row for each function that queues a command. The lambdas share one signature, so each
  // takes the vector and the length and ignores what it doesn't need.
  struct Case {
    const char* name;
    void (*call)(Modifier*, const mth::Vector3*, f32);
    u32 command;
    // The whole record with its 12 header bytes, in steps of 16: one data word gives 12 + 4 = 16,
    // two give 20 and so 32, four give 28 and so 32.
    u16 length;
    std::vector<u32> words;  // data words from byte 12
  };
  // Both kill functions queue command 4 and differ in the second word, 1 for the first match and 0
  // for all of them. An id of -7 is stored as 0xFFFFFFF9. The vector words are the bits of 1.5,
  // 2.5 and 3.5.
  const Case cases[] = {
      {"TRG_Rect_CreateRectangle", [](Modifier* m, const mth::Vector3*, f32) { TRG_Rect_CreateRectangle(m); }, 3, 16, {}},
      {"TRG_Rect_SetRecomputeNormal", [](Modifier* m, const mth::Vector3*, f32) { TRG_Rect_SetRecomputeNormal(m, 1); },
       5, 16, {1}},
      {"TRG_Skid_Update", [](Modifier* m, const mth::Vector3*, f32) { TRG_Skid_Update(m); }, 1, 16, {}},
      {"TRG_Skid_StartStop", [](Modifier* m, const mth::Vector3*, f32) { TRG_Skid_StartStop(m, 1); }, 6, 16, {1}},
      {"TRG_Skid_ClearAllPos", [](Modifier* m, const mth::Vector3*, f32) { TRG_Skid_ClearAllPos(m); }, 2, 16, {}},
      {"TRG_Rect_KillFirstId", [](Modifier* m, const mth::Vector3*, f32) { TRG_Rect_KillFirstId(m, -7); }, 4, 32,
       {0xFFFFFFF9u, 1}},
      {"TRG_Rect_KillAllSameID", [](Modifier* m, const mth::Vector3*, f32) { TRG_Rect_KillAllSameID(m, 7); }, 4, 32,
       {7, 0}},
      {"TRG_XMen_SetOffsetToBone",
       [](Modifier* m, const mth::Vector3* v, f32) { TRG_XMen_SetOffsetToBone(m, 2, v); }, 7, 32,
       {2, 0x3FC00000u, 0x40200000u, 0x40600000u}},
      {"TRG_XMen_SetDirToBone", [](Modifier* m, const mth::Vector3* v, f32) { TRG_XMen_SetDirToBone(m, 1, v); }, 8,
       32, {1, 0x3FC00000u, 0x40200000u, 0x40600000u}},
      {"TRG_XMen_SetLengthToBone", [](Modifier* m, const mth::Vector3*, f32 l) { TRG_XMen_SetLengthToBone(m, 3, l); },
       9, 32, {3, lengthBits}},
      {"TRG_XMen_RunBone", [](Modifier* m, const mth::Vector3*, f32) { TRG_XMen_RunBone(m, 1); }, 10, 16, {1}},
      {"TRG_XMen_StopBone", [](Modifier* m, const mth::Vector3*, f32) { TRG_XMen_StopBone(m, 1); }, 11, 16, {1}},
      {"TRG_XMen_HideBone", [](Modifier* m, const mth::Vector3*, f32) { TRG_XMen_HideBone(m, 0); }, 12, 16, {0}},
  };
  u32 count = 0;
  const ScriptFunctionRecord* records = TrgLibraryFunctions(&count);
  // The 13 functions of the table above, which queue commands, and the bone-mode function, which
  // returns a value.
  ASSERT_EQ(count, 14u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the queue of the former case, so that exactly one record must come from the call
    // below.
    RunCommands();
    c.call(trg, &vector, length);
    const auto queued = Queued(&trg->Trail());
    ASSERT_EQ(queued.size(), 1u);
    const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(queued[0].data());
    EXPECT_EQ(header->id, c.command);
    EXPECT_EQ(header->kind, RX3_Renderer::kRecordCommand);
    EXPECT_EQ(header->dataOffset, 12u);
    EXPECT_EQ(header->length, c.length);
    for (u32 i = 0; i < c.words.size(); ++i) EXPECT_EQ(GfxWord(queued[0], 12 + 4 * i), c.words[i]) << "word " << i;
    // Registered under (n << 16) | 39, each with its own adapter.
    const ScriptFunctionRecord* found = nullptr;
    // Searched by name, so the rows above don't have to be in the library's order.
    for (u32 i = 0; i < count; ++i)
      if (std::strcmp(records[i].name, c.name) == 0) found = &records[i];
    ASSERT_NE(found, nullptr);
    // The low 16 bits hold the engine type and the high ones the function's number; the number is
    // checked for the last record only.
    EXPECT_EQ(found->id & 0xFFFF, TrgModifier::kType);
  }
  // Two records with the same adapter would run the same function under two names, so each pair is
  // compared.
  for (u32 i = 0; i < count; ++i)
    for (u32 j = i + 1; j < count; ++j) EXPECT_NE(records[i].evaluate, records[j].evaluate) << records[i].name;
  // Number 16 of type 39 is (16 << 16) | 39 = 0x00100027.
  EXPECT_EQ(records[count - 1].id, ScriptRegistry::MakeId(16, TrgModifier::kType));
  EXPECT_EQ(records[count - 1].evaluate,
            (&ScriptAdapter<&TRG_XMen_GetBoneMode, kScriptAdapterTargetInstance>));
  // Another modifier queues nothing.
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLines);
  // The call takes any modifier, so it has to check the type before it treats one as a trail.
  TRG_Rect_CreateRectangle(eff);
  EXPECT_TRUE(Queued(&eff->Effect()).empty());
  // Runs what the last case left queued while the trail it is addressed to still exists.
  RunCommands();
}

TEST_F(GfxFixture, BoneModeIsReadDirectly) {
  // A rectangle has no bone block to read from, and the function answers 0 instead of failing.
  TrgModifier* rect = NewTrail(kTrailRect);
  EXPECT_EQ(TRG_XMen_GetBoneMode(rect, 0), 0);
  TrgModifier* trg = NewTrail(kTrailXMen);
  TrailXMenData* bones = trg->Trail().mpt_XMen();
  ASSERT_NE(bones, nullptr);
  ASSERT_GT(bones->boneCount, 0u);
  ASSERT_NE(bones->pt_Trail, nullptr);
  const u32 last = bones->boneCount - 1;
  bones->pt_Trail[last].mode = 3;
  // The last bone is the highest index that is read. The count itself, -1 and a null modifier give
  // 0, which a caller can't tell from a bone whose mode is 0.
  EXPECT_EQ(TRG_XMen_GetBoneMode(trg, last), 3);
  EXPECT_EQ(TRG_XMen_GetBoneMode(trg, bones->boneCount), 0) << "an index equal to the bone count";
  EXPECT_EQ(TRG_XMen_GetBoneMode(trg, -1), 0);
  EXPECT_EQ(TRG_XMen_GetBoneMode(nullptr, 0), 0);
  // The run command reaches the bone when the list runs.
  TRG_XMen_RunBone(trg, 0);
  // Mode 2 is what the run command sets. Checking that it isn't there yet shows that the change
  // comes from running the list and not from the call.
  EXPECT_NE(bones->pt_Trail[0].mode, 2u);
  RunCommands();
  EXPECT_EQ(TRG_XMen_GetBoneMode(trg, 0), 2);
}

// ---- parameters ------------------------------------------------------------------------------

TEST_F(GfxFixture, TrailParametersQueueWritesAndReadDirectly) {
  TrgModifier* trg = NewTrail(kTrailRect);
  // The tests pass ids with a value in the upper 32 bits: high | 4 must arrive as plain 4, as the
  // first word of the first record shows.
  const u64 high = 0x0000000500000000ull;  // what lies above the id changes nothing
  trg->SetIntProperty(high | 4, -5, 0);
  trg->SetFloatProperty(high | 10, 0.25f);
  const mth::Vector3 position = {1, 2, 3};
  trg->SetVectorProperty(high | 10, &position);
  const auto queued = Queued(&trg->Trail());
  ASSERT_EQ(queued.size(), 3u);
  // In the order of the three calls above: integer, float, vector. The queue keeps that order.
  const u32 commands[3] = {24, 23, 22};
  for (u32 i = 0; i < 3; ++i) {
    const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(queued[i].data());
    EXPECT_EQ(header->id, commands[i]);
    EXPECT_EQ(header->dataOffset, 12u);
    EXPECT_EQ(header->length, 32u);
  }
  EXPECT_EQ(GfxWord(queued[0], 12), 4u);
  // The data begins with the parameter id at byte 12 and the value follows at 16. The 64-bit -5 is
  // cut to 32 bits, 0xFFFFFFFB.
  EXPECT_EQ(GfxWord(queued[0], 16), 0xFFFFFFFBu);
  const s64 colour = trg->GetIntProperty(4);
  EXPECT_NE(colour, -5) << "queued, not written";
  RunCommands();
  // The stored 32 bits come back as a signed 64-bit -5; without the sign extension this would read
  // 4294967291.
  EXPECT_EQ(trg->GetIntProperty(4), -5) << "sign-extended";
  EXPECT_EQ(trg->GetFloatProperty(10), 0.25f);
  const mth::Vector3* stored = trg->GetVectorProperty(10);
  ASSERT_NE(stored, nullptr);
  // The getter returns the address of the block's own field and not a copy, so the pointer is good
  // only as long as the block is.
  EXPECT_EQ(stored, &trg->Trail().RectData()->position);
  EXPECT_EQ(stored->z, 3.0f);
  EXPECT_EQ(trg->GetVectorProperty(99), nullptr);
  // An id the kind does not know changes nothing once executed.
  const TrailRectData before = *trg->Trail().RectData();
  trg->SetIntProperty(77, 1234, 0);
  trg->SetFloatProperty(77, 9.0f);
  trg->SetVectorProperty(77, &position);
  RunCommands();
  EXPECT_EQ(std::memcmp(&before, trg->Trail().RectData(), sizeof(before)), 0);
}

TEST_F(GfxFixture, EffectParametersForwardOneToOne) {
  // One call for each kind of parameter the effect takes, posted first and read back after the
  // commands have run.
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLightning);
  eff->SetIntProperty(101, 0x01020304, 0);
  eff->SetFloatProperty(101, 0.75f);
  const mth::Vector3 z = {0, 0, 1};
  eff->SetVectorProperty(102, &z);
  RX3_MultiMaterial* multi = Sets(2);
  // Property 4 carries the address of the multi-material in the matrix argument. The object isn't
  // a matrix, so the pointer may only be passed on and not read as one.
  eff->SetMatrixProperty(4, reinterpret_cast<const mth::Matrix44*>(multi));
  const auto queued = Queued(&eff->Effect());
  ASSERT_EQ(queued.size(), 4u);
  // The records must come in the order of the calls above, one each.
  const u32 commands[4] = {RX3_EFFects::kCommandInt, RX3_EFFects::kCommandFloat, RX3_EFFects::kCommandVector,
                           RX3_EFFects::kCommandMultiMaterial};
  for (u32 i = 0; i < 4; ++i)
    EXPECT_EQ(reinterpret_cast<const RX3_Renderer::CommandHeader*>(queued[i].data())->id, commands[i]);
  RunCommands();
  EXPECT_EQ(eff->GetIntProperty(101), 0x01020304);
  EXPECT_EQ(eff->GetFloatProperty(101), 0.75f);
  // Checked before it is used, since the getter may return null for an id the effect's type
  // doesn't have.
  ASSERT_NE(eff->GetVectorProperty(102), nullptr);
  EXPECT_EQ(eff->GetVectorProperty(102)->z, 1.0f);
  EXPECT_EQ(eff->SceneObject().GetOverride(), multi);
}

// ---- Reinit, the apply state and the visual-update list ----------------------------------------

TEST_F(GfxFixture, TrailReinitTakesTheSetPassesAndJoinsTheListByTheOwnersState) {
  // The position has three different components, so the y of 2 checked further down shows that the
  // owner's translation was taken over.
  GameObject* owner = MakeObject({1, 2, 3});
  TrgModifier* trg = NewTrail(kTrailRect, owner);
  // Four sets with the batch words 0x100 to 0x103, which serve as the expected pass masks.
  trg->SceneObject().SetMultiMaterial(Sets(4));
  struct Case {
    u16 index;
    u32 passes;  // 0: unchanged
  };
  // Index 2 takes set 2. Index 9 is past the end and takes the last one, set 3. For 0xFFFF there
  // is no set and the mask isn't taken from one.
  for (const Case& c : {Case{2, 0x102}, Case{9, 0x103}, Case{0xFFFF, 0}}) {
    SCOPED_TRACE(c.index);
    trg->Trail().SetIntParam(RX3_TRG::kParamMaterialIndex, c.index);
    // A value no set has, so that a mask left by the former case can't pass for the result of this
    // Reinit.
    trg->SceneObject().SetPassMask(0x77);
    owner->controlFlags |= GameObject::kCtlApplyState;
    // Only the request flag is changed here. The list rule reads the active flag, so the check on
    // the list also shows that Reinit brings the one in line with the other.
    trg->flags |= Modifier::kRequestApply;
    trg->Reinit();
    const u32 passes = trg->SceneObject().GetPassMask();
    if (c.passes) {
      EXPECT_EQ(passes, c.passes);
    } else {
      // For 0xFFFF it is enough that the mask lies outside the range of the sets.
      EXPECT_TRUE(passes < 0x100 || passes > 0x103) << "no set for index 0xFFFF";
    }
    EXPECT_EQ(trg->SceneObject().GetVisual(), &trg->Trail());
    EXPECT_TRUE(GfxListedModifier::IsListed(&trg->SceneObject()));
  }
  EXPECT_EQ(trg->Trail().GetWorldMatrix().GetRow(3).y, 2.0f) << "the owner's transform";
  // Out of the world, or not applying: out of the list.
  owner->controlFlags &= ~GameObject::kCtlApplyState;
  // The apply request is still set here, so the owner's state alone takes the object off the list;
  // the next Reinit tests the other condition alone.
  trg->Reinit();
  EXPECT_FALSE(GfxListedModifier::IsListed(&trg->SceneObject()));
  owner->controlFlags |= GameObject::kCtlApplyState;
  trg->flags &= ~Modifier::kRequestApply;
  trg->Reinit();
  EXPECT_FALSE(GfxListedModifier::IsListed(&trg->SceneObject()));
  RX3_MultiMaterial* multi = trg->SceneObject().GetOverride();
  // The override is taken off the scene object before its use is dropped, so the object isn't left
  // with a released pointer.
  trg->SceneObject().SetMultiMaterial(nullptr);
  RX3_MultiMaterial::Release(multi);
}

TEST_F(GfxFixture, ApplyStateFollowsTheTwoChecks) {
  // Both modifiers belong to one owner, whose flags are set anew for each case, and both must
  // behave the same through the base class.
  GameObject* owner = MakeObject();
  TrgModifier* trg = NewTrail(kTrailSkid, owner);
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLines, owner);
  struct Case {
    bool inWorld;
    bool suspended;
    bool check;
    bool state;
    // A case in which nothing may happen therefore ends as it began: false when state is set, true
    // when it is clear.
    bool listedAfter;  // starting out of the list when state is set, in it otherwise
  };
  const Case cases[] = {
      {false, false, true, true, false},  // checked, owner out of the world: nothing
      {true, false, true, true, true},    {true, false, true, false, false},
      {true, true, false, true, false},   // unchecked, owner suspended: nothing
      {false, true, false, false, true},  // the same when leaving
      {false, false, false, true, true},  {false, false, false, false, false},
  };
  for (GfxListedModifier* m : {static_cast<GfxListedModifier*>(trg), static_cast<GfxListedModifier*>(eff)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << m->typeIndex << " " << c.inWorld << c.suspended << c.check << c.state);
      // Starts from the opposite of the requested state; otherwise a change that was wrongly
      // ignored would look like one that was made.
      GfxListedModifier::SetListed(m->ListedObject(), !c.state);
      // Only the one flag is switched in each word and the owner's other flags are kept.
      owner->controlFlags = c.inWorld ? (owner->controlFlags | GameObject::kCtlApplyState)
                                      : (owner->controlFlags & ~GameObject::kCtlApplyState);
      owner->statusFlags = c.suspended ? (owner->statusFlags | GameObject::kStSuspended)
                                       : (owner->statusFlags & ~GameObject::kStSuspended);
      m->OnApplyStateChanged(c.state, c.check);
      EXPECT_EQ(GfxListedModifier::IsListed(m->ListedObject()), c.listedAfter);
    }
  }
  owner->statusFlags &= ~GameObject::kStSuspended;
}

TEST_F(GfxFixture, DestroyAtTheLastUseLeavesVolumesAndTheList) {
  // The owner gets a visibility flag and one sector, so that the registration below has a volume
  // for the scene object to enter.
  GameObject* owner = MakeObject();
  owner->statusFlags |= GameObject::kStVisibleKind0;
  owner->sectors[0] = 0;
  owner->sectorCount = 1;
  TrgModifier* trg = NewTrail(kTrailRect, owner);
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLightning, owner);
  for (GfxListedModifier* m : {static_cast<GfxListedModifier*>(trg), static_cast<GfxListedModifier*>(eff)}) {
    SCOPED_TRACE(m->typeIndex);
    // Registration joins the list by the same rule as Reinit (objects enter the world without one).
    owner->controlFlags |= GameObject::kCtlApplyState;
    // The active flags are set by hand because no Reinit runs here to work them out from the
    // requests.
    m->flags = (m->flags | Modifier::kActiveRender | Modifier::kActiveApply) & ~Modifier::kHidden;
    m->SyncRender(Modifier::kSyncRegister);
    // Without a volume to begin with, the later check for 0 volumes would hold even if Destroy did
    // nothing.
    ASSERT_GT(m->ListedObject()->GetVolumeCount(), 0u);
    EXPECT_TRUE(GfxListedModifier::IsListed(m->ListedObject()));
    // Still used elsewhere: nothing happens.
    loader.uses[m] = 2;
    m->Destroy(0);
    EXPECT_GT(m->ListedObject()->GetVolumeCount(), 0u);
    EXPECT_TRUE(GfxListedModifier::IsListed(m->ListedObject()));
    m->Destroy(0);
    EXPECT_EQ(m->ListedObject()->GetVolumeCount(), 0u);
    EXPECT_FALSE(GfxListedModifier::IsListed(m->ListedObject()));
    // The entry is removed because TearDown calls Destroy on this modifier once more.
    loader.uses.erase(m);
  }
}

// ---- ".gfx" files and the effect modifier ----------------------------------------------------

TEST_F(GfxFixture, EffectFilesByVersionInBothByteOrders) {
  // As with the trails, each file is read in both byte orders and must give the same values.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 0: no draw mask; the lightning block is read by the type set before it.
    GfxFile v0("EFF", EffModifier::kType, 0, big);
    // Material key 0, type, material index 2, draw order 4 and effect flags 1. The type comes
    // ahead of the block because it decides which block follows.
    v0.w.U32(0).U16(RX3_EFFects::kTypeLightning).U16(2).U8(4).U16(1);
    // The block holds 15 points, the colour, a zero word and two floats, then three vectors; the
    // second vector is the b whose y of 10 is checked below.
    v0.w.U32(15).U32(0xFF00FF00).U32(0).F32(0.5f).F32(0.1f).Vec({0, 0, 0}).Vec({0, 10, 0}).Vec({1, 0, 0});
    v0.Box({-1, -1, -1}, {1, 11, 1});
    // A newly created effect supplies the defaults to compare with, so the test doesn't repeat
    // their values.
    EffModifier fresh;
    fresh.Create(nullptr, &fresh);
    const u32 defaultFlags = fresh.SceneObject().GetFlags();
    EffModifier* eff = Load<EffModifier>(v0, &LoadEffObject);
    ASSERT_NE(eff, nullptr);
    EXPECT_EQ(eff->SceneObject().GetFlags(), defaultFlags);
    // Version 0 stores no draw mask, so the mask must equal that of an effect that was never
    // loaded.
    EXPECT_EQ(eff->SceneObject().GetRenderMask(), fresh.SceneObject().GetRenderMask());
    ASSERT_NE(eff->Effect().GetLightning(), nullptr);
    // The file gives the requested number of points; the number in use is taken over only at a
    // simulation step, as the Reinit test below shows.
    EXPECT_EQ(eff->Effect().GetLightning()->requested, 15u);
    EXPECT_EQ(eff->Effect().GetLightning()->colour, 0xFF00FF00u);
    EXPECT_EQ(eff->Effect().GetLightning()->b.y, 10.0f);
    EXPECT_EQ(eff->m_MaterialIndex, 2u);
    EXPECT_EQ(eff->m_EffectFlags, 1u);
    EXPECT_EQ(eff->SceneObject().GetDrawOrder(), 4u);
    EXPECT_EQ(eff->Effect().GetBoundsMax().y, 11.0f);

    // Version 1 with a type that has no block: the draw mask, then straight to the bounds.
    GfxFile v1("EFF", EffModifier::kType, 1, big);
    // The draw mask 0x120 stands between the draw order and the effect flags. Type 5 has no block,
    // and a reader that took one would get the bounds wrong.
    v1.w.U32(kGfxMaterialKey).U16(5).U16(0).U8(0).U32(0x00000120).U16(0);
    v1.Box({2, 2, 2}, {3, 4, 5});
    loader.requests.clear();
    EffModifier* plain = Load<EffModifier>(v1, &LoadEffObject);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Effect().GetTypeData(), nullptr);
    EXPECT_EQ(plain->Effect().GetEffectType(), 5u);
    EXPECT_EQ(plain->SceneObject().GetRenderMask() & ~RX3_Object::kCategoryBit, 0x120u);
    EXPECT_EQ(plain->SceneObject().GetFlags(), defaultFlags) << "the draw mask is no object flag";
    EXPECT_EQ(plain->Effect().GetBoundsMax().z, 5.0f);
    ASSERT_EQ(loader.requests.size(), 1u);
    // Only the address of the slot is checked; the request is recorded by the loader and no
    // material is delivered in this test.
    EXPECT_EQ(loader.requests[0].output, plain->PendingMaterialSlot());
  }
}

TEST_F(GfxFixture, EffectReinitLimitsTheIndexAndUpdatesWithAZeroStep) {
  // The owner is in the world and the modifier asks to apply, so one Reinit can show the index
  // limit, the zero step and the list together.
  GameObject* owner = MakeObject();
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLightning, owner);
  eff->Effect().GetLightning()->requested = 7;
  eff->Effect().SetBounds({0, 0, 0}, {2, 6, 2});
  eff->SceneObject().SetMultiMaterial(Sets(4));
  // With 4 sets the highest index is 3, so 9 is past the end and must be brought down.
  eff->m_MaterialIndex = 9;
  owner->controlFlags |= GameObject::kCtlApplyState;
  eff->flags |= Modifier::kRequestApply;
  eff->Reinit();
  EXPECT_EQ(eff->m_MaterialIndex, 3u);
  EXPECT_EQ(eff->m_MaterialIndexCopy, 9u) << "the copy is taken before the limit";
  EXPECT_EQ(eff->m_TypeCopy, RX3_EFFects::kTypeLightning);
  // Compared with the set's present word and not with 0x103, since the flags of the sets are
  // computed again on the way; what survives of the test's values is the added bit 0x8000.
  EXPECT_EQ(eff->SceneObject().GetPassMask(), eff->SceneObject().GetOverride()->GetSet(3)->m_BatchWord);
  EXPECT_NE(eff->SceneObject().GetPassMask() & 0x8000u, 0u) << "set 3's passes";
  // The zero step fitted the volume to the bounds and applied the point count.
  EXPECT_EQ(eff->Effect().GetLightning()->count, 7u);
  // The volume is asked for its own box, so the maximum y of 6 shows that the bounds set above
  // reached it.
  mth::Bounds box;
  eff->SceneObject().GetBoundingVolume()->GetLocalBounds(box);
  EXPECT_EQ(box.max.y, 6.0f);
  EXPECT_TRUE(GfxListedModifier::IsListed(&eff->SceneObject()));
  RX3_MultiMaterial* multi = eff->SceneObject().GetOverride();
  // As in the trail test, the pointer is cleared first and the use dropped after it.
  eff->SceneObject().SetMultiMaterial(nullptr);
  RX3_MultiMaterial::Release(multi);
}

TEST_F(GfxFixture, EffectFollowsItsOwnerOnlyWithFlagBit0) {
  GameObject* owner = MakeObject({5, 6, 7});
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLines, owner);
  // Without the flag the scene object stays at the origin; with it, it takes the owner's position.
  for (u16 follow : {0, 1}) {
    SCOPED_TRACE(follow);
    eff->m_EffectFlags = follow;
    // The first position is the one the owner was made with and the second is a real move, so a
    // matrix taken over once and then kept would fail at -3.
    for (f32 x : {5.0f, -3.0f}) {
      owner->SetGlobalPosition({x, 6, 7}, true, true);
      eff->SyncRender(Modifier::kSyncTransform);
      const mth::Vector3 at = eff->SceneObject().GetWorldMatrix().GetRow(3);
      EXPECT_EQ(at.x, follow ? x : 0.0f);
      EXPECT_EQ(at.z, follow ? 7.0f : 0.0f);
      // This holds in both passes: the flag only decides whether the scene object moves, not
      // whether the effect knows where its owner is.
      EXPECT_EQ(eff->Effect().GetReferenceMatrix().GetRow(3).x, x) << "the owner's matrix is stored either way";
    }
  }
}

TEST_F(GfxFixture, DuplicatesCopyTheBlocksAndTakeOneMoreMaterialUse) {
  // The source gets values that differ from the defaults, so that equal values in the duplicate
  // must have been copied.
  GameObject* owner = MakeObject();
  EffModifier* eff = NewEffect(RX3_EFFects::kTypeLightning, owner);
  eff->Effect().GetLightning()->requested = 31;
  eff->Effect().GetLightning()->colour = 0x12345678;
  // A zero step makes the source's point array. Without it there would be no array the duplicate
  // could wrongly share.
  eff->Effect().Simulate(&eff->SceneObject(), 0.0f);
  ASSERT_NE(eff->Effect().GetLightning()->points, nullptr);
  eff->m_MaterialIndex = 1;
  eff->m_EffectFlags = 1;
  RX3_MultiMaterial* multi = Sets(2);
  // Stands for the use the source's scene object holds. Duplicate has to add one for the copy, 1 +
  // 1 = 2, because each of the two drops its own later.
  loader.uses[multi] = 1;
  eff->SceneObject().SetMultiMaterial(multi);
  auto* copy = static_cast<EffModifier*>(eff->Duplicate(owner, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  m_Modifiers.emplace_back(copy);
  EXPECT_EQ(copy->Effect().GetLightning()->colour, 0x12345678u);
  EXPECT_EQ(copy->Effect().GetLightning()->requested, 31u);
  // A shared array would belong to two effects at once. The copy takes the requested count and
  // gets its points by itself.
  EXPECT_NE(copy->Effect().GetLightning()->points, eff->Effect().GetLightning()->points)
      << "the lightning makes its own points";
  EXPECT_EQ(copy->m_MaterialIndex, 1u);
  EXPECT_EQ(copy->m_EffectFlags, 1u);
  EXPECT_EQ(copy->SceneObject().GetOverride(), multi);
  EXPECT_EQ(loader.uses[multi], 2);

  TrgModifier* trg = NewTrail(kTrailRect, owner);
  trg->Trail().RectData()->capacity = 6;
  trg->Trail().SetIntParam(RX3_TRG::kParamMaterialIndex, 3);
  auto* trail = static_cast<TrgModifier*>(trg->Duplicate(owner, 0, nullptr));
  ASSERT_NE(trail, nullptr);
  m_Modifiers.emplace_back(trail);
  EXPECT_EQ(trail->Trail().GetTrailKind(), kTrailRect);
  EXPECT_EQ(trail->Trail().RectData()->capacity, 6u);
  // The values are equal but the blocks are separate, so a later change to one trail doesn't reach
  // the other.
  EXPECT_NE(trail->Trail().RectData(), trg->Trail().RectData());
  EXPECT_EQ(trail->Trail().GetMaterialIndex(), 3u);
  // Each effect drops its use when it is deleted at the end of the test.
}

TEST_F(GfxFixture, PackToolEffectFilesLoadAsWritten) {
  // The text names each field, the pack tool writes the file and the loader reads it, so writer
  // and reader are tested against each other without the layout being repeated here.
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    const std::string source = std::string("effect\n") + order +
                               "type 3\nmaterialindex 2\ndraworder 5\ndrawmask 0x40\neffectflags 1\n"
                               "points 31\ncolour 0xFFC0D0FF\namplitude 0.25\nwidth 0.5\n"
                               "a 0 2 0\nb 0 2 4\nz 1 0 0\nbounds -1 1 -1 1 3 5\n";
    std::vector<pack::PackFile> packed;
    std::string error;
    ASSERT_TRUE(pack::IsEffectSource(source));
    ASSERT_TRUE(pack::CompileEffectSource(source, "bolt.wtx", kGfxFileKey, packed, &error)) << error;
    ASSERT_EQ(packed.size(), 1u);
    // The name is that of the source with its ending replaced by the one of the effect files.
    EXPECT_EQ(packed[0].name, "bolt.gfx");
    // The packed bytes go in unchanged; the tool has already written the data-file header that
    // GfxFile adds in the other tests.
    files.files[kGfxFileKey] = packed[0].data;
    loa::RequestSlot slot = {kGfxFileKey, 0, nullptr, &LoadEffObject};
    auto* eff = static_cast<EffModifier*>(LoadEffObject(&slot));
    ASSERT_NE(eff, nullptr);
    m_Modifiers.emplace_back(eff);
    const RX3_LightningBlock* bolt = eff->Effect().GetLightning();
    ASSERT_NE(bolt, nullptr);
    // The statement "points 31" ends up in the requested count, as with a file written by hand.
    EXPECT_EQ(bolt->requested, 31u);
    EXPECT_EQ(bolt->colour, 0xFFC0D0FFu);
    EXPECT_EQ(bolt->width, 0.5f);
    EXPECT_EQ(bolt->b.z, 4.0f);
    EXPECT_EQ(eff->m_MaterialIndex, 2u);
    EXPECT_EQ(eff->m_EffectFlags, 1u);
    EXPECT_EQ(eff->SceneObject().GetDrawOrder(), 5u);
    EXPECT_EQ(eff->SceneObject().GetRenderMask() & ~RX3_Object::kCategoryBit, 0u) << "0x40 is the category bit";
    EXPECT_EQ(eff->Effect().GetBoundsMax().z, 5.0f);
  }
  // A type without a parameter writer (5) is refused by number; a statement of another kind
  // names its line.
  std::vector<pack::PackFile> packed;
  std::string error;
  // The loader accepts a file of type 5, as shown above, but the tool can't write one. The message
  // must give the type.
  EXPECT_FALSE(pack::CompileEffectSource("effect\ntype 5\n", "odd5.wtx", 1, packed, &error));
  EXPECT_NE(error.find("type 5"), std::string::npos) << error;
  EXPECT_FALSE(pack::CompileEffectSource("effect\nbox 1 2 3\n", "odd.wtx", 1, packed, &error));
  // The wrong statement is on the second line, and the message gives source name and line as
  // odd.wtx:2.
  EXPECT_NE(error.find("odd.wtx:2"), std::string::npos) << error;
  // Neither failed call may leave a partial file behind in the output.
  EXPECT_TRUE(packed.empty());
}

// The pack tool's trail descriptions load as written, kind by kind: the header's fields, the
// kind's block and the box; an older version leaves out the fields it does not store.
TEST_F(GfxFixture, PackToolTrailFilesOfEachKindLoadAsWritten) {
  // Compiles a description, checks the result and loads it. It returns null when there isn't
  // exactly one packed file or the loader gives nothing, so each caller asserts on the pointer
  // before using it.
  auto load = [&](const std::string& source) -> TrgModifier* {
    std::vector<pack::PackFile> packed;
    std::string error;
    EXPECT_TRUE(pack::IsTrailSource(source));
    EXPECT_TRUE(pack::CompileTrailSource(source, "t.wtx", kGfxFileKey, packed, &error)) << error;
    if (packed.size() != 1) return nullptr;
    EXPECT_EQ(packed[0].name, "t.trg");
    files.files[kGfxFileKey] = packed[0].data;
    loa::RequestSlot slot = {kGfxFileKey, 0, nullptr, &LoadTrgObject};
    auto* trg = static_cast<TrgModifier*>(LoadTrgObject(&slot));
    if (trg) m_Modifiers.emplace_back(trg);
    return trg;
  };
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    // Each value differs from its neighbours, so two fields exchanged between writer and reader
    // would show up in the checks below.
    TrgModifier* rect = load(std::string("trail\n") + order +
                             "kind rect\nmaterial 2\ndraworder 5\nobjectflags 0x014E4231\ncapacity 12\n"
                             "half 0.25 0.5\nlife 3\nfade 0.75\ncolour 0xFF102030\nbox -1 -2 -3 1 2 3\n"
                             "materials 0x00310002\n");
    ASSERT_NE(rect, nullptr);
    const TrailRectData* r = rect->Trail().RectData();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->capacity, 12u);
    EXPECT_EQ(r->halfWidth, 0.25f);
    EXPECT_EQ(r->halfLength, 0.5f);
    EXPECT_EQ(r->life, 3.0f);
    EXPECT_EQ(r->fadeTime, 0.75f);
    EXPECT_EQ(r->color, 0xFF102030u);
    EXPECT_EQ(rect->Trail().GetMaterialIndex(), 2u);
    EXPECT_EQ(rect->SceneObject().GetDrawOrder(), 5u);
    EXPECT_EQ(rect->SceneObject().GetRenderMask() & ~RX3_Object::kCategoryBit, 0x014E4231u & ~RX3_Object::kCategoryBit);
    EXPECT_EQ(rect->Trail().GetLocalBounds().min.z, -3.0f);
    EXPECT_EQ(rect->Trail().GetLocalBounds().max.y, 2.0f);
    ASSERT_FALSE(loader.requests.empty());
    // Requests aren't cleared in this test, so the last one is the one this load made.
    EXPECT_EQ(loader.requests.back().key, kGfxMaterialKey);
  }
  // The description has no box and no material, which shows that these statements may be left out.
  TrgModifier* skid = load("trail\nkind skid\ncapacity 16\ntile 2\nstep 0.05\nwidth 0.1\nskidflags 5\n"
                           "uvmode 2\ncolour 0xFFFFFFFF\n");
  ASSERT_NE(skid, nullptr);
  const TrailSkidData* s = skid->Trail().SkidData();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->capacity, 16u);
  EXPECT_NE(s->pool, nullptr) << "the pool is made as the capacity is read";
  EXPECT_EQ(s->tileLength, 2.0f);
  EXPECT_EQ(s->minimumStep, 0.05f);
  EXPECT_EQ(s->width, 0.1f);
  EXPECT_EQ(s->flags, 5u);
  EXPECT_EQ(s->texCoordMode, 2u);
  EXPECT_EQ(s->color, 0xFFFFFFFFu);

  // The lines after a point belong to that point until the next one begins: speed, floor and
  // colours go to point 0, the force to point 1. The segment joins points 0 and 1 and runs from 0
  // to 1 in u.
  TrgModifier* profile = load("trail\nkind profile\npreset 1\ngravity 0\nfriction 0.1 0.2 0.3\nmindistance 0.01\n"
                              "local 1\nseparate 1\ntiling 6\nring 8\npoint 0.8 0 1.2\nspeed 0 1 0\nfloor -2\n"
                              "colours 0xFF0000FF 0xFF00FF00\npoint 0.8 0 1.8\nforce 0 0 3\nsegment 0 1 0 1\n");
  ASSERT_NE(profile, nullptr);
  const TrailProfilerData* p = profile->Trail().mpt_Profiler();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->preset, 1);
  // The preset fills the block first, so a gravity of 0 in the text must win over the preset's
  // value.
  EXPECT_EQ(p->gravity, 0.0f) << "the file's fields follow the preset's";
  EXPECT_EQ(p->t_vFrictionXYZ.z, 0.3f);
  EXPECT_EQ(p->minimumDistance, 0.01f);
  EXPECT_EQ(p->localSpace, 1u);
  EXPECT_EQ(p->separateSegments, 1u);
  EXPECT_EQ(p->textureTiling, 6u);
  EXPECT_EQ(p->ringSize, 8u);
  EXPECT_EQ(p->ringReady, 1u);
  ASSERT_EQ(p->workingPointCount, 2u);
  ASSERT_EQ(p->workingSegmentCount, 1u);
  const ProfilePoint* points = p->t_ProfilModel.pt_PrfPoints;
  EXPECT_EQ(points[0].t_vPos.z, 1.2f);
  EXPECT_EQ(points[0].t_vInitialSpeed.y, 1.0f);
  EXPECT_EQ(points[0].floorHeight, -2.0f);
  EXPECT_EQ(points[0].color2, 0xFF00FF00u);
  EXPECT_EQ(points[1].t_vForce.z, 3.0f);
  // Point 1 has no floor statement and gets the default of -1000, not the -2 of the point before
  // it.
  EXPECT_EQ(points[1].floorHeight, -1000.0f);
  EXPECT_EQ(p->t_ProfilModel.segments[0].second, 1u);
  EXPECT_EQ(p->t_ProfilModel.segments[0].u1, 1.0f);

  // A bone line gives index, length, offset and direction: the first bone has length 1, offset 1.5
  // 0 0 and direction 0 0 1. The second gives only index 3 and length 2.
  TrgModifier* ribbon = load("trail\nkind ribbon\nribbonflags 0x10\ninterval 0.05\nhistory 4\ndirection 2\n"
                             "texmode 1\nsmoothing 0.5\nbone 0 1 1.5 0 0 0 0 1\nbone 3 2\n");
  ASSERT_NE(ribbon, nullptr);
  const TrailXMenData* b = ribbon->Trail().mpt_XMen();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags, 0x10u);
  EXPECT_EQ(b->sampleInterval, 0.05f);
  EXPECT_EQ(b->historyExponent, 4u);
  EXPECT_EQ(b->directionMode, 2u);
  EXPECT_EQ(b->textureMode, 1u);
  EXPECT_EQ(b->smoothing, 0.5f);
  ASSERT_EQ(b->boneCount, 2u);
  EXPECT_EQ(b->pt_Trail[0].t_vBoneOffset.x, 1.5f);
  EXPECT_EQ(b->pt_Trail[0].t_vBoneDir.z, 1.0f);
  EXPECT_EQ(b->pt_Trail[1].boneIndex, 3u);
  EXPECT_EQ(b->pt_Trail[1].length, 2.0f);
  // The direction left out in the text becomes the x axis.
  EXPECT_EQ(b->pt_Trail[1].t_vBoneDir.x, 1.0f);

  // Version 4: a skid stores its flags and texture-coordinate mode but no curves or colour; a
  // version 2 rectangle stores its kind less one and no reserved word, which the reader takes
  // as it comes.
  TrgModifier* oldSkid = load("trail\nversion 4\nkind skid\ncapacity 4\nskidflags 1\nuvmode 1\ncolour 0xFF0000FF\n"
                              "box 0 0 0 5 6 7\n");
  ASSERT_NE(oldSkid, nullptr);
  ASSERT_NE(oldSkid->Trail().SkidData(), nullptr);
  EXPECT_EQ(oldSkid->Trail().SkidData()->texCoordMode, 1u);
  // The text asks for 0xFF0000FF, but version 4 has no place for a colour, so the loaded trail
  // shows the default grey.
  EXPECT_EQ(oldSkid->Trail().SkidData()->color, kTrailGrey);
  EXPECT_EQ(oldSkid->Trail().GetLocalBounds().max.z, 7.0f);
  TrgModifier* oldRect = load("trail\nversion 2\nkind rect\ncapacity 3\nlife 9\nbox 0 0 0 1 1 4\n");
  ASSERT_NE(oldRect, nullptr);
  ASSERT_NE(oldRect->Trail().RectData(), nullptr);
  EXPECT_EQ(oldRect->Trail().RectData()->capacity, 3u);
  // The same with the life: the text says 9, the file doesn't carry it and the default of 60
  // remains.
  EXPECT_EQ(oldRect->Trail().RectData()->life, 60.0f) << "version 2 stores no life";
  EXPECT_EQ(oldRect->Trail().GetLocalBounds().max.z, 4.0f);
}

// The library as the program registers it (through the engine-type table), evaluated through
// the stack adapters with the trail generator as the current modifier.
TEST_F(GfxFixture, InterpretedBoneModeCallPushesTheMode) {
  // The registry must exist before the libraries are registered into it, and the script instance
  // and an empty stack are needed before the first call below.
  ASSERT_EQ(1, ScriptRegistry::Create());
  EngineTypeTable::SetPrototypeFactory(TrgModifier::kType, &TrgModifier::CreatePrototype);
  EngineTypeTable::RegisterScriptLibraries();
  ScriptVm::BeginInstance(nullptr, nullptr);
  ScriptStack::Reset();
  TrgModifier* trg = NewTrail(kTrailXMen);
  TrailXMenData* bones = trg->Trail().mpt_XMen();
  ASSERT_NE(bones, nullptr);
  ASSERT_GT(bones->boneCount, 0u);
  // A mode that no earlier step has set, so the 4 popped below can only come from this bone.
  bones->pt_Trail[0].mode = 4;
  // Evaluates one call of the library as the interpreter would: it names the trail as current
  // instance and target, pushes the argument and runs a single node. True means that evaluation
  // ended just behind that node.
  auto call = [&](u32 number, u32 argument) {
    ScriptVm::Context()->meInstance = trg;
    ScriptVm::SetTargetInstance(trg);
    ScriptStack::Push(&argument, 4);
    // The node holds the function's index in the registry and not its id. Each unit has 8 bytes,
    // so node + 8 is the start of the second one.
    std::vector<u64> units = {ScriptRegistry::IndexOf(ScriptRegistry::MakeId(number, TrgModifier::kType)), 0};
    u8* node = reinterpret_cast<u8*>(units.data());
    return ScriptVm::Evaluate(node) == node + 8;
  };
  ASSERT_TRUE(call(16, 0));
  EXPECT_EQ(ScriptStack::Read<u32>(ScriptStack::Pop(4)), 4u) << "the mode is pushed";
  // The first index past the bones gives 0, the same answer as the direct call in the test above.
  ASSERT_TRUE(call(16, bones->boneCount));
  EXPECT_EQ(ScriptStack::Read<u32>(ScriptStack::Pop(4)), 0u);
  // A command function pops its argument and pushes nothing.
  ASSERT_TRUE(call(13, 0));
  // One record on the trail shows that the adapter reached the function with the right modifier.
  EXPECT_EQ(Queued(&trg->Trail()).size(), 1u);
  ScriptStack::Reset();
  // The registry was made by this test and not by the fixture, so it is taken down here.
  ScriptRegistry::Destroy();
  ScriptVm::ClearFault();
  // Runs the command queued through the stack while the trail still exists.
  RunCommands();
}

}  // namespace
