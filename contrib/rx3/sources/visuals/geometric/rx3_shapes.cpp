// The built-in shapes: a box, a cone and a UV sphere, each one element of material 0 with
// points and triangles only. The deferred pipeline's light volumes are made of them, so
// their point and triangle orders are fixed.
#include <cmath>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"

namespace {

constexpr f32 kShapesPi = 3.14159265358979f;

// A normal array is made unless the flags ask for none (bit 0x8 without bit 0x10).
bool ShapesWantNormals(u32 flags) { return !(flags & 0x8u) || (flags & 0x10u); }

// One triangle whose point and normal triples are the corners and every other index 0.
void ShapesTriangle(RX3_geometric& g, u32 index, u32 a, u32 b, u32 c) {
  u16 indices[15] = {};
  indices[0] = static_cast<u16>(a);
  indices[1] = static_cast<u16>(b);
  indices[2] = static_cast<u16>(c);
  g.SetTriangle(0, index, indices);
}

// The arrays of a shape with its points and triangles; false (visual emptied) when memory
// runs out.
bool ShapesBegin(RX3_geometric& g, u32 points, u32 triangles, u32 flags) {
  g.ReleaseData();
  if (!g.CreateArrays(points, ShapesWantNormals(flags) ? points : 0, 0, 1, 0, 0, 0, 0, 0, false, false) ||
      !g.SetElement(0, triangles, 0, RX3_GeometricElement::kNoSecondMaterial, false)) {
    g.ReleaseData();
    return false;
  }
  if (mth::Vector3* normals = g.GetNormals())
    for (u32 i = 0; i < points; ++i) normals[i] = {0.0f, 0.0f, 0.0f};
  return true;
}

void ShapesEnd(RX3_geometric& g, bool computeNormals) {
  g.SetFlags(g.GetFlags() | RX3_geometric::kMinimalFormat);
  g.UsePointIndicesForNormals();
  g.FinishEdit(false, computeNormals);
}

}  // namespace

bool RX3_geometric::MakeCube(f32 edge, u32 flags) {
  static const u8 kTriangles[12][3] = {{0, 3, 2}, {3, 0, 1}, {4, 7, 5}, {7, 4, 6}, {0, 5, 1}, {5, 0, 4},
                                       {1, 7, 3}, {7, 1, 5}, {3, 6, 2}, {6, 3, 7}, {2, 4, 0}, {4, 2, 6}};
  if (!ShapesBegin(*this, 8, 12, flags)) return false;
  for (u32 b = 0; b < 2; ++b)
    for (u32 j = 0; j < 2; ++j)
      for (u32 k = 0; k < 2; ++k)
        SetPoint(4 * b + 2 * j + k, (static_cast<f32>(k) - 0.5f) * edge, (static_cast<f32>(b) - 0.5f) * edge,
                 (static_cast<f32>(j) - 0.5f) * edge);
  for (u32 t = 0; t < 12; ++t) ShapesTriangle(*this, t, kTriangles[t][0], kTriangles[t][1], kTriangles[t][2]);
  ShapesEnd(*this, false);
  return true;
}

bool RX3_geometric::MakeCone(u32 segments, f32 radius, f32 height, bool closed, u32 flags) {
  if (!segments || segments > 0xFFFD) return false;
  const u32 n = segments;
  if (!ShapesBegin(*this, n + 1 + (closed ? 1 : 0), closed ? 2 * n : n, flags)) return false;
  SetPoint(0, 0.0f, 0.0f, 0.0f);
  const f32 step = 2.0f * kShapesPi / static_cast<f32>(n);
  f32 theta = 0.0f;
  for (u32 d = 1; d <= n; ++d, theta += step) SetPoint(d, std::cos(theta) * radius, height, std::sin(theta) * radius);
  if (closed) SetPoint(n + 1, 0.0f, height, 0.0f);
  u32 t = 0;
  for (u32 i = 0; i < n; ++i) {
    ShapesTriangle(*this, t++, 0, (i % n) + 1, ((i + 1) % n) + 1);
    if (closed) ShapesTriangle(*this, t++, n + 1, ((i + 1) % n) + 1, (i % n) + 1);
  }
  ShapesEnd(*this, false);
  return true;
}

bool RX3_geometric::MakeSphere(u32 rings, u32 segments, f32 radius, u32 flags) {
  if (rings < 3 || !segments) return false;
  const u32 S = segments, b = rings - 2;
  const u64 pointCount = static_cast<u64>(S) * b + 2;
  if (pointCount > 0xFFFF) return false;
  if (!ShapesBegin(*this, static_cast<u32>(pointCount), 2 * S * b, flags)) return false;
  const u32 last = S * b + 1;
  SetPoint(0, 0.0f, 0.0f, radius);
  SetPoint(last, 0.0f, 0.0f, -radius);
  const f32 phiStep = kShapesPi / static_cast<f32>(rings - 1);
  const f32 thetaStep = 2.0f * kShapesPi / static_cast<f32>(S);
  f32 phi = phiStep;
  for (u32 k = 1; k <= b; ++k, phi += phiStep) {
    f32 theta = 0.0f;
    for (u32 s = 0; s < S; ++s, theta += thetaStep)
      SetPoint(S * (k - 1) + 1 + s, std::cos(theta) * std::sin(phi) * radius,
               std::sin(theta) * std::sin(phi) * radius, std::cos(phi) * radius);
  }
  const auto q = [S](u32 k, u32 s) { return S * (k - 1) + 1 + s; };
  const auto p = [S](u32 s) { return (s + S - 1) % S; };
  u32 t = 0;
  for (u32 m = 0; m < S; ++m) ShapesTriangle(*this, t++, 0, q(1, p(m)), q(1, m));
  for (u32 k = 1; k < b; ++k)
    for (u32 s = 0; s < S; ++s) {
      ShapesTriangle(*this, t++, q(k, s), q(k, p(s)), q(k + 1, p(s)));
      ShapesTriangle(*this, t++, q(k + 1, p(s)), q(k + 1, s), q(k, s));
    }
  for (u32 m = 0; m < S; ++m) ShapesTriangle(*this, t++, last, q(b, m), q(b, p(m)));
  ShapesEnd(*this, (flags & 0x10u) != 0);
  return true;
}
