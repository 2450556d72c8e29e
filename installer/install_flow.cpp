// The install branch, in the order the player sees it.
#include "installer/install_flow.h"

#include <system_error>

#include "installer/chooser.h"
#include "installer/error_screen.h"
#include "installer/progress_screen.h"
#include "installer/screen.h"
#include "installer/worker.h"
#include "runtime/environment.h"
#include "runtime/game_module.h"

namespace installer {

namespace {

constexpr const char* kFirstStartTitle = "SKARVEL - FIRST START";

}  // namespace

// The thread owns its Job but only points at the Status, which must outlive it; install() sees to
// that with join().
std::thread start_worker(Job job, Status* status) { return std::thread(work, std::move(job), status); }

std::string install(const Decision& decision, const StartWorker& start) {
    Screen screen = open_screen(decision.title);
    Job job = decision.job;
    if (job.unpack) {
        const std::optional<std::string> setup = rt::env_var("SKARVEL_SETUP");
        // A set SKARVEL_SETUP replaces the chooser, and its value does not go through
        // is_exe_name().
        job.installer_path = setup ? *setup : choose_setup(screen);
    }
    Status status;
    status.step_count = decision.step_count;
    std::thread worker;
    try {
        worker = start(std::move(job), &status);
    } catch (const std::system_error& e) {
        // error_screen() does not return, so the progress screen is reached only when start() has
        // succeeded.
        error_screen(screen, std::string("Could not start the install worker: ") + e.what());
    }
    run_progress(screen, status);
    // Joined before error_text is read without the lock: once the thread has ended, its writes are
    // visible here.
    worker.join();
    if (!status.error_text.empty()) error_screen(screen, status.error_text);
    screen.close();
    // Reached only without an error text, so a failed install registers no module.
    rt::set_game_module(decision.module_path);
    return decision.game_folder;
}

void show_decision_error(const Decision& decision) {
    Screen screen = open_screen(kFirstStartTitle);
    error_screen(screen, decision.error);
}

}  // namespace installer
