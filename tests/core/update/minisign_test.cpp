// minisign keys and signatures against files signed by Debian's minisign tool.
#include <gtest/gtest.h>

#include <memory>

#include "core/update/minisign.h"
#include "core/update/release.h"
#include "support/temp_dir.h"
#include "support/update_tools.h"

namespace mirabeam::update {
namespace {

using testing::from_base64;
using testing::MinisignKey;
using testing::to_base64;

// Only lines closed by a newline count: "a\nb" gives just "a", as the loop stops when it finds no
// further newline. A carriage return stays part of its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Undoes lines_of for text that ends in a newline; the last line gets one too.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Changes the bytes of a signature file's Base64 line.
std::string with_line_bytes(const std::string& signature_file, size_t line, size_t offset, const std::string& bytes) {
    std::vector<std::string> lines = lines_of(signature_file);
    std::string raw = from_base64(lines.at(line));
    // Overwrites as many bytes as it puts in, so the length stays right. Offset 2 with 8 bytes
    // swaps the key id and leaves the two algorithm bytes before it. Lines count from 0: 1 holds
    // the signature, 3 the global signature.
    raw.replace(offset, bytes.size(), bytes);
    lines[line] = to_base64(raw);
    return joined(lines);
}

// Flips one bit of a signature file's Base64 line.
std::string with_flipped_bit(const std::string& signature_file, size_t line, size_t offset) {
    std::vector<std::string> lines = lines_of(signature_file);
    std::string raw = from_base64(lines.at(line));
    // The changed bytes are encoded again below, so the line still decodes and the damage is left
    // for the signature check to find.
    raw.at(offset) ^= 0x01;
    lines[line] = to_base64(raw);
    return joined(lines);
}

// gtest makes a new fixture object for each test, so the keys and signatures are static and made
// once for the suite. The tests share them and must alter copies only.
class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testing::TempDir>();
        key_ = testing::make_minisign_key(dir_->path(), "release");
        other_key_ = testing::make_minisign_key(dir_->path(), "other");
        std::string contents;
        // Gives the same bytes on each run. The largest product, 99,999 * 7919 = 791,892,081, fits
        // a 32-bit int. The cast keeps the low eight bits: i = 1 gives 989, stored as 0xDD.
        for (int i = 0; i < 100'000; ++i) contents += static_cast<char>((i * 7919) >> 3);
        package_ = contents;
        testing::write_file(dir_->path() / "package", package_);
        // The third argument is false for a prehashed signature and true for a legacy one; the
        // package must be on disk by now. All three signatures carry the same trusted comment, so
        // a global signature moved between them can fail only over the signature bytes it covers.
        prehashed_ = testing::minisign_sign(key_, dir_->path() / "package", false, "timestamp:1700000000\tfile:package");
        legacy_ = testing::minisign_sign(key_, dir_->path() / "package", true, "timestamp:1700000000\tfile:package");
        other_ = testing::minisign_sign(other_key_, dir_->path() / "package", false, "timestamp:1700000000\tfile:package");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Returns a value and so cannot use ASSERT: a key that does not decode is recorded as a
    // failure, and the caller goes on with an empty one.
    static PublicKey release_key() {
        Result<PublicKey> key = decode_public_key(key_.public_file_base64);
        EXPECT_TRUE(key) << key.error();
        return key ? *key : PublicKey{};
    }

    // Verification of a signature file's text, through the manifest's Base64 form.
    static Status check(const std::string& signature_file, const std::string& data) {
        Result<Signature> signature = decode_signature(to_base64(signature_file));
        // Passes the decoding error on with its text, so callers compare one message whichever
        // stage failed.
        if (!signature) return fail(signature.error());
        return verify(release_key(), *signature, data);
    }

    static inline std::unique_ptr<testing::TempDir> dir_;
    static inline MinisignKey key_, other_key_;
    static inline std::string package_, prehashed_, legacy_, other_;
};

TEST_F(Minisign, ReadsTheToolsPublicKeyFile) {
    PublicKey key = release_key();
    EXPECT_EQ(key_id_text(key.key_id), key_.key_id);  // as the tool names it
    // decode_public_key takes the Base64 of the whole file, parse_public_key_file the text of the
    // file; both must give the same key.
    Result<PublicKey> from_text = parse_public_key_file(testing::read_file(key_.public_file));
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(from_text->key, key.key);
    EXPECT_EQ(from_text->key_id, key.key_id);
}

TEST_F(Minisign, TheBuildsReleaseKeyIsAnEd25519PublicKeyFile) {
    EXPECT_EQ(kReleasePublicKey.size(), 152u);
    Result<PublicKey> key = decode_public_key(kReleasePublicKey);
    ASSERT_TRUE(key) << key.error();
    // The public-key file names the key id in its comment; they must agree.
    std::string file = from_base64(kReleasePublicKey);
    // The newline in the searched text makes the id end its line, so a longer id that merely
    // starts the same does not pass.
    EXPECT_NE(file.find("minisign public key " + key_id_text(key->key_id) + "\n"), std::string::npos) << file;
}

TEST_F(Minisign, RefusesMalformedPublicKeys) {
    std::vector<std::string> file = lines_of(testing::read_file(key_.public_file));
    // 42 bytes: two for the algorithm, eight for the key id and 32 for the key.
    std::string key_bytes = from_base64(file[1]);
    struct Case {
        std::string base64_file;
        std::string error;
    };
    // 42 bytes make 56 Base64 characters with no padding, so one more "=" gives 57, which is not a
    // multiple of four. The 41-byte key is encoded again, so it decodes and fails on length alone;
    // "XX" keeps the length and fails on the algorithm.
    const Case cases[] = {
        {"", "invalid update public key: expected a comment line and a key line"},
        {"not base64!", "invalid update public key: not Base64"},
        {to_base64(file[1] + "\n"), "invalid update public key: expected a comment line and a key line"},
        {to_base64("comment\n" + file[1] + "\n"), "invalid update public key: the first line is not an untrusted comment"},
        {to_base64(file[0] + "\n" + file[1] + "=\n"), "invalid update public key: the key line is not Base64"},
        {to_base64(file[0] + "\n" + to_base64(key_bytes.substr(0, 41)) + "\n"),
         "invalid update public key: the key has 41 bytes, not 42"},
        {to_base64(file[0] + "\n" + to_base64("XX" + key_bytes.substr(2)) + "\n"),
         "invalid update public key: the key is not an Ed25519 key"},
    };
    for (const auto& c : cases) {
        Result<PublicKey> key = decode_public_key(c.base64_file);
        ASSERT_FALSE(key) << c.base64_file;
        EXPECT_EQ(key.error(), c.error);
    }
}

// The algorithm mark decides whether the file's hash or the file itself is checked, so a signature
// under the other mark must fail although none of its signature bytes changed. The untrusted
// comment is covered by no signature, so changing it must not matter.
TEST_F(Minisign, VerifiesOnlyUntamperedFilesSignedByTheKey) {
    std::string tampered = package_;
    tampered[tampered.size() / 2] ^= 0x01;
    std::vector<std::string> lines = lines_of(prehashed_);
    const std::string own_key_id = from_base64(lines[1]).substr(2, 8);

    struct Case {
        const char* what;
        std::string signature_file;
        std::string data;
        std::string error;  // empty: verifies
    };
    // Key ids are compared first: a foreign id gives an error naming both keys. Once that id is
    // overwritten with ours, the signature itself has to fail. An altered signature byte also
    // breaks the global signature, which covers it, yet the package error is expected, so that one
    // takes precedence. The Windows row passes only if the carriage return is taken off the
    // trusted comment, since it is not part of what was signed.
    const Case cases[] = {
        {"prehashed (ED)", prehashed_, package_, ""},
        {"legacy (Ed)", legacy_, package_, ""},
        {"Windows line ends", joined({lines[0] + "\r", lines[1] + "\r", lines[2] + "\r", lines[3] + "\r"}), package_, ""},
        {"another key", other_, package_,
         "the update was signed with another key (key id " + other_key_.key_id + ", expected " + key_.key_id + ")"},
        {"another key claiming our key id", with_line_bytes(other_, 1, 2, own_key_id), package_,
         "the update package does not match its signature"},
        {"tampered file, prehashed", prehashed_, tampered, "the update package does not match its signature"},
        {"tampered file, legacy", legacy_, tampered, "the update package does not match its signature"},
        {"truncated file", prehashed_, package_.substr(1), "the update package does not match its signature"},
        {"prehashed signature marked legacy", with_line_bytes(prehashed_, 1, 0, "Ed"), package_,
         "the update package does not match its signature"},
        {"legacy signature marked prehashed", with_line_bytes(legacy_, 1, 0, "ED"), package_,
         "the update package does not match its signature"},
        {"altered signature byte", with_flipped_bit(prehashed_, 1, 40), package_,
         "the update package does not match its signature"},
        {"changed trusted comment", joined({lines[0], lines[1], "trusted comment: timestamp:1999999999\tfile:package", lines[3]}),
         package_, "the trusted comment of the update signature is not signed by the update key"},
        {"global signature of another signature", joined({lines[0], lines[1], lines[2], lines_of(legacy_)[3]}), package_,
         "the trusted comment of the update signature is not signed by the update key"},
        {"altered global signature", with_flipped_bit(prehashed_, 3, 10), package_,
         "the trusted comment of the update signature is not signed by the update key"},
        {"changed untrusted comment", joined({"untrusted comment: anything at all", lines[1], lines[2], lines[3]}), package_,
         ""},
    };
    for (const auto& c : cases) {
        Status verified = check(c.signature_file, c.data);
        if (c.error.empty()) EXPECT_TRUE(verified) << c.what << ": " << verified.error();
        else EXPECT_EQ(verified.error(), c.error) << c.what;
    }
}

TEST_F(Minisign, RefusesMalformedSignatures) {
    std::vector<std::string> lines = lines_of(prehashed_);
    // 74 bytes: two for the algorithm, eight for the key id and 64 for the Ed25519 signature.
    std::string signature_bytes = from_base64(lines[1]);
    struct Case {
        const char* what;
        std::string base64_file;
        std::string error;
    };
    // decode_signature gets no key and no package, so these rows are refused for their form alone.
    // Dropping the last Base64 character leaves a length that is not a multiple of four, whatever
    // that character was. The shortened parts are encoded again, so they decode and fail on size:
    // 73 bytes instead of 74, or 63 instead of 64. "%%%%" has a fitting length but characters
    // outside the alphabet.
    const Case cases[] = {
        {"empty", "", "malformed update signature: expected 4 lines, found 0"},
        {"not Base64", "RWQ*not base64", "malformed update signature: not Base64"},
        {"Base64 without padding", to_base64(prehashed_).substr(0, to_base64(prehashed_).size() - 1),
         "malformed update signature: not Base64"},
        {"the file itself, not its Base64", prehashed_, "malformed update signature: not Base64"},
        {"three lines", to_base64(joined({lines[0], lines[1], lines[2]})),
         "malformed update signature: expected 4 lines, found 3"},
        {"five lines", to_base64(joined({lines[0], lines[1], lines[2], lines[3], "more"})),
         "malformed update signature: expected 4 lines, found 5"},
        {"no untrusted comment", to_base64(joined({"comment", lines[1], lines[2], lines[3]})),
         "malformed update signature: the first line is not an untrusted comment"},
        {"signature line not Base64", to_base64(joined({lines[0], lines[1] + "!", lines[2], lines[3]})),
         "malformed update signature: the signature line is not Base64"},
        {"short signature", to_base64(joined({lines[0], to_base64(signature_bytes.substr(0, 73)), lines[2], lines[3]})),
         "malformed update signature: the signature has 73 bytes, not 74"},
        {"unknown algorithm", to_base64(with_line_bytes(prehashed_, 1, 0, "Xx")),
         "malformed update signature: unknown signature algorithm"},
        {"no trusted comment", to_base64(joined({lines[0], lines[1], "comment: x", lines[3]})),
         "malformed update signature: the third line is not a trusted comment"},
        {"global signature not Base64", to_base64(joined({lines[0], lines[1], lines[2], "%%%%"})),
         "malformed update signature: the global signature is not Base64"},
        {"short global signature", to_base64(joined({lines[0], lines[1], lines[2], to_base64(std::string(63, 'x'))})),
         "malformed update signature: the global signature has 63 bytes, not 64"},
    };
    for (const auto& c : cases) {
        Result<Signature> signature = decode_signature(c.base64_file);
        ASSERT_FALSE(signature) << c.what;
        EXPECT_EQ(signature.error(), c.error) << c.what;
    }
}

TEST_F(Minisign, ReadsTheSignatureFile) {
    Result<Signature> signature = parse_signature_file(prehashed_);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(signature->prehashed);
    // The label "trusted comment: " is taken off, while the tab inside the comment is kept.
    EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:package");
    EXPECT_EQ(key_id_text(signature->key_id), key_.key_id);
    EXPECT_FALSE(parse_signature_file(legacy_).value().prehashed);
}

}  // namespace
}  // namespace mirabeam::update
