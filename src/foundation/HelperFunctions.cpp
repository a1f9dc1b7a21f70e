/*
 * Wraps operating system and C library services for the rest of the program: locks, huge-page
 * memory, worker threads, time, random numbers, option checks, file handling and text comparison.
 * Most functions stand alone; the random generator is the exception, with one state and one clock
 * pointer at file level that seeding and drawing both go through. mac_or_rand_str falls back on
 * that generator when neither a network interface nor /dev/urandom gives it bytes. The option
 * checks share one character test, and the check of outputs against inputs ends in a comparison of
 * device and inode numbers.
 */
#include "foundation/HelperFunctions.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

// The four lock calls pass on the pthread result, 0 for success. The mutex has default attributes,
// so a thread must not take it again while holding it.
int zandrel_init_lock(zandrel_lock_t* lock) { return pthread_mutex_init(lock, nullptr); }
int zandrel_lock_occupy(zandrel_lock_t* lock) { return pthread_mutex_lock(lock); }
int zandrel_lock_release(zandrel_lock_t* lock) { return pthread_mutex_unlock(lock); }
int zandrel_destroy_lock(zandrel_lock_t* lock) { return pthread_mutex_destroy(lock); }

void* zandrel_malloc_random_access(size_t bytes) {
  constexpr size_t HUGE_PAGE = size_t{2} << 20;
  // Blocks under 2 MiB cannot fill a huge page and come from plain malloc; a request for 0 bytes
  // becomes 1. Larger sizes are rounded up to whole huge pages, so 3 MiB takes 4 MiB. Both kinds
  // are released with free.
  if (bytes < HUGE_PAGE) return malloc(bytes ? bytes : 1);
  const size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  void* block = nullptr;
  if (posix_memalign(&block, HUGE_PAGE, rounded) != 0) return nullptr;
  // A kernel that declines keeps ordinary pages: the block works the same.
  madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void* zandrel_calloc_huge(size_t count, size_t size) {
  void* block = calloc(count, size);
  constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
  // calloc gives no huge-page alignment, so the advice covers just the whole huge pages inside the
  // block: the start is rounded up and the end down. A 6 MiB block starting at 5 MiB would be
  // advised from 6 to 10 MiB.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t end = (start + count * size) & ~(HUGE_PAGE - 1);
  // calloc has checked count * size; a kernel that declines keeps ordinary pages.
  if (block && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  return block;
}

// Runs body once for each index from 0 to workers - 1 and returns when the last has ended. Indexes
// may run one after another on the caller, so a body must not wait for another index to make
// progress. A body must not throw either: an exception leaving a std::thread ends the process.
void zandrel_parallel_for(int workers, const std::function<void(int)>& body) {
  std::vector<std::thread> started;
  int next = 1;
  for (; next < workers; next++) {
    try {
      started.emplace_back(body, next);
    } catch (const std::system_error&) {
      // No more threads to be had: next stays at the first index without one, and the caller takes
      // the rest. With 4 workers and a failure at index 2, the thread runs 1 and the caller runs
      // 0, 2 and 3.
      break;
    }
  }
  if (workers > 0) body(0);
  for (int k = next; k < workers; k++) body(k);
  for (std::thread& t : started) t.join();
}

double miltime() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Seconds since the epoch, cut to whole milliseconds by the integer division: 987654
  // microseconds add 0.987.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec / 1000) / 1000.0;
}

namespace {

unsigned long long myrand_seed = 0;

void system_clock(long long* seconds, long long* microseconds) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  *seconds = now.tv_sec;
  *microseconds = now.tv_usec;
}

void (*myrand_clock)(long long*, long long*) = system_clock;

void myrand_mix_clock() {
  long long s = 0, u = 0;
  myrand_clock(&s, &u);
  const unsigned long long us = static_cast<unsigned long long>(s), uu = static_cast<unsigned long long>(u);
  // Mixed in by XOR, so what the state held before still has an influence.
  myrand_seed ^= (us * 81811ULL) ^ uu ^ (uu << 23) ^ us;
}

// Zero is a fixed point of this step, which is one reason callers go through myrand_ensure_seeded
// first.
void myrand_step() {
  myrand_seed ^= myrand_seed % 131317ULL;
  myrand_seed ^= myrand_seed << 13;
}

// A state that is a multiple of 3,133 (zero included) is reseeded from the
// clock before it is used.  Reseeding itself draws twice; the loop keeps
// that from recursing, and the counter keeps a frozen clock from cycling.
void myrand_ensure_seeded() {
  unsigned long long attempt = 0;
  while (myrand_seed % 3133ULL == 0) {
    myrand_mix_clock();
    myrand_seed += attempt++;
    myrand_step();
    myrand_step();
  }
}

}  // namespace

