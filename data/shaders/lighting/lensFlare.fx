// Lens flares. Vertex c0-c3 the flare's placement to clip space (transposed), c16-c19 the
// element's sprite placement (transposed). tech_LensFlare_Render draws an element's sprite
// (texture at sampler 0, times pixel c0; USE_DIRT_TEXTURE adds the lens dirt at sampler 1);
// tech_LensFlare_OcclQuery draws the small quad whose visible samples the occlusion query
// counts; the wire-frame and picking techniques draw flat colours for the editor.
float4x4 g_Placement : register(c0);
float4x4 g_Sprite : register(c16);
float4 g_Colour : register(c0);
sampler2D g_Element : register(s0);
sampler2D g_Dirt : register(s1);

struct FlareVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 screen : TEXCOORD1;
};

FlareVertex SpriteVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  float4 p = float4(position, 1.0);
  FlareVertex o;
  o.position = float4(dot(p, g_Sprite[0]), dot(p, g_Sprite[1]), dot(p, g_Sprite[2]), dot(p, g_Sprite[3]));
  o.uv = uv;
  o.screen = o.position.xy / max(o.position.w, 0.0001) * float2(0.5, -0.5) + 0.5;
  return o;
}

FlareVertex QueryVS(float3 position : POSITION, float2 uv : TEXCOORD0) {
  float4 p = float4(position, 1.0);
  FlareVertex o;
  o.position = float4(dot(p, g_Placement[0]), dot(p, g_Placement[1]), dot(p, g_Placement[2]), dot(p, g_Placement[3]));
  o.uv = uv;
  o.screen = uv;
  return o;
}

float4 RenderPS(FlareVertex v) : COLOR0 {
  float4 colour = tex2D(g_Element, v.uv) * g_Colour;
#ifdef USE_DIRT_TEXTURE
  colour.rgb *= 1.0 + tex2D(g_Dirt, v.screen).rgb;
#endif
  return colour;
}

float4 FlatPS(FlareVertex v) : COLOR0 { return g_Colour; }

technique tech_LensFlare_Render {
  pass p0 {
    VertexShader = compile vs_3_0 SpriteVS();
    PixelShader = compile ps_3_0 RenderPS();
  }
}

technique tech_LensFlare_OcclQuery {
  pass p0 {
    VertexShader = compile vs_3_0 QueryVS();
    PixelShader = compile ps_3_0 FlatPS();
  }
}

technique tech_LensFlare_RenderWireFrame {
  pass p0 {
    VertexShader = compile vs_3_0 SpriteVS();
    PixelShader = compile ps_3_0 FlatPS();
  }
}

technique tech_LensFlare_Picking {
  pass p0 {
    VertexShader = compile vs_3_0 SpriteVS();
    PixelShader = compile ps_3_0 FlatPS();
  }
}

technique tech_LensFlare_PickingZ {
  pass p0 {
    VertexShader = compile vs_3_0 QueryVS();
    PixelShader = compile ps_3_0 FlatPS();
  }
}
