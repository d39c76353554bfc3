// The device's own passes: clearing one to four colour targets over the clip-space quad
// (pixel register 0, or registers 0 to 3, to the targets), writing depth from a depth
// texture, and the debug text overlay (pixel positions through vertex registers 0 to 3,
// the glyph's coverage from the A8 font on sampler 0 blends the background colour into the
// text colour).
#include "system/quad.fxh"

float4 g_ClearColours[4] : register(c0);
sampler2D g_DepthTexture : register(s0);
float4x4 g_DebugTextToClip : register(c0);
sampler2D g_DebugFont : register(s0);

struct ClearTargets {
  float4 colour0 : COLOR0;
#ifdef USE_MRT1
  float4 colour1 : COLOR1;
#endif
#ifdef USE_MRT2
  float4 colour2 : COLOR2;
#endif
#ifdef USE_MRT3
  float4 colour3 : COLOR3;
#endif
};

ClearTargets ClearColorPS() {
  ClearTargets o;
#ifdef USE_MRT0
  o.colour0 = g_ClearColours[0];
#else
  o.colour0 = g_ClearColours[0];
#endif
#ifdef USE_MRT1
  o.colour1 = g_ClearColours[0];
#endif
#ifdef USE_MRT2
  o.colour2 = g_ClearColours[0];
#endif
#ifdef USE_MRT3
  o.colour3 = g_ClearColours[0];
#endif
  return o;
}

ClearTargets ClearMRTPS() {
  ClearTargets o;
  o.colour0 = g_ClearColours[0];
#ifdef USE_MRT1
  o.colour1 = g_ClearColours[1];
#endif
#ifdef USE_MRT2
  o.colour2 = g_ClearColours[2];
#endif
#ifdef USE_MRT3
  o.colour3 = g_ClearColours[3];
#endif
  return o;
}

struct DepthOutput {
  float4 colour : COLOR0;
  float depth : DEPTH;
};

DepthOutput ZCopyPS(QuadVertex v) {
  DepthOutput o;
  o.colour = 0;
#ifdef USE_PACKED_Z
  float3 packed = tex2D(g_DepthTexture, v.uv).arg * 255.0;
  o.depth = dot(packed, float3(0.996093809371817670572857294849, 0.0038909914428586627756752238080039,
                               1.5199185323666651467481343000015e-5)) / 255.0;
#else
  o.depth = tex2D(g_DepthTexture, v.uv).r;
#endif
  return o;
}

technique tech_ClearColorBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 ClearColorPS();
  }
}

technique tech_ClearMRTColorBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 ClearMRTPS();
  }
}

technique tech_ZCopy {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 ZCopyPS();
  }
}

struct DebugTextVertex {
  float4 position : POSITION;
  float4 colour : COLOR0;
  float4 background : COLOR1;
  float2 uv : TEXCOORD0;
};

DebugTextVertex DebugTextVS(float2 position : POSITION, float4 colour : COLOR0, float4 background : COLOR1,
                            float2 uv : TEXCOORD0) {
  DebugTextVertex o;
  // The four registers are rows: each gives one clip-space component of (x, y, 0, 1).
  o.position = mul(g_DebugTextToClip, float4(position, 0.0, 1.0));
  o.colour = colour;
  o.background = background;
  o.uv = uv;
  return o;
}

float4 DebugTextPS(DebugTextVertex v) : COLOR0 {
  float coverage = tex2D(g_DebugFont, v.uv).a;
  return lerp(v.background, v.colour, coverage);
}

technique tech_debug_text {
  pass p0 {
    VertexShader = compile vs_3_0 DebugTextVS();
    PixelShader = compile ps_3_0 DebugTextPS();
  }
}
