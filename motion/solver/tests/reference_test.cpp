// Every prepare and iterate routine against a plain scalar model of the same row:
// each row is a set of Jacobian rows (linear and angular parts for A and B), and the
// model applies impulses along them in double precision.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "motion/solver/rowpasses.h"
#include "motion/solver/tests/testframe.h"

namespace {

using namespace Motion;
using namespace Motion::SolverTest;

using R3 = std::array<double, 3>;

// Lane 3 is dropped: in the records it may hold something else, such as maxImpulse.
R3 ToR3(const Vector4& v) { return {v.x, v.y, v.z}; }
double DotR3(const R3& a, const R3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The records keep the parts of a Jacobian row in the columns of their lever, basis and tangent
// matrices, while Matrix33 stores rows.
R3 Column(const Matrix33& m, u32 i) { return {m.r0[i], m.r1[i], m.r2[i]}; }
R3 Unit(u32 i) { return {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0}; }
R3 Scaled(const R3& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }

// m is the inverse mass and inertia the inverse inertia tensor: ModelOf copies both from the
// frame's inverse fields.
struct RefBody {
  double m;
  double inertia[3][3];
  R3 v, w;

  // Multiplies by the inverse tensor, which turns an angular impulse into a change of angular
  // velocity.
  R3 Inertia(const R3& x) const {
    return {DotR3({inertia[0][0], inertia[0][1], inertia[0][2]}, x),
            DotR3({inertia[1][0], inertia[1][1], inertia[1][2]}, x),
            DotR3({inertia[2][0], inertia[2][1], inertia[2][2]}, x)};
  }
};

// One Jacobian row; the row velocity is linA . vA + angA . wA + linB . vB + angB . wB.
struct Jacobian {
  // Starting at zero lets a row leave out the parts it lacks, such as the linear ones of an
  // angular row.
  R3 linA{}, angA{}, linB{}, angB{};
};

// Holds its own copy of velocities and impulses, so the frame's results do not feed back into it.
// One-dimensional rows keep the same number in all three impulse lanes.
struct RefModel {
  std::vector<RefBody> bodies;
  std::vector<R3> impulses;

  // A negative b means that there is no second body or that it counts as static; its parts are
  // skipped here, in Apply and in Mass alike.
  double Velocity(const Jacobian& j, u32 a, int b) const {
    double u = DotR3(j.linA, bodies[a].v) + DotR3(j.angA, bodies[a].w);
    if (b >= 0) u += DotR3(j.linB, bodies[b].v) + DotR3(j.angB, bodies[b].w);
    return u;
  }
  // B's parts are added like A's, because linB already holds the minus sign: with inverse mass
  // 0.5, linB = (-1, 0, 0) and p = 2, B's v.x falls by 1.
  void Apply(const Jacobian& j, double p, u32 a, int b) {
    for (u32 k = 0; k < 3; ++k) bodies[a].v[k] += bodies[a].m * p * j.linA[k];
    const R3 wa = bodies[a].Inertia(Scaled(j.angA, p));
    for (u32 k = 0; k < 3; ++k) bodies[a].w[k] += wa[k];
    if (b < 0) return;
    for (u32 k = 0; k < 3; ++k) bodies[b].v[k] += bodies[b].m * p * j.linB[k];
    const R3 wb = bodies[b].Inertia(Scaled(j.angB, p));
    for (u32 k = 0; k < 3; ++k) bodies[b].w[k] += wb[k];
  }
  // Gives the change in the velocity of row i for a unit impulse along row j. With i = j this is
  // the row's K; other pairs give the coupling that the 3 x 3 blocks need. A unit direction
  // between inverse masses 1 and 0.5 gives 1.5, as the two minus signs cancel.
  double Mass(const Jacobian& i, const Jacobian& j, u32 a, int b) const {
    double k = bodies[a].m * DotR3(i.linA, j.linA) + DotR3(i.angA, bodies[a].Inertia(j.angA));
    if (b >= 0) k += bodies[b].m * DotR3(i.linB, j.linB) + DotR3(i.angB, bodies[b].Inertia(j.angB));
    return k;
  }
};

// The comparison is strict: K = 4 gives -0.25, while K = 1e-12 gives 0 and so a row without
// effect.
double NegInverse(double k) { return k > 1e-12 ? -1.0 / k : 0.0; }
double Clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// General 3 x 3 inverse; zero for a singular matrix.
std::array<R3, 3> Inverse(const double k[3][3]) {
  // The cofactors of the first row serve the determinant and also form the first column of the
  // result, since the inverse is the transposed cofactor matrix divided by det.
  const double c00 = k[1][1] * k[2][2] - k[1][2] * k[2][1];
  const double c01 = k[1][2] * k[2][0] - k[1][0] * k[2][2];
  const double c02 = k[1][0] * k[2][1] - k[1][1] * k[2][0];
  const double det = k[0][0] * c00 + k[0][1] * c01 + k[0][2] * c02;
  if (det == 0.0) return {};
  const double s = 1.0 / det;
  return {R3{c00 * s, (k[0][2] * k[2][1] - k[0][1] * k[2][2]) * s, (k[0][1] * k[1][2] - k[0][2] * k[1][1]) * s},
          R3{c01 * s, (k[0][0] * k[2][2] - k[0][2] * k[2][0]) * s, (k[0][2] * k[1][0] - k[0][0] * k[1][2]) * s},
          R3{c02 * s, (k[0][1] * k[2][0] - k[0][0] * k[2][1]) * s, (k[0][0] * k[1][1] - k[0][1] * k[1][0]) * s}};
}

// The tolerance is relative above 1 and absolute below: 200 may be off by 0.002, 0.01 by 0.00001.
// A NaN fails the comparison and so counts as a mismatch.
bool Near(double want, double got) { return std::fabs(want - got) <= 1e-5 * std::max(1.0, std::fabs(want)); }

// --- Random inputs ---------------------------------------------------------------

class Inputs {
 public:
  // The seed fixes the sequence, so a new draw in a builder shifts the values of the draws after
  // it.
  explicit Inputs(u32 seed) : random_(seed) {}
  f32 Uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(random_); }
  Vector4 Vec(f32 range = 1.0f) { return V(Uniform(-range, range), Uniform(-range, range), Uniform(-range, range)); }
  // The bounds are inclusive, giving 0 to n - 1; n must be at least 1, because 0 - 1 wraps round
  // to the largest u32.
  u32 Index(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(random_); }
  // A symmetric, diagonally dominant inverse inertia tensor.
  Matrix33 Inertia() {
    // A diagonal entry is at least 0.5 and the two others in its row add up to at most 0.4, so the
    // tensor is positive definite and a non-zero angular part gives K > 0.
    Matrix33 m = Diagonal(Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2));
    m.r0.y = m.r1.x = Uniform(-0.2f, 0.2f);
    m.r0.z = m.r2.x = Uniform(-0.2f, 0.2f);
    m.r1.z = m.r2.y = Uniform(-0.2f, 0.2f);
    return m;
  }
  Matrix33 Matrix(f32 range = 1.0f) {
    Matrix33 m;
    m.r0 = Vec(range);
    m.r1 = Vec(range);
    m.r2 = Vec(range);
    return m;
  }
  // Two orthonormal directions.
  void Frame(Vector4* p, Vector4* q) {
    Vector4 a = Vec();
    // The 1e-3 keeps the division away from 0 and leaves p a little short: a draw of length 1 ends
    // at 1 / 1.001. The comparison does not suffer, as the model reads the stored columns.
    const f32 la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) + 1e-3f;
    a = V(a.x / la, a.y / la, a.z / la);
    Vector4 b = Cross(a, V(0.3f, 0.8f, -0.5f));
    const f32 lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    *p = a;
    *q = V(b.x / lb, b.y / lb, b.z / lb);
  }

 private:
  std::mt19937 random_;
};

