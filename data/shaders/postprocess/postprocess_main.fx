// The post-processing chain's main pass and the sub-passes that share its constants.
// tech_Main draws the scene image (sampler 0, point; sampler 1, bilinear) through the
// effects the chain enabled for the pass, each selected by its define: bloom (sampler 2),
// depth of field (result at 3, depth at 15), remanence (7), zoom blur (9), box blur (10),
// extended zoom blur (9, constant 18), vignetting (8, or 14 and 8; constant 36), full-screen
// colour (constant 33), colour remap and desaturation (lookup at 4, 3D lookup with
// COLORREMAP_USE_3D_TEXTURE), noise (stage 6), scan lines (5), shake (snapshot at 14,
// constants 26-29 and 32), refraction (perturbation at 12), chromatic aberration, TAA
// (previous image at 7). The *_USE_MASK defines weigh their effect by the mask at sampler 11.
// PACK_COLOR_OUPUT writes the result packed for an 8-bit target.
#include "system/quad.fxh"

float4 g_Bloom : register(c2);
float4 g_DofParams : register(c3);
float4 g_DofBorder : register(c7);
float4 g_ZoomParams : register(c18);
float4 g_ShakeA : register(c26);
float4 g_ShakeB : register(c27);
float4 g_ShakeC : register(c28);
float4 g_ShakeD : register(c29);
float4 g_ShakeColour : register(c32);
float4 g_FullScreenColour : register(c33);
float4 g_Vignette : register(c36);
float4 g_BoxBlur : register(c40);
float4 g_Noise : register(c11);
float4 g_Aberration : register(c12);

sampler2D g_Scene : register(s0);
sampler2D g_SceneLinear : register(s1);
sampler2D g_BloomImage : register(s2);
sampler2D g_DofImage : register(s3);
sampler2D g_RemapLookup : register(s4);
sampler3D g_RemapVolume : register(s4);
sampler2D g_LineTexture : register(s5);
sampler2D g_NoiseTexture : register(s6);
sampler2D g_History : register(s7);
sampler2D g_VignetteB : register(s8);
sampler2D g_Zoom : register(s9);
sampler2D g_BoxBlurImage : register(s10);
sampler2D g_Mask : register(s11);
sampler2D g_Perturbation : register(s12);
sampler2D g_VignetteA : register(s14);
sampler2D g_Depth : register(s15);

float MaskAt(float2 uv) { return tex2D(g_Mask, uv).r; }

float4 MainPS(QuadVertex v) : COLOR0 {
  float2 uv = v.uv;
#ifdef ENABLE_SHAKE
  uv = uv * g_ShakeA.xy + g_ShakeA.zw;
#endif
#ifdef ENABLE_REFRACTION
  float2 offset = tex2D(g_Perturbation, v.uv).xy * 2.0 - 1.0;
#ifdef REFRACTION_MASK
  offset *= tex2D(g_Perturbation, v.uv).a;
#endif
  uv += offset * 0.01;
#endif
  float4 colour = tex2D(g_Scene, uv);
#ifdef ENABLE_CHROMATIC_ABERRATION
  colour.r = tex2D(g_SceneLinear, uv + g_Aberration.xy).r;
  colour.b = tex2D(g_SceneLinear, uv - g_Aberration.xy).b;
#endif
#ifdef ENABLE_AA
  colour = (colour + tex2D(g_SceneLinear, uv)) * 0.5;
#endif
#ifdef ENABLE_TAA
  colour = lerp(colour, tex2D(g_History, v.uv), 0.5);
#endif
#ifdef ENABLE_DOF
  float depth = tex2D(g_Depth, v.uv).r;
  colour = lerp(colour, tex2D(g_DofImage, v.uv), saturate(abs(depth - g_DofParams.x) * g_DofParams.y));
#endif
#ifdef ENABLE_REMANENCE
  colour = max(colour, tex2D(g_History, v.uv) * 0.9);
#endif
#ifdef ENABLE_ZOOMBLUR
  colour = lerp(colour, tex2D(g_Zoom, v.uv), 0.5);
#endif
#ifdef ENABLE_ZOOMBLUREXTENDED
  colour = lerp(colour, tex2D(g_Zoom, v.uv), saturate(length(v.uv - g_ZoomParams.xy) * g_ZoomParams.z));
#endif
#ifdef ENABLE_BOXBLUR
  float blur = g_BoxBlur.x;
#ifdef BOXBLUR_USE_MASK
  blur *= MaskAt(v.uv);
#endif
  colour = lerp(colour, tex2D(g_BoxBlurImage, v.uv), blur);
#endif
#ifdef ENABLE_BLOOM
  float4 bloom = tex2D(g_BloomImage, v.uv);
#ifdef ENABLE_BLOOM_DEPTH_FOG
  bloom *= saturate(tex2D(g_Depth, v.uv).r * g_Bloom.w);
#endif
#ifdef ENABLE_LENSFLARE
  bloom += tex2D(g_BloomImage, 1.0 - v.uv) * g_Bloom.z;
#endif
  colour.rgb += bloom.rgb * g_Bloom.x;
#endif
#ifdef ENABLE_DESAT
  float grey = dot(colour.rgb, float3(0.299, 0.587, 0.114));
  colour.rgb = lerp(colour.rgb, float3(grey, grey, grey), g_Noise.w);
#endif
#ifdef ENABLE_COLOREMAP
#ifdef COLORREMAP_USE_3D_TEXTURE
  float3 remapped = tex3D(g_RemapVolume, saturate(colour.rgb)).rgb;
#else
  float3 remapped = float3(tex2D(g_RemapLookup, float2(colour.r, 0.125)).r, tex2D(g_RemapLookup, float2(colour.g, 0.375)).g,
                           tex2D(g_RemapLookup, float2(colour.b, 0.625)).b);
#endif
#ifdef COLOREMAP_USE_MASK
  remapped = lerp(colour.rgb, remapped, MaskAt(v.uv));
#endif
  colour.rgb = remapped;
#endif
#ifdef ENABLE_FULLSCREENCOLOR
  float amount = g_FullScreenColour.a;
#ifdef FULLSCREENCOLOR_USE_MASK
  amount *= MaskAt(v.uv);
#endif
  colour.rgb = lerp(colour.rgb, g_FullScreenColour.rgb, amount);
#endif
#ifdef ENABLE_VIGNETTING
#ifdef ENABLE_VIGNETTING_BLEND
  float vignette = lerp(tex2D(g_VignetteA, v.uv).r, tex2D(g_VignetteB, v.uv).r, g_Vignette.y);
#else
  float vignette = tex2D(g_VignetteB, v.uv).r;
#endif
  colour.rgb *= lerp(1.0, vignette, g_Vignette.x);
#endif
#ifdef ENABLE_NOISE
  colour.rgb += (tex2D(g_NoiseTexture, v.uv * g_Noise.xy).rgb - 0.5) * g_Noise.z;
#endif
#ifdef ENABLE_SCANLINE
  colour.rgb *= tex2D(g_LineTexture, v.uv).r;
#endif
#ifdef ENABLE_SHAKE
  colour = lerp(colour, g_ShakeColour, g_ShakeColour.a * g_ShakeB.x);
#endif
#ifdef PACK_COLOR_OUPUT
  colour.rgb = sqrt(saturate(colour.rgb));
#endif
  return colour;
}

