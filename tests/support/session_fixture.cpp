#include "support/session_fixture.h"

#include <cstdlib>
#include <fstream>

#include "core/log/log.h"

namespace mirabeam::testing {
namespace {

std::filesystem::path log_dir_for_tests() {
    // Made on the first call and shared by later ones, so that the logger and the readers below
    // agree on the folder.
    static TempDir dir;
    return dir.path();
}

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("MIRABEAM_LOG", "info", 1);
        ASSERT_TRUE(log::init(log_dir_for_tests()));
    }
};

// Registered during static initialisation, before the tests run; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

}  // namespace

std::size_t log_size() {
    log::flush();
    std::error_code ec;
    auto size = std::filesystem::file_size(log_dir_for_tests() / "mirabeam.log", ec);
    // A log that cannot be measured counts as empty, so reading then starts at offset 0.
    return ec ? 0 : static_cast<std::size_t>(size);
}

std::vector<std::string> log_lines_since(std::size_t from) {
    log::flush();
    std::ifstream in(log_dir_for_tests() / "mirabeam.log", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Peer::Peer(platform::Network& network, std::uint16_t bind_port, std::uint32_t address)
    : clock(&AppHarness::steady_clock_of(network)) {
    auto bound = network.open_udp(address, bind_port);
    if (!bound) throw std::runtime_error("peer bind: " + bound.error());
    socket = std::move(bound.value());
    port = socket->local_endpoint().port;
}

void Peer::send(const std::vector<std::uint8_t>& bytes, std::uint16_t to_port, std::uint32_t to) {
    ASSERT_TRUE(socket->send_to(bytes, {to, to_port}));
}

std::vector<std::vector<std::uint8_t>> Peer::receive_all(std::chrono::milliseconds wait) {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buffer(65536);
    auto deadline = clock->now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock->now());
        if (left.count() <= 0) break;
        auto got = socket->receive(buffer, left);
        if (!got || !got.value()) break;
        out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.value()->size));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Peer::receive_one(std::chrono::milliseconds wait) {
    std::vector<std::uint8_t> buffer(65536);
    auto got = socket->receive(buffer, wait);
    if (!got || !got.value()) return std::nullopt;
    buffer.resize(got.value()->size);
    return buffer;
}

void SessionTest::SetUp() {
    log_start = log_size();
    joins_under_a_lock_at_start = joins_under_a_lock();
    ctx.make_capturer = [] { return std::make_unique<FakeCapturer>(); };
}

void SessionTest::TearDown() {
    // Comes before the checks, so that calls and joins made while stopping are counted too.
    stop_sessions(ctx);
    EXPECT_EQ(shell.calls_under_a_lock(), 0) << "an event or window request was made while holding a record lock";
    EXPECT_EQ(joins_under_a_lock(), joins_under_a_lock_at_start) << "a session thread was joined while holding a record lock";
}

bool SessionTest::logged(const std::string& text) const {
    for (const auto& line : log())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace mirabeam::testing
