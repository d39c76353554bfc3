// Shadow casters into a light's shadow map. With a depth-shadow device only depth is
// written; with USE_VSM the colour target takes the depth and its square (variance
// shadows). Vertex registers 17 to 19 the world rows, 20 to 23 the light's
// view-projection, 24 the depth range (scale, offset, -, -). tech_ShadowMap writes the
// depth as a colour, tech_ShadowMapDB depth alone (a depth-buffer map), tech_ShadowMapVSM
// depth and its square. USE_MASK discards what the mask texture (sampler 0) leaves out,
// its coordinates through the atlas rectangle (USE_ATLAS, c25) or the texture transform
// (USE_UV_TRANSFORM, c26 and c27).
float4 g_World[3] : register(c17);
float4x4 g_LightViewProjection : register(c20);
float4 g_DepthRange : register(c24);
float4 g_AtlasRect : register(c25);
float4 g_UvTransform[2] : register(c26);
sampler2D g_MaskTexture : register(s0);

struct ShadowVertex {
  float4 position : POSITION;
  float depth : TEXCOORD0;
  float2 uv : TEXCOORD1;
};

ShadowVertex ShadowVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  ShadowVertex o;
  o.position = mul(float4(world, 1.0), g_LightViewProjection);
  o.depth = o.position.z * g_DepthRange.x + g_DepthRange.y;
#if defined(USE_UV_TRANSFORM)
  o.uv = float2(dot(float3(uv, 1.0), g_UvTransform[0].xyz), dot(float3(uv, 1.0), g_UvTransform[1].xyz));
#elif defined(USE_ATLAS)
  o.uv = g_AtlasRect.xy + uv * g_AtlasRect.zw;
#else
  o.uv = uv;
#endif
  return o;
}

void ClipMask(float2 uv) {
#ifdef USE_MASK
  clip(tex2D(g_MaskTexture, uv).a - 0.5);
#endif
}

float4 ShadowDepthPS(ShadowVertex v) : COLOR0 {
  ClipMask(v.uv);
  return float4(0.0, 0.0, 0.0, 0.0);
}

float4 ShadowVsmPS(ShadowVertex v) : COLOR0 {
  ClipMask(v.uv);
  return float4(v.depth, v.depth * v.depth, 0.0, 1.0);
}

float4 ShadowPS(ShadowVertex v) : COLOR0 {
  ClipMask(v.uv);
#ifdef USE_VSM
  return float4(v.depth, v.depth * v.depth, 0.0, 1.0);
#else
  return float4(v.depth, v.depth, v.depth, 1.0);
#endif
}

technique tech_ShadowMap {
  pass p0 {
    VertexShader = compile vs_3_0 ShadowVS();
    PixelShader = compile ps_3_0 ShadowPS();
  }
}

technique tech_ShadowMapDB {
  pass p0 {
    VertexShader = compile vs_3_0 ShadowVS();
    PixelShader = compile ps_3_0 ShadowDepthPS();
  }
}

technique tech_ShadowMapVSM {
  pass p0 {
    VertexShader = compile vs_3_0 ShadowVS();
    PixelShader = compile ps_3_0 ShadowVsmPS();
  }
}
