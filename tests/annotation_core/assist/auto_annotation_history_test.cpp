/*
 * Exercises the journal of automatic annotation changes that is kept inside a workspace manifest
 * under its extensions. The tests append transactions, read them back and update them by id,
 * checking both the returned value and what the manifest then holds. Reading is lenient and yields
 * an empty journal for unusable data, while appending and updating raise errors. A recurring rule
 * is that a refused call leaves the manifest as it was, which is checked by comparing it with its
 * earlier content.
 */
#include "annotation_core/assist/auto_annotation_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// Some tests spell this key out inside raw JSON text, so changing the constant means changing
// those texts too.
const std::string kJournalKey(AUTO_ANNOTATION_HISTORY_KEY);

// Returns the keys in iteration order. The expected lists are not alphabetical, so the comparisons
// rely on Json keeping insertion order.
std::vector<std::string> history_keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Catches the named error type alone. Another exception type escapes and fails the test, and a
// call that does not throw yields a text that matches no expected message.
template <typename Error>
std::string history_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(AutoAnnotationHistory, AppendingAnEmptyChangeFillsTheDefaults) {
    Json manifest = J(R"({"name": "W"})");
    const Json transaction = append_auto_annotation_change(manifest);

    const Json& journal = manifest["extensions"][kJournalKey];
    EXPECT_EQ(history_keys(journal), (std::vector<std::string>{"version", "transactions"}));
    EXPECT_EQ(journal["version"], 1);
    EXPECT_EQ(journal["transactions"], Json::array({transaction}));
    // The order of the defaults is part of the check, because the journal is compared key by key
    // in the order they were added.
    EXPECT_EQ(history_keys(transaction),
              (std::vector<std::string>{"id", "created_at", "status", "items", "item_count"}));
    // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID.
    EXPECT_TRUE(std::regex_match(transaction["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(transaction["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
        << "local time without an offset";
    EXPECT_EQ(transaction["status"], "applied");
    EXPECT_EQ(transaction["items"], Json::array());
    EXPECT_EQ(transaction["item_count"], 0);
}

TEST(AutoAnnotationHistory, AppendKeepsTheCallersKeysAndCountsItems) {
    Json manifest = J(R"({"extensions": {"quorrin.other": {"version": 1}}})");
    const Json first = append_auto_annotation_change(manifest);
    // The given item_count of 99 disagrees with the three items. Appending replaces it with 3, but
    // leaves the given id, status and summary alone.
    Json change = J(R"({"id": "tx-7", "status": "partially_rolled_back", "item_count": 99,
                        "items": [{"item_id": "a"}, {"item_id": "b"}, {"item_id": "c"}],
                        "summary": {"passed": 2}})");
    const Json second = append_auto_annotation_change(manifest, change);
    // Emptying the caller's list after the call shows that the journal holds its own copy: the
    // checks below still find three items.
    change["items"].clear();

    EXPECT_EQ(second["id"], "tx-7");
    EXPECT_EQ(second["status"], "partially_rolled_back");
    EXPECT_EQ(second["item_count"], 3);
    EXPECT_EQ(second["items"].size(), 3u);
    EXPECT_EQ(second["summary"], J(R"({"passed": 2})"));
    // Keys the caller gave stay in their order, item_count included although its value changed,
    // and the missing created_at is added at the end.
    EXPECT_EQ(history_keys(second), (std::vector<std::string>{"id", "status", "item_count", "items",
                                                         "summary", "created_at"}));
    EXPECT_EQ(manifest["extensions"][kJournalKey]["transactions"], Json::array({first, second}));
    EXPECT_EQ(manifest["extensions"]["quorrin.other"], J(R"({"version": 1})"));
}

TEST(AutoAnnotationHistory, ReadsOnlyVersionOneJournalsAndCopiesThem) {
    const Json tx = J(R"({"id": "t", "items": []})");
    struct Case {
        const char* name;
        Json manifest;
        Json expected_transactions;
    };
    // The version is compared as a number, so 1.0 reads like 1 but the text "1" does not. The
    // extra key x of the first row is left out of the result. Wrong types at the other levels,
    // from the transactions up to the manifest itself, give an empty journal instead of an error.
    const std::vector<Case> cases = {
        {"version 1", {{"extensions", {{kJournalKey, {{"version", 1}, {"transactions", {tx}}, {"x", 1}}}}}}, {tx}},
        {"version 1.0", {{"extensions", {{kJournalKey, {{"version", 1.0}, {"transactions", {tx}}}}}}}, {tx}},
        {"version 2", {{"extensions", {{kJournalKey, {{"version", 2}, {"transactions", {tx}}}}}}}, Json::array()},
        {"version text", {{"extensions", {{kJournalKey, {{"version", "1"}, {"transactions", {tx}}}}}}}, Json::array()},
        {"transactions not a list", {{"extensions", {{kJournalKey, {{"version", 1}, {"transactions", tx}}}}}}, Json::array()},
        {"value not an object", {{"extensions", {{kJournalKey, Json::array({tx})}}}}, Json::array()},
        {"extensions not an object", {{"extensions", Json::array({tx})}}, Json::array()},
        {"manifest not an object", Json::array({tx}), Json::array()},
    };
    for (const Case& c : cases) {
        const Json journal = auto_annotation_history(c.manifest);
        EXPECT_EQ(journal, (Json{{"version", 1}, {"transactions", c.expected_transactions}})) << c.name;
    }

    Json manifest = cases[0].manifest;
    Json journal = auto_annotation_history(manifest);
    // Writing into the returned journal must not reach the manifest, whose id is still "t"
    // afterwards.
    journal["transactions"][0]["id"] = "changed";
    EXPECT_EQ(manifest["extensions"][kJournalKey]["transactions"][0]["id"], "t");
}

TEST(AutoAnnotationHistory, AppendRefusesWithoutChangingTheManifest) {
    Json list = Json::array();
    EXPECT_EQ(history_message<ValueError>([&] { append_auto_annotation_change(list); }),
              "Workspace manifest must be an object.");

    // A journal of version 2 reads as empty, so appending to what was read would wipe it. The
    // append therefore raises an error and keeps the unknown content.
    Json newer = J(R"({"extensions": {"quorrin.auto_annotation_history":
                      {"version": 2, "transactions": [{"id": "from the future"}]}}})");
    const Json before = newer;
    EXPECT_EQ(history_message<ValueError>([&] { append_auto_annotation_change(newer); }),
              "The auto-annotation history was written by a newer version.");
    EXPECT_EQ(newer, before);

    Json plain = J(R"({"name": "W"})");
    // Both bad changes are refused before the journal is created, so the manifest does not even
    // gain an extensions key.
    EXPECT_THROW(append_auto_annotation_change(plain, J("[1]")), TypeError);
    EXPECT_THROW(append_auto_annotation_change(plain, J(R"({"items": 3})")), TypeError);
    EXPECT_EQ(plain, J(R"({"name": "W"})"));

    // A malformed journal of no version is replaced, as a missing one would be.
    Json malformed = J(R"({"extensions": {"quorrin.auto_annotation_history": "junk"}})");
    append_auto_annotation_change(malformed);
    EXPECT_EQ(malformed["extensions"][kJournalKey]["transactions"].size(), 1u);
}

