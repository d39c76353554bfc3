// The sky: a vertical gradient from the horizon colour to the zenith colour, a sun disc
// and a halo around the sun direction, a tint towards a back colour and up to four
// scrolling texture layers. Vertex registers 0 to 3 hold the world-view-projection
// transform; the material fills pixel registers 0 to 15.
float4x4 g_WorldViewProjection : register(c0);

float4 g_Zenith : register(c0);
float4 g_Horizon : register(c1);
float4 g_Gradient : register(c2);    // scale, offset of the height
float4 g_SunDirection : register(c3);
float4 g_SunColour : register(c4);   // w: intensity
float4 g_HaloColour : register(c5);  // w: intensity
float4 g_Powers : register(c6);      // sun power, halo power, bend terms
float4 g_BackColour : register(c7);  // w: weight
float4 g_Layers[8] : register(c8);   // per layer: offset u, v, tiling u, v; colour

sampler2D g_Layer0 : register(s0);
sampler2D g_Layer1 : register(s1);
sampler2D g_Layer2 : register(s2);
sampler2D g_Layer3 : register(s3);

struct SkyVertex {
  float4 position : POSITION;
  float3 direction : TEXCOORD0;
  float2 uv : TEXCOORD1;
};

SkyVertex SkyVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  SkyVertex o;
  o.position = mul(float4(position, 1.0), g_WorldViewProjection);
  o.direction = position;
  o.uv = uv;
  return o;
}

float4 SampleLayer(sampler2D layer, float2 uv, float4 place, float4 colour, float4 sky) {
  float4 texel = tex2D(layer, uv * place.zw + place.xy) * colour;
  return float4(lerp(sky.rgb, texel.rgb, texel.a), sky.a);
}

float4 SkyPS(SkyVertex v) : COLOR0 {
  float3 direction = normalize(v.direction);
  float height = saturate(direction.z * g_Gradient.x + g_Gradient.y);
  height = height * (g_Powers.z + g_Powers.w * height);
  float4 sky = lerp(g_Horizon, g_Zenith, height);
  float facing = saturate(dot(direction, g_SunDirection.xyz));
#ifdef USE_SKY_SUN
  sky.rgb += g_SunColour.rgb * g_SunColour.w * pow(facing, g_Powers.x);
#endif
#ifdef USE_HALO
  sky.rgb += g_HaloColour.rgb * g_HaloColour.w * pow(facing, g_Powers.y);
#endif
#ifdef USE_LAYER0
  sky = SampleLayer(g_Layer0, v.uv, g_Layers[0], g_Layers[1], sky);
#endif
#ifdef USE_LAYER1
  sky = SampleLayer(g_Layer1, v.uv, g_Layers[2], g_Layers[3], sky);
#endif
#ifdef USE_LAYER2
  sky = SampleLayer(g_Layer2, v.uv, g_Layers[4], g_Layers[5], sky);
#endif
#ifdef USE_LAYER3
  sky = SampleLayer(g_Layer3, v.uv, g_Layers[6], g_Layers[7], sky);
#endif
#ifdef USE_COLORBACK
  sky.rgb = lerp(sky.rgb, sky.rgb * g_BackColour.rgb, g_BackColour.w);
#endif
  return sky;
}

technique tech_SkyMat {
  pass p0 {
    VertexShader = compile vs_3_0 SkyVS();
    PixelShader = compile ps_3_0 SkyPS();
  }
}
