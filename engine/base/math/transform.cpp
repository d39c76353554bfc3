// Object transforms: setting the record from matrices with rotation and scale kept apart, and back.
#include "engine/base/math/transform.h"

#include <cmath>

#include "engine/base/math/intersect.h"
#include "engine/base/math/tables.h"

using mth::Matrix44;
using mth::Vector3;

namespace {

// Cosine of about 0.8 degrees; closer to parallel than this, a cross product is too short to give
// a dependable direction.
constexpr f32 kAxisParallel = 0.9999f;

bool NearIdentity3x3(const Matrix44& s, f32 tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      f32 d = i == j ? std::fabs(s.m[i][j] - 1.0f) : std::fabs(s.m[i][j]);
      // Written as a negated "less than" so that a NaN entry counts as not near identity.
      if (!(d < tolerance)) return false;
    }
  return true;
}

Matrix44 FromRows(const Vector3& x, const Vector3& y, const Vector3& z) {
  Matrix44 r;
  r.SetRow(0, x, 0.0f);
  r.SetRow(1, y, 0.0f);
  r.SetRow(2, z, 0.0f);
  r.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
  return r;
}

}  // namespace

// The rotation is stored apart from the scale, so dropping the scale is a plain copy and loses no
// precision.
void ObjectTransform::ClearScale() {
  if (!IsScaled()) return;
  flags &= ~kScaled;
  world.Copy(rotation);
}

// Computes world = scale x rotation from the stored rotation, so a second call replaces the
// earlier scale and does not add to it.
void ObjectTransform::SetScaleMatrix(const Matrix44& scale) {
  if (NearIdentity3x3(scale, 1e-4f)) {
    ClearScale();
    return;
  }
  // The products go to a local array first: scale may be this record's own world, which must be
  // read in full before it is overwritten.
  f32 r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = scale.m[i][0] * rotation.m[0][j] + scale.m[i][1] * rotation.m[1][j] + scale.m[i][2] * rotation.m[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) world.m[i][j] = r[i][j];
  flags |= kScaled;
}

void ObjectTransform::SetScale(const Vector3& scale) {
  constexpr f32 kNear = 1e-4f;
  if (std::fabs(scale.x - 1.0f) <= kNear && std::fabs(scale.y - 1.0f) <= kNear && std::fabs(scale.z - 1.0f) <= kNear) {
    ClearScale();
    return;
  }
  // Row i is the image of local axis i, so the factors act along the object's own axes: (2, 1, 1)
  // doubles row 0 only.
  const f32 factors[3] = {scale.x, scale.y, scale.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) world.m[i][j] = rotation.m[i][j] * factors[i];
  flags |= kScaled;
}

void ObjectTransform::GetScaleMatrix(Matrix44& out) const {
  if (!IsScaled()) {
    out.SetIdentity();
    return;
  }
  // As world = S x R and R is orthonormal, world x R transposed gives back S. This holds only
  // while rotation stays orthonormal.
  out.MulRotationByTranspose(world, rotation);
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
}

void ObjectTransform::StoreRotation(const Matrix44& r) {
  if (IsScaled()) {
    Matrix44 s;
    // The scale has to be read before rotation changes, since it is derived from the old world and
    // the old rotation together.
    GetScaleMatrix(s);
    rotation.FromRotationPart(r);
    world.Compose(s, rotation);
  } else {
    Matrix44 copy = r;  // r may be one of this record's own matrices
    rotation.FromRotationPart(copy);
    world.Copy(copy);
  }
}

void ObjectTransform::SetFromRigidMatrix(const Matrix44& m) {
  // Copied first because m may be a matrix of this record, which the reset below overwrites.
  Matrix44 source = m;
  *this = mth::IdentityTransform;
  StoreRotation(source);
  position = source.GetRow(3);
}

void ObjectTransform::SetFromMatrix(const Matrix44& m) {
  Matrix44 stretch, r;
  Vector3 scale;
  // Everything needed from m is taken before the reset, as m may belong to this record. The
  // rotation is then stored ahead of the stretch, because SetScaleMatrix multiplies by the stored
  // rotation.
  Matrix44::ExtractRotationAndStretch(stretch, r, scale, m);
  Vector3 t = m.GetRow(3);
  *this = mth::IdentityTransform;
  StoreRotation(r);
  position = t;
  SetScaleMatrix(stretch);
}

