/*
 * Checks how vertex layouts become Direct3D 9 declarations and how equal layouts share one through
 * a table keyed by checksum. The fixture creates a device for each of its tests against a
 * controllable d3d9 layer, which counts calls, scripts failures and counts live objects. Tests
 * build layouts, then compare declaration pointers, reference counts and the table's entry count.
 * The device itself accounts for two entries, so expected counts start from 2. Layouts must be
 * deleted within the test body, because teardown compares live objects with the baseline.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/containers/crc.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_vertexdecl.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"

using namespace pd3d9;

namespace {

// A made-up handle, given to the device both in its settings and through the window hook, so the
// two sources agree.
void* const kDeclWindow = reinterpret_cast<void*>(0x5150);
void NoSleep(u32) {}
void* DeclWindow() { return kDeclWindow; }
void NoValidate(void*) {}

// Release returns the count left after the probe's own AddRef is undone, so the result is the
// number of references held by others and the object is unchanged.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class GRDVertexDecl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the baseline is taken, so a device left over from earlier does not distort the
    // object count.
    GRD_Shutdown();
    control::ResetControls();
    const GRD_PlatformHooks hooks = {NoSleep, DeclWindow, NoValidate};
    GRD_SetPlatformHooks(&hooks);
    // Taken before GRD_Create, so the check in TearDown also covers the device and the
    // declarations it makes for itself.
    m_Baseline = control::LiveObjectCount();
    const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed, kDeclWindow};
    ASSERT_EQ(GRD_Create(settings), 1);
    // Drops the calls made while the device was created; the tests can then expect
    // CreateVertexDeclaration counts from zero.
    control::ClearCallLog();
  }
  void TearDown() override {
    GRD_Shutdown();
    EXPECT_FALSE(GRD_DeclarationTable::Exists());
    GRD_SetPlatformHooks(nullptr);
    control::ResetControls();
    EXPECT_EQ(control::LiveObjectCount(), m_Baseline) << "every stand-in object is released";
  }
  // Makes a position followed 12 bytes later by a texture coordinate of 8 bytes: Layout(4) has
  // offsets 4 and 16 and stride 24. Equal arguments give equal elements and so the same key, while
  // different ones give separate table entries. The caller owns the result.
  static GRD_VertexDeclaration* Layout(u32 firstOffset) {
    auto* layout = new GRD_VertexDeclaration;
    EXPECT_TRUE(layout->Append(GRD_VertexElement::Set(0, firstOffset, 3, 1, 0)));
    EXPECT_TRUE(layout->Append(GRD_VertexElement::Set(0, firstOffset + 12, 2, 6, 0)));
    layout->m_Stride = firstOffset + 20;
    return layout;
  }
  size_t m_Baseline = 0;
};

TEST(GRDVertexElement, EngineUsagesAndTypes) {
  // Indexed by engine usage number. Numbers 0, 9 and 15 give TESSFACTOR, the same result that the
  // out-of-range 200 gets below.
  const u8 expected[16] = {D3DDECLUSAGE_TESSFACTOR, D3DDECLUSAGE_POSITION,  D3DDECLUSAGE_BLENDWEIGHT,
                           D3DDECLUSAGE_BLENDINDICES, D3DDECLUSAGE_NORMAL,  D3DDECLUSAGE_PSIZE,
                           D3DDECLUSAGE_TEXCOORD,   D3DDECLUSAGE_TANGENT,   D3DDECLUSAGE_BINORMAL,
                           D3DDECLUSAGE_TESSFACTOR, D3DDECLUSAGE_POSITIONT, D3DDECLUSAGE_COLOR,
                           D3DDECLUSAGE_FOG,        D3DDECLUSAGE_DEPTH,     D3DDECLUSAGE_SAMPLE,
                           D3DDECLUSAGE_TESSFACTOR};
  for (u32 usage = 0; usage < 16; ++usage)
    EXPECT_EQ(GRD_VertexElement::Set(0, 0, 1, usage, 0).usage, expected[usage]) << usage;
  EXPECT_EQ(GRD_VertexElement::Set(0, 0, 1, 200, 0).usage, D3DDECLUSAGE_TESSFACTOR);
  // Distinct values in each argument show up any swapped field: stream 2, offset 36, type 6, usage
  // 11, usage index 3.
  const GRD_VertexElement e = GRD_VertexElement::Set(2, 36, 6, 11, 3);
  EXPECT_EQ(e.stream, 2u);
  EXPECT_EQ(e.offset, 36u);
  EXPECT_EQ(e.type, D3DDECLTYPE_UBYTE4N);
  EXPECT_EQ(e.method, 0u);
  EXPECT_EQ(e.usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(e.usageIndex, 3u);
  EXPECT_EQ(GRD_VertexElement::Set(0, 0, 13, 1, 0).type, D3DDECLTYPE_FLOAT16_4);
}

TEST_F(GRDVertexDecl, DeviceHoldsTheTwoQuadDeclarationsInTheTable) {
  EXPECT_TRUE(GRD_DeclarationTable::Exists());
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
  // A screen-quad layout made again shares the device's declaration.
  GRD_VertexDeclaration* quad = GRD_VertexDeclaration::CreateScreenQuad();
  ASSERT_NE(quad, nullptr);
  // Zero calls since the log was cleared proves that the declaration came from the table.
  EXPECT_EQ(control::CallCount("CreateVertexDeclaration"), 0u);
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
  delete quad;
}

TEST_F(GRDVertexDecl, IdenticalLayoutsShareOneDeclaration) {
  GRD_VertexDeclaration* a = Layout(4);
  GRD_VertexDeclaration* b = Layout(4);
  // The key is the checksum of the elements without the end marker.
  const u32 key = CRC32::Bytes(a->Elements(), 16);
  IDirect3DVertexDeclaration9* da = a->Build();
  IDirect3DVertexDeclaration9* db = b->Build();
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da, db);
  EXPECT_EQ(a->Key(), key);
  EXPECT_EQ(b->Key(), key);
  EXPECT_TRUE(a->IsBuilt());
  // Two elements plus the end marker, which is counted too.
  EXPECT_EQ(a->Count(), 3u);
  // These are the values of D3DDECL_END: stream 0xFF and type 17, which is D3DDECLTYPE_UNUSED.
  const GRD_VertexElement& end = a->Elements()[2];
  EXPECT_EQ(end.stream, 0xFFu);
  EXPECT_EQ(end.offset, 0u);
  EXPECT_EQ(end.type, 17u);
  EXPECT_EQ(end.usage, 0u);
  EXPECT_EQ(control::CallCount("CreateVertexDeclaration"), 1u);
  // One reference for each of the two layouts. The table has an entry for the declaration but
  // holds no reference of its own.
  EXPECT_EQ(References(da), 2u);
  EXPECT_EQ(GRD_DeclarationTable::Count(), 3u);
  EXPECT_EQ(b->Build(), db);  // building again takes no further reference
  EXPECT_EQ(References(da), 2u);

  // Destroying one forgets the key; the other keeps its reference, and a third identical
  // layout makes a new declaration.
  delete a;
  // The entry goes with the first sharer that is destroyed, even though b still uses the
  // declaration.
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
  EXPECT_EQ(References(db), 1u);
  GRD_VertexDeclaration* c = Layout(4);
  IDirect3DVertexDeclaration9* dc = c->Build();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(control::CallCount("CreateVertexDeclaration"), 2u);
  EXPECT_EQ(GRD_DeclarationTable::Count(), 3u);
  // The older sharer's destruction leaves the newer declaration's entry alone.
  delete b;
  // Both declarations have the same key, so removal has to check which declaration the entry
  // refers to, not the key alone.
  EXPECT_EQ(GRD_DeclarationTable::Count(), 3u);
  GRD_VertexDeclaration* d = Layout(4);
  EXPECT_EQ(d->Build(), dc);
  // Deleting c removes the shared entry; d then finds nothing of its own to remove, and only the
  // device's two entries remain.
  delete c;
  delete d;
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
}

TEST_F(GRDVertexDecl, FailedCreationHasNoDeclarationAndAddsNothing) {
  // The scripted failure is used up by one call, which lets the second build below succeed.
  control::ScriptFailure("CreateVertexDeclaration", D3DERR_INVALIDCALL);
  GRD_VertexDeclaration* a = Layout(8);
  EXPECT_EQ(a->Build(), nullptr);
  EXPECT_EQ(a->Declaration(), nullptr);
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
  delete a;
  // The next attempt succeeds and is entered.
  GRD_VertexDeclaration* b = Layout(8);
  // Layout(8) has the same key as the failed attempt, so a null entry left behind would be found
  // here.
  EXPECT_NE(b->Build(), nullptr);
  EXPECT_EQ(GRD_DeclarationTable::Count(), 3u);
  delete b;
}

// With no elements the key is 0, and such a declaration is never entered in the table. Two empty
// layouts therefore get separate declarations and the count stays at 2.
TEST_F(GRDVertexDecl, EmptyLayoutHasKeyZeroAndIsNotShared) {
  GRD_VertexDeclaration a, b;
  ASSERT_NE(a.Build(), nullptr);
  ASSERT_NE(b.Build(), nullptr);
  EXPECT_EQ(a.Key(), 0u);
  EXPECT_NE(a.Declaration(), b.Declaration());
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
}

TEST_F(GRDVertexDecl, BuiltInLayouts) {
  const struct {
    GRD_VertexDeclaration* (*make)();
    u32 stride;
    std::vector<std::vector<u32>> elements;  // offset, type, usage, index
  } cases[] = {
      {GRD_VertexDeclaration::CreateQuadFromMemory,
       16,
       {{0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_POSITION, 0}, {8, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
      {GRD_VertexDeclaration::CreateScreenQuad,
       20,
       {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}, {12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
      {GRD_VertexDeclaration::CreateDebugText,
       20,
       {{0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_POSITION, 0},
        {8, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 0},
        {12, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 1},
        {16, D3DDECLTYPE_SHORT2N, D3DDECLUSAGE_TEXCOORD, 0}}},
  };
  for (const auto& c : cases) {
    GRD_VertexDeclaration* layout = c.make();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->Stride(), c.stride);
    // The extra one is the end marker, which the expected lists leave out.
    ASSERT_EQ(layout->Count(), c.elements.size() + 1);
    for (size_t i = 0; i < c.elements.size(); ++i) {
      const GRD_VertexElement& e = layout->Elements()[i];
      EXPECT_EQ(e.stream, 0u);
      EXPECT_EQ((std::vector<u32>{e.offset, e.type, e.usage, e.usageIndex}), c.elements[i]) << c.stride << " " << i;
    }
    delete layout;
  }
}

TEST_F(GRDVertexDecl, ManyLayoutsGrowTheTable) {
  std::vector<GRD_VertexDeclaration*> layouts;
  for (u32 i = 0; i < 70; ++i) {
    // First offsets run from 4 to 280 in steps of 4, so all 70 layouts have different keys.
    layouts.push_back(Layout(4 + i * 4));
    ASSERT_NE(layouts.back()->Build(), nullptr) << i;
  }
  EXPECT_EQ(GRD_DeclarationTable::Count(), 72u);
  for (u32 i = 0; i < 70; i += 2) delete layouts[i];
  // 35 of the 70 are deleted, which leaves 35 and the device's 2.
  EXPECT_EQ(GRD_DeclarationTable::Count(), 37u);
  for (u32 i = 1; i < 70; i += 2) {
    GRD_VertexDeclaration* again = Layout(4 + i * 4);
    // Entries must still be found after the table has grown and had every other layout removed.
    EXPECT_EQ(again->Build(), layouts[i]->Declaration()) << i;
    // This already drops the shared entry, so deleting layouts[i] next only releases its
    // reference.
    delete again;
    delete layouts[i];
  }
  EXPECT_EQ(GRD_DeclarationTable::Count(), 2u);
}

}  // namespace
