// The entries a page reaches with requests of kind "service": the window that asked
// (window.show, hide, focus, fullscreen, close), the program (app.version,
// process.restart), links (opener.open) and updates (updater.check, updater.install).
#pragma once

#include "core/app/command_table.h"

namespace mirabeam::shell {

class DesktopShell;
class Updater;

// The table behind a page's requests: every command of the core, then the services. The
// updater may be null (the update services then fail with a text that says so).
CommandTable request_table(DesktopShell& shell, Updater* updater);

}  // namespace mirabeam::shell
