#pragma once

#include <functional>

namespace kestu {
class MyApp;
namespace ui {
class MainWindow;

// The whole program: start-up, the event loop, the orderly end (quit signals
// included), and the process exit with its status; it never returns. The
// hook, when given, runs once start-up is complete, before the event loop;
// test drivers use it to put the program into a state worth checking.
[[noreturn]] void run_program(int argc, char** argv,
                              const std::function<void(MyApp&, MainWindow&)>& after_startup = {});

} // namespace ui
} // namespace kestu
