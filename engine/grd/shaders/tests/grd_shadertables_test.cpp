/*
 * Tests the hash tables behind the shader cache: two map 64-bit shader keys to pooled shader
 * objects, and one maps the address of a binding to a four-word shader key. Insert answers 1 for a
 * new key, 0 for a replaced one and -1 for a refused one, and Find answers a slot index or -1. The
 * shader tables grow inside Insert, while the binding table's caller asks NeedsGrow and calls
 * Rehash. Slot indices may change whenever a table grows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/shaders/grd_shadertables.h"

namespace {

// The empty markers of the shader cache's tables.
constexpr u32 kVertexEmptyLow = 0xFFFFF7FFu, kVertexEmptyHigh = 0x00000FFFu;
// These values mark a free slot, so the same table cannot accept them as a key.
constexpr u32 kPixelEmptyLow = 0xFFFFFFFFu, kPixelEmptyHigh = 0x000FFFFFu;

TEST(GRDShaderTables, OneAtATimeHashOfTwoWords) {
  // The hash starts at zero and only adds, shifts and xors, so a zero key stays zero. The second
  // value pins the mixing: another result would move keys to other slots.
  EXPECT_EQ(OneAtATimeHash64(0, 0), 0u);
  EXPECT_EQ(OneAtATimeHash64(1, 0), 0x98ADB391u);
}

class GRDShaderTable : public ::testing::Test {
 protected:
  void TearDown() override {
    // The tables are locals of the test body and are gone before this runs, so none is left when
    // the pools are destroyed.
    GRD_GetVertexShaderPool().Destroy();
    GRD_GetPixelShaderPool().Destroy();
  }
};

TEST_F(GRDShaderTable, TheSeventhKeyFirstGrowsAnEightSlotTable) {
  GRD_VertexShaderTable table;
  // The first argument is a power of two: 3 bits make 8 slots.
  ASSERT_TRUE(table.Init(3, kVertexEmptyLow, kVertexEmptyHigh));
  GRD_VertexShader* object = GRD_NewVertexShader();
  // The shift keeps the low 12 bits clear, because vertex keys ignore them in comparisons; plain 0
  // to 5 there would not tell keys apart. One object serves every key, as only the slots matter
  // here.
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(table.Insert(i << 12, i, object), 1);
  EXPECT_EQ(table.GetSlotCount(), 8u);
  EXPECT_EQ(table.GetLiveCount(), 6);
  // Six of eight slots are three quarters. The next key doubles the table before it goes in,
  // giving 16 slots and 4 bits.
  EXPECT_EQ(table.Insert(6u << 12, 6, object), 1);
  EXPECT_EQ(table.GetSlotCount(), 16u);
  EXPECT_EQ(table.GetBits(), 4u);
  EXPECT_EQ(table.GetLiveCount(), 7);
  for (u32 i = 0; i < 7; ++i) {
    // Growing has redistributed the entries, so each slot is looked up afresh and its high word
    // proves that it is the right one.
    const s32 slot = table.Find(i << 12, i);
    ASSERT_GE(slot, 0) << i;
    EXPECT_EQ(table.GetSlot(u32(slot)).keyHigh, i);
  }
  EXPECT_EQ(table.Find(7u << 12, 7), -1);
  object->Release();
}

TEST_F(GRDShaderTable, VertexKeysCompareByTheirMaskPixelKeysWhole) {
  GRD_VertexShaderTable vertex;
  ASSERT_TRUE(vertex.Init(3, kVertexEmptyLow, kVertexEmptyHigh));
  GRD_VertexShader* a = GRD_NewVertexShader();
  GRD_VertexShader* b = GRD_NewVertexShader();
  // Keys differing only in bits 0-11 of word 0 (effect, technique, stage) hash differently
  // but are the same key; in use every key of one table carries the same low bits.
  const u32 low = 0xABC00000u | 5 | (2 << 7);
  EXPECT_TRUE(GRD_VertexShaderTable::Equal(low, 0x12345678u, 0xABC00000u | GRD_ShaderKey::kStageBit, 0x12345678u));
  EXPECT_FALSE(GRD_VertexShaderTable::Equal(low, 0x12345678u, low, 0x12345679u));
  EXPECT_NE(OneAtATimeHash64(low, 0x12345678u), OneAtATimeHash64(0xABC00000u, 0x12345678u));
  EXPECT_EQ(vertex.Insert(low, 0x12345678u, a), 1);
  EXPECT_EQ(vertex.Insert(low, 0x12345678u, b), 0) << "equal key: replaced";
  const s32 slot = vertex.Find(low, 0x12345678u);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(vertex.GetObject(u32(slot)), b);
  EXPECT_EQ(vertex.GetLiveCount(), 1);
  // 0x1000 is bit 12, the lowest bit that takes part in the comparison.
  EXPECT_EQ(vertex.Find(low | 0x1000, 0x12345678u), -1) << "mask bit 0 differs";
  // Clearing the ignored bits of the marker gives a different number but an equal key, so it has
  // to be refused as well.
  EXPECT_EQ(vertex.Insert(kVertexEmptyLow & ~0xFFFu, kVertexEmptyHigh, a), -1) << "the empty key's mask";

  GRD_PixelShaderTable pixel;
  ASSERT_TRUE(pixel.Init(3, kPixelEmptyLow, kPixelEmptyHigh));
  GRD_PixelShader* p = GRD_NewPixelShader();
  EXPECT_EQ(pixel.Insert(0x00000005u, 0x00012345u, p), 1);
  EXPECT_GE(pixel.Find(0x00000005u, 0x00012345u), 0);
  EXPECT_EQ(pixel.Find(0x00000004u, 0x00012345u), -1) << "word 2's low bits count";
  EXPECT_EQ(pixel.Find(0x00000005u, 0x00012344u), -1);
  EXPECT_EQ(pixel.Insert(0xFFFFF7FFu, 0x00000FFFu, p), 1) << "the vertex marker is an ordinary pixel key";
  EXPECT_EQ(pixel.Insert(kPixelEmptyLow, kPixelEmptyHigh, p), -1);
  a->Release();
  b->Release();
  p->Release();
}

TEST_F(GRDShaderTable, ClearReleasesEachObjectOnceAndKeepsTheSlots) {
  GRD_PixelShaderTable table;
  ASSERT_TRUE(table.Init(3, kPixelEmptyLow, kPixelEmptyHigh));
  GRD_PixelShader* shared = GRD_NewPixelShader();
  // A slot owns one reference handed over by the caller; Insert adds none. An object under two
  // keys therefore needs two.
  shared->AddRef();  // two keys map to it
  GRD_PixelShader* alone = GRD_NewPixelShader();
  GRD_PixelShader* kept = GRD_NewPixelShader();
  kept->AddRef();  // held elsewhere too
  table.Insert(1, 0, shared);
  table.Insert(2, 0, shared);
  table.Insert(3, 0, alone);
  table.Insert(4, 0, kept);
  EXPECT_EQ(GRD_GetPixelShaderPool().GetLiveCount(), 3u);
  // Clear gives back one reference per used slot, four here: shared goes from 2 to 0, alone from 1
  // to 0 and kept from 2 to 1. Only kept stays live in the pool.
  table.Clear();
  EXPECT_EQ(table.GetLiveCount(), 0);
  EXPECT_EQ(table.GetSlotCount(), 8u);
  for (u32 i = 0; i < table.GetSlotCount(); ++i) EXPECT_FALSE(table.IsUsed(i));
  EXPECT_EQ(GRD_GetPixelShaderPool().GetLiveCount(), 1u);
  EXPECT_EQ(kept->GetRefCount(), 1u);
  EXPECT_EQ(table.Find(1, 0), -1);
  kept->Release();

  // Init again keeps the larger allocation and empties every slot.
  ASSERT_TRUE(table.Init(2, kPixelEmptyLow, kPixelEmptyHigh));
  EXPECT_EQ(table.GetSlotCount(), 4u);
  // A null object is accepted, and the key still counts as new.
  EXPECT_EQ(table.Insert(9, 9, nullptr), 1);
}

// ---- binding table ----

class GRDBindingTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bindings have to lie in memory from the engine's allocator, because the table refuses
    // addresses outside it.
    m_Memory = static_cast<u8*>(mem::AllocatorAlloc(kBytes, 16));
    ASSERT_NE(m_Memory, nullptr);
    ASSERT_TRUE(m_Table.Init(GRD_BindingTable::kInitialBits));
  }
  void TearDown() override { mem::AllocatorFree(m_Memory); }
  // Yields bare addresses 16 bytes apart. No binding is constructed there, so the result must not
  // be read as one.
  const GRD_ShaderBinding* Binding(u32 index) const {
    return reinterpret_cast<const GRD_ShaderBinding*>(m_Memory + index * 16);
  }
  // n bindings in engine memory whose probes start at the same slot.
  std::vector<const GRD_ShaderBinding*> Colliding(u32 n) const {
    std::vector<const GRD_ShaderBinding*> found;
    // Binding(0) is always the first match. The block offers 4096 addresses for 64 slots, enough
    // to find a few with the same home.
    const u32 home = m_Table.HomeSlot(Binding(0));
    for (u32 i = 0; i < kBytes / 16 && found.size() < n; ++i)
      if (m_Table.HomeSlot(Binding(i)) == home) found.push_back(Binding(i));
    return found;
  }
  static constexpr u32 kBytes = 1 << 16;
  u8* m_Memory = nullptr;
  GRD_BindingTable m_Table;
};

TEST_F(GRDBindingTable, ErasingInsideAProbeRunKeepsTheOthersFindable) {
  EXPECT_EQ(m_Table.GetSlotCount(), 64u);
  const std::vector<const GRD_ShaderBinding*> run = Colliding(4);
  ASSERT_EQ(run.size(), 4u);
  const u32 key[4] = {1, 2, 3, 4};
  for (const GRD_ShaderBinding* binding : run) EXPECT_EQ(m_Table.Insert(binding, key), 1);
  const s32 home = m_Table.Find(run[0]);
  ASSERT_GE(home, 0);
  EXPECT_EQ(m_Table.GetBinding(u32(home)), run[0]);
  // Takes an entry from the middle of the run. If its slot were simply emptied, a search for
  // run[2] or run[3] could stop at the gap and miss them.
  EXPECT_EQ(m_Table.Remove(run[1]), 1);
  EXPECT_EQ(m_Table.Remove(run[1]), 0);
  EXPECT_EQ(m_Table.GetLiveCount(), 3u);
  for (u32 i : {0u, 2u, 3u}) EXPECT_GE(m_Table.Find(run[i]), 0) << i;
  EXPECT_EQ(m_Table.Find(run[1]), -1);
  // The earlier removal left run[0] in its slot, so the index is still valid. This erases the head
  // of the run, after which the remaining two must still be found.
  m_Table.EraseAt(u32(home));
  EXPECT_GE(m_Table.Find(run[2]), 0);
  EXPECT_GE(m_Table.Find(run[3]), 0);
  EXPECT_EQ(m_Table.GetLiveCount(), 2u);
}

TEST_F(GRDBindingTable, ASecondKeyReplacesTheFirstAndGrowingKeepsEveryBinding) {
  const u32 first[4] = {1, 2, 3, 4};
  const u32 second[4] = {5, 6, 7, 8};
  EXPECT_EQ(m_Table.Insert(Binding(3), first), 1);
  EXPECT_EQ(m_Table.Insert(Binding(3), second), 0);
  EXPECT_EQ(m_Table.GetLiveCount(), 1u);
  // Word 2 is 7 only in the second key, so the stored key was replaced and not just the count
  // kept.
  EXPECT_EQ(m_Table.GetSlot(u32(m_Table.Find(Binding(3)))).shaderKey[2], 7u);
  int outside = 0;
  EXPECT_EQ(m_Table.Insert(reinterpret_cast<const GRD_ShaderBinding*>(&outside), first), -1)
      << "a binding outside the engine memory has no reference";
  EXPECT_EQ(m_Table.Insert(nullptr, first), -1);
  EXPECT_EQ(m_Table.Remove(nullptr), 0);

  for (u32 i = 10; i < 100; ++i) {
    // Growth is checked before each insertion. With 91 entries the table stays below three
    // quarters of 128, which is 96, so it doubles only once.
    if (m_Table.NeedsGrow()) {
      ASSERT_TRUE(m_Table.Rehash(m_Table.GetBits() + 1));
    }
    ASSERT_EQ(m_Table.Insert(Binding(i), first), 1);
  }
  EXPECT_EQ(m_Table.GetSlotCount(), 128u) << "91 bindings: grown once at 48";
  for (u32 i = 10; i < 100; ++i) EXPECT_GE(m_Table.Find(Binding(i)), 0);
  // A rehash has to carry the stored key along with the binding, including the one that was
  // replaced.
  EXPECT_EQ(m_Table.GetSlot(u32(m_Table.Find(Binding(3)))).shaderKey[0], 5u);
}

}  // namespace
