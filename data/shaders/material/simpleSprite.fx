// Tinted, textured sprites and font glyphs with one or two textures. Vertex registers 0 to
// 3 hold the projection, 6 to 8 the world-view rows, 16 the colour times the intensity and
// 47 to 48 the texture transform of the stage; pixel boolean 0 says whether the second
// texture is sampled.
float4x4 g_Projection : register(c0);
float4 g_WorldView[3] : register(c6);
float4 g_Colour : register(c16);
float4 g_UVTransform[2] : register(c47);
bool g_SecondTexture : register(b0);

sampler2D g_Texture0 : register(s0);
sampler2D g_Texture1 : register(s1);

struct SpriteVertex {
  float4 position : POSITION;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
};

SpriteVertex SpriteVS(float3 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
  SpriteVertex o;
  float4 p = float4(position, 1.0);
  float3 view = float3(dot(p, g_WorldView[0]), dot(p, g_WorldView[1]), dot(p, g_WorldView[2]));
  o.position = mul(float4(view, 1.0), g_Projection);
  o.colour = colour * g_Colour;
#ifdef USE_UV_TRANSFORM
  float4 t = float4(uv, 0.0, 1.0);
  o.uv = float2(dot(t, g_UVTransform[0]), dot(t, g_UVTransform[1]));
#else
  o.uv = uv;
#endif
  return o;
}

float4 SpritePS(SpriteVertex v) : COLOR0 {
  float4 texel = tex2D(g_Texture0, v.uv);
  if (g_SecondTexture) texel *= tex2D(g_Texture1, v.uv);
  return texel * v.colour;
}

// The blended variant: the second texture is blended over the first by its alpha.
float4 SpriteBlendPS(SpriteVertex v) : COLOR0 {
  float4 texel = tex2D(g_Texture0, v.uv);
  float4 over = tex2D(g_Texture1, v.uv);
  texel.rgb = lerp(texel.rgb, over.rgb, over.a);
  return texel * v.colour;
}

technique tech_Transparency_Sprite {
  pass p0 {
    VertexShader = compile vs_3_0 SpriteVS();
    PixelShader = compile ps_3_0 SpritePS();
  }
}

technique tech_Transparency_SpriteBLD {
  pass p0 {
    VertexShader = compile vs_3_0 SpriteVS();
    PixelShader = compile ps_3_0 SpriteBlendPS();
  }
}
