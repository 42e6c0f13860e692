// The pictures the program needs, carried inside it as Base64 text of PNG files (generated
// by scripts/generate_icons.py into resource_images.cpp), and the functions that decode them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <QImage>

namespace quorrin {

struct ToolbarIcon {
    std::string_view key;
    std::string_view b64;
};

extern const std::string_view APP_ICON_B64;  // 32 x 32, RGBA
extern const std::string_view LOGO_B64;      // 860 x 347, RGBA: the empty canvas
extern const std::string_view LOGO_S_B64;    // 277 x 112, RGBA: the About window
// 24 x 24 each, in toolbar order: select, polygon, circle, ellipse, magic_wand, eraser, pan,
// adjust, ruler, loupe, merge, subtract, split, perspective, angle.
extern const std::array<ToolbarIcon, 15> TOOLBAR_ICONS;

// The Base64 text of a toolbar icon; throws KeyError for an unknown key.
std::string_view toolbar_icon_b64(std::string_view key);

// Standard Base64 decoding that skips characters outside the alphabet (line breaks, blanks);
// throws ValueError when the padding is malformed.
std::string bytes_from_b64(std::string_view text);
// Decodes the text and reads the bytes as an image (format from the data). Throws ValueError
// for bad Base64 and std::runtime_error when the bytes are no readable image; callers catch
// and go on without the picture.
QImage load_image_from_b64(std::string_view text);

}  // namespace quorrin
