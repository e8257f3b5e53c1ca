// Semantic versions: what reads as one, and which of two is higher.
#include <gtest/gtest.h>

#include "core/update/version.h"

namespace mirabeam::update {
namespace {

// For valid texts only. It returns a value and so cannot use ASSERT; a refused text fails the
// test, which continues with a default Version.
Version parsed(const char* text) {
    Result<Version> version = parse_version(text);
    if (!version) ADD_FAILURE() << text << ": " << version.error();
    return version ? *version : Version{};
}

TEST(Version, ReadsTheParts) {
    // The first hyphen opens the pre-release, while the later one belongs to the identifier "x-y".
    // Build metadata stays one string and keeps its leading zeros.
    Version v = parsed("10.20.30-rc.1.x-y+build.007");
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.minor, 20u);
    EXPECT_EQ(v.patch, 30u);
    EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v.build, "build.007");
    // This is 2^64 - 1, the largest number that fits; one more is refused in the next test.
    EXPECT_EQ(parsed("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
    const char* texts[] = {
        "",          "1",           "1.2",        "1.2.3.4",   "v1.2.3",   "01.2.3",    "1.02.3",
        "1.2.03",    "1.2.3-",      "1.2.3+",     "1.2.3-01",  "1.2.3-a..b", "1.2.3-a_b", "1.2.3+b..1",
        " 1.2.3",    "1.2.3 ",      "1.-2.3",     "a.b.c",     "1.2.3-é",  "1..3",      "1.2.-3",
        "18446744073709551616.0.0", "1.2.3-rc.1+", "+1.2.3",   "1.2.3\n",
    };
    for (const char* text : texts) {
        Result<Version> version = parse_version(text);
        EXPECT_FALSE(version) << '"' << text << "\" was read";
        if (!version) {
            // The message must quote the whole input, spaces and newline included, before it gives
            // a reason.
            EXPECT_EQ(version.error().rfind("version \"" + std::string(text) + "\" is not a semantic version: ", 0), 0u)
                << version.error();
        }
    }
}

TEST(Version, ReadsEdgeCasesThatAreValid) {
    // In a pre-release, the ban on leading zeros applies to identifiers made of digits alone: 0a
    // and 00a pass, 01 does not. Build metadata may be 001. Hyphens alone form an identifier, as
    // in "--".
    for (const char* text : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-00a", "1.2.3+001", "1.2.3-x-y-z.--", "1.0.0-alpha+001",
                             "1.2.3----RC-SNAPSHOT.12.9.1--.12+788"})
        EXPECT_TRUE(parse_version(text)) << text;
}

TEST(Version, ErrorNamesTheReason) {
    EXPECT_EQ(parse_version("1.02.3").error(), "version \"1.02.3\" is not a semantic version: \"02\" has a leading zero");
    EXPECT_EQ(parse_version("1.2").error(), "version \"1.2\" is not a semantic version: expected major.minor.patch");
}

// Each row: lower < higher.
TEST(Version, OrdersByPrecedence) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // The row beyond 64 bits sets 20 digits against 21. Comparing them as text would put the 9
    // above the 1, and a 64-bit number cannot hold either; without leading zeros, the one with
    // more digits is higher.
    const Case cases[] = {
        {"1.1.2", "1.1.3"},
        {"1.1.2", "1.2.0"},
        {"1.1.9", "1.2.0"},
        {"1.99.99", "2.0.0"},
        {"1.9.0", "1.10.0"},   // numbers, not text
        {"1.1.9", "1.1.10"},
        {"9.0.0", "10.0.0"},
        {"1.1.2-rc.1", "1.1.2"},  // a pre-release comes before its release
        {"1.1.1", "1.1.2-rc.1"},
        // The chain of the semantic-versioning rules.
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-2", "1.0.0-10"},    // numeric identifiers as numbers
        {"1.0.0-99", "1.0.0-a"},    // numeric before alphanumeric
        {"1.0.0-A", "1.0.0-a"},     // ASCII order
        {"1.0.0-a", "1.0.0-a.0"},   // more identifiers rank higher
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},  // beyond 64 bits
        {"18446744073709551614.0.0", "18446744073709551615.0.0"},
    };
    // Both directions are checked, so a compare that gave the same answer whatever the order would
    // fail.
    for (const auto& [lower, higher] : cases) {
        EXPECT_TRUE(compare(parsed(lower), parsed(higher)) < 0) << lower << " < " << higher;
        EXPECT_TRUE(compare(parsed(higher), parsed(lower)) > 0) << higher << " > " << lower;
    }
}

TEST(Version, BuildMetadataDoesNotCount) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.1.2", "1.1.2"},
        {"1.1.2", "1.1.2+build.7"},
        {"1.1.2+a", "1.1.2+b"},
        {"1.0.0-rc.1+x", "1.0.0-rc.1+y"},
    };
    // The versions may differ in build and must still rank equal, which is why select_update does
    // not offer 1.1.2+build.9 to a running 1.1.2.
    for (const auto& [a, b] : cases) {
        EXPECT_TRUE(compare(parsed(a), parsed(b)) == 0) << a << " == " << b;
        EXPECT_TRUE(compare(parsed(b), parsed(a)) == 0) << b << " == " << a;
    }
}

}  // namespace
}  // namespace mirabeam::update
