// The four shader programs run on the real device: each test draws into a small render
// target, reads it back and compares the colours with the programs' arithmetic.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu_test_rig.h"
#include "host/gpu.h"
#include "host/gpu_shaders.h"

namespace {

using Rgba = std::array<float, 4>;

// Pixel centres fall at -0.75, -0.25, 0.25 and 0.75 in normalised coordinates, and one pixel is
// 0.5 wide there. The expected pixel tables and shifts in the tests below are worked out for a
// size of 4.
constexpr uint32_t kSize = 4;  // the render target is kSize x kSize
// A float target stores the program's output without clamping or rounding to 8 bits, so a sum such
// as 0.6 + 0.98 = 1.58 can be compared as it is. Its 16 bytes per pixel match both Rgba and the
// pixel size that read() passes on.
constexpr SDL_GPUTextureFormat kTargetFormat = SDL_GPU_TEXTUREFORMAT_R32G32B32A32_FLOAT;
// What the target holds where nothing was drawn.
constexpr Rgba kUntouched = {0.125f, 0.25f, 0.375f, 0.625f};

// One vertex as it lies in the vertex buffer, 32 bytes long. make_pipeline() takes the stride and
// the offsets from this struct, so a field can move, but a change of type needs the matching
// element format there.
struct Vertex {
    // Clip-space position: x and y are divided by w, which the vertex offset test uses by passing
    // w = 2.
    float pos[4];
    uint8_t color[4];  // blue, green, red, alpha
    uint8_t spec[4];   // blue, green, red, fog factor
    float uv[2];
};

// Pushed byte for byte as the fragment program's uniform slot 0, so the order and the four-float
// size of each member are the layout the program reads.
struct FragUniforms {
    float fog_color[4];
    // In order: textured, blend number, fog on, specular on. The blend number is a float that the
    // program rounds, as the 2.4 and 2.6 cases check.
    float mode[4];
    // In order: alpha test on, its reference value, colour key on, and the mode that picks where
    // the output alpha comes from.
    float alpha[4];
    // In order: snapping on, block size in pixels, then the x and y of the pixel where the block
    // grid starts.
    float snap[4];
};

struct VertUniforms {
    // x and y are added to the position in normalised coordinates, so their effect does not depend
    // on w. The tests leave the last two at zero.
    float offset[4];
};

// The same mapping the GPU applies to normalised bytes, so 0 gives 0.0 and 255 gives exactly 1.0.
float unorm(uint8_t v) { return static_cast<float>(v) / 255.0f; }

// Fixture that shares two pipelines and a sampler among its tests. Each draw helper acquires its
// own command buffer, records uploads, one render pass and the read-back on it, and returns the
// pixels in row order with the top row first, so pixel (x, y) is at y * kSize + x.
class ShaderProgramTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a display no device is asked for and the shared pointers stay null; SetUp() then
        // deals with it for each test.
        if (!gpu_test::display_problem().empty()) return;
        SDL_GPUDevice* dev = host::gpu::device();
        d3d_pipeline_ = make_pipeline(gpu_shaders::d3d_vert, gpu_shaders::d3d_frag, true);
        overlay_pipeline_ =
            make_pipeline(gpu_shaders::overlay_vert, gpu_shaders::overlay_frag, false);
        // Nearest filtering makes every sample exactly one texel, so the expected colours need no
        // filter weights. Clamping matters to the snapping test, where one block corner lies left
        // of and above the texture.
        SDL_GPUSamplerCreateInfo info = {};
        info.min_filter = SDL_GPU_FILTER_NEAREST;
        info.mag_filter = SDL_GPU_FILTER_NEAREST;
        info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
        info.address_mode_u = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
        info.address_mode_v = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
        info.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
        sampler_ = SDL_CreateGPUSampler(dev, &info);
    }

    static void TearDownTestSuite() {
        // A null pipeline is what the early return in SetUpTestSuite() leaves behind, and in that
        // case the device must not be asked for here either.
        if (!d3d_pipeline_) return;
        SDL_GPUDevice* dev = host::gpu::device();
        SDL_ReleaseGPUGraphicsPipeline(dev, d3d_pipeline_);
        SDL_ReleaseGPUGraphicsPipeline(dev, overlay_pipeline_);
        SDL_ReleaseGPUSampler(dev, sampler_);
        d3d_pipeline_ = overlay_pipeline_ = nullptr;
    }

    void SetUp() override {
        // The display check comes before the null checks because the pipelines are not created
        // without a display. After it, a null pointer means that creation failed, and the fatal
        // assertions keep the test body from binding it.
        GPU_TEST_REQUIRE_DISPLAY();
        ASSERT_NE(d3d_pipeline_, nullptr);
        ASSERT_NE(overlay_pipeline_, nullptr);
        ASSERT_NE(sampler_, nullptr);
    }

    // Builds a pipeline from two shader programs, or returns null after recording the SDL error.
    // It uses EXPECT because the ASSERT macros only work in functions returning void; SetUp()
    // turns a null result into a fatal failure. `vertices` tells whether the vertex program reads
    // Vertex data.
    static SDL_GPUGraphicsPipeline* make_pipeline(gpu_shaders::Program vert,
                                                  gpu_shaders::Program frag, bool vertices) {
        SDL_GPUDevice* dev = host::gpu::device();
        SDL_GPUShader* vs = gpu_shaders::create(dev, vert);
        SDL_GPUShader* fs = gpu_shaders::create(dev, frag);
        EXPECT_NE(vs, nullptr) << SDL_GetError();
        EXPECT_NE(fs, nullptr) << SDL_GetError();
        if (!vs || !fs) return nullptr;
        // This, the attribute array and the target description are declared at function level
        // because `info` only points at them, and they must still exist when the pipeline is
        // created.
        const SDL_GPUVertexBufferDescription buffer = {0, sizeof(Vertex),
                                                       SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
        // The first number is the shader input location, the second the buffer slot. The byte
        // formats keep memory order, so blue arrives in the first component and the shader
        // programs have to swap it with red.
        const SDL_GPUVertexAttribute attributes[] = {
            {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4, offsetof(Vertex, pos)},
            {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, offsetof(Vertex, color)},
            {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, offsetof(Vertex, spec)},
            {3, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(Vertex, uv)},
        };
        // Zeroed apart from the format, which leaves blending off: the target receives the
        // fragment colour and alpha unmixed, and that is what the tests compare.
        SDL_GPUColorTargetDescription target = {};
        target.format = kTargetFormat;
        SDL_GPUGraphicsPipelineCreateInfo info = {};
        info.vertex_shader = vs;
        info.fragment_shader = fs;
        // The overlay vertex program gets no vertex input and also has no uniforms, so it has to
        // derive its corners from the vertex index alone.
        if (vertices) {
            info.vertex_input_state = {&buffer, 1, attributes, 4};
        }
        info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
        info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
        // Without culling, the winding order of the test triangles has no effect on what is drawn.
        info.rasterizer_state.cull_mode = SDL_GPU_CULLMODE_NONE;
        info.target_info.color_target_descriptions = &target;
        info.target_info.num_color_targets = 1;
        SDL_GPUGraphicsPipeline* pipeline = SDL_CreateGPUGraphicsPipeline(dev, &info);
        EXPECT_NE(pipeline, nullptr) << SDL_GetError();
        // SDL allows the shaders to be released once the pipeline exists, so only the pipeline has
        // to be kept and freed later.
        SDL_ReleaseGPUShader(dev, vs);
        SDL_ReleaseGPUShader(dev, fs);
        return pipeline;
    }

    // A tex_w x tex_h RGBA8 texture from `texels` (bytes red, green, blue, alpha).
    static SDL_GPUTexture* make_source(SDL_GPUCommandBuffer* cmd, uint32_t tex_w, uint32_t tex_h,
                                       const std::vector<uint8_t>& texels) {
        SDL_GPUTexture* tex = gpu_test::make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                                     SDL_GPU_TEXTUREUSAGE_SAMPLER, tex_w, tex_h);
        gpu_test::upload(cmd, tex, tex_w, tex_h, texels.data(),
                         static_cast<uint32_t>(texels.size()));
        return tex;
    }

    // Draws `vertices` (a triangle list) with the game's triangle programs over a cleared
    // target, sampling `texels`, and returns the target's kSize x kSize colours.
    static std::vector<Rgba> draw_d3d(const std::vector<Vertex>& vertices, const VertUniforms& vu,
                                      const FragUniforms& fu, uint32_t tex_w, uint32_t tex_h,
                                      const std::vector<uint8_t>& texels) {
        SDL_GPUDevice* dev = host::gpu::device();
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
        // Both uploads are recorded before begin() opens the render pass, because SDL permits no
        // copy pass on a command buffer while a render pass is open on it.
        SDL_GPUTexture* source = make_source(cmd, tex_w, tex_h, texels);
        SDL_GPUBuffer* vb = gpu_test::make_vertex_buffer(
            cmd, vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(Vertex)));
        SDL_GPUTexture* target = gpu_test::make_texture(
            kTargetFormat, SDL_GPU_TEXTUREUSAGE_COLOR_TARGET | SDL_GPU_TEXTUREUSAGE_SAMPLER, kSize,
            kSize);
        SDL_GPURenderPass* pass = begin(cmd, target);
        SDL_BindGPUGraphicsPipeline(pass, d3d_pipeline_);
        const SDL_GPUBufferBinding binding = {vb, 0};
        SDL_BindGPUVertexBuffers(pass, 0, &binding, 1);
        const SDL_GPUTextureSamplerBinding tex_binding = {source, sampler_};
        SDL_BindGPUFragmentSamplers(pass, 0, &tex_binding, 1);
        // Uniform data applies to the draws recorded after it, so both pushes have to precede the
        // draw call. Slot numbers count separately for each stage, which is why both use 0.
        SDL_PushGPUVertexUniformData(cmd, 0, &vu, sizeof vu);
        SDL_PushGPUFragmentUniformData(cmd, 0, &fu, sizeof fu);
        SDL_DrawGPUPrimitives(pass, static_cast<uint32_t>(vertices.size()), 1, 0, 0);
        SDL_EndGPURenderPass(pass);
        // The read-back needs the render pass to have ended. It is also the last use of `cmd`
        // here; the textures and the buffer are released only after the pixels have been copied
        // out.
        std::vector<Rgba> out = read(cmd, target);
        SDL_ReleaseGPUTexture(dev, target);
        SDL_ReleaseGPUTexture(dev, source);
        SDL_ReleaseGPUBuffer(dev, vb);
        return out;
    }

    // Draws the overlay programs over a cleared target, sampling `texels`, and returns the colours
    // as draw_d3d() does. It binds no vertex buffer and pushes no uniforms, because these programs
    // declare neither.
    static std::vector<Rgba> draw_overlay(uint32_t tex_w, uint32_t tex_h,
                                          const std::vector<uint8_t>& texels) {
        SDL_GPUDevice* dev = host::gpu::device();
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(dev);
        SDL_GPUTexture* source = make_source(cmd, tex_w, tex_h, texels);
        SDL_GPUTexture* target = gpu_test::make_texture(
            kTargetFormat, SDL_GPU_TEXTUREUSAGE_COLOR_TARGET | SDL_GPU_TEXTUREUSAGE_SAMPLER, kSize,
            kSize);
        SDL_GPURenderPass* pass = begin(cmd, target);
        SDL_BindGPUGraphicsPipeline(pass, overlay_pipeline_);
        const SDL_GPUTextureSamplerBinding tex_binding = {source, sampler_};
        SDL_BindGPUFragmentSamplers(pass, 0, &tex_binding, 1);
        // Three vertices make one triangle, which must reach beyond the target's corners to cover
        // all of it.
        SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
        SDL_EndGPURenderPass(pass);
        std::vector<Rgba> out = read(cmd, target);
        SDL_ReleaseGPUTexture(dev, target);
        SDL_ReleaseGPUTexture(dev, source);
        return out;
    }

    // Opens the pass with the target cleared to kUntouched, so a discarded or uncovered pixel can
    // be told from one that was drawn. The store operation keeps the result for read(). No depth
    // target is given, in line with the pipelines, which declare none.
    static SDL_GPURenderPass* begin(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target) {
        SDL_GPUColorTargetInfo info = {};
        info.texture = target;
        info.load_op = SDL_GPU_LOADOP_CLEAR;
        info.store_op = SDL_GPU_STOREOP_STORE;
        info.clear_color = {kUntouched[0], kUntouched[1], kUntouched[2], kUntouched[3]};
        return SDL_BeginGPURenderPass(cmd, &info, 1, nullptr);
    }

    static std::vector<Rgba> read(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target) {
        const std::vector<uint8_t> bytes = gpu_test::download(cmd, target, kSize, kSize, 16);
        std::vector<Rgba> out(kSize * kSize);
        // The length comes from the download, which has to be the 4 x 4 x 16 = 256 bytes that
        // `out` holds. Rgba is four packed floats, so the bytes need no conversion.
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // Two triangles covering the whole target, every vertex with the same colours, the
    // texture coordinates running from uv0 at the top-left corner to uv1 at the bottom-right.
    static std::vector<Vertex> full_quad(const uint8_t color[4], const uint8_t spec[4],
                                         float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f,
                                         float v1 = 1.0f) {
        // With w = 1 the divide changes nothing and the texture coordinates run linearly across
        // the target.
        auto at = [&](float x, float y, float u, float v) {
            Vertex vx = {{x, y, 0.0f, 1.0f}, {}, {}, {u, v}};
            std::memcpy(vx.color, color, 4);
            std::memcpy(vx.spec, spec, 4);
            return vx;
        };
        const Vertex tl = at(-1, 1, u0, v0), tr = at(1, 1, u1, v0);
        const Vertex bl = at(-1, -1, u0, v1), br = at(1, -1, u1, v1);
        // The two triangles share the edge from top right to bottom left. The rasteriser gives a
        // pixel centre on a shared edge to just one of them, so no pixel is drawn twice.
        return {tl, tr, bl, tr, br, bl};
    }

    // Created once for the suite and only read by the tests; a null value marks something that was
    // not created.
    static inline SDL_GPUGraphicsPipeline* d3d_pipeline_ = nullptr;
    static inline SDL_GPUGraphicsPipeline* overlay_pipeline_ = nullptr;
    static inline SDL_GPUSampler* sampler_ = nullptr;
};

