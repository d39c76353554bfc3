// The material kinds, one registrar each, in registration order.
#include "contrib/rx3/sources/rx3_templates.h"

namespace {

constexpr RX3_KindTable kBasicOpaque = {"RX3_material_BasicOpaque", "Basic Opaque for Deferred Shading"};
constexpr RX3_KindTable kSkyMat = {"RX3_material_SkyMat", "Sky material for Deferred Shading"};
constexpr RX3_KindTable kSimpleSprite = {"RX3_material_SimpleSprite", "Simple Sprite (Fonts)"};
constexpr RX3_KindTable kCrackDirt = {"RX3_material_CrackDirt", "CrackDirt"};
constexpr RX3_KindTable kLDRBloom = {"RX3_material_LDRBloom", "LDR Bloom Effect"};
constexpr RX3_KindTable kPixelLitTransparency = {"RX3_material_PixelLitTransparency", "Pixel Lit Transparency"};
constexpr RX3_KindTable kPostProcessMask = {"RX3_material_PostProcessMask", "Post-Process Mask"};
constexpr RX3_KindTable kRefraction = {"RX3_material_Refraction", "Refractive Material"};
constexpr RX3_KindTable kSelfIllum = {"RX3_material_SelfIllum", "Self Illumination for Deferred Shading"};
constexpr RX3_KindTable kVertexLitTransparency = {"RX3_material_VertexLitTransparency",
                                                  "Vertex Lit Transparency (No Specular)"};
constexpr RX3_KindTable kSphericalBillboard = {"RX3_material_SphericalBillboard", "Spherical Billboard"};
constexpr RX3_KindTable kAnimLayers = {"RX3_material_AnimLayers", "Animated Layers Material"};
constexpr RX3_KindTable kCastShadowOnly = {"RX3_material_CastShadowOnly", "Cast Shadow Only Material"};
constexpr RX3_KindTable kGPUSprite = {"RX3_material_GPUSprite", "GPU Sprite Material"};
constexpr RX3_KindTable kSmogQuorrel = {"RX3_material_SmogQuorrel", "Quorrel Smog Material"};
constexpr RX3_KindTable kProjector = {"RX3_material_Projector", "Projector material for IA FX"};
constexpr RX3_KindTable kBasicQuorrel = {"RX3_material_BasicQuorrel", "Quorrel Basic Material"};
constexpr RX3_KindTable kSplashQuorrel = {"RX3_material_SplashQuorrel", "Quorrel SFX Material"};

RX3_MatKindRegistrar s_BasicOpaque(kBasicOpaque);
RX3_MatKindRegistrar s_SkyMat(kSkyMat);
RX3_MatKindRegistrar s_SimpleSprite(kSimpleSprite);
RX3_MatKindRegistrar s_CrackDirt(kCrackDirt);
RX3_MatKindRegistrar s_LDRBloom(kLDRBloom);
RX3_MatKindRegistrar s_PixelLitTransparency(kPixelLitTransparency);
RX3_MatKindRegistrar s_PostProcessMask(kPostProcessMask);
RX3_MatKindRegistrar s_Refraction(kRefraction);
RX3_MatKindRegistrar s_SelfIllum(kSelfIllum);
RX3_MatKindRegistrar s_VertexLitTransparency(kVertexLitTransparency);
RX3_MatKindRegistrar s_SphericalBillboard(kSphericalBillboard);
RX3_MatKindRegistrar s_AnimLayers(kAnimLayers);
RX3_MatKindRegistrar s_CastShadowOnly(kCastShadowOnly);
RX3_MatKindRegistrar s_GPUSprite(kGPUSprite);
RX3_MatKindRegistrar s_SmogQuorrel(kSmogQuorrel);
RX3_MatKindRegistrar s_Projector(kProjector);
RX3_MatKindRegistrar s_BasicQuorrel(kBasicQuorrel);
RX3_MatKindRegistrar s_SplashQuorrel(kSplashQuorrel);

}  // namespace

// Referred to by the link anchor so that this unit is in every program.
void RX3_LinkMaterialKinds() {}
