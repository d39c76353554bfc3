// Small utility passes. tech_Copy copies a texture to the bound target over the clip-space
// quad; SKIP_COMPUTEPOSUV takes the quad's position and texture coordinates as they come.
#include "system/quad.fxh"

float4 g_QuadConstants[3] : register(c236);
sampler2D g_Source : register(s0);

QuadVertex CopyVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
#ifndef SKIP_COMPUTEPOSUV
  o.position.xy = o.position.xy * g_QuadConstants[0].xy + g_QuadConstants[1].zw;
  o.uv = o.uv * g_QuadConstants[2].xy;
#endif
  return o;
}

float4 CopyPS(QuadVertex v) : COLOR0 {
  return tex2D(g_Source, v.uv);
}

technique tech_Copy {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}
