// What the rest of the library may use of the read-summarisation tool.
#pragma once

// The positional entry: up to 56 argument slots.
int readSummary(int argc, char** argv);
// The command-line front end that fills the slots from options.
int corvani_main(int argc, char** argv);
