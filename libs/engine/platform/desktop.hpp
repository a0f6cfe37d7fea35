// libs/engine/platform/desktop.hpp: the desktop's clipboard text and the modal message box.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw::engine {

/// The clipboard's text (invalid UTF-8 repaired, one U+FFFD per bad sequence); none when the
/// clipboard holds no text or cannot be read. Needs a running video subsystem (a window or the
/// event pump) for the answer to reflect the desktop.
std::optional<std::string> clipboard_text();
/// Puts text on the clipboard; false when that fails.
bool set_clipboard_text(std::string_view text);

/// A modal error box without an owner window; returns when the user closes it. False when it
/// could not be shown (no desktop).
bool show_error_box(std::string_view caption, std::string_view text);

}  // namespace gw::engine
