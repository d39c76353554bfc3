// Screen-space shadow masks: a light's shadow map evaluated for every pixel the light
// touches, written into the shadow-mask target that the light's shader samples at stage 0.
// Sampler 12 the shadow map, 15 the scene depth (view depth in .w), 9 a projected texture
// used as a mask (USE_SHADOW_MASK), 14 the albedo (USE_LIGHTMAP_SHADOWS: the lightmap's own
// shadow in .a), 0 the source of the quarter-resolution steps. Vertex c0 half a map texel
// (x, y) and half a screen texel (z, w), c150 the quarter-resolution steps' texel sizes,
// c235 the view ray, c239 the target's last pixel. Pixel c150 the map size (w, h, 1/w, 1/h).
// Local lights: c152-c155 view space to map texture space (columns), c156 the filter
// offsets. Sun: c152-c154 view space to light space, c155-c156 the cascades' scales, c157-
// c158 their offsets, c159 the cascades' far distances, c160-c161 the cascades' filter
// pairs, c162 the filter offsets, c163 the texel step; SUN_SHADOW_NEW_CASCADES reads its own
// block of 13 registers from c152 instead.
#include "system/quad.fxh"

float4 g_HalfTexel : register(c0);
float4 g_StepTexel : register(c150);
float4 g_ViewRay : register(c235);
float4 g_TargetSize : register(c239);
float4 g_MapSize : register(c150);
float4 g_Block[13] : register(c152);

sampler2D g_Source : register(s0);
sampler2D g_ProjectedMask : register(s9);
sampler2D g_ShadowMap : register(s12);
sampler2D g_Albedo : register(s14);
sampler2D g_Depth : register(s15);

struct MaskVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float3 ray : TEXCOORD1;
};

MaskVertex MaskVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex q = QuadVS(position, uv);
  MaskVertex o;
  o.position = q.position;
  o.uv = q.uv + g_HalfTexel.zw;
  o.ray = float3(position * g_ViewRay.xy, 1.0);
  return o;
}

float3 ViewPosition(MaskVertex v) { return v.ray * tex2D(g_Depth, v.uv).w; }

// One comparison of the map: the stored depth in .r (a colour map holds linear depth).
float Compare(float2 uv, float depth) {
#ifdef USE_SHADOW_COLOR
  return depth <= tex2D(g_ShadowMap, uv).r ? 1.0 : 0.0;
#elif defined(USE_ATI_FETCH4)
  float4 four = tex2D(g_ShadowMap, uv);
  return dot(depth.xxxx <= four ? 1.0 : 0.0, 0.25);
#else
  return tex2Dproj(g_ShadowMap, float4(uv, depth, 1.0)).r;
#endif
}

float Filter(float2 uv, float depth, float4 offsets, int taps) {
  float lit = Compare(uv, depth);
  if (taps > 1) {
    lit += Compare(uv + offsets.xy, depth) + Compare(uv - offsets.xy, depth);
    lit += Compare(uv + offsets.zw, depth) + Compare(uv - offsets.zw, depth);
    lit /= 5.0;
  }
  return lit;
}

float Projected(MaskVertex v) {
#ifdef USE_SHADOW_MASK
  return tex2D(g_ProjectedMask, v.uv).r;
#else
  return 1.0;
#endif
}

float4 LocalShadow(MaskVertex v, int taps) {
  float4 p = float4(ViewPosition(v), 1.0);
  float4 t = float4(dot(p, g_Block[0]), dot(p, g_Block[1]), dot(p, g_Block[2]), dot(p, g_Block[3]));
  float lit = Filter(t.xy / t.w, t.z / t.w, g_Block[4], taps) * Projected(v);
  return lit.xxxx;
}

