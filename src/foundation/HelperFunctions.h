// Small services every tool uses: locks, the clock, the process-wide
// random generator, unique strings for temporary names, option-value
// checks, shell-command capture, file and string helpers.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using zandrel_lock_t = pthread_mutex_t;
int zandrel_init_lock(zandrel_lock_t* lock);
int zandrel_lock_occupy(zandrel_lock_t* lock);
int zandrel_lock_release(zandrel_lock_t* lock);
int zandrel_destroy_lock(zandrel_lock_t* lock);

// Holds a zandrel_lock_t for the life of the object.
class zandrel_lock_guard {
 public:
  explicit zandrel_lock_guard(zandrel_lock_t* lock) : lock_(lock) { zandrel_lock_occupy(lock_); }
  ~zandrel_lock_guard() { zandrel_lock_release(lock_); }
  zandrel_lock_guard(const zandrel_lock_guard&) = delete;
  zandrel_lock_guard& operator=(const zandrel_lock_guard&) = delete;

 private:
  zandrel_lock_t* lock_;
};

// A block for a table read at random all over (seed tables): from 2 MB up it
// is aligned to 2 MB and the kernel is asked to back it with huge pages, so
// random reads miss the address cache less.  Not zero-filled; freed with
// free(); null when memory runs out.
void* zandrel_malloc_random_access(size_t bytes);

// Zero-filled like calloc(); from 2 MB up the kernel is asked to back the
// whole 2 MB stretches with huge pages, so a table met a page at a time
// takes one fault per 2 MB rather than per 4 kB.  Freed with free().
void* zandrel_calloc_huge(size_t count, size_t size);

// Runs body(0) .. body(workers - 1) on threads of their own, and on the
// calling thread any that could not get one.  The body must not throw.
void zandrel_parallel_for(int workers, const std::function<void(int)>& body);

// Wall-clock seconds with millisecond resolution.
double miltime();

// The process-wide generator of 31-bit values.
void myrand_srand(unsigned long long seed);
int myrand_rand();
// Test seam: replaces the clock the generator mixes in (null restores it).
void myrand_set_clock_for_tests(void (*clock)(long long* seconds, long long* microseconds));

// 12 upper-case hexadecimal digits into a buffer of at least 13 bytes.
int mac_or_rand_str(char* buffer);

// Option-value checks: print a message naming the option and answer 0 when
// the value is missing, not a number or out of range; 1 otherwise.
int is_valid_digit(const char* value, const char* option_name);
int is_valid_float(const char* value, const char* option_name);
int is_valid_digit_range(const char* value, const char* option_name, int min, int max);

// Runs a shell command and collects its output (at most limit - 1
// characters); the number collected, or -1 when the pipe cannot be opened.
int exec_cmd(const char* command, char* output, int limit);

// Boxed warning when the open-file limit is below 400.
void warning_file_limit();

FILE* f_zanr_open(const char* file_name, const char* mode);
// Creates a file that must not exist yet (no link is followed), for the
// library's own temporary files; null when it exists or cannot be made.
FILE* f_zanr_open_new(const char* file_name, const char* mode);
int does_file_exist(const char* path);
// True when both names reach one existing file: the same device and inode,
// so another path, a hard link or a symbolic link to it is caught.
bool is_same_file(const char* path1, const char* path2);
// The one check that keeps a run from writing over its own input, made
// before any output is opened: true when an output is one of the inputs,
// with the first such pair in *output and *input.  Empty names are skipped.
bool output_is_an_input(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                        std::string* output = nullptr, std::string* input = nullptr);
// The same for tools that speak: prints which output is which input and
// answers 1; 0 when every output is apart from every input.
int refuse_output_over_input(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);
// Removes a failed run's output, but only a regular file: an output the user
// named may be a device or a pipe (/dev/full, /dev/stdout) that must survive.
// Call it only on a name the run itself opened for writing.
void unlink_output_file(const char* path);
char* memstrcpy(const char* text);
int term_strncpy(char* destination, const char* source, int destination_size);
// The part after the last '/'.
const char* get_short_fname(const char* path);
char* get_short_fname(char* path);
// Chromosome-name order with digit runs compared by value.
int strcmp_number(const char* text1, const char* text2);
// Line readers that skip lines holding only a line feed.
char* fgets_noempty(char* buffer, int size, FILE* stream);
char* gzgets_noempty(void* gz_stream, char* buffer, int size);
void do_SIGINT_remove(const char* prefix, int signal_number);
// Removes the files of the prefix's directory whose names contain its last
// component, cut to longest_base characters first (0: not cut).  A last
// component of 8 characters or fewer removes nothing, so that a short or
// empty prefix cannot sweep a directory; a backslash refuses the name.
void delete_files_by_prefix(const std::string& prefix, size_t longest_base);
