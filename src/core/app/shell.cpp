#include "core/app/shell.h"

#include <array>
#include <cstring>

namespace mirabeam {
namespace {

// "0," … "255," with their lengths, so bytes become text without formatting.
struct DecimalTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> length{};
    DecimalTable() {
        for (int i = 0; i < 256; ++i) {
            std::string s = std::to_string(i) + ",";
            std::memcpy(text[i].data(), s.data(), s.size());
            length[i] = static_cast<std::uint8_t>(s.size());
        }
    }
};

}  // namespace

void bytes_json_array(std::span<const std::uint8_t> bytes, std::string& out) {
    static const DecimalTable table;
    out.resize(bytes.size() * 4 + 2);
    char* p = out.data();
    *p++ = '[';
    for (std::uint8_t b : bytes) {
        std::memcpy(p, table.text[b].data(), 4);  // the spare bytes are overwritten next
        p += table.length[b];
    }
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    out.resize(static_cast<size_t>(p - out.data()));
}

void Shell::emit_bytes(std::string_view event, std::span<const std::uint8_t> bytes) {
    // One buffer per emitting thread, reused frame after frame.
    thread_local std::string payload;
    bytes_json_array(bytes, payload);
    emit_json(event, payload);
}

std::string_view to_string(WindowOp op) {
    switch (op) {
        case WindowOp::Show: return "show";
        case WindowOp::Hide: return "hide";
        case WindowOp::Focus: return "focus";
        case WindowOp::Fullscreen: return "fullscreen";
        case WindowOp::Close: return "close";
    }
    return "show";
}

}  // namespace mirabeam
