# Writes OUTPUT, a C++ source that holds each file of BLOBS as a byte array named
# k_<file name>_<extension> in namespace gpu_shaders, with a k_..._size beside it.
# Metal text gets a terminating zero that its size does not count.

# CMake's regular expressions have no counted repetition: spell out sixteen bytes.
set(sixteen_bytes "")
foreach(i RANGE 1 16)
  string(APPEND sixteen_bytes "0x[0-9a-f][0-9a-f],")
endforeach()

set(code "// Generated from host/shaders at build time; do not edit.\n")
string(APPEND code "#include <cstddef>\n#include <cstdint>\n\nnamespace gpu_shaders {\n")
foreach(blob ${BLOBS})
  get_filename_component(stem ${blob} NAME_WE)
  get_filename_component(ext ${blob} LAST_EXT)
  string(SUBSTRING ${ext} 1 -1 ext)
  set(name k_${stem}_${ext})
  file(READ ${blob} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(ext STREQUAL "msl")
    string(APPEND hex "00")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the list into lines of 16 bytes.
  string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n    " bytes "${bytes}")
  string(APPEND code "\nextern const uint8_t ${name}[];\n")
  string(APPEND code "const uint8_t ${name}[] = {\n    ${bytes}\n};\n")
  string(APPEND code "extern const size_t ${name}_size;\n")
  string(APPEND code "const size_t ${name}_size = ${size};\n")
endforeach()
string(APPEND code "\n}  // namespace gpu_shaders\n")

file(WRITE ${OUTPUT} "${code}")
