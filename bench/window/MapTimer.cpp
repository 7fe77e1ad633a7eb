// Starts a program on the X display and prints the milliseconds from the fork to the map of
// its first top-level window, as the X server reports it, and the processor time the
// program's threads had used by then (which a busy machine inflates far less); then ends
// the program.
// Usage: map_timer PROGRAM [ARGUMENT...]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

struct TConnectionClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Nanoseconds on a processor, summed over the process's threads.
double ProcessorMilliseconds(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds)
            total += nanoseconds / 1e6;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_timer PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, TConnectionClose> connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) {
        std::fprintf(stderr, "map_timer: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int skip = 0; skip < screenNumber; ++skip)
        xcb_screen_next(&screens);
    // The map of a new top-level window is a change in the root window's structure.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), screens.data->root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));

    const Clock::time_point forked = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (child < 0)
        return 1;

    double mappedMs = -1;
    double processorMs = 0;
    const Clock::time_point deadline = forked + std::chrono::seconds(20);
    pollfd descriptor{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
    while (mappedMs < 0 && Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && mappedMs < 0) {
                mappedMs = std::chrono::duration<double, std::milli>(Clock::now() - forked).count();
                processorMs = ProcessorMilliseconds(child);
            }
            free(event);
        }
        if (mappedMs < 0)
            poll(&descriptor, 1, 100);
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    if (mappedMs < 0) {
        std::fprintf(stderr, "map_timer: no window was mapped\n");
        return 1;
    }
    std::printf("fork_to_map_ms %.2f cpu_to_map_ms %.2f\n", mappedMs, processorMs);
    return 0;
}
