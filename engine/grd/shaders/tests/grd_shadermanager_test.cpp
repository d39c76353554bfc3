/*
 * Checks the shader cache's disk side from the bytes up: key-list headers and keys, the append
 * buffer with its spill callback, the manager that owns the buffers, and the define-file parser.
 * The tests build the expected file with ByteWriter, run the real code, then compare whole files,
 * so a change in layout or order shows at once. Records and keys go into memory buffers first and
 * reach disk by a spill, Update or Flush. Tests on the fixture call Start before they use the
 * manager or its files, and calling it again stands for the next program start.
 */
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

using namespace grdcachetest;

namespace {

using GRDShaderManager = CacheFixture;
using GRDKeyListFile = CacheFixture;

// ---- key-list file ----

TEST(GRDKeyListHeader, HeadersAndKeysInBothByteOrders) {
  // Each row is the first half of a 16-byte header: a 32-bit magic, a 16-bit 1, the effect count
  // and the kind. The kind picks the byte order of the two wide fields: kinds 0 and 5 store the
  // magic 0x4C4B as 4B 4C 00 00, kind 3 as 00 00 4C 4B. The count and kind are single bytes, so
  // they sit at offsets 6 and 7 in either order.
  const struct {
    u32 kind;
    u8 bytes[8];
  } cases[] = {
      {0, {0x4B, 0x4C, 0, 0, 1, 0, 9, 0}},
      {3, {0, 0, 0x4C, 0x4B, 0, 1, 9, 3}},
      {5, {0x4B, 0x4C, 0, 0, 1, 0, 9, 5}},
  };
  for (const auto& c : cases) {
    u8 header[GRD_KeyListFile::kHeaderSize];
    GRD_KeyListFile::BuildHeader(header, 9, c.kind);
    EXPECT_EQ(Bytes(header, header + 8), Bytes(c.bytes, c.bytes + 8)) << c.kind;
    // The second half of the header is zero, which makes the header exactly as long as one stored
    // key.
    EXPECT_EQ(Bytes(header + 8, header + 16), Bytes(8, 0));
    u8 count = 0, kind = 0;
    // ReadHeader is not told the kind, so it has to work out the byte order from the bytes
    // themselves.
    EXPECT_TRUE(GRD_KeyListFile::ReadHeader(header, sizeof header, &count, &kind));
    EXPECT_EQ(count, 9);
    EXPECT_EQ(kind, c.kind);
  }
  // A big-endian key: (word 1 : word 0) and (word 3 : word 2) as big-endian 64-bit values.
  GRD_ShaderKey key;
  key.words[0] = 0x01020304;
  key.words[1] = 0x05060708;
  key.words[2] = 0x090A0B0C;
  key.words[3] = 0x0D0E0F10;
  u8 stored[16];
  // Kind 4 is stored big-endian. Swapping the bytes of each word is not enough: the words of each
  // pair change places too, so word 1 (05060708) comes first and word 0 (01020304) second. Loading
  // with the same kind must undo both steps.
  GRD_StoreKey(key, 4, stored);
  const Bytes expected = {5, 6, 7, 8, 1, 2, 3, 4, 0xD, 0xE, 0xF, 0x10, 9, 0xA, 0xB, 0xC};
  EXPECT_EQ(Bytes(stored, stored + 16), expected);
  EXPECT_EQ(GRD_LoadKey(stored, 4), key);
}

// Open repairs an existing file by its content. A header with the wrong effect count discards the
// file, a file without a header is kept if its first key is known, and other content is discarded.
// The arguments are the same in every call, so the results differ only through what is on disk.
TEST_F(GRDKeyListFile, AFileForAnotherEffectCountOrWithoutHeaderStartsAgain) {
  Start();
  const GRD_ShaderKey key = VertexKey(MakeKey(1, 0, 4, 0));
  // Written for three effects: deleted and started again with a header for two.
  ByteWriter other;
  other.U32(GRD_KeyListFile::kMagic);
  other.U16(1);
  other.U8(3);
  other.U8(0);
  other.U64(0);
  other.Key(key);
  WriteFile(KeyListFile(), other.data);
  GRD_KeyListFile file;
  EXPECT_EQ(file.Open(GRD_ShaderManager::kDefaultKeyListFileName, false, true, 0, 0, false), 1);
  file.Close();
  // The fixture's cache has two effects, so a restarted file is just the 16 header bytes with
  // count 2.
  Bytes fresh(16, 0);
  GRD_KeyListFile::BuildHeader(fresh.data(), 2, 0);
  EXPECT_EQ(ReadFile(KeyListFile()), fresh);

  // A legacy file whose first key names a known effect and technique gets a header for the
  // highest effect of its keys, and keeps its keys.
  ByteWriter legacy;
  // The first key names effect 0 and only the second names effect 1. The header count of 2
  // (highest effect 1, plus 1) therefore shows that the keys after the first are read too.
  legacy.Key(VertexKey(MakeKey(0, 1, 4, 0)));
  legacy.Key(key);
  WriteFile(KeyListFile(), legacy.data);
  EXPECT_EQ(file.Open(GRD_ShaderManager::kDefaultKeyListFileName, false, true, 0, 0, false), 1);
  EXPECT_TRUE(file.IsHeaderValid());
  file.Close();
  Bytes converted = fresh;
  converted.insert(converted.end(), legacy.data.begin(), legacy.data.end());
  EXPECT_EQ(ReadFile(KeyListFile()), converted);

  // First keys the cache does not know, or a size that is no multiple of 16: started again.
  for (const Bytes& bad : {ByteWriter{false, {}}.data, Bytes(20, 0)}) {
    ByteWriter unknown;
    unknown.Key(VertexKey(MakeKey(0, 5, 0, 0)));
    WriteFile(KeyListFile(), bad.empty() ? unknown.data : bad);
    EXPECT_EQ(file.Open(GRD_ShaderManager::kDefaultKeyListFileName, false, true, 0, 0, false), 1);
    file.Close();
    EXPECT_EQ(ReadFile(KeyListFile()), fresh);
  }

  // Without create, a missing file fails and leaves kind 7.
  fs::remove(KeyListFile());
  EXPECT_EQ(file.Open(GRD_ShaderManager::kDefaultKeyListFileName, false, true, 0, 0, false), 0);
  EXPECT_EQ(file.GetKind(), 7u);
  EXPECT_FALSE(fs::exists(KeyListFile()));
}

// Restamping accepts both forms of the file. The 32 bytes of bare keys get a header put in front,
// while the 48-byte file has its count of 7 replaced by 2, so both end as the same 48 bytes. A
// missing file is reported as a failure and is not created.
TEST_F(GRDKeyListFile, RestampingReplacesAHeaderAndKeepsTheKeys) {
  Start();
  ByteWriter keys;
  keys.Key(VertexKey(MakeKey(0, 0, 1, 0)));
  keys.Key(PixelKey(MakeKey(1, 0, 0, 2)));
  Bytes headed(16, 0);
  GRD_KeyListFile::BuildHeader(headed.data(), 7, 0);
  Bytes expected(16, 0);
  GRD_KeyListFile::BuildHeader(expected.data(), 2, 0);
  expected.insert(expected.end(), keys.data.begin(), keys.data.end());
  for (const bool withHeader : {false, true}) {
    Bytes file = withHeader ? headed : Bytes();
    file.insert(file.end(), keys.data.begin(), keys.data.end());
    WriteFile(KeyListFile(), file);
    EXPECT_TRUE(GRD_RestampKeyList(GRD_ShaderManager::kDefaultKeyListFileName, 2));
    EXPECT_EQ(ReadFile(KeyListFile()), expected) << withHeader;
  }
  fs::remove(KeyListFile());
  EXPECT_FALSE(GRD_RestampKeyList(GRD_ShaderManager::kDefaultKeyListFileName, 2));
  EXPECT_FALSE(fs::exists(KeyListFile()));
}

// ---- write buffer ----

struct SpillLog {
  std::vector<Bytes> writes;
};
// A spill callback has to write the buffered bytes before the pending ones, or the file order
// would break. It must also call Reset, because the buffer counts on being empty afterwards.
// `count` is 0 when the pending bytes will fit once the buffer has been emptied.
void RecordSpill(void* context, GRD_FileBuffer& buffer, const void* bytes, u32 count) {
  Bytes written(buffer.GetData(), buffer.GetData() + buffer.GetUsed());
  written.insert(written.end(), static_cast<const u8*>(bytes), static_cast<const u8*>(bytes) + count);
  static_cast<SpillLog*>(context)->writes.push_back(written);
  buffer.Reset();
}

TEST(GRDFileBuffer, AppendsNeverPassTheCapacity) {
  GRD_FileBuffer buffer;
  ASSERT_TRUE(buffer.Create(8, true));
  const u8 bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_TRUE(buffer.Append(bytes, 6));
  // 6 + 3 = 9 bytes would pass the capacity of 8. A refused append is all or nothing, so the used
  // size stays at 6.
  EXPECT_FALSE(buffer.Append(bytes, 3)) << "no spill: refused";
  EXPECT_EQ(buffer.GetUsed(), 6u);

  SpillLog log;
  buffer.SetSpill(RecordSpill, &log);
  EXPECT_TRUE(buffer.Append(bytes + 6, 3));  // does not fit: the content goes first
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(log.writes[0], Bytes(bytes, bytes + 6));
  EXPECT_EQ(Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsed()), Bytes(bytes + 6, bytes + 9));
  // 12 bytes can never fit into 8, so the callback gets them directly, behind the 3 bytes still
  // buffered. That makes one write of 15 bytes and leaves the buffer empty.
  EXPECT_TRUE(buffer.Append(bytes, 12));  // larger than the buffer: written behind its content
  ASSERT_EQ(log.writes.size(), 2u);
  Bytes both(bytes + 6, bytes + 9);
  both.insert(both.end(), bytes, bytes + 12);
  EXPECT_EQ(log.writes[1], both);
  EXPECT_TRUE(buffer.IsEmpty());
}

