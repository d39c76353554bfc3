// Up to four texture layers combined by per-layer colour and alpha operations. Vertex
// registers 0 to 3 hold the world-view-projection transform, 17 + 4i to 20 + 4i the four
// columns of layer i's texture transform (columns 2 and 3 the next atlas frame's), 33 the
// depth bias and 43 the near-fade value the packet's record selects; pixel registers 4 to 7
// hold the layer colours, 8 to 11 (factor, atlas blend) per layer and 12 the environment
// colour.
float4x4 g_WorldViewProjection : register(c0);
float4 g_WorldRows[3] : register(c4);
float4 g_EyePosition : register(c8);
float4 g_LayerUV[16] : register(c17);
float4 g_DepthBias : register(c33);
float4 g_NearFade : register(c43);

float4 g_LayerColour[4] : register(c4);
float4 g_LayerFactor[4] : register(c8);
float4 g_EnvColour : register(c12);

sampler2D g_Layer0 : register(s0);
sampler2D g_Layer1 : register(s1);
sampler2D g_Layer2 : register(s2);
sampler2D g_Layer3 : register(s3);
samplerCUBE g_Env : register(s4);

struct LayersVertex {
  float4 position : POSITION;
  float4 uv01 : TEXCOORD0;
  float4 uv23 : TEXCOORD1;
  float4 next01 : TEXCOORD2;
  float4 next23 : TEXCOORD3;
  float3 normal : TEXCOORD4;
  float3 view : TEXCOORD5;
  float fade : TEXCOORD6;
};

// The layer's coordinates (xy) and the next atlas frame's (zw) from its four columns.
float4 LayerCoords(int i, float4 source) {
  return float4(dot(source, g_LayerUV[4 * i]), dot(source, g_LayerUV[4 * i + 1]), dot(source, g_LayerUV[4 * i + 2]),
                dot(source, g_LayerUV[4 * i + 3]));
}

LayersVertex LayersVS(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  LayersVertex o;
  float4 p = float4(position, 1.0);
  o.position = mul(p, g_WorldViewProjection);
  float3 world = float3(dot(p, g_WorldRows[0]), dot(p, g_WorldRows[1]), dot(p, g_WorldRows[2]));
  float4 plain = float4(uv, 0.0, 1.0);
  float4 c0 = LayerCoords(0, plain), c1 = LayerCoords(1, plain), c2 = LayerCoords(2, plain), c3 = LayerCoords(3, plain);
#ifdef LAYER0_PLANAR
  c0 = LayerCoords(0, p);
#endif
#ifdef LAYER1_PLANAR
  c1 = LayerCoords(1, p);
#endif
#ifdef LAYER2_PLANAR
  c2 = LayerCoords(2, p);
#endif
#ifdef LAYER3_PLANAR
  c3 = LayerCoords(3, p);
#endif
  o.uv01 = float4(c0.xy, c1.xy);
  o.uv23 = float4(c2.xy, c3.xy);
  o.next01 = float4(c0.zw, c1.zw);
  o.next23 = float4(c2.zw, c3.zw);
  o.normal = normal;
  o.view = world - g_EyePosition.xyz;
  o.fade = 1.0;
#ifdef USE_BASIC_NEAR_FADE
  o.fade = saturate(o.position.w / max(g_NearFade.x, 0.0001));
#endif
#ifdef USE_SPHERIC_NEAR_FADE
  o.fade = saturate(length(o.view) * g_NearFade.x);
#endif
#ifdef USE_ANGULAR_NEAR_FADE
  o.fade = saturate(abs(dot(normalize(o.view), normal)) + g_NearFade.x);
#endif
  return o;
}

float4 Sample(sampler2D layer, float2 uv, float2 next, float4 factor, bool animated) {
  float4 texel = tex2D(layer, uv);
  if (animated) texel = lerp(texel, tex2D(layer, next), factor.y);
  return texel;
}

// Colour operations: 0 multiply, 1 add, 2 blend by the layer's alpha, 3 modulate twice.
float3 Combine(float3 base, float4 layer, float factor, bool op0, bool op1, bool op2, bool op3) {
  float3 result = base;
  if (op0) result = result * lerp(1.0, layer.rgb, factor);
  if (op1) result = result + layer.rgb * factor;
  if (op2) result = lerp(result, layer.rgb, layer.a * factor);
  if (op3) result = result * layer.rgb * 2.0 * factor;
  return result;
}

