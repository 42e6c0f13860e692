/*
 * Checks the identifier and digest helpers by three means: fixed expected values, layout checks on
 * random identifiers, and a Python run whose printed output must match byte for byte. Name-based
 * identifiers and digests can be compared with exact text because equal input gives equal output.
 * Random ones can only be tested for length, alphabet, marker digits and the absence of repeats,
 * which the two small helpers at the top do for both the single and the bulk generator.
 */
#include "annotation_core/base/identifiers.h"

#include <gtest/gtest.h>

#include <set>

#include "annotation_core/base/errors.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

bool is_lower_hex(std::string_view text) {
    // Empty text passes too, since nothing in it lies outside the set, so callers check the length
    // separately.
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Checks the canonical hyphenated layout of a version-4 UUID.
void expect_uuid4_layout(const std::string& id) {
    // The assertion leaves only this helper, before the fixed indexes below could read past a
    // short string; the calling test carries on.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-') << id;
    // Dropping the four hyphens leaves 8 + 4 + 4 + 4 + 12 = 32 digits, so a hyphen in a wrong
    // place fails the hex check.
    std::string hex = id.substr(0, 8) + id.substr(9, 4) + id.substr(14, 4) + id.substr(19, 4) +
                      id.substr(24);
    EXPECT_TRUE(is_lower_hex(hex)) << id;
    EXPECT_EQ(id[14], '4') << "version nibble of " << id;
    // Index 19 opens the fourth group. With its top two bits fixed at 10, that digit can only be
    // 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos)
        << "variant bits 10xx of " << id;
}

TEST(Uuid5, KnownClassIdentifiers) {
    EXPECT_EQ(uuid5(CLASS_ID_NAMESPACE, "0:Class 1"), "65d1f9b0-79dc-5d11-a220-51763052b924");
    EXPECT_EQ(uuid5(CLASS_ID_NAMESPACE, "1:Car"), "4cccbe90-65bb-5ab6-adea-3aba4bae166f");
}

TEST(Uuid5, MatchesPythonForNonAsciiAndEmptyNames) {
    // The names mix two-, three- and four-byte UTF-8 sequences, so hashing anything but the raw
    // UTF-8 bytes would show. The empty name leaves only the namespace to hash.
    const std::vector<std::string> names = {"2:Straße", "3:行人", "", "4:\xf0\x9f\x9a\x97 car"};
    std::string script = "import uuid\nns = uuid.UUID('" + std::string(CLASS_ID_NAMESPACE) +
                         "')\n";
    for (const auto& name : names) {
        script += "print(uuid.uuid5(ns, " + oracle::python_literal(name) + "))\n";
    }
    std::string actual;
    // Python's print ends each line with a newline, so one is added per name to compare the
    // outputs whole.
    for (const auto& name : names) actual += uuid5(CLASS_ID_NAMESPACE, name) + "\n";
    EXPECT_EQ(actual, oracle::run_python(script));
}

TEST(Uuid5, AcceptsUpperCaseNamespaceAndRefusesMalformedOnes) {
    EXPECT_EQ(uuid5("77CB357F-88D2-4C5C-9105-59ED2A264332", "1:Car"),
              uuid5(CLASS_ID_NAMESPACE, "1:Car"));
    // In turn: empty, no UUID at all, one digit short (35 characters), one too many (37), and the
    // right length with a "g" among the digits.
    for (std::string_view bad : {"", "not-a-uuid", "77cb357f-88d2-4c5c-9105-59ed2a26433",
                                 "77cb357f-88d2-4c5c-9105-59ed2a2643321",
                                 "77cb357g-88d2-4c5c-9105-59ed2a264332"}) {
        EXPECT_THROW(uuid5(bad, "1:Car"), ValueError) << bad;
    }
}

TEST(Uuid4, IsVersionFourWithRfcVariantAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = uuid4();
        expect_uuid4_layout(id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid4, ManyAtOnceAreVersionFourAndDistinct) {
    EXPECT_TRUE(uuid4s(0).empty());
    const std::vector<std::string> ids = uuid4s(2000);
    ASSERT_EQ(ids.size(), 2000u);
    for (const std::string& id : ids) expect_uuid4_layout(id);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(Uuid4, HexFormIsThirtyTwoPlainDigits) {
    std::string hex = uuid4_hex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_TRUE(is_lower_hex(hex)) << hex;
    // Without hyphens the version digit moves from index 14 to 12, right after the first 8 + 4
    // digits.
    EXPECT_EQ(hex[12], '4') << hex;
    EXPECT_NE(uuid4_hex(), hex);
}

TEST(CrashReference, IsTwelveUpperCaseHexDigits) {
    std::string reference = crash_reference();
    ASSERT_EQ(reference.size(), 12u);
    EXPECT_EQ(reference.find_first_not_of("0123456789ABCDEF"), std::string::npos) << reference;
    EXPECT_NE(crash_reference(), reference);
}

// A SHA-256 digest is 32 bytes, so 64 hex digits; cutting Python's output to 64 characters drops
// the newline that print adds.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Embedded zero bytes are part of the input, not a terminator.
    EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)),
              oracle::run_python("import hashlib\nprint(hashlib.sha256(b'a\\x00b').hexdigest())")
                  .substr(0, 64));
}

}  // namespace
}  // namespace quorrin
