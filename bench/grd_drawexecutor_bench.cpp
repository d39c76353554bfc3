// The draw executor beside the same draws with every state sent straight to the recording
// device (its call log off): one pass of 10,000 render elements over 4 geometry bindings
// (two indexed ranges each) and 6 materials (a draw packet each: blend state, two textures
// with samplers, two pixel constants), elements in runs of one material as a sorted
// renderer hands them over, each with its own world transform. No shader system runs: the
// packets' shader bindings stay empty on both sides. Counters: elements per second (items)
// and device calls per element.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/grd_vertexdecl.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"

using namespace pd3d9;

namespace {

// Both benchmarks draw one shared scene, which TheExecutorScene builds on its first call together
// with the device and executor it needs. The executor side passes each element to DrawElement; the
// direct side reads the same element, binding and packet records, computes the shader registers
// itself and issues every device call. Each takes the device's running call count before and after
// its timed loop, and ReportElementCalls turns the difference into calls per element.
constexpr u32 kExecElements = 10000;
constexpr u32 kExecMaterials = 6;
constexpr u32 kExecBindings = 4;

// The constructor needs an existing device and its state cache, so the device must be created
// first.
struct ExecutorScene {
  GRD_VertexDeclaration* declaration = nullptr;
  GRD_VertexBuffer* vertices[kExecBindings] = {};
  GRD_IndexBuffer* indices[kExecBindings] = {};
  GRD_Texture* textures[kExecMaterials][2] = {};
  GRD_SamplerState* samplers[2] = {};
  GRD_BlendState* blends[kExecMaterials] = {};
  GRD_DrawPacket* packets[kExecMaterials] = {};
  // A binding carries its material's packet, so each material has its own four bindings: 24 in all
  // over the same 4 pairs of buffers.
  GRD_GeometryBinding* bindings[kExecMaterials][kExecBindings] = {};
  std::vector<GRD_RenderElement*> elements;
  GRD_PassContext pass;

