# GPU tests of the effects pass and the kart rigs: offscreen on the software driver, with the validation layer on,
# pixels compared exactly. The source is named without the _test.cpp ending so the unit-test glob
# of game/ leaves it to this program.
get_directory_property(gw_psxfx_gpu_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
gw_test(gw-psxfx-gpu-tests LABEL gpu
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/psxfx_gpu.cpp ${PROJECT_SOURCE_DIR}/game/karts/tests/gpu/karts_gpu.cpp
                ${PROJECT_SOURCE_DIR}/game/screens/tests/gpu/charselect_gpu.cpp
                ${GW_VALIDATION_GUARD}
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy ${gw_psxfx_gpu_env})
