// Light shafts at a quarter of the screen size.
// tech_Shaft draws a light's shaft mesh (unit cone or unit box) through its volume: vertex
// registers c0-c3 the volume to clip (transposed), c4-c7 the volume to world (transposed),
// c8-c11 the inverse volume matrix (rows), c12-c15 the volume to shadow-map coordinates,
// c16-c19 the volume to shape-texture coordinates, c20 the camera position, c21 the
// camera's forward row, c22 the light's position (spot) or its start plane (box), c23 the
// fade along the beam (-1 / (far - near), far / (far - near)) and c24 the noise scroll and
// scale; pixel c0 the colour times the shaft intensity. Sampler 0 the shape texture
// (NO_SHAPE: none), 1 the shadow map, 2 the modulation texture (NO_MODUL: none); BOX_LIGHT
// fades by the distance from the box's start plane instead of from the light's position.
// tech_ZBufResize writes the reduced depth from the G-buffer's normal/position target
// (sampler 15): vertex c0 half a texel, pixel c0 the view's depth scale and offset.
// tech_ShaftBlur is one step of the separable blur: vertex c0 the step (x, y) and half a
// texel (z, w).
#include "system/quad.fxh"

float4x4 g_VolumeToClip : register(c0);
float4x4 g_VolumeToWorld : register(c4);
float4x4 g_WorldToVolume : register(c8);
float4x4 g_VolumeToShadow : register(c12);
float4x4 g_VolumeToShape : register(c16);
float4 g_CameraPosition : register(c20);
float4 g_CameraForward : register(c21);
float4 g_LightOrigin : register(c22);
float4 g_BeamFade : register(c23);
float4 g_Noise : register(c24);
float4 g_ShaftColour : register(c0);
float4 g_TexelStep : register(c0);
float4 g_DepthDecode : register(c0);

sampler2D g_Shape : register(s0);
sampler2D g_ShadowMap : register(s1);
sampler2D g_Modulation : register(s2);
sampler2D g_Source : register(s0);
sampler2D g_NormalPosition : register(s15);

struct ShaftVertex {
  float4 position : POSITION;
  float4 shadow : TEXCOORD0;
  float4 shape : TEXCOORD1;
  float2 noise : TEXCOORD2;
  float3 world : TEXCOORD3;
  float4 colour : COLOR0;
};

ShaftVertex ShaftVS(float3 position : POSITION, float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1,
                    float4 colour : COLOR0) {
  float4 p = float4(position, 1.0);
  ShaftVertex o;
  o.position = float4(dot(p, g_VolumeToClip[0]), dot(p, g_VolumeToClip[1]), dot(p, g_VolumeToClip[2]),
                      dot(p, g_VolumeToClip[3]));
  o.world = float3(dot(p, g_VolumeToWorld[0]), dot(p, g_VolumeToWorld[1]), dot(p, g_VolumeToWorld[2]));
  o.shadow = float4(dot(p, g_VolumeToShadow[0]), dot(p, g_VolumeToShadow[1]), dot(p, g_VolumeToShadow[2]),
                    dot(p, g_VolumeToShadow[3]));
  o.shape = float4(dot(p, g_VolumeToShape[0]), dot(p, g_VolumeToShape[1]), dot(p, g_VolumeToShape[2]),
                   dot(p, g_VolumeToShape[3]));
  o.noise = (uv0 + uv1 * g_Noise.x) * g_Noise.y;
  o.colour = colour;
  return o;
}

float4 ShaftPS(ShaftVertex v) : COLOR0 {
#ifdef BOX_LIGHT
  float distance = dot(v.world, g_LightOrigin.xyz) + g_LightOrigin.w;
#else
  float distance = length(v.world - g_LightOrigin.xyz);
#endif
  float fade = saturate(distance * g_BeamFade.x + g_BeamFade.y);
  float lit = tex2Dproj(g_ShadowMap, v.shadow).r;
#ifdef NO_SHAPE
  float shape = 1.0;
#else
  float shape = tex2Dproj(g_Shape, v.shape).r;
#endif
#ifdef NO_MODUL
  float modulation = 1.0;
#else
  float modulation = tex2D(g_Modulation, v.noise).r;
#endif
  return g_ShaftColour * (fade * lit * shape * modulation * v.colour.a);
}

QuadVertex ResizeVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
  o.uv += g_TexelStep.xy;
  return o;
}

float4 ResizePS(QuadVertex v, out float depth : DEPTH) : COLOR0 {
  float viewZ = tex2D(g_NormalPosition, v.uv).w;
  depth = saturate(g_DepthDecode.x + g_DepthDecode.y / max(viewZ, 0.0001));
  return float4(0.0, 0.0, 0.0, 0.0);
}

QuadVertex BlurVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
  o.uv += g_TexelStep.zw;
  return o;
}

float4 BlurPS(QuadVertex v) : COLOR0 {
  float2 step = g_TexelStep.xy;
  return (tex2D(g_Source, v.uv - step) + tex2D(g_Source, v.uv) * 2.0 + tex2D(g_Source, v.uv + step)) * 0.25;
}

technique tech_Shaft {
  pass p0 {
    VertexShader = compile vs_3_0 ShaftVS();
    PixelShader = compile ps_3_0 ShaftPS();
  }
}

technique tech_ZBufResize {
  pass p0 {
    VertexShader = compile vs_3_0 ResizeVS();
    PixelShader = compile ps_3_0 ResizePS();
  }
}

technique tech_ShaftBlur {
  pass p0 {
    VertexShader = compile vs_3_0 BlurVS();
    PixelShader = compile ps_3_0 BlurPS();
  }
}
