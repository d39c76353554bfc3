// The renderer's basic pass: a textured draw (tech_BasicTex), a texture modulated by its
// lightmap on the second coordinate set (tech_LightMap), and the lightmap alone
// (tech_CopyLightMap). Vertex registers 0 to 3 hold the world-view-projection transform.
float4x4 g_WorldViewProjection : register(c0);
sampler2D g_Texture : register(s0);
sampler2D g_LightMap : register(s1);

struct BasicVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 lightUv : TEXCOORD1;
};

BasicVertex BasicVS(float3 position : POSITION, float2 uv : TEXCOORD0, float2 lightUv : TEXCOORD1) {
  BasicVertex o;
  o.position = mul(float4(position, 1.0), g_WorldViewProjection);
  o.uv = uv;
  o.lightUv = lightUv;
  return o;
}

float4 BasicTexPS(BasicVertex v) : COLOR0 {
  return tex2D(g_Texture, v.uv);
}

float4 LightMapPS(BasicVertex v) : COLOR0 {
  return tex2D(g_Texture, v.uv) * tex2D(g_LightMap, v.lightUv);
}

float4 CopyLightMapPS(BasicVertex v) : COLOR0 {
  return tex2D(g_LightMap, v.lightUv);
}

technique tech_BasicTex {
  pass p0 {
    VertexShader = compile vs_3_0 BasicVS();
    PixelShader = compile ps_3_0 BasicTexPS();
  }
}

technique tech_LightMap {
  pass p0 {
    VertexShader = compile vs_3_0 BasicVS();
    PixelShader = compile ps_3_0 LightMapPS();
  }
}

technique tech_CopyLightMap {
  pass p0 {
    VertexShader = compile vs_3_0 BasicVS();
    PixelShader = compile ps_3_0 CopyLightMapPS();
  }
}