// Null puts the system clock back.
void myrand_set_clock_for_tests(void (*clock)(long long*, long long*)) { myrand_clock = clock ? clock : system_clock; }

int myrand_rand() {
  myrand_ensure_seeded();
  myrand_step();
  // The mask keeps the low 31 bits, so the result is never negative.
  return static_cast<int>(myrand_seed & 0x7fffffffULL);
}

// The clock is mixed in before the seed, so equal seeds do not repeat a sequence unless both the
// clock and the earlier state are the same. The second check is needed because the XOR with seed
// can land on a state that must be reseeded.
void myrand_srand(unsigned long long seed) {
  myrand_mix_clock();
  myrand_ensure_seeded();
  myrand_step();
  myrand_seed ^= seed;
  myrand_ensure_seeded();
  myrand_step();
}

namespace {

bool hardware_address(unsigned char out[6]) {
  int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_IP);
  if (sock < 0) return false;
  char buffer[1024];
  struct ifconf conf;
  conf.ifc_len = sizeof(buffer);
  conf.ifc_buf = buffer;
  bool found = false;
  if (ioctl(sock, SIOCGIFCONF, &conf) == 0) {
    const struct ifreq* it = conf.ifc_req;
    // The kernel has replaced ifc_len by the number of bytes it filled in, which gives the entry
    // count.
    const struct ifreq* end = it + conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (; it != end && !found; ++it) {
      struct ifreq query;
      memset(&query, 0, sizeof(query));
      // The requests are keyed by interface name, and their answers share one union in ifreq. The
      // flags must therefore be tested before the address request overwrites them.
      memcpy(query.ifr_name, it->ifr_name, IFNAMSIZ);
      if (ioctl(sock, SIOCGIFFLAGS, &query) != 0) continue;
      if (query.ifr_flags & IFF_LOOPBACK) continue;
      if (ioctl(sock, SIOCGIFHWADDR, &query) != 0) continue;
      memcpy(out, query.ifr_hwaddr.sa_data, 6);
      found = true;
    }
  }
  close(sock);
  return found;
}

bool urandom_bytes(unsigned char out[6]) {
  FILE* fp = fopen("/dev/urandom", "rb");
  if (!fp) return false;
  bool ok = fread(out, 1, 6, fp) == 6;
  fclose(fp);
  return ok;
}

}  // namespace

// Writes 12 upper-case hex digits and a terminator, so buffer needs 13 bytes. Each snprintf puts
// its terminator where the next pair begins.
int mac_or_rand_str(char* buffer) {
  unsigned char bytes[6];
  if (!hardware_address(bytes) && !urandom_bytes(bytes)) {
    myrand_srand(static_cast<unsigned long long>(static_cast<int>(miltime() * 100)));
    for (int i = 0; i < 6; i++) bytes[i] = static_cast<unsigned char>(myrand_rand() & 0xff);
  }
  for (int i = 0; i < 6; i++) snprintf(buffer + 2 * i, 3, "%02X", bytes[i]);
  return 0;
}

