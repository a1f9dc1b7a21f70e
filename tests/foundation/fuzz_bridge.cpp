// The R entry bridge: one joined argument string cut into an argument
// vector by each rule of the bridge table, handed to a main that reads
// every slot (and, for the fixed-slot rules, touches the slot's last byte).
// First byte: the rule and the argument count R passes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bridge.h"
#include "fuzz-support.h"

namespace {
size_t g_slot_bytes = 0;
unsigned long long g_sink = 0;

int recording_main(int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    g_sink += strlen(argv[i]);
    if (g_slot_bytes) argv[i][g_slot_bytes - 1] = 0;
  }
  return argv[argc] == nullptr ? 0 : 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::Quiet quiet;
  std::string joined(reinterpret_cast<const char*>(data + 1), size - 1);
  joined.resize(strlen(joined.c_str()));
  std::vector<char> text(joined.begin(), joined.end());
  text.push_back(0);
  char* argument = text.data();
  const int n = (data[0] >> 3) * 2 - 1;  // -1 to 61
  static const bridge_rule_t rules[] = {BRIDGE_COMMA, BRIDGE_COMMA_STACK, BRIDGE_SELVADON, BRIDGE_ISOVANT};
  const int which = data[0] & 7;
  if (which < 4) {
    g_slot_bytes = BRIDGE_SLOT_BYTES;
    run_fixed_slot_bridge(rules[which], &n, &argument, recording_main);
  } else {
    g_slot_bytes = 0;
    run_readSummary_bridge(&n, &argument, recording_main);
  }
  return 0;
}
