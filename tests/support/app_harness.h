// The records and seams of one application, with fakes: a private directory, a recording
// shell, a fixed clock, the record and the sessions, joined in an application handle with
// the network and steady clock it is given (the system's unless said otherwise).
#pragma once

#include "core/app/app_context.h"
#include "core/sessions/sessions.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_network.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

struct AppHarness {
    // On a host of a fake network, the sessions keep time by that network's clock.
    explicit AppHarness(platform::Network& network = platform::system_network())
        : AppHarness(network, steady_clock_of(network)) {}
    AppHarness(platform::Network& network, platform::SteadyClock& steady_clock)
        : ctx{.shell = shell,
              .state = state,
              .paths = paths,
              .sessions = sessions,
              .clock = clock,
              .steady_clock = steady_clock,
              .network = network} {}

    static platform::SteadyClock& steady_clock_of(platform::Network& network) {
        if (auto* host = dynamic_cast<FakeNetwork::Host*>(&network)) return host->clock();
        return platform::system_steady_clock();
    }

    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    Sessions sessions;
    FakeClock clock{1'765'000'000.25};
    AppContext ctx;
};

}  // namespace mirabeam::testing
