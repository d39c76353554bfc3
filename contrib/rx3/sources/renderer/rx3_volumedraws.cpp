// The renderer's volume draws: a light volume or a visual's geometry drawn as one primitive
// group, its position decode in the volume register when its positions are packed.
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/grd/grd_device.h"

namespace {
// The vertex register that carries a volume's position decode.
constexpr u32 kScreenQuadsVolumeRegister = 54;
}  // namespace

void RX3_Renderer::DrawLightVolume(RX3_geometric* volume) {
  if (!volume) return;
  RX3_GeometryChunk* stream = volume->GetVertexChunk();
  const RX3_VertexFormat* format = volume->GetVertexFormatObject();
  SetGeometryStreams(format, volume->GetRangeList(), &stream, 1);
  if (m_Device && format && (format->GetFlags() & RX3_VertexFlags::kShortPosition))
    m_Device->SetVertexShaderConstants(kScreenQuadsVolumeRegister, volume->GetPositionDecode(), 1);
  DrawPrimitiveGroup(0);
}

void RX3_Renderer::DrawVisualVolume(RX3_geometric* visual, const RX3_VertexFormat* format, u32 index) {
  if (!visual) return;
  if (!visual->GetBuilt()) visual->BuildDeviceGeometry();
  if (!visual->GetVertexChunk()) return;
  RX3_GeometryChunk* streams[2] = {visual->GetVertexChunk(), nullptr};
  u32 count = 1;
  if (visual->GetVertexColorLayer(index) && (streams[1] = visual->GetVertexColorStream(index))) count = 2;
  SetGeometryStreams(format ? format : visual->GetVertexFormatObject(), visual->GetRangeList(), streams, count);
  if (m_Device) m_Device->SetVertexShaderConstants(kScreenQuadsVolumeRegister, visual->GetPositionDecode(), 1);
  DrawPrimitiveGroup(0);
}
