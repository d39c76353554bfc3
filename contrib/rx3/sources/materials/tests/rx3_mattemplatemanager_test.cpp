/*
 * Tests the registry of material kinds: registrars join a static list when constructed, and a
 * manager takes that list over, resets the entries, finds kinds by name and creates materials from
 * them. Resolving a kind looks its shader file up in the published effect database and stores the
 * effect's ID as the kind's state, with 255 for unresolved, along with technique indices and
 * define masks. Some tests build a manager directly, others get it from a renderer on a test
 * device, where running a frame does the resolving. List and database are global, so the tests put
 * them back through ResetMatTemplates and the MatTemplateEffects destructor.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_mattemplatemanager.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/core/debugoutput.h"

namespace {

// A registrar that logs its ResetState and Shutdown calls as "<name>:reset" / "<name>:shutdown".
class MatTemplateLogger : public RX3_MatKindRegistrar {
 public:
  // The log is borrowed, not owned, and must outlive both the registrar and any manager that may
  // still shut it down.
  MatTemplateLogger(const RX3_MatKindTable& table, std::vector<std::string>* log)
      : RX3_MatKindRegistrar(table), m_Log(log) {}
  // Runs the real reset first, so a logged registrar ends up in the same state as any other, and
  // then notes the call.
  void ResetState() override {
    RX3_MatKindRegistrar::ResetState();
    m_Log->push_back(std::string(GetShortName()) + ":reset");
  }
  // Only notes the call; the base class's Shutdown is not run for these registrars.
  void Shutdown() override { m_Log->push_back(std::string(GetShortName()) + ":shutdown"); }

 private:
  std::vector<std::string>* m_Log;
};

// The effect database the identifier lookups read, filled from small effect sources.
class MatTemplateEffects {
 public:
  // The database is withdrawn before it is freed, so that no lookup can reach freed effects. Kinds
  // resolved from it keep their old IDs until they are reset.
  ~MatTemplateEffects() {
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Database);
  }
  // Appends the effect with the techniques and defines its source names; answers its ID.
  u8 Add(const char* file, const char* source) {
    GRD_EffectEntry* effect = GRD_AppendEffect(&m_Database, file);
    if (!effect) return GRD_EffectID::kNone;
    GRD_ParseTechniques(source, effect);
    GRD_CollectDefines(source, effect);
    // Published on each call, after the techniques and defines are in, so a lookup finds the new
    // effect complete.
    GRD_SetEffectDatabase(&m_Database);
    // An effect's ID is its position in the database: the first Add answers 0, the second 1.
    return static_cast<u8>(m_Database.count - 1);
  }

 private:
  GRD_EffectDatabase m_Database = {};
};

// Puts every registrar of the static list back to its start-up state (no database: state
// 255, techniques 143, masks 0), so that no test sees what another one resolved.
void ResetMatTemplates() {
  // Has to come before the loop: with a database still published, Resolve would fill in the
  // techniques and masks again instead of clearing them.
  GRD_SetEffectDatabase(nullptr);
  for (u32 i = 0; i < RX3_MatTemplate::GetCount(); ++i) {
    RX3_MatTemplate* registrar = RX3_MatTemplate::GetAt(i);
    registrar->Resolve();
    registrar->ResetState();
  }
}

// The renderer on a windowed device of the recording stand-in, drawn unthreaded.
class RX3MatTemplateRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_GetRendererSeams() = {};
    // A kind resolved by an earlier test would otherwise start with a state other than 255 and
    // break the checks made before the first frame.
    ResetMatTemplates();
  }
  void TearDown() override {
    // The renderer goes first, while the device it was created on still exists. A test may already
    // have shut it down, so this can be the second call in a row.
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
    ResetMatTemplates();
  }
  // Answers null unless Create reports 1, so callers assert on the result before using it. The
  // manager belongs to the renderer and goes away with it.
  RX3_MatTemplateManager* Start() {
    if (RX3_Renderer::Create(&m_Window, 0, 0) != 1) return nullptr;
    return RX3_Renderer::Get()->GetMatTemplateManager();
  }

  // Stands for the window: only its address is handed to Create.
  int m_Window = 0;
};

}  // namespace

TEST(RX3MatTemplateManager, FindsKindsByNameWithOrWithoutThePrefixCaseIgnored) {
  RX3_LinkAnchor();
  ResetMatTemplates();
  // Makes a manager without a renderer or device; the test owns it and deletes it at the end.
  com::Interface* created = RX3_MatTemplateManager::Create(nullptr);
  ASSERT_NE(created, nullptr);
  auto* manager = static_cast<RX3_MatTemplateManager*>(created);
  RX3_MatTemplate* basic = manager->GetTemplate(0);
  ASSERT_NE(basic, nullptr);
  struct Case {
    const char* name;
    bool found;
  };
  // The whole name has to match once an optional prefix is taken off: "Basic" is too short,
  // "BasicOpaqueX" too long, and the bare prefix leaves nothing to compare. The old transparent
  // name is unknown at this level too; the set loader is what maps it to another kind.
  const Case cases[] = {{"BasicOpaque", true},
                        {"basicopaque", true},
                        {"RX3_material_BasicOpaque", true},
                        {"rx3_material_basicopaque", true},
                        {"BASICOPAQUE", true},
                        {"Basic", false},
                        {"BasicOpaqueX", false},
                        {"RX3_material_", false},
                        {"", false},
                        {"RX3_material_BasicTransparent", false}};
  for (const Case& c : cases) EXPECT_EQ(manager->FindTemplate(c.name), c.found ? basic : nullptr) << c.name;
  EXPECT_EQ(manager->FindTemplate(nullptr), nullptr);
  // Index 17 is the last of the eighteen built-in kinds, so the search has to run through all of
  // them.
  EXPECT_EQ(manager->FindTemplate("splashquorrel"), manager->GetTemplate(17));

  EXPECT_EQ(manager->CreateFromTemplate("NoSuchKind"), nullptr);
  RX3_Material* material = manager->CreateFromTemplate("basicOpaque");
  ASSERT_NE(material, nullptr);
  EXPECT_STREQ(material->GetClassName(), "RX3_material_BasicOpaque");
  EXPECT_EQ(material->GetTemplate(), basic);
  // The material came from CreateFromTemplate and belongs to the caller, who ends it with Destroy.
  material->Destroy(0);

  // One past the end and the largest index both answer null, so a bad index needs no check by the
  // caller.
  EXPECT_EQ(manager->GetTemplate(manager->GetTemplateCount()), nullptr);
  EXPECT_EQ(manager->GetTemplate(0xFFFFFFFFu), nullptr);
  delete manager;
}

// A kind name far past 256 characters, with and without the prefix: found when a kind has
// it, nothing otherwise, and never copied into a fixed buffer.
TEST(RX3MatTemplateManager, LongNamesAreComparedInPlace) {
  // With the 13 characters of the prefix the class name is 413 long, well past 256 either way.
  const std::string kind(400, 'k');
  const std::string className = "RX3_material_" + kind;
  // The table points at the characters of className, so that string is declared first and outlives
  // the table and the registrar.
  const RX3_MatKindTable table = {{className.c_str(), "long"}, 0x20000002, nullptr, {}, nullptr, 0, nullptr};
  RX3_MatKindRegistrar registrar(table);
  // Created after the registrar, because a manager takes over the kinds listed at the time it is
  // made.
  auto* manager = static_cast<RX3_MatTemplateManager*>(RX3_MatTemplateManager::Create(nullptr));
  EXPECT_EQ(manager->FindTemplate(kind.c_str()), &registrar);
  EXPECT_EQ(manager->FindTemplate(className.c_str()), &registrar);
  // The same length with other letters, then the right letters with one more at the end: neither a
  // matching length nor a matching start is enough.
  EXPECT_EQ(manager->FindTemplate(std::string(400, 'q').c_str()), nullptr);
  EXPECT_EQ(manager->FindTemplate((kind + "k").c_str()), nullptr);
  delete manager;
}

TEST(RX3MatTemplateManager, ResetsOnRegistrationAndShutsEveryRegistrarDownInListOrder) {
  // Declared first so that it is destroyed last: the manager below shuts the loggers down at the
  // end of the test, and they still write here then.
  std::vector<std::string> log;
  const RX3_MatKindTable first = {{"RX3_material_LogFirst", "first"}, 1, nullptr, {}, nullptr, 0, nullptr};
  const RX3_MatKindTable second = {{"RX3_material_LogSecond", "second"}, 2, nullptr, {}, nullptr, 0, nullptr};
  const RX3_MatKindTable late = {{"RX3_material_LogLate", "late"}, 3, nullptr, {}, nullptr, 0, nullptr};
  MatTemplateLogger a(first, &log);
  MatTemplateLogger b(second, &log);
  MatTemplateLogger c(late, &log);
  RX3_MatTemplateManager manager;
  const u32 count = manager.GetTemplateCount();
  EXPECT_EQ(count, RX3_MatTemplate::GetCount());
  // New registrars go to the end of the list, so the three loggers hold the last three places,
  // with the first one at count - 3.
  EXPECT_EQ(manager.GetTemplate(count - 3), &a);
  // One reset each, made by the manager's constructor. The built-in kinds are reset too but write
  // no log.
  EXPECT_EQ(log, (std::vector<std::string>{"LogFirst:reset", "LogSecond:reset", "LogLate:reset"}));

  // A registrar given by hand is appended and reset; a resolved kind goes back to 255.
  RX3_MatTemplate* basic = manager.GetTemplate(0);
  MatTemplateEffects effects;
  ASSERT_EQ(effects.Add("material/basicOpaque.fx", "technique tech_CreateGBufMono { }"), 0);
  // With an effect whose ID is 0 the state becomes 0, which is a resolved state; 255 is the mark
  // for unresolved.
  basic->Resolve();
  EXPECT_EQ(basic->GetState(), 0);
  // The kind is already in the manager, and a second entry is accepted: nothing looks for
  // duplicates, and the count grows by one.
  manager.RegisterTemplate(basic);
  EXPECT_EQ(basic->GetState(), 255);
  EXPECT_EQ(manager.GetTemplateCount(), count + 1);
  // A null registrar is ignored, so the count stays.
  manager.RegisterTemplate(nullptr);
  EXPECT_EQ(manager.GetTemplateCount(), count + 1);

  log.clear();
  {
    RX3_MatTemplateManager second;
    // Drops the three resets that the second manager's constructor has just logged, leaving the
    // log to its destructor.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"LogFirst:shutdown", "LogSecond:shutdown", "LogLate:shutdown"}));
  // The manager does not own the registrars: after its shutdown the last one is still listed.
  EXPECT_EQ(RX3_MatTemplate::GetAt(RX3_MatTemplate::GetCount() - 1), &c) << "the registrars outlive the manager";
  ResetMatTemplates();
}

// The registrar list has room for 50: later registrars are kept out of it (and so out of
// every manager) and the first of them is reported, once in the process.
TEST(RX3MatTemplateManager, RegistrarsPastTheListsRoomAreRefusedAndReportedOnce) {
  static std::vector<std::string> s_Reports;
  s_Reports.clear();
  // The refused count runs for the whole process, so the test compares against its value at the
  // start and also holds when it is run again.
  const u32 refusedBefore = RX3_MatTemplate::GetRefusedCount();
  auto sink = +[](u32, const char* text) {
    if (std::string(text).find("material kind list") != std::string::npos) s_Reports.push_back(text);
  };
  ASSERT_TRUE(Keel::AddDebugSinkFunction(sink));
  const RX3_KindTable kind = {"RX3_material_Filler", "filler"};
  const u32 listed = RX3_MatTemplate::GetCount();
  std::vector<RX3_MatKindRegistrar*> fillers;
  // Goes two past the room. With 18 kinds listed, i runs from 18 to 51 and makes 34 fillers: 32
  // fill the list up to 50 and the last two are refused.
  for (u32 i = listed; i < RX3_MatTemplate::kCapacity + 2; ++i) fillers.push_back(new RX3_MatKindRegistrar(kind));
  Keel::RemoveDebugSinkFunction(sink);
  EXPECT_EQ(RX3_MatTemplate::GetCount(), RX3_MatTemplate::kCapacity);
  EXPECT_EQ(RX3_MatTemplate::GetRefusedCount(), refusedBefore + 2);
  // The report is made for the first refusal in the process, so one is due here only if nothing
  // had been refused before.
  ASSERT_EQ(s_Reports.size(), refusedBefore == 0 ? 1u : 0u);
  if (!s_Reports.empty()) {
    EXPECT_NE(s_Reports[0].find("RX3_material_Filler"), std::string::npos);
  }
  {
    RX3_MatTemplateManager manager;
    EXPECT_EQ(manager.GetTemplateCount(), RX3_MatTemplate::kCapacity);
    // Maps the last list place back to its filler: with 18 listed before, place 49 is filler 49 -
    // 18 = 31.
    EXPECT_EQ(manager.GetTemplate(RX3_MatTemplate::kCapacity - 1), fillers[RX3_MatTemplate::kCapacity - 1 - listed]);
  }
  // Removing the refused ones leaves the listed ones alone.
  delete fillers.back();
  fillers.pop_back();
  EXPECT_EQ(RX3_MatTemplate::GetCount(), RX3_MatTemplate::kCapacity);
  // Deletes from the front, so the list loses entries from its middle while later ones are still
  // in it. The second refused filler is among these.
  for (RX3_MatKindRegistrar* filler : fillers) delete filler;
  EXPECT_EQ(RX3_MatTemplate::GetCount(), listed);
}

TEST_F(RX3MatTemplateRenderer, TheRendererRegistersTheManagerWithTheEighteenKinds) {
  RX3_MatTemplateManager* manager = Start();
  ASSERT_NE(manager, nullptr);
  // While the renderer lives, the class record points to its manager; the end of the test checks
  // that Shutdown clears both the pointer and the interface name.
  EXPECT_EQ(RX3_MatTemplateManager::s_ClassRecord.singleton, manager);
  EXPECT_STREQ(RX3_MatTemplateManager::s_ClassRecord.interfaceName, "RX3_MatTemplateManager_Interface");
  EXPECT_EQ(manager->GetInterfaceVersion(), 1u);
  EXPECT_EQ(manager->GetClassRecord(), &RX3_MatTemplateManager::s_ClassRecord);
  // An exact count: registrars that other tests made must have left the list by now.
  ASSERT_EQ(manager->GetTemplateCount(), 18u);

  struct Row {
    const char* kind;
    const char* display;
    u32 flags;
    const char* file;
    std::vector<std::string> techniques;
  };
  // The rows are in list order, since row i is compared with GetTemplate(i). Moving a kind in the
  // list means moving its row. The order of a row's techniques counts as well, because
  // GetTechnique takes the same index.
  const Row rows[] = {
      {"BasicOpaque", "Basic Opaque for Deferred Shading", 0x20000009, "material/basicOpaque.fx",
       {"tech_CreateGBufMono", "tech_ForwardRender"}},
      {"SkyMat", "Sky material for Deferred Shading", 0x20000001, "material/skyMat.fx", {"tech_SkyMat"}},
      {"SimpleSprite", "Simple Sprite (Fonts)", 0x30000002, "material/simpleSprite.fx",
       {"tech_Transparency_Sprite", "tech_Transparency_SpriteBLD"}},
      {"CrackDirt", "CrackDirt", 0x2000000C, "material/crackDirt.fx", {"tech_CrackDirt_GM", "tech_CrackDirt_FW"}},
      {"LDRBloom", "LDR Bloom Effect", 0x20000004, "postprocess/LDRBloom_3DPass.fx", {"tech_RenderBloom3D"}},
      {"PixelLitTransparency", "Pixel Lit Transparency", 0x20000002, "material/pixelTransparency.fx",
       {"tech_Transparency_Pixel", "tech_Transparency_NoLighting"}},
      {"PostProcessMask", "Post-Process Mask", 0x20000004, "postprocess/LDRBloom_3DPass.fx", {"tech_RenderMask"}},
      {"Refraction", "Refractive Material", 0x20000004, "postprocess/refraction_3DPass.fx", {"tech_Refraction"}},
      {"SelfIllum", "Self Illumination for Deferred Shading", 0x2000000B, "material/selfIllumOpaque.fx",
       {"tech_RenderSelfIllum"}},
      {"VertexLitTransparency", "Vertex Lit Transparency (No Specular)", 0x20000002, "material/vertexTransparency.fx",
       {"tech_Transparency_Vertex", "tech_Transparency_NoLighting"}},
      {"SphericalBillboard", "Spherical Billboard", 0x20000002, "material/sphericalBillboard.fx",
       {"tech_RenderForward", "tech_RenderShadow"}},
      {"AnimLayers", "Animated Layers Material", 0x20000002, "material/matAnimLayers.fx", {"tech_MatAnimLayers"}},
      {"CastShadowOnly", "Cast Shadow Only Material", 0x20000002, nullptr, {}},
      {"GPUSprite", "GPU Sprite Material", 0x20000004, "material/GPUSprite.fx", {"tech_Forward"}},
      {"SmogQuorrel", "Quorrel Smog Material", 0x20000044, "quorrel/smog.fx", {"tech_3D"}},
      {"Projector", "Projector material for IA FX", 0x20000002, "material/ProjectorMaterial.fx", {"tech_ProjMat"}},
      {"BasicQuorrel", "Quorrel Basic Material", 0x20000041, "quorrel/basic.fx", {"tech_GBuffer", "tech_Forward"}},
      {"SplashQuorrel", "Quorrel SFX Material", 0x20000044, "quorrel/SfxMat.fx",
       {"tech_GBuffer", "tech_Forward", "tech_ZOnly", "tech_BackBufferCopy", "tech_OnlyRefract"}},
  };
  for (u32 i = 0; i < 18; ++i) {
    const Row& row = rows[i];
    auto* registrar = static_cast<RX3_MatKindRegistrar*>(manager->GetTemplate(i));
    ASSERT_NE(registrar, nullptr) << i;
    EXPECT_EQ(registrar->GetClassName(), "RX3_material_" + std::string(row.kind)) << i;
    EXPECT_STREQ(registrar->GetDisplayName(), row.display) << row.kind;
    EXPECT_EQ(registrar->GetKindFlags(), row.flags) << row.kind;
    EXPECT_EQ(registrar->GetShaderFile() ? std::string(registrar->GetShaderFile()) : "", row.file ? row.file : "")
        << row.kind;
    const RX3_MatKindTable* table = registrar->GetMatKindTable();
    ASSERT_NE(table, nullptr) << row.kind;
    std::vector<std::string> techniques;
    for (u32 t = 0; t < registrar->GetTechniqueCount(); ++t) techniques.push_back(table->techniques[t]);
    EXPECT_EQ(techniques, row.techniques) << row.kind;
    // No frame has run and no database is published, so nothing can be resolved yet.
    EXPECT_EQ(registrar->GetState(), 255) << row.kind;
    // Covers the slots beyond the kind's own techniques too: unused ones read 0x8F, which is 143,
    // like those not found.
    for (u32 t = 0; t < RX3_MatTemplate::kMaxTechniques; ++t) EXPECT_EQ(registrar->GetTechnique(t), 0x8F) << row.kind;
    // The kinds built so far with their define counts: basic opaque's twenty; the sky's
    // sun, halo, back-colour and four layer defines; the simple sprite's transform; the
    // billboard's seven; the animated layers' thirty-three; the smog's four and the basic
    // Quorrel's fifteen; CrackDirt's ten, SelfIllum's two; refraction's four; the pixel-lit
    // transparency's fifteen and the vertex-lit one's eight; the GPU sprite's ten. The others
    // have none and make nothing.
    static const std::map<std::string, u32> kBuiltKinds = {
        {"BasicOpaque", 20},
        {"SkyMat", 7},
        {"SimpleSprite", 1},
        {"SphericalBillboard", 7},
        {"AnimLayers", 33},
        {"SmogQuorrel", 4},
        {"BasicQuorrel", 15},
        {"CastShadowOnly", 0},
        {"Projector", 13},
        {"SplashQuorrel", 29},
        {"CrackDirt", 10},
        {"SelfIllum", 2},
        {"LDRBloom", 0},
        {"PostProcessMask", 0},
        {"Refraction", 4},
        {"PixelLitTransparency", 15},
        {"VertexLitTransparency", 8},
        {"GPUSprite", 10},
    };
    // Being in the map and having defines are two things: LDRBloom is listed with 0 defines and
    // must still make an instance, while a kind left out is expected to make none.
    const auto built = kBuiltKinds.find(row.kind);
    EXPECT_EQ(registrar->GetDefineCount(), built != kBuiltKinds.end() ? built->second : 0u) << row.kind;
    RX3_Material* instance = registrar->Create();
    EXPECT_EQ(instance != nullptr, built != kBuiltKinds.end()) << row.kind << ": only the built kinds make instances";
    if (instance) instance->Destroy(0);
  }
  const RX3_MatTemplate* basic = manager->GetTemplate(0);
  // Packs both technique indices into one number: 0x8F and 0x8F shifted by 8 give 0x8F8F.
  EXPECT_EQ(basic->GetTechnique(0) | basic->GetTechnique(1) << 8, 0x8F8F);

  RX3_Renderer::Shutdown();
  EXPECT_EQ(RX3_MatTemplateManager::s_ClassRecord.singleton, nullptr);
  EXPECT_EQ(RX3_MatTemplateManager::s_ClassRecord.interfaceName, nullptr);
}

// Each frame resolves the kinds still unresolved: an effect added late is picked up at the
// next frame, a technique the effect lacks stays 143, and a kind without a shader never
// leaves 255.
TEST_F(RX3MatTemplateRenderer, EachFrameResolvesTheKindsWhoseEffectIsKnown) {
  RX3_MatTemplateManager* manager = Start();
  ASSERT_NE(manager, nullptr);
  MatTemplateEffects effects;
  // Takes ID 0, so that basic opaque gets ID 1 and a correct result cannot be mistaken for a
  // zeroed field.
  ASSERT_EQ(effects.Add("core/other.fx", "technique tech_Other { }"), 0);
  // The path differs from the kind's "material/basicOpaque.fx" in case and slash and still has to
  // match. The wanted technique comes second, so its index is 1.
  ASSERT_EQ(effects.Add("Material\\BasicOpaque.fx", "technique tech_Depth { }\ntechnique tech_CreateGBufMono { }"), 1);
  RX3_MatTemplate* basic = manager->GetTemplate(0);
  RX3_MatTemplate* sky = manager->FindTemplate("SkyMat");
  RX3_MatTemplate* shadowOnly = manager->FindTemplate("CastShadowOnly");
  EXPECT_EQ(basic->GetState(), 255) << "nothing is resolved before the first frame";

  RX3_Renderer* renderer = RX3_Renderer::Get();
  renderer->RunFrame(0, 0);
  EXPECT_EQ(basic->GetState(), 1);
  EXPECT_EQ(basic->GetTechnique(0), 1);
  EXPECT_EQ(basic->GetTechnique(1), 143) << "tech_ForwardRender is not in the effect";
  // The sky's effect is not in the database yet, so this frame leaves the kind unresolved and the
  // next one tries again.
  EXPECT_EQ(sky->GetState(), 255);
  EXPECT_EQ(sky->GetTechnique(0), 143);
  EXPECT_EQ(shadowOnly->GetState(), 255);

  ASSERT_EQ(effects.Add("material/skyMat.fx", "technique tech_SkyMat { }"), 2);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(sky->GetState(), 2);
  EXPECT_EQ(sky->GetTechnique(0), 0);
  // The kind resolved a frame earlier keeps its effect ID when another effect is added.
  EXPECT_EQ(basic->GetState(), 1);
  EXPECT_EQ(shadowOnly->GetState(), 255);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(shadowOnly->GetState(), 255);
}

TEST_F(RX3MatTemplateRenderer, TheDefaultMaterialSetResolvesItsKind) {
  RX3_MatTemplateManager* manager = Start();
  ASSERT_NE(manager, nullptr);
  MatTemplateEffects effects;
  ASSERT_EQ(effects.Add("material/basicOpaque.fx", "technique tech_CreateGBufMono { }"), 0);
  RX3_MaterialSet* set = RX3_Renderer::Get()->GetDefaultMaterialSet();
  ASSERT_NE(set, nullptr);
  // No frame is run in this test, so the state of 0 checked next does not come from the renderer's
  // per-frame resolving.
  EXPECT_EQ(set->GetMaterial(0)->GetTemplate(), manager->GetTemplate(0));
  EXPECT_EQ(manager->GetTemplate(0)->GetState(), 0);
  // Its material draws into the G-buffer with the resolved effect, routed as opaque.
  GRD_DrawPacket* packets[RX3_Material::kPacketSlots] = {};
  u32 flags[RX3_Material::kPacketSlots] = {};
  // Fills the two arrays from slot 0 and answers how many packets it listed; later slots are not
  // looked at.
  ASSERT_EQ(set->GetMaterial(0)->GetDrawPackets(packets, flags), 1u);
  EXPECT_EQ(packets[0]->technique.effect, 0);
  EXPECT_EQ(packets[0]->technique.technique, 0);
  // Looks at four bits, 0x40, 0x20, 0x08 and 0x01: the first two must be set and the last two
  // clear. Other bits may have any value.
  EXPECT_EQ(flags[0] & 0x69u, 0x60u);
}

// A kind's defines are looked up in its effect in the kind's order; unknown ones answer 0.
TEST(RX3MatTemplateManager, ResolveLooksTheKindsDefinesUp) {
  // In another order than the effect source has them, and with one it lacks, so a mask stored
  // under the wrong index is noticed.
  static const char* const kDefines[] = {"USE_B", "USE_MISSING", "USE_A"};
  const RX3_MatKindTable table = {{"RX3_material_Defined", "defined"}, 0x20000002, "material/defined.fx",
                                  {"tech_Main"}, kDefines, 3, nullptr};
  RX3_MatKindRegistrar registrar(table);
  EXPECT_EQ(registrar.GetDefineCount(), 3u);
  // Resolving without a database leaves the kind unresolved and does no lasting harm: the same
  // registrar resolves further down.
  registrar.Resolve();
  EXPECT_EQ(registrar.GetState(), 255) << "no database";
  {
    MatTemplateEffects effects;
    // One define is named by #ifdef and the other by #if, and both must be collected. USE_A comes
    // first and gets mask 1, USE_B second and gets mask 2.
    const char* source = "#ifdef USE_A\n#endif\n#if USE_B\n#endif\ntechnique tech_Main { }";
    ASSERT_EQ(effects.Add("material/defined.fx", source), 0);
    registrar.Resolve();
    EXPECT_EQ(registrar.GetState(), 0);
    EXPECT_EQ(registrar.GetTechnique(0), 0);
    EXPECT_EQ(registrar.GetDefine(0).Get(), 2u) << "USE_B, the effect's second define";
    // A define the effect does not name gets an empty mask and keeps its index, so USE_A stays at
    // index 2.
    EXPECT_EQ(registrar.GetDefine(1).Get(), 0u);
    EXPECT_EQ(registrar.GetDefine(2).Get(), 1u);
  }
}
