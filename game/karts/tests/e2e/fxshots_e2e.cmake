# The whole program on the test kit's disc without a display: the effects screenshot tool's run.
# The source is named without the _test.cpp ending so the unit-test glob of game/ leaves it here.
get_directory_property(gw_fxshots_e2e_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
gw_test(gw-game-fxshots-e2e LABEL e2e
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/fxshots_e2e.cpp
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ${gw_fxshots_e2e_env})
target_compile_definitions(gw-game-fxshots-e2e PRIVATE GW_GAME_PATH="$<TARGET_FILE:gw-game>")
add_dependencies(gw-game-fxshots-e2e gw-game)
