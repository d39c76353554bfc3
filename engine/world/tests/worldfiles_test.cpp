// World, object, load-set and sector-table files: written by the pack tool from text
// descriptions into a data folder in a temporary folder, read back through the file
// system, the preloader and the loader callbacks; a few byte arrays are laid out by hand
// so that a reader and a writer sharing one mistake are caught.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/interface.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/filesys/implementationlinfsz.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "engine/world/tests/worlddatafolder.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/worldsource.h"

namespace {

namespace fs = std::filesystem;

// A modifier type whose loads always succeed: the slot gets a marker modifier.
class MarkerModifier : public Modifier {
 public:
  // Every successful load hands out this one shared instance, so slots of different keys hold the
  // same pointer and a test compares them with the address of its marker. A null slot is allowed:
  // the request is still counted and still succeeds.
  bool RequestLoad(void*, u32 key, void** slot, void*) override {
    ++s_Requests;
    if (slot) *slot = this;
    s_LastKey = key;
    return true;
  }
  // SetUp resets this count, so it covers the requests of one test.
  static inline int s_Requests = 0;
  // Not reset between tests, so it means something only after the running test has made a request.
  static inline u32 s_LastKey = 0;
};

// The world manager, the type table, the seams and the published services are shared by the whole
// process. SetUp brings them to a known state and TearDown undoes that, so a new test that touches
// another shared value has to restore it here as well.
class WorldFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array.
    // Each test gets a folder of its own.
    char pattern[] = "/tmp/qexworld.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    EngineTypeTable::Build();
    ASSERT_TRUE(loa::Init());
    loa::SetInterface(&m_Preloader);
    world::GetSeams() = {};
    WorldManager::Get().loadState = 0;
    MarkerModifier::s_Requests = 0;
  }
  // Worlds, objects and load sets are deleted while the preloader and the type table are still up;
  // the services are withdrawn after that, and the folder is removed once the files in it are
  // closed.
  void TearDown() override {
    for (World* w : m_Worlds) {
      // The object list holds pointers, so At gives the address of a slot and the slot is read
      // through it. A slot whose object failed to load is null, which delete accepts.
      for (u32 i = 0; i < w->objects.Count(); ++i) delete *static_cast<GameObject**>(w->objects.At(i));
      delete w;
    }
    for (LoadSet* s : m_Sets) delete s;
    // The type record outlives this fixture but m_Marker does not, so the saved prototype goes
    // back. This comes before EngineTypeTable::Destroy, because m_Swapped points to a record of
    // that table.
    if (m_Swapped) m_Swapped->prototype = m_SwappedPrototype;
    loa::SetInterface(nullptr);
    loa::Shutdown();
    big::SetInterface(nullptr);
    m_Files.Close();
    EngineTypeTable::Destroy();
    WorldManager::Get().ResetViews();
    WorldManager::Get().loadState = 0;
    world::GetSeams() = {};
    // The loop variable is a reference, so the table itself is cleared. Some tests claim sectors
    // for worlds that are local variables, and without this the table would keep their addresses.
    for (World*& w : WorldManager::Get().sectorTable) w = nullptr;
    // With an error code, remove_all reports a failure through ec instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }

  void Pack(const std::map<std::string, std::string>& sources) { PackWorldSources(m_Dir, sources, m_Files); }

  // Requests a world (with an offset or none) and flushes; the world or null.
  World* LoadWorld(u32 key, const mth::Vector3* offset = nullptr) {
    // Stays 0 when the load produces nothing, which turns into the null result that callers test
    // for.
    u32 out = 0;
    mth::Vector3* stored = nullptr;
    if (offset) {
      // The loader callback gets the offset as a 32-bit reference, so a copy is made for it in
      // allocator memory. That copy has to live until Flush returns; the world holds the offset by
      // value in loadingOffset, so the copy can be freed afterwards.
      stored = static_cast<mth::Vector3*>(mem::AllocatorAlloc(sizeof(mth::Vector3), 4));
      *stored = *offset;
    }
    m_Preloader.Request(key, &out, &LoadWorldFile, Keel::ToRef32(stored), 0);
    m_Preloader.Flush();
    if (stored) mem::AllocatorFree(stored);
    auto* w = static_cast<World*>(Keel::FromRef32(out));
    if (w) {
      w->ResolveLoadedSlots();
      // From here the fixture owns the world and TearDown deletes it with its objects. A test that
      // deletes objects itself must also empty the world's list.
      m_Worlds.push_back(w);
    }
    return w;
  }
  // Gives the content of slot i, null for an object that did not load. The index is not checked
  // here, so tests assert the count first.
  GameObject* ObjectAt(World* w, u32 i) { return *static_cast<GameObject**>(w->objects.At(i)); }
  // Works like LoadWorld: the reference stays 0 on failure, and a loaded set goes to m_Sets for
  // TearDown to delete. A test that deletes the set itself has to take it out of m_Sets first.
  LoadSet* LoadSetFile(u32 key) {
    u32 out = 0;
    m_Preloader.Request(key, &out, &LoadLoadSetFileWithChildren, 0, 0);
    m_Preloader.Flush();
    auto* set = static_cast<LoadSet*>(Keel::FromRef32(out));
    if (set) m_Sets.push_back(set);
    return set;
  }
  // Type 5 loads succeed with a marker until the test ends.
  void InstallMarkerType() {
    // Call this before the load that should meet the marker, and once in a test: a second call
    // would save the marker as the original prototype and TearDown would put that back.
    m_Swapped = EngineTypeTable::Find(5);
    ASSERT_NE(m_Swapped, nullptr);
    m_SwappedPrototype = m_Swapped->prototype;
    m_Swapped->prototype = &m_Marker;
  }

  std::string m_Dir;
  big::ImplementationLinFSZ m_Files;
  loa::Implementation m_Preloader;
  std::vector<World*> m_Worlds;
  std::vector<LoadSet*> m_Sets;
  MarkerModifier m_Marker;
  // Null while no prototype has been swapped, which is how TearDown knows whether there is one to
  // restore.
  EngineTypeRecord* m_Swapped = nullptr;
  Modifier* m_SwappedPrototype = nullptr;
};

