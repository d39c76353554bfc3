// Screen-space ambient occlusion, computed at a quarter of the screen size and applied to
// the light buffer.
// tech_ComputePosFromZ rebuilds view-space positions from the scene depth (sampler 15):
// vertex c0.zw half a texel, c235 the view ray.
// tech_AmbientOcclusion16 gathers 16 kernel offsets (pixel c4-c19) around each pixel from
// the positions (sampler 1) and the G-buffer normals (sampler 15); tech_AmbientOcclusion8
// uses the first 8, tech_AmbientOcclusion all 32 (c4-c35). Pixel c0.xy the offset scale,
// c0.z the seed of the per-pixel rotation, c1 the weights of the occlusion and its bias,
// c2.xy the sampling radius in texture units (y by the aspect), c3.x the weight of one
// sample, c3.z the falloff over the squared distance. Each of the two additive draws adds
// half of the term.
// tech_AmbientOcclBlur is a depth-aware blur: vertex c0.xy the step, c0.zw half a texel;
// pixel c0.x the depth tolerance, c0.y the sharpness; sampler 0 the term, 1 the positions.
// tech_AmbientOcclEdge marks (alpha 1) the pixels whose neighbours one step away (vertex
// c0.xy) differ; tech_AmbientOcclCopy upsamples the term; tech_AmbientOcclStencil keeps
// only the marked pixels (the stencil write decides where the full-size blur runs).
// tech_AmbientApply multiplies the light buffer: pixel c0 the occlusion colour, c1.x the
// intensity and c1.y one minus it; sampler 0 the full-size term. tech_AmbientStatic gives
// the colour alone.
#include "system/quad.fxh"

float4 g_Texel : register(c0);
float4 g_ViewRay : register(c235);
float4 g_Scale : register(c0);
float4 g_Weights : register(c1);
float4 g_Radius : register(c2);
float4 g_Falloff : register(c3);
float4 g_Kernel[32] : register(c4);
float4 g_BlurParams : register(c0);
float4 g_Colour : register(c0);
float4 g_Intensity : register(c1);

sampler2D g_Source : register(s0);
sampler2D g_Positions : register(s1);
sampler2D g_Depth : register(s15);

struct OcclusionVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float3 ray : TEXCOORD1;
};

OcclusionVertex OcclusionVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex q = QuadVS(position, uv);
  OcclusionVertex o;
  o.position = q.position;
  o.uv = q.uv + g_Texel.zw;
  o.ray = float3(position * g_ViewRay.xy, 1.0);
  return o;
}

float4 PositionPS(OcclusionVertex v) : COLOR0 { return float4(v.ray * tex2D(g_Depth, v.uv).w, 1.0); }

float2 Rotate(float2 offset, float2 uv) {
  float angle = frac(sin(dot(uv, g_Scale.xy)) * g_Scale.z) * 6.2831853;
  float s = sin(angle), c = cos(angle);
  return float2(offset.x * c - offset.y * s, offset.x * s + offset.y * c);
}

float Gather(OcclusionVertex v, int count) {
  float3 p = tex2D(g_Positions, v.uv).xyz;
  float3 n = normalize(tex2D(g_Depth, v.uv).xyz * 2.0 - 1.0);
  float occlusion = 0.0;
  for (int i = 0; i < count; ++i) {
    float2 offset = Rotate(g_Kernel[i].xy, v.uv) * g_Radius.xy / max(p.z, 0.0001);
    float3 d = tex2D(g_Positions, v.uv + offset).xyz - p;
    float distance2 = dot(d, d);
    float facing = saturate(dot(n, d * rsqrt(max(distance2, 0.000001))));
    occlusion += facing * saturate(1.0 + distance2 * g_Falloff.z);
  }
  return occlusion;
}

float4 Occlusion(OcclusionVertex v, int count) {
  float term = g_Weights.x + g_Falloff.x * Gather(v, count) * 16.0 / count;
  return (saturate(term) + g_Weights.z) * 0.5;
}

float4 Occlusion16PS(OcclusionVertex v) : COLOR0 { return Occlusion(v, 16); }
float4 Occlusion8PS(OcclusionVertex v) : COLOR0 { return Occlusion(v, 8); }
float4 Occlusion32PS(OcclusionVertex v) : COLOR0 { return Occlusion(v, 32) * 2.0; }

float4 BlurPS(OcclusionVertex v) : COLOR0 {
  float depth = tex2D(g_Positions, v.uv).z;
  float4 sum = tex2D(g_Source, v.uv);
  float weights = 1.0;
  for (int i = -2; i <= 2; ++i) {
    if (i == 0) continue;
    float2 uv = v.uv + g_Texel.xy * i;
    float difference = abs(tex2D(g_Positions, uv).z - depth) / max(depth, 0.0001);
    float w = saturate(1.0 - difference / g_BlurParams.x) * exp(-g_BlurParams.y * difference);
    sum += tex2D(g_Source, uv) * w;
    weights += w;
  }
  return sum / weights;
}

float4 EdgePS(OcclusionVertex v) : COLOR0 {
  float centre = tex2D(g_Source, v.uv).r;
  float spread = abs(tex2D(g_Source, v.uv + float2(g_Texel.x, 0.0)).r - centre) +
                 abs(tex2D(g_Source, v.uv - float2(g_Texel.x, 0.0)).r - centre) +
                 abs(tex2D(g_Source, v.uv + float2(0.0, g_Texel.y)).r - centre) +
                 abs(tex2D(g_Source, v.uv - float2(0.0, g_Texel.y)).r - centre);
  return float4(centre, centre, centre, spread > 0.1 ? 1.0 : 0.0);
}

float4 CopyPS(OcclusionVertex v) : COLOR0 { return tex2D(g_Source, v.uv); }

float4 StencilPS(OcclusionVertex v) : COLOR0 {
  clip(tex2D(g_Source, v.uv).a - 0.5);
  return 0.0;
}

float4 ApplyPS(OcclusionVertex v) : COLOR0 {
  float4 term = tex2D(g_Source, v.uv);
  return float4(lerp(g_Colour.rgb, 1.0, term.rgb) * g_Intensity.x + g_Intensity.y, 1.0);
}

float4 StaticPS(OcclusionVertex v) : COLOR0 { return g_Colour; }

technique tech_ComputePosFromZ {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 PositionPS();
  }
}

technique tech_AmbientOcclusion {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 Occlusion32PS();
  }
}

technique tech_AmbientOcclusion8 {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 Occlusion8PS();
  }
}

technique tech_AmbientOcclusion16 {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 Occlusion16PS();
  }
}

technique tech_AmbientOcclBlur {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 BlurPS();
  }
}

technique tech_AmbientApply {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 ApplyPS();
  }
}

technique tech_AmbientStatic {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 StaticPS();
  }
}

technique tech_AmbientOcclEdge {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 EdgePS();
  }
}

technique tech_AmbientOcclStencil {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 StencilPS();
  }
}

technique tech_AmbientOcclCopy {
  pass p0 {
    VertexShader = compile vs_3_0 OcclusionVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}
