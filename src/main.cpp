#include "app/controller.h"
#include "window/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    substituteLayoutFont();
    Controller controller;
    if (controller.isEnding())
        return controller.exitCode();
    controller.window().show();
    return app.exec();
}