  ExecutorScene() {
    GRD_Device* device = GRD_GetDevice();
    GRD_StateCache& cache = device->GetStateCache();
    declaration = GRD_VertexDeclaration::CreateScreenQuad();
    for (u32 b = 0; b < kExecBindings; ++b) {
      vertices[b] = new GRD_VertexBuffer(4096, 0);
      indices[b] = new GRD_IndexBuffer(1024, 0);
    }
    // The two samplers differ in their filter and are shared by all materials, one per texture
    // stage.
    for (u32 s = 0; s < 2; ++s) {
      GRD_SamplerDesc desc;
      desc.Init();
      desc.filter = static_cast<u8>(s == 0 ? 6 : 4);
      samplers[s] = cache.GetSamplerState(desc);
    }
    for (u32 m = 0; m < kExecMaterials; ++m) {
      GRD_BlendDesc blend;
      blend.Init();
      // Materials 2 and 5 turn blending on; the other four keep the initial description.
      if (m % 3 == 2) {
        blend.SetBlendEnable(true);
        blend.SetColorBlend(0, 4, 5, 0);
      }
      blends[m] = cache.GetBlendState(blend);
      const GRD_DrawPacket::Request request = {2, 0, 2, 0, 0, 0, nullptr, 16};
      GRD_DrawPacket* packet = GRD_DrawPacket::Create(request);
      for (u32 s = 0; s < 2; ++s) {
        // Every material gets its own two textures, so a change of material changes the texture in
        // both stages but not the samplers.
        GRD_TextureDesc desc = {GRD_kTexSampled, 4, 4, GRD_TexFormatWord(1, 1, 1, 16), 0};
        textures[m][s] = GRD_CreateTexture(&desc);
        packet->AddTexture(s, textures[m][s], samplers[s]);
      }
      // The material number in the first component makes the constants differ from one material to
      // the next.
      const f32 constants[2][4] = {{f32(m), 0, 0.5f, 1}, {f32(m), 1, 0.5f, 1}};
      packet->SetPixelConstants(0, constants[0], 2);
      packet->SetBlendState(blends[m]);
      // The packet is finished once its textures, constants and blend state are in, and before any
      // binding refers to it.
      packet->Finish();
      packets[m] = packet;
      for (u32 b = 0; b < kExecBindings; ++b) {
        GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(1, 2, 2);
        binding->AddStream(vertices[b], 20, 0, 0);
        binding->indexBuffer = indices[b];
        binding->vertexCount = 100;
        for (u32 r = 0; r < 2; ++r) {
          // 50 triangles use 150 indices, so the second range starts at index 150, just where the
          // first one ends.
          binding->AddRange(r * 150, 50, 0, 1, 1, true, false, 1.0f);
          binding->AddPacket(1, packet);
        }
        bindings[m][b] = binding;
      }
    }
    // Writes only the diagonals of the two pass matrices.
    for (u32 i = 0; i < 4; ++i) pass.matrixC.m[i][i] = pass.matrixD.m[i][i] = 1.0f;
    pass.passMask = 1;
    const GRD_RenderElement::Request request = {0, 0, 0, 0, 0, 0, false, false, false};
    for (u32 e = 0; e < kExecElements; ++e) {
      GRD_RenderElement* element = GRD_RenderElement::Create(request);
      // The material changes every 40 elements and the binding every 5, so a material run goes
      // through its four bindings twice. Element 47 has material 1 and binding 9 % 4 = 1; element
      // 240 is back at material 0.
      element->SetGeometry(bindings[(e / 40) % kExecMaterials][(e / 5) % kExecBindings]);
      element->declaration = declaration;
      element->renderFlags = RX3_RenderFlagMasks.cullOn;
      mth::Matrix44 world;
      world.SetIdentity();
      // The x translation is the element's number, so no two elements share a transform and those
      // registers change with every element.
      world.m[3][0] = f32(e);
      world.m[3][1] = f32(e % 17);
      const f32 params[3] = {1, 2, 3};
      element->SetTransform(world, 0xFFFFFFFFu, params);
      elements.push_back(element);
    }
  }
};

// The static's initializer runs once, so whichever benchmark comes first pays for the setup and
// the other reuses the scene, which stays for the rest of the process.
ExecutorScene& TheExecutorScene() {
  static ExecutorScene* scene = [] {
    control::SetCallLogEnabled(false);
    // A device that already exists in the process is used as it is.
    if (!GRD_GetDevice()) {
      const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                           reinterpret_cast<void*>(0x5150)};
      GRD_Create(settings);
    }
    // The executor is created here because the benchmark later only fetches it with
    // GRD_GetDrawExecutor.
    GRD_DrawExecutor::Create()->CreateSamplers();
    return new ExecutorScene();
  }();
  return *scene;
}

// Divides by all elements drawn over all iterations, so the ratio does not depend on how many
// iterations ran.
void ReportElementCalls(benchmark::State& state, std::uint64_t calls) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kExecElements);
  state.counters["calls_per_element"] =
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kExecElements);
}

void BM_DrawElements_Executor(benchmark::State& state) {
  ExecutorScene& scene = TheExecutorScene();
  GRD_DrawExecutor* executor = GRD_GetDrawExecutor();
  GRD_Device* device = GRD_GetDevice();
  // Read after the scene has been fetched, so the device calls of the setup are not counted.
  const std::uint64_t before = control::TotalCallCount();
  for (auto _ : state) {
    for (GRD_RenderElement* element : scene.elements) executor->DrawElement(scene.pass, *element);
    // The reset is inside the timed loop: its time and any device calls it makes count towards the
    // result.
    device->ResetStateCache();
  }
  ReportElementCalls(state, control::TotalCallCount() - before);
}

