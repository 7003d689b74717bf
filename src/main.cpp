#include "window/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Form1 form;
    if (form.isEnding())
        return form.exitCode();
    form.show();
    return app.exec();
}