// The tolerance is about half an 8-bit step (1/255 is roughly 0.0039), so interpolation rounding
// passes while a colour that is off by one byte value fails. `what` names the case or pixel in the
// message.
void expect_rgba(const Rgba& got, const Rgba& want, const std::string& what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], 2e-3f) << what << " component " << i;
    }
}

// The vertex colour c = (0.2, 0.4, 0.6, 0.8) as the game stores it (blue first), the
// texel t and the specular colour (fog factor in its last byte).
constexpr uint8_t kColorBgra[4] = {153, 102, 51, 204};
// kColorBgra in the order the shader outputs, red first: byte 2 (51) becomes red 0.2 and byte 0
// (153) becomes blue 0.6.
constexpr Rgba kC = {51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 204 / 255.0f};
constexpr uint8_t kTexel[4] = {200, 100, 250, 150};
constexpr Rgba kT = {200 / 255.0f, 100 / 255.0f, 250 / 255.0f, 150 / 255.0f};
// The last byte is the fog factor; 255 keeps all of the triangle's own colour, so even with fog on
// this value would add none.
constexpr uint8_t kNoSpec[4] = {0, 0, 0, 255};

// Draws the whole target once per table row and compares a single pixel, since the colours and the
// 1 x 1 texture are the same everywhere.
TEST_F(ShaderProgramTest, FragmentProgramBlendsFogsAndTests) {
    const float ta = kT[3];
    // Four zero bytes in `color`, `spec` or `texel` stand for the defaults kColorBgra, kNoSpec and
    // kTexel, so a row spells out only what it changes. `want` is ignored when `discarded` is set.
    struct Case {
        const char* name;
        FragUniforms uniforms;
        uint8_t color[4];  // blue, green, red, alpha
        uint8_t spec[4];
        uint8_t texel[4];  // red, green, blue, alpha
        bool discarded;
        Rgba want;
    };
    // Everything off: the program outputs the vertex colour as it is.
    const FragUniforms plain = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    auto with_mode = [&](float textured, float blend, float fog, float specular, float alpha_mode) {
        FragUniforms u = plain;
        u.mode[0] = textured;
        u.mode[1] = blend;
        u.mode[2] = fog;
        u.mode[3] = specular;
        u.alpha[3] = alpha_mode;
        return u;
    };
    // The test discards when alpha is at or below the reference. With 0.9 the default alpha of 0.8
    // goes; with 0 only an alpha of exactly 0 does, and 1/255 stays.
    auto alpha_test = [&](float reference) {
        FragUniforms u = plain;
        u.alpha[0] = 1;
        u.alpha[1] = reference;
        return u;
    };
    FragUniforms fog = with_mode(0, 0, 1, 0, 0);
    fog.fog_color[0] = 1.0f;
    fog.fog_color[1] = 0.5f;
    // Decal mode, so a drawn texel comes out unchanged, including its alpha. The two rows using
    // this straddle the limit: 127/255 is 0.498 and is discarded, 128/255 is 0.502 and is drawn.
    FragUniforms key = with_mode(1, 1, 0, 0, 0);
    key.alpha[2] = 1;
    const float f = 64 / 255.0f;  // fog factor: the share of the triangle's own colour

    // Worked examples: decal alpha gives red 0.2 * 0.412 + 0.784 * 0.588 = 0.544. In the specular
    // row, red 0.2 + 0.902 is cut to 1 and then fogged towards black to 0.502; clamping after the
    // fog would give 0.553. With fog factor 64, red is 1 * 0.749 + 0.2 * 0.251 = 0.799. Fog and
    // specular leave alpha alone.
    const Case cases[] = {
        {"untextured colour arrives blue first", plain,
         {0x10, 0x20, 0x30, 0x40}, {0, 0, 0, 255}, {0, 0, 0, 0}, false,
         {unorm(0x30), unorm(0x20), unorm(0x10), unorm(0x40)}},
        {"decal (1)", with_mode(1, 1, 0, 0, 0), {}, {}, {}, false, kT},
        {"copy (7)", with_mode(1, 7, 0, 0, 0), {}, {}, {}, false, kT},
        {"decal alpha (3)", with_mode(1, 3, 0, 0, 0), {}, {}, {}, false,
         {kC[0] * (1 - ta) + kT[0] * ta, kC[1] * (1 - ta) + kT[1] * ta,
          kC[2] * (1 - ta) + kT[2] * ta, kC[3]}},
        {"modulate alpha (4)", with_mode(1, 4, 0, 0, 0), {}, {}, {}, false,
         {kC[0] * kT[0], kC[1] * kT[1], kC[2] * kT[2], kC[3] * kT[3]}},
        {"add (8) leaves clamping to the target", with_mode(1, 8, 0, 0, 0), {}, {}, {}, false,
         {kC[0] + kT[0], kC[1] + kT[1], kC[2] + kT[2], kC[3]}},
        {"modulate (2) keeps the colour's alpha", with_mode(1, 2, 0, 0, 0), {}, {}, {}, false,
         {kC[0] * kT[0], kC[1] * kT[1], kC[2] * kT[2], kC[3]}},
        {"modulate (2) with texture alpha", with_mode(1, 2, 0, 0, 1), {}, {}, {}, false,
         {kC[0] * kT[0], kC[1] * kT[1], kC[2] * kT[2], kT[3]}},
        {"blend 2.4 rounds to modulate", with_mode(1, 2.4f, 0, 0, 0), {}, {}, {}, false,
         {kC[0] * kT[0], kC[1] * kT[1], kC[2] * kT[2], kC[3]}},
        {"blend 2.6 rounds to decal alpha", with_mode(1, 2.6f, 0, 0, 0), {}, {}, {}, false,
         {kC[0] * (1 - ta) + kT[0] * ta, kC[1] * (1 - ta) + kT[1] * ta,
          kC[2] * (1 - ta) + kT[2] * ta, kC[3]}},
        {"translucency 3 halves the texture alpha", with_mode(1, 4, 0, 0, 3), {}, {}, {}, false,
         {kC[0] * kT[0], kC[1] * kT[1], kC[2] * kT[2], 0.5f * ta}},
        {"translucency 4 is a fixed half", with_mode(1, 4, 0, 0, 4), {}, {}, {}, false,
         {kC[0] * kT[0], kC[1] * kT[1], kC[2] * kT[2], 0.5f}},
        {"translucency 3 untextured is a half", with_mode(0, 0, 0, 0, 3), {}, {}, {}, false,
         {kC[0], kC[1], kC[2], 0.5f}},
        {"specular adds, clamped before the fog", with_mode(0, 0, 1, 1, 0),
         {}, {25, 51, 230, 128}, {}, false,
         {1.0f * (128 / 255.0f), (kC[1] + 51 / 255.0f) * (128 / 255.0f),
          (kC[2] + 25 / 255.0f) * (128 / 255.0f), kC[3]}},
        {"fog mixes towards the fog colour", fog, {}, {0, 0, 0, 64}, {}, false,
         {1.0f * (1 - f) + kC[0] * f, 0.5f * (1 - f) + kC[1] * f, kC[2] * f, kC[3]}},
        {"alpha test: alpha exactly 0 with reference 0 is discarded", alpha_test(0),
         {153, 102, 51, 0}, {}, {}, true, {}},
        {"alpha test: the smallest alpha above 0 is drawn", alpha_test(0),
         {153, 102, 51, 1}, {}, {}, false, {kC[0], kC[1], kC[2], 1 / 255.0f}},
        {"alpha test: at or below the reference is discarded", alpha_test(0.9f),
         {}, {}, {}, true, {}},
        {"colour key: texel alpha below a half is discarded", key,
         {}, {}, {10, 20, 30, 127}, true, {}},
        {"colour key: texel alpha from a half is drawn", key,
         {}, {}, {10, 20, 30, 128}, false, {unorm(10), unorm(20), unorm(30), unorm(128)}},
    };

    const VertUniforms no_offset = {{0, 0, 0, 0}};
    for (const Case& c : cases) {
        static constexpr uint8_t kZero[4] = {0, 0, 0, 0};
        // All four bytes are compared, so the row with colour {153, 102, 51, 0} keeps its zero
        // alpha. A row that wants a fully zero value would get the default instead.
        const uint8_t* color = std::memcmp(c.color, kZero, 4) == 0 ? kColorBgra : c.color;
        const uint8_t* spec = std::memcmp(c.spec, kZero, 4) == 0 ? kNoSpec : c.spec;
        const uint8_t* texel = std::memcmp(c.texel, kZero, 4) == 0 ? kTexel : c.texel;
        const std::vector<uint8_t> texels = {texel[0], texel[1], texel[2], texel[3]};
        const std::vector<Rgba> out =
            draw_d3d(full_quad(color, spec), no_offset, c.uniforms, 1, 1, texels);
        // Index 5 is pixel (1, 1), which lies inside the first triangle, away from the target's
        // border and the shared diagonal.
        expect_rgba(out[5], c.discarded ? kUntouched : c.want, c.name);
    }
}

