// The material kinds, one registrar each, in registration order: names, kind flags,
// shader file and techniques. A kind's define list and its instances come with the kind
// itself; until then its Create answers null and a set file naming it reads as unknown.
#include "contrib/rx3/sources/materials/rx3_animlayers.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_basicquorrel.h"
#include "contrib/rx3/sources/materials/rx3_castshadowonly.h"
#include "contrib/rx3/sources/materials/rx3_crackdirt.h"
#include "contrib/rx3/sources/materials/rx3_ldrbloom.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_postprocessmask.h"
#include "contrib/rx3/sources/materials/rx3_projectormaterial.h"
#include "contrib/rx3/sources/materials/rx3_refraction.h"
#include "contrib/rx3/sources/materials/rx3_selfillum.h"
#include "contrib/rx3/sources/materials/rx3_skymaterial.h"
#include "contrib/rx3/sources/materials/rx3_smogquorrel.h"
#include "contrib/rx3/sources/materials/rx3_sphericalbillboard.h"
#include "contrib/rx3/sources/materials/rx3_splashquorrel.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/materials/rx3_transparency.h"
#include "contrib/rx3/sources/rx3_templates.h"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

// Kinds that reset themselves when they are made.
template <class Kind>
RX3_Material* CreateMatKind() {
  return new Kind();
}

// A new instance of the other kinds is reset to its kind's defaults before it is handed out.
template <class Kind>
RX3_Material* CreateResetMatKind() {
  RX3_Material* material = new Kind();
  material->ReleaseDrawPackets();
  return material;
}

// In the order of the kinds' define indices.
constexpr const char* kSkyMatDefines[] = {"USE_SKY_SUN", "USE_HALO",   "USE_COLORBACK", "USE_LAYER0",
                                          "USE_LAYER1",  "USE_LAYER2", "USE_LAYER3"};
constexpr const char* kSimpleSpriteDefines[] = {"USE_UV_TRANSFORM"};

