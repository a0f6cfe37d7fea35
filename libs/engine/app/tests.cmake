# The runner and the renderer meeting in an application: an offscreen run on the software
# driver (gpu) and a window run on a real or virtual display (window).
file(GLOB GW_APP_LAVAPIPE_ICD "/usr/share/vulkan/icd.d/lvp_icd*.json")
set(gw_app_render_env "GW_VULKAN_VALIDATION=1" "LP_NUM_THREADS=0")
if(GW_APP_LAVAPIPE_ICD)
  list(GET GW_APP_LAVAPIPE_ICD 0 icd)
  list(APPEND gw_app_render_env "VK_DRIVER_FILES=${icd}")
endif()

gw_test(gw-app-gpu-tests LABEL gpu
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/app_render_test.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-engine
        ENV ${gw_app_render_env})

gw_test(gw-app-window-tests LABEL window
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/app_window_test.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-engine
        ENV ${gw_app_render_env} SDL_AUDIODRIVER=dummy)
set_property(TARGET gw-app-window-tests PROPERTY CROSSCOMPILING_EMULATOR
             /bin/sh "${CMAKE_CURRENT_LIST_DIR}/../platform/with-display.sh")
gw_embed_shaders(gw-app-gpu-tests HEADER app_test_shaders.hpp
                 NAMESPACE gw::engine::app_test_shaders
                 SHADERS ${CMAKE_CURRENT_LIST_DIR}/tests/pass.vert
                         ${CMAKE_CURRENT_LIST_DIR}/tests/pass.frag
                         ${CMAKE_CURRENT_LIST_DIR}/tests/pass.frag:QUARTER
                         ${CMAKE_CURRENT_LIST_DIR}/tests/sampled.vert
                         ${CMAKE_CURRENT_LIST_DIR}/tests/sampled.frag)
