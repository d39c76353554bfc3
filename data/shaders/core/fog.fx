// The full-screen smog step: the smog buffer (sampler 12) laid over the scene by the scene
// depth (sampler 15); pixel c0 the smog colour, c1 the near and far distances of its fade.
#include "system/quad.fxh"

float4 g_SmogColour : register(c0);
float4 g_SmogRange : register(c1);
sampler2D g_SmogBuffer : register(s12);
sampler2D g_Depth : register(s15);

float4 FogSmogPS(QuadVertex v) : COLOR0 {
  float depth = tex2D(g_Depth, v.uv).r;
  float amount = saturate((depth - g_SmogRange.x) / max(g_SmogRange.y - g_SmogRange.x, 0.0001));
  float smog = tex2D(g_SmogBuffer, v.uv).r;
  return float4(g_SmogColour.rgb, amount * smog * g_SmogColour.a);
}

technique tech_Fog_Smog {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 FogSmogPS();
  }
}
