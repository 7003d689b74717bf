#pragma once

#include "acquisition/frame_decoder.h"

class Form1;

// "Ricevi i dati": opens the port and receives until the program ends. While it waits for a
// character the window handles its events, so every other command runs nested in the wait; a
// second "Ricevi i dati" starts a run of its own there, and the interrupted run never resumes.
void receiveData(Form1 &form);

// Writes a decoded frame to the data fields, the control-character field and the alarm lamps.
void applyDecodedFrame(Form1 &form, const DecodedFrame &frame);