// ---- manager ----

TEST_F(GRDShaderManager, ASecondCreateKeepsTheFirstManager) {
  GRD_ShaderManager* first = Start(3);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetCacheFileName(), "fxlist_PC.fxl");
  EXPECT_STREQ(first->GetKeyListFileName(), "keyList_PC.kl");
  EXPECT_EQ(first->GetShadersFolder(), shaders.string());
  GRD_ShaderManagerSettings other = {};
  other.shadersFolder = "elsewhere";
  other.cacheFileName = "other.fxl";
  EXPECT_EQ(GRD_ShaderManager::Create(other), first);
  EXPECT_EQ(first->GetShadersFolder(), shaders.string());
  EXPECT_STREQ(first->GetCacheFileName(), "fxlist_PC.fxl");
  EXPECT_EQ(first->GetPlatformKind(), 3u);
  EXPECT_TRUE(first->AreUpdatesAllowed());
}

TEST_F(GRDShaderManager, UpdateFlushesBothBuffersOnlyWhenAllowed) {
  GRD_ShaderManager* manager = Start();
  EXPECT_EQ(manager->Update(), 0);
  EXPECT_FALSE(fs::exists(CacheFile())) << "both buffers empty: no file opened";
  EXPECT_FALSE(fs::exists(KeyListFile()));

  const u32 crc = SourceCrc(0);
  GRD_ShaderRecord record = {};
  record.key = VertexKey(MakeKey(0, 0, 7, 0));
  record.sourceCrc = crc;
  record.length = s32(vertex.size());
  record.code = vertex.data();
  ASSERT_TRUE(GRD_ShaderCache::WriteRecord(manager->GetCacheBuffer(), 0, &record));
  ASSERT_TRUE(manager->AppendKey(record.key));
  manager->SetUpdatesAllowed(false);
  // Forbidden updates only delay the write. The record and key stay buffered and go to disk with
  // the first Update after permission returns.
  EXPECT_EQ(manager->Update(), 0);
  EXPECT_FALSE(fs::exists(CacheFile()));
  EXPECT_FALSE(manager->GetCacheBuffer().IsEmpty());

  manager->SetUpdatesAllowed(true);
  manager->Update();
  ByteWriter expected;
  expected.Code(record.key, crc, vertex);
  EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile()) << "created with length 2, then grown by the record";
  EXPECT_EQ(KeyListKeys(), std::vector<GRD_ShaderKey>{record.key});
  EXPECT_TRUE(manager->GetCacheBuffer().IsEmpty());
  EXPECT_TRUE(manager->GetKeyListBuffer().IsEmpty());

  // A second flush appends to what is there.
  record.key = VertexKey(MakeKey(0, 0, 8, 0));
  // `expected` still holds the first record, so the comparison below covers the old content as
  // well as the appended record.
  ASSERT_TRUE(GRD_ShaderCache::WriteRecord(manager->GetCacheBuffer(), 0, &record));
  manager->Flush();
  expected.Code(record.key, crc, vertex);
  EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());

  // The next start loads both records with their device shaders.
  Start();
  ASSERT_NE(VertexObject(VertexKey(MakeKey(0, 0, 8, 0))), nullptr);
  EXPECT_TRUE(VertexObject(VertexKey(MakeKey(0, 0, 8, 0)))->HasDeviceShader());
}

