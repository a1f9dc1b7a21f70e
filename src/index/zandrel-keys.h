// Zandrel keys: 16 bases (or 16 colour digits) packed 2 bits each into an
// unsigned 32-bit value, first symbol in bits 31-30.  Base codes are
// A = 0, G = 1, C = 2, T = 3, the codes of the packed reference too.
// Also the colour-space conversions and where the n-th zandrel of a read ends.
#pragma once

using gehash_key_t = unsigned int;
using gehash_data_t = unsigned int;

// Key of 16 characters.  space_type 1 packs bases (anything not A, G or C
// packs as T, except digits, '.' and bytes >= 0x80, which pack as C);
// any other space type packs the digits "0".."3".
int genekey2int(const char key[], int space_type);

// Colour-space key of 16 bases: each base's colour with the base before
// it, the first taken with last_base.
int genekey2color(char last_base, const char key[]);

// The colour 0..3 of two adjacent bases.
int chars2color(char c1, char c2);

// The base that follows base c1 under colour digit clr ('N' for a digit
// outside "0".."3").
char color2char(char clr, char c1);

// Turns a colour-space read (primer base, then colours) into bases in place.
void colorread2base(char* read_buffer, int read_len);

// 0-based read position of the last base of zandrel number `zandrel` when
// a read of len bases is cut into TOTAL_ZANDRELS zandrels.
int find_zandrel_end(int len, int TOTAL_ZANDRELS, int zandrel);
