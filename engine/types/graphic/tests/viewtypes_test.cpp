/*
 * Checks the light, camera, viewpoint, static probe and lightmap layer modifiers, along with the
 * script functions for lights and viewpoints. A test either makes a modifier from its prototype or
 * feeds its loader function a file, built field by field or compiled from a text description. It
 * then reads back the fields, the commands queued on the renderer, the refresh masks sent to the
 * owner, or the view requests counted in the world manager. Queued commands are cancelled as they
 * are read, so the object keeps its old values. Texture ownership is followed through the use
 * counts of the fake loader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contrib/rx3/sources/lighting/rx3_lightprobe.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/projectormodifiers.h"
#include "engine/types/graphic/tests/graphictestsupport.h"
#include "engine/types/graphic/vpmodifier.h"
#include "engine/world/worldmanager.h"

namespace {

// These index ResourceTypeTable, from which GfxFile::Bytes takes the tag for the data file header.
// They are separate from the modifier's own type index, which goes into the common modifier
// header.
constexpr u32 kViewCamFileType = 8;
constexpr u32 kViewLigFileType = 67;
constexpr u32 kViewVpFileType = 133;

// Records the render-object refresh masks its owner hands out.
class ViewSpyModifier : public Modifier {
 public:
  // Overrides the refresh entry point and does no rendering work, so a test can compare the exact
  // list of masks. An empty list means the owner was not refreshed at all.
  void SyncRender(u32 mask) override { masks.push_back(mask); }
  std::vector<u32> masks;
};

// Adds to the graphic fixture the three prototypes it does not register, helpers for queued light
// commands and viewpoint textures, and a loader for compiled descriptions.
class ViewTypes : public GfxFixture {
 protected:
  void SetUp() override {
    // The base must run first: it builds the engine type table that the prototype factories below
    // are entered in. Make looks prototypes up there by type.
    GfxFixture::SetUp();
    EngineTypeTable::SetPrototypeFactory(LigModifier::kType, &LigModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(CamModifier::kType, &CamModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(VpModifier::kType, &VpModifier::CreatePrototype);
  }
  void TearDown() override {
    // The base destroys the kept modifiers and releases the textures still counted, and those
    // textures point at the sources. The sources are therefore deleted last; the other order would
    // leave textures with dangling pointers during their release.
    GfxFixture::TearDown();
    for (RX3_ViewPointSource* s : m_Sources) delete s;
  }
  // The commands queued for the light since the last call (they are cancelled).
  std::vector<GfxCapture::Entry> Queued(RX3_Light& light) {
    GfxCapture capture;
    // The visitor copies id and data words before the purge drops the commands. Because the light
    // never receives them, getters called afterwards still give the value from before the set,
    // which several tests rely on.
    RX3_Renderer::Get()->VisitObjectCommands(&capture, &light);
    RX3_Renderer::Get()->PurgeObjectCommands(&light);
    return capture.entries;
  }
  // An owner in the world with a spy of its refreshes.
  GameObject* SpiedOwner(ViewSpyModifier** spy) {
    GameObject* owner = MakeObject({1, 2, 3});
    owner->statusFlags |= GameObject::kStInWorld;
    *spy = Attach(owner, new ViewSpyModifier);
    return owner;
  }
  // A render target of the viewpoint kind, answered for key by the loader.
  RX3_Texture* ViewpointTarget(u32 key, u16 width, u16 height) {
    RX3_Texture* texture = Texture(key);
    // Usage, source and the shared target flag together make the texture acceptable to a
    // viewpoint; the request test takes them away in turn and expects no request. The fixture
    // keeps the source pointer because it deletes the source itself.
    texture->SetUsage(0x8, RX3_kSourceViewPoint);
    auto* source = new RX3_ViewPointSource;
    m_Sources.push_back(source);
    texture->SetSource(source);
    texture->SetFlags(texture->GetFlags() | RX3_kTexSharedTarget);
    texture->SetSize(width, height);
    return texture;
  }
  // Compiles a description with the pack tool and loads it.
  template <class M>
  M* LoadSource(const std::string& source, loa::Loader loaderFn, GameObject* owner) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(source, "x.wtx", kGfxFileKey, out, &error)) << error;
    // EXPECT_TRUE does not leave the function, so a failed compile reaches this line. Returning
    // here keeps out[0] from being read on an empty list.
    if (out.empty()) return nullptr;
    // Each load overwrites the same key, so one test can load several modifiers in a row. The
    // loader function is called directly with a request slot, in place of a queued request.
    files.files[kGfxFileKey] = out[0].data;
    loa::RequestSlot slot = {kGfxFileKey, Keel::ToRef32(owner), nullptr, loaderFn};
    void* loaded = loaderFn(&slot);
    // Checked whether or not the load succeeded: a loader has to release the file it opened on its
    // refusal paths too.
    EXPECT_EQ(files.opened, files.released);
    return loaded ? Keep<M>(static_cast<Modifier*>(loaded)) : nullptr;
  }

  std::vector<RX3_ViewPointSource*> m_Sources;
};

// --- Light --------------------------------------------------------------------------------------

TEST_F(ViewTypes, LightFloatAndVectorParametersQueueTheirPropertyOnlyForTheirType) {
  struct Case {
    u64 id;
    u8 type;
    u32 property;  // 0: nothing queued, nothing refreshed
  };
  // The same property can be reached from two ids: 302 on type 6 and 402 on type 7 both queue 202.
  // The last three rows pair a known id with a type it does not belong to, such as 400 on type 5,
  // and expect neither a command nor a refresh.
  const Case kCases[] = {
      {1, 9, 139},   {100, 0, 186}, {101, 0, 187}, {150, 3, 188}, {151, 3, 189}, {102, 4, 190}, {105, 4, 193},
      {108, 4, 196}, {202, 5, 199}, {204, 5, 201}, {302, 6, 202}, {400, 7, 212}, {401, 7, 213}, {402, 7, 202},
      {500, 9, 218}, {502, 9, 220}, {400, 5, 0},   {100, 4, 0},   {500, 0, 0},
  };
  ViewSpyModifier* spy = nullptr;
  GameObject* owner = SpiedOwner(&spy);
  auto* lig = Make<LigModifier>(owner);
  RX3_Light& light = lig->Light();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " type " << int(c.type));
    light.SetType(c.type);
    spy->masks.clear();
    lig->SetFloatProperty(c.id, 0.75f);
    const auto queued = Queued(light);
    if (!c.property) {
      EXPECT_TRUE(queued.empty());
      EXPECT_TRUE(spy->masks.empty());
      EXPECT_EQ(lig->GetFloatProperty(c.id), 0.0f);
      continue;
    }
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].id, c.property);
    EXPECT_EQ(queued[0].words[0], GfxBits(0.75f));
    EXPECT_EQ(spy->masks, std::vector<u32>{LigModifier::kRefreshFloat});
  }
  // An id that names nothing still refreshes.
  spy->masks.clear();
  // This differs from a known id on the wrong type, which returns without a refresh. Here no
  // command is queued either, but the owner is still told.
  lig->SetFloatProperty(999, 1.0f);
  EXPECT_TRUE(Queued(light).empty());
  EXPECT_EQ(spy->masks, std::vector<u32>{LigModifier::kRefreshFloat});

  // Getters read the light's fields; another type answers 0.
  light.SetType(RX3_Light::kTypeSpot);
  // These setters act on the light at once, without a command, so the getters can be checked
  // straight away. Id 102 gives the first radius, 103 the second and 105 the second angle; 100
  // gives 0 because the light is now a spot.
  light.SetRadii(2.0f, 9.0f);
  light.SetAngles(0.25f, 0.5f);
  EXPECT_EQ(lig->GetFloatProperty(102), 2.0f);
  EXPECT_EQ(lig->GetFloatProperty(103), 9.0f);
  EXPECT_EQ(lig->GetFloatProperty(105), 0.5f);
  EXPECT_EQ(lig->GetFloatProperty(100), 0.0f);
  light.SetIntensity(3.0f);
  EXPECT_EQ(lig->GetFloatProperty(1), 3.0f);

  // Vectors: box near and far, the box environment's.
  const mth::Vector3 v = {1.0f, 2.0f, 3.0f};
  struct VectorCase {
    u64 id;
    u8 type;
    u32 property;
  };
  // Ids are tied to a type here as well: 200 queues 197 on type 5 but nothing on type 6. In the
  // wrong case the getter answers with a null pointer instead of a zero vector, so callers have to
  // test it.
  for (const VectorCase& c : {VectorCase{200, 5, 197}, VectorCase{201, 5, 198}, VectorCase{300, 6, 214},
                              VectorCase{301, 6, 215}, VectorCase{200, 6, 0}, VectorCase{300, 4, 0}}) {
    SCOPED_TRACE(testing::Message() << "vector id " << c.id);
    light.SetType(c.type);
    lig->SetVectorProperty(c.id, &v);
    const auto queued = Queued(light);
    if (!c.property) {
      EXPECT_TRUE(queued.empty());
      EXPECT_EQ(lig->GetVectorProperty(c.id), nullptr);
      continue;
    }
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].id, c.property);
    // The three components travel as consecutive data words, so the third word is z, 3.0.
    EXPECT_EQ(queued[0].words[2], GfxBits(3.0f));
    ASSERT_NE(lig->GetVectorProperty(c.id), nullptr);
  }
  light.SetType(RX3_Light::kTypeBox);
  light.SetEnvironmentBox({-1, -2, -3}, {4, 5, 6});
  ASSERT_NE(lig->GetVectorProperty(201), nullptr);
  // Id 201 points at the second vector of the box, {4, 5, 6}, so y is 5.
  EXPECT_EQ(lig->GetVectorProperty(201)->y, 5.0f);
}

TEST_F(ViewTypes, LightIntegerParameters) {
  ViewSpyModifier* spy = nullptr;
  GameObject* owner = SpiedOwner(&spy);
  auto* lig = Make<LigModifier>(owner);
  RX3_Light& light = lig->Light();
  light.SetLightFlags(0x800000);

  // Colour: a deferred set.
  lig->SetIntProperty(LigModifier::kParamColor, 0x123456, 0);
  auto queued = Queued(light);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, 141u);
  EXPECT_EQ(queued[0].words[0], 0x123456u);
  // The getter reads the light's field, and the command holding 0x123456 was cancelled by Queued.
  // The colour therefore still has its starting value of white.
  EXPECT_EQ(lig->GetIntProperty(LigModifier::kParamColor), 0xFFFFFF);

  // Flags: 2 sets and 3 clears the value's bit 0; only a change of it refreshes (mask 1).
  struct FlagCase {
    u64 id;
    s64 value;
    u32 before, after;
    bool refreshed;
  };
  // Value 4 has bit 0 clear, so id 2 sets nothing; value 3 has it set, giving 0x800001, and its
  // bit 1 is ignored. Id 3 with value 2 clears nothing, with value 1 it returns to 0x800000. The
  // high bit must survive throughout, and both ids read back the whole flag word.
  for (const FlagCase& c : {FlagCase{2, 4, 0x800000, 0x800000, false}, FlagCase{2, 3, 0x800000, 0x800001, true},
                            FlagCase{2, 1, 0x800001, 0x800001, false}, FlagCase{3, 2, 0x800001, 0x800001, false},
                            FlagCase{3, 1, 0x800001, 0x800000, true}}) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    light.SetLightFlags(c.before);
    spy->masks.clear();
    lig->SetIntProperty(c.id, c.value, 0);
    EXPECT_EQ(light.GetLightFlags(), c.after);
    EXPECT_EQ(spy->masks, c.refreshed ? std::vector<u32>{LigModifier::kRefreshFlags} : std::vector<u32>{});
    EXPECT_EQ(lig->GetIntProperty(c.id), static_cast<s64>(c.after));
  }
  // Flag changes are written to the light immediately, in contrast to the colour, so no command
  // may be waiting.
  EXPECT_TRUE(Queued(light).empty());

  // 504: a sun's cascade count from the low byte, limited to 2..4; other types keep theirs.
  light.SetType(RX3_Light::kTypeSun);
  for (const auto& [value, stored] : std::vector<std::pair<s64, u8>>{{7, 4}, {1, 2}, {0, 2}, {3, 3}, {0x104, 4}}) {
    lig->SetIntProperty(LigModifier::kParamSunCascades, value, 0);
    // The count is written straight into the sun record: 7 comes down to 4, 0 and 1 come up to 2,
    // and 3 is kept. The getter sees the new value without a command being run.
    EXPECT_EQ(light.GetSunRecord()->cascadeCount, stored) << value;
    EXPECT_EQ(lig->GetIntProperty(LigModifier::kParamSunCascades), stored);
  }
  light.SetType(RX3_Light::kTypeOmni);
  lig->SetIntProperty(LigModifier::kParamSunCascades, 3, 0);
  // An omni light has no cascade count to change, so the set is dropped and the getter answers 0.
  EXPECT_EQ(lig->GetIntProperty(LigModifier::kParamSunCascades), 0);
  EXPECT_TRUE(Queued(light).empty());

  // 700: property 176 with the low byte.
  lig->SetIntProperty(LigModifier::kParamShadowBlur, 0x1FF, 0);
  queued = Queued(light);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, 176u);
  EXPECT_EQ(queued[0].words[0], 0xFFu);
  // Compared with the field and not with 0xFF, because the queued set was cancelled and has not
  // reached the light.
  EXPECT_EQ(lig->GetIntProperty(LigModifier::kParamShadowBlur), light.mu8_ShadowBlur);
  EXPECT_EQ(lig->GetIntProperty(42), 0);
}

TEST_F(ViewTypes, LightSyncRenderHidesWhatTheLightingCannotDraw) {
  struct Case {
    u32 lightFlags;
    u8 type;
    u8 usage;
    bool hidden;
  };
  // Bit 0x1 must be set for a light to be drawn. Bit 0x4 or usage 1 hides an omni light, while
  // usage 2 leaves a spot visible. A probe volume is shown despite both 0x4 and usage 1, yet it is
  // still hidden when 0x1 is clear.
  const Case kCases[] = {
      {0x1, RX3_Light::kTypeOmni, 0, false},           {0x0, RX3_Light::kTypeOmni, 0, true},
      {0x5, RX3_Light::kTypeOmni, 0, true},            {0x1, RX3_Light::kTypeOmni, 1, true},
      {0x1, RX3_Light::kTypeSpot, 2, false},           {0x5, RX3_Light::kTypeProbeVolume, 1, false},
      {0x4, RX3_Light::kTypeProbeVolume, 0, true},
  };
  GameObject* owner = MakeObject({1, 2, 3});
  auto* lig = Make<LigModifier>(owner);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.lightFlags << " type " << int(c.type));
    lig->Light().SetType(c.type);
    lig->Light().SetLightFlags(c.lightFlags);
    lig->Light().mu8_Usage = c.usage;
    lig->flags ^= Modifier::kHidden;  // the opposite of the answer beforehand
    lig->SyncRender(Modifier::kSyncRegister);
    EXPECT_EQ((lig->flags & Modifier::kHidden) != 0, c.hidden);
  }
  // Without bit 0x1 the bit stays; the transform reaches the light.
  lig->flags |= Modifier::kHidden;
  // With these settings the light would count as drawable, as in the first row of the table. The
  // hidden bit surviving the call shows that it is decided under kSyncRegister and not under
  // kSyncTransform.
  lig->Light().SetLightFlags(0x1);
  lig->Light().SetType(RX3_Light::kTypeOmni);
  lig->SyncRender(Modifier::kSyncTransform);
  EXPECT_NE(lig->flags & Modifier::kHidden, 0u);
  // Translation sits in row 3 of the matrix, so column 2 holds the owner's z, 3.
  EXPECT_EQ(lig->Light().GetWorldMatrix().m[3][2], 3.0f);
  EXPECT_EQ(lig->GetCullingData(), lig->Light().GetBoundingVolume());
}

// The light kinds the pack tool writes beyond omni, spot and spheric environment read back
// whole: the box environment light's two boxes, the infinite environment light's capture, the
// sun's cascade mode and a spot light's shaft.
TEST_F(ViewTypes, EveryWrittenLightKindReadsItsRecord) {
  GameObject* owner = MakeObject();
  auto* envBox = LoadSource<LigModifier>("light\nenvbox\nflags 0x200F\nhalfsizes 4 4 2 8 8 4\ncapture 1 40 1\n",
                                      &LoadLigObject, owner);
  ASSERT_NE(envBox, nullptr);
  ASSERT_NE(envBox->Light().GetBoxEnvRecord(), nullptr);
  // The six half sizes are read as near box first, then far box. Of the capture numbers, the
  // middle one, 40, ends up in head.e8.
  EXPECT_EQ(envBox->Light().GetBoxEnvRecord()->t_Near, (mth::Vector3{4, 4, 2}));
  EXPECT_EQ(envBox->Light().GetBoxEnvRecord()->t_Far, (mth::Vector3{8, 8, 4}));
  EXPECT_EQ(envBox->Light().GetBoxEnvRecord()->head.t_OffsetRendering, (mth::Vector3{0, 0, 1}));
  EXPECT_FLOAT_EQ(envBox->Light().GetBoxEnvRecord()->head.e8, 40.0f);

  auto* infinite = LoadSource<LigModifier>("light\nenvinfinite\nflags 0x200F\ncapture 3 60 1\n", &LoadLigObject, owner);
  ASSERT_NE(infinite, nullptr);
  EXPECT_EQ(infinite->Light().GetType(), RX3_Light::kTypeInfiniteEnvironment);

  auto* sun = LoadSource<LigModifier>("light\nsun\nflags 0x200F\nlightflags 0x41\ncascademode 1\n", &LoadLigObject,
                                      owner);
  ASSERT_NE(sun, nullptr);
  ASSERT_NE(sun->Light().GetSunRecord(), nullptr);
  EXPECT_EQ(sun->Light().GetSunRecord()->cascadeMode, 1);
  // The description gives a cascade mode but no count, so 4 is what a sun gets when none is
  // stated.
  EXPECT_EQ(sun->Light().GetSunRecord()->cascadeCount, 4);

  auto* spot = LoadSource<LigModifier>(
      "light\nspot\nflags 0x200F\nlightflags 0x241\nradii 0.5 6\nangles 0.3 0.6\nshaft 1 2 0.5\n", &LoadLigObject,
      owner);
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->Light().mu8_ShadowMode, 2) << "dynamic maps only unless the file says otherwise";
  const RX3_Light::ShaftParams shaft = spot->Light().GetShaftParams();
  EXPECT_FLOAT_EQ(shaft.scale, 1.0f);
  EXPECT_FLOAT_EQ(shaft.speed, 2.0f);
  EXPECT_FLOAT_EQ(shaft.intensity, 0.5f);

  // A spheric environment light's probe record in its current form: its weighted points, its
  // radius and half size, and its shape; a light without probe statements keeps an empty one.
  auto* sphere = LoadSource<LigModifier>("light\nenvsphere\nflags 0x200F\nradii 1 30\ncapture 2 50 1\n"
                                         "probe 30 3 4 5 2\nprobepoint 1 0 0 0\nprobepoint 0.25 10 0 0\n",
                                         &LoadLigObject, owner);
  ASSERT_NE(sphere, nullptr);
  const RX3_LightProbeRecord* probe = sphere->Light().GetProbeRecord();
  ASSERT_NE(probe, nullptr);
  // The probe statement reads as radius 30, half size 3 4 5 and shape 2. A probepoint gives its
  // weight first and then its position, so the second point weighs 0.25 at x = 10.
  EXPECT_FLOAT_EQ(probe->radius, 30.0f);
  EXPECT_EQ(probe->m_boxHalfSize, (mth::Vector3{3, 4, 5}));
  EXPECT_EQ(probe->shape, 2u);
  ASSERT_NE(probe->data, nullptr);
  ASSERT_EQ(probe->data->weightedPoints.size(), 2u);
  EXPECT_FLOAT_EQ(probe->data->weightedPoints[1].weight, 0.25f);
  EXPECT_EQ(probe->data->weightedPoints[1].position, (mth::Vector3{10, 0, 0}));
  // The infinite light was described without a probe statement. It still has a record, with radius
  // 1, so code may read the record without a null test for this kind.
  ASSERT_NE(infinite->Light().GetProbeRecord(), nullptr);
  EXPECT_FLOAT_EQ(infinite->Light().GetProbeRecord()->radius, 1.0f);

  auto* box = LoadSource<LigModifier>("light\nbox\nflags 0x200F\nlightflags 0x41\nhalfsizes 2 2 2 4 4 4\n"
                                      "shaft 1 1 0.25\nshadowmode 1\n",
                                      &LoadLigObject, owner);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Light().GetType(), RX3_Light::kTypeBox);
  EXPECT_EQ(box->Light().mu8_ShadowMode, 1);
  EXPECT_FLOAT_EQ(box->Light().GetShaftParams().intensity, 0.25f);
}

// A packed probe volume: its probes and tetrahedra come back as written, with the determinants
// and the grid the pack tool works out, and a point's look-up blends the right corners (a
// coefficient that ramps along x over the probes gives back the point's x). A probe volume
// has no type record: what follows its probe part still reads.
TEST_F(ViewTypes, APackedProbeVolumeLooksAPointUpInItsTetrahedra) {
  // The eight probes are the corners of a cube from -10 to 10, with bits 0, 1 and 2 of the index
  // choosing x, y and z. Probe 5, for example, sits at (10, -10, 10). The first coefficient is 0
  // on the low x side and 1 on the high side, the next fourteen are 0 and the last is 2
  // everywhere.
  std::string source = "light\nprobevolume\nflags 0x200F\nprobe 10 10 10 10 1\n";
  for (u32 i = 0; i < 8; ++i) {
    const u32 bx = i & 1, by = (i >> 1) & 1, bz = (i >> 2) & 1;
    source += "shprobe " + std::to_string(bx ? 10 : -10) + " " + std::to_string(by ? 10 : -10) + " " +
              std::to_string(bz ? 10 : -10) + " " + std::to_string(bx) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2\n";
  }
  // Five tetrahedra fill the cube without overlap: one at each of the corners 0, 3, 5 and 6,
  // joined to its three neighbours, and one in the middle between probes 1, 2, 4 and 7. Their
  // order matters, since the look-up answers with the index in this list.
  source += "tetra 0 1 2 4\ntetra 3 2 1 7\ntetra 5 1 7 4\ntetra 6 2 4 7\ntetra 1 2 4 7\n";
  auto* volume = LoadSource<LigModifier>(source, &LoadLigObject, MakeObject());
  ASSERT_NE(volume, nullptr);
  const RX3_Light& light = volume->Light();
  EXPECT_EQ(light.GetType(), RX3_Light::kTypeProbeVolume);
  const RX3_LightProbeSet* set = light.GetProbeSet();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->probeCount, 8u);
  EXPECT_EQ(set->tetrahedronCount, 5u);
  EXPECT_FLOAT_EQ(set->gridMin[0], -10.0f);
  EXPECT_FLOAT_EQ(set->gridMax[1], 10.0f);
  EXPECT_EQ(set->extent, (mth::Vector3{10, 10, 10}));
  RX3_ObjectLighting lighting;
  const struct {
    mth::Vector3 at;
    s32 tetrahedron;
  } cases[] = {
      {{-9, -9, -9}, 0},  // the corner tetrahedron at probe 0
      {{9, 9, -9}, 1},    // the one at probe 3
      {{0, 0, 0}, 4},     // the centre one
      {{4, -2, 3}, 4},
  };
  for (const auto& c : cases) {
    RX3_ProbeBlock block = {};
    EXPECT_EQ(lighting.FindProbeTetrahedron(&light, c.at, &block, -1), c.tetrahedron) << c.at.x;
    // Blending the four corners reproduces a value that is linear in x. At x = 4 the result is (4
    // + 10) / 20 = 0.7, and at x = -9 it is 0.05. A wrong corner or weight would show as a
    // deviation.
    EXPECT_NEAR(block.coefficients[0], (c.at.x + 10.0f) / 20.0f, 1e-4f) << c.at.x;
    // This coefficient is 2 at all eight probes, so it comes back unchanged only if the four blend
    // weights add up to one.
    EXPECT_NEAR(block.coefficients[15], 2.0f, 1e-4f) << c.at.x;
  }
  // x = 11 lies just past the cube's face at 10, so no tetrahedron contains the point and the
  // answer is -1.
  RX3_ProbeBlock outside = {};
  EXPECT_EQ(lighting.FindProbeTetrahedron(&light, {11, 0, 0}, &outside, -1), -1);
}

TEST_F(ViewTypes, LightFilesLoadAndResolveTheirMaskAndTextures) {
  GameObject* owner = MakeObject();
  auto* lig = LoadSource<LigModifier>("light\nspot\nflags 0x200F\ncolor 0x102030\nintensity 2\nradii 0.5 15\n"
                                      "angles 0.3 0.6\nmask 3\n",
                                      &LoadLigObject, owner);
  ASSERT_NE(lig, nullptr);
  EXPECT_EQ(lig->owner, owner);
  const RX3_Light& light = lig->Light();
  EXPECT_EQ(light.GetType(), RX3_Light::kTypeSpot);
  EXPECT_EQ(light.GetColor(), 0x102030u);
  EXPECT_EQ(light.GetLightMask(), 3);
  EXPECT_FLOAT_EQ(light.GetFarRadius(), 15.0f);
  EXPECT_FLOAT_EQ(light.GetOuterAngle(), 0.6f);
  EXPECT_EQ(lig->TypeFlags(), 2u);

  // The saved render mask joins the light's; the projected texture is registered.
  RX3_Texture* shape = Texture(0x00400110);
  // The count stands for the use the light now holds, as though its file had requested the
  // texture. Without it the counts would not balance when the light gives the texture back on
  // destruction.
  loader.uses[shape] = 1;
  lig->Light().SetShapeTexture(shape);
  lig->Light().SetRenderMask(0x1);
  lig->PostLoadResolve();
  // Resolving must add bit 0x4000 and keep the 0x1 set just before; other bits of the mask are
  // left open by this check.
  EXPECT_EQ(lig->Light().GetRenderMask() & 0x4001u, 0x4001u);
  EXPECT_GE(shape->GetTableSlot(), 0);
  // The deferred lighting files it.
  EXPECT_NE(lig->Light().GetPassMask() & LigModifier::kPassDeferredLight, 0u);
  // The box under the light's matrix; none under a matrix given.
  mth::Bounds box;
  ASSERT_TRUE(lig->GetLocalBoundingVolume(box));
  EXPECT_TRUE(lig->GetGlobalBoundingBox(box, 0));
  EXPECT_FALSE(lig->GetGlobalBoundingBox(box, 1));

  // A file of another type is refused.
  GfxFile other(CamModifier::kType, kViewCamFileType, 0);
  files.files[kGfxFileKey] = other.Bytes();
  loa::RequestSlot slot = {kGfxFileKey, 0, nullptr, &LoadLigObject};
  EXPECT_EQ(LoadLigObject(&slot), nullptr);
  EXPECT_EQ(files.opened, files.released);
}

// Follows the use counts through a copy: 1 for the original, 2 after Duplicate, 1 after the copy
// is destroyed, and 0 after the original is. A copy that skipped its own use would let the texture
// be freed while the other light still points at it.
TEST_F(ViewTypes, LightDuplicatesHoldOneUseOfEachProjectedTexture) {
  GameObject* owner = MakeObject();
  GameObject* other = MakeObject();
  RX3_Texture* shape = Texture(0x00400100);
  RX3_Texture* modulation = Texture(0x00400101);
  auto* lig = Make<LigModifier>(owner);
  // The light holds one use of each (as its file's requests give it).
  loader.uses[shape] = loader.uses[modulation] = 1;
  lig->Light().SetShapeTexture(shape);
  lig->Light().SetModulationTexture(modulation);
  // The copy is not passed to Keep because the test destroys it by hand; keeping it would make
  // TearDown destroy it a second time.
  auto* copy = static_cast<LigModifier*>(lig->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->owner, other);
  EXPECT_EQ(copy->Light().GetShapeTexture(), shape);
  EXPECT_EQ(loader.uses[shape], 2);
  EXPECT_EQ(loader.uses[modulation], 2);
  copy->Destroy(1);
  EXPECT_EQ(loader.uses[shape], 1);
  // DestroyNow takes the light off the kept list before destroying it. The counts end at 0, so the
  // release loop in TearDown passes over both textures.
  DestroyNow(lig);
  // The last light gave back the last use: the textures were freed once each.
  EXPECT_EQ(loader.uses[shape], 0);
  EXPECT_EQ(loader.uses[modulation], 0);
}

TEST_F(ViewTypes, LightScriptFunctions) {
  GameObject* owner = MakeObject();
  auto* lig = Make<LigModifier>(owner);
  RX3_Light& light = lig->Light();
  light.SetLightMask(0x5);
  // The same bit in both arguments ends cleared; the set bits are one byte.
  LIG_MaskSet(lig, 0x102, 0x6);
  auto queued = Queued(light);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, 140u);
  // Starting from 0x5, the low byte of 0x102 adds 0x2 to give 0x7, and clearing 0x6 leaves 0x1.
  // Clearing comes after setting, so bit 0x2, named in both arguments, ends up off.
  EXPECT_EQ(queued[0].words[0] & 0xFF, 0x1u);
  LIG_ColorSet(lig, 0xABCDEF);
  queued = Queued(light);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].words[0], 0xABCDEFu);
  // Both getters read the light's fields, which the cancelled commands never changed: the mask is
  // still 0x5 and the colour still white.
  EXPECT_EQ(LIG_MaskGet(lig), 0x5);
  EXPECT_EQ(LIG_ColorGet(lig), 0xFFFFFF);

  // Only the environment lights recompute.
  for (u8 type = 0; type <= RX3_Light::kTypeSun; ++type) {
    light.SetType(type);
    EXPECT_EQ(LIG_TypeGet(lig), type);
    LIG_RecomputeEnv(lig);
    queued = Queued(light);
    // Types 6 to 8 are the environment lights. For the rest the call has to be silent, without
    // even an empty command.
    if (type >= 6 && type <= 8) {
      ASSERT_EQ(queued.size(), 1u) << int(type);
      EXPECT_EQ(queued[0].id, LigModifier::kPropEnvRecompute);
      EXPECT_EQ(queued[0].words[0], 0u);
    } else {
      EXPECT_TRUE(queued.empty()) << int(type);
    }
  }
  // Viewport visibility: the masked set of the light's viewport flags.
  LIG_SetViewportVisibility(lig, 0x2, 0x3);
  queued = Queued(light);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].words[0], 0x2u);
  EXPECT_EQ(queued[0].words[1], 0x3u);
  // Another modifier: nothing.
  auto* cam = Make<CamModifier>(owner);
  // The script functions accept a modifier of another type and check it themselves: the getter
  // answers 0 and the setter does nothing to the camera.
  EXPECT_EQ(LIG_ColorGet(cam), 0);
  LIG_MaskSet(cam, 1, 0);

  u32 count = 0;
  const ScriptFunctionRecord* functions = LigLibraryFunctions(&count);
  ASSERT_EQ(count, 7u);
  // The function number goes in the high half of the id and 9 in the low half. The numbers skip 6
  // and 7, so they can't be derived from the table index: entry 4 is number 5, with id 0x50009.
  const u32 numbers[] = {1, 2, 3, 4, 5, 8, 9};
  for (u32 i = 0; i < count; ++i) EXPECT_EQ(functions[i].id, (numbers[i] << 16) | 9u);
  EXPECT_STREQ(functions[4].name, "LIG_MaskSet");
}

// --- Camera -------------------------------------------------------------------------------------

TEST_F(ViewTypes, CameraFocalAnglesAreClampedFromFilesAndParameters) {
  GameObject* owner = MakeObject();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  // Finite angles are held between 0.05 and 2.8. NaN and minus infinity both become 2.8, so minus
  // infinity does not go to the lower limit as an ordinary clamp would send it.
  for (const auto& [focal, stored] :
       std::vector<std::pair<f32, f32>>{{3.0f, 2.8f}, {0.01f, 0.05f}, {1.2f, 1.2f}, {nan, 2.8f}, {-inf, 2.8f}}) {
    SCOPED_TRACE(focal);
    for (bool big : {false, true}) {
      GfxFile file(CamModifier::kType, kViewCamFileType, 0, big);
      // The four fields are the view flags, the focal angle, the ratio and the extra word. Flags
      // of 0 make the view non-perspective, and running the same values in both byte orders proves
      // that each field is swapped on its own.
      file.U32(0).F32(focal).F32(1.5f).U32(0xBEEF);
      auto* cam = Load<CamModifier>(file, &LoadCamObject, owner);
      ASSERT_NE(cam, nullptr);
      EXPECT_EQ(cam->GetFocal(), stored);
      EXPECT_FALSE(cam->View().IsPerspective());
      EXPECT_EQ(cam->View().GetRatio(), 1.5f);
      EXPECT_EQ(cam->ExtraWord, 0xBEEFu);
    }
  }
  // A file cut short is refused.
  GfxFile shortFile(CamModifier::kType, kViewCamFileType, 0);
  // Stops after the flags and the focal angle, so the ratio and the extra word cannot be read.
  shortFile.U32(1).F32(1.0f);
  files.files[kGfxFileKey] = shortFile.Bytes();
  loa::RequestSlot slot = {kGfxFileKey, 0, nullptr, &LoadCamObject};
  EXPECT_EQ(LoadCamObject(&slot), nullptr);

  auto* cam = Make<CamModifier>(owner);
  EXPECT_EQ(cam->TypeFlags(), 0x400000u);
  cam->SetFloatProperty(CamModifier::kParamFocal, 0.0f);
  EXPECT_EQ(cam->GetFloatProperty(CamModifier::kParamFocal), 0.05f);
  cam->SetFloatProperty(CamModifier::kParamFocal, nan);
  EXPECT_EQ(cam->GetFocal(), 2.8f);
  cam->SetFloatProperty(2, 1.0f);
  // The id is 64 bits wide. If it were cut to its low half this would match the focal parameter
  // and store 1.0, so the 2.8 below shows that the whole id is compared.
  cam->SetFloatProperty(CamModifier::kParamFocal | (1ull << 32), 1.0f);
  EXPECT_EQ(cam->GetFocal(), 2.8f);
  EXPECT_EQ(cam->GetFloatProperty(2), 0.0f);
}

TEST_F(ViewTypes, CameraDuplicatesTheSettingsAndFollowsItsOwner) {
  GameObject* owner = MakeObject({1, 2, 3});
  GameObject* other = MakeObject({-4, 0, 0});
  auto* cam = Make<CamModifier>(owner);
  cam->SetFocal(1.0f);
  cam->SetViewFlags(0);
  cam->View().SetRatio(2.0f);
  cam->ExtraWord = 7;
  // Moves the original's matrix away from the default before the copy is made. Otherwise the later
  // check that the copy still has a default matrix could not tell a copied matrix from an
  // untouched one.
  cam->Update();
  auto* copy = Keep<CamModifier>(cam->Duplicate(other, 0, nullptr));
  EXPECT_EQ(copy->owner, other);
  EXPECT_EQ(copy->GetFocal(), 1.0f);
  EXPECT_FALSE(copy->View().IsPerspective());
  EXPECT_EQ(copy->View().GetRatio(), 2.0f);
  EXPECT_EQ(copy->ExtraWord, 7u);
  // The matrix waits for the copy's own update.
  EXPECT_EQ(copy->View().GetMatrix().m[3][0], RX3_View().GetMatrix().m[3][0]);
  copy->Update();
  EXPECT_EQ(copy->View().GetMatrix().m[3][0], -4.0f);

  // After the owner moves, the view is what SetFromTransform makes of its transform.
  owner->SetPosition({5, 6, 7});
  cam->Update();
  // Builds the expected matrix through the same conversion from the owner's current transform,
  // then compares all sixteen elements, so rotation and scale are covered as well as position.
  RX3_View expected;
  expected.SetFromTransform(*owner->GetWorldTransform());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(cam->View().GetMatrix().m[r][c], expected.GetMatrix().m[r][c]);
  EXPECT_EQ(cam->View().GetMatrix().m[3][2], 7.0f);
}

// --- Viewpoint ----------------------------------------------------------------------------------

TEST_F(ViewTypes, ViewpointFilesOfEveryVersionInEitherByteOrder) {
  GameObject* owner = MakeObject();
  GameObject* listed = MakeObject();
  constexpr u32 kListedKey = 0x00200123;
  // Lets the loader find the listed object by key, which is how PostLoadResolve can later swap the
  // key for a reference.
  loader.loaded[kListedKey] = listed;
  RX3_Texture* target = ViewpointTarget(0x00400123, 64, 32);
  loader.uses[target] = 1;  // the test's own use keeps it between the loads
  for (u32 version = 0; version <= 8; ++version) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big" : ""));
      std::string source = "viewpoint\nversion " + std::to_string(version) + (big ? "\nbigendian" : "") +
                           "\nsize 300 200\nfocal 0.9\nvpid 5\nvpflags 0x20000\ntexture 0x00400123\n"
                           "viewtype 3\nlistmode 2\nparams 11 12 13 14\nlistobject 0x00200123\nlistobject 0\n"
                           "listword 9\n";
      auto* vp = LoadSource<VpModifier>(source, &ReadViewpointData, owner);
      ASSERT_NE(vp, nullptr);
      EXPECT_EQ(vp->owner, owner);
      EXPECT_FLOAT_EQ(vp->view.fieldOfView, 0.9f);
      EXPECT_EQ(vp->Id(), 5u);
      EXPECT_EQ(vp->Flags(), 0x20000u);
      EXPECT_EQ(vp->Kind(), 3u);
      // The condition amounts to version 3 and up; older versions report list mode 0 although the
      // description asks for 2.
      EXPECT_EQ(vp->ListMode(), version == 3 || version >= 4 ? 2u : 0u);
      EXPECT_EQ(vp->Param(0), 11u);
      EXPECT_EQ(vp->Param(3), 14u);
      // From version 7 on the size reads as 0, and the viewpoint takes it from its texture at the
      // first update. Older versions keep the 300 by 200 of the description.
      EXPECT_EQ(vp->view.width, version >= 7 ? 0u : 300u);
      EXPECT_EQ(vp->view.height, version >= 7 ? 0u : 200u);
      // Before resolving, the list holds keys. The null key keeps its place, so the positions in
      // the list stay as written.
      EXPECT_EQ(vp->objects, (std::vector<u32>{kListedKey, 0}));
      EXPECT_EQ(vp->second.size(), 2u);
      EXPECT_EQ(vp->listWord, 9u);
      EXPECT_EQ(vp->Texture(), target);
      // The keys become objects; the texture is registered.
      vp->PostLoadResolve();
      EXPECT_EQ(vp->objects[0], Keel::ToRef32(listed));
      EXPECT_GE(target->GetTableSlot(), 0);
      // One use belongs to the test and one to the request made by this load. Destroying the
      // viewpoint gives its use back, so the count returns to 1 before the next version.
      EXPECT_EQ(loader.uses[target], 2);
      DestroyNow(vp);
    }
  }
  EXPECT_EQ(loader.uses[target], 1);
}

TEST_F(ViewTypes, ViewpointVersionSevenTakesItsSizeFromTheTextureAtTheFirstUpdate) {
  GameObject* owner = MakeObject({1, 2, 3});
  RX3_Texture* target = ViewpointTarget(0x00400124, 96, 48);
  GfxFile file(VpModifier::kType, kViewVpFileType, 7);
  file.F32(1.1f).U32(2).U32(0).U32(0x00400124).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U16(0).U16(0);
  file.U32(0).U32(0xFFFFFFFFu);
  auto* vp = Load<VpModifier>(file, &ReadViewpointData, owner);
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(vp->Texture(), target);
  EXPECT_EQ(vp->Id(), 2u);
  EXPECT_EQ(vp->view.width, 0u);
  EXPECT_EQ(vp->view.height, 0u);
  // The world manager is a single shared instance, so the count is cleared first to leave out
  // requests from earlier work.
  WorldManager::Get().extraViewCount = 0;
  vp->UpdateView();
  EXPECT_EQ(vp->view.width, 96u);
  EXPECT_EQ(vp->view.height, 48u);
  ASSERT_EQ(WorldManager::Get().extraViewCount, 1u);
  const ExtraViewRecord& queued = WorldManager::Get().extraViews[0];
  // The camera matrix is taken from the owner, whose z is 3. The record also carries references to
  // the texture and to the viewpoint's registration field, so it depends on the viewpoint staying
  // at its address.
  EXPECT_EQ(queued.cameraMatrix.GetRow(3).z, 3.0f);
  EXPECT_EQ(queued.words[ExtraViewRecord::kWordTexture], Keel::ToRef32(target));
  EXPECT_EQ(queued.words[ExtraViewRecord::kWordRegistration], Keel::ToRef32(&vp->registration));
  // Drops the queued request, so the shared manager does not keep a record that refers to this
  // viewpoint after it is destroyed.
  WorldManager::Get().extraViewCount = 0;

  // A list longer than the bytes left is refused.
  GfxFile longList(VpModifier::kType, kViewVpFileType, 8);
  longList.F32(1.1f).U32(2).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U16(0).U16(0);
  // The list claims 0x40000000 entries with two words left. At four bytes an entry the size is
  // 2^32, which wraps to 0 in 32 bits, so a length check done in 32 bits would let it pass.
  longList.U32(0x40000000u).U32(1).U32(2);
  EXPECT_EQ(Load<VpModifier>(longList, &ReadViewpointData, owner), nullptr);
}

TEST_F(ViewTypes, ViewpointRequestsByKindOncePerRendererFrame) {
  WorldManager& manager = WorldManager::Get();
  GameObject* owner = MakeObject({7, 8, 9});
  RX3_Texture* target = ViewpointTarget(0x00400125, 512, 256);
  auto* vp = Make<VpModifier>(owner);
  EXPECT_EQ(vp->TypeFlags(), 0x2000u);
  EXPECT_EQ(vp->view.width, 128u);
  EXPECT_FLOAT_EQ(vp->view.fieldOfView, 1.2f);
  loader.uses[target] = 1;
  vp->SetTexture(target);
  struct Case {
    u32 kind;
    u32 requests;
    u32 width, height;
  };
  // Kind 0 takes the texture's size, kind 3 uses its width for both sides (512 by 512), and kind 4
  // queues two requests. Kind 1 queues none and leaves the size at the 128 set beforehand.
  for (const Case& c : {Case{0, 1, 512, 256}, Case{3, 1, 512, 512}, Case{4, 2, 512, 256}, Case{1, 0, 128, 128}}) {
    SCOPED_TRACE(c.kind);
    vp->Kind() = c.kind;
    vp->view.width = vp->view.height = 128;
    // Forgets the last request. The whole loop runs within one renderer frame, so without this the
    // cases after the first would be held back by the once-per-frame rule.
    vp->lastRequestFrame = VpModifier::kNoFrame;
    manager.extraViewCount = 0;
    vp->UpdateView();
    vp->UpdateView();
    EXPECT_EQ(manager.extraViewCount, c.requests);
    EXPECT_EQ(vp->view.width, c.width);
    EXPECT_EQ(vp->view.height, c.height);
  }
  // The next renderer frame asks again.
  vp->Kind() = 0;
  manager.extraViewCount = 0;
  vp->lastRequestFrame = RX3_Renderer::Get()->GetFrameCount() - 1;
  vp->UpdateView();
  EXPECT_EQ(manager.extraViewCount, 1u);

  // Switched off, a texture that is no render target, a source of another kind, none.
  auto none = [&](const char* what) {
    // The frame mark is cleared before each try, so a count of 0 comes from the condition under
    // test and not from a request already made in this frame.
    vp->lastRequestFrame = VpModifier::kNoFrame;
    manager.extraViewCount = 0;
    vp->UpdateView();
    EXPECT_EQ(manager.extraViewCount, 0u) << what;
  };
  vp->Flags() |= VpModifier::kFlagOff;
  none("off");
  vp->Flags() = 0;
  target->SetFlags(target->GetFlags() & ~RX3_kTexSharedTarget);
  none("no render target");
  // Puts the target flag back, so that the next refusal can come only from the kind of the source.
  target->SetFlags(target->GetFlags() | RX3_kTexSharedTarget);
  target->SetSource(nullptr);
  target->SetUsage(0x8, RX3_kSourcePerlinNoise);
  // The object is of the same class as before. The kind follows from the usage given to the
  // texture, which the check below confirms, and that alone must stop the request.
  auto* noise = new RX3_ViewPointSource;
  m_Sources.push_back(noise);
  target->SetSource(noise);
  EXPECT_NE(target->GetSourceKind(), static_cast<u32>(RX3_kSourceViewPoint));
  none("another kind");
  vp->SetTexture(nullptr);
  none("no texture");
}

TEST_F(ViewTypes, PackToolViewpointTargetsLoadAsSharedRenderTargetsOfTheViewpointKind) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileWorldSource("texture\nviewpoint 256 128\n", "t.wtx", kGfxFileKey, out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "t.tex");
  files.files[kGfxFileKey] = out[0].data;
  RX3_Texture* texture = LoadTextureReference(kGfxFileKey);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(files.opened, files.released);
  EXPECT_EQ(texture->GetWidth(), 256);
  EXPECT_EQ(texture->GetHeight(), 128);
  EXPECT_NE(texture->GetFlags() & RX3_kTexSharedTarget, 0u);
  ASSERT_NE(texture->GetSource(), nullptr);
  EXPECT_EQ(texture->GetSourceKind(), static_cast<u32>(RX3_kSourceViewPoint));
  EXPECT_EQ(texture->GetImageKey(), 0u);
  // A viewpoint on it asks for a picture of its size.
  auto* vp = Make<VpModifier>(MakeObject());
  // This texture came from LoadTextureReference and not from the fixture's Texture helper, so its
  // use count and its place in the cleanup list are entered by hand.
  loader.uses[texture] = 1;
  m_Textures.push_back(texture);
  vp->SetTexture(texture);
  WorldManager::Get().extraViewCount = 0;
  vp->UpdateView();
  EXPECT_EQ(WorldManager::Get().extraViewCount, 1u);
  EXPECT_EQ(vp->view.width, 256u);
  WorldManager::Get().extraViewCount = 0;
}

TEST_F(ViewTypes, ViewpointListsAndScriptFunctions) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  GameObject* c = MakeObject();
  auto* vp = Make<VpModifier>(owner);
  EXPECT_EQ(VP_ListObjectInsert(vp, a), -1);  // list mode 0
  EXPECT_EQ(VP_ModeSet(vp, 1, 5), 0);
  EXPECT_EQ(vp->ListMode(), 0u);
  // The requested 500 entries are cut to 100, and both lists get the same length. Mode 1 was
  // refused just above and left the mode at 0.
  EXPECT_EQ(VP_ModeSet(vp, 2, 500), 1);
  EXPECT_EQ(vp->objects.size(), 100u);
  EXPECT_EQ(vp->second.size(), 100u);
  EXPECT_EQ(VP_ModeSet(vp, 3, 2), 1);
  EXPECT_EQ(vp->ListMode(), 3u);
  // Insert answers with the slot: a goes to 0 and b to 1, and inserting a again finds its old
  // slot. With both slots taken c gets -1. Removing a only empties slot 0 without shifting b, so c
  // can then take it.
  EXPECT_EQ(VP_ListObjectInsert(vp, a), 0);
  EXPECT_EQ(VP_ListObjectInsert(vp, b), 1);
  EXPECT_EQ(VP_ListObjectInsert(vp, a), 0);
  EXPECT_EQ(VP_ListObjectInsert(vp, c), -1);
  VP_ListObjectRemove(vp, a);
  EXPECT_EQ(vp->objects[0], 0u);
  EXPECT_EQ(VP_ListObjectInsert(vp, c), 0);
  // The list reaches the description with the update.
  vp->UpdateView();
  EXPECT_EQ(vp->view.words[ExtraViewRecord::kWordListLength], 2u);
  // The description refers to the list's own storage, not to a copy. A resize may move that
  // storage, so the word is good only until the list changes and has to be refreshed by an update.
  EXPECT_EQ(vp->view.words[ExtraViewRecord::kWordObjectList], Keel::ToRef32(vp->objects.data()));
  EXPECT_EQ(VP_ModeSet(vp, 0, 10), 1);
  EXPECT_TRUE(vp->objects.empty());
  EXPECT_TRUE(vp->second.empty());

  VP_FocalSet(vp, 0.7f);
  EXPECT_EQ(VP_FocalGet(vp), 0.7f);
  vp->Flags() = 0x1;
  VP_FlagsSet(vp, 0xFFFFFFFF, 0);
  // Asking for all bits adds just 0x20000 to the existing 0x1, and clearing all bits takes only
  // that one away. Scripts therefore cannot touch the other flags, kFlagOff among them unless it
  // is that bit.
  EXPECT_EQ(vp->Flags(), 0x20001u);
  VP_FlagsSet(vp, 0, 0xFFFFFFFF);
  EXPECT_EQ(vp->Flags(), 0x1u);

  u32 count = 0;
  const ScriptFunctionRecord* functions = VpLibraryFunctions(&count);
  ASSERT_EQ(count, 6u);
  // Function numbers run without a gap from 100, with 24 in the low half of the id, so entry 4 is
  // number 104.
  for (u32 i = 0; i < count; ++i) EXPECT_EQ(functions[i].id, ((100 + i) << 16) + 24);
  EXPECT_STREQ(functions[4].name, "VP_ModeSet");
}

TEST_F(ViewTypes, ViewpointCopiesShareTheTextureAndTheLastGivesItBack) {
  GameObject* owner = MakeObject();
  GameObject* other = MakeObject();
  RX3_Texture* target = ViewpointTarget(0x00400126, 64, 64);
  auto* vp = Make<VpModifier>(owner);
  loader.uses[target] = 1;
  // Setting the texture takes over the use counted on the line above and adds none: the count is 2
  // after one duplicate and reaches 0 once both viewpoints are gone.
  vp->SetTexture(target);
  vp->SetListMode(2, 3);
  vp->objects[1] = 0x1234;
  vp->listWord = 4;
  vp->Kind() = 3;
  auto* copy = static_cast<VpModifier*>(vp->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Texture(), target);
  EXPECT_EQ(loader.uses[target], 2);
  EXPECT_EQ(copy->objects, vp->objects);
  // The contents match but the storage is separate, so a later change to one viewpoint's list
  // cannot reach the other's.
  EXPECT_NE(copy->objects.data(), vp->objects.data());
  EXPECT_EQ(copy->listWord, 4u);
  EXPECT_EQ(copy->Kind(), 3u);
  // Each requested once: the view that draws into the texture may still run.
  vp->UpdateView();
  copy->registration = 1;
  // Destroying the copy while its registration is non-zero must still give back exactly one use,
  // leaving the original's.
  copy->Destroy(1);
  EXPECT_EQ(loader.uses[target], 1);
  DestroyNow(vp);
  EXPECT_EQ(loader.uses[target], 0);
}

// --- Static lighting probe ----------------------------------------------------------------------

// The pack tool's probe file is the common header alone: it loads with its flags and id, and the
// probe's scene object carries an SH probe visual pointing back at its record, in a box of half
// size 0.5.
TEST_F(ViewTypes, APackedProbeLoadsWithItsHeaderAndBuildsItsSceneObject) {
  auto* slp = LoadSource<SlpModifier>("probe\nflags 0x200F\nid 7\n", &LoadSlpObject, MakeObject({1, 2, 3}));
  ASSERT_NE(slp, nullptr);
  EXPECT_EQ(slp->flags, 0x200Fu);
  EXPECT_EQ(slp->id, 7);
  EXPECT_EQ(slp->typeIndex, SlpModifier::kType);
  EXPECT_EQ(slp->dataVersion, 0u);
  ASSERT_NE(slp->Probe(), nullptr);
  EXPECT_EQ(slp->Probe()->GetKind(), RX3_Visual::kKindSHProbe);
  EXPECT_EQ(slp->Probe()->GetOwner(), slp);
  EXPECT_EQ(slp->Probe()->GetElementCount(), 0u);
  mth::Bounds box;
  ASSERT_TRUE(slp->GetGlobalBoundingBox(box, 0));
  // The owner is at (1, 2, 3), so with half size 0.5 the box starts at x = 0.5 and ends at z =
  // 3.5.
  EXPECT_FLOAT_EQ(box.min.x, 0.5f);
  EXPECT_FLOAT_EQ(box.max.z, 3.5f);
}

// --- Lightmap layer -----------------------------------------------------------------------------

// The pack tool's lightmap layer reads back entry by entry: the object key, the values its layers
// share, each layer's value and its texture, requested by key (the null key leaves the slot empty).
TEST_F(ViewTypes, APackedLightmapLayerReadsBackItsEntriesAndRequestsTheirTextures) {
  // Both textures are entered before the load, because the loader answers a request at once from
  // its table and would give 0 for an unknown key.
  RX3_Texture* first = Texture(0x00400020);
  RX3_Texture* second = Texture(0x00400021);
  auto* lml = LoadSource<LmlModifier>(
      "lightmap\nflags 0x200F\nentry 0x00500001 64 32\nlayer 1 0x00400020\nlayer 2 0\nlayer 3 0x00400021\n"
      "entry 0x00500002 0 0\n",
      &LoadLmlObject, MakeObject({1, 2, 3}));
  ASSERT_NE(lml, nullptr);
  EXPECT_EQ(lml->typeIndex, LmlModifier::kType);
  EXPECT_EQ(lml->flags, 0x200Fu);
  ASSERT_EQ(lml->Entries.size(), 2u);
  const LightmapEntry& e = lml->Entries[0];
  EXPECT_EQ(e.ObjectKey, 0x00500001u);
  // The layer with the null key counts as a layer. It holds index 1 with an empty texture, so the
  // third layer's value and texture stay together at index 2.
  EXPECT_EQ(e.LayerCount, 3u);
  EXPECT_EQ(e.LayerA, 64u);
  EXPECT_EQ(e.LayerB, 32u);
  EXPECT_EQ(e.LayerValue[0], 1u);
  EXPECT_EQ(e.LayerValue[2], 3u);
  EXPECT_EQ(e.LayerTexture[1], 0u);
  EXPECT_EQ(loader.uses[first], 1);
  EXPECT_EQ(loader.uses[second], 1);
  EXPECT_EQ(lml->Entries[1].ObjectKey, 0x00500002u);
  // An entry without layers is kept in the list, so readers have to accept a layer count of 0.
  EXPECT_EQ(lml->Entries[1].LayerCount, 0u);
}

}  // namespace
