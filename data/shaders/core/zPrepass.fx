// The forward depth prepass: lays down depth and writes the normal/position target with
// the view-space normal (packed to 0..1) and the view depth. Vertex registers 17 to 19 the
// world rows, 20 to 23 the view-projection, 24 to 27 the view matrix.
// The draw executor's depth pre-pass: tech_Fast lays down depth alone; tech_Mask also
// discards the pixels the material's mask texture (sampler 0) leaves out, its coordinates
// taken through the atlas rectangle (USE_ATLAS, vertex c28) or the texture transform
// (USE_UV_TRANSFORM, vertex c29 and c30).
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4x4 g_View : register(c24);
float4 g_AtlasRect : register(c28);
float4 g_UvTransform[2] : register(c29);
sampler2D g_MaskTexture : register(s0);

struct ZPrepassVertex {
  float4 position : POSITION;
  float4 normalDepth : TEXCOORD0;
};

ZPrepassVertex ZPrepassVS(float3 position : POSITION, float3 normal : NORMAL) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  float3 worldNormal = float3(dot(normal, g_World[0].xyz), dot(normal, g_World[1].xyz), dot(normal, g_World[2].xyz));
  ZPrepassVertex o;
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.normalDepth.xyz = mul(float4(worldNormal, 0.0), g_View).xyz;
  o.normalDepth.w = mul(float4(world, 1.0), g_View).z;
  return o;
}

float4 ZPrepassPS(ZPrepassVertex v) : COLOR0 {
  return float4(normalize(v.normalDepth.xyz) * 0.5 + 0.5, v.normalDepth.w);
}

technique tech_ZPrepass {
  pass p0 {
    VertexShader = compile vs_3_0 ZPrepassVS();
    PixelShader = compile ps_3_0 ZPrepassPS();
  }
}

struct DepthVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

DepthVertex DepthVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  DepthVertex o;
  o.position = mul(float4(world, 1.0), g_ViewProjection);
#if defined(USE_UV_TRANSFORM)
  o.uv = float2(dot(float3(uv, 1.0), g_UvTransform[0].xyz), dot(float3(uv, 1.0), g_UvTransform[1].xyz));
#elif defined(USE_ATLAS)
  o.uv = g_AtlasRect.xy + uv * g_AtlasRect.zw;
#else
  o.uv = uv;
#endif
  return o;
}

float4 FastPS(DepthVertex v) : COLOR0 { return float4(0.0, 0.0, 0.0, 0.0); }

float4 MaskPS(DepthVertex v) : COLOR0 {
  clip(tex2D(g_MaskTexture, v.uv).a - 0.5);
  return float4(0.0, 0.0, 0.0, 0.0);
}

technique tech_Fast {
  pass p0 {
    VertexShader = compile vs_3_0 DepthVS();
    PixelShader = compile ps_3_0 FastPS();
  }
}

technique tech_Mask {
  pass p0 {
    VertexShader = compile vs_3_0 DepthVS();
    PixelShader = compile ps_3_0 MaskPS();
  }
}
