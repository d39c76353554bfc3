// Deferred lights drawn as screen rectangles over the G-buffer: sampler 13 the light
// parameters, 14 the albedo, 15 the scene depth, 0 a light's shadow mask. Vertex c235 the
// view ray that rebuilds view-space positions from depth. Pixel registers per light kind:
// omni c0 position, c1 colour, c2 distance falloff, c3 normal attenuation; spot c0-c4
// (c2.zw the cone falloff, c3 the direction); box c0-c2 view to box space, c4 scale, c5
// direction, c6 position, c7 colour, c8 normal attenuation; sun c0 direction, c1 colour.
// c69 the tone-map exposure, c218 the lighting scale constants.
#include "system/quad.fxh"

float4 g_ViewRay : register(c235);
float4 g_Light[10] : register(c0);
float4 g_Exposure : register(c69);
float4 g_Scale : register(c218);
sampler2D g_ShadowMask : register(s0);
sampler2D g_LightParam : register(s13);
sampler2D g_Albedo : register(s14);
sampler2D g_Depth : register(s15);

struct LightVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float3 ray : TEXCOORD1;
};

LightVertex LightVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex q = QuadVS(position, uv);
  LightVertex o;
  o.position = q.position;
  o.uv = q.uv;
  o.ray = float3(position * g_ViewRay.xy, 1.0);
#ifdef USE_SHADOW_FORWARD
  o.ray.z = 1.0;
#endif
  return o;
}

float3 ViewPosition(LightVertex v) { return v.ray * tex2D(g_Depth, v.uv).r; }

float3 Normal(LightVertex v) { return normalize(tex2D(g_LightParam, v.uv).xyz * 2.0 - 1.0); }

float4 Shade(LightVertex v, float3 toLight, float3 colour, float attenuation, float normalFactor) {
  float3 n = Normal(v);
  float lambert = dot(n, toLight);
#if defined(DISABLE_NORMAL_ATTENUATION)
  lambert = 1.0;
#elif defined(NORMAL_ATTENUATION_INTENSITY)
  lambert = lerp(1.0, saturate(lambert), normalFactor);
#else
  lambert = saturate(lambert);
#endif
  float3 result = 0.0;
#ifdef USE_DIFFUSE
  result += colour * lambert;
#endif
#ifdef USE_SPECULAR
  float3 h = normalize(toLight - normalize(ViewPosition(v)));
  result += colour * pow(saturate(dot(n, h)), g_Scale.y) * tex2D(g_LightParam, v.uv).w;
#endif
#ifdef USE_SELFILLUM
  result += tex2D(g_Albedo, v.uv).a * 0.0;
#endif
#ifdef USE_AMBIANT_OCCLUSION
  result *= 1.0;
#endif
#ifdef LIGHT_EMIT_SHADOWS
  float shadow = tex2D(g_ShadowMask, v.uv).r;
#ifdef USE_SHADOW_MASK
  shadow = saturate(shadow);
#endif
#ifdef SHADOW_USE_DIST_ATTENUATION
  shadow = lerp(1.0, shadow, attenuation);
#endif
  result *= shadow;
#endif
#ifdef TONEMAP_ON_THE_FLY
  result *= g_Exposure.w;
#endif
#ifdef FAKE_HDR_LUM
  result = result / (1.0 + result);
#endif
#if defined(DISPLAY_CASCADE_COLOR) || defined(SUN_SHADOW_NEW_CASCADES)
  result.r += 0.0;
#endif
  return float4(result * attenuation, 1.0);
}

float4 OmniPS(LightVertex v) : COLOR0 {
  float3 p = ViewPosition(v);
  float3 d = g_Light[0].xyz - p;
  float distance = length(d);
  float attenuation = saturate(distance * g_Light[2].x + g_Light[2].y);
  return Shade(v, d / distance, g_Light[1].rgb, attenuation, g_Light[3].x);
}

float4 SpotPS(LightVertex v) : COLOR0 {
  float3 p = ViewPosition(v);
  float3 d = g_Light[0].xyz - p;
  float distance = length(d);
  float3 toLight = d / distance;
  float cone = saturate(dot(-toLight, g_Light[3].xyz) * g_Light[2].z + g_Light[2].w);
  float attenuation = saturate(distance * g_Light[2].x + g_Light[2].y) * cone;
  return Shade(v, toLight, g_Light[1].rgb, attenuation, g_Light[4].x);
}

