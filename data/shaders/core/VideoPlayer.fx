// The video player's frame: planes of 8-bit samples turned into colour. The quad's texture
// coordinates run over rectangle 0 of the frame (c1: left, top, right, bottom as fractions
// of the frame); the _flip techniques draw it upside down (screen targets). Stage 0 holds
// Y, stage 1 Cr, stage 2 Cb and stage 3 alpha; the L8UV8 techniques read Cb and Cr
// interleaved from stage 1. c0.x is the luma width over twice the chroma width; pixel
// register c3 multiplies the colour.
#include "system/quad.fxh"

float4 g_ChromaRatio : register(c0);
float4 g_Rect0 : register(c1);
float4 g_Rect1 : register(c2);
float4 g_ColourMultiplier : register(c3);
sampler2D g_Luma : register(s0);
sampler2D g_ChromaR : register(s1);
sampler2D g_ChromaB : register(s2);
sampler2D g_Alpha : register(s3);

QuadVertex FrameVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
  o.uv = g_Rect0.xy + uv * (g_Rect0.zw - g_Rect0.xy);
  return o;
}

QuadVertex FrameFlipVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = FrameVS(position, uv);
  o.position.y = -o.position.y;
  return o;
}

float3 ToRgb(float y, float cb, float cr) {
  y = 1.164 * (y - 0.0625);
  cb = cb - 0.5;
  cr = cr - 0.5;
  return float3(y + 1.596 * cr, y - 0.391 * cb - 0.813 * cr, y + 2.018 * cb);
}

float4 YCrCbPS(QuadVertex v) : COLOR0 {
  float3 rgb = ToRgb(tex2D(g_Luma, v.uv).r, tex2D(g_ChromaB, v.uv).r, tex2D(g_ChromaR, v.uv).r);
  return float4(rgb, 1.0) * g_ColourMultiplier;
}

float4 YCrCbAPS(QuadVertex v) : COLOR0 {
  float3 rgb = ToRgb(tex2D(g_Luma, v.uv).r, tex2D(g_ChromaB, v.uv).r, tex2D(g_ChromaR, v.uv).r);
  return float4(rgb, tex2D(g_Alpha, v.uv).r) * g_ColourMultiplier;
}

float4 L8UV8PS(QuadVertex v) : COLOR0 {
  float2 chroma = tex2D(g_ChromaR, v.uv * float2(g_ChromaRatio.x, 1.0)).rg;
  return float4(ToRgb(tex2D(g_Luma, v.uv).r, chroma.x, chroma.y), 1.0) * g_ColourMultiplier;
}

technique tech_YCrCb_To_RGB {
  pass p0 {
    VertexShader = compile vs_3_0 FrameVS();
    PixelShader = compile ps_3_0 YCrCbPS();
  }
}

technique tech_YCrCbA_To_RGBA {
  pass p0 {
    VertexShader = compile vs_3_0 FrameVS();
    PixelShader = compile ps_3_0 YCrCbAPS();
  }
}

technique tech_L8UV8_To_RGB {
  pass p0 {
    VertexShader = compile vs_3_0 FrameVS();
    PixelShader = compile ps_3_0 L8UV8PS();
  }
}

technique tech_YCrCb_To_RGB_flip {
  pass p0 {
    VertexShader = compile vs_3_0 FrameFlipVS();
    PixelShader = compile ps_3_0 YCrCbPS();
  }
}

technique tech_YCrCbA_To_RGBA_flip {
  pass p0 {
    VertexShader = compile vs_3_0 FrameFlipVS();
    PixelShader = compile ps_3_0 YCrCbAPS();
  }
}

technique tech_L8UV8_To_RGB_flip {
  pass p0 {
    VertexShader = compile vs_3_0 FrameFlipVS();
    PixelShader = compile ps_3_0 L8UV8PS();
  }
}
