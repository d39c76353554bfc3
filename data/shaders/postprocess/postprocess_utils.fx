// Small helpers of the post-processing chain. tech_LogBlur is one pass of the logarithmic
// blur: vertex c3 the step (x, y) and half a texel (z, w); tech_Copy copies sampler 0.
// USE_SPLITSCREEN keeps each sample inside the half of the screen it starts in.
#include "system/quad.fxh"

float4 g_Step : register(c3);
sampler2D g_Source : register(s0);

struct BlurVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 step : TEXCOORD1;
};

BlurVertex LogBlurVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  BlurVertex o;
  o.position = float4(position, 0.5, 1.0);
  o.uv = uv + g_Step.zw;
  o.step = g_Step.xy;
  return o;
}

float2 Inside(float2 uv, float2 from) {
#ifdef USE_SPLITSCREEN
  float half = from.y < 0.5 ? 0.0 : 0.5;
  uv.y = clamp(uv.y, half, half + 0.5);
#endif
  return uv;
}

float4 LogBlurPS(BlurVertex v) : COLOR0 {
  float4 sum = tex2D(g_Source, Inside(v.uv - v.step, v.uv)) + tex2D(g_Source, Inside(v.uv + v.step, v.uv));
  sum += tex2D(g_Source, Inside(v.uv + float2(v.step.y, -v.step.x), v.uv));
  sum += tex2D(g_Source, Inside(v.uv - float2(v.step.y, -v.step.x), v.uv));
  return sum * 0.25;
}

float4 CopyPS(QuadVertex v) : COLOR0 { return tex2D(g_Source, v.uv); }

technique tech_LogBlur {
  pass p0 {
    VertexShader = compile vs_3_0 LogBlurVS();
    PixelShader = compile ps_3_0 LogBlurPS();
  }
}

technique tech_Copy {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}
