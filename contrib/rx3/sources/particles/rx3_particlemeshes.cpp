// Render mode 2: every live particle as one instance of one of the generator's mesh visuals,
// written into the instance records of its mesh slot's list once a frame.
#include <algorithm>
#include <cstring>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"

// The mode picks the column that holds the unit direction: 1 for mode 11, 0 for mode 12, 2 for
// mode 13. The other two columns are built perpendicular to it. Modes outside that range ignore
// the direction and get the identity.
mth::Matrix44 RX3_ParticleDirectionFrame(u32 mode, const mth::Vector3& direction) {
  mth::Matrix44 frame;
  frame.SetIdentity();
  if (mode < 11 || mode > 13) return frame;
  // Direction (1, 0, 0) gives s = (0, 0, 1) and u = (0, -1, 0), so mode 11 returns the columns (0,
  // 0, 1), (1, 0, 0), (0, -1, 0).
  const mth::Vector3 n = mth::Normalize(direction);
  const mth::Vector3 s = mth::Normalize(mth::Cross(n, {0.0f, 1.0f, 0.0f}));
  const mth::Vector3 u = mth::Normalize(mth::Cross(n, s));
  mth::Vector3 columns[3];
  if (mode == 11)
    columns[0] = s, columns[1] = n, columns[2] = u;
  else if (mode == 12)
    columns[0] = n, columns[1] = u, columns[2] = s;
  else
    columns[0] = s, columns[1] = u, columns[2] = n;
  for (int c = 0; c < 3; ++c) {
    frame.m[0][c] = columns[c].x;
    frame.m[1][c] = columns[c].y;
    frame.m[2][c] = columns[c].z;
  }
  return frame;
}

namespace {

// The 3 x 3 product a x b (row vectors: a's rows carried through b).
mth::Matrix44 MeshInstanceMul3(const mth::Matrix44& a, const mth::Matrix44& b) {
  mth::Matrix44 out;
  // Only the upper 3 x 3 is written below; the fourth row and column stay those of the identity.
  out.SetIdentity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
  return out;
}

mth::Matrix44 MeshInstanceDiagonal(f32 x, f32 y, f32 z) {
  mth::Matrix44 out;
  out.SetIdentity();
  out.m[0][0] = x, out.m[1][1] = y, out.m[2][2] = z;
  return out;
}

}  // namespace

void RX3_ParticleSystem::BuildMeshInstances(u32 /*stamp*/) {
  if (!generator || !meshSlotCount || !meshSlotLists) return;
  const RX3_ParticleGenerator& g = *generator;
  if (highWater == 0 || !particles) {
    for (u32 i = 0; i < meshSlotCount; ++i) {
      RX3_MeshList* list = meshSlotLists[i];
      if (!list) continue;
      // The old count is tested before it is cleared: a list that held instances is marked for
      // upload once more, now with none, and a list that was already empty is left unmarked.
      if (list->GetActiveCount()) list->SetState(list->GetState() | RX3_MeshList::kStateUpload);
      list->SetActiveCount(0);
    }
    return;
  }
  // Every slot's list gives its records for the frame, or nothing is written.
  for (u32 i = 0; i < meshSlotCount; ++i)
    if (!meshSlotLists[i] || !meshSlotLists[i]->GetRecords()) return;
  // The mesh slot is bits 8 to 15 of link (0x0312 gives slot 3), so 256 counters cover each value
  // it can take.
  u32 written[256] = {};
  const u32 mode = g.orientationMode;
  const bool oriented = mode >= 11 && mode <= 13;
  const u32 rotationFlags = g.parFlags & 0xE00;
  const u32 used = std::min(highWater, capacity);
  for (u32 slot = 0; slot < used; ++slot) {
    const RX3_Particle& p = *ParticleAt(slot);
    if (p.phase == -1) continue;
    // The visual count can change by command: a particle of a slot that is gone is skipped.
    const u32 meshSlot = (p.link >> 8) & 0xFF;
    if (meshSlot >= meshSlotCount) continue;
    RX3_MeshList* list = meshSlotLists[meshSlot];
    // A full list drops its further particles for this frame, which keeps the record index below
    // the capacity.
    if (written[meshSlot] >= list->GetCapacity()) continue;
    const f32 sx = p.current.size[0] * sizeScale;
    const f32 sy = p.current.size[1] * sizeScale;
    const f32 sz = p.current.size[2] * sizeScale;
    mth::Matrix44 m;
    if (rotationFlags) {
      // Zero angles would only rotate by the identity, so that case goes straight to the size
      // diagonal.
      if (p.angle0 != 0.0f || p.angle1 != 0.0f || p.angle2 != 0.0f) {
        m.SetIdentity();
        m.FromEulerAngles((rotationFlags & 0x200) ? p.angle0 : 0.0f, (rotationFlags & 0x400) ? p.angle1 : 0.0f,
                          (rotationFlags & 0x800) ? p.angle2 : 0.0f);
        // Scaling row r by scale[r] equals multiplying the size diagonal on the left of the
        // rotation, so the sizes act along the mesh's own axes.
        const f32 scale[3] = {sx, sy, sz};
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m.m[r][c] *= scale[r];
      } else {
        m = MeshInstanceDiagonal(sx, sy, sz);
      }
      if (oriented) m = MeshInstanceMul3(m, RX3_ParticleDirectionFrame(mode, p.direction));
    } else {
      m = oriented ? RX3_ParticleDirectionFrame(mode, p.direction) : MeshInstanceDiagonal(sx, sy, sz);
    }
    RX3_MeshList::InstanceRecord& record = list->GetRecords()[written[meshSlot]++];
    const f32 position[3] = {p.position.x, p.position.y, p.position.z};
    // Each record row holds three matrix entries and then that axis of the position at index 3.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) record.rows[r][c] = m.m[r][c];
      record.rows[r][3] = position[r];
    }
    record.colour = p.current.colour;
  }
  for (u32 i = 0; i < meshSlotCount; ++i) {
    RX3_MeshList* list = meshSlotLists[i];
    // In local space the particle positions are relative to the system, so the slot's object
    // carries the system transform. Otherwise its matrix is not touched here.
    if ((flags & kFlagLocalSpace) && meshSlotObjects && meshSlotObjects[i])
      meshSlotObjects[i]->SetMatrixFromTransform(systemTransform);
    list->SetActiveCount(std::min(written[i], list->GetCapacity()));
    // Marked even when nothing was written, so a list whose particles have all gone is uploaded
    // with a count of zero.
    list->SetState(list->GetState() | RX3_MeshList::kStateUpload);
    RX3_Visual* visual = g.GetVisual(i);
    list->SetInstancedVisual(visual ? visual->GetGeometric(0) : nullptr);
  }
}