TEST(AutoAnnotationHistory, UpdateMergesTopLevelKeysOfTheMatchingTransaction) {
    Json manifest = Json::object();
    append_auto_annotation_change(manifest, J(R"({"id": "first"})"));
    const Json target = append_auto_annotation_change(
        manifest, J(R"({"id": "123", "items": [{"item_id": "a"}, {"item_id": "b"}], "note": "x"})"));

    Json updates = J(R"({"status": "rolled_back", "items": [{"item_id": "a", "rolled_back": true}],
                         "rolled_back_at": "2026-03-04T05:06:07"})");
    // The id is passed as the number 123 while the journal stores the text "123": ids are matched
    // by their text form.
    const Json updated = update_auto_annotation_change(manifest, 123, updates);
    // Changing the updates after the call must not alter the stored transaction, whose status is
    // checked below.
    updates["status"] = "changed afterwards";

    const Json& stored = manifest["extensions"][kJournalKey]["transactions"][1];
    EXPECT_EQ(updated, stored);
    EXPECT_EQ(stored["status"], "rolled_back");
    // The merge is one level deep: the new items list replaces the old one whole, so item b is
    // gone instead of being kept beside a.
    EXPECT_EQ(stored["items"], J(R"([{"item_id": "a", "rolled_back": true}])"));
    EXPECT_EQ(stored["item_count"], 2) << "not recomputed on update";
    EXPECT_EQ(stored["created_at"], target["created_at"]);
    EXPECT_EQ(stored["note"], "x");
    // Replaced keys keep their place and rolled_back_at, the one new key, goes last.
    EXPECT_EQ(history_keys(stored), (std::vector<std::string>{"id", "items", "note", "created_at", "status",
                                                         "item_count", "rolled_back_at"}));
    EXPECT_EQ(manifest["extensions"][kJournalKey]["transactions"][0]["id"], "first");
}

TEST(AutoAnnotationHistory, UpdateOfAnUnknownTransactionFailsAndChangesNothing) {
    Json manifest = Json::object();
    append_auto_annotation_change(manifest, J(R"({"id": "a"})"));
    // A transaction without an id and an entry that is no object must both be passed over by the
    // search. Neither may match the null id or the text "None" tried below.
    manifest["extensions"][kJournalKey]["transactions"].push_back(J(R"({"status": "applied"})"));
    manifest["extensions"][kJournalKey]["transactions"].push_back("not an object");
    const Json before = manifest;

    // A null id is written as None in the message, so it gives the same sentence as the text
    // "None".
    for (const Json& id : {Json("b"), Json("None"), Json(nullptr)}) {
        EXPECT_EQ(history_message<KeyError>([&] {
                      update_auto_annotation_change(manifest, id, J(R"({"status": "rolled_back"})"));
                  }),
                  "Unknown auto-annotation transaction: " + (id.is_null() ? std::string("None")
                                                                          : id.get<std::string>()));
    }
    EXPECT_EQ(manifest, before);

    Json newer = J(R"({"extensions": {"quorrin.auto_annotation_history":
                      {"version": 2, "transactions": [{"id": "a"}]}}})");
    const Json newer_before = newer;
    // The id "a" is present, but a version 2 journal counts as holding no transactions, so this is
    // an unknown id and not the version error that appending gives.
    EXPECT_THROW(update_auto_annotation_change(newer, "a", J(R"({"status": "rolled_back"})")), KeyError);
    EXPECT_EQ(newer, newer_before);

    Json no_extensions = J(R"({"name": "W"})");
    // The failed lookup must not leave an empty extensions object behind.
    EXPECT_THROW(update_auto_annotation_change(no_extensions, "a"), KeyError);
    EXPECT_EQ(no_extensions, J(R"({"name": "W"})"));
}

}  // namespace
}  // namespace quorrin
