/*
 * Converts control-channel messages between JSON text and typed values. Incoming text goes through
 * parse_channel_message, which handles request, grant, deny and ping itself and hands any other
 * tag to parse_remote_input for pointer and key actions. Outgoing messages go through to_text,
 * which uses to_json for those actions, so field names and tags must match in both directions.
 * Each parse step returns at its first error, so no partly read message gets out. Nothing here
 * keeps state between calls.
 */
#include "core/control/channel_messages.h"

#include <limits>
#include <type_traits>

#include "base/json_decode.h"
#include "core/control/channel_wire.h"

namespace mirabeam {
namespace {

// Takes JSON integers only, so 3.0 is refused; an integer outside the 32-bit range gets the same
// error as a wrong type.
Result<std::int32_t> read_int32(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return fail(missing_field(key));
    const Json& value = *found;
    if (value.is_number_integer()) {
        // A large unsigned value would turn negative in the cast: 18446744073709551615 would
        // become -1 and pass the range check. Capping it at 2^40 first keeps it positive and still
        // too large for 32 bits, so it is refused.
        std::int64_t number = value.is_number_unsigned()
                                  ? static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(),
                                                                                      std::uint64_t{1} << 40))
                                  : value.get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(number);
    }
    return fail(invalid_type(value, "i32"));
}

// Both dimensions must be present and at least 1. Width is read first, so a message without either
// reports the width.
Result<FrameSize> read_frame_size(const Json& object) {
    FrameSize size;
    for (auto [key, field] : {std::pair{"frame_width", &size.width}, std::pair{"frame_height", &size.height}}) {
        auto found = object.find(key);
        if (found == object.end()) return fail(missing_field(key));
        auto value = decode_json<std::uint32_t>(*found);
        if (!value) return fail(value.error());
        if (value.value() == 0) return fail(std::string("`") + key + "` must not be 0");
        *field = value.value();
    }
    return size;
}

Result<std::string> read_text(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return fail(missing_field(key));
    return decode_json<std::string>(*found);
}

// Caps on text a peer sends; longer values refuse the message.
constexpr std::size_t kMaxDeviceNameBytes = 64;

// The limit counts bytes, not characters, and a text of exactly that length passes. With the
// 64-byte cap, 21 three-byte Chinese characters (63) fit and 22 (66) do not.
Result<std::string> read_text(const Json& object, std::string_view key, std::size_t max_bytes) {
    auto text = read_text(object, key);
    if (text && text->size() > max_bytes)
        return fail("`" + std::string(key) + "` longer than " + std::to_string(max_bytes) + " bytes");
    return text;
}

// Checks the position, then the deltas, then the frame size; the first problem found is the one
// reported. The position may have a fraction, the deltas may not.
Result<RemoteInput> read_wheel(const Json& value) {
    MouseWheel wheel;
    for (auto [key, field] : {std::pair{"x", &wheel.x}, std::pair{"y", &wheel.y}}) {
        auto found = value.find(key);
        if (found == value.end()) return fail(missing_field(key));
        auto number = decode_json<double>(*found);
        if (!number) return fail(number.error());
        *field = number.value();
    }
    auto dx = read_int32(value, "delta_x");
    if (!dx) return fail(dx.error());
    auto dy = read_int32(value, "delta_y");
    if (!dy) return fail(dy.error());
    wheel.delta_x = dx.value();
    wheel.delta_y = dy.value();
    auto frame = read_frame_size(value);
    if (!frame) return fail(frame.error());
    return RemoteInput{wheel, frame.value()};
}

// The last branch has no test of its own, so a new action type would go out as "key_release" until
// it gets a branch here.
const char* tag_of(const RemoteAction& action) {
    return std::visit(
        [](const auto& a) -> const char* {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, MouseMove>) return "mouse_move";
            else if constexpr (std::is_same_v<T, MouseDown>) return "mouse_down";
            else if constexpr (std::is_same_v<T, MouseUp>) return "mouse_up";
            else if constexpr (std::is_same_v<T, MouseWheel>) return "mouse_wheel";
            else if constexpr (std::is_same_v<T, KeyPress>) return "key_press";
            else return "key_release";
        },
        action);
}

}  // namespace

