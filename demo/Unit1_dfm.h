#pragma once

// The window description of TForm1 (Unit1.dfm), compiled into the program.
extern const char* const kUnit1Dfm;
