// Up to four textures projected onto the carrying object (tech_ProjMat). Each projection
// has three vertex registers from 17 (3s) taking a world position to its texture
// coordinates and depth, and a translation row from 29 (+s); pixel registers 5 and 6 hold
// the fade ranges (-1/fade, 1/fade per projection), 7 the projections' values, 8 (P, U),
// 9 the diffuse colour and 10 (Q, R, T, S).
// Samplers: 0 to 3 the projections, 4 diffuse, 5 normal.
float4x4 g_WorldViewProjection : register(c0);
float4 g_World[3] : register(c4);
float4 g_ProjColumns[12] : register(c17);
float4 g_ProjTranslation[4] : register(c29);
float4 g_UVTransform[2] : register(c47);  // transform slot 0

float4 g_FadeA : register(c5);
float4 g_FadeB : register(c6);
float4 g_ProjValue : register(c7);
float4 g_ValuesPU : register(c8);
float4 g_Diffuse : register(c9);
float4 g_ValuesQRTS : register(c10);

sampler2D g_Proj0 : register(s0);
sampler2D g_Proj1 : register(s1);
sampler2D g_Proj2 : register(s2);
sampler2D g_Proj3 : register(s3);
sampler2D g_DiffuseMap : register(s4);
sampler2D g_NormalMap : register(s5);

struct ProjInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
};

struct ProjVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float3 proj0 : TEXCOORD2;
  float3 proj1 : TEXCOORD3;
  float3 proj2 : TEXCOORD4;
  float3 proj3 : TEXCOORD5;
};

float3 ProjCoords(float3 world, int s) {
  float4 p = float4(world, 1.0);
  return float3(dot(p, g_ProjColumns[3 * s]), dot(p, g_ProjColumns[3 * s + 1]), dot(p, g_ProjColumns[3 * s + 2]));
}

ProjVertex ProjVS(ProjInput i) {
  ProjVertex o;
  float4 p = float4(i.position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  o.position = mul(p, g_WorldViewProjection);
#ifdef USE_UV_TRANSFORM
  float4 uv = float4(i.uv, 0.0, 1.0);
  o.uv = float2(dot(uv, g_UVTransform[0]), dot(uv, g_UVTransform[1]));
#else
  o.uv = i.uv;
#endif
  o.normal = i.normal;
  o.proj0 = ProjCoords(world, 0);
  o.proj1 = o.proj0;
  o.proj2 = o.proj0;
  o.proj3 = o.proj0;
#if defined(USE_PROJ2) || defined(USE_PROJ3) || defined(USE_PROJ4)
  o.proj1 = ProjCoords(world, 1);
#endif
#if defined(USE_PROJ3) || defined(USE_PROJ4)
  o.proj2 = ProjCoords(world, 2);
#endif
#ifdef USE_PROJ4
  o.proj3 = ProjCoords(world, 3);
#endif
  return o;
}

// One projection's contribution: its texel faded towards the box's depth limits.
float4 ProjSample(sampler2D map, float3 coords, float2 fade, float value) {
  float4 texel = tex2D(map, coords.xy);
  float weight = 1.0;
#ifdef USE_DIST_FADE
  weight = saturate(fade.y - abs(coords.z) * fade.y);
#endif
#ifndef FORCE_PROJECTION
  weight *= all(saturate(coords.xy) == coords.xy) ? 1.0 : 0.0;
#endif
  texel.a *= weight * value;
  return texel;
}

float4 ProjPS(ProjVertex v) : COLOR0 {
  float4 colour = ProjSample(g_Proj0, v.proj0, g_FadeA.xy, g_ProjValue.x);
#if defined(USE_PROJ2) || defined(USE_PROJ3) || defined(USE_PROJ4)
  float4 second = ProjSample(g_Proj1, v.proj1, g_FadeA.zw, g_ProjValue.y);
  colour = lerp(colour, second, second.a);
#endif
#if defined(USE_PROJ3) || defined(USE_PROJ4)
  float4 third = ProjSample(g_Proj2, v.proj2, g_FadeB.xy, g_ProjValue.z);
  colour = lerp(colour, third, third.a);
#endif
#ifdef USE_PROJ4
  float4 fourth = ProjSample(g_Proj3, v.proj3, g_FadeB.zw, g_ProjValue.w);
  colour = lerp(colour, fourth, fourth.a);
#endif
#ifdef USE_DIFFUSE
  colour *= tex2D(g_DiffuseMap, v.uv) * g_Diffuse;
#endif
  float3 n = normalize(v.normal);
#ifdef USE_BUMP_TEXTURE
#ifdef USE_NORMALMAP_BC5
  float2 xy = tex2D(g_NormalMap, v.uv).rg * 2.0 - 1.0;
  n = float3(xy, sqrt(saturate(1.0 - dot(xy, xy))));
#else
  n = tex2D(g_NormalMap, v.uv).rgb * 2.0 - 1.0;
#endif
#endif
#ifdef USE_ANGULAR_FADE
  colour.a *= saturate(abs(n.z) * g_ValuesQRTS.y + g_ValuesQRTS.x);
#endif
#ifdef DO_DIFFUSE_LIGHTING
  colour.rgb *= saturate(n.z) * g_ValuesQRTS.z + g_ValuesQRTS.w;
#endif
#ifdef DO_SPECULAR_LIGHTING
  colour.rgb += pow(saturate(n.z), 16.0) * g_ValuesPU.y;
#endif
#ifdef USE_ALPHATEST
  clip(colour.a - g_ValuesPU.x);
#endif
  return colour;
}

technique tech_ProjMat {
  pass p0 {
    VertexShader = compile vs_3_0 ProjVS();
    PixelShader = compile ps_3_0 ProjPS();
  }
}