TEST_F(GRDShaderManager, RecordsThatDoNotFitTheBufferReachTheFileWhole) {
  GRD_ShaderManager* manager = Start();
  // Leaves room for one record with the vertex code. Record 1 has vertex.size() + 64 bytes of
  // code, 24 more than the whole buffer, so it cannot fit even when the buffer is empty. Record 0
  // is still buffered at that point and has to reach the file before it.
  ASSERT_TRUE(manager->SetBufferCapacity(u32(vertex.size()) + 40));
  const u32 crc = SourceCrc(0);
  ByteWriter expected;
  for (u32 i = 0; i < 3; ++i) {
    GRD_ShaderRecord record = {};
    record.key = VertexKey(MakeKey(0, 0, i, 0));
    record.sourceCrc = crc;
    const Bytes& code = i == 1 ? pixel2 : vertex;  // record 1 alone overflows the buffer
    Bytes big = code;
    if (i == 1) big.resize(vertex.size() + 64, 0);
    record.length = s32(big.size());
    // `big` ends with this pass of the loop, so WriteRecord must be done with the code bytes when
    // it returns.
    record.code = big.data();
    ASSERT_TRUE(GRD_ShaderCache::WriteRecord(manager->GetCacheBuffer(), 0, &record));
    expected.Code(record.key, crc, big);
  }
  manager->Flush();
  EXPECT_EQ(ReadFile(CacheFile()), expected.CacheFile());

  // Keys too: one that does not fit sends the buffer to the key-list file first.
  ASSERT_TRUE(manager->SetBufferCapacity(64));
  std::vector<GRD_ShaderKey> keys;
  for (u32 i = 0; i < 40; ++i) {
    keys.push_back(VertexKey(MakeKey(0, 0, i, 0)));
    ASSERT_TRUE(manager->AppendKey(keys.back()));
  }
  EXPECT_FALSE(KeyListKeys().empty()) << "spilled before the flush";
  manager->Flush();
  EXPECT_EQ(KeyListKeys(), keys);
}

