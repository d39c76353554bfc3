/*
 * Runs a projector service on a recording Direct3D 9 device and checks the records it queues, the
 * volumes it files projectors in and the constants and textures it binds. The service writes its
 * calls into the shared command list, so a test queues work, calls Run() and then looks the
 * projector up by the identifier that AddProjector gave. A removal with its second argument true
 * is the exception and acts at once. The fixture installs a recording visibility manager before it
 * makes the service and undoes both in reverse order. A small loader counts uses where texture
 * keys are tested.
 */
#include "contrib/rx3/sources/visuals/rx3_projector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// A visibility manager whose query finds the ids it is given and which records every filing.
class ProjectorTestManager : public RX3_VisibilityManager {
 public:
  // One call to SetObjectVolumes. The ids are copied, so the record stays readable after the
  // caller's array is gone.
  struct Filing {
    RX3_Object* object;
    std::vector<u16> ids;
  };
  // Writes no more than capacity ids, and count tells how many were written, not how many are in
  // found. With found {3, 5} and a capacity of 1 it gives 3 and a count of 1.
  void QueryWithMatrix(u32, u8, const mth::Matrix44&, const BoundingVolume&, u32 capacity, u16* ids,
                       u32* count) override {
    *count = 0;
    for (u16 id : found)
      if (*count < capacity) ids[(*count)++] = id;
  }
  // A count of 0 is recorded as an empty list, which is how the removal test recognises an
  // unfiling.
  void SetObjectVolumes(RX3_Object* object, const u16* ids, u16 count) override {
    filings.push_back({object, std::vector<u16>(ids, ids + count)});
  }
  std::vector<u16> found;
  std::vector<Filing> filings;
};

// The renderer on the recording device (unthreaded: the list filled is the one run), a
// recording visibility manager and a projector service on the engine heap.
class RX3ProjectorService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(reinterpret_cast<void*>(0x77)));
    m_Renderer = RX3_Renderer::Get();
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
    m_Manager = new ProjectorTestManager();
    m_Previous = RX3_VisibilityManager::SetCurrent(m_Manager);
    m_Service = new RX3_ProjectorService();
  }
  // The service goes first, while the recording manager and the renderer still exist. The previous
  // manager is put back before the recording one is deleted, so the current pointer does not
  // dangle.
  void TearDown() override {
    delete m_Service;
    RX3_VisibilityManager::SetCurrent(m_Previous);
    delete m_Manager;
    rx3test::StopRenderer();
  }
  // Asks for the buffer index on each call instead of keeping a pointer, so the answer is the
  // buffer being filled now.
  CommandBuffer* Queue() const {
    return m_Renderer->GetCommandBuffer(RX3_Renderer::kSharedCommandList,
                                        static_cast<u32>(m_Renderer->GetCommandBufferIndex()));
  }
  void Run() { m_Renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList); }
  // Places the camera at the origin looking down +Z, 90 degrees wide, square.
  void CameraAtOrigin() {
    mth::Matrix44 view, projection;
    view.SetIdentity();
    // The angle is pi / 2, whose half has a tangent of 1. With a square aspect the projected x is
    // simply x / z, and the screen rectangle test counts on that.
    projection.SetPerspectiveFov(1.5707963f, 1.0f, 0.1f, 100.0f);
    m_Renderer->UpdateViewMatrices(view, projection);
  }
  // Meant for descriptors that leave parameterB at 0: AddProjector answers -1 for one that sets
  // it, and the identifier needed by Find would be lost.
  RX3_Projector* AddAndRun(const RX3_ProjDesc& d) {
    const s32 id = m_Service->AddProjector(d);
    Run();
    return m_Service->Find(id);
  }

  // These stay null if the assertion in SetUp fails. gtest still calls TearDown then, and deleting
  // a null pointer does nothing.
  RX3_Renderer* m_Renderer = nullptr;
  ProjectorTestManager* m_Manager = nullptr;
  RX3_VisibilityManager* m_Previous = nullptr;
  RX3_ProjectorService* m_Service = nullptr;
};

