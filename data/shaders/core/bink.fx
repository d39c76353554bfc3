// The full-screen movie's frame: planes of 8-bit samples turned into colour over a
// letterboxed full-screen quad. Stage 0 holds Y, stage 1 Cr, stage 2 Cb and stage 3 alpha;
// pixel c0 multiplies the colour. YCrCbToRGBNoPixelAlpha draws an opaque frame,
// YCrCbAToRGBA one with its alpha plane, Copy a frame already in colour (stage 0).
#include "system/quad.fxh"

float4 g_ColourMultiplier : register(c0);
sampler2D g_Luma : register(s0);
sampler2D g_ChromaR : register(s1);
sampler2D g_ChromaB : register(s2);
sampler2D g_Alpha : register(s3);

float3 MovieRgb(float2 uv) {
  float y = 1.164 * (tex2D(g_Luma, uv).r - 0.0625);
  float cr = tex2D(g_ChromaR, uv).r - 0.5;
  float cb = tex2D(g_ChromaB, uv).r - 0.5;
  return saturate(float3(y + 1.596 * cr, y - 0.813 * cr - 0.391 * cb, y + 2.018 * cb));
}

float4 OpaquePS(QuadVertex v) : COLOR0 { return float4(MovieRgb(v.uv), 1.0) * g_ColourMultiplier; }

float4 AlphaPS(QuadVertex v) : COLOR0 { return float4(MovieRgb(v.uv), tex2D(g_Alpha, v.uv).r) * g_ColourMultiplier; }

float4 CopyPS(QuadVertex v) : COLOR0 { return tex2D(g_Luma, v.uv) * g_ColourMultiplier; }

technique YCrCbToRGBNoPixelAlpha {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 OpaquePS();
  }
}

technique YCrCbAToRGBA {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 AlphaPS();
  }
}

technique Copy {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}
