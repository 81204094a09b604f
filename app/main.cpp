// The console's entry: the application object, the one window, the message loop.
#include "app/form/unTest1.h"
#include "app/widgets/ErrorBox.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

const char* const USAGE = "Usage: keldora [--help | --version]\n"
                          "\n"
                          "KELDORA serial console: send hex commands to a serial port and read\n"
                          "the replies as hex text. It takes no other arguments; the port, the\n"
                          "command file and the options are chosen in the window.\n"
                          "\n"
                          "  -h, --help     print this help and exit\n"
                          "  -v, --version  print the version and exit\n";

// Answers --help and --version before Qt needs a display. Returns the exit status, or -1
// to start the window.
int HandleArguments(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-v") == 0) {
            std::puts("keldora " KELDORA_VERSION);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const int status = HandleArguments(argc, argv); status >= 0)
        return status;
    QApplication application(argc, argv);
    // Qt has taken its own options (-platform, -style, ...); anything left is a mistake.
    if (const QStringList rest = application.arguments().mid(1); !rest.isEmpty()) {
        std::fprintf(stderr, "keldora: unknown argument '%s'\nTry 'keldora --help'.\n",
                     qUtf8Printable(rest.first()));
        return 2;
    }
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception& error) {
        // Only a broken layout gets here; there is no window to go on with.
        ShowErrorBox(nullptr, ExceptionMessage(error));
        return 1;
    }
    form->show();
    return application.exec();
}
