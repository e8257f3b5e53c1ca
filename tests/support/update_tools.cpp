/*
 * Makes signing keys, signatures and certificates by running the minisign and openssl command-line
 * tools and reading back the files they write. Each tool call goes through run_tool, which turns a
 * failed program into an exception, so a later step can rely on the files of the earlier one. A
 * MinisignKey or a TestAuthority holds only paths and text: its key files must stay in their
 * directory for as long as something is to be signed or issued with them.
 */
#include "support/update_tools.h"

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace mirabeam::testing {

namespace fs = std::filesystem;

// Output goes to a file and not a pipe, so a talkative program cannot block on a full pipe while
// the parent sits in waitpid. The file is unlinked at once and lives on through the descriptor,
// leaving nothing to clean up. argv needs at least the program name.
std::string run_tool(const std::vector<std::string>& argv) {
    char pattern[] = "/tmp/mirabeam-tool-output-XXXXXX";
    int output = ::mkstemp(pattern);
    if (output < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(pattern);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        std::vector<char*> args;
        // execvp wants non-const pointers. They point into argv's strings, which stay alive in the
        // child until exec replaces it.
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child wrote through a duplicate of this descriptor, which shares its file offset.
    // Without seeking back to the start, the read would begin at the end and find nothing.
    std::string text;
    ::lseek(output, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(output);
    // A program that could not be started also lands here, since the child then exits with 127. A
    // death by signal fails the first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const auto& arg : argv) command += arg + " ";
        throw std::runtime_error("failed: " + command + "\n" + text);
    }
    return text;
}

std::string to_base64(std::string_view bytes) {
    // The length from sodium includes a terminating zero: 3 bytes give 4 characters plus the zero,
    // so 5.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

std::string from_base64(std::string_view text) {
    // Decoded data is never longer than its Base64 text (8 characters give at most 6 bytes), so
    // the text's size is enough room. The real length is set afterwards.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // No characters are ignored and no end pointer is passed, so a line break or other trailing
    // text makes decoding fail and not stop early.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not Base64: " + std::string(text));
    bytes.resize(length);
    return bytes;
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
    MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
    // -W makes a key without a password, so that signing never prompts; -f overwrites a pair left
    // under the same name.
    run_tool({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    std::string text = read_file(key.public_file);
    key.public_file_base64 = to_base64(text);
    const std::string prefix = "untrusted comment: minisign public key ";
    if (text.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected public key file: " + text);
    // The tool prints the id without leading zeros; ours always has sixteen digits.
    std::string id = text.substr(prefix.size(), text.find('\n') - prefix.size());
    // A 14-digit id gets two zeros in front. The min keeps the subtraction from wrapping around if
    // the id is longer than 16.
    key.key_id = std::string(16 - std::min<size_t>(id.size(), 16), '0') + id;
    return key;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
    // The signature is written beside the file, as "a.bin.minisig" or "a.bin.legacy.minisig", and
    // removed once its text is read. An existing file of that name is lost.
    fs::path signature = file.string() + (legacy ? ".legacy" : "") + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                  "-x", signature.string(), "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    run_tool(argv);
    std::string text = read_file(signature);
    fs::remove(signature);
    return text;
}

// The certificate is self-signed and marked as an authority that may sign certificates, which
// verifiers require of an issuer. -nodes leaves the key unencrypted so issue() can use it without
// a prompt.
TestAuthority::TestAuthority(const fs::path& dir, const std::string& name)
    : dir_(dir), certificate_(dir / (name + ".pem")), key_(dir / (name + ".key")) {
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key_.string(), "-out", certificate_.string(), "-days", "3650", "-subj",
              "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
}

// Works in two steps: a new key with a signing request, then a certificate signed by the
// authority's key. Files are named after name in the authority's directory, so it must differ from
// the authority's own name, or the authority's key would be overwritten.
ServerCertificate TestAuthority::issue(const std::string& name, const std::string& subject_alt_name) const {
    ServerCertificate issued{dir_ / (name + ".pem"), dir_ / (name + ".key")};
    fs::path request = dir_ / (name + ".csr");
    fs::path extensions = dir_ / (name + ".ext");
    // The extensions are handed to the signing step in a file, because that is where the
    // certificate's contents are decided; the request carries only the subject and the public key.
    write_file(extensions, "subjectAltName=" + subject_alt_name +
                               "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    run_tool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", issued.key.string(), "-out", request.string(), "-subj", "/CN=" + name});
    run_tool({"openssl", "x509", "-req", "-in", request.string(), "-CA", certificate_.string(), "-CAkey", key_.string(),
              "-CAcreateserial", "-out", issued.certificate.string(), "-days", "30", "-extfile", extensions.string()});
    return issued;
}

}  // namespace mirabeam::testing
