// The plain-pack file systems on data folders of ".lin.bf" packs written by the pack tool's writer.
#include "engine/filesys/implementationlinfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/filesys/bufferedfile.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "engine/filesys/entryfiles.h"
#include "engine/filesys/implementationlinfsda.h"
#include "engine/filesys/scheduledfile.h"
#include "tools/pack/packwriter.h"

namespace {

// The name is "k" and the key in decimal, so 0x10 gives "k16". A deleted entry still gets a key
// and data, so a reader can only tell it from a used one by its flag.
pack::PackFile Entry(u32 key, const std::string& text, bool deleted = false) {
  pack::PackFile f;
  f.name = "k" + std::to_string(key);
  f.key = key;
  f.data.assign(text.begin(), text.end());
  f.deleted = deleted;
  return f;
}

// A data folder of plain packs; sub names the folder inside the temporary one ("T:/data" gives the
// packs a drive).
class PlainFolder {
 public:
  // m_Path is built from m_Dir, which works because m_Dir is declared first and so initialised
  // first. The data.inf written here holds a name, a hexadecimal key and one mode keyword, which
  // the configuration test reads back.
  explicit PlainFolder(const std::string& sub = "data") : m_Path(m_Dir.File(sub)) {
    std::filesystem::create_directories(m_Path);
    Text("data.inf", "Plain\n1A\nCompressed\n");
  }
  // Two entries per page make a three-entry pack such as Gen_Common need a second page, so reading
  // it also exercises the link between pages. A write error is only an EXPECT failure, and the
  // test carries on after it.
  void Pack(const std::string& name, const std::vector<pack::PackFile>& files, u32 configKey = 0) {
    pack::PackOptions options;
    options.configKey = configKey;
    options.entriesPerPage = 2;
    std::string error;
    EXPECT_TRUE(pack::WriteBigFile(File(name), files, options, &error)) << error;
  }
  // Each pack has its own configuration key, which lets a test tell whose table supplied the
  // current one. The free entry sits between two used ones, so skipping it must not end the walk
  // early.
  void Common() {
    Pack("Gen_Common.lin.bf", {Entry(0x10, "gen"), Entry(0x11, "free", true), Entry(0x12, "more")}, 0xA);
    Pack("Video_Common.lin.bf", {Entry(0x20, "video")}, 0xB);
    Pack("SndStream_Common.lin.bf", {Entry(0x30, "sound")}, 0xC);
  }
  void Text(const std::string& name, const std::string& text) {
    fixtures::WriteBytes(File(name), std::vector<u8>(text.begin(), text.end()));
  }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  const std::string& Path() const { return m_Path; }

