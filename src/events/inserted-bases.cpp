// Packed storage of the bases an insertion adds: 2 bits a base, four bases
// a byte, the first base in the lowest bits.
#include <cstdlib>

#include "events/events.h"

void pack_insertion_sequence(char* binary_bases, const char* read_text, int insertions) {
  for (int i = 0; i < insertions; i++) {
    const char c = read_text[i];
    const int code = c == 'A' ? 0 : c == 'G' ? 1 : c <= 'F' ? 2 : 3;
    binary_bases[i / 4] = static_cast<char>(binary_bases[i / 4] | (code << (2 * (i % 4))));
  }
}

void set_insertion_sequence(char** binary_bases, const char* read_text, int insertions) {
  *binary_bases = static_cast<char*>(calloc(static_cast<size_t>(packed_insertion_bytes(insertions)), 1));
  if (*binary_bases) pack_insertion_sequence(*binary_bases, read_text, insertions);
}

void get_insertion_sequence(const char* binary_bases, char* read_text, int insertions) {
  static const char letters[4] = {'A', 'G', 'C', 'T'};
  int i = 0;
  for (; i < insertions; i++) {
    const int code = (static_cast<unsigned char>(binary_bases[i / 4]) >> (2 * (i % 4))) & 3;
    read_text[i] = letters[code];
  }
  read_text[i > 0 ? i : 0] = 0;
}
