// libs/engine/ecs/type_name.cpp: demangling through the compiler's ABI library.
#include "engine/ecs/type_name.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace gw::engine {

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name{
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free};
  if (status != 0 || !name) return type.name();
  return name.get();
}

}  // namespace gw::engine
