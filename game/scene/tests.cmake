# GPU tests of the scene's page meshes and scenery material: offscreen on the software driver,
# with the validation layer on, pixels compared exactly. The source is named without the _test.cpp ending so the
# unit-test glob of game/ leaves it to this program.
file(GLOB gw_scene_icd "/usr/share/vulkan/icd.d/lvp_icd*.json")
set(gw_scene_gpu_env "GW_VULKAN_VALIDATION=1" "SDL_AUDIODRIVER=dummy")
if(gw_scene_icd)
  list(GET gw_scene_icd 0 icd)
  list(APPEND gw_scene_gpu_env "VK_DRIVER_FILES=${icd}")
endif()
gw_test(gw-scene-gpu-tests LABEL gpu
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gpu/page_mesh_gpu.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/gpu/scenepush_gpu.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/gpu/sceneobjs_gpu.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/gpu/kart_tint_gpu.cpp ${GW_VALIDATION_GUARD}
        DEPS gw-front
        ENV ${gw_scene_gpu_env})

# The scenery material's fragment stage, embedded in the front end.
gw_embed_shaders(gw-game-scene HEADER scene_shaders.hpp NAMESPACE gw::game::shaders
                 SHADERS ${CMAKE_CURRENT_LIST_DIR}/ot_push.frag)

# The kart meshes' tint stage, embedded beside the module that derives kart materials.
gw_embed_shaders(gw-game-scene HEADER kart_shaders.hpp NAMESPACE gw::game::shaders
                 SHADERS ${CMAKE_CURRENT_LIST_DIR}/kart_tint.glsl)