// Edge anti-aliasing: the edges found in the depth, smoothed where found, and the copy back.
float4 EdgeDetectPS(QuadVertex v) : COLOR0 {
  float centre = tex2D(g_Depth, v.uv).r;
  float edge = abs(tex2D(g_Depth, v.uv + g_DofBorder.xy).r - centre) + abs(tex2D(g_Depth, v.uv - g_DofBorder.xy).r - centre);
#ifdef STENCIL_FIRST_PASS
  clip(edge - 0.001);
#endif
#ifdef DISPLAY_AA_EDGES
  return float4(edge, 0.0, 0.0, 1.0);
#else
  return float4(edge, edge, edge, edge);
#endif
}

float4 EdgeSmoothPS(QuadVertex v) : COLOR0 {
#ifdef STENCIL_SECOND_PASS
  return (tex2D(g_SceneLinear, v.uv + g_DofBorder.xy) + tex2D(g_SceneLinear, v.uv - g_DofBorder.xy)) * 0.5;
#else
  return tex2D(g_SceneLinear, v.uv);
#endif
}

float4 CopyPS(QuadVertex v) : COLOR0 { return tex2D(g_Scene, v.uv); }

// Depth of field: the first pass weighs the scene by its distance to the focus, the border
// pass widens it, the blur pass blurs it.
float4 DofFirstPS(QuadVertex v) : COLOR0 {
  float depth = tex2D(g_Depth, v.uv).r;
#ifdef TRANSPARENT_DEPTH_BUFFER
  depth = min(depth, tex2D(g_Depth, v.uv + g_DofBorder.zw).r);
#endif
  float4 colour = tex2D(g_Scene, v.uv);
#ifdef DOF_FIRST_PASS_REGISTERCOUNT
  colour.a = saturate(abs(depth - g_DofParams.x) * g_DofParams.y);
#endif
  return colour;
}

float4 DofBorderPS(QuadVertex v) : COLOR0 {
  return max(tex2D(g_Scene, v.uv + g_DofBorder.xy), tex2D(g_Scene, v.uv + g_DofBorder.zw));
}

float4 DofBlurPS(QuadVertex v) : COLOR0 {
  float2 step = g_DofParams.xy;
  return (tex2D(g_Scene, v.uv - step) + tex2D(g_Scene, v.uv) + tex2D(g_Scene, v.uv + step)) / 3.0;
}

// Remanence keeps the brighter of the new image and the faded accumulation.
float4 RemanenceCopyPS(QuadVertex v) : COLOR0 { return max(tex2D(g_Scene, v.uv), tex2D(g_SceneLinear, v.uv) * 0.9); }

// Zoom blur: samples along the line to the zoom centre.
float4 ComputeZoomBlurPS(QuadVertex v) : COLOR0 {
  float2 direction = (g_ZoomParams.xy - v.uv) * g_ZoomParams.z;
  float4 sum = 0;
  for (int i = 0; i < 8; ++i) sum += tex2D(g_Scene, v.uv + direction * (i / 8.0));
  return sum / 8.0;
}

technique tech_Main {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 MainPS();
  }
}

technique tech_EdgeDetect {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 EdgeDetectPS();
  }
}

technique tech_EdgeSmooth {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 EdgeSmoothPS();
  }
}

technique tech_CopyAA {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 CopyPS();
  }
}

technique tech_DOF_FirstPass {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DofFirstPS();
  }
}

technique tech_DOF_BorderPass {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DofBorderPS();
  }
}

technique tech_DOF_BlurPass {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 DofBlurPS();
  }
}

technique tech_RemanenceCopy {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 RemanenceCopyPS();
  }
}

technique tech_ComputeZoomBlur {
  pass p0 {
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 ComputeZoomBlurPS();
  }
}
