// Checks the reference FASTA files given to the index builder and writes
// the sequences worth indexing into one normalised FASTA: upper-case A, C,
// G, T only, sequences of fewer than 16 bases dropped.  Every oddity of
// the input is written as a note into the builder's log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Notes written to the log in the current run.
extern int ERROR_FOUND_IN_FASTA;

// Longest piece of an input line handled as one line.
constexpr size_t NORMALISER_PIECE_LENGTH = 1208;

// Reads the next piece of a line (at most NORMALISER_PIECE_LENGTH
// characters, without the line feed).  The rest of a header line longer
// than a piece is passed over, so a header never continues as bases.
// consumed receives the bytes taken from the stream.  False at the end of
// the stream when nothing was read.
bool read_fasta_piece(FILE* stream, std::string& piece, long long& consumed);

// Normalises inputs into the already created temporary file temp_fd (the
// descriptor is always closed).  log receives the notes; log_name is shown
// to the user.  0 success; -1 the temporary file or an input cannot be
// opened; 1 nothing to index, a repeated or empty name, or a failed write.
int check_and_convert_FastA(const std::vector<std::string>& inputs, int temp_fd, FILE* log, const char* log_name);