TEST_F(ShaderProgramTest, VertexProgramShiftsByOffsetAfterTheDivide) {
    // A quad over the left half of the target, given with w = 2; the offset (1, -0.5) in
    // normalised coordinates moves it two pixels right and one pixel down.
    const uint8_t color[4] = {0x10, 0x20, 0x30, 0x40};
    auto at = [&](float x, float y) {
        // x and y are doubled so that dividing by w = 2 gives back the intended position. An
        // offset added before the divide would be halved and move the quad by one pixel instead of
        // two.
        Vertex v = {{2 * x, 2 * y, 0.0f, 2.0f}, {}, {0, 0, 0, 255}, {0, 0}};
        std::memcpy(v.color, color, 4);
        return v;
    };
    const std::vector<Vertex> quad = {at(-1, 1), at(0, 1), at(-1, -1),
                                      at(0, 1),  at(0, -1), at(-1, -1)};
    const FragUniforms plain = {};
    // Texturing is off, so the zero texel only fills the sampler slot that the fragment program
    // declares.
    const std::vector<Rgba> out =
        draw_d3d(quad, VertUniforms{{1.0f, -0.5f, 0, 0}}, plain, 1, 1, {0, 0, 0, 0});
    const Rgba drawn = {unorm(0x30), unorm(0x20), unorm(0x10), unorm(0x40)};
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            // The quad moves from x -1..0 to 0..1, which is columns 2 and 3, and its top edge from
            // 1 to 0.5, which is row 1. Its lower edge ends below the target and is clipped.
            const bool inside = x >= 2 && y >= 1;
            expect_rgba(out[y * kSize + x], inside ? drawn : kUntouched,
                        "pixel " + std::to_string(x) + "," + std::to_string(y));
        }
    }
}

