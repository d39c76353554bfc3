// Crack and dirt overlays blended over what is already drawn. tech_CrackDirt_GM writes into
// the G-buffer targets its layers feed (the material's blend state masks the others):
// target 0 the normal (USE_BUMP), target 1 the lighting parameters (USE_SPECULAR), target 2
// the albedo (USE_DIFFUSE), target 3 a copy of the albedo. tech_CrackDirt_FW draws the
// overlay colour over the shaded scene.
// Vertex register 12 holds the distance fade (x d^2 + y, 1 at the fade start, 0 at the end),
// registers 17 to 19 the world rows, 20 to 23 the view-projection, 47 and 48 the stage's
// coordinate transform. Pixel registers: 0 the diffuse colour x intensity, 1 (-1, threshold
// low, threshold high, noise value 0), 2 (noise value 2, noise value 1, -1, overall factor),
// 19 the instance colours. Samplers: 0 normal map, 3 diffuse, 4 specular, 5 mask, 6 noise.
float4 g_Fade : register(c12);
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_UVTransform[2] : register(c47);

float4 g_Diffuse : register(c0);
float4 g_Threshold : register(c1);
float4 g_Noise : register(c2);
float4 g_InstanceColour : register(c19);

sampler2D g_NormalMap : register(s0);
sampler2D g_DiffuseMap : register(s3);
sampler2D g_SpecularMap : register(s4);
sampler2D g_MaskMap : register(s5);
sampler2D g_NoiseMap : register(s6);

struct CrackDirtInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float4 tangent : TANGENT;
  float2 uv : TEXCOORD0;
  float2 uv2 : TEXCOORD1;
};

struct CrackDirtVertex {
  float4 position : POSITION;
  float4 uv : TEXCOORD0;  // layers (xy), mask (zw)
  float3 normal : TEXCOORD1;
  float3 tangent : TEXCOORD2;
  float3 binormal : TEXCOORD3;
  float fade : TEXCOORD4;
};

struct CrackDirtGBuffer {
  float4 normal : COLOR0;
  float4 lighting : COLOR1;
  float4 albedo : COLOR2;
  float4 albedoCopy : COLOR3;
};

CrackDirtVertex CrackDirtVS(CrackDirtInput i) {
  CrackDirtVertex o;
  float4 p = float4(i.position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  float2 uv = i.uv;
#ifdef USE_UV_TRANSFORM
  uv = float2(dot(float4(uv, 0, 1), g_UVTransform[0]), dot(float4(uv, 0, 1), g_UVTransform[1]));
#endif
  o.uv.xy = uv;
  // The mask reads the first or the second coordinate set.
#if defined(USE_MASK) && defined(USE_UV2DETAILS)
  o.uv.zw = i.uv2;
#elif defined(USE_MASK)
  o.uv.zw = i.uv;
#else
  o.uv.zw = float2(0.0, 0.0);
#endif
  float3x3 rows = float3x3(g_World[0].xyz, g_World[1].xyz, g_World[2].xyz);
  o.normal = normalize(mul(rows, i.normal));
  o.tangent = normalize(mul(rows, i.tangent.xyz));
  o.binormal = cross(o.normal, o.tangent) * i.tangent.w;
  float distance2 = dot(o.position.xyz, o.position.xyz);
  o.fade = saturate(g_Fade.x * distance2 + g_Fade.y);
  return o;
}

// The overlay's coverage: the diffuse alpha, cut by the mask and the noise thresholds.
float CrackDirtCoverage(CrackDirtVertex v, float4 diffuse) {
  float coverage = diffuse.a * g_Noise.w * v.fade;
#ifdef USE_MASK
  coverage *= tex2D(g_MaskMap, v.uv.zw).r;
#endif
#ifdef USE_NOISE
  float noise = tex2D(g_NoiseMap, v.uv.xy * g_Noise.x).r * g_Noise.y + g_Threshold.w;
  coverage *= smoothstep(g_Threshold.y, g_Threshold.z, noise);
#endif
  return coverage;
}

float4 CrackDirtDiffuse(CrackDirtVertex v) {
  float4 diffuse = g_Diffuse;
#ifdef USE_DIFFUSE
  float4 texel = tex2D(g_DiffuseMap, v.uv.xy);
#ifdef DXT1_DIFFUSE
  texel.a = dot(texel.rgb, float3(0.3, 0.59, 0.11));
#endif
  diffuse *= texel;
#endif
#ifdef UNBIAS_ALBEDO
  diffuse.rgb = diffuse.rgb * 2.0;
#endif
  return diffuse * g_InstanceColour;
}

float3 CrackDirtNormal(CrackDirtVertex v) {
#ifdef USE_BUMP
  float4 texel = tex2D(g_NormalMap, v.uv.xy);
#ifdef USE_NORMALMAP_BC5
  float2 xy = texel.rg * 2.0 - 1.0;
#else
  float2 xy = texel.ag * 2.0 - 1.0;
#endif
  float3 n = float3(xy, sqrt(saturate(1.0 - dot(xy, xy))));
  return normalize(n.x * v.tangent + n.y * v.binormal + n.z * v.normal);
#else
  return normalize(v.normal);
#endif
}

CrackDirtGBuffer CrackDirtGBufferPS(CrackDirtVertex v) {
  float4 diffuse = CrackDirtDiffuse(v);
  float coverage = CrackDirtCoverage(v, diffuse);
  CrackDirtGBuffer o;
  o.normal = float4(CrackDirtNormal(v) * 0.5 + 0.5, coverage);
  float specular = 0.0;
#ifdef USE_SPECULAR
  specular = tex2D(g_SpecularMap, v.uv.xy).r;
#endif
  o.lighting = float4(specular, specular, specular, coverage);
  o.albedo = float4(diffuse.rgb, coverage);
  o.albedoCopy = o.albedo;
  return o;
}

float4 CrackDirtForwardPS(CrackDirtVertex v) : COLOR0 {
  float4 diffuse = CrackDirtDiffuse(v);
  return float4(diffuse.rgb, CrackDirtCoverage(v, diffuse));
}

technique tech_CrackDirt_GM {
  pass p0 {
    VertexShader = compile vs_3_0 CrackDirtVS();
    PixelShader = compile ps_3_0 CrackDirtGBufferPS();
  }
}

technique tech_CrackDirt_FW {
  pass p0 {
    VertexShader = compile vs_3_0 CrackDirtVS();
    PixelShader = compile ps_3_0 CrackDirtForwardPS();
  }
}