// ---- define files ----

TEST(GRDDefineText, NamesAndMasks) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, u64>> entries;
  } cases[] = {
      {"USE_SKIN 0x0000000000080000", {{"USE_SKIN", 1ull << 19}}},
      {"A 0x1A\nB 0x2", {{"A", 1}, {"B", 2}}},  // the letter ends the number, and only it
      {"#define X(0x10)", {{"define", 0x10}}},  // the first letter starts a name
      {"NOHEX 12\n", {}},
      {"LAST", {}},
      {"HIGH 0x9999999999999999", {{"HIGH", 0x0009999999999999ull}}},  // 20 bits of the high word
      {"LETTERS 0xFF", {{"LETTERS", 0}}},
      {"P, 0x5; Q{0x6}", {{"P", 5}, {"Q", 6}}},
      {"NEXT\nOWN 0x3", {{"NEXT", 3}}},  // no number of its own: it takes the next one
  };
  for (const auto& c : cases) {
    GRD_GlobalDefineTable table = {};
    GRD_ParseDefineText(c.text, &table);
    ASSERT_EQ(table.count, c.entries.size()) << c.text;
    for (u32 i = 0; i < table.count; ++i) {
      EXPECT_EQ(table.entries[i].name, c.entries[i].first) << c.text;
      EXPECT_EQ(table.entries[i].mask.Get(), c.entries[i].second) << c.text;
    }
    GRD_FreeGlobalDefineTable(&table);
  }
  GRD_GlobalDefineTable table = {};
  const std::string longName(80, 'N');
  GRD_ParseDefineText((longName + " 0x1").c_str(), &table);
  ASSERT_EQ(table.count, 1u);
  // Names are cut to 63 characters. The 17 characters cut off must not start a second name, hence
  // the count of 1.
  EXPECT_EQ(std::string(table.entries[0].name), longName.substr(0, 63));
  GRD_FreeGlobalDefineTable(&table);
}