// The same registers, states and draws, every one sent to the device each time.
void BM_DrawElements_Direct(benchmark::State& state) {
  ExecutorScene& scene = TheExecutorScene();
  IDirect3DDevice9* d3d = GRD_GetD3DDevice();
  const std::uint64_t before = control::TotalCallCount();
  for (auto _ : state) {
    for (GRD_RenderElement* element : scene.elements) {
      GRD_GeometryBinding* binding = element->geometry;
      d3d->SetVertexDeclaration(scene.declaration->Declaration());
      d3d->SetIndices(static_cast<IDirect3DIndexBuffer9*>(binding->indexBuffer->m_Object));
      const GRD_GeometryBinding::Stream& stream = binding->Streams()[0];
      d3d->SetStreamSource(0, static_cast<IDirect3DVertexBuffer9*>(stream.buffer->m_Object), 0, stream.stride);
      d3d->SetVertexShaderConstantF(54, binding->geometryConstant, 1);
      // Registers 0 to 3 hold the transform, 4 the parameters and 5 the colour.
      f32 regs[6][4];
      mth::Matrix44 combined, transform;
      // The element stores only three rows of its world matrix. The fourth is taken as 0, 0, 0, 1,
      // which is why matrixC's last column is added in column 3 alone.
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
          combined.m[k][j] = scene.pass.matrixC.m[k][0] * element->world[0][j] +
                             scene.pass.matrixC.m[k][1] * element->world[1][j] +
                             scene.pass.matrixC.m[k][2] * element->world[2][j] + (j == 3 ? scene.pass.matrixC.m[k][3] : 0.0f);
      transform.Mul4x4Sse(scene.pass.matrixD, combined);
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 4; ++j) regs[r][j] = transform.m[r][j];
      // The third parameter fills both z and w, so 1, 2, 3 becomes 1, 2, 3, 3.
      regs[4][0] = element->params[0], regs[4][1] = element->params[1], regs[4][2] = regs[4][3] = element->params[2];
      // Unpacks the colour from the lowest byte up and scales each byte to 0 to 1: 0xFF gives 1.0
      // and 0x80 about 0.502.
      for (u32 b = 0; b < 4; ++b) regs[5][b] = f32((element->colour >> (8 * b)) & 0xFF) / 255.0f;
      // All six registers go up in one call.
      d3d->SetVertexShaderConstantF(0, &regs[0][0], 6);
      // The full state is sent again for the second range although both ranges use the same
      // packet; this repetition is part of what the comparison measures.
      for (u32 r = 0; r < binding->rangeCount; ++r) {
        const GRD_GeometryBinding::Range& range = binding->Ranges()[r];
        GRD_DrawPacket* packet = binding->Packets()[range.firstPacket].packet;
        d3d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        const GRD_BlendState* blend = packet->blend;
        // Bit 0 of the first description word is the blend switch; the factors and operation are
        // sent even when it is off.
        d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend->desc.words[0] & 1);
        d3d->SetRenderState(D3DRS_SRCBLEND, blend->sourceBlend);
        d3d->SetRenderState(D3DRS_DESTBLEND, blend->destinationBlend);
        d3d->SetRenderState(D3DRS_BLENDOP, blend->blendOp);
        for (u32 t = 0; t < packet->textureCount; ++t) {
          const GRD_TextureEntry& entry = packet->Textures()[t];
          const GRD_SamplerState* sampler = entry.sampler;
          d3d->SetTexture(entry.stage, static_cast<IDirect3DBaseTexture9*>(entry.texture->m_Object));
          d3d->SetSamplerState(entry.stage, D3DSAMP_MAGFILTER, sampler->magFilter);
          d3d->SetSamplerState(entry.stage, D3DSAMP_MINFILTER, sampler->minFilter);
          d3d->SetSamplerState(entry.stage, D3DSAMP_MIPFILTER, sampler->mipFilter);
        }
        d3d->SetPixelShaderConstantF(packet->pixelFloatStart, packet->PixelFloats(), packet->pixelFloatCount);
        d3d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, binding->vertexCount, range.start, range.primitiveCount);
      }
    }
  }
  ReportElementCalls(state, control::TotalCallCount() - before);
}

BENCHMARK(BM_DrawElements_Executor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawElements_Direct)->Unit(benchmark::kMillisecond);

}  // namespace
