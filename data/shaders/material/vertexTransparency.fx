// Vertex-lit transparent surfaces of the forward transparency pass, without specular,
// environment or normal maps. tech_Transparency_Vertex lights each vertex with the sun
// (vertex registers 99 colour, 100 direction); the unlit technique keeps the textured colour.
// Vertex registers 0 to 2 hold the world rows, 4 to 7 the view-projection, 12 the screen
// texture-coordinate transform, 17 the colour x intensity, 18 (lighting value D x 0.25,
// depth-bias distance, -, -), 19 the second colour, 43 to 45 the near-fade values of the
// packet's record and 47 to 50 the coordinate transforms of the two stages. Pixel registers
// 0 (camera position), 2 the fog colour with its density, 4 (detail factor, -, -, -), 5 (B x
// 3, -, -, -), 19 the instance colour.
// Samplers: 0 diffuse, 1 detail, 2 detail mask, 12 the smog buffer.
float4 g_World[3] : register(c0);
float4x4 g_ViewProjection : register(c4);
float4 g_Colour : register(c17);
float4 g_VertexMaterial : register(c18);
float4 g_SecondColour : register(c19);
float4 g_ScreenTransform : register(c12);
float4 g_NearFade[3] : register(c43);
float4 g_UVTransforms[4] : register(c47);
float4 g_SunColour : register(c99);
float4 g_SunDirection : register(c100);

float4 g_Camera : register(c0);
float4 g_FogColour : register(c2);
float4 g_Detail : register(c4);
float4 g_Lighting : register(c5);
float4 g_InstanceColour : register(c19);

sampler2D g_DiffuseMap : register(s0);
sampler2D g_DetailMap : register(s1);
sampler2D g_DetailMaskMap : register(s2);
sampler2D g_Smog : register(s12);

struct VertexTranspInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
  float4 colour : COLOR0;  // the instance colour stream
};

struct VertexTranspVertex {
  float4 position : POSITION;
  float4 screen : TEXCOORD7;  // the smog buffer's projected coordinates
  float4 uv : TEXCOORD0;      // diffuse (xy), detail (zw)
  float4 colour : TEXCOORD1;  // material colour (rgb lit when lit), a with the near fade
  float3 light : TEXCOORD2;   // the light added over the texture
  float3 world : TEXCOORD3;
};

float2 VertexTranspTransform(float2 uv, int stage) {
  return float2(dot(float4(uv, 0, 1), g_UVTransforms[2 * stage]), dot(float4(uv, 0, 1), g_UVTransforms[2 * stage + 1]));
}

float VertexTranspNearFade(float3 world, float3 normal, float depth) {
  float fade = 1.0;
#ifdef USE_BASIC_NEAR_FADE
  fade *= saturate(depth * g_NearFade[0].x - g_NearFade[0].y);
#endif
#ifdef USE_SPHERIC_NEAR_FADE
  fade *= saturate(length(world - g_Camera.xyz) * g_NearFade[1].x - g_NearFade[1].y);
#endif
#ifdef USE_ANGULAR_NEAR_FADE
  fade *= saturate(abs(dot(normalize(g_Camera.xyz - world), normal)) * g_NearFade[2].x - g_NearFade[2].y);
#endif
  return fade;
}

VertexTranspVertex VertexTranspShade(VertexTranspInput i, bool lit) {
  VertexTranspVertex o;
  float4 p = float4(i.position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  float3 n = normalize(float3(dot(i.normal, g_World[0].xyz), dot(i.normal, g_World[1].xyz), dot(i.normal, g_World[2].xyz)));
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.screen = float4(o.position.xy * g_ScreenTransform.xy + g_ScreenTransform.zw * o.position.w, 0.0, o.position.w);
#ifdef USE_DEPTH_BIASED_TRANSP
  // Pulled towards the camera by the bias distance.
  o.position.z = max(o.position.z - g_VertexMaterial.y, 0.0);
#endif
  float2 uv = i.uv;
  float2 detailUv = i.uv;
#ifdef USE_UV_TRANSFORM
  uv = VertexTranspTransform(i.uv, 0);
  detailUv = VertexTranspTransform(i.uv, 1);
#endif
  o.uv = float4(uv, detailUv);
  o.colour = g_Colour;
#ifdef USE_INSTANCECOLOR
  o.colour.rgb *= i.colour.rgb;
#endif
  o.colour.a *= VertexTranspNearFade(world, n, o.position.w);
  o.light = g_SecondColour.rgb;
  if (lit) {
    o.colour.rgb *= saturate(dot(n, -g_SunDirection.xyz)) * g_SunColour.rgb + g_VertexMaterial.x;
  }
  o.world = world;
  return o;
}

VertexTranspVertex VertexTranspLitVS(VertexTranspInput i) { return VertexTranspShade(i, true); }

VertexTranspVertex VertexTranspUnlitVS(VertexTranspInput i) { return VertexTranspShade(i, false); }

float4 VertexTranspPS(VertexTranspVertex v) : COLOR0 {
  float4 texel = tex2D(g_DiffuseMap, v.uv.xy);
#ifdef USE_DIFFUSE_DETAIL
  float blend = g_Detail.x;
#ifdef USE_DIFFUSE_DETAIL_MASK
  blend *= tex2D(g_DetailMaskMap, v.uv.zw).r;
#endif
  texel.rgb = lerp(texel.rgb, texel.rgb * tex2D(g_DetailMap, v.uv.zw).rgb * 2.0, blend);
#endif
  float4 colour = texel * v.colour;
#ifdef USE_INSTANCECOLOR
  colour *= g_InstanceColour;
#endif
  colour.rgb += texel.rgb * (v.light + g_Lighting.x);
#ifdef USE_FOG
  colour.rgb = lerp(colour.rgb, g_FogColour.rgb, saturate(length(v.world - g_Camera.xyz) * g_FogColour.a));
#endif
#ifdef USE_SMOG
  colour.rgb *= 1.0 - tex2Dproj(g_Smog, v.screen).r;
#endif
  return colour;
}

technique tech_Transparency_Vertex {
  pass p0 {
    VertexShader = compile vs_3_0 VertexTranspLitVS();
    PixelShader = compile ps_3_0 VertexTranspPS();
  }
}

technique tech_Transparency_NoLighting {
  pass p0 {
    VertexShader = compile vs_3_0 VertexTranspUnlitVS();
    PixelShader = compile ps_3_0 VertexTranspPS();
  }
}
