// Reflection and refraction of a surface through a screen buffer. tech_Refraction offsets
// the back-buffer copy along the surface normal; tech_BufferReflection reads a reflection
// buffer drawn for the surface's plane. With USE_GBUFFER_NORMAL the normal comes from the
// G-buffer's normal/position target (sampler 15) instead of the vertex.
// Vertex registers 17 to 19 the world rows, 20 to 23 the view-projection, 13 the screen
// texture-coordinate transform. Pixel register 0 (strength, -, -, -).
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_ScreenTransform : register(c13);
float4 g_Strength : register(c0);

sampler2D g_Buffer : register(s0);
sampler2D g_NormalPosition : register(s15);

struct ReflectionVertex {
  float4 position : POSITION;
  float4 screen : TEXCOORD0;
  float3 normal : TEXCOORD1;
};

ReflectionVertex ReflectionVS(float3 position : POSITION, float3 normal : NORMAL) {
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  ReflectionVertex o;
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.screen = float4(o.position.xy * g_ScreenTransform.xy + g_ScreenTransform.zw * o.position.w, 0.0, o.position.w);
  o.normal = float3(dot(normal, g_World[0].xyz), dot(normal, g_World[1].xyz), dot(normal, g_World[2].xyz));
  return o;
}

float3 ReflectionNormal(ReflectionVertex v) {
#ifdef USE_GBUFFER_NORMAL
  return tex2Dproj(g_NormalPosition, v.screen).xyz * 2.0 - 1.0;
#else
  return normalize(v.normal);
#endif
}

float4 RefractionPS(ReflectionVertex v) : COLOR0 {
  float4 uv = v.screen;
  uv.xy += ReflectionNormal(v).xy * g_Strength.x * uv.w;
  return tex2Dproj(g_Buffer, uv);
}

float4 BufferReflectionPS(ReflectionVertex v) : COLOR0 {
  float4 uv = v.screen;
  uv.x = uv.w - uv.x;
  uv.xy += ReflectionNormal(v).xz * g_Strength.x * uv.w;
  return tex2Dproj(g_Buffer, uv);
}

technique tech_Refraction {
  pass p0 {
    VertexShader = compile vs_3_0 ReflectionVS();
    PixelShader = compile ps_3_0 RefractionPS();
  }
}

technique tech_BufferReflection {
  pass p0 {
    VertexShader = compile vs_3_0 ReflectionVS();
    PixelShader = compile ps_3_0 BufferReflectionPS();
  }
}
