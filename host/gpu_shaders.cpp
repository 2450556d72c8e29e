// Shader objects for the carried programs, in the format the device accepts.

#include "host/gpu_shaders.h"

namespace gpu_shaders {
namespace {

// A view of one program's code. The bytes are the build's constant arrays, so nothing here is
// owned or freed.
struct Code {
    const uint8_t* bytes;
    size_t size;
    const char* entry;
};

// One carried format and its code for each program. A new format needs a subclass, an entry in
// backend_for's order and its bit in formats().
class ShaderBackend {
public:
    virtual ~ShaderBackend() = default;
    virtual SDL_GPUShaderFormat format() const = 0;
    virtual Code code(Program program) const = 0;
};

class SpirvBackend final : public ShaderBackend {
public:
    SDL_GPUShaderFormat format() const override { return SDL_GPU_SHADERFORMAT_SPIRV; }
    Code code(Program program) const override {
        switch (program) {
        case d3d_vert: return {k_d3d_vert_spv, k_d3d_vert_spv_size, "main"};
        case d3d_frag: return {k_d3d_frag_spv, k_d3d_frag_spv_size, "main"};
        case overlay_vert: return {k_overlay_vert_spv, k_overlay_vert_spv_size, "main"};
        case overlay_frag: return {k_overlay_frag_spv, k_overlay_frag_spv_size, "main"};
        }
        // Reached only by a value outside the enum, which describe turns away before asking for
        // code.
        return {nullptr, 0, nullptr};
    }
};

class MslBackend final : public ShaderBackend {
public:
    SDL_GPUShaderFormat format() const override { return SDL_GPU_SHADERFORMAT_MSL; }
    Code code(Program program) const override {
        switch (program) {
        case d3d_vert: return {k_d3d_vert_msl, k_d3d_vert_msl_size, "main0"};
        case d3d_frag: return {k_d3d_frag_msl, k_d3d_frag_msl_size, "main0"};
        case overlay_vert: return {k_overlay_vert_msl, k_overlay_vert_msl_size, "main0"};
        case overlay_frag: return {k_overlay_frag_msl, k_overlay_frag_msl_size, "main0"};
        }
        return {nullptr, 0, nullptr};
    }
};

const SpirvBackend k_spirv;
const MslBackend k_msl;

// What SDL must be told about a shader's resources at creation. The counts have to match what the
// shader declares, and one table serves both formats.
struct Layout {
    SDL_GPUShaderStage stage;
    uint32_t samplers;
    uint32_t uniform_buffers;
};

// Indexed by the value of Program, so the rows must stay in the enum's order.
constexpr Layout k_layouts[] = {
    {SDL_GPU_SHADERSTAGE_VERTEX, 0, 1},    // d3d_vert
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 1},  // d3d_frag
    {SDL_GPU_SHADERSTAGE_VERTEX, 0, 0},    // overlay_vert
    {SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 0},  // overlay_frag
};

// SPIR-V first: it is what every driver but Metal takes.
const ShaderBackend* backend_for(SDL_GPUShaderFormat accepted) {
    const ShaderBackend* const order[] = {&k_spirv, &k_msl};
    for (const ShaderBackend* backend : order) {
        // The argument is a set of format bits. When a device accepts both formats, the order
        // above decides.
        if (accepted & backend->format()) return backend;
    }
    return nullptr;
}

}  // namespace

uint32_t formats() { return k_spirv.format() | k_msl.format(); }

bool describe(SDL_GPUShaderFormat accepted, Program program, SDL_GPUShaderCreateInfo* info) {
    const ShaderBackend* backend = backend_for(accepted);
    // This must come before the table lookup. It relies on overlay_frag being the highest value,
    // so a program added after it has to move this bound and the one in create.
    if (!backend || program > overlay_frag) return false;
    const Code code = backend->code(program);
    const Layout& layout = k_layouts[program];
    *info = {};
    info->code_size = code.size;
    // Code and entry point refer to constant data that outlives the call, so the filled info stays
    // usable after describe returns.
    info->code = code.bytes;
    info->entrypoint = code.entry;
    info->format = backend->format();
    info->stage = layout.stage;
    info->num_samplers = layout.samplers;
    info->num_storage_textures = 0;
    info->num_storage_buffers = 0;
    info->num_uniform_buffers = layout.uniform_buffers;
    info->props = 0;
    return true;
}

SDL_GPUShader* create(SDL_GPUDevice* device, Program program) {
    // Testing the program first leaves a missing common format as the only reason for describe to
    // fail, so the error text below is accurate.
    if (program > overlay_frag) {
        SDL_SetError("unknown shader program %u", static_cast<unsigned>(program));
        return nullptr;
    }
    SDL_GPUShaderCreateInfo info;
    if (!describe(SDL_GetGPUShaderFormats(device), program, &info)) {
        SDL_SetError("GPU device accepts none of the shader formats this build ships");
        return nullptr;
    }
    return SDL_CreateGPUShader(device, &info);
}

}  // namespace gpu_shaders
