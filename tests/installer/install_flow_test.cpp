// The install branch when its worker thread cannot start: the error screen says why, and
// leaving it ends the run with exit code 1.
#include "installer/install_flow.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <system_error>

#include "tests/support/test_support.h"

namespace {

TEST(InstallFlowDeathTest, AWorkerThatCannotStartEndsOnTheErrorScreen) {
    testsupport::quiet_message_boxes();
    testsupport::set_env("SKARVEL_SNAPSHOT_DIR", "");
    installer::Decision decision;
    decision.kind = installer::Decision::Kind::Install;
    decision.title = "SKARVEL - UPDATING";
    decision.step_count = 2;
    decision.job.build = true;
    EXPECT_EXIT(
        {
            SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            SDL_Event escape{};
            escape.type = SDL_EVENT_KEY_DOWN;
            escape.key.key = SDLK_ESCAPE;
            escape.key.down = true;
            SDL_PushEvent(&escape);
            installer::install(decision, [](installer::Job, installer::Status*) -> std::thread {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            });
        },
        testing::ExitedWithCode(1), "installer: Could not start the install worker: .+");
}

}  // namespace
