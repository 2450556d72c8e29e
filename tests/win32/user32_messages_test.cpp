// The message queue and the game's loop: posting, filtered retrieval, the pending quit,
// timers, key translation, dispatch, and the host event pump with real SDL events.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>

#include "tests/win32/window_procs.h"
#include "win32/user32.h"

namespace {

using namespace wintest;
using namespace w32;

constexpr uint32_t kPmRemove = 1;

uint64_t g_now = 1000;
uint64_t fake_ticks() { return g_now; }

struct MsgValue {
    uint32_t hwnd, message, wparam, lparam, time;
    int32_t x, y;
    bool operator==(const MsgValue&) const = default;
};
std::ostream& operator<<(std::ostream& os, const MsgValue& m) {
    return os << std::hex << "{" << m.hwnd << ", " << m.message << ", " << m.wparam << ", " << m.lparam << ", "
              << std::dec << m.time << ", " << m.x << ", " << m.y << "}";
}

class Messages : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
        tick_source = &fake_ticks;
        g_now = 1000;
        msg_ = rt::heap_alloc(28, true);
    }

    MsgValue msg() const {
        MsgValue m;
        std::memcpy(&m, M + msg_, sizeof m);
        return m;
    }
    uint32_t peek(uint32_t hwnd = 0, uint32_t min = 0, uint32_t max = 0, uint32_t flags = kPmRemove) {
        return call_shim("imp_USER32_PeekMessageA", {msg_, hwnd, min, max, flags});
    }
    uint32_t get(uint32_t hwnd = 0, uint32_t min = 0, uint32_t max = 0) {
        return call_shim("imp_USER32_GetMessageA", {msg_, hwnd, min, max});
    }
    static void post(uint32_t hwnd, uint32_t message, uint32_t wparam = 0, uint32_t lparam = 0) {
        ASSERT_EQ(call_shim("imp_USER32_PostMessageA", {hwnd, message, wparam, lparam}), 1u);
    }
    static uint32_t set_timer(uint32_t hwnd, uint32_t id, uint32_t elapse, uint32_t proc = 0) {
        return call_shim("imp_USER32_SetTimer", {hwnd, id, elapse, proc});
    }

    uint32_t msg_ = 0;
};

TEST_F(Messages, FilteredRetrievalTakesFromTheMiddleAndLeavesTheRest) {
    const uint32_t a = hidden_main(), b = create(0);
    cursor_x = 7;
    cursor_y = -2;
    post(a, 0x400, 1);
    post(b, 0x401, 2);
    g_now = 1005;
    post(a, 0x402, 3);
    EXPECT_EQ(get(b), 1u) << "a message for another window does not block";
    EXPECT_EQ(msg(), (MsgValue{b, 0x401, 2, 0, 1000, 7, -2}));
    EXPECT_EQ(call_shim("imp_USER32_GetMessageTime", {}), 1000u);
    EXPECT_EQ(call_shim("imp_USER32_GetMessagePos", {}), 0xFFFE0007u);
    EXPECT_EQ(peek(0, 0x402, 0x402), 1u);
    EXPECT_EQ(msg().message, 0x402u);
    EXPECT_EQ(peek(0, 0x500, 0x600), 0u);
    EXPECT_EQ(msg().message, 0x402u) << "nothing found leaves the MSG alone";
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().message, 0x400u);
    EXPECT_EQ(queue.front().time, 1000u);

    // Child windows of the filter window do not match.
    const uint32_t child = create(kWsChild, 0, 0, 1, 1, a, 1);
    post(child, 0x403);
    queue.pop_front();
    EXPECT_EQ(peek(a), 0u);
    EXPECT_EQ(peek(child), 1u);
}

TEST_F(Messages, TheQuitRequestComesAfterQueuedMessagesAndNotThroughARange) {
    const uint32_t a = hidden_main();
    post(a, 0x400);
    call_shim("imp_USER32_PostQuitMessage", {3});
    call_shim("imp_USER32_PostQuitMessage", {4});
    EXPECT_EQ(peek(0, 0x10, 0x20), 0u) << "a range holds WM_QUIT back";
    EXPECT_EQ(get(a), 1u);
    EXPECT_EQ(msg().message, 0x400u);
    EXPECT_EQ(peek(a, 0, 0, 0), 1u) << "an hwnd filter does not; peeking keeps it";
    EXPECT_EQ(msg(), (MsgValue{0, kWmQuit, 4, 0, 1000, 0, 0})) << "the second code";
    EXPECT_EQ(get(), 0u);
    EXPECT_EQ(msg().wparam, 4u);
    EXPECT_EQ(peek(), 0u) << "one WM_QUIT for the two requests";
}

