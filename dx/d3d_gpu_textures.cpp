// What the flush binds: GPU copies of texture surfaces (converted again only when their
// pixels, palette or size changed), samplers and pipelines, each made once per key.
#include <SDL3/SDL.h>

#include <map>

#include "dx/d3d_gpu_diag.h"
#include "dx/d3d_gpu_record.h"
#include "dx/ddraw.h"
#include "host/pixel_convert.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace dx::gpu {

namespace {

// One surface's GPU copy together with the size, pixel generation and palette version it was made
// from; texture_for compares these with the surface to decide between reuse, a new upload and a
// new texture.
struct CachedTexture {
    SDL_GPUTexture* texture = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t generation = 0xFFFFFFFF, palette_version = 0xFFFFFFFF;
};

// `made` tells a slot that was never tried from one whose creation returned null, which the
// pointer alone could not.
struct SamplerSlot {
    bool made = false;
    SDL_GPUSampler* sampler = nullptr;
};

// Keyed by address alone, so forget_texture has to drop an entry before its surface's address is
// reused; otherwise a new surface of equal size and counters would get the old picture.
std::map<Surface*, CachedTexture> g_textures;
// Keyed by the packed value of pipeline_id, not by the raw render states.
std::map<uint32_t, SDL_GPUGraphicsPipeline*> g_pipelines;
SamplerSlot g_samplers[8];  // a sampler key has three bits
// Scratch pixels of the latest conversion, kept so that its capacity is reused; the next converted
// texture overwrites it.
std::vector<uint32_t> g_rgba;
uint32_t g_unusable_logged = 0;

constexpr uint32_t kMaxTextureSide = 8192;

// The bytes of a surface's rows as the conversion reads them.
const uint8_t* rows_of(const Surface& s, uint32_t bytes_per_row) {
    // The last row counts only up to its final pixel: 5 x 3 at 8 bits with pitch 8 spans 2 * 8 + 5
    // = 21 bytes. A height of 0 would wrap, so callers have to rule it out first.
    return w32::guest_span(s.pixels, (s.height - 1) * s.pitch + bytes_per_row);
}

SDL_GPUBlendFactor blend_factor(uint32_t d3d) {
    // Indexed by Direct3D's blend numbers, which start at 1; entry 0 only fills the gap.
    static constexpr SDL_GPUBlendFactor kTable[14] = {
        SDL_GPU_BLENDFACTOR_ONE,
        SDL_GPU_BLENDFACTOR_ZERO,
        SDL_GPU_BLENDFACTOR_ONE,
        SDL_GPU_BLENDFACTOR_SRC_COLOR,
        SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_COLOR,
        SDL_GPU_BLENDFACTOR_SRC_ALPHA,
        SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
        SDL_GPU_BLENDFACTOR_DST_ALPHA,
        SDL_GPU_BLENDFACTOR_ONE_MINUS_DST_ALPHA,
        SDL_GPU_BLENDFACTOR_DST_COLOR,
        SDL_GPU_BLENDFACTOR_ONE_MINUS_DST_COLOR,
        SDL_GPU_BLENDFACTOR_SRC_ALPHA_SATURATE,
        SDL_GPU_BLENDFACTOR_SRC_ALPHA,            // both source alpha
        SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,  // both inverse source alpha
    };
    return d3d < 14 ? kTable[d3d] : SDL_GPU_BLENDFACTOR_ONE;
}

// The key's values as the pipeline uses them: out-of-range ones fall back as the pipeline
// would, so garbage render states share pipelines instead of growing the cache.
uint32_t pipeline_id(const PipelineKey& k) {
    const uint32_t zfunc = k.zfunc >= 1 && k.zfunc <= 8 ? k.zfunc : 4;
    // Without blending both factors become 2 (one), so keys that differ only in unused factors
    // share a pipeline.
    const uint32_t src = k.blend && k.src_blend >= 1 && k.src_blend <= 13 ? k.src_blend : 2;
    const uint32_t dst = k.blend && k.dst_blend >= 1 && k.dst_blend <= 13 ? k.dst_blend : 2;
    const uint32_t cull = k.cull == 2 || k.cull == 3 ? k.cull : 1;
    const bool ztest = k.ztest != 0;
    // Bit 0 is the depth test, 1 depth write, 2 blending, 3-6 the comparison, 7-10 source, 11-14
    // destination, 15-16 culling. Test, write and blend on with comparison 4, factors 5 and 6 and
    // cull 1 give 7 + 32 + 640 + 12288 + 32768 = 45735. Depth write is dropped when the test is
    // off.
    return (ztest ? 1u : 0u) | (ztest && k.zwrite ? 2u : 0u) | (k.blend ? 4u : 0u) | zfunc << 3 | src << 7 |
           dst << 11 | cull << 15;
}

// Builds everything from the packed id, so the shifts and masks here must change together with
// those in pipeline_id.
SDL_GPUGraphicsPipeline* make_pipeline(uint32_t id) {
    const DeviceResources& d = resources();
    SDL_GPUVertexBufferDescription buffer{};
    buffer.slot = 0;
    buffer.pitch = sizeof(GpuVertex);
    buffer.input_rate = SDL_GPU_VERTEXINPUTRATE_VERTEX;
    // Location, buffer slot, format and byte offset: 16 bytes of floats, two 4-byte values, then
    // two floats ending at byte 32. The offsets must agree with GpuVertex and the locations with
    // the vertex shader.
    SDL_GPUVertexAttribute attributes[4] = {
        {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4, 0},
        {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 16},
        {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 20},
        {3, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, 24},
    };
    SDL_GPUColorTargetDescription colour{};
    colour.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    if (id & 4) {
        SDL_GPUColorTargetBlendState& b = colour.blend_state;
        b.enable_blend = true;
        b.color_blend_op = b.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
        b.src_color_blendfactor = b.src_alpha_blendfactor = blend_factor((id >> 7) & 15);
        b.dst_color_blendfactor = b.dst_alpha_blendfactor = blend_factor((id >> 11) & 15);
    }
    SDL_GPUGraphicsPipelineCreateInfo info{};
    info.vertex_shader = d.vs;
    info.fragment_shader = d.fs;
    info.vertex_input_state.vertex_buffer_descriptions = &buffer;
    info.vertex_input_state.num_vertex_buffers = 1;
    info.vertex_input_state.vertex_attributes = attributes;
    info.vertex_input_state.num_vertex_attributes = 4;
    info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
    info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
    const uint32_t cull = (id >> 15) & 3;
    // Clockwise triangles count as front faces below, so 2 drops the clockwise ones and 3 the
    // counter-clockwise ones.
    info.rasterizer_state.cull_mode =
        cull == 2 ? SDL_GPU_CULLMODE_FRONT : cull == 3 ? SDL_GPU_CULLMODE_BACK : SDL_GPU_CULLMODE_NONE;
    info.rasterizer_state.front_face = SDL_GPU_FRONTFACE_CLOCKWISE;
    info.rasterizer_state.enable_depth_clip = false;  // clamped
    info.multisample_state.sample_count = SDL_GPU_SAMPLECOUNT_1;
    info.depth_stencil_state.enable_depth_test = (id & 1) != 0;
    info.depth_stencil_state.enable_depth_write = (id & 2) != 0;
    // Direct3D's comparison functions and the GPU's share their numbering.
    info.depth_stencil_state.compare_op = static_cast<SDL_GPUCompareOp>((id >> 3) & 15);
    info.target_info.num_color_targets = 1;
    info.target_info.color_target_descriptions = &colour;
    // Declared even when the depth test is off, so a pass that binds one of these pipelines needs
    // a D32 depth target.
    info.target_info.has_depth_stencil_target = true;
    info.target_info.depth_stencil_format = SDL_GPU_TEXTUREFORMAT_D32_FLOAT;
    SDL_GPUGraphicsPipeline* p = SDL_CreateGPUGraphicsPipeline(d.dev, &info);
    if (!p) rt::fatal("SDL_CreateGPUGraphicsPipeline: %s", SDL_GetError());
    return p;
}

// Palette, opacity and colour key are all settled in a 256-entry table first, which leaves one
// lookup per pixel.
void convert_paletted(const Surface& s, uint32_t* out) {
    uint32_t table[256];
    // Palette entries already hold red in the low byte as the output does, so only alpha is set.
    // Without a palette the index becomes a grey: 128 gives 0xFF808080.
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = s.palette ? s.palette->entries[i] | 0xFF000000u : i * 0x010101u | 0xFF000000u;
    // The key compares indices, not colours, and clears alpha only. A range of 250 to 300 makes
    // 250 to 255 transparent; one that starts above 255 or is reversed keys nothing.
    if (s.ck_on && s.ck_low <= s.ck_high && s.ck_low < 256)
        for (uint32_t i = s.ck_low; i <= std::min<uint32_t>(s.ck_high, 255); ++i) table[i] &= 0x00FFFFFFu;
    const uint8_t* rows = rows_of(s, s.width);
    for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t* row = rows + size_t{y} * s.pitch;
        uint32_t* o = out + size_t{y} * s.width;
        for (uint32_t x = 0; x < s.width; ++x) o[x] = table[row[x]];
    }
}

