# GPU tests of the race view, the HUD over it, the movie and the loading screens: offscreen on the
# software driver, with the validation layer on, pixels compared exactly. The sources are named
# without the _test.cpp ending so the unit-test glob of game/ leaves them to this program.
get_directory_property(gw_view_gpu_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
gw_test(gw-view-gpu-tests LABEL gpu
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_gpu.cpp
                ${PROJECT_SOURCE_DIR}/game/hud/tests/gpu/hud_gpu.cpp
                ${PROJECT_SOURCE_DIR}/game/audio/tests/gpu/movie_gpu.cpp
                ${PROJECT_SOURCE_DIR}/game/screens/tests/gpu/loading_gpu.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy ${gw_view_gpu_env})
