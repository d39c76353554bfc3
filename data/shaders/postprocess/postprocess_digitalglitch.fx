// The digital-glitch effect: tech_ScanLine shifts lines of the image (sampler 0) by the line
// texture (sampler 5, wrapping) and time (pixel c11, c12); LOST_PACKETS blanks blocks by the
// noise (sampler 2), UNSYNCHRONIZED_LINE rolls the image vertically, USE_MASK applies the
// glitch only where the post-process mask (sampler 3) is set. tech_Copy copies sampler 0.
#include "system/quad.fxh"

float4 g_Time : register(c11);
float4 g_Amount : register(c12);
sampler2D g_Source : register(s0);
sampler2D g_Noise : register(s2);
sampler2D g_Mask : register(s3);
sampler2D g_Lines : register(s5);

float4 ScanLinePS(QuadVertex v) : COLOR0 {
  float2 uv = v.uv;
#ifdef UNSYNCHRONIZED_LINE
  uv.y = frac(uv.y + g_Time.x * g_Amount.y);
#endif
  float shift = (tex2D(g_Lines, float2(g_Time.y, uv.y)).r - 0.5) * g_Amount.x;
  float4 glitched = tex2D(g_Source, uv + float2(shift, 0.0));
#ifdef LOST_PACKETS
  glitched.rgb *= step(g_Amount.z, tex2D(g_Noise, uv * 8.0 + g_Time.zw).r);
#endif
#ifdef USE_MASK
  glitched = lerp(tex2D(g_Source, v.uv), glitched, tex2D(g_Mask, v.uv).r);
#endif
  return glitched;
}

float4 CopyPS(QuadVertex v) : COLOR0 { return tex2D(g_Source, v.uv); }

technique tech_ScanLine {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 ScanLinePS();
  }
}

technique tech_Copy {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}
