// game/services/pose.cpp: the rotation of a camera looking at a point.
#include "services/pose.hpp"

namespace gw::game {

glm::quat looking_at(glm::vec3 eye, glm::vec3 target) {
  if (eye == target) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::vec3 back = glm::normalize(eye - target);
  glm::vec3 right = glm::cross(glm::vec3(0, 1, 0), back);
  right = glm::length(right) > 1e-6f ? glm::normalize(right) : glm::vec3(1, 0, 0);
  const glm::vec3 up = glm::cross(back, right);
  return glm::normalize(glm::quat_cast(glm::mat3(right, up, back)));
}

}  // namespace gw::game
