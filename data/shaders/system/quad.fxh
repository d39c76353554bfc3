// The clip-space quad the device draws from memory: 16-byte vertices, position x, y and
// texture u, v.
struct QuadVertex {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

QuadVertex QuadVS(float2 position : POSITION, float2 uv : TEXCOORD0) {
  QuadVertex o;
  o.position = float4(position, 0.5, 1.0);
  o.uv = uv;
  return o;
}
