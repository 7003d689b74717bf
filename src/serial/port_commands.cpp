#include "serial/port_commands.h"

#include "window/form1.h"
#include "window/lamp.h"

namespace {

const QString lineSettings = QStringLiteral("300,N,8,1");

void configurePort(Form1 &form, int commPort)
{
    form.MSComm1->setInputLen(0);
    form.MSComm1->setCommPort(commPort);
    form.MSComm1->setSettings(lineSettings);
}

} // namespace

void showPortLamp(Form1 &form, bool open)
{
    form.Shape1->setFillSolid(open);
}

void loadForm(Form1 &form)
{
    configurePort(form, 1);
    showPortLamp(form, false);
    if (form.MSComm1->portOpen())
        form.MSComm1->setPortOpen(false);
}

void choosePort(Form1 &form, int commPort)
{
    if (form.MSComm1->portOpen())
        form.MSComm1->setPortOpen(false);
    configurePort(form, commPort);
    showPortLamp(form, false);
}

void stopReceiving(Form1 &form)
{
    if (!form.MSComm1->portOpen())
        return;
    showPortLamp(form, false);
    form.MSComm1->setPortOpen(false);
}

void exitProgram(Form1 &form)
{
    form.endProgram(0);
}
