// Game material libraries: files the pack tool writes in every version and both byte
// orders load into records with their physics materials; lookups by id answer the record
// or the default one; short files give no library; the last use releases the materials.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/physicsmodule.h"
#include "keel/memory/ref32.h"
#include "tools/pack/physicssource.h"

namespace {

// The physics service, counting the materials it releases.
class CountingPhysics final : public PhysicsModule {
 public:
  // Counts the call and then does the real release, so the tests can tell how many materials a
  // library gave back.
  void ReleaseMaterial(physics::Material* material) override {
    ++released;
    PhysicsModule::ReleaseMaterial(material);
  }
  u32 released = 0;
};

// Runs each request's loader at once and counts one use of what it made.
class GmatLoading final : public UseCountingPreloader<> {
 public:
  // The loader runs inside the call, so the output is set by the time Request returns. A loader
  // that gives null counts no use and stores a null reference.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 argument, u32) override {
    loa::RequestSlot slot{key, argument, output, loader};
    void* object = loader ? loader(&slot) : nullptr;
    if (object) ++uses[object];
    if (output) *output = Keel::ToRef32(object);
    return 0;
  }
};

// The records are in id order, as Find needs. The flags 0x80000001 do not fit an f32's 24 bits, so
// they show whether the exact word reaches the material. The last record has the default id, which
// sorts last and which lookups must not return.
std::vector<pack::GmatSourceRecord> GmatSample() {
  std::vector<pack::GmatSourceRecord> records(3);
  records[0] = {3, 0.5f, 0.25f, 7, 8, 9, 0x10, 0.8f, 0.1f, 0x80000001u, "stone"};
  records[1] = {9, 2.0f, 0.75f, 1, 2, 3, 0x4, 0.3f, 0.6f, 5, "ice"};
  records[2] = {GmatLibrary::kDefaultId, 1.0f, 0.0f, 0, 0, 0, 0, 0.5f, 0.0f, 0, "last"};
  return records;
}

class GmatLibraries : public testing::Test {
 protected:
  // The physics service has to run before the global pointer names it, because loading a library
  // makes materials through that pointer.
  void SetUp() override {
    m_Physics.Initialize();
    ASSERT_TRUE(m_Physics.IsLibraryRunning());
    physics::g_Interface = &m_Physics;
    big::SetInterface(&m_Files);
    loa::SetInterface(&m_Loading);
  }
  // The global pointers are cleared here, before the fixture's members they point to are
  // destroyed.
  void TearDown() override {
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    m_Physics.Shutdown();
    physics::g_Interface = nullptr;
  }
  // Goes through the loading service, so the library has one counted use that the test must drop
  // with ReleaseMaterialLibrary.
  GmatLibrary* Load(u32 key) {
    u32 reference = 0;
    m_Loading.Request(key, &reference, &LoadGmatLibrary, 0, 1);
    return static_cast<GmatLibrary*>(Keel::FromRef32(reference));
  }

  CountingPhysics m_Physics;
  FakeBigFiles m_Files;
  GmatLoading m_Loading;
};

TEST_F(GmatLibraries, EveryVersionAndByteOrderLoadsItsRecordsAndMaterials) {
  const std::vector<pack::GmatSourceRecord> written = GmatSample();
  for (u32 version = 0; version <= 2; ++version) {
    for (bool big : {false, true}) {
      // Gives each combination its own key: version 1 big-endian is 0x700 + 2 + 1 = 0x703.
      const u32 key = 0x700 + version * 2 + big;
      m_Files.files[key] = pack::WriteGmatFile(written, version, big);
      GmatLibrary* library = Load(key);
      ASSERT_NE(nullptr, library) << version << big;
      ASSERT_EQ(3u, library->count);
      for (u32 i = 0; i < 3; ++i) {
        const GmatRecord& r = library->records[i];
        const pack::GmatSourceRecord& w = written[i];
        EXPECT_EQ(w.id, r.id);
        EXPECT_EQ(w.soundValue, r.soundValue);
        EXPECT_EQ(w.parameter1, r.parameter1);
        EXPECT_EQ(w.parameter2, r.parameter2);
        EXPECT_EQ(w.crossableMask, r.crossableMask);
        EXPECT_EQ(w.physicsFriction, r.physicsFriction);
        EXPECT_EQ(w.physicsRestitution, r.physicsRestitution);
        EXPECT_EQ(w.physicsFlags, r.physicsFlags);
        // Version 0 holds no speed-response factors.
        EXPECT_EQ(version == 0 ? 1.0f : w.tangentialSpeedFactor, r.tangentialSpeedFactor);
        EXPECT_EQ(version == 0 ? 0.0f : w.restitution, r.restitution);
        physics::Material* material = r.physicsMaterial;
        ASSERT_NE(nullptr, material);
        // A record must have a material of its own; sharing the default one would let the release
        // of a library drop it.
        EXPECT_NE(m_Physics.GetDefaultMaterial(), material);
        EXPECT_FLOAT_EQ(w.physicsFriction, material->GetFriction());
        EXPECT_FLOAT_EQ(w.physicsRestitution, material->GetRestitution());
        EXPECT_EQ(w.physicsFlags, material->GetFlags());
      }
      // The counter runs across the six loads, so it is reset to see the three releases of this
      // library alone.
      m_Physics.released = 0;
      physics::ReleaseMaterialLibrary(library);
      EXPECT_EQ(3u, m_Physics.released);
    }
  }
}

