#version 450
// One triangle that covers the whole target, made from the vertex index alone.

layout(location = 0) out vec2 v_uv;

void main() {
    vec2 p = vec2(float((gl_VertexIndex * 2) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_uv = vec2(p.x, 1.0 - p.y);
}
