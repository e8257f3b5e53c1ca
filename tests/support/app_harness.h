// The records and seams of one application, with fakes: a private directory, a recording
// shell, a fixed clock, the record and the sessions, joined in an application handle.
#pragma once

#include "core/app/app_context.h"
#include "core/sessions/sessions.h"
#include "platform/fake/fake_clock.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

struct AppHarness {
    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    Sessions sessions;
    FakeClock clock{1'765'000'000.25};
    AppContext ctx{.shell = shell, .state = state, .paths = paths, .sessions = sessions, .clock = clock};
};

}  // namespace mirabeam::testing
