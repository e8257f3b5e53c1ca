#include "core/desktop/links.h"

#include "platform/opener.h"

namespace mirabeam {

CommandResult open_url(AppContext&, std::string url) {
    if (Status opened = platform::open_with_default_handler(url); !opened) return fail(opened.error());
    return Json(nullptr);
}

void add_link_commands(CommandTable& table) { table.add<std::string>("open_url", {"url"}, open_url); }

}  // namespace mirabeam
