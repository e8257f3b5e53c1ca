/*
 * Turns a parsed JSON value into one typed message, or into the reason it was refused.
 * parse_control_message finds the tag, looks it up in a table and calls the reader stored beside
 * it. The readers are templates shared by messages with the same fields, and they pull their
 * values through a Fields view of that same JSON. The first failure travels straight back to the
 * caller, and nothing is kept between calls.
 */
#include "core/control/control_message.h"

#include <array>
#include <string_view>
#include <type_traits>

#include "base/json_decode.h"

namespace mirabeam {
namespace {

// The fields of a message, looked up by name in the object form and by position in the
// array form (position 0 being the tag).
class Fields {
public:
    // Keeps a reference, not a copy, so the JSON value must outlive this object.
    explicit Fields(const Json& message) : message_(message) {}

    // The field read as a T, or the "missing field" or the value's failure.
    template <JsonDecodable T>
    Result<T> read(std::string_view name, std::size_t position) const {
        const Json* value = nullptr;
        if (message_.is_array()) {
            // Element 0 is the tag, so in ["mouse_down", 10, 20, 0] position 1 reads element 2,
            // the 20. An array that is too short leaves the pointer null.
            if (position + 1 < message_.size()) value = &message_[position + 1];
        } else if (auto found = message_.find(name); found != message_.end()) {
            value = &*found;
        }
        // A field that is present but null is not missing: it goes on to decode_json.
        if (!value) return fail(missing_field(name));
        return decode_json<T>(*value);
    }

    // The array form lists exactly the variant's fields after the tag.
    Status check_length(std::size_t field_count) const {
        // The subtraction cannot wrap, since an empty array has no tag and never gets this far.
        // ["mouse_move", 1, 2, 3] has 3 elements after the tag against 2 fields and is refused.
        if (message_.is_array() && message_.size() - 1 != field_count)
            return fail("invalid length " + std::to_string(message_.size() - 1) + ", expected " +
                        std::to_string(field_count) + " elements in sequence");
        return {};
    }

private:
    const Json& message_;
};

// Reads the fields in declaration order; the first failure rejects the message.
template <typename Session>
Result<ControlMessage> read_session(const Fields& fields) {
    auto id = fields.read<std::string>("session_id", 0);
    if (!id) return fail(id.error());
    // Counts bytes, not characters: 128 pass and 129 are refused.
    if (id->size() > kMaxSessionIdBytes)
        return fail("`session_id` longer than " + std::to_string(kMaxSessionIdBytes) + " bytes");
    // Checked after the fields are read, so a short array is reported by the name of its missing
    // field and only surplus elements fail here.
    if (Status length = fields.check_length(1); !length) return fail(length.error());
    return ControlMessage{Session{std::move(id.value())}};
}

template <typename Pointer>
Result<ControlMessage> read_pointer(const Fields& fields) {
    // MouseMove has no button member, so the code that sets one must be compiled out for it.
    constexpr bool with_button = !std::is_same_v<Pointer, MouseMove>;
    Pointer pointer{};
    auto x = fields.read<double>("x", 0);
    if (!x) return fail(x.error());
    pointer.x = x.value();
    auto y = fields.read<double>("y", 1);
    if (!y) return fail(y.error());
    pointer.y = y.value();
    if constexpr (with_button) {
        auto button = fields.read<std::uint8_t>("button", 2);
        if (!button) return fail(button.error());
        pointer.button = button.value();
    }
    if (Status length = fields.check_length(with_button ? 3 : 2); !length) return fail(length.error());
    return ControlMessage{pointer};
}

template <typename Key>
Result<ControlMessage> read_key(const Fields& fields) {
    auto key_code = fields.read<std::uint16_t>("key_code", 0);
    if (!key_code) return fail(key_code.error());
    auto scan_code = fields.read<std::uint16_t>("scan_code", 1);
    if (!scan_code) return fail(scan_code.error());
    if (Status length = fields.check_length(2); !length) return fail(length.error());
    // Both values have the same type, so swapping them would still compile; the order must follow
    // the members of the struct.
    return ControlMessage{Key{key_code.value(), scan_code.value()}};
}

struct Variant {
    std::string_view tag;
    Result<ControlMessage> (*read)(const Fields&);
};

// The declared size must equal the number of rows: a spare entry would have an empty tag and a
// null reader, and an empty "type" would then call it.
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
        return fail(invalid_type(value, "internally tagged enum ControlMessage"));
    }
    // Reached by an object without "type" and by an empty array alike.
    if (!tag) return fail("missing field `type`");
    if (!tag->is_string()) return fail(invalid_type(*tag, "variant identifier"));

    // get_ref throws when the value is not a string, so the check above has to come first.
    const auto& name = tag->get_ref<const std::string&>();
    for (const Variant& variant : kVariants) {
        if (variant.tag == name) return variant.read(Fields(value));
    }
    return fail(unknown_variant(name));
}

}  // namespace mirabeam
