// The argument-vector mains that R reaches through the bridge.  Each is
// defined in its own subsystem; the bridge is the only caller.
#pragma once
int main_buildindex(int argc, char** argv);
