#pragma once

class Form1;
class SerialLink;

// The window's start-up and the operator's port commands, each a small function over the
// panel and the link. None of them opens the port; only the receive run does. "Esci" is the
// controller's, since it ends the program.

// Port lamp: red while the port is closed, green while it is open.
void showPortLamp(Form1 &window, bool open);

// Load of the window: port 1 at 300,N,8,1, the lamp red, the port closed.
void loadForm(Form1 &window, SerialLink &link);

// "COM 1" / "COM 2": close the port if open and choose the port for the next open.
void choosePort(Form1 &window, SerialLink &link, int commPort);

// "Blocca  la ricezione": lamp red, port closed; nothing when it is closed already.
void stopReceiving(Form1 &window, SerialLink &link);
