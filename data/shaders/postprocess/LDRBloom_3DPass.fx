// The 3D passes of the bloom effect. tech_RenderBloom3D draws an object into the bloom
// batch image: its texture tinted by the material's colour x intensity and the bloom pass's
// scale. tech_RenderMask draws an object into the post-process mask image: each channel
// carries the strength of one post effect (red colour remap, green box blur, blue full-screen
// colour); the material's blend state picks the channels written.
// Vertex registers: 6 the bloom pass's scale (all four components) in tech_RenderBloom3D,
// the mask values in tech_RenderMask; 7 the bloom colour x intensity; 17 to 19 the world
// rows, 20 to 23 the view-projection, 47 and 48 the coordinate transform of the stage.
// Samplers: 2 the bloom texture; 3 the mask texture slot (the renderer's default texture).
float4 g_Register6 : register(c6);
float4 g_BloomColour : register(c7);
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_UVTransform[2] : register(c47);

sampler2D g_BloomMap : register(s2);
sampler2D g_MaskMap : register(s3);

struct BloomVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float4 colour : TEXCOORD1;
};

float4 BloomProject(float3 position) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  return mul(float4(world, 1.0), g_ViewProjection);
}

float2 BloomTransform(float2 uv) {
  float4 t = float4(uv, 0.0, 1.0);
  return float2(dot(t, g_UVTransform[0]), dot(t, g_UVTransform[1]));
}

BloomVertex BloomVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  BloomVertex o;
  o.position = BloomProject(position);
  o.uv = BloomTransform(uv);
  o.colour = g_BloomColour * g_Register6.x;
  return o;
}

float4 BloomPS(BloomVertex v) : COLOR0 {
  return tex2D(g_BloomMap, v.uv) * v.colour;
}

BloomVertex MaskVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  BloomVertex o;
  o.position = BloomProject(position);
  o.uv = BloomTransform(uv);
  o.colour = g_Register6;
  return o;
}

// The mask values as they are; the special blue blend of the material mixes blue by the
// destination alpha.
float4 MaskPS(BloomVertex v) : COLOR0 {
  return v.colour;
}

technique tech_RenderBloom3D {
  pass p0 {
    VertexShader = compile vs_3_0 BloomVS();
    PixelShader = compile ps_3_0 BloomPS();
  }
}

technique tech_RenderMask {
  pass p0 {
    VertexShader = compile vs_3_0 MaskVS();
    PixelShader = compile ps_3_0 MaskPS();
  }
}
