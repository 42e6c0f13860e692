/*
 * Makes identifiers with libuuid and digests with OpenSSL, and returns them as lower-case text,
 * except for the upper-case crash reference. Single random ids come from the library, and the hex
 * form and the crash reference are cut from them. The batch version draws its own random bytes and
 * sets the fixed bits itself, so its ids have the same form.
 */
#include "annotation_core/base/identifiers.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"

namespace quorrin {

namespace {

std::string unparse_lower(const uuid_t id) {
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

}  // namespace

std::string uuid4() {
    uuid_t id;
    uuid_generate_random(id);
    return unparse_lower(id);
}

std::vector<std::string> uuid4s(std::size_t count) {
    // The bits uuid_generate_random sets, over bytes read from the same kernel source.
    std::vector<unsigned char> bytes(count * sizeof(uuid_t));
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues from what is filled;
    // a count of 0 skips it.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::vector<std::string> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* id = bytes.data() + i * sizeof(uuid_t);
        // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B.
        id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
        // Replaces only the top two bits, so 0xFF becomes 0xBF and the text digit there is 8, 9, a
        // or b.
        id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
        char text[37];
        uuid_unparse_lower(id, text);
        ids.emplace_back(text, 36);
    }
    return ids;
}

std::string uuid4_hex() {
    std::string text = uuid4();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

std::string uuid5(std::string_view namespace_uuid, std::string_view name) {
    // uuid_parse needs a terminated string of exactly the canonical form.
    std::string ns_text(namespace_uuid);
    uuid_t ns;
    if (ns_text.size() != 36 || uuid_parse(ns_text.c_str(), ns) != 0) {
        throw ValueError(fmt::format("'{}' is not a valid UUID.", ns_text));
    }
    uuid_t id;
    uuid_generate_sha1(id, ns, name.data(), name.size());
    return unparse_lower(id);
}

std::string crash_reference() {
    // The first 12 digits come before the fixed version digit, so all 48 bits are random.
    std::string reference = uuid4_hex().substr(0, 12);
    // Hex digits only, so an ASCII shift is enough and stays locale-independent.
    for (char& c : reference) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return reference;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    std::string out;
    out.reserve(2 * length);
    // Two digits per byte keep leading zeros: 0x0A gives "0a", and 32 bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

}  // namespace quorrin
