// On a real X server (Xvfb, when it is installed): the program's two windows
// carry the Motif hints that ask for their frames, and once the server is
// gone the same display name gets the program's own message.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

#include "display/startup/x11_session.h"

namespace tarvo {
namespace {

#ifdef TARVO_PROGRAM
// Runs the program against a private Xvfb server and reads its windows' titles and Motif hints
// over a separate xcb connection, to compare them with what motifHintsFor gives. The order
// matters: the server must report its display before the program and the test connect to it, and
// must be gone before the program is run again to check its message. This part is compiled only
// with TARVO_PROGRAM defined and skipped when the shell finds no Xvfb. The last test needs neither
// and checks the hint numbers directly.
bool onPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Starts Xvfb on a display it picks itself; returns its pid and display name.
pid_t startXvfb(std::string& display) {
    // Carries the display number back: Xvfb writes it, with a newline, to the descriptor given by
    // -displayfd. The write end survives exec because pipe() does not set close-on-exec.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit keeps the forked copy from running the test process's
        // exit handlers.
        _exit(127);
    }
    // Without this close the parent would itself hold a write end, and the read loop would never
    // see end of file if Xvfb died.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    display = ":" + number;
    // No digits means the server did not start; -1 then fails the caller's ASSERT_GT.
    return number.empty() ? -1 : pid;
}

pid_t startProgram(const std::string& display) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Changed in the child only, so the test process keeps its own environment. The two
        // variables removed next could steer Qt to another platform than this X server.
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        execl(TARVO_PROGRAM, TARVO_PROGRAM, "--in-process", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    // kill() with 0 or -1 would signal a whole group of processes, so a failed start must not get
    // that far.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waiting reaps the child and guarantees it has ended on return, which the stale display check
    // relies on.
    waitpid(pid, nullptr, 0);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) {
    // The length 64 counts 32-bit units, so at most 256 bytes are fetched. An absent property
    // gives an empty string.
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::string value;
    if (reply) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return value;
}

// The hints of each top-level window by its title, once both are there.
std::map<std::string, std::array<uint32_t, 5>> hintsByTitle(xcb_connection_t* c) {
    std::map<std::string, std::array<uint32_t, 5>> found;
    const xcb_atom_t hints = atom(c, "_MOTIF_WM_HINTS");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    // Only direct children of the root are looked at. That is enough here because no window
    // manager runs on this server to put the windows inside frames of its own.
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const std::string title = property(c, children[i], XCB_ATOM_WM_NAME);
        const std::string value = property(c, children[i], hints);
        // Five 32-bit fields make 20 bytes, which also keeps the memcpy in bounds. A window whose
        // title or hints are not set yet is left out and found by a later poll.
        if ((title == "I Tarvolia" || title == "I TARVO") && value.size() == 20) {
            std::array<uint32_t, 5> h;
            std::memcpy(h.data(), value.data(), 20);
            found[title] = h;
        }
    }
    std::free(tree);
    return found;
}

std::array<uint32_t, 5> expected(WindowFrame frame) {
    const MotifHints h = motifHintsFor(frame);
    return {static_cast<uint32_t>(h.flags), static_cast<uint32_t>(h.functions),
            static_cast<uint32_t>(h.decorations), static_cast<uint32_t>(h.inputMode),
            static_cast<uint32_t>(h.status)};
}

TEST(X11Frames, BothWindowsAskForTheirFramesAndAGoneServerIsReportedPlainly) {
    if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
    std::string display;
    const pid_t server = startXvfb(display);
    ASSERT_GT(server, 0);
    const pid_t program = startProgram(display);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    std::map<std::string, std::array<uint32_t, 5>> found;
    // Polls for at most about 200 x 50 ms = 10 s and ends as soon as both titles are found.
    for (int i = 0; i < 200 && found.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = hintsByTitle(c);
    }
    xcb_disconnect(c);
    stop(program);
    stop(server);
    // Has to be fatal and come first: operator[] below would insert zeros for a missing title.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found["I Tarvolia"], expected(WindowFrame::FixedWithButtons));
    EXPECT_EQ(found["I TARVO"], expected(WindowFrame::DialogWithoutButtons));

    // The display is stale now.
    const std::string command = "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=" + display +
                                " '" TARVO_PROGRAM "' --in-process 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    // pclose returns a wait status, not an exit code, so death by a signal is told apart from exit
    // status 1.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_EQ(out.rfind("tarvo: cannot open display " + display + ";", 0), 0u) << out;
}
#endif

TEST(X11Frames, TheHintsAskForWhatEachFrameIs) {
    const MotifHints main = motifHintsFor(WindowFrame::FixedWithButtons);
    const MotifHints panel = motifHintsFor(WindowFrame::DialogWithoutButtons);
    EXPECT_EQ(main.flags, 3u);           // functions and decorations given
    // 0x7A = 0x02 + 0x08 + 0x10 + 0x20 + 0x40; the resize bit 0x04 is left out, and so is 0x01,
    // which would mean all decorations.
    EXPECT_EQ(main.decorations, 0x7Au);  // border, title, menu, minimise, maximise; no resize handles
    EXPECT_EQ(panel.functions, 0x4u);    // move only: no close, minimise, maximise or resize
    EXPECT_EQ(panel.decorations, 0xAu);  // border and title only
}

}  // namespace
}  // namespace tarvo
