/*
 * Reads a light's probe record from a stream and owns what it holds: a matrix, a texture reference
 * and the probe data. Read takes the plain fields and weighted points first, then, for a
 * probe-volume light, a block of probes, tetrahedra and search grid whose layout depends on the
 * version. The block fills vectors, and RefreshView then copies their addresses and sizes into the
 * view that the record's set pointer names. That view holds raw pointers, so it must be refreshed
 * after the vectors change, as Read and CopyFrom both do.
 */
#include "contrib/rx3/sources/lighting/rx3_lightprobe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"

namespace {

bool LightProbeF32(RX3_FileReader& in, f32* value) { return in.F32(value); }

// The 12 bytes are checked before the read, so a short payload fails here without moving the
// reader.
bool LightProbeVector3(RX3_FileReader& in, StreamReader& reader, mth::Vector3* value, const char* label) {
  return in.Remaining() >= 12 && ReadVector3(reader, value, label) == 12;
}

// The test is written as a negated <= so that NaN, which fails every comparison, counts as far out
// too.
bool LightProbeFarOut(const f32 position[3]) {
  for (u32 i = 0; i < 3; ++i)
    if (!(std::fabs(position[i]) <= RX3_LightProbeData::kMaxProbeCoordinate)) return true;
  return false;
}

// Columns, rows and the bounds of a grid.
bool LightProbeGridHead(RX3_FileReader& in, u16* columns, u16* rows, RX3_LightProbeGrid& grid) {
  if (!in.U16(columns) || !in.U16(rows)) return false;
  // Both counts stop at 64 because a cell is stored at r * 64 + c in a fixed array; a larger count
  // would write past it or into the next row. Zero is allowed and gives a grid with no cells.
  if (*columns > RX3_LightProbeGrid::kSize || *rows > RX3_LightProbeGrid::kSize) return false;
  return in.F32(&grid.x0) && in.F32(&grid.y0) && in.F32(&grid.x1) && in.F32(&grid.y1);
}

// Old grid format: tetrahedra with their determinants, then per cell the tetrahedra it
// lists by corners and determinant, found again in the tetrahedron list.
bool LightProbeReadOldGrid(RX3_FileReader& in, StreamReader& reader, RX3_LightProbeData& data) {
  using Key = std::tuple<u16, u16, u16, u16, f32>;
  // Maps corners and determinant to the tetrahedron's index. Where two tetrahedra have equal keys,
  // emplace keeps the first, so cells resolve to the lower index.
  std::map<Key, u32> known;
  const u32 count = static_cast<u32>(data.tetrahedra.size());
  for (u32 t = 0; t < count; ++t) {
    f32 det = 0.0f;
    u16 corners[4];
    // Here the determinant comes before the corners; the cell entries further down store the
    // corners first.
    if (!in.F32(&det) || in.Remaining() < 8 || ReadU16Array(reader, corners, 4, "corners") != 8) return false;
    data.determinants[t] = det;
    RX3_ProbeTetrahedron& tet = data.tetrahedra[t];
    std::memcpy(tet.corners, corners, sizeof(corners));
    tet.volume = det;
    known.emplace(Key(corners[0], corners[1], corners[2], corners[3], det), t);
  }
  RX3_LightProbeGrid& grid = *data.grid;
  u16 columns = 0, rows = 0;
  if (!LightProbeGridHead(in, &columns, &rows, grid)) return false;
  for (u32 r = 0; r < rows; ++r) {
    for (u32 c = 0; c < columns; ++c) {
      u32 k = 0;
      // Each entry is 12 bytes, four u16 corners and one f32, so a count the payload can't hold is
      // refused before the loop starts.
      if (!in.U32(&k) || k > in.Remaining() / 12) return false;
      RX3_ProbeGridCell& cell = grid.cells[r * RX3_LightProbeGrid::kSize + c];
      const u32 first = static_cast<u32>(grid.list.size());
      u32 found = 0;
      for (u32 i = 0; i < k; ++i) {
        u16 corners[4];
        f32 det = 0.0f;
        if (ReadU16Array(reader, corners, 4, "corners") != 8 || !in.F32(&det)) return false;
        const auto it = known.find(Key(corners[0], corners[1], corners[2], corners[3], det));
        // An entry that matches no tetrahedron is dropped after its bytes are read, which keeps
        // the reader in step. The run also stops growing at 65535, the largest value the cell's
        // 16-bit count can hold.
        if (it == known.end() || found == 0xFFFF) continue;
        grid.list.push_back(static_cast<u16>(it->second));
        ++found;
      }
      // The run starts where the list ended before this cell. With 5 indices listed and 3 found
      // here, first is 5 and count is 3.
      cell.first = found ? first : 0;
      cell.count = static_cast<u16>(found);
    }
  }
  return true;
}

// Current grid format: determinants, corners, the index list and the cell counts.
bool LightProbeReadGrid(RX3_FileReader& in, StreamReader& reader, RX3_LightProbeData& data) {
  const u32 count = static_cast<u32>(data.tetrahedra.size());
  // A tetrahedron takes 4 bytes of determinant and 8 of corners. Checking this first also bounds
  // the two buffers allocated below.
  if (count > in.Remaining() / 12) return false;
  std::vector<u32> words(count);
  // The determinants are read as 32-bit words and copied bit for bit into the floats below.
  if (count && ReadU32Array(reader, words.data(), count, "m_shTetraDets.getBuffer()") != count * 4) return false;
  std::vector<u16> corners(count * 4u);
  if (count && ReadU16Array(reader, corners.data(), count * 4, "corners") != count * 8) return false;
  for (u32 t = 0; t < count; ++t) {
    std::memcpy(&data.determinants[t], &words[t], 4);
    RX3_ProbeTetrahedron& tet = data.tetrahedra[t];
    std::memcpy(tet.corners, &corners[t * 4u], 8);
    tet.volume = data.determinants[t];
  }
  RX3_LightProbeGrid& grid = *data.grid;
  u32 listCount = 0;
  if (!in.U32(&listCount) || listCount > in.Remaining() / 2) return false;
  grid.list.assign(listCount, 0);
  if (listCount && ReadU16Array(reader, grid.list.data(), listCount, "list") != listCount * 2) return false;
  u16 columns = 0, rows = 0;
  if (!LightProbeGridHead(in, &columns, &rows, grid)) return false;
  const u32 cellCount = u32(columns) * rows;
  if (cellCount > in.Remaining() / 2) return false;
  std::vector<u16> counts(cellCount);
  if (cellCount && ReadU16Array(reader, counts.data(), cellCount, "counts") != cellCount * 2) return false;
  u32 total = 0;
  for (u32 r = 0; r < rows; ++r) {
    for (u32 c = 0; c < columns; ++c) {
      const u16 n = counts[r * columns + c];
      // A cell reaching past the index list ends the grid.
      if (u64(total) + n > listCount) return false;
      RX3_ProbeGridCell& cell = grid.cells[r * RX3_LightProbeGrid::kSize + c];
      // The file stores only counts; the starts are their running sum. Counts 3, 0, 2 give starts
      // 0, 0, 3, with an empty cell's start set to 0.
      cell.first = n ? total : 0;
      cell.count = n;
      total += n;
    }
  }
  return true;
}

// Probes, tetrahedra and the grid of a box-probe light.
bool LightProbeReadBlock(RX3_FileReader& in, StreamReader& reader, u32 version, RX3_LightProbeData& data) {
  if (!data.grid) data.grid = std::make_unique<RX3_LightProbeGrid>();
  data.grid->list.clear();
  u32 probeCount = 0;
  // A probe is a position and one word (16 bytes) plus its coefficients: 12 floats before version
  // 6, 16 from then on. That makes 64 or 80 bytes, used to check the count before anything is
  // allocated.
  const u32 probeBytes = 16 + (version < 6 ? 48 : 64);
  if (!in.U32(&probeCount)) return false;
  if (probeCount > RX3_LightProbeData::kMaxProbes || probeCount > in.Remaining() / probeBytes) return false;
  // Entries that skipped probes leave at the end stay zero.
  data.probes.assign(probeCount, RX3_LightProbe{});
  u32 stored = 0;
  for (u32 i = 0; i < probeCount; ++i) {
    RX3_LightProbe probe = {};
    mth::Vector3 position;
    u32 word = 0;
    if (!LightProbeVector3(in, reader, &position, "probe.m_pos") || !in.U32(&word)) return false;
    probe.position[0] = position.x;
    probe.position[1] = position.y;
    probe.position[2] = position.z;
    std::memcpy(&probe.unused, &word, 4);
    // Older probes hold four groups of three floats. Each is widened to four with 1 as the last,
    // so group 2 fills coefficients 8 to 10 and sets 11 to 1.
    if (version < 6) {
      for (u32 g = 0; g < 4; ++g) {
        mth::Vector3 v;
        if (!LightProbeVector3(in, reader, &v, "coefficients")) return false;
        probe.coefficients[g * 4 + 0] = v.x;
        probe.coefficients[g * 4 + 1] = v.y;
        probe.coefficients[g * 4 + 2] = v.z;
        probe.coefficients[g * 4 + 3] = 1.0f;
      }
    } else {
      for (f32& c : probe.coefficients)
        if (!LightProbeF32(in, &c)) return false;
    }
    if (LightProbeFarOut(probe.position)) continue;
    data.probes[stored++] = probe;
  }
  u32 tetCount = 0;
  if (!in.U32(&tetCount) || tetCount > RX3_LightProbeData::kMaxTetrahedra) return false;
  // Both grid formats spend 12 bytes on each tetrahedron, so one check covers them before the
  // arrays are sized.
  if (version >= 7 && tetCount > in.Remaining() / 12) return false;
  data.ResizeTetrahedra(tetCount);
  // Before version 7 nothing more is read after the tetrahedron count: the entries stay zero and
  // the grid gets empty bounds. Versions 7 and 8 use the old grid format, later ones the current
  // one.
  if (version < 7) {
    RX3_LightProbeGrid& grid = *data.grid;
    grid.x0 = grid.y0 = grid.x1 = grid.y1 = 0.0f;
    return true;
  }
  return version <= 8 ? LightProbeReadOldGrid(in, reader, data) : LightProbeReadGrid(in, reader, data);
}

}  // namespace

