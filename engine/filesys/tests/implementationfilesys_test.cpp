/*
 * Checks the three file-system services and the parts beneath them on real folders and packs. A
 * test writes a configuration whose rules map a folder or a pack to a virtual path, opens a
 * service with it and asks for files by key. The registry tests work directly on the open-file
 * registry of one such service, through which mapped files and the registry's disk scheduler read.
 * The last tests replace the preloader and look at the scheduler's own counters.
 */
#include "engine/filesys/implementationfilesys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/filesys/devices/multifilesys.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "engine/filesys/implementationfilesysda.h"
#include "engine/filesys/implementationfilesysopt.h"
#include "engine/filesys/mappedfiles.h"
#include "engine/filesys/registrydiskscheduler.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kBigKey = 0x10;    // 200,000 bytes in the folder
constexpr u32 kSmallKey = 0x11;  // 5 bytes in the folder
constexpr u32 kPackedKey = 0x21;  // "pq" in pak.bf
constexpr u32 kSecondKey = 0x22;  // "zyx" in pak2.bf
constexpr u32 kBigSize = 200000;

// A temporary folder with snd/ (two files), pak.bf and pak2.bf (one file each, configuration keys 0x77
// and 0x55).
class Data {
 public:
  Data() {
    fs::create_directories(m_Dir.File("snd"));
    m_Big = fixtures::Pattern(kBigSize, 5);
    // The hex digits after ^ are the file's key, so this one is found as 0x10. They are left out
    // of the name that GetFileInfoText reports.
    fixtures::WriteBytes(m_Dir.File("snd/big^00000010.dat"), m_Big);
    fixtures::WriteBytes(m_Dir.File("snd/small^00000011.txt"), {'h', 'e', 'l', 'l', 'o'});
    std::vector<pack::PackFile> files(1);
    files[0].name = "p.dat";
    files[0].key = kPackedKey;
    files[0].data = {'p', 'q'};
    pack::PackOptions options;
    options.configKey = 0x77;
    std::string error;
    // A constructor cannot use ASSERT, which returns from the function, so a failed write is only
    // recorded here.
    EXPECT_TRUE(pack::WriteBigFile(m_Dir.File("pak.bf"), files, options, &error)) << error;
    // The second pack reuses the file list and the options; just the key, the data and the
    // configuration key change.
    files[0].key = kSecondKey;
    files[0].data = {'z', 'y', 'x'};
    options.configKey = 0x55;
    EXPECT_TRUE(pack::WriteBigFile(m_Dir.File("pak2.bf"), files, options, &error)) << error;
  }
  // Writes the configuration as name and answers its path.
  std::string Config(const std::string& name, const std::string& text) const {
    const std::string path = m_Dir.File(name);
    fixtures::WriteBytes(path, std::vector<u8>(text.begin(), text.end()));
    return path;
  }
  std::string Folder() const { return m_Dir.File(""); }
  const std::vector<u8>& Big() const { return m_Big; }

 private:
  fixtures::TempDir m_Dir;
  std::vector<u8> m_Big;
};

// The left side of a rule is the virtual path and the right side the folder or pack behind it.
// Neither rule mounts on "/", which matters for the configuration key.
const char* kMapping = "//snd/ //snd <*>\n//pak/ //pak.bf <*>\n";

// Calls one of the getters that fill a buffer, named by member pointer, and answers its text. The
// buffer starts uninitialised, so the getter has to end the text itself.
std::string Text(void (big::Interface::*get)(char*, u32), big::Interface& service) {
  char text[300];
  (service.*get)(text, sizeof(text));
  return text;
}

