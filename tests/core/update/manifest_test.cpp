// The update manifest: field types, and the decision whether it offers an update.
#include <gtest/gtest.h>

#include "core/update/manifest.h"

namespace mirabeam::update {
namespace {

// A well-formed platform entry with an https address. Tests that vary another field embed it, so
// their error can only come from that other field.
constexpr const char* kEntry = R"({"url": "https://dl.example/m.AppImage", "signature": "c2ln"})";

// Adds only the braces. Callers place the commas themselves, so a field put in front of another
// must bring its own, as in "version": 2, before the entry text.
std::string manifest_with(const std::string& fields) { return "{" + fields + "}"; }

// The input holds two fields that no expectation looks at, "size" in an entry and "later_field" at
// the top: parsing must succeed in spite of them. In the raw string \n is still two characters, a
// JSON escape; the parser turns it into the newline expected below.
TEST(Manifest, ReadsEveryField) {
    Result<Manifest> manifest = parse_manifest(R"({
        "version": "1.2.0-rc.1",
        "notes": "Faster.\nSmaller.",
        "pub_date": "2026-03-09T07:05:04.5+08:00",
        "platforms": {
            "linux-x86_64": {"url": "https://dl.example/m.AppImage", "signature": "c2ln"},
            "windows-x86_64": {"url": "https://dl.example/m.exe", "signature": "d2lu", "size": 5}
        },
        "later_field": [1, 2]
    })");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "1.2.0-rc.1");
    EXPECT_EQ(manifest->version.minor, 2u);
    EXPECT_EQ(manifest->notes, "Faster.\nSmaller.");
    EXPECT_EQ(manifest->pub_date, "2026-03-09T07:05:04.5+08:00");
    ASSERT_EQ(manifest->platforms.size(), 2u);
    EXPECT_EQ(manifest->platforms.at("windows-x86_64").url, "https://dl.example/m.exe");
    EXPECT_EQ(manifest->platforms.at("windows-x86_64").signature, "d2lu");
}

TEST(Manifest, OptionalFieldsMayBeAbsentOrNull) {
    // The second form gives both fields as null and ends in a comma because "version" follows it
    // directly. The empty "platforms" object is accepted here too: a missing entry is the error of
    // select_update, not of the parser.
    for (const std::string& optional : {std::string(""), std::string(R"("notes": null, "pub_date": null,)")}) {
        Result<Manifest> manifest =
            parse_manifest(manifest_with(optional + R"("version": "1.2.0", "platforms": {})"));
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_FALSE(manifest->notes);
        EXPECT_FALSE(manifest->pub_date);
    }
}

TEST(Manifest, ChecksEveryFieldsType) {
    const std::string entry = std::string(R"("platforms": {"linux-x86_64": )") + kEntry + "}";
    struct Case {
        std::string json;
        std::string error;
    };
    // Null is refused for the required "version" and "platforms", though it passes for "notes" and
    // "pub_date" in the test above. Strings get a second check after their type: "1.2" is a
    // string, but brings the version parser's message after the common prefix, so rewording that
    // message breaks this row. Month 13 has the right shape and fails on range; a date with a
    // space for the T and no offset fails on shape.
    const Case cases[] = {
        {"", "invalid update manifest: "},  // the reader's own words follow
        {"[1]", "invalid update manifest: expected a JSON object, not a sequence"},
        {R"("1.2.0")", "invalid update manifest: expected a JSON object, not string \"1.2.0\""},
        {manifest_with(entry), "invalid update manifest: missing \"version\""},
        {manifest_with(R"("version": 2, )" + entry),
         "invalid update manifest: \"version\" must be a string, not integer `2`"},
        {manifest_with(R"("version": null, )" + entry), "invalid update manifest: \"version\" must be a string, not null"},
        {manifest_with(R"("version": "1.2", )" + entry),
         "invalid update manifest: version \"1.2\" is not a semantic version: expected major.minor.patch"},
        {manifest_with(R"("version": "1.2.0", "notes": 5, )" + entry),
         "invalid update manifest: \"notes\" must be a string, not integer `5`"},
        {manifest_with(R"("version": "1.2.0", "notes": ["a"], )" + entry),
         "invalid update manifest: \"notes\" must be a string, not a sequence"},
        {manifest_with(R"("version": "1.2.0", "pub_date": 1700000000, )" + entry),
         "invalid update manifest: \"pub_date\" must be a string, not integer `1700000000`"},
        {manifest_with(R"("version": "1.2.0", "pub_date": "yesterday", )" + entry),
         "invalid update manifest: \"pub_date\" \"yesterday\" is not an RFC 3339 time"},
        {manifest_with(R"("version": "1.2.0", "pub_date": "2026-13-09T07:05:04Z", )" + entry),
         "invalid update manifest: \"pub_date\" \"2026-13-09T07:05:04Z\" is not an RFC 3339 time"},
        {manifest_with(R"("version": "1.2.0", "pub_date": "2026-03-09 07:05:04", )" + entry),
         "invalid update manifest: \"pub_date\" \"2026-03-09 07:05:04\" is not an RFC 3339 time"},
        {manifest_with(R"("version": "1.2.0")"), "invalid update manifest: missing \"platforms\""},
        {manifest_with(R"("version": "1.2.0", "platforms": null)"),
         "invalid update manifest: \"platforms\" must be an object, not null"},
        {manifest_with(R"("version": "1.2.0", "platforms": [])"),
         "invalid update manifest: \"platforms\" must be an object, not a sequence"},
        {manifest_with(R"("version": "1.2.0", "platforms": {"linux-x86_64": "https://dl.example/m"})"),
         "invalid update manifest: \"platforms\".\"linux-x86_64\" must be an object, not string \"https://dl.example/m\""},
        {manifest_with(R"("version": "1.2.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}})"),
         "invalid update manifest: missing \"platforms\".\"linux-x86_64\".\"url\""},
        {manifest_with(R"("version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://dl.example/m"}})"),
         "invalid update manifest: missing \"platforms\".\"linux-x86_64\".\"signature\""},
        {manifest_with(R"("version": "1.2.0", "platforms": {"linux-x86_64": {"url": 7, "signature": "c2ln"}})"),
         "invalid update manifest: \"platforms\".\"linux-x86_64\".\"url\" must be a string, not integer `7`"},
        {manifest_with(R"("version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://a", "signature": true}})"),
         "invalid update manifest: \"platforms\".\"linux-x86_64\".\"signature\" must be a string, not boolean `true`"},
        // Entries of other platforms are checked too.
        {manifest_with(R"("version": "1.2.0", "platforms": {"linux-x86_64": )" + std::string(kEntry) +
                       R"(, "windows-x86_64": {"url": "https://a", "signature": {}}})"),
         "invalid update manifest: \"platforms\".\"windows-x86_64\".\"signature\" must be a string, not a map"},
        // A field given twice could mean either value.
        {manifest_with(R"("version": "1.0.0", "version": "9.0.0", )" + entry),
         "invalid update manifest: duplicate field `version`"},
    };
    for (const auto& c : cases) {
        Result<Manifest> manifest = parse_manifest(c.json);
        ASSERT_FALSE(manifest) << c.json;
        // rfind with start 0 can match only at the beginning, so it serves as a starts-with check.
        // back() needs a non-empty text, so every row must carry a message.
        if (c.error.back() == ' ') EXPECT_EQ(manifest.error().rfind(c.error, 0), 0u) << manifest.error();
        else EXPECT_EQ(manifest.error(), c.error) << c.json;
    }
}

TEST(Manifest, AcceptsRfc3339Times) {
    // Covers lower-case t and z, a six-digit fraction, a negative offset that is not in whole
    // hours, and second 60, which RFC 3339 allows for leap seconds.
    for (const char* time : {"2026-03-09T07:05:04Z", "2026-03-09t07:05:04z", "2026-03-09T07:05:04.123456Z",
                             "2026-03-09T07:05:04-05:30", "2016-12-31T23:59:60Z"}) {
        Result<Manifest> manifest = parse_manifest(manifest_with(
            R"("version": "1.2.0", "pub_date": ")" + std::string(time) + R"(", "platforms": {})"));
        EXPECT_TRUE(manifest) << time << ": " << manifest.error();
    }
}

TEST(Manifest, NamesThisBuildsPlatform) {
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(running_platform(), "linux-x86_64");
#endif
    // Builds for other platforms get just this check for a hyphen, not one of the exact name.
    EXPECT_NE(running_platform().find('-'), std::string_view::npos);
}

// A gtest ASSERT needs a function returning void, so this helper uses EXPECT and hands back an
// empty Manifest after a failure; the test is then already marked failed and goes on without
// dereferencing a failed result. The platforms text is spliced in as a complete JSON object.
Manifest manifest_offering(const std::string& version, const std::string& platforms) {
    Result<Manifest> manifest =
        parse_manifest(R"({"version": ")" + version + R"(", "notes": "n", "platforms": )" + platforms + "}");
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest ? *manifest : Manifest{};
}

TEST(SelectUpdate, OffersOnlyHigherVersions) {
    const std::string platforms = std::string(R"({"linux-x86_64": )") + kEntry + "}";
    struct Case {
        const char* offered;
        bool is_update;
    };
    // The running version is 1.1.2 in each row. 1.10.0 is offered since 10 is above 1 as a number,
    // and 1.1.3-beta.1 since its patch number is higher, pre-release or not. 1.1.2-rc.1 comes
    // before 1.1.2, and 1.1.2+build.9 ranks equal to it, so neither is offered.
    const Case cases[] = {
        {"1.1.3", true},  {"1.2.0", true},        {"2.0.0", true},         {"1.10.0", true},
        {"1.1.10", true}, {"1.1.3-beta.1", true}, {"1.1.2", false},        {"1.1.2+build.9", false},
        {"1.1.1", false}, {"1.0.9", false},       {"1.1.2-rc.1", false},   {"0.9.10", false},
    };
    for (const auto& [offered, is_update] : cases) {
        Result<std::optional<Update>> update = select_update(manifest_offering(offered, platforms), "linux-x86_64", "1.1.2");
        // Finding nothing newer is a success with an empty optional, so the rows marked false must
        // pass this check too.
        ASSERT_TRUE(update) << offered << ": " << update.error();
        EXPECT_EQ(update->has_value(), is_update) << offered;
        if (*update) {
            EXPECT_EQ((*update)->version, offered);
            EXPECT_EQ((*update)->notes, "n");
            EXPECT_EQ((*update)->package.url, "https://dl.example/m.AppImage");
            EXPECT_EQ((*update)->package.signature, "c2ln");
        }
    }
}

TEST(SelectUpdate, PicksTheEntryOfThePlatform) {
    // The two entries have different addresses, so taking whichever comes first would fail one of
    // the lookups below. 2.0.0 is above 1.1.2, so the optional is filled and can be dereferenced
    // without a test.
    Manifest manifest = manifest_offering(
        "2.0.0", R"({"windows-x86_64": {"url": "https://dl.example/w.exe", "signature": "dw=="},
                     "linux-x86_64": {"url": "https://dl.example/l.AppImage", "signature": "bA=="}})");
    EXPECT_EQ(select_update(manifest, "windows-x86_64", "1.1.2").value()->package.url, "https://dl.example/w.exe");
    EXPECT_EQ(select_update(manifest, "linux-x86_64", "1.1.2").value()->package.url, "https://dl.example/l.AppImage");
}

TEST(SelectUpdate, FailsWithoutAUsableEntry) {
    struct Case {
        const char* version;
        const char* platforms;
        const char* error;
    };
    // The 1.1.2 row is no update for a running 1.1.2, yet it must fail: a missing platform entry
    // is reported whatever the version. The refused addresses are valid strings to parse_manifest,
    // so it is left to select_update to turn them away. "https:/a/b" shows that both slashes
    // belong to the required start, not just the scheme name.
    const Case cases[] = {
        {"2.0.0", R"({})", "the update manifest has no entry for linux-x86_64"},
        {"2.0.0", R"({"windows-x86_64": {"url": "https://a/b", "signature": "c2ln"}})",
         "the update manifest has no entry for linux-x86_64"},
        {"1.1.2", R"({"linux-aarch64": {"url": "https://a/b", "signature": "c2ln"}})",
         "the update manifest has no entry for linux-x86_64"},
        {"2.0.0", R"({"linux-x86_64": {"url": "", "signature": "c2ln"}})",
         "the update manifest's entry for linux-x86_64 has no \"url\""},
        {"2.0.0", R"({"linux-x86_64": {"url": "https://a/b", "signature": ""}})",
         "the update manifest's entry for linux-x86_64 has no \"signature\""},
        {"2.0.0", R"({"linux-x86_64": {"url": "http://a/b", "signature": "c2ln"}})",
         "the update package address \"http://a/b\" does not use https"},
        {"2.0.0", R"({"linux-x86_64": {"url": "ftp://a/b", "signature": "c2ln"}})",
         "the update package address \"ftp://a/b\" does not use https"},
        {"2.0.0", R"({"linux-x86_64": {"url": "https:/a/b", "signature": "c2ln"}})",
         "the update package address \"https:/a/b\" does not use https"},
    };
    for (const auto& c : cases) {
        Result<std::optional<Update>> update = select_update(manifest_offering(c.version, c.platforms), "linux-x86_64", "1.1.2");
        ASSERT_FALSE(update) << c.platforms;
        EXPECT_EQ(update.error(), c.error);
    }
}

TEST(SelectUpdate, HttpsSchemeIsCaseInsensitive) {
    Manifest manifest = manifest_offering("2.0.0", R"({"linux-x86_64": {"url": "HTTPS://dl.example/m", "signature": "c2ln"}})");
    EXPECT_TRUE(select_update(manifest, "linux-x86_64", "1.1.2"));
}

}  // namespace
}  // namespace mirabeam::update