// --- The scalar model of each row kind ---------------------------------------------

// A row as the model sees it: the Jacobian rows and the values the passes read and
// write, copied from the record before the passes run.
struct RefRow {
  // The kinds follow the arithmetic and not the lists, several of which share one. kLinear differs
  // from kAngular by the bound on its change; kHinge is kPoint without that bound but with two
  // angular rows.
  enum Kind { kUnilateral, kLinear, kAngular, kPointFriction, kPoint, kHinge, kManifold, kCustom } kind;
  u32 a = 0;
  // -1 stands for one-body rows and for custom blocks whose B is static.
  int b = -1;
  u32 rowIndex = 0;
  std::vector<Jacobian> j;             // 1 row; 3 for point, hinge point and manifold rows; up to 6 custom rows
  std::vector<Jacobian> hingeAngular;  // the hinge's two angular rows (p and q)
  // Values a kind does not use stay 0, so softness can be added to K for rigid rows as well.
  double bias[3] = {}, maxImpulse = 0, softness = 0, mu = 0;
  u32 normalRowIndex = 0;
  // The angular impulses live in the hinge's record, not in the impulse array that holds its point
  // part.
  double angularBias[2] = {}, angularImpulse[2] = {};
  struct Custom {
    double target, lower, upper, impulse;
  };
  std::vector<Custom> custom;
  // Written by prepare.
  double negInvMass[6] = {};
  std::array<R3, 3> inverse{};
  // Stored positive, unlike negInvMass, so RefIterate supplies the minus sign.
  double angularInverse[2] = {};
  double normalSum = 0;
};

