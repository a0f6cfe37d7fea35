# The whole program on the test kit's disc without a display: the screenshot tools' runs. The
# sources are named without the _test.cpp ending so the unit-test glob of game/ leaves them here.
get_directory_property(gw_shot_e2e_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
gw_test(gw-game-shot-e2e LABEL e2e
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/shot_e2e.cpp
                ${PROJECT_SOURCE_DIR}/game/karts/tests/e2e/fxshots_e2e.cpp
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ${gw_shot_e2e_env})
target_compile_definitions(gw-game-shot-e2e PRIVATE GW_GAME_PATH="$<TARGET_FILE:gw-game>")
add_dependencies(gw-game-shot-e2e gw-game)
