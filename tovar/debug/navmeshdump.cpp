// The mesh's OBJ dump: its vertex slots, then its live triangles as faces, one material
// per area type, so that a mesh can be looked at in any model viewer.
#include "tovar/debug/textwriter.h"
#include "tovar/navmesh.h"

namespace Tovar {

void NavMesh::WriteObj(TextWriter& writer) {
  // Free slots are written too: the faces name vertices by their pool index.
  for (u32 i = 0; i < GetVertexCount(); ++i) {
    const Vector4& p = (*m_VertexPool)[i].position;
    writer.Printf("v %f %f %f \n", static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
  }
  writer.Printf("\n");
  u32 area = 255;
  writer.Printf("usemtl %u\n", area);
  for (const NavTriangle& t : m_Triangles) {
    if (t.flags & NavTriangle::kFree) continue;
    if (t.area != area) {
      area = t.area;
      writer.Printf("usemtl %u\n", area);
    }
    writer.Printf("f %d %d %d\n", t.vertices[0] + 1, t.vertices[1] + 1, t.vertices[2] + 1);
  }
}

}  // namespace Tovar
