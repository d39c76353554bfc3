// The renderer's basic pass: a textured draw (tech_BasicTex), a texture modulated by its
// lightmap on the second coordinate set (tech_LightMap), and the lightmap alone
// (tech_CopyLightMap). Vertex registers 0 to 3 hold the world-view-projection transform.
//
// The UI player's shapes: tech_WispBasicTex takes texture coordinates from the vertices,
// tech_WispBasicTexUVGen generates them from the 2D position with the texture matrix in
// vertex registers 74 to 77. Vertex register 16 holds the constant colour times the colour
// transform's multiplier, pixel register 0 the transform's offset. WISP_USE_TEX samples the
// bitmap, WISP_USE_COLOR applies the colour transform, WISP_VS_UV_INPUT and
// WISP_VS_COLOR_INPUT name the vertex layout's extra elements, WISP_USE_MULT_ALPHABLEND
// fades colour towards white by alpha for the multiply blend, and TEX_IN_BC4 reads a
// single-channel bitmap as coverage.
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

// ---- the UI player's shapes ----
#ifdef WISP_USE_TEX
#endif
#ifdef WISP_USE_COLOR
#endif
#ifdef WISP_VS_UV_INPUT
#endif
#ifdef WISP_VS_COLOR_INPUT
#endif
#ifdef WISP_USE_MULT_ALPHABLEND
#endif
#ifdef TEX_IN_BC4
#endif

float4 g_WispColour : register(c16);
float4x4 g_WispTextureMatrix : register(c74);
float4 g_WispColourOffset : register(c0);

struct WispVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float4 colour : COLOR0;
};

float4 WispVertexColour(float4 vertexColour) {
#ifdef WISP_VS_COLOR_INPUT
  return g_WispColour * vertexColour;
#else
  return g_WispColour;
#endif
}

WispVertex WispVS(float2 position : POSITION, float2 uv : TEXCOORD0, float4 colour : COLOR0) {
  WispVertex o;
  o.position = mul(float4(position, 0.0, 1.0), g_WorldViewProjection);
#ifdef WISP_VS_UV_INPUT
  o.uv = uv;
#else
  o.uv = float2(0.0, 0.0);
#endif
  o.colour = WispVertexColour(colour);
  return o;
}

WispVertex WispUVGenVS(float2 position : POSITION, float4 colour : COLOR0) {
  WispVertex o;
  o.position = mul(float4(position, 0.0, 1.0), g_WorldViewProjection);
  o.uv = mul(float4(position, 0.0, 1.0), g_WispTextureMatrix).xy;
  o.colour = WispVertexColour(colour);
  return o;
}

float4 WispPS(WispVertex v) : COLOR0 {
  float4 colour = v.colour;
#ifdef WISP_USE_TEX
  float4 texel = tex2D(g_Texture, v.uv);
#ifdef TEX_IN_BC4
  texel = float4(1.0, 1.0, 1.0, texel.r);
#endif
  colour = colour * texel;
#endif
#ifdef WISP_USE_COLOR
  colour = saturate(colour + g_WispColourOffset);
#endif
#ifdef WISP_USE_MULT_ALPHABLEND
  colour.rgb = lerp(float3(1.0, 1.0, 1.0), colour.rgb, colour.a);
#endif
  return colour;
}

technique tech_WispBasicTex {
  pass p0 {
    VertexShader = compile vs_3_0 WispVS();
    PixelShader = compile ps_3_0 WispPS();
  }
}

technique tech_WispBasicTexUVGen {
  pass p0 {
    VertexShader = compile vs_3_0 WispUVGenVS();
    PixelShader = compile ps_3_0 WispPS();
  }
}