// Byte arrays in either byte order, laid out field by field.
struct FileBytes {
  // Read at each write, so it must be set before the first value wider than a byte is added.
  bool big = false;
  std::vector<u8> data;
  // Keeps the low eight bits, which lets the wider writers pass shifted words without masking:
  // U8(0x1234) stores 0x34.
  FileBytes& U8(u32 v) {
    data.push_back(static_cast<u8>(v));
    return *this;
  }
  // 0x1234 is stored as 12 34 in big-endian order and as 34 12 in little-endian order.
  FileBytes& U16(u32 v) {
    return big ? U8(v >> 8).U8(v) : U8(v).U8(v >> 8);
  }
  FileBytes& U32(u32 v) {
    // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian, so 0x0A000001
    // becomes 0A 00 00 01 or 01 00 00 0A.
    for (int i = 0; i < 4; ++i) U8(big ? v >> (24 - 8 * i) : v >> (8 * i));
    return *this;
  }
  // Copies the bit pattern, so 1.0f goes out as the word 0x3F800000 and follows the chosen byte
  // order like any other word.
  FileBytes& F32(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return U32(bits);
  }
  FileBytes& Zeros(u32 n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  // Sixteen floats, 64 bytes, with 1 on the diagonal.
  FileBytes& Identity() {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) F32(r == c ? 1.0f : 0.0f);
    return *this;
  }
};

// The 32-byte header (little-endian always) in front of a payload, then the references.
std::vector<u8> HeaderAnd(const char* tag, u32 version, const FileBytes& payload, const std::vector<u32>& refWords) {
  // h keeps the default little-endian order whatever the payload uses. The reference words at the
  // end go through h too, so they are little-endian even behind a big-endian payload.
  FileBytes h;
  // The second word is the payload size without header and references, the third the size of the
  // references in bytes: three words give 12. Five words here, then tag, version and two 16-bit
  // values make 20 + 4 + 4 + 2 + 2 = 32 bytes.
  h.U32(0).U32(static_cast<u32>(payload.data.size())).U32(static_cast<u32>(refWords.size() * 4)).U32(0).U32(0);
  // The first 16-bit value tells the byte order of the payload, 1 for big-endian. Readers fetch it
  // with Short0 before they touch the payload.
  h.U32(ResourceTag(tag)).U32(version).U16(payload.big ? 1 : 0).U16(0);
  h.data.insert(h.data.end(), payload.data.begin(), payload.data.end());
  for (u32 w : refWords) h.U32(w);
  return h.data;
}

// Returns the bytes of the first file the tool makes from the text, or an empty vector after a
// recorded failure. World, object and modifier files come with their 32-byte header; a sector
// table comes bare, so its reader has to be told the byte order.
std::vector<u8> CompileDescription(const std::string& text) {
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_TRUE(pack::CompileWorldSource(text, "x.wtx", 1, out, &error)) << error;
  return out.empty() ? std::vector<u8>() : out[0].data;
}

// A version-7 view record with the identity camera and a field of view.
void StoredView(FileBytes& b, f32 fov) {
  // One record takes 4 + 64 + 4 + 4 + 4 + 4 = 84 bytes. The field of view is the second float
  // after the matrix.
  b.U32(7).Identity().F32(1.0f).F32(fov).U32(0).U32(0);
}

// The hand-laid bytes are checked against the tool first and then given to the reader, so a layout
// error shared by tool and reader still shows up as a difference from the array here.
TEST_F(WorldFilesTest, HandBuiltWorldFileMatchesTheToolAndItsPayloadEndsAtTheReferences) {
  for (bool big : {false, true}) {
    FileBytes b;
    b.big = big;
    for (int i = 0; i < 4; ++i) StoredView(b, 1.0f);
    b.U32(0).Zeros(32).U32(0);  // render settings of version 0: the shortest legacy block
    b.U32(0).U32(0);            // sub-version 2: unused word, no records
    b.U32(0x0A000001).Zeros(4);  // modifier list
    b.U16(0).Zeros(76);          // extra count 0: still one record
    b.Zeros(4);                  // version 3 tail
    // A reference takes three words. The object's key comes first; in the object file further
    // down, the third word is the type number given in the text.
    const std::vector<u8> hand = HeaderAnd("WOR_", 3, b, {0x0B000001, 1, 0});
    EXPECT_EQ(CompileDescription(std::string("world\n") + (big ? "bigendian\n" : "") +
                      "modlist 0x0A000001\nobject 0x0B000001\nview 0 1.0\nview 1 1\nview 2 1\nview 3 1\n"),
              hand)
        << big;

    MemoryStream stream(const_cast<u8*>(hand.data()), static_cast<u32>(hand.size()));
    StreamReader reader(&stream, false);
    // The header is read in little-endian order, then Init switches the same reader to the order
    // that the header names. Init leaves the stream where it is, so reading goes on at the
    // payload.
    DataFileHeader header(false);
    ASSERT_EQ(header.Read(reader), 32u);
    reader.Init(&stream, header.Short0() == 1);
    World w;
    u32 listKey = 0;
    ASSERT_TRUE(ReadWorldFile(&w, reader, header, &listKey));
    EXPECT_EQ(listKey, 0x0A000001u);
    // The payload adds up to 336 + 40 + 8 + 8 + 78 + 4 = 474 bytes, so the reader has to stop at
    // 506, exactly where the references start. One field read too wide or too narrow would show
    // here.
    EXPECT_EQ(stream.Tell(), 32u + header.PayloadSize());
    EXPECT_EQ(w.sectors, nullptr);  // render settings of version 0: no sector table
    EXPECT_EQ(w.portals, nullptr);

    // One byte less payload: the extra record runs into the references and is refused.
    std::vector<u8> cut = hand;
    const u32 shorter = header.PayloadSize() - 1;
    // Offset 4 is the payload size in the header. All bytes stay in place and only the size drops
    // from 474 to 473, so the refusal has to come from the declared size and not from the end of
    // the stream.
    std::memcpy(&cut[4], &shorter, 4);
    MemoryStream cutStream(cut.data(), static_cast<u32>(cut.size()));
    // The reader still has the payload's byte order from the first pass, so it goes back to
    // little-endian for the second header.
    reader.Init(&cutStream, false);
    DataFileHeader cutHeader(false);
    cutHeader.Read(reader);
    reader.Init(&cutStream, big);
    World refused;
    EXPECT_FALSE(ReadWorldFile(&refused, reader, cutHeader, nullptr));
  }
}