// Computes the effective masses and applies the carried impulses. The masses depend on inverse
// masses and Jacobians but not on velocities, so the warm starts of earlier rows do not disturb
// them.
void RefPrepare(RefModel& model, RefRow& row) {
  const u32 a = row.a;
  const int b = row.b;
  switch (row.kind) {
    case RefRow::kUnilateral:
    case RefRow::kLinear:
    case RefRow::kAngular:
    case RefRow::kPointFriction:
      row.negInvMass[0] = NegInverse(model.Mass(row.j[0], row.j[0], a, b) + row.softness);
      model.Apply(row.j[0], model.impulses[row.rowIndex][0], a, b);
      return;
    case RefRow::kPoint:
    case RefRow::kHinge: {
      double k[3][3];
      for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) k[r][c] = model.Mass(row.j[r], row.j[c], a, b);
      // All nine couplings go in, so one solve handles the three point rows together.
      row.inverse = Inverse(k);
      for (u32 r = 0; r < 3; ++r) model.Apply(row.j[r], model.impulses[row.rowIndex][r], a, b);
      if (row.kind == RefRow::kHinge) {
        // The two angular rows are solved one by one: their coupling with each other and with the
        // point rows is left out.
        for (u32 r = 0; r < 2; ++r) {
          const double kr = model.Mass(row.hingeAngular[r], row.hingeAngular[r], a, b);
          row.angularInverse[r] = kr > 1e-12 ? 1.0 / kr : 0.0;
          model.Apply(row.hingeAngular[r], row.angularImpulse[r], a, b);
        }
      }
      return;
    }
    case RefRow::kManifold: {
      double k[3][3];
      for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) k[r][c] = model.Mass(row.j[r], row.j[c], a, b);
      // The two tangent rows are inverted together, without their coupling to the third. A block
      // {2, 1}, {1, 2} has det 3 and gives {2/3, -1/3}, {-1/3, 2/3}.
      const double det = k[0][0] * k[1][1] - k[0][1] * k[1][0];
      row.inverse = {};
      if (det != 0.0) {
        row.inverse[0] = {k[1][1] / det, -k[0][1] / det, 0};
        row.inverse[1] = {-k[1][0] / det, k[0][0] / det, 0};
      }
      // The third row stands alone with the reciprocal of its own diagonal entry.
      row.inverse[2][2] = std::fabs(k[2][2]) > 1e-12 ? 1.0 / std::fabs(k[2][2]) : 0.0;
      row.normalSum = 0;
      for (u32 r = 0; r < 3; ++r) model.Apply(row.j[r], model.impulses[row.rowIndex][r], a, b);
      return;
    }
    // The rows of a block share its bodies, but have their own masses and carry their impulses in
    // the block.
    case RefRow::kCustom:
      for (u32 r = 0; r < row.j.size(); ++r) {
        row.negInvMass[r] = NegInverse(model.Mass(row.j[r], row.j[r], a, b));
        model.Apply(row.j[r], row.custom[r].impulse, a, b);
      }
      return;
  }
}

// Does one pass over one row. Velocities change at once, so a later row sees what the earlier ones
// did; model and solver can agree only if they take the rows in the same order.
void RefIterate(RefModel& model, RefRow& row) {
  const u32 a = row.a;
  const int b = row.b;
  R3& impulse = model.impulses[row.rowIndex];
  switch (row.kind) {
    case RefRow::kUnilateral: {
      const double lambda = impulse[0];
      // The bound is on the accumulated impulse, so a later pass may take back what an earlier one
      // gave, down to 0. lambda = 0.25, K = 1, velocity -1.75 and bias 0 give 2, and 1.75 is
      // applied.
      const double next = std::max(lambda + row.negInvMass[0] * (model.Velocity(row.j[0], a, b) + row.bias[0]), 0.0);
      model.Apply(row.j[0], next - lambda, a, b);
      impulse = {next, next, next};
      return;
    }
    case RefRow::kLinear:
    case RefRow::kAngular: {
      double delta = row.negInvMass[0] * (model.Velocity(row.j[0], a, b) + row.bias[0]);
      // Here the bound is on the change in this pass; the sum in the impulse array may grow past
      // it.
      if (row.kind == RefRow::kLinear) delta = Clamp(delta, -row.maxImpulse, row.maxImpulse);
      for (double& lane : impulse) lane += delta;
      model.Apply(row.j[0], delta, a, b);
      return;
    }
    case RefRow::kPointFriction: {
      const double lambda = impulse[0];
      // A normal impulse of 2 with mu = 0.5 bounds the friction to -1 to 1.
      const double bound = row.mu * model.impulses[row.normalRowIndex][0];
      // negInvMass is negative, so the stored impulse grows with the sliding speed and the bodies
      // get the opposite change: from 0, a speed of 0.5 with K = 1 stores 0.5 and applies -0.5.
      const double next = Clamp(lambda - row.negInvMass[0] * model.Velocity(row.j[0], a, b), -bound, bound);
      model.Apply(row.j[0], lambda - next, a, b);
      impulse = {next, next, next};
      return;
    }
    case RefRow::kPoint:
    case RefRow::kHinge: {
      R3 error;
      // The three errors are read before an impulse is applied, because the inverse solves them as
      // one system; reading them in turn would mix in the effect of the first impulse.
      for (u32 r = 0; r < 3; ++r) error[r] = model.Velocity(row.j[r], a, b) + row.bias[r];
      for (u32 r = 0; r < 3; ++r) {
        double delta = -DotR3(row.inverse[r], error);
        // The components are cut separately, which may turn the direction of the impulse.
        if (row.kind == RefRow::kPoint) delta = Clamp(delta, -row.maxImpulse, row.maxImpulse);
        model.Apply(row.j[r], delta, a, b);
        impulse[r] += delta;
      }
      if (row.kind == RefRow::kHinge) {
        double u[2];
        // These velocities are read after the point part has moved the bodies, and both before
        // either angular impulse is applied.
        for (u32 r = 0; r < 2; ++r) u[r] = model.Velocity(row.hingeAngular[r], a, b) + row.angularBias[r];
        for (u32 r = 0; r < 2; ++r) {
          const double delta = -row.angularInverse[r] * u[r];
          model.Apply(row.hingeAngular[r], delta, a, b);
          row.angularImpulse[r] += delta;
        }
      }
      return;
    }
    case RefRow::kManifold: {
      R3 u;
      for (u32 r = 0; r < 3; ++r) u[r] = model.Velocity(row.j[r], a, b);
      R3 next;
      for (u32 r = 0; r < 3; ++r) next[r] = impulse[r] - DotR3(row.inverse[r], u);
      const double limit = row.mu * row.normalSum;
      // The sum is used up here: another iteration without a new one would have a limit of 0.
      row.normalSum = 0;
      const double length = std::sqrt(DotR3(next, next));
      // Scales the three parts together, so the vector keeps its direction: limit 1 and length 2
      // halve it. A length of 0 does not get here, as the limit is not negative.
      if (limit < length) next = Scaled(next, limit / length);
      for (u32 r = 0; r < 3; ++r) model.Apply(row.j[r], next[r] - impulse[r], a, b);
      impulse = next;
      return;
    }
    case RefRow::kCustom:
      for (u32 r = 0; r < row.j.size(); ++r) {
        RefRow::Custom& c = row.custom[r];
        // The target is subtracted, where other kinds add a bias. The rows of a block run in turn,
        // so row 1 already sees the impulse of row 0.
        const double speed = model.Velocity(row.j[r], a, b) - c.target;
        const double next = Clamp(c.impulse + row.negInvMass[r] * speed, c.lower, c.upper);
        model.Apply(row.j[r], next - c.impulse, a, b);
        c.impulse = next;
      }
      return;
  }
}