// Wheel actions are read here and the rest by parse_control_message, whose result is narrowed to
// pointer and key actions. A missing or non-string type is left to that parser as well.
Result<RemoteInput> parse_remote_input(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a control action object"));
    auto type = value.find("type");
    if (type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "mouse_wheel")
        return read_wheel(value);

    auto message = parse_control_message(value);
    if (!message) return fail(message.error());
    return std::visit(
        [&](auto&& parsed) -> Result<RemoteInput> {
            using T = std::decay_t<decltype(parsed)>;
            if constexpr (std::is_same_v<T, KeyPress> || std::is_same_v<T, KeyRelease>) {
                // A key has no position, so the frame size keeps its default and any frame fields
                // in the JSON are not looked at.
                return RemoteInput{parsed, {}};
            } else if constexpr (std::is_same_v<T, MouseMove> || std::is_same_v<T, MouseDown> ||
                                 std::is_same_v<T, MouseUp>) {
                auto frame = read_frame_size(value);
                if (!frame) return fail(frame.error());
                return RemoteInput{parsed, frame.value()};
            } else {
                // Messages that parse_control_message accepts but that are no input end here as an
                // error.
                return fail("not a pointer or key action");
            }
        },
        std::move(message.value()));
}

// Writes the form parse_remote_input reads. Every action but the key ones has a position and
// carries the frame size.
Json to_json(const RemoteInput& input) {
    Json out = Json::object();
    out["type"] = tag_of(input.action);
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, KeyPress> || std::is_same_v<T, KeyRelease>) {
                out["key_code"] = a.key_code;
                out["scan_code"] = a.scan_code;
            } else {
                out["x"] = a.x;
                out["y"] = a.y;
                if constexpr (std::is_same_v<T, MouseDown> || std::is_same_v<T, MouseUp>) out["button"] = a.button;
                if constexpr (std::is_same_v<T, MouseWheel>) {
                    out["delta_x"] = a.delta_x;
                    out["delta_y"] = a.delta_y;
                }
                out["frame_width"] = input.frame.width;
                out["frame_height"] = input.frame.height;
            }
        },
        input.action);
    return out;
}

Result<ChannelMessage> parse_channel_message(std::string_view text) {
    auto parsed = parse_json_strict(text, kMaxFrameBody);
    if (!parsed) return fail(parsed.error());
    const Json& value = parsed.value();
    if (!value.is_object()) return fail(invalid_type(value, "a control channel message"));
    auto type = value.find("type");
    if (type == value.end()) return fail(missing_field("type"));
    if (!type->is_string()) return fail(invalid_type(*type, "variant identifier"));
    // Refers into the parsed document instead of copying, so it is valid only while that is alive
    // and unchanged.
    const std::string& tag = type->get_ref<const std::string&>();

    if (tag == "control_request") {
        auto id = read_text(value, "session_id", kMaxSessionIdBytes);
        if (!id) return fail(id.error());
        auto name = read_text(value, "name", kMaxDeviceNameBytes);
        if (!name) return fail(name.error());
        return ChannelMessage{ChannelRequest{std::move(id.value()), std::move(name.value())}};
    }
    if (tag == "ping") return ChannelMessage{ChannelPing{}};
    if (tag == "control_grant") {
        auto id = read_text(value, "session_id", kMaxSessionIdBytes);
        if (!id) return fail(id.error());
        return ChannelMessage{ChannelGrant{std::move(id.value())}};
    }
    if (tag == "control_deny") {
        auto id = read_text(value, "session_id", kMaxSessionIdBytes);
        if (!id) return fail(id.error());
        auto reason = read_text(value, "reason");
        if (!reason) return fail(reason.error());
        return ChannelMessage{ChannelDeny{std::move(id.value()), std::move(reason.value())}};
    }
    // Any tag not matched above is tried as an input action; one that is no such action fails
    // there.
    auto input = parse_remote_input(value);
    if (!input) return fail(input.error());
    return ChannelMessage{std::move(input.value())};
}

std::string to_text(const ChannelMessage& message) {
    Json out = Json::object();
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ChannelRequest>) {
                out["type"] = "control_request";
                out["session_id"] = m.session_id;
                out["name"] = m.name;
            } else if constexpr (std::is_same_v<T, ChannelGrant>) {
                out["type"] = "control_grant";
                out["session_id"] = m.session_id;
            } else if constexpr (std::is_same_v<T, ChannelDeny>) {
                out["type"] = "control_deny";
                out["session_id"] = m.session_id;
                out["reason"] = m.reason;
            } else if constexpr (std::is_same_v<T, ChannelPing>) {
                out["type"] = "ping";
            } else {
                // Replaces the whole object; to_json has already put in its own type tag.
                out = to_json(m);
            }
        },
        message);
    return to_compact(out);
}

}  // namespace mirabeam
