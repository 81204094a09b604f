// The console's entry: the application object, the one window, the message loop.
#include "app/ErrorBox.h"
#include "app/unTest1.h"

#include <QApplication>
#include <exception>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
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
