// The Quorrel effect surface. tech_GBuffer writes the G-buffer; tech_Forward shades with
// alpha blending; tech_ZOnly fills depth (and shadow maps with SHADOW_MAP);
// tech_BackBufferCopy copies the back buffer for refraction; tech_OnlyRefract draws the
// refraction alone.
// Vertex registers: 0 to 3 world-view-projection, 4 to 6 the world rows; 17 the four
// animated scalars; 18 flip-book (frames, 1 / frames per line, wrap period, rate); 19 to 21
// noise (vector C; amplitude, w; vector B / 2 pi, w); 22 atlas lines (count, 1 / count,
// 1 / frames, 0); 23 fades (1 / near fade, -far fade); 24 to 35 the particle-time segments
// (slopes, intercepts, breakpoints per scalar); 47 and 48 transform slot 0.
// Pixel registers: 5 shading (A, B, D, C / 4); 6 (1 / frames per line, -1, E, F); 7 colour;
// 8 (second refraction value, refraction strength); 19 the instance colours.
// Samplers: 0 colour, 1 normal, 2 encoded, 3 and 4 refraction, 5 the back-buffer copy.
float4x4 g_WorldViewProjection : register(c0);
float4 g_World[3] : register(c4);
float4 g_Scalars : register(c17);
float4 g_FlipBook : register(c18);
float4 g_NoiseC : register(c19);
float4 g_NoiseAmplitude : register(c20);
float4 g_NoiseB : register(c21);
float4 g_Lines : register(c22);
float4 g_Fades : register(c23);
float4 g_Segments[12] : register(c24);
float4 g_UVTransform[2] : register(c47);

float4 g_Shading : register(c5);
float4 g_ShadingB : register(c6);
float4 g_Colour : register(c7);
float4 g_Refraction : register(c8);
float4 g_InstanceColour : register(c19);

sampler2D g_ColourMap : register(s0);
sampler2D g_NormalMap : register(s1);
sampler2D g_EncodedMap : register(s2);
sampler2D g_RefractionMap : register(s3);
sampler2D g_RefractionMap2 : register(s4);
sampler2D g_BackBuffer : register(s5);

struct SfxInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
  float2 uv2 : TEXCOORD1;
  float4 colour : COLOR0;
  float4 particle : TEXCOORD2;  // x: particle time 0..1
};

struct SfxVertex {
  float4 position : POSITION;
  float4 uv : TEXCOORD0;  // xy this frame, zw the next frame of the flip-book
  float3 normal : TEXCOORD1;
  float4 screen : TEXCOORD2;
  float4 colour : COLOR0;
  float4 values : TEXCOORD3;  // the scalars; w the flip-book blend
};

// Scalar k at particle time t from its four linear segments.
float SfxSegment(int k, float t) {
  float4 slopes = g_Segments[3 * k];
  float4 intercepts = g_Segments[3 * k + 1];
  float4 breaks = g_Segments[3 * k + 2];
  int j = (t >= breaks.x) + (t >= breaks.y) + (t >= breaks.z);
  return slopes[j] * t + intercepts[j];
}

SfxVertex SfxVS(SfxInput i) {
  SfxVertex o;
  float3 position = i.position;
  float4 scalars = g_Scalars;
#ifdef USE_PARTICLE_TIME
  float t = i.particle.x;
  scalars = float4(SfxSegment(0, t), SfxSegment(1, t), SfxSegment(2, t), SfxSegment(3, t));
#endif
  float3 phase = position * g_NoiseB.xyz + scalars.z;
#ifdef USE_GEOM_NOISE_X
  position.x += sin(phase.x * g_NoiseC.x) * g_NoiseAmplitude.x;
#endif
#ifdef USE_GEOM_NOISE_Y
  position.y += sin(phase.y * g_NoiseC.y) * g_NoiseAmplitude.y;
#endif
#ifdef USE_GEOM_NOISE_Z
  position.z += sin(phase.z * g_NoiseC.z) * g_NoiseAmplitude.z;
#endif
  float4 p = float4(position, 1.0);
  o.position = mul(p, g_WorldViewProjection);
  float4 uv = float4(i.uv, 0.0, 1.0);
#ifdef USE_UV2DETAILS
  uv.xy = i.uv2;
#endif
#ifdef USE_UV_TRANSFORM
  uv.xy = float2(dot(uv, g_UVTransform[0]), dot(uv, g_UVTransform[1]));
#endif
  o.uv = uv.xyxy;
  o.values = float4(scalars.xyz, 0.0);
#ifdef USE_ANIMATED_TEXTURE
  float frames = (scalars.w + 0.0) * g_FlipBook.w;
  float frame = floor(frames);
  o.values.w = 0.0;
#ifdef USE_ANIMATED_BLEND
  o.values.w = frames - frame;
#endif
  float column = fmod(frame, 1.0 / g_FlipBook.y);
  o.uv.x = (uv.x + column) * g_FlipBook.y;
  o.uv.z = (uv.x + column + 1.0) * g_FlipBook.y;
#ifdef USE_ANIMATED_LINES
  float line = floor(frame * g_FlipBook.y);
  o.uv.y = (uv.y + line) * g_Lines.y;
  o.uv.w = o.uv.y;
#endif
#endif
  o.normal = float3(dot(i.normal, g_World[0].xyz), dot(i.normal, g_World[1].xyz), dot(i.normal, g_World[2].xyz));
#ifdef SPRITE_LIGHTING_NO_NORMAL
  o.normal = float3(0.0, 0.0, 1.0);
#endif
  o.colour = i.colour;
#ifdef DONT_USE_VERTEX_COLOR_RGB
  o.colour.rgb = float3(1.0, 1.0, 1.0);
#endif
  float fade = 1.0;
#ifdef USE_NEAR_FADE
  fade *= saturate(o.position.w * g_Fades.x);
#endif
#ifdef USE_ANGULAR_FADE
  fade *= saturate(abs(normalize(o.normal).z) * -g_Fades.y);
#endif
  o.colour.a *= fade;
  o.screen = o.position;
  return o;
}

