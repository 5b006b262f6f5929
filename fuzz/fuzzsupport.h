// Shared by the fuzz targets: a private scratch directory for the files an
// input becomes (the engine and the readers work on files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the bytes to <scratch>/<name> and returns the path.
std::string WriteScratch(const char* name, const uint8_t* data, size_t size);
// Removes everything in the scratch directory (also files an input left).
void ClearScratch();
