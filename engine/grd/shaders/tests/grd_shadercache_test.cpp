#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

using namespace grdcachetest;

namespace {

using GRDShaderCache = CacheFixture;

TEST_F(GRDShaderCache, AFileOfOnlyTheVersionLoadsNothingAndAnotherVersionIsDeleted) {
  SourceCrc(0);
  ByteWriter empty;
  WriteFile(CacheFile(), empty.CacheFile());
  const auto before = fs::last_write_time(CacheFile());
  Start();
  EXPECT_EQ(ReadFile(CacheFile()), empty.CacheFile()) << "6 bytes: length 2, version 30";
  EXPECT_EQ(fs::last_write_time(CacheFile()), before);
  EXPECT_FALSE(Cache().GetCompactCounts().rewritten);
  EXPECT_FALSE(fs::exists(KeyListFile())) << "no key was loaded";

  WriteFile(CacheFile(), empty.CacheFile(29));
  EXPECT_EQ(Cache().Load(), 0);
  EXPECT_FALSE(fs::exists(CacheFile()));

  // Start-up deletes a file of another version before anything reads it.
  ByteWriter records;
  records.Code(VertexKey(MakeKey(0, 0, 1, 0)), SourceCrc(0), vertex);
  WriteFile(CacheFile(), records.CacheFile(31));
  Start();
  EXPECT_FALSE(fs::exists(CacheFile()));
  EXPECT_EQ(VertexObject(VertexKey(MakeKey(0, 0, 1, 0))), nullptr);
}

// Records in both byte orders: keys normalised to their stage, damaged records dropped, a
// record without code mapped to an empty object and never written again.
TEST_F(GRDShaderCache, RecordsAreNormalisedCheckedAndRewrittenInTheFilesByteOrder) {
  for (const u32 kind : {0u, 2u}) {
    SCOPED_TRACE(kind);
    const u32 crc = SourceCrc(0);
    ByteWriter w;
    w.big = GRD_IsBigEndianKind(kind);
    GRD_ShaderKey pixelKey = MakeKey(0, 1, 0xABC, 0x12345678, 0x54321);
    pixelKey.words[0] |= GRD_ShaderKey::kStageBit;  // word 0 keeps bits 0-11; word 1 is dropped
    GRD_ShaderKey vertexKey = MakeKey(0, 0, 0x3, 0x777, 0x99);  // words 2 and 3 are dropped
    w.Code(pixelKey, crc, pixel);
    w.Code(vertexKey, crc, vertex);
    ByteWriter bad = w;
    bad.data.clear();
    bad.Code(VertexKey(MakeKey(0, 0, 0x40, 0)), crc, vertex);
    bad.data[28] ^= 1;  // code no longer matches its CRC
    w.Raw(bad.data);
    w.Alias(VertexKey(MakeKey(0, 0, 0x41, 0)), crc, VertexKey(MakeKey(0, 0, 0x41, 0)));  // alias to itself
    w.NoCode(VertexKey(MakeKey(0, 0, 0x42, 0)), crc);
    WriteFile(CacheFile(), w.CacheFile());
    Start(kind);

    EXPECT_EQ(Cache().GetCompactCounts().damaged, 2u);
    EXPECT_TRUE(Cache().GetCompactCounts().rewritten);
    EXPECT_FALSE(fs::exists(cache / GRD_ShaderCache::kTempFileName));
    ASSERT_NE(PixelObject(PixelKey(pixelKey)), nullptr);
    EXPECT_TRUE(PixelObject(PixelKey(pixelKey))->HasDeviceShader());
    EXPECT_TRUE(VertexObject(VertexKey(vertexKey))->HasDeviceShader());
    EXPECT_EQ(VertexObject(VertexKey(MakeKey(0, 0, 0x40, 0))), nullptr);

    // The rewrite holds the two good records, normalised, and not the one without code.
    ByteWriter expected;
    expected.big = w.big;
    expected.Code(PixelKey(pixelKey), crc, pixel);
    expected.Code(VertexKey(vertexKey), crc, vertex);
    EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());
    // The key list is rebuilt from the loaded keys, in the file's byte order.
    const std::vector<GRD_ShaderKey> keys = KeyListKeys(kind);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], PixelKey(pixelKey));
    EXPECT_EQ(keys[1], VertexKey(vertexKey));
    EXPECT_EQ(keys[0].words[1], 0u);
    EXPECT_EQ(keys[0].words[0], pixelKey.words[0] & 0xFFF);
    EXPECT_EQ(keys[1].words[2] | keys[1].words[3], 0u);
    GRD_ShaderManager::Destroy();
    fs::remove(CacheFile());
    fs::remove(KeyListFile());
  }
  // A record without code is read when nothing makes the file rewritten: it maps an empty
  // object, and the file keeps it.
  ByteWriter w;
  w.NoCode(VertexKey(MakeKey(0, 0, 0x42, 0)), SourceCrc(0));
  WriteFile(CacheFile(), w.CacheFile());
  Start();
  GRD_VertexShader* empty = VertexObject(VertexKey(MakeKey(0, 0, 0x42, 0)));
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->HasDeviceShader());
  EXPECT_EQ(ReadFile(CacheFile()), w.CacheFile());
}

