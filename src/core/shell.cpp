/*
 * Gives each window operation its lower-case name; a value outside the listed ones falls through
 * to "show".
 */
#include "core/shell.h"

namespace mirabeam {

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
