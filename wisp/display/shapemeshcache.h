// The meshes of one shape character, built once and drawn many times through the host:
// scale meshes (each fill tessellated at a power-of-two multiple of the first draw's
// scale, drawn with the object's full matrix scaled back) and, per line style, matrix
// meshes (the stroke outline under the draw matrix's linear part, drawn translated; at
// most 16 per line style, the least recently drawn one goes). Vertex sets are made,
// uploaded, drawn and destroyed through the porting layer.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include <memory>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/trapezoidemitter.h"

namespace Wisp {

struct Character;
struct ContourBlock;
struct RenderContext;

// What a mesh draw needs of the caller: the host draw state for one fill style (false: the
// fill is not drawn, e.g. it needs a texture the host does not have).
class MeshFillSetup {
 public:
  virtual ~MeshFillSetup() = default;
  virtual bool SetFill(const StyleRecord& style) = 0;
};

struct MeshDrawCounts {
  u32 meshesDrawn = 0;   // fill meshes drawn (scale and matrix)
  u32 draws = 0;         // host draws issued
  u32 vertices = 0;      // vertices those draws sent
  u32 built = 0;         // scale and matrix meshes built
  u32 failed = 0;        // builds or draws that failed
  u32 skippedFills = 0;  // fills whose state could not be set
};

class ShapeMeshCache {
 public:
  static constexpr u32 kMaxMatrixMeshes = 16;

  explicit ShapeMeshCache(const Character& shape);
  ~ShapeMeshCache();
  ShapeMeshCache(const ShapeMeshCache&) = delete;
  ShapeMeshCache& operator=(const ShapeMeshCache&) = delete;

  // Draws every fill with the matrix (twips to device units): true on success; a matrix
  // with a·d = b·c draws nothing and succeeds. A failed build drops the scale mesh (and
  // the matrix mesh) it was making and draws nothing.
  bool Draw(const RenderContext& context, const Matrix& matrix, MeshFillSetup& setup, MeshDrawCounts& counts);
  // Frees every vertex set and the edge set; the next draw builds them again.
  void Release();

  // Still the character it was made for (same definition data and id).
  bool Matches(const Character& shape) const;
  s32 BaseScale() const { return m_BaseScale; }
  // The levels of the scale meshes, in increasing order.
  std::vector<s32> Levels() const;
  // Matrix meshes kept for the line style (0 for a fill or an unknown id).
  u32 MatrixMeshCount(u32 style) const;
  // Calls visit(list, translateOnly, style) for the vertex sets of every fill of every scale
  // mesh and of every matrix mesh (those drawn translated only), with the fill's style.
  template <typename Visit>
  void ForEachList(Visit visit) const {
    for (const auto& mesh : m_Meshes)
      for (const FillMesh& fill : mesh->fills) {
        const StyleRecord& style = m_Styles[fill.style - 1];
        if (!fill.line) visit(fill.list, false, style);
        for (const auto& m : fill.matrices) visit(m->list, true, style);
      }
  }
  u32 lastUse = 0;  // the owner's frame stamp of the last draw

 private:
  struct MatrixMesh {
    Matrix key;
    MeshBufferList list;
    u32 stamp = 0;
  };
  // A line-style fill's meshes, one per matrix it was drawn under (strokes are tessellated
  // per matrix), the oldest dropped past kMaxMatrixMeshes.
  using MatrixMeshCache = std::vector<std::unique_ptr<MatrixMesh>>;
  struct FillMesh {
    u32 style = 0;  // contour style id (1-based)
    bool line = false;
    MeshBufferList list;
    MatrixMeshCache matrices;
  };
  struct ScaleMesh {
    s32 level = 0;
    s32 scale = 0;
    std::vector<FillMesh> fills;
  };

  bool BuildEdgeSet();
  PathSet Paths(u32 style, std::vector<const s32*>& storage) const;
  ScaleMesh* FindOrBuild(const RenderContext& context, s32 level, MeshDrawCounts& counts);
  MatrixMesh* FindOrBuildMatrix(const RenderContext& context, FillMesh& fill, const Matrix& key,
                                MeshDrawCounts& counts);
  static void ReleaseMesh(ScaleMesh& mesh);
  bool DrawList(const MeshBufferList& list, MeshDrawCounts& counts) const;

  const Character* m_Shape;
  const u8* m_Data;
  u16 m_Id;
  std::unique_ptr<ContourBlock> m_Block;
  std::vector<StyleRecord> m_Styles;  // by contour style id - 1
  std::vector<s32> m_Widths;          // line widths in twips, by contour style id - 1
  std::vector<std::unique_ptr<ScaleMesh>> m_Meshes;  // sorted by level
  s32 m_BaseScale = 0;
  Matrix m_LastLinear;  // the linear part of the last draw and its level
  s32 m_LastLevel = 0;
  u32 m_Stamp = 0;
  bool m_EdgeSetFailed = false;
};

}  // namespace Wisp