TEST_F(WorldFilesTest, OldWorldFilesSetTheManagersViewsOnlyWhenNoLoadRuns) {
  // The same text is packed under two keys, so the load with loadState 0 reads a file of its own
  // and does not depend on what became of the first one.
  const std::string old = "world\nversion 1\nword 7\nview 2 2.5 4 5 6\nview 0 9.0\n";
  Pack({{"0x00000101_old.wtx", old},
        {"0x00000103_old.wtx", old},
        {"0x00000102_new.wtx", "world\nversion 3\nview 2 1.5 1 2 3\n"}});
  WorldView* view = WorldManager::Get().GetView(2);
  view->fieldOfView = 1.0f;  // not the file's: an earlier load in this process may have left its 2.5
  // A nonzero loadState stands for a running load, during which an old file must leave the
  // manager's views alone.
  WorldManager::Get().loadState = 1;
  ASSERT_NE(LoadWorld(0x101), nullptr);
  EXPECT_NE(view->fieldOfView, 2.5f) << "a load is running";
  WorldManager::Get().loadState = 0;
  ASSERT_NE(LoadWorld(0x103), nullptr);
  EXPECT_FLOAT_EQ(view->fieldOfView, 2.5f);
  // Row 3 of the camera matrix is its position, here the three numbers after the field of view in
  // the text.
  EXPECT_EQ(view->camera.GetMatrix().GetRow(3), (mth::Vector3{4, 5, 6}));
  // The file asks for 9.0 and the view ends at the upper limit of 2.8.
  EXPECT_FLOAT_EQ(WorldManager::Get().GetView(0)->fieldOfView, 2.8f) << "clamped";

  WorldManager::Get().ResetViews();
  // Taken after the reset, so the comparison below holds whatever value a reset view has.
  const f32 before = view->fieldOfView;
  World* w = LoadWorld(0x102);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(view->fieldOfView, before) << "a version-3 file keeps its views";
  EXPECT_FLOAT_EQ(w->views[2].fieldOfView, 1.5f);
  EXPECT_EQ(w->views[2].camera.GetMatrix().GetRow(3), (mth::Vector3{1, 2, 3}));
  EXPECT_EQ(w->key, 0x102u);
}

// Each form places a different amount of skipped data in front of the object references. If the
// reader skipped a wrong number of bytes, the two objects and their positions would not come out.
TEST_F(WorldFilesTest, SubVersionsAndExtraRecordsAreSkippedInBothByteOrders) {
  std::map<std::string, std::string> sources;
  const char* forms[] = {"version 1\nsubversion 1\nrecords 3\n", "version 0\nsubversion 2\nrecords 2\n",
                         "version 2\nrecords 4\nextra 3\n", "version 3\nextra 0\n"};
  for (int big = 0; big < 2; ++big)
    for (int i = 0; i < 4; ++i) {
      char name[32];
      // The name starts with the key as eight hex digits. The keys run from 0x200 to 0x203 for
      // little-endian worlds and from 0x210 to 0x213 for big-endian ones.
      std::snprintf(name, sizeof(name), "0x%08X_w.wtx", 0x200 + big * 16 + i);
      sources[name] = std::string("world\n") + (big ? "bigendian\n" : "") + forms[i] +
                      "object 0x300\nobject 0x301 skip\nobject 0x302\n";
    }
  // One object is little-endian and the other big-endian under every world, since each file
  // carries its own byte order. No file is packed for 0x301, whose reference is marked as skipped.
  sources["0x00000300_a.wtx"] = "object\nposition 1 2 3\n";
  sources["0x00000302_b.wtx"] = "object\nbigendian\nposition 4 5 6\n";
  Pack(sources);
  for (u32 key : {0x200u, 0x201u, 0x202u, 0x203u, 0x210u, 0x211u, 0x212u, 0x213u}) {
    // One world at a time: the objects are registered under their keys.
    World* w = LoadWorld(key);
    ASSERT_NE(w, nullptr) << std::hex << key;
    ASSERT_EQ(w->objects.Count(), 2u) << "the skipped reference takes no slot";
    ASSERT_NE(ObjectAt(w, 0), nullptr);
    ASSERT_NE(ObjectAt(w, 1), nullptr);
    EXPECT_EQ(ObjectAt(w, 0)->WorldBlock()->position, (mth::Vector3{1, 2, 3}));
    EXPECT_EQ(ObjectAt(w, 1)->WorldBlock()->position, (mth::Vector3{4, 5, 6}));
    EXPECT_EQ(ObjectAt(w, 1)->world, w);
    for (u32 i = 0; i < 2; ++i) {
      GameObject* o = ObjectAt(w, i);
      // The preloader lets go of the object while the pointer is still valid, then the object is
      // deleted. The next world names the same two keys and needs them to load afresh.
      m_Preloader.Release(o);
      delete o;
    }
    // The world stays in m_Worlds, so without this TearDown would delete both objects a second
    // time.
    w->objects.Clear();
  }
}

// The settings have a different length in each version and the sector table follows directly, so
// finding sector 1 proves that the settings were read to their exact end.
TEST_F(WorldFilesTest, RenderSettingsOfEveryVersionAreReadBeforeTheSectorTable) {
  Pack({{"0x00000101_w.wtx", "world\nrenderparams 1\nsector 1 flags 1\n"},
        {"0x00000102_w.wtx", "world\nrenderparams 23\nsector 1 flags 1\n"}});
  struct Case {
    u32 key, flags;
  };
  for (const Case& c : {Case{0x101, 0x2FFFDFFF}, Case{0x102, 0}}) {
    World* w = LoadWorld(c.key);
    ASSERT_NE(w, nullptr) << std::hex << c.key;
    EXPECT_EQ(w->renderParams->flags, c.flags) << std::hex << c.key;
    EXPECT_EQ(w->renderParams->distances.values[4], 100000.0f);
    EXPECT_NE(w->GetSector(1), nullptr) << "the sector table follows the settings";
  }
  EXPECT_EQ(LoadWorld(0x999), nullptr) << "a missing file";
}

// A world may store its sector table at a version of its own: numbered, with the sectors'
// volume words, shapes and the portals.
TEST_F(WorldFilesTest, AWorldsSectorTableTakesItsOwnVersion) {
  Pack({{"0x00000103_w.wtx",
         "world\nrenderparams 23\nsectorversion 12\nsector 3 flags 1\nextra4 0x41200000\n"
         "box 0 0 0 2 2 2 1 1 1\nportal 0 0 0 1 0 0 1 1 0 0 1 0 3 4 0\nsector 4\n"
         "points 1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6 7 7 7 8 8 8\n"}});
  World* w = LoadWorld(0x103);
  ASSERT_NE(w, nullptr);
  const SectorRecord* tree = w->GetSector(3);
  ASSERT_NE(tree, nullptr);
  // An extra4 line gives kind 2 and fills the fourth word. The extra1 line in the hand-built table
  // test gives kind 1 and fills the first three.
  EXPECT_EQ(tree->extraKind, 2);
  EXPECT_EQ(tree->extra[3], 0x41200000u);
  EXPECT_EQ(tree->bounds.box.maximum, (mth::Vector3{2, 2, 2}));
  ASSERT_NE(w->GetSector(4), nullptr);
  EXPECT_EQ(w->GetSector(4)->boundsKind, 1);
  // A sector given by points has eight of them and bounds kind 1. The last point is checked
  // because it is right only if the seven before it were read at the correct size.
  EXPECT_EQ(w->GetSector(4)->bounds.points[7], (mth::Vector3{8, 8, 8}));
  ASSERT_EQ(w->portalCount, 1u);
  EXPECT_EQ(w->portals[0].words[0], 3u);
  EXPECT_EQ(w->portals[0].words[1], 4u);
}