// The held texture and a texture still sitting in the delivery slot are separate references, so
// each is released.
RX3_LightProbeRecord::~RX3_LightProbeRecord() {
  delete matrix;
  delete data;
  RX3_TextureTable::ReleaseHeld(texture);
  auto* delivered = static_cast<RX3_Texture*>(Keel::FromRef32(textureDelivery));
  RX3_TextureTable::ReleaseHeld(delivered);
}

RX3_LightProbeData& RX3_LightProbeRecord::Data() {
  if (!data) data = new RX3_LightProbeData;
  return *data;
}

// Copies deeply: vectors, grid and matrix are duplicated, while the texture is shared through an
// added reference. The self-check comes first because the texture is released before the other
// record's is read.
void RX3_LightProbeRecord::CopyFrom(const RX3_LightProbeRecord& other) {
  if (&other == this) return;
  RX3_TextureTable::ReleaseHeld(texture);
  flags = other.flags;
  p0 = other.p0;
  p1 = other.p1;
  p2 = other.p2;
  p3 = other.p3;
  p4 = other.p4;
  m_boxHalfSize = other.m_boxHalfSize;
  radius = other.radius;
  texture = other.texture;
  RX3_TextureTable::AddRef(texture);
  q0 = other.q0;
  shape = other.shape;
  changed = 0;
  setIndex = other.setIndex;
  if (other.matrix) SetMatrix(*other.matrix);
  // If the other record's set points at its own view, this record must point at its own view
  // instead; copying the address would leave it dangling once the other record is destroyed. Any
  // other set pointer is shared as it is.
  const bool ownView = other.data && other.set == &other.data->view;
  if (other.data || data) {
    RX3_LightProbeData& to = Data();
    if (other.data) {
      const RX3_LightProbeData& from = *other.data;
      to.probes = from.probes;
      to.determinants = from.determinants;
      to.tetrahedra = from.tetrahedra;
      to.weightedPoints = from.weightedPoints;
      if (!from.grid) {
        to.grid.reset();
      } else {
        if (!to.grid) to.grid = std::make_unique<RX3_LightProbeGrid>();
        *to.grid = *from.grid;
      }
    } else {
      to.probes.clear();
      to.determinants.clear();
      to.tetrahedra.clear();
      to.weightedPoints.clear();
      to.grid.reset();
    }
    // Assigning the vectors may have moved their storage, so the view is rebuilt before set can
    // refer to it.
    to.RefreshView(setIndex, m_boxHalfSize);
  }
  set = ownView ? &data->view : other.set;
}

