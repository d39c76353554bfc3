/*
 * Tests how an object finds its sectors, what its modifiers hear about it, and how views are read,
 * clamped and applied. Most sector tests put a recording renderer in place of the real one: the
 * test sets the sectors it will answer, calls the object or the world manager, then compares one
 * shared log of renderer calls and modifier syncs, so the order between the two is checked as
 * well. An object must be activated before it is queried, and a changed modifier volume reaches
 * the object only through a refresh. The view tests build byte streams by hand and read them back.
 * The world manager is shared by the whole process, so tests put back the state that others rely
 * on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "engine/world/worldseams.h"

using mth::Vector3;

namespace {

// Whether another thread could take the dirty-list mutex right now.
bool DirtyLockFree() {
  bool free = false;
  // The attempt runs on a second thread because the calling thread may itself hold the mutex, and
  // only another thread's attempt tells whether it is held. The join makes the result final before
  // it is returned.
  std::thread([&] {
    Keel::CriticalSection& lock = WorldManager::Get().DirtyListLock();
    free = lock.TryEnter();
    if (free) lock.Leave();
  }).join();
  return free;
}

// Stands in for the renderer: it logs each query by name, keeps the last arguments, and answers
// from the list a test sets.
class RecordingRenderer : public WorldRenderer {
 public:
  // Plain "lock" means the dirty-list mutex was still free, so the renderer lock was taken first.
  // Taking them the other way round changes the text and fails the comparison.
  void Lock() override { log.push_back(DirtyLockFree() ? "lock" : "lock after dirty"); }
  // Here the plain word means the opposite state: the dirty-list mutex is still held by the caller
  // while the renderer lock is given back.
  void Unlock() override { log.push_back(DirtyLockFree() ? "unlock after dirty" : "unlock"); }
  u32 QueryPoint(u32 mask, const Vector3&, u16* sectors, u32 max) override { return Answer("point", mask, sectors, max); }
  u32 QueryVolume(u32 mask, const BoundingVolume& volume, u16* sectors, u32 max) override {
    lastKind = volume.GetKind();
    return Answer("volume", mask, sectors, max);
  }
  u32 QueryVolumeWithTransform(u32 mask, const ObjectTransform&, const BoundingVolume& volume, u16* sectors,
                               u32 max) override {
    lastKind = volume.GetKind();
    return Answer("transform", mask, sectors, max);
  }
  // Answers true with distance 42 whatever the box, so a test that reads 42 knows the value came
  // through from here and not from its own start value.
  bool BoxInView(const Vector3& boxMin, const Vector3&, const mth::Matrix44&, const mth::Matrix44& camera,
                 f32 fieldOfView, f32* distance) override {
    log.push_back("box");
    lastCamera = camera;
    lastFov = fieldOfView;
    lastMin = boxMin;
    *distance = 42.0f;
    return true;
  }
  // The three query kinds end here. The answer is cut to the caller's room, so a longer result
  // list cannot write past the sector array.
  u32 Answer(const char* what, u32 mask, u16* sectors, u32 max) {
    log.push_back(what);
    lastMask = mask;
    u32 n = 0;
    for (u16 s : result)
      if (n < max) sectors[n++] = s;
    return n;
  }

  std::vector<std::string> log;
  // The sectors the next queries answer with. Empty stands for a position in no sector.
  std::vector<u16> result;
  u32 lastMask = 0;
  // Minus one until a query with a volume has come in; point queries leave it as it was.
  s32 lastKind = -1;
  mth::Matrix44 lastCamera{};
  f32 lastFov = 0.0f;
  Vector3 lastMin{0, 0, 0};
};

// Logs its SyncRender masks and hands out a culling volume when given one.
class SyncRecorder : public Modifier {
 public:
  // The log belongs to the renderer of the fixture, so modifier and renderer entries fall into one
  // sequence.
  explicit SyncRecorder(std::vector<std::string>* l) : log(l) {}
  ~SyncRecorder() override {
    // Gives back the modifier's own reference only. An object that borrowed the volume holds a
    // second one.
    if (volume) volume->Release();
  }
  void SyncRender(u32 mask) override {
    char text[32];
    // The mask is written in hexadecimal without a prefix: 0x101 becomes "sync 101".
    std::snprintf(text, sizeof(text), "sync %x", mask);
    log->push_back(text);
  }
  // Hands out the pointer without adding a reference; null means the modifier has no volume to
  // offer.
  void* GetCullingData() override { return volume; }
  std::vector<std::string>* log;
  BoundingVolume* volume = nullptr;
};

class WorldSectors : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    // The base comes first: it creates the pools and resets the seams before the recording
    // renderer is put in place.
    WorldObjectsFixture::SetUp();
    WorldRenderer::Set(&renderer);
  }
  void TearDown() override {
    // Objects are deactivated and deleted and the modifiers destroyed while the recording renderer
    // is still installed. Removing it first would leave that work without one.
    WorldObjectsFixture::TearDown();
    WorldRenderer::Set(nullptr);
  }
  GameObject* Make() { return MakeObject(); }
  SyncRecorder* AddRecorder(GameObject* o) { return Attach(o, new SyncRecorder(&renderer.log)); }
  // The entries are copied into memory of the engine's allocator because the vector ends with the
  // call. Use it once per object, since the old pointer is overwritten, and with at most 255
  // entries, since the count is one byte.
  static void SetExceptions(GameObject* o, std::vector<s16> entries) {
    o->sectorExceptions = static_cast<s16*>(mem::AllocatorAlloc(entries.size() * sizeof(s16), 4));
    std::memcpy(o->sectorExceptions, entries.data(), entries.size() * sizeof(s16));
    o->sectorExceptionCount = static_cast<u8>(entries.size());
  }
  static std::vector<u16> Sectors(const GameObject* o) { return {o->sectors, o->sectors + o->sectorCount}; }

  RecordingRenderer renderer;
};

// A positive entry adds a sector if it has an owner, a negative one removes it. Query {3, 4} with
// {-3, 5} drops 3 and appends 5, giving {4, 5}. Sectors from the query itself need no owner: 3 and
// 4 have none here and stay.
TEST_F(WorldSectors, ExceptionsRemoveAndAddExistingSectors) {
  WorldManager& manager = WorldManager::Get();
  World owner;
  manager.sectorTable[5] = &owner;
  manager.sectorTable[255] = &owner;
  struct Case {
    std::vector<u16> query;
    std::vector<s16> exceptions;
    std::vector<u16> expected;
  } cases[] = {
      {{3, 4}, {-3, 5}, {4, 5}},
      {{3, 4}, {6}, {3, 4}},          // sector 6 has no owner
      {{3, 4}, {0, -4, 5, 5}, {3, 5}},  // 0 ignored, no duplicate
      {{}, {-3}, {0}},                // nothing left: sector 0
      {{1, 2, 3, 4, 5, 6, 7, 8}, {255}, {1, 2, 3, 4, 5, 6, 7, 8}},  // full list
      // Entries naming no sector number 1 to 255 are ignored.
      {{3}, {256, 300, -256, 32767, -32768, 255}, {3, 255}},
  };
  for (const Case& c : cases) {
    GameObject* o = Make();
    // Without activation UpdateSectors would leave the object as it is, and each case would
    // compare an empty list.
    manager.ActivateObject(o);
    SetExceptions(o, c.exceptions);
    renderer.result = c.query;
    renderer.log.clear();
    o->UpdateSectors();
    EXPECT_EQ(Sectors(o), c.expected) << c.exceptions.size();
    // 255 is the query mask a new object starts with; no case sets it.
    EXPECT_EQ(renderer.lastMask, 255u);
    // The array has eight places, and those behind the count must be zero, so no sector of an
    // earlier list remains there.
    for (u32 i = o->sectorCount; i < 8; ++i) EXPECT_EQ(o->sectors[i], 0u);
  }
}

TEST_F(WorldSectors, QueryFollowsTheCullingVolumeAndOnlyChangesNotify) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make();
  SyncRecorder* m = AddRecorder(o);
  manager.ActivateObject(o);
  renderer.result = {7};
  o->UpdateSectors();  // no volume: by position
  // The object had no sectors, so {7} is a change and the modifiers are told with mask 0x101.
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"point", "sync 101"}));
  renderer.log.clear();
  o->UpdateSectors();  // the same sectors: no notification
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"point"}));

  m->volume = NewPooledVolume<OOBox>(Vector3{-1, -1, -1}, Vector3{1, 1, 1});
  // The refresh makes the object collect its modifiers' volumes. Until then UpdateSectors would
  // still query by position. The log is cleared after it so that only the sector update is
  // compared.
  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  renderer.log.clear();
  o->UpdateSectors();
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"transform"}));
  EXPECT_EQ(renderer.lastKind, BoundingVolume::kOOBox);
  // With this flag the object transforms the volume itself and queries with the resulting
  // axis-aligned box. Without it the local box and the transform are passed separately, as the
  // step before shows.
  o->controlFlags |= GameObject::kCtlQueryTransformedVolume;
  renderer.log.clear();
  o->UpdateSectors();
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"volume"}));
  EXPECT_EQ(renderer.lastKind, BoundingVolume::kAABox);

  // An infinite volume asks nothing; a zero mask asks nothing either: sector 0.
  m->volume->Release();
  m->volume = NewPooledVolume<Infinite>();
  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  renderer.log.clear();
  o->UpdateSectors();
  // No query is logged, yet there is a sync: the sectors went from {7} to {0}. The zero mask below
  // gives {0} again, so that update logs nothing at all.
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"sync 101"}));
  EXPECT_EQ(Sectors(o), (std::vector<u16>{0}));
  o->sectorQueryMask = 0;
  renderer.log.clear();
  o->UpdateSectors();
  EXPECT_TRUE(renderer.log.empty());

  // Objects outside the world and attached children keep their sectors.
  GameObject* outside = Make();
  outside->UpdateSectors();
  EXPECT_EQ(outside->sectorCount, 0u);
  o->statusFlags |= GameObject::kStAttachedChild;
  // The mask is put back so that the attached-child flag alone can explain the empty log.
  o->sectorQueryMask = 255;
  renderer.log.clear();
  o->UpdateSectors();
  EXPECT_TRUE(renderer.log.empty());
  // The object has no attachment behind the flag, so the flag comes off before the tear-down
  // deactivates the object.
  o->statusFlags &= ~GameObject::kStAttachedChild;
}

// Bits 2 and 4 of the dirty mask are handled together first, then the sectors are queried, and bit
// 1 comes last. The whole pass runs between one lock and one unlock of the renderer.
TEST_F(WorldSectors, DirtyObjectsUnderTheRendererLockInMaskOrder) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make();
  AddRecorder(o);
  manager.ActivateObject(o);
  o->dirtyMask = 0x7;
  manager.MarkDirty(o);
  GameObject* moved = Make();
  AddRecorder(moved);
  manager.ActivateObject(moved);
  // The renderer answers no sector here, which gives sector 0. Storing 0 beforehand makes that
  // answer no change, so this object logs no "sync 101".
  moved->SetSectors(std::vector<u16>{0}.data(), 1);
  moved->dirtyMask = 0x2;  // transform only: refresh, then sectors (unchanged)
  manager.MarkDirty(moved);
  renderer.log.clear();
  manager.ProcessDirtyObjects();
  // The first object, mask 7, gives sync 6, point, sync 101 because it had no sectors yet, then
  // sync 1. The second, mask 2, gives sync 2 and point only.
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"lock", "sync 6", "point", "sync 101", "sync 1", "sync 2", "point",
                                                    "unlock"}));
  EXPECT_EQ(o->dirtyMask, 0u);
  EXPECT_EQ(moved->dirtyMask, 0u);
  EXPECT_EQ(manager.dirtyObjects.Count(), 0u);
}

// With several finite volumes the object builds a box of its own, with one it borrows that volume,
// and an infinite one replaces whatever was collected.
TEST_F(WorldSectors, CullingVolumesMergeIntoOneBoxAndAnInfiniteOneWins) {
  WorldManager& manager = WorldManager::Get();
  GameObject* o = Make();
  SyncRecorder* a = AddRecorder(o);
  SyncRecorder* b = AddRecorder(o);
  SyncRecorder* c = AddRecorder(o);
  manager.ActivateObject(o);
  a->volume = NewPooledVolume<OOBox>(Vector3{-1, -1, -1}, Vector3{1, 1, 1});
  b->volume = NewPooledVolume<OOBox>(Vector3{0, 0, 0}, Vector3{3, 2, 1});
  c->volume = NewPooledVolume<OOBox>(Vector3{-5, 0, 0}, Vector3{0, 0, 0});

  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  ASSERT_NE(o->cullingVolume, nullptr);
  EXPECT_NE(o->cullingVolume, a->volume);  // a box of its own
  // One reference is left, the modifier's. A missing release while merging would show here as 2.
  EXPECT_EQ(a->volume->RefCount(), 1);     // the borrowed volume was given back
  mth::Bounds bounds;
  o->cullingVolume->GetLocalBounds(bounds);
  // The smallest x comes from the third box, the largest x and y from the second and the smallest
  // z from the first, so each of the three must have gone into the merge.
  EXPECT_EQ(bounds.min.x, -5.0f);
  EXPECT_EQ(bounds.max.x, 3.0f);
  EXPECT_EQ(bounds.max.y, 2.0f);
  EXPECT_EQ(bounds.min.z, -1.0f);

  // Only one volume: borrowed as it is.
  b->volume->Release();
  b->volume = nullptr;
  c->volume->Release();
  c->volume = nullptr;
  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  EXPECT_EQ(o->cullingVolume, a->volume);
  // One reference is held by the modifier and one by the object that borrows the volume.
  EXPECT_EQ(a->volume->RefCount(), 2);

  // An infinite volume wins wherever it comes: first, or after a merged box.
  auto replace = [](SyncRecorder* m, BoundingVolume* v) {
    // Drops the modifier's reference and takes over the one the new volume was created with. The
    // object may keep the old volume alive until its next refresh.
    if (m->volume) m->volume->Release();
    m->volume = v;
  };
  replace(a, NewPooledVolume<Infinite>());
  replace(b, NewPooledVolume<OOBox>(Vector3{0, 0, 0}, Vector3{1, 1, 1}));
  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  EXPECT_EQ(o->cullingVolume, a->volume);
  // Now two boxes come before the infinite volume, so a merged box already exists when it is met
  // and has to give way.
  replace(a, NewPooledVolume<OOBox>(Vector3{0, 0, 0}, Vector3{2, 2, 2}));
  replace(c, NewPooledVolume<Infinite>());
  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  EXPECT_EQ(o->cullingVolume, c->volume);
  EXPECT_EQ(c->volume->RefCount(), 2);
  replace(c, nullptr);
  // The modifier has let go, so the object's reference alone keeps the volume alive. Reading it
  // here is valid only because of that reference.
  EXPECT_EQ(o->cullingVolume->RefCount(), 1);  // the rebuild gives the infinite volume back
  o->UpdateRenderObjects(Modifier::kSyncRefresh);
  EXPECT_EQ(o->cullingVolume->GetKind(), BoundingVolume::kOOBox);
  EXPECT_NE(o->cullingVolume, a->volume);
}

TEST_F(WorldSectors, VisibilityBits) {
  WorldManager& manager = WorldManager::Get();
  // Comparisons are cut to these three bits, since activation and other updates use the rest of
  // the status word.
  constexpr u32 kBits = GameObject::kStVisible | GameObject::kStVisibleKind0 | GameObject::kStSpecialVisible;
  struct Case {
    u32 control, status, managerFlags;
    u32 expected;
  } cases[] = {
      {GameObject::kCtlRender, 0, 0, GameObject::kStVisible | GameObject::kStVisibleKind0},
      {0, 0, 0, 0},
      {0, 0, WorldManager::kFlagRenderWithoutControl, GameObject::kStVisible | GameObject::kStVisibleKind0},
      {GameObject::kCtlRender, GameObject::kStRenderPaused0, 0, 0},
      {GameObject::kCtlRender, GameObject::kStRenderPaused1, 0, 0},
      {GameObject::kCtlRender | GameObject::kCtlSpecialRender, 0, 0, GameObject::kStSpecialVisible},
  };
  for (const Case& c : cases) {
    GameObject* o = Make();
    manager.ActivateObject(o);
    // A new object already has kCtlRender set, so it is cleared first; otherwise the cases without
    // it would test nothing.
    o->controlFlags = (o->controlFlags & ~GameObject::kCtlRender) | c.control;
    o->statusFlags |= c.status;
    manager.flags = c.managerFlags;
    o->UpdateRenderObjects(Modifier::kSyncRegister);
    EXPECT_EQ(o->statusFlags & kBits, c.expected) << c.control << " " << c.status;
  }
  manager.flags = 0;
  // A hidden world hides the object; a carrier that is not visible hides its child.
  World hidden;
  hidden.flags = World::kFlagHidden;
  GameObject* inHidden = Make();
  manager.ActivateObject(inHidden);
  // The world is set after activation, so that the hidden world and nothing in the activation
  // decides the result.
  inHidden->world = &hidden;
  inHidden->UpdateRenderObjects(Modifier::kSyncRegister);
  EXPECT_EQ(inHidden->statusFlags & kBits, 0u);
  GameObject* carrier = Make();
  GameObject* child = Make();
  AttachmentInfo info = {carrier, nullptr, nullptr};
  child->attachment = &info;
  child->statusFlags |= GameObject::kStAttachedChild;
  manager.ActivateObject(child);
  // The carrier gets the kind bit but not kStVisible. The child, which would have both on its own,
  // ends with exactly the carrier's bits.
  carrier->statusFlags |= GameObject::kStVisibleKind0;
  child->UpdateRenderObjects(Modifier::kSyncRegister);
  EXPECT_EQ(child->statusFlags & kBits, GameObject::kStVisibleKind0);
  // The attachment record lives on the stack, so the child must let go of it before the test
  // returns and the tear-down handles the child.
  child->attachment = nullptr;
  // Outside the world nothing changes unless the mask has 0x200.
  GameObject* outside = Make();
  outside->UpdateRenderObjects(Modifier::kSyncRegister);
  EXPECT_EQ(outside->statusFlags & kBits, 0u);
  outside->UpdateRenderObjects(Modifier::kSyncRegister | 0x200);
  EXPECT_EQ(outside->statusFlags & kBits, GameObject::kStVisible | GameObject::kStVisibleKind0);
}

// --- Views ---------------------------------------------------------------------------------

// A view file in the reader's byte order: version, then the words given.
class ViewBytes {
 public:
  ViewBytes(u32 version, bool swap) : m_Swap(swap) { Word(version); }
  ViewBytes& Word(u32 w) {
    // The word is reversed here and reversed again by the reader, so the same values come out for
    // both byte orders.
    if (m_Swap) w = __builtin_bswap32(w);
    const u8* b = reinterpret_cast<const u8*>(&w);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
  }
  ViewBytes& Float(f32 f) {
    // The float goes through its bit pattern so that the swap works on raw bits and a NaN is
    // written unchanged.
    u32 w;
    std::memcpy(&w, &f, 4);
    return Word(w);
  }
  ViewBytes& Fill(u32 count) {
    // Filler is not zero, so a reader that takes it for a field gets a visibly wrong value instead
    // of a plausible 0.
    bytes.insert(bytes.end(), count, 0xEE);
    return *this;
  }
  std::vector<u8> bytes;

 private:
  bool m_Swap;
};

// Lays the fields out as each version stores them, with filler where older ones carry more.
// Version 7 is 84 bytes: 4 for the version, 64 for the matrix, 8 for zoom and field of view, 8 for
// the flags. Version 5 adds 64 and 128 bytes of filler and comes to 276.
ViewBytes MakeView(u32 version, bool swap, f32 fov, f32 matrixValue, u32 viewFlags, u32 renderFlags) {
  ViewBytes v(version, swap);
  if (version < 6) v.Fill(version == 5 ? 64 : 144);
  // Multiples of 5 are the diagonal of a 4 by 4 matrix stored row by row; element 13 is row 3,
  // column 1, where the tests look for their value.
  for (int i = 0; i < 16; ++i) v.Float(i % 5 == 0 ? 1.0f : (i == 13 ? matrixValue : 0.0f));
  v.Float(0.75f).Float(fov);
  if (version == 1) v.Fill(16);
  v.Word(viewFlags).Word(renderFlags);
  if (version < 6) v.Fill(128);
  if (version == 1) v.Fill(208);
  return v;
}

bool ReadView(WorldView& view, ViewBytes bytes, bool swap, u32* left = nullptr) {
  MemoryStream stream(bytes.bytes.data(), static_cast<u32>(bytes.bytes.size()));
  StreamReader reader(&stream, swap);
  const bool ok = view.Read(reader);
  if (left) {
    // Tries to read four more bytes; the count returned shows how much the view left unread, and 0
    // means it used its data exactly.
    u8 rest[4];
    *left = stream.Read(rest, sizeof(rest));
  }
  return ok;
}

TEST(WorldViews, ReadClampsConvertsAndKeepsItsByteOrder) {
  for (bool swap : {false, true}) {
    WorldView view;
    u32 left = 99;
    ASSERT_TRUE(ReadView(view, MakeView(7, swap, 3.0f, 5.0f, 0x4000000, 0x10), swap, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(view.fieldOfView, 2.8f);
    EXPECT_EQ(view.zoom, 0.75f);
    EXPECT_EQ(view.camera.GetMatrix().m[3][1], 5.0f);
    EXPECT_EQ(view.viewFlags, 0x4000000u);
    EXPECT_EQ(view.renderFlags, 0x10u);
    // The masks are not stored in the data, so reading has to set the defaults.
    EXPECT_EQ(view.renderMaskLow, WorldView::kDefaultMaskLow);
    EXPECT_EQ(view.renderMaskHigh, WorldView::kDefaultMaskHigh);
  }
  // Version 6 clamps 3.0 to 2.8 and then converts it (wide-screen bit clear: narrower).
  WorldView six;
  ASSERT_TRUE(ReadView(six, MakeView(6, false, 3.0f, 0.0f, 0, 0), false));
  // Half of 2.8 is 1.4; its tangent, about 5.80, times 0.5625 is 3.26, and twice the arc tangent
  // of that is about 2.55. Converting before clamping would give another angle.
  EXPECT_NEAR(six.fieldOfView, 2.0f * std::atan(std::tan(1.4f) * 0.5625f), 1e-5f);
  EXPECT_LE(six.fieldOfView, 2.8f);
  // A non-finite matrix value gives the identity camera.
  for (f32 bad : {std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()}) {
    WorldView view;
    // The read still succeeds. One bad element replaces the whole matrix, not just that element.
    ASSERT_TRUE(ReadView(view, MakeView(7, false, 1.0f, bad, 0, 0), false));
    const mth::Matrix44& m = view.camera.GetMatrix();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f);
  }
}

TEST(WorldViews, OlderVersionsAddRenderFlagsAndSkipTheirExtraBytes) {
  struct Case {
    u32 version;
    u32 added;
  } cases[] = {{1, 0x60000}, {2, 0x60000}, {3, 0x40000}, {4, 0}, {5, 0}, {7, 0}};
  for (const Case& c : cases) {
    WorldView view;
    u32 left = 99;
    // The matrix value and zoom lie behind the leading filler and the flags behind the middle one,
    // so a wrong skip length shows in the fields as well as in the bytes left.
    ASSERT_TRUE(ReadView(view, MakeView(c.version, false, 1.0f, 2.0f, 0x80, 0x1), false, &left)) << c.version;
    EXPECT_EQ(left, 0u) << c.version;
    EXPECT_EQ(view.renderFlags, 0x1u | c.added) << c.version;
    EXPECT_EQ(view.viewFlags, 0x80u) << c.version;
    EXPECT_EQ(view.zoom, 0.75f) << c.version;
    EXPECT_EQ(view.camera.GetMatrix().m[3][1], 2.0f) << c.version;
  }
  // A file that ends early is refused.
  ViewBytes cut = MakeView(5, false, 1.0f, 0.0f, 0, 0);
  // The missing 10 bytes are trailing filler, 276 cut to 266. The fields themselves are complete,
  // and the read must fail all the same.
  cut.bytes.resize(cut.bytes.size() - 10);
  WorldView view;
  EXPECT_FALSE(ReadView(view, cut, false));
}

TEST(WorldViews, WideScreenRoundTripAndClamps) {
  WorldManager& manager = WorldManager::Get();
  const f32 original[4] = {1.0f, 0.3f, 2.7f, std::numeric_limits<f32>::quiet_NaN()};
  for (u32 n = 0; n < 4; ++n) {
    manager.GetView(n)->fieldOfView = original[n];
    manager.GetView(n)->SetFlags(0, WorldView::kFlagWideScreen);
  }
  manager.SetWideScreen(true);
  // 2.7 widens past the limit and is stored as 2.8. Narrowing starts from 2.8, so it ends below
  // 2.7 and does not come back.
  EXPECT_EQ(manager.GetView(2)->fieldOfView, 2.8f);  // clamped
  manager.SetWideScreen(false);
  EXPECT_NEAR(manager.GetView(0)->fieldOfView, 1.0f, 1e-5f);
  EXPECT_NEAR(manager.GetView(1)->fieldOfView, 0.3f, 1e-5f);
  EXPECT_LT(manager.GetView(2)->fieldOfView, 2.7f);  // the clamp lost the difference
  EXPECT_FALSE(std::isnan(manager.GetView(3)->fieldOfView));
  // NaN compares false with everything, so a clamp made of plain comparisons could let it through.
  // It has to end at the minimum.
  EXPECT_EQ(WorldView::ClampFieldOfView(std::numeric_limits<f32>::quiet_NaN()), WorldView::kMinFieldOfView);
  EXPECT_EQ(WorldView::ClampFieldOfView(-std::numeric_limits<f32>::infinity()), WorldView::kMinFieldOfView);
  EXPECT_EQ(WorldView::ClampFieldOfView(std::numeric_limits<f32>::infinity()), WorldView::kMaxFieldOfView);
  // This test has no fixture, so it gives the shared views a usable angle again itself.
  for (u32 n = 0; n < 4; ++n) manager.GetView(n)->fieldOfView = 1.0f;
  EXPECT_EQ(manager.GetView(4), nullptr);
}

TEST(WorldViews, ClearAndApplyToCamera) {
  WorldView view;
  view.viewFlags = 0x123;
  view.Clear();
  EXPECT_EQ(view.renderFlags, 0x014E4235u);
  EXPECT_EQ(view.viewFlags, 0u);
  EXPECT_EQ(view.screenRect[2], 1.0f);
  EXPECT_EQ(view.screenRect[3], 1.0f);
  EXPECT_EQ(view.screenRect[0], 0.0f);
  EXPECT_EQ(view.renderMaskLow, 0x0000FFFFu);
  EXPECT_EQ(view.renderMaskHigh, 0xFFFF0000u);

  auto record = std::make_unique<RenderViewRecord>();
  view.fieldOfView = 5.0f;
  view.renderMaskLow = 0x11;
  view.renderMaskHigh = 0x22;
  for (u32 flags : {0u, 0x10u, 0x20000u}) {
    view.viewFlags = flags;
    view.ApplyToCamera(*record);
    EXPECT_EQ(record->renderFlags, 0x014E4235u);
    EXPECT_EQ(record->viewport.camera.IsPerspective(), flags == 0) << flags;
    EXPECT_EQ(record->viewport.camera.GetFieldOfView(), 2.8f);
  }
  // Applying clamps the view's own field too, not only the camera's. The loop asks for perspective
  // only when neither 0x10 nor 0x20000 is set.
  EXPECT_EQ(view.fieldOfView, 2.8f);
  EXPECT_EQ(view.viewport.maskLow, 0x11u);
  EXPECT_EQ(view.viewport.maskHigh, 0x22u);
}

class VisibleModifier : public Modifier {
 public:
  // The pointer only has to be non-null to say that there is geometry.
  void* GetGom() override { return withGeometry ? this : nullptr; }
  ModifierRenderObject* GetRenderObject() override { return &renderObject; }
  bool withGeometry = true;
  ModifierRenderObject renderObject;
};

// Indexes 0 to 3 and 10 to 13 both name the four views: 12 is view 2 and 10 is view 0. The numbers
// between and outside are refused.
TEST_F(WorldSectors, TestModifierInViewNamesViewsByIndex) {
  WorldManager& manager = WorldManager::Get();
  for (u32 n = 0; n < 4; ++n) {
    mth::Matrix44 m;
    m.SetIdentity();
    // The view's number is stored in its camera and in its angle, so the renderer's last arguments
    // tell which view was used.
    m.m[3][0] = static_cast<f32>(n);
    manager.GetView(n)->camera.SetMatrix(m);
    manager.GetView(n)->fieldOfView = 1.0f + 0.1f * static_cast<f32>(n);
  }
  GameObject* o = Make();
  VisibleModifier m;
  m.owner = o;
  OOBox box(Vector3{-2, -2, -2}, Vector3{2, 2, 2});
  u32 visible = 7;
  f32 distance = 0.0f;
  ASSERT_TRUE(manager.TestModifierInView(12, &m, &box, &visible, &distance));
  EXPECT_EQ(renderer.lastCamera.m[3][0], 2.0f);
  EXPECT_NEAR(renderer.lastFov, 1.2f, 1e-6f);
  EXPECT_EQ(visible, 1u);
  EXPECT_EQ(distance, 42.0f);
  ASSERT_TRUE(manager.TestModifierInView(3, &m, &box, &visible, &distance));
  EXPECT_EQ(renderer.lastCamera.m[3][0], 3.0f);

  // Indexes that name no view, a null modifier, no volume at all: false, nothing tested.
  renderer.log.clear();
  for (s32 index : {-1, 4, 9, 14, 1000}) {
    // Both outputs are written on refusal too: 0 for visible and a distance close to the largest
    // float. The 7 makes a missing write visible.
    visible = 7;
    EXPECT_FALSE(manager.TestModifierInView(index, &m, &box, &visible, &distance)) << index;
    EXPECT_EQ(visible, 0u);
    EXPECT_EQ(distance, 3.402822e38f);
  }
  EXPECT_FALSE(manager.TestModifierInView(0, nullptr, &box, &visible, &distance));
  m.withGeometry = false;
  EXPECT_FALSE(manager.TestModifierInView(0, &m, nullptr, &visible, &distance));
  EXPECT_TRUE(renderer.log.empty());
  // Without a volume the geometry's (its render object's) volume is tested.
  m.withGeometry = true;
  // The box is declared after the modifier and is destroyed before it, so the render object must
  // let go of it before the test ends.
  m.renderObject.SetBoundingVolume(&box);
  EXPECT_TRUE(manager.TestModifierInView(10, &m, nullptr, &visible, &distance));
  EXPECT_EQ(renderer.lastMin.x, -2.0f);
  m.renderObject.SetBoundingVolume(nullptr);  // the object holds a reference to the local box
}

}  // namespace