TEST_F(WorldFilesTest, WorldLevelModifiersAreRequestedThroughTheirTypes) {
  Pack({{"0x00000101_w.wtx", "world\nmodlist 0x102\n"},
        {"0x00000102_m.wtx", "modlist\nmodifier 0x501 5\nmodifier 0x502 999\n"}});
  // Has to come before the load: the prototype is what answers the request for the type-5
  // modifier.
  InstallMarkerType();
  struct ReadListener : UserListener {
    void OnWorldObjectRead(void* entry) override { keys.push_back(static_cast<ResourceRef*>(entry)->key); }
    std::vector<u32> keys;
  } listener;
  QexUserManagerImplementation users;
  // The listener is reached through this singleton, which points to a local variable. It is
  // cleared right after the load, before the first ASSERT could leave the test with the pointer
  // still set.
  QexUserManagerImplementation::s_ClassRecord.singleton = &users;
  users.AddListener(&listener, 1u << 8);
  World* w = LoadWorld(0x101);
  QexUserManagerImplementation::s_ClassRecord.singleton = nullptr;
  users.RemoveListener(&listener);
  // Both references are announced in file order, including the one whose type is unassigned.
  EXPECT_EQ(listener.keys, (std::vector<u32>{0x501, 0x502}));
  ASSERT_NE(w, nullptr);
  // In a world's list an unassigned type keeps its place as a null slot. An object's list is
  // different: there such a reference takes no slot.
  ASSERT_EQ(w->WorldModifierCount(), 2u);
  EXPECT_EQ(w->WorldModifierAt(0), &m_Marker);
  EXPECT_EQ(w->WorldModifierAt(1), nullptr) << "an unassigned type loads nothing";
  EXPECT_EQ(MarkerModifier::s_LastKey, 0x501u);
}

// --- Object files ----------------------------------------------------------------------------

TEST_F(WorldFilesTest, ObjectFieldsByVersionInBothByteOrders) {
  std::map<std::string, std::string> sources;
  const std::string fields =
      "control 0x8000001\ncustom 0x55\nrenderclass 7\nquerymask 3\nexceptions 9 10\nlistbits 0x12\n"
      "ranks 4 6\nsectors 1 2 3 4 5 6 7 8\nposition 1 2 3\n";
  for (u32 big = 0; big < 2; ++big)
    for (u32 v : {5u, 11u, 12u}) {
      char name[32];
      std::snprintf(name, sizeof(name), "0x%08X_o.wtx", 0x300 + big * 0x100 + v);
      sources[name] = "object\nversion " + std::to_string(v) + "\n" + (big ? "bigendian\n" : "") + fields;
    }
  std::string world = "world\n";
  // The keys are written in decimal, so 0x305 becomes 773. The order gives slots 0 to 2 to the
  // little-endian versions 5, 11 and 12, and slots 3 to 5 to the big-endian ones.
  for (u32 key : {0x305, 0x30B, 0x30C, 0x405, 0x40B, 0x40C}) world += "object " + std::to_string(key) + "\n";
  sources["0x00000101_w.wtx"] = world;
  Pack(sources);
  World* w = LoadWorld(0x101);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->objects.Count(), 6u);
  for (u32 big = 0; big < 2; ++big) {
    GameObject* v5 = ObjectAt(w, big * 3);
    GameObject* v11 = ObjectAt(w, big * 3 + 1);
    GameObject* v12 = ObjectAt(w, big * 3 + 2);
    ASSERT_TRUE(v5 && v11 && v12);
    // All versions are written from the same text with render class 7 and two exceptions. A
    // version-5 object still comes out with class 255 and no exception list.
    EXPECT_EQ(v5->renderClass, 255);
    EXPECT_EQ(v5->sectorExceptionCount, 0);
    EXPECT_EQ(v5->sectorExceptions, nullptr);
    EXPECT_EQ(v11->controlFlags, 0x1u) << "flag 0x8000000 is cleared before version 12";
    EXPECT_EQ(v12->controlFlags, 0x8000001u);
    EXPECT_EQ(v12->customBits, 0x55u);
    // One stored word sets both the current bits and the initial ones.
    EXPECT_EQ(v12->initialCustomBits, 0x55u);
    EXPECT_EQ(v12->renderClass, 7);
    EXPECT_EQ(v12->sectorQueryMask, 3);
    ASSERT_EQ(v12->sectorExceptionCount, 2);
    EXPECT_EQ(v12->sectorExceptions[0], 9);
    EXPECT_EQ(v12->sectorExceptions[1], 10);
    EXPECT_EQ(v12->initialListBits, 0x12);
    EXPECT_EQ(v12->applyRank, 4);
    EXPECT_EQ(v12->renderRank, 6);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(v12->sectors[i], i + 1);
    EXPECT_EQ(v12->WorldBlock()->position, (mth::Vector3{1, 2, 3}));
    EXPECT_EQ(v12->key, big ? 0x40Cu : 0x30Cu);
    // The two parity flags may have either value after a load, so they are masked out; every other
    // status flag has to be clear.
    EXPECT_EQ(v12->statusFlags & ~(GameObject::kStApplyParity | GameObject::kStUpdateParity), 0u);
  }
}

TEST_F(WorldFilesTest, WrongTypeNewerVersionOrShortObjectFilesLeaveNullSlots) {
  Pack({{"0x00000301_o.wtx", "object\nversion 13\n"},
        {"0x00000302_m.wtx", "modlist\nmodifier 0x1 2\n"},  // another type
        {"0x00000303_o.wtx", "object\nversion 9\n"},        // a stored version word of 9
        {"0x00000304_o.wtx", "object\nexceptions 1 2 3\n"},
        {"0x00000101_w.wtx", "world\nobject 0x301\nobject 0x302\nobject 0x303\nobject 0x304\nobject 0x305\n"}});
  World* w = LoadWorld(0x101);
  ASSERT_NE(w, nullptr);
  // A failed load keeps its slot, so the index of an object still follows the order of the
  // references: slots 0, 1 and 4 are null between and after the two that load.
  ASSERT_EQ(w->objects.Count(), 5u);
  EXPECT_EQ(ObjectAt(w, 0), nullptr);
  EXPECT_EQ(ObjectAt(w, 1), nullptr);
  EXPECT_NE(ObjectAt(w, 2), nullptr);
  EXPECT_NE(ObjectAt(w, 3), nullptr);
  EXPECT_EQ(ObjectAt(w, 4), nullptr) << "a missing file";
}

