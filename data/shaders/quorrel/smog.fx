// Smog. tech_3D draws smog volumes in the forward pass: the colour keeps the maximum of
// the smog and the scene (the material's own blend state). The other techniques are the
// screen-space smog pass's: the 2D pass, the fix-up of smog masked by opaque geometry, the
// depth downscale, edge detection, the upscale of the reduced buffer, the edge fix-up, the
// high-resolution edge blur and the front-face clip.
// Vertex registers: 15 the near clip plane, 16 (angle / 2 pi, noise rate x clock, noise
// scale, 0), 20 to 23 the world rows and (0, 0, 0, 1), 24 to 27 the view-projection.
// Sampler 0 the smog texture; samplers 1 and 2 the depth and smog buffers of the 2D pass.
float4 g_ClipPlane : register(c15);
float4 g_Noise : register(c16);
float4 g_World[4] : register(c20);
float4x4 g_ViewProjection : register(c24);

sampler2D g_SmogMap : register(s0);
sampler2D g_DepthMap : register(s1);
sampler2D g_SmogBuffer : register(s2);

struct SmogVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float4 colour : TEXCOORD1;
  float clip : TEXCOORD2;
};

SmogVertex Smog3DVS(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,
                    float4 colour : COLOR0) {
  SmogVertex o;
  float4 p = float4(position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
#ifdef USE_GEOM_NOISE
  float phase = dot(world, float3(1.0, 1.3, 0.7)) + g_Noise.y;
  float angle = g_Noise.x * 6.2831853;
  world += normal * sin(phase + angle) * g_Noise.z;
#endif
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.uv = uv;
  o.colour = colour;
  o.clip = dot(float4(world, 1.0), g_ClipPlane);
  return o;
}

float4 Smog3DPS(SmogVertex v) : COLOR0 {
  clip(v.clip);
#ifdef SMOG_DEBUG
  return float4(1.0, 0.0, 1.0, 1.0);
#else
  float4 smog = tex2D(g_SmogMap, v.uv) * v.colour;
#ifdef SMOG_NEGATIVE
  smog.rgb = 1.0 - smog.rgb;
#endif
#ifdef SMOG_SPRITE
  smog.rgb *= smog.a;
#endif
  return smog;
#endif
}

struct SmogQuad {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

SmogQuad SmogQuadVS(float4 position : POSITION, float2 uv : TEXCOORD0) {
  SmogQuad o;
  o.position = position;
  o.uv = uv;
  return o;
}

// The composite (tech_2D): the smog buffer on sampler 12; with USE_SMOG_TEX the smog
// texture on sampler 0 placed through the camera rows c10 to c13 and the scales c14.
sampler2D g_SmogComposite : register(s12);
float4 g_Camera[4] : register(c10);
float4 g_SmogTexScale : register(c14);

float4 Smog2DPS(SmogQuad q) : COLOR0 {
#ifdef SMOG_DEBUG
  return float4(tex2D(g_SmogComposite, q.uv).rg, 1.0, 0.5);
#else
  float4 smog = tex2D(g_SmogComposite, q.uv);
#ifdef USE_SMOG_TEX
  float2 world = float2(dot(float4(q.uv, smog.y, 1.0), g_Camera[0]), dot(float4(q.uv, smog.y, 1.0), g_Camera[2]));
  smog.rgb *= tex2D(g_SmogMap, world * g_SmogTexScale.xy).rgb;
#endif
#ifdef USE_RGB10A2
  smog.rgb *= 0.25;
#endif
  return smog;
#endif
}
float4 SmogMaskPS(SmogQuad q) : COLOR0 { return tex2D(g_SmogBuffer, q.uv) * step(tex2D(g_DepthMap, q.uv).r, 0.9999); }
float4 SmogDepthPS(SmogQuad q) : COLOR0 { return tex2D(g_DepthMap, q.uv).rrrr; }
float4 SmogEdgePS(SmogQuad q) : COLOR0 {
  float d = tex2D(g_DepthMap, q.uv).r;
  return abs(ddx(d)) + abs(ddy(d));
}
float4 SmogUpscalePS(SmogQuad q) : COLOR0 { return tex2D(g_SmogBuffer, q.uv); }
float4 SmogFixupPS(SmogQuad q) : COLOR0 { return tex2D(g_SmogBuffer, q.uv); }
float4 SmogBlurPS(SmogQuad q) : COLOR0 {
  float4 sum = tex2D(g_SmogBuffer, q.uv + float2(0.001, 0.0)) + tex2D(g_SmogBuffer, q.uv - float2(0.001, 0.0));
  return sum * 0.5;
}
float4 SmogClipPS(SmogVertex v) : COLOR0 {
  clip(v.clip);
  return float4(0.0, 0.0, 0.0, 0.0);
}

technique tech_3D {
  pass p0 {
    VertexShader = compile vs_3_0 Smog3DVS();
    PixelShader = compile ps_3_0 Smog3DPS();
  }
}
technique tech_2D {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 Smog2DPS();
  }
}
technique tech_FixSmogMaskedByOpaque {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 SmogMaskPS();
  }
}
technique tech_DownscaleDepthBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 SmogDepthPS();
  }
}
technique tech_EdgeDetect {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 SmogEdgePS();
  }
}
technique tech_UpscaleReducedBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 SmogUpscalePS();
  }
}
technique tech_FixupEdges {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 SmogFixupPS();
  }
}
technique tech_BlurHiResolutionEdges {
  pass p0 {
    VertexShader = compile vs_3_0 SmogQuadVS();
    PixelShader = compile ps_3_0 SmogBlurPS();
  }
}
technique tech_ClipFrontFaces {
  pass p0 {
    VertexShader = compile vs_3_0 Smog3DVS();
    PixelShader = compile ps_3_0 SmogClipPS();
  }
}