TEST_F(ShaderProgramTest, TexelSnappingSamplesAtTheBlockCorner) {
    // An 8 x 8 texture whose texel (tx, ty) has red 10 + 30 tx and green 10 + 30 ty, laid
    // over the 4 x 4 target so that pixel x's centre samples texel 2x + 1 and its top-left
    // corner texel 2x.
    std::vector<uint8_t> texels;
    for (uint32_t ty = 0; ty < 8; ++ty) {
        for (uint32_t tx = 0; tx < 8; ++tx) {
            texels.insert(texels.end(), {static_cast<uint8_t>(10 + 30 * tx),
                                         static_cast<uint8_t>(10 + 30 * ty), 0, 255});
        }
    }
    // One row of the table serves both axes, because the texture, the coordinates and the snapping
    // origin are the same in x and y.
    struct Case {
        const char* name;
        float snap[4];
        uint32_t texel_of_pixel[kSize];  // the texel column (and row) each pixel samples
    };
    // Texel positions follow 0.5 + 2p for a pixel position p. Pixel 1's centre is p = 1.5, so 3.5
    // and texel 3; its corner is p = 1, so 2.5 and texel 2. With 2-pixel blocks from 1, pixels 1
    // and 2 share the corner p = 1 and texel 2, while pixel 0's block starts at p = -1, giving
    // -1.5, which clamps to texel 0.
    const Case cases[] = {
        {"off: pixel centres", {0, 0, 0, 0}, {1, 3, 5, 7}},
        {"1-pixel blocks: top-left corners", {1, 1, 0, 0}, {0, 2, 4, 6}},
        {"2-pixel blocks", {1, 2, 0, 0}, {0, 0, 4, 4}},
        {"2-pixel blocks from (1, 1)", {1, 2, 1, 1}, {0, 2, 2, 6}},  // column 0: clamped
    };
    const uint8_t white[4] = {255, 255, 255, 255};
    // The span is one whole texture, shifted by half a texel. That puts both pixel centres and
    // pixel corners on texel centres, so nearest sampling never has to decide on a texel border.
    const std::vector<Vertex> quad =
        full_quad(white, kNoSpec, 0.5f / 8, 0.5f / 8, 8.5f / 8, 8.5f / 8);
    for (const Case& c : cases) {
        FragUniforms u = {};
        u.mode[0] = 1;  // textured, decal
        u.mode[1] = 1;
        std::memcpy(u.snap, c.snap, sizeof u.snap);
        const std::vector<Rgba> out = draw_d3d(quad, VertUniforms{}, u, 8, 8, texels);
        for (uint32_t y = 0; y < kSize; ++y) {
            for (uint32_t x = 0; x < kSize; ++x) {
                // Neighbouring texels differ by 30/255, or 0.118, far beyond the tolerance, so
                // sampling the wrong one fails. The largest byte is 10 + 30 * 7 = 220.
                const Rgba want = {unorm(static_cast<uint8_t>(10 + 30 * c.texel_of_pixel[x])),
                                   unorm(static_cast<uint8_t>(10 + 30 * c.texel_of_pixel[y])), 0,
                                   1};
                expect_rgba(out[y * kSize + x], want,
                            std::string(c.name) + " pixel " + std::to_string(x) + "," +
                                std::to_string(y));
            }
        }
    }
}

