// Pixel-lit transparent surfaces of the forward transparency pass. tech_Transparency_Pixel
// lights each pixel with the sun (pixel registers 24 colour, 25 direction); the unlit
// technique keeps the textured colour. Vertex registers 0 to 2 hold the world rows, 4 to 7
// the view-projection, 12 the screen texture-coordinate transform, 17 (lighting value D x
// 0.25, -, -, 1 / depth-bias distance), 43 to 45 the near-fade values of the packet's record
// and 47 to 52 the coordinate transforms of the three stages. Pixel registers 0 (camera
// position), 2 the fog colour with its density, 5 (-, -, -, detail factor), 6 (specular
// power, B x 3, 1 - fresnel, fresnel), 7 specular colour x intensity x shininess with the
// environment reflection, 8 the colour x intensity, 9 the second colour x its intensity, 19
// the instance colour.
// Samplers: 0 diffuse, 1 detail, 2 detail mask, 3 shininess, 4 environment (cube), 5 normal
// map, 12 the smog buffer.
float4 g_World[3] : register(c0);
float4x4 g_ViewProjection : register(c4);
float4 g_VertexMaterial : register(c17);
float4 g_ScreenTransform : register(c12);
float4 g_NearFade[3] : register(c43);
float4 g_UVTransforms[6] : register(c47);

float4 g_Camera : register(c0);
float4 g_FogColour : register(c2);
float4 g_Detail : register(c5);
float4 g_Lighting : register(c6);
float4 g_Specular : register(c7);
float4 g_Colour : register(c8);
float4 g_SecondColour : register(c9);
float4 g_InstanceColour : register(c19);
float4 g_SunColour : register(c24);
float4 g_SunDirection : register(c25);

sampler2D g_DiffuseMap : register(s0);
sampler2D g_DetailMap : register(s1);
sampler2D g_DetailMaskMap : register(s2);
sampler2D g_ShininessMap : register(s3);
samplerCUBE g_EnvironmentMap : register(s4);
sampler2D g_NormalMap : register(s5);
sampler2D g_Smog : register(s12);

struct PixelTranspInput {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float4 tangent : TANGENT;
  float2 uv : TEXCOORD0;
  float4 colour : COLOR0;  // the instance colour stream
};

struct PixelTranspVertex {
  float4 position : POSITION;
  float4 screen : TEXCOORD7;  // the smog buffer's projected coordinates
  float4 uv : TEXCOORD0;      // diffuse (xy), detail (zw)
  float2 mapUv : TEXCOORD1;   // normal map and shininess
  float3 normal : TEXCOORD2;
  float3 tangent : TEXCOORD3;
  float3 binormal : TEXCOORD4;
  float4 colour : TEXCOORD5;  // rgb instance colour, a near fade
  float4 world : TEXCOORD6;   // w: view depth
};

float2 PixelTranspTransform(float2 uv, int stage) {
  return float2(dot(float4(uv, 0, 1), g_UVTransforms[2 * stage]), dot(float4(uv, 0, 1), g_UVTransforms[2 * stage + 1]));
}

