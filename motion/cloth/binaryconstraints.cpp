// The binary distance constraints: the three grid kernels (structural, shear and bending
// pairs implied by the grid) and the pair-list kernel of a triangle-list cloth. Four
// constraints share one vector pass: their lengths and factors come from the positions
// before the four, then the four corrections are applied one after another.
#include <cmath>
#include <cstring>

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
[[gnu::always_inline]] inline void Apply(Vector4& a, Vector4& b, __m128 delta) {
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

// Four pairs (first[k], second[k]) and their four table bytes (byte k in bits 8k to
// 8k + 7), solved together: the four lengths and factors from the positions before them,
// then the four corrections one after another. A lane contributes nothing when its byte
// is 255 (missing or torn), its rest length is not below the magic value or is 0 (its
// factor would be undefined), or its exist bit (bit k of exists) is clear. f = s (1 -
// rest / len) from the estimated reciprocal length, limited to hi, then raised to lo.
struct TableLanes {
  __m128 scale, offset, magic, s, lo, hi;
};

[[gnu::always_inline]] inline void SolveFour(Vector4* x, const u32 first[4], const u32 second[4], u32 bytes, u32 exists,
                                             const TableLanes& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i widened = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero), zero);
  const __m128 rest = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(widened), t.scale), t.offset);
  const __m128 live = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(widened, _mm_set1_epi32(255))),
                                    _mm_and_ps(_mm_cmplt_ps(rest, t.magic), _mm_cmpgt_ps(rest, _mm_setzero_ps())));
  const u32 active = static_cast<u32>(_mm_movemask_ps(live)) & exists;
  if (active == 0) return;
  __m128 d[4];
  for (u32 k = 0; k < 4; ++k) d[k] = _mm_sub_ps(x[second[k]].Load(), x[first[k]].Load());
  __m128 dx = d[0], dy = d[1], dz = d[2], dw = d[3];
  _MM_TRANSPOSE4_PS(dx, dy, dz, dw);
  const __m128 square = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
  const __m128 inverse = ClothLanes::InverseLength(square);
  __m128 f = _mm_mul_ps(t.s, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(rest, inverse)));
  f = _mm_max_ps(_mm_min_ps(f, t.hi), t.lo);
  const __m128 xyz = ClothLanes::XyzMask();
  if (active & 1) Apply(x[first[0]], x[second[0]], _mm_and_ps(_mm_mul_ps(_mm_shuffle_ps(f, f, 0x00), d[0]), xyz));
  if (active & 2) Apply(x[first[1]], x[second[1]], _mm_and_ps(_mm_mul_ps(_mm_shuffle_ps(f, f, 0x55), d[1]), xyz));
  if (active & 4) Apply(x[first[2]], x[second[2]], _mm_and_ps(_mm_mul_ps(_mm_shuffle_ps(f, f, 0xAA), d[2]), xyz));
  if (active & 8) Apply(x[first[3]], x[second[3]], _mm_and_ps(_mm_mul_ps(_mm_shuffle_ps(f, f, 0xFF), d[3]), xyz));
}

inline u32 Bytes4(const u8* at) {
  u32 word;
  std::memcpy(&word, at, 4);
  return word;
}

// The particles of an interior group of four (the columns and their neighbours inside the
// row, the neighbour row another row): each slot in this row or the neighbour row at an
// offset from the group's first column, and the two slots of each lane.
struct InteriorLayout {
  u32 slots;
  u8 under[6];
  u8 offset[6];
  u8 a[4], b[4];
};
constexpr InteriorLayout kInterior[3] = {
    // Structural: (c, c + 1), (c, below c), (c + 1, c + 2), (c + 1, below c + 1).
    {5, {0, 0, 0, 1, 1, 0}, {0, 1, 2, 0, 1, 0}, {0, 0, 1, 1}, {1, 3, 2, 4}},
    // Shear: (c, below c + 1), (c + 1, below c), (c + 1, below c + 2), (c + 2, below c + 1).
    {6, {0, 0, 0, 1, 1, 1}, {0, 1, 2, 0, 1, 2}, {0, 1, 1, 2}, {4, 3, 5, 4}},
    // Bending: (c, c + 2), (c, two below c), (c + 1, c + 3), (c + 1, two below c + 1).
    {6, {0, 0, 0, 0, 1, 1}, {0, 1, 2, 3, 0, 1}, {0, 0, 1, 1}, {2, 4, 3, 5}},
};

