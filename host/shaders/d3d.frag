#version 450
// The game's triangles: Direct3D immediate mode's texture blends, alpha modes, colour
// key, specular, fog, alpha test and texel snapping.

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec4 v_spec;  // alpha carries the fog factor, 1 meaning no fog
layout(location = 2) in vec2 v_uv;

layout(set = 2, binding = 0) uniform sampler2D tex;

layout(set = 3, binding = 0) uniform FragUniforms {
    vec4 fog_color;
    vec4 mode;   // x textured, y texture-blend number, z fog on, w specular on
    vec4 alpha;  // x alpha test on, y reference, z colour key on, w alpha mode
    vec4 snap;   // x snapping on, y block size in pixels, zw where the block grid starts
};

layout(location = 0) out vec4 o_color;

void main() {
    vec4 c = v_color;
    float ta = 1.0;
    if (mode.x > 0.5) {
        vec2 uv = v_uv;
        if (snap.x > 0.5) {
            // Every fragment of a block samples where the block's top-left corner would.
            vec2 g = (gl_FragCoord.xy - snap.zw) / snap.y;
            vec2 d = (floor(g) - g) * snap.y;
            uv += dFdx(v_uv) * d.x + dFdy(v_uv) * d.y;
        }
        vec4 t = texture(tex, uv);
        ta = t.a;
        if (alpha.z > 0.5 && t.a < 0.5) {
            discard;
        }
        int blend = int(mode.y + 0.5);
        if (blend == 1 || blend == 7) {
            c = t;
        } else if (blend == 3) {
            c.rgb = c.rgb * (1.0 - t.a) + t.rgb * t.a;
        } else if (blend == 4) {
            c = c * t;
        } else if (blend == 8) {
            c.rgb = c.rgb + t.rgb;
        } else {
            c.rgb = c.rgb * t.rgb;
            if (alpha.w > 0.5) {
                c.a = t.a;
            }
        }
    }
    if (alpha.w > 2.5) {
        c.a = alpha.w < 3.5 ? 0.5 * ta : 0.5;
    }
    if (mode.w > 0.5) {
        c.rgb = clamp(c.rgb + v_spec.rgb, 0.0, 1.0);
    }
    if (mode.z > 0.5) {
        c.rgb = fog_color.rgb * (1.0 - v_spec.a) + c.rgb * v_spec.a;
    }
    if (alpha.x > 0.5 && c.a <= alpha.y) {
        discard;
    }
    o_color = c;
}