void RX3_LightProbeRecord::SetMatrix(const mth::Matrix44& world) {
  if (!matrix) matrix = new mth::Matrix44;
  *matrix = world;
}

bool RX3_LightProbeRecord::Read(StreamReader& reader, u32 version, u8 lightType) {
  RX3_FileReader in(reader);
  if (version > 2) {
    if (!in.U32(&flags)) return false;
    // Bit 0 is always cleared on load, whatever the file says.
    flags &= ~1u;
  }
  if (!in.F32(&p0) || !in.F32(&p1) || !in.F32(&p2) || !in.U32(&p3) || !in.F32(&p4)) return false;
  if (version > 7 && !in.F32(&p5)) return false;
  RX3_LightProbeData& own = Data();
  u32 pointCount = 0;
  // A point is 16 bytes, a weight and three coordinates, so 40 remaining bytes allow at most 2
  // points.
  if (!in.U32(&pointCount) || pointCount > in.Remaining() / 16) return false;
  own.weightedPoints.assign(pointCount, RX3_LightProbeWeightedPoint{});
  for (RX3_LightProbeWeightedPoint& point : own.weightedPoints)
    if (!in.F32(&point.weight) || !LightProbeVector3(in, reader, &point.position, "position")) return false;
  if (version == 0) return true;
  if (!in.F32(&radius) || !LightProbeVector3(in, reader, &m_boxHalfSize, "m_boxHalfSize")) return false;
  if (lightType == RX3_Light::kTypeProbeVolume) {
    if (version > 9 && !in.U8(&setIndex)) return false;
    if (version > 3) {
      const bool ok = LightProbeReadBlock(in, reader, version, own);
      // The view is refreshed even when the block failed: its arrays may already have been
      // resized, and the old pointers could refer to freed storage.
      own.RefreshView(setIndex, m_boxHalfSize);
      set = &own.view;
      if (!ok) return false;
    }
  }
  if (!in.F32(&q0) || !in.U32(&shape)) return false;
  if (in.Remaining() < 4) return false;
  ResourceRef ref;
  big::ReadRefAndRequest(reader, nullptr, ref, &textureDelivery, &RX3_TextureLoader,
                         "big::RefSerializer(&_fileHeader, tempRef)");
  return true;
}