// --- Building random rows and their models ------------------------------------------

constexpr u32 kReferenceBodies = 3;

struct Pair {
  u16 a;
  u16 b;
};

// The offset of 1 or 2 modulo 3 cannot lead back to a: a = 2 with a second draw of 1 gives 4 % 3 =
// 1. One-body rows draw a b as well and ignore it.
Pair PickBodies(Inputs& in) {
  const u16 a = static_cast<u16>(in.Index(kReferenceBodies));
  return {a, static_cast<u16>((a + 1 + in.Index(kReferenceBodies - 1)) % kReferenceBodies)};
}

// Reads the indices back from the added record, so the model uses the same bodies and the same
// impulse entry.
RefRow ModelHeader(const RowHeader& header, bool twoBody, RefRow::Kind kind) {
  RefRow ref;
  ref.kind = kind;
  ref.a = header.bodyA;
  ref.b = twoBody ? header.bodyB : -1;
  ref.rowIndex = header.rowIndex;
  return ref;
}

// Chooses between bias and friction data at compile time, so the branch not taken need not compile
// for the row type.
template <class Row>
constexpr bool kIsPointFriction =
    std::is_same_v<Row, PointFrictionRow<kOneBodyRow>> || std::is_same_v<Row, PointFrictionRow<kTwoBodyRow>>;

// Fills a record and its model from the same draws, for the kinds with a single Jacobian row. The
// model takes its numbers from f32 values, so rounding of the inputs cannot separate the two.
template <class Row>
RefRow AddOneDimensional(TestFrame& frame, Inputs& in, u32 list, RefRow::Kind kind) {
  const Pair bodies = PickBodies(in);
  Row& row = frame.Add<Row>(list, bodies.a, Row::kTwoBody ? bodies.b : 0);
  RefRow ref = ModelHeader(row.header, Row::kTwoBody, kind);
  Jacobian j;
  row.angularA = in.Vec();
  j.angA = ToR3(row.angularA);
  if constexpr (Row::kHasDirection) {
    row.direction = in.Vec();
    j.linA = ToR3(row.direction);
    // B gets the exact opposite of A's direction, while angularB is a draw of its own and is used
    // with the sign it has.
    j.linB = Scaled(j.linA, -1.0);
  }
  if constexpr (Row::kTwoBody) {
    row.angularB = in.Vec();
    j.angB = ToR3(row.angularB);
  }
  if constexpr (Row::kHasSoftness) {
    row.softness = Splat(in.Uniform(0, 1));
    ref.softness = row.softness.x;
  }
  ref.j = {j};
  if constexpr (!kIsPointFriction<Row>) {
    const f32 bias = in.Uniform(-1, 1);
    ref.bias[0] = bias;
    row.bias = Splat(bias);
    if (kind == RefRow::kLinear) {
      // One of the two draws gives a tight bound, the other FLT_MAX, which leaves the change
      // uncut.
      ref.maxImpulse = in.Index(2) ? in.Uniform(0.05f, 0.5f) : FLT_MAX;
      // Has to follow the splat, which has put the bias into lane 3.
      row.bias.w = static_cast<f32>(ref.maxImpulse);
    }
  } else {
    // The row points to a spare impulse that the test sets beforehand and no row here writes, so
    // the normal impulse stays the same through the iterations.
    row.normalRow.rowIndex = frame.SpareImpulse(0);
    ref.normalRowIndex = row.normalRow.rowIndex;
    row.mu = Splat(in.Uniform(0, 1));
    ref.mu = row.mu.x;
  }
  // A unilateral impulse is kept at 0 or above, so its carried value starts there; other kinds
  // start with either sign.
  frame.Impulse(row.header.rowIndex) = Splat(kind == RefRow::kUnilateral ? in.Uniform(0, 1) : in.Uniform(-1, 1));
  return ref;
}

