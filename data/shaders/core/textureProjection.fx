// Texture projection into the G-buffer: a screen rectangle over the projector's box, drawn
// where the stencil marks the scene surface inside the box. The pixel rebuilds the view-
// space position from depth, takes it to the projector's texture space and blends the
// projected texture into the albedo (target 0) and light parameters (target 1).
// Vertex registers: 19 to 22 the probe coefficient rows (USE_SH), 235 the position
// reconstruction, 236 to 238 the quad constants. Pixel registers: 6 {A, -1/a, 1/a, 0},
// 7 {-view direction, B}, 8 {C x 0.01, link, 0, 0}, 9 to 12 the view-to-texture matrix,
// 30 to 32 the linked spot light (position, attenuation and cone terms, direction).
// Sampler 8 the projected texture, sampler 15 the normal/position target.
#include "system/quad.fxh"

float4 g_Probe[4] : register(c19);
float4 g_PositionReconstruction : register(c235);
float4 g_QuadConstants[3] : register(c236);
float4 g_Projector[3] : register(c6);
float4x4 g_ViewToTexture : register(c9);
float4 g_LightPosition : register(c30);
float4 g_LightTerms : register(c31);
float4 g_LightDirection : register(c32);

sampler2D g_Projected : register(s8);
sampler2D g_NormalPosition : register(s15);

struct ProjectionVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 ray : TEXCOORD1;
  float4 ambient : TEXCOORD2;
};

struct ProjectionTargets {
  float4 albedo : COLOR0;
  float4 lightParams : COLOR1;
};

ProjectionVertex ProjectionVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex q = QuadVS(position, uv);
  ProjectionVertex o;
  o.position = q.position;
  o.position.xy = o.position.xy * g_QuadConstants[0].xy + g_QuadConstants[1].zw;
  o.uv = q.uv * g_QuadConstants[2].xy;
  o.ray = o.uv * g_PositionReconstruction.xy + g_PositionReconstruction.zw;
#ifdef USE_SH
  o.ambient = g_Probe[0] + g_Probe[1] + g_Probe[2] + g_Probe[3];
#else
  o.ambient = float4(1.0, 1.0, 1.0, 1.0);
#endif
  return o;
}

ProjectionTargets ProjectionPS(ProjectionVertex v) {
  float4 packed = tex2D(g_NormalPosition, v.uv);
  float3 position = float3(v.ray, 1.0) * packed.w;
  float4 texel = mul(float4(position, 1.0), g_ViewToTexture);
  float4 colour = tex2D(g_Projected, texel.xy);
  float weight = colour.a * g_Projector[0].x;
#ifdef USE_NORMAL_ATTENUATION
  float facing = dot(normalize(packed.xyz * 2.0 - 1.0), g_Projector[1].xyz);
  weight *= saturate(facing * g_Projector[0].z + g_Projector[0].y + 1.0);
#endif
#ifdef USE_LIGHT_ATTENUATION
  float3 toLight = g_LightPosition.xyz - position;
  float distance = length(toLight);
  float cone = dot(-toLight / distance, g_LightDirection.xyz);
  weight *= saturate(distance * g_LightTerms.x + g_LightTerms.y) * saturate(cone * g_LightTerms.z + g_LightTerms.w);
#endif
  ProjectionTargets o;
  o.albedo = float4(colour.rgb * v.ambient.rgb, weight);
  o.lightParams = float4(g_Projector[2].xxx, weight);
  return o;
}

technique tech_TextureProjection_Deferred {
  pass p0 {
    VertexShader = compile vs_3_0 ProjectionVS();
    PixelShader = compile ps_3_0 ProjectionPS();
  }
}
