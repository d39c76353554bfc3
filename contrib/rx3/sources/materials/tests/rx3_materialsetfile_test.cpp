/*
 * Checks how stored material sets and multi-materials are read back, by writing their bytes by
 * hand and loading them. SetFileWriter builds the bytes in either order, a probe material with a
 * one-word payload shows whether the reader stood at the right place, and the fixture swaps in its
 * own file interface and resource loader. The set tests read straight from a memory stream, while
 * the multi-material test goes by key through the file interface. The probe's live count must be
 * back at zero when a test ends, so a material leaked by a load that stops early shows up there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_transparency.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"

namespace {

// A kind of these tests: its stored fields are one word.
class SetFileMaterial : public RX3_Material {
 public:
  static constexpr const char* kClassName = "RX3_material_SetFileProbe";
  SetFileMaterial() : RX3_Material(kClassName) { ++s_Live; }
  ~SetFileMaterial() override { --s_Live; }
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  // Reading succeeds when the whole word arrives. Since a wrong start position yields a wrong
  // value, the tests use this word to prove that the fields before it were consumed exactly.
  bool Load(StreamReader& reader, const DataFileHeader&) override { return reader.ReadU32(&value) == 4; }
  static int s_Live;
  u32 value = 0;
};
int SetFileMaterial::s_Live = 0;

RX3_Material* CreateSetFileMaterial() { return new SetFileMaterial(); }

// No shader file, techniques or defines, so the kind needs no effect; the last entry is the
// function that makes its instances.
const RX3_MatKindTable kSetFileKind = {
    {SetFileMaterial::kClassName, "SetFileProbe"}, 0x20000002, nullptr, {}, nullptr, 0, &CreateSetFileMaterial};

// Writes the stored forms, little-endian or byte-swapped.
class SetFileWriter {
 public:
  explicit SetFileWriter(bool swapped = false) : m_Swapped(swapped) {}
  SetFileWriter& U32(u32 v) { return Put(&v, 4); }
  SetFileWriter& U16(u16 v) { return Put(&v, 2); }
  SetFileWriter& F32(f32 v) {
    u32 bits = 0;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  // A 64-byte class name, NUL-padded (cut at 64 bytes, with no NUL then).
  SetFileWriter& ClassName(const char* name) {
    char field[64] = {};
    std::memcpy(field, name, std::min<size_t>(std::strlen(name), sizeof(field)));
    bytes.insert(bytes.end(), field, field + sizeof(field));
    return *this;
  }
  SetFileWriter& Raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // The 32-byte data-file header (always little-endian) in front of the payload.
  std::vector<u8> AsFile() const {
    // The header stays zero but for the payload size at offset 4; the payload starts right after
    // its kSize bytes.
    std::vector<u8> file(DataFileHeader::kSize, 0);
    const u32 size = static_cast<u32>(bytes.size());
    std::memcpy(file.data() + 4, &size, 4);
    file.insert(file.end(), bytes.begin(), bytes.end());
    return file;
  }
  std::vector<u8> bytes;

 private:
  SetFileWriter& Put(const void* v, u32 n) {
    const u8* p = static_cast<const u8*>(v);
    // Walks the value backwards when swapped: 0x1234 is held as 34 12 on a little-endian host and
    // comes out as 12 34.
    for (u32 i = 0; i < n; ++i) bytes.push_back(p[m_Swapped ? n - 1 - i : i]);
    return *this;
  }
  bool m_Swapped;
};

// Serves the files a test lists by key.
class SetFileFiles : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    // An unlisted key gives a null stream and false, which is how the multi-material test gets its
    // missing file.
    const auto it = files.find(key);
    *stream = it == files.end() ? nullptr : new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    return *stream != nullptr;
  }
  // Pairs with the new in OpenFile; the stream is owned by whoever opened it until it comes back
  // here.
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    return true;
  }
  std::map<u32, std::vector<u8>> files;
};

// Records the levels requests.
class SetFileLoader : public NullPreloader {
 public:
  // Nothing is ever delivered: the output slot is set to null, so a test can check which keys were
  // asked for but finds the slots empty.
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requested.push_back(key);
    if (output) *output = 0;
    return 0;
  }
  std::vector<u32> requested;
};

class RX3MaterialSetFile : public ::testing::Test {
 protected:
  // The previous interfaces are remembered before they are replaced, because they are global and
  // later tests in the same process would otherwise reach this fixture's dead members.
  void SetUp() override {
    m_SavedLoader = loa::GetInterface();
    m_SavedFiles = big::GetInterface();
    loa::SetInterface(&loader);
    big::SetInterface(&files);
  }
  void TearDown() override {
    loa::SetInterface(m_SavedLoader);
    big::SetInterface(m_SavedFiles);
    // The test body's locals are already destroyed here, so a probe still counted was not freed by
    // its set or multi-material.
    EXPECT_EQ(SetFileMaterial::s_Live, 0);
  }
  // The cast is unchecked: use it for slots that are known to hold the probe kind.
  static SetFileMaterial* At(const RX3_MaterialSet* set, u32 i) { return static_cast<SetFileMaterial*>(set->GetMaterial(i)); }

  // Lists the probe kind for the life of the fixture, which is what lets a stored class name find
  // it.
  RX3_MatKindRegistrar registrar{kSetFileKind};
  SetFileLoader loader;
  SetFileFiles files;

 private:
  loa::Interface* m_SavedLoader = nullptr;
  big::Interface* m_SavedFiles = nullptr;
};

// One material record of a set file of that version.
void WriteSetFileMaterial(SetFileWriter& w, u32 version, const char* kind, u32 options, u32 custom,
                          const std::string& name, u32 levelsKey, u32 tag, u32 value) {
  // The record grows with the version. With the name "lid", version 4 takes 64 + 4 + 4 + 4 + 3 + 4
  // = 83 bytes, and version 6 takes 91 with the levels key and the tag.
  w.ClassName(kind).U32(options);
  if (version >= 4) w.U32(custom).U32(static_cast<u32>(name.size())).Raw(name);
  if (version >= 5) w.U32(levelsKey);
  if (version >= 6) w.U32(tag);
  w.U32(value);
}

// A set file's header fields of that version, up to the material count.
void WriteSetFileHead(SetFileWriter& w, u32 version, u16 count) {
  w.U32(version).U16(0x1234);
  // Versions 1 and 2 carry one more word between the flags and the opacity; a reader that did not
  // step over it would take it for the opacity and shift all that follows.
  if (version < 3) w.U32(0xEEEEEEEE);
  w.F32(0.5f).U32(0x6);
  if (version >= 2) w.U32(0xA1).U32(0x5D);
  w.U16(count);
}

// Runs twelve loads, six versions in two byte orders, and expects fields that a version does not
// store to keep their defaults.
TEST_F(RX3MaterialSetFile, EveryVersionReadsItsFieldsInEitherByteOrder) {
  for (u32 version = 1; version <= 6; ++version) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (swapped ? " swapped" : ""));
      SetFileWriter w(swapped);
      WriteSetFileHead(w, version, 2);
      WriteSetFileMaterial(w, version, SetFileMaterial::kClassName, 0x10, 0xC0, "lid", 0x4455, 0x99, 100);
      // Differs from the first record on purpose: the class name is in another case, option 1
      // hides the material, the name is empty and the levels key is null.
      WriteSetFileMaterial(w, version, "rx3_MATERIAL_setfileprobe", 1, 0xC1, "", 0, 0x98, 101);
      // Lets the Tell check below catch a set that reads past its last material: the position has
      // to stop four bytes short of the end.
      w.U32(0xDEADBEEF);  // after the set
      MemoryStream stream(w.bytes.data(), static_cast<u32>(w.bytes.size()));
      StreamReader reader(&stream, swapped);
      DataFileHeader header;
      // The loader is shared by all twelve rounds, so requests of the round before must go.
      loader.requested.clear();
      RX3_MaterialSet set;
      ASSERT_TRUE(set.Load(reader, header));
      EXPECT_EQ(stream.Tell(), w.bytes.size() - 4);
      EXPECT_EQ(set.m_Flags, 0x1234u);
      EXPECT_EQ(set.m_Opacity, 0.5f);
      EXPECT_EQ(set.m_AddedBits, 0x6u);
      EXPECT_EQ(set.m_WordA, version >= 2 ? 0xA1u : 0u);
      EXPECT_EQ(set.m_SoundTypeId, version >= 2 ? 0x5Du : 0u);
      ASSERT_EQ(set.GetMaterialCount(), 2u);
      EXPECT_EQ(At(&set, 0)->value, 100u);
      EXPECT_EQ(At(&set, 1)->value, 101u);
      EXPECT_EQ(At(&set, 0)->GetOwner(), &set);
      EXPECT_EQ(At(&set, 0)->m_Options, 0x10u);
      EXPECT_TRUE(At(&set, 1)->IsHidden());
      EXPECT_EQ(At(&set, 0)->m_CustomBits, version >= 4 ? 0xC0u : 0u);
      EXPECT_EQ(std::string(At(&set, 0)->GetName() ? At(&set, 0)->GetName() : "-"), version >= 4 ? "lid" : "-");
      EXPECT_EQ(At(&set, 1)->GetName(), nullptr);
      // One request at most, since the second material's key is 0 and a null key is not asked for.
      EXPECT_EQ(loader.requested, version >= 5 ? std::vector<u32>{0x4455} : std::vector<u32>{});
      EXPECT_EQ(At(&set, 0)->m_PacketTag, version >= 6 ? 0x99u : RX3_Material::kNoTag);
    }
  }
}

TEST_F(RX3MaterialSetFile, AMaterialThatCannotBeMadeOrReadCutsTheSet) {
  const std::string shortName = "ab";
  struct Case {
    const char* kind;
    u32 nameLength;  // stored length of the second material's name
  };
  const std::string unterminated(64, 'R');
  // Three ways to fail on the second material: a kind nobody registered, a 64-character class name
  // without a NUL, and a name length far beyond the bytes left in the stream.
  for (const Case& c : {Case{"RX3_material_Nope", 2}, Case{unterminated.c_str(), 2},
                        Case{SetFileMaterial::kClassName, 0x7FFFFFFF}}) {
    SCOPED_TRACE(c.kind);
    SetFileWriter w;
    WriteSetFileHead(w, 4, 3);
    WriteSetFileMaterial(w, 4, SetFileMaterial::kClassName, 0, 0, "", 0, 0, 7);
    w.ClassName(c.kind).U32(0).U32(0).U32(c.nameLength).Raw(shortName).U32(8);
    WriteSetFileMaterial(w, 4, SetFileMaterial::kClassName, 0, 0, "", 0, 0, 9);
    MemoryStream stream(w.bytes.data(), static_cast<u32>(w.bytes.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    // Gives the header two references, so that the count of 0 checked further down shows that the
    // load cleared them.
    header.Refs().Reserve(2);
    ASSERT_TRUE(header.Refs().Resize(2, DataFileHeader::kNewRefState));
    // Static because the sink is a plain function pointer: its lambda cannot capture a local.
    static std::vector<std::string> s_Reports;
    s_Reports.clear();
    auto sink = +[](u32, const char* text) {
      if (std::string(text).find("[RX3]Material set") != std::string::npos) s_Reports.push_back(text);
    };
    ASSERT_TRUE(Keel::AddDebugSinkFunction(sink));
    RX3_MaterialSet set;
    set.Load(reader, header);
    // Taken out before the first check after the load, since a failing ASSERT leaves the test and
    // would leave the sink installed.
    Keel::RemoveDebugSinkFunction(sink);
    // The third record is well formed but is not read: once a record fails, the start of the next
    // one is not known.
    ASSERT_EQ(set.GetMaterialCount(), 1u);
    EXPECT_EQ(At(&set, 0)->value, 7u);
    // The cut is reported with the material it stopped at.
    EXPECT_EQ(s_Reports, (std::vector<std::string>{"[RX3]Material set: material 2 of 3 cannot be made or read; the set "
                                                    "keeps the 1 before it\n"}));
    EXPECT_EQ(header.Refs().Count(), 0u);
    // Just the kept material is alive; anything made for the failing record is already gone.
    EXPECT_EQ(SetFileMaterial::s_Live, 1);
  }
}

// The old transparent name, in any case, reads as a pixel-lit transparency material (whose
// version 6 stores nothing more); the set reads on after it.
TEST_F(RX3MaterialSetFile, TheOldTransparentNameLoadsAPixelLitMaterial) {
  RX3_LinkAnchor();
  SetFileWriter w;
  WriteSetFileHead(w, 4, 2);
  // The last argument, 6, lands where the kind's payload starts and serves as the material's own
  // version word.
  WriteSetFileMaterial(w, 4, "rx3_material_BASICtransparent", 0, 0, "glass", 0, 0, 6);
  WriteSetFileMaterial(w, 4, SetFileMaterial::kClassName, 0, 0, "", 0, 0, 9);
  MemoryStream stream(w.bytes.data(), static_cast<u32>(w.bytes.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  RX3_MaterialSet set;
  ASSERT_TRUE(set.Load(reader, header));
  ASSERT_EQ(set.GetMaterialCount(), 2u);
  EXPECT_STREQ(set.GetMaterial(0)->GetClassName(), "RX3_material_PixelLitTransparency");
  EXPECT_STREQ(set.GetMaterial(0)->GetName(), "glass");
  EXPECT_EQ(set.GetMaterial(0)->GetInstanceSize(), sizeof(RX3_material_PixelLitTransparency));
  // The 9 comes out right only if the first material consumed exactly its own bytes.
  EXPECT_EQ(At(&set, 1)->value, 9u);
}

// A stored kind name without the class prefix picks the kind as its full name does.
TEST_F(RX3MaterialSetFile, AKindNamedWithoutItsPrefixLoads) {
  RX3_LinkAnchor();
  SetFileWriter w;
  WriteSetFileHead(w, 4, 2);
  WriteSetFileMaterial(w, 4, "pixelLITtransparency", 0, 0, "glass", 0, 0, 6);
  // Part of a kind's name is not enough to match. The set is cut here, yet Load still answers
  // true, so callers have to look at the material count.
  WriteSetFileMaterial(w, 4, "Basic", 0, 0, "", 0, 0, 9);  // no kind is called that
  MemoryStream stream(w.bytes.data(), static_cast<u32>(w.bytes.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  RX3_MaterialSet set;
  ASSERT_TRUE(set.Load(reader, header));
  ASSERT_EQ(set.GetMaterialCount(), 1u);
  EXPECT_STREQ(set.GetMaterial(0)->GetClassName(), "RX3_material_PixelLitTransparency");
}

TEST_F(RX3MaterialSetFile, MultiMaterialFilesReadSetsInlineOrByKey) {
  // Version 3: the sets inline, class names without the old alias, 64 bytes after each.
  SetFileWriter inlined;
  // Four 16-bit fields: flags, a word that is not checked here, the version and the set count. Bit
  // 0 of the flags is not kept: 0x3 loads as 0x2, and 0x1 further down as 0.
  inlined.U16(0x3).U16(0xFFFF).U16(3).U16(3);
  // Shorter than what WriteSetFileHead writes for version 3: the two words after the added bits
  // are absent, and the materials below have no options word between class name and payload.
  inlined.U32(3).U16(0x60).F32(1.0f).U32(2).U16(2);
  inlined.ClassName(SetFileMaterial::kClassName).U32(11).ClassName(SetFileMaterial::kClassName).U32(12);
  inlined.Raw(std::string(64, '\x7F'));
  // Starts after the 64 filler bytes; the 0.25 checked below shows that they were skipped. No
  // bytes are written for the third set, although the header counts three.
  inlined.U32(3).U16(0x61).F32(0.25f).U32(0).U16(2);
  inlined.ClassName(SetFileMaterial::kClassName).U32(21).ClassName("RX3_material_BasicTransparent").U32(22);
  inlined.Raw(std::string(64, '\x7F'));
  files.files[0x10] = inlined.AsFile();

  RX3_MultiMaterial* multi = LoadMultiMaterialReference(0x10);
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->m_Flags, 0x2u);
  ASSERT_EQ(multi->GetCount(), 3u);
  ASSERT_EQ(multi->GetSet(0)->GetMaterialCount(), 2u);
  EXPECT_EQ(At(multi->GetSet(0), 1)->value, 12u);
  EXPECT_EQ(multi->GetSet(1)->m_Opacity, 0.25f);
  ASSERT_EQ(multi->GetSet(1)->GetMaterialCount(), 1u);  // cut at the unknown name
  EXPECT_EQ(At(multi->GetSet(1), 0)->value, 21u);
  ASSERT_NE(multi->GetSet(2), nullptr);  // made empty, not read after the cut
  EXPECT_EQ(multi->GetSet(2)->GetMaterialCount(), 0u);
  // Releasing has to free the inline sets with their materials, or the live count checked in
  // TearDown stays above zero.
  RX3_MultiMaterial::Release(multi);

  // Later versions: set keys, each asked of the resource loader for its slot; the null key
  // leaves the slot empty.
  SetFileWriter byKey;
  byKey.U16(0x1).U16(0xFFFF).U16(4).U16(3).U32(0x20).U32(0).U32(0x21);
  files.files[0x11] = byKey.AsFile();
  loader.requested.clear();
  multi = LoadMultiMaterialReference(0x11);
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->m_Flags, 0u);
  ASSERT_EQ(multi->GetCount(), 3u);
  EXPECT_EQ(loader.requested, (std::vector<u32>{0x20, 0x21}));
  // Slots 0 and 2 are null because the test loader delivers nothing, slot 1 because its key is
  // null.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(multi->GetSet(i), nullptr);
  RX3_MultiMaterial::Release(multi);
  EXPECT_EQ(LoadMultiMaterialReference(0x12), nullptr);
}

}  // namespace
