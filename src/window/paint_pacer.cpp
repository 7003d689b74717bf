// The shared paint pace of the text fields.
#include "window/paint_pacer.h"
