// Dirt and crack overlays on opaque surfaces, drawn back to front over the shaded scene.
// The overlay texture's alpha masks the darkening; in forward mode (USE_SUN_SHADOW) the
// screen-space sun shadow on sampler 12 darkens the overlay like the surface below.
// Vertex registers 17 to 19 the world rows, 20 to 23 the view-projection, 13 the screen
// texture-coordinate transform. Pixel register 0 the overlay colour x intensity.
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_ScreenTransform : register(c13);
float4 g_Overlay : register(c0);

sampler2D g_OverlayMap : register(s0);
sampler2D g_SunShadow : register(s12);

struct CrackDirtVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float4 screen : TEXCOORD1;
};

CrackDirtVertex CrackDirtVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  CrackDirtVertex o;
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.uv = uv;
  o.screen = float4(o.position.xy * g_ScreenTransform.xy + g_ScreenTransform.zw * o.position.w, 0.0, o.position.w);
  return o;
}

float4 CrackDirtPS(CrackDirtVertex v) : COLOR0 {
  float4 texel = tex2D(g_OverlayMap, v.uv);
  float3 colour = texel.rgb * g_Overlay.rgb;
#ifdef USE_SUN_SHADOW
  colour *= tex2Dproj(g_SunShadow, v.screen).r;
#endif
  return float4(colour, texel.a * g_Overlay.a);
}

technique tech_CrackDirt {
  pass p0 {
    VertexShader = compile vs_3_0 CrackDirtVS();
    PixelShader = compile ps_3_0 CrackDirtPS();
  }
}
