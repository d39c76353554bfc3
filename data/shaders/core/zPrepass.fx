// The forward depth prepass: lays down depth and writes the normal/position target with
// the view-space normal (packed to 0..1) and the view depth. Vertex registers 17 to 19 the
// world rows, 20 to 23 the view-projection, 24 to 27 the view matrix.
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4x4 g_View : register(c24);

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
