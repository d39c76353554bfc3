/*
 * Checks a screen quad in its two forms: a flat box built in code with a per-frame callback, and a
 * visual fetched by key through the loader interface. The fixture starts the renderer before each
 * test, because a quad builds device data as soon as it is made. The tests then follow a quad from
 * its default size through resizing, loading and deletion, reading results from the visual it
 * holds. The replacement loader swaps a process-wide interface, so it has to live longer than a
 * quad that was loaded through it.
 */
#include "contrib/rx3/sources/visuals/geometric/rx3_screenquad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Delivers a new geometric visual for every visual request and records the requests.
class ScreenQuadLoader : public NullPreloader {
 public:
  // The constructor saves the installed interface before replacing it and the destructor puts it
  // back, so such loaders must be destroyed in the reverse order of their creation.
  ScreenQuadLoader() : m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~ScreenQuadLoader() override { loa::SetInterface(m_Previous); }
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    keys.push_back(key);
    loaders.push_back(loader);
    // The visual is delivered during the request itself, so a test can look at it as soon as Load
    // returns.
    delivered = new RX3_geometric();
    *output = Keel::ToRef32(delivered);
    return 0;
  }
  bool Release(void* object) override {
    // Notes the address and deletes nothing, so a test can still compare the pointer after the
    // quad is gone.
    released.push_back(object);
    return true;
  }
  std::vector<u32> keys;
  std::vector<loa::Loader> loaders;
  std::vector<void*> released;
  RX3_geometric* delivered = nullptr;

 private:
  loa::Interface* m_Previous;
};

class RX3ScreenQuad : public ::testing::Test {
 protected:
  // The window is just a non-null number cast to a pointer. ASSERT stops a test here if the
  // renderer does not start.
  void SetUp() override { ASSERT_TRUE(rx3test::StartRenderer(reinterpret_cast<void*>(0x78))); }
  void TearDown() override { rx3test::StopRenderer(); }

  struct Calls {
    void* user = nullptr;
    std::vector<u32> arguments;
  };
  static void Record(void* user, u32 argument) {
    auto* calls = static_cast<Calls*>(user);
    // The pointer is stored in the object it points to. It stays null until a call arrives, which
    // lets a test tell a call with the right user data from no call.
    calls->user = user;
    calls->arguments.push_back(argument);
  }
  // Loads the quad from a word, a key and, for the null key, a width and a height.
  static bool Load(RX3_ScreenQuad& quad, u32 word, u32 key, f32 width, f32 height) {
    std::vector<u8> bytes(16);
    std::memcpy(bytes.data(), &word, 4);
    std::memcpy(bytes.data() + 4, &key, 4);
    std::memcpy(bytes.data() + 8, &width, 4);
    std::memcpy(bytes.data() + 12, &height, 4);
    // With a key the stream ends after 8 bytes, so a loader that went on to read a size would run
    // out of data. The null key exposes all 16.
    MemoryStream stream(bytes.data(), key ? 8u : 16u);
    StreamReader reader(&stream, false);
    return quad.Load(reader, nullptr);
  }
  // The kind is compared before the cast, since the static_cast is valid only for a callback
  // geometric. Another kind, or no visual, gives null.
  static RX3_CallbackGeometric* Procedural(RX3_ScreenQuad& quad) {
    RX3_Visual* visual = quad.GetVisual();
    return visual && visual->GetKind() == RX3_Visual::kKindCallbackGeometric
               ? static_cast<RX3_CallbackGeometric*>(visual)
               : nullptr;
  }
};

