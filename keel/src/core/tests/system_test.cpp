/*
 * Tests processor detection against scripted CPUID answers, and the system services against real
 * memory, files and libraries. A test fills a FakeCpu with leaves and passes its Query function
 * and address to the decoder, which then sees that processor instead of the host. The service
 * tests use buffers, mapped pages and libm with known limits, so that off-by-one errors show up.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "capture.h"
#include "keel/core/system.h"

using namespace Keel;

namespace {

// A scripted processor: answers the leaves it holds, faults on others.
struct FakeCpu {
  std::map<u32, CpuidRegs> leaves;
  // The context is the FakeCpu itself. A leaf that is not in the map returns false and leaves out
  // unchanged, which plays the part of a faulting instruction.
  static bool Query(u32 leaf, CpuidRegs& out, void* ctx) {
    auto* cpu = static_cast<FakeCpu*>(ctx);
    auto it = cpu->leaves.find(leaf);
    if (it == cpu->leaves.end()) return false;
    out = it->second;
    return true;
  }
  // CPUID returns the vendor text in the order EBX, EDX, ECX, four bytes each, so the text must
  // hold 12 characters. EAX carries the highest basic leaf.
  void SetVendor(const char* text, u32 maxLeaf = 2) {
    CpuidRegs r{maxLeaf, 0, 0, 0};
    std::memcpy(&r.ebx, text, 4);
    std::memcpy(&r.edx, text + 4, 4);
    std::memcpy(&r.ecx, text + 8, 4);
    leaves[0] = r;
  }
  // Family sits in bits 8 to 11 and model in bits 4 to 7: family 6, model 7 gives 0x670. Both must
  // stay below 16, or they run into the neighbouring fields.
  void SetFamilyModel(u32 family, u32 model, u32 ebx = 0, u32 edx = 0) {
    leaves[1] = CpuidRegs{(family << 8) | (model << 4), ebx, 0, edx};
  }
  // One leaf-2 read holding the given descriptor bytes (at most 15).
  void SetLeaf2(std::initializer_list<u8> descriptors) {
    u8 bytes[16] = {1};  // low byte of EAX: one read
    int i = 1;
    // Descriptors start at byte 1, after the read count. Unused bytes stay 0, which adds no cache
    // size.
    for (u8 d : descriptors) bytes[i++] = d;
    CpuidRegs r;
    std::memcpy(&r.eax, bytes, 4);
    std::memcpy(&r.ebx, bytes + 4, 4);
    std::memcpy(&r.ecx, bytes + 8, 4);
    std::memcpy(&r.edx, bytes + 12, 4);
    leaves[2] = r;
  }
};

TEST(SystemInfo, VendorCodes) {
  const struct {
    const char* text;
    u32 code;
  } cases[] = {{"AuthenticAMD", 0}, {"AMD ISBETTER", 0}, {"GenuineIntel", 1}, {"Geode By NSC", 2},
               {"UMC UMC UMC ", 3}, {"CyrixInstead", 4}, {"NexGenDriven", 5}, {"CentaurHauls", 6},
               {"RiseRiseRise", 7}, {"GenuineTMx86", 8}, {"TransmetaCPU", 8}, {"GenuineIotel", 9}};
  // "GenuineIotel" differs from a known name by one letter and must give 9, so the whole text has
  // to match.
  for (const auto& c : cases) EXPECT_EQ(VendorCodeFromText(c.text), c.code) << c.text;
}

TEST(SystemInfo, IntelFamily6UsesLeaf2Descriptors) {
  FakeCpu cpu;
  cpu.SetVendor("GenuineIntel");
  // EBX holds 8 in its second byte, counted in units of 8 bytes, which gives the 64-byte line. Bit
  // 19 of EDX is the line-flush flag that makes this field count.
  cpu.SetFamilyModel(6, 7, 8u << 8, 1u << 19);
  cpu.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
  // Both registers hold 64 in their top byte. A result of 64 + 64 would show that the extended
  // leaves were used for this Intel processor.
  cpu.leaves[0x80000005u] = {0, 0, 0x40000000u, 0x40000000u};  // would give 128 if read
  cpu.SetLeaf2({8, 12, 67, 37, 0xB0 /* above 155 ends */});
  SystemInfo info;
  DecodeProcessorInfo(info, &FakeCpu::Query, &cpu);
  EXPECT_EQ(info.vendor, CPU_INTEL);
  EXPECT_EQ(info.family, 6u);
  EXPECT_EQ(info.model, 7u);
  EXPECT_EQ(info.cacheLineSize, 64u);
  // 0xB0 is beyond the table: all three stay unknown.
  EXPECT_EQ(info.l1CacheSize, -1);
  EXPECT_EQ(info.l2CacheSize, -1);

  // Now every descriptor is known: 8 and 12 give the two 16 KB halves of L1, 67 the 512 KB L2 and
  // 37 the 2048 KB L3. 0x50 is accepted but adds no size.
  cpu.SetLeaf2({8, 12, 67, 37, 0x50});
  DecodeProcessorInfo(info, &FakeCpu::Query, &cpu);
  EXPECT_EQ(info.l1CacheSize, 32);  // I 16 + D 16
  EXPECT_EQ(info.l2CacheSize, 512);
  EXPECT_EQ(info.l3CacheSize, 2048);
}