// The reader gets the file directly, without a world or the preloader, so the bytes alone decide
// whether it accepts.
TEST_F(WorldFilesTest, HandBuiltObjectFileMatchesTheToolAndCountsBeyondTheDataAreRefused) {
  FileBytes b;
  b.U32(0x8000001).U32(0x55).Zeros(5);
  b.U8(7).U8(3).U8(1).U16(9).U16(0x12);  // class, query mask, one exception, list bits
  b.Zeros(12).U8(4).U8(6);               // ranks
  b.Zeros(8 + 4 + 1);                    // version 12: no 2 bytes, then 8, 4 and 1
  for (u32 i = 1; i <= 8; ++i) b.U16(i);
  b.Zeros(64).Identity().Identity().F32(1).F32(2).F32(3).U32(0);
  b.U32(0);  // no father
  b.U32(1);  // modifier count
  const std::vector<u8> hand = HeaderAnd("OBJ_", 12, b, {0x501, 1, 5});
  EXPECT_EQ(CompileDescription("object\ncontrol 0x8000001\ncustom 0x55\nrenderclass 7\nquerymask 3\nexceptions 9\n"
                    "listbits 0x12\nranks 4 6\nsectors 1 2 3 4 5 6 7 8\nposition 1 2 3\nmodifier 0x501 5\n"),
            hand);

  // Takes the bytes by value because the stream wants writable memory and the good file is used
  // again. The reader stays little-endian throughout, which fits both files read here.
  auto read = [&](std::vector<u8> bytes, GameObject* o) {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header(false);
    header.Read(reader);
    return ReadObjectFile(o, reader, header);
  };
  GameObject* o = new GameObject;
  ASSERT_TRUE(read(hand, o));
  EXPECT_EQ(o->sectorExceptions[0], 9);
  EXPECT_EQ(o->WorldBlock()->position, (mth::Vector3{1, 2, 3}));
  // An exception count that runs past the payload.
  std::vector<u8> bad = hand;
  // The sum is the offset of the exception count: header, control word, custom word, five zero
  // bytes, then class and query mask, which gives byte 47. At two bytes each, 200 exceptions need
  // 400 bytes, more than the whole payload of 279.
  bad[32 + 4 + 4 + 5 + 2] = 200;
  EXPECT_FALSE(read(bad, o));
  // This object never belonged to a world, so TearDown does not know it and the test deletes it.
  delete o;
}

TEST_F(WorldFilesTest, ModifierReferencesFillTheListWithoutRunningPastIt) {
  // The stored count says 1; three references are not skipped, one is.
  Pack({{"0x00000301_o.wtx", "object\ncount 1\nmodifier 0x501 5\nmodifier 0x502 5 skip\nmodifier 0x503 999\n"
                             "modifier 0x504 5\nmodifier 0x505 5\n"},
        {"0x00000101_w.wtx", "world\nobject 0x301\n"}});
  InstallMarkerType();
  World* w = LoadWorld(0x101);
  ASSERT_NE(w, nullptr);
  GameObject* o = ObjectAt(w, 0);
  ASSERT_NE(o, nullptr);
  // The requests are those for 0x501, 0x504 and 0x505. The reference to 0x503 has type 999, which
  // has no prototype to ask.
  EXPECT_EQ(MarkerModifier::s_Requests, 3) << "the skipped reference is not requested";
  ASSERT_EQ(o->modifierCount, 3u) << "the unassigned type takes no slot";
  // The file's count of 1 must not limit the list: the capacity has to cover the three modifiers
  // that were really added.
  EXPECT_GE(o->modifierCapacity, 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(o->modifiers[i], &m_Marker);
  o->modifierCount = 0;  // the marker belongs to the test
}

TEST_F(WorldFilesTest, TheLoadingOffsetMovesEachObjectOnceAfterItsFatherIsResolved) {
  // Children attached to a father move with it; a detached child, a child of an empty shell
  // (a reference key without an object) and a child whose father key names nothing are
  // placed in the world and take the offset themselves.
  Pack({{"0x00000301_f.wtx", "object\n"},
        {"0x00000302_c.wtx", "object\nposition 2 3 0\nfather 0x301\n"},
        {"0x00000303_g.wtx", "object\nposition 1 0 0\nfather 0x302\n"},
        {"0x00000304_d.wtx", "object\nposition 4 0 0\nfather 0x301 0x10000\n"},
        {"0x00000305_s.wtx", "object\nposition 5 0 0\nfather 0x00200077\n"},
        {"0x00000306_n.wtx", "object\nposition 6 0 0\nfather 0x999\n"},
        {"0x00000101_w.wtx", "world\nobject 0x301\nobject 0x302\nobject 0x303\nobject 0x304\nobject 0x305\n"
                             "object 0x306\n"}});
  const mth::Vector3 offset = {10, 0, 0};
  World* w = LoadWorld(0x101, &offset);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->loadingOffset, offset);
  constexpr u32 kCount = 6;
  constexpr f32 kStoredX[kCount] = {0, 2, 1, 4, 5, 6};
  GameObject* objects[kCount];
  for (u32 i = 0; i < kCount; ++i) {
    objects[i] = ObjectAt(w, i);
    ASSERT_NE(objects[i], nullptr);
    // Until PostLoadResolve runs, each object still has the position from its file, since whether
    // it takes the offset depends on its father.
    EXPECT_EQ(objects[i]->GetWorldTransform()->position.x, kStoredX[i])
        << "the reader leaves the offset to the father's resolution " << i;
  }
  // Two passes over all objects: the second must change nothing, or the offset of 10 would be
  // added twice.
  for (GameObject* o : objects) o->PostLoadResolve();
  for (GameObject* o : objects) o->PostLoadResolve();  // once only
  ASSERT_EQ(objects[1]->GetInitialFather(), objects[0]);
  ASSERT_EQ(objects[3]->GetInitialFather(), objects[0]);
  ASSERT_NE(objects[4]->GetInitialFather(), nullptr);
  EXPECT_TRUE(objects[4]->GetInitialFather()->IsEmptyShell());
  EXPECT_EQ(objects[5]->GetInitialFather(), nullptr);
  for (GameObject* o : objects) o->RestoreInitialTransform();
  // Object 1 is at 10 + 2 = 12 and object 2 at 12 + 1 = 13, because their fathers already carry
  // the offset. If each child added it as well, they would end at 22 and 33. The last three add it
  // themselves: 4, 5 and 6 become 14, 15 and 16.
  const mth::Vector3 expected[kCount] = {{10, 0, 0}, {12, 3, 0}, {13, 3, 0}, {14, 0, 0}, {15, 0, 0}, {16, 0, 0}};
  for (u32 i = 0; i < kCount; ++i) EXPECT_EQ(objects[i]->GetWorldTransform()->position, expected[i]) << i;
  // Unloading takes the offset off the objects that got it, and only those: each is back
  // where its file placed it.
  for (u32 i = 0; i < kCount; ++i) {
    objects[i]->Unload();
    EXPECT_EQ(objects[i]->transforms[0].position.x, kStoredX[i]) << i;
  }
  WorldManager& manager = WorldManager::Get();
  // Objects that unloading has put on the manager's released list are deleted here. The list is
  // freed afterwards because it belongs to the shared manager and would otherwise keep dead
  // pointers for later tests.
  for (u32 i = 0; i < manager.releasedObjects.Count(); ++i) delete static_cast<GameObject*>(manager.releasedObjects[i]);
  manager.releasedObjects.Free();
}

