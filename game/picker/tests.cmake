# Window tests of the disc picker: its window on a display, the desktop clipboard, and whole runs
# from the command line. CTest starts them through the platform layer's with-display.sh, which
# provides Xvfb when DISPLAY is unset. The source is named without the _test.cpp ending so the
# unit-test glob of game/ leaves it to this program.
gw_test(gw-disc-picker-window-tests LABEL window
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window/picker_window.cpp
        DEPS gw-front
        ENV SDL_AUDIODRIVER=dummy)
set_property(TARGET gw-disc-picker-window-tests PROPERTY CROSSCOMPILING_EMULATOR
             /bin/sh "${PROJECT_SOURCE_DIR}/libs/engine/platform/with-display.sh")