// ---- the data ----

void RX3_LightProbeData::ResizeTetrahedra(u32 count) {
  // Reserving half as much again leaves room to grow: 10 tetrahedra reserve 15 determinants.
  // Capacity is not reduced for a smaller count.
  const size_t capacity = std::max<size_t>(count, size_t(count) + count / 2);
  if (determinants.capacity() < capacity) determinants.reserve(capacity);
  determinants.assign(count, 0.0f);
  tetrahedra.assign(count, RX3_ProbeTetrahedron{});
}

// Copies addresses, not elements, so a later change to a vector's size makes the view stale until
// this is called again. Without a grid the bounds are zero and the list and cells null.
void RX3_LightProbeData::RefreshView(u8 setIndex, const mth::Vector3& extent) {
  view.index = setIndex;
  view.extent = extent;
  view.probes = probes.data();
  view.probeCount = static_cast<u32>(probes.size());
  view.tetrahedra = tetrahedra.data();
  view.tetrahedronCount = static_cast<u32>(tetrahedra.size());
  if (grid) {
    view.gridMin[0] = grid->x0;
    view.gridMin[1] = grid->y0;
    view.gridMax[0] = grid->x1;
    view.gridMax[1] = grid->y1;
    view.gridList = grid->list.data();
    view.gridListCount = static_cast<u32>(grid->list.size());
    view.cells = grid->cells;
  } else {
    view.gridMin[0] = view.gridMin[1] = view.gridMax[0] = view.gridMax[1] = 0.0f;
    view.gridList = nullptr;
    view.gridListCount = 0;
    view.cells = nullptr;
  }
}
