// Camera-facing billboards in the forward pass. Vertex registers 0 to 3 hold the
// world-view-projection transform, 17 to 19 the camera rows the packet's record writes and
// 100 the frame arithmetic (1 / frames, frames, (1 / frames) x 256 / 255, rate); pixel
// register 4 holds (tint, depth fade near, depth fade far, near distance) and 5 the colour
// cycle (three phase-shifted cosines) with the atlas word.
float4x4 g_WorldViewProjection : register(c0);
float4 g_CameraRows[3] : register(c17);
float4 g_Frames : register(c100);

float4 g_Fade : register(c4);
float4 g_Cycle : register(c5);

sampler2D g_Texture : register(s0);
sampler3D g_Volume : register(s0);
sampler2D g_SceneDepth : register(s15);

struct BillboardVertex {
  float4 position : POSITION;
  float4 colour : COLOR0;
  float3 uvw : TEXCOORD0;
  float4 screen : TEXCOORD1;  // xy screen position, z view depth, w radius
};

BillboardVertex BillboardVS(float3 centre : POSITION, float4 colour : COLOR0, float4 corner : TEXCOORD0) {
  BillboardVertex o;
  float3 world = centre + corner.x * g_CameraRows[0].xyz + corner.y * g_CameraRows[1].xyz;
  o.position = mul(float4(world, 1.0), g_WorldViewProjection);
  o.colour = colour;
  o.uvw = float3(corner.zw, 0.0);
#if defined(USE_2D_ATLAS) || defined(USE_VOLUME_TEX)
  float frame = floor(colour.a * g_Frames.y);
  o.uvw.z = (frame + 0.5) * g_Frames.x;
#endif
#ifdef USE_2D_ATLAS
  o.uvw.x = (corner.z + frame) * g_Frames.x;
#endif
  o.screen = float4(o.position.xy / o.position.w, o.position.w, length(corner.xy));
  return o;
}

float4 BillboardPS(BillboardVertex v) : COLOR0 {
#ifdef USE_VOLUME_TEX
  float4 texel = tex3D(g_Volume, v.uvw);
#else
  float4 texel = tex2D(g_Texture, v.uvw.xy);
#endif
#ifdef SPLAT_GREEN_CHANNEL
  texel = texel.gggg;
#endif
  float3 cycle = 0.5 + 0.5 * g_Cycle.xyz;
  float4 colour = texel * v.colour * float4(cycle * g_Fade.x, 1.0);
#if defined(SIMPLE_DEPTH_TRANSPARENCY) || defined(SPHERICAL_BILLBOARD)
  float scene = tex2D(g_SceneDepth, v.screen.xy * float2(0.5, -0.5) + 0.5).r;
#ifdef SPHERICAL_BILLBOARD
  float thickness = v.screen.w * sqrt(saturate(1.0 - dot(v.uvw.xy * 2.0 - 1.0, v.uvw.xy * 2.0 - 1.0)));
  float depth = scene - (v.screen.z - thickness);
#else
  float depth = scene - v.screen.z;
#endif
  colour.a *= smoothstep(g_Fade.y, g_Fade.z, depth);
#ifdef OPAQUE_Z
  colour.a = depth > 0.0 ? colour.a : 0.0;
#endif
#ifdef NEAR_CLIP_FADE
  colour.a *= saturate((v.screen.z - g_Fade.w) / g_Fade.z);
#endif
#endif
#ifdef MSAA2X
  colour.a = saturate(colour.a);
#endif
  return colour;
}

technique tech_RenderForward {
  pass p0 {
    VertexShader = compile vs_3_0 BillboardVS();
    PixelShader = compile ps_3_0 BillboardPS();
  }
}

technique tech_RenderShadow {
  pass p0 {
    VertexShader = compile vs_3_0 BillboardVS();
    PixelShader = compile ps_3_0 BillboardPS();
  }
}