TEST(ImplementationFileSys, OpensAndNamesTheConfiguration) {
  Data data;
  big::ImplementationFileSys service;
  const std::string path = data.Config("maps.cfg", kMapping);
  ASSERT_TRUE(service.Open(path.c_str(), 0, 0));
  EXPECT_EQ(Text(&big::Interface::GetName, service), "maps");
  EXPECT_EQ(Text(&big::Interface::GetRootPath, service), data.Folder());
  EXPECT_EQ(Text(&big::Interface::GetDescription, service), path);
  EXPECT_TRUE(service.IsPathMapped());
  EXPECT_FALSE(service.IsLinear());
  EXPECT_TRUE(service.MountPack(1, big::kGen));
  EXPECT_TRUE(service.UnmountTop());
  EXPECT_EQ(service.GetInterfaceVersion(), 3u);
  u32 key = 0;
  EXPECT_EQ(*service.GetConfigKey(&key), 0u);  // the first mount on "/" holds none here
  EXPECT_EQ(service.GetFileSize(kBigKey), kBigSize);
  EXPECT_EQ(service.GetFileSize(0x999), 0u);

  char text[64];
  service.GetFileInfoText(0x999, text, sizeof(text));
  EXPECT_STREQ(text, "0x00000999 not found");
  service.GetFileInfoText(kSmallKey, text, sizeof(text));
  EXPECT_STREQ(text, "small.txt");

  // The open service is opened again without a Close, and DriveName takes precedence over the name
  // "disc" that the file name would give.
  ASSERT_TRUE(service.Open(data.Config("disc.cfg", "set DriveName = Disc1\n//snd/ //snd <*>\n").c_str(), 0, 0));
  EXPECT_EQ(Text(&big::Interface::GetName, service), "Disc1");

  // A set line without "=" makes the whole open fail.
  EXPECT_FALSE(service.Open(data.Config("bad.cfg", "set A b\n").c_str(), 0, 0));
}

TEST(ImplementationFileSys, ConfigurationKeyOfTheRootMount) {
  Data data;
  big::ImplementationFileSys service;
  // The pack on "/" comes second here and its key is still the one answered, so the mount point
  // decides and not the order of the rules.
  ASSERT_TRUE(service.Open(data.Config("maps.cfg", "//snd/ //snd <*>\n// //pak.bf <*>\n").c_str(), 0, 0));
  u32 key = 0;
  EXPECT_EQ(*service.GetConfigKey(&key), 0x77u);
}

TEST(SplitPath, LaterSeparatorWins) {
  // The cut is at the last separator of either kind, which stays with the folder. Only the last
  // extension goes, so c.x.cfg gives c.x, and the dot in dir.v is not taken for one.
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  } cases[] = {{"a/b\\c.cfg", "c", "a/b\\"}, {"a\\b/c.x.cfg", "c.x", "a\\b/"}, {"plain.cfg", "plain", ""},
               {"dir.v/noext", "noext", "dir.v/"}};
  for (const Case& c : cases) {
    std::string name, folder;
    big::PathMappedBase::SplitPath(c.path, &name, &folder);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
}

TEST(ImplementationFileSys, OpenFileReadsThroughTheRegistry) {
  Data data;
  big::ImplementationFileSys service;
  ASSERT_TRUE(service.Open(data.Config("maps.cfg", kMapping).c_str(), 0, 0));
  // The pointer starts as a non-null dummy so that the check below proves that a failed open
  // clears it.
  DataStream* stream = reinterpret_cast<DataStream*>(1);
  EXPECT_FALSE(service.OpenFile(big::NullKey, &stream, 0));
  EXPECT_EQ(stream, nullptr);
  stream = reinterpret_cast<DataStream*>(1);
  EXPECT_FALSE(service.OpenFile(0x999, &stream, 0));
  EXPECT_EQ(stream, nullptr);
  EXPECT_FALSE(service.OpenFile(0x999, &stream, 1));

  // Both flag values have to give the same bytes. Asking for 4 yields the 2 that exist, and the
  // zeroed buffer ends the string.
  for (u32 flags : {0u, 1u}) {
    ASSERT_TRUE(service.OpenFile(kPackedKey, &stream, flags));
    char bytes[4] = {};
    EXPECT_EQ(stream->Read(bytes, 4), 2u);
    EXPECT_STREQ(bytes, "pq");
    EXPECT_TRUE(stream->IsEof());
    EXPECT_TRUE(service.ReleaseFile(stream));
  }
  // The stream's handle is in the registry while it lives.
  ASSERT_TRUE(service.OpenFile(kSmallKey, &stream, 1));
  u32 count = 0, access = 0, share = 0;
  EXPECT_TRUE(service.Registry().GetRecord(kSmallKey, &count, &access, &share));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(stream->Seek(1));
  char bytes[8] = {};
  // A null destination answers 0 here and still moves the position, from 1 to 3.
  EXPECT_EQ(stream->Read(nullptr, 2), 0u);
  EXPECT_EQ(stream->Tell(), 3u);
  EXPECT_EQ(stream->Read(bytes, 8), 2u);
  EXPECT_STREQ(bytes, "lo");
  EXPECT_EQ(stream->GetCaps(), 3u);
  EXPECT_TRUE(service.ReleaseFile(stream));
  // Releasing the stream closes its handle, and the record goes with the last handle of the key.
  EXPECT_FALSE(service.Registry().GetRecord(kSmallKey, &count, &access, &share));
}