TEST_F(Messages, PeekingWithoutRemoveHandsOutTheSameMessageAndTimerAgain) {
    const uint32_t a = hidden_main();
    post(a, 0x400, 9);
    EXPECT_EQ(peek(0, 0, 0, 0), 1u);
    EXPECT_EQ(peek(0, 0, 0, 2), 1u) << "only PM_REMOVE removes";
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(peek(), 1u);
    EXPECT_EQ(queue.size(), 0u);

    set_timer(a, 5, 10);
    g_now = 1010;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(peek(0, 0, 0, 0), 1u);
        EXPECT_EQ(msg(), (MsgValue{a, kWmTimer, 5, 0, 1010, 0, 0}));
    }
    EXPECT_EQ(peek(), 1u);
    EXPECT_EQ(peek(), 0u) << "removed: due one interval later";
}

TEST_F(Messages, TimersFireInCreationOrderWithoutCatchingUp) {
    const uint32_t a = hidden_main(), b = create(0);
    EXPECT_EQ(set_timer(a, 1, 10), 1u);
    EXPECT_EQ(set_timer(b, 2, 10, 0x1234), 2u);
    EXPECT_EQ(set_timer(a, 3, 100), 3u);
    EXPECT_EQ(peek(), 0u) << "nothing due yet";

    g_now = 1055;  // five periods of the first two missed
    EXPECT_EQ(peek(), 1u);
    EXPECT_EQ(msg(), (MsgValue{a, kWmTimer, 1, 0, 1055, 0, 0}));
    EXPECT_EQ(peek(), 1u);
    EXPECT_EQ(msg(), (MsgValue{b, kWmTimer, 2, 0x1234, 1055, 0, 0})) << "the procedure rides in lParam";
    EXPECT_EQ(peek(), 0u) << "each fired once";
    g_now = 1064;
    EXPECT_EQ(peek(), 0u);
    g_now = 1065;
    EXPECT_EQ(peek(0, 0x114, 0x2FF), 0u) << "a range without WM_TIMER";
    EXPECT_EQ(peek(b), 1u) << "the window filter";
    EXPECT_EQ(msg().hwnd, b);

    // Setting a timer again replaces it and moves it to the end.
    set_timer(a, 1, 1000);
    ASSERT_EQ(timers.size(), 3u);
    EXPECT_EQ(timers[2].id, 1u);
    EXPECT_EQ(timers[2].due, 2065u);
    testsupport::expect_shim_cases({
        {"imp_USER32_KillTimer", {a, 3}, 1},
        {"imp_USER32_KillTimer", {a, 3}, 0},
        {"imp_USER32_KillTimer", {b, 1}, 0},
    });
}

TEST_F(Messages, AnElapseOfZeroFiresAtOnceAndThenEveryMillisecond) {
    const uint32_t a = hidden_main();
    set_timer(a, 1, 0);
    EXPECT_EQ(peek(), 1u);
    EXPECT_EQ(peek(), 0u);
    g_now = 1001;
    EXPECT_EQ(peek(), 1u);
}

TEST_F(Messages, WindowlessTimerIdsSkipLiveOnes) {
    EXPECT_EQ(set_timer(0, 99, 10), 0x7F00u) << "the id argument is not read";
    EXPECT_EQ(set_timer(0, 0, 10), 0x7F01u);
    const uint32_t a = hidden_main();
    set_timer(a, 1, 10);
    EXPECT_EQ(set_timer(0, 0, 10), 0x7F03u) << "three timers exist";
    // Three timers again after a kill: the count names 0x7F03, which is live and would
    // be replaced.
    EXPECT_EQ(call_shim("imp_USER32_KillTimer", {0, 0x7F00}), 1u);
    EXPECT_EQ(set_timer(0, 0, 10), 0x7F04u);
    EXPECT_EQ(timers.size(), 4u) << "nothing was replaced";
}