// Spreads 4 bits over 8 so that both ends are reached: 15 * 17 = 255, and 8 becomes 136.
uint32_t widen4(uint32_t v) { return (v & 15) * 17; }

// The green mask picks the layout: 0xF0 is 4444, 0x3E0 is 555 and the rest is read as 565. The
// host converters do 555 and 565; the loop below does 4444 and then any alpha bit or colour key.
void convert_16bit(const Surface& s, uint32_t* out) {
    const uint8_t* rows = rows_of(s, s.width * 2);
    const int w = static_cast<int>(s.width), h = static_cast<int>(s.height), pitch = static_cast<int>(s.pitch);
    const bool argb4444 = s.gmask == 0xF0, rgb555 = s.gmask == 0x3E0;
    if (rgb555)
        host::convert_rgb555(rows, w, h, pitch, out);
    else if (!argb4444)
        host::convert_rgb565(rows, w, h, pitch, out);
    const bool alpha_bit = rgb555 && s.amask != 0;
    if (!argb4444 && !alpha_bit && !s.ck_on) return;
    for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t* row = rows + size_t{y} * s.pitch;
        uint32_t* o = out + size_t{y} * s.width;
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t d = uint32_t{row[2 * x]} | uint32_t{row[2 * x + 1]} << 8;
            // Red goes to the low byte and alpha to the high one: 0xF84C has alpha F, red 8, green
            // 4, blue C and becomes 0xFFCC4488.
            if (argb4444)
                o[x] = widen4(d >> 8) | widen4(d >> 4) << 8 | widen4(d) << 16 | widen4(d >> 12) << 24;
            else if (alpha_bit && !(d & 0x8000))
                o[x] &= 0x00FFFFFFu;
            // The key is compared with the raw 16-bit pixel, both ends included, and not with the
            // converted colour.
            if (s.ck_on && s.ck_low <= d && d <= s.ck_high) o[x] &= 0x00FFFFFFu;
        }
    }
}

}  // namespace

