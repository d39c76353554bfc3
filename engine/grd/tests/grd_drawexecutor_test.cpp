/*
 * Checks how the draw executor turns a pass context, a render element, its geometry binding and
 * its draw packets into Direct3D 9 calls. For each range the executor decides whether it takes
 * part, prepares its packet, combines the key words, sets culling, depth state, streams and
 * registers, and draws; the depth and shadow passes use techniques of their own. The fixture
 * starts the shader system, creates the executor and keeps the builders' objects until TearDown().
 * Registers and bound shaders keep their values between draws, so a test that counts calls clears
 * the log first.
 */
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

using namespace grdcachetest;
namespace control = pd3d9::control;

namespace {

// The two pass texts use different programs, so techniques built from them end in different vertex
// shader objects. The tests tell by that object which technique was bound.
constexpr const char* kPass = "{ pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";
constexpr const char* kOtherPass =
    "{ pass p { VertexShader = compile vs_3_0 OtherVS(); PixelShader = compile ps_3_0 OtherPS(); } }\n";

// The executor over a device and a shader system with the pre-pass, shadow and one material
// effect, and builders for bindings, elements and packets.
class GRDDrawExecutor : public CacheFixture {
 protected:
  using Reg = std::array<float, 4>;

  // The effect files have to exist before Start(), and InitTechniques() comes after it because the
  // techniques are looked up in the started shader system. The log is cleared at the end so that
  // set-up calls do not count.
  void SetUp() override {
    CacheFixture::SetUp();
    WriteText(shaders / "core" / "zPrepass.fx", std::string(kProgramSource) +
                                                   "#ifdef USE_ATLAS\n#endif\n#ifdef USE_UV_TRANSFORM\n#endif\n"
                                                   "technique tech_Fast " + kPass + "technique tech_Mask " + kOtherPass);
    WriteText(shaders / "lighting" / "shadowMap.fx",
              std::string(kProgramSource) + "#ifdef USE_MASK\n#endif\n#ifdef USE_ATLAS\n#endif\n#ifdef USE_UV_TRANSFORM\n#endif\n" +
                  "technique tech_ShadowMap " + kPass + "technique tech_ShadowMapDB " + kOtherPass +
                  "technique tech_ShadowMapVSM " + kPass);
    WriteText(shaders / "mat.fx", std::string(kProgramSource) + "technique T0 " + kPass + "technique T1 " + kOtherPass);
    // These masks fix which vertex key bits stand for the planar and compressed position defines;
    // the planar test uses the first two values literally.
    WriteText(shaders / "VS_defines.txt",
              "USE_PLANAR1 0x0000000000200000\nUSE_PLANAR2 0x0000000000400000\nUSE_COMPRESSED_POS 0x0000000001000000\n");
    ASSERT_NE(Start(), nullptr);
    device = GRD_GetDevice();
    executor = GRD_DrawExecutor::Create();
    executor->InitTechniques();
    executor->CreateSamplers();
    vertices = new GRD_VertexBuffer(4096, 0);
    indices = new GRD_IndexBuffer(1024, 0);
    declaration = GRD_VertexDeclaration::CreateScreenQuad();
    ASSERT_NE(declaration, nullptr);
    material = GRD_EffectID("mat.fx");
    ASSERT_NE(material, GRD_EffectID::kNone);
    control::ClearCallLog();
  }
  // Goes from user to used: elements point to bindings, and bindings to packets. The buffers and
  // the declaration go last, since elements and bindings refer to them as well.
  void TearDown() override {
    for (GRD_RenderElement* e : elements) e->Delete();
    for (GRD_GeometryBinding* b : bindings) b->Delete();
    for (GRD_DrawPacket* p : packets) p->Release();
    GRD_DrawExecutor::Destroy();
    delete declaration;
    delete vertices;
    delete indices;
    CacheFixture::TearDown();
  }

