// The light a surface emits by itself, blended over the frame (RGB only by default).
// Pixel registers: 0 the colour, 1 the second colour x intensity x scale (w also x the
// second alpha factor), 2 (alpha reference of an alpha-tested packet, 0, 0, 0). Pixel
// booleans: 0 the detail texture is enabled, 1 the packet is alpha-tested. Vertex registers
// 17 to 19 the world rows, 20 to 23 the view-projection, 47 and 48 the stage's coordinate
// transform; pixel register 69 the tone-mapping parameters when TONEMAP_ON_THE_FLY is set.
// Samplers: 0 the diffuse texture, 1 the detail texture, 9 the object's lightmap (USE_LIGHTMAP),
// read at the second coordinates, which scales the light.
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_UVTransform[2] : register(c47);

float4 g_Colour : register(c0);
float4 g_SecondColour : register(c1);
float4 g_AlphaTest : register(c2);
float4 g_ToneMap : register(c69);
bool g_DetailEnabled : register(b0);
bool g_AlphaTested : register(b1);

sampler2D g_DiffuseMap : register(s0);
sampler2D g_DetailMap : register(s1);
sampler2D g_Lightmap : register(s9);

struct SelfIllumVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 uv2 : TEXCOORD1;
  float exposure : TEXCOORD2;
};

SelfIllumVertex SelfIllumVS(float3 position : POSITION, float2 uv : TEXCOORD0, float2 uv2 : TEXCOORD1) {
  SelfIllumVertex o;
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  o.position = mul(float4(world, 1.0), g_ViewProjection);
#ifdef USE_UV_TRANSFORM
  uv = float2(dot(float4(uv, 0, 1), g_UVTransform[0]), dot(float4(uv, 0, 1), g_UVTransform[1]));
#endif
  o.uv = uv;
  o.uv2 = uv2;
  o.exposure = 1.0;
#ifdef TONEMAP_ON_THE_FLY
  o.exposure = g_ToneMap.w;
#endif
  return o;
}

float4 SelfIllumPS(SelfIllumVertex v) : COLOR0 {
  float4 diffuse = tex2D(g_DiffuseMap, v.uv) * g_Colour;
  if (g_AlphaTested) clip(diffuse.a - g_AlphaTest.x);
  float4 light = diffuse;
  if (g_DetailEnabled) light += tex2D(g_DetailMap, v.uv2) * g_SecondColour;
#ifdef USE_LIGHTMAP
  light.rgb *= tex2D(g_Lightmap, v.uv2).rgb;
#endif
  light.rgb *= v.exposure;
#ifdef TONEMAP_ON_THE_FLY
  light.rgb = light.rgb / (1.0 + light.rgb);
#endif
  return light;
}

technique tech_RenderSelfIllum {
  pass p0 {
    VertexShader = compile vs_3_0 SelfIllumVS();
    PixelShader = compile ps_3_0 SelfIllumPS();
  }
}
