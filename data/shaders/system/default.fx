// The default shader: stands in for any program not compiled yet. It draws what it is given
// in plain grey to every bound colour target.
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
