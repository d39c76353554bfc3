// The device's state cache beside the same draws sent straight to the recording device (its
// call log off): one frame of 5,000 indexed draws over 6 materials (blend, depth-stencil,
// two textures with their samplers, pixel constants) and 8 meshes (stream, index buffer),
// in runs as a sorted renderer sends them, each draw with its own world matrix. Counters:
// draws per second (items) and device calls per draw.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"

using namespace pd3d9;

namespace {

// The 5,000 draws make 125 material runs of 40 and 1,000 mesh runs of 5. Scene stores both indices
// as u8, so neither kMaterials nor kMeshes may exceed 256.
constexpr u32 kDraws = 5000;
constexpr u32 kMaterials = 6;
constexpr u32 kMeshes = 8;

class BenchTexture final : public GRD_Texture {
 public:
  // Creates its texture at once, so the device must exist before any BenchTexture is built.
  BenchTexture() {
    m_Kind = kKind2D;
    m_Desc = {0x2, 4, 4, 0x2021, 0};
    CreateDeviceObject();
  }
  ~BenchTexture() override { ReleaseDeviceObject(); }
  // Clears the pointer after releasing it, so a second call, such as the destructor's, does
  // nothing.
  void ReleaseDeviceObject() override {
    if (m_Object) m_Object->Release();
    m_Object = nullptr;
  }
  bool CreateDeviceObject() override {
    // Starts null, so a create that yields no texture leaves m_Object null and returns false.
    IDirect3DTexture9* texture = nullptr;
    GRD_GetD3DDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    m_Object = texture;
    return texture != nullptr;
  }
  // Refuses every lock: the draws only bind the texture, and its pixels are never filled.
  bool Lock(GRD_TextureLock*) override { return false; }
  void Unlock(GRD_TextureLock*) override {}
};

class BenchBuffer final : public GRD_Resource {
 public:
  // The flag fixes which D3D interface m_Object points to. BM_DrawFrame_Direct casts it back by
  // role, so vertices must be built with false and indices with true.
  explicit BenchBuffer(bool indices) {
    if (indices) {
      IDirect3DIndexBuffer9* buffer = nullptr;
      // 1,024 bytes hold 512 16-bit indices; a draw of 50 triangles reads 150.
      GRD_GetD3DDevice()->CreateIndexBuffer(1024, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer, nullptr);
      m_Object = buffer;
    } else {
      IDirect3DVertexBuffer9* buffer = nullptr;
      // 4,096 bytes hold 204 vertices at the 20-byte stride; a draw uses 100.
      GRD_GetD3DDevice()->CreateVertexBuffer(4096, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr);
      m_Object = buffer;
    }
  }
  ~BenchBuffer() override {
    if (m_Object) m_Object->Release();
  }
  void Restore() override {}
  void ReleaseDeviceObject() override {}
};

struct Material {
  GRD_BlendState* blend;
  GRD_DepthStencilState* depth;
  GRD_SamplerState* sampler[2];
  BenchTexture texture[2];
  f32 constants[2][4];
};

struct Mesh {
  BenchBuffer vertices{false};
  BenchBuffer indices{true};
};

// The device, the frame's objects and the draw list (material and mesh of each draw).
struct Scene {
  // These arrays create their textures and buffers before the constructor body runs, so GRD_Create
  // must come before the Scene is constructed.
  Material materials[kMaterials];
  Mesh meshes[kMeshes];
  IDirect3DVertexDeclaration9* declaration = nullptr;
  f32 viewProjection[4][4] = {};
  std::vector<f32> worlds;  // 16 floats per draw
  std::vector<u8> materialOf;
  std::vector<u8> meshOf;