TEST_F(Messages, DispatchCallsTheTimerProcedureOrTheWindowProcedure) {
    const uint32_t a = hidden_main();
    answers[kWindowProc] = [](const Call&) { return 0x55u; };
    answers[kTimerProc] = [](const Call&) { return 0x66u; };
    take_calls();
    set_timer(a, 4, 10, proc_va(kTimerProc));
    g_now = 1200;
    ASSERT_EQ(peek(), 1u);
    g_now = 1201;
    EXPECT_EQ(call_shim("imp_USER32_DispatchMessageA", {msg_}), 0x66u);
    post(a, 0x400, 1, 2);
    ASSERT_EQ(peek(), 1u);
    EXPECT_EQ(call_shim("imp_USER32_DispatchMessageA", {msg_}), 0x55u);
    post(0, 0x400, 1, 2);
    ASSERT_EQ(peek(), 1u);
    EXPECT_EQ(call_shim("imp_USER32_DispatchMessageA", {msg_}), 0u) << "hwnd 0 has no procedure";
    expect_calls(take_calls(), {{kTimerProc, a, kWmTimer, 4, 1201}, wnd(a, 0x400, 1, 2)});

    testsupport::expect_shim_cases({
        {"imp_USER32_PostMessageA", {0x4444, 0x400, 0, 0}, 0},
        {"imp_USER32_SendMessageA", {0x4444, 0x400, 0, 0}, 0},
        {"imp_USER32_SendMessageA", {a, 0x400, 0, 0}, 0x55},
        {"imp_USER32_CallWindowProcA", {proc_va(kTimerProc), 0x4444, 1, 2, 3}, 0x66},
        {"imp_USER32_IsDialogMessageA", {a, msg_}, 0},
        // A MSG in the null area reads as nothing.
        {"imp_USER32_TranslateMessage", {0}, 0},
        {"imp_USER32_DispatchMessageA", {0x20}, 0},
    });
    EXPECT_TRUE(queue.empty()) << "nothing was queued for a window without a record";
}

TEST_F(Messages, TranslateMessageWithoutModifiers) {
    const struct {
        uint32_t message, vk;
        uint32_t posted, ch;  // posted 0: nothing
    } cases[] = {
        {kWmKeyDown, 'A', kWmChar, 'a'},         {kWmKeyDown, 'Z', kWmChar, 'z'},
        {kWmSysKeyDown, 'Q', kWmSysChar, 'q'},   {kWmKeyDown, '7', kWmChar, '7'},
        {kWmKeyDown, 0x0D, kWmChar, 0x0D},       {kWmKeyDown, 0x1B, kWmChar, 0x1B},
        {kWmKeyDown, 0x20, kWmChar, ' '},        {kWmKeyDown, 0x08, kWmChar, 0x08},
        {kWmKeyDown, 0x65, kWmChar, '5'},        {kWmKeyDown, 0x6A, kWmChar, '*'},
        {kWmKeyDown, 0x6F, kWmChar, '/'},        {kWmKeyDown, 0xBA, kWmChar, ';'},
        {kWmKeyDown, 0xBF, kWmChar, '/'},        {kWmKeyDown, 0xC0, kWmChar, '`'},
        {kWmKeyDown, 0xDE, kWmChar, '\''},       {kWmKeyDown, 0x10, 0, 0},  // Shift itself
        {kWmKeyDown, 0x70, 0, 0},                {kWmKeyDown, 0x6C, 0, 0},  // F1, the separator key
        {0x101, 'A', 0, 0},                      // WM_KEYUP
    };
    const uint32_t a = hidden_main();
    post(a, 0x400);  // already queued: the character comes after it
    for (const auto& c : cases) {
        const MsgValue key = {a, c.message, c.vk, 0x001E0001, 0, 0, 0};
        std::memcpy(M + msg_, &key, sizeof key);
        EXPECT_EQ(call_shim("imp_USER32_TranslateMessage", {msg_}), c.posted ? 1u : 0u) << std::hex << c.vk;
        if (c.posted) {
            ASSERT_EQ(queue.size(), 2u);
            EXPECT_EQ(queue.back().message, c.posted);
            EXPECT_EQ(queue.back().wparam, c.ch) << std::hex << c.vk;
            EXPECT_EQ(queue.back().lparam, 0x001E0001u) << "the key's lParam unchanged";
            queue.pop_back();
        }
        EXPECT_EQ(queue.size(), 1u);
    }
}

void push_mouse(SDL_EventType type, float x, float y, uint8_t button = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_EVENT_MOUSE_MOTION) {
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.x = x;
        e.button.y = y;
        e.button.button = button;
        e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    }
    ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
}

std::vector<MsgValue> take_queue() {
    std::vector<MsgValue> taken;
    for (const Msg& m : queue) taken.push_back({m.hwnd, m.message, m.wparam, m.lparam, m.time, m.pt_x, m.pt_y});
    queue.clear();
    return taken;
}

