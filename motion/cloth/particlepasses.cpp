// The common solver's particle passes: integration, aerodynamics, the reference
// following, frame attachments and the distance constraints behind ops 3 to 6.
#include <cstring>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/solverlanes.h"

namespace Motion {

namespace {

using ClothLanes::KeepW;
using ClothLanes::XyzMask;

// Whether a per-particle table holds an entry for each of n particles.
bool Holds(const QuantizedTable& table, u32 n) { return table.bytes && 16ull * table.units >= n; }

// x moved onto the sphere of radius d around r when it lies farther out: x += (L - d) / L
// (r - x), with L estimated.
inline void PullWithin(Vector4& x, const Vector4& r, f32 d) {
  // toward has its w cleared, so the sum leaves x.w as it was. With d = 2 and an estimated length
  // of 5, x moves (5 - 2) / 5 = 0.6 of the way to r.
  const __m128 xv = x.Load();
  const __m128 toward = _mm_and_ps(_mm_sub_ps(r.Load(), xv), XyzMask());
  const __m128 inverse = ClothLanes::InverseLength(ClothLanes::Square3(toward));
  const __m128 length = _mm_rcp_ps(inverse);
  const __m128 dv = _mm_set1_ps(d);
  if (_mm_comigt_ss(length, dv))
    x.Store(_mm_add_ps(xv, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(length, dv), inverse), toward)));
}

}  // namespace

// The borrowed reference is used only when it covers every particle. Otherwise the cloth's own
// vertices serve as targets, so a driven particle in Integrate stays where it is and a distance
// pull finds nothing to close.
const Vector4* ClothCpuSolver::Reference() const {
  const ClothBorrowedParticles& r = m_Cloth->m_ReferenceVertices;
  return r.data && r.count >= m_Cloth->m_VerticesCount ? r.data : m_Cloth->m_Vertices.data;
}

// Verlet step: the velocity isn't stored but is the difference x - p, so whatever moves x without
// p between steps also changes the next step's speed.
void ClothCpuSolver::Integrate(f32 dt) {
  ClothObject& cloth = *m_Cloth;
  const u32 n = cloth.m_VerticesCount;
  Vector4* x = cloth.m_Vertices.data;
  Vector4* p = cloth.m_PreviousVertices.data;
  if (n == 0) return;
  // A speed limit of 0 freezes the cloth. Copying x over p drops the stored motion, so none is
  // released when the limit is raised again. No position moves, so the dirty flags stay as they
  // are.
  if (m_Settings->m_MaxSpeed == 0.0f) {
    std::memcpy(static_cast<void*>(p), x, 16u * n);
    return;
  }
  cloth.m_BoundsDirty = 1;
  cloth.m_HierarchyDirty = 1;
  // Either of the first two coefficient flags hands the whole step to ClothIntegrator, and the
  // uniform values below go unused.
  if ((*m_Flags)[ClothFeature::kCoefficients0] || (*m_Flags)[ClothFeature::kCoefficients0 + 1]) {
    ClothIntegrator integrator;
    integrator.SetCloth(&cloth).Run(dt);
    return;
  }
  // Share of the last displacement that is kept. Damping 0.1 gives 0.9, and a factor of 0.5 left
  // by FollowReference brings it to 0.45.
  f32 c = 1.0f - m_Settings->m_Damping;
  if ((*m_Flags)[ClothFeature::kReferenceMotion] && cloth.m_ReferenceMotion)
    c *= 1.0f - cloth.m_ReferenceMotion->m_PreviousFactor;
  const f32* g = m_Settings->m_Gravity;
  const f32 dt2 = dt * dt;
  // s = c (x - p) + c g dt^2 = c (x - p + g dt^2).
  const __m128 a = _mm_set_ps(0.0f, g[2] * dt2, g[1] * dt2, g[0] * dt2);
  // The limit is a distance per step: a maximum speed of 10 with dt = 0.02 allows 0.2.
  const __m128 cv = _mm_set1_ps(c), limit = _mm_set1_ps(m_Settings->m_MaxSpeed * dt);
  const Vector4* target = Reference();
  for (u32 i = 0; i < n; ++i) ClothLanes::StepParticle(x[i], p[i], target[i], cv, a, limit);
}

