// The desktop application. It has no command-line options.

#include "app/main_window.h"
#include "shell/application.h"
#include "shell/startup.h"

#include <cstdio>
#include <exception>

int main(int, char** argv) {
    // preflight may hand back an exit code, ending the program before Qt starts.
    if (auto code = startup::preflight())
        return *code;
    if (!startup::redirect_console_to_log())
        std::fprintf(stderr, "Cannot open the log file; messages stay on the console.\n");

    // Qt sees only the program name, so no command-line argument ever reaches it.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    // An exception while building the application or window, or from the event loop, is printed
    // and ends with code 1.
    try {
        TlvApplication app(qt_argc, qt_argv);
        TlvMainWindow window;
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        return 1;
    }
}
