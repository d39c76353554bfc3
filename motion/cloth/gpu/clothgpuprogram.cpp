/*
 * Runs the cloth kernel on the CPU, one thread group per call, and converts the packed formats it
 * shares with the host code. RunClothGpuGroup makes a Group, whose Load copies the definition,
 * particles and colliders in and checks the buffer ranges the op string will use; Run then carries
 * out the ops in order. Current positions live in a working array and are stored at the end, while
 * previous positions and normals are read and written in the data buffer as the ops go. Ops 9 and
 * 12 read the normals op 8 writes, so it has to come before them.
 */
#include "motion/cloth/gpu/clothgpuprogram.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "motion/cloth/gpu/clothgpu.h"
#include "platform/d3d11/clothgpudevice.h"

namespace Motion {

namespace {

constexpr const char* kKernelName = "ClothGpuSolver";
// Must stay equal to the value AddDefinition writes for a definition without reference positions.
constexpr u32 kNoReference = 0xFFFFFFFFu;
constexpr u32 kMaxQ = (1u << 21) - 1;

std::atomic<u32> s_GroupsRun{0};
std::atomic<u32> s_GroupsRefused{0};

// Counts steps of 1/20000 from -51, so 0 becomes 1,020,000 and the top step is about 53.857.
// Values below the range and NaN give 0. The clamps come before the cast, which is undefined for a
// float that does not fit.
u32 Quantize(f32 v) {
  const f32 q = std::nearbyint((v + 51.0f) * 20000.0f);
  if (!(q > 0.0f)) return 0;
  return q >= static_cast<f32>(kMaxQ) ? kMaxQ : static_cast<u32>(q);
}

struct V3 {
  f32 x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline f32 Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector has no direction and yields +x, which avoids a division by zero; a degenerate
// triangle in Normals therefore adds (1, 0, 0).
inline V3 Unit(V3 a) {
  const f32 l2 = Dot(a, a);
  if (!(l2 > 0.0f)) return {1.0f, 0.0f, 0.0f};
  return a * (1.0f / std::sqrt(l2));
}

struct Quat {
  f32 x, y, z, w;
};
// q v q* and its inverse.
V3 Rotate(const Quat& q, V3 v) {
  // Computes v + 2w(u x v) + 2u x (u x v), a pure rotation only for a unit quaternion; q is not
  // normalized here.
  const V3 u{q.x, q.y, q.z};
  const V3 t = Cross(u, v) * 2.0f;
  return v + t * q.w + Cross(u, t);
}
V3 RotateInverse(const Quat& q, V3 v) { return Rotate({-q.x, -q.y, -q.z, q.w}, v); }

// Each 16-bit field maps 0 to -1, 32767 to 0 and 65534 to 1.
Quat DecodeOrientation(const u32 words[2]) {
  const f32 s = 1.0f / 32767.0f;
  return {(words[0] & 0xFFFFu) * s - 1.0f, (words[0] >> 16) * s - 1.0f, (words[1] & 0xFFFFu) * s - 1.0f,
          (words[1] >> 16) * s - 1.0f};
}

f32 AsFloat(u32 bits) {
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// Pushes a point out of one collider; false when the collider does not move it.
bool ProjectOnCollider(const Collider& c, V3& x) {
  const V3 centre{c.m_Center[0], c.m_Center[1], c.m_Center[2]};
  switch (c.m_Type) {
    case 0: {
      const f32 r = AsFloat(c.m_Dimension[0]);
      const V3 d = x - centre;
      const f32 d2 = Dot(d, d);
      if (!(d2 < r * r)) return false;
      const f32 len = std::sqrt(d2);
      // Next to the centre there is no usable direction, so the point leaves along +z.
      const V3 u = len < r * 0.000005f ? V3{0.0f, 0.0f, 1.0f} : d * (1.0f / len);
      x = centre + u * r;
      return true;
    }
    case 1: {
      const Quat q = DecodeOrientation(c.m_Orientation);
      // The half extents of the box are packed in the same format as a particle position.
      const u64 packed = c.m_Dimension[0] | (u64(c.m_Dimension[1]) << 32);
      f32 h[3];
      DecodeGpuParticle(packed, h);
      const V3 l = RotateInverse(q, x - centre);
      f32 lc[3] = {l.x, l.y, l.z};
      u32 smallest = 0;
      f32 margin = h[0] - std::fabs(lc[0]);
      // Looks for the nearest face. Half extents (1, 2, 3) and the local point (0.5, -1.9, 0) give
      // margins 0.5, 0.1 and 3, so y is moved to -2. A smallest margin of zero or less means the
      // point is not inside.
      for (u32 i = 1; i < 3; ++i) {
        const f32 m = h[i] - std::fabs(lc[i]);
        if (m < margin) margin = m, smallest = i;
      }
      if (!(margin > 0.0f)) return false;
      lc[smallest] = lc[smallest] < 0.0f ? -h[smallest] : h[smallest];
      x = centre + Rotate(q, {lc[0], lc[1], lc[2]});
      return true;
    }
    case 2: {
      const Quat q = DecodeOrientation(c.m_Orientation);
      const f32 r = AsFloat(c.m_Dimension[0]), half = AsFloat(c.m_Dimension[1]);
      const V3 axis = Rotate(q, {0.0f, 1.0f, 0.0f});
      f32 s = Dot(x - centre, axis);
      // Clamping to the core segment rounds the ends: past half, distance is measured from the
      // segment's end point.
      s = s < -half ? -half : (s > half ? half : s);
      const V3 m = centre + axis * s;
      const V3 d = x - m;
      const f32 e = std::sqrt(Dot(d, d));
      if (!(e <= r)) return false;
      const f32 tiny = (half + r) * 0.0000025f;
      V3 u;
      if (e >= tiny) {
        u = d * (1.0f / (e > tiny ? e : tiny));
      } else {
        // On the axis any sideways direction will do. The product with x vanishes when the axis
        // lies along x, and then z is used.
        V3 side = Cross(axis, {1.0f, 0.0f, 0.0f});
        if (Dot(side, side) < 1e-6f) side = Cross(axis, {0.0f, 0.0f, 1.0f});
        u = Unit(side);
      }
      x = m + u * r;
      return true;
    }
    default:
      return false;
  }
}

// Parameter bytes of host command op (100 to 106).
u32 CommandBytes(u32 op) { return op >= 100 && op <= 106 ? ClothGpuCommand::ParamBytes(static_cast<u8>(op - 100)) : 0; }

// One thread group: its working memory and the stages.
class Group {
 public:
  // g is held by reference and must outlive the Group.
  explicit Group(const pd3d11::KernelGroup& g) : m_G(g), T(g.threads) {}

  bool Load();
  void Run();

 private:
  const pd3d11::BufferView& Data() const { return m_G.unordered[0]; }
  bool Fits(const pd3d11::BufferView& view, u64 offset, u64 bytes) const { return view.Fits(offset, bytes); }
  u32 LoopByte(u32 k) const {
    // Buffers are loaded by whole words and the byte shifted out: offset 8 and k = 5 give byte 13,
    // bits 8 to 15 of the word at 12.
    const u32 at = m_D.m_ClothEngineLoopOffset + k;
    return (m_G.resources[1].Load(at & ~3u) >> (8 * (at & 3u))) & 0xFFu;
  }
  bool Validate() const;

  // Particles of the working array; indices past the cloth read as the origin and are
  // never written.
  V3 X(u32 i) const {
    f32 v[3] = {0, 0, 0};
    if (i < n) DecodeGpuParticle(m_X[i], v);
    return {v[0], v[1], v[2]};
  }
  bool Driven(u32 i) const { return i < n && GpuParticleDriven(m_X[i]); }
  // Keeps the driven bit and rounds the position to the packed grid, so later stages work from the
  // rounded value.
  void SetX(u32 i, V3 v) {
    const f32 c[3] = {v.x, v.y, v.z};
    if (i < n) m_X[i] = ReencodeGpuParticle(m_X[i], c);
  }
  u64 LoadPacked(const pd3d11::BufferView& view, u32 offset) const {
    return view.Load(offset) | (u64(view.Load(offset + 4)) << 32);
  }
  void StorePacked(const pd3d11::BufferView& view, u32 offset, u64 value) const {
    view.Store(offset, static_cast<u32>(value));
    view.Store(offset + 4, static_cast<u32>(value >> 32));
  }
  // Previous positions stay in the data buffer, and P and SetP have no index test, so i must be
  // below n.
  V3 P(u32 i) const {
    f32 v[3];
    DecodeGpuParticle(LoadPacked(Data(), m_D.m_FirstPreviousVertexOffset + 8 * i), v);
    return {v[0], v[1], v[2]};
  }
  void SetP(u32 i, V3 v) {
    const u32 at = m_D.m_FirstPreviousVertexOffset + 8 * i;
    const f32 c[3] = {v.x, v.y, v.z};
    StorePacked(Data(), at, ReencodeGpuParticle(LoadPacked(Data(), at), c));
  }
  // Only to be called when m_HasReference is set; otherwise the offset is just the mark for none.
  V3 R(u32 i) const {
    f32 v[3];
    DecodeGpuParticle(LoadPacked(m_G.resources[3], m_D.m_FirstReferenceVertexOffset + 8 * i), v);
    return {v[0], v[1], v[2]};
  }
  V3 NormalAt(const pd3d11::BufferView& view, u32 offset) const {
    f32 v[3];
    DecodeGpuNormal(view.Load(offset), v);
    return {v[0], v[1], v[2]};
  }
  V3 Normal(u32 i) const { return NormalAt(Data(), m_D.m_FirstNormalOffset + 4 * i); }
  f32 Decoded(u32 byte, f32 scale, f32 offset) const { return static_cast<f32>(byte) * scale + offset; }
  u32 ByteAt(u32 offset) const { return (Data().Load(offset & ~3u) >> (8 * (offset & 3u))) & 0xFFu; }

  void Binary(u32 k);
  void Stretching();
  void BackStop();
  void MaxDistance();
  void Integrate();
  void Collide();
  void Normals();
  void Aerodynamics();
  void AdditionalVertices();
  void MappedMeshes();
  void Command(u32 op);

  const pd3d11::KernelGroup& m_G;
  const u32 T;
  ClothGpuDefinition m_D{};
  u32 n = 0;
  u64 m_X[kGpuMaxParticles] = {};
  Collider m_C[kGpuMaxColliders] = {};
  bool m_HasReference = false;
  f32 m_MaxStep = 0, m_Keep = 0, m_Dt2 = 0, m_K = 0;
  // Moves on with each command, so the parameters must lie in the order of the ops.
  u32 m_ParamsAt = 0;
};

// The stages rely on these checks for their buffer ranges, so a new op that reads records needs
// one here too. Sizes are multiplied in 64 bits so that large counts cannot wrap.
bool Group::Validate() const {
  const pd3d11::BufferView& data = Data();
  // Comes first because both counts index arrays of fixed size in the Group.
  if (m_D.m_VerticesCount > kGpuMaxParticles || m_D.m_CollidersCount > kGpuMaxColliders) return false;
  if (!Fits(data, m_D.m_FirstVertexOffset, 8ull * n) || !Fits(data, m_D.m_FirstPreviousVertexOffset, 8ull * n))
    return false;
  if (!Fits(m_G.resources[2], 32ull * m_D.m_FirstColliderIndex, 32ull * m_D.m_CollidersCount)) return false;
  // The op string has to fit before LoopByte walks it below.
  if ((m_D.m_ClothEngineLoopOffset & 3u) != 0 ||
      !Fits(m_G.resources[1], m_D.m_ClothEngineLoopOffset, m_D.m_ClothEngineLoopSize))
    return false;
  if (m_HasReference && !Fits(m_G.resources[3], m_D.m_FirstReferenceVertexOffset, 8ull * n)) return false;
  // Every op's records and every command's parameters.
  u64 params = 0;
  for (u32 k = 0; k < m_D.m_ClothEngineLoopSize; ++k) {
    const u32 op = LoopByte(k);
    params += CommandBytes(op);
    if (op <= 2) {
      const BinaryConstraintsGpuProperties& b = m_D.m_BinaryConstraints[op];
      // Counts whole batches only, as Binary does: of 130 words with T = 64, 128 are checked.
      if (!Fits(data, b.m_FirstConstraintOffset, 4ull * (b.m_ConstraintsCount / T * T))) return false;
    } else if (op == 3 || op == 4) {
      const UnaryConstraintsGpuProperties& u = op == 3 ? m_D.m_BackStopConstraints : m_D.m_MaxDistanceConstraints;
      if (!Fits(data, u.m_FirstConstraintOffset, n)) return false;
      if (op == 3 && m_HasReference && !Fits(m_G.resources[4], m_D.m_FirstReferenceNormalOffset, 4ull * n))
        return false;
    } else if (op == 8 || op == 9 || op == 12) {
      if (!Fits(data, m_D.m_FirstNormalOffset, 4ull * n)) return false;
      if (op == 8 && !Fits(data, m_D.m_FirstNeighborsFansOffset, 16ull * n)) return false;
      if (op == 12) {
        const pd3d11::BufferView& meshes = m_G.resources[6];
        // The mesh table is checked before its entries are read, since each entry supplies further
        // offsets to check.
        if (!Fits(meshes, 48ull * m_D.m_FirstMappedMeshDataOffset, 48ull * m_D.m_MappedMeshesCount)) return false;
        for (u32 m = 0; m < m_D.m_MappedMeshesCount; ++m) {
          MappedMeshesGpuProperties mesh;
          std::memcpy(&mesh, meshes.data + 48ull * (m_D.m_FirstMappedMeshDataOffset + m), sizeof(mesh));
          if (!Fits(data, mesh.m_FirstMappedMeshVertexOffset, 12ull * mesh.m_VerticesCount) ||
              !Fits(m_G.unordered[1], mesh.m_MappedVerticesOffset, 8ull * mesh.m_VerticesCount) ||
              !Fits(m_G.unordered[2], mesh.m_MappedNormalsOffset, 4ull * mesh.m_VerticesCount))
            return false;
        }
      }
    } else if (op == 13) {
      const StretchingConstraintsGpuProperties& s = m_D.m_StretchingConstraints;
      if (!Fits(data, s.m_FirstConstraintOffset, 4ull * s.m_ConstraintsCount)) return false;
    } else if (op == 18) {
      // Rounded up, unlike the binary words: 65 triangles with T = 64 need 128 records present,
      // padding included.
      const u64 batches = (u64(m_D.m_TrianglesWithAdditionalVerticesCount) + T - 1) / T;
      if (!Fits(data, m_D.m_FirstTriangleWithAdditionalVerticesOffset, 8ull * batches * T)) return false;
    }
  }
  return Fits(m_G.resources[5], m_D.m_ClothEngineLoopParamsOffset, params);
}

bool Group::Load() {
  const pd3d11::BufferView& defs = m_G.resources[0];
  if (T == 0 || !defs.Fits(256ull * m_G.group, 256)) return false;
  std::memcpy(&m_D, defs.data + 256ull * m_G.group, sizeof(m_D));
  // Validate uses n and m_HasReference, so both are set before it runs.
  n = m_D.m_VerticesCount;
  m_HasReference = m_D.m_FirstReferenceVertexOffset != kNoReference;
  if (!Validate()) return false;
  for (u32 i = 0; i < n; ++i) m_X[i] = LoadPacked(Data(), m_D.m_FirstVertexOffset + 8 * i);
  if (m_D.m_CollidersCount)
    std::memcpy(m_C, m_G.resources[2].data + 32ull * m_D.m_FirstColliderIndex, 32ull * m_D.m_CollidersCount);
  // Per-step values: the longest move, the share of motion kept after damping, the squared step
  // for gravity, and the air factor. A step of 0.02 at a maximum speed of 5 allows a move of 0.1.
  m_MaxStep = m_D.m_DeltaTime * m_D.m_MaxSpeed;
  m_Keep = 1.0f - m_D.m_Damping;
  m_Dt2 = m_D.m_DeltaTime * m_D.m_DeltaTime;
  m_K = 0.5f * m_D.m_EnvironmentDensity * m_D.m_DeltaTime / m_D.m_MassPerSurfaceUnit;
  m_ParamsAt = m_D.m_ClothEngineLoopParamsOffset;
  return true;
}

void Group::Run() {
  for (u32 k = 0; k < m_D.m_ClothEngineLoopSize; ++k) {
    const u32 op = LoopByte(k);
    switch (op) {
      case 0: case 1: case 2: Binary(op); break;
      case 3: BackStop(); break;
      case 4: MaxDistance(); break;
      case 6: Integrate(); break;
      case 7: case 14: Collide(); break;
      case 8: Normals(); break;
      case 9: Aerodynamics(); break;
      case 12: MappedMeshes(); break;
      case 13: Stretching(); break;
      case 18: AdditionalVertices(); break;
      // Other op bytes are passed over without an error.
      default:
        if (op >= 100 && op <= 106) Command(op);
        break;
    }
  }
  // Until this point moved particles and changed driven bits exist only in m_X.
  for (u32 i = 0; i < n; ++i) StorePacked(Data(), m_D.m_FirstVertexOffset + 8 * i, m_X[i]);
}

void Group::Binary(u32 k) {
  const BinaryConstraintsGpuProperties& g = m_D.m_BinaryConstraints[k];
  const u32 batches = g.m_ConstraintsCount / T;
  for (u32 b = 0; b < batches; ++b)
    for (u32 t = 0; t < T; ++t) {  // one batch: the threads in lock-step, no particle twice
      const u32 word = Data().Load(g.m_FirstConstraintOffset + 4 * (b * T + t));
      const u32 ia = word & 0xFFFu, ib = (word >> 12) & 0xFFFu;
      if (ia == ib || ia >= n || ib >= n) continue;
      const f32 rest = Decoded(word >> 24, g.m_RestingDistanceScale, g.m_RestingDistanceOffset);
      const V3 xa = X(ia), xb = X(ib);
      const V3 d = xb - xa;
      const f32 d2 = Dot(d, d);
      // f is the share of d to correct. Rest 1, length 2 and stiffness 1 give 0.5, so delta has
      // length 1 and two free ends move 0.5 each. Coincident particles take the 0 branch and stay
      // put, as d is zero.
      f32 f = g.m_Stiffness * (1.0f - rest * (d2 > 0.0f ? 1.0f / std::sqrt(d2) : 0.0f));
      // A pair shorter than its rest length gives a negative f, so a minimum of 0 would leave it
      // compressed.
      f = f < g.m_MinCorrectionFactor ? g.m_MinCorrectionFactor : (f > g.m_MaxCorrectionFactor ? g.m_MaxCorrectionFactor : f);
      const V3 delta = d * f;
      const bool da = Driven(ia), db = Driven(ib);
      // A driven end does not move, so a free partner takes the whole correction.
      if (!da) SetX(ia, xa + delta * (db ? 1.0f : 0.5f));
      if (!db) SetX(ib, xb - delta * (da ? 1.0f : 0.5f));
    }
}

void Group::Stretching() {
  const StretchingConstraintsGpuProperties& s = m_D.m_StretchingConstraints;
  const u32 a = s.m_AttachedPointsCount;
  if (a == 0) return;
  // Each thread has a run of a consecutive words, so a batch is a * T words long.
  const u32 batches = s.m_ConstraintsCount / (a * T);
  for (u32 b = 0; b < batches; ++b)
    for (u32 t = 0; t < T; ++t)
      for (u32 j = 0; j < a; ++j) {
        const u32 word = Data().Load(s.m_FirstConstraintOffset + 4 * ((b * T + t) * a + j));
        const u32 q = word & 0xFFFu, c = (word >> 12) & 0xFFFu;
        if (q == c || q >= n || c >= n) continue;
        const f32 dist = Decoded(word >> 24, s.m_DistanceScale, s.m_DistanceOffset);
        const V3 d = X(q) - X(c);
        const f32 len = std::sqrt(Dot(d, d) + 0.000000001f);
        // Only c moves, toward q: length 3 with limit 2 shifts it by 1. X(c) is read afresh for
        // each word, so a later word starts from the result of an earlier one.
        if (len >= dist) SetX(c, X(c) + d * ((len - dist) / len));
      }
}

void Group::BackStop() {
  if (!m_HasReference) return;
  const UnaryConstraintsGpuProperties& u = m_D.m_BackStopConstraints;
  for (u32 i = 0; i < n; ++i) {
    if (Driven(i)) continue;
    const f32 dist = Decoded(ByteAt(u.m_FirstConstraintOffset + i), u.m_DistanceScale, u.m_DistanceOffset);
    // A byte that decodes to the magic value or above marks a particle without this constraint.
    if (!(dist < u.m_DistanceMagicValue)) continue;
    const V3 nr = NormalAt(m_G.resources[4], m_D.m_FirstReferenceNormalOffset + 4 * i);
    // h is the signed height over the plane through the reference position. With dist = -0.1 and h
    // = -0.3 the particle is lifted by 0.2 along the normal.
    const f32 h = Dot(nr, X(i) - R(i));
    if (h < dist) SetX(i, X(i) + nr * (dist - h));
  }
}

void Group::MaxDistance() {
  if (!m_HasReference) return;
  const UnaryConstraintsGpuProperties& u = m_D.m_MaxDistanceConstraints;
  for (u32 i = 0; i < n; ++i) {
    const f32 dist = Decoded(ByteAt(u.m_FirstConstraintOffset + i), u.m_DistanceScale, u.m_DistanceOffset);
    if (!(dist < u.m_DistanceMagicValue)) continue;
    // A driven particle with an active byte goes all the way to its reference, whatever the
    // distance.
    if (Driven(i)) {
      SetX(i, R(i));
      continue;
    }
    const V3 toward = R(i) - X(i);
    const f32 len = std::sqrt(Dot(toward, toward));
    if (len > dist) SetX(i, X(i) + toward * ((len - dist) / len));
  }
}

void Group::Integrate() {
  const V3 g{m_D.m_Gravity[0] * m_Dt2, m_D.m_Gravity[1] * m_Dt2, m_D.m_Gravity[2] * m_Dt2};
  for (u32 i = 0; i < n; ++i) {
    const V3 x = X(i);
    if (Driven(i)) {
      if (!m_HasReference) continue;
      // The old position goes into P before the jump, so the difference between X and P shows how
      // the driven particle moved.
      SetP(i, x);
      SetX(i, R(i));
      continue;
    }
    // The velocity has no array of its own but is the difference x - P(i). A stage that moves X
    // alone therefore changes the velocity as well.
    V3 s = (x - P(i) + g) * m_Keep;
    const f32 len = std::sqrt(Dot(s, s));
    // Shortens a step that is too long: 0.1 allowed and 0.4 wanted give a factor of 0.25. The
    // floor keeps a particle at rest from dividing by zero.
    const f32 limit = m_MaxStep / (len > 0.0000001f ? len : 0.0000001f);
    s = s * (limit < 1.0f ? limit : 1.0f);
    SetP(i, x);
    SetX(i, x + s);
  }
}

void Group::Collide() {
  for (u32 i = 0; i < n; ++i) {
    if (Driven(i)) continue;
    V3 x = X(i);
    bool moved = false;
    // The colliders act in turn on the unrounded x, each on the result of the one before, so their
    // order matters where they overlap.
    for (u32 c = 0; c < m_D.m_CollidersCount; ++c) moved |= ProjectOnCollider(m_C[c], x);
    if (moved) SetX(i, x);
  }
}

void Group::Normals() {
  for (u32 i = 0; i < n; ++i) {
    const pd3d11::BufferView& data = Data();
    const u32 at = m_D.m_FirstNeighborsFansOffset + 16 * i;
    u32 w[4];
    for (u32 k = 0; k < 4; ++k) w[k] = data.Load(at + 4 * k);
    // Collects a field bit by bit because it may straddle two words: the third index takes bits 24
    // to 35.
    auto bits = [&](u32 pos, u32 width) {
      u32 v = 0;
      for (u32 b = 0; b < width; ++b) v |= ((w[(pos + b) / 32] >> ((pos + b) % 32)) & 1u) << b;
      return v;
    };
    // The mask sits between the fifth and sixth index, its high half at bit 60 and its low half at
    // 64, hence the jump from 48 to 68.
    static constexpr u32 kAt[10] = {0, 12, 24, 36, 48, 68, 80, 92, 104, 116};
    const u32 mask = bits(64, 4) | (bits(60, 4) << 4);
    const V3 x = X(i);
    V3 e[10];
    for (u32 j = 0; j < 10; ++j) e[j] = X(bits(kAt[j], 12)) - x;
    // The first triangle needs no mask bit. Each one adds a unit normal, so a large triangle
    // weighs no more than a small one.
    V3 sum = Unit(Cross(e[0], e[1]));
    for (u32 j = 1; j <= 8; ++j)
      if (mask & (1u << (j - 1))) sum = sum + Unit(Cross(e[j], e[j + 1]));
    const V3 normal = Unit(sum);
    const f32 c[3] = {normal.x, normal.y, normal.z};
    data.Store(m_D.m_FirstNormalOffset + 4 * i, EncodeGpuNormal(c));
  }
}

void Group::Aerodynamics() {
  const V3 wind = V3{m_D.m_WindVelocity[0], m_D.m_WindVelocity[1], m_D.m_WindVelocity[2]} * m_D.m_DeltaTime;
  for (u32 i = 0; i < n; ++i) {
    if (Driven(i)) continue;
    const V3 nn = Normal(i), x = X(i);
    // Wind and particle motion are both displacements over one step and can be subtracted
    // directly. Only the part along the normal acts.
    SetX(i, x + nn * (Dot(nn, wind - (x - P(i))) * m_K));
  }
}

void Group::AdditionalVertices() {
  const u32 count = m_D.m_TrianglesWithAdditionalVerticesCount;
  const u32 batches = (count + T - 1) / T;
  for (u32 b = 0; b < batches; ++b)
    for (u32 t = 0; t < T; ++t) {
      const u64 record = LoadPacked(Data(), m_D.m_FirstTriangleWithAdditionalVerticesOffset + 8 * (b * T + t));
      // A record whose top four bits are zero is skipped.
      if ((record >> 60) == 0) continue;
      const u32 corner[3] = {static_cast<u32>(record & 0xFFF), static_cast<u32>((record >> 12) & 0xFFF),
                             static_cast<u32>((record >> 32) & 0xFFF)};
      // Two weights in fifteenths; the third is what remains of 1, so 5 and 5 mean the middle of
      // the triangle.
      auto pair = [&](u32 at) {
        return V3{static_cast<f32>((record >> at) & 0xF) / 15.0f, static_cast<f32>((record >> (at + 4)) & 0xF) / 15.0f,
                  0.0f};
      };
      V3 pairs[3] = {pair(24), pair(44), pair(52)};
      u32 used = 1;
      // A pair equal to the first ends the list, so a record with one sample repeats it.
      for (u32 k = 1; k < 3; ++k) {
        if (pairs[k].x == pairs[0].x && pairs[k].y == pairs[0].y) break;
        pairs[used++] = pairs[k];
      }
      for (u32 c = 0; c < m_D.m_CollidersCount; ++c) {
        f32 best = 0.0f;
        V3 delta{0, 0, 0}, weight{0, 0, 0};
        for (u32 k = 0; k < used; ++k) {
          const f32 u = pairs[k].x, v = pairs[k].y, w = 1.0f - u - v;
          const V3 p = X(corner[0]) * u + X(corner[1]) * v + X(corner[2]) * w;
          V3 moved = p;
          if (!ProjectOnCollider(m_C[c], moved)) continue;
          const V3 d = moved - p;
          // Of this collider's pushes only the longest is kept.
          if (Dot(d, d) > best) best = Dot(d, d), delta = d, weight = {u, v, w};
        }
        if (!(best > 0.0f)) continue;
        // Sharing by weight over the sum of squares moves the sample by exactly delta, before
        // rounding, when the corners are free. Weights of 1/3 have the sum 1/3, so each corner
        // moves by delta. As the weights add up to 1, the sum cannot be zero.
        const V3 scaled = delta * (1.0f / Dot(weight, weight));
        const f32 share[3] = {weight.x, weight.y, weight.z};
        for (u32 k = 0; k < 3; ++k)
          if (!Driven(corner[k])) SetX(corner[k], X(corner[k]) + scaled * share[k]);
      }
    }
}

void Group::MappedMeshes() {
  const pd3d11::BufferView& meshes = m_G.resources[6];
  for (u32 m = 0; m < m_D.m_MappedMeshesCount; ++m) {
    MappedMeshesGpuProperties mesh;
    std::memcpy(&mesh, meshes.data + 48ull * (m_D.m_FirstMappedMeshDataOffset + m), sizeof(mesh));
    for (u32 v = 0; v < mesh.m_VerticesCount; ++v) {
      const u32 at = mesh.m_FirstMappedMeshVertexOffset + 12 * v;
      const u32 w0 = Data().Load(at), w1 = Data().Load(at + 4), w2 = Data().Load(at + 8);
      const u32 a = w0 & 0xFFFF, b = w0 >> 16, c = w1 & 0xFFFF;
      // Skipping leaves the output bytes of this vertex as they were.
      if (a >= n || b >= n || c >= n) continue;
      const f32 u = Decoded((w1 >> 16) & 0xFF, mesh.m_BarycentricCoordinatesScale, mesh.m_BarycentricCoordinatesOffset);
      const f32 vv = Decoded(w1 >> 24, mesh.m_BarycentricCoordinatesScale, mesh.m_BarycentricCoordinatesOffset);
      const f32 w = 1.0f - u - vv;
      const V3 normal = Normal(a) * u + Normal(b) * vv + Normal(c) * w;
      const f32 dv = Decoded((w2 >> 16) & 0xFF, mesh.m_VertexDistanceScale, mesh.m_VertexDistanceOffset);
      const V3 position = X(a) * u + X(b) * vv + X(c) * w + normal * dv;
      const f32 wa = Decoded(w2 & 0xFF, mesh.m_NormalBarycentricCoordinatesScale,
                             mesh.m_NormalBarycentricCoordinatesOffset);
      const f32 wb = Decoded((w2 >> 8) & 0xFF, mesh.m_NormalBarycentricCoordinatesScale,
                             mesh.m_NormalBarycentricCoordinatesOffset);
      const f32 dn = Decoded(w2 >> 24, mesh.m_NormalDistanceScale, mesh.m_NormalDistanceOffset);
      // The weights on a, b and c add up to zero, so the result is a direction in the triangle's
      // plane that does not depend on where the cloth is; normal * dn tilts it out of the plane.
      const V3 out = Unit(X(a) * wa + X(b) * wb - X(c) * (wa + wb) + normal * dn);
      const f32 pc[3] = {position.x, position.y, position.z}, nc[3] = {out.x, out.y, out.z};
      StorePacked(m_G.unordered[1], mesh.m_MappedVerticesOffset + 8 * v, EncodeGpuParticle(pc, false));
      m_G.unordered[2].Store(mesh.m_MappedNormalsOffset + 4 * v, EncodeGpuNormal(nc));
    }
  }
}

void Group::Command(u32 op) {
  const pd3d11::BufferView& params = m_G.resources[5];
  f32 f[12] = {};
  const u32 bytes = CommandBytes(op);
  for (u32 k = 0; k < bytes / 4; ++k) f[k] = params.LoadFloat(m_ParamsAt + 4 * k);
  const u32 word = params.Load(m_ParamsAt);
  // Advances before the switch, so that a command with nothing to do, such as 101 without a
  // reference, still uses up its parameters.
  m_ParamsAt += bytes;
  // Row-vector times the matrix of rows r0, r1, r2.
  auto turn = [&](V3 v) {
    return V3{v.x * f[0] + v.y * f[3] + v.z * f[6], v.x * f[1] + v.y * f[4] + v.z * f[7],
              v.x * f[2] + v.y * f[5] + v.z * f[8]};
  };
  switch (op) {
    // With P equal to X, free particles have no velocity at the next op 6.
    case 100:
      for (u32 i = 0; i < n; ++i)
        if (!Driven(i)) SetP(i, X(i));
      break;
    case 101:
      if (!m_HasReference) break;
      for (u32 i = 0; i < n; ++i) {
        SetX(i, R(i));
        SetP(i, R(i));
      }
      break;
    // P moves along with X, so the shift adds no velocity.
    case 102: {
      const V3 t{f[0], f[1], f[2]};
      for (u32 i = 0; i < n; ++i)
        if (!Driven(i)) SetX(i, X(i) + t), SetP(i, P(i) + t);
      break;
    }
    // Driven particles turn about the origin while free ones are only shifted by the last three
    // floats.
    case 103: {
      const V3 t{f[9], f[10], f[11]};
      for (u32 i = 0; i < n; ++i) {
        if (Driven(i))
          SetX(i, turn(X(i))), SetP(i, turn(P(i)));
        else
          SetX(i, X(i) + t), SetP(i, P(i) + t);
      }
      break;
    }
    // Turning P as well makes the velocity turn with the cloth.
    case 104:
      for (u32 i = 0; i < n; ++i) SetX(i, turn(X(i))), SetP(i, turn(P(i)));
      break;
    // The word 0x80000005 makes particle 5 driven and 0x00000005 frees it; its position bits stay
    // as they are.
    case 105: {
      const u32 i = word & 0xFFFFu;
      if (i < n) m_X[i] = (m_X[i] & ~(1ull << 63)) | (u64(word >> 31) << 63);
      break;
    }
    // The first word is an integer index, so f[0] is not used. P stays, so the offset also counts
    // as velocity in the next op 6.
    case 106: {
      const u32 i = word;
      if (i < n && !Driven(i)) SetX(i, X(i) + V3{f[1], f[2], f[3]});
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Three 21-bit fields and the driven bit at 63, with y split across the words. y = 0 gives
// 1,020,000 = 498 * 2,048 + 96, so 96 goes to the top of lo and 498 to the bottom of hi.
u64 EncodeGpuParticle(const f32 v[3], bool driven) {
  const u32 qx = Quantize(v[0]), qy = Quantize(v[1]), qz = Quantize(v[2]);
  const u32 lo = qx | ((qy & 0x7FFu) << 21);
  const u32 hi = (qy >> 11) | (qz << 10) | (driven ? 0x80000000u : 0u);
  return lo | (u64(hi) << 32);
}

u64 ReencodeGpuParticle(u64 packed, const f32 v[3]) { return EncodeGpuParticle(v, GpuParticleDriven(packed)); }

// Undoes the packing up to rounding; the mask on z also drops the driven bit.
void DecodeGpuParticle(u64 packed, f32 v[3]) {
  const u32 lo = static_cast<u32>(packed), hi = static_cast<u32>(packed >> 32);
  const u32 q[3] = {lo & kMaxQ, (lo >> 21) | ((hi & 0x3FFu) << 11), (hi >> 10) & kMaxQ};
  for (u32 k = 0; k < 3; ++k) v[k] = static_cast<f32>(q[k]) * 0.00005f - 51.0f;
}

// Components -1, 0 and 1 become 0, 511 and 1022, ten bits each from the lowest up.
u32 EncodeGpuNormal(const f32 n[3]) {
  u32 out = 0;
  for (u32 k = 0; k < 3; ++k) {
    f32 q = std::nearbyint((n[k] + 1.0f) * 511.0f);
    q = q < 0.0f ? 0.0f : (q > 1023.0f ? 1023.0f : q);
    out |= static_cast<u32>(q) << (10 * k);
  }
  return out;
}

void DecodeGpuNormal(u32 packed, f32 n[3]) {
  for (u32 k = 0; k < 3; ++k) n[k] = static_cast<f32>((packed >> (10 * k)) & 0x3FFu) * 0.00195695f - 1.0f;
}

// The counterpart of DecodeOrientation, with components in x, y, z, w order; values outside the
// range are clamped.
void EncodeGpuOrientation(const f32 q[4], u32 out[2]) {
  u32 u[4];
  for (u32 k = 0; k < 4; ++k) {
    f32 v = std::nearbyint((q[k] + 1.0f) * 32767.0f);
    v = v < 0.0f ? 0.0f : (v > 65535.0f ? 65535.0f : v);
    u[k] = static_cast<u32>(v);
  }
  out[0] = u[0] | (u[1] << 16);
  out[1] = u[2] | (u[3] << 16);
}

// Rounds down to a supported size, so 200 threads get the program for 128, and below 64 the one
// for 64 is used. Constraint batches must be cut for the size obtained. The blobs are built once,
// on the first call, and the reference stays valid.
const std::vector<u8>& ClothGpuProgramBlob(u32 threads) {
  static const std::vector<u8> blobs[4] = {pd3d11::WriteComputeBlob(kKernelName, 64),
                                           pd3d11::WriteComputeBlob(kKernelName, 128),
                                           pd3d11::WriteComputeBlob(kKernelName, 256),
                                           pd3d11::WriteComputeBlob(kKernelName, 512)};
  const u32 i = threads >= 512 ? 3 : threads >= 256 ? 2 : threads >= 128 ? 1 : 0;
  return blobs[i];
}

// The blobs carry the same name, which ties them to this function.
void RegisterClothGpuProgram() { pd3d11::RegisterKernel(kKernelName, &RunClothGpuGroup); }

// A refused group leaves the buffers untouched and returns no error, so the refused count is where
// it shows. The counters guard no other data, so relaxed order is enough.
void RunClothGpuGroup(const pd3d11::KernelGroup& group) {
  // The working memory is large (16 KB of particles): one per running group, off the stack.
  auto* state = new Group(group);
  if (state->Load()) {
    state->Run();
    s_GroupsRun.fetch_add(1, std::memory_order_relaxed);
  } else {
    s_GroupsRefused.fetch_add(1, std::memory_order_relaxed);
  }
  delete state;
}

// The two loads are separate, so while groups are running the pair may not belong to one moment.
ClothGpuProgramCounts GetClothGpuProgramCounts() {
  return {s_GroupsRun.load(std::memory_order_relaxed), s_GroupsRefused.load(std::memory_order_relaxed)};
}

void ResetClothGpuProgramCounts() {
  s_GroupsRun.store(0, std::memory_order_relaxed);
  s_GroupsRefused.store(0, std::memory_order_relaxed);
}

}  // namespace Motion
