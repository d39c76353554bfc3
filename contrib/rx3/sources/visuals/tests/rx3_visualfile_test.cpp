/*
 * Loads visuals and multi-materials from files built in memory and checks what comes out. The
 * fixture swaps in a recording loader and a fake file store for the length of a test; a test puts
 * bytes under a key, then asks for a reference by that key. Geometric, lod and keyed
 * multi-material files are tried in both byte orders. The last test leaves files aside and follows
 * a multi-material through its one-time preparation.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/memory/allocator.h"

using namespace rx3geomtest;

namespace {

class RX3VisualFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_SavedLoader = loa::GetInterface();
    m_SavedFiles = big::GetInterface();
    loa::SetInterface(&loader);
    big::SetInterface(&files);
  }
  // Puts both interfaces back before the fixture's members go, then checks that files opened and
  // released balance, so a load path that forgets a release fails its test.
  void TearDown() override {
    loa::SetInterface(m_SavedLoader);
    big::SetInterface(m_SavedFiles);
    EXPECT_EQ(files.opened, files.released);
  }

  RecordingLoader loader;
  FakeBigFiles files;

 private:
  loa::Interface* m_SavedLoader = nullptr;
  big::Interface* m_SavedFiles = nullptr;
};

StoredMesh VisualFileMesh() {
  StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  StoredElement e;
  e.material = 3;
  // Zeroed first, so points[0] is vertex 0 and the triangle reads 0, 1, 2.
  RX3_GeometricTriangle t = {};
  t.points[1] = 1;
  t.points[2] = 2;
  e.triangles = {t};
  m.elements = {e};
  return m;
}

// A visual that marks no set as used.
class VisualFileMarksNothing final : public RX3_PlainVisualKind {
 public:
  VisualFileMarksNothing() : RX3_PlainVisualKind(RX3_VisualKindId::kOcean, kKindPlain, false) {}
};

}  // namespace

TEST_F(RX3VisualFile, KindsFlagsAndByteOrder) {
  const StoredMesh mesh = VisualFileMesh();
  for (bool big : {false, true}) {
    // Type 1: a geometric visual whose payload starts 46 bytes after the header.
    files.files[1] = VisualFile(1, 0x8001, GeometricPayload(mesh, 46, big), big);
    RX3_Visual* visual = LoadVisualReference(1);
    ASSERT_NE(visual, nullptr) << big;
    EXPECT_EQ(visual->GetKind(), RX3_Visual::kKindGeometric);
    // The two bytes of the flags differ, so a wrong byte order would show: 0x8001 would come back
    // as 0x0180.
    EXPECT_EQ(visual->GetVisualFlags(), 0x8001u);
    ASSERT_EQ(visual->GetElementCount(), 1u);
    EXPECT_EQ(visual->GetElement(0)->material, 3u);
    EXPECT_EQ(static_cast<RX3_geometric*>(visual)->GetPoints()[2].y, 1.0f);
    visual->Release();
    // Type 2: the lod kind with the stored flags.
    files.files[2] = VisualFile(2, 0x0102, {}, big);
    visual = LoadVisualReference(2);
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->GetKind(), RX3_Visual::kKindLod);
    EXPECT_EQ(visual->GetVisualFlags(), 0x0102u);
    visual->Release();
  }
  // Another type, an empty payload or a key without a file: no visual.
  files.files[3] = VisualFile(3, 0, GeometricPayload(mesh, 46, false), false);
  files.files[4] = DataFileAround({}, false, 0);
  files.files[5] = {};
  // Key 4 has a file with an empty payload, key 5 an empty entry and key 6 no entry at all.
  for (u32 key : {3u, 4u, 5u, 6u}) EXPECT_EQ(LoadVisualReference(key), nullptr) << key;
}

TEST_F(RX3VisualFile, MultiMaterialFilesByForm) {
  // The legacy count word: flags kept (bit 0 cleared), no sets.
  files.files[10] = MultiMaterialFile(0x0007, 3, 0, {}, false);
  RX3_MultiMaterial* multi = LoadMultiMaterialReference(10);
  ASSERT_NE(multi, nullptr);
  // 7 without bit 0 is 6. Prepare sets that bit once it has run, so a loaded multi-material must
  // start without it. The stored count of 3 is not turned into sets.
  EXPECT_EQ(multi->m_Flags, 0x6u);
  EXPECT_EQ(multi->GetCount(), 0u);
  RX3_MultiMaterial::Release(multi);
  // Version 4 by keys {k1, null, k2}: slots 0 and 2 are asked for, slot 1 stays empty.
  for (bool big : {false, true}) {
    loader.requests.clear();
    files.files[11] = MultiMaterialFile(0x0001, 0xFFFF, 4, {0x51, 0, 0x52}, big);
    multi = LoadMultiMaterialReference(11);
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->GetCount(), 3u);
    ASSERT_EQ(loader.requests.size(), 2u);
    EXPECT_EQ(loader.requests[0].key, 0x51u);
    // Each request points at its own slot, so skipping the null key does not move the second key
    // into slot 1.
    EXPECT_EQ(loader.requests[0].output, multi->GetSlot(0));
    EXPECT_EQ(loader.requests[1].key, 0x52u);
    EXPECT_EQ(loader.requests[1].output, multi->GetSlot(2));
    EXPECT_EQ(loader.requests[1].userValue, 0u);
    EXPECT_EQ(multi->GetSet(1), nullptr);
    RX3_MultiMaterial::Release(multi);
  }
  // Escaped versions 1 and 2 carry no sets either; a missing file gives none.
  files.files[12] = MultiMaterialFile(0, 0xFFFF, 2, {0x51}, false);
  multi = LoadMultiMaterialReference(12);
  EXPECT_EQ(multi->GetCount(), 0u);
  RX3_MultiMaterial::Release(multi);
  EXPECT_EQ(LoadMultiMaterialReference(13), nullptr);
}

TEST_F(RX3VisualFile, PrepareReadiesEverySetAndComputesTheMasksOnce) {
  auto* multi = new RX3_MultiMaterial();
  ASSERT_TRUE(multi->SetCount(3, true));
  // The visual below marks no set, so the flags are raised by hand to give Prepare something to
  // clear.
  for (u32 i = 0; i < 3; ++i) multi->GetSet(i)->m_Flags |= RX3_MaterialSet::kFlagRefresh;
  // Placed in a block from the engine allocator, as the visual ends through Release and not
  // through delete.
  void* block = mem::AllocatorAlloc(sizeof(VisualFileMarksNothing), 16);
  RX3_Visual* visual = new (block) VisualFileMarksNothing();
  multi->Prepare(visual);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(multi->GetSet(i)->m_Flags & RX3_MaterialSet::kFlagRefresh, 0u) << i;
  EXPECT_EQ(multi->m_Flags & 1u, 1u);
  EXPECT_FALSE(multi->IsChanged());
  // A change after the first Prepare is not picked up by a second one.
  ASSERT_TRUE(multi->SetSet(1, new RX3_MaterialSet()));
  EXPECT_TRUE(multi->IsChanged());
  multi->Prepare(visual);
  // With bit 0 already set, the second call leaves the masks as they are, so the new set in slot 1
  // still counts as a change.
  EXPECT_TRUE(multi->IsChanged());
  visual->Release();
  RX3_MultiMaterial::Release(multi);
}
