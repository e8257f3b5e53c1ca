// The records and seams of one application, with fakes: a private directory, a recording
// shell, the two records and the sessions, joined in an application handle.
#pragma once

#include "core/app/app_context.h"
#include "core/sessions/sessions.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

struct AppHarness {
    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    InputState input;
    Sessions sessions;
    AppContext ctx{shell, state, input, paths, sessions};
};

}  // namespace mirabeam::testing
