// The console's entry: the application object, the one window, the message loop.
#include "app/form/unTest1.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/TRichEdit.h"
#include "app/widgets/TShape.h"

#include <QApplication>
#include <QSaveFile>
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

// For scripts that drive the real window: when KELDORA_STATE_FILE names a file, it is
// rewritten after each received block with the lamp's colour ("lamp #rrggbb") on the first
// line and the reply box's text below it.
void WriteStateFile(const QString& path, const TForm1& form) {
    const QString reply = form.edtresp->Text(); // a copy of the whole box: only when asked for
    // Replaced in one step, so a reader polling the file never sees half of it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(("lamp " + form.Shape1->BrushColor().name() + '\n' + reply).toUtf8()) < 0 ||
        !file.commit())
        qWarning("KELDORA_STATE_FILE: cannot write %s: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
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
    if (const QString path = qEnvironmentVariable("KELDORA_STATE_FILE"); !path.isEmpty())
        QObject::connect(form.get(), &TForm1::ReplyShown, form.get(),
                         [path, &form = *form] { WriteStateFile(path, form); });
    form->show();
    return application.exec();
}