// --- Sector tables ---------------------------------------------------------------------------

// Reads a stand-alone sector table written by the tool into the world.
bool ReadStandaloneTable(World& w, std::vector<u8> bytes, bool big) {
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, big);
  return w.ReadSectorTable(reader);
}

TEST_F(WorldFilesTest, HandBuiltNumberedSectorTableMatchesTheTool) {
  for (bool big : {false, true}) {
    FileBytes b;
    b.big = big;
    // Version 12, one sector, then the sector's own number in 16 bits. The number picks the
    // record, so this sector lands in sectors[5] although it is the first in the data.
    b.U32(12).U32(1).U16(5);
    const char name[] = "sector5";
    // The name field is always 64 bytes: the seven characters of the name, then zeros.
    for (u32 i = 0; i < 64; ++i) b.U8(i < sizeof(name) - 1 ? name[i] : 0);
    b.U32(1).U8(2).U8(1).U8(0).F32(4.0f);  // flags, aux, extra kind 1, box, scalar
    b.U32(7).U32(8).U32(9);                // extra words 1 to 3
    b.U32(2).U32(3).U32(4).U32(1).U32(6);  // listA {3, 4}, listB {6}
    for (f32 f : {0.f, 0.f, 0.f, 2.f, 2.f, 2.f, 1.f, 1.f, 1.f}) b.F32(f);
    b.Zeros(4);
    b.U32(0);  // no portals
    const std::vector<u8> tool =
        CompileDescription(std::string("sectortable\n") + (big ? "bigendian\n" : "") +
                "sector 5 flags 1 aux 2 scalar 4\nextra1 7 8 9\nlista 3 4\nlistb 6\nbox 0 0 0 2 2 2 1 1 1\n");
    EXPECT_EQ(tool, b.data) << big;
    World w;
    ASSERT_TRUE(ReadStandaloneTable(w, b.data, big));
    const SectorRecord& s = w.sectors[5];
    EXPECT_STREQ(s.name, "sector5");
    EXPECT_EQ(s.flags, 1u);
    EXPECT_EQ(s.auxByte, 2);
    EXPECT_EQ(s.extraKind, 1);
    EXPECT_EQ(s.scalar, 4.0f);
    EXPECT_EQ(s.extra[2], 9u);
    EXPECT_EQ(s.listA[1], 4u);
    // Two entries were stored, so the place after them has to be zero.
    EXPECT_EQ(s.listA[2], 0u);
    EXPECT_EQ(s.listB[0], 6u);
    EXPECT_EQ(s.bounds.box.minimum, (mth::Vector3{0, 0, 0}));
    EXPECT_EQ(s.bounds.box.maximum, (mth::Vector3{2, 2, 2}));
    EXPECT_EQ(s.bounds.box.centre, (mth::Vector3{1, 1, 1}));
  }
}

// The three sectors cover the three bounds kinds, a box, eight points and an oriented box, because
// the offset is added in a different place for each.
TEST_F(WorldFilesTest, NumberedSectorsFillTheirOwnRecordsAndMoveWithTheOffset) {
  const std::string text =
      "sectortable\nsector 5 flags 1\nbox 0 0 0 2 2 2 1 1 1\nportal 0 0 0 1 0 0 1 1 0 0 1 0 4 5 6\n"
      "sector 17\npoints 1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6 7 7 7 8 8 8\n"
      "sector 30\nobox 0 0 0 2 2 2 1 1 1 1 0 0 0 0 1 0 0 0 0 1 0 5 5 5 1\n";
  for (bool big : {false, true}) {
    World w;
    w.loadingOffset = {10, 0, 0};
    ASSERT_TRUE(ReadStandaloneTable(w, CompileDescription(text + (big ? "bigendian\n" : "")), big));
    ASSERT_NE(w.sectors, nullptr);
    const SectorRecord zero = {};
    for (u32 i = 0; i < 256; ++i) {
      if (i == 5 || i == 17 || i == 30) continue;
      // Compares whole records byte by byte: sectors that the table does not name have to stay
      // completely zero.
      EXPECT_EQ(std::memcmp(&w.sectors[i], &zero, sizeof(zero)), 0) << i;
    }
    const SectorRecord& box = w.sectors[5];
    // Minimum and maximum stay relative to the centre, which alone moves.
    EXPECT_EQ(box.bounds.box.minimum, (mth::Vector3{0, 0, 0}));
    EXPECT_EQ(box.bounds.box.maximum, (mth::Vector3{2, 2, 2}));
    EXPECT_EQ(box.bounds.box.centre, (mth::Vector3{11, 1, 1}));
    // Points hold world positions, so each moves: 8 + 10 = 18.
    EXPECT_EQ(w.sectors[17].bounds.points[7], (mth::Vector3{18, 8, 8}));
    const SectorRecord& obox = w.sectors[30];
    EXPECT_EQ(obox.boundsKind, 2);
    // Row 3 is the position of the matrix, and 5 + 10 = 15. For this kind the matrix takes the
    // offset, while minimum, maximum and centre stay as stored.
    EXPECT_EQ(obox.bounds.box.orientedBox.GetRow(3), (mth::Vector3{15, 5, 5}));
    EXPECT_EQ(obox.bounds.box.minimum, (mth::Vector3{0, 0, 0}));
    EXPECT_EQ(obox.bounds.box.maximum, (mth::Vector3{2, 2, 2}));
    EXPECT_EQ(obox.bounds.box.centre, (mth::Vector3{1, 1, 1})) << "the matrix places an oriented box";
    ASSERT_EQ(w.portalCount, 1u);
    EXPECT_EQ(w.portals[0].vertices[2], (mth::Vector3{11, 1, 0}));
    EXPECT_EQ(w.portals[0].words[1], 5u);
    EXPECT_EQ(w.portals[0].last, 6u);
    // The text gives no scalar for this sector; 10 is what it gets then.
    EXPECT_EQ(w.sectors[17].scalar, 10.0f);
  }
}