TEST_F(GRDShaderCache, ARecordRunningPastTheEndEndsTheReadAndIsDropped) {
  const u32 crc = SourceCrc(0);
  ByteWriter w;
  w.Code(VertexKey(MakeKey(0, 0, 1, 0)), crc, vertex);
  w.Code(VertexKey(MakeKey(0, 0, 2, 0)), crc, vertex2);
  w.data.resize(w.data.size() - 5);  // the second record's code is cut short
  WriteFile(CacheFile(), w.CacheFile());
  Start();
  EXPECT_EQ(Cache().GetCompactCounts().damaged, 1u);
  EXPECT_NE(VertexObject(VertexKey(MakeKey(0, 0, 1, 0))), nullptr);
  EXPECT_EQ(VertexObject(VertexKey(MakeKey(0, 0, 2, 0))), nullptr);
  ByteWriter expected;
  expected.Code(VertexKey(MakeKey(0, 0, 1, 0)), crc, vertex);
  EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());

  // A length word larger than the file, and a length no record can have.
  for (const s32 length : {0x7FFFFFF0, -3}) {
    ByteWriter odd;
    odd.Code(VertexKey(MakeKey(0, 0, 1, 0)), crc, vertex);
    odd.Key(VertexKey(MakeKey(0, 0, 3, 0)));
    odd.U32(crc);
    odd.U32(u32(length));
    odd.U32(0);
    WriteFile(CacheFile(), odd.CacheFile());
    Start();
    EXPECT_EQ(Cache().GetCompactCounts().damaged, 1u);
    EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());
  }
}

TEST_F(GRDShaderCache, DuplicateProgramsOfAnEffectBecomeOneProgramAndAnAlias) {
  const u32 crc = SourceCrc(0);
  const GRD_ShaderKey first = PixelKey(MakeKey(0, 0, 0, 1));
  const GRD_ShaderKey second = PixelKey(MakeKey(0, 1, 0, 2));
  const GRD_ShaderKey other = PixelKey(MakeKey(1, 0, 0, 1));  // another effect: kept whole
  ByteWriter w;
  w.Code(first, crc, pixel);
  w.Code(second, crc, pixel);
  w.Code(other, SourceCrc(1), pixel);
  WriteFile(CacheFile(), w.CacheFile());
  Start();
  EXPECT_EQ(Cache().GetCompactCounts().merged, 1u);

  ByteWriter expected;
  expected.Code(first, crc, pixel);
  expected.Alias(second, crc, first);
  expected.Code(other, SourceCrc(1), pixel);
  EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());
  GRD_PixelShader* shared = PixelObject(first);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(PixelObject(second), shared);
  EXPECT_EQ(shared->GetRefCount(), 2u);
  EXPECT_NE(PixelObject(other), shared);

  // Started again over the rewritten file: the same sharing, nothing more to merge.
  Start();
  EXPECT_EQ(Cache().GetCompactCounts().merged, 0u);
  EXPECT_FALSE(Cache().GetCompactCounts().rewritten);
  EXPECT_EQ(PixelObject(second), PixelObject(first));
  EXPECT_EQ(PixelObject(first)->GetRefCount(), 2u);
}