bool texture_usable(const Surface& s) {
    return s.width >= 1 && s.width <= kMaxTextureSide && s.height >= 1 && s.height <= kMaxTextureSide &&
           s.pixels != 0 && (s.bpp == 8 || s.bpp == 16);
}

void surface_to_rgba(const Surface& s, std::vector<uint32_t>& out) {
    // A surface with no area stops here, before rows_of would compute height - 1. Depths other
    // than 8 are read as 16-bit, so callers check the depth first.
    out.resize(size_t{s.width} * s.height);
    if (out.empty()) return;
    if (s.bpp == 8)
        convert_paletted(s, out.data());
    else
        convert_16bit(s, out.data());
}

// Returns the cached texture, or uploads through `pass` first when it is stale. The cache keeps
// ownership, so callers must not release the result.
SDL_GPUTexture* texture_for(Surface* s, SDL_GPUCopyPass* pass, TransferList& buffers) {
    if (!texture_usable(*s)) {
        if (g_unusable_logged < 8) {
            ++g_unusable_logged;
            rt::log("d3d gpu: texture surface %ux%u %ubpp caps %08x not usable (drawn untextured)\n", s->width,
                    s->height, s->bpp, s->caps);
        }
        return resources().white;
    }
    CachedTexture& e = g_textures[s];
    // Writing entries raises the palette's version, while attaching another palette raises the
    // surface's generation; comparing both catches either change.
    const uint32_t pv = s->palette ? s->palette->version : 0;
    // With an unchanged size the texture object stays and only its contents are uploaded again. A
    // new entry has no texture and takes the other branch.
    if (e.texture && e.width == s->width && e.height == s->height) {
        if (e.generation == s->generation && e.palette_version == pv) return e.texture;
    } else {
        if (e.texture) SDL_ReleaseGPUTexture(resources().dev, e.texture);
        e.texture = make_texture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER, s->width,
                                 s->height);
        e.width = s->width;
        e.height = s->height;
    }
    surface_to_rgba(*s, g_rgba);
    diag_texture_converted(*s, g_rgba);
    upload_rgba(pass, e.texture, g_rgba.data(), s->width, s->height, 0, buffers);
    ++upload_counters().texture_uploads;
    e.generation = s->generation;
    e.palette_version = pv;
    return e.texture;
}

// Bit 0 makes magnification linear, bit 1 minification, and bit 2 clamps instead of repeating: key
// 5 is linear, nearest, clamped.
SDL_GPUSampler* sampler(uint32_t key) {
    SamplerSlot& slot = g_samplers[key & 7];
    if (slot.made) return slot.sampler;
    SDL_GPUSamplerCreateInfo info{};
    info.min_filter = key & 2 ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
    info.mag_filter = key & 1 ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
    info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
    const SDL_GPUSamplerAddressMode mode =
        key & 4 ? SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE : SDL_GPU_SAMPLERADDRESSMODE_REPEAT;
    info.address_mode_u = info.address_mode_v = info.address_mode_w = mode;
    info.min_lod = info.max_lod = 0.0f;
    // A failure is kept too: asking again every frame would not make it.
    slot.sampler = SDL_CreateGPUSampler(resources().dev, &info);
    slot.made = true;
    return slot.sampler;
}

SDL_GPUGraphicsPipeline* pipeline(const PipelineKey& key) {
    const uint32_t id = pipeline_id(key);
    auto it = g_pipelines.find(id);
    if (it != g_pipelines.end()) return it->second;
    SDL_GPUGraphicsPipeline* p = make_pipeline(id);
    g_pipelines.emplace(id, p);
    return p;
}

// Uses the address only as a key and does not read the surface, and does nothing for one that was
// never cached.
void forget_texture(Surface* s) {
    auto it = g_textures.find(s);
    if (it == g_textures.end()) return;
    if (it->second.texture) SDL_ReleaseGPUTexture(resources().dev, it->second.texture);
    g_textures.erase(it);
}

size_t cached_textures() { return g_textures.size(); }
size_t cached_pipelines() { return g_pipelines.size(); }

}  // namespace dx::gpu