  // Effect and technique are filled in before Finish(). The fixture keeps the packet's reference
  // and releases it in TearDown(); a test that needs texture slots passes its own request.
  GRD_DrawPacket* Packet(u32 technique = 0, const GRD_DrawPacket::Request* request = nullptr) {
    const GRD_DrawPacket::Request plain = {2, 2, 2, 1, 1, 0, nullptr, 64};
    GRD_DrawPacket* p = GRD_DrawPacket::Create(request ? *request : plain);
    p->technique.effect = material;
    p->technique.technique = GRD_TechniqueID(material, technique ? "T1" : "T0");
    p->Finish();
    packets.push_back(p);
    return p;
  }
  // Ranges {start, primitive count}, each with the packets given, indexed triangle lists.
  GRD_GeometryBinding* Binding(const std::vector<std::pair<u32, u32>>& ranges, const std::vector<GRD_DrawPacket*>& use,
                               u32 kind = 0) {
    // Capacity is fixed here: one stream, one entry per range, and ranges times packets for the
    // packet entries. Two ranges with one packet need two entries.
    GRD_GeometryBinding* b = GRD_GeometryBinding::Create(1, u32(ranges.size()), u32(ranges.size() * use.size()));
    b->AddStream(vertices, 16, 0, 0);
    b->indexBuffer = indices;
    b->vertexCount = 64;
    for (const auto& r : ranges) {
      // Packets are added straight after the range they belong to. Ranges and entries get pass
      // mask 1, which is why the tests set passMask to 1 and change a mask to take something out
      // of the pass.
      b->AddRange(r.first, r.second, kind, u32(use.size()), 1, true, false, 1.0f);
      for (GRD_DrawPacket* p : use) b->AddPacket(1, p);
    }
    bindings.push_back(b);
    return b;
  }
  // The same declaration serves the main and the depth passes. Tests that add streams, packet
  // groups or a light list need a request with room for them.
  GRD_RenderElement* Element(GRD_GeometryBinding* binding, const GRD_RenderElement::Request& request = {0, 0, 0, 0, 0, 0, false, false, false}) {
    GRD_RenderElement* e = GRD_RenderElement::Create(request);
    e->SetGeometry(binding);
    e->declaration = declaration;
    e->depthDeclaration = declaration;
    elements.push_back(e);
    return e;
  }
  static std::vector<control::LoggedCall> Calls(const std::string& name) {
    std::vector<control::LoggedCall> out;
    for (const control::LoggedCall& c : control::CallLog())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // {start, primitive count} of each indexed draw.
  static std::vector<std::pair<s64, s64>> Draws() {
    // In DrawIndexedPrimitive the start index is the fifth argument and the primitive count the
    // sixth; the vertex count is args[3].
    std::vector<std::pair<s64, s64>> out;
    for (const control::LoggedCall& c : Calls("DrawIndexedPrimitive")) out.push_back({c.args[4], c.args[5]});
    return out;
  }
  // Reads the register as it is now, whichever draw wrote it, so an old value can remain when a
  // draw does not upload that register.
  static Reg VReg(u32 reg) { return control::VertexConstantOf(GRD_GetD3DDevice(), reg); }
  static Reg PReg(u32 reg) { return control::PixelConstantOf(GRD_GetD3DDevice(), reg); }
  // The key the binding table holds for a binding.
  GRD_ShaderKey KeyOf(GRD_ShaderBinding& binding) {
    // Gives a zero key when the binding has no entry, so a test that expects a zero key cannot
    // tell the two apart by this alone. The 16 bytes are the four 32-bit key words.
    GRD_BindingTable& table = Cache().GetBindings();
    const s32 at = table.Find(&binding);
    GRD_ShaderKey key = {};
    if (at >= 0) std::memcpy(key.words, table.GetSlot(u32(at)).shaderKey, 16);
    return key;
  }
  // Cuts the last word to 20 bits, as the table does, so that expected and stored keys compare
  // equal.
  static GRD_ShaderKey Key(u32 effect, u32 technique, const u32 w[4]) {
    GRD_ShaderKey key;
    key.Set(effect, technique, w[0], w[1], w[2], w[3] & 0xFFFFF, 0);
    return key;
  }
  // The vertex shader object the device was last given.
  static s64 LastVertexShader() {
    const auto calls = Calls("SetVertexShader");
    return calls.empty() ? -1 : calls.back().args[0];
  }
  // A missing shader gives -2, while LastVertexShader() gives -1 when no call was made. The values
  // differ so that two missing things never compare as equal.
  static s64 VertexShaderOf(GRD_ShaderBinding& binding) {
    return binding.m_VertexShader ? control::ObjectId(binding.m_VertexShader->m_Object) : -2;
  }

  GRD_Device* device = nullptr;
  GRD_DrawExecutor* executor = nullptr;
  GRD_VertexBuffer* vertices = nullptr;
  GRD_IndexBuffer* indices = nullptr;
  GRD_VertexDeclaration* declaration = nullptr;
  GRD_EffectID material;
  std::vector<GRD_DrawPacket*> packets;
  std::vector<GRD_GeometryBinding*> bindings;
  std::vector<GRD_RenderElement*> elements;
};

// An element is skipped when the pass asks for it and a finished query counted zero pixels. With
// five polls still pending the result is not known, so the element is drawn instead of waiting for
// the answer.
TEST_F(GRDDrawExecutor, OccludedElementsAreSkippedOnlyWithTheSkipFlag) {
  GRD_DrawPacket* p = Packet();
  GRD_RenderElement* e = Element(Binding({{0, 2}}, {p}));
  GRD_PassContext pass;
  pass.passMask = 1;
  struct Case {
    u32 pixels, pending, flags;
    size_t draws;
  } cases[] = {{0, 0, 0, 1}, {0, 0, GRD_PassContext::kSkipOccluded, 0}, {0, 5, GRD_PassContext::kSkipOccluded, 1},
               {12, 0, GRD_PassContext::kSkipOccluded, 1}};
  for (const Case& c : cases) {
    control::SetOcclusionResult(c.pixels, c.pending);
    // The query is begun and ended after the result has been chosen, and its slot is given to the
    // element as the one to test. RecycleQueries() at the end of the loop returns the slot for the
    // next case.
    const s32 slot = device->AllocQuery();
    ASSERT_GE(slot, 0);
    device->IssueQueryBegin(slot);
    device->IssueQueryEnd(slot);
    e->occlusionQuery = u16(slot);
    pass.passFlags = c.flags;
    control::ClearCallLog();
    executor->DrawElement(pass, *e);
    EXPECT_EQ(Draws().size(), c.draws) << c.pixels << " pixels, " << c.pending << " polls pending, flags " << c.flags;
    device->RecycleQueries();
  }
}

TEST_F(GRDDrawExecutor, RangesTakePartByMaskCountAndPassAndShareOnePreparation) {
  GRD_DrawPacket* p = Packet();
  // Range 1 has no primitives, range 2 is masked out below and range 4 belongs to another pass,
  // which leaves ranges 0 and 3 to draw.
  GRD_GeometryBinding* b = Binding({{0, 2}, {6, 0}, {12, 2}, {18, 2}, {24, 2}}, {p});
  b->Ranges()[4].passMask = 2;  // another pass
  GRD_RenderElement* e = Element(b);
  // One bit per range; clearing bit 2 takes out the range that starts at index 12.
  e->rangeMask = ~(1u << 2);
  GRD_PassContext pass;
  pass.passMask = 1;
  executor->DrawElement(pass, *e);
  EXPECT_EQ(Draws(), (std::vector<std::pair<s64, s64>>{{0, 2}, {18, 2}}));
  EXPECT_EQ(executor->GetPreparationCount(), 1u) << "ranges 0 and 3 use one packet without tail records";
  EXPECT_EQ(Calls("DrawIndexedPrimitive")[0].args[3], 64) << "the binding's vertex count";

  // A tail record makes every range prepare the packet again.
  GRD_PacketData::ViewParams view;
  view.mode = 4;
  ASSERT_TRUE(p->AddData(GRD_PacketData::AsTail(view)));
  executor->DrawElement(pass, *e);
  // The counter runs on across draws: one preparation from the first draw plus one for each of the
  // two ranges now drawn, 1 + 2 = 3.
  EXPECT_EQ(executor->GetPreparationCount(), 3u);

  // Disabled packets and entries of other passes are not used.
  p->flags &= u8(~GRD_DrawPacket::kEnabled);
  control::ClearCallLog();
  executor->DrawElement(pass, *e);
  EXPECT_TRUE(Draws().empty());
  p->flags |= GRD_DrawPacket::kEnabled;
  // The range itself still belongs to the pass. Only its packet entry moves to mask 4, which has
  // no bit in common with pass mask 1, so range 3 alone is drawn.
  b->SetPacketMask(0, 4);
  control::ClearCallLog();
  executor->DrawElement(pass, *e);
  EXPECT_EQ(Draws().size(), 1u) << "range 0's entry is for another pass";

  // Ranges from 32 on are never drawn.
  GRD_GeometryBinding* many = GRD_GeometryBinding::Create(1, 34, 34);
  // Built by hand and added to the fixture's list, so that TearDown() deletes it. With 34 ranges,
  // numbers 32 and 33 are the two that must not be drawn.
  bindings.push_back(many);
  many->AddStream(vertices, 16, 0, 0);
  many->indexBuffer = indices;
  for (u32 i = 0; i < 34; ++i) {
    many->AddRange(i * 3, 1, 0, 1, 1, true, false, 1.0f);
    many->AddPacket(1, p);
  }
  control::ClearCallLog();
  executor->DrawElement(pass, *Element(many));
  EXPECT_EQ(Draws().size(), 32u);
}

TEST_F(GRDDrawExecutor, PacketGroupsReplaceTheBindingsEntriesAndStoppedPacketsStayStopped) {
  GRD_DrawPacket* bindingPacket = Packet(0);
  GRD_DrawPacket* groupPacket = Packet(1);
  GRD_GeometryBinding* b = Binding({{0, 2}, {6, 2}}, {bindingPacket});
  // The request reserves room for two packet groups and two packets, which the four additions
  // below use up.
  GRD_RenderElement* e = Element(b, {0, 2, 2, 0, 0, 0, false, false, false});
  // Group i stands in for the entries of range i. Group 0 is in pass 1 and draws, while group 1 is
  // in pass 2 and so range 1 is left out.
  ASSERT_TRUE(e->AddPacketGroup(1, 1, 1.0f));
  ASSERT_TRUE(e->AddPacketGroup(1, 2, 1.0f));  // group 1: another pass
  ASSERT_TRUE(e->AddPacket(1, groupPacket));
  ASSERT_TRUE(e->AddPacket(1, groupPacket));
  GRD_PassContext pass;
  pass.passMask = 1;
  executor->DrawElement(pass, *e);
  EXPECT_EQ(Draws(), (std::vector<std::pair<s64, s64>>{{0, 2}}));
  // The group's packet uses T1 and the binding's packet T0, so the bound vertex shader shows which
  // of them was prepared.
  EXPECT_EQ(LastVertexShader(), VertexShaderOf(groupPacket->technique.binding));
  // A packet's binding is keyed when the packet is prepared. No table entry therefore means that
  // the binding's packet was never looked at.
  EXPECT_LT(Cache().GetBindings().Find(&bindingPacket->technique.binding), 0) << "the binding's packet is not used";

  // A packet whose head records stop it draws on none of the ranges that use it.
  GRD_PacketData::PassMaskTest test;
  // The record compares its mask with the pass's requireMask: 1 and 2 share no bit and stop the
  // packet, 1 and 1 let it draw. The stop holds for both ranges, not just for the first that met
  // it.
  test.mask = 1;
  ASSERT_TRUE(bindingPacket->AddData(test));
  GRD_RenderElement* plain = Element(b);
  pass.requireMask = 2;
  control::ClearCallLog();
  executor->DrawElement(pass, *plain);
  EXPECT_TRUE(Draws().empty());
  pass.requireMask = 1;
  control::ClearCallLog();
  executor->DrawElement(pass, *plain);
  EXPECT_EQ(Draws().size(), 2u);
}

TEST_F(GRDDrawExecutor, DepthPassesDrawTheMergedRangesInOneCallOrByRuns) {
  GRD_DrawPacket* p = Packet();
  GRD_GeometryBinding* b = Binding({{0, 2}, {6, 2}, {12, 2}, {18, 2}}, {p});
  // Merges the first three ranges into one draw of 6 primitives from index 0. This is possible
  // because they lie end to end: 2 triangles are 6 indices, so they start at 0, 6 and 12.
  b->SetMergedDraw(3, 0, 6, 0);
  GRD_RenderElement* e = Element(b);
  e->flags |= GRD_RenderElement::kDepthIndices;
  GRD_PassContext pass;
  pass.passMask = 1;
  // Binary 1101 leaves out range 1. The merged block is then split into the runs {0, 2} and {12,
  // 2}, and range 3 lies outside it and is drawn by itself.
  e->rangeMask = 0b1101;
  executor->DrawElementZPrepass(pass, *e, 0);
  EXPECT_EQ(Draws(), (std::vector<std::pair<s64, s64>>{{0, 2}, {12, 2}, {18, 2}})) << "two runs, then range 3";
  // Binary 0111 covers the whole merged block, so a single call with 6 primitives is enough.
  e->rangeMask = 0b0111;
  control::ClearCallLog();
  executor->DrawElementShadow(pass, *e, 0);
  EXPECT_EQ(Draws(), (std::vector<std::pair<s64, s64>>{{0, 6}}));
  // Without element flag bit 3 the ranges are walked one by one.
  e->flags &= u8(~GRD_RenderElement::kDepthIndices);
  control::ClearCallLog();
  executor->DrawElementZPrepass(pass, *e, 0);
  EXPECT_EQ(Draws().size(), 3u);

  // Strips: a run's index count converts back by kind (2 + 2 primitives, 4 + 4 indices -> 6).
  GRD_GeometryBinding* strips = Binding({{0, 2}, {4, 2}, {8, 2}}, {p}, 4);
  strips->SetMergedDraw(3, 0, 8, 4);
  GRD_RenderElement* s = Element(strips);
  s->flags |= GRD_RenderElement::kDepthIndices;
  // Ranges 0 and 1 form one run. Their indices are added up before the conversion, 4 + 4 = 8, and
  // a strip of 8 indices has 6 primitives; adding the primitive counts would give 4 and lose the
  // two that join the ranges.
  s->rangeMask = 0b011;
  control::ClearCallLog();
  executor->DrawElementZPrepass(pass, *s, 0);
  EXPECT_EQ(Draws(), (std::vector<std::pair<s64, s64>>{{0, 6}}));
  // Four primitives converted to indices and back by kind. Kind 0 takes three indices each, 4 x 3
  // = 12, while the strip kind 4 shares them, 4 + 2 = 6. Both directions have to agree, or runs
  // would be drawn too long or too short.
  struct Conversion {
    u32 kind, primitives, indices;
  } conversions[] = {{0, 4, 12}, {1, 4, 8}, {2, 4, 16}, {4, 4, 6}, {7, 4, 6}, {5, 4, 5}, {6, 4, 10}, {3, 4, 4}};
  for (const Conversion& c : conversions) {
    EXPECT_EQ(GRD_DrawExecutor::IndicesOf(c.kind, c.primitives), c.indices) << c.kind;
    EXPECT_EQ(GRD_DrawExecutor::PrimitivesOf(c.kind, c.indices), c.primitives) << c.kind;
  }
}

TEST_F(GRDDrawExecutor, CullingFollowsFlagsMirrorAndPacketAndIsSetOnlyOnAChange) {
  GRD_DrawPacket* plain = Packet();
  GRD_DrawPacket* inverting = Packet();
  // The flag makes the packet cancel the pass's mirroring: with it the mirrored case ends in mode
  // 1 like the unmirrored one, without it in mode 2.
  inverting->flags |= GRD_DrawPacket::kInvertMirror;
  GRD_PassContext pass;
  pass.passMask = 1;
  const u32 on = RX3_RenderFlagMasks.cullOn, inverted = RX3_RenderFlagMasks.cullInverted;
  struct Case {
    u32 renderFlags;
    bool mirrored, invertingPacket, rangeNoCulling;
    u32 mode;  // 0 off, 1 counter-clockwise, 2 clockwise
  } cases[] = {
      {on | inverted, false, false, false, 1}, {on | inverted, true, true, false, 1}, {on | inverted, true, false, false, 2},
      {on, false, false, false, 2},            {on, true, false, false, 1},           {0, false, false, false, 0},
      {on, false, false, true, 0},
  };
  for (const Case& c : cases) {
    GRD_GeometryBinding* b = Binding({{0, 2}, {6, 2}}, {c.invertingPacket ? inverting : plain});
    b->Ranges()[0].flags |= c.rangeNoCulling ? GRD_GeometryBinding::kRangeNoCulling : 0;
    b->Ranges()[1].flags |= c.rangeNoCulling ? GRD_GeometryBinding::kRangeNoCulling : 0;
    GRD_RenderElement* e = Element(b);
    e->renderFlags = c.renderFlags;
    pass.passFlags = c.mirrored ? GRD_PassContext::kMirrored : 0;
    // Starts from a mode other than the expected one, so that exactly one change is due. The
    // second range then finds the mode in place and adds no call.
    device->SetCullMode(c.mode == 1 ? 2 : 1);  // start from another mode
    control::ClearCallLog();
    executor->DrawElement(pass, *e);
    EXPECT_EQ(device->GetCullMode(), c.mode) << "flags " << c.renderFlags << " mirrored " << c.mirrored;
    size_t cullCalls = 0;
    for (const auto& call : Calls("SetRenderState")) cullCalls += call.args[0] == pd3d9::D3DRS_CULLMODE;
    EXPECT_EQ(cullCalls, 1u) << "two ranges, one change";
  }
}

TEST_F(GRDDrawExecutor, ElementRegistersByPassKind) {
  GRD_DrawPacket* p = Packet();
  GRD_RenderElement* e = Element(Binding({{0, 2}}, {p}));
  mth::Matrix44 world;
  world.SetIdentity();
  // An off-diagonal term and a translation, so that a transposed or dropped world matrix changes
  // the expected registers.
  world.m[0][1] = 0.5f;
  world.m[3][0] = 3, world.m[3][1] = 4, world.m[3][2] = 5;
  const f32 params[3] = {7, 8, 9};
  e->SetTransform(world, 0xFF804020u, params);
  GRD_PassContext pass;
  pass.passMask = 1;
  // The matrices C, D and sky are not symmetric, so swapped factors or a missing transpose give
  // different numbers.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      pass.matrixC.m[i][j] = f32(i * 4 + j + 1) * 0.1f;
      pass.matrixD.m[i][j] = f32((i + 2 * j) % 5) - 1.0f;
      pass.skyMatrix.m[i][j] = f32((3 * i + j) % 7) * 0.25f;
      pass.matrixA.m[i][j] = f32((i + j) % 3) + 0.5f;
    }
  pass.cameraMatrix.m[3][0] = 11, pass.cameraMatrix.m[3][1] = 12, pass.cameraMatrix.m[3][2] = 13;
  // C' rows: C[k].x W0 + C[k].y W1 + C[k].z W2 + (0, 0, 0, C[k].w) over the stored rows.
  f32 combined[4][4];
  // The element stores three rows, with (0, 0, 0, 1) implied as the fourth. That is why C[k].w is
  // added to the last column only.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      combined[k][j] = pass.matrixC.m[k][0] * e->world[0][j] + pass.matrixC.m[k][1] * e->world[1][j] +
                       pass.matrixC.m[k][2] * e->world[2][j] + (j == 3 ? pass.matrixC.m[k][3] : 0.0f);
  auto expectNear = [](const Reg& got, const f32* want, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << what << "[" << i << "]";
  };
  // These kinds share registers 0 to 3 for the transform, 4 for the parameters and 5 for the
  // colour, and differ from register 6 on. Values from the previous kind are still in the
  // registers when the next one draws.
  for (u8 kind : {2, 3, 5, 6}) {
    pass.passKind = kind;
    executor->DrawElement(pass, *e);
    for (int r = 0; r < 4; ++r) {
      f32 want[4];
      for (int j = 0; j < 4; ++j) {
        want[j] = 0;
        // Row r of D times the combined matrix, so D is applied after C and the world transform.
        for (int k = 0; k < 4; ++k) want[j] += pass.matrixD.m[r][k] * combined[k][j];
      }
      expectNear(VReg(u32(r)), want, "transform " + std::to_string(r));
    }
    // The third parameter is repeated in the fourth component.
    const f32 wantParams[4] = {7, 8, 9, 9};
    expectNear(VReg(4), wantParams, "params");
    // The lowest byte of 0xFF804020 comes first: 0x20, 0x40, 0x80 and 0xFF, each divided by 255.
    const f32 colour[4] = {0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f, 1.0f};
    expectNear(VReg(5), colour, "colour");
    for (int r = 0; r < 3; ++r) {
      // Registers 6 to 8 depend on the kind: kind 3 gets the first three combined rows, kinds 5
      // and 6 the world rows, and kind 5 also the camera position in register 9.
      if (kind == 3) expectNear(VReg(6 + u32(r)), combined[r], "kind 3 extra");
      if (kind == 5 || kind == 6) expectNear(VReg(6 + u32(r)), e->world[r], "world row");
    }
    if (kind == 5) {
      const f32 eye[4] = {11, 12, 13, 0};
      expectNear(VReg(9), eye, "eye");
    }
  }
  // Kind 7: the transpose of (A with row 3 = (0, 0, 0, 1)) x sky.
  pass.passKind = 7;
  executor->DrawElement(pass, *e);
  mth::Matrix44 a = pass.matrixA;
  // Replacing row 3 removes the translation, so the sky turns with the camera but does not move
  // with it. The element's own world matrix plays no part here.
  a.m[3][0] = a.m[3][1] = a.m[3][2] = 0, a.m[3][3] = 1;
  for (int r = 0; r < 4; ++r) {
    f32 want[4];
    for (int j = 0; j < 4; ++j) {
      want[j] = 0;
      // Component j of register r is element [j][r] of the product, which is where the transpose
      // comes in.
      for (int k = 0; k < 4; ++k) want[j] += a.m[j][k] * pass.skyMatrix.m[k][r];
    }
    expectNear(VReg(u32(r)), want, "kind 7 row " + std::to_string(r));
  }
}

TEST_F(GRDDrawExecutor, DepthStencilByRenderFlagsAndInstancingAfterTheStreams) {
  GRD_DrawPacket* p = Packet();
  GRD_RenderElement* e = Element(Binding({{0, 2}}, {p}), {4, 0, 0, 0, 2, 0, false, false, false});
  GRD_PassContext pass;
  pass.passMask = 1;
  GRD_DepthStencilState* states[4];
  for (u32 i = 0; i < 4; ++i) {
    // Each description has its own compare function, i + 2, so the state cache returns four
    // different objects and the pointer comparison below can tell them apart.
    GRD_DepthStencilDesc desc;
    desc.Init(true, i != 0);
    desc.SetDepthCompare(i + 2);
    states[i] = device->GetStateCache().GetDepthStencilState(desc);
    pass.depthStates[i] = states[i];
  }
  const u32 a = RX3_RenderFlagMasks.depthA, b = RX3_RenderFlagMasks.depthB;
  struct Case {
    u32 flags;
    bool withOptional;
    u32 state;
  } cases[] = {{0, true, 0}, {a, true, 1}, {b, true, 2}, {a | b, true, 3}, {b, false, 0}, {a | b, false, 1}};
  for (const Case& c : cases) {
    pass.depthStates[2] = c.withOptional ? states[2] : nullptr;
    pass.depthStates[3] = c.withOptional ? states[3] : nullptr;
    e->renderFlags = c.flags;
    executor->DrawElement(pass, *e);
    EXPECT_EQ(device->GetDepthStencilState(), states[c.state]) << c.flags << " " << c.withOptional;
  }
  for (GRD_DepthStencilState* s : states) s->Release();

  // One binding stream and two extra streams: the instance stream is stream 3.
  GRD_VertexBuffer* instances = new GRD_VertexBuffer(1024, 0);
  ASSERT_TRUE(e->AddStream(vertices, 8, 0, 1, 0, 0));
  ASSERT_TRUE(e->AddStream(vertices, 12, 32, 0, 0, 0));  // not enabled: skipped by the depth passes only
  // The second argument is the byte offset of the instance data in the buffer and reappears as
  // r.offset below.
  e->SetInstanceBuffer(instances, 128);
  const f32 rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const f32 params[3] = {};
  // Reserves space for three instances. The rows are written to the returned memory, and
  // UnlockConstants() has to follow before the element is drawn.
  void* destination = e->LockConstants(3);
  ASSERT_NE(destination, nullptr);
  for (u32 i = 0; i < 3; ++i) ASSERT_TRUE(e->AddInstanceRows(rows, 0, params, destination));
  e->UnlockConstants();
  control::ClearCallLog();
  executor->DrawElement(pass, *e);
  const GRD_Instancing& r = device->GetInstancing();
  EXPECT_EQ(r.count, 3u);
  // The instance stream comes after the others: the binding uses stream 0 and the two extra
  // streams take 1 and 2.
  EXPECT_EQ(r.stream, 3u);
  // Three rows of four floats fill 48 of the 64 bytes; the remaining 16 hold what else is stored
  // with an instance.
  EXPECT_EQ(r.stride, 64u);
  EXPECT_EQ(r.offset, 128u);
  EXPECT_EQ(r.buffer, instances);
  std::vector<s64> streams;
  for (const auto& call : Calls("SetStreamSource")) streams.push_back(call.args[0]);
  EXPECT_EQ(streams, (std::vector<s64>{1, 2, 3})) << "stream 0 kept; extras on 1 and 2, then the instances";
  control::ClearCallLog();
  executor->DrawElementZPrepass(pass, *e, 0);
  streams.clear();
  for (const auto& call : Calls("SetStreamSource")) streams.push_back(call.args[0]);
  EXPECT_TRUE(std::find(streams.begin(), streams.end(), 2) == streams.end()) << "the depth pass skips stream 2";
  // A draw without instances has to reset the device's instancing, or it would still be repeated
  // three times.
  e->instanceCount = 0;
  executor->DrawElement(pass, *e);
  EXPECT_EQ(device->GetInstancing().count, 0u);
  // The element lives until TearDown(), so it has to let go of the buffer before the buffer is
  // deleted here.
  e->SetInstanceBuffer(nullptr, 0);
  delete instances;
}

TEST_F(GRDDrawExecutor, KeyWordsCombinePassElementBindingAndPacket) {
  GRD_DrawPacket* p = Packet();
  GRD_GeometryBinding* b = Binding({{0, 2}}, {p});
  GRD_RenderElement* e = Element(b);
  GRD_PassContext pass;
  pass.passMask = 1;
  // Each word gets bits of its own, so a missing source or a mask applied to the wrong word shows
  // up as one wrong bit in the key.
  pass.vertexOr[0] = 0x1, pass.vertexOr[1] = 0x10, pass.pixelOr[0] = 0x100, pass.pixelOr[1] = 0x1000;
  pass.vertexAnd[0] = ~0x2u;
  e->orWords[0] = 0x2 | 0x4, e->orWords[2] = 0x200;
  e->andWords[2] = ~0x100u;
  b->orWords[1] = 0x20, b->orWords[3] = 0x2000;
  p->orWords[0] = 0x8, p->orWords[3] = 0x4000;
  p->andWords[1] = ~0x10u;
  executor->DrawElement(pass, *e);
  // element words: (pass | element | binding) & element AND & pass AND; then with the packet's.
  const u32 want[4] = {0x1 | 0x4 | 0x8, 0x20, 0x200, 0x1000 | 0x2000 | 0x4000};
  EXPECT_EQ(KeyOf(p->technique.binding), Key(material, p->technique.technique, want));
}

TEST_F(GRDDrawExecutor, SetBlendWritesTheMaskFields) {
  GRD_TextureDesc desc = {GRD_kTexSampled, 8, 8, GRD_TexFormatWord(1, 1, 1, 16), 0};
  GRD_Texture* mask = GRD_CreateTexture(&desc);
  ASSERT_NE(mask, nullptr);
  GRD_DrawPacket* packet = GRD_DrawPacket::Create({0, 0, 0, 0, 0, 0, nullptr, 0});
  struct Case {
    GRD_Texture* texture;
    u32 slot;
    f32 scale;
    bool atlas;
    u8 wantSlot, wantFlags;
    f32 wantScale;
  };
  // Slot 300 is out of range and becomes "no slot" instead of being cut to a valid number. A scale
  // other than 1 sets the scaled flag. Without a texture, slot, flags and scale go back to their
  // neutral values whatever was passed in, and only the reference is stored.
  const Case cases[] = {
      {mask, 2, 1.0f, false, 2, 0, 1.0f},
      {mask, 300, 2.0f, false, GRD_DrawPacket::kNoMaskSlot, GRD_DrawPacket::kMaskScaled, 2.0f},
      {mask, 0, 1.0f, true, 0, GRD_DrawPacket::kMaskAtlas, 1.0f},
      {nullptr, 1, 3.0f, true, GRD_DrawPacket::kNoMaskSlot, 0, 1.0f},
  };
  for (const Case& c : cases) {
    packet->SetBlend(0.25f, c.texture, nullptr, c.slot, c.scale, c.atlas);
    EXPECT_EQ(packet->maskReference, 0.25f);
    EXPECT_EQ(static_cast<GRD_Texture*>(packet->maskTexture), c.texture);
    EXPECT_EQ(packet->maskSlot, c.wantSlot) << c.slot;
    EXPECT_EQ(packet->maskFlags, c.wantFlags) << c.scale;
    EXPECT_EQ(packet->maskScale, c.wantScale);
  }
  packet->Release();
  mask->Release();
}

TEST_F(GRDDrawExecutor, PrepassMasksAndTechniques) {
  const GRD_TextureSlotDesc slots[1] = {{1, 0}};
  GRD_DrawPacket::Request request = {1, 0, 0, 0, 0, 1, slots, 16};
  GRD_DrawPacket* p = Packet(0, &request);
  GRD_TextureSlotBlock* block = p->SlotBlock();
  // One offset operation of 0.25 makes the slot's transform differ from identity. It is found
  // again in the last component of register 47.
  block->Slot(0)->kinds[0] = GRD_TextureSlotBlock::kOffset;
  block->Slot(0)->Operation(0)[0] = 0.25f;
  block->Slot(0)->operationCount = 1;
  block->SetUsedCount(1);
  GRD_TextureDesc desc = {GRD_kTexSampled, 8, 8, GRD_TexFormatWord(1, 1, 1, 16), 0};
  GRD_Texture* mask = GRD_CreateTexture(&desc);
  ASSERT_NE(mask, nullptr);
  p->maskTexture = mask;
  p->maskSampler = executor->GetLinearSampler();
  p->maskReference = 0.5f;
  p->maskScale = 2.0f;
  p->maskSlot = 0;
  p->maskFlags = GRD_DrawPacket::kMaskAtlas;
  // Finish() runs again because the slot block was edited after Packet() had finished it; the next
  // line checks that the block now counts as active.
  p->Finish();
  ASSERT_TRUE(block->IsActive());
  GRD_RenderElement* e = Element(Binding({{0, 2}}, {p}));
  GRD_PassContext pass;
  pass.passMask = 1;
  executor->DrawElementZPrepass(pass, *e, 0);
  const GRD_EffectID prepass("core/zPrepass.fx");
  const GRD_DefineMask atlas(prepass, "USE_ATLAS"), uv(prepass, "USE_UV_TRANSFORM");
  ASSERT_FALSE(atlas.IsEmpty() || uv.IsEmpty());
  // The atlas flag adds USE_ATLAS and the active transform of the mask's slot adds
  // USE_UV_TRANSFORM. Both go into the vertex half, and the pixel half stays zero.
  const u32 masked[4] = {atlas.low | uv.low, atlas.high | uv.high, 0, 0};
  EXPECT_EQ(KeyOf(executor->PrepassTechnique(1).binding), Key(prepass, GRD_TechniqueID(prepass, "tech_Mask"), masked));
  EXPECT_EQ(LastVertexShader(), VertexShaderOf(executor->PrepassTechnique(1).binding));
  EXPECT_EQ(PReg(0), (Reg{0.5f, 0, 0, 0})) << "mask reference";
  EXPECT_EQ(VReg(6), (Reg{2.0f, 0, 0, 0})) << "mask scale";
  EXPECT_FLOAT_EQ(VReg(47)[3], 0.25f) << "the mask slot's coordinates";
  EXPECT_EQ(device->GetStageTexture(0), mask);
  EXPECT_EQ(device->GetStageSampler(0), executor->GetLinearSampler());

  // Unmasked: tech_Fast with the element's words only.
  p->maskTexture = nullptr;
  executor->DrawElementZPrepass(pass, *e, 0);
  const u32 none[4] = {0, 0, 0, 0};
  EXPECT_EQ(KeyOf(executor->PrepassTechnique(0).binding), Key(prepass, GRD_TechniqueID(prepass, "tech_Fast"), none));
  EXPECT_EQ(LastVertexShader(), VertexShaderOf(executor->PrepassTechnique(0).binding));
  // Bit 28 in the entry's pass mask and render flags 2: the packet's own shaders.
  e->renderFlags2 = GRD_DrawExecutor::kUseOwnShaders;
  // The packet's own shaders need the bit in both places, the element's second render flags and
  // the entry's pass mask. Bit 0 is kept so that the entry still belongs to the pass.
  e->geometry->SetPacketMask(0, 1 | GRD_DrawExecutor::kUseOwnShaders);
  executor->DrawElementZPrepass(pass, *e, 0);
  EXPECT_EQ(LastVertexShader(), VertexShaderOf(p->technique.binding));
  mask->Release();
}

TEST_F(GRDDrawExecutor, ShadowPassDepthRegisterTechniqueAndBias) {
  GRD_DrawPacket* p = Packet();
  GRD_GeometryBinding* b = Binding({{0, 2}, {6, 2}}, {p});
  // Both ranges have the same value, so the slope bias computed for the second equals the first
  // and must not be set again.
  b->Ranges()[0].value = 2.0f;
  b->Ranges()[1].value = 2.0f;
  GRD_RenderElement* e = Element(b);
  e->shadowValue = 1.5f;
  GRD_PassContext pass;
  pass.passMask = 1;
  pass.shadowScaleA = 0.5f, pass.shadowScaleB = 4.0f, pass.slopeScale = 2.0f, pass.shadowValueD = 10.0f;
  pass.shadowVector2[0] = 9;
  const GRD_EffectID shadow("lighting/shadowMap.fx");
  // Bit 5: the depth-bias technique, bound keeping device flag 0x800; the slope bias once.
  device->SetFlags(GRD_Device::kFlagCompressedPosition, 0);
  pass.passFlags = GRD_PassContext::kShadowDepthBias;
  control::ClearCallLog();
  executor->DrawElementShadow(pass, *e, 0);
  // x is the range value times the element's, 2 x 1.5 = 3. The first component is 0.5 x 3 x 3 =
  // 4.5 and the last 10 x 0.2 = 2.
  EXPECT_EQ(VReg(9), (Reg{0.5f * 3.0f * 3.0f, 0, 1, 2.0f})) << "(A x 3 x, 0, 1, D x 0.2), x = 2 x 1.5";
  EXPECT_EQ(LastVertexShader(), VertexShaderOf(executor->ShadowTechnique(1).binding));
  EXPECT_NE(device->GetFlags() & GRD_Device::kFlagCompressedPosition, 0u) << "SetShaderPair keeps the flag";
  // The pass's slope scale times the same x: 2 x 3 = 6.
  EXPECT_FLOAT_EQ(device->GetSlopeScaledDepthBias(), 6.0f);
  size_t slopeCalls = 0;
  for (const auto& call : Calls("SetRenderState")) slopeCalls += call.args[0] == pd3d9::D3DRS_SLOPESCALEDEPTHBIAS;
  EXPECT_EQ(slopeCalls, 1u) << "set only when it changes";
  // Bit 2: the second scale; plain technique, flag 0x800 from the binding.
  pass.passFlags = GRD_PassContext::kShadowSecondScale;
  executor->DrawElementShadow(pass, *e, 0);
  // The second scale uses x once and not squared, 4 x 3 = 12, and the two middle components change
  // places compared with the depth-bias case.
  EXPECT_EQ(VReg(9), (Reg{4.0f * 3.0f, 1, 0, 2.0f}));
  EXPECT_EQ(LastVertexShader(), VertexShaderOf(executor->ShadowTechnique(0).binding));
  EXPECT_EQ(device->GetFlags() & GRD_Device::kFlagCompressedPosition, 0u);
  EXPECT_EQ(VReg(6), (Reg{9, 0, 0, 0})) << "without bit 5: shadow vector 2";
  // Bit 6: the variance technique and register 5 = shadow vector 2.
  pass.passFlags = GRD_PassContext::kShadowVariance;
  executor->DrawElementShadow(pass, *e, 0);
  // In this mode the vector replaces the element colour that register 5 holds in the other passes.
  EXPECT_EQ(VReg(5), (Reg{9, 0, 0, 0}));
  EXPECT_EQ(KeyOf(executor->ShadowTechnique(2).binding).GetTechnique(), u32(GRD_TechniqueID(shadow, "tech_ShadowMapVSM")));
  // A masked packet adds "USE_MASK" to both halves of the key.
  p->flags |= GRD_DrawPacket::kMasked;
  pass.passFlags = 0;
  executor->DrawElementShadow(pass, *e, 0);
  const GRD_DefineMask useMask(shadow, "USE_MASK");
  const u32 words[4] = {useMask.low, useMask.high, useMask.low, useMask.high};
  EXPECT_EQ(KeyOf(executor->ShadowTechnique(0).binding), Key(shadow, GRD_TechniqueID(shadow, "tech_ShadowMap"), words));
  // Bit 5 with a translated element: register 6 is the eye in object space.
  mth::Matrix44 world;
  world.SetIdentity();
  // With a pure translation, the eye in object space is the camera position less the translation:
  // 10 - 1, 10 - 2 and 10 - 3, with w = 1.
  world.m[3][0] = 1, world.m[3][1] = 2, world.m[3][2] = 3;
  const f32 params[3] = {};
  e->SetTransform(world, 0, params);
  pass.cameraMatrix.m[3][0] = 10, pass.cameraMatrix.m[3][1] = 10, pass.cameraMatrix.m[3][2] = 10;
  pass.passFlags = GRD_PassContext::kShadowDepthBias;
  executor->DrawElementShadow(pass, *e, 0);
  EXPECT_EQ(VReg(6), (Reg{9, 8, 7, 1}));
}

TEST_F(GRDDrawExecutor, ForwardLightsAreCutToTheirArrays) {
  GRD_DrawPacket* p = Packet();
  GRD_RenderElement* e = Element(Binding({{0, 2}}, {p}), {0, 0, 0, 0, 0, 0, true, false, false});
  u8* block = e->LightList();
  ASSERT_NE(block, nullptr);
  // Fills 688 bytes with floats whose value is their own index, so a register's content tells
  // which byte offset it was copied from.
  for (u32 i = 0; i < 688 / 4; ++i) {
    const f32 v = f32(i);
    std::memcpy(block + 4 * i, &v, 4);
  }
  const u8 counts[4] = {2, 7, 1, 4};  // the second and fourth beyond their arrays
  // The four counts follow the float data at byte 688, and the three 32-bit texture references
  // start at 692. These offsets must match the layout of the light block.
  std::memcpy(block + 688, counts, 4);
  GRD_TextureDesc desc = {GRD_kTexSampled, 4, 4, GRD_TexFormatWord(1, 1, 1, 16), 0};
  GRD_Texture* textures[3];
  for (u32 t = 0; t < 3; ++t) {
    textures[t] = GRD_CreateTexture(&desc);
    const u32 ref = Keel::ToRef32(textures[t]);
    std::memcpy(block + 692 + 4 * t, &ref, 4);
  }
  GRD_PassContext pass;
  pass.passMask = 1;
  executor->DrawElement(pass, *e);
  EXPECT_TRUE(Calls("SetVertexShaderConstantI").empty()) << "without pass flag bit 1";
  pass.passFlags = GRD_PassContext::kForwardLights;
  control::ClearCallLog();
  executor->DrawElement(pass, *e);
  const auto ints = Calls("SetVertexShaderConstantI");
  ASSERT_EQ(ints.size(), 1u);
  // The counts go up as three integer registers starting at 0. Without the pass flag there is no
  // such upload, which the check above relies on.
  EXPECT_EQ(ints[0].args, (std::vector<s64>{0, 3}));
  auto floatAt = [&](u32 offset) { return f32(offset / 4); };
  // Byte offset o lands in register 55 + o / 16, so offset 144 is found in 64 and offset 528 in
  // 88. The 688 bytes fill 43 registers, 55 to 97.
  EXPECT_EQ(VReg(55)[0], floatAt(0));
  EXPECT_EQ(VReg(56)[0], floatAt(16));
  EXPECT_EQ(VReg(57), (Reg{0, 0, 0, 0})) << "two lights of the first array";
  EXPECT_EQ(VReg(58)[0], floatAt(48));
  EXPECT_EQ(VReg(61)[0], floatAt(96));
  EXPECT_EQ(VReg(64)[0], floatAt(144));
  // Seven lights are cut to the six the array holds. The seventh would read on into the next
  // array, which starts at offset 240 and register 70.
  EXPECT_EQ(VReg(69)[0], floatAt(144 + 5 * 16)) << "six of seven";
  EXPECT_EQ(VReg(70)[0], floatAt(240));
  EXPECT_EQ(VReg(82)[0], floatAt(432));
  EXPECT_EQ(VReg(88)[0], floatAt(528));
  // The last array has five registers per light, so the count of 4 is cut to two lights, and
  // register 98 after it stays zero.
  EXPECT_EQ(VReg(97)[0], floatAt(528 + 9 * 16)) << "ten registers: two lights";
  EXPECT_EQ(VReg(98), (Reg{0, 0, 0, 0}));
  for (u32 t = 0; t < 3; ++t) {
    EXPECT_EQ(device->GetStageTexture(13 + t), textures[t]) << t;
    EXPECT_EQ(device->GetStageSampler(13 + t), executor->GetLightSampler()) << t;
  }
  for (GRD_Texture* t : textures) t->Release();
}

TEST_F(GRDDrawExecutor, PlanarDefinesFollowSlotsZeroAndOne) {
  const GRD_DefineMask planar1(0x200000, 0), planar2(0x400000, 0);
  ASSERT_EQ(GRD_GetPlanarDefine(0), planar1);
  ASSERT_EQ(GRD_GetPlanarDefine(1), planar2);
  const GRD_TextureSlotDesc slots[3] = {{0, 0}, {0, 0}, {0, 0}};
  GRD_DrawPacket::Request request = {0, 0, 0, 0, 0, 3, slots, 16};
  // Three slots are used so that one lies beyond the two that have a planar define.
  GRD_DrawPacket* p = Packet(0, &request);
  GRD_TextureSlotBlock* block = p->SlotBlock();
  block->SetUsedCount(3);
  GRD_RenderElement* e = Element(Binding({{0, 2}}, {p}));
  mth::Matrix44 identity;
  identity.SetIdentity();
  struct Case {
    u8 modes[3];
    GRD_DefineMask want;
  } cases[] = {{{4, 0, 0}, planar1}, {{0, 0x14, 0}, planar2}, {{3, 4, 0}, planar1 | planar2}, {{0, 0, 4}, {}}};
  for (const Case& c : cases) {
    for (u32 s = 0; s < 3; ++s) block->Slot(s)->mode = c.modes[s];
    // The modes were written directly, so the block has to be finished again before Apply() is
    // called.
    block->Finish();
    EXPECT_EQ(block->Apply(*e, identity, 1.0f), c.want);
  }
  // The packet's key carries them.
  for (u32 s = 0; s < 3; ++s) block->Slot(s)->mode = s == 1 ? 4 : 0;
  p->Finish();
  GRD_PassContext pass;
  pass.passMask = 1;
  executor->DrawElement(pass, *e);
  // Only slot 1 is planar here, so its define reaches the vertex words of the packet's key when
  // the packet is drawn.
  EXPECT_EQ(KeyOf(p->technique.binding).GetDefineMask(), u64(planar2.low));
  // ApplySlot: two registers in one upload, then the plane; its index's define.
  control::ClearCallLog();
  block->Slot(1)->mode = 0x24;
  EXPECT_EQ(block->ApplySlot(1, *e, identity, 1.0f), planar2);
  const auto uploads = Calls("SetVertexShaderConstantF");
  ASSERT_GE(uploads.size(), 1u);
  // Each slot has two registers from 47 on, so slot 1 starts at 47 + 2 = 49. The two rows go up in
  // one call, before the plane.
  EXPECT_EQ(uploads[0].args, (std::vector<s64>{49, 2}));
  EXPECT_EQ(VReg(49), (Reg{1, 0, 0, 0}));
  EXPECT_EQ(VReg(50), (Reg{0, 1, 0, 0}));
  EXPECT_EQ(VReg(46), (Reg{1, 0, 0, 1}));
  block->Slot(2)->mode = 4;
  EXPECT_TRUE(block->ApplySlot(2, *e, identity, 1.0f).IsEmpty()) << "only slots 0 and 1 have a define";
  // The define depends on the slot's own mode as well as its index: slot 0 has a define, but its
  // mode is still 0 from the loop above.
  EXPECT_TRUE(block->ApplySlot(0, *e, identity, 1.0f).IsEmpty()) << "no projection";
}

}  // namespace
