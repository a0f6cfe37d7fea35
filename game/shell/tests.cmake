# Window tests of the program itself: gw-game started on the test kit's disc, its window seen on a
# (virtual) display. CTest starts them through the platform layer's with-display.sh, which
# provides Xvfb when DISPLAY is unset. The source is named without the _test.cpp ending so the
# unit-test glob of game/ leaves it to this program.
find_package(X11 REQUIRED)
# The program draws on the software Vulkan driver, as the renderer's own tests do.
get_directory_property(gw_game_window_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
gw_test(gw-game-window-tests LABEL window
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window/game_window.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/window/title_window.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/window/pad_window.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/window/rumble_window.cpp
        DEPS gw-front X11::X11
        ENV SDL_AUDIODRIVER=dummy ${gw_game_window_env})
target_compile_definitions(gw-game-window-tests PRIVATE GW_GAME_PATH="$<TARGET_FILE:gw-game>")
# X11's headers define macros (None, Bool, Status) that would reach the sources after them in a
# unit, so these sources are compiled one by one.
set_target_properties(gw-game-window-tests PROPERTIES UNITY_BUILD OFF)
add_dependencies(gw-game-window-tests gw-game)
set_property(TARGET gw-game-window-tests PROPERTY CROSSCOMPILING_EMULATOR
             /bin/sh "${PROJECT_SOURCE_DIR}/libs/engine/platform/with-display.sh")