float4 SfxAlbedo(SfxVertex v) {
  float4 texel = tex2D(g_ColourMap, v.uv.xy);
#ifdef USE_ANIMATED_BLEND
  texel = lerp(texel, tex2D(g_ColourMap, v.uv.zw), v.values.w);
#endif
  float4 albedo = texel * g_Colour * v.colour;
#ifdef USE_INSTANCECOLOR
  albedo *= g_InstanceColour;
#endif
#ifdef USE_ENCODED
  albedo.rgb *= tex2D(g_EncodedMap, v.uv.xy).rgb * g_Shading.x;
#endif
  albedo.a *= v.values.x;
#ifdef USE_ALPHATEST
  clip(albedo.a - 0.5);
#endif
  return albedo;
}

float3 SfxNormal(SfxVertex v) {
  float3 n = normalize(v.normal);
#ifdef USE_BUMP_TEXTURE
#ifdef USE_NORMALMAP_BC5
  float2 xy = tex2D(g_NormalMap, v.uv.xy).rg * 2.0 - 1.0;
  n = normalize(n + float3(xy, 0.0));
#else
  n = normalize(n + tex2D(g_NormalMap, v.uv.xy).rgb * 2.0 - 1.0);
#endif
#endif
#ifdef SPRITE_LIGHTING_HALF_NORMAL
  n = normalize(n + float3(0.0, 0.0, 1.0));
#endif
  return n;
}

float3 SfxRefraction(SfxVertex v) {
  float2 screen = v.screen.xy / v.screen.w * float2(0.5, -0.5) + 0.5;
  float2 offset = (tex2D(g_RefractionMap, v.uv.xy).rg * 2.0 - 1.0) * g_Refraction.y;
#ifdef USE_REFRACTION2
  offset += (tex2D(g_RefractionMap2, v.uv.xy).rg * 2.0 - 1.0) * g_Refraction.x;
#endif
  return tex2D(g_BackBuffer, screen + offset).rgb;
}

float4 SfxGBufferPS(SfxVertex v) : COLOR0 {
  float4 albedo = SfxAlbedo(v);
  float3 n = SfxNormal(v);
  return float4(albedo.rgb * g_Shading.y + n * 0.0, g_Shading.w);
}

float4 SfxForwardPS(SfxVertex v) : COLOR0 {
  float4 albedo = SfxAlbedo(v);
  float3 n = SfxNormal(v);
  float3 light = float3(1.0, 1.0, 1.0);
#ifdef DO_DIFFUSE_LIGHTING
  light = saturate(n.z) * g_ShadingB.z + g_ShadingB.w;
#endif
#ifdef DO_SPECULAR_LIGHTING
  light += pow(saturate(n.z), 16.0) * g_Shading.z;
#endif
  float4 colour = float4(albedo.rgb * light, albedo.a);
#ifdef USE_LIGHTING_TO_ALPHA
  colour.a *= dot(light, float3(0.333, 0.333, 0.333));
#endif
#ifdef USE_DEPTH_TRANSPARENCY
  colour.a *= saturate(v.screen.w * g_Shading.w);
#endif
#ifdef USE_REFRACTION1
  float3 behind = SfxRefraction(v);
#ifdef USE_REFRACTIONMASK
  float mask = tex2D(g_RefractionMap, v.uv.xy).b;
#else
  float mask = 1.0;
#endif
  colour.rgb = lerp(behind, colour.rgb, colour.a * mask);
#ifdef USE_REFRACTIONADDALPHA
  colour.a = 1.0;
#endif
#endif
#ifndef USE_ALPHABLEND
  colour.a = 1.0;
#endif
  return colour;
}

float4 SfxOnlyRefractPS(SfxVertex v) : COLOR0 {
#ifdef USE_REFRACTION1
  return float4(SfxRefraction(v), 1.0);
#else
  return float4(0.0, 0.0, 0.0, 0.0);
#endif
}

float4 SfxZOnlyPS(SfxVertex v) : COLOR0 {
  float4 albedo = SfxAlbedo(v);
#ifdef SHADOW_MAP
  return float4(v.screen.z / v.screen.w, 0.0, 0.0, albedo.a);
#else
  return float4(0.0, 0.0, 0.0, albedo.a);
#endif
}

float4 SfxCopyPS(SfxVertex v) : COLOR0 {
  float2 screen = v.screen.xy / v.screen.w * float2(0.5, -0.5) + 0.5;
  return tex2D(g_BackBuffer, screen);
}

technique tech_GBuffer {
  pass p0 {
    VertexShader = compile vs_3_0 SfxVS();
    PixelShader = compile ps_3_0 SfxGBufferPS();
  }
}
technique tech_Forward {
  pass p0 {
    VertexShader = compile vs_3_0 SfxVS();
    PixelShader = compile ps_3_0 SfxForwardPS();
  }
}
technique tech_ZOnly {
  pass p0 {
    VertexShader = compile vs_3_0 SfxVS();
    PixelShader = compile ps_3_0 SfxZOnlyPS();
  }
}
technique tech_BackBufferCopy {
  pass p0 {
    VertexShader = compile vs_3_0 SfxVS();
    PixelShader = compile ps_3_0 SfxCopyPS();
  }
}
technique tech_OnlyRefract {
  pass p0 {
    VertexShader = compile vs_3_0 SfxVS();
    PixelShader = compile ps_3_0 SfxOnlyRefractPS();
  }
}
