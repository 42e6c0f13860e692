// Stored review sessions of workspace auto-annotation: any value under the session key either
// reads as nothing, is refused with a conversion error, or gives a session that stores and
// reads back unchanged; resuming it against a workspace without those items drops them all.
#include <memory>
#include <string>

#include "annotation_core/assist/review_sessions.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        Json manifest = Json::object();
        manifest["extensions"][std::string(REVIEW_SESSION_KEY)] = parse_json(fuzz::as_text(data, size));
        const std::optional<ReviewSession> session = load_review_session(manifest);
        if (!session) return;
        Json again = Json::object();
        save_review_session(again, *session);
        const std::optional<ReviewSession> reread = load_review_session(again);
        QUORRIN_FUZZ_CHECK(reread && dump_json(reread->to_mapping()) == dump_json(session->to_mapping()));
        const ResumedReview review = resume_review_session(
            *session, Json{{"items", Json::array()}}, std::make_shared<PreparedBatch>(),
            [](const Json&) { return std::filesystem::path(); });
        QUORRIN_FUZZ_CHECK(review.batch.items.empty() && review.decisions.empty());
    });
    return 0;
}
