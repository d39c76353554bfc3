/*
 * Keeps a camera matrix in step with its inverse and derives the pixel scales and level-of-detail
 * measures from the view's settings. A change of matrix brings the inverse along at once, but the
 * frame copies follow only at construction or a snapshot, so the eye that BoxDetailDistance uses
 * can lag behind the current matrix. SizeProjection caches its scales and has to run again after a
 * change of focal angle, half size or projection kind.
 */
#include "contrib/rx3/sources/core/rx3_view.h"

#include <cmath>

#include "contrib/rx3/sources/core/rx3_settings.h"
#include "engine/base/math/transform.h"

RX3_View::RX3_View() : m_FieldOfView(RX3_RenderSettings.defaultFieldOfView) {
  Reset();
  // The frame copies start equal to the matrices, so GetEye has a defined answer before the first
  // SnapshotMatrices.
  m_FrameMatrix = m_Matrix;
  m_FrameInverse = m_Inverse;
}

void RX3_View::Reset() {
  m_Matrix.SetIdentity();
  m_Matrix.SetRow(1, {0.0f, 0.0f, -1.0f}, 0.0f);
  m_Matrix.SetRow(2, {0.0f, 1.0f, 0.0f}, 0.0f);
  m_Inverse.InvertRigid(m_Matrix);
  m_Flags = kPerspective;
  m_FieldOfView = RX3_RenderSettings.defaultFieldOfView;
  m_Ratio = 1.0f;
  m_Aspect = 1.0f;
}

void RX3_View::SetDefaultFocal(f32 radians) { RX3_RenderSettings.defaultFieldOfView = radians; }
f32 RX3_View::GetDefaultFocal() { return RX3_RenderSettings.defaultFieldOfView; }

void RX3_View::InitPerspective() {
  *this = RX3_View();
  // Placeholders until SizeProjection runs; the pixel scale is still 0 here, so that call must
  // come before points are converted to or from the screen.
  m_ScaleX = m_ScaleY = 1.0f / std::tan(m_FieldOfView * 0.5f);
  m_Near = kDefaultNear;
  m_Far = kDefaultFar;
  m_DetailScale = 1.0f;
}

void RX3_View::SetMatrix(const mth::Matrix44& matrix) {
  m_Matrix.Copy(matrix);
  m_Inverse.InvertRigid(m_Matrix);
}

void RX3_View::SetFromTransform(const ObjectTransform& transform) {
  const mth::Matrix44& r = transform.rotation;
  mth::Matrix44 matrix;
  matrix.SetRow(0, r.GetRow(0), 0.0f);
  // An identity rotation gives the rows (1, 0, 0), (0, 0, -1), (0, 1, 0), the same orientation as
  // Reset.
  matrix.SetRow(1, -r.GetRow(2), 0.0f);
  matrix.SetRow(2, r.GetRow(1), 0.0f);
  matrix.SetRow(3, transform.position, 1.0f);
  SetMatrix(matrix);
}

void RX3_View::SetPerspective(bool perspective) {
  const u32 flags = perspective ? (m_Flags | kPerspective) : (m_Flags & ~kPerspective);
  if (flags == m_Flags) return;
  m_Flags = flags;
  m_Inverse.InvertRigid(m_Matrix);
}

// The frame copies, planes and projection scales keep their old values, so SnapshotMatrices and
// SizeProjection are still needed for them to match the copied view.
void RX3_View::CopyFrom(const RX3_View& other) {
  m_Matrix = other.m_Matrix;
  m_Inverse = other.m_Inverse;
  SetFocalClamped(other.m_FieldOfView);
  m_Ratio = other.m_Ratio;
  m_Aspect = other.m_Aspect;
  SetPerspective(other.IsPerspective());
}

void RX3_View::SetNearFar(f32 nearPlane, f32 farPlane) {
  if (farPlane > 0.0f) m_Far = farPlane;
  const f32 highest = m_Far * 0.999f;
  // With far 10000 the near plane is kept within 0.05 to 9990. A far plane of 0 or less leaves the
  // stored one in place, and the limits come from that.
  m_Near = nearPlane > highest ? highest : std::fmax(nearPlane, m_Far * 0.000005f);
}

void RX3_View::SizeProjection(f32 width, f32 height, bool vertical) {
  const f32 t = IsPerspective() ? std::tan(m_FieldOfView * 0.5f) : m_Ratio;
  // For a focal angle of pi / 2, t is 1 and e is 0.5, so 1920 x 1080 gives the scales 960 and 540.
  const f32 e = 1.0f / (2.0f * t);
  m_ScaleX = e * width;
  m_ScaleY = e * height;
  m_PixelScale = vertical ? m_ScaleY : m_ScaleX;
}

f32 RX3_View::BoxDetailDistance(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                                const mth::Matrix44& matrix) const {
  const mth::Vector3 centre = mth::TransformPoint((boxMin + boxMax) * 0.5f, matrix);
  const mth::Vector3 half = mth::TransformVector((boxMax - boxMin) * 0.5f, matrix);
  const f32 d = mth::Length(centre - GetEye()) - mth::Length(half);
  // A centre 100 away with a half diagonal of 10 and a focal angle of 0.5 gives 90 x 0.5 = 45; a
  // narrower angle makes the box count as nearer.
  return std::fmax(d, 0.0f) * m_FieldOfView;
}

f32 RX3_View::ObjectDetailDistance(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                                   const ObjectTransform& transform, const mth::Vector3& camera, f32 factor) {
  const mth::Vector3 size = mth::TransformVector(boxMax - boxMin, transform.world);
  // The whole diagonal is subtracted here, not half of it as in BoxDetailDistance, so the two
  // measures differ for the same box.
  const f32 d = mth::Length(transform.position - camera) - mth::Length(size);
  return std::fmax(d, 0.0f) * factor;
}

u32 RX3_View::ObjectScreenSize(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                               const ObjectTransform& transform, const mth::Vector3& camera, f32 focal) {
  const mth::Vector3 size = mth::TransformVector(boxMax - boxMin, transform.world);
  const f32 s = 255.0f * std::sqrt(mth::LengthSquared(size) / mth::LengthSquared(transform.position - camera)) /
                std::tan(focal * 0.5f);
  // 0/0 (an empty box at the camera) gives no number; it counts as the smallest size, as
  // does a negative value from a focal angle beyond pi.
  if (std::isnan(s)) return 1;
  // The isnan test has to come first, because fmin would turn a NaN into 255. A diagonal of 2 at
  // distance 10 with a focal angle of pi / 2 gives 51.
  const u32 rounded = static_cast<u32>(std::floor(std::fmax(std::fmin(s, 255.0f), 0.0f) + 0.5f));
  return rounded == 0 ? 1 : rounded;
}
