/*
 * Runs the bridges that cut one joined string into an argv array and hand it to a main-style
 * function. A table supplies the strings, and stub mains take the place of real programs.
 * recording_main leaves what it saw in the global last_call, so a test has to reset that record
 * before calling a bridge and read it afterwards. The tests also hold the bridges to restoring
 * R_CStackLimit, leaving the caller's string unchanged and turning an exception into a non-zero
 * status.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bridge.h"
#include "testkit.h"

namespace {

struct recorded_call {
  bool ran = false;
  std::vector<std::string> args;
  // Sampled while main is running, because the bridge has put the limit back by the time the test
  // can look.
  uintptr_t stack_limit_inside = 0;
};
recorded_call last_call;

int recording_main(int argc, char** argv) {
  last_call.ran = true;
  last_call.stack_limit_inside = R_CStackLimit;
  // The strings are copied, since the bridge frees its argv slots and last_call is read only after
  // it has returned.
  for (int i = 0; i < argc; i++) last_call.args.emplace_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  // getopt reorders argv; the bridge must still free its own slots.
  if (argc > 2) std::swap(argv[1], argv[argc - 1]);
  return 0;
}

int throwing_main(int, char**) { throw std::bad_alloc(); }

struct bridge_case {
  const char* name;
  const bridge_rule_t* rule;  // nullptr: the read-summarisation bridge
  // Handed to the bridge by pointer. It counts tokens taken from the string, so a rule with a
  // fixed slot 0 yields n + 1 arguments: n = 2 on "a.vcf;b.vcf" expects three.
  int n;
  std::string joined;
  bool runs;
  std::vector<std::string> expected_args;
  // Text that the console output must contain; nullptr skips the check.
  const char* console_has;
};

const std::string long_token(size_t n) { return std::string(n, 'x'); }

std::vector<bridge_case> bridge_cases() {
  std::vector<std::string> thirteen;
  std::string thirteen_joined;
  for (int i = 0; i < 13; i++) {
    thirteen.push_back(testkit::cat("s", i));
    thirteen_joined += (i ? "," : "") + thirteen.back();
  }
  // Builds exactly 999 characters: 4 for prog, 3 * 300 for the long tokens with their commas, and
  // 95 for the last token with its comma. One more character then crosses the limit.
  std::string almost_full = "prog";
  for (int i = 0; i < 3; i++) almost_full += "," + long_token(299);
  almost_full += "," + long_token(94);
  return {
      {"one_token", &BRIDGE_COMMA, 1, "prog", true, {"prog"}, nullptr},
      {"n_one_ignores_rest", &BRIDGE_COMMA, 1, "prog,-x,1", true, {"prog"}, nullptr},
      {"runs_of_commas_are_one", &BRIDGE_COMMA, 3, ",,prog,,-a,,,b,", true, {"prog", "-a", "b"}, nullptr},
      {"tokens_after_n_ignored", &BRIDGE_COMMA_STACK, 2, "p,a,b,c", true, {"p", "a"}, nullptr},
      {"fewer_tokens_than_n", &BRIDGE_COMMA, 3, "p,a", false, {}, "expected"},
      {"n_zero", &BRIDGE_COMMA, 0, "p", false, {}, "at least 1"},
      {"n_negative", &BRIDGE_COMMA_STACK, -4, "p", false, {}, "at least 1"},
      {"string_of_999_fits", &BRIDGE_COMMA, 5, almost_full, true, {"prog", long_token(299), long_token(299), long_token(299), long_token(94)}, nullptr},
      {"token_of_299_fits", &BRIDGE_COMMA, 2, "p," + long_token(299), true, {"p", long_token(299)}, nullptr},
      {"token_of_300_refused", &BRIDGE_COMMA, 2, "p," + long_token(300), false, {}, "longer than 299"},
      {"string_of_1000_refused", &BRIDGE_COMMA_STACK, 5, almost_full + "y", false, {}, "longer than 999"},
      {"selvadon_fixed_slot0", &BRIDGE_SELVADON, 2, "a.vcf;b.vcf", true, {"R_selvadon", "a.vcf", "b.vcf"}, nullptr},
      {"selvadon_comma_kept", &BRIDGE_SELVADON, 1, "a,b.vcf", true, {"R_selvadon", "a,b.vcf"}, nullptr},
      {"selvadon_long_string", &BRIDGE_SELVADON, 2, "a;" + std::string(14997, 'b'), false, {}, "longer than 299"},
      {"selvadon_15000_refused", &BRIDGE_SELVADON, 1, std::string(15000, 'b'), false, {}, "longer than 14999"},
      {"isovant_tabs_only", &BRIDGE_ISOVANT, 2, "-a,x;y\t-o", true, {"R_isovant", "-a,x;y", "-o"}, nullptr},
      {"readsummary_double_comma", nullptr, 13, thirteen_joined + ",,x", false, {}, "No input files are provided. \n"},
      {"readsummary_thirteen", nullptr, 20, thirteen_joined, true, thirteen, nullptr},
      {"readsummary_cut_at_n", nullptr, 13, thirteen_joined + ",extra", true, thirteen, nullptr},
      {"readsummary_too_few", nullptr, 13, "a,b,c", false, {}, "at least 13"},
      {"readsummary_n_zero", nullptr, 0, thirteen_joined, false, {}, "at least 13"},
      {"readsummary_long_token", nullptr, 13, long_token(5000) + "," + thirteen_joined, true,
       [&] {
         // The 5000-character token takes the first of the 13 places, so s12 falls beyond n and is
         // missing from the expected list.
         std::vector<std::string> v{long_token(5000)};
         v.insert(v.end(), thirteen.begin(), thirteen.end() - 1);
         return v;
       }(),
       nullptr},
  };
}

class BridgeTable : public ::testing::TestWithParam<bridge_case> {};

TEST_P(BridgeTable, CutsAndRuns) {
  const bridge_case& c = GetParam();
  last_call = recorded_call();
  const uintptr_t before = R_CStackLimit;
  // The bridge takes char*, so it gets a writable copy, which is compared with c.joined at the end
  // to detect changes.
  std::string joined = c.joined;
  char* strings[] = {joined.data()};
  int n = c.n;
  testkit::ConsoleCapture console;
  int status = c.rule ? run_fixed_slot_bridge(*c.rule, &n, strings, recording_main)
                      : run_readSummary_bridge(&n, strings, recording_main);
  std::string text = console.text();
  EXPECT_EQ(R_CStackLimit, before);
  EXPECT_EQ(last_call.ran, c.runs) << text;
  if (c.runs) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(last_call.args, c.expected_args);
    // The read-summary bridge has no rule and must switch the limit on every run; the others do so
    // only if their rule says so. The switched value is the largest uintptr_t, with which R stops
    // checking the C stack.
    bool switches = !c.rule || c.rule->switch_stack_limit;
    EXPECT_EQ(last_call.stack_limit_inside, switches ? static_cast<uintptr_t>(-1) : before);
  } else {
    EXPECT_NE(status, 0);
  }
  if (c.console_has) {
    EXPECT_NE(text.find(c.console_has), std::string::npos) << text;
  }
  EXPECT_EQ(joined, c.joined) << "the caller's string must not change";
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Bridge, BridgeTable, ::testing::ValuesIn(bridge_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bridge, ExceptionFromMainIsContainedAndStackRestored) {
  const uintptr_t before = R_CStackLimit;
  std::string joined = "prog";
  char* strings[] = {joined.data()};
  int n = 1;
  testkit::ConsoleCapture console;
  EXPECT_NE(run_fixed_slot_bridge(BRIDGE_COMMA_STACK, &n, strings, throwing_main), 0);
  EXPECT_NE(console.text().find("Out of memory."), std::string::npos);
  EXPECT_EQ(R_CStackLimit, before);
}

TEST(Bridge, NullArgumentsRefused) {
  int n = 2;
  char* none[] = {nullptr};
  last_call = recorded_call();
  testkit::ConsoleCapture console;
  EXPECT_NE(run_fixed_slot_bridge(BRIDGE_COMMA, &n, none, recording_main), 0);
  EXPECT_NE(run_fixed_slot_bridge(BRIDGE_COMMA, nullptr, none, recording_main), 0);
  EXPECT_NE(run_readSummary_bridge(&n, none, recording_main), 0);
  // last_call was reset once and recording_main would set ran, so this single check covers all
  // three refusals.
  EXPECT_FALSE(last_call.ran);
}

}  // namespace