TEST(MappedFile, LoadsInSteps) {
  Data data;
  big::ImplementationFileSys service;
  ASSERT_TRUE(service.Open(data.Config("maps.cfg", kMapping).c_str(), 0, 0));
  MappedFile file(kBigKey, &service.Registry(), 3);
  ASSERT_EQ(file.GetCaps(), 3u);
  EXPECT_EQ(file.GetSize(), kBigSize);
  std::vector<u8> bytes(kBigSize);
  EXPECT_EQ(file.Read(bytes.data(), 10), 10u);
  // Loading goes in steps of 65,536 bytes, so ten bytes bring in one whole step.
  EXPECT_EQ(file.LoadedSize(), 65536u);
  ASSERT_TRUE(file.Seek(150000));
  EXPECT_EQ(file.Read(bytes.data(), 10), 10u);
  // Reaching byte 150,010 takes three steps, 3 * 65,536 = 196,608.
  EXPECT_EQ(file.LoadedSize(), 196608u);
  EXPECT_EQ(std::memcmp(bytes.data(), data.Big().data() + 150000, 10), 0);
  ASSERT_TRUE(file.Seek(kBigSize - 5));
  EXPECT_EQ(file.Read(bytes.data(), 100), 5u);  // only what exists
  // A fourth full step would end at 262,144, so it is cut to the file's size.
  EXPECT_EQ(file.LoadedSize(), kBigSize);
  EXPECT_TRUE(file.IsEof());
  // Past the size: the move is allowed, a read there answers 0; never before the start.
  EXPECT_TRUE(file.SkipBy(1000));
  EXPECT_EQ(file.Read(bytes.data(), 10), 0u);
  EXPECT_FALSE(file.SkipBy(-0x7FFFFFFF));
  // The refused skip leaves the file usable: seeking back and reading all of it still gives every
  // byte.
  ASSERT_TRUE(file.Seek(0));
  EXPECT_EQ(file.Read(bytes.data(), kBigSize), kBigSize);
  EXPECT_EQ(bytes, data.Big());

  MappedFile unknown(0x999, &service.Registry(), 3);
  EXPECT_EQ(unknown.GetCaps(), 8u);
  EXPECT_EQ(unknown.Read(bytes.data(), 1), 0u);
  EXPECT_FALSE(unknown.Seek(0));
  EXPECT_FALSE(unknown.SkipBy(1));
  // The key exists, but a third argument of 1 in place of 3 leaves the file unopened; caps are
  // then 0 and not the 8 of an unknown key.
  MappedFile notOpen(kBigKey, &service.Registry(), 1);
  EXPECT_EQ(notOpen.GetCaps(), 0u);
}

// A registry over a mapped folder with one file.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_Service.Open(m_Data.Config("maps.cfg", kMapping).c_str(), 0, 0)); }
  OpenFileRegistry& Registry() { return m_Service.Registry(); }
  // Declared before the service so that it is destroyed after it, and the folder outlives the
  // handles into it.
  Data m_Data;
  big::ImplementationFileSys m_Service;
};