// Adds the air's push along each particle's normal straight to x. As p stays, Integrate later
// reads the push as velocity.
void ClothCpuSolver::ApplyAerodynamics(f32 dt, const Vector4* wind) {
  ClothObject& cloth = *m_Cloth;
  const u32 count = PaddedParticleCount(cloth.m_VerticesCount);
  if (!wind || !cloth.m_Normals.data || cloth.m_Normals.capacity < count || count == 0) return;
  const ClothAerodynamics& air = m_Settings->m_Aerodynamics;
  // Density 1.2, dt = 0.02 and a mass per area of 0.3 give 0.6 * 0.02 / 0.3 = 0.04.
  const f32 k = air.density * 0.5f * dt / air.massPerArea;
  const __m128 kv = _mm_set1_ps(k);
  // Wind becomes a displacement per step, the unit of x - p, so the two can be subtracted.
  const __m128 w = _mm_and_ps(_mm_mul_ps(wind->Load(), _mm_set1_ps(dt)), XyzMask());
  Vector4* x = cloth.m_Vertices.data;
  const Vector4* p = cloth.m_PreviousVertices.data;
  const Vector4* normals = cloth.m_Normals.data;
  for (u32 i = 0; i < count; ++i) {
    if (x[i].w < 0.0f) continue;
    const __m128 xv = x[i].Load(), nv = normals[i].Load();
    const __m128 relative = _mm_and_ps(_mm_sub_ps(w, _mm_sub_ps(xv, p[i].Load())), XyzMask());
    const __m128 q = _mm_mul_ps(Dot3Lanes(relative, nv), kv);
    x[i].Store(_mm_add_ps(xv, _mm_and_ps(_mm_mul_ps(q, nv), XyzMask())));
  }
  cloth.m_BoundsDirty = 1;
  cloth.m_HierarchyDirty = 1;
}

// Chooses by the motion amount: a jump at the teleport distance or beyond, a catch-up above the
// lower threshold, otherwise only the record. The current factor becomes the previous one for the
// next call and for Integrate's damping.
void ClothCpuSolver::FollowReference() {
  ClothObject& cloth = *m_Cloth;
  ClothReferenceMotion* motion = cloth.m_ReferenceMotion;
  if (!motion) return;
  const u32 n = cloth.m_VerticesCount;
  const Vector4* r = Reference();
  Vector4* x = cloth.m_Vertices.data;
  Vector4* p = cloth.m_PreviousVertices.data;
  const f32 c = motion->m_Factor, a = motion->m_PreviousFactor, b = motion->m_MotionAmount;
  motion->m_PreviousFactor = c;
  // The record's positions may have been read for another count: only those of both.
  const u32 kept = motion->m_Positions.count < n ? motion->m_Positions.count : n;
  const ClothReferenceFollowing& follow = m_Settings->m_ReferenceFollowing;
  if (b >= follow.teleportDistance) {
    for (u32 i = 0; i < kept; ++i) {
      p[i] = x[i];
      x[i].Store(KeepW(r[i].Load(), x[i].Load()));
    }
  } else if (b > follow.catchUpDistance) {
    const f32 e = 1.0f - c;
    // With a = 0.2 and c = 0.6 this is 0.4 / 0.8 = 0.5, so half the reference is blended in. A
    // factor that fell or stayed the same gives at least 1 and no blend.
    const f32 g = e / (1.0f - a);
    if (g < 1.0f) ReferenceBlend(1.0f - g, nullptr);
    const Vector4* q = motion->m_Positions.data;
    const __m128 cv = _mm_set1_ps(c);
    for (u32 i = 0; i < kept; ++i) {
      if (x[i].w < 0.0f) continue;
      // Moves the particle by the share c of what its reference moved since the last record.
      const __m128 carry = _mm_and_ps(_mm_mul_ps(cv, _mm_sub_ps(r[i].Load(), q[i].Load())), XyzMask());
      x[i].Store(_mm_add_ps(x[i].Load(), carry));
    }
    QuantizedTable& table = cloth.GetConstraintGroups()->m_Tables[ClothConstraintTables::kMaxDistance];
    if (m_Settings->Switch(4) && Holds(table, n)) {
      // MaxDistance runs on the cloth's own table with its distances shrunk by e. Scaling magic
      // along with them keeps the d < magic test picking the same entries for e above 0. The copy
      // then restores the table, so the shrinking doesn't build up over calls.
      const QuantizedTable saved = table;
      table.scale *= e;
      table.offset *= e;
      table.magic *= e;
      MaxDistance(table);
      table = saved;
    } else {
      MaxDistanceUniform(e);
    }
  }
  // Recorded after the carry, which still needs the old positions in this array.
  if (kept > 0) std::memcpy(static_cast<void*>(motion->m_Positions.data), r, 16u * kept);
  cloth.m_BoundsDirty = 1;
  cloth.m_HierarchyDirty = 1;
}