TEST_F(RX3ScreenQuad, StartsAsAProceduralTwoByTwoBox) {
  auto* quad = new RX3_ScreenQuad();
  EXPECT_EQ(quad->GetPassMask(), RX3_ScreenQuad::kPassMask);
  EXPECT_TRUE(quad->GetFlags() & RX3_Object::kFlagExtraList);
  EXPECT_FALSE(quad->IsLoaded());
  RX3_CallbackGeometric* visual = Procedural(*quad);
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(quad->GetInner()->GetDrawnVisual(), visual);
  EXPECT_EQ(visual->GetVertexFormat(), RX3_CallbackGeometric::kBaseVertexFormat);
  EXPECT_NE(visual->GetVertexChunk(), nullptr);  // the device form is built
  f32 w = 0, h = 0;
  EXPECT_TRUE(quad->GetSize(&w, &h));
  EXPECT_EQ(w, 2.0f);
  EXPECT_EQ(h, 2.0f);

  // The box: 8 points with x fastest and z outermost, 12 UV pairs, 12 triangles.
  ASSERT_EQ(visual->GetPointCount(), 8u);
  const mth::Vector3* points = visual->GetPoints();
  EXPECT_EQ(points[0].x, -1.0f);
  EXPECT_EQ(points[1].x, 1.0f);
  // Bit 0 of a point's index picks x, bit 1 picks y and bit 2 picks z. Index 2 therefore has the
  // upper y, which is just a thin 0.005, while index 4 has the far z of 2. Width is centred on x =
  // 0, but height runs along z from 0.
  EXPECT_FLOAT_EQ(points[2].y, 0.005f);
  EXPECT_EQ(points[3].z, 0.0f);
  EXPECT_EQ(points[4].z, 2.0f);
  EXPECT_EQ(visual->GetUV0Count(), 12u);
  const f32 firstUVs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (u32 i = 0; i < 4; ++i) {
    f32 uv[2];
    visual->ReadUV(0, i, uv);
    EXPECT_EQ(uv[0], firstUVs[i][0]) << i;
    EXPECT_EQ(uv[1], firstUVs[i][1]) << i;
  }
  ASSERT_EQ(visual->GetElementCount(), 1u);
  EXPECT_EQ(visual->GetElement(0)->triangleCount, 12u);
  EXPECT_EQ(visual->GetElement(0)->material, 0u);
  EXPECT_EQ(visual->GetElement(0)->secondMaterial, RX3_GeometricElement::kNoSecondMaterial);
  // Every triangle faces out of the box.
  for (u32 t = 0; t < 12; ++t) {
    const u16* c = visual->GetElement(0)->triangles[t].points;
    const mth::Vector3 normal = mth::Cross(points[c[1]] - points[c[0]], points[c[2]] - points[c[0]]);
    // Subtracting (0, 0, 1), the middle of the box, turns the triangle's centre into an outward
    // direction. A positive dot product with the normal then means that the corner order faces
    // out.
    const mth::Vector3 centre = (points[c[0]] + points[c[1]] + points[c[2]]) * (1.0f / 3.0f) - mth::Vector3{0, 0, 1};
    EXPECT_GT(mth::Dot(normal, centre), 0.0f) << t;
  }
  // Both objects take the visual's bounds.
  mth::Bounds bounds;
  ASSERT_NE(quad->GetBoundingVolume(), nullptr);
  // The pointers are compared, not the values: quad, inner object and visual share one volume.
  EXPECT_EQ(quad->GetBoundingVolume(), visual->GetBoundingVolume());
  EXPECT_EQ(quad->GetInner()->GetBoundingVolume(), visual->GetBoundingVolume());
  quad->GetBoundingVolume()->GetLocalBounds(bounds);
  EXPECT_FLOAT_EQ(bounds.max.z, 2.0f);
  delete quad;
}

