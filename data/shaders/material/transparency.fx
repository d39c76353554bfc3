// Transparent surfaces over the shaded scene. Vertex registers 10 (camera position, 1),
// 11 (ambient colour, frame time), 12 the screen texture-coordinate transform, 13 to 16
// world x view transposed, 17 to 19 the world rows, 20 to 23 the view-projection.
// Pixel register 0 (camera position, 1), 1 the material colour. Samplers: 0 the colour
// map, 11 the back-buffer copy (refraction source), 12 the smog buffer (USE_SMOG).
float4 g_Camera : register(c10);
float4 g_AmbientTime : register(c11);
float4 g_ScreenTransform : register(c12);
float4 g_WorldView[4] : register(c13);
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_PixelCamera : register(c0);
float4 g_Colour : register(c1);
float4 g_FogColour : register(c2);

sampler2D g_ColourMap : register(s0);
sampler2D g_Refraction : register(s11);
sampler2D g_Smog : register(s12);

struct TransparentVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float4 screen : TEXCOORD1;
  float3 world : TEXCOORD2;
};

TransparentVertex TransparentVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  TransparentVertex o;
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.uv = uv;
  o.screen = float4(o.position.xy * g_ScreenTransform.xy + g_ScreenTransform.zw * o.position.w, 0.0, o.position.w);
  o.world = world;
  return o;
}

float4 TransparentPS(TransparentVertex v) : COLOR0 {
  float4 texel = tex2D(g_ColourMap, v.uv) * g_Colour;
  float3 colour = texel.rgb * g_AmbientTime.rgb;
#ifdef USE_REFRACTION
  colour = lerp(tex2Dproj(g_Refraction, v.screen).rgb, colour, texel.a);
#endif
#ifdef USE_FOG
  float distance = length(v.world - g_PixelCamera.xyz);
  colour = lerp(colour, g_FogColour.rgb, saturate(distance * g_FogColour.a));
#endif
#ifdef USE_SMOG
  colour *= 1.0 - tex2Dproj(g_Smog, v.screen).r;
#endif
  return float4(colour, texel.a);
}

technique tech_Transparent {
  pass p0 {
    VertexShader = compile vs_3_0 TransparentVS();
    PixelShader = compile ps_3_0 TransparentPS();
  }
}
