// The bloom effect's passes. tech_BloomBrightpass keeps what is brighter than the threshold
// (pixel c2) of the downscaled scene (sampler 0); ONLY_FROM_SKY keeps the sky alone (depth at
// sampler 15), FAKE_HDR_LUM rebuilds a luminance from an 8-bit image. tech_Stars streaks the
// image along vertex c3's step; tech_MergeStars adds the star images (samplers 0 to 3).
// tech_LuminancePass1 measures the luminance of the bloom image (sampler 0) against the
// scene (sampler 2). tech_GodRaysThreshold keeps the bright sky by the depth (sampler 15);
// tech_GodRays blurs it radially towards the sun's screen position (pixel c0).
// USE_SPLITSCREEN keeps each sample inside its half of the screen.
#include "system/quad.fxh"

float4 g_SunPosition : register(c0);
float4 g_Threshold : register(c2);
float4 g_Step : register(c3);
sampler2D g_Source : register(s0);
sampler2D g_Second : register(s1);
sampler2D g_Scene : register(s2);
sampler2D g_Fourth : register(s3);
sampler2D g_Depth : register(s15);

float2 Inside(float2 uv, float2 from) {
#ifdef USE_SPLITSCREEN
  float half = from.y < 0.5 ? 0.0 : 0.5;
  uv.y = clamp(uv.y, half, half + 0.5);
#endif
  return uv;
}

float Luminance(float3 c) { return dot(c, float3(0.299, 0.587, 0.114)); }

float4 BrightpassPS(QuadVertex v) : COLOR0 {
  float4 colour = tex2D(g_Source, v.uv);
#ifdef FAKE_HDR_LUM
  colour.rgb *= 1.0 + colour.a * 4.0;
#endif
#ifdef ONLY_FROM_SKY
  colour.rgb *= step(0.9999, tex2D(g_Depth, v.uv).r);
#endif
  return float4(max(colour.rgb - g_Threshold.rgb, 0.0), 1.0);
}

float4 StarsPS(QuadVertex v) : COLOR0 {
  float4 sum = 0;
  for (int i = 0; i < 4; ++i) sum += tex2D(g_Source, Inside(v.uv + g_Step.xy * i, v.uv)) * (1.0 - i * 0.25);
  return sum * 0.4;
}

float4 MergeStarsPS(QuadVertex v) : COLOR0 {
  return (tex2D(g_Source, v.uv) + tex2D(g_Second, v.uv) + tex2D(g_Scene, v.uv) + tex2D(g_Fourth, v.uv)) * 0.25;
}

float4 LuminancePass1PS(QuadVertex v) : COLOR0 {
  float bloom = Luminance(tex2D(g_Source, v.uv).rgb);
  float scene = Luminance(tex2D(g_Scene, v.uv).rgb);
  float l = log(max(bloom + scene, 0.0001));
  return float4(l, l, l, 1.0);
}

float4 GodRaysThresholdPS(QuadVertex v) : COLOR0 {
  float sky = step(0.9999, tex2D(g_Depth, v.uv).r);
  return tex2D(g_Scene, v.uv) * sky;
}

float4 GodRaysPS(QuadVertex v) : COLOR0 {
  float2 toSun = (g_SunPosition.xy - v.uv) / 8.0;
  float4 sum = 0;
  for (int i = 0; i < 8; ++i) sum += tex2D(g_Source, v.uv + toSun * i) * (1.0 - i / 8.0);
  return sum * g_SunPosition.z;
}

technique tech_BloomBrightpass {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 BrightpassPS();
  }
}

technique tech_Stars {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 StarsPS();
  }
}

technique tech_MergeStars {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeStarsPS();
  }
}

technique tech_LuminancePass1 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 LuminancePass1PS();
  }
}

technique tech_GodRaysThreshold {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 GodRaysThresholdPS();
  }
}

technique tech_GodRays {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 GodRaysPS();
  }
}