TEST_F(GRDShaderCache, AnAliasBeforeItsTargetIsNotAdded) {
  const u32 crc = SourceCrc(0);
  const GRD_ShaderKey alias = VertexKey(MakeKey(0, 0, 5, 0));
  const GRD_ShaderKey target = VertexKey(MakeKey(0, 1, 6, 0));
  ByteWriter w;
  w.Alias(alias, crc, target);
  w.Code(target, crc, vertex);
  WriteFile(CacheFile(), w.CacheFile());
  Start();
  EXPECT_EQ(VertexObject(alias), nullptr);
  ASSERT_NE(VertexObject(target), nullptr);
  EXPECT_EQ(VertexObject(target)->GetRefCount(), 1u);
  EXPECT_EQ(KeyListKeys(), std::vector<GRD_ShaderKey>{target});
}

TEST_F(GRDShaderCache, ChangedSourcesMakeRecordsStaleAndAnUnchangedFileIsLeftAlone) {
  const u32 crcA = SourceCrc(0), crcB = SourceCrc(1);
  ByteWriter w;
  w.Code(VertexKey(MakeKey(0, 0, 1, 0)), crcA, vertex);
  w.Code(VertexKey(MakeKey(1, 0, 1, 0)), crcB, vertex);
  w.Code(VertexKey(MakeKey(0, 1, 1, 0)), crcA, vertex2);
  WriteFile(CacheFile(), w.CacheFile());
  const auto before = fs::last_write_time(CacheFile());
  Start();
  EXPECT_FALSE(Cache().GetCompactCounts().rewritten);
  EXPECT_EQ(ReadFile(CacheFile()), w.CacheFile());
  EXPECT_EQ(fs::last_write_time(CacheFile()), before);

  WriteText(shaders / "a.fx", "technique T0 { pass p { VertexShader = compile vs_3_0 OtherVS(); } }\n");
  Start();
  EXPECT_EQ(Cache().GetCompactCounts().stale, 2u);
  EXPECT_TRUE(Cache().GetCompactCounts().rewritten);
  EXPECT_FALSE(fs::exists(cache / GRD_ShaderCache::kTempFileName));
  ByteWriter expected;
  expected.Code(VertexKey(MakeKey(1, 0, 1, 0)), crcB, vertex);
  EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());
  EXPECT_EQ(VertexObject(VertexKey(MakeKey(0, 0, 1, 0))), nullptr);
}

// ---- lookups ----

TEST_F(GRDShaderCache, FindShaderPairResolvesStoredPairsAndRingsTheLastEight) {
  const u32 crc = SourceCrc(0);
  ByteWriter w;
  for (u32 i = 0; i < 9; ++i) w.Code(VertexKey(MakeKey(0, 0, i, 0)), crc, vertex);
  w.Code(PixelKey(MakeKey(0, 0, 0, 0)), crc, pixel);
  WriteFile(CacheFile(), w.CacheFile());
  Start();
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  const size_t keysBefore = KeyListKeys().size();

  std::vector<GRD_VertexShader*> vertices;
  for (u32 i = 0; i < 9; ++i) {
    GRD_VertexShader* v = nullptr;
    GRD_PixelShader* p = nullptr;
    Cache().FindShaderPair(MakeKey(0, 0, i, 0), &v, &p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, VertexObject(VertexKey(MakeKey(0, 0, i, 0))));
    EXPECT_EQ(p, PixelObject(PixelKey(MakeKey(0, 0, 0, 0))));
    v->AddRef();  // kept alive, so that no later object takes its address
    vertices.push_back(v);
  }
  // Key 0 is mapped to another program now: the ring still answers the eight latest keys
  // with what they resolved to, key 0 fell out of it and is looked up again.
  for (u32 i = 0; i < 9; ++i) {
    GRD_ShaderRecord record = {};
    record.key = VertexKey(MakeKey(0, 0, i, 0));
    record.length = GRD_ShaderRecord::kNoCode;
    ASSERT_EQ(Cache().AddRecord(&record), 1);
  }
  for (u32 i = 0; i < 9; ++i) {
    GRD_VertexShader* v = nullptr;
    GRD_PixelShader* p = nullptr;
    Cache().FindShaderPair(MakeKey(0, 0, i, 0), &v, &p);
    if (i == 0)
      EXPECT_EQ(v, VertexObject(VertexKey(MakeKey(0, 0, 0, 0))));
    else
      EXPECT_EQ(v, vertices[i]) << i;
  }
  // Extra bits 20-31 of word 3 find the same pixel shader; the ring tells the keys apart.
  GRD_VertexShader* v = nullptr;
  GRD_PixelShader* p = nullptr;
  Cache().FindShaderPair(MakeKey(0, 0, 3, 0, 0, 0xABC), &v, &p);
  EXPECT_EQ(p, PixelObject(PixelKey(MakeKey(0, 0, 0, 0))));
  // IDs beyond the arrays give the manager's defaults, unrecorded.
  for (const GRD_ShaderKey& key : {MakeKey(2, 0, 0, 0), MakeKey(0, 2, 0, 0), MakeKey(255, 143, 0, 0)}) {
    Cache().FindShaderPair(key, &v, &p);
    EXPECT_EQ(v, manager->GetDefaultVertexShader());
    EXPECT_EQ(p, manager->GetDefaultPixelShader());
  }
  EXPECT_EQ(KeyListKeys().size(), keysBefore) << "nothing was missing";
  for (GRD_VertexShader* kept : vertices) kept->Release();
}

