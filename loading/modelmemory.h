// Whether a model fits before it is built: a few bytes can claim a model of
// a hundred million states, and finding out by allocating takes minutes and
// ends in an abort. The readers estimate what the model will need from its
// state and transition counts and refuse it, naming the size, when the
// machine cannot hold it.
#pragma once

#include <cstdint>
#include <string>

// Bytes this process may use: the physical memory, lowered by the address
// space and data limits and by the control group's limit where one is set.
uint64_t UsableMemoryBytes();

// What a model of these counts needs at least: the compressed generator with
// its diagonal (12 bytes an entry, 8 a row) and perState more bytes per state
// (the vectors and work space of the program).
uint64_t ModelBytes(uint64_t states, uint64_t transitions, uint64_t perState);

// "" when the model fits, else the refusal naming both sizes.
std::string CheckModelFits(uint64_t states, uint64_t transitions, uint64_t perState);

// "1.2 GB", "350 MB": a size for a message.
std::string ByteSize(uint64_t bytes);
