// Shadow casters into a light's shadow map. With a depth-shadow device only depth is
// written; with USE_VSM the colour target takes the depth and its square (variance
// shadows). Vertex registers 17 to 19 the world rows, 20 to 23 the light's
// view-projection, 24 the depth range (scale, offset, -, -).
float4 g_World[3] : register(c17);
float4x4 g_LightViewProjection : register(c20);
float4 g_DepthRange : register(c24);

struct ShadowVertex {
  float4 position : POSITION;
  float depth : TEXCOORD0;
};

ShadowVertex ShadowVS(float3 position : POSITION) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  ShadowVertex o;
  o.position = mul(float4(world, 1.0), g_LightViewProjection);
  o.depth = o.position.z * g_DepthRange.x + g_DepthRange.y;
  return o;
}

float4 ShadowPS(ShadowVertex v) : COLOR0 {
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
