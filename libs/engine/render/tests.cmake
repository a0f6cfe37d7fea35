# Renderer tests: pure parts (label unit) and offscreen GPU tests on the software driver (gpu).
gw_test(gw-render-unit-tests LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/assets_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/frame_test.cpp
        DEPS gw-engine)

# Pixel values are checked exactly, so the GPU tests always run on the software driver, and with
# the validation layer on: a program fails on any warning or error it reports. The driver
# rasterizes on the calling thread, so the memory it holds does not depend on thread timing.
file(GLOB GW_LAVAPIPE_ICD "/usr/share/vulkan/icd.d/lvp_icd*.json")
set(gw_render_env "GW_VULKAN_VALIDATION=1" "LP_NUM_THREADS=0")
if(GW_LAVAPIPE_ICD)
  list(GET GW_LAVAPIPE_ICD 0 icd)
  list(APPEND gw_render_env "VK_DRIVER_FILES=${icd}")
endif()
set(GW_VALIDATION_GUARD "${CMAKE_CURRENT_LIST_DIR}/tests/validation_guard.cpp"
    CACHE INTERNAL "the validation check of GPU and window test programs")
gw_test(gw-render-gpu-tests LABEL gpu
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/renderer_test.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-engine
        ENV ${gw_render_env})
gw_embed_shaders(gw-render-gpu-tests HEADER render_test_shaders.hpp
                 NAMESPACE gw::engine::render::test_shaders
                 SHADERS ${CMAKE_CURRENT_LIST_DIR}/tests/tint.frag)

# The window target needs a display: the platform layer's launcher provides Xvfb when there is none.
gw_test(gw-render-window-tests LABEL window
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_test.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-engine
        ENV ${gw_render_env})
set(gw_render_display "${CMAKE_CURRENT_LIST_DIR}/../platform/with-display.sh")
if(EXISTS "${gw_render_display}")
  set_property(TARGET gw-render-window-tests PROPERTY CROSSCOMPILING_EMULATOR
               /bin/sh "${gw_render_display}")
endif()