TEST_F(ShaderProgramTest, OverlayCoversTheTargetAndDiscardsLowAlpha) {
    // Texel (x, y) of a 4 x 4 texture lands on pixel (x, y): the top-left texel at the
    // top-left corner. Two texels carry alpha just below and just at a half.
    std::vector<uint8_t> texels;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            uint8_t a = 255;
            if (x == 1 && y == 2) a = 127;
            if (x == 3 && y == 0) a = 128;
            texels.insert(texels.end(), {static_cast<uint8_t>(20 + 60 * x),
                                         static_cast<uint8_t>(20 + 60 * y), 77, a});
        }
    }
    const std::vector<Rgba> out = draw_overlay(kSize, kSize, texels);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const bool discarded = x == 1 && y == 2;
            // The expected alpha is 1 for pixel (3, 0) too, although its texel has alpha 128: the
            // texel's alpha only decides on discarding, and what is drawn comes out opaque.
            const Rgba want = {unorm(static_cast<uint8_t>(20 + 60 * x)),
                               unorm(static_cast<uint8_t>(20 + 60 * y)), unorm(77), 1.0f};
            expect_rgba(out[y * kSize + x], discarded ? kUntouched : want,
                        "pixel " + std::to_string(x) + "," + std::to_string(y));
        }
    }
}

