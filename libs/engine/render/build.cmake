# Renderer build logic: GLSL is compiled by glslc to SPIR-V and embedded as C++ arrays, so the
# program carries its shaders and never reads them from disk at run time.
find_program(GW_GLSLC glslc REQUIRED)
set(GW_RENDER_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "renderer sources")

# gw_embed_shaders(TARGET HEADER name.hpp NAMESPACE ns SHADERS file...): compiles each shader
# (its stage from the extension) and adds a generated source to TARGET declaring, in the header,
# one `std::span<const std::uint32_t> <file_ext>()` per shader (e.g. tint.frag -> tint_frag()).
# An entry `file:DEF1,DEF2=3` is a variant of the file compiled with those -D defines; its
# function carries them in lower case (psxfx.frag:MSAA_DEPTH -> psxfx_frag_msaa_depth()).
# Shaders may `#include "standard.glsl"` to build on the standard material.
function(gw_embed_shaders target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "SHADERS" ${ARGN})
  set(outdir "${CMAKE_CURRENT_BINARY_DIR}/gw_shaders/${target}")
  file(MAKE_DIRECTORY "${outdir}")
  set(spvs "")
  foreach(entry ${ARG_SHADERS})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 src)
    set(defines "")
    set(suffix "")
    list(LENGTH parts nparts)
    if(nparts GREATER 1)
      list(GET parts 1 defs)
      string(REPLACE "," ";" defs "${defs}")
      foreach(def ${defs})
        list(APPEND defines "-D${def}")
        string(TOLOWER "${def}" low)
        string(MAKE_C_IDENTIFIER "${low}" low)
        string(APPEND suffix "_${low}")
      endforeach()
    endif()
    get_filename_component(src "${src}" ABSOLUTE)
    get_filename_component(fname "${src}" NAME)
    set(spv "${outdir}/${fname}${suffix}.spv")
    add_custom_command(
      OUTPUT "${spv}"
      COMMAND ${GW_GLSLC} --target-env=vulkan1.3 -Werror -O -I "${GW_RENDER_DIR}/shaders"
              ${defines} -MD -MF "${spv}.d" -o "${spv}" "${src}"
      DEPENDS "${src}"
      DEPFILE "${spv}.d"
      COMMENT "glslc ${fname}"
      VERBATIM)
    list(APPEND spvs "${spv}")
  endforeach()
  string(REPLACE ";" "|" spv_list "${spvs}")
  add_custom_command(
    OUTPUT "${outdir}/${ARG_HEADER}" "${outdir}/${ARG_HEADER}.cpp"
    COMMAND ${CMAKE_COMMAND} "-DSPVS=${spv_list}" "-DOUT_DIR=${outdir}" "-DHEADER=${ARG_HEADER}"
            "-DNS=${ARG_NAMESPACE}" -P "${GW_RENDER_DIR}/embed_spirv.cmake"
    DEPENDS ${spvs} "${GW_RENDER_DIR}/embed_spirv.cmake"
    COMMENT "embedding SPIR-V into ${ARG_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE "${outdir}/${ARG_HEADER}.cpp" "${outdir}/${ARG_HEADER}")
  target_include_directories(${target} PRIVATE "${outdir}")
endfunction()

file(GLOB GW_RENDER_SHADERS CONFIGURE_DEPENDS "${GW_RENDER_DIR}/shaders/*.vert"
     "${GW_RENDER_DIR}/shaders/*.frag")
gw_embed_shaders(gw-engine HEADER render_builtin_shaders.hpp NAMESPACE gw::engine::render::builtin
                 SHADERS ${GW_RENDER_SHADERS})
