// Every program's usage text names exactly the options its parser takes: each
// option word of any usage text is offered to every program, and the program
// either takes it (it names the option in its usage) or refuses it as unknown.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using mrs::test::RunProgram;
using mrs::test::ScratchDir;

struct Program {
  const char* name;
  std::vector<std::vector<std::string>> before;  // the arguments an option may follow
};

const std::vector<Program> kPrograms = {
    {"varlox", {{}}},     {"tarvik", {{}}},     {"quenta", {{}}},       {"brevan", {{}}},
    {"kestrum", {{}}},    {"mirelt", {{}}},     {"tovrat", {{}}},       {"mrmtransient", {{}}},
    {"mrmabsorb", {{}}},  {"plotwen", {{}}},
    {"mrmplot", {{"moments", "none.txt"}, {"distribution", "none.txt"}, {"bounds", "none.txt"},
                 {"transient", "none.txt"}}},
    {"Calmora", {{"none.mdl", "pi.txt"}}},
    {"Zenthor", {{"none.mdl", "none.mdl", "z.txt", "2", "AR", "NORMAL", "1", "2", "2"}}},
    {"Gaugent", {{"none.txt", "bounds.txt"}}},
};

std::string Usage(const std::string& program) {
  auto run = RunProgram(program, {"-h"});
  EXPECT_EQ(run.status, 0) << program;
  return run.out + run.err;
}

// The option words of a usage text: "-name" after a blank, '[' or '|'.
std::set<std::string> OptionWords(const std::string& usage) {
  std::set<std::string> words;
  for (size_t i = 0; i + 1 < usage.size(); ++i) {
    const bool starts = i == 0 || std::isspace(static_cast<unsigned char>(usage[i - 1])) || usage[i - 1] == '[' ||
                        usage[i - 1] == '|';
    if (usage[i] != '-' || !starts || !std::islower(static_cast<unsigned char>(usage[i + 1]))) continue;
    size_t end = i + 1;
    while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) ||
                                  std::isdigit(static_cast<unsigned char>(usage[end])) || usage[end] == '_'))
      ++end;
    words.insert(usage.substr(i, end - i));
  }
  return words;
}

// Every place refuses the option itself: "Unknown option" (mrmplot takes
// some options with one kind of picture only).
bool Refused(const Program& p, const std::string& option) {
  for (const std::vector<std::string>& before : p.before) {
    ScratchDir dir;
    std::vector<std::string> args = before;
    args.push_back(option);
    auto run = RunProgram(p.name, args, dir.path());
    if ((run.out + run.err).find("nknown option") == std::string::npos) return false;
  }
  return true;
}

TEST(Usage, EveryProgramNamesExactlyTheOptionsItTakes) {
  std::set<std::string> offered;
  for (const Program& p : kPrograms) {
    std::set<std::string> words = OptionWords(Usage(p.name));
    offered.insert(words.begin(), words.end());
  }
  offered.insert("-bogus");
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string usage = Usage(p.name);
    const std::set<std::string> named = OptionWords(usage);
    std::set<std::string> taken;
    for (const std::string& option : offered)
      if (!Refused(p, option)) taken.insert(option);
    EXPECT_EQ(named, taken);
  }
}

TEST(Usage, ProgramsWithoutOptionsAndTheDistributedOnesAnswerHelp) {
  for (const char* program : {"Rulcast", "Spawnix"}) {
    auto run = RunProgram(program, {"-h"});
    EXPECT_EQ(run.status, 0) << program;
    EXPECT_TRUE(OptionWords(run.out + run.err).empty()) << program;
  }
#ifdef MRS_HAVE_MPI_PROGRAMS
  for (const char* program : {"brevan_mpi", "calmora_mpi"}) {
    for (const char* help : {"-h", "--help"}) {
      // Open MPI keeps memory that the leak checker cannot tell from ours.
      const char* asan = std::getenv("ASAN_OPTIONS");
      auto run = RunProgram(program, {help}, "",
                            {{"ASAN_OPTIONS", asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0"}});
      EXPECT_EQ(run.status, 0) << program << " " << help;
      EXPECT_NE(run.out.find("-raw <"), std::string::npos) << run.out;
    }
  }
#endif
}

}  // namespace
