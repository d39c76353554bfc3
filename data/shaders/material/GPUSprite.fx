// Sprites extruded on the graphics processor in the forward pass. Each vertex carries its
// sprite's position, velocity, birth time and inverse lifetime, colour, scale, rotation and
// phase, atlas cell and corner. Vertex registers 0 to 3 hold the world-view-projection
// transform; the material's block fills 17 to 28:
//   17 (1 / size divisor, clock, value C, 0)     18 (axis 1, 1 / atlas cells)
//   19 (axis 2, 0)                               20 (vector J, value I): acceleration, drag
//   21 (sub-sprite numbers, pair E): growth      22 (1, 1, 0, axial sign)
//   23 zero                                      24, 25 fade-curve coefficients
//   26 (atlas columns and rows x 0.9999, cell size) 27 (pair F, 0, 0): spin
//   28 (near-range and far-range fade factors)
// Pixel registers 5 to 7 hold (0, 0, 0, 0), (1, 1, value A, value B) and the colour; 19 the
// draw element's instance colour.
float4x4 g_WorldViewProjection : register(c0);
float4 g_Timing : register(c17);
float4 g_Axis1 : register(c18);
float4 g_Axis2 : register(c19);
float4 g_Motion : register(c20);
float4 g_SubSprite : register(c21);
float4 g_Extrusion : register(c22);
float4 g_FadeCurveA : register(c24);
float4 g_FadeCurveB : register(c25);
float4 g_Atlas : register(c26);
float4 g_Spin : register(c27);
float4 g_Range : register(c28);

float4 g_Zero : register(c5);
float4 g_Values : register(c6);
float4 g_Colour : register(c7);
float4 g_InstanceColour : register(c19);

sampler2D g_Texture : register(s0);
sampler2D g_SceneDepth : register(s15);

struct GpuSpriteInput {
  float3 position : POSITION;
  float4 colour : COLOR0;
  float4 velocity : TEXCOORD0;  // xyz velocity, w inverse lifetime
  float4 shape : TEXCOORD1;     // scale x, scale y, rotation, phase
  float4 cell : TEXCOORD2;      // atlas column and row, corner x and y (-1 or +1)
  float4 birth : TEXCOORD3;     // x birth time
};

struct GpuSpriteVertex {
  float4 position : POSITION;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
  float4 screen : TEXCOORD1;  // xy screen position, z view depth, w age
};

// The fade over the sprite's life: a polynomial in the age with the two coefficient rows.
float GpuSpriteFade(float age) {
  float a2 = age * age;
  float4 powers = float4(1.0, age, a2, a2 * age);
  float rise = saturate(dot(powers, g_FadeCurveA) * age);
  float fall = saturate(dot(powers, g_FadeCurveB) * (1.0 - age));
  return saturate(rise + fall);
}

GpuSpriteVertex GpuSpriteVS(GpuSpriteInput i) {
  GpuSpriteVertex o;
  float t = max(g_Timing.y - i.birth.x, 0.0);
  float age = saturate(t * i.velocity.w);
  float3 centre = i.position + i.velocity.xyz * t + 0.5 * g_Motion.xyz * t * t;
  float2 size = i.shape.xy * g_Timing.x * (g_SubSprite.zw + g_Timing.z * age);
  float2 corner = i.cell.zw * size;
#if defined(USE_ROTATION) || defined(USE_ROTATION_MOD)
  float angle = i.shape.z * 6.2831853;
#ifdef USE_ROTATION_MOD
  angle += (g_Spin.x + g_Spin.y * i.shape.w) * t;
#endif
  float s = sin(angle);
  float c = cos(angle);
  corner = float2(corner.x * c - corner.y * s, corner.x * s + corner.y * c);
#endif
#if defined(USE_EXTRUSION_BIT0) && defined(USE_EXTRUSION_BIT1)
  float3 right = float3(1.0, 0.0, 0.0);
  float3 up = float3(0.0, 1.0, 0.0);
#elif defined(USE_EXTRUSION_BIT1)
  float3 right = float3(1.0, 0.0, 0.0);
  float3 up = float3(0.0, 0.0, 1.0);
#elif defined(USE_EXTRUSION_BIT0)
  float3 right = g_Axis1.xyz;
  float3 up = g_Axis2.xyz;
  if (g_Extrusion.w != 0.0) up = normalize(up * g_Extrusion.w);
#else
  float3 right = float3(corner.x, 0.0, 0.0);
  float3 up = float3(0.0, corner.y, 0.0);
  corner = float2(1.0, 1.0);
#endif
  float3 world = centre + corner.x * right + corner.y * up;
  o.position = mul(float4(world, 1.0), g_WorldViewProjection);
  float2 uv = i.cell.zw * float2(0.5, -0.5) + 0.5;
#ifdef USE_TEX_ANIM
  float frame = age * g_Atlas.x * g_Atlas.y;
#ifdef TEX_ANIM_IS_CLAMP
  frame = min(frame, g_Atlas.x * g_Atlas.y - 1.0);
#endif
  float column = fmod(floor(frame), floor(g_Atlas.x + 0.5));
  float row = floor(floor(frame) / floor(g_Atlas.x + 0.5));
  uv = (uv + float2(column, row)) * g_Atlas.zw * (g_SubSprite.x > 0.0 ? g_SubSprite.xy : float2(1.0, 1.0));
#endif
#ifdef USE_SUB_SPRITE
  uv = (uv + i.cell.xy) * g_SubSprite.xy;
#endif
  o.uv = uv;
  float nearFade = saturate(o.position.w * g_Range.x + g_Range.z);
  float farFade = saturate(o.position.w * g_Range.y + g_Range.w);
  o.colour = i.colour;
  o.colour.a *= GpuSpriteFade(age) * nearFade * farFade;
  o.screen = float4(o.position.xy / o.position.w, o.position.w, age);
  return o;
}

float4 GpuSpritePS(GpuSpriteVertex v) : COLOR0 {
  float4 colour = tex2D(g_Texture, v.uv) * v.colour * g_Colour * g_InstanceColour + g_Zero;
#ifdef DO_DIFFUSE_LIGHTING
  colour.rgb *= g_Values.x;
#endif
#ifdef USE_DEPTH_TRANSPARENCY
  float scene = tex2D(g_SceneDepth, v.screen.xy * float2(0.5, -0.5) + 0.5).r;
  colour.a *= saturate((scene - v.screen.z) * g_Values.w + g_Values.z);
#endif
#ifdef USE_ALPHABLEND
  colour.rgb *= g_Values.y;
#endif
  return colour;
}

technique tech_Forward {
  pass p0 {
    VertexShader = compile vs_3_0 GpuSpriteVS();
    PixelShader = compile ps_3_0 GpuSpritePS();
  }
}