void ObjectTransform::SetFromMatrixAxisScale(const Matrix44& m) {
  Matrix44 r;
  Vector3 sigma;
  Matrix44::ExtractRotationAndAxisScale(r, sigma, m);
  Vector3 t = m.GetRow(3);
  // Only the scale is dropped here; unlike the setters above, this one does not reset the record,
  // so the other flag bits survive.
  ClearScale();
  rotation.FromRotationPart(r);
  world.Copy(r);
  position = t;
  if (sigma.x == 1.0f && sigma.y == 1.0f && sigma.z == 1.0f) return;
  if (std::fabs(sigma.x - 1.0f) <= 1e-4f && std::fabs(sigma.y - 1.0f) <= 1e-4f && std::fabs(sigma.z - 1.0f) <= 1e-4f)
    return;
  flags |= kScaled;
  const f32 s[3] = {sigma.x, sigma.y, sigma.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) world.m[i][j] = rotation.m[i][j] * s[i];
}

void ObjectTransform::SetRotationFromAxesYZ(const Vector3& yDir, const Vector3& zDir) {
  Matrix44 r;
  r.FromAxesYZ(yDir, zDir);
  StoreRotation(r);
}

// Turns the record so that its x, y or z axis (axisKind 0, 1, 2) points from position to target,
// and keeps its scale. The second axis comes from a cross product with an old axis, so the new
// frame stays related to the old one. From identity at the origin, aiming x at (0, 5, 0) gives d =
// (0, 1, 0), ny = z x d = (-1, 0, 0) and nz = (0, 0, 1), a quarter turn about z.
void ObjectTransform::PointAxisAt(const Vector3& target, u32 axisKind) {
  if (axisKind > 2) return;  // only the three axes can be aimed
  Vector3 d = target - position;
  f32 len = mth::Length(d);
  // A target at the record's own position gives no direction, so the rotation is left as it is.
  if (len == 0.0f) return;
  d = {d.x / len, d.y / len, d.z / len};
  Vector3 x = rotation.GetRow(0), y = rotation.GetRow(1), z = rotation.GetRow(2);
  Vector3 nx, ny, nz;
  switch (axisKind) {
    case 0:
      nx = d;
      // When d nearly lines up with the old z, their cross product almost vanishes, so the old y
      // stands in. The other cases do the same with their own axes, and each order of factors
      // gives a right-handed frame.
      ny = mth::Normalize(std::fabs(mth::Dot(z, d)) > kAxisParallel ? y : mth::Cross(z, d));
      nz = mth::Normalize(mth::Cross(nx, ny));
      break;
    case 1:
      ny = d;
      nx = mth::Normalize(std::fabs(mth::Dot(z, d)) > kAxisParallel ? x : mth::Cross(d, z));
      nz = mth::Normalize(mth::Cross(nx, ny));
      break;
    default:
      nz = d;
      nx = mth::Normalize(std::fabs(mth::Dot(y, d)) > kAxisParallel ? x : mth::Cross(y, d));
      ny = mth::Normalize(mth::Cross(nz, nx));
      break;
  }
  StoreRotation(FromRows(nx, ny, nz));
}

// Row lengths alone decide whether anything is rebuilt. The x row keeps its direction, the old z
// only fixes the plane for y, and z is then recomputed from both. The x row must be nonzero and z
// not parallel to it, since the lengths are divided by.
void ObjectTransform::Orthonormalize(f32 tolerance) {
  Vector3 x = rotation.GetRow(0), y = rotation.GetRow(1), z = rotation.GetRow(2);
  if (std::fabs(mth::Length(x) - 1.0f) <= tolerance && std::fabs(mth::Length(y) - 1.0f) <= tolerance &&
      std::fabs(mth::Length(z) - 1.0f) <= tolerance)
    return;
  x = x * (1.0f / mth::Length(x));
  y = mth::Cross(z, x);
  y = y * (1.0f / mth::Length(y));
  z = mth::Cross(x, y);
  z = z * (1.0f / mth::Length(z));
  StoreRotation(FromRows(x, y, z));
}

Matrix44& ObjectTransform::ToMatrix(Matrix44& out) const {
  out.SetRotationPart(world);
  out.SetRow(3, position, 1.0f);
  return out;
}

Matrix44& ObjectTransform::ToUnscaledMatrix(Matrix44& out) const {
  out.SetRotationPart(rotation);
  out.SetRow(3, position, 1.0f);
  return out;
}

// The inverse is built anew on every call, which counts when many vectors go through the same
// record.
void ObjectTransform::InverseTransformVector(Vector3& out, const Vector3& v) const {
  Matrix44 inverse;
  if (IsScaled())
    inverse.InvertAffine(world);
  else
    inverse.InvertRigid(rotation);
  out = mth::TransformVector(v, inverse);
}