TEST_F(RegistryTest, SharingDecidesFurtherOpens) {
  // Access and share use the same bits, 1 for reading and 2 for writing.
  struct Case {
    u32 firstShare;
    u32 access;
    u32 share;
    bool allowed;
  } cases[] = {
      {1, 1, 1, true},   // readers sharing reads
      {1, 2, 1, false},  // a writer where others may only read
      {3, 2, 1, true},   // the first allows writers
      {3, 1, 2, false},  // the new open refuses the reader already there
      {0, 1, 3, false},  // nothing shared: every open is refused
  };
  for (const Case& c : cases) {
    u32 first = 0, second = 0;
    ASSERT_TRUE(Registry().OpenHandle(kSmallKey, &first, 1, c.firstShare));
    // The check runs both ways: the new access must lie within what the first open shares, and the
    // first open's access within what the new one shares. In the case {3, 1, 2} the first permits
    // the reader, but the new share of 2 lacks the bit for the first one's reading.
    EXPECT_EQ(Registry().OpenHandle(kSmallKey, &second, c.access, c.share), c.allowed)
        << c.firstShare << " " << c.access << " " << c.share;
    if (c.allowed) Registry().CloseHandle(second);
    Registry().CloseHandle(first);
    u32 count, unionAccess, intersection;
    // With all handles closed the record is gone, so no case inherits the sharing of the one
    // before.
    EXPECT_FALSE(Registry().GetRecord(kSmallKey, &count, &unionAccess, &intersection));
  }
  u32 handle = 0;
  EXPECT_FALSE(Registry().OpenHandle(0x999, &handle, 1, 1));
}

TEST_F(RegistryTest, CloseRecomputesTheRecord) {
  u32 a = 0, b = 0, c = 0;
  ASSERT_TRUE(Registry().OpenHandle(kSmallKey, &a, 1, 3));
  ASSERT_TRUE(Registry().OpenHandle(kSmallKey, &b, 2, 3));
  ASSERT_TRUE(Registry().OpenHandle(kSmallKey, &c, 1, 1 | 2));
  EXPECT_NE(a, b);
  u32 count, unionAccess, intersection;
  ASSERT_TRUE(Registry().GetRecord(kSmallKey, &count, &unionAccess, &intersection));
  EXPECT_EQ(count, 3u);
  // The accesses 1, 2 and 1 combine to 3, while the shares, all 3, have 3 in common.
  EXPECT_EQ(unionAccess, 3u);
  EXPECT_EQ(intersection, 3u);
  Registry().CloseHandle(b);
  ASSERT_TRUE(Registry().GetRecord(kSmallKey, &count, &unionAccess, &intersection));
  EXPECT_EQ(count, 2u);
  // With the writer closed, two readers remain and the union falls to 1. It has to be rebuilt from
  // the remaining handles, since a combined mask does not tell how many of them set a bit.
  EXPECT_EQ(unionAccess, 1u);
  Registry().CloseHandle(a);
  Registry().CloseHandle(c);
  EXPECT_FALSE(Registry().GetRecord(kSmallKey, &count, &unionAccess, &intersection));
  Registry().CloseHandle(c);  // twice: nothing happens
}

TEST_F(RegistryTest, ReadAndSeek) {
  u32 handle = 0;
  ASSERT_TRUE(Registry().OpenHandle(kSmallKey, &handle, 1, 1));
  char bytes[8] = {};
  // The last argument is the origin: 0 for the start, 1 for the current position and 2 for the
  // end.
  EXPECT_TRUE(Registry().Seek(handle, 2, 0));
  EXPECT_EQ(Registry().Read(handle, bytes, 8), 3u);
  EXPECT_STREQ(bytes, "llo");
  EXPECT_EQ(Registry().Read(handle, bytes, 8), 0u);
  // One before the end of the 5 bytes is position 4.
  EXPECT_TRUE(Registry().Seek(handle, -1, 2));
  EXPECT_EQ(Registry().GetPosition(handle), 4u);
  // From 4, a move of -10 would land before the start. It fails, and the position becomes 0
  // instead of staying at 4.
  EXPECT_FALSE(Registry().Seek(handle, -10, 1));
  EXPECT_EQ(Registry().GetPosition(handle), 0u);
  EXPECT_FALSE(Registry().Seek(999, 0, 0));
  EXPECT_EQ(Registry().GetPosition(999), 0u);
  EXPECT_EQ(Registry().Read(999, bytes, 1), 0u);
  Registry().CloseHandle(handle);

  u32 writer = 0;  // a handle without read mode reads nothing
  ASSERT_TRUE(Registry().OpenHandle(kSmallKey, &writer, 2, 3));
  EXPECT_EQ(Registry().Read(writer, bytes, 1), 0u);
  Registry().CloseHandle(writer);
}

