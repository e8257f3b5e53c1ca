/*
 * Stops cast, receiver and discovery in that order, ignoring each result.
 */
#include "core/sessions/sessions.h"

namespace mirabeam {

void stop_sessions(AppContext& ctx) {
    (void)ctx.sessions.cast.stop(ctx);
    (void)ctx.sessions.receiver.stop(ctx);
    (void)ctx.sessions.discovery.stop(ctx);
}

}  // namespace mirabeam