// The shares of a correction: the first particle's and the second's (0.5 each for two
// simulated ones, 1 for the simulated one of a driven pair, 0 for a driven one).
[[gnu::always_inline]] inline void Shares(__m128 a, __m128 b, __m128* shareA, __m128* shareB) {
  const __m128 wa = _mm_shuffle_ps(a, a, 0xFF), wb = _mm_shuffle_ps(b, b, 0xFF);
  const __m128 zero = _mm_setzero_ps();
  const __m128 freeA = _mm_cmpge_ps(wa, zero), freeB = _mm_cmpge_ps(wb, zero);
  // 0.5 when both are simulated, else 1.
  const __m128 share = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_and_ps(_mm_and_ps(freeA, freeB), _mm_set1_ps(0.5f)));
  *shareA = _mm_and_ps(freeA, share);
  *shareB = _mm_and_ps(freeB, share);
}

// SolveFour for an interior group (its columns and their neighbours inside the row, the
// neighbour row another row), its particles held in registers from the first load to the
// last store: the same corrections in the same order, without round trips through memory
// between the lanes.
template <u32 kGroup>
[[gnu::always_inline]] inline void SolveInterior(Vector4* x, u32 here, u32 under, u32 bytes, const TableLanes& t) {
  constexpr InteriorLayout L = kInterior[kGroup];
  const __m128i zero = _mm_setzero_si128();
  const __m128i widened = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero), zero);
  const __m128 rest = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(widened), t.scale), t.offset);
  const __m128 live = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(widened, _mm_set1_epi32(255))),
                                    _mm_and_ps(_mm_cmplt_ps(rest, t.magic), _mm_cmpgt_ps(rest, _mm_setzero_ps())));
  if (_mm_movemask_ps(live) == 0) return;
  __m128 p[6];
#pragma GCC unroll 6
  for (u32 i = 0; i < L.slots; ++i) p[i] = x[(L.under[i] ? under : here) + L.offset[i]].Load();
  const __m128 xyz = ClothLanes::XyzMask();
  __m128 d[4];
#pragma GCC unroll 4
  for (u32 k = 0; k < 4; ++k) d[k] = _mm_and_ps(_mm_sub_ps(p[L.b[k]], p[L.a[k]]), xyz);
  __m128 dx = d[0], dy = d[1], dz = d[2], dw = d[3];
  _MM_TRANSPOSE4_PS(dx, dy, dz, dw);
  const __m128 square = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
  __m128 f = _mm_mul_ps(t.s, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(rest, ClothLanes::InverseLength(square))));
  f = _mm_and_ps(_mm_max_ps(_mm_min_ps(f, t.hi), t.lo), live);
  const __m128 lane[4] = {_mm_shuffle_ps(f, f, 0x00), _mm_shuffle_ps(f, f, 0x55), _mm_shuffle_ps(f, f, 0xAA),
                          _mm_shuffle_ps(f, f, 0xFF)};
  // No sign bit in any w lane: every particle is simulated and every share is a half.
  __m128 signs = p[0];
#pragma GCC unroll 6
  for (u32 i = 1; i < L.slots; ++i) signs = _mm_or_ps(signs, p[i]);
  if ((_mm_movemask_ps(signs) & 8) == 0) {
    const __m128 half = _mm_set1_ps(0.5f);
#pragma GCC unroll 4
    for (u32 k = 0; k < 4; ++k) {
      const __m128 share = _mm_mul_ps(_mm_mul_ps(lane[k], d[k]), half);
      p[L.a[k]] = _mm_add_ps(p[L.a[k]], share);
      p[L.b[k]] = _mm_sub_ps(p[L.b[k]], share);
    }
  } else {
#pragma GCC unroll 4
    for (u32 k = 0; k < 4; ++k) {
      const __m128 delta = _mm_mul_ps(lane[k], d[k]);
      __m128 shareA, shareB;
      Shares(p[L.a[k]], p[L.b[k]], &shareA, &shareB);
      p[L.a[k]] = _mm_add_ps(p[L.a[k]], _mm_mul_ps(shareA, delta));
      p[L.b[k]] = _mm_sub_ps(p[L.b[k]], _mm_mul_ps(shareB, delta));
    }
  }
#pragma GCC unroll 6
  for (u32 i = 0; i < L.slots; ++i) x[(L.under[i] ? under : here) + L.offset[i]].Store(p[i]);
}