// Alpha operations: 0 multiply, 1 take the layer's.
float CombineAlpha(float base, float layer, bool op0, bool op1) {
  float result = base;
  if (op0) result *= layer;
  if (op1) result = layer;
  return result;
}

#ifdef COLOR0_OP_0
#define C00 true
#else
#define C00 false
#endif
#ifdef COLOR0_OP_1
#define C01 true
#else
#define C01 false
#endif

float4 LayersPS(LayersVertex v) : COLOR0 {
  bool anim0 = false, anim1 = false, anim2 = false, anim3 = false;
#ifdef LAYER0_TEX_ANIM
  anim0 = true;
#endif
#ifdef LAYER1_TEX_ANIM
  anim1 = true;
#endif
#ifdef LAYER2_TEX_ANIM
  anim2 = true;
#endif
#ifdef LAYER3_TEX_ANIM
  anim3 = true;
#endif
  float4 l0 = Sample(g_Layer0, v.uv01.xy, v.next01.xy, g_LayerFactor[0], anim0) * g_LayerColour[0];
  float4 colour = float4(Combine(1.0, l0, g_LayerFactor[0].x, C00, C01, false, false), l0.a);
  float4 l1 = Sample(g_Layer1, v.uv01.zw, v.next01.zw, g_LayerFactor[1], anim1) * g_LayerColour[1];
  float4 l2 = Sample(g_Layer2, v.uv23.xy, v.next23.xy, g_LayerFactor[2], anim2) * g_LayerColour[2];
  float4 l3 = Sample(g_Layer3, v.uv23.zw, v.next23.zw, g_LayerFactor[3], anim3) * g_LayerColour[3];
  bool c[12] = {false, false, false, false, false, false, false, false, false, false, false, false};
  bool a[6] = {false, false, false, false, false, false};
#ifdef COLOR1_OP_0
  c[0] = true;
#endif
#ifdef COLOR1_OP_1
  c[1] = true;
#endif
#ifdef COLOR1_OP_2
  c[2] = true;
#endif
#ifdef COLOR1_OP_3
  c[3] = true;
#endif
#ifdef COLOR2_OP_0
  c[4] = true;
#endif
#ifdef COLOR2_OP_1
  c[5] = true;
#endif
#ifdef COLOR2_OP_2
  c[6] = true;
#endif
#ifdef COLOR2_OP_3
  c[7] = true;
#endif
#ifdef COLOR3_OP_0
  c[8] = true;
#endif
#ifdef COLOR3_OP_1
  c[9] = true;
#endif
#ifdef COLOR3_OP_2
  c[10] = true;
#endif
#ifdef COLOR3_OP_3
  c[11] = true;
#endif
#ifdef ALPHA1_OP_0
  a[0] = true;
#endif
#ifdef ALPHA1_OP_1
  a[1] = true;
#endif
#ifdef ALPHA2_OP_0
  a[2] = true;
#endif
#ifdef ALPHA2_OP_1
  a[3] = true;
#endif
#ifdef ALPHA3_OP_0
  a[4] = true;
#endif
#ifdef ALPHA3_OP_1
  a[5] = true;
#endif
  colour.rgb = Combine(colour.rgb, l1, g_LayerFactor[1].x, c[0], c[1], c[2], c[3]);
  colour.a = CombineAlpha(colour.a, l1.a, a[0], a[1]);
  colour.rgb = Combine(colour.rgb, l2, g_LayerFactor[2].x, c[4], c[5], c[6], c[7]);
  colour.a = CombineAlpha(colour.a, l2.a, a[2], a[3]);
  colour.rgb = Combine(colour.rgb, l3, g_LayerFactor[3].x, c[8], c[9], c[10], c[11]);
  colour.a = CombineAlpha(colour.a, l3.a, a[4], a[5]);
#ifdef USE_ENV_MAP
  float3 reflected = reflect(normalize(v.view), normalize(v.normal));
  colour.rgb += texCUBE(g_Env, reflected).rgb * g_EnvColour.rgb;
#endif
  colour.a *= v.fade;
#ifdef USE_DEPTH_BIASED_TRANSP
  colour.a = saturate(colour.a);
#endif
  return colour;
}

technique tech_MatAnimLayers {
  pass p0 {
    VertexShader = compile vs_3_0 LayersVS();
    PixelShader = compile ps_3_0 LayersPS();
  }
}