// Checks which code describe() picks for a set of accepted formats. It prefers SPIR-V when both
// are accepted and reports false when neither is. This needs no device.
TEST(ShaderCode, DeviceGetsSpirvWithEntryMainElseMetal) {
    struct Case {
        SDL_GPUShaderFormat accepted;
        bool found;
        SDL_GPUShaderFormat format;
        const char* entry;
        const uint8_t* code;
    };
    const Case cases[] = {
        {SDL_GPU_SHADERFORMAT_SPIRV | SDL_GPU_SHADERFORMAT_MSL, true, SDL_GPU_SHADERFORMAT_SPIRV,
         "main", gpu_shaders::k_d3d_frag_spv},
        {SDL_GPU_SHADERFORMAT_MSL, true, SDL_GPU_SHADERFORMAT_MSL, "main0",
         gpu_shaders::k_d3d_frag_msl},
        {SDL_GPU_SHADERFORMAT_DXIL | SDL_GPU_SHADERFORMAT_DXBC, false, 0, nullptr, nullptr},
    };
    // SDL's format flags are bits: SPIR-V is 2 and MSL is 16, together 18.
    EXPECT_EQ(gpu_shaders::formats(), 18u);
    for (const Case& c : cases) {
        SDL_GPUShaderCreateInfo info = {};
        ASSERT_EQ(gpu_shaders::describe(c.accepted, gpu_shaders::d3d_frag, &info), c.found);
        // `info` has nothing to check when no format was found.
        if (!c.found) continue;
        EXPECT_EQ(info.format, c.format);
        EXPECT_STREQ(info.entrypoint, c.entry);
        // Compares addresses, not contents: describe() must point at the built-in array itself.
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(info.stage, SDL_GPU_SHADERSTAGE_FRAGMENT);
        EXPECT_EQ(info.num_samplers, 1u);
        EXPECT_EQ(info.num_uniform_buffers, 1u);
        EXPECT_EQ(info.num_storage_buffers + info.num_storage_textures, 0u);
    }
}

