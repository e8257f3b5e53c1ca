#include "core/control/control_message.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace mirabeam {
namespace {

// The fields of a message, looked up by name in the object form and by position in the
// array form (position 0 being the tag).
class Fields {
public:
    explicit Fields(const Json& message) : message_(message) {}

    // The value of the field, or the "missing field" failure.
    Result<const Json*> get(std::string_view name, std::size_t position) const {
        if (message_.is_array()) {
            if (position + 1 < message_.size()) return &message_[position + 1];
        } else if (auto found = message_.find(name); found != message_.end()) {
            return &*found;
        }
        return fail("missing field `" + std::string(name) + "`");
    }

    // The array form lists exactly the variant's fields after the tag.
    Status check_length(std::size_t field_count) const {
        if (message_.is_array() && message_.size() - 1 != field_count)
            return fail("invalid length " + std::to_string(message_.size() - 1) + ", expected " +
                        std::to_string(field_count) + " elements in sequence");
        return {};
    }

private:
    const Json& message_;
};

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return fail("invalid type: " + describe_json_type(value) + ", expected a string");
    return value.get<std::string>();
}

Result<double> read_number(const Json& value) {
    if (!value.is_number()) return fail("invalid type: " + describe_json_type(value) + ", expected f64");
    return value.get<double>();
}

template <typename T>
Result<T> read_integer(const Json& value, std::string_view type_name) {
    auto number = read_unsigned(value, std::numeric_limits<T>::max(), type_name);
    if (!number) return fail(number.error());
    return static_cast<T>(number.value());
}

// Reads the fields in declaration order; the first failure rejects the message.
template <typename Session>
Result<ControlMessage> read_session(const Fields& fields) {
    auto value = fields.get("session_id", 0);
    if (!value) return fail(value.error());
    auto id = read_text(*value.value());
    if (!id) return fail(id.error());
    if (Status length = fields.check_length(1); !length) return fail(length.error());
    return ControlMessage{Session{std::move(id.value())}};
}

template <typename Pointer>
Result<ControlMessage> read_pointer(const Fields& fields) {
    constexpr bool with_button = !std::is_same_v<Pointer, MouseMove>;
    double coordinates[2] = {};
    const char* names[2] = {"x", "y"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto value = fields.get(names[i], i);
        if (!value) return fail(value.error());
        auto number = read_number(*value.value());
        if (!number) return fail(number.error());
        coordinates[i] = number.value();
    }
    Pointer pointer{};
    pointer.x = coordinates[0];
    pointer.y = coordinates[1];
    if constexpr (with_button) {
        auto value = fields.get("button", 2);
        if (!value) return fail(value.error());
        auto button = read_integer<std::uint8_t>(*value.value(), "u8");
        if (!button) return fail(button.error());
        pointer.button = button.value();
    }
    if (Status length = fields.check_length(with_button ? 3 : 2); !length) return fail(length.error());
    return ControlMessage{pointer};
}

template <typename Key>
Result<ControlMessage> read_key(const Fields& fields) {
    std::uint16_t codes[2] = {};
    const char* names[2] = {"key_code", "scan_code"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto value = fields.get(names[i], i);
        if (!value) return fail(value.error());
        auto code = read_integer<std::uint16_t>(*value.value(), "u16");
        if (!code) return fail(code.error());
        codes[i] = code.value();
    }
    if (Status length = fields.check_length(2); !length) return fail(length.error());
    return ControlMessage{Key{codes[0], codes[1]}};
}

struct Variant {
    std::string_view tag;
    Result<ControlMessage> (*read)(const Fields&);
};

constexpr std::array<Variant, 8> kVariants{{
    {"control_request", read_session<ControlRequest>},
    {"control_grant", read_session<ControlGrant>},
    {"control_deny", read_session<ControlDeny>},
    {"mouse_move", read_pointer<MouseMove>},
    {"mouse_down", read_pointer<MouseDown>},
    {"mouse_up", read_pointer<MouseUp>},
    {"key_press", read_key<KeyPress>},
    {"key_release", read_key<KeyRelease>},
}};

std::string unknown_variant(std::string_view tag) {
    std::string text = "unknown variant `";
    text.append(tag).append("`, expected one of ");
    for (std::size_t i = 0; i < kVariants.size(); ++i) {
        if (i > 0) text.append(", ");
        text.append("`").append(kVariants[i].tag).append("`");
    }
    return text;
}

}  // namespace

Result<ControlMessage> parse_control_message(const Json& value) {
    const Json* tag = nullptr;
    if (value.is_object()) {
        if (auto found = value.find("type"); found != value.end()) tag = &*found;
    } else if (value.is_array()) {
        if (!value.empty()) tag = &value.front();
    } else {
        return fail("invalid type: " + describe_json_type(value) + ", expected internally tagged enum ControlMessage");
    }
    if (!tag) return fail("missing field `type`");
    if (!tag->is_string()) return fail("invalid type: " + describe_json_type(*tag) + ", expected variant identifier");

    const auto& name = tag->get_ref<const std::string&>();
    for (const Variant& variant : kVariants) {
        if (variant.tag == name) return variant.read(Fields(value));
    }
    return fail(unknown_variant(name));
}

}  // namespace mirabeam
