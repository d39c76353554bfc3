// Resolves the multisampled scene targets into the single-sample back-buffer targets:
// sampler 0 the multisampled colour, 1 the multisampled depth (point sampling), vertex c0
// (1 / width, 1 / height) of the multisampled colour. RESOLVE_COLOR writes the averaged
// colour, RESOLVE_DEPTH writes the nearest sample's depth as the pixel's depth.
#include "system/quad.fxh"

float4 g_TexelSize : register(c0);
sampler2D g_MsaaColour : register(s0);
sampler2D g_MsaaDepth : register(s1);

struct ResolveTargets {
  float4 colour : COLOR0;
#ifdef RESOLVE_DEPTH
  float depth : DEPTH;
#endif
};

QuadVertex ResolveVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
  o.uv += 0.5 * g_TexelSize.xy;
  return o;
}

ResolveTargets Resolve(float2 uv, int samples) {
  ResolveTargets o;
  float4 colour = 0.0;
  float depth = 1.0;
  for (int i = 0; i < samples; ++i) {
    float2 offset = float2(i & 1, i >> 1) * g_TexelSize.xy * 0.25;
    colour += tex2D(g_MsaaColour, uv + offset);
    depth = min(depth, tex2D(g_MsaaDepth, uv + offset).r);
  }
#ifdef RESOLVE_COLOR
  o.colour = colour / samples;
#else
  o.colour = 0.0;
#endif
#ifdef RESOLVE_DEPTH
  o.depth = depth;
#endif
  return o;
}

ResolveTargets Resolve1PS(QuadVertex v) { return Resolve(v.uv, 1); }
ResolveTargets Resolve2PS(QuadVertex v) { return Resolve(v.uv, 2); }
ResolveTargets Resolve4PS(QuadVertex v) { return Resolve(v.uv, 4); }

technique tech_ResolveMSAA1X {
  pass p0 {
    VertexShader = compile vs_3_0 ResolveVS();
    PixelShader = compile ps_3_0 Resolve1PS();
  }
}

technique tech_ResolveMSAA2X {
  pass p0 {
    VertexShader = compile vs_3_0 ResolveVS();
    PixelShader = compile ps_3_0 Resolve2PS();
  }
}

technique tech_ResolveMSAA4X {
  pass p0 {
    VertexShader = compile vs_3_0 ResolveVS();
    PixelShader = compile ps_3_0 Resolve4PS();
  }
}
