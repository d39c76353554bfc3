// The basic opaque material. tech_CreateGBufMono writes the G-buffer (normal, lighting
// parameters, albedo); tech_ForwardRender shades directly with the forward lights.
// Pixel registers 0-5 hold the material rows: 0 diffuse colour x intensity, 1 (-, -, detail
// blend, alpha reference), 2 detail colour x intensity, 3 (shininess, -, -, detail
// shininess), 4 (-, -, bump detail scale, -), 5 lighting (specular power, B x 4, fresnel,
// D), packed for the G-buffer in deferred rendering (decoded with c218 by the lighting).
// Vertex register 12 holds (1 / atlas width, 1 / atlas height, D in forward rendering),
// registers 17 to 19 the world rows, 20 to 23 the view-projection, 47 to 52 the
// coordinate transforms of the three stages; pixel registers 19 on the instance colours.
// Samplers: 0 diffuse, 1 diffuse detail, 2 its mask, 3 bump, 4 bump detail, 5 its mask,
// 6 shininess, 7 shininess detail, 8 its mask, 10 alpha mask.
float4 g_Atlas : register(c12);
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_UVTransforms[6] : register(c47);

float4 g_Diffuse : register(c0);
float4 g_DetailParams : register(c1);
float4 g_DetailColour : register(c2);
float4 g_Shininess : register(c3);
float4 g_Bump : register(c4);
float4 g_Lighting : register(c5);
float4 g_InstanceColour : register(c19);

sampler2D g_DiffuseMap : register(s0);
sampler2D g_DetailMap : register(s1);
sampler2D g_DetailMaskMap : register(s2);
sampler2D g_BumpMap : register(s3);
sampler2D g_BumpDetailMap : register(s4);
sampler2D g_BumpDetailMaskMap : register(s5);
sampler2D g_ShininessMap : register(s6);
sampler2D g_ShininessDetailMap : register(s7);
sampler2D g_ShininessDetailMaskMap : register(s8);
sampler2D g_MaskMap : register(s10);

struct OpaqueInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float4 tangent : TANGENT;
  float2 uv : TEXCOORD0;
  float2 uv2 : TEXCOORD1;
  float4 colour : COLOR0;   // the instance colour stream
  float4 colour2 : COLOR1;
};

struct OpaqueVertex {
  float4 position : POSITION;
  float4 uv : TEXCOORD0;       // diffuse (xy), detail (zw)
  float2 maskUv : TEXCOORD1;   // the bump and shininess stage
  float3 normal : TEXCOORD2;
  float3 tangent : TEXCOORD3;
  float3 binormal : TEXCOORD4;
  float4 colour : TEXCOORD5;
  float3 worldPosition : TEXCOORD6;
};

struct OpaqueGBuffer {
  float4 normal : COLOR0;
  float4 lighting : COLOR1;
  float4 albedo : COLOR2;
};

float2 OpaqueTransform(float2 uv, int stage) {
  return float2(dot(float4(uv, 0, 1), g_UVTransforms[2 * stage]), dot(float4(uv, 0, 1), g_UVTransforms[2 * stage + 1]));
}