TEST_F(RegistryTest, LocatorReadsThroughTheRegistryScheduler) {
  DiskAccess::GenericScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  ASSERT_TRUE(m_Service.GetDiskLocator()->Locate(kBigKey, &scheduler, &position));
  ASSERT_NE(scheduler, nullptr);
  EXPECT_EQ(position.file, ~0ull);
  // The key sits in the high word of the offset, so adding a byte offset to this position
  // addresses a place in the file.
  EXPECT_EQ(position.offset, static_cast<u64>(kBigKey) << 32);

  // 100,000 bytes from offset 50,000: four chunks through registry handles.
  std::vector<u8> bytes(100000);
  DiskRequest request;
  // An arbitrary value: Post overwrites the file word with its own sequence number.
  request.file = 12345;
  request.offset = position.offset + 50000;
  request.size = bytes.size();
  request.destination = bytes.data();
  const u32 id = NextDiskRequestId();
  scheduler->Post(request, id);
  ASSERT_TRUE(scheduler->Wait(id));
  EXPECT_EQ(std::memcmp(bytes.data(), m_Data.Big().data() + 50000, bytes.size()), 0);
  u32 count, unionAccess, intersection;
  // Each chunk closes the handle it opened, so no record of the key is left once the request is
  // done.
  EXPECT_FALSE(Registry().GetRecord(kBigKey, &count, &unionAccess, &intersection));

  // A read past the end is short and fails the request; so does an unknown key.
  for (u64 offset : {position.offset + kBigSize - 10, RegistryDiskScheduler::OffsetWord(0x999, 0)}) {
    // The first offset leaves 10 bytes for a request of 100; the second carries a key that no rule
    // maps.
    request.offset = offset;
    request.size = 100;
    const u32 failing = NextDiskRequestId();
    scheduler->Post(request, failing);
    EXPECT_FALSE(scheduler->Wait(failing));
  }
}

TEST(ImplementationFileSys, TheThreeAreInTheClassChain) {
  for (const char* name : {"big::ImplementationFileSys", "big::ImplementationFileSysDA", "big::ImplementationFileSysOpt"}) {
    // Walks the linked list of class records for the name, then has the record's factory build an
    // object. That object must answer the very same record, which ties the name to the right
    // class.
    com::ClassRecord* record = com::ClassRecordHead;
    while (record && std::strcmp(record->className, name) != 0) record = record->next;
    ASSERT_NE(record, nullptr) << name;
    std::unique_ptr<com::Interface> made(record->factory(nullptr));
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(made->GetClassRecord(), record);
    EXPECT_EQ(made->GetInterfaceVersion(), 3u);
  }
}

// The services over big files only: both refuse a folder rule and read both big files.
template <class Service>
class BigFileServices : public ::testing::Test {};
using BigFileServiceTypes = ::testing::Types<big::ImplementationFileSysDA, big::ImplementationFileSysOpt>;
// Runs the tests of the suite once for each of the two services.
TYPED_TEST_SUITE(BigFileServices, BigFileServiceTypes);

