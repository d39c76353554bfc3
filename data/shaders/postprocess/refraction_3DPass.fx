// The 3D pass of the refraction effect: tech_Refraction draws an object's screen-space
// perturbation into the refraction perturbation image, which the refraction post effect
// reads to offset the scene. The distortion texture's red and green give the offset around
// 0.5, scaled by the strength; the second texture's alpha (or, with
// USE_DISTO_ALPHA_CHANNEL_MASK, the distortion texture's own alpha) masks it.
// With USE_ANIMATED_TEXTURE the distortion texture is a vertical flip-book of
// g_Animation.x frames played at g_Animation.w frames (speed x engine clock); with
// USE_ANIMATED_BLEND consecutive frames are blended.
// Vertex registers: 16 the animation (frame count, 1 / frame count, 0, speed x clock), 17 to
// 19 the world rows, 20 to 23 the view-projection, 47 to 50 the coordinate transforms of the
// two stages (USE_UV_TRANSFORM). Pixel register 0 (strength, 0, 0, 0). Samplers: 0 the
// distortion texture, 1 the second texture.
float4 g_Animation : register(c16);
float4 g_World[3] : register(c17);
float4x4 g_ViewProjection : register(c20);
float4 g_UVTransforms[4] : register(c47);
float4 g_Strength : register(c0);

sampler2D g_DistortionMap : register(s0);
sampler2D g_SecondMap : register(s1);

struct RefractionVertex {
  float4 position : POSITION;
  float4 uv : TEXCOORD0;  // distortion (xy), second texture (zw)
  float4 flipBook : TEXCOORD1;  // the frame's v offset (x), the next frame's (y), the blend (z)
};

float2 RefractionTransform(float2 uv, int stage) {
  float4 t = float4(uv, 0.0, 1.0);
  return float2(dot(t, g_UVTransforms[2 * stage]), dot(t, g_UVTransforms[2 * stage + 1]));
}

RefractionVertex RefractionVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  RefractionVertex o;
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  o.position = mul(float4(world, 1.0), g_ViewProjection);
#ifdef USE_UV_TRANSFORM
  o.uv = float4(RefractionTransform(uv, 0), RefractionTransform(uv, 1));
#else
  o.uv = float4(uv, uv);
#endif
  o.flipBook = float4(0.0, 0.0, 0.0, 0.0);
#ifdef USE_ANIMATED_TEXTURE
  float frame = fmod(floor(g_Animation.w), g_Animation.x);
  float next = fmod(frame + 1.0, g_Animation.x);
  o.flipBook = float4(frame * g_Animation.y, next * g_Animation.y, frac(g_Animation.w), 0.0);
#endif
  return o;
}

float4 RefractionDistortion(RefractionVertex v) {
#ifdef USE_ANIMATED_TEXTURE
  float2 uv = float2(v.uv.x, v.uv.y * g_Animation.y);
  float4 texel = tex2D(g_DistortionMap, uv + float2(0.0, v.flipBook.x));
#ifdef USE_ANIMATED_BLEND
  texel = lerp(texel, tex2D(g_DistortionMap, uv + float2(0.0, v.flipBook.y)), v.flipBook.z);
#endif
  return texel;
#else
  return tex2D(g_DistortionMap, v.uv.xy);
#endif
}

float4 RefractionPS(RefractionVertex v) : COLOR0 {
  float4 distortion = RefractionDistortion(v);
#ifdef USE_DISTO_ALPHA_CHANNEL_MASK
  float mask = distortion.a;
#else
  float mask = tex2D(g_SecondMap, v.uv.zw).a;
#endif
  float2 offset = (distortion.rg - 0.5) * g_Strength.x * mask;
  return float4(offset, 0.0, mask);
}

technique tech_Refraction {
  pass p0 {
    VertexShader = compile vs_3_0 RefractionVS();
    PixelShader = compile ps_3_0 RefractionPS();
  }
}
