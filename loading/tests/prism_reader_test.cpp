// The import of PRISM's explicit CTMC files: hand-written fixtures in the
// format PRISM exports (comments, an init state other than 0, several reward
// structures) and a table of broken files whose messages name file and line.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "prism_reader.h"
#include "testsupport.h"

namespace {

using mrs::test::ScratchDir;

// Three states; state 1 is the initial one; 0 <-> 1 <-> 2 with a diagonal
// entry PRISM would not write but other exporters do.
const char* const kTra =
    "# Transitions (CTMC)\n"
    "3 5\n"
    "0 1 2.5\n"
    "1 0 1e-3\n"
    "1 2 4\n"
    "# a comment between lines\n"
    "2 1 0.5\n"
    "2 2 -4.5\n";
// State 1 carries labels 0 and 2 ("init" and "up") and state 2 only "up", so state 1 is the sole
// initial state and P0 puts all its mass there, as the {0, 1, 0} below expects.
const char* const kLab = "0=\"init\" 1=\"deadlock\" 2=\"up\"\n1: 0 2\n2: 2\n";
// The header line names the variables and each state line gives its values; PrismStateName joins
// the values with spaces, so state 1 with (1,true) reads "1 true".
const char* const kSta = "(x,y)\n0:(0,false)\n1:(1,true)\n2:(2,true)\n";
// Header "3 2" gives three states and two entries; the unlisted state 1 keeps reward 0, which
// gives R = {3, 0, -1.5}, and a negative reward is accepted where a negative rate is not.
const char* const kSrew1 = "# Reward structure \"q1\"\n# State rewards\n3 2\n0 3\n2 -1.5\n";
// A single entry giving state 1 reward 7; it is read only when named explicitly, and then R
// becomes {0, 7, 0}.
const char* const kSrew2 = "# Reward structure \"q2\"\n3 1\n1 7\n";

// The reader takes the base path "m" and opens m.tra, m.lab and m.sta from it; with an empty
// reward argument it picks the first of the numbered .srew files and records a notice naming that
// file.
TEST(PrismReader, ReadsAHandWrittenModel) {
  ScratchDir dir;
  dir.write("m.tra", kTra);
  dir.write("m.lab", kLab);
  dir.write("m.sta", kSta);
  dir.write("m1.srew", kSrew1);
  dir.write("m2.srew", kSrew2);
  PrismModel m;
  std::string message;
  ASSERT_EQ(ReadPrismModel(dir.file("m"), "", m, message), 0) << message;
  EXPECT_EQ(m.states, 3);
  // The header announces 5 entries, and the five data lines include the diagonal "2 2 -4.5", so
  // the header count includes the diagonal line that is later dropped.
  ASSERT_EQ(m.transitions.size(), 4u);  // the diagonal entry is dropped
  EXPECT_EQ(m.transitions[1].from, 1);
  EXPECT_EQ(m.transitions[1].to, 0);
  EXPECT_DOUBLE_EQ(m.transitions[1].rate, 1e-3);  // a negative exponent is kept
  EXPECT_EQ(m.R, (std::vector<double>{3, 0, -1.5}));
  EXPECT_EQ(m.P0, (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(PrismStateName(m, 1), "1 true");
  // Notices: the ignored diagonal, the first of several reward structures.
  ASSERT_EQ(m.notices.size(), 2u);
  EXPECT_NE(m.notices[0].find("1 diagonal entries"), std::string::npos);
  EXPECT_NE(m.notices[1].find("m1.srew"), std::string::npos);

  // An explicit reward file overrides the automatic choice, and the second read into the same
  // model replaces R rather than adding to it.
  ASSERT_EQ(ReadPrismModel(dir.file("m"), dir.file("m2.srew"), m, message), 0) << message;
  EXPECT_EQ(m.R, (std::vector<double>{0, 7, 0}));
}

// Only the transition file exists, so every default shows: rewards of one with hasRewards false,
// all initial mass on state 0 with hasInit false, no names, and a state name that is just its
// index.
TEST(PrismReader, DefaultsWithoutOptionalFiles) {
  ScratchDir dir;
  dir.write("m.tra", "2 1\n1 0 3\n");
  PrismModel m;
  std::string message;
  ASSERT_EQ(ReadPrismModel(dir.file("m"), "", m, message), 0) << message;
  EXPECT_EQ(m.R, (std::vector<double>{1, 1}));
  EXPECT_FALSE(m.hasRewards);
  EXPECT_EQ(m.P0, (std::vector<double>{1, 0}));
  EXPECT_FALSE(m.hasInit);
  EXPECT_TRUE(m.names.empty());
  EXPECT_EQ(PrismStateName(m, 1), "1");
  ASSERT_EQ(m.notices.size(), 1u);  // the rewards of one
}

// The label parser runs alone once m.states is set; the two initial states 0 and 3 share the mass
// equally, 1/2 each.
TEST(PrismReader, SeveralInitialStatesShareTheMass) {
  PrismModel m;
  m.states = 4;
  std::string message;
  ASSERT_EQ(ParsePrismLabels("0=\"init\"\n0: 0\n3: 0\n", "m.lab", m, message), 0) << message;
  EXPECT_EQ(m.P0, (std::vector<double>{0.5, 0, 0, 0.5}));
}

// One broken input for the parser selected by what, with the exact message it must produce.
struct BadFile {
  const char* what;  // which parser
  const char* text;
  const char* message;
};

class PrismBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(PrismBadFile, NamesFileAndLine) {
  const BadFile& c = GetParam();
  PrismModel m;
  // Three states are preset so that the reward, label and state parsers, which do not read a
  // header of their own, check indices against 3.
  m.states = 3;
  std::string message;
  const std::string what = c.what;
  int status = what == "tra"    ? ParsePrismTransitions(c.text, "m.tra", m, message)
               : what == "srew" ? ParsePrismRewards(c.text, "m.srew", m, message)
               : what == "lab"  ? ParsePrismLabels(c.text, "m.lab", m, message)
                                : ParsePrismStates(c.text, "m.sta", m, message);
  // Every parser returns 1 on failure and leaves its message in the out parameter.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrismBadFile,
    ::testing::Values(
        BadFile{"tra", "", "m.tra: the file is empty (no header line)"},
        BadFile{"tra", "3 2 4\n",
                "m.tra, line 1: the header has three numbers: this is a model with choices (an "
                "MDP), not a CTMC"},
        BadFile{"tra", "# c\n0 0\n", "m.tra, line 2: the state count 0 is not between 1 and 100000000"},
        BadFile{"tra", "3 1\n0 3 1\n", "m.tra, line 2: target state '3' is not an index below 3"},
        BadFile{"tra", "3 1\n-1 2 1\n", "m.tra, line 2: source state '-1' is not an index below 3"},
        BadFile{"tra", "3 1\n\n0 1 -2\n",
                "m.tra, line 3: negative rate '-2' of a transition 0 -> 1"},
        BadFile{"tra", "3 1\n0 1 inf\n", "m.tra, line 2: rate 'inf' is not a finite number"},
        BadFile{"tra", "3 1\n0 1 1e999\n", "m.tra, line 2: rate '1e999' is not a finite number"},
        BadFile{"tra", "3 1\n0 1\n", "m.tra, line 2: a transition must be 'source target rate'"},
        BadFile{"tra", "3 2\n0 1 1\n", "m.tra: the header announces 2 transitions, but 1 follow"},
        BadFile{"srew", "4 0\n", "m.srew, line 1: the header names 4 states, the transitions 3"},
        BadFile{"srew", "3 1\n0 nan\n", "m.srew, line 2: reward 'nan' is not a finite number"},
        BadFile{"srew", "3 1\n5 1\n", "m.srew, line 2: state '5' is not an index below 3"},
        BadFile{"lab", "0=\"deadlock\"\n", "m.lab, line 1: no label \"init\" is declared"},
        BadFile{"lab", "0=init\n", "m.lab, line 1: label declaration '0=init' is not of the form N=\"name\""},
        BadFile{"lab", "0=\"init\"\n1: 1\n", "m.lab: no state carries the label \"init\""},
        BadFile{"lab", "0=\"init\"\n7: 0\n",
                "m.lab, line 2: a line must start with 'state:', the state below 3"},
        BadFile{"sta", "x,y\n", "m.sta, line 1: the first line must name the variables, e.g. (x1,x2)"},
        BadFile{"sta", "(x)\n1:2\n", "m.sta, line 2: the values must be in parentheses, e.g. 3:(1,0)"}));

// Hostile input: a long token is quoted cut, a NUL byte does not end the
// message, lines may end in a lone CR, a device is not read.
TEST(PrismReader, HostileInputIsReportedSoundly) {
  PrismModel m;
  m.states = 3;
  std::string message;
  // A 5000-character target token is quoted by its first 80 characters followed by "...".
  EXPECT_EQ(ParsePrismTransitions("3 1\n0 " + std::string(5000, 'x') + " 1\n", "m.tra", m, message), 1);
  EXPECT_EQ(message, "m.tra, line 2: target state '" + std::string(80, 'x') + "...' is not an index below 3");
  // The explicit length 12 keeps the NUL byte inside the string; the rate token runs across it,
  // and the expected quote shows a space where the NUL was, with the text after it kept.
  EXPECT_EQ(ParsePrismTransitions(std::string("3 1\n0 1 2\0x\n", 12), "m.tra", m, message), 1);
  EXPECT_EQ(message, "m.tra, line 2: rate '2 x' is not a finite number");
  // Lone CRs act as line ends; reading into the same m replaces the earlier transitions, leaving
  // exactly these two.
  ASSERT_EQ(ParsePrismTransitions("3 2\r0 1 2\r1 2 3\r", "m.tra", m, message), 0) << message;
  ASSERT_EQ(m.transitions.size(), 2u);
  EXPECT_EQ(m.transitions[1].to, 2);
  EXPECT_EQ(m.transitions[1].rate, 3);
  ASSERT_EQ(ParsePrismTransitions("3 1\r\n\r\n1 0 4\r\n", "m.tra", m, message), 0) << message;
  ASSERT_EQ(m.transitions.size(), 1u);
  EXPECT_EQ(ParsePrismTransitions("3 1\r\n\r\n1 0 x\r\n", "m.tra", m, message), 1);
  EXPECT_EQ(message, "m.tra, line 3: rate 'x' is not a finite number");

  ScratchDir dir;
  // The transition file is a link to an endless device; the reader refuses anything that is not a
  // regular file instead of reading it.
  ASSERT_EQ(symlink("/dev/zero", dir.file("z.tra").c_str()), 0);
  EXPECT_EQ(ReadPrismModel(dir.file("z"), "", m, message), 1);
  EXPECT_EQ(message, dir.file("z.tra") + ": '" + dir.file("z.tra") + "' is not a regular file!");
}

// A header that claims more states than the memory holds is refused at once,
// with the size it would need (here under an address-space limit of 1 GB).
void ReadHugeHeaderUnderOneGigabyte() {
  // The limit of 1 << 30 bytes applies only to the child process that EXPECT_EXIT forks, so the
  // rest of the test run keeps its address space.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 1UL << 30;
  setrlimit(RLIMIT_AS, &limit);
  PrismModel m;
  std::string message;
  // 100000000 states is exactly the upper bound the header accepts, so only the memory check can
  // refuse it.
  int status = ParsePrismTransitions("100000000 1\n0 1 1\n", "m.tra", m, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  // Exit code 3 only when the parse failed and no capacity was reserved for transitions, which
  // shows the refusal came before any allocation; the message goes to stderr for the death-test
  // regex.
  std::exit(status == 1 && m.transitions.capacity() == 0 ? 3 : 4);
}

TEST(PrismReaderDeathTest, HugeHeaderIsRefusedBeforeAllocating) {
  // Under the sanitizer build flagged by kAddressSanitizer, the address-space limit is skipped
  // because it leaves the sanitizer no room.
  if (mrs::test::kAddressSanitizer) GTEST_SKIP() << "an address-space limit leaves AddressSanitizer no room";
  // The memory estimate varies, so its digits are matched by [0-9.]+, and the literal parentheses
  // are escaped.
  EXPECT_EXIT(ReadHugeHeaderUnderOneGigabyte(), ::testing::ExitedWithCode(3),
      "m.tra, line 1: The model needs about [0-9.]+ GB of memory \\(100000000 states, 1 transitions\\), more than the "
      "1.0 GB this machine offers!");
}

// A missing base file is named with ".tra" appended; a missing explicit reward file is named
// exactly as given.
TEST(PrismReader, MissingFilesAreNamed) {
  ScratchDir dir;
  PrismModel m;
  std::string message;
  EXPECT_EQ(ReadPrismModel(dir.file("none"), "", m, message), 1);
  EXPECT_EQ(message, dir.file("none") + ".tra: cannot open the transition file");
  dir.write("m.tra", "2 1\n1 0 3\n");
  EXPECT_EQ(ReadPrismModel(dir.file("m"), dir.file("x.srew"), m, message), 1);
  EXPECT_EQ(message, dir.file("x.srew") + ": cannot open the reward file");
}

}  // namespace
