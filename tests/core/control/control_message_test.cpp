// Reading control messages: both JSON forms, every rejection rule.
#include <gtest/gtest.h>

#include "core/control/control_message.h"

namespace mirabeam {
namespace {

// The end of the error for an unknown tag. The rows compare the whole text, so the names, their
// order and the backquotes must match what the parser writes.
const std::string kVariantList =
    "expected one of `control_request`, `control_grant`, `control_deny`, `mouse_move`, `mouse_down`, `mouse_up`, "
    "`key_press`, `key_release`";

TEST(ControlMessageParsing, AcceptsBothFormsAndRejectsEveryBrokenRule) {
    struct Case {
        const char* json;
        // The held type picks the check: a ControlMessage must equal the parsed value, a string
        // must equal the error word for word.
        std::variant<ControlMessage, std::string> expected;  // the message, or the reason of the rejection
    };
    // In an object the order of fields is free and an extra one such as "from" is ignored. In an
    // array the values follow the tag in fixed order and an extra one is an error; the length it
    // reports leaves out the tag, so ["mouse_move",1,2,3] has length 3. Coordinates take whole
    // numbers too, but buttons and key codes refuse a fraction form even when the value is whole:
    // 1.0 and 1e0 are both reported as `1.0`. A whole number out of range, such as 256 for a
    // button, is an invalid value and not an invalid type.
    const Case cases[] = {
        // accepted, object form
        {R"({"type":"mouse_move","x":100,"y":50.5})", MouseMove{100.0, 50.5}},
        {R"({"y":2,"button":2,"x":1,"type":"mouse_down"})", MouseDown{1, 2, 2}},
        {R"({"type":"mouse_up","x":-5.25,"y":1e12,"button":255})", MouseUp{-5.25, 1e12, 255}},
        {R"({"type":"control_request","session_id":"a","from":"b"})", ControlRequest{"a"}},
        {R"({"type":"control_grant","session_id":""})", ControlGrant{""}},
        {R"({"session_id":"x","type":"control_deny"})", ControlDeny{"x"}},
        {R"({"type":"key_press","key_code":65535,"scan_code":0})", KeyPress{65535, 0}},
        {R"({"type":"key_release","key_code":38,"scan_code":57416})", KeyRelease{38, 0xE048}},
        // accepted, array form
        {R"(["mouse_down",10,20,0])", MouseDown{10, 20, 0}},
        {R"(["mouse_move",0.5,-3])", MouseMove{0.5, -3}},
        {R"(["control_request","s"])", ControlRequest{"s"}},
        {R"(["key_press",65,30])", KeyPress{65, 30}},
        // the tag
        {R"({"x":1,"y":2})", "missing field `type`"},
        {R"({"type":5,"x":1,"y":2})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"type":"MouseMove","x":1,"y":2})", "unknown variant `MouseMove`, " + kVariantList},
        {R"({"type":"mouse move","x":1,"y":2})", "unknown variant `mouse move`, " + kVariantList},
        {R"([])", "missing field `type`"},
        {R"([null,1,2])", "invalid type: null, expected variant identifier"},
        {R"("mouse_move")", "invalid type: string \"mouse_move\", expected internally tagged enum ControlMessage"},
        {R"(null)", "invalid type: null, expected internally tagged enum ControlMessage"},
        // missing fields
        {R"({"type":"mouse_down","x":1,"y":2})", "missing field `button`"},
        {R"({"type":"mouse_move","x":1})", "missing field `y`"},
        {R"({"type":"control_request"})", "missing field `session_id`"},
        {R"({"type":"key_press","key_code":1})", "missing field `scan_code`"},
        {R"(["mouse_down",10,20])", "missing field `button`"},
        {R"(["mouse_move",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        // field types and ranges
        {R"({"type":"control_request","session_id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"control_deny","session_id":null})", "invalid type: null, expected a string"},
        {R"({"type":"mouse_move","x":"1","y":2})", "invalid type: string \"1\", expected f64"},
        {R"({"type":"mouse_move","x":1,"y":true})", "invalid type: boolean `true`, expected f64"},
        {R"({"type":"mouse_down","x":1,"y":2,"button":256})", "invalid value: integer `256`, expected u8"},
        {R"({"type":"mouse_down","x":1,"y":2,"button":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"type":"mouse_up","x":1,"y":2,"button":1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"type":"mouse_up","x":1,"y":2,"button":1e0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"type":"mouse_up","x":1,"y":2,"button":"0"})", "invalid type: string \"0\", expected u8"},
        {R"({"type":"key_press","key_code":65536,"scan_code":1})", "invalid value: integer `65536`, expected u16"},
        {R"({"type":"key_release","key_code":1,"scan_code":-2})", "invalid value: integer `-2`, expected u16"},
        {R"({"type":"key_release","key_code":1,"scan_code":30.5})", "invalid type: floating point `30.5`, expected u16"},
        {R"(["key_press",65,1e2])", "invalid type: floating point `100.0`, expected u16"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_control_message(Json::parse(c.json));
        if (const auto* message = std::get_if<ControlMessage>(&c.expected)) {
            // ASSERT ends the whole test at this row, because value() below needs a parsed
            // message; the rows after it are then not run. A wrong value or error text is only an
            // EXPECT, and the loop goes on.
            ASSERT_TRUE(parsed) << c.json << ": " << parsed.error();
            EXPECT_TRUE(parsed.value() == *message) << c.json;
        } else {
            ASSERT_FALSE(parsed) << c.json;
            EXPECT_EQ(parsed.error(), std::get<std::string>(c.expected)) << c.json;
        }
    }
}

// A session id is echoed back in events and log lines; it is capped at 128 bytes in both forms.
TEST(ControlMessageParsing, SessionIdsAreCapped) {
    // One id exactly at the cap, one a single byte over it, and one far beyond. The letter takes
    // one byte, so the string's length is its size in bytes.
    const std::string at_cap(128, 's'), over_cap(129, 's'), huge(10'000'000, 's');
    // These are the three message types that carry a session id. Each is tried as an object and as
    // an array, which makes 6 accepted and 12 refused messages.
    for (const char* type : {"control_request", "control_grant", "control_deny"}) {
        EXPECT_TRUE(parse_control_message(Json{{"type", type}, {"session_id", at_cap}})) << type;
        EXPECT_TRUE(parse_control_message(Json::array({type, at_cap}))) << type;
        // The list holds pointers, so the ten-million-byte string is not copied just to loop over
        // it.
        for (const std::string* id : {&over_cap, &huge}) {
            for (const Json& message : {Json{{"type", type}, {"session_id", *id}}, Json::array({type, *id})}) {
                auto parsed = parse_control_message(message);
                ASSERT_FALSE(parsed) << type << " " << id->size();
                // The text names the field and the cap but not the id, so the error stays short
                // even for the huge one.
                EXPECT_EQ(parsed.error(), "`session_id` longer than 128 bytes");
            }
        }
    }
}

}  // namespace
}  // namespace mirabeam
