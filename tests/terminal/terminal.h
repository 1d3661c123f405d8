// A real terminal for a test: a tmux server on a socket of its own, started
// detached (no terminal of the test's own is needed, so it runs with no
// standard input), with one window that runs a command. Keys go in as a
// user types them; the screen is read back as text. The server, and with it
// everything the command started, ends with the object.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace terminal_test {

class terminal {
public:
    // Starts `command` (run by tmux through the shell) in a window of
    // `columns` x `rows`. Once the command has ended, the shell shows its
    // exit status in a last line, and the window stays on screen.
    terminal(const std::string& command, int columns, int rows);
    ~terminal();
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    // Whether the server and its window came up.
    bool started() const { return started_; }

    // Types `text` literally, as keys.
    void type(const std::string& text);
    // Presses keys by tmux's names: "Enter", "C-d", "C-@".
    void press(const std::vector<std::string>& keys);

    // Everything the window has shown, scrolled-off lines included, one
    // line of text per screen line (trailing blanks dropped).
    std::string screen() const;

    // Polls the screen until `ready` holds for it, for at most `limit`.
    // Returns whether it came to hold; `last` gets the last screen seen.
    bool wait_for(const std::function<bool(const std::string&)>& ready, std::string& last,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;

    // Polls until the command has ended, for at most `limit`, and returns
    // its exit status; nothing if it has not ended by then.
    std::optional<int> wait_for_end(std::chrono::seconds limit = std::chrono::seconds(60)) const;

private:
    // Runs tmux on this server's socket; false if it failed. `out` gets
    // what it printed.
    bool tmux(const std::vector<std::string>& args, std::string* out = nullptr) const;

    std::string dir_;  // holds the server's socket
    bool started_ = false;
};

// Lines of `screen` that are exactly `line`.
int count_lines(const std::string& screen, const std::string& line);

// Whether `screen` has a line that contains `text`.
bool shows(const std::string& screen, const std::string& text);

}  // namespace terminal_test
