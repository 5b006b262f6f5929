// The model input: the inputs in command-line order, the vectors they give,
// the defaults of the rest and the refusal of a vector of the wrong length.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modelinput.h"
#include "testsupport.h"

namespace {

using mrs::test::ScratchDir;

// Three states in a ring with rates 1, 2, 3; R given, P0 not.
const char* kRing =
    "matrix Q\n0 1 1\n1 2 2\n2 0 3\nend\n"
    "vector R\n0 5\n2 7\nend\n";

ModelArgs Inputs(std::vector<ModelInput> inputs) {
  ModelArgs args;
  args.inputs = std::move(inputs);
  return args;
}

TEST(ModelInputTest, RawFileGivesTripletsAndItsVectorsOnly) {
  ScratchDir dir;
  const std::string raw = dir.write("m.rrm", kRing);
  ModelData model;
  ASSERT_EQ(LoadModelInput(Inputs({{ModelInput::kRaw, "", raw}}), ModelInputRules(), model), 0);
  EXPECT_EQ(model.Q.n, 3);
  ASSERT_EQ(model.Q.entries.size(), 3u);
  EXPECT_EQ(model.Q.entries[2].from, 2);
  EXPECT_EQ(model.Q.entries[2].to, 0);
  EXPECT_EQ(model.Q.entries[2].rate, 3.0);
  EXPECT_TRUE(model.has("R"));
  EXPECT_EQ(model.vectors["R"], (std::vector<double>{5, 0, 7}));
  EXPECT_FALSE(model.has("P0"));

  // The defaults: R would be ones, P0 all in state 0 with the notice.
  std::FILE* notice = std::tmpfile();
  ASSERT_NE(notice, nullptr);
  FillDefault(model, "P0", 3, notice);
  FillDefault(model, "Alpha", 3, notice);
  FillDefault(model, "S", 3, notice);
  EXPECT_EQ(model.vectors["P0"], (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(model.vectors["Alpha"], (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(model.vectors["S"], (std::vector<double>{0, 0, 0}));
  std::rewind(notice);
  char text[200] = {};
  ASSERT_NE(std::fgets(text, sizeof text, notice), nullptr);
  EXPECT_STREQ(text, "Steady state solver not yet implemented, starting from state 0 instead.\n");
  EXPECT_EQ(std::fgets(text, sizeof text, notice), nullptr);  // one notice, for P0 alone
  std::fclose(notice);
}

// A later input replaces what an earlier one gave, and a vector sized by one
// generator is refused against another.
TEST(ModelInputTest, LaterInputsDecideAndLengthsAreChecked) {
  ScratchDir dir;
  const std::string raw = dir.write("m.rrm", kRing);
  const std::string q = dir.write("q.mdl",
                                  "State\nn : 0 To 4;\nMatrix\nn < 4 : [n] -> [n+1] = 2;\n");
  const std::string p0 = dir.write("p0.mdl", "State\nn : 0 To 4;\nVector\nn == 4 : [n] = 1;\n");
  ModelData model;
  ModelInputRules rules;
  rules.after.push_back({ModelInput::kDefinition, "P0", p0});
  ASSERT_EQ(LoadModelInput(Inputs({{ModelInput::kRaw, "", raw}, {ModelInput::kDefinition, "Q", q}}),
                           rules, model),
            0);
  EXPECT_EQ(model.Q.n, 5);
  EXPECT_EQ(model.vectors["P0"], (std::vector<double>{0, 0, 0, 0, 1}));
  EXPECT_EQ(WrongLength(model, "P0", 5), "");
  EXPECT_EQ(WrongLength(model, "R", 5), "Vector R has 3 entries, but the model has 5 states!");
  EXPECT_EQ(WrongLength(model, "R", 5, "elements"),
            "Vector R has 3 elements, but the model has 5 states!");
  EXPECT_EQ(WrongLength(model, "S", 5), "");  // not given: nothing to check
}

}  // namespace
