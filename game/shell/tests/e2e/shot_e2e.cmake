# The whole program on the test kit's disc without a display: the screenshot tools' runs, and the
# race (route, trace, shots of the switches and views, replay, no display at all), runs
# stopped early by input they cannot use, runs on each kind of audio output, and the soft
# relaunch's boot soak with its loading shot, and the title shot. The sources are
# named without the _test.cpp ending so the unit-test glob of game/ leaves them here.
get_directory_property(gw_shot_e2e_env DIRECTORY ${PROJECT_SOURCE_DIR}/libs/engine
                       DEFINITION gw_render_env)
foreach(gw_e2e shot race input audio movie loading title menus cardpages league)
  set(gw_e2e_sources ${CMAKE_CURRENT_LIST_DIR}/${gw_e2e}_e2e.cpp)
  if(gw_e2e STREQUAL "shot")
    list(APPEND gw_e2e_sources ${PROJECT_SOURCE_DIR}/game/karts/tests/e2e/fxshots_e2e.cpp)
  endif()
  gw_test(gw-game-${gw_e2e}-e2e LABEL e2e
          SOURCES ${gw_e2e_sources}
          DEPS gw-front
          ENV SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ${gw_shot_e2e_env})
  target_compile_definitions(gw-game-${gw_e2e}-e2e PRIVATE GW_GAME_PATH="$<TARGET_FILE:gw-game>")
  add_dependencies(gw-game-${gw_e2e}-e2e gw-game)
endforeach()
# A long race in this process, its resident memory read after the first lap and at the end. The
# sanitizer's quarantine would hold every freed block and grow the process by itself: it is off.
gw_test(gw-game-memory-e2e LABEL e2e
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_e2e.cpp
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy LP_NUM_THREADS=0
            "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0")
# The longest tests start first even in a run with no timings of its own yet (a fresh build folder),
# so they do not end a run on two cores alone.
set_tests_properties(gw-game-race-e2e PROPERTIES COST 200)
set_tests_properties(gw-game-memory-e2e PROPERTIES COST 100)
