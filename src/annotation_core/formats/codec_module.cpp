/*
 * Forwards image decoding and encoding to two entry points looked up in a separate shared object.
 * Both public functions go through codec_module(), which searches the candidate paths once per
 * process, keeps the first file that offers both entry points, and hands out the same record
 * afterwards. The outcome of a failed search is kept too: later calls throw ValueError with the
 * stored reason without searching again.
 */
#include "annotation_core/formats/codec_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "annotation_core/base/errors.h"
#include "codec_module/codec_interface.h"

namespace quorrin {

namespace {

constexpr const char* MODULE_NAME = "libquorrin_codecs.so";

struct CodecModule {
    QuorrinCodecsDecode decode = nullptr;
    QuorrinCodecsEncode encode = nullptr;
    std::string failure;  // why it could not be opened
};

std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    // With the error code overload an unreadable link does not throw; it only drops the candidate
    // beside the program.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back(program.parent_path() / MODULE_NAME);
#ifdef QUORRIN_INSTALLED_CODEC_MODULE
    candidates.emplace_back(QUORRIN_INSTALLED_CODEC_MODULE);
#endif
#ifdef QUORRIN_CODEC_MODULE
    candidates.emplace_back(QUORRIN_CODEC_MODULE);
#endif
    return candidates;
}

const CodecModule& codec_module() {
    static CodecModule module;
    static std::once_flag opened;
    // Threads that arrive during the first search wait here, so none sees half-filled pointers.
    std::call_once(opened, [] {
        for (const std::filesystem::path& candidate : module_candidates()) {
            std::error_code error;
            if (!std::filesystem::exists(candidate, error)) continue;
            // Kept open for the life of the process.
            void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                // dlerror clears its message once read, so the text is copied at once. A later
                // candidate's failure replaces it.
                module.failure = ::dlerror();
                continue;
            }
            module.decode = reinterpret_cast<QuorrinCodecsDecode>(::dlsym(handle, "quorrin_codecs_decode"));
            module.encode = reinterpret_cast<QuorrinCodecsEncode>(::dlsym(handle, "quorrin_codecs_encode"));
            if (module.decode && module.encode) return;
            module.failure = candidate.string() + " lacks the codec functions";
        }
        if (module.failure.empty()) module.failure = std::string(MODULE_NAME) + " was not found";
    });
    if (!module.decode || !module.encode) {
        throw ValueError("The image codecs could not be loaded: " + module.failure);
    }
    return module;
}

}  // namespace

cv::Mat codecs_decode(std::string_view bytes, int flags) {
    const CodecModule& module = codec_module();
    cv::Mat image;
    // The module fills this cv::Mat through its address, so both sides must agree on the type's
    // memory layout.
    if (!module.decode(bytes.data(), bytes.size(), flags, &image)) return {};
    return image;
}

std::optional<std::string> codecs_encode(const char* extension, const cv::Mat& image) {
    const CodecModule& module = codec_module();
    std::string bytes;
    if (!module.encode(extension, &image, &bytes)) return std::nullopt;
    return bytes;
}

}  // namespace quorrin
