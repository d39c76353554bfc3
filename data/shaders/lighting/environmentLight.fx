// The capture chain of the environment lights. Each technique draws one face of a cube
// target as a full-screen quad; vertex c0..c2 are the face's right, up and forward axes
// (c0.w the texel size of the level drawn), so the interpolated direction addresses the
// source cube. Sampler 0 is the source cube.
// tech_EnvFilter: pixel c0.x the filter width, c1 the weights.
// tech_EnvCopy: pixel c0 the light's colour, c1 the curve (a, b, c): colour x (a x + b x^2) ^ c.
// tech_EnvBlend2 / tech_EnvBlend3: the seam strips and corners, averaging the face's
// direction with the edge directions in vertex c3 (and c4).
#include "system/quad.fxh"

float4 g_Axes[3] : register(c0);
float4 g_Edge[2] : register(c3);
float4 g_Param0 : register(c0);
float4 g_Param1 : register(c1);
samplerCUBE g_Source : register(s0);

struct FaceVertex {
  float4 position : POSITION;
  float3 direction : TEXCOORD0;
  float3 edge0 : TEXCOORD1;
  float3 edge1 : TEXCOORD2;
};

FaceVertex FaceVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex q = QuadVS(position, uv);
  FaceVertex o;
  o.position = q.position;
  o.direction = g_Axes[0].xyz * position.x + g_Axes[1].xyz * position.y + g_Axes[2].xyz;
  o.edge0 = g_Edge[0].xyz;
  o.edge1 = g_Edge[1].xyz;
  return o;
}

float4 FilterPS(FaceVertex v) : COLOR0 {
  float3 d = normalize(v.direction);
  float3 side = normalize(cross(d, abs(d.y) < 0.99 ? float3(0, 1, 0) : float3(1, 0, 0)));
  float3 up = cross(side, d);
  float w = g_Param0.x;
  float4 sum = texCUBE(g_Source, d) * g_Param1;
  sum += texCUBE(g_Source, d + side * w);
  sum += texCUBE(g_Source, d - side * w);
  sum += texCUBE(g_Source, d + up * w);
  sum += texCUBE(g_Source, d - up * w);
  return sum / (4.0 + g_Param1.x);
}

float4 CopyPS(FaceVertex v) : COLOR0 {
  float3 c = texCUBE(g_Source, normalize(v.direction)).rgb;
  float3 shaped = pow(max(c * g_Param1.x + c * c * g_Param1.y, 0.0), g_Param1.z);
  return float4(shaped * g_Param0.rgb, g_Param0.a);
}

float4 Blend2PS(FaceVertex v) : COLOR0 {
  float3 d = normalize(v.direction);
  float3 c = (texCUBE(g_Source, d).rgb + texCUBE(g_Source, normalize(d + v.edge0 * 0.01)).rgb) * 0.5;
  return float4(c * g_Param0.rgb, g_Param0.a);
}

float4 Blend3PS(FaceVertex v) : COLOR0 {
  float3 d = normalize(v.direction);
  float3 c = texCUBE(g_Source, d).rgb + texCUBE(g_Source, normalize(d + v.edge0 * 0.01)).rgb +
             texCUBE(g_Source, normalize(d + v.edge1 * 0.01)).rgb;
  return float4(c / 3.0 * g_Param0.rgb, g_Param0.a);
}

technique tech_EnvFilter {
  pass p0 {
    VertexShader = compile vs_3_0 FaceVS();
    PixelShader = compile ps_3_0 FilterPS();
  }
}

technique tech_EnvCopy {
  pass p0 {
    VertexShader = compile vs_3_0 FaceVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}

technique tech_EnvBlend2 {
  pass p0 {
    VertexShader = compile vs_3_0 FaceVS();
    PixelShader = compile ps_3_0 Blend2PS();
  }
}

technique tech_EnvBlend3 {
  pass p0 {
    VertexShader = compile vs_3_0 FaceVS();
    PixelShader = compile ps_3_0 Blend3PS();
  }
}
