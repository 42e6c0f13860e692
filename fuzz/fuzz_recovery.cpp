// The recovery folder: the input lies there as a snapshot of another session; the listing
// validates (or quarantines) it, and a listed snapshot is read back and copied out.
#include <unistd.h>

#include <filesystem>

#include "fuzz_support.h"
#include "annotation_core/json/json_files.h"
#include "runtime/recovery_service.h"

using namespace quorrin;
namespace fs = std::filesystem;

namespace {

// A folder of this process, in memory when the system has /dev/shm: each run writes files.
const fs::path& folder() {
    static const fs::path path = [] {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
        fs::path made = base / ("quorrin-fuzz-recovery-" + std::to_string(::getpid()));
        fs::remove_all(made, ec);
        fs::create_directories(made);
        std::atexit([] { std::error_code ignored; fs::remove_all(folder(), ignored); });
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = folder();
    atomic_write_bytes(dir / "2026-03-10_0123456789abcdef0123456789abcdef.recovery.json",
                       fuzz::as_text(data, size));
    fuzz::refusing_quietly([&] {
        RecoveryService service(dir, 5, 36500);
        for (const RecoveryRecord& record : service.list_recoveries()) {
            service.read_project(record.recovery_id);
            fs::remove(service.materialize_copy(record.recovery_id));
        }
    });
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    return 0;
}
