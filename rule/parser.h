// Recursive-descent parser of model descriptions. It reads tokens from the
// scanner and writes the compiled description through the emitter.
#pragma once

#include <string>

// Parses the description the scanner was restarted on. On an error returns
// false with the message and the scanner's line at the moment of the error.
bool ParseModel(std::string& message, int& line);