  Scene() {
    GRD_Device* device = GRD_GetDevice();
    GRD_StateCache& cache = device->GetStateCache();
    for (u32 m = 0; m < kMaterials; ++m) {
      Material& material = materials[m];
      GRD_BlendDesc blend;
      blend.Init();
      // Materials 2 and 5 blend and pass false as the second argument of the depth Init below; the
      // other four share one plain setup. A change of material therefore does not always change
      // the blend or depth state.
      if (m % 3 == 2) {
        blend.SetBlendEnable(true);
        blend.SetColorBlend(0, 4, 5, 0);
      }
      // The scene keeps one reference for each state object it gets from the cache, and the
      // destructor gives each back.
      material.blend = cache.GetBlendState(blend);
      GRD_DepthStencilDesc depth;
      depth.Init(true, m % 3 != 2);
      depth.SetDepthCompare(3);
      material.depth = cache.GetDepthStencilState(depth);
      for (u32 s = 0; s < 2; ++s) {
        GRD_SamplerDesc sampler;
        sampler.Init();
        sampler.filter = static_cast<u8>(s == 0 ? 6 : 4);
        // Addressing follows the material's parity, so neighbouring materials always differ in it.
        // With the two filters this makes four distinct descriptions over twelve requests.
        sampler.addressU = sampler.addressV = static_cast<u8>(m % 2);
        material.sampler[s] = cache.GetSamplerState(sampler);
        // The material index in the first component makes the pixel constants differ at each
        // change of material.
        material.constants[s][0] = static_cast<f32>(m);
        material.constants[s][1] = static_cast<f32>(s);
        material.constants[s][2] = 0.5f;
        material.constants[s][3] = 1.0f;
      }
    }
    // Three position floats and two texture coordinates take 12 + 8 = 20 bytes, the stride both
    // benchmarks pass for stream 0.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
    declaration = device->CreateVertexDeclaration(elements);
    for (u32 i = 0; i < 4; ++i) viewProjection[i][i] = 1.0f;
    // resize fills the floats with zero, so the loop below writes only the diagonal and the
    // translation.
    worlds.resize(kDraws * 16);
    for (u32 d = 0; d < kDraws; ++d) {
      // Draws 0 to 39 use material 0, draw 40 starts material 1, and draw 240 returns to material
      // 0. Each material run passes through all 8 meshes once.
      materialOf.push_back(static_cast<u8>((d / 40) % kMaterials));  // runs of 40 draws per material
      meshOf.push_back(static_cast<u8>((d / 5) % kMeshes));          // runs of 5 draws per mesh
      f32* w = &worlds[d * 16];
      // A step of 5 walks the diagonal of a 4x4 matrix: floats 0, 5, 10 and 15.
      for (u32 i = 0; i < 4; ++i) w[i * 5] = 1.0f;
      // The draw number as translation makes each world matrix unique, so no two draws in a frame
      // share one.
      w[12] = static_cast<f32>(d);
      w[13] = static_cast<f32>(d % 17);
    }
  }
  ~Scene() {
    for (Material& material : materials) {
      material.blend->Release();
      material.depth->Release();
      material.sampler[0]->Release();
      material.sampler[1]->Release();
    }
    if (declaration) declaration->Release();
  }
};

// A device on the recording stand-in with its log off, made once for the whole run.
Scene& TheScene() {
  // The initialiser runs on the first call only, so both benchmarks share one device and one
  // scene.
  static Scene* scene = [] {
    control::SetCallLogEnabled(false);
    const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    // Must come before the Scene, whose members create device objects as they are constructed.
    GRD_Create(settings);
    return new Scene();
  }();
  return *scene;
}

// Takes the calls of all iterations together and divides by iterations times draws. Call it after
// the timing loop, when the iteration count is final.
void ReportCalls(benchmark::State& state, std::uint64_t calls) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDraws);
  state.counters["calls_per_draw"] =
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kDraws);
}