// 1 far from the camera, towards 0 near it: linear from distance A, spherical by the
// distance to the eye over B, angular by the view angle over C.
float PixelTranspNearFade(float3 world, float3 normal, float depth) {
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

PixelTranspVertex PixelTranspVS(PixelTranspInput i) {
  PixelTranspVertex o;
  float4 p = float4(i.position, 1.0);
  float3 world = float3(dot(p, g_World[0]), dot(p, g_World[1]), dot(p, g_World[2]));
  o.position = mul(float4(world, 1.0), g_ViewProjection);
  o.screen = float4(o.position.xy * g_ScreenTransform.xy + g_ScreenTransform.zw * o.position.w, 0.0, o.position.w);
#ifdef USE_DEPTH_BIASED_TRANSP
  // Pulled towards the camera by the bias distance (the register holds its reciprocal).
  o.position.z = max(o.position.z - 1.0 / g_VertexMaterial.w, 0.0);
#endif
  float2 uv = i.uv;
  float2 detailUv = i.uv;
  float2 mapUv = i.uv;
#ifdef USE_UV_TRANSFORM
  uv = PixelTranspTransform(i.uv, 0);
  detailUv = PixelTranspTransform(i.uv, 1);
  mapUv = PixelTranspTransform(i.uv, 2);
#endif
  o.uv = float4(uv, detailUv);
  o.mapUv = mapUv;
  o.normal = float3(dot(i.normal, g_World[0].xyz), dot(i.normal, g_World[1].xyz), dot(i.normal, g_World[2].xyz));
  o.tangent = i.tangent.xyz;
  o.binormal = cross(i.normal, i.tangent.xyz) * i.tangent.w;
  o.colour = float4(1, 1, 1, PixelTranspNearFade(world, normalize(o.normal), o.position.w));
#ifdef USE_INSTANCECOLOR
  o.colour.rgb *= i.colour.rgb;
#endif
  o.world = float4(world, o.position.w);
  return o;
}

float3 PixelTranspNormal(PixelTranspVertex v) {
  float3 n = normalize(v.normal);
#ifdef USE_BUMP
#ifdef USE_NORMALMAP_BC5
  float2 xy = tex2D(g_NormalMap, v.mapUv).rg * 2.0 - 1.0;
  float3 t = float3(xy, sqrt(saturate(1.0 - dot(xy, xy))));
#else
  float3 t = tex2D(g_NormalMap, v.mapUv).rgb * 2.0 - 1.0;
#endif
#ifdef USE_NORMAL_OBJECT_SPACE
  n = normalize(float3(dot(t, g_World[0].xyz), dot(t, g_World[1].xyz), dot(t, g_World[2].xyz)));
#else
  n = normalize(t.x * v.tangent + t.y * v.binormal + t.z * n);
#endif
#endif
  return n;
}

float4 PixelTranspAlbedo(PixelTranspVertex v) {
  float4 albedo = tex2D(g_DiffuseMap, v.uv.xy) * g_Colour;
#ifdef USE_DIFFUSE_DETAIL
  float blend = g_Detail.w;
#ifdef USE_DIFFUSE_DETAIL_MASK
  blend *= tex2D(g_DetailMaskMap, v.uv.zw).r;
#endif
  albedo.rgb = lerp(albedo.rgb, albedo.rgb * tex2D(g_DetailMap, v.uv.zw).rgb * 2.0, blend);
#endif
  albedo.rgb *= v.colour.rgb;
#ifdef USE_INSTANCECOLOR
  albedo *= g_InstanceColour;
#endif
  albedo.a *= v.colour.a;
  return albedo;
}

float3 PixelTranspAtmosphere(float3 colour, PixelTranspVertex v) {
#ifdef USE_FOG
  colour = lerp(colour, g_FogColour.rgb, saturate(length(v.world.xyz - g_Camera.xyz) * g_FogColour.a));
#endif
#ifdef USE_SMOG
  colour *= 1.0 - tex2Dproj(g_Smog, v.screen).r;
#endif
  return colour;
}

float4 PixelTranspLitPS(PixelTranspVertex v) : COLOR0 {
  float4 albedo = PixelTranspAlbedo(v);
  float3 n = PixelTranspNormal(v);
  float3 eye = normalize(g_Camera.xyz - v.world.xyz);
  float3 light = -g_SunDirection.xyz;
  float3 colour = albedo.rgb * g_Lighting.y;  // ambient share: B x 3
#ifdef DO_DIFFUSE_LIGHTING
  colour += albedo.rgb * g_SunColour.rgb * saturate(dot(n, light));
#endif
#ifdef DO_SPECULAR_LIGHTING
  float3 specular = g_Specular.rgb * pow(saturate(dot(n, normalize(light + eye))), g_Lighting.x);
#ifdef USE_SHININESS
  specular *= tex2D(g_ShininessMap, v.mapUv).r;
#endif
  colour += specular * g_SunColour.rgb;
#endif
#ifdef USE_ENV_MAP_TEXTURE
  float fresnel = g_Lighting.z + g_Lighting.w * pow(1.0 - saturate(dot(n, eye)), 5.0);
  colour += texCUBE(g_EnvironmentMap, reflect(-eye, n)).rgb * g_SecondColour.rgb * g_Specular.w * fresnel;
#endif
  return float4(PixelTranspAtmosphere(colour, v), albedo.a);
}

float4 PixelTranspUnlitPS(PixelTranspVertex v) : COLOR0 {
  float4 albedo = PixelTranspAlbedo(v);
  return float4(PixelTranspAtmosphere(albedo.rgb, v), albedo.a);
}

technique tech_Transparency_Pixel {
  pass p0 {
    VertexShader = compile vs_3_0 PixelTranspVS();
    PixelShader = compile ps_3_0 PixelTranspLitPS();
  }
}

technique tech_Transparency_NoLighting {
  pass p0 {
    VertexShader = compile vs_3_0 PixelTranspVS();
    PixelShader = compile ps_3_0 PixelTranspUnlitPS();
  }
}