TEST_F(WorldFilesTest, OldSectorTablesReadInOrderUnmovedAndAtMost256) {
  // The count claims 300 sectors but the data holds 256, followed by a portal. That portal comes
  // out right only if the reader stops after 256 records instead of following the count.
  std::string text = "sectortable\nversion 11\ncount 300\n";
  for (u32 i = 0; i < 256; ++i)
    text += "sector " + std::to_string(i) + " flags " + std::to_string(i) + "\nbox 0 0 0 1 1 1 5 5 5\n";
  text += "portal 0 0 0 1 0 0 1 1 0 0 1 0\n";  // the last sector's portal
  World w;
  w.loadingOffset = {10, 0, 0};
  ASSERT_TRUE(ReadStandaloneTable(w, CompileDescription(text), false));
  EXPECT_EQ(w.sectors[255].flags, 255u);
  EXPECT_EQ(w.sectors[3].bounds.box.centre, (mth::Vector3{5, 5, 5})) << "older tables are not moved";
  EXPECT_EQ(w.portalCount, 1u);
  EXPECT_EQ(w.portals[0].vertices[1], (mth::Vector3{1, 0, 0}));

  // Versions before 8 have no bounds kind, before 11 the scalar is 10.
  World old;
  ASSERT_TRUE(ReadStandaloneTable(old, CompileDescription("sectortable\nversion 6\nsector 0 flags 3\nbox 0 0 0 1 1 1 2 2 2\n"), false));
  EXPECT_EQ(old.sectors[0].flags, 3u);
  EXPECT_EQ(old.sectors[0].scalar, 10.0f);
  EXPECT_EQ(old.sectors[0].bounds.box.centre, (mth::Vector3{2, 2, 2}));
}

TEST_F(WorldFilesTest, SectorTablesWithCountsOutOfRangeAreRefused) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"sectortable\nsector 256\n", "sector number 256"},
      {"sectortable\ncount 5\nsector 1\n", "more sectors than the data holds"},
  };
  for (const Case& c : cases) {
    World w;
    EXPECT_FALSE(ReadStandaloneTable(w, CompileDescription(c.text), false)) << c.why;
  }
  // A list of 65 entries and a portal count of 257, patched into tables the tool wrote.
  std::string list = "sectortable\nsector 1\nlista";
  // One entry more than the list may hold, so the limit is 64.
  for (int i = 0; i < 65; ++i) list += " 1";
  World w;
  EXPECT_FALSE(ReadStandaloneTable(w, CompileDescription(list + "\n"), false)) << "a list of 65";
  std::vector<u8> portals = CompileDescription("sectortable\nsector 1\n");
  const u32 many = 257;
  // A table without portals ends with its portal count, so the last four bytes are that count.
  std::memcpy(&portals[portals.size() - 4], &many, 4);
  // Adds 257 * 124 = 31868 zero bytes as portal data. With the data present, the refusal has to
  // come from the count itself and not from running out of bytes.
  portals.resize(portals.size() + 257 * 124);
  World p;
  EXPECT_FALSE(ReadStandaloneTable(p, portals, false)) << "257 portals";
  EXPECT_EQ(p.portals, nullptr);
}

TEST_F(WorldFilesTest, ClaimingAndReleasingSectors) {
  World a, b;
  ASSERT_TRUE(a.CreateSectors());
  ASSERT_TRUE(b.CreateSectors());
  // Sector 0 gets the flag too, to show that claiming leaves it out even then.
  for (u32 s : {0u, 3u, 9u}) a.sectors[s].flags = SectorRecord::kFlagOwned;
  b.sectors[9].flags = SectorRecord::kFlagOwned;
  WorldManager& manager = WorldManager::Get();
  manager.sectorTableChanged = 0;
  a.ClaimSectors();
  EXPECT_EQ(manager.sectorTable[0], nullptr) << "sector 0 has no owner";
  EXPECT_EQ(manager.sectorTable[3], &a);
  EXPECT_EQ(manager.sectorTable[9], &a);
  EXPECT_EQ(manager.sectorTable[4], nullptr);
  EXPECT_EQ(manager.sectorTableChanged, 1u);
  // Both worlds flag sector 9, and the later claim takes it over without regard to the current
  // owner.
  b.ClaimSectors();
  EXPECT_EQ(manager.sectorTable[9], &b);
  manager.sectorTableChanged = 0;
  // World a still has its flag on sector 9, but the table entry names b. Releasing therefore has
  // to compare the owner and not just look at the flag.
  a.ReleaseSectors();
  EXPECT_EQ(manager.sectorTable[3], nullptr);
  EXPECT_EQ(manager.sectorTable[9], &b) << "only sectors the world owns";
  EXPECT_EQ(manager.sectorTableChanged, 1u);
}

// --- Load sets -------------------------------------------------------------------------------