// Every draw through the cache; the frame ends with the cache's reset to its defaults.
void BM_DrawFrame_StateCache(benchmark::State& state) {
  Scene& scene = TheScene();
  GRD_Device* device = GRD_GetDevice();
  // Read after TheScene(), so the calls that set up the device and scene stay out of the count.
  const std::uint64_t before = control::TotalCallCount();
  for (auto _ : state) {
    for (u32 d = 0; d < kDraws; ++d) {
      Material& material = scene.materials[scene.materialOf[d]];
      Mesh& mesh = scene.meshes[scene.meshOf[d]];
      device->SetBlendState(material.blend);
      device->SetDepthStencilState(material.depth);
      for (u32 s = 0; s < 2; ++s) {
        device->SetTexture(s, &material.texture[s]);
        device->SetSamplerState(s, material.sampler[s]);
      }
      device->SetVertexDeclaration(scene.declaration, 0);
      device->SetStreamSource(0, &mesh.vertices, 20, 0);
      device->SetIndices(&mesh.indices);
      device->SetVertexShaderConstants(0, scene.viewProjection[0], 4);
      device->SetVertexShaderConstants(4, &scene.worlds[d * 16], 4);
      device->SetPixelShaderConstants(0, material.constants[0], 2);
      device->DrawIndexedPrimitive(0, 0, 0, 100, 0, 50);
    }
    // Part of the timed frame, and its device calls are counted. Without it the next frame would
    // start from the state of the last draw (material 4, mesh 7) instead of the defaults.
    device->ResetStateCache();
  }
  ReportCalls(state, control::TotalCallCount() - before);
}

// The same draws with every state sent to the device each time, as a renderer without the
// cache would.
void BM_DrawFrame_Direct(benchmark::State& state) {
  Scene& scene = TheScene();
  IDirect3DDevice9* d3d = GRD_GetD3DDevice();
  const std::uint64_t before = control::TotalCallCount();
  for (auto _ : state) {
    for (u32 d = 0; d < kDraws; ++d) {
      Material& material = scene.materials[scene.materialOf[d]];
      Mesh& mesh = scene.meshes[scene.meshOf[d]];
      const GRD_BlendState* b = material.blend;
      // The enable flag is bit 0 of the first packed word; the blend factors and operation come
      // from the state object's own fields.
      d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, b->desc.words[0] & 1);
      d3d->SetRenderState(D3DRS_SRCBLEND, b->sourceBlend);
      d3d->SetRenderState(D3DRS_DESTBLEND, b->destinationBlend);
      d3d->SetRenderState(D3DRS_BLENDOP, b->blendOp);
      const GRD_DepthStencilState* z = material.depth;
      d3d->SetRenderState(D3DRS_ZFUNC, z->depthCompare);
      // Depth write is bit 1 of the packed word, hence the shift before the mask.
      d3d->SetRenderState(D3DRS_ZWRITEENABLE, (z->desc.word >> 1) & 1);
      for (u32 s = 0; s < 2; ++s) {
        const GRD_SamplerState* sampler = material.sampler[s];
        // Each texture takes six calls with its sampler. With six for blend and depth, three for
        // geometry, three for constants and the draw itself, that makes 25 calls per draw.
        d3d->SetTexture(s, static_cast<IDirect3DBaseTexture9*>(material.texture[s].m_Object));
        d3d->SetSamplerState(s, D3DSAMP_MAGFILTER, sampler->magFilter);
        d3d->SetSamplerState(s, D3DSAMP_MINFILTER, sampler->minFilter);
        d3d->SetSamplerState(s, D3DSAMP_MIPFILTER, sampler->mipFilter);
        d3d->SetSamplerState(s, D3DSAMP_ADDRESSU, sampler->addressU);
        d3d->SetSamplerState(s, D3DSAMP_ADDRESSV, sampler->addressV);
      }
      d3d->SetVertexDeclaration(scene.declaration);
      // Direct3D takes the offset before the stride, so 0 and 20 stand in the opposite order to
      // the cached call.
      d3d->SetStreamSource(0, static_cast<IDirect3DVertexBuffer9*>(mesh.vertices.m_Object), 0, 20);
      d3d->SetIndices(static_cast<IDirect3DIndexBuffer9*>(mesh.indices.m_Object));
      d3d->SetVertexShaderConstantF(0, scene.viewProjection[0], 4);
      d3d->SetVertexShaderConstantF(4, &scene.worlds[d * 16], 4);
      d3d->SetPixelShaderConstantF(0, material.constants[0], 2);
      // 100 is the vertex count and 50 the triangle count, the same geometry as in the cached
      // draw.
      d3d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 100, 0, 50);
    }
  }
  ReportCalls(state, control::TotalCallCount() - before);
}

// The reported time is for one whole frame of 5,000 draws, not for one draw.
BENCHMARK(BM_DrawFrame_StateCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawFrame_Direct)->Unit(benchmark::kMicrosecond);

}  // namespace
