/*
 * Checks the pool that holds shader objects, then the vertex and pixel shader objects living in
 * such pools. An object starts with one reference and no device shader, CreateFromCode gives it
 * one, and the last Release returns both the device shader and the pool slot. The pools are shared
 * by the whole process, so the fixture empties them after each test. Leaks show up by comparing
 * control::LiveObjectCount with values taken before and after the device was created.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/containers/crc.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/d3d9/d3dx9.h"

using namespace pd3d9;

namespace {

// ---- pool ----

u32 g_Destroyed = 0;
// Six 32-bit words make 24 bytes, the distance between neighbouring slots that the first pool test
// expects.
struct Counted {
  u32 words[6];
  ~Counted() { ++g_Destroyed; }
};
// The pool knows only untyped slots of a given size, so it needs this function to end the objects
// that are still live when it is destroyed.
void DestroyCounted(void* object) { static_cast<Counted*>(object)->~Counted(); }

TEST(GRDShaderPool, BlocksOf32WithAscendingFreeListsAreFreedWhenEmpty) {
  GRD_ShaderPool pool(sizeof(Counted), DestroyCounted);
  std::vector<u8*> objects;
  // 33 is one more than a block holds: slots 0 to 31 fill the first block and object 32 opens the
  // second.
  for (u32 i = 0; i < 33; ++i) objects.push_back(static_cast<u8*>(pool.Alloc()));
  EXPECT_EQ(pool.GetBlockCount(), 2u);
  EXPECT_EQ(pool.GetLiveCount(), 33u);
  for (u32 i = 1; i < 32; ++i) EXPECT_EQ(objects[i] - objects[i - 1], 24) << "objects lie side by side";

  // Freed in the order 9, 2, 5: taken again in ascending order.
  for (u32 i : {9u, 2u, 5u}) pool.Free(objects[i]);
  EXPECT_EQ(pool.Alloc(), objects[2]);
  EXPECT_EQ(pool.Alloc(), objects[5]);
  EXPECT_EQ(pool.Alloc(), objects[9]);

  // Emptying the first block frees it; the next allocation comes from the second block,
  // then a new block.
  for (u32 i = 0; i < 32; ++i) pool.Free(objects[i]);
  EXPECT_EQ(pool.GetBlockCount(), 1u);
  EXPECT_EQ(pool.GetLiveCount(), 1u);
  pool.Free(objects[32]);
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  EXPECT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.GetBlockCount(), 1u);
  int local = 0;
  // An address outside the pool's blocks must not change the live count, which stays at 1 for the
  // slot just allocated.
  pool.Free(&local);  // not the pool's: ignored
  pool.Free(nullptr);
  EXPECT_EQ(pool.GetLiveCount(), 1u);
  pool.Destroy();
}

TEST(GRDShaderPool, DestroyRunsTheDestructorOfEveryLiveObject) {
  GRD_ShaderPool pool(sizeof(Counted), DestroyCounted);
  std::vector<void*> objects;
  for (u32 i = 0; i < 40; ++i) objects.push_back(new (pool.Alloc()) Counted{});
  // Freeing takes two steps, the destructor by hand and then Free for the slot. The chosen slots
  // include the first and last of the full block (0 and 31) and the last one used in the second
  // (39).
  for (u32 i : {0u, 7u, 31u, 39u}) {
    static_cast<Counted*>(objects[i])->~Counted();
    pool.Free(objects[i]);
  }
  // The four destructor calls above have already been counted, so the reset has to come after
  // them. Destroy must then skip the free slots: 40 - 4 = 36.
  g_Destroyed = 0;
  pool.Destroy();
  EXPECT_EQ(g_Destroyed, 36u);
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  EXPECT_EQ(pool.GetLiveCount(), 0u);
}

// ---- shader objects on the device ----

const char* const kSource =
    "float4 MainVS(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 MainPS() : COLOR { return float4(1, 0, 0, 1); }\n";

// Compiles one entry point of kSource and returns a copy of the code, since the compiler's buffer
// is released before returning. A failed compile gives an empty vector, which SetUp turns into a
// test failure.
std::vector<u8> Compile(const char* entry, const char* profile) {
  ID3DXBuffer* code = nullptr;
  if (D3DXCompileShader(kSource, UINT(std::strlen(kSource)), nullptr, nullptr, entry, profile, 0, &code, nullptr,
                        nullptr) != D3D_OK)
    return {};
  const u8* bytes = static_cast<const u8*>(code->GetBufferPointer());
  std::vector<u8> blob(bytes, bytes + code->GetBufferSize());
  code->Release();
  return blob;
}

class GRDShaderObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    GRD_Shutdown();
    control::ResetControls();
    // Taken after the shutdown and before the device exists, so TearDown can expect exactly this
    // count again.
    m_Baseline = control::LiveObjectCount();
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(GRD_Create(settings), 1);
    // The device brings live objects of its own. Tests add the shaders they expect to this number
    // and not to m_Baseline.
    m_DeviceObjects = control::LiveObjectCount();
    m_Vertex = Compile("MainVS", "vs_3_0");
    m_Pixel = Compile("MainPS", "ps_3_0");
    ASSERT_FALSE(m_Vertex.empty());
    ASSERT_FALSE(m_Pixel.empty());
  }
  void TearDown() override {
    // The pools go before the device. Objects that a test left alive still hold device shaders,
    // and these have to be released for the count to return to m_Baseline.
    GRD_GetVertexShaderPool().Destroy();
    GRD_GetPixelShaderPool().Destroy();
    GRD_Shutdown();
    control::ResetControls();
    EXPECT_EQ(control::LiveObjectCount(), m_Baseline) << "every device shader is released";
  }
  size_t m_Baseline = 0;
  size_t m_DeviceObjects = 0;
  std::vector<u8> m_Vertex;
  std::vector<u8> m_Pixel;
};

TEST_F(GRDShaderObjects, NewObjectsStartEmptyWithOneReference) {
  GRD_VertexShader* vertex = GRD_NewVertexShader();
  GRD_PixelShader* pixel = GRD_NewPixelShader();
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  EXPECT_EQ(vertex->GetRefCount(), 1u);
  EXPECT_FALSE(vertex->HasDeviceShader());
  EXPECT_EQ(vertex->m_Flags, 0u);
  EXPECT_EQ(vertex->m_Size, 0u);
  EXPECT_EQ(vertex->m_CodeCrc, 0u);
  EXPECT_EQ(vertex->m_Kind, 9);
  EXPECT_EQ(pixel->m_Kind, 10);
  EXPECT_EQ(GRD_GetVertexShaderPool().GetLiveCount(), 1u);
  vertex->Release();
  pixel->Release();
  EXPECT_EQ(GRD_GetVertexShaderPool().GetLiveCount(), 0u);
  // The block goes together with its only object, so an unused pool keeps no memory blocks.
  EXPECT_EQ(GRD_GetPixelShaderPool().GetBlockCount(), 0u);
}

TEST_F(GRDShaderObjects, CreateFromCodeKeepsTheCodeCrcAndTheReportedSize) {
  GRD_VertexShader* vertex = GRD_NewVertexShader();
  ASSERT_EQ(vertex->CreateFromCode(m_Vertex.data(), u32(m_Vertex.size())), 1);
  EXPECT_TRUE(vertex->HasDeviceShader());
  EXPECT_EQ(vertex->m_CodeCrc, CRC32::Bytes(m_Vertex.data(), u32(m_Vertex.size())));
  UINT reported = 0;
  // With a null destination GetFunction only reports the size of the code, and m_Size has to agree
  // with that figure.
  static_cast<IDirect3DVertexShader9*>(vertex->m_Object)->GetFunction(nullptr, &reported);
  EXPECT_EQ(vertex->m_Size, reported);
  EXPECT_EQ(vertex->m_Size, m_Vertex.size());
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects + 1);

  // Made again from other code: the first device shader goes.
  GRD_PixelShader* pixel = GRD_NewPixelShader();
  ID3DXBuffer* code = nullptr;
  ASSERT_EQ(D3DXCompileShader(kSource, UINT(std::strlen(kSource)), nullptr, nullptr, "MainPS", "ps_3_0", 0, &code,
                              nullptr, nullptr),
            D3D_OK);
  EXPECT_EQ(pixel->CreateFromCode(code), 1);
  EXPECT_EQ(pixel->m_CodeCrc, CRC32::Bytes(code->GetBufferPointer(), code->GetBufferSize()));
  // The CRC comparison above reads the buffer's own memory, so the buffer may be released only
  // now.
  code->Release();
  EXPECT_EQ(pixel->CreateFromCode(m_Pixel.data(), u32(m_Pixel.size())), 1);
  // One vertex and one pixel shader. If the second CreateFromCode had kept the earlier pixel
  // shader alive, the count would be 3 above the device's own.
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects + 2);
  vertex->Release();
  pixel->Release();
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects);
}

TEST_F(GRDShaderObjects, CodeThatTheDeviceRefusesLeavesNoDeviceShader) {
  GRD_VertexShader* vertex = GRD_NewVertexShader();
  GRD_PixelShader* pixel = GRD_NewPixelShader();
  EXPECT_EQ(vertex->CreateFromCode(m_Pixel.data(), u32(m_Pixel.size())), 0) << "a program of the other stage";
  EXPECT_FALSE(vertex->HasDeviceShader());
  // The CRC is stored even when the device refuses the code. Only HasDeviceShader tells whether
  // creation worked, never a CRC other than zero.
  EXPECT_EQ(vertex->m_CodeCrc, CRC32::Bytes(m_Pixel.data(), u32(m_Pixel.size())));
  EXPECT_EQ(pixel->CreateFromCode(m_Vertex.data(), u32(m_Vertex.size())), 0);
  EXPECT_FALSE(pixel->HasDeviceShader());
  // Cut short: the program announces more bytes than were given.
  EXPECT_EQ(pixel->CreateFromCode(m_Pixel.data(), u32(m_Pixel.size() - 4)), 0);
  EXPECT_EQ(pixel->CreateFromCode(m_Pixel.data(), 8), 0);
  EXPECT_EQ(pixel->CreateFromCode(nullptr, 0), 0);
  // The code is valid this time and the device itself fails, which has to end the same way: result
  // 0 and no device object left behind.
  control::ScriptFailure("CreatePixelShader", D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(pixel->CreateFromCode(m_Pixel.data(), u32(m_Pixel.size())), 0);
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects);
  vertex->Release();
  pixel->Release();
}

TEST_F(GRDShaderObjects, ASharedObjectKeepsItsDeviceShaderUntilTheLastRelease) {
  GRD_PixelShader* pixel = GRD_NewPixelShader();
  ASSERT_EQ(pixel->CreateFromCode(m_Pixel.data(), u32(m_Pixel.size())), 1);
  pixel->AddRef();  // a second key maps to it
  EXPECT_EQ(pixel->GetRefCount(), 2u);
  pixel->Release();
  EXPECT_TRUE(pixel->HasDeviceShader());
  EXPECT_EQ(GRD_GetPixelShaderPool().GetLiveCount(), 1u);
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects + 1);
  // This is the last reference, so the slot is freed and `pixel` must not be used after it.
  pixel->Release();
  EXPECT_EQ(GRD_GetPixelShaderPool().GetLiveCount(), 0u);
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects);
}

TEST_F(GRDShaderObjects, DestroyingThePoolsReleasesLiveDeviceShaders) {
  for (int i = 0; i < 3; ++i) {
    // The pointers are dropped on purpose. With no Release to come, the pool's Destroy is the only
    // thing that can still release the three device shaders.
    GRD_VertexShader* vertex = GRD_NewVertexShader();
    ASSERT_EQ(vertex->CreateFromCode(m_Vertex.data(), u32(m_Vertex.size())), 1);
  }
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects + 3);
  GRD_GetVertexShaderPool().Destroy();
  EXPECT_EQ(control::LiveObjectCount(), m_DeviceObjects);
  EXPECT_EQ(GRD_GetVertexShaderPool().GetBlockCount(), 0u);
  // This object is left alive, and TearDown destroys it with the pool.
  EXPECT_NE(GRD_NewVertexShader(), nullptr) << "a destroyed pool starts again";
}

TEST_F(GRDShaderObjects, WithoutADeviceNothingIsCreated) {
  // Shader objects come from the pool and need no device, so creating one still works.
  // CreateFromCode then fails but stores the CRC. TearDown shuts down a second time, which
  // GRD_Shutdown has to tolerate.
  GRD_Shutdown();
  GRD_VertexShader* vertex = GRD_NewVertexShader();
  EXPECT_EQ(vertex->CreateFromCode(m_Vertex.data(), u32(m_Vertex.size())), 0);
  EXPECT_EQ(vertex->m_CodeCrc, CRC32::Bytes(m_Vertex.data(), u32(m_Vertex.size())));
  vertex->Release();
}

}  // namespace
