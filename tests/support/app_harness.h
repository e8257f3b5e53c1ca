// The records and seams of one application, with fakes: a private directory, a recording
// shell and the two records, joined in an application handle.
#pragma once

#include "core/app_context.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

struct AppHarness {
    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    InputState input;
    AppContext ctx{shell, state, input, paths};
};

}  // namespace mirabeam::testing