// Point rows: rows e_i with the columns of the lever matrices as angular parts.
template <class Row>
void PointJacobians(const Row& row, RefRow& ref) {
  // Reads the levers, so it must run after they are set. Their columns keep their sign; for B the
  // linear part alone is negated.
  ref.j.assign(3, Jacobian{});
  for (u32 i = 0; i < 3; ++i) {
    ref.j[i].linA = Unit(i);
    ref.j[i].angA = Column(row.leverA, i);
    if constexpr (Row::kTwoBody) {
      ref.j[i].linB = Scaled(Unit(i), -1.0);
      ref.j[i].angB = Column(row.leverB, i);
    }
  }
}

template <RowBodies kBodies>
RefRow AddPoint(TestFrame& frame, Inputs& in, u32 list) {
  const Pair bodies = PickBodies(in);
  auto& row = frame.Add<PointRow<kBodies>>(list, bodies.a, kBodies == kTwoBodyRow ? bodies.b : 0);
  RefRow ref = ModelHeader(row.header, kBodies == kTwoBodyRow, RefRow::kPoint);
  row.leverA = LeverRows(in.Vec());
  if constexpr (kBodies == kTwoBodyRow) row.leverB = LeverRows(in.Vec());
  row.bias = in.Vec();
  ref.maxImpulse = in.Index(2) ? in.Uniform(0.05f, 0.5f) : FLT_MAX;
  row.bias.w = static_cast<f32>(ref.maxImpulse);
  for (u32 i = 0; i < 3; ++i) ref.bias[i] = row.bias[i];
  frame.Impulse(row.header.rowIndex) = in.Vec();
  PointJacobians(row, ref);
  return ref;
}

template <RowBodies kBodies>
RefRow AddHinge(TestFrame& frame, Inputs& in) {
  const Pair bodies = PickBodies(in);
  const u32 list = kBodies == kTwoBodyRow ? kListHingeTwoBodies : kListHingeOneBody;
  auto& row = frame.Add<HingeRow<kBodies>>(list, bodies.a, kBodies == kTwoBodyRow ? bodies.b : 0);
  RefRow ref = ModelHeader(row.header, kBodies == kTwoBodyRow, RefRow::kHinge);
  row.leverA = LeverRows(in.Vec());
  Vector4 p;
  Vector4 q;
  in.Frame(&p, &q);
  // p and q go into columns 1 and 2 and column 0 stays zero, which is why the model reads column r
  // + 1 and lanes y and z of the angular values.
  row.basisA.r0 = V(0, p.x, q.x);
  row.basisA.r1 = V(0, p.y, q.y);
  row.basisA.r2 = V(0, p.z, q.z);
  if constexpr (kBodies == kTwoBodyRow) {
    row.leverB = LeverRows(in.Vec());
    // B gets the negated directions, so the angular rows measure the difference of the two angular
    // velocities along p and q.
    for (u32 i = 0; i < 3; ++i) row.basisB.Row(i) = V(0, -row.basisA.Row(i).y, -row.basisA.Row(i).z);
  }
  row.pointBias = in.Vec();
  for (u32 i = 0; i < 3; ++i) ref.bias[i] = row.pointBias[i];
  row.angularBias = V(0, in.Uniform(-1, 1), in.Uniform(-1, 1));
  row.angularImpulse = V(0, in.Uniform(-1, 1), in.Uniform(-1, 1));
  for (u32 r = 0; r < 2; ++r) {
    ref.angularBias[r] = row.angularBias[r + 1];
    ref.angularImpulse[r] = row.angularImpulse[r + 1];
  }
  frame.Impulse(row.header.rowIndex) = in.Vec();
  PointJacobians(row, ref);
  ref.hingeAngular.assign(2, Jacobian{});
  for (u32 r = 0; r < 2; ++r) {
    ref.hingeAngular[r].angA = Column(row.basisA, r + 1);
    if constexpr (kBodies == kTwoBodyRow) ref.hingeAngular[r].angB = Column(row.basisB, r + 1);
  }
  return ref;
}