TEST_F(RX3ScreenQuad, SetSizeKeepsTheCallbackAndIgnoresBadOrUnchangedSizes) {
  auto* quad = new RX3_ScreenQuad();
  Calls calls;
  Procedural(*quad)->SetCallback(&Record, &calls);
  RX3_Visual* first = quad->GetVisual();
  // A zero width, a negative height and the size the quad already has. Each must leave the same
  // visual in place, which the pointer comparison detects.
  const f32 ignored[3][2] = {{0.0f, 3.0f}, {3.0f, -1.0f}, {2.0f, 2.0f}};
  for (const auto& size : ignored) {
    quad->SetSize(size[0], size[1]);
    EXPECT_EQ(quad->GetVisual(), first) << size[0] << " x " << size[1];
  }
  quad->SetSize(4.0f, 1.0f);
  // The visual is fetched again after the resize. The ratio is width over height, 4 / 1 = 4, and
  // point 1 lies at half the width, x = 2.
  RX3_CallbackGeometric* second = Procedural(*quad);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(quad->GetRatio(), 4.0f);
  EXPECT_EQ(second->GetPoints()[1].x, 2.0f);
  RX3_CallbackGeometric::Callback callback = nullptr;
  void* user = nullptr;
  second->GetCallback(&callback, &user);
  EXPECT_EQ(callback, &Record);
  EXPECT_EQ(user, &calls);

  // The callback runs from the visual's per-frame update with its user data.
  second->FrameUpdate(17);
  EXPECT_EQ(calls.user, &calls);
  // Comparing the whole list also shows that one update makes exactly one call.
  EXPECT_EQ(calls.arguments, std::vector<u32>{17});
  delete quad;
}

TEST_F(RX3ScreenQuad, LoadsAProceduralSizeOrAVisualByKey) {
  auto* quad = new RX3_ScreenQuad();
  RX3_Visual* first = quad->GetVisual();
  ASSERT_TRUE(Load(*quad, 0x1234, 0, 0.0f, 5.0f));  // width 0: the 2 x 2 box stays
  // The single word in the stream ends up in both of the object's words.
  EXPECT_EQ(quad->GetWord(0), 0x1234u);
  EXPECT_EQ(quad->GetWord(1), 0x1234u);
  EXPECT_EQ(quad->GetVisual(), first);
  f32 w = 0, h = 0;
  EXPECT_TRUE(quad->GetSize(&w, &h));
  EXPECT_EQ(w, 2.0f);
  EXPECT_EQ(h, 2.0f);
  ASSERT_TRUE(Load(*quad, 1, 0, 3.0f, 1.5f));
  EXPECT_TRUE(quad->GetSize(&w, &h));
  EXPECT_EQ(w, 3.0f);
  EXPECT_EQ(h, 1.5f);
  delete quad;

  // Declared before the loaded quad and still alive at its deletion, because the quad hands its
  // visual back through this interface.
  ScreenQuadLoader loader;
  auto* loaded = new RX3_ScreenQuad();
  ASSERT_TRUE(Load(*loaded, 2, 0xBEEF, 0.0f, 0.0f));
  EXPECT_TRUE(loaded->IsLoaded());
  ASSERT_EQ(loader.keys, std::vector<u32>{0xBEEF});
  EXPECT_EQ(loader.loaders[0], &RX3_LoadVisualSlot);
  EXPECT_EQ(loaded->GetVisual(), loader.delivered);
  EXPECT_EQ(loaded->GetInner()->GetDrawnVisual(), loader.delivered);
  loaded->SetSize(5.0f, 5.0f);  // a loaded quad keeps its visual
  EXPECT_EQ(loaded->GetVisual(), loader.delivered);
  EXPECT_EQ(loaded->GetRatio(), 1.0f);
  RX3_Visual* delivered = loader.delivered;
  delete loaded;
  // The last release recorded must be the delivered visual, so deleting the quad gives back what
  // the key fetched.
  EXPECT_EQ(loader.released.back(), static_cast<void*>(delivered));
}

TEST_F(RX3ScreenQuad, CallbackVisualFormatAddsModifierBits) {
  class FormatModifier : public RX3_GeometryModifier {
   public:
    u32 GetVertexFormatFlags() const override { return 0x40; }
  };
  RX3_CallbackGeometric visual;
  EXPECT_EQ(visual.GetKind(), RX3_Visual::kKindCallbackGeometric);
  visual.AddModifier(new FormatModifier());
  // The modifier's 0x40 joins the visual's own bits: 0x803 | 0x40 = 0x843. The getter on the next
  // line returns the value that this call computed.
  EXPECT_EQ(visual.ComputeVertexFormat(), 0x843u);
  EXPECT_EQ(visual.GetVertexFormat(), 0x843u);
}

}  // namespace