namespace {

// The messages already print one dash; this adds the second for long options, giving "-T" but
// "--name".
const char* dash_word(const char* option_name) { return strlen(option_name) > 1 ? "-" : ""; }

enum class number_kind { integer, floating };

int check_number_text(const char* value, const char* option_name, number_kind kind) {
  if (!value || !value[0]) {
    Rprintf("Value for argumant %s-%s is missing.\n", dash_word(option_name), option_name);
    return 0;
  }
  for (size_t i = 0; value[i]; i++) {
    const char c = value[i];
    // A minus sign counts only as the first character, and a point only for floating values. A
    // leading plus or an exponent such as 1e5 is refused.
    const bool allowed = (c >= '0' && c <= '9') || (i == 0 && c == '-') || (kind == number_kind::floating && c == '.');
    if (!allowed) {
      Rprintf("Value for argumant %s-%s is not a valid number: '%s'\n", dash_word(option_name), option_name, value);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int is_valid_digit(const char* value, const char* option_name) {
  return check_number_text(value, option_name, number_kind::integer);
}

int is_valid_float(const char* value, const char* option_name) {
  return check_number_text(value, option_name, number_kind::floating);
}

int is_valid_digit_range(const char* value, const char* option_name, int min, int max) {
  if (!is_valid_digit(value, option_name)) return 0;
  // A lone "-" reads as 0; anything that overflows is out of every range.
  errno = 0;
  // Parsed as long long so that a value beyond int, such as 3000000000, is compared with the
  // limits uncut.
  long long number = strcmp(value, "-") == 0 ? 0 : strtoll(value, nullptr, 10);
  if (errno == ERANGE || number < min || number > max) {
    Rprintf("Value for argumant %s-%s is out of range: %d to %d\n", dash_word(option_name), option_name, min, max);
    return 0;
  }
  return 1;
}

int exec_cmd(const char* command, char* output, int limit) {
  FILE* pipe = popen(command, "r");
  if (!pipe) return -1;
  output[0] = 0;
  int collected = 0;
  char piece[128];
  while (fgets(piece, sizeof(piece), pipe)) {
    int length = static_cast<int>(strlen(piece));
    // A piece is copied whole or dropped, and the strict comparison leaves room for the
    // terminator: with limit 10 and 6 bytes held, 3 more fit but 4 do not. Reading goes on after a
    // drop so that the command can finish writing. limit must be at least 1.
    if (collected + length < limit) {
      memcpy(output + collected, piece, static_cast<size_t>(length) + 1);
      collected += length;
    }
  }
  pclose(pipe);
  return collected;
}

void warning_file_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // The lower of the soft and hard limits decides. Below 400 it also fits the int cast in the
  // message.
  rlim_t smaller = limit.rlim_cur < limit.rlim_max ? limit.rlim_cur : limit.rlim_max;
  if (smaller >= 400) return;
  print_in_box(80, 0, 0, "WARNING This operation needs to open many files at same time,");
  print_in_box(80, 0, 0, "\tbut your OS only allows to open %d files.", static_cast<int>(smaller));
  print_in_box(80, 0, 0, "\tYou can use command 'ulimit -n 500' to raise this limit");
  print_in_box(80, 0, 0, "\tto 500, or the program may become very slow.");
  print_in_box(80, 0, 0, "%s", "");
}

FILE* f_zanr_open(const char* file_name, const char* mode) { return fopen(file_name, mode); }

FILE* f_zanr_open_new(const char* file_name, const char* mode) {
  const bool update = strchr(mode, '+') != nullptr;
  // O_EXCL makes the call fail if the name exists, even as a symbolic link, so existing content is
  // never truncated. Only the owner may read or write the new file.
  int fd = open(file_name, O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (update ? O_RDWR : O_WRONLY), 0600);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, mode);
  if (!fp) {
    close(fd);
    // This call created the file, so removing it destroys nothing that was there before.
    unlink(file_name);
  }
  return fp;
}

bool is_same_file(const char* path1, const char* path2) {
  struct stat s1, s2;
  if (!path1 || !path2 || stat(path1, &s1) != 0 || stat(path2, &s2) != 0) return false;
  // Device and inode together identify a file, so links and different spellings of a path are
  // recognised. A path that does not exist yet matches nothing.
  return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino;
}

bool output_is_an_input(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                        std::string* output, std::string* input) {
  for (const std::string& out : outputs) {
    if (out.empty()) continue;
    for (const std::string& in : inputs) {
      if (in.empty() || !is_same_file(out.c_str(), in.c_str())) continue;
      if (output) *output = out;
      if (input) *input = in;
      return true;
    }
  }
  return false;
}

int refuse_output_over_input(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  std::string output, input;
  if (!output_is_an_input(outputs, inputs, &output, &input)) return 0;
  Rprintf("ERROR: the output file '%s' is the same file as the input '%s'; please give another output name.\n",
          output.c_str(), input.c_str());
  return 1;
}

void unlink_output_file(const char* path) {
  struct stat st;
  // lstat looks at the name itself, so symbolic links, pipes and devices such as /dev/null are
  // left in place.
  if (path && lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
}

int does_file_exist(const char* path) {
  // Tests by opening for reading, so a file that exists but cannot be read gives 0.
  FILE* fp = fopen(path, "rb");
  if (!fp) return 0;
  fclose(fp);
  return 1;
}

// The caller owns the copy and releases it with free; null when memory runs out.
char* memstrcpy(const char* text) {
  size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

int term_strncpy(char* destination, const char* source, int destination_size) {
  size_t keep = static_cast<size_t>(destination_size - 1);
  // Looks one byte past what fits, enough to detect text that is too long. With size 5, "abcdef"
  // measures 5 against a keep of 4 and is stored as "abcd". destination_size must be at least 1,
  // and a cut still returns 0.
  size_t length = strnlen(source, keep + 1);
  if (length > keep) {
    Rprintf("String out of memory limit: '%s'\n", source);
    length = keep;
  }
  memcpy(destination, source, length);
  destination[length] = 0;
  return 0;
}

const char* get_short_fname(const char* path) {
  const char* slash = strrchr(path, '/');
  // Points into path rather than at a copy, so it lasts only as long as path does. A path ending
  // in a slash gives an empty name.
  return slash ? slash + 1 : path;
}

char* get_short_fname(char* path) {
  char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int strcmp_number(const char* text1, const char* text2) {
  size_t x = 0;
  for (;;) {
    char c1 = text1[x], c2 = text2[x];
    if (!c1 || !c2) {
      if (!c1 && !c2) return 0;
      return c1 ? -1 : 1;
    }
    if (is_digit(c1) && is_digit(c2)) {
      unsigned long long value1 = 0, value2 = 0;
      for (;; x++) {
        c1 = text1[x];
        c2 = text2[x];
        if (!c1 && !c2) break;
        if (!c1 || !c2) {
          // One text ends while the other still has a digit, so the longer number is the greater:
          // "chr10" comes after "chr9".
          if (is_digit(c1) || is_digit(c2)) return c1 ? 1 : -1;
        }
        const bool d1 = is_digit(c1), d2 = is_digit(c2);
        if (!d1 && !d2) break;
        if (d1 != d2) return static_cast<unsigned char>(c1) - static_cast<unsigned char>(c2);
        value1 = value1 * 10 + static_cast<unsigned long long>(c1 - '0');
        value2 = value2 * 10 + static_cast<unsigned long long>(c2 - '0');
      }
      if (value1 != value2) return value1 < value2 ? -1 : 1;
      // Both digit runs had the same length and value, so x is at the same place in both texts and
      // the remainder is compared as plain text.
      return strcmp(text1 + x, text2 + x);
    }
    if (c1 != c2) return static_cast<unsigned char>(c1) - static_cast<unsigned char>(c2);
    x++;
  }
}

char* fgets_noempty(char* buffer, int size, FILE* stream) {
  for (;;) {
    char* line = fgets(buffer, size, stream);
    if (!line) return nullptr;
    // Only a bare newline counts as empty; a line holding spaces or "\r\n" is returned.
    if (strcmp(line, "\n") != 0) return line;
  }
}

char* gzgets_noempty(void* gz_stream, char* buffer, int size) {
  for (;;) {
    char* line = gzgets(static_cast<gzFile>(gz_stream), buffer, size);
    if (!line) return nullptr;
    if (strcmp(line, "\n") != 0) return line;
  }
}

void do_SIGINT_remove(const char* prefix, int signal_number) {}

void delete_files_by_prefix(const std::string& prefix, size_t longest_base) {
  if (prefix.find('\\') != std::string::npos) {
    Rprintf("The file name is unknown.\n");
    return;
  }
  std::string dir = ".", base = prefix;
  const size_t slash = prefix.rfind('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : prefix.substr(0, slash);
    base = prefix.substr(slash + 1);
  }
  if (longest_base > 0 && base.size() > longest_base) base.resize(longest_base);
  // A short base would match too many unrelated names, so 8 characters or fewer delete nothing.
  // The test follows the cut, so a longest_base from 1 to 8 also disables deletion.
  if (base.size() <= 8) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  // Names are collected first and unlinked after closedir, so the directory does not change while
  // it is being read. The match is on base anywhere in a name, not only at its start.
  std::vector<std::string> doomed;
  while (struct dirent* e = readdir(d))
    if (strstr(e->d_name, base.c_str())) doomed.push_back(dir + "/" + e->d_name);
  closedir(d);
  for (const auto& f : doomed) unlink(f.c_str());
}