void ClothCpuSolver::ApplyFrameAttachments(f32 dt) {
  const ClothFrameAttachmentList& list = m_Cloth->m_FrameAttachments;
  for (u32 i = 0; i < list.count; ++i) {
    FrameAttachmentSolver solver;
    solver.Init(m_Cloth, list.At(i));
    solver.Apply(dt);
  }
  if (list.count > 0) {
    m_Cloth->m_BoundsDirty = 1;
    m_Cloth->m_HierarchyDirty = 1;
  }
}

// Keeps a particle at least d in front of its reference point, measured along the reference
// normal. With d = -0.1 and a particle at -0.3, h is 0.2 and it moves 0.2 along the normal, which
// has to be of unit length to land on the limit.
void ClothCpuSolver::BackStop(const QuantizedTable& table) {
  ClothObject& cloth = *m_Cloth;
  const u32 n = cloth.m_VerticesCount;
  const ClothBorrowedParticles& normals = cloth.m_ReferenceNormals;
  if (!normals.data || normals.count < n || !Holds(table, n)) return;
  const Vector4* r = Reference();
  Vector4* x = cloth.m_Vertices.data;
  for (u32 i = 0; i < n; ++i) {
    const f32 d = table.Value(i);
    // An entry at or above magic leaves its particle unconstrained.
    if (!(d < table.magic)) continue;
    const __m128 xv = x[i].Load(), nv = normals.data[i].Load();
    const f32 h = d - _mm_cvtss_f32(Dot3Lanes(_mm_sub_ps(xv, r[i].Load()), nv));
    if (h >= 0.0f) x[i].Store(_mm_add_ps(xv, _mm_and_ps(_mm_mul_ps(_mm_set1_ps(h), nv), XyzMask())));
  }
}

void ClothCpuSolver::MaxDistance(const QuantizedTable& table) {
  const u32 n = m_Cloth->m_VerticesCount;
  if (!Holds(table, n)) return;
  const Vector4* r = Reference();
  Vector4* x = m_Cloth->m_Vertices.data;
  for (u32 i = 0; i < n; ++i) {
    const f32 d = table.Value(i);
    if (d < table.magic) PullWithin(x[i], r[i], d);
  }
}

void ClothCpuSolver::MaxDistanceUniform(f32 distance) {
  const u32 n = m_Cloth->m_VerticesCount;
  const Vector4* r = Reference();
  Vector4* x = m_Cloth->m_Vertices.data;
  for (u32 i = 0; i < n; ++i) PullWithin(x[i], r[i], distance);
}