template <RowBodies kBodies>
RefRow AddManifold(TestFrame& frame, Inputs& in) {
  const Pair bodies = PickBodies(in);
  const u32 list = kBodies == kTwoBodyRow ? kListManifoldFrictionTwoBodies : kListManifoldFrictionOneBody;
  auto& row = frame.Add<ManifoldFrictionRow<kBodies>>(list, bodies.a, kBodies == kTwoBodyRow ? bodies.b : 0);
  RefRow ref = ModelHeader(row.header, kBodies == kTwoBodyRow, RefRow::kManifold);
  Vector4 t0;
  Vector4 t1;
  in.Frame(&t0, &t1);
  // Column 2 is zero, so the third row has no linear part and acts on rotation alone.
  row.tangents.r0 = V(t0.x, t1.x, 0);
  row.tangents.r1 = V(t0.y, t1.y, 0);
  row.tangents.r2 = V(t0.z, t1.z, 0);
  row.angularA = in.Matrix(0.7f);
  if constexpr (kBodies == kTwoBodyRow) row.angularB = in.Matrix(0.7f);
  row.mu = Splat(in.Uniform(0, 1));
  ref.mu = row.mu.x;
  frame.Impulse(row.header.rowIndex) = V(in.Uniform(-0.5f, 0.5f), in.Uniform(-0.5f, 0.5f), in.Uniform(-0.5f, 0.5f));
  ref.j.assign(3, Jacobian{});
  for (u32 i = 0; i < 3; ++i) {
    ref.j[i].linA = Column(row.tangents, i);
    ref.j[i].angA = Column(row.angularA, i);
    if constexpr (kBodies == kTwoBodyRow) {
      ref.j[i].linB = Scaled(Column(row.tangents, i), -1.0);
      ref.j[i].angB = Column(row.angularB, i);
    }
  }
  return ref;
}

RefRow AddCustom(TestFrame& frame, Inputs& in) {
  const Pair bodies = PickBodies(in);
  auto& block = frame.Add<CustomRowBlock>(kListCustomBlock, bodies.a, bodies.b);
  RefRow ref = ModelHeader(block.header, true, RefRow::kCustom);
  // One draw in three marks B static. Its parts are filled all the same, so a pass that used them
  // would differ from the model, where b is -1.
  block.bodyBStatic = static_cast<u8>(in.Index(3) == 0);
  ref.b = block.bodyBStatic ? -1 : bodies.b;
  block.rowCount = 1 + in.Index(kCustomBlockRows);
  for (u32 r = 0; r < block.rowCount; ++r) {
    CustomRow& row = block.rows[r];
    row.linearA = in.Vec();
    row.angularA = in.Vec();
    row.linearB = in.Vec();
    row.angularB = in.Vec();
    row.targetSpeed = Splat(in.Uniform(-1, 1));
    // Three forms: no limits, never below 0, or a finite range with its lower end in -1 to 0 and
    // its upper end in 0 to 1.
    const u32 limits = in.Index(3);
    row.lowerLimit = Splat(limits == 0 ? -FLT_MAX : limits == 1 ? 0.0f : in.Uniform(-1, 0));
    row.upperLimit = Splat(limits == 0 || limits == 1 ? FLT_MAX : in.Uniform(0, 1));
    // The carried impulse is clamped first, so it starts inside the limits that RefIterate keeps.
    row.impulse = Splat(static_cast<f32>(Clamp(in.Uniform(-1, 1), row.lowerLimit.x, row.upperLimit.x)));
    // linearB is a draw of its own and not the negative of linearA, unlike in the other kinds.
    Jacobian j{ToR3(row.linearA), ToR3(row.angularA), ToR3(row.linearB), ToR3(row.angularB)};
    ref.j.push_back(j);
    ref.custom.push_back({row.targetSpeed.x, row.lowerLimit.x, row.upperLimit.x, row.impulse.x});
  }
  return ref;
}