OpaqueVertex OpaqueVS(OpaqueInput i) {
  OpaqueVertex o;
  float4 p = float4(i.position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
#ifdef USE_XYZ_MAPPING
  float2 uv = world.xy;
#else
  float2 uv = i.uv;
#endif
#ifdef USE_ATLAS
  uv *= g_Atlas.xy;
#endif
#ifdef USE_UV2DETAILS
  float2 detailUv = i.uv2;
#else
  float2 detailUv = uv;
#endif
#ifdef USE_UV_TRANSFORM
  uv = OpaqueTransform(uv, 0);
  detailUv = OpaqueTransform(detailUv, 1);
  float2 maskUv = OpaqueTransform(detailUv, 2);
#else
  float2 maskUv = detailUv;
#endif
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.uv = float4(uv, detailUv);
  o.maskUv = maskUv;
  o.normal = i.normal;
  o.tangent = i.tangent.xyz;
  o.binormal = cross(i.normal, i.tangent.xyz) * i.tangent.w;
  o.colour = float4(1, 1, 1, 1);
#ifdef USE_COLOR2_MOD
  o.colour *= i.colour2;
#endif
#ifdef USE_INSTANCECOLOR
  o.colour *= i.colour;
#endif
  o.worldPosition = world;
  return o;
}

float4 OpaqueAlbedo(OpaqueVertex v) {
  float4 albedo = tex2D(g_DiffuseMap, v.uv.xy) * g_Diffuse;
#ifdef USE_DIFFUSE_DETAIL_TEXTURE
  float blend = g_DetailParams.z;
#ifdef USE_DIFFUSE_DETAIL_MASK_TEXTURE
  blend *= tex2D(g_DetailMaskMap, v.uv.zw).r;
#endif
  albedo.rgb = lerp(albedo.rgb, albedo.rgb * tex2D(g_DetailMap, v.uv.zw).rgb * g_DetailColour.rgb * 2.0, blend);
#endif
#ifdef USE_MASK
#ifdef USE_MASK_TEXTURE
  clip(tex2D(g_MaskMap, v.uv.xy).a - g_DetailParams.w);
#else
  clip(albedo.a - g_DetailParams.w);
#endif
#endif
  return albedo * v.colour;
}

float3 OpaqueNormal(OpaqueVertex v) {
  float3 n = normalize(v.normal);
#ifdef USE_BUMP_TEXTURE
#ifdef USE_NORMALMAP_BC5
  float2 xy = tex2D(g_BumpMap, v.maskUv).rg * 2.0 - 1.0;
  float3 t = float3(xy, sqrt(saturate(1.0 - dot(xy, xy))));
#else
  float3 t = tex2D(g_BumpMap, v.maskUv).rgb * 2.0 - 1.0;
#endif
#ifdef USE_BUMP_DETAIL_TEXTURE
  float detail = g_Bump.z;
#ifdef USE_BUMP_DETAIL_MASK_TEXTURE
  detail *= tex2D(g_BumpDetailMaskMap, v.maskUv).r;
#endif
  t.xy += (tex2D(g_BumpDetailMap, v.uv.zw).rg * 2.0 - 1.0) * detail;
#endif
#ifdef USE_NORMAL_OBJECT_SPACE
  n = normalize(float3(dot(t, g_World[0].xyz), dot(t, g_World[1].xyz), dot(t, g_World[2].xyz)));
#else
  n = normalize(t.x * v.tangent + t.y * v.binormal + t.z * n);
#endif
#endif
  return n;
}

float OpaqueShininess(OpaqueVertex v) {
  float s = 0.0;
#ifdef USE_SHININESS
  s = g_Shininess.x;
#ifdef USE_SHININESS_TEXTURE
  s *= tex2D(g_ShininessMap, v.maskUv).r;
#endif
#ifdef USE_SHININESS_DETAIL_TEXTURE
  float detail = g_Shininess.w;
#ifdef USE_SHININESS_DETAIL_MASK_TEXTURE
  detail *= tex2D(g_ShininessDetailMaskMap, v.maskUv).r;
#endif
  s *= lerp(1.0, tex2D(g_ShininessDetailMap, v.uv.zw).r * 2.0, detail);
#endif
#endif
  return s;
}

OpaqueGBuffer CreateGBufferPS(OpaqueVertex v) {
  OpaqueGBuffer o;
  o.albedo = OpaqueAlbedo(v);
  o.normal = float4(OpaqueNormal(v) * 0.5 + 0.5, 1.0);
  float4 lighting = g_Lighting;
#ifndef USE_FRESNEL
  lighting.z = 0.1;
#endif
  o.lighting = float4(OpaqueShininess(v), lighting.yzw);
  o.albedo.a = lighting.x;
  return o;
}

float4 ForwardPS(OpaqueVertex v) : COLOR0 {
  float4 albedo = OpaqueAlbedo(v);
#ifdef USE_INSTANCECOLOR
  albedo *= g_InstanceColour;
#endif
  float3 n = OpaqueNormal(v);
  float diffuse = saturate(n.z) * 0.5 + 0.5;
  float specular = OpaqueShininess(v) * pow(saturate(n.z), g_Lighting.x);
#ifdef USE_FRESNEL
  specular *= lerp(g_Lighting.z, 1.0, pow(1.0 - saturate(n.z), 5.0));
#endif
  return float4(albedo.rgb * diffuse + specular * g_Lighting.w, albedo.a);
}

technique tech_CreateGBufMono {
  pass p0 {
    VertexShader = compile vs_3_0 OpaqueVS();
    PixelShader = compile ps_3_0 CreateGBufferPS();
  }
}

technique tech_ForwardRender {
  pass p0 {
    VertexShader = compile vs_3_0 OpaqueVS();
    PixelShader = compile ps_3_0 ForwardPS();
  }
}
