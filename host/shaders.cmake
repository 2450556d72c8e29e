# The GPU shader programs: GLSL compiled at build time to SPIR-V 1.0, validated, and
# translated to Metal source; all eight are embedded as byte arrays in skarvel_core.
# A CMake script does the embedding because a host tool would not run natively in the
# Windows cross build.

find_program(SKARVEL_GLSLANG glslangValidator REQUIRED)
find_program(SKARVEL_SPIRV_VAL spirv-val REQUIRED)
find_program(SKARVEL_SPIRV_CROSS spirv-cross REQUIRED)

set(skarvel_shader_src ${CMAKE_SOURCE_DIR}/host/shaders)
set(skarvel_shader_out ${CMAKE_BINARY_DIR}/generated/shaders)
set(skarvel_shader_code ${CMAKE_BINARY_DIR}/generated/gpu_shader_code.cpp)
set(skarvel_shader_blobs)

foreach(program d3d_vert d3d_frag overlay_vert overlay_frag)
  string(REGEX REPLACE "_(vert|frag)$" ".\\1" glsl ${program})
  set(spv ${skarvel_shader_out}/${program}.spv)
  set(msl ${skarvel_shader_out}/${program}.msl)
  add_custom_command(
    OUTPUT ${spv} ${msl}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${skarvel_shader_out}
    COMMAND ${SKARVEL_GLSLANG} -V --target-env vulkan1.0 --quiet -o ${spv} ${skarvel_shader_src}/${glsl}
    COMMAND ${SKARVEL_SPIRV_VAL} --target-env vulkan1.0 ${spv}
    # spirv-cross names the Metal entry point main0; bindings keep their SPIR-V numbers.
    COMMAND ${SKARVEL_SPIRV_CROSS} ${spv} --msl --msl-decoration-binding --output ${msl}
    DEPENDS ${skarvel_shader_src}/${glsl}
    COMMENT "Compiling shader program ${program}"
    VERBATIM)
  list(APPEND skarvel_shader_blobs ${spv} ${msl})
endforeach()

add_custom_command(
  OUTPUT ${skarvel_shader_code}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${skarvel_shader_code} "-DBLOBS=${skarvel_shader_blobs}"
          -P ${skarvel_shader_src}/embed_shader_code.cmake
  DEPENDS ${skarvel_shader_blobs} ${skarvel_shader_src}/embed_shader_code.cmake
  COMMENT "Embedding the shader programs"
  VERBATIM)
target_sources(skarvel_core PRIVATE ${skarvel_shader_code})