// One-sided tethers: particle i is pulled to within d of its attached point j, and j is not moved
// in return. Positions are updated in place, so later particles see the earlier results.
void ClothCpuSolver::Stretching() {
  ClothObject& cloth = *m_Cloth;
  const ClothConstraintTables& tables = *cloth.GetConstraintGroups();
  const QuantizedTable& table = tables.m_Tables[ClothConstraintTables::kStretching];
  const u32 padded = PaddedParticleCount(cloth.m_VerticesCount);
  // With two tethers per particle the entries lie side by side: particle 3 uses entries 6 and 7.
  const u32 per = (*m_Flags)[ClothFeature::kAttachedPointsPerParticle] == 2 ? 2u : 1u;
  const u32 entries = per * padded;
  // Both the distances and the attached points must cover every padded particle.
  if (!Holds(table, entries) || !tables.m_AttachedPoints || tables.m_AttachedCount < entries ||
      cloth.m_Vertices.capacity < padded)
    return;
  Vector4* x = cloth.m_Vertices.data;
  for (u32 i = 0; i < padded; ++i) {
    for (u32 k = 0; k < per; ++k) {
      const u32 entry = per * i + k;
      const u32 j = tables.m_AttachedPoints[entry];
      const f32 d = table.Value(entry);
      if (!(d < table.magic) || j >= padded) continue;
      // Loaded again for each k, so the second tether starts from where the first left the
      // particle.
      const __m128 xv = x[i].Load();
      const __m128 toward = _mm_and_ps(_mm_sub_ps(x[j].Load(), xv), XyzMask());
      const __m128 inverse = ClothLanes::InverseLength(ClothLanes::Square3(toward));
      const __m128 length = _mm_rcp_ps(inverse);
      const __m128 dv = _mm_set1_ps(d);
      if (_mm_comigt_ss(length, dv))
        x[i].Store(_mm_add_ps(xv, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(length, dv), inverse), toward)));
    }
  }
}

// Moves free particles toward the reference: a factor of 0.25 gives a quarter reference and three
// quarters current position. With a table, its entries replace factor, and a table too short for
// the cloth stops the pass.
void ClothCpuSolver::ReferenceBlend(f32 factor, const QuantizedTable* table) {
  const u32 n = m_Cloth->m_VerticesCount;
  const Vector4* r = Reference();
  Vector4* x = m_Cloth->m_Vertices.data;
  if (!table) {
    const __m128 f = _mm_set1_ps(factor), keep = _mm_set1_ps(1.0f - factor);
    for (u32 i = 0; i < n; ++i) {
      if (x[i].w < 0.0f) continue;
      const __m128 blended = _mm_add_ps(_mm_mul_ps(r[i].Load(), f), _mm_mul_ps(x[i].Load(), keep));
      x[i].Store(_mm_and_ps(blended, XyzMask()));  // w becomes 0
    }
    return;
  }
  if (!Holds(*table, n)) return;
  for (u32 i = 0; i < n; ++i) {
    if (x[i].w < 0.0f) continue;
    const f32 e = table->Value(i);
    x[i].Store(_mm_add_ps(_mm_mul_ps(r[i].Load(), _mm_set1_ps(e)), _mm_mul_ps(x[i].Load(), _mm_set1_ps(1.0f - e))));
  }
}

// Op 6 is the default case. The dirty flags are raised even if the chosen pass found its data
// unusable and moved nothing.
void ClothCpuSolver::SolveConstraints(u32 op) {
  if (!m_Cloth || op < 3 || op > 6) return;
  ClothConstraintTables* tables = m_Cloth->GetConstraintGroups();
  if (!tables) return;
  switch (op) {
    case 3:
      BackStop(tables->m_Tables[ClothConstraintTables::kBackStop]);
      break;
    case 4:
      MaxDistance(tables->m_Tables[ClothConstraintTables::kMaxDistance]);
      break;
    case 5:
      Stretching();
      break;
    default: {
      const QuantizedTable* table = nullptr;
      if ((*m_Flags)[ClothFeature::kCoefficients0 + ClothParticleCoefficients::kReferenceBlend]) {
        table = m_Cloth->m_Coefficients ? m_Cloth->m_Coefficients->Table(ClothParticleCoefficients::kReferenceBlend,
                                                                         m_Cloth->m_VerticesCount)
                                        : nullptr;
        // The flag asks for per-particle factors; without their table the op ends here instead of
        // falling back to the uniform factor.
        if (!table) return;
      }
      ReferenceBlend(m_Settings->m_ReferenceBlend, table);
      break;
    }
  }
  m_Cloth->m_BoundsDirty = 1;
  m_Cloth->m_HierarchyDirty = 1;
}

}  // namespace Motion
