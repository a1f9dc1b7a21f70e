/*
 * Packs 16 symbols into a 32-bit key, converts between bases and colours, and spaces zandrels
 * along a read. Two base orders are in use: keys take A, G, C, T as 0 to 3, while colour
 * arithmetic takes A, C, G, T, so codes of one must not be fed to the other.
 */
#include "index/zandrel-keys.h"

namespace {

// Code of a base for colour arithmetic: A 0, C 1, G 2, anything else T 3.
// With this order the colour of two bases is the XOR of their codes.
inline unsigned color_code(char base) {
  switch (base) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    default: return 3;
  }
}

}  // namespace

int genekey2int(const char key[], int space_type) {
  unsigned int ret = 0;
  if (space_type == 1) {
    for (int i = 0; i < 16; i++) {
      const signed char c = static_cast<signed char>(key[i]);
      unsigned code;
      // A and C sort up to 'F' while G and T lie above it, so one comparison splits the bases into
      // pairs. The signed type sends bytes from 0x80 up into the first branch.
      if (c <= 'F')
        code = (c == 'A') ? 0 : 2;
      else
        code = (c == 'G') ? 1 : 3;
      ret |= code << (30 - 2 * i);
    }
  } else {
    for (int i = 0; i < 16; i++)
      ret = ret * 4u + static_cast<unsigned>(static_cast<int>(key[i]) - '0');
  }
  return static_cast<int>(ret);
}

int chars2color(char c1, char c2) { return static_cast<int>(color_code(c1) ^ color_code(c2)); }

// With last_base A and a key starting "CG", the first two colours are 1 (A to C) and 3 (C to G).
int genekey2color(char last_base, const char key[]) {
  unsigned int ret = 0;
  char previous = last_base;
  for (int i = 0; i < 16; i++) {
    ret = ret * 4u + static_cast<unsigned>(chars2color(previous, key[i]));
    previous = key[i];
  }
  return static_cast<int>(ret);
}

// A previous base other than A, G or T is treated as C.
char color2char(char clr, char c1) {
  switch (clr) {
    case '0':
      return c1;
    case '1':
      switch (c1) {
        case 'A': return 'C';
        case 'G': return 'T';
        case 'T': return 'G';
        default: return 'A';
      }
    case '2':
      switch (c1) {
        case 'A': return 'G';
        case 'G': return 'A';
        case 'T': return 'C';
        default: return 'T';
      }
    case '3':
      switch (c1) {
        case 'A': return 'T';
        case 'G': return 'C';
        case 'T': return 'A';
        default: return 'G';
      }
    default:
      return 'N';
  }
}

// Must run left to right, because each decoded base is the reference for the next colour: "T01"
// becomes "TTG". Any colour other than 0, 1 or 2 decodes as 3.
void colorread2base(char* read_buffer, int read_len) {
  for (int i = 1; i < read_len; i++) {
    const char last = read_buffer[i - 1];
    const char clr = read_buffer[i];
    char base;
    if (clr == '0') {
      base = last;
    } else if (clr == '1') {
      base = last == 'A' ? 'C' : last == 'G' ? 'T' : last == 'T' ? 'G' : 'A';
    } else if (clr == '2') {
      base = last == 'A' ? 'G' : last == 'G' ? 'A' : last == 'T' ? 'C' : 'T';
    } else {
      base = last == 'A' ? 'T' : last == 'G' ? 'C' : last == 'T' ? 'A' : 'G';
    }
    read_buffer[i] = base;
  }
}

// For 100 bases and 10 zandrels the step is 81 / 9 = 9 bases, so zandrel 0 ends at 15 and zandrel
// 9 at 96.
int find_zandrel_end(int len, int TOTAL_ZANDRELS, int zandrel) {
  // 16.16 fixed point; a count below 2 would divide by zero.
  if (TOTAL_ZANDRELS < 2) TOTAL_ZANDRELS = 2;
  long long step;
  if (len <= 160)
    step = ((len - 19) * 65536LL) / (TOTAL_ZANDRELS - 1);
  else if (len <= 395)
    step = 6 * 65536LL;
  else
    step = ((len - 18) * 65536LL) / 62;
  return static_cast<int>(((zandrel * step) >> 16) + 15);
}