TEST_F(GmatLibraries, FindProbesByIdAndAnswersTheDefaultRecordOnEveryMiss) {
  m_Files.files[0x710] = pack::WriteGmatFile(GmatSample(), 2, false);
  GmatLibrary* library = Load(0x710);
  ASSERT_NE(nullptr, library);
  const GmatRecord* fallback = &GmatLibrary::DefaultRecord();
  EXPECT_EQ(GmatLibrary::kDefaultId, fallback->id);
  EXPECT_EQ(1.0f, fallback->tangentialSpeedFactor);
  EXPECT_EQ(0.0f, fallback->restitution);
  EXPECT_EQ(m_Physics.GetDefaultMaterial(), static_cast<physics::Material*>(fallback->physicsMaterial));
  // The default id answers the default record though the last record has it.
  EXPECT_EQ(fallback, GmatLibrary::Find(library, GmatLibrary::kDefaultId));
  // With three records the first probe is index 1, which holds id 9. Id 4 then goes left to the
  // single record 3 and misses.
  EXPECT_EQ(&library->records[1], GmatLibrary::Find(library, 9));
  EXPECT_EQ(fallback, GmatLibrary::Find(library, 4));
  EXPECT_EQ(fallback, GmatLibrary::Find(nullptr, 3));
  GmatLibrary empty;
  EXPECT_EQ(fallback, GmatLibrary::Find(&empty, 3));

  GmatRecord one = {};
  one.id = 25;
  GmatLibrary single;
  single.records = &one;
  single.count = 1;
  // These ids lie below, just beside and above the one stored id, and the last is one less than
  // the default id, which would be answered without a search.
  for (u32 id : {0u, 24u, 26u, 0xFFFFFFFEu}) EXPECT_EQ(fallback, GmatLibrary::Find(&single, id)) << id;
  EXPECT_EQ(&one, GmatLibrary::Find(&single, 25));

  // Random sorted libraries of every size up to 40 answer as a linear search.
  std::mt19937 random(262);
  // Covers odd and even sizes, and the empty library at n = 0, whose data pointer may be null.
  for (u32 n = 0; n <= 40; ++n) {
    std::vector<GmatRecord> records(n);
    std::vector<u32> ids;
    while (ids.size() < n) {
      const u32 id = random() % 100;
      // Duplicates are left out: with two equal ids the binary search and the linear one could
      // rightly answer different records.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (u32 i = 0; i < n; ++i) records[i].id = ids[i];
    GmatLibrary sorted;
    sorted.records = records.data();
    sorted.count = n;
    // Ids are drawn from 0 to 99, so 100 is a miss above all of them in each library.
    for (u32 id = 0; id < 101; ++id) {
      const GmatRecord* linear = fallback;
      for (const GmatRecord& r : records)
        if (r.id == id) linear = &r;
      // Compares addresses, not values, so the answer has to be the very record the linear search
      // found.
      EXPECT_EQ(linear, GmatLibrary::Find(&sorted, id)) << n << " " << id;
    }
  }
  physics::ReleaseMaterialLibrary(library);
}

TEST_F(GmatLibraries, ShortOrForeignFilesGiveNoLibrary) {
  // The whole file is the base for the cases below. Its three version 2 records take 3 * 112 = 336
  // bytes.
  std::vector<u8> file = pack::WriteGmatFile(GmatSample(), 2, false);
  // The count says three records; the file ends inside the third.
  m_Files.files[0x720] = std::vector<u8>(file.begin(), file.end() - 40);
  // A count whose byte size passes 32 bits.
  std::vector<u8> huge = file;
  // The count comes right after the 32-byte header. Set to 0xFFFFFFFF it has the same value in
  // either byte order.
  huge[32] = huge[33] = huge[34] = huge[35] = 0xFF;
  m_Files.files[0x721] = huge;
  // Another type, and a version newer than 2.
  m_Files.files[0x722] = pack::WithDataFileHeader(ResourceTag("COB"), 2, std::vector<u8>(file.begin() + 32, file.end()));
  m_Files.files[0x723] = pack::WithDataFileHeader(ResourceTag("GML_"), 3, std::vector<u8>(file.begin() + 32, file.end()));
  // Key 0x724 was never stored, so it covers a file that cannot be opened.
  for (u32 key : {0x720u, 0x721u, 0x722u, 0x723u, 0x724u}) EXPECT_EQ(nullptr, LoadGmatLibrary(key)) << key;
  // Nothing was read of the records: no material was made.
  EXPECT_EQ(0u, m_Physics.released);
  // The refused files must give their streams back too.
  EXPECT_EQ(m_Files.opened, m_Files.released);
  EXPECT_EQ(nullptr, LoadGmatLibrary(static_cast<loa::RequestSlot*>(nullptr)));
}

TEST_F(GmatLibraries, TheLastUseReleasesTheMaterialsAndTheLibrary) {
  // Version 1 in big-endian order also takes the release through a library read with the older
  // record layout.
  m_Files.files[0x730] = pack::WriteGmatFile(GmatSample(), 1, true);
  GmatLibrary* library = Load(0x730);
  ASSERT_NE(nullptr, library);
  // There are two uses now, so the first release must leave the records and their materials alone.
  m_Loading.AddRef(library);  // a second holder
  physics::ReleaseMaterialLibrary(library);
  EXPECT_EQ(0u, m_Physics.released);
  // The one hold is the wrapper's own; the uses of the library do not add holds to its materials.
  EXPECT_EQ(1u, library->records[0].physicsMaterial->GetReferenceCount());
  // This drops the last use and frees the library, so the pointer must not be read after it.
  physics::ReleaseMaterialLibrary(library);
  EXPECT_EQ(3u, m_Physics.released);
  EXPECT_TRUE(m_Loading.uses.empty());
  physics::ReleaseMaterialLibrary(nullptr);
}

}  // namespace
