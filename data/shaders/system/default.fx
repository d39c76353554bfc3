// The default shader: stands in for any program not compiled yet. It draws what it is given
// in plain grey to every bound colour target. Tech_DrawColouredQuad fills a screen quad
// (the device's quad constants at vertex register 236) with pixel register 0.
#ifdef USE_COMPRESSED_POS
#endif

float4x4 g_WorldViewProjection : register(c0);

struct DefaultTargets {
  float4 colour0 : COLOR0;
#ifdef USE_MRT1
  float4 colour1 : COLOR1;
#endif
#ifdef USE_MRT2
  float4 colour2 : COLOR2;
#endif
#ifdef USE_MRT3
  float4 colour3 : COLOR3;
#endif
};

float4 DefaultVS(float4 position : POSITION) : POSITION {
#ifdef USE_COMPRESSED_POS
  position = float4(position.xyz * (1.0 / 32767.0), 1.0);
#endif
  return mul(position, g_WorldViewProjection);
}

DefaultTargets DefaultPS() {
  DefaultTargets o;
  o.colour0 = float4(0.5, 0.5, 0.5, 1.0);
#ifdef USE_MRT0
#endif
#ifdef USE_MRT1
  o.colour1 = o.colour0;
#endif
#ifdef USE_MRT2
  o.colour2 = o.colour0;
#endif
#ifdef USE_MRT3
  o.colour3 = o.colour0;
#endif
  return o;
}

technique tech_DefaultShader {
  pass p0 {
    VertexShader = compile vs_3_0 DefaultVS();
    PixelShader = compile ps_3_0 DefaultPS();
  }
}

float4 g_QuadRect[3] : register(c236);
float4 g_QuadColour : register(c0);

float4 ColouredQuadVS(float3 position : POSITION) : POSITION {
  const float2 corner = position.xy * g_QuadRect[1].xy + g_QuadRect[1].zw;
  return float4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, g_QuadRect[2].x, 1.0);
}

float4 ColouredQuadPS() : COLOR0 {
  return g_QuadColour;
}

technique Tech_DrawColouredQuad {
  pass p0 {
    VertexShader = compile vs_3_0 ColouredQuadVS();
    PixelShader = compile ps_3_0 ColouredQuadPS();
  }
}