TableLanes LanesOf(const QuantizedTable& table, f32 s, f32 lo, f32 hi) {
  return {_mm_set1_ps(table.scale), _mm_set1_ps(table.offset), _mm_set1_ps(table.magic),
          _mm_set1_ps(s),           _mm_set1_ps(lo),           _mm_set1_ps(hi)};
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
  const TableLanes lanes = LanesOf(table, stiffness, lo, hi);
  // Neighbour offsets of the two pairs: group 0 right and down, 1 the diagonals, 2 two
  // right and two down; the last columns and rows take their neighbours from the first.
  const u32 step = group == 2 ? 2 : 1;
  auto wrapped = [](u32 i, u32 n) {
    while (i >= n) i -= n;
    return i;
  };
  for (u32 r = 0; r < h; ++r) {
    const u32 row = r * w, below = wrapped(r + step, h) * w;
    for (u32 b = 0; b < blocks; ++b) {
      const u8* bytes = table.bytes + 16u * (r * blocks + b);
      // A block whose sixteen constraints are all missing or torn is skipped whole.
      const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(static_cast<char>(0xFF)))) == 0xFFFF) continue;
      // A block whose columns and their neighbours all lie inside the row: plain offsets.
      if (8 * b + 7 + step < w && below != row) {
        for (u32 pair = 0; pair < 4; ++pair) {
          const u32 c = 8 * b + 2 * pair, bytes4 = Bytes4(bytes + 4 * pair);
          if (group == 0)
            SolveInterior<0>(x, row + c, below + c, bytes4, lanes);
          else if (group == 1)
            SolveInterior<1>(x, row + c, below + c, bytes4, lanes);
          else
            SolveInterior<2>(x, row + c, below + c, bytes4, lanes);
        }
        continue;
      }
      if (8 * b + 7 + step < w) {
        for (u32 pair = 0; pair < 4; ++pair) {
          const u32 c = 8 * b + 2 * pair;
          const u32 here = row + c, under = below + c;
          u32 first[4], second[4];
          if (group == 1) {
            first[0] = here, second[0] = under + 1, first[1] = here + 1, second[1] = under;
            first[2] = here + 1, second[2] = under + 2, first[3] = here + 2, second[3] = under + 1;
          } else {
            first[0] = first[1] = here, second[0] = here + step, second[1] = under;
            first[2] = first[3] = here + 1, second[2] = here + 1 + step, second[3] = under + 1;
          }
          SolveFour(x, first, second, Bytes4(bytes + 4 * pair), 0xF, lanes);
        }
        continue;
      }
      for (u32 pair = 0; pair < 4; ++pair) {
        // An interior group of the row's last block.
        const u32 c0 = 8 * b + 2 * pair;
        if (c0 + 1 + step < w && below != row) {
          const u32 bytes4 = Bytes4(bytes + 4 * pair);
          if (group == 0)
            SolveInterior<0>(x, row + c0, below + c0, bytes4, lanes);
          else if (group == 1)
            SolveInterior<1>(x, row + c0, below + c0, bytes4, lanes);
          else
            SolveInterior<2>(x, row + c0, below + c0, bytes4, lanes);
          continue;
        }
        u32 first[4], second[4], exists = 0;
        for (u32 half = 0; half < 2; ++half) {
          const u32 c = 8 * b + 2 * pair + half;
          // Columns past the grid's width (the last block of a row whose width is not a
          // multiple of 8) take no part.
          const u32 cc = c < w ? c : 0;
          exists |= c < w ? 3u << (2 * half) : 0u;
          const u32 right = wrapped(cc + step, w);
          const u32 k = 2 * half;
          if (group == 1) {
            first[k] = row + cc;
            second[k] = below + right;
            first[k + 1] = row + right;
            second[k + 1] = below + cc;
          } else {
            first[k] = first[k + 1] = row + cc;
            second[k] = row + right;
            second[k + 1] = below + cc;
          }
        }
        SolveFour(x, first, second, Bytes4(bytes + 4 * pair), exists, lanes);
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
  const TableLanes lanes = LanesOf(table, stiffness, lo, hi);
  for (u32 i = 0; i < grouped; i += 4) {
    u32 first[4], second[4], exists = 0;
    for (u32 k = 0; k < 4; ++k) {
      const u32 word = list.pairs[i + k];
      const u32 a = word & 0xFFFF, b = word >> 16;
      // A pair naming a particle past the cloth takes no part.
      const bool inside = a < particles && b < particles;
      first[k] = inside ? a : 0;
      second[k] = inside ? b : 0;
      exists |= inside ? 1u << k : 0u;
    }
    SolveFour(x, first, second, Bytes4(table.bytes + i), exists, lanes);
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