TEST_F(WorldFilesTest, LoadSetsNestEachWorldComesOnceAndOffsetsAddUp) {
  for (bool big : {false, true}) {
    const std::string order = big ? "bigendian\n" : "";
    // The top set names world 0x101 and the group 0x602. The group repeats 0x101 and names 0x102
    // twice, so a nested set and repeats inside and across sets are all met in one walk.
    Pack({{"0x00000601_top.wtx", "loadset\n" + order + "entry 0x101 1\nentry 0x602 2\noffset 0x602 1 2 3\n"},
          {"0x00000602_group.wtx",
           "loadset\n" + order + "entry 0x101 1\nentry 0x102 1\nentry 0x102 1\noffset 0x102 10 0 0\n"}});
    LoadSet* top = LoadSetFile(0x601);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->HasEntries());
    ASSERT_NE(top->Child(1), nullptr);
    EXPECT_EQ(top->Child(0), nullptr) << "a world has no child";
    const LoadSet* group = top->Child(1);
    EXPECT_EQ(group->Entry(1).offset, (mth::Vector3{10, 0, 0})) << "the first entry with the key";
    EXPECT_EQ(group->Entry(2).offset, (mth::Vector3{0, 0, 0}));
    LoadSetIterator* it = top->CreateIterator();
    ASSERT_NE(it, nullptr);
    std::vector<u32> keys;
    std::vector<mth::Vector3> offsets;
    for (; it->HasMore(); it->Advance()) {
      keys.push_back(it->Current()->key);
      offsets.push_back(it->CurrentOffset());
    }
    delete it;
    // The walk goes down into the group and leaves out keys it has already given: the group's
    // 0x101 and the second 0x102 do not appear.
    EXPECT_EQ(keys, (std::vector<u32>{0x101, 0x102}));
    ASSERT_EQ(offsets.size(), 2u);
    // The group's offset and the entry's own add up: (1, 2, 3) + (10, 0, 0) = (11, 2, 3).
    EXPECT_EQ(offsets[1], (mth::Vector3{11, 2, 3}));
    // The set is deleted here, so it leaves m_Sets first or TearDown would delete it again.
    m_Sets.clear();
    m_Preloader.Release(top);
    delete top;
    // The second round packs into the same folder and opens the same file object, so the files are
    // closed and the old sources removed before it starts.
    m_Files.Close();
    big::SetInterface(nullptr);
    std::error_code ec;
    fs::remove_all(fs::path(m_Dir) / "src", ec);
  }
}

TEST_F(WorldFilesTest, LoadSetFromKeysRequestsGroupsAndVersion1FilesHaveNoOffsets) {
  Pack({{"0x00000601_a.wtx", "loadset\nversion 1\nentry 0x101 0\nentry 0x603 3\n"},
        {"0x00000602_b.wtx", "loadset\nentry 0x101 0x40\n"},  // a kind bit: a world
        {"0x00000603_c.wtx", "loadset\nentry 0x104 0\n"}});
  const u32 keys[] = {0x601, 0x602};
  // No keys give no set at all, rather than an empty one.
  EXPECT_EQ(LoadSetFromKeys(keys, 0), nullptr);
  LoadSet* set = LoadSetFromKeys(keys, 2);
  ASSERT_NE(set, nullptr);
  // The set is built in memory and comes from no file, so its key is 0. Its children are loaded by
  // the time the call returns, without a flush by the test.
  EXPECT_EQ(set->key, 0u);
  ASSERT_NE(set->Child(0), nullptr);
  ASSERT_NE(set->Child(1), nullptr);
  EXPECT_EQ(set->Child(0)->key, 0x601u);
  LoadSetIterator* it = set->CreateIterator();
  std::vector<u32> keysSeen;
  for (; it->HasMore(); it->Advance()) keysSeen.push_back(it->Current()->key);
  delete it;
  // The first set gives 0x101 and, through its group 0x603, 0x104. The second set names 0x101
  // again, which is left out.
  EXPECT_EQ(keysSeen, (std::vector<u32>{0x101, 0x104}));
  set->ReleaseChild(0);
  // Releasing a child empties its place; the set itself stays usable and is deleted by the test,
  // as it was never in m_Sets.
  EXPECT_EQ(set->Child(0), nullptr);
  delete set;
}

}  // namespace

// --- Modifier data files -------------------------------------------------------------------------

namespace {

TEST_F(WorldFilesTest, CollisionMapFilesFromTheToolMatchTheirLayoutAndLoad) {
  GameObject* owner = new GameObject;
  ASSERT_NE(owner, nullptr);
  for (bool big : {false, true})
    for (u32 version : {2u, 4u, 27u}) {
      FileBytes b;
      b.big = big;
      b.U32(0xC0DEC0DE).U16(4).U32(0x3).U16(20).U16(5).U32(0);  // the common header
      if (version <= 26) b.U32(0);                              // reserved
      b.U32(0).U32(0x77);                                       // geometry, materials
      if (version >= 3) b.U32(0);                               // second materials
      b.U16(2);                                                 // map type
      if (version <= 26) b.U16(0);
      if (version >= 26) b.U32(0x0F0F);
      const std::vector<u8> hand = HeaderAnd("COB", version, b, {});
      const std::vector<u8> tool = CompileDescription(
          "modifier\ntag COB\ntype 20\nid 5\nflags 3\nmaterials 0x77\nmaptype 2\ncrossable 0x0F0F\nversion " +
          std::to_string(version) + (big ? "\nbigendian\n" : "\n"));
      EXPECT_EQ(tool, hand) << version << " " << big;

      FakeBigFiles files;
      files.files[9] = tool;
      big::SetInterface(&files);
      // The loader callback is called directly with a slot filled by hand: key 9 finds the file in
      // the fake service, and the owner goes in as a 32-bit reference.
      loa::RequestSlot slot = {9, Keel::ToRef32(owner), nullptr, &LoadCobObject};
      auto* map = static_cast<CobModifier*>(LoadCobObject(&slot));
      ASSERT_NE(map, nullptr) << version;
      EXPECT_EQ(map->dataVersion, version);
      EXPECT_EQ(map->id, 5);
      EXPECT_EQ(map->mapType, 2u);
      // Files before version 26 do not store this word, so it reads as 0 although the text gives
      // 0x0F0F.
      EXPECT_EQ(map->crossable, version >= 26 ? 0x0F0Fu : 0u);
      map->Destroy(1);
      // The fake service is local to this round of the loop, so it is withdrawn before it goes out
      // of scope.
      big::SetInterface(nullptr);
    }
  // The owner is shared by all rounds and has to outlive each map loaded for it.
  delete owner;
}

}  // namespace

namespace {

TEST_F(WorldFilesTest, SwapRefFilesRemapKeysInBothByteOrders) {
  Pack({{"0x00000701_s.wtx", "swapref\npair 0x10 0x20\npair 0x11 0x21\n"},
        {"0x00000702_s.wtx", "swapref\nbigendian\npair 0x12 0x22\n"}});
  m_Preloader.LoadSwapRef(0x701);
  EXPECT_EQ(loa::RemapKey(0x10), 0x20u);
  EXPECT_EQ(loa::RemapKey(0x11), 0x21u);
  m_Preloader.LoadSwapRef(0x702);
  EXPECT_EQ(loa::RemapKey(0x12), 0x22u);
  // A key without an entry maps to itself, which is how the test sees that the pairs of the first
  // file are gone.
  EXPECT_EQ(loa::RemapKey(0x10), 0x10u) << "a new file replaces the table";
}

}  // namespace
