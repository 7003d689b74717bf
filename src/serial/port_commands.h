#pragma once

class Form1;

// The window's start-up and the operator's port commands. None of them opens the port; only
// the receive loop does.

// Port lamp: red while the port is closed, green while it is open.
void showPortLamp(Form1 &form, bool open);

// Load of the window: port 1 at 300,N,8,1, the lamp red, the port closed.
void loadForm(Form1 &form);

// "COM 1" / "COM 2": close the port if open and choose the port for the next open.
void choosePort(Form1 &form, int commPort);

// "Blocca  la ricezione": lamp red, port closed; nothing when it is closed already.
void stopReceiving(Form1 &form);

// "Esci": close the port if open and end the program at once, from any depth of nested runs.
void exitProgram(Form1 &form);
