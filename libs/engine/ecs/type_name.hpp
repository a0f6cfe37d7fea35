// libs/engine/ecs/type_name.hpp: readable C++ type names for the framework's error messages.
#pragma once

#include <string>
#include <typeinfo>

namespace gw::engine {

/// The demangled name of a type ("gw::engine::Transform").
std::string demangled_name(const std::type_info& type);

template <class T>
std::string type_name() {
  return demangled_name(typeid(T));
}

}  // namespace gw::engine
