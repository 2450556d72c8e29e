#version 450
// The game's triangles: positions arrive in clip space, colours in the byte order
// blue, green, red, alpha.

layout(location = 0) in vec4 in_pos;
layout(location = 1) in vec4 in_color;
layout(location = 2) in vec4 in_spec;
layout(location = 3) in vec2 in_uv;

layout(set = 1, binding = 0) uniform VertUniforms {
    vec4 offset;  // only xy: a shift in normalised device coordinates
};

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec4 v_spec;
layout(location = 2) out vec2 v_uv;

void main() {
    vec4 p = in_pos;
    // Scaled by w so the shift survives the perspective divide unchanged.
    p.xy += offset.xy * in_pos.w;
    gl_Position = p;
    v_color = in_color.zyxw;
    v_spec = in_spec.zyxw;
    v_uv = in_uv;
}
