// The basic Quorrel material. tech_GBuffer writes the G-buffer (normal, parameters,
// albedo); tech_Forward shades in the forward pass with alpha blending.
// Pixel registers: 5 colour (linear, times intensity; w alpha), 6 rim (power, width, bias,
// scale / 4), 7 (alpha reference, 0, 0, 0), 19 on the instance colours.
// Vertex registers 17 to 19 hold the world rows, 20 to 23 the view-projection.
// Samplers: 0 colour, 1 normal, 2 parameters, 8 detail / lightmap.
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);

float4 g_Colour : register(c5);
float4 g_Rim : register(c6);
float4 g_AlphaRef : register(c7);
float4 g_InstanceColour : register(c19);

sampler2D g_ColourMap : register(s0);
sampler2D g_NormalMap : register(s1);
sampler2D g_ParamsMap : register(s2);
sampler2D g_DetailMap : register(s8);

struct QuorrelInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float4 tangent : TANGENT;
  float2 uv : TEXCOORD0;
  float2 uv2 : TEXCOORD1;
  float4 colour : COLOR0;
  float4 colour2 : COLOR1;
};

struct QuorrelVertex {
  float4 position : POSITION;
  float4 uv : TEXCOORD0;  // xy colour, zw detail
  float3 normal : TEXCOORD1;
  float3 tangent : TEXCOORD2;
  float3 binormal : TEXCOORD3;
  float4 colour : TEXCOORD4;
  float3 view : TEXCOORD5;
};

struct QuorrelGBuffer {
  float4 normal : COLOR0;
  float4 params : COLOR1;
  float4 albedo : COLOR2;
};

QuorrelVertex QuorrelVS(QuorrelInput i) {
  QuorrelVertex o;
  float4 p = float4(i.position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  o.position = mul(float4(world, 1.0), g_ViewProjection);
#ifdef USE_UV2DETAILS
  o.uv = float4(i.uv, i.uv2);
#else
  o.uv = float4(i.uv, i.uv);
#endif
  o.normal = i.normal;
  o.tangent = i.tangent.xyz;
  o.binormal = cross(i.normal, i.tangent.xyz) * i.tangent.w;
  o.colour = float4(1, 1, 1, 1);
#ifdef USE_INSTANCECOLOR
  o.colour *= i.colour;
#endif
#ifdef USE_INSTANCECOLOR2
  o.colour *= i.colour2;
#endif
  o.view = -world;
  return o;
}

float4 QuorrelAlbedo(QuorrelVertex v) {
  float4 albedo = tex2D(g_ColourMap, v.uv.xy) * g_Colour * v.colour;
#ifdef USE_ALPHATEST
#ifdef DXT1_ALPHATEST
  clip(albedo.a - 0.5);
#else
  clip(albedo.a - g_AlphaRef.x);
#endif
#endif
  return albedo;
}

float3 QuorrelNormal(QuorrelVertex v) {
  float3 n = normalize(v.normal);
#ifdef USE_BUMP_TEXTURE
#ifdef USE_NORMALMAP_BC5
  float2 xy = tex2D(g_NormalMap, v.uv.xy).rg * 2.0 - 1.0;
  float3 t = float3(xy, sqrt(saturate(1.0 - dot(xy, xy))));
#else
  float3 t = tex2D(g_NormalMap, v.uv.xy).rgb * 2.0 - 1.0;
#endif
  n = normalize(t.x * v.tangent + t.y * v.binormal + t.z * n);
#endif
  return n;
}

float3 QuorrelDetail(QuorrelVertex v, float3 colour) {
  float4 detail = tex2D(g_DetailMap, v.uv.zw);
#ifdef USE_AO
  colour *= detail.r;
#endif
#ifdef USE_SELFILLUM
  colour += detail.g;
#endif
  return colour;
}

float QuorrelRim(QuorrelVertex v, float3 n) {
  float rim = 0.0;
#if defined(USE_RIM) || defined(USE_RIM_VERTEX_NORMAL)
#ifdef USE_RIM_VERTEX_NORMAL
  n = normalize(v.normal);
#endif
  float facing = 1.0 - saturate(dot(n, normalize(v.view)));
  rim = pow(saturate(facing * g_Rim.y + g_Rim.z), g_Rim.x);
#endif
  return rim * g_Rim.w;
}

QuorrelGBuffer GBufferPS(QuorrelVertex v) {
  QuorrelGBuffer o;
  float4 albedo = QuorrelAlbedo(v);
  float3 n = QuorrelNormal(v);
  albedo.rgb = QuorrelDetail(v, albedo.rgb) + QuorrelRim(v, n);
  float4 params = float4(0.0, 0.0, 0.0, 0.0);
#ifdef USE_UV1_PARAMS
  params = tex2D(g_ParamsMap, v.uv.xy);
#endif
  o.normal = float4(n * 0.5 + 0.5, 1.0);
  o.params = params;
  o.albedo = albedo;
  return o;
}

float4 ForwardPS(QuorrelVertex v) : COLOR0 {
  float4 albedo = QuorrelAlbedo(v) * g_InstanceColour;
  float3 n = QuorrelNormal(v);
  float3 light = float3(1.0, 1.0, 1.0);
#ifdef DO_DIFFUSE_LIGHTING
  light = saturate(n.z) * 0.5 + 0.5;
#endif
#ifdef DO_SPECULAR_LIGHTING
  light += pow(saturate(n.z), 16.0) * tex2D(g_ParamsMap, v.uv.xy).r;
#endif
  float3 colour = QuorrelDetail(v, albedo.rgb * light) + QuorrelRim(v, n);
#ifdef USE_ALPHABLEND
  return float4(colour, albedo.a);
#else
  return float4(colour, 1.0);
#endif
}

technique tech_GBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 QuorrelVS();
    PixelShader = compile ps_3_0 GBufferPS();
  }
}
technique tech_Forward {
  pass p0 {
    VertexShader = compile vs_3_0 QuorrelVS();
    PixelShader = compile ps_3_0 ForwardPS();
  }
}