// Ties list numbers to record types and has to follow the solver's numbering: with a wrong type
// the pass would read the slots as something else. Numbers above 23 build custom blocks.
RefRow AddRow(TestFrame& frame, Inputs& in, u32 list) {
  switch (list) {
    case 0:
    case 2:
    case 8:
      return AddOneDimensional<UnilateralRow<kOneBodyRow>>(frame, in, list, RefRow::kUnilateral);
    case 1:
    case 3:
    case 9:
      return AddOneDimensional<UnilateralRow<kTwoBodyRow>>(frame, in, list, RefRow::kUnilateral);
    case 4:
      return AddManifold<kOneBodyRow>(frame, in);
    case 5:
      return AddManifold<kTwoBodyRow>(frame, in);
    case 6:
      return AddOneDimensional<PointFrictionRow<kOneBodyRow>>(frame, in, list, RefRow::kPointFriction);
    case 7:
      return AddOneDimensional<PointFrictionRow<kTwoBodyRow>>(frame, in, list, RefRow::kPointFriction);
    case 10:
    case 12:
      return AddPoint<kOneBodyRow>(frame, in, list);
    case 11:
    case 13:
      return AddPoint<kTwoBodyRow>(frame, in, list);
    case 14:
      return AddOneDimensional<LinearRow<kOneBodyRow, kRigidRow>>(frame, in, list, RefRow::kLinear);
    case 15:
      return AddOneDimensional<LinearRow<kTwoBodyRow, kRigidRow>>(frame, in, list, RefRow::kLinear);
    case 16:
      return AddOneDimensional<LinearRow<kOneBodyRow, kSoftRow>>(frame, in, list, RefRow::kLinear);
    case 17:
      return AddOneDimensional<LinearRow<kTwoBodyRow, kSoftRow>>(frame, in, list, RefRow::kLinear);
    case 18:
      return AddOneDimensional<AngularRow<kOneBodyRow, kRigidRow>>(frame, in, list, RefRow::kAngular);
    case 19:
      return AddOneDimensional<AngularRow<kTwoBodyRow, kRigidRow>>(frame, in, list, RefRow::kAngular);
    case 20:
      return AddOneDimensional<AngularRow<kOneBodyRow, kSoftRow>>(frame, in, list, RefRow::kAngular);
    case 21:
      return AddOneDimensional<AngularRow<kTwoBodyRow, kSoftRow>>(frame, in, list, RefRow::kAngular);
    case 22:
      return AddHinge<kOneBodyRow>(frame, in);
    case 23:
      return AddHinge<kTwoBodyRow>(frame, in);
    default:
      return AddCustom(frame, in);
  }
}

// --- Comparing the frame with the model ----------------------------------------------

struct Compare {
  std::string what;
  u32 failures = 0;

  // Mismatches after the tenth are counted but not printed, so one early error does not flood the
  // output.
  void Value(double want, f32 got, const std::string& name) {
    if (Near(want, got)) return;
    if (++failures <= 10) ADD_FAILURE() << what << ": " << name << " is " << got << ", the model says " << want;
  }
  void Xyz(const R3& want, const Vector4& got, const std::string& name) {
    for (u32 k = 0; k < 3; ++k) Value(want[k], got[k], name + "[" + std::to_string(k) + "]");
  }
  void Rows(const std::array<R3, 3>& want, const Matrix33& got, const std::string& name) {
    for (u32 i = 0; i < 3; ++i) Xyz(want[i], got.Row(i), name + " row " + std::to_string(i));
  }
};

// The values prepare writes into a row, by list.
void CompareRowOutputs(Compare& compare, TestFrame& frame, u32 list, u32 index, const RefRow& ref) {
  const std::string name = "row " + std::to_string(index);
  // Offsets count Vector4 slots: with 6 slots per row, index 2 begins 12 slots after the list's
  // start. The slot numbers below follow the record layouts and must change with them.
  Vector4* start = frame.Frame().Rows() + frame.Frame().listStart[list] + index * RowSlotCounts[list];
  switch (ref.kind) {
    case RefRow::kUnilateral:
    case RefRow::kLinear:
    case RefRow::kAngular:
    case RefRow::kPointFriction: {
      const u32 slot = ref.kind == RefRow::kAngular ? 3 : 4;
      const Vector4& n = start[slot];
      compare.Value(ref.negInvMass[0], n.x, name + " negInvMass");
      // Lane 3 is cleared for soft linear rows and angular rows, splat otherwise.
      const bool cleared = ref.kind == RefRow::kAngular || list == 16 || list == 17;
      compare.Value(cleared ? 0.0 : ref.negInvMass[0], n.w, name + " negInvMass lane 3");
      return;
    }
    case RefRow::kPoint:
      compare.Rows(ref.inverse, reinterpret_cast<const Matrix33&>(start[5]), name + " inverse mass");
      return;
    case RefRow::kHinge: {
      compare.Rows(ref.inverse, reinterpret_cast<const Matrix33&>(start[5]), name + " point inverse mass");
      // The reciprocals sit on the diagonal at 1 and 2, in line with the columns of p and q.
      const Matrix33& angular = reinterpret_cast<const Matrix33&>(start[11]);
      compare.Value(ref.angularInverse[0], angular.r1.y, name + " 1/kp");
      compare.Value(ref.angularInverse[1], angular.r2.z, name + " 1/kq");
      compare.Value(ref.angularImpulse[0], start[15].y, name + " angular impulse p");
      compare.Value(ref.angularImpulse[1], start[15].z, name + " angular impulse q");
      return;
    }
    case RefRow::kManifold: {
      // The two-body record also holds angularB, a matrix of three slots, so its inverse lies at
      // 11 and not at 8.
      const u32 inverseSlot = list == kListManifoldFrictionTwoBodies ? 11 : 8;
      compare.Rows(ref.inverse, reinterpret_cast<const Matrix33&>(start[inverseSlot]), name + " inverse mass");
      return;
    }
    case RefRow::kCustom: {
      const auto& block = reinterpret_cast<const CustomRowBlock&>(*start);
      for (u32 r = 0; r < ref.j.size(); ++r) {
        compare.Value(ref.negInvMass[r], block.negInvMass[r].x, name + " custom negInvMass " + std::to_string(r));
        compare.Value(0.0, block.negInvMass[r].w, name + " custom negInvMass lane 3");
        compare.Value(ref.custom[r].impulse, block.rows[r].impulse.x, name + " custom impulse " + std::to_string(r));
      }
      return;
    }
  }
}

