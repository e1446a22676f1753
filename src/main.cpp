/*
 * Generates the program's entry point, through which wxWidgets creates and runs DFUApp.
 */
#include "app.h"

wxIMPLEMENT_APP(DFUApp);
