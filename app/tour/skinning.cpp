// The renderer tour's skinned visuals: the objects whose geometry carries a skin, drawn in the
// last frame with the palette their skeleton's bones gave them. The figures come from what the
// frame left behind: the palette record in the object's render element, the rows of the
// palette texture it names, the weights in the visual's vertices and the device's call log.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/tour/renderer.h"
#include "app/tour/report.h"
#include "app/tour/world.h"
#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_matrixpalettetexture.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_skinninginstance.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_texture.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/worldmanager.h"
#include "platform/d3d9/d3d9control.h"

namespace tour {

namespace {

constexpr s64 kVertexSampler0 = 257;  // the device's first vertex texture sampler

// The last frame's draws of the skinned visuals' vertex buffers, and those among them made
// while a palette texture was bound to the first vertex sampler.
struct SkinnedDraws {
  u32 draws = 0, paletteDraws = 0;
};
SkinnedDraws g_SkinnedDraws;

// A scene object with a skin on its geometry, its geometry and the skin.
struct Skinned {
  VisSceneObject* object;
  RX3_geometric* geometry;
  RX3_SkinModifier* skin;
};

bool DrawnLastFrame(const RX3_Object* object) {
  return object->GetFrameStamp() == RX3_RenderList::WantedFrameStamp(object->GetFlags());
}

template <typename Visit>
void ForEachSkinned(WorldManager& manager, Visit visit) {
  ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
    VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
    RX3_Visual* visual = object ? object->GetVisual() : nullptr;
    RX3_geometric* geometry = visual ? visual->GetGeometricFor(object) : nullptr;
    auto* skin = geometry ? static_cast<RX3_SkinModifier*>(geometry->FindModifier(RX3_SkinModifier::kKind, 0)) : nullptr;
    if (skin) visit(Skinned{object, geometry, skin});
  });
}

// Rows r of palette entry k: (m[0][r], m[1][r], m[2][r], translation), so p' = rows . (p, 1).
mth::Vector3 ThroughEntry(const f32* entry, const mth::Vector3& p) {
  f32 out[3];
  for (u32 r = 0; r < 3; ++r) out[r] = entry[4 * r] * p.x + entry[4 * r + 1] * p.y + entry[4 * r + 2] * p.z + entry[4 * r + 3];
  return {out[0], out[1], out[2]};
}

// The one-to-two bone weight word: byte 0 the first bone's weight in 255ths, byte 1 the
// second's, bytes 2 and 3 their palette bones.
struct PackedWeights {
  u8 bones[2];
  f32 weights[2];
};
PackedWeights UnpackWeights(u32 word) {
  return {{static_cast<u8>(word >> 16), static_cast<u8>(word >> 24)},
          {static_cast<f32>(word & 0xFF) / 255.0f, static_cast<f32>((word >> 8) & 0xFF) / 255.0f}};
}

}  // namespace

void NoteSkinnedDraws(const std::vector<pd3d9::control::LoggedCall>& log) {
  g_SkinnedDraws = {};
  std::set<s64> buffers, palettes;
  ForEachSkinned(WorldManager::Get(), [&](const Skinned& s) {
    const RX3_GeometryChunk* chunk = s.geometry->GetVertexChunk();
    if (chunk && chunk->buffer && chunk->buffer->m_Object) buffers.insert(pd3d9::control::ObjectId(chunk->buffer->m_Object));
  });
  for (u32 i = 0; i < 2; ++i)
    if (const GRD_Texture* texture = RX3_GetMatrixPalette().GetTexture(i))
      if (texture->m_Object) palettes.insert(pd3d9::control::ObjectId(texture->m_Object));
  if (buffers.empty()) return;
  s64 stream = 0, vertexTexture = 0;
  for (const pd3d9::control::LoggedCall& call : log) {
    if (call.name == "SetStreamSource" && call.args.size() >= 2 && call.args[0] == 0) {
      stream = call.args[1];
    } else if (call.name == "SetTexture" && call.args.size() >= 2 && call.args[0] == kVertexSampler0) {
      vertexTexture = call.args[1];
    } else if (call.name.rfind("Draw", 0) == 0 && buffers.count(stream)) {
      ++g_SkinnedDraws.draws;
      g_SkinnedDraws.paletteDraws += palettes.count(vertexTexture) != 0;
    }
  }
}