// Compares all bodies, even those no row uses, so a write to a wrong body shows up; then the
// impulse and the prepared values of the rows.
void CompareState(Compare& compare, TestFrame& frame, const RefModel& model, u32 list,
                  const std::vector<RefRow>& rows) {
  for (u32 body = 0; body < kReferenceBodies; ++body) {
    compare.Xyz(model.bodies[body].v, frame.Velocity(body).linear, "body " + std::to_string(body) + " v");
    compare.Xyz(model.bodies[body].w, frame.Velocity(body).angular, "body " + std::to_string(body) + " w");
  }
  for (u32 index = 0; index < rows.size(); ++index) {
    compare.Xyz(model.impulses[rows[index].rowIndex], frame.Impulse(rows[index].rowIndex),
                "impulse of row " + std::to_string(index));
    CompareRowOutputs(compare, frame, list, index, rows[index]);
  }
}

// Call it once the rows and carried impulses are in place and before Prepare, which changes the
// velocities. The count must reach past the spare impulse that point friction reads.
RefModel ModelOf(TestFrame& frame, u32 impulses) {
  RefModel model;
  for (u32 body = 0; body < kReferenceBodies; ++body) {
    RefBody b;
    b.m = frame.Mass(body).inverseMass.x;
    for (u32 i = 0; i < 3; ++i)
      for (u32 k = 0; k < 3; ++k) b.inertia[i][k] = frame.Mass(body).inverseInertia.Row(i)[k];
    b.v = ToR3(frame.Velocity(body).linear);
    b.w = ToR3(frame.Velocity(body).angular);
    model.bodies.push_back(b);
  }
  for (u32 i = 0; i < impulses; ++i) model.impulses.push_back(ToR3(frame.Impulse(i)));
  return model;
}

// Runs solver and model side by side from the same state and compares them after Prepare and after
// each iteration. The model is not reset from the frame in between, so an early difference carries
// on into later comparisons.
TEST(RowReference, EveryRoutineMatchesTheScalarModel) {
  constexpr u32 kRowsPerList = 2;
  constexpr u32 kIterations = 3;
  for (u32 seed = 1; seed <= 20; ++seed) {
    for (u32 list = 0; list < kRowListCount; ++list) {
      Compare compare{"seed " + std::to_string(seed) + ", list " + std::to_string(list)};
      // Gives a pair of seed and list its own sequence while there are at most 100 lists: seed 3
      // and list 7 use 307.
      Inputs in(seed * 100 + list);
      // Two two-body rows on three bodies share at least one body, so the order of the rows
      // matters to the result.
      TestFrame frame(Counts({list}, kRowsPerList), kReferenceBodies);
      for (u32 body = 0; body < kReferenceBodies; ++body)
        frame.SetBody(body, in.Uniform(0.5f, 2), in.Inertia(), in.Vec(2), in.Vec(2));
      // The normal row impulse that bounds point friction.
      frame.Impulse(frame.SpareImpulse(0)) = Splat(in.Uniform(0, 2));
      std::vector<RefRow> rows;
      for (u32 i = 0; i < kRowsPerList; ++i) rows.push_back(AddRow(frame, in, list));
      RefModel model = ModelOf(frame, frame.SpareImpulse(1));

      RowPasses::Prepare(frame.Frame(), frame.State());
      for (RefRow& row : rows) RefPrepare(model, row);
      compare.what += ", prepare";
      // Comparing here tells an error in the masses or the warm start from one in the iterations.
      CompareState(compare, frame, model, list, rows);

      for (u32 iteration = 0; iteration < kIterations; ++iteration) {
        compare.what = "seed " + std::to_string(seed) + ", list " + std::to_string(list) + ", iteration " +
                       std::to_string(iteration);
        // Manifold friction rows read the normal impulses of this iteration.
        if (list == kListManifoldFrictionOneBody || list == kListManifoldFrictionTwoBodies) {
          for (u32 i = 0; i < rows.size(); ++i) {
            const f32 sum = in.Uniform(0, 2);
            Vector4* start = frame.Frame().Rows() + frame.Frame().listStart[list] + i * RowSlotCounts[list];
            // No normal rows run in this frame, so the sum is written straight into the record. It
            // is renewed for each iteration because RefIterate clears its copy after use.
            start[list == kListManifoldFrictionTwoBodies ? 14 : 11] = Splat(sum);
            rows[i].normalSum = sum;
          }
        }
        RowPasses::Iterate(frame.Frame(), frame.State());
        for (RefRow& row : rows) RefIterate(model, row);
        CompareState(compare, frame, model, list, rows);
      }
    }
  }
}

}  // namespace
