// testkit/menu_script.hpp: the values of "--menu-keys", "--menu-keys2" and "--menu-shots" built
// from steps: buttons held from a script clock value, a screenshot's file at one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw::testkit {

/// A script as the program reads it: items "time:payload" joined by ",", in the order added.
class MenuScript {
 public:
  /// Holds `keys` (names joined by "+") from `at` on, until the next item.
  MenuScript& hold(std::int32_t at, std::string_view keys) { return item(at, keys); }
  /// Holds `keys` from `at` for `frames` script VBlanks, then nothing: one press, so the same
  /// keys can be pressed again by a later step.
  MenuScript& press(std::int32_t at, std::string_view keys, std::int32_t frames) {
    item(at, keys);
    return item(at + frames, "");
  }
  /// A screenshot written to `path` at `at`.
  MenuScript& shot(std::int32_t at, std::string_view path) { return item(at, path); }

  const std::string& text() const { return text_; }

 private:
  MenuScript& item(std::int32_t at, std::string_view payload) {
    if (!text_.empty()) text_ += ',';
    text_ += std::to_string(at);
    text_ += ':';
    text_ += payload;
    return *this;
  }
  std::string text_;
};

}  // namespace gw::testkit