bool ObjectTransform::NearlyEqual(const ObjectTransform& a, const ObjectTransform& b, f32 tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // With the tolerance on the left of >=, a NaN on either side makes the records unequal.
      // Flags are not compared.
      if (!(tolerance >= std::fabs(a.world.m[i][j] - b.world.m[i][j]))) return false;
      if (!(tolerance >= std::fabs(a.rotation.m[i][j] - b.rotation.m[i][j]))) return false;
    }
  return tolerance >= std::fabs(a.position.x - b.position.x) && tolerance >= std::fabs(a.position.y - b.position.y) &&
         tolerance >= std::fabs(a.position.z - b.position.z);
}

bool ObjectTransform::HasUniformScale() const {
  if (!IsScaled()) return true;
  Matrix44 s;
  GetScaleMatrix(s);
  const f32 eps = 1e-7f;
  // A uniform scale k leaves S = k x identity: off-diagonal entries near zero and equal diagonal
  // ones.
  return std::fabs(s.m[0][1]) <= eps && std::fabs(s.m[0][2]) <= eps && std::fabs(s.m[1][0]) <= eps &&
         std::fabs(s.m[1][2]) <= eps && std::fabs(s.m[2][0]) <= eps && std::fabs(s.m[2][1]) <= eps &&
         std::fabs(s.m[0][0] - s.m[1][1]) <= eps && std::fabs(s.m[1][1] - s.m[2][2]) <= eps;
}

f32 ObjectTransform::GetUniformScale() const { return IsScaled() ? mth::Length(world.GetRow(0)) : 1.0f; }

// Vectors are rows, so a acts first. With a at (1, 0, 0) and b unrotated, scaled by 2 and placed
// at (0, 0, 5), the position becomes (2, 0, 5). If b's scale is not uniform and a is rotated, the
// scale matrix recovered from the product need not be diagonal.
void ObjectTransform::Mul(ObjectTransform& out, const ObjectTransform& a, const ObjectTransform& b) {
  ObjectTransform r;
  r.world.Compose(a.world, b.world);
  r.world.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
  r.rotation.Compose(a.rotation, b.rotation);
  r.rotation.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
  r.position = mth::TransformVector(a.position, b.world) + b.position;
  r.flags = a.flags | b.flags;
  out = r;
}

void ObjectTransform::Invert(ObjectTransform& out, const ObjectTransform& t) {
  ObjectTransform r;
  r.rotation.InvertRigid(t.rotation);
  r.rotation.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
  if (t.IsScaled()) {
    r.world.InvertAffine(t.world);
    r.world.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
  } else {
    r.world.Copy(r.rotation);
  }
  // Needs the inverted matrix, so it follows both branches: scale 2 at (4, 0, 0) without rotation
  // inverts to scale 0.5 at (-2, 0, 0).
  r.position = -mth::TransformVector(t.position, r.world);
  r.flags = t.flags;
  out = r;
}

void ComposeSystemTransform(ObjectTransform& world, const ObjectTransform& local, const ObjectTransform& owner,
                            u32 systemFlags) {
  if (systemFlags & kSystemFollowsOwnerRotation) {
    ObjectTransform::Mul(world, local, owner);
    return;
  }
  // Worked out before world is assigned, because world may be the owner whose matrix and position
  // are read here.
  const Vector3 position = mth::TransformVector(local.position, owner.world) + owner.position;
  world = local;
  world.position = position;
}

void TransformLocalBox(const mth::Bounds& local, mth::Bounds& world, const ObjectTransform& block, f32 scale) {
  // Centre and half size are taken before any write, as world may be the same box as local.
  const Vector3 center = (local.min + local.max) * (0.5f * scale);
  // The absolute value keeps the half size positive under a negative scale, so min stays below
  // max.
  const Vector3 half = (local.max - local.min) * (0.5f * std::fabs(scale));
  // The rotation is used and not the record's world matrix, so a scale stored in the record has no
  // effect; only the argument counts. Half sizes (2, 1, 0.5) turned 90 degrees about z become (1,
  // 2, 0.5).
  const Matrix44& r = block.rotation;
  // Each world extent is the sum of the local extents projected on that world axis.
  const Vector3 extent = {
      half.x * std::fabs(r.m[0][0]) + half.y * std::fabs(r.m[1][0]) + half.z * std::fabs(r.m[2][0]),
      half.x * std::fabs(r.m[0][1]) + half.y * std::fabs(r.m[1][1]) + half.z * std::fabs(r.m[2][1]),
      half.x * std::fabs(r.m[0][2]) + half.y * std::fabs(r.m[1][2]) + half.z * std::fabs(r.m[2][2]),
  };
  const Vector3 placed = mth::TransformVector(center, r) + block.position;
  world.center = placed;
  world.min = placed - extent;
  world.max = placed + extent;
}