TEST(SystemInfo, Leaf2Table) {
  // -1 means that no descriptor gave a size, while 0 means that the processor states it has no
  // such cache.
  const struct {
    std::initializer_list<u8> d;
    s32 l1, l2, l3;
  } cases[] = {
      {{44}, -1, -1, -1},          // unknown descriptor
      {{6}, 8, -1, -1},            // instruction only
      {{104}, 32, -1, -1},         // data only
      {{113}, 16, -1, -1},         // trace cache only
      {{64}, -1, 0, -1},           // "no L2"
      {{69, 26, 141}, -1, 2048, 3072},
      {{0, 1, 80, 155}, -1, -1, -1},
  };
  for (const auto& c : cases) {
    FakeCpu cpu;
    // Only leaf 2 is scripted, because DecodeLeaf2 is called directly and needs no vendor or
    // family.
    cpu.SetLeaf2(c.d);
    SystemInfo info;
    DecodeLeaf2(info, &FakeCpu::Query, &cpu);
    EXPECT_EQ(info.l1CacheSize, c.l1);
    EXPECT_EQ(info.l2CacheSize, c.l2);
    EXPECT_EQ(info.l3CacheSize, c.l3);
  }
}

TEST(SystemInfo, AmdReadsExtendedLeaves) {
  FakeCpu cpu;
  cpu.SetVendor("AuthenticAMD");
  cpu.SetFamilyModel(15, 1);
  cpu.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
  // The top bytes of ECX and EDX hold the data and instruction sizes in KB: 64 + 64 = 128.
  cpu.leaves[0x80000005u] = {0, 0, 64u << 24, 64u << 24};
  // The L2 size in KB is the upper half of ECX, hence the shift by 16.
  cpu.leaves[0x80000006u] = {0, 0, 1024u << 16, 0};
  SystemInfo info;
  DecodeProcessorInfo(info, &FakeCpu::Query, &cpu);
  EXPECT_EQ(info.vendor, CPU_AMD);
  EXPECT_EQ(info.l1CacheSize, 128);
  EXPECT_EQ(info.l2CacheSize, 1024);
  EXPECT_EQ(info.l3CacheSize, -1);
  EXPECT_EQ(info.cacheLineSize, 0u);  // no line-flush bit

  // Old AMD (family 5, model 5): never asks the extended leaves.
  cpu.SetFamilyModel(5, 5);
  // Descriptor 10 stands for 8 KB. The extended leaves are still scripted with 128, so an L1 of 8
  // proves that leaf 2 was used.
  cpu.SetLeaf2({10});
  DecodeProcessorInfo(info, &FakeCpu::Query, &cpu);
  EXPECT_EQ(info.l1CacheSize, 8);
  // Highest extended leaf too low.
  cpu.SetFamilyModel(15, 1);
  cpu.leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  EXPECT_FALSE(IsExtendedLeafAvailable(0x80000005u, info, &FakeCpu::Query, &cpu));
}

TEST(SystemInfo, FaultingQueriesLeaveDefaults) {
  FakeCpu cpu;  // answers nothing
  SystemInfo info;
  DecodeProcessorInfo(info, &FakeCpu::Query, &cpu);
  EXPECT_EQ(info.vendor, CPU_UNKNOWN);
  EXPECT_EQ(info.l1CacheSize, -1);
  const SystemInfo& host = GetSystemInfo();
  EXPECT_GE(host.processorCount, 1u);
  EXPECT_EQ(host.processorCount, host.processorCount2);
}

