/*
 * Looks up embedded icon text by key and turns Base64 text into bytes and then into an image, each
 * stage throwing its own error instead of returning an empty result.
 */
#include "platform/resources.h"

#include <stdexcept>

#include <QByteArray>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/base64_codec.h"

namespace quorrin {
namespace {

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

}  // namespace

std::string_view toolbar_icon_b64(std::string_view key) {
    for (const auto& icon : TOOLBAR_ICONS)
        if (icon.key == key) return icon.b64;
    throw KeyError("no toolbar icon '" + std::string(key) + "'");
}

std::string bytes_from_b64(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (in_alphabet(c) || c == '=') kept += c;
    // Padding: at most two '=' at the very end of a length that is a multiple of four.
    const auto first_pad = kept.find('=');
    // "QUI=" passes with one pad at the end; "QQ=" fails on its length, and "Q=Q=" fails because
    // its first pad is three characters from the end. Empty text passes.
    const bool padding_ok =
        kept.size() % 4 == 0 &&
        (first_pad == std::string::npos ||
         (kept.size() - first_pad <= 2 && kept.find_first_not_of('=', first_pad) == std::string::npos));
    if (!padding_ok) throw ValueError("Incorrect Base64 padding.");
    return base64_decode(kept);
}

QImage load_image_from_b64(std::string_view text) {
    const std::string bytes = bytes_from_b64(text);
    // The byte array only borrows the buffer of `bytes`, which must therefore live until the image
    // has been decoded.
    QImage image = QImage::fromData(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (image.isNull()) throw std::runtime_error("The embedded picture is not a readable image.");
    return image;
}

}  // namespace quorrin
