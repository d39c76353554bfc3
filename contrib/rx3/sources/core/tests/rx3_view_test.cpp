/*
 * Camera and viewport arithmetic is checked against numbers worked out by hand or by a second
 * route. A view holds a matrix with its inverse, a focal angle and near and far planes; a viewport
 * adds a rectangle within a screen area and projects points through its camera. The helpers build
 * placed viewports, object transforms and cameras, and DevicePixel repeats the projection from the
 * matrix alone, so both routes can be compared. Many results depend on the global
 * RX3_RenderSettings, which the fixture saves, sets and restores around each test. The last test
 * fits the main viewport of a screen layout to an aspect ratio.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "engine/base/math/transform.h"

namespace {

// Every test sets the two configuration values it depends on and puts them back.
class RX3Views : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = RX3_RenderSettings;
    RX3_RenderSettings.verticalCentering = 1;
    RX3_RenderSettings.defaultFieldOfView = 0.9f;
  }
  void TearDown() override { RX3_RenderSettings = saved_; }

  // The whole struct is kept, so changes to verticalCentering inside a test body are undone as
  // well. It also holds the focal angle from before SetUp, which one test checks.
  RX3_RenderSettingsValues saved_;
};

// A viewport placed by fractions of an area W x H.
RX3_Viewport Placed(s32 areaWidth, s32 areaHeight, f32 l, f32 t, f32 w, f32 h) {
  RX3_Viewport v;
  // The area has to be known first, because the fractions in the next call are taken of it.
  v.SetScreen(0, 0, areaWidth, areaHeight);
  v.SetFromScreenFractions(l, t, w, h);
  return v;
}

// Scale goes into the world matrix, while position and rotation have fields of their own. kScaled
// is set only when the scale differs from 1.
ObjectTransform Placement(const mth::Vector3& position, f32 scale) {
  ObjectTransform t{};
  t.world.SetIdentity();
  t.world.SetScale({scale, scale, scale});
  t.rotation.SetIdentity();
  t.position = position;
  t.flags = scale != 1.0f ? ObjectTransform::kScaled : 0;
  return t;
}

// A camera at p looking along world +y (the default orientation).
mth::Matrix44 CameraAt(const mth::Vector3& p) {
  // In the default matrix, view z maps to world +y and view y to world -z. Replacing row 3 moves
  // the eye and keeps that direction, so a point 7 units ahead of p has view depth 7.
  RX3_View defaults;
  mth::Matrix44 m = defaults.GetMatrix();
  m.SetRow(3, p, 1.0f);
  return m;
}

// Where a projection matrix puts a view-space point, in pixels of a W x H device viewport
// (clip y up, so the point enters as (x, -y, z)).
mth::Vector3 DevicePixel(const mth::Matrix44& proj, const mth::Vector3& q, f32 w, f32 h) {
  const f32 in[4] = {q.x, -q.y, q.z, 1.0f};
  f32 clip[4];
  // The point is a row vector, so the matrix's translation sits in row 3.
  for (int c = 0; c < 4; ++c) clip[c] = in[0] * proj.m[0][c] + in[1] * proj.m[1][c] + in[2] * proj.m[2][c] + in[3] * proj.m[3][c];
  // Clip x from -1 to 1 spans 0 to w, while y is flipped because pixel rows count downwards. The
  // third value returned is clip w, not a depth.
  return {(clip[0] / clip[3] + 1.0f) * 0.5f * w, (1.0f - clip[1] / clip[3]) * 0.5f * h, clip[3]};
}

TEST_F(RX3Views, ViewDefaultsAndPlanes) {
  RX3_View view;
  EXPECT_TRUE(view.IsPerspective());
  EXPECT_EQ(view.GetFieldOfView(), 0.9f);
  EXPECT_EQ(view.GetRatio(), 1.0f);
  EXPECT_EQ(view.GetMatrix().GetRow(1), (mth::Vector3{0, 0, -1}));
  EXPECT_EQ(view.GetMatrix().GetRow(2), (mth::Vector3{0, 1, 0}));
  // View depth 7 lands on world y 7, and the inverse on the next line brings it back.
  EXPECT_EQ(mth::TransformPoint({0, 0, 7}, view.GetMatrix()), (mth::Vector3{0, 7, 0}));
  EXPECT_EQ(mth::TransformPoint({0, 7, 0}, view.GetInverse()), (mth::Vector3{0, 0, 7}));
  view.InitPerspective();
  // The scale is the cotangent of half the focal angle: 0.9 / 2 = 0.45.
  EXPECT_FLOAT_EQ(view.GetScaleX(), 1.0f / std::tan(0.45f));
  EXPECT_FLOAT_EQ(view.GetScaleY(), view.GetScaleX());
  EXPECT_EQ(view.GetNear(), 0.05f);
  EXPECT_EQ(view.GetFar(), 10000.0f);
  EXPECT_EQ(view.GetDetailScale(), 1.0f);

  // A near plane of 0 is raised to 0.05, and one beyond the far plane is pulled back in front of
  // it: 20000 against 10000 becomes 9990.
  const struct {
    f32 nearIn, farIn, nearOut, farOut;
  } planes[] = {{0.0f, 10000.0f, 0.05f, 10000.0f},
                {20000.0f, 10000.0f, 9990.0f, 10000.0f},
                {1.0f, 0.0f, 1.0f, 10000.0f},  // far 0 keeps the far plane
                {0.5f, 100.0f, 0.5f, 100.0f}};
  for (const auto& p : planes) {
    // Run again for each case, so that no case builds on the planes set by the one before.
    view.InitPerspective();
    view.SetNearFar(p.nearIn, p.farIn);
    EXPECT_FLOAT_EQ(view.GetNear(), p.nearOut) << p.nearIn << " " << p.farIn;
    EXPECT_EQ(view.GetFar(), p.farOut);
  }
}

TEST_F(RX3Views, DefaultFocalCopyResetAndTransforms) {
  // The default focal angle applies to views made afterwards; 0.735 at start.
  EXPECT_FLOAT_EQ(saved_.defaultFieldOfView, 0.735f);
  RX3_View::SetDefaultFocal(1.25f);
  EXPECT_EQ(RX3_View::GetDefaultFocal(), 1.25f);
  RX3_View later;
  EXPECT_EQ(later.GetFieldOfView(), 1.25f);

  // CopyFrom clamps the focal angle and takes the matrix, ratios and projection kind.
  RX3_View source;
  source.SetMatrix(CameraAt({1, 2, 3}));
  source.SetRatio(4.0f);
  source.SetAspect(1.5f);
  source.SetPerspective(false);
  // The focal angle is held within 0.05 to 2.8, so 3.0 comes out as 2.8 and 0.01 as 0.05, while
  // 1.0 passes unchanged.
  const struct {
    f32 in, out;
  } focals[] = {{3.0f, 2.8f}, {0.01f, 0.05f}, {1.0f, 1.0f}};
  for (const auto& f : focals) {
    source.SetFieldOfView(f.in);
    RX3_View copy;
    copy.CopyFrom(source);
    EXPECT_EQ(copy.GetFieldOfView(), f.out) << f.in;
    EXPECT_EQ(copy.GetRatio(), 4.0f);
    EXPECT_EQ(copy.GetAspect(), 1.5f);
    EXPECT_FALSE(copy.IsPerspective());
    EXPECT_EQ(copy.GetInverse().GetRow(3), source.GetInverse().GetRow(3));
  }

  // Setting the projection kind it already has keeps the inverse it had.
  RX3_View view;
  view.SetMatrix(CameraAt({5, 0, 0}));
  const mth::Matrix44 inverse = view.GetInverse();
  view.SetPerspective(true);
  EXPECT_EQ(view.GetInverse().GetRow(3), inverse.GetRow(3));
  EXPECT_TRUE(view.IsPerspective());

  // Reset puts the defaults back on an existing view.
  view.SetFieldOfView(2.0f);
  view.SetPerspective(false);
  // The focal angle returns to the current default of 1.25, set at the top of this test, not to
  // the fixture's 0.9.
  view.Reset();
  EXPECT_TRUE(view.IsPerspective());
  EXPECT_EQ(view.GetFieldOfView(), 1.25f);
  EXPECT_EQ(view.GetMatrix().GetRow(3), (mth::Vector3{0, 0, 0}));
  EXPECT_EQ(view.GetMatrix().GetRow(1), (mth::Vector3{0, 0, -1}));

  // SetFromTransform: x = R0, y = -R2, z = R1, position t; the inverse follows.
  ObjectTransform t = Placement({4, 5, 6}, 1.0f);
  // Each axis points along a different world axis, so a swapped row or a lost sign shows up. R2 is
  // (1, 0, 0), which makes the view's y row (-1, 0, 0).
  t.rotation.SetRow(0, {0, 1, 0}, 0.0f);
  t.rotation.SetRow(1, {0, 0, 1}, 0.0f);
  t.rotation.SetRow(2, {1, 0, 0}, 0.0f);
  view.SetFromTransform(t);
  EXPECT_EQ(view.GetMatrix().GetRow(0), (mth::Vector3{0, 1, 0}));
  EXPECT_EQ(view.GetMatrix().GetRow(1), (mth::Vector3{-1, 0, 0}));
  EXPECT_EQ(view.GetMatrix().GetRow(2), (mth::Vector3{0, 0, 1}));
  EXPECT_EQ(view.GetMatrix().GetRow(3), (mth::Vector3{4, 5, 6}));
  // The fourth column must be 0 for the axis rows and 1 for the position, or the matrix would no
  // longer be a plain rigid transform.
  EXPECT_EQ(view.GetMatrix().m[3][3], 1.0f);
  EXPECT_EQ(view.GetMatrix().m[1][3], 0.0f);
  EXPECT_EQ(mth::TransformPoint({4, 5, 6}, view.GetInverse()), (mth::Vector3{0, 0, 0}));
}

TEST_F(RX3Views, PlacingViewports) {
  // In the second row 0.7578125 * 100 = 75.78 rounds to 76, but 25 + 76 = 101 would pass the right
  // edge at 100, so the width becomes 75. A size of zero is raised to 1, which keeps later
  // divisions by width or height defined.
  const struct {
    s32 areaW, areaH;
    f32 l, t, w, h;
    s32 left, top, width, height;
  } cases[] = {
      {1280, 720, 0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 1280, 720},
      {100, 100, 0.25f, 0.0f, 0.7578125f, 1.0f, 25, 0, 75, 100},  // 76 overshoots: one less
      {100, 100, 0.0f, 0.5f, 1.0f, 0.0f, 0, 50, 100, 1},          // zero height: 1
      {200, 100, 0.125f, 0.125f, 0.5f, 0.5f, 25, 13, 100, 50},    // 12.5 rounds up
  };
  for (const auto& c : cases) {
    const RX3_Viewport v = Placed(c.areaW, c.areaH, c.l, c.t, c.w, c.h);
    EXPECT_EQ(v.left, c.left);
    EXPECT_EQ(v.top, c.top);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    // The centre keeps its half pixel: 25 + 75 * 0.5 = 62.5.
    EXPECT_EQ(v.centreX, c.left + c.width * 0.5f);
    EXPECT_EQ(v.centreY, c.top + c.height * 0.5f);
  }
  // Before it is placed, a viewport holds values that none of the rows above produce: left 65536
  // and a centre of -1.
  RX3_Viewport fresh;
  EXPECT_EQ(fresh.left, 65536);
  EXPECT_EQ(fresh.centreX, -1.0f);
  EXPECT_EQ(fresh.maskLow, 0u);

  // The pixel scale: the focal angle spans the height with vertical centring, else the width.
  const RX3_Viewport main = Placed(1280, 720, 0, 0, 1, 1);
  // With tan(0.45) about 0.483 this is roughly 745.3 pixels; across the width, below, it is
  // roughly 1324.9.
  EXPECT_FLOAT_EQ(main.camera.GetPixelScale(), 720.0f / (2.0f * std::tan(0.45f)));
  RX3_RenderSettings.verticalCentering = 0;
  EXPECT_FLOAT_EQ(Placed(1280, 720, 0, 0, 1, 1).camera.GetPixelScale(), 1280.0f / (2.0f * std::tan(0.45f)));
}

TEST_F(RX3Views, ProjectionAndUnprojectionAgree) {
  const mth::Vector3 points[] = {{1.5f, 20.0f, -2.0f}, {-4.0f, 35.0f, 3.0f}, {0.25f, 8.0f, 0.5f}};
  const struct {
    const char* what;
    bool perspective, vertical;
    f32 l, t, w, h;
  } cases[] = {
      {"perspective, whole area", true, true, 0, 0, 1, 1},
      {"perspective inside a larger area", true, true, 0.25f, 0.125f, 0.5f, 0.625f},
      {"perspective, focal across the width", true, false, 0.5f, 0.0f, 0.5f, 0.5f},
      {"orthographic, whole area", false, true, 0, 0, 1, 1},
      {"orthographic inside a larger area", false, true, 0.1f, 0.3f, 0.6f, 0.5f},
  };
  // No coordinate is zero, so an error in any part of the translation would show. The points lie
  // 30, 45 and 18 units in front of this eye.
  const mth::Vector3 eye = {2.0f, -10.0f, 1.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RX3_RenderSettings.verticalCentering = c.vertical ? 1 : 0;
    RX3_Viewport v;
    // The camera's kind, ratio and matrix are set before the viewport is placed, which is why
    // Placed, with its default camera, is not used here.
    v.camera.SetPerspective(c.perspective);
    v.camera.SetRatio(6.0f);
    v.camera.SetMatrix(CameraAt(eye));
    v.SetScreen(0, 0, 1280, 720);
    v.SetFromScreenFractions(c.l, c.t, c.w, c.h);
    mth::Matrix44 proj, full;
    // The first matrix maps to the whole 1280 x 720 area with the viewport in its place; the
    // second maps to the viewport alone, counted from its own corner. Both must give the same
    // pixel once left and top are taken off.
    v.GetProjectionMatrix(proj, full, false);
    for (const mth::Vector3& p : points) {
      mth::Vector3 screen;
      // The first true says that p is in world space. The last two, given together, ask for pixels
      // of the whole area; both false, as further down, gives fractions counted from the
      // viewport's corner.
      v.ProjectPointToScreen(screen, p, true, true, true);
      // For the first point, y is 10 past 10 units of offset and z is 3 below the eye, so q has
      // depth 20 + 10 = 30 and y 3, as view y points down.
      const mth::Vector3 q = mth::TransformPoint(p, v.camera.GetInverse());
      const mth::Vector3 device = DevicePixel(proj, q, 1280.0f, 720.0f);
      EXPECT_NEAR(device.x, screen.x, 1e-2f);
      EXPECT_NEAR(device.y, screen.y, 1e-2f);
      const mth::Vector3 own = DevicePixel(full, q, static_cast<f32>(v.width), static_cast<f32>(v.height));
      EXPECT_NEAR(own.x, screen.x - v.left, 1e-2f);
      EXPECT_NEAR(own.y, screen.y - v.top, 1e-2f);

      // Back to the world; orthographic views leave out the translation's y here (the
      // camera's third row has x 0 and y 1).
      mth::Vector3 back;
      v.UnprojectScreenPoint(back, screen, true, true, true);
      // From an orthographic view the first point comes back with y 20 + 10 = 30 instead of 20.
      const mth::Vector3 expect = c.perspective ? p : mth::Vector3{p.x, p.y - eye.y, p.z};
      EXPECT_NEAR(back.x, expect.x, 1e-4f);
      EXPECT_NEAR(back.y, expect.y, 1e-4f);
      EXPECT_NEAR(back.z, expect.z, 1e-4f);

      // Fractions of the viewport, viewport-relative, in view space.
      mth::Vector3 fraction, inView;
      v.ProjectPointToScreen(fraction, p, true, false, false);
      EXPECT_NEAR(fraction.x, (screen.x - v.left) / v.width, 1e-5f);
      v.UnprojectScreenPoint(inView, fraction, false, false, false);
      EXPECT_NEAR(inView.x, q.x, 1e-4f);
      EXPECT_NEAR(inView.y, q.y, 1e-4f);
    }
  }

  // Screen space: a pixel of the viewport lands on the same pixel of the area.
  RX3_Viewport v = Placed(1280, 720, 0.25f, 0.5f, 0.5f, 0.25f);
  mth::Matrix44 proj, full;
  v.BuildProjectionMatrix(proj, full, 1.0f, 0.1f, 100.0f, true);
  // DevicePixel negates y, so -30 reaches the matrix as 30 pixels down.
  const mth::Vector3 pixel = DevicePixel(proj, {40.0f, -30.0f, 0.0f}, 1280.0f, 720.0f);  // (x, y down)
  EXPECT_NEAR(pixel.x, 320.0f + 40.0f, 1e-3f);
  EXPECT_NEAR(pixel.y, 360.0f + 30.0f, 1e-3f);
}

TEST_F(RX3Views, PointsAndBoxesBehindTheEye) {
  RX3_Viewport v = Placed(1280, 720, 0, 0, 1, 1);
  v.camera.SetMatrix(CameraAt({0, 0, 0}));
  mth::Vector3 out;
  v.ProjectPointToScreen(out, {1.0f, -5.0f, 0.0f}, true, false, false);
  // A point behind the eye gets 2^31 for x and y, far outside any screen, but z still holds its
  // true depth of -5.
  EXPECT_EQ(out.x, 2147483648.0f);
  EXPECT_EQ(out.y, 2147483648.0f);
  EXPECT_EQ(out.z, -5.0f);

  mth::Vector3 lo, hi;
  // The box spans y -11 to -9, wholly behind the eye, so there is no rectangle and lo stays at
  // 2^31.
  EXPECT_FALSE(v.ProjectBoxToScreenRect({-1, -1, -1}, {1, 1, 1}, Placement({0, -10, 0}, 1.0f), lo, hi));
  EXPECT_EQ(lo.x, 2147483648.0f);
  ASSERT_TRUE(v.ProjectBoxToScreenRect({-1, -1, -1}, {1, 1, 1}, Placement({0, 10, 0}, 1.0f), lo, hi));
  // The results are fractions of the viewport, so a rectangle centred on 0.5 has edges that add up
  // to 1. The z values are the depths of the nearest and farthest corners, 10 - 1 and 10 + 1.
  EXPECT_NEAR(lo.x + hi.x, 1.0f, 1e-5f);  // centred on the view
  EXPECT_LT(lo.x, 0.5f);
  EXPECT_GT(hi.x, 0.5f);
  EXPECT_FLOAT_EQ(lo.z, 9.0f);
  EXPECT_FLOAT_EQ(hi.z, 11.0f);
  // Partly behind: the visible corners count, the hidden ones push the rectangle out.
  EXPECT_TRUE(v.ProjectBoxToScreenRect({-0.2f, -1, -0.2f}, {0.2f, 1, 0.2f}, Placement({0, 0.5f, 0}, 1.0f), lo, hi));
  EXPECT_EQ(hi.x, 2147483648.0f);
}

TEST_F(RX3Views, DetailMeasures) {
  const mth::Vector3 camera = {0, 0, 0};
  // An object filling the view, a far one, and an empty box at the camera.
  EXPECT_EQ(RX3_View::ObjectScreenSize({-5, -5, -5}, {5, 5, 5}, Placement({0, 3, 0}, 1.0f), camera, 0.9f), 255u);
  EXPECT_EQ(RX3_View::ObjectScreenSize({0, 0, 0}, {0.001f, 0, 0}, Placement({0, 1e6f, 0}, 1.0f), camera, 0.9f), 1u);
  EXPECT_EQ(RX3_View::ObjectScreenSize({1, 1, 1}, {1, 1, 1}, Placement(camera, 1.0f), camera, 0.9f), 1u);
  const u32 mid = RX3_View::ObjectScreenSize({0, 0, 0}, {1, 0, 0}, Placement({0, 20, 0}, 2.0f), camera, 0.9f);
  // The box's length 1 times scale 2, over distance 20 and tan(0.45), times 255 is about 52.8,
  // which rounds to 53.
  EXPECT_EQ(mid, static_cast<u32>(std::floor(255.0f * 2.0f / 20.0f / std::tan(0.45f) + 0.5f)));

  EXPECT_FLOAT_EQ(RX3_View::ObjectDetailDistance({0, 0, 0}, {1, 0, 0}, Placement({0, 20, 0}, 2.0f), camera, 3.0f),
                  (20.0f - 2.0f) * 3.0f);
  // The box reaches 9 units from a distance of 2, so the camera is inside that reach and the
  // difference is held at 0 instead of going negative.
  EXPECT_EQ(RX3_View::ObjectDetailDistance({0, 0, 0}, {9, 0, 0}, Placement({0, 2, 0}, 1.0f), camera, 3.0f), 0.0f);

  RX3_View view;
  view.SetMatrix(CameraAt({0, -10, 0}));
  // Taken after SetMatrix, so the snapshot holds the camera at y -10. The box is then 20 away,
  // less its corner radius sqrt(3), times the focal angle 0.9: about 16.4.
  view.SnapshotMatrices();
  mth::Matrix44 at = CameraAt({0, 10, 0});
  EXPECT_FLOAT_EQ(view.BoxDetailDistance({-1, -1, -1}, {1, 1, 1}, at), (20.0f - std::sqrt(3.0f)) * 0.9f);
}

TEST_F(RX3Views, ScreenLayoutFitsTheMainViewport) {
  RX3_ScreenLayout layout;
  EXPECT_EQ(layout.aspectKind, 3u);
  EXPECT_EQ(layout.width, 1024u);
  EXPECT_EQ(layout.rate, 60u);
  // The largest rectangle of the kind's ratio is centred in the given one. For kind 3, 1920 * 9 /
  // 16 = 1080, leaving 120 of 1200 rows, 60 above and 60 below. Kind 0 keeps the full rectangle
  // unless alwaysFit is set, when 1080 * 4 / 3 = 1440 leaves 240 at each side.
  const struct {
    u32 kind, alwaysFit;
    s32 bw, bh;
    s32 left, top, width, height;
  } cases[] = {
      {3, 0, 1920, 1200, 0, 60, 1920, 1080},
      {0, 0, 1920, 1200, 0, 0, 1920, 1200},
      {6, 0, 1920, 1080, 420, 0, 1080, 1080},  // pillarboxed
      {0, 1, 1920, 1080, 240, 0, 1440, 1080},  // always fit: kind 0 as 4:3
      {3, 1, 1280, 1024, 0, 152, 1280, 720},
      {99, 0, 800, 600, 0, 0, 800, 600},       // a kind outside the table keeps the rectangle
  };
  for (const auto& c : cases) {
    layout.aspectKind = c.kind;
    layout.alwaysFit = c.alwaysFit;
    layout.FitMainViewport(0, 0, c.bw, c.bh);
    const RX3_Viewport& m = layout.mainViewport;
    EXPECT_EQ(m.screenX, c.left) << c.kind << " " << c.alwaysFit;
    EXPECT_EQ(m.screenY, c.top) << c.kind << " " << c.alwaysFit;
    EXPECT_EQ(m.screenWidth, c.width) << c.kind << " " << c.alwaysFit;
    EXPECT_EQ(m.screenHeight, c.height) << c.kind << " " << c.alwaysFit;
  }
  // A kind outside the table has no ratio and reports -1, which is how it differs from a real one.
  layout.aspectKind = 99;
  EXPECT_EQ(layout.GetAspectRatio(), -1.0f);

  RX3_Viewport other = Placed(640, 480, 0.5f, 0.5f, 0.5f, 0.5f);
  other.camera.SetFieldOfView(1.25f);
  other.maskLow = 0x11;
  // Rectangle, centre, mask and camera all come across. The centre is 240 + 240 * 0.5 = 360.
  layout.SetMainViewport(other);
  EXPECT_EQ(layout.mainViewport.left, 320);
  EXPECT_EQ(layout.mainViewport.width, 320);
  EXPECT_EQ(layout.mainViewport.centreY, 360.0f);
  EXPECT_EQ(layout.mainViewport.maskLow, 0x11u);
  EXPECT_EQ(layout.mainViewport.camera.GetFieldOfView(), 1.25f);
}

}  // namespace
