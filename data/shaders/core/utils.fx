// Small utility passes over the clip-space quad. tech_Copy copies a texture to the bound
// target; tech_MulConst and tech_FillConst scale a texture by, or fill with, pixel register
// 0; tech_MulAdd computes texture x c0 + c1; tech_CopyW copies the alpha channel to every
// channel; tech_LinearizeZBuffer turns a depth texture into linear depth with c2 (near,
// far); tech_ComputeNormal rebuilds normals from the depth texture's neighbours;
// tech_QuadStencil and tech_GeomStencil write no colour and are used with stencil states
// (tech_GeomStencil draws volume geometry placed by vertex registers 4 to 7).
// SKIP_COMPUTEPOSUV takes the quad's position and texture coordinates as they come;
// USE_MRT1 also writes a second target; TEST_ENVLIGHT_INTENSITY and
// EXCLUDE_LIGHTMAPPED_OBJECTS are read by the lighting passes that share these techniques.
#include "system/quad.fxh"

float4 g_QuadConstants[3] : register(c236);
float4x4 g_VolumeToClip : register(c4);
float4 g_Factors[3] : register(c0);
sampler2D g_Source : register(s0);

struct UtilsTargets {
  float4 colour0 : COLOR0;
#ifdef USE_MRT1
  float4 colour1 : COLOR1;
#endif
};

QuadVertex CopyVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o = QuadVS(position, uv);
#ifndef SKIP_COMPUTEPOSUV
  o.position.xy = o.position.xy * g_QuadConstants[0].xy + g_QuadConstants[1].zw;
  o.uv = o.uv * g_QuadConstants[2].xy;
#endif
  return o;
}

float4 GeomStencilVS(float3 position : POSITION) : POSITION {
  return mul(float4(position, 1.0), g_VolumeToClip);
}

UtilsTargets Write(float4 colour) {
  UtilsTargets o;
  o.colour0 = colour;
#ifdef USE_MRT1
  o.colour1 = colour;
#endif
  return o;
}

float4 CopyPS(QuadVertex v) : COLOR0 {
  return tex2D(g_Source, v.uv);
}

UtilsTargets MulConstPS(QuadVertex v) {
  return Write(tex2D(g_Source, v.uv) * g_Factors[0]);
}

UtilsTargets FillConstPS(QuadVertex v) {
  return Write(g_Factors[0]);
}

float4 StencilPS() : COLOR0 {
  return float4(0.0, 0.0, 0.0, 0.0);
}

float4 LinearizeZPS(QuadVertex v) : COLOR0 {
  float z = tex2D(g_Source, v.uv).r;
  float near = g_Factors[2].x;
  float far = g_Factors[2].y;
  return (near * far / (far - z * (far - near))).xxxx;
}

float4 CopyWPS(QuadVertex v) : COLOR0 {
  return tex2D(g_Source, v.uv).aaaa;
}

UtilsTargets MulAddPS(QuadVertex v) {
  float4 colour = tex2D(g_Source, v.uv) * g_Factors[0] + g_Factors[1];
#ifdef TEST_ENVLIGHT_INTENSITY
  colour.a = dot(colour.rgb, float3(0.299, 0.587, 0.114));
#endif
  return Write(colour);
}

float4 ComputeNormalPS(QuadVertex v) : COLOR0 {
  float centre = tex2D(g_Source, v.uv).r;
  float right = tex2D(g_Source, v.uv + float2(g_Factors[2].z, 0.0)).r;
  float down = tex2D(g_Source, v.uv + float2(0.0, g_Factors[2].w)).r;
  float3 normal = normalize(float3(centre - right, centre - down, g_Factors[2].z));
#ifdef EXCLUDE_LIGHTMAPPED_OBJECTS
  normal.z = abs(normal.z);
#endif
  return float4(normal * 0.5 + 0.5, 1.0);
}

technique tech_Copy {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}

technique tech_MulConst {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 MulConstPS();
  }
}

technique tech_FillConst {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 FillConstPS();
  }
}

technique tech_QuadStencil {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 StencilPS();
  }
}

technique tech_GeomStencil {
  pass p0 {
    VertexShader = compile vs_3_0 GeomStencilVS();
    PixelShader = compile ps_3_0 StencilPS();
  }
}

technique tech_LinearizeZBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 LinearizeZPS();
  }
}

technique tech_CopyW {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 CopyWPS();
  }
}

technique tech_MulAdd {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 MulAddPS();
  }
}

technique tech_ComputeNormal {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 ComputeNormalPS();
  }
}

// The G-buffer's hole fill writes c0 (background colour, far distance) into the
// normal/position target and, with USE_MRT1, the scene colour; the unpack techniques read
// normal and depth back from the normal/position target (into one or two targets).
UtilsTargets FillZPosPS(QuadVertex v) {
  UtilsTargets o;
  o.colour0 = float4(0.0, 0.0, 0.0, g_Factors[0].w);
#ifdef USE_MRT1
  o.colour1 = float4(g_Factors[0].rgb, 1.0);
#endif
  return o;
}

float4 UnpackNormalAndDepthPS(QuadVertex v) : COLOR0 {
  return tex2D(g_Source, v.uv);
}

UtilsTargets UnpackNormalAndDepthIn2TexPS(QuadVertex v) {
  float4 packed = tex2D(g_Source, v.uv);
  UtilsTargets o;
  o.colour0 = float4(packed.xyz, 1.0);
#ifdef USE_MRT1
  o.colour1 = packed.wwww;
#endif
  return o;
}

technique tech_FillZPos {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 FillZPosPS();
  }
}

technique tech_UnpackNormalAndDepth {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 UnpackNormalAndDepthPS();
  }
}

technique tech_UnpackNormalAndDepthIn2Tex {
  pass p0 {
    VertexShader = compile vs_3_0 CopyVS();
    PixelShader = compile ps_3_0 UnpackNormalAndDepthIn2TexPS();
  }
}
