// The binary distance constraints: the three grid kernels (structural, shear and bending
// pairs implied by the grid) and the pair-list kernel of a triangle-list cloth. Four
// constraints share one vector pass: their lengths and factors come from the positions
// before the four, then the four corrections are applied one after another.
#include <cmath>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/solverlanes.h"
#include "motion/cloth/trianglelistcloth.h"

namespace Motion {

namespace {

// Applies the correction delta (w 0) of pair (a, b): shared by two simulated particles,
// taken whole by the simulated one of a driven pair, nothing for two driven ones.
inline void Apply(Vector4& a, Vector4& b, __m128 delta) {
  const bool drivenA = a.w < 0.0f, drivenB = b.w < 0.0f;
  if (!drivenA && !drivenB) {
    const __m128 half = _mm_mul_ps(delta, _mm_set1_ps(0.5f));
    a.Store(_mm_add_ps(a.Load(), half));
    b.Store(_mm_sub_ps(b.Load(), half));
  } else if (!drivenA) {
    a.Store(_mm_add_ps(a.Load(), delta));
  } else if (!drivenB) {
    b.Store(_mm_sub_ps(b.Load(), delta));
  }
}

// Four pairs (first[k], second[k]) with rest lengths rest; a lane whose active mask is
// clear contributes nothing. f = s (1 - rest / len) from the estimated reciprocal
// length, limited to [lo, hi].
struct FourPairs {
  u32 first[4];
  u32 second[4];
  alignas(16) f32 rest[4];
  alignas(16) u32 active[4];
};

inline void SolveFour(Vector4* x, const FourPairs& q, __m128 s, __m128 lo, __m128 hi) {
  __m128 d[4];
  for (u32 k = 0; k < 4; ++k) d[k] = _mm_and_ps(_mm_sub_ps(x[q.second[k]].Load(), x[q.first[k]].Load()), ClothLanes::XyzMask());
  __m128 dx = d[0], dy = d[1], dz = d[2], dw = d[3];
  _MM_TRANSPOSE4_PS(dx, dy, dz, dw);
  const __m128 square = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
  const __m128 inverse = ClothLanes::InverseLength(square);
  __m128 f = _mm_mul_ps(s, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_load_ps(q.rest), inverse)));
  f = _mm_max_ps(_mm_min_ps(f, hi), lo);
  f = _mm_and_ps(f, _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(q.active))));
  alignas(16) f32 factor[4];
  _mm_store_ps(factor, f);
  for (u32 k = 0; k < 4; ++k)
    if (q.active[k]) Apply(x[q.first[k]], x[q.second[k]], _mm_mul_ps(_mm_set1_ps(factor[k]), d[k]));
}

// Lane k of a group of four: pair (a, b) with the table byte; inactive for a torn or
// missing constraint (255), a rest length not below the magic value, or a rest length of
// 0 (its factor would be undefined).
inline void SetLane(FourPairs& q, u32 k, u32 a, u32 b, const QuantizedTable& table, u32 byteIndex, bool exists) {
  q.first[k] = a;
  q.second[k] = b;
  const u8 byte = exists ? table.bytes[byteIndex] : ClothConstraintTables::kTorn;
  const f32 rest = static_cast<f32>(byte) * table.scale + table.offset;
  const bool active = byte != ClothConstraintTables::kTorn && rest < table.magic && rest > 0.0f;
  q.rest[k] = active ? rest : 0.0f;
  q.active[k] = active ? ~0u : 0u;
}

}  // namespace

void CorrectPair(Vector4& a, Vector4& b, f32 rest, f32 s, f32 lo, f32 hi) {
  if (!(rest > 0.0f)) return;
  const f32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  f32 length = std::sqrt(dx * dx + dy * dy + dz * dz);
  length = length > 1e-10f ? length : 1e-10f;
  f32 f = s * (length - rest) / length;
  f = f < hi ? f : hi;
  f = f > lo ? f : lo;
  Apply(a, b, _mm_set_ps(0.0f, f * dz, f * dy, f * dx));
}

void GridClothSolver::SolveConstraints(u32 op) {
  if (op > 2) {
    ClothCpuSolver::SolveConstraints(op);
    return;
  }
  if (!m_Grid) return;
  const QuantizedTable& table = m_Grid->m_Tables.m_Tables[ClothConstraintTables::kBinary0 + op];
  SolveGridGroup(op, table, m_Settings->m_Stiffness[op], m_Settings->m_MinCorrection[op],
                 m_Settings->m_MaxCorrection[op]);
}

