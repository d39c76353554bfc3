// Downscaling of the scene image for the blur-like post effects: the mean of 4 x 4 or 2 x 2
// source texels (sampler 0, bilinear, so half as many taps); vertex c0 holds a source texel.
#include "system/quad.fxh"

float4 g_Texel : register(c0);
sampler2D g_Source : register(s0);

float4 Downscale4x4PS(QuadVertex v) : COLOR0 {
  float2 t = g_Texel.xy;
  return (tex2D(g_Source, v.uv + float2(-t.x, -t.y)) + tex2D(g_Source, v.uv + float2(t.x, -t.y)) +
          tex2D(g_Source, v.uv + float2(-t.x, t.y)) + tex2D(g_Source, v.uv + float2(t.x, t.y))) * 0.25;
}

float4 Downscale2x2PS(QuadVertex v) : COLOR0 { return tex2D(g_Source, v.uv + g_Texel.xy * 0.5); }

technique tech_Downscale4x4 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 Downscale4x4PS();
  }
}

technique tech_Downscale2x2 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 Downscale2x2PS();
  }
}