void ReportSkinnedVisuals(WorldManager& manager) {
  u32 drawn = 0;
  std::string text;
  ForEachSkinned(manager, [&](const Skinned& s) {
    if (!DrawnLastFrame(s.object)) return;
    ++drawn;
    const RX3_SkinningInstance* instance = s.object->GetSkinningInstance();
    GRD_RenderElement* element = s.object->GetRenderElement(0);
    const RX3_GeometryChunk* chunk = s.geometry->GetVertexChunk();
    const RX3_VertexFormat* format = s.geometry->GetVertexFormatObject();
    const GRD_GeometryBinding* binding = s.geometry->GetBinding();
    // The defines the skin's shader-key bits ask for (bit i: USE_GEOMi), found in the define
    // tables and set on the geometry's draws.
    const RX3_GlobalDefine geom[3] = {RX3_kUseGeom0, RX3_kUseGeom1, RX3_kUseGeom2};
    const u32 bits = s.skin->GetShaderKeyBits();
    std::string defines;
    u32 asked = 0, set = 0;
    for (u32 i = 0; i < 3; ++i) {
      if (!(bits & (1u << i))) continue;
      ++asked;
      const GRD_DefineMask mask = RX3_GlobalDefineMasks[geom[i]];
      if (mask.IsEmpty() || !binding || (binding->orWords[0] & mask.low) != mask.low ||
          (binding->orWords[1] & mask.high) != mask.high)
        continue;
      ++set;
      defines += (defines.empty() ? "" : " and ") + std::string(RX3_GlobalDefineNames[geom[i]]);
    }
    char line[512];
    std::snprintf(line, sizeof(line), "%s%u palette bone(s) bound to %u skeleton bone(s); shader-key bits %u, %u of %u "
                  "define(s) asked for set on its draws (%s)",
                  text.empty() ? "" : "; ", s.skin->boneCount, instance ? instance->boneCount : 0, bits, set, asked,
                  defines.empty() ? "none" : defines.c_str());
    text += line;
    // The palette the frame wrote: the element's record names the texture and the place.
    auto* texture = element && element->altMode == 1 ? static_cast<GRD_Texture*>(element->GetInputTexture()) : nullptr;
    if (!texture || element->vertexConstantCount < 1 || !chunk || !chunk->buffer || !format ||
        format->blendWeights == RX3_VertexFormat::kNone || !(format->GetFlags() & RX3_VertexFlags::kBlendPair))
      return;
    const f32* constants = element->VertexConstants();
    const u32 row = static_cast<u32>(constants[1] * RX3_MatrixPaletteTexture::kRows);
    const u32 first = static_cast<u32>(constants[2] / constants[0]) / 3;
    if (row >= RX3_MatrixPaletteTexture::kRows || first + s.skin->boneCount > RX3_MatrixPaletteTexture::kMatricesPerRow)
      return;
    std::vector<f32> palette(12u * s.skin->boneCount, 0.0f);
    GRD_TextureLock lock = {};
    lock.access = 0;
    if (!texture->Lock(&lock) || !lock.data) return;
    std::memcpy(palette.data(), static_cast<const u8*>(lock.data) + row * lock.rowPitch + 48u * first,
                palette.size() * sizeof(f32));
    texture->Unlock(&lock);
    // The vertex the palette moves farthest from where the file put it.
    void* data = nullptr;
    if (!chunk->buffer->Lock(&data, 0, chunk->size, GRD_Buffer::kLockReadOnly) || !data) return;
    const u32 stride = format->GetStride();
    const u32 vertices = stride ? chunk->size / stride : 0;
    s32 farthest = -1;
    f32 distance = 0.0f;
    mth::Vector3 from{}, to{};
    PackedWeights weights{};
    for (u32 v = 0; v < vertices; ++v) {
      const u8* vertex = static_cast<const u8*>(data) + v * stride;
      mth::Vector3 p;
      std::memcpy(&p, vertex + format->position, sizeof(p));
      u32 word = 0;
      std::memcpy(&word, vertex + format->blendWeights, 4);
      const PackedWeights w = UnpackWeights(word);
      mth::Vector3 q{0.0f, 0.0f, 0.0f};
      for (u32 b = 0; b < 2; ++b)
        if (w.bones[b] < s.skin->boneCount) q = q + ThroughEntry(&palette[12u * w.bones[b]], p) * w.weights[b];
      const f32 d = mth::Length(q - p);
      if (farthest < 0 || d > distance) {
        farthest = static_cast<s32>(v);
        distance = d;
        from = p;
        to = q;
        weights = w;
      }
    }
    chunk->buffer->Unlock();
    if (farthest < 0) return;
    std::snprintf(line, sizeof(line),
                  ", the palette at row %u from matrix %u of the palette texture; its vertex %d (palette bone %u at "
                  "%.2f, bone %u at %.2f) moved by it from (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f), %.2f away",
                  row, first, farthest, weights.bones[0], weights.weights[0], weights.bones[1], weights.weights[1],
                  from.x, from.y, from.z, to.x, to.y, to.z, distance);
    text += line;
  });
  if (!drawn) return;
  ReportLine("[skinned visuals] %u drawn in the last frame: %s; the device drew their vertices %u time(s), %u with "
             "the palette texture on the first vertex sampler",
             drawn, text.c_str(), g_SkinnedDraws.draws, g_SkinnedDraws.paletteDraws);
}

}  // namespace tour
