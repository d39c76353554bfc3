// A renderer view: the camera matrix (view to world, row vectors; the camera's y axis
// points down the screen and z into it) with its cached world-to-view inverse, kept up
// to date by SetMatrix, the projection kind, the focal angle, the orthographic half size,
// the projection scales (pixels per unit at depth 1) and the near and far planes, plus
// the level-of-detail measures that compare an object's size with its distance.
// The view is plain data, copied member by member.
#pragma once

#include "engine/base/math/matrix.h"

struct ObjectTransform;
struct RenderViewRecord;

class RX3_View {
 public:
  static constexpr u32 kPerspective = 0x1;
  static constexpr f32 kDefaultNear = 0.05f;
  static constexpr f32 kDefaultFar = 10000.0f;

  // Orientation rows (1, 0, 0), (0, 0, -1), (0, 1, 0) with its inverse, perspective, the
  // renderer's default focal angle ("RX3_DefaultFoVRadian"), half size 1, aspect 1.
  RX3_View();
  // Puts the matrix (with its inverse), the perspective flag, the focal angle and the
  // ratios back to the defaults above; the planes and scales stay.
  void Reset();
  // The renderer-wide focal angle that views constructed afterwards take (radians).
  static void SetDefaultFocal(f32 radians);
  static f32 GetDefaultFocal();
  // Constructs the view anew, then scale x = scale y = 1 / tan(focal / 2), near 0.05,
  // far 10000, detail scale 1.
  void InitPerspective();

  // The renderer's RX3_Renderer::SetupViewportForRendering and PrepareViewpointTarget
  // under the names the frame code knows them by.
  static void MakeCurrent(const RenderViewRecord& record);
  static void PrepareOffscreenTarget(const RenderViewRecord& record, u32 slot);
  // Sets the focal angle clamped to [0.05, 2.8]; a value that is not a number gives 2.8.
  void SetFocalClamped(f32 radians) { m_FieldOfView = ClampFocal(radians); }
  // A focal angle clamped so: the upper bound first, 2.8 for a value that is not a number.
  static f32 ClampFocal(f32 radians);

  // Stores the camera matrix (rotation orthonormal) and recomputes the cached inverse.
  void SetMatrix(const mth::Matrix44& matrix);
  // The camera of an object placed by a transform: x axis = rotation row 0, y axis =
  // -(rotation row 2), z axis = rotation row 1, position = the transform's position.
  void SetFromTransform(const ObjectTransform& transform);
  // Perspective projection when true, orthographic (no division by depth) otherwise;
  // the inverse is recomputed only when the projection kind changes.
  void SetPerspective(bool perspective);
  // Takes another view's matrix with its inverse, its focal angle (clamped as by
  // SetFocalClamped), its ratios and its projection kind.
  void CopyFrom(const RX3_View& other);

  const mth::Matrix44& GetMatrix() const { return m_Matrix; }
  const mth::Matrix44& GetInverse() const { return m_Inverse; }
  bool IsPerspective() const { return (m_Flags & kPerspective) != 0; }
  // The full focal (field-of-view) angle, radians.
  f32 GetFieldOfView() const { return m_FieldOfView; }
  void SetFieldOfView(f32 radians) { m_FieldOfView = radians; }
  // The field of view as the caller asked for it, before any clamping (radians).
  f32 GetRawFieldOfView() const { return m_RawFieldOfView; }
  void SetRawFieldOfView(f32 radians) { m_RawFieldOfView = radians; }
  // Width / height of the viewport the view was last placed in.
  f32 GetAspect() const { return m_Aspect; }
  void SetAspect(f32 aspect) { m_Aspect = aspect; }
  // Half size of the orthographic volume (world units).
  f32 GetRatio() const { return m_Ratio; }
  void SetRatio(f32 ratio) { m_Ratio = ratio; }

  // When far > 0 it is stored; then near = far x 0.999 when near is larger, else at least
  // far x 0.000005.
  void SetNearFar(f32 nearPlane, f32 farPlane);
  f32 GetNear() const { return m_Near; }
  f32 GetFar() const { return m_Far; }
  void SetDetailScale(f32 scale) { m_DetailScale = scale; }
  f32 GetDetailScale() const { return m_DetailScale; }

  // e = 1 / (2 t), t = tan(focal / 2) for a perspective view, the half size otherwise;
  // scale x = e x width, scale y = e x height; the pixel scale is scale y when vertical
  // (the focal angle spans the height) and scale x otherwise. Sizes in pixels.
  void SizeProjection(f32 width, f32 height, bool vertical);
  f32 GetScaleX() const { return m_ScaleX; }
  f32 GetScaleY() const { return m_ScaleY; }
  f32 GetPixelScale() const { return m_PixelScale; }

  // The frame's copies of the matrix and the inverse; row 3 of the first is the eye the
  // level-of-detail measures use.
  void SnapshotMatrices() {
    m_FrameMatrix = m_Matrix;
    m_FrameInverse = m_Inverse;
  }
  mth::Vector3 GetEye() const { return m_FrameMatrix.GetRow(3); }

  // Level-of-detail distance of a box placed by a matrix: (|centre - eye| - |half
  // diagonal|), at least 0, times the focal angle.
  f32 BoxDetailDistance(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& matrix) const;
  // (|T - camera| - |R x (max - min)|), at least 0, times factor (T the transform's
  // position, R its 3x3 part).
  static f32 ObjectDetailDistance(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                                  const ObjectTransform& transform, const mth::Vector3& camera, f32 factor);
  // 255 x |R x (max - min)| / |T - camera| / tan(focal / 2), rounded, 1 to 255: the
  // object's size on screen in 1/255 of the view. A size and a distance both 0 (or any
  // input that gives no number) answer 1.
  static u32 ObjectScreenSize(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                              const ObjectTransform& transform, const mth::Vector3& camera, f32 focal);

 private:
  mth::Matrix44 m_Matrix;
  mth::Matrix44 m_Inverse;
  u32 m_Flags = kPerspective;
  f32 m_FieldOfView;
  f32 m_Ratio = 1.0f;
  mth::Matrix44 m_FrameMatrix;
  mth::Matrix44 m_FrameInverse;
  f32 m_ScaleX = 0.0f, m_ScaleY = 0.0f;
  f32 m_PixelScale = 0.0f;
  f32 m_Near = kDefaultNear;
  f32 m_Far = kDefaultFar;
  f32 m_DetailScale = 1.0f;
  f32 m_RawFieldOfView = 0.0f;
  f32 m_Aspect = 1.0f;
};
