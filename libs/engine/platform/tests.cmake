# Window tests of the platform layer (window, keyboard, gamepads, audio, clipboard). They need a
# display, so CTest starts them through with-display.sh, which provides Xvfb when DISPLAY is unset.
file(GLOB platform_window_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tests/*_test.cpp")
if(platform_window_tests)
  # Vulkan instances are built with the validation layer on, as in the renderer's tests.
  gw_test(gw-platform-window-tests LABEL window
          SOURCES ${platform_window_tests} ${GW_VALIDATION_GUARD} DEPS gw-engine
          ENV SDL_AUDIODRIVER=dummy SDL_DISKAUDIOFILE=platform-disk-audio.raw
              SDL_DISKAUDIODELAY=0 ${gw_render_env})
  # A launcher that CTest puts before the test program (used whether or not cross-compiling).
  set_property(TARGET gw-platform-window-tests PROPERTY CROSSCOMPILING_EMULATOR
               /bin/sh "${CMAKE_CURRENT_LIST_DIR}/with-display.sh")
endif()