// Under an affinity of one processor (as "taskset -c 0" gives), one processor counts.
TEST(SystemInfoDeathTest, ProcessorCountFollowsTheAffinity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the narrowed affinity does not affect the other
  // tests. Exit code 3 means that reading the affinity failed, 4 that setting it failed, and 2
  // that the count was wrong.
  EXPECT_EXIT(
      {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) std::_Exit(3);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int i = 0; i < CPU_SETSIZE; ++i)
          if (CPU_ISSET(i, &allowed)) {
            // The first processor that is allowed gets picked, not simply number 0, because the
            // process may not be permitted to run on that one.
            CPU_SET(i, &one);
            break;
          }
        if (sched_setaffinity(0, sizeof(one), &one) != 0) std::_Exit(4);
        std::_Exit(GetSystemInfo().processorCount == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SystemServices, ByteScans) {
  unsigned char buf[64];
  std::memset(buf, 7, sizeof(buf));
  // Offsets 0 to 7 put the start at each position within an 8-byte word. The last scan ends at 47,
  // inside the 64 bytes.
  for (size_t off = 0; off < 8; ++off) {
    EXPECT_EQ(FindFirstDifferentByte(buf + off, 7, 40), nullptr);
    EXPECT_EQ(FindLastDifferentByte(buf + off, 7, 40), nullptr);
    buf[off + 20] = 9;
    EXPECT_EQ(FindFirstDifferentByte(buf + off, 7, 40), buf + off + 20);
    EXPECT_EQ(FindLastDifferentByte(buf + off, 7, 40), buf + off + 20);
    buf[off + 3] = 9;
    EXPECT_EQ(FindFirstDifferentByte(buf + off, 7, 40), buf + off + 3);
    EXPECT_EQ(FindLastDifferentByte(buf + off, 7, 40), buf + off + 20);
    // Both marks are wiped, so the next offset again starts with a buffer of equal bytes.
    buf[off + 3] = buf[off + 20] = 7;
  }
  EXPECT_EQ(FindFirstDifferentByte(buf, 7, 0), nullptr);
}

TEST(SystemServices, ExecutableNameStaysInsideBuffer) {
  char buf[8];
  std::memset(buf, 'x', sizeof(buf));
  // A size of 4 leaves room for three characters and the terminator. The byte right after must
  // keep its fill value.
  GetExecutableName(buf, 4);
  EXPECT_EQ(std::strlen(buf), 3u);
  EXPECT_EQ(buf[4], 'x');
  char full[260];
  GetExecutableName(full, sizeof(full));
  // This ties the test to the name of its executable, so renaming the build target means changing
  // this text too.
  EXPECT_STREQ(full, "keel_core_tests");
  KeelTest::AssertCapture capture;
  EXPECT_EQ(GetExecutableName(nullptr, 4), nullptr);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "exeNameBuffer");
}

TEST(SystemServices, MemCopyReportsOverlap) {
  KeelTest::AssertCapture capture;
  char a[16] = "abcdefgh";
  char b[16] = {};
  MemCopy(b, a, 9);
  EXPECT_STREQ(b, "abcdefgh");
  EXPECT_TRUE(capture.reports().empty());
  // Source bytes 0 to 3 and target bytes 2 to 5 share two positions. The overlap is reported, yet
  // the copy must come out as if "abcd" had been read in full before writing.
  MemCopy(a + 2, a, 4);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_STREQ(a, "ababcdgh");
}

TEST(SystemServices, StackAndRanges) {
  int local = 0;
  static int global = 0;
  EXPECT_TRUE(IsAddressOnStack(&local));
  EXPECT_FALSE(IsAddressOnStack(&global));
  EXPECT_FALSE(IsBadReadRange(&global, sizeof(global)));
  EXPECT_FALSE(IsBadWriteRange(&global, sizeof(global)));
  EXPECT_TRUE(IsBadReadRange(nullptr, 4));
  EXPECT_TRUE(IsBadWriteRange(reinterpret_cast<const void*>(&VendorCodeFromText), 4));  // code is not writable
}

TEST(SystemServices, RangeThatEndsWithItsRegion) {
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages are mapped together and the second is then closed to all access. This gives a known
  // boundary, so ranges can end exactly on it or one byte past it.
  void* block = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(block) + page, page, PROT_NONE), 0);
  const char* first = static_cast<const char*>(block);
  EXPECT_FALSE(IsBadReadRange(first, page));  // ends exactly at the end of the readable page
  EXPECT_FALSE(IsBadWriteRange(first, page));
  EXPECT_FALSE(IsBadReadRange(first + page - 1, 1));
  EXPECT_TRUE(IsBadReadRange(first, page + 1));  // one byte into the inaccessible page
  EXPECT_TRUE(IsBadWriteRange(first + page - 1, 2));
  EXPECT_TRUE(IsBadReadRange(first + page, 1));
  munmap(block, 2 * page);
}

TEST(SystemServices, DynamicLibraryLoad) {
  // Refusing turns down each library in OnLoaded. Load must then fail and leave the object
  // unloaded, although libm itself can be opened.
  struct Refusing : DynamicLibrary {
    bool OnLoaded(const char*) override { return false; }
  };
  DynamicLibrary lib;
  EXPECT_FALSE(lib.Load("libdoes_not_exist_here.so"));
  EXPECT_FALSE(lib.IsLoaded());
  // The failed attempt above must not spoil the object, so the same one is used again.
  EXPECT_TRUE(lib.Load("libm.so.6"));
  EXPECT_NE(lib.GetSymbol("cos"), nullptr);
  Refusing refusing;
  EXPECT_FALSE(refusing.Load("libm.so.6"));
  EXPECT_FALSE(refusing.IsLoaded());
}

}  // namespace