TYPED_TEST(BigFileServices, RefuseFoldersAndReadBigFiles) {
  Data data;
  TypeParam service;
  EXPECT_FALSE(service.Open(data.Config("maps.cfg", "//snd/ //snd <*>\n//pak/ //pak.bf <*>\n").c_str(), 0, 0));
  // The general service accepts the same text, so the refusal above is due to the folder rule and
  // not to a mistake in the configuration.
  big::ImplementationFileSys mapped;
  EXPECT_TRUE(mapped.Open(data.Config("maps.cfg", "//snd/ //snd <*>\n//pak/ //pak.bf <*>\n").c_str(), 0, 0));

  // The service that refused the first configuration must still be able to open another.
  ASSERT_TRUE(service.Open(data.Config("two.cfg", "set DriveName = Disc1\n//a/ //pak2.bf <*>\n// //pak.bf <*>\n").c_str(), 0, 0));
  EXPECT_EQ(Text(&big::Interface::GetName, service), "Disc1");
  EXPECT_TRUE(service.IsPathMapped());
  EXPECT_FALSE(service.IsLinear());
  EXPECT_TRUE(service.MountPack(1, big::kGen));
  EXPECT_TRUE(service.UnmountTop());
  EXPECT_EQ(service.GetFileSize(kSecondKey), 3u);
  char text[64];
  // These services give the not-found text even for a key that OpenFile reads below.
  service.GetFileInfoText(kPackedKey, text, sizeof(text));
  EXPECT_STREQ(text, "0x00000021 not found");

  // Every key is opened with both flag values, and the size, the count read and the bytes have to
  // agree each time.
  for (u32 key : {kPackedKey, kSecondKey}) {
    for (u32 flags : {0u, 1u}) {
      DataStream* stream = nullptr;
      ASSERT_TRUE(service.OpenFile(key, &stream, flags)) << key << " " << flags;
      char bytes[8] = {};
      ASSERT_EQ(stream->GetSize(), key == kPackedKey ? 2u : 3u);
      EXPECT_EQ(stream->Read(bytes, stream->GetSize()), stream->GetSize());
      EXPECT_STREQ(bytes, key == kPackedKey ? "pq" : "zyx");
      delete stream;
    }
  }
  DataStream* stream = reinterpret_cast<DataStream*>(1);
  EXPECT_FALSE(service.OpenFile(0x999, &stream, 0));
  EXPECT_EQ(stream, nullptr);
  EXPECT_FALSE(service.OpenFile(big::NullKey, &stream, 1));
  service.Close();
}

TEST(ImplementationFileSysDA, ConfigurationKeyIsTheFirstInRuleOrder) {
  Data data;
  big::ImplementationFileSysDA service;
  ASSERT_TRUE(service.Open(data.Config("two.cfg", "//a/ //pak2.bf <*>\n// //pak.bf <*>\n").c_str(), 0, 0));
  u32 key = 0;
  // This service takes the key of the first rule, pak2.bf on "/a/", although the second rule
  // mounts on "/".
  EXPECT_EQ(*service.GetConfigKey(&key), 0x55u);
  // An unknown key has size 0xFFFFFFFF here, where the other two services answer 0.
  EXPECT_EQ(service.GetFileSize(0x999), 0xFFFFFFFFu);

  DiskAccess::GenericScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  EXPECT_TRUE(service.GetDiskLocator()->Locate(kSecondKey, &scheduler, &position));
  EXPECT_NE(scheduler, nullptr);
  EXPECT_FALSE(service.GetDiskLocator()->Locate(0x999, &scheduler, &position));
}

TEST(ImplementationFileSysOpt, ConfigurationKeyOfTheFirstRootRule) {
  Data data;
  big::ImplementationFileSysOpt service;
  ASSERT_TRUE(service.Open(data.Config("two.cfg", "//a/ //pak2.bf <*>\n// //pak.bf <*>\n").c_str(), 0, 0));
  u32 key = 0;
  // The same two rules give 0x77 here, because this service looks for the rule that mounts on "/".
  EXPECT_EQ(*service.GetConfigKey(&key), 0x77u);
  EXPECT_EQ(service.GetFileSize(0x999), 0u);
  // The global points to the service while it is open, and Close clears it.
  EXPECT_EQ(big::ThePackRefs, &service);
  service.Close();
  EXPECT_EQ(big::ThePackRefs, nullptr);

  // A big file that is missing fails the open.
  EXPECT_FALSE(service.Open(data.Config("gone.cfg", "// //pak.bf <*>\n//b/ //none.bf <*>\n").c_str(), 0, 0));
}