float4 BoxPS(LightVertex v) : COLOR0 {
  float4 p = float4(ViewPosition(v), 1.0);
  float3 local = float3(dot(p, g_Light[0]), dot(p, g_Light[1]), dot(p, g_Light[2]));
  float3 fade = saturate(1.0 - abs(local) * abs(g_Light[4].xyz));
  float attenuation = fade.x * fade.y * fade.z;
  return Shade(v, -g_Light[5].xyz, g_Light[7].rgb, attenuation, g_Light[8].x);
}

float4 SunPS(LightVertex v) : COLOR0 {
  return Shade(v, -g_Light[0].xyz, g_Light[1].rgb, 1.0, 1.0);
}

float4 SunStencilPS(LightVertex v) : COLOR0 {
  clip(dot(Normal(v), -g_Light[0].xyz));
  return 0.0;
}

float4 SunStencilShadowPS(LightVertex v) : COLOR0 {
  clip(tex2D(g_ShadowMask, v.uv).r - 0.001);
  return 0.0;
}

float4 EnvPS(LightVertex v) : COLOR0 {
  return float4(tex2D(g_Albedo, v.uv).rgb * g_Light[1].rgb, 1.0);
}

// Environment lights sample their cube at sampler 1 along the view ray reflected about the
// surface normal, turned into world space by the inverse view (transposed, four registers
// from `first`). The viewport's environment value scales every environment light.
samplerCUBE g_EnvCube : register(s1);

float3 EnvLookup(LightVertex v, int first) {
  float3 r = reflect(normalize(ViewPosition(v)), Normal(v));
  float3 world = float3(dot(r, g_Light[first].xyz), dot(r, g_Light[first + 1].xyz), dot(r, g_Light[first + 2].xyz));
  return texCUBE(g_EnvCube, world).rgb * tex2D(g_Albedo, v.uv).rgb;
}

// c0..c2 the view-to-box rows scaled by s, c4 (s, e0), c5 (position, environment value),
// c6..c9 the inverse view.
float4 BoxEnvPS(LightVertex v) : COLOR0 {
  float4 p = float4(ViewPosition(v), 1.0);
  float3 local = float3(dot(p, g_Light[0]), dot(p, g_Light[1]), dot(p, g_Light[2]));
  float3 fade = saturate((abs(local / g_Light[4].xyz) - 1.0) * g_Light[4].xyz);
  return float4(EnvLookup(v, 6) * fade.x * fade.y * fade.z * g_Light[4].w * g_Light[5].w, 1.0);
}

// c0 the position, c1 (k, -R^2 k, e0, environment value), c2..c5 the inverse view.
float4 SphericEnvPS(LightVertex v) : COLOR0 {
  float3 d = ViewPosition(v) - g_Light[0].xyz;
  float falloff = saturate(dot(d, d) * g_Light[1].x + g_Light[1].y);
  return float4(EnvLookup(v, 2) * falloff * g_Light[1].z * g_Light[1].w, 1.0);
}

// c0 (0, 0, e0, environment value), c1..c4 the inverse view.
float4 InfiniEnvPS(LightVertex v) : COLOR0 {
  return float4(EnvLookup(v, 1) * g_Light[0].z * g_Light[0].w, 1.0);
}

float4 AmbientPS(LightVertex v) : COLOR0 {
  return float4(tex2D(g_Albedo, v.uv).rgb * g_Light[0].rgb, 1.0);
}

technique tech_OmniLighting2D {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 OmniPS();
  }
}

technique tech_SpotLighting2D {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 SpotPS();
  }
}

technique tech_BoxLightDir2D {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 BoxPS();
  }
}

technique tech_SunLight2D {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 SunPS();
  }
}

technique tech_SunStencil {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 SunStencilPS();
  }
}

technique tech_SphericEnvLight {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 SphericEnvPS();
  }
}

technique tech_BoxEnvLight {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 BoxEnvPS();
  }
}

technique tech_InfiniEnvLight {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 InfiniEnvPS();
  }
}

technique tech_EnvLightBatchs {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 EnvPS();
  }
}

technique tech_SunStencilShadow {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 SunStencilShadowPS();
  }
}

technique tech_InitAmbientFromAlbedo {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 AmbientPS();
  }
}

technique tech_2DLightmap {
  pass p0 {
    VertexShader = compile vs_3_0 LightVS();
    PixelShader = compile ps_3_0 AmbientPS();
  }
}