// Checks that each program is described with its own stage, slot counts and code, in both formats.
// The counts have to agree with what draw_d3d() and draw_overlay() bind and push.
TEST(ShaderCode, SlotsFollowEachProgram) {
    struct Case {
        gpu_shaders::Program program;
        SDL_GPUShaderStage stage;
        uint32_t samplers, uniform_buffers;
        const uint8_t* spv;
        size_t spv_size;
        const uint8_t* msl;
        size_t msl_size;
    };
    using namespace gpu_shaders;
    const Case cases[] = {
        {d3d_vert, SDL_GPU_SHADERSTAGE_VERTEX, 0, 1, k_d3d_vert_spv, k_d3d_vert_spv_size,
         k_d3d_vert_msl, k_d3d_vert_msl_size},
        {d3d_frag, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 1, k_d3d_frag_spv, k_d3d_frag_spv_size,
         k_d3d_frag_msl, k_d3d_frag_msl_size},
        {overlay_vert, SDL_GPU_SHADERSTAGE_VERTEX, 0, 0, k_overlay_vert_spv,
         k_overlay_vert_spv_size, k_overlay_vert_msl, k_overlay_vert_msl_size},
        {overlay_frag, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 0, k_overlay_frag_spv,
         k_overlay_frag_spv_size, k_overlay_frag_msl, k_overlay_frag_msl_size},
    };
    for (const Case& c : cases) {
        // Offering one format at a time forces describe() to return that one; with both offered
        // the Metal code would not be reached.
        for (SDL_GPUShaderFormat format : {SDL_GPU_SHADERFORMAT_SPIRV, SDL_GPU_SHADERFORMAT_MSL}) {
            SDL_GPUShaderCreateInfo info = {};
            ASSERT_TRUE(describe(format, c.program, &info));
            EXPECT_EQ(info.stage, c.stage);
            EXPECT_EQ(info.num_samplers, c.samplers);
            EXPECT_EQ(info.num_uniform_buffers, c.uniform_buffers);
            const bool spirv = format == SDL_GPU_SHADERFORMAT_SPIRV;
            EXPECT_EQ(info.code, spirv ? c.spv : c.msl);
            EXPECT_EQ(info.code_size, spirv ? c.spv_size : c.msl_size);
        }
        // A SPIR-V module starts with its magic number; the Metal text names main0 and
        // is followed by a zero that its size leaves out.
        uint32_t magic = 0;
        // Copied into an integer because a byte array need not be aligned for a 32-bit read.
        std::memcpy(&magic, c.spv, 4);
        EXPECT_EQ(magic, 0x07230203u);
        // Built with an explicit length, so the search covers just the counted text. The check
        // after it reads the byte directly behind that length, which the array must therefore
        // contain.
        const std::string text(reinterpret_cast<const char*>(c.msl), c.msl_size);
        EXPECT_NE(text.find(" main0("), std::string::npos);
        EXPECT_EQ(c.msl[c.msl_size], 0);
    }
}

