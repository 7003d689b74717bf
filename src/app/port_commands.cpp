/*
 * Changes the serial link and the port lamp together, so that the lamp does not go on showing a
 * port closed here. The commands hold no state and go by what the link reports.
 */
#include "app/port_commands.h"

#include "serial/serial_link.h"
#include "window/form1.h"
#include "window/lamp.h"

namespace {

void configurePort(SerialLink &link, int commPort)
{
    link.setInputLen(0);
    link.setCommPort(commPort);
    link.setSettings(transmitterLine);
}

} // namespace

void showPortLamp(Form1 &window, bool open)
{
    window.portLamp()->setFillSolid(open);
}

void loadForm(Form1 &window, SerialLink &link)
{
    configurePort(link, 1);
    showPortLamp(window, false);
    if (link.portOpen())
        link.setPortOpen(false);
}

void choosePort(Form1 &window, SerialLink &link, int commPort)
{
    // Closed first, so that the new number and settings reach a closed link.
    if (link.portOpen())
        link.setPortOpen(false);
    configurePort(link, commPort);
    showPortLamp(window, false);
}

void stopReceiving(Form1 &window, SerialLink &link)
{
    if (!link.portOpen())
        return;
    showPortLamp(window, false);
    link.setPortOpen(false);
}