// In registration order.
constexpr RX3_MatKindTable kMatKinds[] = {
    {{"RX3_material_BasicOpaque", "Basic Opaque for Deferred Shading"},
     0x20000009, "material/basicOpaque.fx", {"tech_CreateGBufMono", "tech_ForwardRender"},
     RX3_material_BasicOpaque::kDefineNames, RX3_material_BasicOpaque::kDefineCount,
     &CreateMatKind<RX3_material_BasicOpaque>},
    {{"RX3_material_SkyMat", "Sky material for Deferred Shading"},
     0x20000001, "material/skyMat.fx", {"tech_SkyMat"}, kSkyMatDefines, std::size(kSkyMatDefines),
     &CreateResetMatKind<RX3_material_SkyMat>},
    {{"RX3_material_SimpleSprite", "Simple Sprite (Fonts)"},
     0x30000002, "material/simpleSprite.fx", {"tech_Transparency_Sprite", "tech_Transparency_SpriteBLD"},
     kSimpleSpriteDefines, std::size(kSimpleSpriteDefines), &CreateResetMatKind<RX3_material_SimpleSprite>},
    {{"RX3_material_CrackDirt", "CrackDirt"},
     0x2000000C, "material/crackDirt.fx", {"tech_CrackDirt_GM", "tech_CrackDirt_FW"},
     RX3_material_CrackDirt::kDefineNames, RX3_material_CrackDirt::kDefineCount,
     &CreateResetMatKind<RX3_material_CrackDirt>},
    {{"RX3_material_LDRBloom", "LDR Bloom Effect"},
     0x20000004, "postprocess/LDRBloom_3DPass.fx", {"tech_RenderBloom3D"}, nullptr, 0,
     &CreateResetMatKind<RX3_material_LDRBloom>},
    {{"RX3_material_PixelLitTransparency", "Pixel Lit Transparency"},
     0x20000002, "material/pixelTransparency.fx", {"tech_Transparency_Pixel", "tech_Transparency_NoLighting"},
     RX3_material_PixelLitTransparency::kDefineNames, RX3_material_PixelLitTransparency::kDefineCount,
     &CreateResetMatKind<RX3_material_PixelLitTransparency>},
    {{"RX3_material_PostProcessMask", "Post-Process Mask"},
     0x20000004, "postprocess/LDRBloom_3DPass.fx", {"tech_RenderMask"}, nullptr, 0,
     &CreateResetMatKind<RX3_material_PostProcessMask>},
    {{"RX3_material_Refraction", "Refractive Material"},
     0x20000004, "postprocess/refraction_3DPass.fx", {"tech_Refraction"}, RX3_material_Refraction::kDefineNames,
     RX3_material_Refraction::kDefineCount, &CreateResetMatKind<RX3_material_Refraction>},
    {{"RX3_material_SelfIllum", "Self Illumination for Deferred Shading"},
     0x2000000B, "material/selfIllumOpaque.fx", {"tech_RenderSelfIllum"}, RX3_material_SelfIllum::kDefineNames,
     RX3_material_SelfIllum::kDefineCount, &CreateResetMatKind<RX3_material_SelfIllum>},
    {{"RX3_material_VertexLitTransparency", "Vertex Lit Transparency (No Specular)"},
     0x20000002, "material/vertexTransparency.fx", {"tech_Transparency_Vertex", "tech_Transparency_NoLighting"},
     RX3_material_VertexLitTransparency::kDefineNames, RX3_material_VertexLitTransparency::kDefineCount,
     &CreateResetMatKind<RX3_material_VertexLitTransparency>},
    {{"RX3_material_SphericalBillboard", "Spherical Billboard"},
     0x20000002, "material/sphericalBillboard.fx", {"tech_RenderForward", "tech_RenderShadow"},
     RX3_material_SphericalBillboard::kDefineNames, RX3_material_SphericalBillboard::kDefineCount,
     &CreateResetMatKind<RX3_material_SphericalBillboard>},
    {{"RX3_material_AnimLayers", "Animated Layers Material"},
     0x20000002, "material/matAnimLayers.fx", {"tech_MatAnimLayers"}, RX3_material_AnimLayers::kDefineNames,
     RX3_material_AnimLayers::kDefineCount, &CreateResetMatKind<RX3_material_AnimLayers>},
    // Drawn only into shadow maps, with the shadow pass's own shader: nothing to resolve.
    {{"RX3_material_CastShadowOnly", "Cast Shadow Only Material"}, 0x20000002, nullptr, {}, nullptr, 0,
     &CreateMatKind<RX3_material_CastShadowOnly>},
    {{"RX3_material_GPUSprite", "GPU Sprite Material"},
     0x20000004, "material/GPUSprite.fx", {"tech_Forward"}, RX3_material_GPUSprite::kDefineNames,
     RX3_material_GPUSprite::kDefineCount, &CreateMatKind<RX3_material_GPUSprite>},
    {{"RX3_material_SmogQuorrel", "Quorrel Smog Material"},
     0x20000044, "quorrel/smog.fx", {"tech_3D"}, RX3_material_SmogQuorrel::kDefineNames,
     RX3_material_SmogQuorrel::kDefineCount, &CreateMatKind<RX3_material_SmogQuorrel>},
    {{"RX3_material_Projector", "Projector material for IA FX"},
     0x20000002, "material/ProjectorMaterial.fx", {"tech_ProjMat"}, RX3_material_Projector::kDefineNames,
     RX3_material_Projector::kDefineCount, &CreateMatKind<RX3_material_Projector>},
    {{"RX3_material_BasicQuorrel", "Quorrel Basic Material"},
     0x20000041, "quorrel/basic.fx", {"tech_GBuffer", "tech_Forward"}, RX3_material_BasicQuorrel::kDefineNames,
     RX3_material_BasicQuorrel::kDefineCount, &CreateMatKind<RX3_material_BasicQuorrel>},
    {{"RX3_material_SplashQuorrel", "Quorrel SFX Material"},
     0x20000044, "quorrel/SfxMat.fx",
     {"tech_GBuffer", "tech_Forward", "tech_ZOnly", "tech_BackBufferCopy", "tech_OnlyRefract"},
     RX3_material_SplashQuorrel::kDefineNames, RX3_material_SplashQuorrel::kDefineCount,
     &CreateMatKind<RX3_material_SplashQuorrel>},
};

// The index of CrackDirt's table: its registrar is of its own class (it keeps a cache).
constexpr std::size_t MatKindIndexOf(const char* className) {
  for (std::size_t i = 0; i < std::size(kMatKinds); ++i)
    if (std::string_view(kMatKinds[i].names.className) == className) return i;
  return std::size(kMatKinds);
}
constexpr std::size_t kCrackDirtKind = MatKindIndexOf("RX3_material_CrackDirt");
static_assert(kCrackDirtKind > 0 && kCrackDirtKind + 1 < std::size(kMatKinds), "CrackDirt sits between other kinds");

// One registrar per table of a run of tables, built in the tables' order.
template <std::size_t First, class Indices>
struct MatKindRun;
template <std::size_t First, std::size_t... I>
struct MatKindRun<First, std::index_sequence<I...>> {
  RX3_MatKindRegistrar items[sizeof...(I)] = {RX3_MatKindRegistrar(kMatKinds[First + I])...};
};

// The registrars in the tables' order: members are built in declaration order.
struct MatKindRegistrars {
  MatKindRun<0, std::make_index_sequence<kCrackDirtKind>> before;
  RX3_CrackDirtTemplate crackDirt{kMatKinds[kCrackDirtKind]};
  MatKindRun<kCrackDirtKind + 1, std::make_index_sequence<std::size(kMatKinds) - kCrackDirtKind - 1>> after;
};

MatKindRegistrars s_MatKindRegistrars;

}  // namespace

// Referred to by the link anchor so that this unit is in every program.
void RX3_LinkMaterialKinds() {}