TEST_F(GRDShaderManager, DefineFilesFillTheGlobalTablesAndTheirStamps) {
  // The files must exist before Start, which loads them. Later changes on disk take effect only
  // through LoadDefineFiles.
  WriteText(shaders / "VS_defines.txt", "// vertex\nUSE_COMPRESSED_POS 0x0000000000100000\nSKINNED 0x1\n");
  WriteText(shaders / "PS_defines.txt", "/* pixel */ USE_MRT0 0x0000000100000000\n");
  GRD_ShaderManager* manager = Start();
  const GRD_GlobalDefineTable& vs = GRD_GetVertexGlobalDefines();
  const GRD_GlobalDefineTable& ps = GRD_GetPixelGlobalDefines();
  ASSERT_EQ(vs.count, 2u);
  EXPECT_STREQ(vs.entries[1].name, "SKINNED");
  ASSERT_EQ(ps.count, 1u);
  // GRD_DefineMask takes the low word first: 0x0000000100000000 is bit 32, so low 0 and high 1.
  EXPECT_EQ(ps.entries[0].mask, GRD_DefineMask(0, 1));
  EXPECT_EQ(GRD_GetCompressedPositionMask(), GRD_DefineMask(1u << 20, 0));
  const u32 vsStamp = GRD_GetVertexDefineStamp(), psStamp = GRD_GetPixelDefineStamp();
  // The stamp is the CRC of the text without its comments. The line break that ends a // comment
  // stays, so the stripped text begins with one.
  const char* const stripped = "\nUSE_COMPRESSED_POS 0x0000000000100000\nSKINNED 0x1\n";
  EXPECT_EQ(vsStamp, CRC32::Bytes(stripped, u32(std::strlen(stripped))));
  EXPECT_NE(psStamp, 0u);

  // Other comments, same text: same stamp. Other text: another stamp.
  WriteText(shaders / "VS_defines.txt", "// changed\nUSE_COMPRESSED_POS 0x0000000000100000\nSKINNED 0x1\n/* x */");
  manager->LoadDefineFiles();
  EXPECT_EQ(GRD_GetVertexDefineStamp(), vsStamp);
  WriteText(shaders / "VS_defines.txt", "SKINNED 0x2\n");
  manager->LoadDefineFiles();
  EXPECT_NE(GRD_GetVertexDefineStamp(), vsStamp);

  // A missing file: empty table, stamp as it was.
  fs::remove(shaders / "PS_defines.txt");
  manager->LoadDefineFiles();
  EXPECT_EQ(GRD_GetPixelGlobalDefines().count, 0u);
  // The stamp therefore stands for the last text that was read, and cannot be used to tell whether
  // the table has entries.
  EXPECT_EQ(GRD_GetPixelDefineStamp(), psStamp);
  // The define tables are global and not part of the fixture, so they are emptied here to keep
  // these entries out of later tests.
  GRD_FreeGlobalDefines();
}

}  // namespace
