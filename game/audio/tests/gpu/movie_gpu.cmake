# GPU test of the movie screen: a decoded picture on the quad, drawn offscreen on the software
# driver with the validation layer on. The source is named without the _test.cpp ending so the
# unit-test glob of game/ leaves it to this program.
get_directory_property(gw_movie_gpu_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
gw_test(gw-movie-gpu-tests LABEL gpu
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/movie_gpu.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy ${gw_movie_gpu_env})