// Hands out one preloaded copy of a key ("early"), then none.
class EarlyCopy : public NullPreloader {
 public:
  // Installs itself as the current preloader and puts the previous one back when destroyed, so
  // such objects have to be destroyed in reverse order of creation.
  explicit EarlyCopy(u32 key) : m_Key(key), m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~EarlyCopy() override { loa::SetInterface(m_Previous); }
  void* TakePreloaded(u32 key, u32* size) override {
    // Another key, or a second request for the same one, gets the answer of the null preloader.
    if (key != m_Key || taken) return NullPreloader::TakePreloaded(key, size);
    taken = true;
    // The block passes to whoever takes it, so this class does not free it.
    void* block = mem::AllocatorAlloc(5, 16);
    std::memcpy(block, "early", 5);
    *size = 5;
    return block;
  }
  bool taken = false;

 private:
  u32 m_Key;
  loa::Interface* m_Previous;
};

TEST_F(RegistryTest, PreloadedCopies) {
  {
    // Declared before the file, so that the preloader is still installed while the file is built
    // and read.
    EarlyCopy preloader(kSmallKey);
    MappedFile file(kSmallKey, &Registry(), 3);
    char bytes[8] = {};
    EXPECT_EQ(file.Read(bytes, 8), 5u);
    EXPECT_STREQ(bytes, "early");
    u32 count, unionAccess, intersection;
    EXPECT_FALSE(Registry().GetRecord(kSmallKey, &count, &unionAccess, &intersection)) << "no handle needed";
  }
  {
    // The streaming file drops the copy (the leak checker sees it freed) and reads the file.
    EarlyCopy preloader(kSmallKey);
    MappedStreamFile file(kSmallKey, &Registry());
    EXPECT_TRUE(preloader.taken);
    char bytes[8] = {};
    EXPECT_EQ(file.Read(bytes, 8), 5u);
    EXPECT_STREQ(bytes, "hello");
  }
}

// Exposes the head, whose file word is the posted request's sequence number.
// Like every derived scheduler, it starts its worker once it is whole and stops it first.
class VisibleRegistryScheduler : public RegistryDiskScheduler {
 public:
  explicit VisibleRegistryScheduler(OpenFileRegistry* registry) : RegistryDiskScheduler(registry, false) { Start(); }
  ~VisibleRegistryScheduler() override { StopWorker(); }
  // Takes the scheduler's mutex because the worker moves the head.
  u64 HeadFile() {
    Lock lock(m_Mutex);
    return m_Head.file;
  }
};

TEST_F(RegistryTest, PostNumbersRequests) {
  VisibleRegistryScheduler scheduler(&Registry());
  char bytes[4];
  DiskRequest request;
  request.file = 777;
  // Offset 1 of "hello" with 4 bytes gives "ello".
  request.offset = RegistryDiskScheduler::OffsetWord(kSmallKey, 1);
  request.size = 4;
  request.destination = bytes;
  // The numbers begin at 1 and rise by one per post, whatever file word the request brought.
  // Waiting before the head is read makes sure that it stands at this request.
  for (u64 expected : {1u, 2u}) {
    const u32 id = NextDiskRequestId();
    scheduler.Post(request, id);
    ASSERT_TRUE(scheduler.Wait(id));
    EXPECT_EQ(scheduler.HeadFile(), expected);
  }
  EXPECT_EQ(std::string(bytes, 4), "ello");
}

TEST(ImplementationFileSysDA, WholeFilesAreReadThroughTheDriveScheduler) {
  Data data;
  big::ImplementationFileSysDA service;
  ASSERT_TRUE(service.Open(data.Config("one.cfg", "//a/ //pak2.bf <*>\n").c_str(), 0, 0));
  DiskAccess::GenericScheduler* scheduler = nullptr;
  DiskAccess::HeadPosition position{};
  ASSERT_TRUE(service.GetDiskLocator()->Locate(kSecondKey, &scheduler, &position));
  // Locate gives the scheduler that serves this pack. Its count is noted first, so that the rise
  // by one shows that OpenFile with flags 0 reads the file in one request and does not go round
  // the scheduler.
  const u32 posted = scheduler->PostCount();
  DataStream* stream = nullptr;
  ASSERT_TRUE(service.OpenFile(kSecondKey, &stream, 0));
  EXPECT_EQ(scheduler->PostCount(), posted + 1);
  delete stream;
}

}  // namespace