TEST(ShaderCode, CreateMakesEveryProgramOnTheDevice) {
    GPU_TEST_REQUIRE_DISPLAY();
    SDL_GPUDevice* dev = host::gpu::device();
    // Requires a device that takes SPIR-V; one that accepts only Metal code stops the test here.
    ASSERT_TRUE(SDL_GetGPUShaderFormats(dev) & SDL_GPU_SHADERFORMAT_SPIRV);
    for (auto program : {gpu_shaders::d3d_vert, gpu_shaders::d3d_frag, gpu_shaders::overlay_vert,
                         gpu_shaders::overlay_frag}) {
        SDL_GPUShader* shader = gpu_shaders::create(dev, program);
        EXPECT_NE(shader, nullptr) << SDL_GetError();
        SDL_ReleaseGPUShader(dev, shader);
    }
}

TEST(ShaderCode, CreateExplainsADeviceWithoutACarriedFormat) {
    // No device accepts nothing, but a missing one answers no formats at all.
    EXPECT_EQ(gpu_shaders::create(nullptr, gpu_shaders::d3d_vert), nullptr);
    // The message is compared word for word, so rewording it in create() means changing it here
    // too. It is read straight after the failed call, before another SDL call can replace it.
    EXPECT_STREQ(SDL_GetError(), "GPU device accepts none of the shader formats this build ships");
}

}  // namespace
