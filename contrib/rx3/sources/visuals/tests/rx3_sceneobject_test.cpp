/*
 * Drives scene objects through property records, deferred setters and direct calls, and checks the
 * masks, matrices, material copies and use counts that come out. Records handed to HandleProperty
 * act at once, while the Push setters and new instance material sets wait in the shared command
 * list until Run(). SetFrameStamp does the work of a frame, such as turning to the camera,
 * mirroring and preparing the visual, so what it depends on is set before it. The test classes
 * stand in for geometry, extensions, the loader and the visibility manager and count the calls
 * they get. A visual must outlive its use by an object, so tests delete or detach the object
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/grd/grd_renderelement.h"

namespace {

// A property record: header, then up to eight data words.
struct SceneTestRecord {
  // The data words lie directly behind the header, so the cast in Get() lets HandleProperty read
  // this stack object like a record from a command list.
  RX3_Renderer::CommandHeader header;
  u32 data[8];
  CommandRecord* Get() { return reinterpret_cast<CommandRecord*>(this); }
};

// With dataBytes at 0 the length follows the words: three words make 12 data bytes and a length of
// 24, and no words still make one, for 16. A given dataBytes declares a shorter record than was
// filled: {7, 7, 7} with 8 has a length of 20 and leaves the third word outside. More than eight
// words would write past data.
SceneTestRecord SceneRecord(RX3_SceneObject* target, u32 id, u8 kind, std::initializer_list<u32> words,
                            u32 dataBytes = 0) {
  SceneTestRecord r = {};
  u32 n = 0;
  for (u32 w : words) r.data[n++] = w;
  if (!dataBytes) dataBytes = 4 * (n ? n : 1);
  // The 12 is the offset of the data, equal to the header's size. The last field is the length of
  // the whole record, header included.
  r.header = {target, id, kind, 12, static_cast<u16>(12 + dataBytes)};
  return r;
}

constexpr u8 kSet = RX3_Renderer::kRecordSet;
constexpr u8 kGet = RX3_Renderer::kRecordGet;

// A geometric visual whose elements, draw ranges and material flags the test decides.
class SceneTestGeometric : public RX3_geometric {
 public:
  // One bit for each draw range the element owns. An element without an entry owns none, so
  // showing or hiding it changes nothing.
  u32 GetRangeMaskForElement(u32 element) const override {
    auto it = rangeMasks.find(element);
    return it == rangeMasks.end() ? 0u : it->second;
  }
  u32 GetElementCount() const override { return static_cast<u32>(elements.size()); }
  // Answers null past the end. The pointer leads into the vector, so the tests size elements
  // before they give the visual to an object.
  RX3_GeometricElement* GetElement(u32 index) const override {
    return index < elements.size() ? const_cast<RX3_GeometricElement*>(&elements[index]) : nullptr;
  }
  // Ignores both arguments: the flags are whatever the test last put in materialFlags, and an
  // object sees a change when it asks again.
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return materialFlags; }
  void PrepareDraw(RX3_SceneObject*, u32) override { ++prepared; }

  std::map<u32, u32> rangeMasks;
  std::vector<RX3_GeometricElement> elements;
  u32 materialFlags = 0x60;
  int prepared = 0;
};

// An extension that counts its calls and adds pass-mask bits.
class SceneTestExtension : public RX3_ObjectExtension {
 public:
  SceneTestExtension(u32 kind, u32 bits) : RX3_ObjectExtension(kind), m_Bits(bits) {}
  void Refresh() override { ++refreshed; }
  void Prepare(RX3_SceneObject*) override { ++prepared; }
  bool NeedsPerFrameUpdate() const override { return false; }
  // Carries over the kind and the bits but starts its counters at 0, and marks itself so a test
  // can tell a clone from the original. The caller owns it.
  RX3_ObjectExtension* Clone() const override {
    auto* copy = new SceneTestExtension(GetKind(), m_Bits);
    copy->cloned = true;
    return copy;
  }
  u32 GetPassMaskBits() const override { return m_Bits; }
  // Set and get records share one counter, since the test wants to know whether a record arrived,
  // not which way it went.
  void SetProperty(CommandRecord*) override { ++properties; }
  void GetProperty(CommandRecord*) override { ++properties; }
  void ObjectChanged(RX3_SceneObject*) override {}
  bool Load(StreamReader&, const DataFileHeader&) override { return true; }
  void PostLoad(RX3_SceneObject*) override {}

  int refreshed = 0, prepared = 0, properties = 0;
  bool cloned = false;

 private:
  u32 m_Bits;
};

// Use counts kept by object.
class SceneCountingLoader : public NullPreloader {
 public:
  SceneCountingLoader() : m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~SceneCountingLoader() override { loa::SetInterface(m_Previous); }
  void AddRef(void* object) override { ++uses[object]; }
  // An object without an entry answers true at once and gets no entry, as if its last use had
  // ended. A counted one answers true when its count falls to 0.
  bool Release(void* object) override {
    auto it = uses.find(object);
    return it == uses.end() || --it->second <= 0;
  }
  std::map<void*, int> uses;

 private:
  loa::Interface* m_Previous;
};

// Counts the notices an object sends when its view distance has been worked out anew.
class SceneNotifyManager : public RX3_VisibilityManager {
 public:
  int notified = 0;

  void NotifyObjectLinks(RX3_Object*) override { ++notified; }
};

// The renderer with its command lists (not threaded: the list filled is the one run).
class RX3SceneObject : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Renderer = RX3_CreateRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    m_Renderer->CreateCommandLists();
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
    // The manager is a member of the fixture, so it outlives TearDown, which puts the previous one
    // back before the renderer is destroyed.
    m_Previous = RX3_VisibilityManager::SetCurrent(&m_Manager);
  }
  void TearDown() override {
    RX3_VisibilityManager::SetCurrent(m_Previous);
    RX3_DestroyRenderer();
  }
  void Run() { m_Renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList); }
  // Tests compare two readings instead of one total, so bytes that were queued earlier do not
  // disturb the result.
  u32 QueuedBytes() const {
    return m_Renderer
        ->GetCommandBuffer(RX3_Renderer::kSharedCommandList, static_cast<u32>(m_Renderer->GetCommandBufferIndex()))
        ->Used();
  }
  static u32 Get(RX3_SceneObject* object, u32 id) {
    // The word starts as 0xDEAD, so a handler that answers 1 without writing a value shows up
    // instead of passing for 0. There is one data word, which rules out the vector properties.
    SceneTestRecord r = SceneRecord(object, id, kGet, {0xDEADu});
    EXPECT_EQ(object->HandleProperty(r.Get()), 1u) << id;
    return r.data[0];
  }
  // Places the camera at a point, looking down +Z with +Y up.
  void PlaceCamera(const mth::Vector3& position) {
    mth::Matrix44 view, projection;
    view.SetIdentity();
    // The view matrix moves the world, not the camera. Without a rotation its translation is the
    // negated position, so a camera at {0, 10, 0} gives the row {0, -10, 0}.
    view.SetRow(3, -position, 1.0f);
    projection.SetIdentity();
    m_Renderer->UpdateViewMatrices(view, projection);
  }

  RX3_Renderer* m_Renderer = nullptr;
  SceneNotifyManager m_Manager;
  RX3_VisibilityManager* m_Previous = nullptr;
};

TEST_F(RX3SceneObject, PropertiesOfANewObjectAndUnhandledIds) {
  auto* object = new RX3_SceneObject();
  EXPECT_EQ(object->GetPassMask(), 0x60u);
  EXPECT_EQ(Get(object, 85), 0xFFFFFFFFu);
  EXPECT_EQ(Get(object, 77), 3u);
  EXPECT_EQ(Get(object, 78), 0u);
  EXPECT_EQ(Get(object, 86), 0xFF000000u);
  EXPECT_EQ(Get(object, 98), 0xFFFFFFFFu);
  EXPECT_EQ(Get(object, 103), 0xFFFFFFFFu);  // no geometric form: every element visible
  // HandleProperty answers 0 for an id it does not take, and 1 for one it has handled.
  for (u32 id : {100u, 136u, 99u, 102u, 137u, 250u}) {
    SceneTestRecord r = SceneRecord(object, id, kGet, {0});
    EXPECT_EQ(object->HandleProperty(r.Get()), 0u) << id;
  }
  // Set records of the read-only ids answer like gets.
  SceneTestRecord lod = SceneRecord(object, 78, kSet, {9});
  EXPECT_EQ(object->HandleProperty(lod.Get()), 1u);
  EXPECT_EQ(lod.data[0], 0u);
  // Vector properties need their 12 bytes: a shorter record is not read or written.
  SceneTestRecord shortExtra = SceneRecord(object, 84, kSet, {1, 2}, 8);
  EXPECT_EQ(object->HandleProperty(shortExtra.Get()), 0u);
  for (u32 id : {79u, 80u, 84u}) {
    SceneTestRecord shortGet = SceneRecord(object, id, kGet, {7, 7, 7}, 8);
    EXPECT_EQ(object->HandleProperty(shortGet.Get()), 0u) << id;
    // The buffer does hold a third word, but the declared 8 bytes end before it. Still finding 7
    // there shows that the handler goes by the record's length.
    EXPECT_EQ(shortGet.data[2], 7u) << id;
  }
  // The answer is three floats stored in u32 words, so the bits are copied out before the
  // comparison. A new object's vector has z = 1.
  SceneTestRecord normal = SceneRecord(object, 80, kGet, {0, 0, 0});
  EXPECT_EQ(object->HandleProperty(normal.Get()), 1u);
  f32 z;
  std::memcpy(&z, &normal.data[2], 4);
  EXPECT_EQ(z, 1.0f);
  delete object;
}

TEST_F(RX3SceneObject, DeferredSettersQueueSixteenByteRecords) {
  auto* object = new RX3_SceneObject();
  const u32 before = QueuedBytes();
  // The order is a byte: 0x105 arrives as 5. The record takes 16 bytes, 12 of header and one data
  // word.
  RX3_SceneObject::SetZListOrder(object, 0x105);
  EXPECT_EQ(QueuedBytes() - before, 16u);
  RX3_SceneObject::PushInstanceColor(object, 0x11223344u);
  EXPECT_EQ(object->GetDrawOrder(), 3);  // nothing changes before the lists run
  Run();
  EXPECT_EQ(object->GetDrawOrder(), 5);
  EXPECT_EQ(object->GetInstanceColor(), 0x11223344u);

  auto* visual = new SceneTestGeometric();
  RX3_SceneObject::PushVisual(object, visual);
  Run();
  EXPECT_EQ(object->GetVisual(), visual);
  // The object's end takes its pending records out of the lists.
  RX3_SceneObject::PushInstanceColor(object, 1);
  delete object;
  // A record left behind would make this run call a deleted target. The visual is freed last
  // because the object pointed to it until its own end.
  Run();
  delete visual;
}

TEST_F(RX3SceneObject, MultiMaterialPropertyKeepsTheUseCountOfTheOneInstalled) {
  // Declared first, so that it is installed before the first use is taken and stays until the
  // object is gone.
  SceneCountingLoader loader;
  auto* object = new RX3_SceneObject();
  auto* multiMaterial = new RX3_MultiMaterial();
  RX3_SceneObject::PushMultiMaterial(object, multiMaterial);
  Run();
  EXPECT_EQ(object->GetOverride(), multiMaterial);
  EXPECT_EQ(loader.uses[multiMaterial], 1);
  // Installing it again neither frees it nor adds a use.
  RX3_SceneObject::PushMultiMaterial(object, multiMaterial);
  // The order inside the setter matters here: giving up the old use before taking the new one
  // would drop the count from 1 to 0 and free the very multi-material being installed.
  Run();
  EXPECT_EQ(loader.uses[multiMaterial], 1);
  EXPECT_EQ(object->GetMultiMaterial(), multiMaterial);
  object->DetachAll();  // drops the last use
  EXPECT_EQ(object->GetOverride(), nullptr);
  // The multi-material is not deleted by the test: its last use ended in DetachAll, and the
  // pointer must not be touched after that.
  delete object;
}

TEST_F(RX3SceneObject, ElementVisibilityWorksOnTheRangesOfThatElement) {
  auto* visual = new SceneTestGeometric();
  // Element 0 owns draw ranges 0 to 2 and element 1 owns range 3.
  visual->rangeMasks = {{0, 0x7u}, {1, 0x8u}};
  auto* object = new RX3_SceneObject();
  object->SetVisual(visual);
  // Id 104 is element 0 and 105 is element 1, and the value 0 hides. Taking 0x7 out of the full
  // mask leaves 0xFFFFFFF8, so range 3 of element 1 stays on.
  SceneTestRecord hide = SceneRecord(object, 104, kSet, {0});
  EXPECT_EQ(object->HandleProperty(hide.Get()), 1u);
  EXPECT_EQ(object->GetRangeMask(), 0xFFFFFFF8u);
  const u32 visible = Get(object, 103);
  EXPECT_EQ(visible & 1u, 0u);
  EXPECT_EQ(visible & 2u, 2u);
  EXPECT_EQ(Get(object, 104), 0u);
  EXPECT_EQ(Get(object, 105), 1u);
  // 103 sets every element from its bit: element 1 hidden, element 0 shown.
  SceneTestRecord all = SceneRecord(object, 103, kSet, {0x1u});
  object->HandleProperty(all.Get());
  // Element 1 gives up 0x8 and element 0 gets 0x7 back. Just the low four bits are compared,
  // because the two elements own no others.
  EXPECT_EQ(object->GetRangeMask() & 0xFu, 0x7u);
  delete object;
  delete visual;
}

// One camera and object setup, with the first three rows the world matrix must have after a frame.
struct FacingCase {
  const char* what;
  u32 flags;
  mth::Vector3 camera;
  mth::Matrix44 object;
  mth::Vector3 rows[3];
};

// Leaves the translation at zero. The direction from such an object to the camera is then the
// camera's position, which keeps the expected rows easy to work out.
mth::Matrix44 SceneAxes(const mth::Vector3& x, const mth::Vector3& y, const mth::Vector3& z) {
  mth::Matrix44 m;
  m.SetIdentity();
  m.SetRow(0, x, 0.0f);
  m.SetRow(1, y, 0.0f);
  m.SetRow(2, z, 0.0f);
  return m;
}

// In the first case Z is kept and the camera stands on +Y, so the X row becomes the direction to
// it, {0, 1, 0}. The Y row is Z cross X, which is {-1, 0, 0}. Turning away negates the X row and
// with it the Y row.
TEST_F(RX3SceneObject, CameraFacing) {
  const mth::Matrix44 identity = SceneAxes({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // The second case looks along the axis that is kept. No sideways direction is left, so the two
  // free rows must come out as zeros and not as NaN. The last case gives axes of length 2 and
  // expects rows of length 1.
  const FacingCase cases[] = {
      {"keep Z, camera along Y", 0x30, {0, 10, 0}, identity, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      {"keep Z, camera along Z", 0x30, {0, 0, 10}, identity, {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}},
      {"keep Z, variant A", 0xB0, {0, 10, 0}, identity, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"keep Y, variant B", 0x130, {10, 0, 0}, identity, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
      {"keep Z, turned away", 0x230, {0, 10, 0}, identity, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {"free, sight and up", 0x110, {0, 0, 10}, identity, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
      {"keep Z on the scaled rotation", 0x430, {10, 0, 0}, SceneAxes({0, 2, 0}, {-2, 0, 0}, {0, 0, 2}),
       {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
  };
  for (const FacingCase& c : cases) {
    auto* object = new RX3_SceneObject();
    PlaceCamera(c.camera);
    object->SetFlags(c.flags, 0);
    object->SetMatrix(c.object);
    // This call does the turning, so the camera, the flags and the matrix all have to be in place
    // before it.
    object->SetFrameStamp(1, 0);
    for (int r = 0; r < 3; ++r) {
      const mth::Vector3 row = object->GetWorldMatrix().GetRow(r);
      EXPECT_NEAR(row.x, c.rows[r].x, 1e-5f) << c.what << " row " << r;
      EXPECT_NEAR(row.y, c.rows[r].y, 1e-5f) << c.what << " row " << r;
      EXPECT_NEAR(row.z, c.rows[r].z, 1e-5f) << c.what << " row " << r;
    }
    // Among the cases, just the one with bit 0x400 needs the extension, so the others must be left
    // without one.
    EXPECT_EQ(object->FindExtension(RX3_FacingExtension::kKind) != nullptr, (c.flags & 0x400) != 0) << c.what;
    // The frame uses up the matrix change and leaves the moved flag behind. If the change stayed
    // marked, the next frame would work on a matrix already turned.
    EXPECT_EQ(object->GetFlags() & RX3_Object::kFlagMatrixChanged, 0u);
    EXPECT_NE(object->GetFlags() & RX3_Object::kFlagMoved, 0u);
    delete object;
  }
}

TEST_F(RX3SceneObject, AMirrorBitNegatesItsRowOncePerMatrixChange) {
  auto* object = new RX3_SceneObject();
  object->SetFlags(0x2, 0);
  object->SetMatrix(SceneAxes({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  object->SetFrameStamp(1, 0);
  EXPECT_EQ(object->GetWorldMatrix().GetRow(1).y, -1.0f);
  // No new matrix came in between. Negating again here would flip the row back to +1, so the
  // mirror must depend on the change flag and not on the frame.
  object->SetFrameStamp(2, 0);
  EXPECT_EQ(object->GetWorldMatrix().GetRow(1).y, -1.0f);
  EXPECT_EQ(object->GetWorldMatrix().GetRow(0).x, 1.0f);
  // A fresh matrix arrives unmirrored, so it is negated once more: 2 becomes -2.
  object->SetMatrix(SceneAxes({1, 0, 0}, {0, 2, 0}, {0, 0, 1}));
  object->SetFrameStamp(3, 0);
  EXPECT_EQ(object->GetWorldMatrix().GetRow(1).y, -2.0f);
  delete object;
}

TEST_F(RX3SceneObject, ViewDistanceFromTheBoundsAndTheRendererSwitch) {
  auto* object = new RX3_SceneObject();
  Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0.0f, 0.0f, 0.0f}, 2.0f);
  object->SetBoundingVolume(sphere);
  // Gives up the creator's use. The object keeps the sphere through its own, which the update
  // below relies on.
  sphere->Release();
  object->SetMatrix(SceneAxes({3, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  object->SetViewDistanceScale(0.5f);
  object->UpdateViewDistance();
  // The numbers fit radius 2 times the longest axis 3 times the scale 0.5, which is 3, times 100.
  EXPECT_FLOAT_EQ(object->GetViewDistance(), 300.0f);
  EXPECT_EQ(m_Manager.notified, 1);

  // With the switch off the distance is the fixed 100000, whatever the bounds are, and the manager
  // gets no notice.
  m_Renderer->SetViewDistanceEnabled(false);
  object->UpdateViewDistance();
  EXPECT_EQ(object->GetViewDistance(), 100000.0f);
  EXPECT_EQ(m_Manager.notified, 1);
  // Switched on again so that the last part tests the missing bounds. With the switch off, 100000
  // would be the answer anyway.
  m_Renderer->SetViewDistanceEnabled(true);

  // Without bounds nothing changes and nobody is told.
  object->SetBoundingVolume(nullptr);
  object->UpdateViewDistance();
  EXPECT_EQ(object->GetViewDistance(), 100000.0f);
  EXPECT_EQ(m_Manager.notified, 1);
  delete object;
}

TEST_F(RX3SceneObject, PassMaskAndTheLodFlag) {
  auto* object = new RX3_SceneObject();
  object->SetPassMask(0x80000001u);
  object->UpdatePassMask();
  // Bit 31 survives the update, while bit 0 is dropped and the low bits are worked out anew.
  // Without a visual they are 0x60, the same as in a new object.
  EXPECT_EQ(object->GetPassMask(), 0x80000060u);

  auto* visual = new SceneTestGeometric();
  visual->materialFlags = 0x3;
  object->SetVisual(visual);
  // The object takes ownership of the extension, so the test keeps no pointer to it.
  object->AddExtension(new SceneTestExtension(0, 0x100));
  object->SetRenderMask(object->GetRenderMask() & ~RX3_SceneObject::kRenderMaskShadowBit);
  object->SetLightmapSlotCount(1);  // updates the pass mask
  // Materials 0x3 and extension 0x100 make 0x103. Dropping 0x2 leaves 0x101, the lightmap slot
  // goes with 0x80 for 0x181, and bit 31 is still kept.
  EXPECT_EQ(object->GetPassMask(), 0x80000181u);  // 0x2 dropped: render mask bit 22 clear
  object->SetRenderMask(object->GetRenderMask() | RX3_SceneObject::kRenderMaskShadowBit);
  object->UpdatePassMask();
  EXPECT_EQ(object->GetPassMask(), 0x80000183u);
  ASSERT_NE(object->GetLightmapSlot(0), nullptr);
  EXPECT_EQ(object->GetLightmapSlot(0)->width, 128);

  // A lod visual keeps the extra-elements flag, any other kind clears it.
  RX3_VisualManager manager;
  RX3_Visual* lod = manager.CreateFromTemplate("lod");
  RX3_Visual* ocean = manager.CreateFromTemplate("Ocean");
  object->SetFlags(RX3_SceneObject::kFlagExtraElements, 0);
  object->SetVisual(lod);
  EXPECT_NE(object->GetFlags() & RX3_SceneObject::kFlagExtraElements, 0u);
  object->SetVisual(ocean);
  EXPECT_EQ(object->GetFlags() & RX3_SceneObject::kFlagExtraElements, 0u);
  // Detached before the two Release calls, so the object does not point to a visual that may be
  // gone.
  object->SetVisual(nullptr);
  lod->Release();
  ocean->Release();
  delete object;
  delete visual;
}

// A material that runs on its own clock (flag 0x800000 in its set's flags) moves it when its
// object is prepared: the object is prepared every frame while its materials ask for it, and
// no longer once they stop.
TEST_F(RX3SceneObject, ATimeDrivenMaterialPreparesItsObjectEveryFrame) {
  auto* object = new RX3_SceneObject();
  auto* visual = new SceneTestGeometric();
  visual->materialFlags = 0x8;
  object->SetVisual(visual);
  object->UpdatePassMask();
  EXPECT_EQ(object->GetFlags() & RX3_Object::kFlagPerFrame, 0u);
  // Changing the field tells the object nothing. The flag follows when UpdatePassMask asks the
  // visual for its flags again, which is why that call comes after each change.
  visual->materialFlags = 0x800008;
  object->UpdatePassMask();
  EXPECT_NE(object->GetFlags() & RX3_Object::kFlagPerFrame, 0u);
  visual->materialFlags = 0x8;
  object->UpdatePassMask();
  EXPECT_EQ(object->GetFlags() & RX3_Object::kFlagPerFrame, 0u);
  object->SetVisual(nullptr);
  delete object;
  delete visual;
}

TEST_F(RX3SceneObject, InstanceMaterialSetsGoThroughTheExecutor) {
  auto* visual = new SceneTestGeometric();
  visual->elements.resize(2);  // material 7 is clamped to the last set, 2
  visual->elements[0].triangleCount = visual->elements[1].triangleCount = 10;
  visual->elements[1].material = 7;
  auto* multiMaterial = new RX3_MultiMaterial();
  ASSERT_TRUE(multiMaterial->SetCount(3, true));
  for (u32 i = 0; i < 3; ++i) {
    multiMaterial->GetSet(i)->SetMaterialCount(1);
    multiMaterial->GetSet(i)->SetMaterial(0, new RX3_material_BasicOpaque());
  }
  auto* object = new RX3_SceneObject();
  object->SetVisual(visual);
  object->SetMultiMaterial(multiMaterial);
  // Element 1 asks for material 7 and there are three sets, so it lands on index 2. Together the
  // elements use sets 0 and 2, and nothing draws with set 1.
  EXPECT_TRUE(object->UsesMaterialIndex(2));

  const u32 before = QueuedBytes();
  // No element uses set 1, so there is nothing to copy for: the answer is null and the list stays
  // as long as it was.
  EXPECT_EQ(object->CreateInstanceMaterialSet(1), nullptr);
  EXPECT_EQ(QueuedBytes(), before);

  RX3_MaterialSet* copy = object->CreateInstanceMaterialSet(2);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, multiMaterial->GetSet(2));
  // The install record has 12 bytes of header and 12 of data. Until it runs, the executor counts
  // the copy as pending.
  EXPECT_EQ(QueuedBytes() - before, 24u);
  EXPECT_EQ(copy->m_Owner, object);
  EXPECT_EQ(copy->m_Source, multiMaterial->GetSet(2));
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 1);
  Run();
  EXPECT_EQ(object->FindInstanceMaterialSet(2), copy);
  EXPECT_EQ(object->CreateInstanceMaterialSet(2), copy);  // the installed copy is answered
  // Asked on behalf of this object, the shared multi-material answers the object's copy and not
  // its own set 2.
  EXPECT_EQ(multiMaterial->GetMaterialSet(2, object), copy);

  // A pending copy of an object that goes is dropped with it.
  ASSERT_NE(object->CreateInstanceMaterialSet(0), nullptr);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 1);
  // The test owns the multi-material and deletes it below, so the object lets go of it first.
  object->SetMultiMaterial(nullptr);
  delete object;
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
  // Runs after the object is gone: the install record of the dropped copy must not reach a deleted
  // owner.
  Run();
  delete multiMaterial;
  delete visual;
}

// Asked again before its install runs (a script asking twice in a frame), the object answers
// the copy it made, from either form, and queues no second one: a second install would free
// the first copy that the caller holds.
TEST_F(RX3SceneObject, ACopyWaitingForItsInstallIsTheObjectsCopy) {
  auto* visual = new SceneTestGeometric();
  visual->elements.resize(1);
  visual->elements[0].triangleCount = 10;
  auto* multiMaterial = new RX3_MultiMaterial();
  // Two sets, so that the second form below can be given a source other than the one already
  // copied.
  ASSERT_TRUE(multiMaterial->SetCount(2, true));
  for (u32 i = 0; i < 2; ++i) {
    multiMaterial->GetSet(i)->SetMaterialCount(1);
    multiMaterial->GetSet(i)->SetMaterial(0, new RX3_material_BasicOpaque());
  }
  auto* object = new RX3_SceneObject();
  object->SetVisual(visual);
  object->SetMultiMaterial(multiMaterial);

  const u32 before = QueuedBytes();
  RX3_MaterialSet* copy = object->CreateInstanceMaterialSet(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(object->CreateInstanceMaterialSet(0), copy);
  // The source is a different set, yet the waiting copy is answered. The index decides which copy
  // it is, not the source.
  EXPECT_EQ(object->CreateInstanceMaterialSetFrom(0, multiMaterial->GetSet(1)), copy);
  // Three requests leave one record of 24 bytes and one pending copy.
  EXPECT_EQ(QueuedBytes() - before, 24u);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 1);
  Run();
  EXPECT_EQ(object->FindInstanceMaterialSet(0), copy);
  // Reads through the pointer the caller was given first. Had a second install replaced the copy,
  // this would read freed memory.
  EXPECT_EQ(copy->m_Owner, object);  // still alive: the one copy was installed
  EXPECT_EQ(object->CreateInstanceMaterialSet(0), copy);

  object->SetMultiMaterial(nullptr);
  delete object;
  Run();
  delete multiMaterial;
  delete visual;
}

TEST_F(RX3SceneObject, CopyFromClonesExtensionsAndSharesNoDeviceData) {
  auto* source = new RX3_SceneObject();
  auto* visual = new SceneTestGeometric();
  source->SetVisual(visual);
  source->SetDrawOrder(6);
  source->SetInstanceScale(2.0f);
  source->GetSortingPlane()->flag = 4;
  // The pointer is kept for looking at the counters. The object owns the extension after
  // AddExtension and frees it with itself.
  auto* kind2 = new SceneTestExtension(2, 0x400);
  source->AddExtension(new SceneTestExtension(0, 0));
  source->AddExtension(kind2);
  source->SetRenderElementCount(2);
  GRD_RenderElement::Request request = {};
  GRD_RenderElement* element = GRD_RenderElement::Create(request);
  ASSERT_NE(element, nullptr);
  // A stamp other than 0, so that the reset to 0 further down can be seen.
  element->stamp = 9;
  // Slot 0 is not filled, so what goes through the elements later also meets a slot the test never
  // set.
  source->SetRenderElement(element, 1);
  source->SetPooledChunk(0, RX3_GeometryChunk::Create());

  auto* copy = new RX3_SceneObject();
  copy->CopyFrom(*source);
  EXPECT_EQ(copy->GetVisual(), visual);
  EXPECT_EQ(copy->GetDrawOrder(), 6);
  EXPECT_EQ(copy->GetInstanceScale(), 2.0f);
  ASSERT_TRUE(copy->HasSortingPlane());
  EXPECT_EQ(copy->GetSortingPlaneFlag(), 4);
  ASSERT_EQ(copy->GetExtensionCount(), 2u);
  EXPECT_TRUE(static_cast<SceneTestExtension*>(copy->GetExtension(0))->cloned);
  ASSERT_NE(copy->GetKind2Extension(), nullptr);
  // The copy's shortcut must lead to its own clone. Pointing to the source's extension, it would
  // dangle once the source is deleted.
  EXPECT_NE(copy->GetKind2Extension(), kind2);
  EXPECT_EQ(copy->GetKind2Extension()->GetKind(), 2u);
  // The bit comes from the cloned extension, so the copy's pass mask was worked out with its
  // extensions already in place.
  EXPECT_NE(copy->GetPassMask() & 0x400u, 0u);
  // Elements and chunks belong to one object, which frees them at its end. Had the copy taken the
  // pointers, the two deletes below would free them twice.
  EXPECT_EQ(copy->GetRenderElementCount(), 0u);
  EXPECT_EQ(copy->GetPooledChunk(0), nullptr);

  // Setters that change drawing state make the elements be filled again.
  source->SetInstanceScale(3.0f);
  EXPECT_EQ(element->stamp, 0u);
  // Extension property records reach the first extension of the kind.
  SceneTestRecord ext = SceneRecord(source, 96, kSet, {1});
  EXPECT_EQ(source->HandleProperty(ext.Get()), 1u);
  EXPECT_EQ(kind2->properties, 1);
  // One frame stamp prepares the extensions and the visual once each and records which visual was
  // drawn.
  source->SetFrameStamp(1, 0);
  EXPECT_EQ(kind2->prepared, 1);
  EXPECT_EQ(visual->prepared, 1);
  EXPECT_EQ(source->GetDrawnVisual(), visual);

  delete copy;
  delete source;  // frees its element, chunk and extensions
  delete visual;
}

TEST_F(RX3SceneObject, ZListOrderInvalidatesOnlyOnAChangeAndAlternatePassFollowsTheShadingMode) {
  auto* object = new RX3_SceneObject();
  object->SetRenderElementCount(1);
  GRD_RenderElement::Request request = {};
  GRD_RenderElement* element = GRD_RenderElement::Create(request);
  ASSERT_NE(element, nullptr);
  object->SetRenderElement(element, 0);
  element->stamp = 9;
  object->ApplyZListOrder(3);  // the byte it has
  EXPECT_EQ(element->stamp, 9u);
  object->ApplyZListOrder(7);
  EXPECT_EQ(element->stamp, 0u);
  EXPECT_EQ(object->GetDrawOrder(), 7);

  // Forward mode looks at bit 0x40 and the other mode at bit 0x20000000, and neither is moved by
  // the other's bit. The eight rows are both modes with each combination of the two bits.
  const struct {
    bool forward;
    u32 flags;
    bool expected;
  } cases[] = {{false, 0, false},          {false, 0x40, false}, {false, 0x20000000u, true},
               {true, 0x40, true},         {true, 0x20000000u, false}, {true, 0x20000040u, true},
               {false, 0x20000040u, true}, {true, 0, false}};
  for (const auto& c : cases) {
    m_Renderer->SetForwardMode(c.forward);
    // The second argument clears what the previous row set. Otherwise the 0x40 of the fourth row
    // would still be there in the fifth and turn its answer to true.
    object->SetFlags(c.flags, ~0u);
    EXPECT_EQ(object->UsesAlternatePass(), c.expected) << c.forward << " " << std::hex << c.flags;
  }
  m_Renderer->SetForwardMode(false);
  delete object;
}

}  // namespace
