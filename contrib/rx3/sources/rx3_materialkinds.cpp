// The material kinds, one registrar each, in registration order: names, kind flags,
// shader file and techniques. A kind's define list and its instances come with the kind
// itself; until then its Create answers null and a set file naming it reads as unknown.
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/rx3_templates.h"

namespace {

// The one factory in this unit. Giving another kind instances takes a function like this one, with
// its address in the last field of that kind's table.
RX3_Material* CreateMatKindBasicOpaque() { return new RX3_material_BasicOpaque(); }

// The tables are constexpr, so they are complete before the constructors of the registrars below
// run during static initialisation. This is the only table whose last field is not null.
constexpr RX3_MatKindTable kMatKindBasicOpaque = {
    {"RX3_material_BasicOpaque", "Basic Opaque for Deferred Shading"},
    0x20000009, "material/basicOpaque.fx", {"tech_CreateGBufMono", "tech_ForwardRender"}, nullptr, 0,
    &CreateMatKindBasicOpaque};
constexpr RX3_MatKindTable kMatKindSkyMat = {
    {"RX3_material_SkyMat", "Sky material for Deferred Shading"},
    0x20000001, "material/skyMat.fx", {"tech_SkyMat"}, nullptr, 0, nullptr};
// Bit 0x20000000 is set in every table here; this is the only one that also sets 0x10000000, so a
// test on the whole flags word would tell it from the 0x20000002 kinds.
constexpr RX3_MatKindTable kMatKindSimpleSprite = {
    {"RX3_material_SimpleSprite", "Simple Sprite (Fonts)"},
    0x30000002, "material/simpleSprite.fx", {"tech_Transparency_Sprite", "tech_Transparency_SpriteBLD"}, nullptr, 0,
    nullptr};
constexpr RX3_MatKindTable kMatKindCrackDirt = {
    {"RX3_material_CrackDirt", "CrackDirt"},
    0x2000000C, "material/crackDirt.fx", {"tech_CrackDirt_GM", "tech_CrackDirt_FW"}, nullptr, 0, nullptr};
// Shares LDRBloom_3DPass.fx with PostProcessMask below: an edit to that shader file or a change of
// its path concerns both kinds.
constexpr RX3_MatKindTable kMatKindLDRBloom = {
    {"RX3_material_LDRBloom", "LDR Bloom Effect"},
    0x20000004, "postprocess/LDRBloom_3DPass.fx", {"tech_RenderBloom3D"}, nullptr, 0, nullptr};
// The name tech_Transparency_NoLighting also stands in the VertexLitTransparency table, but there
// it belongs to another shader file. Renaming it in one file leaves the other table as it is.
constexpr RX3_MatKindTable kMatKindPixelLitTransparency = {
    {"RX3_material_PixelLitTransparency", "Pixel Lit Transparency"},
    0x20000002, "material/pixelTransparency.fx", {"tech_Transparency_Pixel", "tech_Transparency_NoLighting"},
    nullptr, 0, nullptr};
// Has the same flags and shader file as LDRBloom, so the technique and the names are all that tell
// the two tables apart.
constexpr RX3_MatKindTable kMatKindPostProcessMask = {
    {"RX3_material_PostProcessMask", "Post-Process Mask"},
    0x20000004, "postprocess/LDRBloom_3DPass.fx", {"tech_RenderMask"}, nullptr, 0, nullptr};
constexpr RX3_MatKindTable kMatKindRefraction = {
    {"RX3_material_Refraction", "Refractive Material"},
    0x20000004, "postprocess/refraction_3DPass.fx", {"tech_Refraction"}, nullptr, 0, nullptr};
constexpr RX3_MatKindTable kMatKindSelfIllum = {
    {"RX3_material_SelfIllum", "Self Illumination for Deferred Shading"},
    0x2000000B, "material/selfIllumOpaque.fx", {"tech_RenderSelfIllum"}, nullptr, 0, nullptr};
// Matches PixelLitTransparency in its flags and its second technique; the shader file and the
// first technique differ.
constexpr RX3_MatKindTable kMatKindVertexLitTransparency = {
    {"RX3_material_VertexLitTransparency", "Vertex Lit Transparency (No Specular)"},
    0x20000002, "material/vertexTransparency.fx", {"tech_Transparency_Vertex", "tech_Transparency_NoLighting"},
    nullptr, 0, nullptr};
constexpr RX3_MatKindTable kMatKindSphericalBillboard = {
    {"RX3_material_SphericalBillboard", "Spherical Billboard"},
    0x20000002, "material/sphericalBillboard.fx", {"tech_RenderForward", "tech_RenderShadow"}, nullptr, 0, nullptr};
constexpr RX3_MatKindTable kMatKindAnimLayers = {
    {"RX3_material_AnimLayers", "Animated Layers Material"},
    0x20000002, "material/matAnimLayers.fx", {"tech_MatAnimLayers"}, nullptr, 0, nullptr};
// Drawn only into shadow maps, with the shadow pass's own shader: nothing to resolve.
constexpr RX3_MatKindTable kMatKindCastShadowOnly = {
    {"RX3_material_CastShadowOnly", "Cast Shadow Only Material"}, 0x20000002, nullptr, {}, nullptr, 0, nullptr};
constexpr RX3_MatKindTable kMatKindGPUSprite = {
    {"RX3_material_GPUSprite", "GPU Sprite Material"},
    0x20000004, "material/GPUSprite.fx", {"tech_Forward"}, nullptr, 0, nullptr};
// The three quorrel kinds set bit 0x40, which no other table here does: 0x20000044 is the
// 0x20000004 of GPUSprite plus 0x40.
constexpr RX3_MatKindTable kMatKindSmogQuorrel = {
    {"RX3_material_SmogQuorrel", "Quorrel Smog Material"},
    0x20000044, "quorrel/smog.fx", {"tech_3D"}, nullptr, 0, nullptr};
constexpr RX3_MatKindTable kMatKindProjector = {
    {"RX3_material_Projector", "Projector material for IA FX"},
    0x20000002, "material/ProjectorMaterial.fx", {"tech_ProjMat"}, nullptr, 0, nullptr};
// 0x20000041 is the flags word of SkyMat, 0x20000001, plus the 0x40 shared by the quorrel kinds.
constexpr RX3_MatKindTable kMatKindBasicQuorrel = {
    {"RX3_material_BasicQuorrel", "Quorrel Basic Material"},
    0x20000041, "quorrel/basic.fx", {"tech_GBuffer", "tech_Forward"}, nullptr, 0, nullptr};
// The longest technique list here, with five names, so the table type needs room for at least
// five.
constexpr RX3_MatKindTable kMatKindSplashQuorrel = {
    {"RX3_material_SplashQuorrel", "Quorrel SFX Material"},
    0x20000044, "quorrel/SfxMat.fx",
    {"tech_GBuffer", "tech_Forward", "tech_ZOnly", "tech_BackBufferCopy", "tech_OnlyRefract"}, nullptr, 0, nullptr};

// Defined in this order in this one unit: the registrar list holds the kinds in it.
RX3_MatKindRegistrar s_MatKindBasicOpaque(kMatKindBasicOpaque);
// C++ fixes the order of such initialisers only within one translation unit. Moving a registrar to
// another file would leave its place in the list undefined, and swapping two lines here swaps the
// two kinds.
RX3_MatKindRegistrar s_MatKindSkyMat(kMatKindSkyMat);
RX3_MatKindRegistrar s_MatKindSimpleSprite(kMatKindSimpleSprite);
RX3_MatKindRegistrar s_MatKindCrackDirt(kMatKindCrackDirt);
RX3_MatKindRegistrar s_MatKindLDRBloom(kMatKindLDRBloom);
RX3_MatKindRegistrar s_MatKindPixelLitTransparency(kMatKindPixelLitTransparency);
// A kind needs both its table and a line here: a table without a registrar still compiles, but the
// kind never enters the list.
RX3_MatKindRegistrar s_MatKindPostProcessMask(kMatKindPostProcessMask);
RX3_MatKindRegistrar s_MatKindRefraction(kMatKindRefraction);
RX3_MatKindRegistrar s_MatKindSelfIllum(kMatKindSelfIllum);
RX3_MatKindRegistrar s_MatKindVertexLitTransparency(kMatKindVertexLitTransparency);
RX3_MatKindRegistrar s_MatKindSphericalBillboard(kMatKindSphericalBillboard);
RX3_MatKindRegistrar s_MatKindAnimLayers(kMatKindAnimLayers);
RX3_MatKindRegistrar s_MatKindCastShadowOnly(kMatKindCastShadowOnly);
RX3_MatKindRegistrar s_MatKindGPUSprite(kMatKindGPUSprite);
RX3_MatKindRegistrar s_MatKindSmogQuorrel(kMatKindSmogQuorrel);
RX3_MatKindRegistrar s_MatKindProjector(kMatKindProjector);
RX3_MatKindRegistrar s_MatKindBasicQuorrel(kMatKindBasicQuorrel);
// A new kind added after this line leaves the positions of the existing eighteen unchanged.
RX3_MatKindRegistrar s_MatKindSplashQuorrel(kMatKindSplashQuorrel);

}  // namespace

// Referred to by the link anchor so that this unit is in every program.
void RX3_LinkMaterialKinds() {}
