// The records and seams of one application, with fakes: a private directory, a recording
// shell, a fixed clock, the record and the sessions, joined in an application handle with
// the network it is given (the system's unless said otherwise).
#pragma once

#include "core/app/app_context.h"
#include "core/sessions/sessions.h"
#include "platform/fake/fake_clock.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

struct AppHarness {
    explicit AppHarness(platform::Network& network = platform::system_network())
        : ctx{.shell = shell,
              .state = state,
              .paths = paths,
              .sessions = sessions,
              .clock = clock,
              .network = network} {}

    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    Sessions sessions;
    FakeClock clock{1'765'000'000.25};
    AppContext ctx;
};

}  // namespace mirabeam::testing