void GridClothSolver::SolveGridGroup(u32 group, const QuantizedTable& table, f32 stiffness, f32 lo, f32 hi) {
  const u32 w = m_Grid->Width(), h = m_Grid->Height();
  const u32 blocks = (w + 7) / 8;
  if (group > 2 || w == 0 || h == 0 || w * h > m_Grid->m_VerticesCount || !table.bytes ||
      16ull * table.units < 16ull * blocks * h)
    return;
  Vector4* x = m_Grid->m_Vertices.data;
  const __m128 s = _mm_set1_ps(stiffness), lov = _mm_set1_ps(lo), hiv = _mm_set1_ps(hi);
  // Neighbour offsets of the two pairs: group 0 right and down, 1 the diagonals, 2 two
  // right and two down.
  const u32 step = group == 2 ? 2 : 1;
  for (u32 r = 0; r < h; ++r) {
    const u32 below = (r + step) % h;
    for (u32 b = 0; b < blocks; ++b) {
      const u8* bytes = table.bytes + 16u * (r * blocks + b);
      // A block whose sixteen constraints are all missing or torn is skipped whole.
      const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(static_cast<char>(0xFF)))) == 0xFFFF) continue;
      const u32 base = 16u * (r * blocks + b);
      for (u32 pair = 0; pair < 4; ++pair) {
        FourPairs q;
        for (u32 half = 0; half < 2; ++half) {
          const u32 c = 8 * b + 2 * pair + half;
          // Columns past the grid's width (the last block of a row whose width is not a
          // multiple of 8) take no part: their lanes are inactive.
          const bool exists = c < w;
          const u32 cc = exists ? c : 0;
          const u32 right = (cc + step) % w;
          const u32 here = r * w + cc;
          const u32 k = 2 * half;
          const u32 byteIndex = base + 2 * (c - 8 * b);
          if (group == 1) {
            SetLane(q, k, here, below * w + right, table, byteIndex, exists);
            SetLane(q, k + 1, r * w + right, below * w + cc, table, byteIndex + 1, exists);
          } else {
            SetLane(q, k, here, r * w + right, table, byteIndex, exists);
            SetLane(q, k + 1, here, below * w + cc, table, byteIndex + 1, exists);
          }
        }
        if (q.active[0] | q.active[1] | q.active[2] | q.active[3]) SolveFour(x, q, s, lov, hiv);
      }
    }
  }
  m_Grid->m_BoundsDirty = 1;
  m_Grid->m_HierarchyDirty = 1;
}

void TriangleListClothSolver::SolveConstraints(u32 op) {
  if (op > 2) {
    ClothCpuSolver::SolveConstraints(op);
    return;
  }
  if (m_List) SolvePairGroup(op, m_List->m_Tables, m_Settings->m_Stiffness[op]);
}

void TriangleListClothSolver::SolvePairGroup(u32 group, const ClothConstraintTables& tables, f32 stiffness) {
  if (group > 2) return;
  const ClothPairList& list = tables.m_PairLists[group];
  const QuantizedTable& table = tables.m_Tables[ClothConstraintTables::kBinary0 + group];
  const u32 n = list.count;
  if (n == 0 || !list.pairs || !table.bytes || 16ull * table.units < n) return;
  const f32 lo = m_Settings->m_MinCorrection[group], hi = m_Settings->m_MaxCorrection[group];
  const u32 particles = m_List->m_VerticesCount;
  Vector4* x = m_List->m_Vertices.data;
  const u32 grouped = (list.solverCount < n ? list.solverCount : n) / 8 * 8;
  const __m128 s = _mm_set1_ps(stiffness), lov = _mm_set1_ps(lo), hiv = _mm_set1_ps(hi);
  for (u32 i = 0; i < grouped; i += 4) {
    FourPairs q;
    for (u32 k = 0; k < 4; ++k) {
      const u32 word = list.pairs[i + k];
      const u32 a = word & 0xFFFF, b = word >> 16;
      // A pair naming a particle past the cloth takes no part.
      const bool inside = a < particles && b < particles;
      SetLane(q, k, inside ? a : 0, inside ? b : 0, table, i + k, inside);
    }
    if (q.active[0] | q.active[1] | q.active[2] | q.active[3]) SolveFour(x, q, s, lov, hiv);
  }
  for (u32 i = grouped; i < n; ++i) {
    const u8 byte = table.bytes[i];
    if (byte == ClothConstraintTables::kTorn) continue;
    const u32 a = list.pairs[i] & 0xFFFF, b = list.pairs[i] >> 16;
    if (a >= particles || b >= particles) continue;
    const f32 rest = table.Value(i);
    if (!(rest < table.magic)) continue;
    CorrectPair(x[a], x[b], rest, stiffness, lo, hi);
  }
  m_List->m_BoundsDirty = 1;
  m_List->m_HierarchyDirty = 1;
}

}  // namespace Motion
