// Shared by the fuzz targets: a private scratch directory for the files an
// input becomes (the engine and the readers work on files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the bytes to <scratch>/<name> and returns the path.
std::string WriteScratch(const char* name, const uint8_t* data, size_t size);
// Removes the scratch directory and everything in it (also files an input
// left); the next WriteScratch makes a new one.
void ClearScratch();
