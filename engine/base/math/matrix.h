// The engine's 4x4 matrix: row vectors (v' = v * M), rows 0-2 the axes, row 3 the translation.
// Operations named From.../Set... write the matrix they are called on (the output); every output may alias
// an input.
#pragma once

#include "engine/base/math/vector.h"

namespace mth {

struct Matrix44 {
  f32 m[4][4];

  Vector3 GetRow(int r) const { return {m[r][0], m[r][1], m[r][2]}; }
  void SetRow(int r, const Vector3& v, f32 w) {
    m[r][0] = v.x;
    m[r][1] = v.y;
    m[r][2] = v.z;
    m[r][3] = w;
  }

  // Plain copies and the identity (the program's one constant identity copied in).
  Matrix44& SetIdentity();
  static Matrix44 Identity();
  Matrix44& Copy(const Matrix44& source);
  // The same as Copy, under the name camera, script and physics code use.
  Matrix44& Assign(const Matrix44& source);
  // The transpose of the source's 3x3 part into this 3x3 part; elements 3, 7, 11 and row 3 kept.
  Matrix44& TransposeRotationFrom(const Matrix44& source);
  // The transpose of the whole source.
  Matrix44& TransposeFrom(const Matrix44& source);

  // Constructors (translation zero and column 3 = (0, 0, 0, 1) unless the operation says otherwise).
  void FromEulerAngles(f32 x, f32 y, f32 z);
  void FromAxisAngle(const Vector3& axis, f32 angle);
  void FromAxesXZ(const Vector3& xDir, const Vector3& zDir);
  void FromAxesYZ(const Vector3& yDir, const Vector3& zDir);
  void FromSightAndUp(const Vector3& sight, const Vector3& up);
  void FromAxisY(const Vector3& yDir);
  void SetOrthographic(f32 l, f32 r, f32 b, f32 t, f32 n, f32 f);
  void SetPerspectiveFov(f32 fov, f32 aspect, f32 n, f32 f);
  void SetReflection(f32 a, f32 b, f32 c, f32 d);
  void SetScale(const Vector3& s);
  void FromRotatedScale(const Matrix44& basis, const Vector3& s);
  void FromRotatedInverseScale(const Matrix44& basis, const Vector3& s);

  // Copies of the 3x3 part.
  void CopyRotation(const Matrix44& source);     // the nine elements only
  void SetRotationPart(const Matrix44& source);  // nine elements, column 3 (0, 0, 0, 1); translation kept
  void FromRotationPart(const Matrix44& source); // nine elements, zero translation, column 3 (0, 0, 0, 1)

  // Products and inverses.
  // Inverse of a rigid transform (orthonormal 3x3, translation in row 3): 3x3 transposed, translation
  // -t x transpose(R), column 3 (0, 0, 0, 1). The source's column 3 is ignored and scale is not handled.
  Matrix44& InvertRigid(const Matrix44& source);
  // General 4x4 inverse by cofactors (projections included, column 3 too): the adjugate over the
  // determinant; a determinant of exactly +0 or -0 gives the identity. The source may be this.
  Matrix44& Invert4x4(const Matrix44& source);
  // this = a x b over all 16 elements (a applied first to a row vector); this may be a or b.
  void Mul4x4(const Matrix44& a, const Matrix44& b);
  void InvertAffine(const Matrix44& source);
  void Compose(const Matrix44& a, const Matrix44& b);
  void MulRotationByTranspose(const Matrix44& a, const Matrix44& b);  // 3x3 only
  void RotateAboutWorldAxis(const Matrix44& source, f32 angle, const Vector3& axis);
  // The same about an axis taken in the source's own space: out 3x3 = R(axis, angle) x source
  // 3x3, translation kept, column 3 (0, 0, 0, 1).
  void RotateAboutLocalAxis(const Matrix44& source, f32 angle, const Vector3& axis);
  void Mul4x4Sse(const Matrix44& a, const Matrix44& b);
  void MulAffineSse(const Matrix44& a, const Matrix44& b);
  void MulTransposed4x4(const Matrix44& a, const Matrix44& b);
  static void MulAffineTransposed3x4(f32 out[3][4], const Matrix44& a, const Matrix44& b);
  void InvertAffineSse(const Matrix44& source);
  // General 4x4 inverse (projections included); a singular source (determinant 0 or not finite)
  // gives the identity.
  void Invert4x4Sse(const Matrix44& source);
  void OrthonormalizeSse();

  // Rotations of the three axis rows by angle a (radians) in place, translation untouched.
  // Post: each axis row turns in the plane of two columns (about world X or Z);
  // Pre: two axis rows turn into each other (about the object's own X, Y or Z).
  void RotatePostX(f32 a);
  void RotatePostZ(f32 a);
  void RotatePreX(f32 a);
  void RotatePreY(f32 a);
  // Row 0 becomes row0 c + row1 s and row 1 becomes row1 c - row0 s.
  void RotatePreZ(f32 a);

  // Angles and decomposition.
  void GetEulerAngles(Vector3& angles) const;
  static void ExtractStretch(Matrix44& stretch, Vector3& scale, const Matrix44& source);
  static void ExtractRotationAndStretch(Matrix44& stretch, Matrix44& rotation, Vector3& scale,
                                        const Matrix44& source);
  static void ExtractRotationAndAxisScale(Matrix44& rotation, Vector3& scale, const Matrix44& source);

  // Interpolation through quaternions.
  void Blend(const Matrix44& a, const Matrix44& b, f32 t);
  void FromQuaternionSlerp(const Matrix44& a, const Matrix44& b, f32 t);

  // Exact comparison, element by element: the 3x3 part always, the translation and column 3
  // of rows 0-2 when asked; row 3 column 3 never. A NaN makes them unequal, 0 equals -0.
  bool EqualsWithParts(const Matrix44& other, bool translation, bool fourthColumn) const;
};

// One Jacobi sweep over the symmetric 3x3 part of a: eigenvectors in the columns of v, eigenvalues in lambda.
// Answers 0 when a was already diagonal, 1 when it rotated.
int JacobiEigen3(Matrix44& v, Vector3& lambda, const Matrix44& a);

// Row vector times the 3x3 part (a direction), and times the whole affine matrix (a point).
inline Vector3 TransformVector(const Vector3& v, const Matrix44& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
inline Vector3 TransformPoint(const Vector3& v, const Matrix44& m) {
  return TransformVector(v, m) + m.GetRow(3);
}

}  // namespace mth