TEST_F(GRDShaderCache, AMissingPermutationIsListedAtOnceAndNotCompiledAgain) {
  Start();
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  const GRD_ShaderKey key = MakeKey(1, 0, 0x5, 0x9, 0x3, 0x7);
  GRD_VertexShader* v = nullptr;
  GRD_PixelShader* p = nullptr;
  Cache().FindShaderPairLocked(key, &v, &p);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(v->HasDeviceShader());
  EXPECT_NE(v, manager->GetDefaultVertexShader()) << "an empty object of the permutation's own";
  EXPECT_TRUE(manager->GetKeyListBuffer().IsEmpty()) << "flushed at once";
  EXPECT_EQ(KeyListKeys(), (std::vector<GRD_ShaderKey>{VertexKey(key), PixelKey(MakeKey(1, 0, 0x5, 0x9, 0x3))}));
  const Bytes header = ReadFile(KeyListFile());
  ASSERT_GE(header.size(), 16u);
  EXPECT_EQ(header[6], 2) << "written for the database's two effects";

  // Empty objects are returned as they are: no new key, no ring entry.
  GRD_VertexShader* v2 = nullptr;
  GRD_PixelShader* p2 = nullptr;
  Cache().FindShaderPair(key, &v2, &p2);
  EXPECT_EQ(v2, v);
  EXPECT_EQ(p2, p);
  EXPECT_EQ(KeyListKeys().size(), 2u);
  EXPECT_EQ(v->GetRefCount(), 1u);
}

TEST_F(GRDShaderCache, TheDatabaseIsTheLookupsOnlyWhileTheCacheLives) {
  Start();
  EXPECT_EQ(GRD_GetEffectDatabase(), &Cache().GetDatabase());
  EXPECT_EQ(u32(GRD_EffectID("A.FX")), 0u);
  EXPECT_EQ(u32(GRD_TechniqueID(GRD_EffectID("a.fx"), "T1")), 1u);
  EXPECT_EQ(Cache().GetEffectCount(), 2u);
  EXPECT_EQ(Cache().GetTechniqueCount(0), 2u);
  EXPECT_EQ(Cache().GetTechniqueCount(1), 1u);
  const char* effect = nullptr;
  const char* technique = nullptr;
  EXPECT_TRUE(Cache().GetTechniqueInfo(0, 1, &effect, &technique));
  EXPECT_STREQ(effect, "a.fx");
  EXPECT_STREQ(technique, "T1");
  EXPECT_FALSE(Cache().GetTechniqueInfo(1, 1, &effect, &technique));
  EXPECT_FALSE(Cache().GetTechniqueInfo(2, 0, &effect, &technique));
  GRD_ShaderManager::Destroy();
  EXPECT_EQ(GRD_GetEffectDatabase(), nullptr);
  EXPECT_EQ(GRD_GetVertexShaderPool().GetLiveCount(), 0u);
  EXPECT_EQ(GRD_GetPixelShaderPool().GetLiveCount(), 0u);
}

}  // namespace
