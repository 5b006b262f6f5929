// Starting an outside program (Graphviz's dot, gnuplot) without a shell and
// waiting for it: its arguments reach it unchanged, so no file name or title
// can ever run a command.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The program to start: `name` beside the program file named by programPath
// (a program's argv[0]) when it is an executable file there, else `name`
// alone, which is then looked up on the PATH.
std::string ProgramBeside(const char* programPath, const char* name);

// Starts argv[0] (looked up on the PATH when it has no '/') with argv, its
// standard input read from inFd and its standard output written to outFd
// (-1: inherited), and waits until it ends. Returns 0 when it ended with
// status 0; otherwise 1 with the reason in *failure ("exit status 3",
// "ended by signal 9", or the error of starting it).
int RunProgramAndWait(const std::vector<std::string>& argv, int inFd, int outFd,
                      std::string* failure);

// As above; while the program runs, tick(seconds) is called every `every`
// seconds with the whole seconds elapsed since it started.
int RunProgramAndWait(const std::vector<std::string>& argv, int inFd, int outFd,
                      std::string* failure, int every, const std::function<void(int)>& tick);
