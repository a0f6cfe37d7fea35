// game/services/renderlayers.hpp: the render layers every view, screen and movie camera of the
// program draws on.
#pragma once

namespace gw::game {

/// The render layers of the program. A camera draws an entity only when they share a layer.
struct RenderLayerMap {
  static constexpr unsigned NEAR = 0;         ///< near scenery, karts and effects (both views)
  static constexpr unsigned FAR = 1;          ///< far scenery (both views)
  static constexpr unsigned HUD = 3;          ///< the HUD's own camera only
  static constexpr unsigned BARS = 5;         ///< the four border bars
  static constexpr unsigned SKY_1 = 6;        ///< the sky of view 1
  static constexpr unsigned LOADING_A = 7;    ///< loading pictures
  static constexpr unsigned LOADING_B = 8;    ///<
  static constexpr unsigned MOVIE = 9;        ///< the movie's own camera only
  static constexpr unsigned SKY_2 = 12;       ///< the sky of view 2
  static constexpr unsigned NEAR_EYE_1 = 13;  ///< near-world trees drawn only for view 1
  static constexpr unsigned NEAR_EYE_2 = 14;  ///< ... only for view 2
  static constexpr unsigned FAR_EYE_1 = 15;   ///< far-world trees drawn only for view 1
  static constexpr unsigned FAR_EYE_2 = 16;   ///< ... only for view 2
};

}  // namespace gw::game