TEST_F(Messages, MouseMessagesGoToTheMainWindowOrTheCaptureInClientCoordinates) {
    const uint32_t main = create(kWsCaption, 0, 0, 640, 480);  // client origin 3, 22
    const uint32_t panel = create(kWsChild, 100, 50, 200, 100, main, 1);
    call_shim("imp_USER32_PeekMessageA", {msg_, 0, 0, 0, 0});  // drains what SDL had queued
    queue.clear();

    push_mouse(SDL_EVENT_MOUSE_MOTION, 50.7f, 60.2f);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 50, 60, SDL_BUTTON_LEFT);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 51, 60, SDL_BUTTON_RIGHT);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 52, 61, SDL_BUTTON_MIDDLE);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, 53, 62, SDL_BUTTON_LEFT);
    peek(0, 0, 0, 0);
    EXPECT_EQ(take_queue(), (std::vector<MsgValue>{
                                {main, kWmMouseMove, 0, 38 << 16 | 47, 1000, 50, 60},
                                {main, kWmLButtonDown, 1, 38 << 16 | 47, 1000, 50, 60},
                                {main, kWmRButtonDown, 3, 38 << 16 | 48, 1000, 51, 60},
                                {main, kWmLButtonUp, 2, 40 << 16 | 50, 1000, 53, 62},
                            }));
    EXPECT_EQ(cursor_x, 53);

    // The middle button only moved the cursor; under a capture every message goes to the
    // capture window, relative to its client area (which may be negative).
    call_shim("imp_USER32_SetCapture", {panel});
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 10, 20, SDL_BUTTON_MIDDLE);
    peek(0, 0, 0, 0);
    EXPECT_TRUE(take_queue().empty());
    EXPECT_EQ(cursor_x, 10);
    EXPECT_EQ(cursor_y, 20);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, 10, 20, SDL_BUTTON_RIGHT);
    push_mouse(SDL_EVENT_MOUSE_MOTION, 200, 100);
    peek(0, 0, 0, 0);
    const uint32_t minus = static_cast<uint32_t>(-52) << 16 | (static_cast<uint32_t>(-93) & 0xFFFF);
    EXPECT_EQ(take_queue(), (std::vector<MsgValue>{
                                {panel, kWmRButtonUp, 0, minus, 1000, 10, 20},
                                {panel, kWmMouseMove, 0, 28 << 16 | 97, 1000, 200, 100},
                            }));
}

TEST_F(Messages, AHostQuitRequestBecomesWmCloseForTheMainWindow) {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&quit));
    EXPECT_EQ(peek(), 0u) << "no main window: nothing is posted";
    EXPECT_TRUE(queue.empty());

    const uint32_t main = hidden_main();
    ASSERT_TRUE(SDL_PushEvent(&quit));
    EXPECT_EQ(get(), 1u);
    EXPECT_EQ(msg(), (MsgValue{main, kWmClose, 0, 0, 1000, 0, 0}));
}

TEST_F(Messages, GetMessageWaitsForADueTimer) {
    tick_source = [] { return uint64_t{SDL_GetTicks()}; };
    const uint32_t a = hidden_main();
    set_timer(a, 1, 5);
    const uint64_t start = SDL_GetTicks();
    EXPECT_EQ(get(), 1u);
    EXPECT_EQ(msg().message, kWmTimer);
    EXPECT_GE(SDL_GetTicks() - start, 4u);
}

}  // namespace

namespace {

TEST_F(Messages, RegisteredNamesAndHookHandles) {
    const uint32_t name = text("SkarvelMessage"), same = text("SkarvelMessage"), other_case = text("skarvelmessage");
    testsupport::expect_shim_cases({
        {"imp_USER32_RegisterWindowMessageA", {name}, 0xC100},
        {"imp_USER32_RegisterWindowMessageA", {same}, 0xC100},
        {"imp_USER32_RegisterWindowMessageA", {other_case}, 0xC101},
        {"imp_USER32_RegisterWindowMessageA", {text("")}, 0xC102},  // an empty name is a name
        {"imp_USER32_SetWindowsHookExA", {kWhCbt, 0x401000, 0, 0}, 0x7700},
        {"imp_USER32_SetWindowsHookExA", {99, 0x402000, 0, 0}, 0x7701},
        {"imp_USER32_UnhookWindowsHookEx", {0x7700}, 1},
        {"imp_USER32_UnhookWindowsHookEx", {0x7700}, 1},
        {"imp_USER32_SetWindowsHookExA", {kWhCbt, 0x403000, 0, 0}, 0x7702},
        {"imp_USER32_CallNextHookEx", {0x7702, 0, 0, 0}, 0},
    });
    EXPECT_EQ(newest_cbt_hook(), 0x403000u);
    EXPECT_EQ(hooks.size(), 2u);
}

}  // namespace
