#version 450
// Lays a texture over the picture: low-alpha texels let it show through.

layout(location = 0) in vec2 v_uv;

layout(set = 2, binding = 0) uniform sampler2D tex;

layout(location = 0) out vec4 o_color;

void main() {
    vec4 t = texture(tex, v_uv);
    if (t.a < 0.5) {
        discard;
    }
    o_color = vec4(t.rgb, 1.0);
}