 private:
  fixtures::TempDir m_Dir;
  std::string m_Path;
};

// A failed open gives "" only if the stream pointer stayed null; otherwise the marker text makes
// the comparison fail. With keep set, the stream goes to the caller, who must delete it.
std::string ReadAll(big::Interface& files, u32 key, u32 flags, DataStream** keep = nullptr) {
  DataStream* stream = nullptr;
  if (!files.OpenFile(key, &stream, flags)) return stream ? "<stream set>" : "";
  std::string text(stream->GetSize(), '\0');
  // Cutting the text to the count that was read turns a short read into a visibly shorter string
  // instead of one padded with zeros.
  text.resize(stream->Read(text.data(), static_cast<u32>(text.size())));
  if (keep) {
    *keep = stream;
  } else {
    delete stream;
  }
  return text;
}

// ---- The file table ----

struct MemoryPack {
  std::vector<u8> bytes;
  static bool Read(void* context, u64 position, void* destination, u32 size) {
    const auto* pack = static_cast<const MemoryPack*>(context);
    // The position is tested first so that the subtraction cannot wrap. Adding position and size
    // instead could overflow for a position near the top of 64 bits and accept a read outside the
    // bytes.
    if (position > pack->bytes.size() || pack->bytes.size() - position < size) return false;
    std::memcpy(destination, pack->bytes.data() + position, size);
    return true;
  }
};

TEST(PlainFileTable, ReadsUsedEntriesAndRefusesTablesThatDoNotFit) {
  fixtures::TempDir dir;
  std::vector<pack::PackFile> files;
  // Sizes run from 10 to 14 bytes for keys 0x100 to 0x104, and 0x102 is marked free. Different
  // sizes show whether a lookup returned the right entry.
  for (u32 i = 0; i < 5; ++i) files.push_back(Entry(0x100 + i, std::string(10 + i, 'x'), i == 2));
  pack::PackOptions options;
  options.entriesPerPage = 2;
  options.configKey = 0xC0;
  std::string error;
  ASSERT_TRUE(pack::WriteBigFile(dir.File("p.bf"), files, options, &error)) << error;
  const std::vector<u8> good = fixtures::ReadBytes(dir.File("p.bf"));
  const u64 firstPage = static_cast<u64>(*reinterpret_cast<const u32*>(&good[24]));
  // Each case overwrites 32 bits at one offset. A page starts with 12 bytes whose link is at
  // offset 8, so the first entry begins at firstPage + 12 and its size field at firstPage + 12 +
  // 116.
  struct Case {
    const char* what;
    size_t offset;
    u32 value;
    bool accepted;
  } cases[] = {
      {"as written", 0, 0x00454241u, true},
      {"another magic", 0, 0x00454242u, false},
      {"more files than the file can hold", 44, 0x7FFFFFFFu, false},
      {"more pages than the file can hold", 12, 0x7FFFFFFFu, false},
      {"a page linking past the file's end", firstPage + 8, 0x7FFFFFF0u, false},
      // The first entry's size (offset 116 of the 200-byte entry) beyond the file's end.
      {"an entry beyond the file", firstPage + 12 + 116, 0x7FFFFFFFu, false},
  };
  for (const Case& c : cases) {
    // Every case patches its own copy of the good bytes, so a refusal is due to that one changed
    // value.
    MemoryPack pack{good};
    fixtures::Poke(pack.bytes, c.offset, c.value);
    big::PlainKeyTable table;
    u32 configKey = 0;
    bool header = false;
    const bool ok = big::ReadPlainFileTable({&MemoryPack::Read, &pack}, pack.bytes.size(), 7, table, true,
                                            &configKey, &header);
    EXPECT_EQ(ok, c.accepted) << c.what;
    if (!ok) {
      // A refused table must end up empty and small, even when the bad value is only met after the
      // header was accepted. No half-read entries may stay findable.
      EXPECT_EQ(table.Count(), 0u) << c.what;
      EXPECT_EQ(table.SlotCount(), 4u) << c.what;
      continue;
    }
    EXPECT_TRUE(header);
    EXPECT_EQ(configKey, 0xC0u);
    EXPECT_EQ(table.SlotCount(), 64u) << "2^(2 + 4) slots for 5 files";
    EXPECT_EQ(table.Count(), 4u) << "the free entry is skipped";
    // A negative index means the key is absent. Key 0x102 is the free entry.
    EXPECT_LT(table.FindIndex(0x102), 0);
    const s32 slot = table.FindIndex(0x104);
    ASSERT_GE(slot, 0);
    const big::PlainEntry e = big::DecodePlainEntry(table.At(static_cast<u32>(slot)));
    // Key 0x104 was made with i = 4, so its size is 10 + 4 = 14. The pack number 7 is the one
    // passed to the read above, not something stored in the file.
    EXPECT_EQ(e.size, 14u);
    EXPECT_EQ(e.pack, 7u);
    EXPECT_EQ(std::string(pack.bytes.begin() + e.offset, pack.bytes.begin() + e.offset + e.size),
              std::string(14, 'x'));
  }
}

TEST(PlainFileTable, EntriesKeepOffsetsOf36BitsAndTheirPack) {
  // The offset is 0xF89ABCDEF, which needs all 36 bits, and 1023 is the largest value of 10 bits.
  // A field packed one bit too narrow would change one of them on the way back.
  const big::PlainEntry in{123, (0xFull << 32) | 0x89ABCDEF, 1023};
  const OpenHashTableEntry12 packed = big::MakePlainEntry(5, in);
  EXPECT_EQ(packed.words[2] >> 14, 0x3FFFFu) << "no name";
  const big::PlainEntry out = big::DecodePlainEntry(packed);
  EXPECT_EQ(out.size, in.size);
  EXPECT_EQ(out.offset, in.offset);
  EXPECT_EQ(out.pack, in.pack);
}

// ---- big::ImplementationLinFS ----

TEST(ImplementationLinFS, MountSetsAndTheirKeys) {
  PlainFolder folder;
  folder.Common();
  folder.Pack("Wor_00000005_0.lin.bf", {Entry(0x50, "w0")});
  folder.Pack("Wor_00000005_1.lin.bf", {Entry(0x51, "w1")});
  big::ImplementationLinFS files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // Gen, Video, SndStream; Mip0 finds nothing: two empty sets.
  EXPECT_EQ(files.GetMountCount(), 5u);
  EXPECT_EQ(files.GetTopKeyCount(), 0u);
  // A failed mount still leaves records behind: the count goes from 5 to 7, one empty set for the
  // plain name and one for part 0. Whoever undoes a mount by count has to include these.
  EXPECT_FALSE(files.MountPack(9, big::kWor));
  EXPECT_EQ(files.GetMountCount(), 7u);
  EXPECT_TRUE(files.MountPack(5, big::kWor));
  EXPECT_EQ(files.GetMountCount(), 11u) << "the plain name, parts 0 and 1, and part 2 that was missing";
  EXPECT_EQ(ReadAll(files, 0x51, 0), "w1");
  EXPECT_TRUE(files.MountPack(big::NullKey, big::kGen));
  EXPECT_EQ(files.GetMountCount(), 12u) << "a plain pack found: one set";
  EXPECT_EQ(ReadAll(files, 0x10, 0), "gen");
  EXPECT_EQ(ReadAll(files, 0x12, 1), "more");
  EXPECT_EQ(ReadAll(files, 0x11, 0), "") << "entries marked free are skipped";
  // An unknown key gives size 0, the same answer an empty file would give.
  EXPECT_EQ(files.GetFileSize(0x12), 4u);
  EXPECT_EQ(files.GetFileSize(0x99), 0u);
  // Empty sets take a place on the stack too, so it needs twelve calls to clear, and the
  // thirteenth reports that nothing is left.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(files.UnmountTop());
  EXPECT_FALSE(files.UnmountTop());
  EXPECT_EQ(ReadAll(files, 0x10, 0), "");
}

TEST(ImplementationLinFS, OpenFlagsChooseTheStream) {
  PlainFolder folder;
  folder.Common();
  big::ImplementationLinFS files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // Bit 2 asks for buffering, and the remaining bits are the buffer size: 0x1002 gives 0x1000 and
  // 0x403 gives 0x401. When nothing remains, as with 2 alone, the size is 0x8000.
  struct Case {
    u32 flags;
    bool buffered;
    u32 bufferSize;
  } cases[] = {{0, false, 0}, {1, false, 0}, {2, true, 0x8000}, {0x1002, true, 0x1000}, {0x403, true, 0x401}};
  for (const Case& c : cases) {
    DataStream* stream = nullptr;
    EXPECT_EQ(ReadAll(files, 0x20, c.flags, &stream), "video") << c.flags;
    ASSERT_NE(stream, nullptr);
    auto* buffered = dynamic_cast<BufferedFile*>(stream);
    EXPECT_EQ(buffered != nullptr, c.buffered) << c.flags;
    if (buffered) {
      EXPECT_EQ(buffered->BufferSize(), c.bufferSize);
    }
    // Without bit 2, bit 1 decides between the two unbuffered stream types.
    if (c.flags == 0) {
      EXPECT_NE(dynamic_cast<AlignedEntryFile*>(stream), nullptr);
    }
    if (c.flags == 1) {
      EXPECT_NE(dynamic_cast<PackHandleFile*>(stream), nullptr);
    }
    delete stream;
  }
}

TEST(ImplementationLinFS, TheConfigurationKeyComesFromTheLastTableRead) {
  PlainFolder folder;
  folder.Common();
  folder.Pack("Wor_00000001.lin.bf", {Entry(0x60, "w")}, 0xD);
  big::ImplementationLinFS files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  u32 key = 0;
  EXPECT_EQ(*files.GetConfigKey(&key), 0xCu) << "SndStream's, read last (Mip0 has no pack)";
  // A later mount replaces the key, here 0xC by 0xD, so the answer depends on when it is asked
  // for.
  EXPECT_TRUE(files.MountPack(1, big::kWor));
  EXPECT_EQ(*files.GetConfigKey(&key), 0xDu);
  // The mode comes from the keyword in data.inf, not from the packs, which are plain here.
  EXPECT_TRUE(files.IsCompressed());
  EXPECT_FALSE(files.IsRunTimeData());
  char text[128];
  files.GetName(text, sizeof(text));
  EXPECT_STREQ(text, "Plain");
}

TEST(ImplementationLinFS, HandlesArePerThreadAndTheLastReleaseClosesThemEverywhere) {
  PlainFolder folder;
  folder.Common();
  big::ImplementationLinFS files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  // Open has made this object the global keeper of pack references.
  ASSERT_EQ(big::ThePackRefs, static_cast<big::PackRefInterface*>(&files));
  const FileHandle mine = files.GetPackHandle(0);
  ASSERT_NE(mine, kInvalidFileHandle);
  EXPECT_EQ(files.GetPackHandle(0), mine);
  FileHandle theirs = kInvalidFileHandle;
  // Joining before the checks makes the other thread's write to theirs visible here.
  std::thread([&] { theirs = files.GetPackHandle(0); }).join();
  EXPECT_NE(theirs, kInvalidFileHandle);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(files.GetPackHandle(999), kInvalidFileHandle);
  // A stream holds its pack: closing every mount keeps the handles until the stream goes.
  DataStream* stream = nullptr;
  // The chain stops at the first key that opens, so exactly one stream is created. Opening a
  // second one into the same pointer would lose the first.
  ASSERT_TRUE(files.OpenFile(0x10, &stream, 1) || files.OpenFile(0x20, &stream, 1) ||
              files.OpenFile(0x30, &stream, 1));
  while (files.UnmountTop()) {
  }
  // Three bytes are available whichever of the three files was opened, since the shortest, "gen",
  // has exactly three.
  char out[3];
  EXPECT_EQ(stream->Read(out, 3), 3u);
  delete stream;
  for (u32 pack = 0; pack < 3; ++pack) EXPECT_EQ(files.GetPackRefCount(pack), 0);
}

// ---- big::ImplementationLinFSDA ----

TEST(ImplementationLinFSDA, OpenMountsGenAndOptionallyMip0AndReadsThroughTheDriveScheduler) {
  PlainFolder folder("T:/data");
  folder.Pack("Gen_Common.lin.bf", {Entry(0x10, "gen"), Entry(0x11, std::string(70000, 'g'))}, 0xA);
  big::ImplementationLinFSDA files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  EXPECT_EQ(files.GetMountCount(), 2u) << "Gen and an empty Mip0 record";
  EXPECT_EQ(files.Drives().Count(), 1u);
  u32 key = 0;
  EXPECT_EQ(*files.GetConfigKey(&key), 0xAu);
  DiskAccess::GenericScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  ASSERT_TRUE(files.Locate(0x10, &scheduler, &position));
  // The root is converted in place to backslashes before it is used to look up the scheduler of
  // its drive.
  std::string root = folder.Path();
  PathToBackslashes(root.data());
  EXPECT_EQ(scheduler, files.Drives().GetDriveScheduler(root.c_str()));
  // Both outputs still hold the values of the successful call above, so this shows that a miss
  // resets them.
  EXPECT_FALSE(files.Locate(0x99, &scheduler, &position));
  EXPECT_EQ(scheduler, nullptr);
  EXPECT_EQ(position.offset, ~0ull);

  // The scheduler has to be located again because the miss set it to null.
  ASSERT_TRUE(files.Locate(0x11, &scheduler, &position));
  const u32 posted = scheduler->PostCount();
  DataStream* stream = nullptr;
  // At 70000 bytes the file is larger than 64 KiB (65536), so reading it in pieces of that size
  // would post two requests instead of one.
  EXPECT_EQ(ReadAll(files, 0x11, 0, &stream), std::string(70000, 'g'));
  EXPECT_NE(dynamic_cast<PreloadedFile*>(stream), nullptr);
  delete stream;
  EXPECT_EQ(scheduler->PostCount(), posted + 1) << "one request for the whole file";
  EXPECT_EQ(ReadAll(files, 0x10, 1, &stream), "gen");
  EXPECT_NE(dynamic_cast<ScheduledFile*>(stream), nullptr);
  delete stream;
  EXPECT_EQ(ReadAll(files, 0x10, 2, &stream), "gen");
  EXPECT_NE(dynamic_cast<BufferedFile*>(stream), nullptr);
  delete stream;
  EXPECT_EQ(files.GetFileSize(0x11), 70000u);

  PlainFolder withMip("data");
  withMip.Pack("Gen_Common.lin.bf", {Entry(0x10, "gen")});
  withMip.Pack("Mip0_Common.lin.bf", {Entry(0x40, "mip")}, 0xE);
  big::ImplementationLinFSDA other;
  ASSERT_TRUE(other.Open(withMip.Path().c_str(), 0, 0));
  EXPECT_EQ(ReadAll(other, 0x40, 0), "mip");
  EXPECT_EQ(*other.GetConfigKey(&key), 0xEu);
  EXPECT_EQ(other.Drives().Count(), 0u) << "paths without a drive share the default scheduler";
  // Unlike the ImplementationLinFS case above, a missing pack counts as success here and adds one
  // record rather than two.
  EXPECT_TRUE(other.MountPack(77, big::kWor)) << "true even without the pack";
  EXPECT_EQ(other.GetMountCount(), 3u);
  other.Close();
  EXPECT_EQ(ReadAll(other, 0x10, 0), "");
}

// Hands over one preloaded block for key 0x10.
class OnePreload : public NullPreloader {
 public:
  // The block is allocated here but never freed by this class; it passes to whoever takes it. Its
  // five bytes have no terminating zero, so the size must be used.
  void* TakePreloaded(u32 key, u32* size) override {
    if (key != 0x10 || taken) return NullPreloader::TakePreloaded(key, size);
    taken = true;
    void* block = mem::AllocatorAlloc(5, 16);
    std::memcpy(block, "early", 5);
    *size = 5;
    return block;
  }
  bool taken = false;
};

TEST(ImplementationLinFSDA, AWholeFileOpenTakesAPreloadedFileWithoutARequest) {
  PlainFolder folder;
  folder.Pack("Gen_Common.lin.bf", {Entry(0x10, "gen")});
  big::ImplementationLinFSDA files;
  ASSERT_TRUE(files.Open(folder.Path().c_str(), 0, 0));
  DiskAccess::GenericScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  ASSERT_TRUE(files.Locate(0x10, &scheduler, &position));
  OnePreload preloader;
  loa::Interface* previous = loa::GetInterface();
  // The preloader is a local object, so the previous service must be put back before the test
  // ends, or the global pointer would outlive it.
  loa::SetInterface(&preloader);
  const u32 posted = scheduler->PostCount();
  // The text differs from the pack's "gen", which proves where the bytes came from, and the
  // unchanged post count proves that the disk was not asked.
  EXPECT_EQ(ReadAll(files, 0x10, 0), "early");
  EXPECT_EQ(scheduler->PostCount(), posted);
  EXPECT_EQ(ReadAll(files, 0x10, 0), "gen") << "handed over once";
  loa::SetInterface(previous);
}

}  // namespace