void ProjectorExpectNear(const mth::Vector3& a, const mth::Vector3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST_F(RX3ProjectorService, AddQueuesOneCreateRecordAndAnswersAFreshIdentifier) {
  RX3_ProjDesc d;
  const s32 first = m_Service->AddProjector(d);
  ASSERT_GT(first, 0);
  ASSERT_EQ(Queue()->Used(), 160u);
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(Queue()->Storage());
  EXPECT_EQ(header->id, RX3_ProjectorService::kCmdCreate);
  EXPECT_EQ(header->length, 160u);
  EXPECT_EQ(header->kind, RX3_Renderer::kRecordSet);
  EXPECT_EQ(header->target.Get(), static_cast<CommandTarget*>(m_Service));
  u32 queuedId;
  // The identifier is the first payload word, at byte 12 behind the header. It is copied out
  // because the storage is raw bytes.
  std::memcpy(&queuedId, Queue()->Storage() + 12, 4);
  EXPECT_EQ(queuedId, static_cast<u32>(first));

  // Parameter B set: -1, but the projector is made all the same.
  d.parameterB = 1;
  EXPECT_EQ(m_Service->AddProjector(d), -1);
  EXPECT_EQ(Queue()->Used(), 320u);
  // The answer first + 2 shows that the call that returned -1 still used up first + 1. The
  // projector is found under that number after the run.
  EXPECT_EQ(m_Service->AddProjector(RX3_ProjDesc()), first + 2);
  Run();
  EXPECT_EQ(m_Service->GetProjectorCount(), 3u);
  ASSERT_NE(m_Service->Find(first + 1), nullptr);
  EXPECT_EQ(m_Service->Find(first + 1)->GetParameterB(), 1u);
}

TEST_F(RX3ProjectorService, FilesInTheVolumesFoundOrVolumeZeroAndUnfilesOnRemoval) {
  // The filings are read by position: 0 is this projector, 1 and 2 the two added next, 3 the
  // queued removal and 4 the immediate one. With nothing in found, the projector is filed in
  // volume 0.
  RX3_Projector* lonely = AddAndRun(RX3_ProjDesc());
  ASSERT_NE(lonely, nullptr);
  ASSERT_EQ(m_Manager->filings.size(), 1u);
  EXPECT_EQ(m_Manager->filings[0].object, lonely);
  EXPECT_EQ(m_Manager->filings[0].ids, std::vector<u16>{0});

  m_Manager->found = {3, 5};
  const s32 queued = m_Service->AddProjector(RX3_ProjDesc());
  const s32 now = m_Service->AddProjector(RX3_ProjDesc());
  Run();
  ASSERT_EQ(m_Manager->filings.size(), 3u);
  EXPECT_EQ(m_Manager->filings[1].ids, (std::vector<u16>{3, 5}));

  // Taken before the removal and used afterwards as an address to compare with the filing. It must
  // not be dereferenced once the list has run.
  RX3_Projector* queuedObject = m_Service->Find(queued);
  m_Service->RemoveProjector(queued, false);
  EXPECT_NE(m_Service->Find(queued), nullptr);  // not before the list runs
  Run();
  EXPECT_EQ(m_Service->Find(queued), nullptr);
  ASSERT_EQ(m_Manager->filings.size(), 4u);
  EXPECT_EQ(m_Manager->filings[3].object, queuedObject);
  EXPECT_TRUE(m_Manager->filings[3].ids.empty());

  RX3_Projector* nowObject = m_Service->Find(now);
  // With true the projector is gone and unfiled before the call returns, so no Run() stands
  // between the removal and the checks.
  m_Service->RemoveProjector(now, true);
  EXPECT_EQ(m_Service->Find(now), nullptr);
  ASSERT_EQ(m_Manager->filings.size(), 5u);
  EXPECT_EQ(m_Manager->filings[4].object, nowObject);
  EXPECT_TRUE(m_Manager->filings[4].ids.empty());
  EXPECT_EQ(m_Service->GetProjectorCount(), 1u);
}

TEST_F(RX3ProjectorService, SettersApplyAndUnknownIdentifiersChangeNothing) {
  const s32 id = m_Service->AddProjector(RX3_ProjDesc());
  Run();
  RX3_Projector* p = m_Service->Find(id);
  ASSERT_NE(p, nullptr);
  const s32 unknown = id + 1000;
  // The unknown identifier has to come first: its pass expects p to hold the defaults still, and
  // the second pass changes them.
  for (s32 target : {unknown, id}) {
    RX3_ProjDesc d;
    d.far = 30.0f;
    d.link = 9;
    // The records must run in the order queued. The descriptor sets far to 30 and the later SetFar
    // sets 12, so finding 12 proves the order as well as the setter.
    m_Service->UpdateProjector(target, d);
    m_Service->SetSize(target, 4.0f, 6.0f);
    m_Service->SetFar(target, 12.0f);
    m_Service->SetParameterB(target, 7);
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
    m_Service->SetMatrix(target, m);
    m_Service->RemoveProjector(unknown, false);
    // Cleared after queuing but before the run, so a changed mark seen below comes from the
    // records being executed.
    p->ClearChanged();
    Run();
    if (target == unknown) {
      EXPECT_EQ(m_Service->GetProjectorCount(), 1u);
      EXPECT_EQ(p->GetFar(), 1.0f);
      EXPECT_EQ(p->GetHalfWidth(), 0.5f);
      EXPECT_EQ(p->GetChanged(), 0u);
      continue;
    }
    EXPECT_EQ(p->GetLink(), 9u);
    // SetSize takes full sizes and the projector keeps halves: 4 by 6 becomes 2 by 3.
    EXPECT_EQ(p->GetHalfWidth(), 2.0f);
    EXPECT_EQ(p->GetHalfHeight(), 3.0f);
    EXPECT_EQ(p->GetFar(), 12.0f);
    EXPECT_EQ(p->GetParameterB(), 7u);
    ProjectorExpectNear(p->GetWorldMatrix().GetRow(3), {1.0f, 2.0f, 3.0f}, "moved");
    EXPECT_EQ(p->GetChanged(), 1u);
  }
}

// ---- geometry ----

TEST_F(RX3ProjectorService, BoxBoundsAndTextureMatrixFollowTheDescriptor) {
  RX3_ProjDesc d;
  d.position[0] = 1.0f;
  d.position[1] = 2.0f;
  d.position[2] = 3.0f;
  d.direction[0] = 2.0f;  // normalised to +X
  d.direction[2] = 0.0f;
  d.width = 4.0f;
  d.height = 2.0f;
  d.near = 1.0f;
  d.far = 5.0f;
  d.roll = 0.3f;
  RX3_Projector* p = AddAndRun(d);
  ASSERT_NE(p, nullptr);
  const mth::Matrix44& world = p->GetWorldMatrix();
  ProjectorExpectNear(world.GetRow(2), {1.0f, 0.0f, 0.0f}, "Z axis is the direction");
  ProjectorExpectNear(world.GetRow(3), {1.0f, 2.0f, 3.0f}, "position");
  // The roll of 0.3 turns X and Y about the direction, so their exact values are not spelled out.
  // What has to hold is that they stay at right angles.
  EXPECT_NEAR(mth::Dot(world.GetRow(0), world.GetRow(1)), 0.0f, 1e-5f);

  mth::Bounds bounds;
  ASSERT_NE(p->GetBoundingVolume(), nullptr);
  p->GetBoundingVolume()->GetLocalBounds(bounds);
  // The bounds are in the projector's own space, so position, direction and roll do not show.
  // Width 4 and height 2 give -2..2 and -1..1, and Z runs from near 1 to far 5.
  ProjectorExpectNear(bounds.min, {-2.0f, -1.0f, 1.0f}, "box min");
  ProjectorExpectNear(bounds.max, {2.0f, 1.0f, 5.0f}, "box max");

  // A corner of the box lands on the texture coordinates the bias gives it.
  struct Case {
    mth::Vector3 local, texture;
  };
  // The rows follow u = x / 4 + 0.5, v = y / 2 + 0.5 and w = (z - 3) / 2. Depth therefore runs
  // from -1 at near to 1 at far, while u and v run from 0 to 1.
  const Case cases[] = {{{2.0f, -1.0f, 5.0f}, {1.0f, 0.0f, 1.0f}},
                        {{-2.0f, 1.0f, 1.0f}, {0.0f, 1.0f, -1.0f}},
                        {{0.0f, 0.0f, 3.0f}, {0.5f, 0.5f, 0.0f}}};
  // The texture matrix takes world points, so the local corner goes through the world matrix
  // first. Position, direction and roll cancel out between the two.
  for (const Case& c : cases)
    ProjectorExpectNear(mth::TransformPoint(mth::TransformPoint(c.local, world), p->GetTextureMatrix()), c.texture,
                        "texture coordinates");

  // A descriptor matrix wins over position, direction and roll.
  d.matrix.SetIdentity();
  d.matrix.SetRow(3, {7.0f, 8.0f, 9.0f}, 1.0f);
  RX3_Projector* q = AddAndRun(d);
  ASSERT_NE(q, nullptr);
  ProjectorExpectNear(q->GetWorldMatrix().GetRow(2), {0.0f, 0.0f, 1.0f}, "matrix axis");
  ProjectorExpectNear(q->GetWorldMatrix().GetRow(3), {7.0f, 8.0f, 9.0f}, "matrix position");
}

TEST_F(RX3ProjectorService, ScreenRectangleAndBoxMatrix) {
  CameraAtOrigin();
  RX3_ProjDesc d;
  d.width = 2.0f;
  d.height = 2.0f;
  d.near = 4.0f;
  d.far = 8.0f;
  RX3_Projector* p = AddAndRun(d);
  ASSERT_NE(p, nullptr);
  f32 rect[4];
  // Entries 0 and 1 are the least x and y, 2 and 3 the greatest. The near corners give 0.25 * 0.5
  // + 0.5 = 0.625 and, on the other side, 0.375. The far corners at z = 8 would reach just 0.5625,
  // so the near face sets the rectangle.
  p->GetScreenRect(rect);
  // x / z of the near corners is +-0.25.
  EXPECT_NEAR(rect[0], 0.375f, 1e-5f);
  EXPECT_NEAR(rect[1], 0.375f, 1e-5f);
  EXPECT_NEAR(rect[2], 0.625f, 1e-5f);
  EXPECT_NEAR(rect[3], 0.625f, 1e-5f);

  // Rows 0 to 2 carry half the box size enlarged by 5 %: 1 * 1.05 across and (8 - 4) / 2 * 1.05 =
  // 2.1 in depth. Row 3 is the middle, at z = (4 + 8) / 2 = 6.
  const mth::Matrix44 box = p->GetBoxMatrix();
  ProjectorExpectNear(box.GetRow(0), {1.05f, 0.0f, 0.0f}, "X");
  ProjectorExpectNear(box.GetRow(1), {0.0f, 1.05f, 0.0f}, "Y");
  ProjectorExpectNear(box.GetRow(2), {0.0f, 0.0f, 2.1f}, "Z");
  ProjectorExpectNear(box.GetRow(3), {0.0f, 0.0f, 6.0f}, "centre");

  // Wider than the view: clamped to the screen.
  d.width = 40.0f;
  // The near corners now lie at x / z = +-5, which would land at -2 and 3 on the screen. Clamping
  // gives exactly 0 and 1, so those are compared without a tolerance, and y is unaffected.
  RX3_Projector* wide = AddAndRun(d);
  wide->GetScreenRect(rect);
  EXPECT_EQ(rect[0], 0.0f);
  EXPECT_EQ(rect[2], 1.0f);
  EXPECT_NEAR(rect[1], 0.375f, 1e-5f);

  // Partly behind the camera: the whole screen.
  d.width = 0.5f;
  // The box now runs from z = -2 to 8. Dividing by z gives no usable position for corners behind
  // the eye, so the size of the box no longer matters.
  d.near = -2.0f;
  RX3_Projector* behind = AddAndRun(d);
  behind->GetScreenRect(rect);
  EXPECT_EQ(rect[0], 0.0f);
  EXPECT_EQ(rect[1], 0.0f);
  EXPECT_EQ(rect[2], 1.0f);
  EXPECT_EQ(rect[3], 1.0f);
}

// ---- constants ----

TEST_F(RX3ProjectorService, ConstantsCarryTheClampedAttenuationTextureAndProbe) {
  struct Case {
    f32 attenuation, low, high;
  };
  // The rows fit a reciprocal held between 1 and 100: 1 / 0.5 is 2, 1 / 2 is raised to 1, and an
  // attenuation of 0 ends at 100 instead of infinity.
  const Case cases[] = {{0.0f, -100.0f, 100.0f}, {2.0f, -1.0f, 1.0f}, {0.5f, -2.0f, 2.0f}};
  mth::Matrix44 identity;
  identity.SetIdentity();
  for (const Case& c : cases) {
    RX3_ProjDesc d;
    d.attenuation = c.attenuation;
    RX3_Projector* p = AddAndRun(d);
    ASSERT_NE(p, nullptr);
    // Emptied here so that the log read below holds the calls of this one upload.
    control::ClearCallLog();
    GRD_DefineMask vertex, pixel;
    p->UploadConstants(&vertex, &pixel, identity);
    const std::array<float, 4> first = control::PixelConstantOf(GRD_GetD3DDevice(), 6);
    EXPECT_EQ(first[0], 1.0f) << c.attenuation;  // parameter A
    EXPECT_FLOAT_EQ(first[1], c.low) << c.attenuation;
    EXPECT_FLOAT_EQ(first[2], c.high) << c.attenuation;
    std::vector<std::string> uploads;
    // The search text matches both the vertex and the pixel call. A stray vertex upload would
    // therefore make the list differ from the single entry expected.
    for (const std::string& text : control::CallLogText())
      if (text.find("ShaderConstantF") != std::string::npos) uploads.push_back(text);
    // One batch of seven registers, 6 to 12. Register 8, checked further down, belongs to it.
    EXPECT_EQ(uploads, std::vector<std::string>{"SetPixelShaderConstantF(6, 7)"});  // no probe rows
  }

  // The texture on sampler 8; the probe rows scaled into vertex registers 19-22.
  RX3_ProjDesc d;
  d.parameterC = 50.0f;
  d.link = 3;
  RX3_Projector* bare = AddAndRun(d);
  GRD_DefineMask vertex, pixel;
  bare->UploadConstants(&vertex, &pixel, identity);
  // Remembers what sampler 8 holds for a projector without a texture, so the textured one can be
  // shown to bind something else.
  const void* white = control::TextureOf(GRD_GetD3DDevice(), 8);
  // Parameter C of 50 arrives as 0.5, and the link number 3 arrives as a float beside it.
  EXPECT_EQ(control::PixelConstantOf(GRD_GetD3DDevice(), 8), (std::array<float, 4>{0.5f, 3.0f, 0.0f, 0.0f}));

  RX3_Texture* texture = RX3_CreateSolidTexture(4, 4, 0, RX3_kDimPlain, 0xFF00FF00u, 1);
  ASSERT_EQ(texture->UploadSourceData(), 1u);
  d.texture = texture;
  RX3_Projector* textured = AddAndRun(d);
  ASSERT_EQ(textured->GetTexture(), texture);
  const f32 rows[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  textured->SetProbe(rows, 2);
  // The last argument scales the probe rows: row 0 becomes 0.5, 1, 1.5, 2 in register 19 and row 3
  // goes to register 22. Halves of small integers are exact floats, so plain equality is enough.
  textured->UploadConstants(&vertex, &pixel, identity, 0.5f);
  EXPECT_NE(control::TextureOf(GRD_GetD3DDevice(), 8), nullptr);
  EXPECT_NE(control::TextureOf(GRD_GetD3DDevice(), 8), white);
  for (u32 r = 0; r < 4; ++r)
    EXPECT_EQ(control::VertexConstantOf(GRD_GetD3DDevice(), 19 + r),
              (std::array<float, 4>{rows[r][0] * 0.5f, rows[r][1] * 0.5f, rows[r][2] * 0.5f, rows[r][3] * 0.5f}))
        << r;
}

// Answers the textures registered under keys and counts their uses.
class ProjectorTestLoader : public NullPreloader {
 public:
  // Being alive is being installed: the constructor takes over the loader interface and the
  // destructor gives it back, so a local instance covers one test body.
  ProjectorTestLoader() : m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~ProjectorTestLoader() override { loa::SetInterface(m_Previous); }
  // Answers null for a key that is not registered and adds no use by itself. The caller has to
  // call AddRef for the use it keeps.
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  void AddRef(void* object) override { ++uses[object]; }
  // Answers true once the count is 0 or lower. An object never counted starts at 0, goes to -1 and
  // so also answers true.
  bool Release(void* object) override { return --uses[object] <= 0; }
  std::map<u32, void*> objects;
  std::map<void*, int> uses;

 private:
  loa::Interface* m_Previous;
};

TEST_F(RX3ProjectorService, ATextureKeyTakesALoadedTextureOnlyAndGivesItsUseBack) {
  ProjectorTestLoader loader;
  RX3_Texture* texture = RX3_CreateSolidTexture(4, 4, 0, RX3_kDimPlain, 0xFF0000FFu, 1);
  ASSERT_EQ(texture->UploadSourceData(), 1u);
  loader.objects[0x51] = texture;
  // With this use counted, the projector's release goes from 2 to 1 and answers false. The texture
  // stays alive for the checks that follow.
  loader.uses[texture] = 1;  // the loader's own use

  RX3_ProjDesc d;
  d.textureKey = 0x52;  // not loaded: no texture
  const s32 missing = m_Service->AddProjector(d);
  d.textureKey = 0x51;
  const s32 keyed = m_Service->AddProjector(d);
  Run();
  ASSERT_NE(m_Service->Find(missing), nullptr);
  EXPECT_EQ(m_Service->Find(missing)->GetTexture(), nullptr);
  ASSERT_NE(m_Service->Find(keyed), nullptr);
  EXPECT_EQ(m_Service->Find(keyed)->GetTexture(), texture);
  EXPECT_EQ(loader.uses[texture], 2);

  // The same texture again keeps the one use; removal gives it back.
  m_Service->UpdateProjector(keyed, d);
  Run();
  EXPECT_EQ(loader.uses[texture], 2);
  // Done inside the test body because loader is destroyed before TearDown deletes the service. A
  // projector still holding the texture then could not give its use back to this loader.
  m_Service->RemoveProjector(keyed, true);
  EXPECT_EQ(loader.uses[texture], 1);
  // Drops the loader's own use by hand before the test releases the texture itself.
  loader.uses[texture] = 0;
  texture->Release(false);
}

}  // namespace
