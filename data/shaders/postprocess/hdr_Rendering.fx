// The HDR pipeline's passes over the scene image. tech_FinalShading tone-maps the scene
// (sampler 0) by the adapted luminance (sampler 1) and adds the bloom (sampler 2); pixel c0
// holds the key value and bloom scale. The down-samples average 4 x 4 or 2 x 2 texels of
// sampler 0 (vertex c0 a texel); the luminance passes reduce the log luminance to one texel;
// tech_CalculateAdaptedLum moves the adapted luminance (sampler 1) towards the measured one
// (sampler 0) by pixel c1.x; tech_BrightPassFilter keeps what exceeds pixel c1.y;
// tech_GaussBlur5x5 and tech_Bloom blur by vertex c0's step; tech_Star streaks along it; the
// tech_MergeTexN techniques average the first N images (samplers 0 to 7).
#include "system/quad.fxh"

float4 g_Texel : register(c0);
float4 g_Params : register(c1);
float4 g_Shading : register(c0);
sampler2D g_Tex0 : register(s0);
sampler2D g_Tex1 : register(s1);
sampler2D g_Tex2 : register(s2);
sampler2D g_Tex3 : register(s3);
sampler2D g_Tex4 : register(s4);
sampler2D g_Tex5 : register(s5);
sampler2D g_Tex6 : register(s6);
sampler2D g_Tex7 : register(s7);

float Luminance(float3 c) { return dot(c, float3(0.2125, 0.7154, 0.0721)); }

float4 FinalShadingPS(QuadVertex v) : COLOR0 {
  float adapted = tex2D(g_Tex1, float2(0.5, 0.5)).r;
  float3 colour = tex2D(g_Tex0, v.uv).rgb * (g_Shading.x / max(adapted, 0.0001));
  colour = colour / (1.0 + colour) + tex2D(g_Tex2, v.uv).rgb * g_Shading.y;
  return float4(colour, 1.0);
}

float4 Average4(float2 uv, float2 t) {
  return (tex2D(g_Tex0, uv + float2(-t.x, -t.y)) + tex2D(g_Tex0, uv + float2(t.x, -t.y)) + tex2D(g_Tex0, uv + float2(-t.x, t.y)) +
          tex2D(g_Tex0, uv + float2(t.x, t.y))) * 0.25;
}

float4 DownSample4x4PS(QuadVertex v) : COLOR0 { return Average4(v.uv, g_Texel.xy); }
float4 DownSample2x2PS(QuadVertex v) : COLOR0 { return tex2D(g_Tex0, v.uv + g_Texel.xy * 0.5); }
float4 DownSampleLuminancePS(QuadVertex v) : COLOR0 { return Average4(v.uv, g_Texel.xy); }

float4 DownSampleLuminanceInitPS(QuadVertex v) : COLOR0 {
  float l = log(0.0001 + Luminance(Average4(v.uv, g_Texel.xy).rgb));
  return float4(l, l, l, 1.0);
}

float4 DownSampleLuminance1x1PS(QuadVertex v) : COLOR0 {
  float l = exp(Average4(v.uv, g_Texel.xy).r);
  return float4(l, l, l, 1.0);
}

float4 BrightPassFilterPS(QuadVertex v) : COLOR0 {
  float3 colour = tex2D(g_Tex0, v.uv).rgb;
  return float4(max(colour - g_Params.yyy, 0.0), 1.0);
}

float4 CalculateAdaptedLumPS(QuadVertex v) : COLOR0 {
  float adapted = tex2D(g_Tex1, float2(0.5, 0.5)).r;
  float measured = tex2D(g_Tex0, float2(0.5, 0.5)).r;
  float l = adapted + (measured - adapted) * g_Params.x;
  return float4(l, l, l, 1.0);
}

float4 BlurPS(QuadVertex v) : COLOR0 {
  float2 step = g_Texel.xy;
  return (tex2D(g_Tex0, v.uv - 2.0 * step) + 4.0 * tex2D(g_Tex0, v.uv - step) + 6.0 * tex2D(g_Tex0, v.uv) +
          4.0 * tex2D(g_Tex0, v.uv + step) + tex2D(g_Tex0, v.uv + 2.0 * step)) / 16.0;
}

float4 StarPS(QuadVertex v) : COLOR0 {
  float4 sum = 0;
  for (int i = 0; i < 8; ++i) sum += tex2D(g_Tex0, v.uv + g_Texel.xy * i) * (1.0 - i / 8.0);
  return sum * 0.25;
}

float4 MergeTex1PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv)) / 1.0; }
float4 MergeTex2PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv)) / 2.0; }
float4 MergeTex3PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv) + tex2D(g_Tex2, v.uv)) / 3.0; }
float4 MergeTex4PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv) + tex2D(g_Tex2, v.uv) + tex2D(g_Tex3, v.uv)) / 4.0; }
float4 MergeTex5PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv) + tex2D(g_Tex2, v.uv) + tex2D(g_Tex3, v.uv) + tex2D(g_Tex4, v.uv)) / 5.0; }
float4 MergeTex6PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv) + tex2D(g_Tex2, v.uv) + tex2D(g_Tex3, v.uv) + tex2D(g_Tex4, v.uv) + tex2D(g_Tex5, v.uv)) / 6.0; }
float4 MergeTex7PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv) + tex2D(g_Tex2, v.uv) + tex2D(g_Tex3, v.uv) + tex2D(g_Tex4, v.uv) + tex2D(g_Tex5, v.uv) + tex2D(g_Tex6, v.uv)) / 7.0; }
float4 MergeTex8PS(QuadVertex v) : COLOR0 { return (tex2D(g_Tex0, v.uv) + tex2D(g_Tex1, v.uv) + tex2D(g_Tex2, v.uv) + tex2D(g_Tex3, v.uv) + tex2D(g_Tex4, v.uv) + tex2D(g_Tex5, v.uv) + tex2D(g_Tex6, v.uv) + tex2D(g_Tex7, v.uv)) / 8.0; }

technique tech_FinalShading {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 FinalShadingPS();
  }
}

technique tech_DownSample4x4 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DownSample4x4PS();
  }
}

technique tech_DownSample2x2 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DownSample2x2PS();
  }
}

technique tech_DownSampleLuminance {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DownSampleLuminancePS();
  }
}

technique tech_DownSampleLuminanceInit {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DownSampleLuminanceInitPS();
  }
}

technique tech_DownSampleLuminance1x1 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DownSampleLuminance1x1PS();
  }
}

technique tech_BrightPassFilter {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 BrightPassFilterPS();
  }
}

technique tech_CalculateAdaptedLum {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 CalculateAdaptedLumPS();
  }
}

technique tech_GaussBlur5x5 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 BlurPS();
  }
}

technique tech_Bloom {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 BlurPS();
  }
}

technique tech_Star {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 StarPS();
  }
}

technique tech_MergeTex1 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex1PS();
  }
}

technique tech_MergeTex2 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex2PS();
  }
}

technique tech_MergeTex3 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex3PS();
  }
}

technique tech_MergeTex4 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex4PS();
  }
}

technique tech_MergeTex5 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex5PS();
  }
}

technique tech_MergeTex6 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex6PS();
  }
}

technique tech_MergeTex7 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex7PS();
  }
}

technique tech_MergeTex8 {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MergeTex8PS();
  }
}