float4 SunShadow(MaskVertex v, int taps) {
  float4 p = float4(ViewPosition(v), 1.0);
#ifdef SUN_SHADOW_NEW_CASCADES
  float3 l = float3(dot(p, g_Block[0]), dot(p, g_Block[1]), dot(p, g_Block[2]));
  float3 t = l * g_Block[7].xyz + g_Block[3].xyz;
  float lit = Filter(t.xy, t.z, g_Block[11].xyxy, taps);
#else
  float3 l = float3(dot(p, g_Block[0]), dot(p, g_Block[1]), dot(p, g_Block[2]));
  float2 scale = g_Block[3].xy;
  float2 offset = g_Block[5].xy;
#if defined(SUN_SHADOW_2_VIEWPORTS)
  int cascades = 2;
#elif defined(SUN_SHADOW_3_VIEWPORTS)
  int cascades = 3;
#else
  int cascades = 4;
#endif
  float fade = 1.0;
#ifdef ENABLE_CASCADED_VIEWPORT_FADE
  fade = saturate((g_Block[7].w - p.z) * 0.1);
#endif
  if (cascades > 1 && abs(l.x * scale.x) > 1.0) {
    scale = g_Block[3].zw;
    offset = g_Block[5].zw;
  }
  float2 uv = l.xy * scale + offset;
  float lit = lerp(1.0, Filter(uv, l.z, g_Block[10], taps), fade);
#endif
#ifdef SOFT_PCF
  lit = smoothstep(0.0, 1.0, lit);
#endif
#ifdef DISPLAY_CASCADE_COLOR
  return float4(lit, lit * 0.5, lit * 0.25, 1.0);
#endif
#ifdef USE_LIGHTMAP_SHADOWS
  lit = min(lit, tex2D(g_Albedo, v.uv).a);
#endif
  return lit.xxxx;
}

float4 LocalNonePS(MaskVertex v) : COLOR0 { return LocalShadow(v, 1); }
float4 LocalFilteredPS(MaskVertex v) : COLOR0 { return LocalShadow(v, 5); }
float4 SunNonePS(MaskVertex v) : COLOR0 { return SunShadow(v, 1); }
float4 SunFilteredPS(MaskVertex v) : COLOR0 { return SunShadow(v, 5); }

// Quarter resolution: a pixel is an edge when its neighbours disagree.
QuadVertex StepVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
  o.uv += g_StepTexel.zw;
  return o;
}

float4 EdgePS(QuadVertex v) : COLOR0 {
  float2 s = g_StepTexel.xy;
  float c = tex2D(g_Source, v.uv).r;
  float spread = abs(tex2D(g_Source, v.uv + float2(s.x, 0)).r - c) + abs(tex2D(g_Source, v.uv - float2(s.x, 0)).r - c) +
                 abs(tex2D(g_Source, v.uv + float2(0, s.y)).r - c) + abs(tex2D(g_Source, v.uv - float2(0, s.y)).r - c);
  return (spread > 0.0 ? 1.0 : 0.0).xxxx;
}

float4 CopyPS(QuadVertex v) : COLOR0 { return tex2D(g_Source, v.uv); }

// Keeps (marks in the stencil) only the edge pixels.
float4 StencilPS(QuadVertex v) : COLOR0 {
  clip(tex2D(g_Source, v.uv).r - 0.001);
  return 0.0;
}

technique tech_Shadow_FilteringNone {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 LocalNonePS();
  }
}

technique tech_Shadow_FilteringLow {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 LocalFilteredPS();
  }
}

technique tech_Shadow_FilteringHigh {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 LocalFilteredPS();
  }
}

technique tech_Shadow_FilteringNoneDB {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 LocalNonePS();
  }
}

technique tech_Shadow_FilteringMediumDB {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 LocalFilteredPS();
  }
}

technique tech_SunShadow_FilteringNone {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 SunNonePS();
  }
}

technique tech_SunShadow_FilteringLow {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 SunFilteredPS();
  }
}

technique tech_SunShadow_FilteringHigh {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 SunFilteredPS();
  }
}

technique tech_SunShadow_FilteringNoneDB {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 SunNonePS();
  }
}

technique tech_SunShadow_FilteringMediumDB {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 SunFilteredPS();
  }
}

technique tech_SunLR_Edge {
  pass p0 {
    VertexShader = compile vs_3_0 StepVS();
    PixelShader = compile ps_3_0 EdgePS();
  }
}

technique tech_SunLR_Copy {
  pass p0 {
    VertexShader = compile vs_3_0 StepVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}

technique tech_SunLR_Stencil {
  pass p0 {
    VertexShader = compile vs_3_0 StepVS();
    PixelShader = compile ps_3_0 StencilPS();
  }
}
